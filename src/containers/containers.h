// What the three container topic files (tuplelist, tupledict, multidict)
// share: making tuplelists through the module's class and selecting on
// them without a round trip through attribute look-up and argument parsing.
#pragma once

#include "runtime/function.h"
#include "runtime/py.h"

namespace zemlorpy::containers {

// A new tuplelist made by the constructor of the module's class `tuplelist`
// (looked up when called): tuplelist(data) or tuplelist(data, wild).
Ref new_tuplelist(PyObject* data, PyObject* wild = nullptr);

// A new empty tuplelist with the default wildcard.
Ref empty_tuplelist();

// tuplelist.select(*vals) on a tuplelist; vals is the tuple of values.
Ref tuplelist_select(PyObject* self, PyObject* vals);

// The reduction that pickle and the copy module use for the container
// class cls, registered with copyreg (the classes' member tables are
// fixed). impl(self) returns the instance's state to restore.
void register_reduction(PyObject* cls, const char* name, Impl impl);

// The reduction value that rebuilds an instance of self's class as the
// older pickle protocols do: base.__new__ and base.__init__ with items, so
// no override (no kind check, no key numbering) runs, then the state.
Ref reconstruct(PyObject* self, PyObject* base, PyObject* items, PyObject* state);

// The items that tuplelist.select(*vals) returns, for a caller that only
// reads them: a direct look-up hands over what the selection index holds
// without first turning it into a tuplelist (the sequence of the matches,
// or with `one` set the single match itself).
struct Matches {
  Ref items;
  bool one = false;
};
Matches tuplelist_matches(PyObject* self, PyObject* vals);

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

template <class F>
void for_each_match(const Matches& matches, F&& f) {
  if (matches.one) {
    f(matches.items.get());
    return;
  }
  for_each_item(matches.items.get(), f);
}

}  // namespace zemlorpy::containers
