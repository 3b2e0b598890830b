// The Model class: its member bodies come from several topic files
// (model_core.cpp, model_attr.cpp, ... and the building, solving, inspection
// and matrix files), while the class assembly in model.cpp alone fixes the
// order, kinds, parameters and defaults of the members. A file supplies a
// body with ZEMLORPY_MODEL_MEMBER; the assembly places it at its position.
//
// The helpers below are the C++ view of a Model that those files share.
#pragma once

#include "runtime/function.h"
#include "runtime/module.h"

#include <string_view>

struct ZMRmodel;

namespace zemlorpy::model {

struct MemberBody {
  Impl impl;
  const char* doc;
};

// Registers the body of the member written as `name` ("addVar",
// "__addConstr", "_typename"). Registration runs before start-up, so a
// member is available whatever the order in which files are linked.
struct MemberRegistration {
  MemberRegistration(const char* name, Impl impl, const char* doc = nullptr);
};

// Registers the builder of a nested class of Model (written name, e.g.
// "__listify"); the builder returns the class object, with __qualname__
// "Model._Model__listify", without binding it in the module.
struct NestedClassRegistration {
  NestedClassRegistration(const char* name, Ref (*build)());
};

const MemberBody* find_member(std::string_view name);
Ref (*find_nested_class(std::string_view name))();

// ZEMLORPY_MODEL_MEMBER("addVar", add_var, docs::addVar);
#define ZEMLORPY_MODEL_MEMBER(name, impl, doc) \
  static ::zemlorpy::model::MemberRegistration ZEMLORPY_CONCAT(model_member_, __LINE__)(name, impl, doc)

// ---- shared helpers ----

// An instance field of the model (class and instance dictionary only: never
// the solver-attribute fallback). AttributeError when absent.
Ref field(PyObject* self, PyObject* name);
// Stores a field through the model's assignment hook.
void set_field(PyObject* self, PyObject* name, PyObject* value);

// ZemlorError(0, "Model has already been freed") when _cmodel is None.
void require_live(PyObject* self);
// The C model behind _cmodel (null for a freed model).
ZMRmodel* cmodel(PyObject* self);
// True when obj holds this model's capsule object (Model._owns).
bool owns(PyObject* self, PyObject* obj);

// __setup(empty): builds the five object caches once.
void setup(PyObject* self, bool empty = false);
// __getupdatemode(): the UpdateMode parameter, read once per update cycle.
long update_mode(PyObject* self);
// update(): applies the pending additions and removals.
void update(PyObject* self);

// The class names of the handles of each element kind (1 Var ... 5
// GenConstr), their index fields and the model's cache fields.
struct Kind {
  PyObject* handle_class;
  PyObject* index_field;
  PyObject* cache_field;
};
const Kind& kind(int element_kind);

}  // namespace zemlorpy::model
