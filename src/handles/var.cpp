// Var: the handle of one variable, its text form, hash and operators.
#include "capsule.h"
#include "docs/expr_docs.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "names.h"
#include "runtime/module.h"

#include <zemlor_c.h>

namespace zemlorpy::expr {

namespace {

// Implements the Python class for a single model variable: its printed form, its hash and its
// operators. The stored column number drives the state: awaiting_update and stored_index sort a
// handle into awaiting, removed or live, and the text form and hash branch on that. Arithmetic
// never changes the variable. Most operators start from a fresh one-term expression with
// coefficient 1.0 and let the linear expression code combine it, while products of two variables
// go straight to a quadratic expression. The topic at the end registers these functions and
// publishes the built class through var_class.
const HandleKind var_kind{"Var", "_colno", "colno", 1, "NumVars"};

// (display name, awaiting flag, removed flag).
Ref safename(PyObject* self) {
  // This test comes first and takes every stored -1, so the code below sees only -2, a value under
  // -2, or a live column number.
  if (awaiting_update(self, var_kind)) return tuple({ZSTR("*Awaiting Model Update*"), Py_True, Py_False});
  long long v = stored_index(self, var_kind);
  if (v == -2) return tuple({ZSTR("*Removed*"), Py_False, Py_True});
  Ref name = getattr(self, ZSTR("VarName"));
  // Both flags set means a removed variable that still has a name to show, for example a stored
  // -3, which decode_index turns into column 0. A plain -2 returned above, before VarName was
  // read.
  if (v < -2) return tuple({name.get(), Py_True, Py_True});
  return tuple({name.get(), Py_False, Py_False});
}

Ref v_safename(Call& c) { return safename(c[0]); }

// The solution value part of the text form; any Exception in it drops the
// part and leaves the interpreter's error state as it was.
void append_value(PyObject* self, Ref& text) {
  try {
    Ref cmodel = handle_field(self, names::cmodel());
    auto* model = pointer_of<ZMRmodel>(cmodel.get());
    // Starting at 0 means a query that writes nothing counts as no solution, and the value part is
    // left out.
    int count = 0;
    ZMRgetintattr(model, "SolCount", &count);
    if (count <= 0) return;
    Ref x = getattr(self, ZSTR("X"));
    Ref x_text = PyUnicode_Check(x.get()) ? x : check(PyObject_Str(x.get()));
    // text is replaced only in this last step, so an error earlier in the block leaves the
    // caller's text intact.
    text = check(PyUnicode_FromFormat("%U (value %U)", text.get(), x_text.get()));
  } catch (const PyErrorSet&) {
    swallow_exception();
  }
}

Ref v_repr(Call& c) {
  PyObject* self = c[0];
  // An exact Var skips the method lookup. A subclass goes through _safename so that its override
  // decides the name and flags, which is why the result is checked below instead of being trusted
  // to be a 3-tuple.
  Ref safe = Py_TYPE(self) == reinterpret_cast<PyTypeObject*>(var_class)
                 ? safename(self)
                 : call_method(self, ZSTR("_safename"));
  Ref seq = check(PySequence_Tuple(safe.get()));
  if (PyTuple_GET_SIZE(seq.get()) != 3) raise(PyExc_ValueError, "too many values to unpack (expected 3)");
  PyObject* name = PyTuple_GET_ITEM(seq.get(), 0);
  bool awaiting = check_rc(PyObject_IsTrue(PyTuple_GET_ITEM(seq.get(), 1))) == 1;
  bool removed = check_rc(PyObject_IsTrue(PyTuple_GET_ITEM(seq.get(), 2))) == 1;
  Ref name_text = check(PyObject_Format(name, nullptr));
  // Exactly one flag set means the name is a placeholder such as *Removed*, which already tells
  // the state, so nothing is added. Equal flags mean a real name: both true gives "x (Removed)",
  // both false a live variable that may get its value.
  if (awaiting != removed) return check(PyUnicode_FromFormat("<zemlor.Var %U>", name_text.get()));
  Ref text = check(PyUnicode_FromFormat("<zemlor.Var %U", name_text.get()));
  if (removed) {
    text = check(PyUnicode_FromFormat("%U (Removed)", text.get()));
  } else {
    append_value(self, text);
  }
  return check(PyUnicode_FromFormat("%U>", text.get()));
}

// Only a live variable hashes, and its hash is that of its column number. Variables of different
// models with the same number therefore collide.
Ref v_hash(Call& c) {
  PyObject* self = c[0];
  if (awaiting_update(self, var_kind)) raise_zemlor(0, "Variable has not yet been added to the model");
  if (stored_index(self, var_kind) < -1) raise_zemlor(0, "Variable was removed from the model");
  Ref index = handle_field(self, names::colno());
  Py_hash_t h = PyObject_Hash(index.get());
  if (h == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return check(PyLong_FromSsize_t(h));
}

// ---------------------------------------------------------------------------
// Operators: each wraps the variable in a one-term LinExpr and hands the
// rest to the linear expression.

Ref compare(PyObject* self, Ref sense, PyObject* rhs) {
  Ref lhs = lin_from_term(1.0, self);
  return make_tempconstr(lhs.get(), sense.get(), rhs);
}

Ref v_le(Call& c) { return compare(c[0], sense_less_equal(), c[1]); }
Ref v_ge(Call& c) { return compare(c[0], sense_greater_equal(), c[1]); }
// Comparing with None answers False; any other right side yields a constraint object, not a truth
// value.
Ref v_eq(Call& c) {
  if (c[1] == Py_None) return py_bool(false);
  return compare(c[0], sense_equal(), c[1]);
}
Ref v_ne(Call& c) {
  if (c[1] == Py_None) return py_bool(true);
  raise_zemlor(0, "Inequality constraints not supported");
}

Ref v_add(Call& c) {
  Ref e = lin_from_term(1.0, c[0]);
  return lin_iadd(e.get(), c[1]);
}

Ref v_sub(Call& c) {
  Ref e = lin_from_term(1.0, c[0]);
  return lin_isub(e.get(), c[1]);
}

// Subtraction is not commutative, so the left operand stays on the left and Python's own dispatch
// picks the implementation.
Ref v_rsub(Call& c) {
  Ref e = lin_from_term(1.0, c[0]);
  return check(PyNumber_Subtract(c[1], e.get()));
}

// Constants are tried first: x * 3 becomes the single term 3x. Two variables give a quadratic
// term, and anything else is left to lin_imul.
Ref v_mul(Call& c) {
  PyObject* self = c[0];
  PyObject* expr = c[1];
  double v = 0.0;
  if (try_double(expr, v)) return lin_from_term(v, self);
  if (is_var(expr)) {
    // LinExpr(self) * expr without the intermediate: the one term x*y.
    Ref q = quad_new();
    as_quad(q.get())->terms->append(1.0, self, expr);
    return q;
  }
  Ref e = lin_from_term(1.0, self);
  return lin_imul(e.get(), expr);
}

Ref v_imul(Call& c) {
  Ref e = lin_from_term(1.0, c[0]);
  return lin_imul(e.get(), c[1]);
}

Ref v_div(Call& c) {
  double d = 0.0;
  // Zero is refused together with non-constants, before the reciprocal is taken; x / 4 becomes x
  // times 0.25.
  if (!try_double(c[1], d) || d == 0.0)
    raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Divisor must be a constant");
  Ref e = lin_from_term(1.0, c[0]);
  Ref factor = from_double(1.0 / d);
  return lin_imul(e.get(), factor.get());
}

Ref v_neg(Call& c) {
  Ref e = lin_from_term(1.0, c[0]);
  Ref minus_one = from_long(-1);
  return lin_imul(e.get(), minus_one.get());
}

Ref v_pow(Call& c) {
  PyObject* exponent = c[1];
  // Returning NotImplemented for other exponents lets Python try the other operand and then raise
  // its TypeError.
  if (!is_two(exponent)) return not_implemented();
  Ref q = quad_new();
  as_quad(q.get())->terms->append(1.0, c[0], c[0]);
  return q;
}

}  // namespace

ZEMLORPY_TOPIC(var) {
  ClassBuilder cls("Var", {}, docs::Var);
  const HandleKind& k = var_kind;
  add_init(cls, k);
  add_dir(cls, k);
  cls.method({.name = "__hash__", .impl = v_hash, .params = {"self"}});
  add_cindex(cls, k);
  cls.method({.name = "_safename", .impl = v_safename, .params = {"self"}});
  cls.method({.name = "__repr__", .impl = v_repr, .params = {"self"}});
  add_count(cls, k, "__numcols__");
  add_kind_properties(cls, k);
  add_forwarding(cls, k);
  add_index(cls, k);
  add_same_as(cls, k);
  cls.method({.name = "__le__", .impl = v_le, .params = {"self", "rhs"}});
  cls.method({.name = "__ge__", .impl = v_ge, .params = {"self", "rhs"}});
  cls.method({.name = "__eq__", .impl = v_eq, .params = {"self", "rhs"}});
  cls.method({.name = "__ne__", .impl = v_ne, .params = {"self", "rhs"}});
  cls.method({.name = "__add__", .impl = v_add, .params = {"self", "expr"}});
  cls.method({.name = "__radd__", .impl = v_add, .params = {"self", "expr"}});
  // The in-place form shares v_add, so x += 1 rebinds the name to a new expression and leaves the
  // variable as it was.
  cls.method({.name = "__iadd__", .impl = v_add, .params = {"self", "expr"}});
  cls.method({.name = "__sub__", .impl = v_sub, .params = {"self", "expr"}});
  cls.method({.name = "__rsub__", .impl = v_rsub, .params = {"self", "expr"}});
  cls.method({.name = "__isub__", .impl = v_sub, .params = {"self", "expr"}});
  cls.method({.name = "__mul__", .impl = v_mul, .params = {"self", "expr"}});
  cls.method({.name = "__rmul__", .impl = v_mul, .params = {"self", "expr"}});
  cls.method({.name = "__imul__", .impl = v_imul, .params = {"self", "expr"}});
  cls.method({.name = "__div__", .impl = v_div, .params = {"self", "constant"}});
  cls.method({.name = "__truediv__", .impl = v_div, .params = {"self", "constant"}});
  cls.method({.name = "__neg__", .impl = v_neg, .params = {"self"}});
  cls.method({.name = "__pow__", .impl = v_pow, .params = {"self", "exponent"}});
  Ref klass = cls.build();
  install_fast_getattr(klass.get(), k);
  // This keeps a bare pointer that does not own the class.
  var_class = klass.get();
}

}  // namespace zemlorpy::expr
