// The one place where the module reaches past the interpreter's public C
// API. Each seam uses the interpreter's own fast call on the versions that
// still declare it (3.10 to 3.12) and a public form on every later version,
// so the version matrix the suite runs on exercises both sides. Everything
// else in the module uses public calls only.
#pragma once

#include "runtime/ref.h"

#include <cstring>

namespace zemlorpy::compat {

// Private calls are used only below this version; from it on, the public
// forms below stand in (3.13 moved or removed most of them).
inline constexpr bool uses_private_calls = PY_VERSION_HEX < 0x030D0000;

// obj.name without raising when it is missing: 1 and a new reference when
// found, 0 and null when missing, -1 with an exception set on error.
inline int lookup_attr(PyObject* obj, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(obj, name, result);
#else
  return _PyObject_LookupAttr(obj, name, result);
#endif
}

// obj.name by the generic lookup alone (instance, class, descriptors; never
// a __getattr__ hook): a new reference, or null with no exception set when
// it is missing, or null with an exception set on error. Where the
// interpreter allows it the miss makes no AttributeError at all, so that a
// miss costs what it costs on a plain object.
inline PyObject* generic_getattr_quiet(PyObject* obj, PyObject* name) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* v = PyObject_GenericGetAttr(obj, name);
  if (v == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
  return v;
#else
  return _PyObject_GenericGetAttrWithDict(obj, name, nullptr, 1);
#endif
}

// The dictionary entry for a key whose hash the caller already has (keys
// such as tuples recompute their hash on every lookup): borrowed, null when
// missing, null with an exception set on error.
inline PyObject* dict_get_known_hash(PyObject* dict, PyObject* key, Py_hash_t hash) {
#if PY_VERSION_HEX >= 0x030D0000
  (void)hash;
  return PyDict_GetItemWithError(dict, key);
#else
  return _PyDict_GetItem_KnownHash(dict, key, hash);
#endif
}

inline int dict_set_known_hash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash) {
#if PY_VERSION_HEX >= 0x030D0000
  (void)hash;
  return PyDict_SetItem(dict, key, value);
#else
  return _PyDict_SetItem_KnownHash(dict, key, value, hash);
#endif
}

// Adds an entry "File <file>, line <line>, in <function>" to the traceback
// of the pending exception, as a function written in Python would show.
void traceback_add(const char* function, const char* file, int line);

// The dictionary of a type: borrowed, kept alive by the type. From 3.12 on
// the built-in types keep it per interpreter and their tp_dict is null.
inline PyObject* type_dict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* dict = PyType_GetDict(type);
  Py_XDECREF(dict);
  return dict;
#else
  return type->tp_dict;
#endif
}

// The version tag of a dict, which every change replaces by a number never
// used before (3.10 and 3.11; from 3.12 on, changes are reported to dict
// watchers instead, see dict_watch.h, and this reads 0).
inline unsigned long long dict_version(PyObject* dict) {
#if PY_VERSION_HEX >= 0x030C0000
  (void)dict;
  return 0;
#else
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#endif
}

// The version tag of a type: a number that no other state of any type
// has, which every change of the type or of a base replaces; 0 while the
// type has none (it changed and the interpreter has not numbered it again).
// Before 3.13 a change only clears the flag that marks the tag valid; from
// 3.13 on it sets the tag to 0 and the flag is no longer kept.
inline unsigned int type_version(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
  return type->tp_version_tag;
#else
  return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

// The public calls that replace private ones on every version.

// The class name without its module, as type(obj).__name__ shows it.
inline const char* type_name(PyTypeObject* type) {
  const char* dot = std::strrchr(type->tp_name, '.');
  return dot != nullptr ? dot + 1 : type->tp_name;
}

// list.extend(iterable); 0, or -1 with an exception set.
inline int list_extend(PyObject* list, PyObject* iterable) {
  return PyList_SetSlice(list, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, iterable);
}

// The most derived metaclass of `meta` and the classes of `bases`, as the
// class statement picks it: borrowed, or null with TypeError set on a
// conflict.
PyTypeObject* calculate_metaclass(PyTypeObject* meta, PyObject* bases);

}  // namespace zemlorpy::compat
