// SOS and general constraints from Python: addSOS, the adders of every
// general-constraint kind, and the indicator entry with its single-constraint
// adder. Every adder converts and tests all of its arguments before its one
// library call, so a refused call leaves the C model and the handle caches
// as they were.
#include "capsule.h"
#include "docs/genconstr_docs.h"
#include "expr.h"
#include "model.h"
#include "model_build.h"
#include "records.h"
#include "util.h"

#include <zemlor_c.h>

#include <limits>
#include <optional>
#include <vector>

namespace zemlorpy::genconstr {

namespace {

using build::ModelView;

// len(obj) as the 32-bit count the library takes.
int length_of(PyObject* obj) { return to_int32(check_size(PyObject_Size(obj))); }

// seq[i], as the subscript reads it for any object (a dict by its keys).
Ref item_at(PyObject* seq, Py_ssize_t i) {
  // Only exact lists and tuples take the short road, because a subclass may define its own
  // subscript. The index is still checked here: if Python code run by an earlier conversion has
  // shortened the list, this raises an IndexError and does not read past the end.
  if (PyList_CheckExact(seq) || PyTuple_CheckExact(seq)) return check(PySequence_GetItem(seq, i));
  // Here i is an ordinary key. The dict {0: x, 1: y} yields x and y, while a plain dict keyed by
  // names fails with a KeyError at i = 0.
  Ref index = from_long(i);
  return check(PyObject_GetItem(seq, index.get()));
}

// _extract_varlike_cindex(v, model=self): a Var or a one-element MVar of
// this model with a live number. A plain Var is read straight from its
// fields, which is what its __cindex__ and the model's _owns would answer.
int var_column(const ModelView& m, PyObject* v) {
  if (is_var(v)) {
    // A negative index marks a variable without a column number yet, as with the -1 that
    // append_handle gives new handles. It is refused under the same message as a variable of
    // another model.
    long long ci = handle_index(v);
    if (ci < 0 || !m.owns(v)) build::not_in_model("Variable not in model");
    return to_int32(ci);
  }
  // Everything that is not a plain Var goes through the general extraction, so callers such as
  // add_abs need no type test of their own on their arguments.
  return to_int32(extract_varlike_cindex(v, m.self));
}

// The C model as it stands at the library call: the conversions before it
// run Python code, which may have disposed of the model (its capsule is then
// emptied and the library is handed a null model).
ZMRmodel* cmodel_now(const ModelView& m) { return pointer_of<ZMRmodel>(m.capsule.get()); }

// A name or options text of the adders: None stands for the empty text.
class OptionalText {
 public:
  // Converting the text can raise, so the adders build these objects before the library call and
  // never inside its argument list. The constructor leaves text_ empty for None, and c_str relies
  // on that.
  explicit OptionalText(PyObject* text) {
    if (text != Py_None) text_.emplace(text);
  }
  // The pointer belongs to this object, which must therefore be a named local that outlives the
  // library call using it.
  const char* c_str() const { return text_ ? text_->c_str() : ""; }

 private:
  std::optional<build::NameText> text_;
};

// The handle of a constraint the library has just taken: index -1 until the
// next update numbers it, whatever the update mode.
Ref append_handle(const ModelView& m, int element_kind) {
  // The kind record supplies the cache field, the handle class and the index field together, so
  // this one function serves both general constraints and SOS.
  const model::Kind& k = model::kind(element_kind);
  Ref cache = model::field(m.self, k.cache_field);
  Ref cls = global(k.handle_class);
  return build::append_new_handle(cache.get(), cls.get(), k.index_field, m.capsule.get(), -1);
}

// The common tail of the adders. The library call is evaluated as the rc argument, so it has
// finished before this body runs. A handle is appended only when rc is 0; appending one after a
// failure would leave the cache with an entry the library does not hold.
Ref added(const ModelView& m, int rc, int element_kind) {
  if (rc != 0) raise_zemlor(rc, m.self);
  return append_handle(m, element_kind);
}

// Being noreturn, it can end a function that returns a value, as in the last line of
// add_indicator_impl, and no code after a call to it needs to handle the refused case.
[[noreturn]] void invalid_argument(const char* text) { raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, text); }

// ---- the operand list of MAX, MIN, AND, OR and NORM ----

enum class Numbers { refused, fold_max, fold_min };

// Walks `vars` (a tupledict by its values) once into at most len(vars)
// slots. With a folding rule, numbers among the operands move the constant
// instead of taking a slot. An iteration that yields more items than the
// length announced is refused before it can write past the slots.
std::vector<int> operand_columns(const ModelView& m, PyObject* vars, Numbers numbers, double& constant) {
  // Iterating a tupledict would give its keys, so its values are copied into a list first. Any
  // other object is walked as it is, with a reference held for the whole walk.
  Ref list = is_instance_of_global(vars, ZSTR("tupledict"))
                 ? check(PySequence_List(call_method(vars, ZSTR("values")).get()))
                 : Ref::borrow(vars);
  // The length is asked for before the iteration starts, so an object that can be iterated but has
  // no len(), such as a generator, is refused here.
  const int n = length_of(list.get());
  std::vector<int> cols;
  cols.reserve(static_cast<std::size_t>(n));
  Ref it = check(PyObject_GetIter(list.get()));
  long seen = 0;
  // PyIter_Next returns null both at the end and on an error. The loop stops in either case, and
  // the PyErr_Occurred test after it tells them apart.
  while (Ref v = Ref::steal(PyIter_Next(it.get()))) {
    // Every item counts, including numbers that are folded and take no slot. If len() said 3, a
    // fourth item is refused before it is looked at. Fewer items than announced are accepted,
    // since callers pass cols.size() as the count and not the length.
    if (++seen > n) invalid_argument("Invalid data in vars array");
    if (is_var(v.get()) || is_mvar(v.get())) {
      cols.push_back(var_column(m, v.get()));
      continue;
    }
    // Only MAX and MIN fold numbers. For AND, OR and NORM a number falls through to the refusal
    // below. When folding for MAX from a constant of 4, the operands x, 3, 6, y leave two columns
    // and a constant of 6.
    if (numbers != Numbers::refused && is_scalar(v.get())) {
      Ref f = check(PyNumber_Float(v.get()));
      double x = PyFloat_AS_DOUBLE(f.get());
      // A NaN compares false both ways: it never replaces the constant, and
      // a NaN constant is never replaced.
      if (numbers == Numbers::fold_max ? x > constant : x < constant) constant = x;
      continue;
    }
    invalid_argument("Invalid data in vars array");
  }
  // Without this test an exception raised halfway through the iteration would pass for a normal
  // end, and a constraint with too few operands would be added.
  if (PyErr_Occurred()) throw_pending();
  return cols;
}

// Reads the library's own constant through the Python side, so the value matches what users see
// under that name and is not the C++ infinity by assumption.
double zmr_infinity() {
  Ref inf = zmr_constant(ZSTR("INFINITY"));
  return build::to_double(inf.get());
}

// ---- MAX, MIN, AND, OR, ABS, NORM ----

Ref add_max_or_min(PyObject* self, PyObject* resvar, PyObject* vars, PyObject* constant_arg,
                   PyObject* name_arg, bool is_max) {
  // Shared body of the MAX and MIN adders. The flag selects three things that must agree: the
  // starting constant, the folding rule and the library function.
  model::setup(self);
  ModelView m(self);
  int res = var_column(m, resvar);
  // With no constant given, the start is the value that cannot win: minus infinity for MAX, plus
  // infinity for MIN. Operands x and 5 under MAX then give a constant of 5, and without any number
  // the constant stays infinite and has no effect.
  double constant =
      constant_arg == Py_None ? (is_max ? -zmr_infinity() : zmr_infinity()) : build::to_double(constant_arg);
  // The constant is passed by reference and may be changed by the walk, so it has to be converted
  // before this line and handed to the library after it.
  std::vector<int> cols = operand_columns(m, vars, is_max ? Numbers::fold_max : Numbers::fold_min, constant);
  OptionalText name(name_arg);
  // The count is taken after folding: the operands x, 3, y give 2 here although their length is 3.
  int n = static_cast<int>(cols.size());
  int rc = is_max ? ZMRaddgenconstrMax(cmodel_now(m), name.c_str(), res, n, cols.data(), constant)
                  : ZMRaddgenconstrMin(cmodel_now(m), name.c_str(), res, n, cols.data(), constant);
  return added(m, rc, build::kGenConstr);
}

// The defaults belong to the last parameters, here constant and name. The omitted constant arrives
// as None, which add_max_or_min tells apart from a given number.
ZEMLORPY_MODEL_MEMBER("addGenConstrMax", add_max, docs::addGenConstrMax,
                      .params = {"resvar", "vars", "constant", "name"}, .defaults = {None, S("")});
Ref add_max(Call& c) {
  PyObject *self = c[0], *resvar = c[1], *vars = c[2], *constant = c[3], *name = c[4];
  return add_max_or_min(self, resvar, vars, constant, name, true);
}

// Mirrors the MAX adder with the comparison reversed: the numbers 7, 4, 9 among the operands leave
// a constant of 4.
ZEMLORPY_MODEL_MEMBER("addGenConstrMin", add_min, docs::addGenConstrMin,
                      .params = {"resvar", "vars", "constant", "name"}, .defaults = {None, S("")});
Ref add_min(Call& c) {
  PyObject *self = c[0], *resvar = c[1], *vars = c[2], *constant = c[3], *name = c[4];
  return add_max_or_min(self, resvar, vars, constant, name, false);
}

// Shared body of the AND and OR adders. These have no constant that could absorb a number, so an
// operand list such as [x, 1] is refused as invalid data.
Ref add_and_or(PyObject* self, PyObject* resvar, PyObject* vars, PyObject* name_arg, bool is_and) {
  model::setup(self);
  ModelView m(self);
  int res = var_column(m, resvar);
  // Exists only to satisfy the reference parameter; with Numbers::refused the walk neither reads
  // nor changes it.
  double unused = 0.0;
  std::vector<int> cols = operand_columns(m, vars, Numbers::refused, unused);
  OptionalText name(name_arg);
  int n = static_cast<int>(cols.size());
  int rc = is_and ? ZMRaddgenconstrAnd(cmodel_now(m), name.c_str(), res, n, cols.data())
                  : ZMRaddgenconstrOr(cmodel_now(m), name.c_str(), res, n, cols.data());
  return added(m, rc, build::kGenConstr);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrAnd", add_and, docs::addGenConstrAnd, .params = {"resvar", "vars", "name"},
                      .defaults = {S("")});
Ref add_and(Call& c) {
  PyObject *self = c[0], *resvar = c[1], *vars = c[2], *name = c[3];
  return add_and_or(self, resvar, vars, name, true);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrOr", add_or, docs::addGenConstrOr, .params = {"resvar", "vars", "name"},
                      .defaults = {S("")});
Ref add_or(Call& c) {
  PyObject *self = c[0], *resvar = c[1], *vars = c[2], *name = c[3];
  return add_and_or(self, resvar, vars, name, false);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrAbs", add_abs, docs::addGenConstrAbs,
                      .params = {"resvar", "argvar", "name"}, .defaults = {S("")});
// The result variable is resolved before the argument variable, so when both are unusable the
// error concerns resvar.
Ref add_abs(Call& c) {
  PyObject *self = c[0], *resvar = c[1], *argvar = c[2], *name_arg = c[3];
  model::setup(self);
  ModelView m(self);
  int res = var_column(m, resvar);
  int arg = var_column(m, argvar);
  OptionalText name(name_arg);
  return added(m, ZMRaddgenconstrAbs(cmodel_now(m), name.c_str(), res, arg), build::kGenConstr);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrNorm", add_norm, docs::addGenConstrNorm,
                      .params = {"resvar", "vars", "which", "name"}, .defaults = {S("")});
Ref add_norm(Call& c) {
  PyObject *self = c[0], *resvar = c[1], *vars_arg = c[2], *which_arg = c[3], *name_arg = c[4];
  model::setup(self);
  ModelView m(self);
  int res = var_column(m, resvar);
  // This Ref holds either the caller's object or the list made from an MVar, which has no other
  // owner and must live through operand_columns.
  Ref vars = Ref::borrow(vars_arg);
  if (is_mvar(vars.get())) {
    // The dimension is tested before tolist, so a matrix gets a message about its shape and not
    // the general one about its operands.
    Ref ndim = getattr(vars.get(), ZSTR("ndim"));
    if (check_rc(PyObject_RichCompareBool(ndim.get(), from_long(1).get(), Py_NE)) == 1)
      raise(PyExc_TypeError, "Applicable only to 1-dim MVar");
    vars = call_method(vars.get(), ZSTR("tolist"));
  }
  double unused = 0.0;
  std::vector<int> cols = operand_columns(m, vars.get(), Numbers::refused, unused);
  OptionalText name(name_arg);
  // Converted after the operands and the name, so a fault in either of those is reported first.
  double which = build::to_double(which_arg);
  int rc = ZMRaddgenconstrNorm(cmodel_now(m), name.c_str(), res, static_cast<int>(cols.size()), cols.data(),
                               which);
  return added(m, rc, build::kGenConstr);
}

// ---- PWL and POLY ----

// float(seq[i]) for i < n: the sequence is read by position, never past n.
std::vector<double> doubles_at(PyObject* seq, int n) {
  // The size is fixed by the caller's earlier len(). If a conversion lengthens the sequence, the
  // extra items are ignored; if it shortens a list, item_at raises and nothing reaches the
  // library.
  std::vector<double> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Ref item = item_at(seq, i);
    out[static_cast<std::size_t>(i)] = build::to_double(item.get());
  }
  return out;
}

ZEMLORPY_MODEL_MEMBER("addGenConstrPWL", add_pwl, docs::addGenConstrPWL,
                      .params = {"xvar", "yvar", "xpts", "ypts", "name"}, .defaults = {S("")});
Ref add_pwl(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *xpts = c[3], *ypts = c[4], *name_arg = c[5];
  model::setup(self);
  ModelView m(self);
  int x = var_column(m, xvar);
  int y = var_column(m, yvar);
  // None is tested before the lengths are asked for; otherwise it would fail with Python's general
  // complaint about len() and not name the argument.
  if (xpts == Py_None) invalid_argument("xpts is None");
  if (ypts == Py_None) invalid_argument("ypts is None");
  Py_ssize_t nx = check_size(PyObject_Size(xpts));
  // The lengths are compared at full width before being narrowed, and from here on the single
  // count n serves both arrays.
  if (nx != check_size(PyObject_Size(ypts)))
    raise_zemlor(-1, "Arguments xpts and ypts must have the same length");
  int n = to_int32(nx);
  if (n < 2) invalid_argument("Less than 2 points for PWL constraint");
  std::vector<double> cx(static_cast<std::size_t>(n)), cy(static_cast<std::size_t>(n));
  // Both coordinates of a point are converted before the next point, so a bad ypts[0] is reported
  // ahead of a bad xpts[1].
  for (int i = 0; i < n; ++i) {
    Ref xi = item_at(xpts, i);
    cx[static_cast<std::size_t>(i)] = build::to_double(xi.get());
    Ref yi = item_at(ypts, i);
    cy[static_cast<std::size_t>(i)] = build::to_double(yi.get());
  }
  OptionalText name(name_arg);
  return added(m, ZMRaddgenconstrPWL(cmodel_now(m), name.c_str(), x, y, n, cx.data(), cy.data()),
               build::kGenConstr);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrPoly", add_poly, docs::addGenConstrPoly,
                      .params = {"xvar", "yvar", "p", "name", "options"}, .defaults = {S(""), S("")});
Ref add_poly(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *p_arg = c[3], *name_arg = c[4], *options_arg = c[5];
  model::setup(self);
  ModelView m(self);
  int x = var_column(m, xvar);
  int y = var_column(m, yvar);
  // The length is tested before any coefficient is read. The coefficients then go to the library
  // in the order given, with n as their number and not as the degree: three coefficients give n =
  // 3.
  int n = length_of(p_arg);
  if (n == 0) raise_zemlor(-1, "Error: empty polynomial function");
  std::vector<double> p = doubles_at(p_arg, n);
  OptionalText name(name_arg);
  OptionalText options(options_arg);
  int rc = ZMRaddgenconstrPoly(cmodel_now(m), name.c_str(), x, y, n, p.data(), options.c_str());
  return added(m, rc, build::kGenConstr);
}

// ---- function constraints ----

using FunctionAdder = int (*)(ZMRmodel*, const char*, int, int, const char*);
using ParameterAdder = int (*)(ZMRmodel*, const char*, int, int, const char*, double);

// Shared body of the function constraints without a parameter. Their library functions have the
// same signature, so each Python member differs only in the pointer it passes as adder.
Ref add_function(FunctionAdder adder, PyObject* self, PyObject* xvar, PyObject* yvar, PyObject* name_arg,
                 PyObject* options_arg) {
  model::setup(self);
  ModelView m(self);
  int x = var_column(m, xvar);
  int y = var_column(m, yvar);
  OptionalText name(name_arg);
  OptionalText options(options_arg);
  return added(m, adder(cmodel_now(m), name.c_str(), x, y, options.c_str()), build::kGenConstr);
}

// As add_function, with one number more. Python callers give it before name and options, while the
// library takes it last, so the order changes at the call.
Ref add_function_with_parameter(ParameterAdder adder, PyObject* self, PyObject* xvar, PyObject* yvar,
                                PyObject* a_arg, PyObject* name_arg, PyObject* options_arg) {
  model::setup(self);
  ModelView m(self);
  int x = var_column(m, xvar);
  int y = var_column(m, yvar);
  // An exact float is read directly. Integers, float subclasses and other types take the general
  // conversion, which may run Python code or raise.
  double a = PyFloat_CheckExact(a_arg) ? PyFloat_AS_DOUBLE(a_arg) : build::to_double(a_arg);
  OptionalText name(name_arg);
  OptionalText options(options_arg);
  return added(m, adder(cmodel_now(m), name.c_str(), x, y, options.c_str(), a), build::kGenConstr);
}

// Slot 0 of the call is the model and the parameters follow in their declared order, so the
// indices below must change together with .params.
ZEMLORPY_MODEL_MEMBER("addGenConstrExp", add_exp, docs::addGenConstrExp,
                      .params = {"xvar", "yvar", "name", "options"}, .defaults = {S(""), S("")});
Ref add_exp(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *name = c[3], *options = c[4];
  return add_function(ZMRaddgenconstrExp, self, xvar, yvar, name, options);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrLogistic", add_logistic, docs::addGenConstrLogistic,
                      .params = {"xvar", "yvar", "name", "options"}, .defaults = {S(""), S("")});
Ref add_logistic(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *name = c[3], *options = c[4];
  return add_function(ZMRaddgenconstrLogistic, self, xvar, yvar, name, options);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrLog", add_log, docs::addGenConstrLog,
                      .params = {"xvar", "yvar", "name", "options"}, .defaults = {S(""), S("")});
Ref add_log(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *name = c[3], *options = c[4];
  return add_function(ZMRaddgenconstrLog, self, xvar, yvar, name, options);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrSin", add_sin, docs::addGenConstrSin,
                      .params = {"xvar", "yvar", "name", "options"}, .defaults = {S(""), S("")});
Ref add_sin(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *name = c[3], *options = c[4];
  return add_function(ZMRaddgenconstrSin, self, xvar, yvar, name, options);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrCos", add_cos, docs::addGenConstrCos,
                      .params = {"xvar", "yvar", "name", "options"}, .defaults = {S(""), S("")});
Ref add_cos(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *name = c[3], *options = c[4];
  return add_function(ZMRaddgenconstrCos, self, xvar, yvar, name, options);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrTan", add_tan, docs::addGenConstrTan,
                      .params = {"xvar", "yvar", "name", "options"}, .defaults = {S(""), S("")});
Ref add_tan(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *name = c[3], *options = c[4];
  return add_function(ZMRaddgenconstrTan, self, xvar, yvar, name, options);
}

// The required parameter a takes slot 3, which moves name and options to slots 4 and 5, one
// further than in the members without it.
ZEMLORPY_MODEL_MEMBER("addGenConstrExpA", add_expa, docs::addGenConstrExpA,
                      .params = {"xvar", "yvar", "a", "name", "options"}, .defaults = {S(""), S("")});
Ref add_expa(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *a = c[3], *name = c[4], *options = c[5];
  return add_function_with_parameter(ZMRaddgenconstrExpA, self, xvar, yvar, a, name, options);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrLogA", add_loga, docs::addGenConstrLogA,
                      .params = {"xvar", "yvar", "a", "name", "options"}, .defaults = {S(""), S("")});
Ref add_loga(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *a = c[3], *name = c[4], *options = c[5];
  return add_function_with_parameter(ZMRaddgenconstrLogA, self, xvar, yvar, a, name, options);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrPow", add_pow, docs::addGenConstrPow,
                      .params = {"xvar", "yvar", "a", "name", "options"}, .defaults = {S(""), S("")});
Ref add_pow(Call& c) {
  PyObject *self = c[0], *xvar = c[1], *yvar = c[2], *a = c[3], *name = c[4], *options = c[5];
  return add_function_with_parameter(ZMRaddgenconstrPow, self, xvar, yvar, a, name, options);
}

// ---- SOS ----

ZEMLORPY_MODEL_MEMBER("addSOS", add_sos, docs::addSOS, .params = {"type", "vars", "wts"}, .defaults = {None});
// Adds one set per call, although the library function takes several sets at once: hence the count
// of 1 and the pointers to a single type and a single start.
Ref add_sos(Call& c) {
  PyObject *self = c[0], *type_arg = c[1], *vars = c[2], *wts = c[3];
  model::setup(self);
  ModelView m(self);
  int n = length_of(vars);
  // Weights must match the variables one for one. This is tested before either sequence is read,
  // so the loop can use one index for both.
  if (wts != Py_None && check_size(PyObject_Size(wts)) != n)
    raise_zemlor(0, "Length of weight list differs from length of variable list");
  std::vector<int> ind(static_cast<std::size_t>(n));
  std::vector<double> weight(static_cast<std::size_t>(n));
  // Start of each set within ind and weight; the only set begins at 0.
  int beg = 0;
  int type = to_c_int(type_arg);
  for (int i = 0; i < n; ++i) {
    Ref v = item_at(vars, i);
    ind[static_cast<std::size_t>(i)] = var_column(m, v.get());
    if (wts == Py_None) {
      // Without weights the position decides: three variables get 1.0, 2.0 and 3.0, so the set is
      // ordered as the list is.
      weight[static_cast<std::size_t>(i)] = i + 1.0;
    } else {
      Ref w = item_at(wts, i);
      weight[static_cast<std::size_t>(i)] = build::to_double(w.get());
    }
  }
  // The kind differs from that of the other adders, so the new handle goes into the SOS cache and
  // not among the general constraints.
  return added(m, ZMRaddsos(cmodel_now(m), 1, n, &type, &beg, ind.data(), weight.data()), build::kSOS);
}

// ---- indicators ----

// The single-constraint adder once its terms are in the arrays: the sense,
// right side and name are read before the cleaning and the library call.
Ref finish_indicator(const ModelView& m, int binvar, int binval, build::Terms& t, PyObject* sense,
                     PyObject* rhs_value, PyObject* name) {
  // Both indicator roads end here, so the order of these conversions decides which error is seen
  // when several arguments are bad: sense, then right side, then name.
  char s = build::sense_char(sense);
  double rhs = build::to_double(rhs_value);
  // None is no name here: it fails as the text conversion does.
  build::NameText cname(name);
  // The count and the two pointers are read only after the cleaning, so they describe the arrays
  // as it leaves them.
  t.clean();
  int rc = ZMRaddgenconstrIndicator(cmodel_now(m), cname.c_str(), binvar, binval, t.count(), t.ind_ptr(),
                                    t.val_ptr(), s, rhs);
  return added(m, rc, build::kGenConstr);
}

// Unlike var_column, this asks the object for its index before testing ownership, so something
// that has no index fails with the error of that request and not with the message below.
int antecedent_column(const ModelView& m, PyObject* binvar) {
  long long ci = cindex_of(binvar);
  if (!model::owns(m.self, binvar) || ci < 0) build::not_in_model("Variable not in model");
  return to_int32(ci);
}

// Takes a constraint already split into parallel lists of variables and coefficients, with every
// argument required. It does not call require_sense, so the sense is first examined in
// finish_indicator.
ZEMLORPY_MODEL_MEMBER("_addSingleGenConstrIndicator", add_single_indicator_impl, nullptr,
                      .params = {"binvar", "binval", "myvars", "mycoeffs", "sense", "rhs", "name"});
Ref add_single_indicator_impl(Call& c) {
  PyObject *self = c[0], *binvar_arg = c[1], *binval_arg = c[2], *myvars = c[3], *mycoeffs = c[4];
  PyObject *sense = c[5], *rhs = c[6], *name = c[7];
  ModelView m(self);
  int binvar = antecedent_column(m, binvar_arg);
  int binval = to_c_int(binval_arg);
  // The variable list alone sets the number of terms; coefficients are read at the same positions
  // and none beyond them.
  int n = length_of(myvars);
  build::Terms t;
  t.ind.assign(static_cast<std::size_t>(n), 0);
  t.val.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    Ref v = item_at(myvars, i);
    long long ci = cindex_of(v.get());
    Ref coeff = item_at(mycoeffs, i);
    // The coefficient is converted before the ownership test, so for one term with both faults the
    // coefficient's error is raised.
    t.val[static_cast<std::size_t>(i)] = build::to_double(coeff.get());
    if (!model::owns(self, v.get()) || ci < 0) build::not_in_model("Variable not in model");
    t.ind[static_cast<std::size_t>(i)] = to_int32(ci);
  }
  return finish_indicator(m, binvar, binval, t, sense, rhs, name);
}

// The single-constraint road from a linear expression: its terms as they
// stand (unmerged) and the right side less its constant.
Ref add_indicator_from_expr(PyObject* self, PyObject* binvar, PyObject* binval, PyObject* expr,
                            PyObject* sense, PyObject* rhs_of, PyObject* name) {
  ModelView m(self);
  // Wrapping in a LinExpr lets one path serve numbers, variables and expressions. A plain number
  // becomes an expression without terms, its value held in the constant.
  Ref e = call(reinterpret_cast<PyObject*>(&LinExprType), expr);
  LinearTerms lt;
  read_linexpr(e.get(), lt);
  // The right side is worked out before the single-constraint adder starts
  // its own tests, and converted to a double only after the terms.
  Ref constant = from_double(lt.constant);
  // Two callers, one result. For the comparison x + 2 <= 10 the expression is already x - 8 and
  // rhs_of is null, so the right side is 8. With lhs x + 2 and rhs 10 given apart, it is 10 - 2 =
  // 8.
  Ref rhs = rhs_of == nullptr ? check(PyNumber_Negative(constant.get()))
                              : check(PyNumber_Subtract(rhs_of, constant.get()));
  // The binary variable and its value are tested before the terms are filled in, so their faults
  // are reported ahead of a foreign variable in the expression.
  int bv = antecedent_column(m, binvar);
  int value = to_c_int(binval);
  build::Terms t;
  build::fill_linear(m, lt, t);
  return finish_indicator(m, bv, value, t, sense, rhs.get(), name);
}

// The test asks Python for "not equal" and takes 0 as a match. An error raised by the comparison
// itself is passed on and not read as a mismatch.
bool is_one_of_the_senses(PyObject* sense) {
  for (PyObject* name : {ZSTR("LESS_EQUAL"), ZSTR("EQUAL"), ZSTR("GREATER_EQUAL")}) {
    Ref s = zmr_constant(name);
    if (check_rc(PyObject_RichCompareBool(sense, s.get(), Py_NE)) == 0) return true;
  }
  return false;
}

// Needed where the sense comes from the caller. Its default of None equals none of the three, so
// leaving it out is refused here.
void require_sense(PyObject* sense) {
  if (!is_one_of_the_senses(sense))
    invalid_argument("Invalid sense argument for general constraint of indicator type");
}

// The array road: one indicator constraint per element of the broadcast
// operands, added by the matrix builder.
Ref add_nd_indicator(PyObject* self, PyObject* binvar, PyObject* binval, PyObject* lhs, PyObject* sense,
                     PyObject* rhs, PyObject* name) {
  // The operands are passed on unconverted, since their shapes are still needed for broadcasting,
  // and the result of the Python method is returned as it is.
  return call_method(self, ZSTR("_addNDGenConstrIndicator"), binvar, binval, lhs, sense, rhs, name);
}

// An MVar on either side is enough: several binary variables may share one plain left side, which
// still means one constraint per element.
bool is_matrix_operand(PyObject* lhs, PyObject* binvar) {
  return is_mvar(lhs) || is_instance_of_global(lhs, ZSTR("MLinExpr")) || is_mvar(binvar);
}

ZEMLORPY_MODEL_MEMBER("addGenConstrIndicator", add_indicator_impl, docs::addGenConstrIndicator,
                      .params = {"binvar", "binval", "lhs", "sense", "rhs", "name"},
                      .defaults = {None, None, S("")});
Ref add_indicator_impl(Call& c) {
  PyObject *self = c[0], *binvar = c[1], *binval = c[2], *lhs = c[3], *sense = c[4], *rhs = c[5];
  PyObject* name = c[6];
  model::setup(self);
  // A comparison such as x + 2 <= 10 brings its own sense and right side, so either one given
  // again would be ambiguous and is refused. None means not given.
  if (is_tempconstr(lhs)) {
    if (sense != Py_None)
      invalid_argument("Additional sense argument provided for general constraint of indicator type");
    if (rhs != Py_None)
      invalid_argument("Additional rhs argument provided for general constraint of indicator type");
    Ref left = getattr(lhs, ZSTR("_lhs"));
    Ref tsense = getattr(lhs, ZSTR("_sense"));
    Ref right = getattr(lhs, ZSTR("_rhs"));
    if (is_matrix_operand(left.get(), binvar))
      return add_nd_indicator(self, binvar, binval, left.get(), tsense.get(), right.get(), name);
    // Everything is moved to the left side, which is why the call below passes no right side: it
    // is derived from the constant of the difference.
    Ref diff = check(PyNumber_Subtract(left.get(), right.get()));
    return add_indicator_from_expr(self, binvar, binval, diff.get(), tsense.get(), nullptr, name);
  }
  // This has to come before the scalar branch: a plain Var on the left with an MVar as binvar
  // would otherwise be treated as a single constraint.
  if (is_matrix_operand(lhs, binvar)) {
    require_sense(sense);
    return add_nd_indicator(self, binvar, binval, lhs, sense, rhs, name);
  }
  if (is_scalar(lhs) || is_var(lhs) || is_linexpr(lhs)) {
    require_sense(sense);
    // Only a number may stand on the right here. Variables on both sides need the comparison form,
    // whose subtraction brings them to the left.
    if (!is_scalar(rhs)) invalid_argument("Invalid rhs argument for general constraint of indicator type");
    return add_indicator_from_expr(self, binvar, binval, lhs, sense, rhs, name);
  }
  invalid_argument("Invalid lhs argument for general constraint of indicator type");
}

}  // namespace

}  // namespace zemlorpy::genconstr
