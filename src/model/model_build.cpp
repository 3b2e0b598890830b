// Model building: the shared term arrays and ownership test, the constraint
// worker with its entry points addQConstr and addRange, and the dispatch of
// addConstr to the builder that fits a temporary constraint.
#include "model_build.h"

#include "capsule.h"
#include "docs/build_docs.h"
#include "index_cache.h"
#include "model.h"
#include "names.h"
#include "records.h"
#include "util.h"

#include <zemlor_c.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zemlorpy::build {

// ---- shared pieces ----

void Terms::clean() {
  // The library works on both arrays in place and writes the remaining term count back through n.
  // The two vectors are then cut to that same length, because the row calls pass one count for
  // both arrays. A negative or unchanged count leaves them as they are.
  int n = count();
  ZMRclean2(&n, ind.data(), val.data());
  if (n >= 0 && n < count()) {
    ind.resize(static_cast<std::size_t>(n));
    val.resize(static_cast<std::size_t>(n));
  }
}

// As for the linear terms, but with three parallel arrays: entry k of row, col and val together is
// one product term, so all three must be cut to the same length.
void QuadTerms::clean() {
  int n = count();
  ZMRclean3(&n, row.data(), col.data(), val.data());
  if (n >= 0 && n < count()) {
    row.resize(static_cast<std::size_t>(n));
    col.resize(static_cast<std::size_t>(n));
    val.resize(static_cast<std::size_t>(n));
  }
}

// The capsule is read once and kept for the life of the view, and cmodel is unwrapped from that
// same object. It must therefore be initialised before cmodel, and every ownership test in one
// build compares against the same capsule.
ModelView::ModelView(PyObject* model)
    : self(model),
      capsule(model::field(model, names::cmodel())),
      cmodel(pointer_of<ZMRmodel>(capsule.get())) {}

// Ownership is identity of the capsule object, not equality: a handle belongs to the model only
// when it carries this very capsule. handle_model hands over a reference, which theirs releases.
bool ModelView::owns(PyObject* handle) const {
  Ref theirs = Ref::steal(handle_model(handle));
  return theirs.get() == capsule.get();
}

void not_in_model(const char* text) { raise_zemlor(codes::kNotInModel, text); }

namespace {

// The number of a variable that passes the ownership test. A variable of
// a large group made for this model is found by its address alone.
int tested_index(const ModelView& m, PyObject* var) {
  long long ci = -1;
  if (index_cache::number_of(var, m.capsule.get(), ci)) {
    if (ci < 0) not_in_model("Variable not in model");
    return to_int32(ci);
  }
  // The general road, for a variable the index cache does not know. A foreign variable and one
  // whose number is still negative (no column to refer to yet) end in the same error, so no
  // negative index reaches the library.
  ci = handle_index(var);
  if (!m.owns(var) || ci < 0) not_in_model("Variable not in model");
  return to_int32(ci);
}

}  // namespace

// Writes the terms as parallel arrays, keeping their order and any repeated variable; the callers
// run clean() afterwards. The first variable that fails its test raises and leaves out partly
// filled, so out must not be used after an error.
void fill_linear(const ModelView& m, const LinearTerms& terms, Terms& out) {
  const std::size_t n = terms.vars.size();
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    raise(PyExc_OverflowError, "value too large to convert to int");
  out.ind.assign(n, 0);
  out.val.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    out.ind[i] = tested_index(m, terms.vars[i]);
    out.val[i] = terms.coeffs[i];
  }
}

// Returns where the coefficients are, which is not always out.val: with borrow set and every
// variable found the quick way, it is the record's own array and out.val stays empty. Callers must
// use the returned pointer, and a borrowed one is good only while linexpr is alive and unchanged.
// The expression's constant comes back separately.
const double* fill_linear_from(const ModelView& m, PyObject* linexpr, Terms& out, double& constant,
                               bool borrow) {
  const Ref held = Ref::borrow(linexpr);
  const LinearView view = view_linexpr(linexpr);
  const std::size_t n = view.size;
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    raise(PyExc_OverflowError, "value too large to convert to int");
  constant = view.constant;
  out.val.clear();
  out.ind.assign(n, 0);
  // A number found from the handle's address alone, or read from a plain
  // Var, runs no Python code, so the record cannot change while its own
  // arrays are walked.
  std::size_t i = 0;
  // Stops at the first variable that neither quick test can answer, leaving i at its position. A
  // variable that is found but has a negative number is an error at once, not a reason to take the
  // slower road.
  for (; i < n; ++i) {
    long long ci = -1;
    if (!index_cache::number_of(view.vars[i], m.capsule.get(), ci) &&
        !plain_var_number(view.vars[i], m.capsule.get(), ci))
      break;
    if (ci < 0) not_in_model("Variable not in model");
    out.ind[i] = to_int32(ci);
  }
  if (i == n && borrow) return view.coeffs;
  // The coefficients are copied before any handle code runs, since that code could change or free
  // the array that view.coeffs points to.
  out.val.assign(view.coeffs, view.coeffs + n);
  if (i == n) return out.val.data();
  // The first other handle may run code that changes the record: the rest
  // are held first, and tested from there.
  std::vector<Ref> rest;
  // Example: with n = 5 and a first unusual handle at position 2, ind[0] and ind[1] are already
  // filled, rest holds handles 2, 3 and 4, and i goes on from 2 to 5 as they are tested.
  rest.reserve(n - i);
  for (std::size_t k = i; k < n; ++k) rest.push_back(Ref::borrow(view.vars[k]));
  for (const Ref& var : rest) out.ind[i++] = tested_index(m, var.get());
  return out.val.data();
}

// Fills only the product terms; the linear part in terms.linear goes through fill_linear on its
// own. Each term tests both of its variables, so a square such as x*x tests x twice.
void fill_quadratic(const ModelView& m, const QuadraticTerms& terms, QuadTerms& out) {
  const std::size_t n = terms.coeffs.size();
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    raise(PyExc_OverflowError, "value too large to convert to int");
  out.row.assign(n, 0);
  out.col.assign(n, 0);
  out.val.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    out.row[i] = tested_index(m, terms.vars1[i]);
    out.col[i] = tested_index(m, terms.vars2[i]);
    out.val[i] = terms.coeffs[i];
  }
}

// The class is tested first, so an object of another kind gets a TypeError with its own text, and
// the capsule is read only from something known to be a handle. Only then does a handle of another
// model get the not-in-model error.
void require_own_handle(const ModelView& m, PyObject* handle, const char* class_name, const char* kind_text,
                        const char* not_in_model_text) {
  if (!is_instance_of_global(handle, intern_forever(class_name))) {
    Ref text = check(PyObject_Str(handle));
    raise_format(PyExc_TypeError, "%U is not %s", text.get(), kind_text);
  }
  Ref theirs = getattr(handle, names::cmodel());
  if (theirs.get() != m.capsule.get()) not_in_model(not_in_model_text);
}

// In update mode 1 a new element is numbered at once with the present length of the cache: with 3
// handles cached, the next gets 3. This must therefore run before the new handle is appended. In
// the other modes the handle starts at -1.
long new_handle_index(PyObject* self, PyObject* cache) {
  if (model::update_mode(self) != 1) return -1;
  return static_cast<long>(check_size(PyObject_Size(cache)));
}

Ref append_new_handle(PyObject* cache, PyObject* handle_class, PyObject* index_field, PyObject* capsule,
                      long index) {
  Ref handle = HandleMaker(handle_class, index_field)(capsule, index);
  // An exact list is appended to directly. Anything else, including a list subclass, goes through
  // its own append method, so an override still runs.
  if (PyList_CheckExact(cache)) {
    check_rc(PyList_Append(cache, handle.get()));
  } else {
    call_method(cache, ZSTR("append"), handle.get());
  }
  return handle;
}

HandleMaker::HandleMaker(PyObject* cls, PyObject* index_field)
    : cls_(Ref::borrow(cls)), index_field_(index_field) {
  Ref init = Ref::steal(PyObject_GetAttr(cls, ZSTR("__init__")));
  if (!init) throw_pending();
  if (!PyType_Check(cls)) return;
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  // The constructor may be bypassed only if nothing of the class's own would be skipped: __init__
  // is a function of this module, objects are allocated by the plain object constructor, and
  // instances have a dictionary to take the two fields. Otherwise each handle is made by an
  // ordinary call of the class.
  direct_ = is_function(init.get()) && type->tp_new == PyBaseObject_Type.tp_new && type->tp_dictoffset != 0;
  if (direct_) empty_args_ = check(PyTuple_New(0));
}

Ref HandleMaker::operator()(PyObject* capsule, long long index) const {
  Ref number = from_long(index);
  if (!direct_) return call(cls_.get(), capsule, number.get());
  auto* type = reinterpret_cast<PyTypeObject*>(cls_.get());
  // Allocates the object without running __init__ and stores the capsule and the number itself.
  // The generic setter is used so that the handle's own __setattr__ is not run for these two
  // fields.
  Ref obj = check(type->tp_new(type, empty_args_.get(), nullptr));
  check_rc(PyObject_GenericSetAttr(obj.get(), names::cmodel(), capsule));
  check_rc(PyObject_GenericSetAttr(obj.get(), index_field_, number.get()));
  // A new handle holds a capsule and a number, so it cannot be part of a
  // cycle: leaving it out of the collector's lists spares every collection
  // a walk over millions of handles. The handle's __setattr__ puts it back
  // the moment a field that could close a cycle is stored.
  if (PyObject_IS_GC(obj.get()) && PyObject_GC_IsTracked(obj.get())) PyObject_GC_UnTrack(obj.get());
  return obj;
}

// Acts only from 65536 items upwards, because trimming the heap has a cost of its own that small
// builds should not pay. Without glibc it does nothing.
void return_free_memory_after(std::size_t count) {
#if defined(__GLIBC__)
  // Freed arrays of megabytes would otherwise stay resident as holes in the
  // heap, beside memory the model holds from now on.
  if (count >= (std::size_t{1} << 16)) malloc_trim(0);
#else
  (void)count;
#endif
}

// Only the first item of the sense counts: "<=" and "<" both give '<', and b"<" gives the number
// 60, which is '<' again. An empty sense raises the IndexError of the item lookup.
char sense_char(PyObject* sense) {
  Ref zero = from_long(0);
  Ref first = check(PyObject_GetItem(sense, zero.get()));
  if (PyUnicode_Check(first.get())) {
    if (PyUnicode_GET_LENGTH(first.get()) != 1) {
      raise_format(PyExc_TypeError, "expected a character, but string of length %zd found",
                   PyUnicode_GET_LENGTH(first.get()));
    }
    return static_cast<char>(PyUnicode_READ_CHAR(first.get(), 0) & 0xff);
  }
  if (PyLong_Check(first.get())) {  // the first item of a bytes object
    long v = PyLong_AsLong(first.get());
    if (v == -1 && PyErr_Occurred()) throw_pending();
    return static_cast<char>(v & 0xff);
  }
  raise_format(PyExc_TypeError, "expected a character, but %.200s found", Py_TYPE(first.get())->tp_name);
}

double to_double(PyObject* value) {
  // NumPy's complex scalars convert to float with only a warning.
  if (!PyFloat_Check(value) && !PyLong_Check(value)) refuse_complex(value, "The value");
  // -1.0 is both a legal value and the error mark of the conversion, so only a pending exception
  // tells them apart.
  double v = PyFloat_AsDouble(value);
  if (v == -1.0 && PyErr_Occurred()) throw_pending();
  return v;
}

namespace {

Ref linexpr_of(PyObject* value) { return call(reinterpret_cast<PyObject*>(&LinExprType), value); }

Ref empty_linexpr(double constant) { return make_linexpr(constant, nullptr, nullptr, 0); }

// obj.name(args..., keyword=value) through vectorcall.
Ref call_method_kw(PyObject* obj, PyObject* name, std::initializer_list<PyObject*> args, PyObject* keyword,
                   PyObject* value) {
  std::vector<PyObject*> argv;
  argv.push_back(obj);
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(value);
  Ref kwnames = tuple({keyword});
  // The count covers the object and the positional arguments but not the keyword's value, which
  // sits last: an object, two arguments and one keyword make four entries and a count of 3. The
  // offset flag lets the callee overwrite the first slot for a while, which is allowed because
  // argv is local.
  return check(PyObject_VectorcallMethod(name, argv.data(),
                                         (argv.size() - 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.get()));
}

bool quadexpr_has_quadratic_terms(PyObject* q) {
  Ref n = call_method(q, ZSTR("size"));
  return check_rc(PyObject_IsTrue(n.get())) == 1;
}

// The linear path of the worker: a plain row, or a range row when the lower
// bound is above minus infinity.
Ref add_linear_row(PyObject* self, PyObject* expr, PyObject* sense, double lower, double upper,
                   PyObject* name) {
  ModelView m(self);
  LinearTerms lt;
  read_linexpr(expr, lt);
  char s = sense_char(sense);
  // The library takes rows without a constant, so it moves to the other side: x + 2*y - 3 <= 0 has
  // constant -3 and becomes x + 2*y <= 3. A range shifts at both ends: x + 1 in [2, 5] becomes x
  // in [1, 4]. An infinite lower bound is left alone, as it also selects the plain row below.
  upper -= lt.constant;
  if (lower > -ZMR_INFINITY) lower -= lt.constant;
  Terms t;
  fill_linear(m, lt, t);
  t.clean();
  // cname points into the text that uname holds, so uname must stay in scope until the library
  // call is over.
  NameText uname(name);
  const char* cname = uname.c_str();
  // A range row is described by its two bounds alone, so the sense is not passed on there,
  // although it was still read and checked above.
  int rc = lower <= -ZMR_INFINITY
               ? ZMRaddconstr(m.cmodel, t.count(), t.ind_ptr(), t.val_ptr(), s, upper, cname)
               : ZMRaddrangeconstr(m.cmodel, t.count(), t.ind_ptr(), t.val_ptr(), lower, upper, cname);
  // The error is raised before the cache is touched: a row the library refuses leaves no handle
  // behind, which would shift the numbers of later ones.
  if (rc != 0) raise_zemlor(rc, self);
  Ref cache = model::field(self, names::model_constrs());
  long index = new_handle_index(self, cache.get());
  Ref cls = global(ZSTR("Constr"));
  return append_new_handle(cache.get(), cls.get(), names::rowno(), m.capsule.get(), index);
}

Ref add_quadratic_row(PyObject* self, PyObject* expr, PyObject* sense, double upper, PyObject* name) {
  ModelView m(self);
  QuadraticTerms qt;
  read_quadexpr(expr, qt);
  Terms lin;
  fill_linear(m, qt.linear, lin);
  lin.clean();
  QuadTerms quad;
  fill_quadratic(m, qt, quad);
  quad.clean();
  // Same shift as for a linear row: x*x + x - 4 <= 0 is passed as x*x + x <= 4.
  upper -= qt.linear.constant;
  char s = sense_char(sense);
  NameText uname(name);
  int rc = ZMRaddqconstr(m.cmodel, lin.count(), lin.ind_ptr(), lin.val_ptr(), quad.count(), quad.row.data(),
                         quad.col.data(), quad.val.data(), s, upper, uname.c_str());
  if (rc != 0) raise_zemlor(rc, self);
  Ref cache = model::field(self, ZSTR("_Model__qconstrs"));
  Ref cls = global(ZSTR("QConstr"));
  // A quadratic row's handle starts at -1 in every update mode; unlike a linear row it takes no
  // number from the length of its cache.
  return append_new_handle(cache.get(), cls.get(), names::qconstrno(), m.capsule.get(), -1);
}

}  // namespace

Ref add_constr_worker(PyObject* self, PyObject* expr, PyObject* sense, PyObject* lower, PyObject* upper,
                      PyObject* name) {
  // The caches must exist before a row is added, because the new handle is appended to one of
  // them.
  model::setup(self);
  Ref e = Ref::borrow(expr);
  // A lone variable or number is wrapped as a linear expression so that it can take the linear
  // path. Any other type is left as it is and reaches the error at the end.
  if (!is_linexpr(expr) && !is_quadexpr(expr) && (is_var(expr) || is_scalar(expr))) e = linexpr_of(expr);
  if (is_linexpr(e.get())) {
    double up = to_double(upper);
    double lo = to_double(lower);
    return add_linear_row(self, e.get(), sense, lo, up, name);
  }
  if (is_quadexpr(e.get())) {
    double up = to_double(upper);
    double lo = to_double(lower);
    // A quadratic row has one side only: a finite lower bound would be
    // dropped without a word, so it is refused; a quadratic expression
    // without quadratic terms is the linear range it describes.
    if (lo > -ZMR_RANGE_UNBOUNDED) {
      if (quadexpr_has_quadratic_terms(e.get()))
        raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Range constraints must be linear");
      // The product terms are known to be absent here, so taking the linear part loses nothing and
      // both bounds can be kept.
      Ref linear = call_method(e.get(), ZSTR("getLinExpr"));
      return add_linear_row(self, linear.get(), sense, lo, up, name);
    }
    return add_quadratic_row(self, e.get(), sense, up, name);
  }
  raise_zemlor(0, "Invalid argument to Model.addConstr");
}

Ref add_range(PyObject* self, PyObject* expr, PyObject* lower, PyObject* upper, PyObject* name) {
  model::setup(self);
  Ref minus_limit = from_double(-ZMR_RANGE_UNBOUNDED);
  Ref plus_limit = from_double(ZMR_RANGE_UNBOUNDED);
  bool lower_open = check_rc(PyObject_RichCompareBool(lower, minus_limit.get(), Py_LE)) == 1;
  bool upper_open = check_rc(PyObject_RichCompareBool(upper, plus_limit.get(), Py_GE)) == 1;
  // True when both ends are bounded or both are open: [1, 5] counts, while [1, infinity] is
  // one-sided and does not.
  bool counts = lower_open == upper_open;
  // Bounds beyond the limit are pulled back to it and others are passed on unchanged. The
  // comparisons are Python's own, so any number type that compares with a float will do. A lower
  // bound clipped this way is not above the limit, so the worker treats it as absent for a
  // quadratic expression.
  PyObject* lo =
      check_rc(PyObject_RichCompareBool(minus_limit.get(), lower, Py_GT)) == 1 ? minus_limit.get() : lower;
  PyObject* up =
      check_rc(PyObject_RichCompareBool(plus_limit.get(), upper, Py_LT)) == 1 ? plus_limit.get() : upper;
  Ref le = str("<");
  Ref constr = add_constr_worker(self, expr, le.get(), lo, up, name);
  // Counted only after the worker has returned, so a refused range leaves the counter alone, and
  // only in the mode where new linear rows are numbered at once.
  if (counts && model::update_mode(self) == 1) {
    Ref n = model::field(self, ZSTR("_Model__newranges"));
    Ref one = from_long(1);
    Ref more = check(PyNumber_Add(n.get(), one.get()));
    model::set_field(self, ZSTR("_Model__newranges"), more.get());
  }
  return constr;
}

namespace {

// The constant is looked up in the module at each call, so a rebound ZMR is honoured; the literal
// serves only while the module has no such name. A constant missing from ZMR itself is an error.
Ref zmr_sense(PyObject* name, const char* fallback) {
  PyObject* zmr = PyDict_GetItemWithError(module_dict(), ZSTR("ZMR"));
  if (zmr == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    return str(fallback);
  }
  return getattr(zmr, name);
}

// One stored term whose variable has coefficient 1 (within 1e-6).
bool is_single_variable(PyObject* e) {
  Ref size = call_method(e, ZSTR("size"));
  Ref one = from_long(1);
  if (!equals(size.get(), one.get())) return false;
  Ref zero = from_long(0);
  Ref var = call_method(e, ZSTR("getVar"), zero.get());
  if (!is_var(var.get())) return false;
  Ref coeff = call_method(e, ZSTR("getCoeff"), zero.get());
  // For example 1.0000005*x passes, while 2*x and -x do not.
  return std::fabs(to_double(coeff.get()) - 1.0) < 1e-6;
}

ZEMLORPY_MODEL_MEMBER("addQConstr", add_qconstr_impl, docs::addQConstr,
                      .params = {"lhs", "sense", "rhs", "name"}, .defaults = {None, None, S("")});
Ref add_qconstr_impl(Call& c) {
  PyObject* self = c[0];
  PyObject* lhs = c[1];
  Ref sense = Ref::borrow(c[2]);
  PyObject* rhs = c[3];
  Ref name = Ref::borrow(c[4]);
  Ref expr;
  if (is_tempconstr(lhs)) {
    Ref l = getattr(lhs, names::lhs());
    Ref r = getattr(lhs, names::rhs());
    expr = check(PyNumber_Subtract(l.get(), r.get()));
    // With a finished comparison the second positional argument is really the name: in
    // addQConstr(x*x <= 1, "c0") the text "c0" arrives as sense. It must be moved to name before
    // sense is overwritten with that of the comparison.
    if (sense.get() != Py_None) name = sense;
    sense = getattr(lhs, names::sense());
  } else if (PyBool_Check(lhs)) {
    // A comparison that Python has already decided becomes a constant row: True gives 0 <= 0,
    // which always holds, and False gives 1 <= 0, which makes the model infeasible.
    expr = empty_linexpr(lhs == Py_True ? 0.0 : 1.0);
    sense = zmr_sense(ZSTR("LESS_EQUAL"), "<");
  } else if (lhs == Py_None) {
    raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Invalid None value for lhs when calling Model.addQConstr");
  } else {
    if (sense.get() == Py_None || rhs == Py_None) raise_zemlor(0, "Invalid argument to Model.addQConstr");
    expr = check(PyNumber_Subtract(lhs, rhs));
  }
  // Every form above has moved its right side into expr, so the row compares with 0 and has no
  // lower bound.
  Ref lower = from_double(-ZMR_INFINITY);
  Ref upper = from_double(0.0);
  return add_constr_worker(self, expr.get(), sense.get(), lower.get(), upper.get(), name.get());
}

Ref range_path(PyObject* self, PyObject* lhs, PyObject* name) {
  Ref bounds = getattr(lhs, names::rhs());
  // Reached for x == (1, 5). A tuple is refused in favour of x == [1, 5], and addConstr sends
  // tuples here so that they get this message and not an error about subtraction.
  if (PyTuple_Check(bounds.get()))
    raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Range constraint requires a list [lb,ub]");
  if (check_size(PyObject_Size(bounds.get())) != 2)
    raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Range constraint requires two values");
  Ref numbers = global(ZSTR("numbers"));
  Ref real = getattr(numbers.get(), ZSTR("Real"));
  Ref items = check(PySequence_Fast(bounds.get(), "range bounds"));
  for (Py_ssize_t i = 0; i < 2; ++i) {
    if (check_rc(PyObject_IsInstance(PySequence_Fast_GET_ITEM(items.get(), i), real.get())) != 1)
      raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Range constraint requires numeric values");
  }
  Ref expr = getattr(lhs, names::lhs());
  Ref zero = from_long(0);
  Ref one = from_long(1);
  Ref lo = check(PyObject_GetItem(bounds.get(), zero.get()));
  Ref up = check(PyObject_GetItem(bounds.get(), one.get()));
  return add_range(self, expr.get(), lo.get(), up.get(), name);
}

Ref indicator_path(PyObject* self, PyObject* lhs, PyObject* name) {
  // The comparison is nested: for (b == 1) >> (x + y <= 3), lhs.lhs is the comparison b == 1 and
  // lhs.rhs is the constraint it triggers.
  Ref antecedent = getattr(lhs, names::lhs());
  Ref pred_lhs = getattr(antecedent.get(), names::lhs());
  Ref pred_var;
  Ref pred_val;
  if (is_instance_of_global(pred_lhs.get(), ZSTR("MLinExpr"))) {
    Ref convert = global(ZSTR("_convert_mle_to_predvar_predval"));
    Ref pair = call(convert.get(), pred_lhs.get());
    Ref items = check(PySequence_Tuple(pair.get()));
    if (PyTuple_GET_SIZE(items.get()) != 2) {
      raise_format(PyExc_ValueError, "%s values to unpack (expected 2)",
                   PyTuple_GET_SIZE(items.get()) < 2 ? "not enough" : "too many");
    }
    pred_var = Ref::borrow(PyTuple_GET_ITEM(items.get(), 0));
    pred_val = Ref::borrow(PyTuple_GET_ITEM(items.get(), 1));
  } else {
    pred_val = getattr(antecedent.get(), names::rhs());
    // When the left side is not one variable with coefficient 1, pred_var stays empty and the call
    // ends in the error at the bottom.
    if (is_single_variable(pred_lhs.get())) {
      Ref zero = from_long(0);
      pred_var = call_method(pred_lhs.get(), ZSTR("getVar"), zero.get());
    }
  }
  if (pred_var && pred_var.get() != Py_None) {
    Ref pred_sense = getattr(antecedent.get(), names::sense());
    Ref eq = zmr_sense(ZSTR("EQUAL"), "=");
    // Only equality can trigger: b == 1 goes on, while b <= 1 falls through to the error.
    if (equals(pred_sense.get(), eq.get())) {
      Ref consequent = getattr(lhs, names::rhs());
      return call_method_kw(self, ZSTR("addGenConstrIndicator"),
                            {pred_var.get(), pred_val.get(), consequent.get()}, ZSTR("name"), name);
    }
  }
  raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT,
               "Indicator constraints can only be triggered by a single binary variable at a given value");
}

}  // namespace

Ref add_constr(PyObject* self, PyObject* lhs, PyObject* sense_arg, PyObject* rhs, PyObject* name_arg) {
  Ref sense = Ref::borrow(sense_arg);
  Ref name = Ref::borrow(name_arg);
  Ref expr;
  // The order of the tests matters. Matrix expressions, general expressions, indicators and ranges
  // all have sides that must not reach the plain subtraction further down, so each is recognised
  // and sent off before it.
  if (is_tempconstr(lhs)) {
    Ref left = getattr(lhs, names::lhs());
    Ref tsense = getattr(lhs, names::sense());
    if (is_instance_of_global(left.get(), ZSTR("MLinExpr")))
      return call_method(self, ZSTR("_addNDConstr"), left.get(), tsense.get(), name.get());
    if (is_instance_of_global(left.get(), ZSTR("MQuadExpr")))
      return call_method(self, ZSTR("_addNDQConstr"), left.get(), tsense.get(), name.get());
    if (is_genexpr(left.get())) {
      raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT,
                   "General expressions can only appear on the right hand side of a constraint");
    }
    Ref right = getattr(lhs, names::rhs());
    if (is_genexpr(right.get())) {
      Ref eq = zmr_sense(ZSTR("EQUAL"), "=");
      if (equals(tsense.get(), eq.get()) && is_single_variable(left.get())) {
        Ref zero = from_long(0);
        Ref var = call_method(left.get(), ZSTR("getVar"), zero.get());
        // The call is made on the general expression, not on the model: for z == max_(x, y) the
        // right side adds itself, given the model and the result variable z.
        return call_method_kw(right.get(), ZSTR("_addAsConstr"), {self, var.get()}, ZSTR("name"), name.get());
      }
      raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "General expressions can only be equal to a single var");
    }
    Ref indicator = str("I");
    if (equals(tsense.get(), indicator.get())) return indicator_path(self, lhs, name.get());
    Ref eq = zmr_sense(ZSTR("EQUAL"), "=");
    if (equals(tsense.get(), eq.get()) && (PyList_Check(right.get()) || PyTuple_Check(right.get())))
      return range_path(self, lhs, name.get());
    expr = check(PyNumber_Subtract(left.get(), right.get()));
    // As in addQConstr, a second positional argument beside a finished comparison is its name, so
    // it is taken before sense is replaced.
    if (sense.get() != Py_None) name = sense;
    sense = tsense;
  } else if (PyBool_Check(lhs)) {
    Ref empty = str("");
    // A truth value has no right side, and its name may come in the second position or as name,
    // but not in both.
    if (rhs != Py_None || (sense.get() != Py_None && !equals(name.get(), empty.get())))
      raise_zemlor(0, "Invalid argument to Model.addConstr");
    expr = empty_linexpr(lhs == Py_True ? 0.0 : 1.0);
    if (sense.get() != Py_None) name = sense;
    sense = zmr_sense(ZSTR("LESS_EQUAL"), "<");
  } else {
    if (lhs == Py_None)
      raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Invalid None value for lhs when calling Model.addConstr");
    // An expression alone (x + y, or with a name where the comparison
    // belongs) is no constraint: said so, rather than letting the
    // subtraction or the sense fail on None in words about operands.
    if (sense.get() == Py_None || rhs == Py_None) raise_zemlor(0, "Invalid argument to Model.addConstr");
    expr = check(PyNumber_Subtract(lhs, rhs));
    // The result is negative when warnings are turned into errors. The exception then leaves
    // before the worker runs, so no row is added.
    if (PyErr_WarnEx(PyExc_DeprecationWarning, "Deprecated, pass a TempConstr or use Model.addLConstr", 1) <
        0)
      throw_pending();
  }
  Ref lower = from_double(-ZMR_INFINITY);
  Ref upper = from_double(0.0);
  return add_constr_worker(self, expr.get(), sense.get(), lower.get(), upper.get(), name.get());
}

namespace {

// The worker as a member of the class, with both bounds given by the caller. It has no defaults,
// so all five arguments are required.
ZEMLORPY_MODEL_MEMBER("__addConstr", add_constr_worker_impl, nullptr,
                      .params = {"expr", "sense", "lower", "upper", "name"});
Ref add_constr_worker_impl(Call& c) {
  PyObject *self = c[0], *expr = c[1], *sense = c[2], *lower = c[3], *upper = c[4], *name = c[5];
  return add_constr_worker(self, expr, sense, lower, upper, name);
}

ZEMLORPY_MODEL_MEMBER("addRange", add_range_impl, docs::addRange,
                      .params = {"expr", "lower", "upper", "name"}, .defaults = {S("")});
Ref add_range_impl(Call& c) {
  PyObject *self = c[0], *expr = c[1], *lower = c[2], *upper = c[3], *name = c[4];
  return add_range(self, expr, lower, upper, name);
}

ZEMLORPY_MODEL_MEMBER("addConstr", add_constr_impl, docs::addConstr,
                      .params = {"lhs", "sense", "rhs", "name"}, .defaults = {None, None, S("")});
Ref add_constr_impl(Call& c) {
  PyObject *self = c[0], *lhs = c[1], *sense = c[2], *rhs = c[3], *name = c[4];
  return add_constr(self, lhs, sense, rhs, name);
}

}  // namespace

}  // namespace zemlorpy::build
