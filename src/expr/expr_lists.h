// Python list semantics over the records' C++ term arrays: indexing with
// negative positions and slices, and deletion by position.
#pragma once

#include "runtime/py.h"

#include <vector>

namespace zemlorpy::expr {

template <class Vec>
Py_ssize_t checked_index(const Vec& v, PyObject* index) {
  Py_ssize_t i = PyNumber_AsSsize_t(index, PyExc_IndexError);
  if (i == -1 && PyErr_Occurred()) throw PyErrorSet{};
  auto n = static_cast<Py_ssize_t>(v.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) raise(PyExc_IndexError, "list index out of range");
  return i;
}

template <class Vec, class Box>
Ref index_list(const Vec& v, PyObject* index, Box box) {
  if (PySlice_Check(index)) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    check_rc(PySlice_Unpack(index, &start, &stop, &step));
    Py_ssize_t n = PySlice_AdjustIndices(static_cast<Py_ssize_t>(v.size()), &start, &stop, step);
    Ref out = check(PyList_New(n));
    for (Py_ssize_t k = 0, i = start; k < n; ++k, i += step)
      PyList_SET_ITEM(out.get(), k, box(v[static_cast<std::size_t>(i)]).release());
    return out;
  }
  if (!PyIndex_Check(index))
    raise_format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                 Py_TYPE(index)->tp_name);
  return box(v[static_cast<std::size_t>(checked_index(v, index))]);
}

inline Ref box_double(double d) { return from_double(d); }
inline Ref box_object(PyObject* o) { return Ref::borrow(o); }

// The position that `del lst[which]` removes from a list of n items, with
// the list-deletion rules (negative counts from the end).
inline Py_ssize_t deletion_index(PyObject* which, Py_ssize_t n) {
  Py_ssize_t i = PyNumber_AsSsize_t(which, PyExc_IndexError);
  if (i == -1 && PyErr_Occurred()) throw PyErrorSet{};
  if (i < 0) i += n;
  if (i < 0 || i >= n) raise(PyExc_IndexError, "list assignment index out of range");
  return i;
}

}  // namespace zemlorpy::expr
