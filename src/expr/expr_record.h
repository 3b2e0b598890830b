// The type scaffolding that the two expression records (LinExpr, QuadExpr)
// define alike: freeing a chain, the binary number slots, the text slots,
// the reflected methods, comparison, the type object and the receiver test
// of the methods. Each record file names its own parts in an Ops struct:
//   using Object                 the record's layout
//   type_name, repr_format       "zemlorpy.<Name>", "<zemlor.<Name>: %U>"
//   is_record(o), flatten(e), terms(e) (checked for reading)
//   set_state(e, state), text(e), rminus(e, o), times(e, o)
//   dealloc, number, traverse, clear, init, make (tp_new)
#pragma once

#include "expr_impl.h"
#include "expr_lists.h"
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

using BinaryOp = Ref (*)(PyObject*, PyObject*);

// The number slots receive the operands in source order; the record is
// the left operand when it is of the record's kind, else the right one.
template <bool (*IsRecord)(PyObject*), BinaryOp Forward, BinaryOp Reflected>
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
template <bool (*IsRecord)(PyObject*), BinaryOp Times>
PyObject* divide_slot(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref {
    if (IsRecord(a)) return divide_record(a, b, Times);
    return not_implemented();
  });
}

template <BinaryOp Times>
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

  // The receiver of a record method, refused as a descriptor of another type.
  static PyObject* self(Call& c) {
    PyObject* obj = c[0];
    if (!Ops::is_record(obj))
      raise_format(PyExc_TypeError, "descriptor requires a '%s' object but received a '%.200s'",
                   Ops::type_name, Py_TYPE(obj)->tp_name);
    return obj;
  }

  static PyTypeObject type() {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = Ops::type_name;
    t.tp_doc = Ops::doc;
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

// Methods that run one record function on the receiver and answer None.
template <class Ops, void (*Action)(PyObject*)>
Ref self_action(Call& c) {
  Action(RecordSlots<Ops>::self(c));
  return none();
}
template <class Ops, void (*Action)(PyObject*, PyObject*)>
Ref self_action_arg(Call& c) {
  Action(RecordSlots<Ops>::self(c), c[1]);
  return none();
}

// add(arg, mult): a float multiplier is passed as a number.
template <class Ops, void (*Add)(PyObject*, PyObject*, double, PyObject*)>
Ref add_method(Call& c) {
  PyObject* self = RecordSlots<Ops>::self(c);
  PyObject* mult = c[2];
  if (PyFloat_CheckExact(mult))
    Add(self, c[1], PyFloat_AS_DOUBLE(mult), nullptr);
  else
    Add(self, c[1], 0.0, mult);
  return none();
}

// getCoeff(i), getVar(i) and the like: item i of one list of the folded
// record's terms.
template <class Ops, auto List, auto Box>
Ref term_item(Call& c) {
  PyObject* self = RecordSlots<Ops>::self(c);
  Ops::flatten(self);
  Ops::terms(self);
  auto keep = reinterpret_cast<typename Ops::Object*>(self)->terms;  // __index__ may run Python code
  return index_list((*keep).*List, c[1], Box);
}

}  // namespace zemlorpy::expr
