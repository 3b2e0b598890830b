// What the three container topic files (tuplelist, tupledict, multidict)
// share: making tuplelists through the module's class and selecting on
// them without a round trip through attribute look-up and argument parsing.
#pragma once

#include "runtime/py.h"

namespace zemlorpy::containers {

// A new tuplelist made by the constructor of the module's class `tuplelist`
// (looked up when called): tuplelist(data) or tuplelist(data, wild).
Ref new_tuplelist(PyObject* data, PyObject* wild = nullptr);

// A new empty tuplelist with the default wildcard.
Ref empty_tuplelist();

// tuplelist.select(*vals) on a tuplelist; vals is the tuple of values.
Ref tuplelist_select(PyObject* self, PyObject* vals);

// Iterates a list or any iterable, handing each item (borrowed, but kept
// alive for the call) to f. A list that keeps the list's own iteration is
// walked by position, so the loop makes no iterator and no new references.
template <class F>
void for_each_item(PyObject* seq, F&& f) {
  if (PyList_Check(seq) && Py_TYPE(seq)->tp_iter == PyList_Type.tp_iter) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) {
      Ref item = Ref::borrow(PyList_GET_ITEM(seq, i));
      f(item.get());
    }
    return;
  }
  if (PyTuple_CheckExact(seq)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(seq); ++i) f(PyTuple_GET_ITEM(seq, i));
    return;
  }
  Ref it = check(PyObject_GetIter(seq));
  for (;;) {
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) break;
    f(item.get());
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
}

}  // namespace zemlorpy::containers
