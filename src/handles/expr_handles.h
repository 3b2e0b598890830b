// The protocol the five handle classes share (Var, Constr, SOS, QConstr,
// GenConstr): construction, index decoding, kind properties, attribute
// forwarding, __dir__ and sameAs. Each topic file adds the members in its
// class's own order.
#pragma once

#include "runtime/classbuilder.h"

namespace zemlorpy::expr {

struct HandleKind {
  const char* class_name;   // "Var"
  const char* index_attr;   // "_colno"
  const char* index_param;  // "colno"
  int typeenum;             // 1
  const char* count_attr;   // "NumVars", or nullptr
};

// Stored index of a handle (its index attribute), as a C++ integer.
long long stored_index(PyObject* handle, const HandleKind& kind);
// -2 or more unchanged, else -v - 3.
inline long long decode_index(long long v) { return v >= -2 ? v : -v - 3; }
// For a handle of exactly one of the built handle classes that reads its
// fields and number as built (attribute writes take the same road): the
// number its __cindex__ answers, in *number, and the _cmodel it holds, in
// *capsule, read in its dictionary. False, with nothing read, otherwise.
bool plain_number(PyObject* handle, long long* number, Ref* capsule);
// The library's count named by kind.count_attr for the handle's model;
// 0 when the library cannot give it.
long long library_count(PyObject* handle, const HandleKind& kind);
// The awaiting test of Var and Constr: stored -1, or numbered at or beyond
// the library's count.
bool awaiting_update(PyObject* handle, const HandleKind& kind);

void add_init(ClassBuilder& cls, const HandleKind& kind);
void add_dir(ClassBuilder& cls, const HandleKind& kind);
void add_cindex(ClassBuilder& cls, const HandleKind& kind);
void add_count(ClassBuilder& cls, const HandleKind& kind, const char* method_name);
void add_kind_properties(ClassBuilder& cls, const HandleKind& kind);
void add_forwarding(ClassBuilder& cls, const HandleKind& kind);
void add_index(ClassBuilder& cls, const HandleKind& kind);
void add_same_as(ClassBuilder& cls, const HandleKind& kind);
// Gives a built handle class the attribute lookup that sends library
// attribute names straight to its __getattr__ (subclasses keep the
// interpreter's own).
void install_fast_getattr(PyObject* klass, const HandleKind& kind);
// The text form of SOS and GenConstr, which show their number only.
void add_numbered_repr(ClassBuilder& cls, const HandleKind& kind);

// The name text form of Constr and QConstr: "<zemlor.<Class> <name><suffix>>"
// with the name read from the handle's name_attr, and removed_suffix shown
// for a stored value below -2 (a renumbered removal).
Ref named_repr(PyObject* handle, long long stored, PyObject* name_attr, const char* class_name,
               const char* removed_suffix);

// The members of one of the four constraint handle classes (Constr, SOS,
// QConstr, GenConstr), in the order those classes list them: construction,
// __dir__, __cindex__, the text form, the optional count method, the kind
// properties, attribute forwarding, and the optional index and sameAs.
struct ConstraintHandleSpec {
  const HandleKind& kind;
  const char* doc;
  Impl repr = nullptr;                 // null: the numbered text form
  const char* count_method = nullptr;  // e.g. "__numrows__"; null: none
  bool index = false;
  bool same_as = false;
};
// Builds and binds the class; returns it borrowed (the module holds it).
PyObject* build_constraint_handle(const ConstraintHandleSpec& spec);

// The kind record a member function was made for.
const HandleKind& kind_of(Call& c);
Ref kind_data(const HandleKind& kind);

// True when a class along the method order of cls (a type) defines name:
// a descriptor there would answer a field read instead of the instance.
// Answers from memory while the class is unchanged.
bool type_defines(PyObject* cls, PyObject* name);

}  // namespace zemlorpy::expr
