// The element loops of the matrix builders that add one constraint per
// element: a NumPy iterator over the operands, walked in its one-dimensional
// chunks from C++. NumPy does the broadcasting and picks the visiting order
// (the operands' memory layout), so every element meets its own name and
// result slot whatever the strides.
#pragma once

#include "mhandle.h"
#include "runtime/py.h"
#include "runtime/saved_error.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace zemlorpy::build {

// numpy.nditer(operands, flags=flags, op_flags=op_flags), used as a `with`
// block: run() hands each step's chunks to the body and closes the iterator
// on every path, which writes buffered results back into the operands.
class ChunkLoop {
 public:
  ChunkLoop(PyObject* numpy_module, std::initializer_list<PyObject*> operands,
            std::initializer_list<const char*> flags,
            std::initializer_list<std::vector<const char*>> op_flags) {
    Ref ops = list_of(operands);
    Ref fl = texts(flags);
    Ref opfl = check(PyList_New(0));
    for (const auto& one : op_flags) {
      Ref l = texts(one);
      check_rc(PyList_Append(opfl.get(), l.get()));
    }
    Ref nditer = getattr(numpy_module, ZSTR("nditer"));
    it_ = call_kw(nditer.get(), {ops.get()}, {{ZSTR("flags"), fl.get()}, {ZSTR("op_flags"), opfl.get()}});
  }

  // body(chunks, length) once per step; chunks holds one 1-d array per
  // operand, in operand order.
  template <class Body>
  void run(Body&& body) {
    Ref entered = call_method(it_.get(), ZSTR("__enter__"));
    try {
      Ref steps = check(PyObject_GetIter(entered.get()));
      while (Ref step = Ref::steal(PyIter_Next(steps.get()))) {
        Ref items = check(PySequence_Tuple(step.get()));
        std::vector<PyObject*> chunks;
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(items.get()); ++k)
          chunks.push_back(PyTuple_GET_ITEM(items.get(), k));
        Py_ssize_t n = check_size(PyObject_Size(chunks.at(0)));
        body(chunks, n);
      }
      if (PyErr_Occurred()) throw_pending();
    } catch (...) {
      keeping_pending([&] { call_method(it_.get(), ZSTR("close")); });
      throw;
    }
    call_method(it_.get(), ZSTR("close"));
  }

 private:
  static Ref list_of(std::initializer_list<PyObject*> items) {
    Ref l = check(PyList_New(0));
    for (PyObject* o : items) check_rc(PyList_Append(l.get(), o));
    return l;
  }
  static Ref texts(const std::vector<const char*>& items) {
    Ref l = check(PyList_New(0));
    for (const char* t : items) {
      Ref s = str(t);
      check_rc(PyList_Append(l.get(), s.get()));
    }
    return l;
  }

  Ref it_;
};

// chunk[i], a new reference (the element itself for an object chunk).
inline Ref chunk_item(PyObject* chunk, Py_ssize_t i) { return check(PySequence_GetItem(chunk, i)); }

// Stores the results of one step into its object chunk, in order, without
// NumPy looking into them (a handle would forward NumPy's protocol names to
// the library).
inline void store_chunk(PyObject* chunk, const std::vector<Ref>& values) {
  matrix::ArrayBuffer buf(chunk, true);
  if (!buf.holds_objects() || buf.count() != static_cast<Py_ssize_t>(values.size()))
    raise(PyExc_TypeError, "result chunk is not an object array of the step's length");
  std::size_t i = 0;
  buf.for_each([&](char* p) { matrix::store_object(p, values[i++].get()); });
}

}  // namespace zemlorpy::build
