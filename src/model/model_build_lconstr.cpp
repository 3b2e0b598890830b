// Model.addLConstr: one linear row straight from its two sides, written into
// one pair of term arrays without forming their difference as an expression.
#include "model_build.h"

#include "capsule.h"
#include "docs/build_docs.h"
#include "model.h"
#include "names.h"
#include "records.h"
#include "runtime/saved_error.h"
#include "util.h"

#include <zemlor_c.h>

#include <cstdlib>

namespace zemlorpy::build {

namespace {

// Raised through the catch-all unchanged: a variable of another model is
// refused with its own code, not hidden behind the generic text.
struct ModelCheckFailed {};

// One side of the row: a LinExpr's terms, one variable (count -1) or a
// number (count 0).
struct Side {
  // Filled by read_linexpr only when the side is an exact LinExpr; otherwise it stays empty, so
  // put_side's loop over it writes nothing.
  LinearTerms terms;
  PyObject* var = nullptr;  // borrowed from the caller's arguments
  // The sign marks the kind of side and the absolute value is the number of term slots it needs,
  // which is what width() returns: 1 for a single variable, 0 for a number.
  long long count = 0;
};

bool is_exact_linexpr(PyObject* obj) { return Py_IS_TYPE(obj, &LinExprType); }

// Classifies a side and moves its constant: subtracted for the left side,
// added for the right one.
void read_side(PyObject* side, Side& out, double& rhs, double sign) {
  // With x + 3 on the left and 5 on the right, the left call (sign -1) takes rhs to -3 and adding
  // the right side makes it 2, so the row reads x <= 2. A variable has no constant and leaves rhs
  // alone.
  if (is_exact_linexpr(side)) {
    read_linexpr(side, out.terms);
    out.count = static_cast<long long>(out.terms.vars.size());
    rhs += sign * out.terms.constant;
  } else if (is_var(side)) {
    out.var = side;
    out.count = -1;
  } else {
    out.count = 0;
    rhs += sign * to_double(side);
  }
}

// The variable's number; only its model is checked here, its index state
// is for the library to judge.
int var_number(const ModelView& m, PyObject* var) {
  if (is_var(var)) {
    if (!m.owns(var)) {
      try {
        not_in_model("Variable not in model");
      } catch (const PyErrorSet&) {
        // The Python error stays pending while the C++ exception changes type, because
        // add_lconstr_impl turns a plain PyErrorSet into its generic error.
        throw ModelCheckFailed{};
      }
    }
    long long ci = handle_index(var);
    return static_cast<int>(ci);
  }
  // tempconstr_form takes any right side that is neither a number nor an exact LinExpr as a
  // variable, so objects that is_var does not accept can arrive here and must give their number
  // themselves.
  Ref ci = call_method(var, ZSTR("__cindex__"));
  return to_c_int(ci.get());
}

// Fills width(side) slots from position `at`; the caller must have sized both arrays for the two
// sides together. For 2x + y <= 3z the left side takes slots 0 and 1 with 2 and 1, and z goes to
// slot 2 with -1. A variable on both sides gets two entries here.
void put_side(const ModelView& m, const Side& side, double sign, Terms& t, std::size_t at) {
  if (side.count == -1) {
    t.ind[at] = var_number(m, side.var);
    t.val[at] = sign;
    return;
  }
  for (std::size_t i = 0; i < side.terms.vars.size(); ++i) {
    t.ind[at + i] = var_number(m, side.terms.vars[i]);
    t.val[at + i] = sign * side.terms.coeffs[i];
  }
}

std::size_t width(const Side& s) { return static_cast<std::size_t>(std::llabs(s.count)); }

// Must directly follow the library call that produced rc: on an error it raises before touching
// the constraint list, so a refused row leaves no handle behind.
Ref new_constr(PyObject* self, const ModelView& m, int rc) {
  if (rc != 0) raise_zemlor(rc, self);
  Ref cache = model::field(self, names::model_constrs());
  long index = new_handle_index(self, cache.get());
  Ref cls = global(ZSTR("Constr"));
  return append_new_handle(cache.get(), cls.get(), names::rowno(), m.capsule.get(), index);
}

// The name is converted before the library is called, so a name that cannot be read raises while
// the model still lacks the row. The count and pointers are taken only after clean() has run over
// the arrays.
Ref add_row(PyObject* self, const ModelView& m, Terms& t, char sense, double rhs, PyObject* name) {
  NameText uname(name);
  t.clean();
  int rc = ZMRaddconstr(m.cmodel, t.count(), t.ind_ptr(), t.val_ptr(), sense, rhs, uname.c_str());
  return new_constr(self, m, rc);
}

// The comparison brings its own sense and right side, so a separate rhs argument is refused and
// the sense argument can only be a name.
Ref tempconstr_form(PyObject* self, const ModelView& m, PyObject* tc, PyObject* sense_arg, PyObject* rhs_arg,
                    PyObject* name_arg) {
  if (rhs_arg != Py_None) raise_zemlor(0, "Invalid argument to Model.addLConstr");
  Ref tsense = getattr(tc, names::sense());
  if (!PyUnicode_Check(tsense.get()) || PyUnicode_GET_LENGTH(tsense.get()) != 1)
    raise(PyExc_TypeError, "the sense of the comparison must be one character");
  char sense = static_cast<char>(PyUnicode_READ_CHAR(tsense.get(), 0) & 0xff);
  double rhs = 0.0;
  Ref left_obj = getattr(tc, names::lhs());
  Side left;
  read_side(left_obj.get(), left, rhs, -1.0);
  Ref right_obj = getattr(tc, names::rhs());
  Side right;
  refuse_complex(right_obj.get(), "The right-hand side");
  double number = PyFloat_AsDouble(right_obj.get());
  // PyFloat_AsDouble returns -1.0 both as a value and on failure; only the pending error tells
  // them apart. Exceptions outside Exception, such as KeyboardInterrupt, are passed on, and the
  // rest mean the side is not a number.
  if (number == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
    PyErr_Clear();
    if (is_exact_linexpr(right_obj.get())) {
      read_linexpr(right_obj.get(), right.terms);
      right.count = static_cast<long long>(right.terms.vars.size());
      rhs += right.terms.constant;
    } else {
      right.var = right_obj.get();
      right.count = -1;
    }
  } else {
    rhs += number;
  }
  Terms t;
  t.ind.assign(width(left) + width(right), 0);
  t.val.assign(t.ind.size(), 0.0);
  put_side(m, left, 1.0, t, 0);
  put_side(m, right, -1.0, t, width(left));
  Ref name = Ref::borrow(name_arg);
  // In addLConstr(x <= 1, "c0") the second positional argument lands in the sense parameter, so it
  // is used as the row's name. A name given in both places is refused.
  if (sense_arg != Py_None) {
    Ref empty = str("");
    if (check_rc(PyObject_RichCompareBool(name_arg, empty.get(), Py_NE)) == 1)
      raise_zemlor(0, "Invalid sense or name to Model.addLConstr");
    name = Ref::borrow(sense_arg);
  }
  return add_row(self, m, t, sense, rhs, name.get());
}

Ref operand_form(PyObject* self, const ModelView& m, PyObject* lhs, PyObject* sense_arg, PyObject* rhs_arg,
                 PyObject* name) {
  double rhs = 0.0;
  Side left;
  read_side(lhs, left, rhs, -1.0);
  Side right;
  if (is_exact_linexpr(rhs_arg)) {
    read_side(rhs_arg, right, rhs, 1.0);
  } else if (is_var(rhs_arg)) {
    right.var = rhs_arg;
    right.count = -1;
  } else {
    refuse_complex(rhs_arg, "rhs");
    double number = PyFloat_AsDouble(rhs_arg);
    if (number == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
      PyErr_Clear();
      // Without a sense the failure is let pass for now, since a lone bool arrives here with rhs
      // None; the check for that form comes below, once no terms are found.
      if (sense_arg != Py_None) raise_zemlor(0, "Invalid argument to Model.addLConstr");
    } else {
      rhs += number;
    }
  }
  // Zero means that both sides are constants, or expressions without terms, and the row is then
  // sent with null term arrays.
  std::size_t total = width(left) + width(right);
  if (total > 0) {
    char sense = sense_char(sense_arg);
    Terms t;
    t.ind.assign(total, 0);
    t.val.assign(total, 0.0);
    put_side(m, left, 1.0, t, 0);
    put_side(m, right, -1.0, t, width(left));
    return add_row(self, m, t, sense, rhs, name);
  }
  if (sense_arg == Py_None) {
    // A Python bool alone: True is the row 0 <= 0, False the row 0 <= -1.
    if (rhs_arg != Py_None || !PyBool_Check(lhs)) raise_zemlor(0, "Invalid argument to Model.addLConstr");
    NameText uname(name);
    // read_side subtracted the bool from rhs: True gives -1, which is nonzero, so 1 - 1 = 0; False
    // gives 0, so 0 - 1 = -1.
    double row_rhs = static_cast<double>(static_cast<int>(rhs != 0.0) - 1);
    int rc = ZMRaddconstr(m.cmodel, 0, nullptr, nullptr, '<', row_rhs, uname.c_str());
    return new_constr(self, m, rc);
  }
  char sense = sense_char(sense_arg);
  NameText uname(name);
  // Two constants still make a row: 3 <= 5 has rhs -3 + 5 = 2 and is added as 0 <= 2.
  int rc = ZMRaddconstr(m.cmodel, 0, nullptr, nullptr, sense, rhs, uname.c_str());
  return new_constr(self, m, rc);
}

// Replaces the pending exception by ZemlorError(0, text), keeping the
// replaced one as its context.
[[noreturn]] void raise_in_place_of_pending(const char* text) {
  raise_in_context([&] { raise_zemlor(0, text); });
}

ZEMLORPY_MODEL_MEMBER("addLConstr", add_lconstr_impl, docs::addLConstr,
                      .params = {"lhs", "sense", "rhs", "name"}, .defaults = {None, None, S("")});
Ref add_lconstr_impl(Call& c) {
  PyObject* self = c[0];
  PyObject* lhs = c[1];
  PyObject* sense = c[2];
  PyObject* rhs = c[3];
  PyObject* name = c[4];
  // Stands outside the try block, so an error raised here keeps its own type and text.
  model::setup(self);
  try {
    ModelView m(self);
    if (is_tempconstr(lhs)) return tempconstr_form(self, m, lhs, sense, rhs, name);
    return operand_form(self, m, lhs, sense, rhs, name);
  } catch (const ModelCheckFailed&) {
    // The error set by not_in_model is still pending, and a throw from this handler is not caught
    // by the one below, so it reaches the caller unchanged.
    throw PyErrorSet{};
  } catch (const PyErrorSet&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    raise_in_place_of_pending("Invalid argument to Model.addLConstr");
  }
}

}  // namespace

}  // namespace zemlorpy::build
