// MLinExpr: an n-dimensional array of linear expressions, held either in
// the compact form (sparse matrix times one-dimensional MVar parts plus a
// constant array) or in the full form (an object array of LinExpr).
// Operations stay compact wherever their result shape allows it, so that a
// model written as A @ x <= b never makes a Python object per row or term.
#include "csr_rows.h"
#include "docs/mlinexpr_docs.h"
#include "expr.h"
#include "expr_impl.h"
#include "mhandle.h"
#include "mlinexpr.h"
#include "mlinexpr_impl.h"
#include "sparse_make.h"
#include "runtime/function.h"
#include "runtime/gc_pause.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"
#include "util.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace zemlorpy::matrix {

namespace mle {

Ref sparse() { return import_module(ZSTR("scipy.sparse")); }
Ref np_fn(PyObject* np, const char* name) { return getattr(np, name); }
Ref mle_class() { return global(ZSTR("MLinExpr")); }

bool is_sparse(PyObject* o) {
  Ref sp = sparse();
  Ref f = getattr(sp.get(), ZSTR("issparse"));
  Ref r = call(f.get(), o);
  return PyObject_IsTrue(r.get()) == 1;
}

double to_double_value(PyObject* v) {
  double d = PyFloat_AsDouble(v);
  if (d == -1.0 && PyErr_Occurred()) throw_pending();
  return d;
}

Ref field(PyObject* self, const char* name) { return getattr(self, name); }
bool compact(PyObject* self) {
  Ref parts = field(self, "_matmulparts");
  return parts.get() != Py_None;
}
bool keep_compact(PyObject* cls_or_self) {
  Ref v = getattr(cls_or_self, ZSTR("_keep_compact"));
  Ref one = from_long(1);
  return check_rc(PyObject_RichCompareBool(v.get(), one.get(), Py_EQ)) == 1;
}

Ref shape_of(PyObject* self) {
  Ref arr = compact(self) ? field(self, "_const") : field(self, "_learr");
  return getattr(arr.get(), ZSTR("shape"));
}
Py_ssize_t size_of(PyObject* self) {
  Ref arr = compact(self) ? field(self, "_const") : field(self, "_learr");
  Ref s = getattr(arr.get(), ZSTR("size"));
  return PyLong_AsSsize_t(s.get());
}

bool allows_compact(PyObject* shape) {
  Ref seq = check(PySequence_Tuple(shape));
  Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
  if (n > 2) return false;
  int big = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    long long d = PyLong_AsLongLong(PyTuple_GET_ITEM(seq.get(), i));
    if (d == -1 && PyErr_Occurred()) throw_pending();
    if (d > 1) ++big;
  }
  return big <= 1;
}

// The constructor's checks are assertions: skipped under python -O.
void require(bool ok) {
  if (!ok && assertions_enabled()) {
    PyErr_SetNone(PyExc_AssertionError);
    throw_pending();
  }
}
[[noreturn]] void raise_assert() {
  PyErr_SetNone(PyExc_AssertionError);
  throw_pending();
}

Ref new_compact(PyObject* cls, PyObject* parts, PyObject* b) {
  return call_kw(cls, {}, {{ZSTR("matmulparts"), parts}, {ZSTR("b"), b}});
}
Ref new_full(PyObject* cls, PyObject* learr) { return call(cls, learr); }

// An ndarray from any result of an object-array operation: NumPy hands
// back a bare element for 0-d operands.
Ref as_object_array(PyObject* np, PyObject* value) {
  if (is_ndarray(np, value)) return Ref::borrow(value);
  return object_array(np, {value}, true);
}

Ref float_array(PyObject* np, PyObject* value) {
  Ref f = np_fn(np, "asarray");
  Ref float64 = getattr(np, ZSTR("float64"));
  return call_kw(f.get(), {value}, {{ZSTR("dtype"), float64.get()}});
}

Ref csr(PyObject* sp, PyObject* np, PyObject* a) {
  Ref f = getattr(sp, ZSTR("csr_matrix"));
  Ref float64 = getattr(np, ZSTR("float64"));
  return call_kw(f.get(), {a}, {{ZSTR("dtype"), float64.get()}});
}

// The part list of a compact expression, checked before any reader takes
// its items apart: the list is an attribute that code outside the class can
// replace, and a part that is not a pair of a CSR matrix and a
// one-dimensional MVar must be refused here, not read as one.
Ref checked_parts(PyObject* self) {
  Ref parts = field(self, "_matmulparts");
  if (!PyList_Check(parts.get()))
    raise_format(PyExc_TypeError, "MLinExpr parts must be a list of (A, x) pairs, not %.200s",
                 Py_TYPE(parts.get())->tp_name);
  Py_ssize_t n = PyList_GET_SIZE(parts.get());
  if (n == 0) return parts;
  Ref sp = sparse();
  Ref csr_class = getattr(sp.get(), ZSTR("csr_matrix"));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* part = PyList_GET_ITEM(parts.get(), i);
    if (!PyTuple_Check(part) || PyTuple_GET_SIZE(part) != 2)
      raise_format(PyExc_TypeError, "MLinExpr part %zd must be a tuple (A, x), not %.200s", i,
                   Py_TYPE(part)->tp_name);
    PyObject *A = PyTuple_GET_ITEM(part, 0), *x = PyTuple_GET_ITEM(part, 1);
    if (check_rc(PyObject_IsInstance(A, csr_class.get())) != 1)
      raise_format(PyExc_TypeError, "MLinExpr part %zd: A must be a csr_matrix, not %.200s", i,
                   Py_TYPE(A)->tp_name);
    if (!is_mvar(x))
      raise_format(PyExc_TypeError, "MLinExpr part %zd: x must be an MVar, not %.200s", i,
                   Py_TYPE(x)->tp_name);
    Ref ashape = shape_attr(A);
    Ref xshape = shape_attr(x);
    if (PyTuple_GET_SIZE(ashape.get()) != 2 || PyTuple_GET_SIZE(xshape.get()) != 1 ||
        extent(ashape.get(), 1) != extent(xshape.get(), 0)) {
      if (PyErr_Occurred()) throw_pending();
      raise_format(PyExc_ValueError, "MLinExpr part %zd: the columns of A do not match the length of x", i);
    }
  }
  return parts;
}

// Whether any part of a compact expression has a stored entry.
bool holds_entries(PyObject* self) {
  Ref parts = checked_parts(self);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    Ref nnz = getattr(PyTuple_GET_ITEM(PyList_GET_ITEM(parts.get(), i), 0), ZSTR("nnz"));
    if (truthy(nnz.get())) return true;
  }
  return false;
}

// The part list and constants of a compact expression.
struct Compact {
  Ref parts;  // list of (A, x), checked
  Ref b;
};
Compact read_compact(PyObject* self) { return {checked_parts(self), field(self, "_const")}; }

Ref make_part(PyObject* A, PyObject* x) { return tuple({A, x}); }

// Parts are shared between expressions: a sum with constants keeps its
// operand's matrices instead of copying them. A matrix is therefore written
// in place only when nothing but this expression reaches its values: the
// part list, the part and the matrix each held once, and the value array
// held by the matrix alone, its memory its own or that of an array held by
// it alone (SciPy keeps the values as a view of a longer array). Counting
// references finds every holder whoever made it (another expression, a
// caller who kept the part list, a view of the values), and once the other
// holders are gone the matrix is written in place again without a copy.
// Values made read-only (lent to a model's rows) are never written.
bool values_private(PyObject* M) {
  Ref data = getattr(M, ZSTR("data"));
  Ref np = numpy();
  if (!memory_held_alone(np.get(), data.get(), 2)) return false;
  Ref flags = getattr(data.get(), ZSTR("flags"));
  Ref writeable = getattr(flags.get(), ZSTR("writeable"));
  return writeable.get() == Py_True;
}

void own_part_matrices(PyObject* self, PyObject* list_name, Py_ssize_t slot) {
  Ref parts = getattr(self, list_name);
  if (!PyList_Check(parts.get())) return;
  const bool list_private = Py_REFCNT(parts.get()) == 2;
  const Py_ssize_t n = PyList_GET_SIZE(parts.get());
  std::vector<Ref> owned;
  owned.reserve(static_cast<std::size_t>(n));
  bool changed = !list_private;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* part = PyList_GET_ITEM(parts.get(), i);
    if (list_private && PyTuple_CheckExact(part) && Py_REFCNT(part) == 1 && PyTuple_GET_SIZE(part) > slot &&
        Py_REFCNT(PyTuple_GET_ITEM(part, slot)) == 1 && values_private(PyTuple_GET_ITEM(part, slot))) {
      owned.push_back(Ref::borrow(part));
      continue;
    }
    Ref items = check(PySequence_Tuple(part));
    if (PyTuple_GET_SIZE(items.get()) <= slot) raise(PyExc_ValueError, "malformed expression part");
    Ref copy = call_method(PyTuple_GET_ITEM(items.get(), slot), ZSTR("copy"));
    Ref fresh = check(PyTuple_New(PyTuple_GET_SIZE(items.get())));
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(items.get()); ++k) {
      PyObject* item = k == slot ? copy.get() : PyTuple_GET_ITEM(items.get(), k);
      Py_INCREF(item);
      PyTuple_SET_ITEM(fresh.get(), k, item);
    }
    owned.push_back(std::move(fresh));
    changed = true;
  }
  if (!changed) return;
  Ref list = check(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    PyList_SET_ITEM(list.get(), i, owned[static_cast<std::size_t>(i)].release());
  setattr(self, list_name, list.get());
}

// The index array read as int64, whatever integer type SciPy chose.
Ref int64_array(PyObject* np, PyObject* a) {
  Ref i64 = getattr(np, ZSTR("int64"));
  return require_c_array(np, a, i64.get());
}
// SciPy's usual index type, read without a copy.
bool is_int32(PyObject* np, PyObject* a) {
  Ref dtype = getattr(a, ZSTR("dtype"));
  Ref i32 = getattr(np, ZSTR("int32"));
  return check_rc(PyObject_RichCompareBool(dtype.get(), i32.get(), Py_EQ)) == 1;
}
Ref int32_c(PyObject* np, PyObject* a) {
  Ref i32 = getattr(np, ZSTR("int32"));
  return require_c_array(np, a, i32.get());
}
Ref f64_c(PyObject* np, PyObject* a) {
  Ref f64 = getattr(np, ZSTR("float64"));
  return require_c_array(np, a, f64.get());
}

// Joins two or more parts into one part, under a new part list: the
// matrices side by side, the variable vectors one after the other.
void join_parts(PyObject* self) {
  Compact c = read_compact(self);
  Py_ssize_t n = PyList_Size(c.parts.get());
  if (n < 0) throw_pending();
  if (n < 2) return;
  Ref np = numpy();
  Ref sp = sparse();
  Ref mats = check(PyList_New(0));
  Ref arrs = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* part = PyList_GET_ITEM(c.parts.get(), i);
    check_rc(PyList_Append(mats.get(), PyTuple_GET_ITEM(part, 0)));
    Ref arr = getattr(PyTuple_GET_ITEM(part, 1), ZSTR("_vararr"));
    check_rc(PyList_Append(arrs.get(), arr.get()));
  }
  Ref hstack = getattr(sp.get(), ZSTR("hstack"));
  Ref fmt = str("csr");
  Ref A = call_kw(hstack.get(), {mats.get()}, {{ZSTR("format"), fmt.get()}});
  Ref concat = np_fn(np.get(), "concatenate");
  Ref joined = call(concat.get(), arrs.get());
  Ref mvar = global(ZSTR("MVar"));
  Ref x = call(mvar.get(), joined.get());
  Ref part = make_part(A.get(), x.get());
  Ref list = check(PyList_New(0));
  check_rc(PyList_Append(list.get(), part.get()));
  setattr(self, ZSTR("_matmulparts"), list.get());
}

// A, x, b of a compact expression, its parts joined in place: (None, None,
// b) when it holds no part.
Ref extract_axb(PyObject* self) {
  join_parts(self);
  Compact c = read_compact(self);
  if (PyList_GET_SIZE(c.parts.get()) == 0) return tuple({Py_None, Py_None, c.b.get()});
  PyObject* first = PyList_GET_ITEM(c.parts.get(), 0);
  return tuple({PyTuple_GET_ITEM(first, 0), PyTuple_GET_ITEM(first, 1), c.b.get()});
}

// Checks the compressed rows before any element is made, so that a bad
// matrix is refused without a half-built array.
template <class Index>
void check_rows(const Index* ptr, Py_ssize_t m, const Index* ind, Py_ssize_t nind, Py_ssize_t ndata,
                Py_ssize_t nvars) {
  for (Py_ssize_t i = 0; i < m; ++i)
    if (ptr[i] < 0 || ptr[i + 1] < ptr[i] || ptr[i + 1] > nind || ptr[i + 1] > ndata)
      raise(PyExc_IndexError, "sparse row bounds out of range");
  for (Py_ssize_t k = m > 0 ? static_cast<Py_ssize_t>(ptr[0]) : 0,
                  n = m > 0 ? static_cast<Py_ssize_t>(ptr[m]) : 0;
       k < n; ++k)
    if (ind[k] < 0 || ind[k] >= nvars) raise(PyExc_IndexError, "sparse column index out of range");
}

// One LinExpr per row. The terms of a row name variables anywhere in x, so
// taking a reference to each is a cache miss on a large x: the variables a
// few rows ahead are fetched while the current row is built.
template <class Index>
void fill_rows(char* slots, Py_ssize_t m, const double* bval, const Index* ptr, const Index* ind,
               const double* val, PyObject* const* vars) {
  // The slot of x's array is fetched twice as far ahead as the variable it
  // points to, so that reading the slot to find the variable does not stall.
  constexpr Py_ssize_t kAhead = 24;
  const Py_ssize_t nnz = m > 0 ? static_cast<Py_ssize_t>(ptr[m]) : 0;
  std::vector<PyObject*> row_vars;
  for (Py_ssize_t i = 0; i < m; ++i) {
    Py_ssize_t lo = static_cast<Py_ssize_t>(ptr[i]), hi = static_cast<Py_ssize_t>(ptr[i + 1]);
    row_vars.clear();
    for (Py_ssize_t k = lo; k < hi; ++k) {
      if (k + 2 * kAhead < nnz) __builtin_prefetch(&vars[ind[k + 2 * kAhead]]);
      if (k + kAhead < nnz) __builtin_prefetch(vars[ind[k + kAhead]], 1);
      row_vars.push_back(vars[ind[k]]);
    }
    Ref le = make_linexpr(bval[i], val + lo, row_vars.data(), row_vars.size());
    store_object(slots + i * sizeof(PyObject*), le.get());
  }
}

// The full element array of a compact expression: one new LinExpr per
// element, built from the joined rows with no Python-level loop and with
// the cyclic collector paused (the new records hold variables only and
// cannot form cycles; a collection every few hundred of them would walk
// the whole growing array again and again).
Ref compact_to_learr(PyObject* self) {
  Ref np = numpy();
  Ref axb = extract_axb(self);
  PyObject* A = PyTuple_GET_ITEM(axb.get(), 0);
  PyObject* x = PyTuple_GET_ITEM(axb.get(), 1);
  Ref b = f64_c(np.get(), PyTuple_GET_ITEM(axb.get(), 2));
  Ref shape = getattr(b.get(), ZSTR("shape"));
  Ref flat_b = call_method(b.get(), ZSTR("ravel"));
  Ref size_obj = getattr(b.get(), ZSTR("size"));
  Py_ssize_t m = PyLong_AsSsize_t(size_obj.get());
  if (m < 0) throw_pending();
  Ref indptr, indices, data, xarr;
  bool int32_indices = false;
  if (A != Py_None) {
    indptr = getattr(A, ZSTR("indptr"));
    indices = getattr(A, ZSTR("indices"));
    int32_indices = is_int32(np.get(), indptr.get()) && is_int32(np.get(), indices.get());
    indptr = int32_indices ? int32_c(np.get(), indptr.get()) : int64_array(np.get(), indptr.get());
    indices = int32_indices ? int32_c(np.get(), indices.get()) : int64_array(np.get(), indices.get());
    data = f64_c(np.get(), getattr(A, ZSTR("data")).get());
    xarr = getattr(x, ZSTR("_vararr"));
  }
  GcPause gc_pause;
  Ref out = empty_objects(np.get(), size_obj.get());
  {
    ArrayBuffer bbuf(flat_b.get(), false);
    const double* bval = reinterpret_cast<const double*>(bbuf.data());
    ArrayBuffer obuf(out.get(), true);
    char* slots = obuf.data();
    if (A == Py_None) {
      for (Py_ssize_t i = 0; i < m; ++i) {
        Ref le = make_linexpr(bval[i], nullptr, nullptr, 0);
        store_object(slots + i * sizeof(PyObject*), le.get());
      }
    } else {
      // x's own slots when its array is a contiguous object array (nothing
      // that runs below can change it), else a gathered copy.
      std::vector<Ref> hold;
      std::vector<PyObject*> gathered;
      PyObject* const* vars = nullptr;
      Py_ssize_t nvars = 0;
      std::unique_ptr<ArrayBuffer> xbuf;
      if (PyObject_CheckBuffer(xarr.get())) {
        xbuf = std::make_unique<ArrayBuffer>(xarr.get(), false);
        if (xbuf->holds_objects() && xbuf->c_contiguous()) {
          vars = reinterpret_cast<PyObject* const*>(xbuf->data());
          nvars = xbuf->count();
        }
      }
      if (vars == nullptr) {
        hold = elements(xarr.get());
        gathered.reserve(hold.size());
        for (const Ref& v : hold) gathered.push_back(v.get());
        vars = gathered.data();
        nvars = static_cast<Py_ssize_t>(gathered.size());
      }
      ArrayBuffer pbuf(indptr.get(), false), ibuf(indices.get(), false), dbuf(data.get(), false);
      if (pbuf.count() != m + 1) raise(PyExc_ValueError, "row count of the expression's matrix");
      const auto* val = reinterpret_cast<const double*>(dbuf.data());
      if (int32_indices) {
        const auto* ptr = reinterpret_cast<const std::int32_t*>(pbuf.data());
        const auto* ind = reinterpret_cast<const std::int32_t*>(ibuf.data());
        check_rows(ptr, m, ind, ibuf.count(), dbuf.count(), nvars);
        fill_rows(slots, m, bval, ptr, ind, val, vars);
      } else {
        const auto* ptr = reinterpret_cast<const std::int64_t*>(pbuf.data());
        const auto* ind = reinterpret_cast<const std::int64_t*>(ibuf.data());
        check_rows(ptr, m, ind, ibuf.count(), dbuf.count(), nvars);
        fill_rows(slots, m, bval, ptr, ind, val, vars);
      }
    }
  }
  return call_method(out.get(), ZSTR("reshape"), shape.get());
}

// The element array of either form: the compact one converted, the full
// one as held (shared, not copied).
Ref learr_of(PyObject* self) { return compact(self) ? compact_to_learr(self) : field(self, "_learr"); }

Ref full_result(PyObject* np, PyObject* value) {
  Ref arr = as_object_array(np, value);
  Ref cls = mle_class();
  return new_full(cls.get(), arr.get());
}

Ref from_mvar(PyObject* cls, PyObject* mv, bool force_full);
Ref from_matmul_right(PyObject* other, PyObject* self);
Ref sum_full(PyObject* arr, PyObject* axis, bool of_vars);

Ref broadcast_shape(PyObject* np, PyObject* a, PyObject* b) {
  Ref f = np_fn(np, "broadcast_shapes");
  return call(f.get(), a, b);
}

[[noreturn]] void quadratic_not_available() {
  raise(PyExc_NotImplementedError,
        "Quadratic matrix expressions are not available in this build of zemlorpy");
}

bool is_linear_operand(PyObject* o) {
  return is_var(o) || is_linexpr(o) || is_quadexpr(o) || is_mvar(o) || is_mlinexpr(o) || is_mquadexpr(o);
}

// A matrix operand as a CSR matrix of doubles and whether it was 1-d.
Ref matrix_operand(PyObject* np, PyObject* other, bool& one_dim) {
  Ref sp = sparse();
  one_dim = false;
  // The caller's sparse matrix is copied, so changing it later leaves the
  // expression alone.
  if (is_sparse(other)) {
    if (Ref fast = csr_copy_fast(np, sp.get(), other)) return fast;
    Ref f = getattr(sp.get(), ZSTR("csr_matrix"));
    Ref float64 = getattr(np, ZSTR("float64"));
    return call_kw(f.get(), {other}, {{ZSTR("dtype"), float64.get()}, {ZSTR("copy"), Py_True}});
  }
  Ref arr = float_array(np, other);
  Ref ndim = getattr(arr.get(), ZSTR("ndim"));
  long nd = PyLong_AsLong(ndim.get());
  if (nd == 1) {
    one_dim = true;
    Ref one = from_long(1);
    Ref minus = from_long(-1);
    Ref shape = tuple({one.get(), minus.get()});
    arr = call_method(arr.get(), ZSTR("reshape"), shape.get());
  } else if (nd != 2) {
    return Ref();
  }
  if (Ref fast = csr_of_dense_fast(np, sp.get(), arr.get())) return fast;
  return csr(sp.get(), np, arr.get());
}

// The form choice of the variable factory: compact while the class keeps
// compact forms and the shape allows one, unless force_full.
Ref from_mvar(PyObject* cls, PyObject* mv, bool force_full) {
  Ref shape = getattr(mv, ZSTR("shape"));
  if (keep_compact(cls) && allows_compact(shape.get()) && !force_full)
    return call_method(cls, ZSTR("_from_mvar_compact"), mv);
  return call_method(cls, ZSTR("_from_mvar_full"), mv);
}

// 1.0 times the variable in the compact form: one identity part, the
// variable on the side its shape needs.
Ref m_from_mvar_compact(Call& c) {
  PyObject *cls = c[0], *x = c[1];
  Ref np = numpy();
  Ref sp = sparse();
  Ref shape = shape_attr(x);
  if (has_zero(shape.get())) {
    Ref mle = mle_class();
    return call_method(mle.get(), ZSTR("zeros"), shape.get());
  }
  Py_ssize_t nd = PyTuple_GET_SIZE(shape.get());
  Ref builder = getattr(cls, ZSTR("_from_compact_affine_expr"));
  Ref eye = getattr(sp.get(), ZSTR("eye"));
  if (nd == 0) {
    Ref one = from_double(1.0);
    Ref list = check(PyList_New(1));
    PyList_SET_ITEM(list.get(), 0, one.release());
    Ref A = np_call(np.get(), "array", list.get());
    Ref x1 = call_method(x, ZSTR("copy"));
    Ref arr = getattr(x1.get(), ZSTR("_vararr"));
    Ref n1 = from_long(1);
    Ref s1 = tuple({n1.get()});
    Ref reshape = np_fn(np.get(), "reshape");
    Ref flat = call(reshape.get(), arr.get(), s1.get());
    setattr(x1.get(), ZSTR("_vararr"), flat.get());
    return call_kw(builder.get(), {}, {{ZSTR("A"), A.get()}, {ZSTR("x_right"), x1.get()}});
  }
  if (nd == 1) {
    Ref A = call(eye.get(), PyTuple_GET_ITEM(shape.get(), 0));
    return call_kw(builder.get(), {}, {{ZSTR("A"), A.get()}, {ZSTR("x_right"), x}});
  }
  require(nd == 2);
  if (extent(shape.get(), 0) <= 1) {
    Ref A = call(eye.get(), PyTuple_GET_ITEM(shape.get(), 1));
    return call_kw(builder.get(), {}, {{ZSTR("x_left"), x}, {ZSTR("A"), A.get()}});
  }
  require(extent(shape.get(), 1) <= 1);
  Ref A = call(eye.get(), PyTuple_GET_ITEM(shape.get(), 0));
  return call_kw(builder.get(), {}, {{ZSTR("A"), A.get()}, {ZSTR("x_right"), x}});
}

Ref m_from_mvar_full(Call& c) {
  PyObject *cls = c[0], *mv = c[1];
  Ref np = numpy();
  Ref shape = getattr(mv, ZSTR("shape"));
  Ref arr = getattr(mv, ZSTR("_vararr"));
  GcPause gc_pause;
  Ref out = empty_objects(np.get(), shape.get());
  {
    ArrayBuffer src(arr.get(), false);
    std::vector<PyObject*> vars;
    src.for_each([&](char* p) { vars.push_back(*reinterpret_cast<PyObject**>(p)); });
    ArrayBuffer dst(out.get(), true);
    std::size_t i = 0;
    double one = 1.0;
    dst.for_each([&](char* p) {
      Ref le = make_linexpr(0.0, &one, &vars[i++], 1);
      store_object(p, le.get());
    });
  }
  return new_full(cls, out.get());
}

// ---------------------------------------------------------------------------
// Members

Ref m_init(Call& c) {
  PyObject *self = c[0], *wraponly = c[1], *matmulparts = c[2], *b = c[3];
  Ref np = numpy();
  if (wraponly != Py_None) {
    require(matmulparts == Py_None && b == Py_None && is_ndarray(np.get(), wraponly));
    setattr(self, ZSTR("_learr"), wraponly);
    setattr(self, ZSTR("_matmulparts"), Py_None);
    setattr(self, ZSTR("_const"), Py_None);
    return none();
  }
  // The part list and the constant array are read below whatever -O says.
  if (matmulparts == Py_None || b == Py_None || !is_ndarray(np.get(), b)) raise_assert();
  Ref parts = check(PySequence_Fast(matmulparts, "matmulparts must be a sequence"));
  Ref bsize = getattr(b, ZSTR("size"));
  require(PyLong_AsSsize_t(bsize.get()) > 0 || PySequence_Fast_GET_SIZE(parts.get()) == 0);
  Ref sp = sparse();
  Ref csr_class = getattr(sp.get(), ZSTR("csr_matrix"));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(parts.get()); ++i) {
    Ref items = check(PySequence_Tuple(PySequence_Fast_GET_ITEM(parts.get(), i)));
    if (PyTuple_GET_SIZE(items.get()) != 2) raise(PyExc_ValueError, "expected a part of two items (A, x)");
    PyObject *A = PyTuple_GET_ITEM(items.get(), 0), *x = PyTuple_GET_ITEM(items.get(), 1);
    // The matrix's shape is unpacked whatever -O says; the checks are
    // assertions.
    Ref shape = check(PySequence_Tuple(getattr(A, ZSTR("shape")).get()));
    if (PyTuple_GET_SIZE(shape.get()) != 2) raise(PyExc_ValueError, "expected a matrix shape of two extents");
    if (!assertions_enabled()) continue;
    require(check_rc(PyObject_IsInstance(A, csr_class.get())) == 1);
    require(float64_array(np.get(), getattr(A, ZSTR("data")).get()));
    for (const char* name : {"indptr", "indices"}) require(integer_array(np.get(), getattr(A, name).get()));
    require(is_mvar(x));
    Ref xshape = getattr(x, ZSTR("shape"));
    Ref n = tuple({PyTuple_GET_ITEM(shape.get(), 1)});
    require(check_rc(PyObject_RichCompareBool(xshape.get(), n.get(), Py_EQ)) == 1);
  }
  setattr(self, ZSTR("_learr"), Py_None);
  setattr(self, ZSTR("_matmulparts"), matmulparts);
  setattr(self, ZSTR("_const"), b);
  return none();
}

Ref m_is_compact(Call& c) { return Ref::borrow(compact(c[0]) ? Py_True : Py_False); }
Ref m_allows_compact(Call& c) { return Ref::borrow(allows_compact(c[0]) ? Py_True : Py_False); }

Ref m_zeros(Call& c) {
  PyObject *cls = c[0], *shape = c[1];
  Ref np = numpy();
  Ref zeros = np_fn(np.get(), "zeros");
  Ref b = call(zeros.get(), shape);
  Ref bshape = getattr(b.get(), ZSTR("shape"));
  if (keep_compact(cls) && allows_compact(bshape.get())) {
    Ref parts = check(PyList_New(0));
    return new_compact(cls, parts.get(), b.get());
  }
  return call_method(cls, ZSTR("_zeros_full"), shape);
}

Ref m_zeros_full(Call& c) {
  PyObject *cls = c[0], *shape = c[1];
  Ref np = numpy();
  GcPause gc_pause;
  Ref out = empty_objects(np.get(), shape);
  {
    ArrayBuffer dst(out.get(), true);
    dst.for_each([&](char* p) {
      Ref le = make_linexpr(0.0, nullptr, nullptr, 0);
      store_object(p, le.get());
    });
  }
  return new_full(cls, out.get());
}

Ref m_concat(Call& c) {
  join_parts(c[0]);
  return none();
}

Ref m_extract(Call& c) {
  require(compact(c[0]));
  return extract_axb(c[0]);
}

Ref m_convert_to_full(Call& c) {
  PyObject* self = c[0];
  if (compact(self)) {
    Ref learr = compact_to_learr(self);
    setattr(self, ZSTR("_learr"), learr.get());
    setattr(self, ZSTR("_matmulparts"), Py_None);
    setattr(self, ZSTR("_const"), Py_None);
  }
  return none();
}

Ref copy_full_array(PyObject* np, PyObject* learr) {
  Ref shape = getattr(learr, ZSTR("shape"));
  Ref out = empty_objects(np, shape.get());
  std::vector<Ref> items = elements(learr);
  GcPause gc_pause;
  ArrayBuffer dst(out.get(), true);
  std::size_t i = 0;
  dst.for_each([&](char* p) {
    Ref copy = call_method(items[i++].get(), ZSTR("copy"));
    store_object(p, copy.get());
  });
  return out;
}

Ref m_to_full(Call& c) {
  PyObject* self = c[0];
  Ref np = numpy();
  Ref cls = mle_class();
  GcPause gc_pause;
  if (compact(self)) {
    Ref learr = compact_to_learr(self);
    return new_full(cls.get(), learr.get());
  }
  Ref learr = field(self, "_learr");
  Ref copy = copy_full_array(np.get(), learr.get());
  return new_full(cls.get(), copy.get());
}

Ref m_add_matmul_part(Call& c) {
  PyObject *self = c[0], *A = c[1], *x = c[2];
  Ref adim = getattr(A, ZSTR("ndim"));
  Ref xdim = getattr(x, ZSTR("ndim"));
  require(PyLong_AsLong(adim.get()) == 2);
  require(PyLong_AsLong(xdim.get()) == 1);
  Ref ashape = shape_attr(A);
  Ref xshape = shape_attr(x);
  Py_ssize_t lead = size_of(self);
  require(PyTuple_GET_SIZE(ashape.get()) == 2 && extent(ashape.get(), 0) == lead);
  require(PyTuple_GET_SIZE(xshape.get()) >= 1 && extent(ashape.get(), 1) == extent(xshape.get(), 0));
  require(lead > 0);
  Ref np = numpy();
  Ref sp = sparse();
  Ref f = getattr(sp.get(), ZSTR("csr_matrix"));
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  Ref converted = call_kw(f.get(), {A}, {{ZSTR("dtype"), f64.get()}, {ZSTR("copy"), Py_False}});
  Compact cp = read_compact(self);
  Ref p = make_part(converted.get(), x);
  check_rc(PyList_Append(cp.parts.get(), p.get()));
  return none();
}

// A @ x for a one-dimensional x is the one part (A, x) as it stands: no
// product with an identity.
Ref from_matmul_right(PyObject* other, PyObject* self) {
  Ref cls = mle_class();
  Ref shape = getattr(self, ZSTR("shape"));
  if (!is_linear_operand(other) && keep_compact(cls.get()) && PyTuple_GET_SIZE(shape.get()) == 1) {
    // A @ x is one part (A, x) as it stands: no product with an identity.
    Ref np = numpy();
    bool one_dim = false;
    Ref B = matrix_operand(np.get(), other, one_dim);
    if (B) {
      Ref bshape = getattr(B.get(), ZSTR("shape"));
      long long m = PyLong_AsLongLong(PyTuple_GET_ITEM(bshape.get(), 0));
      long long k = PyLong_AsLongLong(PyTuple_GET_ITEM(bshape.get(), 1));
      long long n = PyLong_AsLongLong(PyTuple_GET_ITEM(shape.get(), 0));
      if (k != n)
        raise_format(
            PyExc_ValueError,
            "matmul: Input operand 1 has a mismatch in its core dimension 0 (size %lld is different from "
            "%lld)",
            n, k);
      Ref zeros = np_fn(np.get(), "zeros");
      Ref b =
          one_dim ? call(zeros.get(), check(PyTuple_New(0)).get()) : call(zeros.get(), from_long(m).get());
      Ref parts = check(PyList_New(0));
      if (m > 0) {
        Ref p = make_part(B.get(), self);
        check_rc(PyList_Append(parts.get(), p.get()));
      }
      return new_compact(cls.get(), parts.get(), b.get());
    }
  }
  Ref e = mvar_toexpr(self);
  return call_method(e.get(), ZSTR("__rmatmul__"), other);
}

Ref m_from_mvar(Call& c) {
  PyObject *cls = c[0], *fromobj = c[1], *force_full = c[2];
  return from_mvar(cls, fromobj, PyObject_IsTrue(force_full) == 1);
}

[[noreturn]] void cannot_construct(PyObject* value) {
  Ref text = check(PyObject_Format(value, nullptr));
  raise_format(PyExc_ValueError, "Cannot construct MLinExpr from %U", text.get());
}

// A @ x (matrix on the left) or x @ A: zeros for an empty product, the
// compact form where the class keeps it and both shapes allow it, else one
// of the full builders.
Ref from_matmul(PyObject* cls, PyObject* A, PyObject* x, bool matrix_on_left) {
  if (!is_mvar(x)) cannot_construct(x);
  Ref xshape = shape_attr(x);
  Ref ashape_raw = Ref::steal(PyObject_GetAttr(A, ZSTR("shape")));
  if (!ashape_raw) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
    PyErr_Clear();
    cannot_construct(A);
  }
  Ref ashape = check(PySequence_Tuple(ashape_raw.get()));
  Ref shape =
      matrix_on_left ? matmul_shape(ashape.get(), xshape.get()) : matmul_shape(xshape.get(), ashape.get());
  bool empty = has_zero(shape.get());
  if (!matrix_on_left) empty = extent(xshape.get(), -1) == 0 || extent(ashape.get(), 0) == 0 || empty;
  if (empty) return call_method(cls, ZSTR("zeros"), shape.get());
  if (keep_compact(cls) && allows_compact(shape.get()) && allows_compact(xshape.get())) {
    if (matrix_on_left && PyTuple_GET_SIZE(xshape.get()) == 1) return from_matmul_right(A, x);
    Ref builder = getattr(cls, ZSTR("_from_compact_affine_expr"));
    if (matrix_on_left) return call_kw(builder.get(), {}, {{ZSTR("A"), A}, {ZSTR("x_right"), x}});
    return call_kw(builder.get(), {}, {{ZSTR("x_left"), x}, {ZSTR("A"), A}});
  }
  Ref np = numpy();
  const char* name = nullptr;
  if (is_ndarray(np.get(), A))
    name = matrix_on_left ? "_from_matmul_right_ndarray" : "_from_matmul_left_ndarray";
  else if (is_sparse(A))
    name = matrix_on_left ? "_from_matmul_right_spmatrix" : "_from_matmul_left_spmatrix";
  else
    cannot_construct(A);
  Ref method = getattr(cls, name);
  return matrix_on_left ? call(method.get(), A, x) : call(method.get(), x, A);
}

Ref m_from_matmul_right(Call& c) {
  PyObject *cls = c[0], *A = c[1], *x = c[2];
  return from_matmul(cls, A, x, true);
}
Ref m_from_matmul_left(Call& c) {
  PyObject *cls = c[0], *x = c[1], *A = c[2];
  return from_matmul(cls, A, x, false);
}

// One element of _from_linexprs: a one-element MLinExpr gives its element,
// and whatever results becomes a new LinExpr.
Ref linexprs_convert(Call& c) {
  PyObject* obj = c[0];
  Ref item = is_mlinexpr(obj) ? call_method(obj, ZSTR("item")) : Ref::borrow(obj);
  return expr::lin_construct(item.get(), Py_None);
}

Ref m_from_linexprs(Call& c) {
  PyObject *cls = c[0], *les = c[1];
  Ref np = numpy();
  Ref convert = make_function({.name = "convert", .impl = linexprs_convert, .params = {"obj"}},
                              "MLinExpr._from_linexprs.<locals>.");
  Ref vectorize = np_fn(np.get(), "vectorize");
  Ref vconvert = call(vectorize.get(), convert.get());
  Ref list = check(PySequence_List(les));
  Ref array = np_fn(np.get(), "array");
  Ref o = str("O");
  Ref arr = call_kw(array.get(), {list.get()}, {{ZSTR("dtype"), o.get()}});
  Ref converted = call(vconvert.get(), arr.get());
  Ref out = as_object_array(np.get(), converted.get());
  return new_full(cls, out.get());
}

[[noreturn]] void wrong_type() {
  PyErr_SetString(PyExc_Exception, "Wrong type");
  throw_pending();
}

Ref m_from_linexpr(Call& c) {
  PyObject *cls = c[0], *fromobj = c[1];
  if (!is_linexpr(fromobj)) wrong_type();
  Ref np = numpy();
  Ref le = expr::lin_construct(fromobj, Py_None);
  Ref arr = object_array(np.get(), {le.get()}, true);
  return new_full(cls, arr.get());
}

Ref m_from_var(Call& c) {
  PyObject *cls = c[0], *fromobj = c[1];
  if (!is_var(fromobj)) wrong_type();
  Ref np = numpy();
  Ref le = expr::lin_construct(fromobj, Py_None);
  Ref arr = object_array(np.get(), {le.get()}, true);
  return new_full(cls, arr.get());
}

Ref m_repr(Call& c) {
  PyObject* self = c[0];
  Ref np = numpy();
  const char* marker = "";
  if (compact(self)) {
    Compact cp = read_compact(self);
    Py_ssize_t parts = PyList_GET_SIZE(cp.parts.get());
    marker = parts == 0 ? " " : parts == 1 ? "  " : "   ";
  }
  Ref shape = shape_of(self);
  GcPause gc_pause;
  Ref learr = learr_of(self);
  // Each element is shown after one blank, through NumPy's own layout.
  Ref cut = expression_array_text(np.get(), learr.get(), element_text, "MLinExpr.__repr__.");
  Ref shape_text = check(PyObject_Str(shape.get()));
  return check(PyUnicode_FromFormat("<MLinExpr %U%s>\n%U)", shape_text.get(), marker, cut.get()));
}

Ref m_ndim(Call& c) {
  Ref shape = shape_of(c[0]);
  return from_long(PyTuple_GET_SIZE(shape.get()));
}
Ref m_shape(Call& c) { return shape_of(c[0]); }
Ref m_size(Call& c) { return from_long(size_of(c[0])); }
Ref m_leading_adim(Call& c) {
  Ref b = field(c[0], "_const");
  return getattr(b.get(), ZSTR("size"));
}

// The only element, as an expression of its own: a compact self is asked
// through a full copy, a full self hands out a copy of its element.
Ref m_item(Call& c) {
  PyObject* self = c[0];
  if (compact(self)) {
    Ref full = call_method(self, ZSTR("_to_full"));
    return call_method(full.get(), ZSTR("item"));
  }
  Ref learr = field(self, "_learr");
  Ref item = call_method(learr.get(), ZSTR("item"));
  return call_method(item.get(), ZSTR("copy"));
}

// Indexing reads the element array, so a compact expression moves to the
// full form first, for good: a selection that NumPy answers with a view
// then shares its LinExpr objects with the expression, and a change made
// through either is seen through the other. A selection that shares no
// memory with the element array is copied element by element: advanced
// indexing mixed with slices gives an array whose `base` is set although
// it is a copy, and sharing its elements would let a change made to the
// selection reach the expression.
Ref m_getitem(Call& c) {
  PyObject *self = c[0], *obj = c[1];
  Ref np = numpy();
  Ref cls = mle_class();
  // Held over the whole subscript: the young-generation collection that
  // the new elements are owed then runs once, after the call.
  GcPause gc_pause;
  convert_to_full(self);
  Ref learr = field(self, "_learr");
  Ref sel = check(PyObject_GetItem(learr.get(), obj));
  if (!is_ndarray(np.get(), sel.get())) {
    Ref arr = object_array(np.get(), {sel.get()}, true);
    return new_full(cls.get(), arr.get());
  }
  Ref result = new_full(cls.get(), sel.get());
  Ref share = np_fn(np.get(), "may_share_memory");
  Ref shares = call(share.get(), sel.get(), learr.get());
  if (check_rc(PyObject_IsTrue(shares.get())) != 1) return call_method(result.get(), ZSTR("copy"));
  return result;
}

// Cleans every element in place; a compact expression holds no element.
Ref clean_elements(PyObject* self, PyObject* method) {
  if (compact(self)) return none();
  Ref learr = field(self, "_learr");
  for (Ref& e : elements(learr.get())) {
    if (e.get() != Py_None && !is_linexpr(e.get())) {
      Ref type_name =
          check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(e.get())), "__name__"));
      raise_format(PyExc_TypeError, "Cannot convert %.200s to %.200s", PyUnicode_AsUTF8(type_name.get()),
                   "LinExpr");
    }
    call_method(e.get(), method);
  }
  return none();
}
Ref m_flatten(Call& c) { return clean_elements(c[0], ZSTR("_flatten")); }
Ref m_normalize(Call& c) { return clean_elements(c[0], ZSTR("_normalize")); }

// The sense is read from ZMR at each comparison.
Ref compare(PyObject* self, const char* sense, PyObject* rhs) {
  refuse_complex(rhs, "The operand");
  Ref s = sense[0] == '<'   ? expr::sense_less_equal()
          : sense[0] == '>' ? expr::sense_greater_equal()
                            : expr::sense_equal();
  return make_tempconstr(self, s.get(), rhs);
}
Ref m_le(Call& c) { return compare(c[0], "<", c[1]); }
Ref m_ge(Call& c) { return compare(c[0], ">", c[1]); }
Ref m_eq(Call& c) { return compare(c[0], "=", c[1]); }
// A float array shaped as the full form's elements, filled with what the
// named method of each element LinExpr returns.
Ref element_doubles(PyObject* np, PyObject* learr, PyObject* method) {
  Ref shape = getattr(learr, ZSTR("shape"));
  Ref zeros = np_fn(np, "zeros");
  Ref out = call(zeros.get(), shape.get());
  std::vector<Ref> items = elements(learr);
  ArrayBuffer dst(out.get(), true);
  std::size_t i = 0;
  dst.for_each([&](char* p) {
    Ref v = call_method(items[i++].get(), method);
    *reinterpret_cast<double*>(p) = to_double_value(v.get());
  });
  return out;
}

Ref m_get_constant(Call& c) {
  PyObject* self = c[0];
  Ref np = numpy();
  if (compact(self)) {
    Compact cp = read_compact(self);
    Ref b = float_array(np.get(), cp.b.get());
    return call_method(b.get(), ZSTR("copy"));
  }
  return element_doubles(np.get(), field(self, "_learr").get(), ZSTR("getConstant"));
}

// The axes list of a sum: per axis of the array, its position in the
// result, or -1 for a summed axis.
Ref sum_axes(PyObject* axis, Py_ssize_t ndim) {
  Ref f = global(ZSTR("_axis_to_axeslist"));
  Ref n = from_long(ndim);
  Ref axes = Ref::steal(PyObject_CallFunctionObjArgs(f.get(), axis, n.get(), nullptr));
  if (axes) return check(PySequence_List(axes.get()));
  if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw_pending();
  raise_in_context([&] {
    Ref text = check(PyObject_Str(axis));
    Ref message = check(PyUnicode_FromFormat("Invalid axis specifications: %U", text.get()));
    raise_zemlor(-1, message.get());
  });
}

// The sum of an array of variables or of LinExpr over the given axes, as a
// new full expression: each element's terms are appended, in the order the
// elements are met in C order, to the result element it falls into; nothing
// is merged.
Ref sum_full(PyObject* arr, PyObject* axis, bool of_vars) {
  Ref np = numpy();
  Ref shape = shape_attr(arr);
  Py_ssize_t ndim = PyTuple_GET_SIZE(shape.get());
  Ref axes = sum_axes(axis, ndim);
  Ref kept = check(PyList_New(0));
  Ref spread = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < ndim; ++i) {
    PyObject* extent_obj = PyTuple_GET_ITEM(shape.get(), i);
    long long a = PyLong_AsLongLong(PyList_GET_ITEM(axes.get(), i));
    if (a == -1 && PyErr_Occurred()) throw_pending();
    if (a != -1) check_rc(PyList_Append(kept.get(), extent_obj));
    Ref one = from_long(1);
    check_rc(PyList_Append(spread.get(), a != -1 ? extent_obj : one.get()));
  }
  Ref rshape = check(PyList_AsTuple(kept.get()));
  Ref cls = mle_class();
  Ref result = call_method(cls.get(), ZSTR("_zeros_full"), rshape.get());
  Ref rlearr = field(result.get(), "_learr");
  Ref rsize = getattr(rlearr.get(), ZSTR("size"));
  // Where each element goes: the result's flat positions spread over the
  // summed axes.
  Ref idx = np_call(np.get(), "arange", rsize.get());
  Ref spread_shape = check(PyList_AsTuple(spread.get()));
  idx = call_method(idx.get(), ZSTR("reshape"), spread_shape.get());
  Ref bt = np_fn(np.get(), "broadcast_to");
  idx = call(bt.get(), idx.get(), shape.get());
  idx = call_method(idx.get(), ZSTR("ravel"));
  Ref targets = call_method(idx.get(), ZSTR("tolist"));
  std::vector<Ref> items = elements(arr);
  std::vector<LinearTerms> sums(static_cast<std::size_t>(PyLong_AsSsize_t(rsize.get())));
  for (std::size_t k = 0; k < items.size(); ++k) {
    Py_ssize_t t = PyLong_AsSsize_t(PyList_GET_ITEM(targets.get(), static_cast<Py_ssize_t>(k)));
    LinearTerms& out = sums[static_cast<std::size_t>(t)];
    PyObject* s = items[k].get();
    if (of_vars) {
      out.coeffs.push_back(1.0);
      out.vars.push_back(s);
      continue;
    }
    if (!is_linexpr(s)) cannot_convert(s);
    LinearTerms terms;
    read_linexpr(s, terms);
    out.constant += terms.constant;
    out.coeffs.insert(out.coeffs.end(), terms.coeffs.begin(), terms.coeffs.end());
    out.vars.insert(out.vars.end(), terms.vars.begin(), terms.vars.end());
  }
  {
    GcPause gc_pause;
    ArrayBuffer dst(rlearr.get(), true);
    std::size_t t = 0;
    dst.for_each([&](char* p) {
      LinearTerms& in = sums[t++];
      Ref le = make_linexpr(in.constant, in.coeffs.data(), in.vars.data(), in.vars.size());
      store_object(p, le.get());
    });
  }
  return result;
}

Ref m_sum(Call& c) {
  PyObject *self = c[0], *axis = c[1];
  convert_to_full(self);
  call_method(self, ZSTR("_flatten"));
  Ref learr = field(self, "_learr");
  return sum_full(learr.get(), axis, false);
}

Ref m_get_value(Call& c) {
  PyObject* self = c[0];
  Ref np = numpy();
  if (compact(self)) {
    Compact cp = read_compact(self);
    Ref b = float_array(np.get(), cp.b.get());
    Ref shape = getattr(b.get(), ZSTR("shape"));
    Ref vals = call_method(b.get(), ZSTR("ravel"));
    vals = call_method(vals.get(), ZSTR("copy"));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cp.parts.get()); ++i) {
      PyObject* part = PyList_GET_ITEM(cp.parts.get(), i);
      Ref xname = str("X");
      Ref xv = call_method(PyTuple_GET_ITEM(part, 1), ZSTR("getAttr"), xname.get());
      Ref prod = check(PyNumber_MatrixMultiply(PyTuple_GET_ITEM(part, 0), xv.get()));
      vals = check(PyNumber_Add(vals.get(), prod.get()));
    }
    return call_method(vals.get(), ZSTR("reshape"), shape.get());
  }
  return element_doubles(np.get(), field(self, "_learr").get(), ZSTR("getValue"));
}

}  // namespace mle

using namespace mle;

// MVar's operators: the variable becomes an expression first.
Ref mvar_toexpr(PyObject* self) {
  Ref cls = mle_class();
  return call_method(cls.get(), ZSTR("_from_mvar"), self);
}
Ref mvar_add(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  return check(PyNumber_Add(e.get(), other));
}
Ref mvar_radd(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  return check(PyNumber_Add(other, e.get()));
}
Ref mvar_sub(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  return check(PyNumber_Subtract(e.get(), other));
}
Ref mvar_rsub(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  return check(PyNumber_Subtract(other, e.get()));
}
Ref mvar_neg(PyObject* self) {
  Ref minus = from_long(-1);
  return check(PyNumber_Multiply(self, minus.get()));
}
// x * o and o * x: two matrix variables make a quadratic expression; an
// array keeps the compact form where the broadcast shape allows it.
Ref mvar_product(PyObject* self, PyObject* other, bool reflected) {
  Ref np = numpy();
  if (is_mvar(other)) {
    Ref mq = mquad_class();
    return reflected ? call_method(mq.get(), ZSTR("_from_mvar_times_mvar"), other, self)
                     : call_method(mq.get(), ZSTR("_from_mvar_times_mvar"), self, other);
  }
  if (is_ndarray(np.get(), other)) {
    Ref s1 = getattr(self, ZSTR("shape"));
    Ref s2 = getattr(other, ZSTR("shape"));
    Ref shape = reflected ? broadcast_shape(np.get(), s2.get(), s1.get())
                          : broadcast_shape(np.get(), s1.get(), s2.get());
    if (!allows_compact(shape.get())) {
      Ref arr = getattr(self, ZSTR("_vararr"));
      Ref prod =
          reflected ? check(PyNumber_Multiply(other, arr.get())) : check(PyNumber_Multiply(arr.get(), other));
      Ref cls = mle_class();
      return new_full(cls.get(), prod.get());
    }
  } else if (is_scalar(other)) {
    Ref e = mvar_toexpr(self);
    return check(PyNumber_InPlaceMultiply(e.get(), other));
  }
  Ref e = mvar_toexpr(self);
  return reflected ? check(PyNumber_Multiply(other, e.get())) : check(PyNumber_Multiply(e.get(), other));
}
Ref mvar_mul(PyObject* self, PyObject* other) { return mvar_product(self, other, false); }
Ref mvar_rmul(PyObject* self, PyObject* other) { return mvar_product(self, other, true); }
Ref mvar_pow(PyObject* self, PyObject* other) {
  Ref np = numpy();
  Ref exponent = is_ndarray(np.get(), other) ? call_method(other, ZSTR("item")) : Ref::borrow(other);
  Ref f = Ref::steal(PyNumber_Float(exponent.get()));
  if (!f) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
    PyErr_Clear();
    return Ref::borrow(Py_NotImplemented);
  }
  if (PyFloat_AS_DOUBLE(f.get()) != 2.0) raise_zemlor(0, "MVar can only be raised to a power of two");
  return check(PyNumber_Multiply(self, self));
}
Ref mvar_truediv(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  return check(PyNumber_TrueDivide(e.get(), other));
}
[[noreturn]] void not_enough_dimensions() {
  raise(PyExc_ValueError, "Input operand does not have enough dimensions");
}
Ref mvar_matmul(PyObject* self, PyObject* other) {
  Ref np = numpy();
  if (is_ndarray(np.get(), other) || is_sparse(other)) {
    Ref cls = mle_class();
    Ref f = getattr(cls.get(), ZSTR("_from_matmul_left"));
    return call_kw(f.get(), {}, {{ZSTR("x"), self}, {ZSTR("A"), other}});
  }
  if (is_mvar(other)) {
    Ref e = mvar_toexpr(self);
    return check(PyNumber_MatrixMultiply(e.get(), other));
  }
  if (is_scalar(other)) not_enough_dimensions();
  return Ref::borrow(Py_NotImplemented);
}
Ref mvar_rmatmul(PyObject* self, PyObject* other) {
  Ref np = numpy();
  if (is_ndarray(np.get(), other) || is_sparse(other)) {
    Ref cls = mle_class();
    Ref f = getattr(cls.get(), ZSTR("_from_matmul_right"));
    return call_kw(f.get(), {}, {{ZSTR("A"), other}, {ZSTR("x"), self}});
  }
  if (is_scalar(other)) not_enough_dimensions();
  return Ref::borrow(Py_NotImplemented);
}
Ref mvar_sum(PyObject* self, PyObject* axis) {
  Ref arr = getattr(self, ZSTR("_vararr"));
  return sum_full(arr.get(), axis, true);
}
Ref mvar_compare(PyObject* self, const char* sense, PyObject* rhs) { return compare(self, sense, rhs); }

namespace mle {

// The n x n diagonal of a 1 x 1 matrix's single entry: a row or column
// variable scaled element by element.
Ref diagonal_of_entry(PyObject* np, PyObject* sp, PyObject* M, long long n) {
  Ref mshape = shape_attr(M);
  require(extent(mshape.get(), 0) == 1 && extent(mshape.get(), 1) == 1);
  Ref dense = call_method(M, ZSTR("toarray"));
  Ref entry = call_method(dense.get(), ZSTR("item"));
  Ref nn = from_long(n);
  Ref empty = np_call(np, "empty", nn.get());
  call_method(empty.get(), ZSTR("fill"), entry.get());
  Ref spdiags = getattr(sp, ZSTR("spdiags"));
  Ref zero = from_long(0);
  Ref fmt = str("csr");
  Ref D =
      call_kw(spdiags.get(), {empty.get(), zero.get(), nn.get(), nn.get()}, {{ZSTR("format"), fmt.get()}});
  return csr(sp, np, D.get());
}

// The compact builder: one product of a matrix and a variable (either
// side), plus a constant.
Ref m_from_compact_affine_expr(Call& c) {
  PyObject *cls = c[0], *x_left = c[1], *A = c[2], *x_right = c[3], *b = c[4];
  Ref np = numpy();
  Ref sp = sparse();
  Ref pshape;
  if (x_left == Py_None && x_right != Py_None) {
    Ref ashape = shape_attr(A);
    Ref xshape = shape_attr(x_right);
    pshape = matmul_shape(ashape.get(), xshape.get());
  } else if (x_left == Py_None) {
    if (A != Py_None) raise(PyExc_ValueError, "Matmul expression has no variables");
  } else if (x_right == Py_None) {
    Ref xshape = shape_attr(x_left);
    Ref ashape = shape_attr(A);
    pshape = matmul_shape(xshape.get(), ashape.get());
  } else {
    raise(PyExc_ValueError, "Matmul expression has too many variables");
  }
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  Ref array = np_fn(np.get(), "array");
  auto constant = [&](PyObject* value) {
    return call_kw(array.get(), {value}, {{ZSTR("copy"), Py_True}, {ZSTR("dtype"), f64.get()}});
  };
  Ref bb;
  if (b == Py_None && !pshape) {
    Ref zero = from_long(0);
    bb = constant(zero.get());
  } else if (!pshape) {
    bb = constant(b);
  } else if (b == Py_None) {
    Ref zeros = np_fn(np.get(), "zeros");
    bb = call_kw(zeros.get(), {pshape.get()}, {{ZSTR("dtype"), f64.get()}});
  } else {
    bb = constant(b);
    Ref bshape = getattr(bb.get(), ZSTR("shape"));
    Ref joint = broadcast_shape(np.get(), pshape.get(), bshape.get());
    if (!allows_compact(joint.get())) {
      Ref text = check(PyObject_Str(joint.get()));
      raise_format(PyExc_ValueError, "Compact state cannot have shape %U", text.get());
    }
    Ref bt = np_fn(np.get(), "broadcast_to");
    Ref spread = call(bt.get(), bb.get(), joint.get());
    bb = call_method(spread.get(), ZSTR("copy"));
  }
  Ref parts = check(PyList_New(0));
  PyObject* x = x_right != Py_None ? x_right : x_left;
  if (x != Py_None) {
    Ref xshape = shape_attr(x);
    if (!allows_compact(xshape.get())) {
      Ref text = check(PyObject_Str(xshape.get()));
      raise_format(PyExc_ValueError, "%s variable's shape %U is not compact",
                   x_right != Py_None ? "Right" : "Left", text.get());
    }
    Ref arr = getattr(x, ZSTR("_vararr"));
    Ref flat = call_method(arr.get(), ZSTR("reshape"), from_long(-1).get());
    Ref mvar = global(ZSTR("MVar"));
    Ref x1 = call(mvar.get(), flat.get());
    Ref f = getattr(sp.get(), ZSTR("csr_matrix"));
    Ref M;
    Py_ssize_t xnd = PyTuple_GET_SIZE(xshape.get());
    if (x_right != Py_None) {
      M = call_kw(f.get(), {A}, {{ZSTR("dtype"), f64.get()}, {ZSTR("copy"), Py_True}});
      if (xnd == 2 && extent(xshape.get(), 1) > 1)
        M = diagonal_of_entry(np.get(), sp.get(), M.get(), extent(xshape.get(), 1));
    } else {
      M = csr_transpose_fast(np.get(), sp.get(), A);
      if (!M) {
        Ref at = getattr(A, ZSTR("T"));
        M = call_kw(f.get(), {at.get()}, {{ZSTR("dtype"), f64.get()}, {ZSTR("copy"), Py_True}});
      }
      call_method(M.get(), ZSTR("sort_indices"));
      if (xnd == 2 && extent(xshape.get(), 0) > 1)
        M = diagonal_of_entry(np.get(), sp.get(), M.get(), extent(xshape.get(), 0));
    }
    // A product without elements holds no part; a one-row product under a
    // larger constant is repeated to one row per element, as the compact
    // addition does.
    Ref bsize = getattr(bb.get(), ZSTR("size"));
    Py_ssize_t size = PyLong_AsSsize_t(bsize.get());
    Ref mshape = shape_attr(M.get());
    if (size > 0) {
      if (extent(mshape.get(), 0) != size) {
        require(extent(mshape.get(), 0) == 1);
        M = repeat_rows(np.get(), sp.get(), M.get(), bsize.get());
        M = csr(sp.get(), np.get(), M.get());
      }
      Ref p = make_part(M.get(), x1.get());
      check_rc(PyList_Append(parts.get(), p.get()));
    }
  }
  return new_compact(cls, parts.get(), bb.get());
}

// ---------------------------------------------------------------------------
// Helpers of the product, addition and assignment members

Ref np_call(PyObject* np, const char* name, PyObject* a) {
  Ref f = np_fn(np, name);
  return call(f.get(), a);
}

// MQuadExpr is built by another topic; until it exists the quadratic roads
// refuse clearly.
Ref mquad_class() {
  Ref cls = Ref::steal(PyObject_GetAttrString(module_object(), "MQuadExpr"));
  if (!cls) {
    PyErr_Clear();
    quadratic_not_available();
  }
  return cls;
}

Ref new_mquad_full(PyObject* qearr, PyObject* learr) {
  Ref mq = mquad_class();
  Ref cls = mle_class();
  Ref ndle = new_full(cls.get(), learr);
  return call_kw(mq.get(), {}, {{ZSTR("qearr"), qearr}, {ZSTR("ndle"), ndle.get()}});
}
Ref new_mquad_compact(PyObject* quadparts, PyObject* ndle) {
  Ref mq = mquad_class();
  return call_kw(mq.get(), {}, {{ZSTR("quadparts"), quadparts}, {ZSTR("ndle"), ndle}});
}
Ref mquad_zeros(PyObject* shape) {
  Ref mq = mquad_class();
  return call_method(mq.get(), ZSTR("zeros"), shape);
}
bool mquad_allows_compact(PyObject* shape) {
  Ref mq = mquad_class();
  Ref r = call_method(mq.get(), ZSTR("_allows_compact"), shape);
  return check_rc(PyObject_IsTrue(r.get())) == 1;
}

Ref matmul_shape(PyObject* left, PyObject* right) {
  Ref f = global(ZSTR("_matmul_shape"));
  return call(f.get(), left, right, Py_True);
}
bool has_zero(PyObject* shape) {
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape); ++i)
    if (PyLong_AsLongLong(PyTuple_GET_ITEM(shape, i)) == 0) return true;
  return false;
}
long long extent(PyObject* shape, Py_ssize_t i) {
  Py_ssize_t n = PyTuple_GET_SIZE(shape);
  if (i < 0) i += n;
  return PyLong_AsLongLong(PyTuple_GET_ITEM(shape, i));
}
Ref shape_attr(PyObject* o) {
  Ref s = getattr(o, ZSTR("shape"));
  return check(PySequence_Tuple(s.get()));
}

// The chained-product warning: the built-in max over every extent of both
// shapes, so fewer than two extents fail as max itself fails.
void warn_chained(PyObject* left_shape, PyObject* right_shape) {
  Ref extents = check(PySequence_Concat(left_shape, right_shape));
  Ref max = Ref::borrow(builtin("max"));
  Ref largest = check(PyObject_Call(max.get(), extents.get(), nullptr));
  Ref limit = from_long(25);
  if (check_rc(PyObject_RichCompareBool(largest.get(), limit.get(), Py_GT)) == 1) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning,
                     "Chained matrix multiplications of MVars is inefficient, collect numeric terms first "
                     "when building expressions",
                     1) < 0)
      throw_pending();
  }
}

Py_ssize_t parts_len(PyObject* self) {
  Ref parts = checked_parts(self);
  return PyList_GET_SIZE(parts.get());
}

Ref to_full_of(PyObject* self) { return call_method(self, ZSTR("_to_full")); }
void convert_to_full(PyObject* self) { call_method(self, ZSTR("_convert_to_full")); }

[[noreturn]] void cannot_convert(PyObject* value) {
  raise_format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name,
               "zemlorpy.LinExpr");
}

// A one-row matrix repeated to n rows.
Ref repeat_rows(PyObject* np, PyObject* sp, PyObject* A, PyObject* n) {
  Ref ones = np_fn(np, "ones");
  Ref one = from_long(1);
  Ref col = tuple({n, one.get()});
  Ref column = call(ones.get(), col.get());
  Ref kron = getattr(sp, ZSTR("kron"));
  Ref fmt = str("csr");
  return call_kw(kron.get(), {column.get(), A}, {{ZSTR("format"), fmt.get()}});
}

// ---------------------------------------------------------------------------
// Addition

Ref from_mvar_cls(PyObject* mv, bool force_full) {
  Ref cls = mle_class();
  return from_mvar(cls.get(), mv, force_full);
}

// self + a number for an expression of the class itself: what copy() and
// += would give, the parts joined as the copy joins them, but the result
// holds the joined part as it stands instead of a copy of its matrix (it is
// copied before any write, see own_part_matrices); the constants are new.
Ref add_number_sharing(PyObject* cls, PyObject* self, PyObject* number) {
  if (parts_len(self) > 0) call_method(self, ZSTR("_concat_matmulparts"));
  Compact cp = read_compact(self);
  Ref b = call_method(cp.b.get(), ZSTR("copy"));
  Ref f = PyFloat_CheckExact(number) ? Ref::borrow(number) : check(PyNumber_Float(number));
  Ref sum = check(PyNumber_InPlaceAdd(b.get(), f.get()));
  Ref parts = check(PyList_GetSlice(cp.parts.get(), 0, PY_SSIZE_T_MAX));
  return new_compact(cls, parts.get(), sum.get());
}

Ref m_add(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self) && keep_compact(cls.get())) {
    if (is_mlinexpr(other)) return call_method(self, ZSTR("_add_compact_mlinexpr"), other);
    if (is_mvar(other)) {
      Ref e = from_mvar_cls(other, false);
      return call_method(self, ZSTR("_add_compact_mlinexpr"), e.get());
    }
    if (is_ndarray(np.get(), other) || is_sparse(other)) {
      Ref dense = is_sparse(other) ? call_method(other, ZSTR("toarray")) : Ref::borrow(other);
      Ref builder = getattr(cls.get(), ZSTR("_from_compact_affine_expr"));
      Ref e = call_kw(builder.get(), {}, {{ZSTR("b"), dense.get()}});
      return call_method(self, ZSTR("_add_compact_mlinexpr"), e.get());
    }
    if (is_var(other) || is_linexpr(other)) {
      Ref result = call_method(self, ZSTR("copy"));
      return check(PyNumber_InPlaceAdd(result.get(), other));
    }
    if (is_quadexpr(other)) {
      Ref mq = mquad_class();
      Ref result = call_method(mq.get(), ZSTR("_from_mlinexpr"), self);
      return check(PyNumber_InPlaceAdd(result.get(), other));
    }
    if (is_scalar(other)) {
      if (Py_TYPE(self) == reinterpret_cast<PyTypeObject*>(cls.get()) && keep_compact(self))
        return add_number_sharing(cls.get(), self, other);
      Ref result = call_method(self, ZSTR("copy"));
      Ref f = PyFloat_CheckExact(other) ? Ref::borrow(other) : check(PyNumber_Float(other));
      return check(PyNumber_InPlaceAdd(result.get(), f.get()));
    }
    return Ref::borrow(Py_NotImplemented);
  }
  convert_to_full(self);
  if (is_mlinexpr(other)) {
    Ref full = compact(other) ? to_full_of(other) : Ref::borrow(other);
    return call_method(self, ZSTR("_add_full_mlinexpr"), full.get());
  }
  if (is_mvar(other)) {
    Ref e = from_mvar_cls(other, true);
    return call_method(self, ZSTR("_add_full_mlinexpr"), e.get());
  }
  if (is_ndarray(np.get(), other)) return call_method(self, ZSTR("_add_full_ndarray"), other);
  if (is_sparse(other)) {
    Ref dense = call_method(other, ZSTR("toarray"));
    return call_method(self, ZSTR("_add_full_ndarray"), dense.get());
  }
  if (is_quadexpr(other)) {
    Ref mq = mquad_class();
    Ref result = call_method(mq.get(), ZSTR("_from_mlinexpr"), self);
    return check(PyNumber_InPlaceAdd(result.get(), other));
  }
  if (is_scalar(other) || is_var(other) || is_linexpr(other)) {
    Ref result = call_method(self, ZSTR("copy"));
    return check(PyNumber_InPlaceAdd(result.get(), other));
  }
  return Ref::borrow(Py_NotImplemented);
}

Ref m_radd(Call& c) {
  refuse_complex(c[1], "The operand");
  return check(PyNumber_Add(c[0], c[1]));
}

Ref m_add_compact_mlinexpr(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref s1 = shape_of(self);
  Ref s2 = shape_of(other);
  Ref shape = broadcast_shape(np.get(), s1.get(), s2.get());
  if (!compact(other)) {
    Ref result = to_full_of(self);
    Ref rshape = shape_of(result.get());
    if (check_rc(PyObject_RichCompareBool(shape.get(), rshape.get(), Py_EQ)) == 1)
      return call_method(result.get(), ZSTR("_iadd_full_mlinexpr"), other);
    return call_method(result.get(), ZSTR("_add_full_mlinexpr"), other);
  }
  if (allows_compact(shape.get())) return call_method(self, ZSTR("_add_compact_mlinexpr_compact"), other);
  Ref left = to_full_of(self);
  Ref right = to_full_of(other);
  return call_method(left.get(), ZSTR("_add_full_mlinexpr"), right.get());
}

// The parts of a compact operand joined into one and spread to size rows.
void joined_part(PyObject* np, PyObject* sp, PyObject* e, Py_ssize_t size, PyObject* mats, PyObject* arrs) {
  if (parts_len(e) == 0) return;
  call_method(e, ZSTR("_concat_matmulparts"));
  Ref own = checked_parts(e);
  PyObject* part = PyList_GET_ITEM(own.get(), 0);
  Ref A = Ref::borrow(PyTuple_GET_ITEM(part, 0));
  if (size_of(e) != size) {
    Ref n = from_long(size);
    A = repeat_rows(np, sp, A.get(), n.get());
  }
  Ref arr = getattr(PyTuple_GET_ITEM(part, 1), ZSTR("_vararr"));
  check_rc(PyList_Append(mats, A.get()));
  check_rc(PyList_Append(arrs, arr.get()));
}

// The joined part of e when its matrix is already what joining it with
// nothing would make (a float64 csr_matrix); empty otherwise.
Ref sole_csr_part(PyObject* np, PyObject* sp, PyObject* e) {
  call_method(e, ZSTR("_concat_matmulparts"));
  Ref own = checked_parts(e);
  if (!PyList_Check(own.get()) || PyList_GET_SIZE(own.get()) != 1) return Ref{};
  PyObject* part = PyList_GET_ITEM(own.get(), 0);
  if (!PyTuple_CheckExact(part) || PyTuple_GET_SIZE(part) != 2) return Ref{};
  PyObject* A = PyTuple_GET_ITEM(part, 0);
  Ref csr_class = getattr(sp, ZSTR("csr_matrix"));
  if (reinterpret_cast<PyObject*>(Py_TYPE(A)) != csr_class.get()) return Ref{};
  Ref data = getattr(A, ZSTR("data"));
  Ref dtype = getattr(data.get(), ZSTR("dtype"));
  Ref f64 = getattr(np, ZSTR("float64"));
  if (check_rc(PyObject_RichCompareBool(dtype.get(), f64.get(), Py_EQ)) != 1) return Ref{};
  return Ref::borrow(part);
}

Ref m_add_compact_mlinexpr_compact(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref sp = sparse();
  Ref b1 = field(self, "_const");
  Ref b2 = field(other, "_const");
  Ref sum = check(PyNumber_Add(b1.get(), b2.get()));
  Ref b = np_call(np.get(), "asarray", sum.get());
  Ref bsize = getattr(b.get(), ZSTR("size"));
  Py_ssize_t size = PyLong_AsSsize_t(bsize.get());
  Ref bshape = getattr(b.get(), ZSTR("shape"));
  require(allows_compact(bshape.get()));
  Py_ssize_t l1 = size_of(self), l2 = size_of(other);
  require(l1 == 1 || l1 == size);
  require(l2 == 1 || l2 == size);
  // When only one operand has terms and it already has a row per element,
  // the result holds its joined part as it stands: no copy of the matrix,
  // nor of its variable vector, however long. Parts without a stored entry
  // hold no term (a quadratic expression's linear part over its own
  // variables, before any linear term is added).
  const bool self_terms = holds_entries(self), other_terms = holds_entries(other);
  if (size > 0 && self_terms != other_terms) {
    PyObject* owner = self_terms ? self : other;
    if (size_of(owner) == size)
      if (Ref part = sole_csr_part(np.get(), sp.get(), owner)) {
        Ref parts = check(PyList_New(0));
        check_rc(PyList_Append(parts.get(), part.get()));
        Ref cls = mle_class();
        return new_compact(cls.get(), parts.get(), b.get());
      }
  }
  Ref mats = check(PyList_New(0));
  Ref arrs = check(PyList_New(0));
  // A result without elements holds no part.
  if (size > 0) {
    joined_part(np.get(), sp.get(), self, size, mats.get(), arrs.get());
    joined_part(np.get(), sp.get(), other, size, mats.get(), arrs.get());
  }
  Ref parts = check(PyList_New(0));
  if (PyList_GET_SIZE(mats.get()) > 0) {
    Ref hstack = getattr(sp.get(), ZSTR("hstack"));
    Ref fmt = str("csr");
    Ref A = call_kw(hstack.get(), {mats.get()}, {{ZSTR("format"), fmt.get()}});
    A = csr(sp.get(), np.get(), A.get());
    Ref joined = np_call(np.get(), "concatenate", arrs.get());
    Ref mvar = global(ZSTR("MVar"));
    Ref x = call(mvar.get(), joined.get());
    Ref p = make_part(A.get(), x.get());
    check_rc(PyList_Append(parts.get(), p.get()));
  }
  Ref cls = mle_class();
  return new_compact(cls.get(), parts.get(), b.get());
}

Ref m_add_full_mlinexpr(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  GcPause gc_pause;
  Ref l1 = field(self, "_learr");
  Ref l2 = field(other, "_learr");
  Ref r = check(PyNumber_Add(l1.get(), l2.get()));
  return full_result(np.get(), r.get());
}
Ref m_add_full_ndarray(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  GcPause gc_pause;
  Ref l1 = field(self, "_learr");
  Ref r = check(PyNumber_Add(l1.get(), other));
  return full_result(np.get(), r.get());
}

// self - other for a compact expression of the class itself and a float64
// array of its own shape (the difference a comparison with an array makes):
// the constants in one pass, as b - other is exactly b + (-1.0 * other),
// and self's joined part shared as the sum would share it. Empty when
// another road must decide.
Ref sub_array_sharing(PyObject* self, PyObject* other) {
  Ref cls = mle_class();
  if (Py_TYPE(self) != reinterpret_cast<PyTypeObject*>(cls.get()) || !compact(self) ||
      !keep_compact(cls.get()))
    return Ref{};
  Ref np = numpy();
  Ref ndarray = getattr(np.get(), ZSTR("ndarray"));
  if (reinterpret_cast<PyObject*>(Py_TYPE(other)) != ndarray.get()) return Ref{};
  Ref dtype = getattr(other, ZSTR("dtype"));
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  if (check_rc(PyObject_RichCompareBool(dtype.get(), f64.get(), Py_EQ)) != 1) return Ref{};
  Compact cp = read_compact(self);
  Ref shape = getattr(cp.b.get(), ZSTR("shape"));
  Ref oshape = getattr(other, ZSTR("shape"));
  if (check_rc(PyObject_RichCompareBool(shape.get(), oshape.get(), Py_EQ)) != 1) return Ref{};
  Ref parts = check(PyList_New(0));
  if (parts_len(self) > 0) {
    Ref sp = sparse();
    Ref part = sole_csr_part(np.get(), sp.get(), self);
    if (!part) return Ref{};
    check_rc(PyList_Append(parts.get(), part.get()));
  }
  Ref diff = check(PyNumber_Subtract(cp.b.get(), other));
  Ref b = np_call(np.get(), "asarray", diff.get());
  return new_compact(cls.get(), parts.get(), b.get());
}

Ref m_sub(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  if (Ref shared = sub_array_sharing(self, other)) return shared;
  Ref minus = from_double(-1.0);
  Ref neg = check(PyNumber_Multiply(minus.get(), other));
  return check(PyNumber_Add(self, neg.get()));
}
Ref m_rsub(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref minus = from_double(-1.0);
  Ref neg = check(PyNumber_Multiply(minus.get(), self));
  return check(PyNumber_Add(neg.get(), other));
}
Ref m_isub(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref minus = from_double(-1.0);
  Ref neg = check(PyNumber_Multiply(minus.get(), other));
  return check(PyNumber_InPlaceAdd(self, neg.get()));
}
Ref m_neg(Call& c) {
  Ref minus = from_double(-1.0);
  return check(PyNumber_Multiply(c[0], minus.get()));
}
Ref m_pos(Call& c) { return call_method(c[0], ZSTR("copy")); }

// ---------------------------------------------------------------------------
// In-place addition

Ref m_iadd(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self) && keep_compact(cls.get())) {
    if (is_var(other)) return call_method(self, ZSTR("_iadd_compact_var"), other);
    if (is_linexpr(other)) return call_method(self, ZSTR("_iadd_compact_linexpr"), other);
    if (is_mvar(other)) {
      Ref e = from_mvar_cls(other, false);
      return call_method(self, ZSTR("_iadd_compact_mlinexpr"), e.get());
    }
    if (is_mlinexpr(other)) return call_method(self, ZSTR("_iadd_compact_mlinexpr"), other);
    Ref addend;
    if (is_ndarray(np.get(), other) || is_scalar(other))
      addend = Ref::borrow(other);
    else if (is_sparse(other))
      addend = call_method(other, ZSTR("toarray"));
    if (!addend) return Ref::borrow(Py_NotImplemented);
    Ref b = field(self, "_const");
    // NumPy adds in place and refuses, before writing, an operand that would
    // widen the constants; what it returns is stored back, as += does.
    Ref r = check(PyNumber_InPlaceAdd(b.get(), addend.get()));
    setattr(self, ZSTR("_const"), r.get());
    return Ref::borrow(self);
  }
  convert_to_full(self);
  Ref operand;
  if (is_mlinexpr(other))
    operand = compact(other) ? to_full_of(other) : Ref::borrow(other);
  else if (is_mvar(other))
    operand = from_mvar_cls(other, true);
  else if (is_linexpr(other))
    operand = call_method(cls.get(), ZSTR("_from_linexpr"), other);
  else if (is_var(other))
    operand = call_method(cls.get(), ZSTR("_from_var"), other);
  if (operand) return call_method(self, ZSTR("_iadd_full_mlinexpr"), operand.get());
  if (is_ndarray(np.get(), other)) return call_method(self, ZSTR("_iadd_full_ndarray"), other);
  if (is_sparse(other)) {
    Ref dense = call_method(other, ZSTR("toarray"));
    return call_method(self, ZSTR("_iadd_full_ndarray"), dense.get());
  }
  if (is_scalar(other)) return call_method(self, ZSTR("_iadd_full_scalar"), other);
  return Ref::borrow(Py_NotImplemented);
}

Ref m_iadd_compact_var(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  // An expression without elements takes no part.
  if (size_of(self) == 0) return Ref::borrow(self);
  Ref m = from_long(size_of(self));
  Ref one = from_long(1);
  Ref shape = tuple({m.get(), one.get()});
  Ref ones = np_fn(np.get(), "ones");
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  Ref A = call_kw(ones.get(), {shape.get()}, {{ZSTR("dtype"), f64.get()}});
  Ref sp = sparse();
  A = csr(sp.get(), np.get(), A.get());
  Ref arr = object_array(np.get(), {other}, false);
  Ref mvar = global(ZSTR("MVar"));
  Ref x = call(mvar.get(), arr.get());
  call_method(self, ZSTR("_add_matmul_part"), A.get(), x.get());
  return Ref::borrow(self);
}

Ref m_iadd_compact_linexpr(Call& c) {
  PyObject *self = c[0], *other = c[1];
  if (!is_linexpr(other)) cannot_convert(other);
  Ref np = numpy();
  Ref sp = sparse();
  LinearTerms terms;
  read_linexpr(other, terms);
  Py_ssize_t m = size_of(self);
  std::size_t n = terms.vars.size();
  Ref b = field(self, "_const");
  Ref constant = from_double(terms.constant);
  Ref r = check(PyNumber_InPlaceAdd(b.get(), constant.get()));
  if (m == 0 || n == 0) return Ref::borrow(self);
  // m equal rows of the coefficients, the variables once.
  Ref coeffs = check(PyList_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t k = 0; k < n; ++k)
    PyList_SET_ITEM(coeffs.get(), k, from_double(terms.coeffs[k]).release());
  Ref row = float_array(np.get(), coeffs.get());
  Ref mm = from_long(m);
  Ref nn = from_long(static_cast<long long>(n));
  Ref shape = tuple({mm.get(), nn.get()});
  Ref bt = np_fn(np.get(), "broadcast_to");
  Ref A = call(bt.get(), row.get(), shape.get());
  A = csr(sp.get(), np.get(), A.get());
  std::vector<PyObject*> vars(terms.vars.begin(), terms.vars.end());
  Ref arr = object_array(np.get(), vars, false);
  Ref mvar = global(ZSTR("MVar"));
  Ref x = call(mvar.get(), arr.get());
  call_method(self, ZSTR("_add_matmul_part"), A.get(), x.get());
  return Ref::borrow(self);
}

Ref m_iadd_compact_mlinexpr(Call& c) {
  PyObject *self = c[0], *other = c[1];
  if (compact(other)) return call_method(self, ZSTR("_iadd_compact_mlinexpr_compact"), other);
  Ref tmp = to_full_of(self);
  call_method(tmp.get(), ZSTR("_iadd_full_mlinexpr"), other);
  Ref learr = field(tmp.get(), "_learr");
  setattr(self, ZSTR("_learr"), learr.get());
  setattr(self, ZSTR("_matmulparts"), Py_None);
  setattr(self, ZSTR("_const"), Py_None);
  return Ref::borrow(self);
}

Ref m_iadd_compact_mlinexpr_compact(Call& c) {
  PyObject *self = c[0], *other = c[1];
  require(compact(self) && compact(other));
  Ref np = numpy();
  Ref sp = sparse();
  Ref s1 = shape_of(self);
  Ref s2 = shape_of(other);
  Ref joint = broadcast_shape(np.get(), s1.get(), s2.get());
  Ref b = field(self, "_const");
  Ref ob = field(other, "_const");
  // NumPy refuses, before writing, an operand that would widen self.
  Ref r = check(PyNumber_InPlaceAdd(b.get(), ob.get()));
  Py_ssize_t m = size_of(self);
  if (parts_len(other) == 0 || m == 0) return Ref::borrow(self);
  call_method(other, ZSTR("_concat_matmulparts"));
  Ref own = checked_parts(other);
  PyObject* part = PyList_GET_ITEM(own.get(), 0);
  Ref A = Ref::borrow(PyTuple_GET_ITEM(part, 0));
  if (size_of(other) == 1 && m != 1) {
    Ref mm = from_long(m);
    A = repeat_rows(np.get(), sp.get(), A.get(), mm.get());
    A = csr(sp.get(), np.get(), A.get());
  } else {
    A = call_method(A.get(), ZSTR("copy"));
  }
  Ref x = call_method(PyTuple_GET_ITEM(part, 1), ZSTR("copy"));
  call_method(self, ZSTR("_add_matmul_part"), A.get(), x.get());
  return Ref::borrow(self);
}

Ref m_iadd_full_scalar(Call& c) {
  PyObject *self = c[0], *other = c[1];
  double v = PyFloat_AsDouble(other);
  if (v == -1.0 && PyErr_Occurred()) throw_pending();
  if (v == 0.0) return Ref::borrow(self);
  Ref learr = field(self, "_learr");
  Ref f = from_double(v);
  for (Ref& e : elements(learr.get())) {
    if (!is_linexpr(e.get())) cannot_convert(e.get());
    expr::lin_add_constant(e.get(), f.get());
  }
  return Ref::borrow(self);
}

Ref m_iadd_full_ndarray(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref learr = field(self, "_learr");
  Ref shape = getattr(learr.get(), ZSTR("shape"));
  Ref values = spread_to(np.get(), other, shape.get());
  Ref flat = call_method(values.get(), ZSTR("ravel"));
  Ref list = call_method(flat.get(), ZSTR("tolist"));
  std::vector<Ref> items = elements(learr.get());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!is_linexpr(items[i].get())) cannot_convert(items[i].get());
    expr::lin_add_constant(items[i].get(), PyList_GET_ITEM(list.get(), static_cast<Py_ssize_t>(i)));
  }
  return Ref::borrow(self);
}

Ref m_iadd_full_mlinexpr(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  GcPause gc_pause;
  Ref learr = field(self, "_learr");
  Ref shape = getattr(learr.get(), ZSTR("shape"));
  Ref theirs = field(other, "_learr");
  Ref oshape = getattr(theirs.get(), ZSTR("shape"));
  Ref joint = broadcast_shape(np.get(), shape.get(), oshape.get());
  if (check_rc(PyObject_RichCompareBool(joint.get(), shape.get(), Py_EQ)) != 1)
    raise_format(PyExc_ValueError,
                 "non-broadcastable output operand with shape %S doesn't match the broadcast shape %S",
                 shape.get(), joint.get());
  Ref bt = np_fn(np.get(), "broadcast_to");
  Ref spread = call(bt.get(), theirs.get(), shape.get());
  std::vector<Ref> mine = elements(learr.get());
  std::vector<Ref> src = elements(spread.get());
  // An operand that shares element objects with self is read from a copy,
  // so every element adds the value it had before the loop.
  std::vector<PyObject*> own;
  own.reserve(mine.size());
  for (Ref& e : mine) own.push_back(e.get());
  std::sort(own.begin(), own.end());
  bool aliased = false;
  for (Ref& e : src)
    if (std::binary_search(own.begin(), own.end(), e.get())) {
      aliased = true;
      break;
    }
  if (aliased)
    for (Ref& e : src) {
      if (!is_linexpr(e.get())) cannot_convert(e.get());
      e = expr::lin_copy(e.get());
    }
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (!is_linexpr(mine[i].get())) cannot_convert(mine[i].get());
    if (!is_linexpr(src[i].get())) cannot_convert(src[i].get());
    expr::lin_add(mine[i].get(), src[i].get(), 1.0, nullptr);
  }
  return Ref::borrow(self);
}

// ---------------------------------------------------------------------------
// Element assignment

// The selected elements as an array (a single element as a 0-d array).
Ref selection(PyObject* np, PyObject* learr, PyObject* obj) {
  Ref sel = check(PyObject_GetItem(learr, obj));
  return np_call(np, "asarray", sel.get());
}

// The element takes the content of src: new lists of its own.
void assign_element(PyObject* le, PyObject* src) {
  if (le == src) return;
  if (!is_linexpr(le)) cannot_convert(le);
  expr::lin_clear(le);
  expr::lin_add(le, src, 1.0, nullptr);
}

Ref m_setitem(Call& c) {
  PyObject *self = c[0], *obj = c[1], *value = c[2];
  Ref np = numpy();
  convert_to_full(self);
  if (is_linexpr(value)) return call_method(self, ZSTR("_setitem_linexpr"), obj, value);
  if (is_var(value)) {
    Ref le = expr::lin_from_term(1.0, value);
    return call_method(self, ZSTR("_setitem_linexpr"), obj, le.get());
  }
  if (is_mvar(value) || is_ndarray(np.get(), value))
    return call_method(self, ZSTR("_setitem_iaddable"), obj, value);
  if (is_mlinexpr(value)) {
    Ref v = Ref::borrow(value);
    if (compact(value)) {
      v = call_method(value, ZSTR("copy"));
      convert_to_full(v.get());
    }
    return call_method(self, ZSTR("_setitem_mlinexpr"), obj, v.get());
  }
  if (is_scalar(value)) return call_method(self, ZSTR("_setitem_iaddable"), obj, value);
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  Ref asarray = np_fn(np.get(), "asarray");
  Ref args = tuple({value});
  Ref kwargs = check(PyDict_New());
  check_rc(PyDict_SetItemString(kwargs.get(), "dtype", f64.get()));
  Ref arr = Ref::steal(PyObject_Call(asarray.get(), args.get(), kwargs.get()));
  if (!arr) {
    raise_in_context([&] {
      Ref type_text = check(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(value))));
      raise_format(PyExc_ValueError, "Cannot assign %U to MLinExpr", type_text.get());
    });
  }
  return call_method(self, ZSTR("_setitem_iaddable"), obj, arr.get());
}

Ref m_setitem_linexpr(Call& c) {
  PyObject *self = c[0], *obj = c[1], *value = c[2];
  if (!is_linexpr(value)) cannot_convert(value);
  Ref np = numpy();
  Ref learr = field(self, "_learr");
  Ref sel = selection(np.get(), learr.get(), obj);
  for (Ref& e : elements(sel.get())) assign_element(e.get(), value);
  return none();
}

Ref m_setitem_mlinexpr(Call& c) {
  PyObject *self = c[0], *obj = c[1], *value = c[2];
  Ref np = numpy();
  Ref learr = field(self, "_learr");
  Ref sel = selection(np.get(), learr.get(), obj);
  Ref vlearr = field(value, "_learr");
  Ref match = global(ZSTR("_all_refs_match"));
  Ref same = call(match.get(), sel.get(), vlearr.get());
  if (check_rc(PyObject_IsTrue(same.get())) == 1) return none();
  Ref copy = call_method(value, ZSTR("copy"));
  Ref src = field(copy.get(), "_learr");
  Ref sshape = getattr(sel.get(), ZSTR("shape"));
  Ref vshape = getattr(src.get(), ZSTR("shape"));
  Ref joint = broadcast_shape(np.get(), sshape.get(), vshape.get());
  if (check_rc(PyObject_RichCompareBool(joint.get(), sshape.get(), Py_EQ)) != 1)
    raise_format(PyExc_ValueError,
                 "non-broadcastable output operand with shape %S doesn't match the broadcast shape %S",
                 sshape.get(), joint.get());
  Ref bt = np_fn(np.get(), "broadcast_to");
  Ref spread = call(bt.get(), src.get(), sshape.get());
  std::vector<Ref> targets = elements(sel.get());
  std::vector<Ref> sources = elements(spread.get());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!is_linexpr(sources[i].get())) cannot_convert(sources[i].get());
    if (!is_linexpr(targets[i].get())) cannot_convert(targets[i].get());
    expr::lin_flatten(sources[i].get());
    assign_element(targets[i].get(), sources[i].get());
  }
  return none();
}

Ref m_setitem_iaddable(Call& c) {
  PyObject *self = c[0], *obj = c[1], *value = c[2];
  // A trailing Ellipsis makes NumPy answer with an array even for a single
  // element; an index that holds one already gets none, as NumPy allows one.
  Ref key;
  bool has_ellipsis = obj == Py_Ellipsis;
  if (PyTuple_Check(obj))
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i)
      if (PyTuple_GET_ITEM(obj, i) == Py_Ellipsis) has_ellipsis = true;
  if (has_ellipsis) {
    key = Ref::borrow(obj);
  } else if (PyTuple_CheckExact(obj)) {
    Ref tail = tuple({Py_Ellipsis});
    key = check(PySequence_Concat(obj, tail.get()));
  } else {
    key = tuple({obj, Py_Ellipsis});
  }
  Ref learr = field(self, "_learr");
  Ref sel = check(PyObject_GetItem(learr.get(), key.get()));
  Ref cls = mle_class();
  Ref tmp = new_full(cls.get(), sel.get());
  call_method(tmp.get(), ZSTR("clear"));
  Ref r = check(PyNumber_InPlaceAdd(tmp.get(), value));
  return none();
}

// ---------------------------------------------------------------------------
// Clear and copy

Ref m_clear(Call& c) {
  PyObject* self = c[0];
  return call_method(self, compact(self) ? ZSTR("_clear_compact") : ZSTR("_clear_full"));
}
Ref m_clear_compact(Call& c) {
  PyObject* self = c[0];
  Ref parts = check(PyList_New(0));
  setattr(self, ZSTR("_matmulparts"), parts.get());
  Ref b = field(self, "_const");
  Ref zero = from_double(0.0);
  call_method(b.get(), ZSTR("fill"), zero.get());
  return none();
}
Ref m_clear_full(Call& c) {
  Ref learr = field(c[0], "_learr");
  for (Ref& e : elements(learr.get())) {
    if (!is_linexpr(e.get())) cannot_convert(e.get());
    expr::lin_clear(e.get());
  }
  return none();
}

Ref m_copy(Call& c) {
  PyObject* self = c[0];
  if (compact(self) && keep_compact(self)) return call_method(self, ZSTR("_copy_compact"));
  return call_method(self, ZSTR("_copy_full"));
}
Ref m_copy_compact(Call& c) {
  PyObject* self = c[0];
  Ref cls = mle_class();
  Ref b0 = field(self, "_const");
  Ref b = call_method(b0.get(), ZSTR("copy"));
  Ref parts = check(PyList_New(0));
  if (parts_len(self) > 0) {
    call_method(self, ZSTR("_concat_matmulparts"));
    Ref own = checked_parts(self);
    PyObject* part = PyList_GET_ITEM(own.get(), 0);
    Ref A = call_method(PyTuple_GET_ITEM(part, 0), ZSTR("copy"));
    Ref x = call_method(PyTuple_GET_ITEM(part, 1), ZSTR("copy"));
    Ref p = make_part(A.get(), x.get());
    check_rc(PyList_Append(parts.get(), p.get()));
  }
  return new_compact(cls.get(), parts.get(), b.get());
}
// A compact self reaches this only when the compact form is switched off,
// and is converted in place first.
Ref m_copy_full(Call& c) {
  PyObject* self = c[0];
  Ref np = numpy();
  Ref cls = mle_class();
  convert_to_full(self);
  Ref learr = field(self, "_learr");
  Ref out = copy_full_array(np.get(), learr.get());
  return new_full(cls.get(), out.get());
}

// ---------------------------------------------------------------------------
// Full-form products of a matrix and a variable

// The variables as a two-dimensional grid of borrowed handles (rows x cols),
// a one-dimensional x taken as one column (as_column) or one row.
struct VarGrid {
  std::vector<Ref> items;
  Py_ssize_t rows = 0, cols = 0;
  PyObject* at(Py_ssize_t i, Py_ssize_t j) const {
    return items[static_cast<std::size_t>(i * cols + j)].get();
  }
};
VarGrid var_grid(PyObject* x, bool as_column, bool& was_1d) {
  VarGrid g;
  Ref arr = getattr(x, ZSTR("_vararr"));
  Ref shape = shape_attr(arr.get());
  was_1d = PyTuple_GET_SIZE(shape.get()) == 1;
  if (was_1d) {
    Py_ssize_t k = static_cast<Py_ssize_t>(extent(shape.get(), 0));
    g.rows = as_column ? k : 1;
    g.cols = as_column ? 1 : k;
  } else {
    g.rows = static_cast<Py_ssize_t>(extent(shape.get(), 0));
    g.cols = static_cast<Py_ssize_t>(extent(shape.get(), 1));
  }
  g.items = elements(arr.get());
  return g;
}

// A dense matrix as float64 rows x cols values, a one-dimensional one taken
// as one row (as_row) or one column.
std::vector<double> dense_values(PyObject* np, PyObject* A, bool as_row, bool& was_1d, Py_ssize_t& rows,
                                 Py_ssize_t& cols) {
  Ref arr = f64_c(np, A);
  Ref shape = shape_attr(arr.get());
  was_1d = PyTuple_GET_SIZE(shape.get()) == 1;
  if (was_1d) {
    Py_ssize_t k = static_cast<Py_ssize_t>(extent(shape.get(), 0));
    rows = as_row ? 1 : k;
    cols = as_row ? k : 1;
  } else {
    rows = static_cast<Py_ssize_t>(extent(shape.get(), 0));
    cols = static_cast<Py_ssize_t>(extent(shape.get(), 1));
  }
  ArrayBuffer buf(arr.get(), false);
  const double* v = reinterpret_cast<const double*>(buf.data());
  return std::vector<double>(v, v + buf.count());
}

Ref linexpr_of(const std::vector<double>& coeffs, const std::vector<PyObject*>& vars) {
  for (double v : coeffs)
    if (expr::not_finite(v)) raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Coefficient is Nan or Inf");
  return make_linexpr(0.0, coeffs.data(), vars.data(), vars.size());
}

// The m x n grid of elements, with the axes of one-dimensional operands
// removed, wrapped as a full expression.
Ref full_from_grid(PyObject* cls, std::vector<Ref>& grid, Py_ssize_t m, Py_ssize_t n, bool drop0,
                   bool drop1) {
  Ref np = numpy();
  std::vector<PyObject*> dims;
  Ref mm = from_long(m), nn = from_long(n);
  if (!drop0) dims.push_back(mm.get());
  if (!drop1) dims.push_back(nn.get());
  Ref shape = check(PyTuple_New(static_cast<Py_ssize_t>(dims.size())));
  for (std::size_t i = 0; i < dims.size(); ++i) {
    Py_INCREF(dims[i]);
    PyTuple_SET_ITEM(shape.get(), static_cast<Py_ssize_t>(i), dims[i]);
  }
  Ref out = empty_objects(np.get(), shape.get());
  {
    ArrayBuffer dst(out.get(), true);
    std::size_t i = 0;
    dst.for_each([&](char* p) { store_object(p, grid[i++].get()); });
  }
  return new_full(cls, out.get());
}

// The m-by-n elements of a dense product over k: with the matrix on the
// left (A @ x) element (i, j) is row i of A against column j of the
// variables, otherwise (x @ A) row i of the variables against column j of A.
std::vector<Ref> dense_grid(const std::vector<double>& a, const VarGrid& X, Py_ssize_t m, Py_ssize_t n,
                            Py_ssize_t k, bool matrix_left) {
  std::vector<Ref> grid;
  std::vector<double> coeffs(static_cast<std::size_t>(k));
  std::vector<PyObject*> vars(static_cast<std::size_t>(k));
  for (Py_ssize_t i = 0; i < m; ++i)
    for (Py_ssize_t j = 0; j < n; ++j) {
      for (Py_ssize_t l = 0; l < k; ++l) {
        coeffs[l] = a[static_cast<std::size_t>(matrix_left ? i * k + l : l * n + j)];
        vars[l] = matrix_left ? X.at(l, j) : X.at(i, l);
      }
      grid.push_back(linexpr_of(coeffs, vars));
    }
  return grid;
}

// Element (i, j) of A @ x: row i of A against column j of the variables,
// every position a term.
Ref m_from_matmul_right_ndarray(Call& c) {
  PyObject *cls = c[0], *A = c[1], *x = c[2];
  Ref np = numpy();
  bool a1 = false, x1 = false;
  Py_ssize_t m = 0, k = 0;
  std::vector<double> a = dense_values(np.get(), A, true, a1, m, k);
  VarGrid X = var_grid(x, true, x1);
  Py_ssize_t n = X.cols;
  std::vector<Ref> grid = dense_grid(a, X, m, n, k, true);
  return full_from_grid(cls, grid, m, n, a1, x1);
}

// Element (i, j) of x @ A: row i of the variables against column j of A.
Ref m_from_matmul_left_ndarray(Call& c) {
  PyObject *cls = c[0], *x = c[1], *A = c[2];
  Ref np = numpy();
  bool a1 = false, x1 = false;
  Py_ssize_t k = 0, n = 0;
  VarGrid X = var_grid(x, false, x1);
  std::vector<double> a = dense_values(np.get(), A, false, a1, k, n);
  Py_ssize_t m = X.rows;
  std::vector<Ref> grid = dense_grid(a, X, m, n, k, false);
  return full_from_grid(cls, grid, m, n, x1, a1);
}

// The compressed rows (or columns) of a sparse matrix: pointers and
// positions read as int64, so no index is narrowed, each checked against
// the extents before it is used.
struct Compressed {
  std::vector<std::int64_t> ptr, ind;
  std::vector<double> data;
};
Compressed compressed(PyObject* np, PyObject* M, Py_ssize_t outer, Py_ssize_t inner) {
  Compressed out;
  Ref indptr = int64_array(np, getattr(M, ZSTR("indptr")).get());
  Ref indices = int64_array(np, getattr(M, ZSTR("indices")).get());
  Ref data = f64_c(np, getattr(M, ZSTR("data")).get());
  ArrayBuffer pb(indptr.get(), false), ib(indices.get(), false), db(data.get(), false);
  const auto* p = reinterpret_cast<const std::int64_t*>(pb.data());
  const auto* q = reinterpret_cast<const std::int64_t*>(ib.data());
  const auto* d = reinterpret_cast<const double*>(db.data());
  if (pb.count() != outer + 1) raise(PyExc_ValueError, "sparse matrix pointer array of the wrong length");
  out.ptr.assign(p, p + pb.count());
  out.ind.assign(q, q + ib.count());
  out.data.assign(d, d + db.count());
  for (Py_ssize_t r = 0; r < outer; ++r)
    if (out.ptr[r] < 0 || out.ptr[r + 1] < out.ptr[r] ||
        out.ptr[r + 1] > static_cast<std::int64_t>(out.ind.size()) ||
        out.ptr[r + 1] > static_cast<std::int64_t>(out.data.size()))
      raise(PyExc_IndexError, "sparse row bounds out of range");
  for (std::int64_t v : out.ind)
    if (v < 0 || v >= inner) raise(PyExc_IndexError, "sparse column index out of range");
  return out;
}

// The elements of a sparse product, one compressed line of the matrix at a
// time, its stored entries in stored order. With the matrix on the left
// (A @ x, lines are rows) line p against column q of the variables is
// element (p, q); otherwise (x @ A, lines are columns) row q of the
// variables against line p is element (q, p).
std::vector<Ref> sparse_grid(const Compressed& lines, const VarGrid& X, Py_ssize_t outer, Py_ssize_t other,
                             bool matrix_left) {
  std::vector<Ref> grid(static_cast<std::size_t>(outer * other));
  for (Py_ssize_t p = 0; p < outer; ++p) {
    std::vector<double> coeffs(lines.data.begin() + lines.ptr[p], lines.data.begin() + lines.ptr[p + 1]);
    for (Py_ssize_t q = 0; q < other; ++q) {
      std::vector<PyObject*> vars;
      for (std::int64_t s = lines.ptr[p]; s < lines.ptr[p + 1]; ++s)
        vars.push_back(matrix_left ? X.at(lines.ind[s], q) : X.at(q, lines.ind[s]));
      grid[static_cast<std::size_t>(matrix_left ? p * other + q : q * outer + p)] = linexpr_of(coeffs, vars);
    }
  }
  return grid;
}

// Element (i, j) of A @ x: the stored entries of row i, in stored order,
// against column j of the variables.
Ref m_from_matmul_right_spmatrix(Call& c) {
  PyObject *cls = c[0], *A = c[1], *x = c[2];
  Ref np = numpy();
  Ref sp = sparse();
  Ref f = getattr(sp.get(), ZSTR("csr_matrix"));
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  Ref M = call_kw(f.get(), {A}, {{ZSTR("dtype"), f64.get()}, {ZSTR("copy"), Py_False}});
  Ref mshape = shape_attr(M.get());
  Py_ssize_t m = static_cast<Py_ssize_t>(extent(mshape.get(), 0));
  Py_ssize_t k = static_cast<Py_ssize_t>(extent(mshape.get(), 1));
  bool x1 = false;
  VarGrid X = var_grid(x, true, x1);
  Compressed rows = compressed(np.get(), M.get(), m, k);
  std::vector<Ref> grid = sparse_grid(rows, X, m, X.cols, true);
  return full_from_grid(cls, grid, m, X.cols, false, x1);
}

// Element (i, j) of x @ A: the stored entries of column j, by ascending row,
// against row i of the variables.
Ref m_from_matmul_left_spmatrix(Call& c) {
  PyObject *cls = c[0], *x = c[1], *A = c[2];
  Ref np = numpy();
  Ref sp = sparse();
  Ref f = getattr(sp.get(), ZSTR("csc_matrix"));
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  Ref M = call_kw(f.get(), {A}, {{ZSTR("dtype"), f64.get()}, {ZSTR("copy"), Py_False}});
  Ref sorted = getattr(M.get(), ZSTR("has_sorted_indices"));
  if (check_rc(PyObject_IsTrue(sorted.get())) != 1) M = call_method(M.get(), ZSTR("sorted_indices"));
  Ref mshape = shape_attr(M.get());
  Py_ssize_t k = static_cast<Py_ssize_t>(extent(mshape.get(), 0));
  Py_ssize_t n = static_cast<Py_ssize_t>(extent(mshape.get(), 1));
  bool x1 = false;
  VarGrid X = var_grid(x, false, x1);
  Compressed cols = compressed(np.get(), M.get(), n, k);
  std::vector<Ref> grid = sparse_grid(cols, X, n, X.rows, false);
  return full_from_grid(cls, grid, X.rows, n, x1, false);
}

Ref m_ne(Call&) { raise_zemlor(0, "Inequality constraints not supported"); }

}  // namespace mle

ZEMLORPY_TOPIC(mlinexpr) {
  ClassBuilder cls("MLinExpr", {}, docs::MLinExpr);
  Ref priority = from_long(100);
  cls.data("__array_priority__", priority.get());
  Ref one = from_long(1);
  cls.data("_keep_compact", one.get());
  auto method = [&](const char* name, Impl impl, std::initializer_list<const char*> params) {
    cls.method({.name = name, .impl = impl, .params = params});
  };
  auto classmethod = [&](const char* name, Impl impl, std::initializer_list<const char*> params) {
    cls.classmethod({.name = name, .impl = impl, .params = params});
  };

  // Construction and the two forms.
  cls.method({.name = "__init__",
              .impl = m_init,
              .params = {"self", "wraponly", "matmulparts", "b"},
              .defaults = {none(), none(), none()}});
  cls.property({.name = "_is_compact", .impl = m_is_compact, .params = {"self"}});
  cls.staticmethod({.name = "_allows_compact", .impl = m_allows_compact, .params = {"shape"}});
  cls.classmethod(
      {.name = "zeros", .impl = m_zeros, .params = {"cls", "shape"}, .doc = docs::MLinExpr_zeros});
  classmethod("_zeros_full", m_zeros_full, {"cls", "shape"});
  method("_concat_matmulparts", m_concat, {"self"});
  method("_extract_Axb", m_extract, {"self"});
  method("_convert_to_full", m_convert_to_full, {"self"});
  method("_to_full", m_to_full, {"self"});

  // Factories.
  cls.classmethod({.name = "_from_compact_affine_expr",
                   .impl = m_from_compact_affine_expr,
                   .params = {"cls", "x_left", "A", "x_right", "b"},
                   .defaults = {none(), none(), none(), none()}});
  method("_add_matmul_part", m_add_matmul_part, {"self", "A", "x"});
  classmethod("_from_matmul_right", m_from_matmul_right, {"cls", "A", "x"});
  classmethod("_from_matmul_left", m_from_matmul_left, {"cls", "x", "A"});
  classmethod("_from_matmul_right_ndarray", m_from_matmul_right_ndarray, {"cls", "A", "x"});
  classmethod("_from_matmul_right_spmatrix", m_from_matmul_right_spmatrix, {"cls", "A", "x"});
  classmethod("_from_matmul_left_ndarray", m_from_matmul_left_ndarray, {"cls", "x", "A"});
  classmethod("_from_matmul_left_spmatrix", m_from_matmul_left_spmatrix, {"cls", "x", "A"});
  cls.classmethod({.name = "_from_mvar",
                   .impl = m_from_mvar,
                   .params = {"cls", "fromobj", "force_full"},
                   .defaults = {Ref::borrow(Py_False)}});
  classmethod("_from_mvar_compact", m_from_mvar_compact, {"cls", "x"});
  classmethod("_from_mvar_full", m_from_mvar_full, {"cls", "fromobj"});
  classmethod("_from_var", m_from_var, {"cls", "fromobj"});
  classmethod("_from_linexpr", m_from_linexpr, {"cls", "fromobj"});
  classmethod("_from_linexprs", m_from_linexprs, {"cls", "les"});

  // Text form, shape and element access.
  method("__repr__", m_repr, {"self"});
  cls.property({.name = "ndim", .impl = m_ndim, .params = {"self"}, .doc = docs::MLinExpr_ndim});
  cls.property({.name = "shape", .impl = m_shape, .params = {"self"}, .doc = docs::MLinExpr_shape});
  cls.property({.name = "size", .impl = m_size, .params = {"self"}, .doc = docs::MLinExpr_size});
  cls.property({.name = "_leading_adim", .impl = m_leading_adim, .params = {"self"}});
  cls.method({.name = "item", .impl = m_item, .params = {"self"}, .doc = docs::MLinExpr_item});
  method("__getitem__", m_getitem, {"self", "obj"});
  method("__setitem__", m_setitem, {"self", "obj", "value"});
  method("_setitem_linexpr", m_setitem_linexpr, {"self", "obj", "value"});
  method("_setitem_mlinexpr", m_setitem_mlinexpr, {"self", "obj", "value"});
  method("_setitem_iaddable", m_setitem_iaddable, {"self", "obj", "value"});

  // Addition.
  method("__add__", m_add, {"self", "other"});
  method("_add_compact_mlinexpr", m_add_compact_mlinexpr, {"self", "other"});
  method("_add_compact_mlinexpr_compact", m_add_compact_mlinexpr_compact, {"self", "other"});
  method("_add_full_mlinexpr", m_add_full_mlinexpr, {"self", "other"});
  method("_add_full_ndarray", m_add_full_ndarray, {"self", "other"});
  method("__radd__", m_radd, {"self", "other"});
  method("__iadd__", m_iadd, {"self", "other"});
  method("_iadd_compact_mlinexpr_compact", m_iadd_compact_mlinexpr_compact, {"self", "other"});
  method("_iadd_compact_var", m_iadd_compact_var, {"self", "other"});
  method("_iadd_compact_linexpr", m_iadd_compact_linexpr, {"self", "other"});
  method("_iadd_compact_mlinexpr", m_iadd_compact_mlinexpr, {"self", "other"});
  method("_iadd_full_scalar", m_iadd_full_scalar, {"self", "other"});
  method("_iadd_full_ndarray", m_iadd_full_ndarray, {"self", "other"});
  method("_iadd_full_mlinexpr", m_iadd_full_mlinexpr, {"self", "other"});

  // Subtraction and division.
  method("__sub__", m_sub, {"self", "other"});
  method("__rsub__", m_rsub, {"self", "other"});
  method("__isub__", m_isub, {"self", "other"});
  method("__itruediv__", m_itruediv, {"self", "other"});
  method("__truediv__", m_truediv, {"self", "other"});

  // Element-wise multiplication.
  method("__imul__", m_imul, {"self", "other"});
  method("_imul_compact_scalar", m_imul_compact_scalar, {"self", "value"});
  method("_imul_compact_ndarray", m_imul_compact_ndarray, {"self", "arr"});
  method("_imul_compact_spmatrix", m_imul_compact_spmatrix, {"self", "spmat"});
  method("_imul_full_spmatrix", m_imul_full_spmatrix, {"self", "spmat"});
  method("_imul_scalar", m_imul_scalar, {"self", "other"});
  method("_imul_ndarray", m_imul_ndarray, {"self", "other"});
  method("__mul__", m_mul, {"self", "other"});
  method("_mul_compact_ndarray", m_mul_compact_ndarray, {"self", "other"});
  method("_mul_ndarray_numpy", m_mul_ndarray_numpy, {"self", "other"});
  method("_mul_full_mlinexpr_mvar", m_mul_full_mlinexpr_mvar, {"self", "other"});
  method("__rmul__", m_rmul, {"self", "other"});
  cls.staticmethod({.name = "_split_lin_quad", .impl = m_split_lin_quad, .params = {"mixarr"}});

  // Matrix multiplication.
  method("__matmul__", m_matmul, {"self", "other"});
  method("_matmul_compact_spmatrix_or_ndarray", m_matmul_compact_spmatrix_or_ndarray, {"self", "spmat"});
  method("_matmul_full_spmatrix_or_ndarray", m_matmul_full_spmatrix_or_ndarray, {"self", "other"});
  method("_matmul_compact_mvar", m_matmul_compact_mvar, {"self", "y"});
  method("_matmul_full_mvar", m_matmul_full_mvar, {"self", "y"});
  method("_matmul_compact_mlinexpr", m_matmul_compact_mlinexpr, {"self", "ndle"});
  method("_matmul_compact_mlinexpr_compact", m_matmul_compact_mlinexpr_compact, {"self", "ndle"});
  method("_matmul_full_mlinexpr", m_matmul_full_mlinexpr, {"self", "ndle"});
  method("__rmatmul__", m_rmatmul, {"self", "other"});
  method("_rmatmul_compact_spmatrix_or_ndarray", m_rmatmul_compact_spmatrix_or_ndarray, {"self", "spmat"});
  method("_rmatmul_full_spmatrix_or_ndarray", m_rmatmul_full_spmatrix_or_ndarray, {"self", "other"});
  method("_rmatmul_full_mvar", m_rmatmul_full_mvar, {"self", "y"});
  method("_rmatmul_compact_mvar", m_rmatmul_compact_mvar, {"self", "y"});

  // Sign and comparisons.
  method("__pos__", m_pos, {"self"});
  method("__neg__", m_neg, {"self"});
  method("__le__", m_le, {"self", "rhs"});
  method("__ge__", m_ge, {"self", "rhs"});
  method("__eq__", m_eq, {"self", "rhs"});
  method("__ne__", m_ne, {"self", "rhs"});

  // Whole-expression services.
  cls.method({.name = "clear", .impl = m_clear, .params = {"self"}, .doc = docs::MLinExpr_clear});
  method("_clear_compact", m_clear_compact, {"self"});
  method("_clear_full", m_clear_full, {"self"});
  cls.method(
      {.name = "getConstant", .impl = m_get_constant, .params = {"self"}, .doc = docs::MLinExpr_getConstant});
  cls.method({.name = "copy", .impl = m_copy, .params = {"self"}, .doc = docs::MLinExpr_copy});
  method("_copy_compact", m_copy_compact, {"self"});
  method("_copy_full", m_copy_full, {"self"});
  method("_flatten", m_flatten, {"self"});
  method("_normalize", m_normalize, {"self"});
  cls.method({.name = "sum",
              .impl = m_sum,
              .params = {"self", "axis"},
              .defaults = {none()},
              .doc = docs::MLinExpr_sum});
  cls.method({.name = "getValue", .impl = m_get_value, .params = {"self"}, .doc = docs::MLinExpr_getValue});
  cls.build();
}

}  // namespace zemlorpy::matrix
