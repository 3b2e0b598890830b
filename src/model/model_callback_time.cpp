// The callback-time members of Model: what a user callback function reads
// from the running solve (cbGet, cbGetSolution, cbGetNodeRel), the solutions
// it proposes (cbSetSolution, cbUseSolution), the cuts and lazy constraints
// it adds (cbCut, cbLazy) and its requests to the solver (cbProceed,
// cbStopOneMultiObj). Each first asks for the running call of the model's
// dispatcher: the callback-data handle is dead once its call has returned,
// and another thread has no call of its own.
#include "capsule.h"
#include "docs/callback_time_docs.h"
#include "expr.h"
#include "expr_impl.h"
#include "model.h"
#include "model_solve.h"
#include "names.h"
#include "runtime/module.h"
#include "util.h"

#include <zemlor_c.h>

#include <cstring>
#include <string>
#include <vector>

namespace zemlorpy::model {

namespace {

// The where codes the members test (the values of ZMR.Callback).
constexpr int where_mip = 3;
constexpr int where_mipsol = 4;
constexpr int where_mipnode = 5;
constexpr int where_multiobj = 8;
// Each what code below asks ZMRcbget for a whole vector of doubles, one per column. The code has
// to fit the current where, so cbGetSolution chooses between 4001 and 8003.
constexpr int what_mipsol_sol = 4001;
constexpr int what_mipnode_rel = 5002;
constexpr int what_multiobj_sol = 8003;

// Ends the call by raising, so the where tests that use it need no return behind it. They run
// before any request to the library is made.
[[noreturn]] void raise_callback_error(const char* text) {
  Ref code = zmr_constant(ZSTR("ERROR_CALLBACK"));
  Ref message = str(text);
  raise_zemlor_object(code.get(), message.get());
}

// Shared by column_of and require_columns, so a single variable and a matrix variable fail with
// the same code and text.
[[noreturn]] void variable_not_in_model() {
  Ref code = zmr_constant(ZSTR("ERROR_NOT_IN_MODEL"));
  Ref message = str("Variable not in model");
  raise_zemlor_object(code.get(), message.get());
}

// Reads the code the dispatcher holds as a Python attribute. cbGet and column_values hand this
// same value back to ZMRcbget, which takes where and what together.
int where_of(const solve::RunningCallback& run) {
  Ref where = getattr(run.dispatcher, ZSTR("_where"));
  return to_c_int(where.get());
}

// The class is looked up by name on each call, and an instance of a subclass counts too.
// PyObject_IsInstance can answer -1 as well as 0 or 1, so its result passes through check_rc
// before it is compared.
bool is_instance(PyObject* obj, const char* class_name) {
  Ref cls = global(class_name);
  return check_rc(PyObject_IsInstance(obj, cls.get())) == 1;
}

// An optional class of the module: absent until its topic is built.
Ref module_class(PyObject* name) {
  PyObject* cls = PyDict_GetItemWithError(module_dict(), name);
  if (cls == nullptr) {
    // A null result means either a missing key or a failed lookup. Only a pending Python error
    // tells them apart, and a missing key gives an empty Ref that the caller can test.
    if (PyErr_Occurred()) throw PyErrorSet{};
    return Ref{};
  }
  return Ref::borrow(cls);
}

// The position of a variable in a per-column vector of n entries. Negative
// index states (awaiting update, removed) would otherwise address the last
// columns through Python's negative indexing.
Py_ssize_t column_of(PyObject* var, Py_ssize_t n) {
  const long long index = cindex_of(var);
  // With n = 5 the indices 0 to 4 pass. An index of -1, which Python would read as entry 4,
  // raises, and so does 5.
  if (index < 0 || index >= n) variable_not_in_model();
  return static_cast<Py_ssize_t>(index);
}

// The same test for every element of a matrix variable's index array.
void require_columns(PyObject* mvar, Py_ssize_t n) {
  Ref idx = call_method(mvar, ZSTR("_idxarr"));
  Ref size = getattr(idx.get(), ZSTR("size"));
  // An empty index array has nothing to test, and NumPy's min and max raise on an array without
  // elements, so it returns first.
  if (check_size(PyNumber_AsSsize_t(size.get(), PyExc_OverflowError)) == 0) return;
  // The smallest and largest index bound all the others, so two comparisons cover the whole array
  // without a loop over it.
  Ref low = call_method(idx.get(), ZSTR("min"));
  Ref high = call_method(idx.get(), ZSTR("max"));
  const long long lo = PyLong_AsLongLong(low.get());
  // A value of -1 is both PyLong_AsLongLong's error mark and a possible index. Only a pending
  // error throws here; a real -1 goes on to the range test and is reported as a variable not in
  // the model.
  if (lo == -1 && PyErr_Occurred()) throw_pending();
  const long long hi = PyLong_AsLongLong(high.get());
  if (hi == -1 && PyErr_Occurred()) throw_pending();
  if (lo < 0 || hi >= n) variable_not_in_model();
}

// Uses the general subscript protocol, so it serves the cached list as well as whatever sequence
// the user passes, and an index that does not exist raises the object's own error.
Ref item_at(PyObject* seq, Py_ssize_t i) {
  Ref index = from_long(i);
  return check(PyObject_GetItem(seq, index.get()));
}

// The range test has to come first, because _indexed_data is given only the column data and the
// dtype, not the number of columns.
Ref indexed_data(PyObject* mvar, PyObject* coldata, Py_ssize_t n, PyObject* dtype) {
  require_columns(mvar, n);
  return call_method(mvar, ZSTR("_indexed_data"), coldata, dtype);
}

// The result takes the form of v: one value for a Var, what _indexed_data returns for an MVar, a
// tupledict under the same keys for a dict, and a list for other sequences. The dtype is used only
// for matrix variables.
ZEMLORPY_MODEL_MEMBER("_map_coldata_to_vars", map_coldata_to_vars, nullptr, .kind = static_method,
                      .params = {"coldata", "v", "dtype"}, .defaults = {None});
Ref map_coldata_to_vars(Call& c) {
  PyObject *coldata = c[0], *v = c[1], *dtype = c[2];
  const Py_ssize_t n = check_size(PyObject_Size(coldata));
  if (is_instance(v, "Var")) return item_at(coldata, column_of(v, n));
  if (is_instance(v, "MVar")) return indexed_data(v, coldata, n, dtype);

  const bool is_dict = PyDict_Check(v);
  // The dict's values are copied into a list because the first element is read by position, which
  // a dict view does not allow.
  Ref elements = is_dict ? check(PySequence_List(call_method(v, ZSTR("values")).get())) : Ref::borrow(v);
  Ref result = check(PyList_New(0));
  if (check_size(PyObject_Size(elements.get())) > 0) {
    Ref first = item_at(elements.get(), 0);
    // The first element decides for the whole sequence: either each element is read as a Var or
    // each is read as a matrix variable. An empty sequence skips this and gives an empty result.
    const bool of_vars = is_instance(first.get(), "Var");
    Ref it = check(PyObject_GetIter(elements.get()));
    while (Ref x = Ref::steal(PyIter_Next(it.get()))) {
      Ref value =
          of_vars ? item_at(coldata, column_of(x.get(), n)) : indexed_data(x.get(), coldata, n, dtype);
      check_rc(PyList_Append(result.get(), value.get()));
    }
    // PyIter_Next returns null at the end and on failure alike, so the loop's end has to be
    // followed by a look for a pending error.
    if (PyErr_Occurred()) throw_pending();
  }
  if (!is_dict) return result;
  // A dict gives its keys and values in the same order, so position pairs them again: {"a": x,
  // "b": y} with values 1.0 and 2.0 becomes a tupledict with a: 1.0 and b: 2.0.
  Ref keys = call_method(v, ZSTR("keys"));
  Ref pairs = call(builtin("zip"), keys.get(), result.get());
  return call(global("tupledict").get(), pairs.get());
}

// cbGetSolution and cbGetNodeRel: the full vector is fetched once per
// callback call and kept in the dispatcher's cache field.
Ref column_values(PyObject* self, PyObject* vars, PyObject* cache_field, int what, const char* failure) {
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  const int where = where_of(run);
  Ref cache = getattr(run.dispatcher, cache_field);
  // None marks a vector not fetched yet. Once the list is stored, later requests skip the library
  // and only pick their entries from it.
  if (cache.get() == Py_None) {
    Ref count = getattr(run.dispatcher, ZSTR("_n"));
    const Py_ssize_t n = check_size(PyNumber_AsSsize_t(count.get(), PyExc_OverflowError));
    // Cast to an unsigned size, a negative count would become a huge one, so it is refused before
    // the buffer is made.
    if (n < 0) raise(PyExc_ValueError, "negative number of variables");
    std::vector<double> values(static_cast<std::size_t>(n));
    // The library writes through a bare pointer and is not told the buffer's length, so the buffer
    // must have an entry for each column it reports.
    const int rc = ZMRcbget(run.cbdata, where, what, values.data());
    if (rc != 0) raise_zemlor(rc, failure);
    Ref list = check(PyList_New(n));
    for (Py_ssize_t j = 0; j < n; ++j) {
      // PyList_SET_ITEM takes over the reference and does not release an old entry, which is right
      // only for the empty slots of a list just made.
      PyList_SET_ITEM(list.get(), j, from_double(values[static_cast<std::size_t>(j)]).release());
    }
    // Stored only after the fetch and the conversion have succeeded. After a failure the field is
    // still None and the next request asks the library again.
    setattr(run.dispatcher, cache_field, list.get());
    cache = std::move(list);
  }
  Ref dtype = str("d");
  return call_method(self, ZSTR("_map_coldata_to_vars"), cache.get(), vars, dtype.get());
}

// Asks the library for the type of the item first, then fetches it into a C variable of that type:
// int, double or string.
ZEMLORPY_MODEL_MEMBER("cbGet", cb_get, docs::cbGet, .params = {"what"});
Ref cb_get(Call& c) {
  PyObject *self = c[0], *what_arg = c[1];
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  const int what = to_c_int(what_arg);
  int type = 0;
  int size = 0;
  int rc = ZMRgetcbwhatinfo(run.cbdata, what, &type, &size);
  if (rc != 0) raise_zemlor(rc, self);
  // The fetches below give the library room for a single value, so array items are turned away.
  // Vectors come through cbGetSolution and cbGetNodeRel.
  if (size == 1) raise_zemlor(0, "Array data requested from cbGet()");
  const int where = where_of(run);
  switch (type) {
    case 1: {
      int value = 0;
      rc = ZMRcbget(run.cbdata, where, what, &value);
      if (rc != 0) raise_zemlor(rc, "Callback error");
      return from_long(value);
    }
    case 2: {
      double value = 0.0;
      rc = ZMRcbget(run.cbdata, where, what, &value);
      if (rc != 0) raise_zemlor(rc, "Callback error");
      return from_double(value);
    }
    case 3: {
      // For a string the library fills in a pointer, so it is given the address of one. The text
      // is then copied into a Python string.
      char* value = nullptr;
      rc = ZMRcbget(run.cbdata, where, what, static_cast<void*>(&value));
      if (rc != 0) raise_zemlor(rc, "Callback error");
      // A null pointer becomes the empty string, and strlen is not called on it. With no error
      // handler named, decoding is strict and bytes that are not UTF-8 raise.
      return check(PyUnicode_DecodeUTF8(value == nullptr ? "" : value,
                                        value == nullptr ? 0 : static_cast<Py_ssize_t>(std::strlen(value)),
                                        nullptr));
    }
    default:
      raise_zemlor(0, "Unknown data type for callback information");
  }
}

ZEMLORPY_MODEL_MEMBER("cbGetNodeRel", cb_get_node_rel, docs::cbGetNodeRel, .params = {"vars"});
Ref cb_get_node_rel(Call& c) {
  PyObject *self = c[0], *vars = c[1];
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  // column_values does not test where itself and would answer from a filled cache without asking
  // the library, so the test belongs here.
  if (where_of(run) != where_mipnode) raise_callback_error("where != ZMR.Callback.MIPNODE");
  return column_values(self, vars, ZSTR("_noderel"), what_mipnode_rel, "Node relaxation not available");
}

ZEMLORPY_MODEL_MEMBER("cbGetSolution", cb_get_solution, docs::cbGetSolution, .params = {"vars"});
Ref cb_get_solution(Call& c) {
  PyObject *self = c[0], *vars = c[1];
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  const int where = where_of(run);
  if (where != where_mipsol && where != where_multiobj) raise_callback_error("where != ZMR.Callback.MIPSOL");
  // Where 4 asks for what 4001 and where 8 for what 8003. Both vectors use the same cache field,
  // _sol.
  return column_values(self, vars, ZSTR("_sol"), where == where_mipsol ? what_mipsol_sol : what_multiobj_sol,
                       "Failed to retrieve solution in callback");
}

// The where test of cbSetSolution and cbUseSolution.
const solve::RunningCallback& solution_point(PyObject* self) {
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  const int where = where_of(run);
  // Where 3, 4 and 5 pass. Where 8, which cbGetSolution accepts, is refused here.
  if (where != where_mip && where != where_mipnode && where != where_mipsol) {
    raise_callback_error("where != ZMR.Callback.MIP, ZMR.Callback.MIPNODE, or ZMR.Callback.MIPSOL");
  }
  return run;
}

// PyList_SetItem takes over a reference even when it fails, so it is given one of its own. A
// variable stored twice keeps the later value.
void store(PyObject* setsol, Py_ssize_t n, PyObject* var, PyObject* value) {
  const Py_ssize_t j = column_of(var, n);
  check_rc(PyList_SetItem(setsol, j, Ref::borrow(value).release()));
}

ZEMLORPY_MODEL_MEMBER("cbSetSolution", cb_set_solution, docs::cbSetSolution, .params = {"vars", "solution"});
Ref cb_set_solution(Call& c) {
  PyObject *self = c[0], *vars = c[1], *solution = c[2];
  const solve::RunningCallback& run = solution_point(self);
  Ref setsol = getattr(run.dispatcher, ZSTR("_setsol"));
  if (setsol.get() == Py_None) {
    Ref count = getattr(run.dispatcher, ZSTR("_n"));
    const Py_ssize_t n = check_size(PyNumber_AsSsize_t(count.get(), PyExc_OverflowError));
    Ref undefined = zmr_constant(ZSTR("UNDEFINED"));
    Ref one = check(PyList_New(1));
    PyList_SET_ITEM(one.get(), 0, Ref::borrow(undefined.get()).release());
    // Every slot refers to the one UNDEFINED object, which is harmless because slots are replaced
    // and not changed in place. A negative count gives an empty list, and column_of then rejects
    // each variable.
    setsol = check(PySequence_Repeat(one.get(), n < 0 ? 0 : n));
    setattr(run.dispatcher, ZSTR("_setsol"), setsol.get());
  }
  // The bound comes from the list that is written, not from _n. The macro does not check the type,
  // so _setsol must hold a list or None.
  const Py_ssize_t n = PyList_GET_SIZE(setsol.get());

  if (is_instance(vars, "Var")) {
    store(setsol.get(), n, vars, solution);
  } else if (PyDict_Check(vars)) {
    // An exact dict yields its keys when iterated. A subclass may iterate differently, so it is
    // asked through its keys method.
    Ref keys = PyDict_CheckExact(vars) ? Ref::borrow(vars) : call_method(vars, ZSTR("keys"));
    Ref it = check(PyObject_GetIter(keys.get()));
    while (Ref key = Ref::steal(PyIter_Next(it.get()))) {
      // The solution is read by the same key as the variable: a key missing there raises, while
      // extra keys in it go unnoticed.
      Ref value = check(PyObject_GetItem(solution, key.get()));
      Ref var = check(PyObject_GetItem(vars, key.get()));
      store(setsol.get(), n, var.get(), value.get());
    }
    if (PyErr_Occurred()) throw_pending();
  } else if (is_instance(vars, "MVar")) {
    Ref numpy = check(PyImport_ImportModule("numpy"));
    Ref ndarray = getattr(numpy.get(), ZSTR("ndarray"));
    if (check_rc(PyObject_IsInstance(solution, ndarray.get())) != 1) {
      raise(PyExc_ValueError, "'vars' is an MVar; 'solution' must be an ndarray");
    }
    Ref sol_shape = getattr(solution, ZSTR("shape"));
    Ref var_shape = getattr(vars, ZSTR("shape"));
    // Shapes must be equal, with no broadcasting: a solution of shape (3,) does not fit an MVar of
    // shape (3, 1).
    if (check_rc(PyObject_RichCompareBool(sol_shape.get(), var_shape.get(), Py_EQ)) != 1) {
      Ref a = check(PyObject_Str(sol_shape.get()));
      Ref b = check(PyObject_Str(var_shape.get()));
      std::string text = "Mismatch between solution shape ";
      text += utf8(a.get());
      text += " and MVar shape ";
      text += utf8(b.get());
      raise(PyExc_ValueError, text.c_str());
    }
    // All indices are tested before the first store, so a bad one leaves _setsol as it was.
    require_columns(vars, n);
    Ref idx = call_method(vars, ZSTR("_idxarr"));
    // ravel and flat both walk in row-major order, so the k-th index meets the k-th value. In a 2
    // by 2 array, element [1, 0] comes third in both, whatever the memory layout.
    Ref flat_idx = call_method(idx.get(), ZSTR("ravel"));
    Ref flat_sol = getattr(solution, ZSTR("flat"));
    Ref it_idx = check(PyObject_GetIter(flat_idx.get()));
    Ref it_sol = check(PyObject_GetIter(flat_sol.get()));
    while (Ref j = Ref::steal(PyIter_Next(it_idx.get()))) {
      Ref value = Ref::steal(PyIter_Next(it_sol.get()));
      if (!value) break;
      const Py_ssize_t col = check_size(PyNumber_AsSsize_t(j.get(), PyExc_OverflowError));
      check_rc(PyList_SetItem(setsol.get(), col, value.release()));
    }
    if (PyErr_Occurred()) throw_pending();
  } else {
    // The length of vars sets the number of steps, so a longer solution has its tail ignored. A
    // shorter one raises at its first missing position, after the earlier values were stored.
    const Py_ssize_t count = check_size(PyObject_Size(vars));
    for (Py_ssize_t i = 0; i < count; ++i) {
      Ref value = item_at(solution, i);
      Ref var = item_at(vars, i);
      store(setsol.get(), n, var.get(), value.get());
    }
  }
  return none();
}

// Hands over to the dispatcher's _solnow and returns its answer unchanged.
ZEMLORPY_MODEL_MEMBER("cbUseSolution", cb_use_solution, docs::cbUseSolution);
Ref cb_use_solution(Call& c) {
  PyObject* self = c[0];
  const solve::RunningCallback& run = solution_point(self);
  return call_method(run.dispatcher, ZSTR("_solnow"));
}

ZEMLORPY_MODEL_MEMBER("cbProceed", cb_proceed, docs::cbProceed);
Ref cb_proceed(Call& c) {
  PyObject* self = c[0];
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  // No where test is made for this request; a refusal by the library arrives as a nonzero code and
  // is raised.
  const int rc = ZMRcbproceed(run.cbdata);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

ZEMLORPY_MODEL_MEMBER("cbStopOneMultiObj", cb_stop_one_multiobj, docs::cbStopOneMultiObj,
                      .params = {"objnum"});
Ref cb_stop_one_multiobj(Call& c) {
  PyObject *self = c[0], *objnum_arg = c[1];
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  // This request needs the model pointer besides the callback handle. As in cbProceed, where is
  // not tested here.
  ZMRmodel* m = cmodel(self);
  const int objnum = to_c_int(objnum_arg);
  const int rc = ZMRcbstoponemultiobj(m, run.cbdata, objnum);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

// cbCut and cbLazy: the temporary constraint, or lhs - rhs, to the worker.
Ref cut_or_lazy(PyObject* self, PyObject* lhs, PyObject* sense, PyObject* rhs, bool is_cut) {
  Ref difference;
  Ref the_sense = Ref::borrow(sense);
  if (is_instance(lhs, "TempConstr")) {
    // A temporary constraint brings its own sense, so the sense and rhs arguments are not used in
    // this branch.
    Ref left = getattr(lhs, ZSTR("_lhs"));
    Ref right = getattr(lhs, ZSTR("_rhs"));
    // Everything moves to the left: x + y <= 4 becomes x + y - 4 with the same sense, and the
    // worker turns the constant back into a right side of 4.
    difference = check(PyNumber_Subtract(left.get(), right.get()));
    the_sense = getattr(lhs, ZSTR("_sense"));
  } else {
    // An expression without a sense or a right side is no constraint.
    if (sense == Py_None || rhs == Py_None)
      raise_zemlor(0, is_cut ? "Invalid argument to Model.cbCut" : "Invalid argument to Model.cbLazy");
    difference = check(PyNumber_Subtract(lhs, rhs));
  }
  // The worker is reached by name through the model, so a subclass that overrides it is respected.
  return call_method(self, ZSTR("_cbCutOrLazy"), difference.get(), the_sense.get(),
                     is_cut ? Py_True : Py_False);
}

ZEMLORPY_MODEL_MEMBER("cbCut", cb_cut, docs::cbCut, .params = {"lhs", "sense", "rhs"},
                      .defaults = {None, None});
Ref cb_cut(Call& c) {
  PyObject *self = c[0], *lhs = c[1], *sense = c[2], *rhs = c[3];
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  if (where_of(run) != where_mipnode) raise_callback_error("where != ZMR.Callback.MIPNODE");
  return cut_or_lazy(self, lhs, sense, rhs, true);
}

ZEMLORPY_MODEL_MEMBER("cbLazy", cb_lazy, docs::cbLazy, .params = {"lhs", "sense", "rhs"},
                      .defaults = {None, None});
Ref cb_lazy(Call& c) {
  PyObject *self = c[0], *lhs = c[1], *sense = c[2], *rhs = c[3];
  const solve::RunningCallback& run = solve::require_running_callback_of(self);
  const int where = where_of(run);
  // Lazy constraints are also taken where a new solution is found (where 4), while cbCut accepts
  // only where 5.
  if (where != where_mipnode && where != where_mipsol) {
    raise_callback_error("where != ZMR.Callback.MIPNODE or ZMR.Callback.MIPSOL");
  }
  return cut_or_lazy(self, lhs, sense, rhs, false);
}

// Takes an expression with everything on its left side, splits it into column numbers,
// coefficients and right side, and passes it on. It does not test where; cbCut and cbLazy do that
// before they call it.
ZEMLORPY_MODEL_MEMBER("_cbCutOrLazy", cb_cut_or_lazy, nullptr, .params = {"lhs", "sense", "isCut"});
Ref cb_cut_or_lazy(Call& c) {
  PyObject *self = c[0], *lhs = c[1], *sense = c[2], *is_cut_arg = c[3];
  const solve::RunningCallback& run = solve::require_running_callback_of(self);

  // A matrix expression gives one constraint per element, in flat order.
  Ref matrix_class = module_class(ZSTR("MLinExpr"));
  // While the matrix class is absent the Ref is empty and the test is skipped, so the expression
  // goes on as a single one.
  if (matrix_class && check_rc(PyObject_IsInstance(lhs, matrix_class.get())) == 1) {
    call_method(lhs, ZSTR("_convert_to_full"));
    Ref learr = getattr(lhs, ZSTR("_learr"));
    Ref flat = getattr(learr.get(), ZSTR("flat"));
    Ref it = check(PyObject_GetIter(flat.get()));
    while (Ref element = Ref::steal(PyIter_Next(it.get()))) {
      // Each element goes through the full worker by itself. If one fails, the constraints passed
      // on before it are not taken back.
      call_method(self, ZSTR("_cbCutOrLazy"), element.get(), sense, is_cut_arg);
    }
    if (PyErr_Occurred()) throw_pending();
    return none();
  }
  // The subtraction in cut_or_lazy may give something else than a linear expression; two plain
  // numbers, for instance, leave a number and end here.
  if (!is_linexpr(lhs)) {
    raise_format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(lhs)->tp_name,
                 "zemlorpy.LinExpr");
  }

  expr::lin_flatten(lhs);
  // The loop below reads attributes of the variables, which can run Python code, so it works on
  // the snapshot and not on the expression's own terms.
  const expr::TermsSnapshot terms = expr::snapshot(expr::lin_terms(lhs));
  const std::size_t count = terms.coeffs.size();
  std::vector<int> ind(count);
  std::vector<double> val(count);
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* var = terms.vars1[i].get();
    // A variable of another model can carry a valid column number too, so the number alone is not
    // enough and the owner is compared as well.
    const long long index = cindex_of(var);
    // Code 0 here, where the builders use ERROR_NOT_IN_MODEL for the same text.
    if (!owns(self, var) || index < 0) raise_zemlor(0, "Variable not in model");
    ind[i] = static_cast<int>(index);
    val[i] = terms.coeffs[i];
  }
  int len = static_cast<int>(count);
  // The length is passed by address and may come back changed, so the calls below use len and not
  // count.
  ZMRclean2(&len, ind.data(), val.data());
  // The constant changes sides and so its sign: 2x + 3y - 6 <= 0 is passed as 2x + 3y <= 6.
  const double rhs = -expr::as_lin(lhs)->constant;

  // Only the first character of the sense counts, so "<=" and "<" are the same. An empty string
  // has no first item and raises here.
  Ref first = item_at(sense, 0);
  Ref code_point = check(PyObject_CallOneArg(global(ZSTR("ord")).get(), first.get()));
  const long code = PyLong_AsLong(code_point.get());
  if (code == -1 && PyErr_Occurred()) throw_pending();
  const char sense_char = static_cast<char>(code & 0xff);

  const bool is_cut = check_rc(PyObject_IsTrue(is_cut_arg)) == 1;
  const int rc = is_cut ? ZMRcbcut(run.cbdata, len, ind.data(), val.data(), sense_char, rhs)
                        : ZMRcblazy(run.cbdata, len, ind.data(), val.data(), sense_char, rhs);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

}  // namespace

}  // namespace zemlorpy::model
