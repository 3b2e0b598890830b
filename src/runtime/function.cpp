/*
 * Makes C++ implementations callable as Python function objects. make_function turns a definition
 * into a lasting FunctionSpec and a FunctionObject that points at it; the spec holds the fixed
 * signature, the object the parts Python code may rebind, such as names and defaults. A call
 * enters function_vectorcall, which sorts the arguments into one slot per parameter, runs the
 * implementation over those slots and turns a C++ exception into a Python one with a traceback
 * entry. ready_function_type has to run before the first function is made.
 */
#include "runtime/function.h"

#include "runtime/compat.h"
#include "runtime/module.h"

#include <structmember.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>

namespace zemlorpy {

// The parsed signature of one function definition; made once at start-up
// and kept for the life of the process.
struct FunctionSpec {
  Impl impl = nullptr;
  // The name as defined: tracebacks show it whatever __name__ is rebound
  // to (as the interpreter shows co_name), and it always encodes.
  std::string name;
  // Raw pointers that the spec never releases, hence intern_forever. Being interned also lets a
  // call match most keywords by address.
  std::vector<PyObject*> names;  // parameters, then keyword-only (interned)
  Py_ssize_t nparams = 0;
  Py_ssize_t nkwonly = 0;
  bool varargs = false;
  bool varkw = false;
  // One slot per parameter and keyword-only name, plus one each for *args and **kwargs when
  // present: f(a, b, *args, k) has 4.
  Py_ssize_t nslots = 0;
  std::string file;  // topic file, as tracebacks show it
  int line = 0;
};

namespace {

// A deque, because each function object keeps a plain pointer to its spec: emplace_back on a deque
// leaves the existing elements where they are, while a growing vector would move them. Nothing is
// removed from it.
std::deque<FunctionSpec>& spec_store() {
  static std::deque<FunctionSpec> store;
  return store;
}

// Cuts a path down to its last "src/", so tracebacks don't depend on the build directory:
// "/a/src/b/src/runtime/x.cpp" gives "src/runtime/x.cpp". A path without that marker is kept
// whole.
std::string topic_file(const char* path) {
  const char* p = std::strstr(path, "src/");
  const char* last = p;
  while (p != nullptr) {
    last = p;
    p = std::strstr(p + 1, "src/");
  }
  return last != nullptr ? std::string(last) : std::string(path);
}

// Builds a code object that carries the names and counts of the
// parameters, so introspection sees the signature.
Ref make_code(const FunctionDef& def, const FunctionSpec& spec, PyObject* qualname) {
  // PyCode_NewEmpty supplies a valid code object with file, name and first line; the signature is
  // then laid over it through code.replace(), which spares calling the code constructor, whose
  // arguments differ between versions.
  Ref empty = check(reinterpret_cast<PyObject*>(PyCode_NewEmpty(spec.file.c_str(), def.name, spec.line)));
  std::vector<PyObject*> varnames(spec.names.begin(), spec.names.begin() + spec.nparams);
  varnames.insert(varnames.end(), spec.names.begin() + spec.nparams, spec.names.end());
  // The interpreter's order for co_varnames puts *args and **kwargs after the keyword-only names.
  // The call slots are ordered differently: for f(a, *args, k, **kw) the names here are a, k,
  // args, kw, but the slots are a, args, k, kw.
  if (def.varargs != nullptr) varnames.push_back(intern_forever(def.varargs));
  if (def.varkw != nullptr) varnames.push_back(intern_forever(def.varkw));
  Ref names = check(PyTuple_New(static_cast<Py_ssize_t>(varnames.size())));
  for (std::size_t i = 0; i < varnames.size(); ++i) {
    // PyTuple_SET_ITEM takes over a reference, so one is added for the tuple.
    Py_INCREF(varnames[i]);
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), varnames[i]);
  }
  int flags = CO_OPTIMIZED | CO_NEWLOCALS;
  if (def.varargs != nullptr) flags |= CO_VARARGS;
  if (def.varkw != nullptr) flags |= CO_VARKEYWORDS;
  Ref kw = check(PyDict_New());
  Ref argcount = from_long(spec.nparams);
  Ref kwonlycount = from_long(spec.nkwonly);
  Ref flag_value = from_long(flags);
  Ref nlocals = from_long(static_cast<long long>(varnames.size()));
  check_rc(PyDict_SetItemString(kw.get(), "co_argcount", argcount.get()));
  check_rc(PyDict_SetItemString(kw.get(), "co_kwonlyargcount", kwonlycount.get()));
  check_rc(PyDict_SetItemString(kw.get(), "co_flags", flag_value.get()));
  check_rc(PyDict_SetItemString(kw.get(), "co_varnames", names.get()));
  // Has to agree with the length of co_varnames, or the interpreter may refuse the new code
  // object.
  check_rc(PyDict_SetItemString(kw.get(), "co_nlocals", nlocals.get()));
#if PY_VERSION_HEX >= 0x030B0000
  // Code objects know their qualified name from 3.11 on; before, only the
  // function object does.
  check_rc(PyDict_SetItemString(kw.get(), "co_qualname", qualname));
#else
  (void)qualname;
#endif
  Ref replace = getattr(empty.get(), "replace");
  Ref noargs = check(PyTuple_New(0));
  return check(PyObject_Call(replace.get(), noargs.get(), kw.get()));
}

// The module's wording of a wrong argument count: "f() takes exactly 2
// positional arguments (3 given)", with "at least" or "at most" where the
// function has defaults or collects *args.
[[noreturn]] void raise_arg_count(FunctionObject* f, bool exact, Py_ssize_t minimum, Py_ssize_t maximum,
                                  Py_ssize_t found) {
  // Too few arguments are measured against the minimum, anything else against the maximum. With
  // two parameters, one of them defaulted, a call with 3 arguments reads "at most 2" and a call
  // with none "at least 1".
  Py_ssize_t expected = found < minimum ? minimum : maximum;
  const char* more_or_less = exact ? "exactly" : (found < minimum ? "at least" : "at most");
  raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               PyUnicode_AsUTF8(f->name), more_or_less, expected, expected == 1 ? "" : "s", found);
}

// Entry point of every call, through the vectorcall field or through tp_call. args holds the
// positional values followed by the keyword values, whose names are in kwnames. All of them are
// borrowed from the caller, and so are the slots made from them.
PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                              PyObject* kwnames) noexcept {
  auto* f = reinterpret_cast<FunctionObject*>(callable);
  const FunctionSpec& spec = *f->spec;
  // The count also carries a flag bit of the vectorcall protocol, which has to be masked off
  // before use.
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;

  // Fast path: positional arguments only and all parameters given.
  if (nkw == 0 && nargs == spec.nparams && !spec.varargs && !spec.varkw && spec.nkwonly == 0) {
    try {
      // Under these conditions slot i is simply argument i, so the caller's array serves as the
      // slots and nothing is allocated or copied.
      Call call{f, args};
      return spec.impl(call).release();
    } catch (...) {
      // Comes before traceback_add, which adds its entry to an exception that is already pending.
      set_from_current_exception();
      compat::traceback_add(spec.name.c_str(), spec.file.c_str(), spec.line);
      return nullptr;
    }
  }

  try {
    // Null marks a slot not filled yet. Both the check for duplicates and the filling in of
    // defaults rely on it.
    std::vector<PyObject*> slots(static_cast<std::size_t>(spec.nslots), nullptr);
    // Declared outside the branches that fill them because the slots only borrow: the tuple and
    // the dict have to live until the implementation has returned.
    Ref varargs;
    Ref varkw;
    const Py_ssize_t varargs_slot = spec.nparams;
    // Slot order is parameters, *args, keyword-only, **kwargs. With 2 parameters, *args and 1
    // keyword-only name, *args is slot 2, the keyword-only one slot 3 and **kwargs, if present,
    // slot 4.
    const Py_ssize_t kwonly_base = spec.nparams + (spec.varargs ? 1 : 0);
    const Py_ssize_t varkw_slot = kwonly_base + spec.nkwonly;

    // Defaults are read from the function at call time, as for Python
    // functions whose __defaults__ were replaced.
    Ref defaults = Ref::borrow(f->defaults);
    const Py_ssize_t ndef = defaults ? PyTuple_GET_SIZE(defaults.get()) : 0;
    // Clamped because __defaults__ can be replaced by a tuple longer than the parameter list: 5
    // defaults for 2 parameters give 0 required, not -3.
    const Py_ssize_t required = spec.nparams - (ndef < spec.nparams ? ndef : spec.nparams);
    const bool exact = required == spec.nparams && !spec.varargs;
    if (nargs > spec.nparams && !spec.varargs) raise_arg_count(f, exact, required, spec.nparams, nargs);
    Py_ssize_t npos = nargs < spec.nparams ? nargs : spec.nparams;
    for (Py_ssize_t i = 0; i < npos; ++i) slots[static_cast<std::size_t>(i)] = args[i];
    if (spec.varargs) {
      // Made even when there is nothing extra, so the implementation finds an empty tuple rather
      // than null. With 2 parameters and 5 arguments, args[2] to args[4] become its items 0 to 2.
      varargs = check(PyTuple_New(nargs > spec.nparams ? nargs - spec.nparams : 0));
      for (Py_ssize_t i = spec.nparams; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(varargs.get(), i - spec.nparams, args[i]);
      }
      slots[static_cast<std::size_t>(varargs_slot)] = varargs.get();
    }
    if (spec.varkw) {
      varkw = check(PyDict_New());
      slots[static_cast<std::size_t>(varkw_slot)] = varkw.get();
    }

    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      PyObject* value = args[nargs + k];
      Py_ssize_t found = -1;
      const auto nnames = static_cast<Py_ssize_t>(spec.names.size());
      for (Py_ssize_t j = 0; j < nnames; ++j) {
        // First pass by address alone, which settles interned keywords without comparing text.
        if (spec.names[static_cast<std::size_t>(j)] == key) {
          found = j;
          break;
        }
      }
      if (found < 0) {
        // A key built at run time, as from a ** mapping, may be an equal string at another
        // address, so the text is compared before the name counts as unknown.
        for (Py_ssize_t j = 0; j < nnames; ++j) {
          int eq = PyUnicode_Compare(spec.names[static_cast<std::size_t>(j)], key);
          // -1 also means "sorts before", so only a pending exception tells a failure apart.
          if (eq == -1 && PyErr_Occurred()) throw PyErrorSet{};
          if (eq == 0) {
            found = j;
            break;
          }
        }
      }
      if (found < 0) {
        if (!spec.varkw)
          raise_format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->name, key);
        check_rc(PyDict_SetItem(varkw.get(), key, value));
        continue;
      }
      // names has no entry for *args, so keyword-only names shift by one when it exists: with 2
      // parameters and *args, name index 2 goes to slot 3.
      Py_ssize_t slot = found < spec.nparams ? found : kwonly_base + (found - spec.nparams);
      // Catches a parameter given both by position and by keyword, as in f(1, a=2) where a is the
      // first parameter.
      if (slots[static_cast<std::size_t>(slot)] != nullptr)
        raise_format(PyExc_TypeError, "%U() got multiple values for keyword argument '%S'", f->name, key);
      slots[static_cast<std::size_t>(slot)] = value;
    }

    for (Py_ssize_t i = npos; i < spec.nparams; ++i) {
      auto& slot = slots[static_cast<std::size_t>(i)];
      if (slot != nullptr) continue;
      // Defaults belong to the last parameters. With 3 parameters and 1 default, i = 2 gives d =
      // 0, while i = 1 gives d = -1: a required parameter is missing. The count reported is then
      // i, the number of parameters filled ahead of the gap, whether by position or by keyword.
      Py_ssize_t d = i - (spec.nparams - ndef);
      if (d < 0) raise_arg_count(f, exact, required, spec.nparams, i);
      slot = PyTuple_GET_ITEM(defaults.get(), d);
    }
    Ref kwdefaults = Ref::borrow(f->kwdefaults);
    for (Py_ssize_t i = 0; i < spec.nkwonly; ++i) {
      auto& slot = slots[static_cast<std::size_t>(kwonly_base + i)];
      if (slot != nullptr) continue;
      PyObject* name = spec.names[static_cast<std::size_t>(spec.nparams + i)];
      PyObject* v = kwdefaults ? PyDict_GetItemWithError(kwdefaults.get(), name) : nullptr;
      // A null from PyDict_GetItemWithError is either a missing key or a failed lookup; the
      // failure must not be reported as a missing argument.
      if (v == nullptr && PyErr_Occurred()) throw PyErrorSet{};
      if (v == nullptr) raise_format(PyExc_TypeError, "%U() needs keyword-only argument %U", f->name, name);
      slot = v;
    }

    Call call{f, slots.data()};
    return spec.impl(call).release();
  } catch (...) {
    set_from_current_exception();
    compat::traceback_add(spec.name.c_str(), spec.file.c_str(), spec.line);
    return nullptr;
  }
}

// Shows the collector the references that can close a cycle, such as a class whose dictionary
// holds the function while klass points back at the class. Keep this list and function_clear's the
// same.
int function_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_VISIT(f->defaults);
  Py_VISIT(f->kwdefaults);
  Py_VISIT(f->annotations);
  Py_VISIT(f->dict);
  Py_VISIT(f->klass);
  Py_VISIT(f->data);
  Py_VISIT(f->doc);
  Py_VISIT(f->module);
  return 0;
}

// Leaves name, qualname, globals and code alone: the getters and the repr use them without a null
// check, and a cleared function may still be reached while its cycle is taken apart.
// function_dealloc releases them.
int function_clear(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_CLEAR(f->defaults);
  Py_CLEAR(f->kwdefaults);
  Py_CLEAR(f->annotations);
  Py_CLEAR(f->dict);
  Py_CLEAR(f->klass);
  Py_CLEAR(f->data);
  Py_CLEAR(f->doc);
  Py_CLEAR(f->module);
  return 0;
}

void function_dealloc(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  // Untracked first, so that a collection started by the releases below doesn't visit a
  // half-dismantled object. The spec isn't freed, as it belongs to the store.
  PyObject_GC_UnTrack(self);
  if (f->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
  function_clear(self);
  Py_CLEAR(f->name);
  Py_CLEAR(f->qualname);
  Py_CLEAR(f->globals);
  Py_CLEAR(f->code);
  PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// Read through an instance, the function becomes a bound method; read through the class (null
// obj), or for None, it comes back as it is.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
  if (obj == nullptr || obj == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, obj);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->name); }
// Refuses deletion (null) as well as anything but a string, which keeps name and qualname non-null
// for their readers. The new reference is taken before the old one is dropped, so assigning the
// same object again works.
int set_text(PyObject*& field, PyObject* value, const char* what) {
  if (value == nullptr || !PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
    return -1;
  }
  Py_INCREF(value);
  Py_SETREF(field, value);
  return 0;
}
int set_name(PyObject* self, PyObject* value, void*) {
  return set_text(reinterpret_cast<FunctionObject*>(self)->name, value, "__name__");
}
PyObject* get_qualname(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->qualname);
}
int set_qualname(PyObject* self, PyObject* value, void*) {
  return set_text(reinterpret_cast<FunctionObject*>(self)->qualname, value, "__qualname__");
}
PyObject* get_doc(PyObject* self, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return Py_NewRef(f->doc != nullptr ? f->doc : Py_None);
}
// Takes any object. Deletion stores null, which get_doc shows as None.
int set_doc(PyObject* self, PyObject* value, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_XINCREF(value);
  Py_XSETREF(f->doc, value);
  return 0;
}
PyObject* get_defaults(PyObject* self, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return Py_NewRef(f->defaults != nullptr ? f->defaults : Py_None);
}
// None and deletion both mean no defaults. The tuple check is what allows function_vectorcall to
// use the unchecked tuple macros on this field.
int set_defaults(PyObject* self, PyObject* value, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  if (value == Py_None) value = nullptr;
  if (value != nullptr && !PyTuple_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
    return -1;
  }
  Py_XINCREF(value);
  Py_XSETREF(f->defaults, value);
  return 0;
}
PyObject* get_kwdefaults(PyObject* self, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return Py_NewRef(f->kwdefaults != nullptr ? f->kwdefaults : Py_None);
}
int set_kwdefaults(PyObject* self, PyObject* value, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  if (value == Py_None) value = nullptr;
  if (value != nullptr && !PyDict_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
    return -1;
  }
  Py_XINCREF(value);
  Py_XSETREF(f->kwdefaults, value);
  return 0;
}
PyObject* get_annotations(PyObject* self, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  // Made on first read and kept, so that entries a caller adds to the returned dict are still
  // there at the next read.
  if (f->annotations == nullptr) {
    f->annotations = PyDict_New();
    if (f->annotations == nullptr) return nullptr;
  }
  return Py_NewRef(f->annotations);
}
int set_annotations(PyObject* self, PyObject* value, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  if (value == Py_None) value = nullptr;
  if (value != nullptr && !PyDict_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
    return -1;
  }
  Py_XINCREF(value);
  Py_XSETREF(f->annotations, value);
  return 0;
}
PyObject* get_globals(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->globals);
}
PyObject* get_code(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->code); }
// Serves __closure__: the class that super() needs is held in the klass field, not in a closure
// cell.
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }

PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// T_OBJECT reads a null field as None, so a deleted __module__ doesn't raise.
PyMemberDef function_members[] = {{"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
                                  {nullptr, 0, 0, 0, nullptr}};

// Pickled by reference, like Python functions.
PyObject* function_reduce(PyObject* self, PyObject*) {
  // For pickle, a string result of __reduce__ is the name of a global to look up.
  return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->qualname);
}

PyMethodDef function_methods[] = {{"__reduce__", function_reduce, METH_NOARGS, nullptr},
                                  {nullptr, nullptr, 0, nullptr}};

}  // namespace

// The type pointer in the head starts null, and PyType_Ready fills it in together with the
// inherited slots.
PyTypeObject FunctionType = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "zemlorpy.function";
  t.tp_basicsize = sizeof(FunctionObject);
  t.tp_dealloc = function_dealloc;
  t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
  t.tp_repr = function_repr;
  // Calls that arrive through tp_call are forwarded to the vectorcall field, so both routes share
  // one argument parser.
  t.tp_call = PyVectorcall_Call;
  t.tp_getattro = PyObject_GenericGetAttr;
  t.tp_setattro = PyObject_GenericSetAttr;
  // The method-descriptor flag lets the interpreter call obj.f(x) as f(obj, x) without creating a
  // bound method. That holds only while function_descr_get does nothing beyond binding.
  t.tp_flags =
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
  t.tp_traverse = function_traverse;
  t.tp_clear = function_clear;
  t.tp_weaklistoffset = offsetof(FunctionObject, weakreflist);
  t.tp_methods = function_methods;
  t.tp_members = function_members;
  t.tp_getset = function_getset;
  t.tp_descr_get = function_descr_get;
  t.tp_dictoffset = offsetof(FunctionObject, dict);
  return t;
}();

void ready_function_type() { check_rc(PyType_Ready(&FunctionType)); }

// def is taken by value because its references are moved out of it. The prefix has to include its
// own separator: "A." and "f" give "A.f".
Ref make_function(FunctionDef def, const char* qualname_prefix) {
  FunctionSpec& spec = spec_store().emplace_back();
  spec.impl = def.impl;
  spec.name = def.name;
  for (const char* p : def.params) spec.names.push_back(intern_forever(p));
  for (const char* p : def.kwonly) spec.names.push_back(intern_forever(p));
  spec.nparams = static_cast<Py_ssize_t>(def.params.size());
  spec.nkwonly = static_cast<Py_ssize_t>(def.kwonly.size());
  spec.varargs = def.varargs != nullptr;
  spec.varkw = def.varkw != nullptr;
  spec.nslots = spec.nparams + spec.nkwonly + (spec.varargs ? 1 : 0) + (spec.varkw ? 1 : 0);
  spec.file = topic_file(def.where.file_name());
  spec.line = static_cast<int>(def.where.line());

  Ref name = str(def.name);
  Ref qualname = str(std::string(qualname_prefix) + def.name);
  Ref code = make_code(def, spec, qualname.get());
  Ref defaults;
  if (!def.defaults.empty()) {
    defaults = check(PyTuple_New(static_cast<Py_ssize_t>(def.defaults.size())));
    // release() hands the reference to the tuple, which takes it over. The keyword defaults below
    // differ: the dict adds references of its own, and def drops its own at the end.
    for (std::size_t i = 0; i < def.defaults.size(); ++i)
      PyTuple_SET_ITEM(defaults.get(), static_cast<Py_ssize_t>(i), def.defaults[i].release());
  }
  Ref kwdefaults;
  if (!def.kwdefaults.empty()) {
    kwdefaults = check(PyDict_New());
    for (auto& [k, v] : def.kwdefaults) check_rc(PyDict_SetItemString(kwdefaults.get(), k, v.get()));
  }
  Ref doc = def.doc != nullptr ? str(def.doc) : Ref{};

  // The parts are built beforehand as Refs, so a failure up there unwinds and frees them. The new
  // object's own fields start uninitialised and are all set before PyObject_GC_Track lets the
  // collector read them.
  auto* f = PyObject_GC_New(FunctionObject, &FunctionType);
  if (f == nullptr) throw PyErrorSet{};
  f->vectorcall = function_vectorcall;
  f->spec = &spec;
  f->name = name.release();
  f->qualname = qualname.release();
  f->module = Py_NewRef(ZSTR("zemlorpy"));
  f->doc = doc.release();
  f->defaults = defaults.release();
  f->kwdefaults = kwdefaults.release();
  f->annotations = nullptr;
  // None stands in while there is no module dictionary, so __globals__ is never null.
  f->globals = Py_NewRef(module_dict() != nullptr ? module_dict() : Py_None);
  f->code = code.release();
  f->dict = nullptr;
  f->klass = nullptr;
  f->data = def.data.release();
  f->weakreflist = nullptr;
  PyObject_GC_Track(f);
  return Ref::steal(reinterpret_cast<PyObject*>(f));
}

// super() as written inside a method: super(klass, self), with klass the class the running
// function belongs to. type(self) wouldn't do, since for an instance of a subclass it could find
// this same method again and recurse. A function that was never given a class raises RuntimeError.
Ref super_of(Call& call, PyObject* self) {
  PyObject* klass = call.func->klass;
  if (klass == nullptr) raise(PyExc_RuntimeError, "super(): __class__ cell not found");
  // Qualified because the parameter named call hides the function of that name.
  return zemlorpy::call(reinterpret_cast<PyObject*>(&PySuper_Type), klass, self);
}

}  // namespace zemlorpy
