// multidict: one dictionary of equal-length value lists split into its keys
// and one tupledict per value position.
#include "containers.h"
#include "docs/containers_docs.h"
#include "runtime/function.h"
#include "runtime/module.h"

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

Ref multidict(Call& c) {
  Ref tupledict = global(ZSTR("tupledict"));
  Ref whole = call(tupledict.get(), c[0]);
  Ref keys = call_method(whole.get(), ZSTR("keys"));
  Ref result = check(PyList_New(0));
  Ref key_list = new_tuplelist(keys.get());
  check_rc(PyList_Append(result.get(), key_list.get()));
  try {
    Ref values = call_method(whole.get(), ZSTR("values"));
    Ref made = split_columns(keys.get(), values.get());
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
  Ref f = make_function(
      {.name = "multidict", .impl = multidict, .params = {"data"}, .doc = docs::multidict});
  bind("multidict", f.get());
}

}  // namespace zemlorpy::containers
