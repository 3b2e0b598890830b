// multidict: one dictionary of equal-length value lists split into its keys
// and one tupledict per value position.
#include "containers.h"
#include "docs/containers_docs.h"
#include "runtime/function.h"
#include "runtime/module.h"

#include <algorithm>

namespace zemlorpy::containers {

namespace {

// One tupledict per value position (zip of the values), or nothing when a
// value does not iterate: the TypeError is the caller's signal.
Ref split_columns(PyObject* keys, PyObject* values) {
  PyObject* zip = builtin("zip");
  Ref each = check(PySequence_Tuple(values));
  Ref columns = check(PyObject_Call(zip, each.get(), nullptr));
  Ref tupledict = global(ZSTR("tupledict"));
  Ref made = check(PyList_New(0));
  for_each_item(columns.get(), [&](PyObject* column) {
    Ref pairs = call(zip, keys, column);
    Ref one = call(tupledict.get(), pairs.get());
    check_rc(PyList_Append(made.get(), one.get()));
  });
  return made;
}

// The same columns when every value is a plain list or tuple: each is read
// by position, so no row tuple is made per key (zip over a million values
// would make a million). An empty Ref asks the caller to zip: a value of
// another kind, or a list that changed length while the columns were made.
Ref split_sequences(PyObject* keys, PyObject* values) {
  Ref rows = check(PySequence_Fast(values, "values must iterate"));
  Ref names = check(PySequence_Fast(keys, "keys must iterate"));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(rows.get());
  if (PySequence_Fast_GET_SIZE(names.get()) != n) return Ref{};
  Py_ssize_t width = n == 0 ? 0 : PY_SSIZE_T_MAX;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* row = PySequence_Fast_GET_ITEM(rows.get(), i);
    if (!PyList_CheckExact(row) && !PyTuple_CheckExact(row)) return Ref{};
    width = std::min(width, PySequence_Fast_GET_SIZE(row));
  }
  Ref tupledict = global(ZSTR("tupledict"));
  Ref made = check(PyList_New(0));
  for (Py_ssize_t j = 0; j < width; ++j) {
    // As the constructor fills it from pairs: in key order, unnumbered.
    Ref column = call(tupledict.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* row = PySequence_Fast_GET_ITEM(rows.get(), i);
      if (j >= PySequence_Fast_GET_SIZE(row)) return Ref{};
      Ref key = Ref::borrow(PySequence_Fast_GET_ITEM(names.get(), i));
      Ref value = Ref::borrow(PySequence_Fast_GET_ITEM(row, j));
      check_rc(PyDict_SetItem(column.get(), key.get(), value.get()));
    }
    check_rc(PyList_Append(made.get(), column.get()));
  }
  return made;
}

Ref multidict(Call& c) {
  Ref tupledict = global(ZSTR("tupledict"));
  Ref whole = call(tupledict.get(), c[0]);
  Ref keys = call_method(whole.get(), ZSTR("keys"));
  Ref result = check(PyList_New(0));
  Ref key_list = new_tuplelist(keys.get());
  check_rc(PyList_Append(result.get(), key_list.get()));
  try {
    Ref values = call_method(whole.get(), ZSTR("values"));
    Ref made = split_sequences(keys.get(), values.get());
    if (!made) made = split_columns(keys.get(), values.get());
    Py_ssize_t end = PyList_GET_SIZE(result.get());
    check_rc(PyList_SetSlice(result.get(), end, end, made.get()));
  } catch (const PyErrorSet&) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
    PyErr_Clear();
    check_rc(PyList_Append(result.get(), whole.get()));
  }
  return result;
}

}  // namespace

ZEMLORPY_TOPIC(multidict) {
  Ref f = make_function({.name = "multidict", .impl = multidict, .params = {"data"}, .doc = docs::multidict});
  bind("multidict", f.get());
}

}  // namespace zemlorpy::containers
