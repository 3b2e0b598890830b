// Objectives: setObjective, setObjectiveN, setMObjective (and its short
// entry _v811_setMObjective) and setPWLObj.
#include "model_build.h"

#include "capsule.h"
#include "docs/build_docs.h"
#include "mhandle.h"
#include "model.h"
#include "names.h"
#include "util.h"

#include <zemlor_c.h>

#include <limits>

namespace zemlorpy::build {

namespace {

// Returns an owned module reference; a failed import surfaces as a Python exception through check.
Ref import(const char* name) { return check(PyImport_ImportModule(name)); }

// The objective sense as the library takes it: 0 for None, else int(sense).
int objective_sense(PyObject* sense) {
  if (sense == Py_None) return 0;
  // An int is used as it is, and anything else goes through int() first, so True or a NumPy
  // integer is accepted as well. The narrowing to a C int comes last, in to_c_int.
  Ref number = PyLong_Check(sense) ? Ref::borrow(sense) : check(PyNumber_Long(sense));
  return to_c_int(number.get());
}

// A contiguous view of a NumPy array, released on every path.
class Buffer {
 public:
  // The view is requested as C-contiguous because at() indexes view_.buf as a plain array, with no
  // strides applied.
  Buffer(PyObject* array, const char* what) : owner_(Ref::borrow(array)) {
    if (PyObject_GetBuffer(array, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) throw_pending();
    held_ = true;
    // A constructor that throws never gets its destructor run, so the view has to be released by
    // hand here before the error is raised.
    if (view_.ndim != 1) {
      PyBuffer_Release(&view_);
      held_ = false;
      raise_format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected 1, got %d) for %s",
                   view_.ndim, what);
    }
  }
  // The view is released in the destructor body, before owner_ drops its reference, so the array
  // outlives the view taken on it.
  ~Buffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  // A copy would release the same Py_buffer a second time, so a Buffer stays where it was built
  // and is passed by reference.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // The shape gives the length when the exporter filled it in; otherwise it follows from the
  // bytes, so 40 bytes of 8-byte items count as 5.
  Py_ssize_t size() const { return view_.shape != nullptr ? view_.shape[0] : view_.len / view_.itemsize; }
  template <class T>
  T at(Py_ssize_t i) const {
    // Negative positions count from the end as in Python: with five items, -1 reads item 4, while
    // -6 and 5 raise IndexError. Code that must refuse negative indices therefore has to test them
    // before calling.
    Py_ssize_t n = size();
    if (i < 0) i += n;
    if (i < 0 || i >= n) raise(PyExc_IndexError, "Out of bounds on buffer access (axis 0)");
    // T is trusted to match the element type, since the format is not looked at. Callers keep this
    // true by pairing require() dtypes with T: int32 with int, int64 with long long, float64 with
    // double.
    return static_cast<const T*>(view_.buf)[i];
  }

 private:
  Ref owner_;
  Py_buffer view_{};
  bool held_ = false;
};

// numpy.require(array, dtype, requirements=["C"]).
Ref require(PyObject* numpy, PyObject* array, PyObject* dtype) {
  // The result may be the input array itself when it already has the dtype and layout, so callers
  // treat it as read-only.
  Ref fn = getattr(numpy, ZSTR("require"));
  Ref args = tuple({array, dtype});
  Ref kwargs = check(PyDict_New());
  Ref req = check(PyList_New(0));
  check_rc(PyList_Append(req.get(), ZSTR("C")));
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("requirements"), req.get()));
  return check(PyObject_Call(fn.get(), args.get(), kwargs.get()));
}

// The model check of a matrix of variables: every element must hold this
// model's capsule, so that a handle built across models is refused here.
void require_own_elements(const ModelView& m, PyObject* mvar) {
  Ref arr = getattr(mvar, ZSTR("_vararr"));
  Ref flat = getattr(arr.get(), ZSTR("flat"));
  Ref it = check(PyObject_GetIter(flat.get()));
  for (;;) {
    // PyIter_Next returns null both at the end and on an error. The loop stops for either, and the
    // PyErr_Occurred test after it tells them apart.
    Ref var = Ref::steal(PyIter_Next(it.get()));
    if (!var) break;
    Ref theirs = getattr(var.get(), names::cmodel());
    // Ownership is decided by identity of the capsule object, not by equality, so two models never
    // compare as the same one.
    if (theirs.get() != m.capsule.get()) not_in_model("Variable not in model");
  }
  if (PyErr_Occurred()) throw_pending();
}

// Reads shape[0] through the Python protocol, so it serves NumPy arrays, sparse matrices and
// variable matrices alike. An empty shape tuple raises IndexError.
Py_ssize_t first_extent(PyObject* obj) {
  Ref shape = getattr(obj, ZSTR("shape"));
  Ref zero = from_long(0);
  Ref n = check(PyObject_GetItem(shape.get(), zero.get()));
  Py_ssize_t v = PyNumber_AsSsize_t(n.get(), PyExc_OverflowError);
  // -1 doubles as the error marker of PyNumber_AsSsize_t, so it counts as a failure only when an
  // exception is pending.
  if (v == -1 && PyErr_Occurred()) throw_pending();
  return v;
}

// True for an empty or one-item list. Equal neighbours fail the test, so [2, 5, 5] gives false,
// and a true result also proves that no column occurs twice.
bool strictly_increasing(const Buffer& idx) {
  for (Py_ssize_t i = 1; i < idx.size(); ++i)
    if (!(idx.at<int>(i) > idx.at<int>(i - 1))) return false;
  return true;
}

// The linear part of setMObjective: c[i] times xc[i], merged. Leaves `lin`
// empty and returns false when c is None.
bool read_linear_objective(PyObject* self, const ModelView& m, PyObject* numpy, PyObject* c, PyObject* xc,
                           Terms& lin) {
  if (c == Py_None) return false;
  Ref shape = getattr(c, ZSTR("shape"));
  // The length of the shape tuple is the number of dimensions, so a 1 x n matrix is refused here
  // even though it holds a single row.
  if (check_size(PyObject_Size(shape.get())) != 1) raise_zemlor(-1, "'c' argument must be a 1-D array");
  Ref x = call_method(self, ZSTR("_createX"), xc);
  // Ownership is checked before any column number is read, because a number taken from another
  // model could silently name a wrong column here.
  require_own_elements(m, x.get());
  Ref int32 = getattr(numpy, ZSTR("int32"));
  Ref idxarr = call_method(x.get(), ZSTR("_idxarr"));
  Ref idx_view = require(numpy, idxarr.get(), int32.get());
  Buffer idx(idx_view.get(), "the variables of 'c'");
  Py_ssize_t lnz = first_extent(x.get());
  // The library takes the term count as an int, so a longer list must fail here rather than be
  // truncated in the call.
  if (lnz > std::numeric_limits<int>::max()) raise(PyExc_OverflowError, "value too large to convert to int");
  if (lnz != first_extent(c)) raise_zemlor(-1, "Incompatible 'c' argument length");
  lin.ind.assign(static_cast<std::size_t>(lnz), 0);
  lin.val.assign(static_cast<std::size_t>(lnz), 0.0);
  for (Py_ssize_t i = 0; i < lnz; ++i) {
    lin.ind[static_cast<std::size_t>(i)] = idx.at<int>(i);
    Ref k = from_long(i);
    // Coefficients are fetched through c[i] rather than a buffer, so c needs a shape and integer
    // indexing but no particular dtype.
    Ref item = check(PyObject_GetItem(c, k.get()));
    lin.val[static_cast<std::size_t>(i)] = to_double(item.get());
  }
  // The variable list may name the same column more than once, so terms are merged before they
  // reach the library.
  lin.clean();
  return true;
}

// Q as a float64 COO matrix whose shape matches the two variable lists.
Ref q_as_coo(PyObject* numpy, PyObject* Q, PyObject* left, PyObject* right) {
  Ref sparse = import("scipy.sparse");
  Ref float64 = getattr(numpy, ZSTR("float64"));
  Ref coo_matrix = getattr(sparse.get(), ZSTR("coo_matrix"));
  Ref args = tuple({Q});
  Ref kwargs = check(PyDict_New());
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("dtype"), float64.get()));
  // With copy off, an input that is already a suitable COO matrix may share its arrays with the
  // result. The code below only reads them.
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("copy"), Py_False));
  Ref coo = check(PyObject_Call(coo_matrix.get(), args.get(), kwargs.get()));
  Ref shape = getattr(coo.get(), ZSTR("shape"));
  Ref dims = check(PySequence_Tuple(shape.get()));
  if (PyTuple_GET_SIZE(dims.get()) != 2) raise(PyExc_ValueError, "Q must be two-dimensional");
  Ref m_left = from_long(first_extent(left));
  Ref n_right = from_long(first_extent(right));
  // The rows of Q belong to the left list and the columns to the right one: a 3 x 4 Q needs 3 left
  // and 4 right variables. Comparing as Python objects can itself fail with -1, which is why each
  // result passes through check_rc.
  if (check_rc(PyObject_RichCompareBool(PyTuple_GET_ITEM(dims.get(), 0), m_left.get(), Py_NE)) == 1 ||
      check_rc(PyObject_RichCompareBool(PyTuple_GET_ITEM(dims.get(), 1), n_right.get(), Py_NE)) == 1)
    raise_zemlor(-1, "Q and x dimensions do not match");
  return coo;
}

// One term per stored entry of Q, its row and column mapped to the columns
// of the two variable lists; merged unless both lists strictly increase
// (the entries then name distinct pairs in a consistent order).
void fill_q_terms(PyObject* numpy, PyObject* coo, Py_ssize_t nnz, PyObject* left, PyObject* right,
                  QuadTerms& quad) {
  Ref int32 = getattr(numpy, ZSTR("int32"));
  Ref float64 = getattr(numpy, ZSTR("float64"));
  Ref row_obj = getattr(coo, ZSTR("row"));
  Ref col_obj = getattr(coo, ZSTR("col"));
  Ref data_obj = getattr(coo, ZSTR("data"));
  Ref row_view = require(numpy, row_obj.get(), int32.get());
  Ref col_view = require(numpy, col_obj.get(), int32.get());
  Ref data_view = require(numpy, data_obj.get(), float64.get());
  Buffer rows(row_view.get(), "the rows of Q");
  Buffer cols(col_view.get(), "the columns of Q");
  Buffer data(data_view.get(), "the values of Q");
  Ref left_idx = call_method(left, ZSTR("_idxarr"));
  Ref right_idx = call_method(right, ZSTR("_idxarr"));
  Ref left_view = require(numpy, left_idx.get(), int32.get());
  Ref right_view = require(numpy, right_idx.get(), int32.get());
  Buffer xl(left_view.get(), "xQ_L");
  Buffer xr(right_view.get(), "xQ_R");
  // A repeated variable makes different entries of Q meet in one pair: with left columns [4, 4],
  // rows 0 and 1 both map to column 4. Such lists, and unsorted ones, take the merging path below.
  const bool sorted = strictly_increasing(xl) && strictly_increasing(xr);
  const auto n = static_cast<std::size_t>(nnz);
  quad.row.assign(n, 0);
  quad.col.assign(n, 0);
  quad.val.assign(n, 0.0);
  for (Py_ssize_t j = 0; j < nnz; ++j) {
    const auto k = static_cast<std::size_t>(j);
    // Two lookups per entry: with left columns [0, 2] and right columns [1, 3], an entry at row 1,
    // column 0 becomes the pair (2, 1).
    quad.row[k] = xl.at<int>(rows.at<int>(j));
    quad.col[k] = xr.at<int>(cols.at<int>(j));
    quad.val[k] = data.at<double>(j);
  }
  if (!sorted) quad.clean();
}

// The quadratic part of setMObjective: xQ_L' Q xQ_R. Leaves `quad` empty
// when Q is None or stores nothing; the variables are checked only when
// there are terms.
void read_quadratic_objective(PyObject* self, const ModelView& m, PyObject* numpy, PyObject* Q,
                              PyObject* xQ_L, PyObject* xQ_R, QuadTerms& quad) {
  if (Q == Py_None) return;
  Ref left = call_method(self, ZSTR("_createX"), xQ_L);
  Ref right = call_method(self, ZSTR("_createX"), xQ_R);
  // The shapes are compared before the count of stored entries is looked at, so a Q of the wrong
  // size is refused even when it is empty.
  Ref coo = q_as_coo(numpy, Q, left.get(), right.get());
  Ref nnz_obj = getattr(coo.get(), ZSTR("nnz"));
  Py_ssize_t nnz = PyNumber_AsSsize_t(nnz_obj.get(), PyExc_OverflowError);
  if (nnz == -1 && PyErr_Occurred()) throw_pending();
  if (nnz == 0) return;
  // The limit is tested before the term arrays are allocated, since the count is later passed to
  // the library as an int.
  if (nnz > std::numeric_limits<int>::max()) raise(PyExc_OverflowError, "value too large to convert to int");
  require_own_elements(m, left.get());
  require_own_elements(m, right.get());
  fill_q_terms(numpy, coo.get(), nnz, left.get(), right.get(), quad);
}

}  // namespace

// Common path of setMObjective, its short entry and the compact linear case of setObjective. Both
// parts are read completely before the single library call, so a bad argument raises while the
// objective is still untouched.
Ref set_m_objective(PyObject* self, PyObject* Q, PyObject* c, PyObject* constant, PyObject* xQ_L,
                    PyObject* xQ_R, PyObject* xc, PyObject* sense) {
  Ref numpy = import("numpy");
  import("scipy.sparse");
  model::setup(self);
  ModelView m(self);
  // The sense is read first and narrowed last, as the call reads its
  // arguments.
  Ref sense_number = sense == Py_None
                         ? from_long(0)
                         : (PyLong_Check(sense) ? Ref::borrow(sense) : check(PyNumber_Long(sense)));
  // lin and quad own the arrays whose pointers go to the library, so they must stay alive until
  // ZMRsetobjective returns.
  Terms lin;
  const bool have_linear = read_linear_objective(self, m, numpy.get(), c, xc, lin);
  QuadTerms quad;
  read_quadratic_objective(self, m, numpy.get(), Q, xQ_L, xQ_R, quad);
  // A sense that is not a number has already failed above, but one too large for an int fails only
  // here, after errors in c and Q.
  int objsense = to_c_int(sense_number.get());
  double objcon = to_double(constant);
  const bool have_quad = quad.count() > 0;
  // Parts without terms are passed as a zero count with null pointers. Without c and Q the call
  // still sets the sense and the constant.
  int rc = ZMRsetobjective(m.cmodel, objsense, objcon, have_linear ? lin.count() : 0,
                           have_linear ? lin.ind_ptr() : nullptr, have_linear ? lin.val_ptr() : nullptr,
                           quad.count(), have_quad ? quad.row.data() : nullptr,
                           have_quad ? quad.col.data() : nullptr, have_quad ? quad.val.data() : nullptr);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

namespace {

// The first row of A as a dense vector, or None when A is None.
Ref dense_first_row(PyObject* A) {
  // None is passed on unchanged, and read_linear_objective then takes it as having no linear part.
  if (A == Py_None) return none();
  Ref dense = call_method(A, ZSTR("toarray"));
  Ref zero = from_long(0);
  return check(PyObject_GetItem(dense.get(), zero.get()));
}

// The outputs are written only after the length is known to be three, so a failed unpack leaves
// them as they were. They hold their own references and do not depend on the returned tuple.
Ref unpack3(PyObject* seq, Ref& a, Ref& b, Ref& c) {
  Ref items = check(PySequence_Tuple(seq));
  if (PyTuple_GET_SIZE(items.get()) != 3) raise(PyExc_ValueError, "expected three values to unpack");
  a = Ref::borrow(PyTuple_GET_ITEM(items.get(), 0));
  b = Ref::borrow(PyTuple_GET_ITEM(items.get(), 1));
  c = Ref::borrow(PyTuple_GET_ITEM(items.get(), 2));
  return items;
}

// The column numbers of a one-dimensional MVar; every variable passes the
// ownership test and must have a live number.
std::vector<int> owned_columns(const ModelView& m, PyObject* mvar) {
  Ref arr = getattr(mvar, ZSTR("_vararr"));
  Ref flat = call_method(arr.get(), ZSTR("ravel"));
  // The list keeps the variables alive, which matters because PyList_GET_ITEM returns borrowed
  // references in the loop.
  Ref list = call_method(flat.get(), ZSTR("tolist"));
  if (!PyList_Check(list.get())) raise(PyExc_TypeError, "expected a list of variables");
  const Py_ssize_t n = PyList_GET_SIZE(list.get());
  std::vector<int> out(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* var = PyList_GET_ITEM(list.get(), i);
    // The type test comes first, so owns() and handle_index() are only reached with a variable.
    if (!is_var(var) || !m.owns(var)) not_in_model("Variable not in model");
    long long ci = handle_index(var);
    // A negative number means the variable has no usable column, and it gets the same error as a
    // variable of another model. The returned vector therefore holds no negative entries.
    if (ci < 0) not_in_model("Variable not in model");
    if (ci > std::numeric_limits<int>::max()) raise(PyExc_OverflowError, "value too large to convert to int");
    out[static_cast<std::size_t>(i)] = static_cast<int>(ci);
  }
  return out;
}

// A sparse index or value array as a contiguous one-dimensional copy of
// the given dtype (no copy when it already is one).
Ref typed(PyObject* numpy, PyObject* array, const char* dtype) {
  Ref t = getattr(numpy, dtype);
  return require(numpy, array, t.get());
}

// The linear part of a compact MQuadExpr from the first row of its A x + b,
// with b's item as the constant.
void compact_linear_part(PyObject* numpy, const ModelView& m, PyObject* ndle, Terms& lin, double& constant) {
  Ref A, x, b;
  Ref axb = call_method(ndle, ZSTR("_extract_Axb"));
  unpack3(axb.get(), A, x, b);
  Ref item = call_method(b.get(), ZSTR("item"));
  // The constant is stored before the test for a missing A, so an expression that is nothing but a
  // constant still delivers it.
  constant = to_double(item.get());
  if (A.get() == Py_None) return;
  Ref csr = call_method(A.get(), ZSTR("tocsr"));
  // The temporary from getattr lives until the end of the full statement, long enough for typed()
  // to take what it needs from it.
  Ref indptr = typed(numpy, getattr(csr.get(), ZSTR("indptr")).get(), "int64");
  Ref indices = typed(numpy, getattr(csr.get(), ZSTR("indices")).get(), "int64");
  Ref data = typed(numpy, getattr(csr.get(), ZSTR("data")).get(), "float64");
  Buffer ptr(indptr.get(), "indptr"), ind(indices.get(), "indices"), val(data.get(), "data");
  // The whole variable list is checked, including variables whose coefficient is not stored in the
  // first row.
  std::vector<int> cols = owned_columns(m, x.get());
  // In CSR form, indptr[0] and indptr[1] bound the entries of row 0. With indptr [0, 2], indices
  // [0, 3] and columns [7, 8, 9, 12], the terms fall on columns 7 and 12.
  const auto begin = ptr.at<long long>(0), end = ptr.at<long long>(1);
  if (begin < 0 || end < begin || end > ind.size() || end > val.size())
    raise(PyExc_ValueError, "invalid row bounds in the linear part");
  for (long long k = begin; k < end; ++k) {
    long long j = ind.at<long long>(static_cast<Py_ssize_t>(k));
    // cols is indexed without a bounds check of its own, so the position is tested here first,
    // negatives included.
    if (j < 0 || j >= static_cast<long long>(cols.size()))
      raise(PyExc_IndexError, "column index out of range in the linear part");
    lin.ind.push_back(cols[static_cast<std::size_t>(j)]);
    lin.val.push_back(val.at<double>(static_cast<Py_ssize_t>(k)));
  }
}

// The linear part and constant of a compact MQuadExpr, whichever form its
// linear expression has.
Terms linear_part(PyObject* numpy, const ModelView& m, PyObject* expr, double& constant) {
  Terms lin;
  Ref ndle = getattr(expr, ZSTR("_ndle"));
  if (matrix::is_compact(ndle.get())) {
    compact_linear_part(numpy, m, ndle.get(), lin, constant);
  } else {
    // In the non-compact form the linear expression is an ordinary expression object inside a
    // one-element array, and item() takes it out.
    Ref le = call_method(ndle.get(), ZSTR("item"));
    LinearTerms lt;
    read_linexpr(le.get(), lt);
    fill_linear(m, lt, lin);
    constant = lt.constant;
  }
  // Both branches append terms as they come, so repeated columns are merged here once for either
  // form.
  lin.clean();
  return lin;
}

// The triplets of Q mapped to column numbers in one pass, handed over as
// they are (the library adds up repeated pairs).
QuadTerms quadratic_part(PyObject* numpy, const ModelView& m, PyObject* expr) {
  QuadTerms quad;
  Ref xL, Q, xR;
  Ref triple = call_method(expr, ZSTR("_extract_xQy"));
  unpack3(triple.get(), xL, Q, xR);
  if (Q.get() == Py_None) return quad;
  Ref row = typed(numpy, getattr(Q.get(), ZSTR("row")).get(), "int64");
  Ref col = typed(numpy, getattr(Q.get(), ZSTR("col")).get(), "int64");
  Ref data = typed(numpy, getattr(Q.get(), ZSTR("data")).get(), "float64");
  Buffer rows(row.get(), "the rows of Q"), cols(col.get(), "the columns of Q"),
      vals(data.get(), "the values of Q");
  const Py_ssize_t nnz = vals.size();
  // One loop index walks the three arrays together, so their lengths must agree before anything is
  // sized from nnz.
  if (rows.size() != nnz || cols.size() != nnz) raise(PyExc_ValueError, "Q has arrays of different lengths");
  if (nnz > std::numeric_limits<int>::max()) raise(PyExc_OverflowError, "value too large to convert to int");
  std::vector<int> left = owned_columns(m, xL.get());
  // When both sides are the same object, as in x' Q x, the column list is copied instead of
  // walking and checking the variables again.
  std::vector<int> right = xR.get() == xL.get() ? left : owned_columns(m, xR.get());
  const auto nl = static_cast<long long>(left.size()), nr = static_cast<long long>(right.size());
  const auto n = static_cast<std::size_t>(nnz);
  quad.row.resize(n);
  quad.col.resize(n);
  quad.val.resize(n);
  for (Py_ssize_t j = 0; j < nnz; ++j) {
    const long long r = rows.at<long long>(j), c = cols.at<long long>(j);
    // The plain vector lookups below have no checks. A negative index must fail here too, as it
    // would not wrap around the way Buffer::at does.
    if (r < 0 || r >= nl || c < 0 || c >= nr) raise(PyExc_IndexError, "index out of range in Q");
    const auto k = static_cast<std::size_t>(j);
    // With left columns [4, 6] and right columns [1, 3], the triplet (1, 0, 2.5) becomes 2.5 times
    // column 6 times column 1.
    quad.row[k] = left[static_cast<std::size_t>(r)];
    quad.col[k] = right[static_cast<std::size_t>(c)];
    quad.val[k] = vals.at<double>(j);
  }
  return quad;
}

// x Q y of a compact MQuadExpr, with its linear part, in one library call.
Ref set_compact_quadratic_objective(PyObject* self, PyObject* expr, PyObject* sense) {
  // The caller has already run model::setup, so it is not repeated. The sense is converted before
  // the expression is read, so a bad sense is reported first.
  Ref numpy = import("numpy");
  ModelView m(self);
  int objsense = objective_sense(sense);
  double constant = 0.0;
  Terms lin = linear_part(numpy.get(), m, expr, constant);
  QuadTerms quad = quadratic_part(numpy.get(), m, expr);
  int rc = ZMRsetobjective(
      m.cmodel, objsense, constant, lin.count(), lin.count() > 0 ? lin.ind_ptr() : nullptr,
      lin.count() > 0 ? lin.val_ptr() : nullptr, quad.count(), quad.count() > 0 ? quad.row.data() : nullptr,
      quad.count() > 0 ? quad.col.data() : nullptr, quad.count() > 0 ? quad.val.data() : nullptr);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

ZEMLORPY_MODEL_MEMBER("setObjective", set_objective_impl, docs::setObjective, .params = {"expr", "sense"},
                      .defaults = {None});
// Compact matrix expressions leave early through the matrix paths. What remains is split in two:
// lin receives the linear part, and expr stays as, or becomes, the object searched for quadratic
// terms.
Ref set_objective_impl(Call& c) {
  PyObject* self = c[0];
  Ref expr = Ref::borrow(c[1]);
  PyObject* sense = c[2];
  model::setup(self);
  if (is_instance_of_global(expr.get(), ZSTR("MLinExpr")) && matrix::is_compact(expr.get())) {
    Ref A, x, b;
    Ref triple = call_method(expr.get(), ZSTR("_extract_Axb"));
    unpack3(triple.get(), A, x, b);
    Ref item = call_method(b.get(), ZSTR("item"));
    Ref constant = from_double(to_double(item.get()));
    Ref row = dense_first_row(A.get());
    // The expression's own x goes in as the variable list for c, so coefficient i is matched with
    // variable i of the expression. Q is None, which skips the quadratic part.
    return set_m_objective(self, Py_None, row.get(), constant.get(), Py_None, Py_None, x.get(), sense);
  }
  if (is_instance_of_global(expr.get(), ZSTR("MQuadExpr")) && matrix::is_compact(expr.get()))
    return set_compact_quadratic_objective(self, expr.get(), sense);
  Ref lin;
  if (is_linexpr(expr.get())) {
    lin = expr;
  } else if (is_quadexpr(expr.get())) {
    lin = call_method(expr.get(), ZSTR("getLinExpr"));
  } else if (is_instance_of_global(expr.get(), ZSTR("MQuadExpr"))) {
    Ref ndle = getattr(expr.get(), ZSTR("_ndle"));
    lin = call_method(ndle.get(), ZSTR("item"));
    Ref qearr = getattr(expr.get(), ZSTR("_qearr"));
    // expr is rebound to the element inside the array, so the quadratic test further down sees an
    // ordinary expression, not its matrix wrapper. The linear part has been taken out before that.
    expr = call_method(qearr.get(), ZSTR("item"));
  } else {
    lin = simple_expr(expr.get());
  }
  ModelView m(self);
  view_linexpr(lin.get());  // a record that cannot be read fails before the sense
  int objsense = objective_sense(sense);
  Terms linear;
  double constant = 0.0;
  // A plain LinExpr objective lends its coefficients: nothing runs between
  // here and the library call that could change it.
  const double* coeffs = fill_linear_from(m, lin.get(), linear, constant, lin.get() == expr.get());
  QuadTerms quad;
  if (is_quadexpr(expr.get())) {
    Ref simple = simple_expr(expr.get());
    // Simplifying can leave an expression that is no longer quadratic; quad then stays empty and
    // only the linear part is set.
    if (is_quadexpr(simple.get())) {
      QuadraticTerms qt;
      read_quadexpr(simple.get(), qt);
      fill_quadratic(m, qt, quad);
    }
  }
  // The const_cast only satisfies the library's parameter type. coeffs may point into the caller's
  // expression, so linear and lin must both live until the call returns.
  int rc = ZMRsetobjective(m.cmodel, objsense, constant, linear.count(), linear.ind_ptr(),
                           const_cast<double*>(coeffs), quad.count(), quad.row.data(), quad.col.data(),
                           quad.val.data());
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

// The five defaults belong to the last five parameters, so index has to be given; priority falls
// back to 0, weight to 1.0, abstol to 1e-6, reltol to 0.0 and name to the empty string.
ZEMLORPY_MODEL_MEMBER("setObjectiveN", set_objective_n_impl, docs::setObjectiveN,
                      .params = {"expr", "index", "priority", "weight", "abstol", "reltol", "name"},
                      .defaults = {I(0), F(1.0), F(1e-6), F(0.0), S("")});
Ref set_objective_n_impl(Call& c) {
  PyObject *self = c[0], *expr = c[1], *index_arg = c[2], *priority_arg = c[3], *weight_arg = c[4],
           *abstol_arg = c[5], *reltol_arg = c[6], *name_arg = c[7];
  model::setup(self);
  // Quadratic types are turned away before conversion, even if their quadratic part is empty; the
  // library call below has no arguments for quadratic terms.
  if (is_quadexpr(expr) || is_instance_of_global(expr, ZSTR("MQuadExpr")))
    raise_zemlor(-1, "Objective must be linear for multi-objective model");
  Ref lin = is_linexpr(expr) ? Ref::borrow(expr) : simple_expr(expr);
  ModelView m(self);
  LinearTerms lt;
  read_linexpr(lin.get(), lt);
  Terms linear;
  fill_linear(m, lt, linear);
  // uname must outlive the library call, since name is a pointer obtained from it.
  NameText uname(name_arg);
  int index = to_c_int(index_arg);
  int priority = to_c_int(priority_arg);
  double weight = to_double(weight_arg);
  double abstol = to_double(abstol_arg);
  double reltol = to_double(reltol_arg);
  const char* name = uname.c_str();
  // The constant travels as an argument of its own and is not among the linear terms.
  int rc = ZMRsetobjectiven(m.cmodel, index, priority, weight, abstol, reltol, name, lt.constant,
                            linear.count(), linear.ind_ptr(), linear.val_ptr());
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

ZEMLORPY_MODEL_MEMBER("setPWLObj", set_pwl_obj_impl, docs::setPWLObj, .params = {"var", "x", "y"});
Ref set_pwl_obj_impl(Call& c) {
  PyObject* self = c[0];
  PyObject* var = c[1];
  PyObject* x = c[2];
  PyObject* y = c[3];
  // The type test precedes the ownership test, so a wrong kind of argument gets its own message.
  if (!is_var(var)) raise_zemlor(-1, "First argument must be a Var");
  ModelView m(self);
  require_own_handle(m, var, "Var", "a variable", "Variable not in model");
  Py_ssize_t count = check_size(PyObject_Size(x));
  // Point i is (x[i], y[i]), so the lengths must match before either sequence is read.
  if (count != check_size(PyObject_Size(y))) raise_zemlor(-1, "Arguments x and y must have the same length");
  if (count > std::numeric_limits<int>::max())
    raise(PyExc_OverflowError, "value too large to convert to int");
  std::vector<double> cx(static_cast<std::size_t>(count)), cy(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    Ref k = from_long(i);
    // Items are fetched by integer key, so lists, tuples and arrays all work; a dict would be
    // asked for the keys 0, 1 and so on. A failing item leaves before the library is called.
    Ref xi = check(PyObject_GetItem(x, k.get()));
    cx[static_cast<std::size_t>(i)] = to_double(xi.get());
    Ref yi = check(PyObject_GetItem(y, k.get()));
    cy[static_cast<std::size_t>(i)] = to_double(yi.get());
  }
  long long ci = cindex_of(var);
  // The column number is held as a long long and narrowed for the call, so the range is tested
  // first to keep the cast from changing its value.
  if (ci < std::numeric_limits<int>::min() || ci > std::numeric_limits<int>::max())
    raise(PyExc_OverflowError, "value too large to convert to int");
  int rc = ZMRsetpwlobj(m.cmodel, static_cast<int>(ci), static_cast<int>(count), cx.data(), cy.data());
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

// The Call is named args here: the second parameter is called c.
ZEMLORPY_MODEL_MEMBER("setMObjective", set_m_objective_impl, docs::setMObjective,
                      .params = {"Q", "c", "constant", "xQ_L", "xQ_R", "xc", "sense"},
                      .defaults = {None, None, None, None});
Ref set_m_objective_impl(Call& args) {
  PyObject *self = args[0], *Q = args[1], *c = args[2], *constant = args[3], *xQ_L = args[4], *xQ_R = args[5],
           *xc = args[6], *sense = args[7];
  // Complex input is refused before numpy is imported or the model is touched, so such a call
  // fails without side effects on the model.
  refuse_complex(Q, "Q");
  refuse_complex(c, "c");
  refuse_complex(constant, "constant");
  return set_m_objective(self, Q, c, constant, xQ_L, xQ_R, xc, sense);
}

ZEMLORPY_MODEL_MEMBER("_v811_setMObjective", set_m_objective_v811_impl, nullptr, .params = {"Q", "c"});
Ref set_m_objective_v811_impl(Call& args) {
  PyObject *self = args[0], *Q = args[1], *c = args[2];
  refuse_complex(Q, "Q");
  refuse_complex(c, "c");
  Ref zero = from_long(0);
  // The short entry fixes the rest: constant 0, None for the three variable lists, which _createX
  // then resolves, and None for the sense, which set_m_objective turns into 0.
  return set_m_objective(self, Q, c, zero.get(), Py_None, Py_None, Py_None, Py_None);
}

}  // namespace

}  // namespace zemlorpy::build
