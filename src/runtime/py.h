// Small helpers over the C API that every topic file uses: interned names,
// attribute access and calls that unwind on failure, and conversions.
#pragma once

#include "runtime/error.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zemlorpy {

// An interned text kept for the life of the process.
PyObject* intern_forever(const char* text);

// ZSTR("name"): the interned text "name", made once per use site so that no
// call builds its attribute names or keywords again.
#define ZSTR(text)                                                       \
  ([]() -> PyObject* {                                                   \
    static PyObject* const interned_ = ::zemlorpy::intern_forever(text); \
    return interned_;                                                    \
  }())

inline Ref getattr(PyObject* obj, PyObject* name) { return check(PyObject_GetAttr(obj, name)); }
inline Ref getattr(PyObject* obj, const char* name) { return check(PyObject_GetAttrString(obj, name)); }
// The attribute, or an empty Ref when it is missing (AttributeError cleared).
Ref getattr_opt(PyObject* obj, PyObject* name);
// The same through the generic lookup only (the instance, its class and
// their descriptors): a class's __getattr__ hook is never called, so a
// missing field of a handle never turns into a question to the solver.
Ref generic_getattr_opt(PyObject* obj, PyObject* name);
// The module of that (interned) name as `import` gives it: the one already
// in sys.modules, without the import machinery's round through Python code
// that a dotted name takes, or else imported now.
Ref import_module(PyObject* name);
// True for a str of the form __name__: the special names that protocols
// probe for (NumPy's __array_interface__, copy's __getnewargs_ex__, ...).
bool is_special_name(PyObject* name);
// The class's version tag (0 where it has none).
unsigned int type_version_tag(PyTypeObject* type);
// The first entry for name along the method order of type, as the
// interpreter's own lookup finds it: borrowed, or null when no class along
// it defines name.
PyObject* type_member(PyTypeObject* type, PyObject* name);
// The class's __getattr__ called for name, as the interpreter calls it
// when its generic lookup finds nothing (AttributeError(name) without one).
Ref call_getattr_hook(PyObject* obj, PyObject* name);

// An answer about a class, kept while the class's version tag (which any
// change of it or of a base renews) stands.
struct KnownForClass {
  unsigned int tag = 0;
  bool answer = false;
};
// `ask()` of a class, kept in `known`; not kept where the class has no tag,
// or changed while it was asked.
template <class Ask>
bool known_for_class(KnownForClass& known, PyTypeObject* type, Ask ask) {
  const unsigned int tag = type_version_tag(type);
  if (tag != 0 && known.tag == tag) return known.answer;
  const bool answer = ask();
  if (tag != 0 && tag == type_version_tag(type)) known = {tag, answer};
  return answer;
}

inline void setattr(PyObject* obj, PyObject* name, PyObject* value) {
  check_rc(PyObject_SetAttr(obj, name, value));
}

// callable(args...) through vectorcall.
template <class... Args>
Ref call(PyObject* callable, Args... args) {
  PyObject* argv[] = {nullptr, static_cast<PyObject*>(args)...};
  return check(
      PyObject_Vectorcall(callable, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// obj.name(args...) through vectorcall.
template <class... Args>
Ref call_method(PyObject* obj, PyObject* name, Args... args) {
  PyObject* argv[] = {obj, static_cast<PyObject*>(args)...};
  return check(
      PyObject_VectorcallMethod(name, argv, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*args, **{name: value, ...}) through vectorcall, the keywords
// given as (name, value) pairs in the order the callee receives them.
Ref call_kw(PyObject* callable, std::initializer_list<PyObject*> args,
            std::initializer_list<std::pair<PyObject*, PyObject*>> kwargs);

// bool(obj) and a == b as Python's `if` and `==` answer them; an exception
// raised by __bool__, __len__ or __eq__ unwinds.
inline bool truthy(PyObject* obj) { return check_rc(PyObject_IsTrue(obj)) == 1; }
inline bool equals(PyObject* a, PyObject* b) { return check_rc(PyObject_RichCompareBool(a, b, Py_EQ)) == 1; }

inline Ref str(std::string_view s) {
  return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline Ref from_long(long long v) { return check(PyLong_FromLongLong(v)); }
inline Ref from_double(double v) { return check(PyFloat_FromDouble(v)); }

Ref tuple(std::initializer_list<PyObject*> items);

// False under python -O: the module's own assertions are skipped then, as
// assert statements are. Read at call time, since -O may differ per run.
bool assertions_enabled();

// UTF-8 view of a str object; unwinds with TypeError for other objects.
std::string_view utf8(PyObject* s);

}  // namespace zemlorpy
