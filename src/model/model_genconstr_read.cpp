// Reading general constraints back: one getter per kind. Array data comes
// in two library calls, the counts first and then the arrays into buffers
// of exactly those counts; the variables come back as the model's own
// cached Var handles.
#include "docs/genconstr_docs.h"
#include "expr.h"
#include "model.h"
#include "model_build.h"
#include "util.h"

#include <zemlor_c.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace zemlorpy::genconstr {

namespace {

// The number of the general constraint a handle stands for; a handle
// without a live number (awaiting update, removed) is refused before any
// library call.
int constraint_number(PyObject* genconstr) {
  long long no = cindex_of(genconstr);
  if (no < 0) build::not_in_model("general constraint not in model");
  // The library takes a C int. A plain cast would wrap: 4294967299 would become 3 and the getter
  // would answer for another constraint.
  if (no > std::numeric_limits<int>::max()) raise(PyExc_OverflowError, "value too large to convert to int");
  return static_cast<int>(no);
}

// The getters read their output variables straight after this call, so a nonzero status has to
// leave by exception, with the model passed along for the error.
void check_call(PyObject* self, int rc) {
  if (rc != 0) raise_zemlor(rc, self);
}

// The model's cached Var handles, looked up by the numbers the library
// reports (__getVar: the caches are built on first use).
class VarCache {
 public:
  explicit VarCache(PyObject* self) {
    // The set-up must come first, since on a model that has not built its caches the field read on
    // the next line would have nothing to offer.
    model::setup(self);
    list_ = model::field(self, ZSTR("_Model__vars"));
  }
  Ref at(int j) const {
    Py_ssize_t n = check_size(PyObject_Size(list_.get()));
    // The negative test matters as much as the upper one: PySequence_GetItem adds the length to a
    // negative index, so -1 would quietly give the last variable instead of an error.
    if (j < 0 || j >= n) raise(PyExc_IndexError, "list index out of range");
    return check(PySequence_GetItem(list_.get(), j));
  }
  // Keeps the library's order and any repeated number, so position k of the list belongs to
  // cols[k]. PyList_Append takes its own reference, and the temporary from at() drops its own at
  // the end of the statement.
  Ref list_of(const std::vector<int>& cols) const {
    Ref out = check(PyList_New(0));
    for (int j : cols) check_rc(PyList_Append(out.get(), at(j).get()));
    return out;
  }

 private:
  Ref list_;
};

// An empty vector gives an empty list, never None, so callers can put the result into their tuple
// without a test.
Ref float_list(const std::vector<double>& values) {
  Ref out = check(PyList_New(0));
  for (double v : values) check_rc(PyList_Append(out.get(), from_double(v).get()));
  return out;
}

// A negative count becomes 0. Cast directly, -1 would turn into the largest size_t and the vector
// built from it would fail to allocate.
std::size_t count_of(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// ---- MAX, MIN, NORM: a resultant, operands and one number ----

using OperandsAndNumber = int (*)(ZMRmodel*, int, int*, int*, int*, double*);

// The first call asks for the resultant, the count and the number with a null operand array; the
// second passes null for all of these and fills the operands only. The tuple is resultant
// variable, operand list, number. With maps_infinity false the number goes out exactly as
// reported.
Ref get_operands_and_number(OperandsAndNumber getter, bool maps_infinity, PyObject* self,
                            PyObject* genconstr) {
  int no = constraint_number(genconstr);
  ZMRmodel* cm = model::cmodel(self);
  int res = 0, n = 0;
  double number = 0.0;
  check_call(self, getter(cm, no, &res, &n, nullptr, &number));
  // The second call is told no capacity, so the buffer must hold exactly the n entries of the
  // first call. Nothing that could change the model may be put between the two calls.
  std::vector<int> cols(count_of(n));
  check_call(self, getter(cm, no, nullptr, nullptr, cols.data(), nullptr));
  VarCache vars(self);
  Ref list = vars.list_of(cols);
  Ref resvar = vars.at(res);
  Ref value = from_double(number);
  if (maps_infinity) {
    // Any reported value at or beyond the library's infinity is the
    // infinity norm.
    Ref inf = zmr_constant(ZSTR("INFINITY"));
    // The constant arrives as a Python object, so the comparison is made in Python too. Its result
    // can be -1 for an error, which is why it passes through check_rc before the test for 1.
    if (check_rc(PyObject_RichCompareBool(value.get(), inf.get(), Py_GE)) == 1)
      value = from_double(Py_HUGE_VAL);
  }
  return tuple({resvar.get(), list.get(), value.get()});
}

// ---- AND, OR: a resultant and operands ----

using Operands = int (*)(ZMRmodel*, int, int*, int*, int*);

// The same two-step read as get_operands_and_number, without the trailing number: res and n first,
// then n operand numbers into cols. A count of 0 gives an empty operand list beside the resultant.
Ref get_operands(Operands getter, PyObject* self, PyObject* genconstr) {
  int no = constraint_number(genconstr);
  ZMRmodel* cm = model::cmodel(self);
  int res = 0, n = 0;
  check_call(self, getter(cm, no, &res, &n, nullptr));
  std::vector<int> cols(count_of(n));
  check_call(self, getter(cm, no, nullptr, nullptr, cols.data()));
  VarCache vars(self);
  Ref list = vars.list_of(cols);
  Ref resvar = vars.at(res);
  return tuple({resvar.get(), list.get()});
}

// ---- ABS and the function kinds: two variables ----

using TwoVars = int (*)(ZMRmodel*, int, int*, int*);

// Both outputs have a fixed size, so one call is enough. The tuple keeps the order in which the
// library fills its two output arguments.
Ref get_two_vars(TwoVars getter, PyObject* self, PyObject* genconstr) {
  int no = constraint_number(genconstr);
  int first = 0, second = 0;
  check_call(self, getter(model::cmodel(self), no, &first, &second));
  VarCache vars(self);
  Ref a = vars.at(first);
  Ref b = vars.at(second);
  return tuple({a.get(), b.get()});
}

// ---- EXPA, LOGA, POW: two variables and the parameter ----

using TwoVarsAndNumber = int (*)(ZMRmodel*, int, int*, int*, double*);

// One call again, as nothing here has a variable length; the number becomes a Python float and
// takes the third place of the tuple, after the two variables.
Ref get_two_vars_and_number(TwoVarsAndNumber getter, PyObject* self, PyObject* genconstr) {
  int no = constraint_number(genconstr);
  int x = 0, y = 0;
  double a = 0.0;
  check_call(self, getter(model::cmodel(self), no, &x, &y, &a));
  VarCache vars(self);
  Ref xv = vars.at(x);
  Ref yv = vars.at(y);
  Ref av = from_double(a);
  return tuple({xv.get(), yv.get(), av.get()});
}

// ---- PWL, POLY ----

ZEMLORPY_MODEL_MEMBER("getGenConstrPWL", get_pwl, docs::getGenConstrPWL, .params = {"genconstr"});
// Returns the two variables, then the x and y coordinates as two parallel lists. The first call
// passes null arrays to learn the number of points, the second fills both buffers.
Ref get_pwl(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  int no = constraint_number(genconstr);
  ZMRmodel* cm = model::cmodel(self);
  int x = 0, y = 0, n = 0;
  check_call(self, ZMRgetgenconstrPWL(cm, no, &x, &y, &n, nullptr, nullptr));
  const std::size_t size = count_of(n);
  std::vector<double> xs(size), ys(size);
  // A separate variable keeps the second call from overwriting n.
  int again = n;
  check_call(self, ZMRgetgenconstrPWL(cm, no, &x, &y, &again, xs.data(), ys.data()));
  // The lists never reach past what the buffers were made for.
  xs.resize(std::min(size, count_of(again)));
  // Both lists take the smaller of the two counts, so they stay paired. With n = 4 and again = 3
  // each has 3 entries; with again = 6 each keeps its 4.
  ys.resize(xs.size());
  VarCache vars(self);
  Ref xl = float_list(xs);
  Ref yl = float_list(ys);
  Ref xv = vars.at(x);
  Ref yv = vars.at(y);
  return tuple({xv.get(), yv.get(), xl.get(), yl.get()});
}

ZEMLORPY_MODEL_MEMBER("getGenConstrPoly", get_poly, docs::getGenConstrPoly, .params = {"genconstr"});
// Follows the steps of get_pwl with a single array: count, fill, cut to the smaller count, and
// then the two variables followed by the list of coefficients in the library's order.
Ref get_poly(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  int no = constraint_number(genconstr);
  ZMRmodel* cm = model::cmodel(self);
  int x = 0, y = 0, n = 0;
  check_call(self, ZMRgetgenconstrPoly(cm, no, &x, &y, &n, nullptr));
  std::vector<double> p(count_of(n));
  int again = n;
  check_call(self, ZMRgetgenconstrPoly(cm, no, &x, &y, &again, p.data()));
  p.resize(std::min(p.size(), count_of(again)));
  VarCache vars(self);
  Ref pl = float_list(p);
  Ref xv = vars.at(x);
  Ref yv = vars.at(y);
  return tuple({xv.get(), yv.get(), pl.get()});
}

// ---- INDICATOR ----

ZEMLORPY_MODEL_MEMBER("getGenConstrIndicator", get_indicator, docs::getGenConstrIndicator,
                      .params = {"genconstr"});
// Returns a five-part tuple: the binary variable, the value it is tested for, the linear
// expression, the sense as a one-character string and the right-hand side.
Ref get_indicator(Call& c) {
  PyObject *self = c[0], *genconstr_arg = c[1];
  Ref genconstr = Ref::borrow(genconstr_arg);
  // A one-element matrix of general constraints stands for its element.
  if (is_instance_of_global(genconstr.get(), ZSTR("MGenConstr")))
    genconstr = call_method(genconstr.get(), ZSTR("item"));
  // The number is taken only after the unwrapping above, from the element itself. The local
  // reference keeps that element alive, since the caller holds only the matrix.
  int no = constraint_number(genconstr.get());
  ZMRmodel* cm = model::cmodel(self);
  int binvar = 0, binval = 0, n = 0;
  char sense = 0;
  double rhs = 0.0;
  // The scalars are all collected here along with the count. The second call passes null for them
  // and fills just the two arrays.
  check_call(self, ZMRgetgenconstrIndicator(cm, no, &binvar, &binval, &n, nullptr, nullptr, &sense, &rhs));
  const std::size_t size = count_of(n);
  std::vector<int> ind(size);
  std::vector<double> val(size);
  check_call(self, ZMRgetgenconstrIndicator(cm, no, nullptr, nullptr, nullptr, ind.data(), val.data(),
                                            nullptr, nullptr));
  VarCache vars(self);
  // The expression builder wants plain pointers, which own nothing. held keeps a reference to each
  // variable until the expression is built, so it has to outlive terms.
  std::vector<Ref> held;
  std::vector<PyObject*> terms;
  held.reserve(size);
  for (int j : ind) {
    held.push_back(vars.at(j));
    terms.push_back(held.back().get());
  }
  // The constant is 0 because the right-hand side is returned as its own entry and is not moved
  // into the expression.
  Ref expr = make_linexpr(0.0, val.data(), terms.data(), size);
  Ref bv = vars.at(binvar);
  Ref value = from_long(binval);
  // Plain char may be signed, and a negative value is outside what PyUnicode_FromOrdinal accepts.
  // Through unsigned char the code stays within 0 to 255; '<' has code 60 and becomes "<".
  Ref s = check(PyUnicode_FromOrdinal(static_cast<unsigned char>(sense)));
  Ref r = from_double(rhs);
  return tuple({bv.get(), value.get(), expr.get(), s.get(), r.get()});
}

// ---- the getters built on the shared readers above ----

ZEMLORPY_MODEL_MEMBER("getGenConstrMax", get_max, docs::getGenConstrMax, .params = {"genconstr"});
// Passes false, so a constant at or beyond the library's infinity is returned as the library gave
// it and not turned into a float infinity.
Ref get_max(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_operands_and_number(ZMRgetgenconstrMax, false, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrMin", get_min, docs::getGenConstrMin, .params = {"genconstr"});
Ref get_min(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_operands_and_number(ZMRgetgenconstrMin, false, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrNorm", get_norm, docs::getGenConstrNorm, .params = {"genconstr"});
// The one getter that passes true: here the number is the order of the norm, and callers get a
// real float infinity for the infinity norm.
Ref get_norm(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_operands_and_number(ZMRgetgenconstrNorm, true, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrAnd", get_and, docs::getGenConstrAnd, .params = {"genconstr"});
// No number follows the operands here, so the result is a pair and not the triple of get_max and
// get_min.
Ref get_and(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_operands(ZMRgetgenconstrAnd, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrOr", get_or, docs::getGenConstrOr, .params = {"genconstr"});
Ref get_or(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_operands(ZMRgetgenconstrOr, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrAbs", get_abs, docs::getGenConstrAbs, .params = {"genconstr"});
// This getter and the other plain two-variable ones differ only in the library function they hand
// over. That function must have the TwoVars signature, which the compiler checks.
Ref get_abs(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars(ZMRgetgenconstrAbs, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrExp", get_exp, docs::getGenConstrExp, .params = {"genconstr"});
Ref get_exp(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars(ZMRgetgenconstrExp, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrLog", get_log, docs::getGenConstrLog, .params = {"genconstr"});
Ref get_log(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars(ZMRgetgenconstrLog, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrLogistic", get_logistic, docs::getGenConstrLogistic,
                      .params = {"genconstr"});
Ref get_logistic(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars(ZMRgetgenconstrLogistic, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrSin", get_sin, docs::getGenConstrSin, .params = {"genconstr"});
Ref get_sin(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars(ZMRgetgenconstrSin, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrCos", get_cos, docs::getGenConstrCos, .params = {"genconstr"});
Ref get_cos(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars(ZMRgetgenconstrCos, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrTan", get_tan, docs::getGenConstrTan, .params = {"genconstr"});
Ref get_tan(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars(ZMRgetgenconstrTan, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrExpA", get_expa, docs::getGenConstrExpA, .params = {"genconstr"});
// The kinds with a parameter need the longer signature of TwoVarsAndNumber and return a triple,
// the parameter last.
Ref get_expa(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars_and_number(ZMRgetgenconstrExpA, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrLogA", get_loga, docs::getGenConstrLogA, .params = {"genconstr"});
Ref get_loga(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars_and_number(ZMRgetgenconstrLogA, self, genconstr);
}

ZEMLORPY_MODEL_MEMBER("getGenConstrPow", get_pow, docs::getGenConstrPow, .params = {"genconstr"});
Ref get_pow(Call& c) {
  PyObject *self = c[0], *genconstr = c[1];
  return get_two_vars_and_number(ZMRgetgenconstrPow, self, genconstr);
}

}  // namespace

}  // namespace zemlorpy::genconstr
