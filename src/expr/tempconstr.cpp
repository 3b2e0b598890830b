// TempConstr: the value of a comparison, a constraint not yet added.
#include "docs/expr_docs.h"
#include "expr_impl.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

namespace {

Ref zmr_sense(PyObject* name, PyObject* fallback) {
  PyObject* dict = module_dict();
  PyObject* zmr = dict != nullptr ? PyDict_GetItemWithError(dict, ZSTR("ZMR")) : nullptr;
  // The lookup returns null both for an absent name and for a failure; only the error indicator
  // tells them apart.
  if (zmr == nullptr) {
    if (PyErr_Occurred()) throw PyErrorSet{};
    // The constants namespace comes later in the start-up; until it exists
    // the senses are their fixed texts.
    return Ref::borrow(fallback);
  }
  return getattr(zmr, name);
}

// The constructor's two matrix rules, applied to lhs and rhs in place.
void normalise_sides(Ref& lhs, Ref& rhs) {
  // Tested first, so a pair that fits both rules takes this one. The class pointer is null until
  // that class exists, hence the null test.
  if (genexpr_class != nullptr && is_instance(rhs.get(), genexpr_class) &&
      is_instance_of_global(lhs.get(), ZSTR("MVar"))) {
    Ref item = call_method(lhs.get(), ZSTR("item"));
    lhs = lin_construct(item.get(), Py_None);
    return;
  }
  if (is_matrix_object(lhs.get()) || is_matrix_object(rhs.get())) {
    // Moves everything to the left: A <= B is stored as A - B <= 0.0, with the sense unchanged.
    lhs = check(PyNumber_Subtract(lhs.get(), rhs.get()));
    rhs = from_double(0.0);
  }
}

void store_sides(PyObject* self, PyObject* lhs, PyObject* sense, PyObject* rhs) {
  // The generic setter writes the attributes directly, without calling a __setattr__ that a
  // subclass may define.
  check_rc(PyObject_GenericSetAttr(self, names::lhs(), lhs));
  check_rc(PyObject_GenericSetAttr(self, names::sense(), sense));
  check_rc(PyObject_GenericSetAttr(self, names::rhs(), rhs));
}

Ref tc_init(Call& c) {
  Ref lhs = Ref::borrow(c[1]);
  Ref rhs = Ref::borrow(c[3]);
  normalise_sides(lhs, rhs);
  store_sides(c[0], lhs.get(), c[2], rhs.get());
  return none();
}

Ref tc_repr(Call& c) {
  PyObject* self = c[0];
  Ref lhs = getattr(self, names::lhs());
  Ref sense = getattr(self, names::sense());
  Ref rhs = getattr(self, names::rhs());
  Ref lhs_text = check(PyObject_Str(lhs.get()));
  // The default covers equality and every sense that matches neither test below, including the "I"
  // set by __rshift__.
  const char* op = " == ";
  Ref le = sense_less_equal();
  if (check_rc(PyObject_RichCompareBool(sense.get(), le.get(), Py_EQ))) {
    op = " <= ";
  } else {
    Ref ge = sense_greater_equal();
    if (check_rc(PyObject_RichCompareBool(sense.get(), ge.get(), Py_EQ))) op = " >= ";
  }
  Ref rhs_text = check(PyObject_Str(rhs.get()));
  return check(PyUnicode_FromFormat("<zemlor.TempConstr: %U%s%U>", lhs_text.get(), op, rhs_text.get()));
}

Ref tc_rshift(Call& c) {
  // An indicator constraint: in (b == 1) >> (x <= 5) the left comparison becomes lhs and the right
  // one rhs.
  Ref indicator = str("I");
  return make_tempconstr(c[0], indicator.get(), c[1]);
}

Ref tc_refuse_comparison(Call&) { raise_zemlor(0, "Constraint comparison not implemented"); }

// Python evaluates 1 <= x <= 5 as (1 <= x) and (x <= 5), which asks the first result for its truth
// value. Without this error the first half would silently be lost.
Ref tc_bool(Call&) { raise_zemlor(0, "Constraint has no bool value (are you trying \"lb <= expr <= ub\"?)"); }

}  // namespace

Ref sense_less_equal() { return zmr_sense(ZSTR("LESS_EQUAL"), ZSTR("<")); }
Ref sense_greater_equal() { return zmr_sense(ZSTR("GREATER_EQUAL"), ZSTR(">")); }
Ref sense_equal() { return zmr_sense(ZSTR("EQUAL"), ZSTR("=")); }

Ref make_tempconstr(PyObject* lhs_in, PyObject* sense, PyObject* rhs_in) {
  Ref lhs = Ref::borrow(lhs_in);
  Ref rhs = Ref::borrow(rhs_in);
  // The object is created below without running __init__, so this function applies the same side
  // rules and stores the attributes itself.
  normalise_sides(lhs, rhs);
  auto* type = reinterpret_cast<PyTypeObject*>(tempconstr_class);
  // Made once and kept for the life of the process, as each comparison needs the same empty tuple.
  static PyObject* const no_args = PyTuple_New(0);
  Ref obj = check(PyBaseObject_Type.tp_new(type, no_args, nullptr));
  store_sides(obj.get(), lhs.get(), sense, rhs.get());
  return obj;
}

Ref record_richcompare(PyObject* self, PyObject* other, int op) {
  // Comparison operators build a constraint and don't answer with a truth value. For 3 <= q Python
  // turns to the reflected form, so self is q and the sense is greater-or-equal.
  switch (op) {
    case Py_LE: {
      Ref sense = sense_less_equal();
      return make_tempconstr(self, sense.get(), other);
    }
    case Py_GE: {
      Ref sense = sense_greater_equal();
      return make_tempconstr(self, sense.get(), other);
    }
    case Py_EQ: {
      // Keeps the usual test against None working as a plain false.
      if (other == Py_None) return py_bool(false);
      Ref sense = sense_equal();
      return make_tempconstr(self, sense.get(), other);
    }
    case Py_NE:
      raise_zemlor(0, "Inequality constraints not supported");
    // Strict comparisons, < and >, end here.
    default:
      PyErr_SetNone(PyExc_NotImplementedError);
      throw PyErrorSet{};
  }
}

ZEMLORPY_TOPIC(tempconstr) {
  ClassBuilder cls("TempConstr", {}, docs::TempConstr);
  cls.method({.name = "__init__", .impl = tc_init, .params = {"self", "lhs", "sense", "rhs"}});
  cls.method({.name = "__repr__", .impl = tc_repr, .params = {"self"}});
  cls.method({.name = "__rshift__", .impl = tc_rshift, .params = {"self", "other"}});
  // Only <= and >= are refused; == between two constraints keeps the identity comparison inherited
  // from object.
  cls.method({.name = "__le__", .impl = tc_refuse_comparison, .params = {"self", "rhs"}});
  cls.method({.name = "__ge__", .impl = tc_refuse_comparison, .params = {"self", "rhs"}});
  cls.method({.name = "__bool__", .impl = tc_bool, .params = {"self"}});
  Ref klass = cls.build();
  // make_tempconstr reads this pointer, so no comparison can build a constraint before this has
  // run.
  tempconstr_class = klass.get();
}

}  // namespace zemlorpy::expr
