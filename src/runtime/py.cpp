/*
 * Implements the helpers that connect C++ code to the Python C API. Failures travel as a pending
 * Python exception plus a thrown PyErrorSet, and set_from_current_exception turns C++ exceptions
 * back into Python ones. The lookup helpers keep a missing name apart from a failed lookup by
 * checking for a pending exception. Interned names are shared across calls, which lets the import
 * cache compare them by address.
 */
#include "runtime/py.h"

#include "runtime/compat.h"

#include <cstdarg>
#include <string>
#include <vector>

#include <array>
#include <cstdint>

namespace zemlorpy {

// Never returns, so callers need no return after it. The format follows PyUnicode_FromFormat
// rather than printf; if formatting itself fails, that error is already pending and is thrown
// instead.
void raise_format(PyObject* type, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  PyObject* text = PyUnicode_FromFormatV(format, ap);
  va_end(ap);
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw PyErrorSet{};
}

// Call it only inside a catch handler: the bare throw rethrows the active exception and terminates
// the program when there is none. The bad_alloc handler must precede std::exception, its base
// class, or it would never be reached.
void set_from_current_exception() noexcept {
  try {
    throw;
  } catch (const PyErrorSet&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
  }
}

// The reference is deliberately kept, so the pointer stays valid and equal texts yield the same
// object.
PyObject* intern_forever(const char* text) {
  PyObject* s = PyUnicode_InternFromString(text);
  if (s == nullptr) {
    // Only reachable when memory is exhausted at first use.
    PyErr_Clear();
    Py_FatalError("zemlorpy: cannot create an interned name");
  }
  return s;
}

Ref getattr_opt(PyObject* obj, PyObject* name) {
  PyObject* v = nullptr;
  if (compat::lookup_attr(obj, name, &v) < 0) throw PyErrorSet{};
  return Ref::steal(v);
}

Ref import_module(PyObject* name) {
  // The module last handed out for each of a few names, given again while
  // sys.modules still holds that very object: a module found there once is
  // past its initialisation.
  struct Known {
    PyObject* name = nullptr;
    PyObject* module = nullptr;  // held
  };
  static std::array<Known, 4> known{};
  // The shift drops low address bits that alignment tends to make equal. A name at 0x1050 gives
  // 0x105, or 261, and 261 % 4 selects slot 1. Names sharing a slot replace one another.
  Known& slot = known[(reinterpret_cast<std::uintptr_t>(name) >> 4) % known.size()];
  PyObject* modules = PyImport_GetModuleDict();
  if (slot.name == name && modules != nullptr && PyDict_CheckExact(modules)) {
    PyObject* now = PyDict_GetItemWithError(modules, name);
    // The module comes from a fresh lookup by name, so an entry replaced or deleted in sys.modules
    // fails this test and takes the longer path.
    if (now == slot.module) return Ref::borrow(now);
    if (now == nullptr && PyErr_Occurred()) throw PyErrorSet{};
  }
  if (PyObject* m = PyImport_GetModule(name)) {
    // An interned name is likely to return as the same object; another string could not be matched
    // by address next time.
    if (PyUnicode_CHECK_INTERNED(name)) {
      Py_XSETREF(slot.module, Py_NewRef(m));
      slot.name = name;
    }
    return Ref::steal(m);
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
  // Returns the named module itself, even for a dotted name. It is not stored in the slot here; a
  // later call finds it in sys.modules and does that.
  return check(PyImport_Import(name));
}

Ref generic_getattr_opt(PyObject* obj, PyObject* name) {
  PyObject* v = compat::generic_getattr_quiet(obj, name);
  if (v == nullptr && PyErr_Occurred()) throw PyErrorSet{};
  return Ref::steal(v);
}

bool is_special_name(PyObject* name) {
  if (!PyUnicode_Check(name)) return false;
  Py_ssize_t n = PyUnicode_GET_LENGTH(name);
  // Keeps indexes 1 and n - 2 within the string. "__a__" passes, while "__a" fails on its last
  // character.
  if (n < 2) return false;
  return PyUnicode_READ_CHAR(name, 0) == '_' && PyUnicode_READ_CHAR(name, 1) == '_' &&
         PyUnicode_READ_CHAR(name, n - 1) == '_' && PyUnicode_READ_CHAR(name, n - 2) == '_';
}

unsigned int type_version_tag(PyTypeObject* type) { return compat::type_version(type); }

// Class members come back unbound, so the descriptor step binds the hook to obj before it is
// called with name. The extra reference keeps the hook alive if the call changes the class.
Ref call_getattr_hook(PyObject* obj, PyObject* name) {
  PyObject* hook = type_member(Py_TYPE(obj), ZSTR("__getattr__"));
  if (hook == nullptr) raise_object(PyExc_AttributeError, name);
  Ref keep = Ref::borrow(hook);
  descrgetfunc get = Py_TYPE(hook)->tp_descr_get;
  if (get == nullptr) return call(hook, name);
  Ref bound = check(get(hook, obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
  return call(bound.get(), name);
}

// For a class D deriving from B, the search visits D, B, then object, and the first hit wins. The
// entry is returned raw, with no descriptor applied, and callers needing it across other calls
// must hold it.
PyObject* type_member(PyTypeObject* type, PyObject* name) {
  PyObject* mro = type->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* dict = compat::type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    if (dict == nullptr) continue;
    PyObject* found = PyDict_GetItemWithError(dict, name);
    if (found != nullptr) return found;
    if (PyErr_Occurred()) throw PyErrorSet{};
  }
  return nullptr;
}

Ref tuple(std::initializer_list<PyObject*> items) {
  Ref t = check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (PyObject* item : items) {
    // PyTuple_SET_ITEM steals a reference, while the caller's items are only borrowed.
    Py_INCREF(item);
    PyTuple_SET_ITEM(t.get(), i++, item);
  }
  return t;
}

Ref call_kw(PyObject* callable, std::initializer_list<PyObject*> args,
            std::initializer_list<std::pair<PyObject*, PyObject*>> kwargs) {
  // Slot 0 stays free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET).
  std::vector<PyObject*> argv;
  // With two positional arguments and one keyword, argv is null, a, b, value. The call receives
  // argv + 1 and a count of 2; the keyword value is found through names, not the count.
  argv.reserve(1 + args.size() + kwargs.size());
  argv.push_back(nullptr);
  for (PyObject* a : args) argv.push_back(a);
  Ref names = check(PyTuple_New(static_cast<Py_ssize_t>(kwargs.size())));
  Py_ssize_t k = 0;
  for (const auto& [name, value] : kwargs) {
    Py_INCREF(name);
    PyTuple_SET_ITEM(names.get(), k++, name);
    argv.push_back(value);
  }
  return check(PyObject_Vectorcall(callable, argv.data() + 1, args.size() | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                   names.get()));
}

bool assertions_enabled() {
  // The optimisation level is fixed when the interpreter starts: it is read
  // once, not at each of the many checks of a matrix operation.
  static int enabled = -1;
  // -1 means not read yet. An optimize level of 0 stores 1, and levels 1 and 2 store 0. When
  // sys.flags is missing, the answer is true but not stored, so the next call asks again.
  if (enabled >= 0) return enabled == 1;
  PyObject* flags = PySys_GetObject("flags");  // borrowed
  if (flags == nullptr) return true;
  Ref optimize = getattr(flags, ZSTR("optimize"));
  enabled = check_rc(PyObject_IsTrue(optimize.get())) == 0 ? 1 : 0;
  return enabled == 1;
}

// The view points into a buffer cached by the str, so it is valid only while s is alive. A str
// with a lone surrogate has no UTF-8 form and unwinds with the encoding error.
std::string_view utf8(PyObject* s) {
  if (!PyUnicode_Check(s)) raise_format(PyExc_TypeError, "expected str, got %.200s", Py_TYPE(s)->tp_name);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (p == nullptr) throw PyErrorSet{};
  return {p, static_cast<std::size_t>(n)};
}

}  // namespace zemlorpy
