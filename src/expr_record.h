// The type scaffolding that the two expression records (LinExpr, QuadExpr)
// define alike: freeing a chain, the binary number slots, the text slots,
// the reflected methods, comparison, the type object and the receiver test
// of the methods. Each record file names its own parts in an Ops struct:
//   using Object                 the record's layout
//   type_name, repr_format       "zemlorpy.<Name>", "<zemlor.<Name>: %U>"
//   set_state(e, state), text(e), rminus(e, o), times(e, o)
//   dealloc, number, traverse, clear, init, make (tp_new)
#pragma once

#include "expr_impl.h"
#include "runtime/function.h"

namespace zemlorpy::expr {

// Unlinks a chain iteratively: a link that only this record holds is
// emptied of its own link before it is released, so a chain of any length
// is freed without one nested call per link.
template <class Object, bool (*IsRecord)(PyObject*)>
void release_chain(PyObject* next) {
  while (next != nullptr && Py_REFCNT(next) == 1 && IsRecord(next)) {
    PyObject* after = reinterpret_cast<Object*>(next)->cont;
    reinterpret_cast<Object*>(next)->cont = nullptr;
    Py_DECREF(next);
    next = after;
  }
  Py_XDECREF(next);
}

// The number slots receive the operands in source order; the record is
// the left operand when it is of the record's kind, else the right one.
template <bool (*IsRecord)(PyObject*), Ref (*Forward)(PyObject*, PyObject*), Ref (*Reflected)(PyObject*, PyObject*)>
PyObject* binary_slot(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref {
    if (IsRecord(a)) {
      Ref r = Forward(a, b);
      if (!is_not_implemented(r)) return r;
    }
    if (IsRecord(b)) return Reflected(b, a);
    return not_implemented();
  });
}

// other - record, for an accepted other: other + (-1 * record).
template <bool (*Accepted)(PyObject*)>
Ref reflected_minus(PyObject* record, PyObject* other) {
  if (!Accepted(other)) return not_implemented();
  Ref neg = minus_one_times(record);
  return check(PyNumber_Add(other, neg.get()));
}

// record / b; a record on the right does not divide.
template <bool (*IsRecord)(PyObject*), Ref (*Times)(PyObject*, PyObject*)>
PyObject* divide_slot(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref {
    if (IsRecord(a)) return divide_record(a, b, Times);
    return not_implemented();
  });
}

template <Ref (*Times)(PyObject*, PyObject*)>
PyObject* negative_slot(PyObject* a) {
  return guard([&]() -> Ref {
    Ref m1 = from_long(-1);
    return Times(a, m1.get());
  });
}

template <class Ops>
struct RecordSlots {
  static PyObject* str(PyObject* self) {
    return guard([&]() -> Ref { return Ops::text(self); });
  }
  static PyObject* repr(PyObject* self) {
    return guard([&]() -> Ref {
      Ref text = Ops::text(self);
      return check(PyUnicode_FromFormat(Ops::repr_format, text.get()));
    });
  }
  static PyObject* richcompare(PyObject* self, PyObject* other, int op) {
    return guard([&]() -> Ref { return record_richcompare(self, other, op); });
  }
  static PyObject* setstate(PyObject* self, PyObject* state) {
    return guard([&]() -> Ref {
      if (state != Py_None && !PyTuple_CheckExact(state)) raise_expected("tuple", state);
      Ops::set_state(self, state);
      return none();
    });
  }
  static PyObject* m_repr(PyObject* self, PyObject*) { return repr(self); }
  static PyObject* m_radd(PyObject* self, PyObject* other) {
    return guard([&]() -> Ref { return check(PyNumber_Add(self, other)); });
  }
  static PyObject* m_rsub(PyObject* self, PyObject* other) {
    return guard([&]() -> Ref { return Ops::rminus(self, other); });
  }
  static PyObject* m_rmul(PyObject* self, PyObject* other) {
    return guard([&]() -> Ref { return Ops::times(self, other); });
  }
  static inline PyMethodDef methods[] = {{"__repr__", m_repr, METH_NOARGS | METH_COEXIST, nullptr},
                                         {"__radd__", m_radd, METH_O | METH_COEXIST, nullptr},
                                         {"__rsub__", m_rsub, METH_O | METH_COEXIST, nullptr},
                                         {"__rmul__", m_rmul, METH_O | METH_COEXIST, nullptr},
                                         {nullptr, nullptr, 0, nullptr}};

  static PyTypeObject type() {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = Ops::type_name;
    t.tp_basicsize = sizeof(typename Ops::Object);
    t.tp_dealloc = Ops::dealloc;
    t.tp_repr = repr;
    t.tp_as_number = Ops::number;
    t.tp_str = str;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = Ops::traverse;
    t.tp_clear = Ops::clear;
    t.tp_richcompare = richcompare;
    t.tp_methods = methods;
    t.tp_init = Ops::init;
    t.tp_new = Ops::make;
    return t;
  }
};

// The receiver of a record method, refused as a descriptor of another type.
template <bool (*IsRecord)(PyObject*)>
PyObject* record_self(Call& c, const char* type_name) {
  PyObject* self = c[0];
  if (!IsRecord(self))
    raise_format(PyExc_TypeError, "descriptor requires a '%s' object but received a '%.200s'", type_name,
                 Py_TYPE(self)->tp_name);
  return self;
}

}  // namespace zemlorpy::expr
