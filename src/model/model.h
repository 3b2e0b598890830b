// The Model class: its member bodies come from several topic files
// (model_core.cpp, model_attr.cpp, ... and the building, solving, inspection
// and matrix files). Each body is registered right above its definition
// with its kind, parameters and defaults, so a parameter is added or moved
// in one place:
//
//   ZEMLORPY_MODEL_MEMBER("addLConstr", add_lconstr_impl, docs::addLConstr,
//                         .params = {"lhs", "sense", "rhs", "name"},
//                         .defaults = {None, None, S("")});
//   Ref add_lconstr_impl(Call& c) {
//     PyObject *self = c[0], *lhs = c[1], *sense = c[2], *rhs = c[3], *name = c[4];
//
// The body names its arguments in its first lines, in the order of the
// registration (self first for methods). The assembly in
// model.cpp fixes only the order of the members; at start-up it refuses a
// body under a name the class does not have, a member registered twice and
// a member registered nowhere.
//
// The helpers below are the C++ view of a Model that those files share.
#pragma once

#include "runtime/function.h"
#include "runtime/module.h"

#include <source_location>
#include <string_view>
#include <variant>
#include <vector>

struct ZMRmodel;

namespace zemlorpy::model {

enum class MemberKind { method, static_method, property };

// A default value as a registration writes it: None, False, I(0), F(1.0)
// or S(""). Plain constants, so registrations need no interpreter; the
// Python objects are made once at assembly.
struct Default {
  std::variant<std::monostate, bool, long, double, const char*> value;
  Ref make() const;
};

// A member's signature. params are those after self for methods and
// properties, all of them for static methods; defaults belong to the last
// len(defaults) params; varargs and varkw name *args and **kwargs.
struct Signature {
  MemberKind kind = MemberKind::method;
  std::vector<const char*> params{};
  std::vector<Default> defaults{};
  const char* varargs = nullptr;
  const char* varkw = nullptr;
};

// The names a registration's signature is written with (see the macro).
namespace signature {
inline constexpr MemberKind method = MemberKind::method;
inline constexpr MemberKind static_method = MemberKind::static_method;
inline constexpr MemberKind property = MemberKind::property;
inline constexpr Default None{};
inline constexpr Default False{false};
constexpr Default I(long v) { return Default{v}; }
constexpr Default F(double v) { return Default{v}; }
constexpr Default S(const char* v) { return Default{v}; }
}  // namespace signature

struct MemberBody {
  Impl impl;
  const char* doc;
  Signature signature;
  std::source_location where;  // the registration, named by tracebacks
};

// Registers the body of the member written as `name` ("addVar",
// "__addConstr", "_typename"). Registration runs before start-up, so a
// member is available whatever the order in which files are linked.
struct MemberRegistration {
  MemberRegistration(const char* name, Impl impl, const char* doc, Signature signature,
                     std::source_location where = std::source_location::current());
};

// Registers the builder of a nested class of Model (written name, e.g.
// "__listify"); the builder returns the class object, with __qualname__
// "Model._Model__listify", without binding it in the module.
struct NestedClassRegistration {
  NestedClassRegistration(const char* name, Ref (*build)());
};

const MemberBody* find_member(std::string_view name);
Ref (*find_nested_class(std::string_view name))();

// ZEMLORPY_MODEL_MEMBER(name, impl, doc, signature fields...) registers
// `Ref impl(Call& c)` (declared by the macro, defined right below it) as
// the member `name` with help text `doc` (nullptr for none). The signature
// fields follow in the order kind, params, defaults, varargs, varkw; the
// omitted ones are: a method, no parameters besides self, no defaults:
//
//   ZEMLORPY_MODEL_MEMBER("update", model_update, docs::update);
//   ZEMLORPY_MODEL_MEMBER("__indexname", index_name_impl, nullptr,
//                         .kind = static_method, .params = {"name", "index"});
//   ZEMLORPY_MODEL_MEMBER("addVars", add_vars_impl, docs::addVars,
//                         .varargs = "indexes", .varkw = "kwargs");
#define ZEMLORPY_MODEL_MEMBER(name, impl, doc, ...)                                      \
  ::zemlorpy::Ref impl(::zemlorpy::Call&);                                               \
  static ::zemlorpy::model::MemberRegistration ZEMLORPY_CONCAT(model_member_, __LINE__)( \
      name, impl, doc, [] {                                                              \
        using namespace ::zemlorpy::model::signature;                                    \
        return ::zemlorpy::model::Signature{__VA_ARGS__};                                \
      }())

// ---- shared helpers ----

// An instance field of the model (class and instance dictionary only: never
// the solver-attribute fallback). AttributeError when absent.
Ref field(PyObject* self, PyObject* name);
// Stores a field through the model's assignment hook.
void set_field(PyObject* self, PyObject* name, PyObject* value);
// The built class's own assignment hook and update method: set_field
// stores a private field directly while that hook is the one in effect,
// and the fields of a model whose class keeps them (and the built lookup)
// are read in its instance dictionary.
void keep_own_members(PyTypeObject* built);
// The model's instance dictionary while its class keeps the built
// __setattr__, attribute lookup and update, and no class along its method
// order defines one of the fields that update() and the solving calls read
// and store (what they read there is then what the hooks would give, and a
// store that changes nothing can be left out); an empty reference
// otherwise.
Ref plain_fields(PyObject* self);
// The entry of a dictionary, or an empty reference when it has none.
Ref dict_field(PyObject* dict, PyObject* name);
// The model's capsule when self._owns(h) is the built one, reached as
// plain_fields reaches the fields: h is then the model's own exactly when
// its _cmodel is this very capsule. An empty reference otherwise.
Ref owning_capsule(PyObject* self);
// self.update(), called at once when plain_fields holds and the instance
// dictionary binds no update of its own.
void call_update(PyObject* self);
// The class's own getAttr, as built: a read of a library attribute through
// __getattr__ answers at once while it is the one in effect.
void keep_own_getattr(PyObject* method);
// Gives the built class the model's own attribute lookup.
void install_model_getattro(PyTypeObject* built);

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
