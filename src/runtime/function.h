// The module's function type.
//
// Every function and method of the module is one of these objects. It looks
// like a Python function to the rest of the interpreter: it has __name__,
// __qualname__, __module__, __doc__, __defaults__, __kwdefaults__,
// __annotations__, __globals__, __dict__ and a real __code__ carrying the
// parameter names, counts and flags, so inspect.signature and tracebacks
// work; it binds to instances like a Python function and is called through
// vectorcall.
#pragma once

#include "runtime/py.h"

#include <source_location>
#include <utility>
#include <vector>

namespace zemlorpy {

struct FunctionObject;

// What the implementation receives: the parsed arguments, borrowed, in the
// order of the parameters: the positional-or-keyword parameters, then the
// *args tuple (when the function collects one), then the keyword-only
// parameters, then the **kwargs dict (when it collects one). Omitted
// arguments already hold their defaults.
struct Call {
  FunctionObject* func;
  PyObject* const* args;
  PyObject* operator[](std::size_t i) const { return args[i]; }
};

using Impl = Ref (*)(Call& call);

struct FunctionDef {
  const char* name;  // as written; members with two leading underscores are mangled by the class builder
  Impl impl;
  std::vector<const char*> params{};  // positional-or-keyword parameters in order
  std::vector<Ref> defaults{};        // defaults of the last len(defaults) params
  const char* varargs = nullptr;      // name of *args, if collected
  std::vector<const char*> kwonly{};  // keyword-only parameters in order
  std::vector<std::pair<const char*, Ref>> kwdefaults{};
  const char* varkw = nullptr;  // name of **kwargs, if collected
  const char* doc = nullptr;
  // Closure data handed to the implementation (Call::func->data).
  Ref data{};
  std::source_location where = std::source_location::current();
};

struct FunctionSpec;

struct FunctionObject {
  PyObject_HEAD vectorcallfunc vectorcall;
  const FunctionSpec* spec;
  PyObject* name;
  PyObject* qualname;
  PyObject* module;
  PyObject* doc;
  PyObject* defaults;     // tuple or NULL
  PyObject* kwdefaults;   // dict or NULL
  PyObject* annotations;  // dict or NULL (made on first read)
  PyObject* globals;
  PyObject* code;
  PyObject* dict;
  PyObject* klass;  // the class the function was defined in, for super()
  PyObject* data;
  PyObject* weakreflist;
};

extern PyTypeObject FunctionType;

// Creates a function object. qualname_prefix is "Class." for members and
// empty for module-level functions.
Ref make_function(FunctionDef def, const char* qualname_prefix = "");

inline bool is_function(PyObject* o) { return Py_TYPE(o) == &FunctionType; }

// super(klass, self) for a member function, as the argument-less form
// would find it inside a class body.
Ref super_of(Call& call, PyObject* self);

// Readies the function type (start-up).
void ready_function_type();

}  // namespace zemlorpy
