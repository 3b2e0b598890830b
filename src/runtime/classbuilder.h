// Classes made as the interpreter's class statement makes them: bases with
// __mro_entries__ resolved, the most derived metaclass, the namespace from
// __prepare__, __module__/__qualname__/__doc__ first, then the members in
// source order, then the metaclass call and the binding in the module.
#pragma once

#include "runtime/function.h"

#include <source_location>
#include <string>
#include <vector>

namespace zemlorpy {

class ClassBuilder {
 public:
  // bases: borrowed class objects; empty means (object,) as in a class
  // statement without bases.
  explicit ClassBuilder(const char* name, std::vector<PyObject*> bases = {}, const char* doc = nullptr,
                        std::source_location where = std::source_location::current());

  // A plain method. Returns the function object (borrowed from the namespace).
  PyObject* method(FunctionDef def);
  PyObject* staticmethod(FunctionDef def);
  PyObject* classmethod(FunctionDef def);
  // property(getter) or property(getter, setter); the functions are named
  // after the property.
  void property(FunctionDef getter);
  void property(FunctionDef getter, FunctionDef setter);
  // property(getter[, setter]) over functions already made by method().
  void property_of(const char* name, PyObject* getter, PyObject* setter = nullptr);
  // Plain class data, stored under its (mangled) name.
  void data(const char* name, PyObject* value);
  // Stores any object under a member name, as a decorated member would be.
  void member(const char* name, PyObject* value);

  // The namespace being built (borrowed), for class bodies that read it.
  PyObject* ns() const { return ns_.get(); }
  const std::string& name() const { return name_; }

  // Creates the class, gives the finished class to every member function
  // (for super()), binds it in the module and returns it.
  Ref build(std::source_location where = std::source_location::current());

 private:
  std::string stored_name(const char* written) const;
  Ref function(FunctionDef def);

  std::string name_;
  Ref bases_;
  Ref orig_bases_;
  Ref meta_;
  Ref ns_;
  std::vector<Ref> functions_;
};

}  // namespace zemlorpy

namespace zemlorpy {

// Binds a method into a statically defined type's own dictionary, as the
// record types' members are bound, replacing what its method table put
// there; the type's attribute caches are dropped after every store.
PyObject* add_type_method(PyTypeObject* type, FunctionDef def);

}  // namespace zemlorpy
