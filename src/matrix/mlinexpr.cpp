// MLinExpr: an n-dimensional array of linear expressions, held either in
// the compact form (sparse matrix times one-dimensional MVar parts plus a
// constant array) or in the full form (an object array of LinExpr).
// Operations stay compact wherever their result shape allows it, so that a
// model written as A @ x <= b never makes a Python object per row or term.
#include "docs/mlinexpr_docs.h"
#include "expr.h"
#include "expr_impl.h"
#include "mhandle.h"
#include "mlinexpr.h"
#include "runtime/function.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"

#include <cstdint>
#include <vector>

namespace zemlorpy::matrix {

namespace {

Ref sparse() { return check(PyImport_ImportModule("scipy.sparse")); }
Ref np_fn(PyObject* np, const char* name) { return getattr(np, name); }
Ref mle_class() { return global(ZSTR("MLinExpr")); }

bool is_mle(PyObject* o) { return expr::is_instance_of_global(o, ZSTR("MLinExpr")); }
bool is_mvar(PyObject* o) { return expr::is_instance_of_global(o, ZSTR("MVar")); }
bool is_mquad(PyObject* o) { return expr::is_instance_of_global(o, ZSTR("MQuadExpr")); }

bool is_sparse(PyObject* o) {
  Ref sp = sparse();
  Ref f = getattr(sp.get(), ZSTR("issparse"));
  Ref r = call(f.get(), o);
  return PyObject_IsTrue(r.get()) == 1;
}

bool is_object_dtype(PyObject*, PyObject* arr) {
  Ref dtype = getattr(arr, ZSTR("dtype"));
  Ref kind = getattr(dtype.get(), ZSTR("kind"));
  return PyUnicode_CompareWithASCIIString(kind.get(), "O") == 0;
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

// The part list and constants of a compact expression.
struct Compact {
  Ref parts;  // list of (A, x)
  Ref b;
};
Compact read_compact(PyObject* self) { return {field(self, "_matmulparts"), field(self, "_const")}; }

Ref make_part(PyObject* A, PyObject* x) { return tuple({A, x}); }

// The index array read as int64, whatever integer type SciPy chose.
Ref int64_array(PyObject* np, PyObject* a) {
  Ref f = np_fn(np, "require");
  Ref i64 = getattr(np, ZSTR("int64"));
  Ref c = str("C");
  return call_kw(f.get(), {a}, {{ZSTR("dtype"), i64.get()}, {ZSTR("requirements"), c.get()}});
}
Ref f64_c(PyObject* np, PyObject* a) {
  Ref f = np_fn(np, "require");
  Ref f64 = getattr(np, ZSTR("float64"));
  Ref c = str("C");
  return call_kw(f.get(), {a}, {{ZSTR("dtype"), f64.get()}, {ZSTR("requirements"), c.get()}});
}

// A, x, b of a compact expression with the parts joined: (None, None, b)
// when it holds no part.
Ref extract_axb(PyObject* self) {
  Compact c = read_compact(self);
  Py_ssize_t n = PyList_Size(c.parts.get());
  if (n < 0) throw_pending();
  if (n == 0) return tuple({Py_None, Py_None, c.b.get()});
  PyObject* first = PyList_GET_ITEM(c.parts.get(), 0);
  if (n == 1) return tuple({PyTuple_GET_ITEM(first, 0), PyTuple_GET_ITEM(first, 1), c.b.get()});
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
  return tuple({A.get(), x.get(), c.b.get()});
}

// The full element array of a compact expression: one new LinExpr per
// element, built from the joined rows with no Python-level loop.
Ref compact_to_learr(PyObject* self) {
  Ref np = numpy();
  Ref axb = extract_axb(self);
  PyObject* A = PyTuple_GET_ITEM(axb.get(), 0);
  PyObject* x = PyTuple_GET_ITEM(axb.get(), 1);
  Ref b = f64_c(np.get(), PyTuple_GET_ITEM(axb.get(), 2));
  Ref shape = getattr(b.get(), ZSTR("shape"));
  Ref flat_b = call_method(b.get(), ZSTR("ravel"));
  Ref size_obj = getattr(b.get(), ZSTR("size"));
  Ref out = empty_objects(np.get(), size_obj.get());
  Py_ssize_t m = PyLong_AsSsize_t(size_obj.get());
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
    Ref indptr = int64_array(np.get(), getattr(A, ZSTR("indptr")).get());
    Ref indices = int64_array(np.get(), getattr(A, ZSTR("indices")).get());
    Ref data = f64_c(np.get(), getattr(A, ZSTR("data")).get());
    Ref xarr = getattr(x, ZSTR("_vararr"));
    std::vector<Ref> vars = elements(xarr.get());
    ArrayBuffer pbuf(indptr.get(), false), ibuf(indices.get(), false), dbuf(data.get(), false);
    const auto* ptr = reinterpret_cast<const std::int64_t*>(pbuf.data());
    const auto* ind = reinterpret_cast<const std::int64_t*>(ibuf.data());
    const auto* val = reinterpret_cast<const double*>(dbuf.data());
    if (pbuf.count() != m + 1) raise(PyExc_ValueError, "row count of the expression's matrix");
    std::vector<PyObject*> row_vars;
    for (Py_ssize_t i = 0; i < m; ++i) {
      std::int64_t lo = ptr[i], hi = ptr[i + 1];
      if (lo < 0 || hi < lo || hi > ibuf.count() || hi > dbuf.count())
        raise(PyExc_IndexError, "sparse row bounds out of range");
      row_vars.clear();
      for (std::int64_t k = lo; k < hi; ++k) {
        if (ind[k] < 0 || ind[k] >= static_cast<std::int64_t>(vars.size()))
          raise(PyExc_IndexError, "sparse column index out of range");
        row_vars.push_back(vars[static_cast<std::size_t>(ind[k])].get());
      }
      Ref le = make_linexpr(bval[i], val + lo, row_vars.data(), row_vars.size());
      store_object(slots + i * sizeof(PyObject*), le.get());
    }
  }
  return call_method(out.get(), ZSTR("reshape"), shape.get());
}

// The element array of either form: the compact one converted, the full
// one as held (shared, not copied).
Ref learr_of(PyObject* self) { return compact(self) ? compact_to_learr(self) : field(self, "_learr"); }

// An operand of an element-wise full-form operation.
Ref full_operand(PyObject* other) {
  if (is_mle(other)) return learr_of(other);
  if (is_mvar(other)) {
    Ref arr = getattr(other, ZSTR("_vararr"));
    return arr;
  }
  return Ref::borrow(other);
}

Ref full_result(PyObject* np, PyObject* value) {
  Ref arr = as_object_array(np, value);
  Ref cls = mle_class();
  return new_full(cls.get(), arr.get());
}

// Compact expression rows repeated to a broadcast shape.
Ref broadcast_compact(PyObject* np, PyObject* self, PyObject* shape) {
  Compact c = read_compact(self);
  Ref myshape = getattr(c.b.get(), ZSTR("shape"));
  if (check_rc(PyObject_RichCompareBool(myshape.get(), shape, Py_EQ)) == 1) return Ref::borrow(self);
  Ref size = getattr(c.b.get(), ZSTR("size"));
  Ref arange = np_fn(np, "arange");
  Ref idx = call(arange.get(), size.get());
  idx = call_method(idx.get(), ZSTR("reshape"), myshape.get());
  Ref bt = np_fn(np, "broadcast_to");
  idx = call(bt.get(), idx.get(), shape);
  idx = call_method(idx.get(), ZSTR("ravel"));
  Ref b = call(bt.get(), c.b.get(), shape);
  b = call_method(b.get(), ZSTR("copy"));
  Ref parts = check(PyList_New(0));
  Ref bsize = getattr(b.get(), ZSTR("size"));
  if (PyLong_AsSsize_t(bsize.get()) > 0) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.parts.get()); ++i) {
      PyObject* part = PyList_GET_ITEM(c.parts.get(), i);
      Ref rows = check(PyObject_GetItem(PyTuple_GET_ITEM(part, 0), idx.get()));
      Ref p = make_part(rows.get(), PyTuple_GET_ITEM(part, 1));
      check_rc(PyList_Append(parts.get(), p.get()));
    }
  }
  Ref cls = mle_class();
  return new_compact(cls.get(), parts.get(), b.get());
}

Ref from_mvar(PyObject* cls, PyObject* mv, bool force_full);

// A compact expression for a linear operand, or an empty Ref when it has
// no compact form (full MLinExpr, shapes beyond the compact rule, others).
Ref as_compact(PyObject* np, PyObject* other) {
  Ref cls = mle_class();
  if (is_mle(other)) return compact(other) ? Ref::borrow(other) : Ref();
  if (is_mvar(other)) {
    Ref shape = getattr(other, ZSTR("shape"));
    if (!allows_compact(shape.get())) return Ref();
    return from_mvar(cls.get(), other, false);
  }
  Ref sp = sparse();
  if (is_var(other) || is_linexpr(other)) {
    LinearTerms terms;
    Ref le;
    if (is_var(other)) {
      terms.coeffs.push_back(1.0);
      terms.vars.push_back(other);
    } else {
      read_linexpr(other, terms);
    }
    std::vector<PyObject*> items(terms.vars.begin(), terms.vars.end());
    Ref arr = object_array(np, items, false);
    Ref mvar = global(ZSTR("MVar"));
    Ref x = call(mvar.get(), arr.get());
    Ref coeffs = check(PyList_New(0));
    for (double v : terms.coeffs) {
      Ref f = from_double(v);
      check_rc(PyList_Append(coeffs.get(), f.get()));
    }
    Ref row = check(PyList_New(1));
    PyList_SET_ITEM(row.get(), 0, coeffs.release());
    Ref dense = float_array(np, row.get());
    Ref n = from_long(static_cast<long long>(terms.vars.size()));
    Ref one = from_long(1);
    Ref shape2 = tuple({one.get(), n.get()});
    dense = call_method(dense.get(), ZSTR("reshape"), shape2.get());
    Ref A = csr(sp.get(), np, dense.get());
    Ref parts = check(PyList_New(0));
    Ref p = make_part(A.get(), x.get());
    check_rc(PyList_Append(parts.get(), p.get()));
    Ref b = float_array(np, from_double(terms.constant).get());
    return new_compact(cls.get(), parts.get(), b.get());
  }
  if (is_scalar(other) || (is_ndarray(np, other) && !is_object_dtype(np, other))) {
    Ref b = float_array(np, other);
    b = call_method(b.get(), ZSTR("copy"));
    Ref parts = check(PyList_New(0));
    return new_compact(cls.get(), parts.get(), b.get());
  }
  return Ref();
}

Ref broadcast_shape(PyObject* np, PyObject* a, PyObject* b) {
  Ref f = np_fn(np, "broadcast_shapes");
  return call(f.get(), a, b);
}

Ref add_impl(PyObject* self, PyObject* other) {
  if (is_mquad(other)) return Ref::borrow(Py_NotImplemented);
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self) && keep_compact(cls.get())) {
    Ref o = as_compact(np.get(), other);
    if (o) {
      Ref s1 = shape_of(self);
      Ref s2 = shape_of(o.get());
      Ref shape = broadcast_shape(np.get(), s1.get(), s2.get());
      if (allows_compact(shape.get())) {
        Ref a = broadcast_compact(np.get(), self, shape.get());
        Ref b = broadcast_compact(np.get(), o.get(), shape.get());
        Compact ca = read_compact(a.get()), cb = read_compact(b.get());
        Ref parts = check(PySequence_List(ca.parts.get()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cb.parts.get()); ++i)
          check_rc(PyList_Append(parts.get(), PyList_GET_ITEM(cb.parts.get(), i)));
        Ref sum = check(PyNumber_Add(ca.b.get(), cb.b.get()));
        sum = float_array(np.get(), sum.get());
        return new_compact(cls.get(), parts.get(), sum.get());
      }
    }
  }
  Ref left = learr_of(self);
  Ref right = full_operand(other);
  Ref add = np_fn(np.get(), "add");
  Ref r = call(add.get(), left.get(), right.get());
  return full_result(np.get(), r.get());
}

Ref negate(PyObject* self) {
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self)) {
    Compact c = read_compact(self);
    Ref parts = check(PyList_New(0));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.parts.get()); ++i) {
      PyObject* part = PyList_GET_ITEM(c.parts.get(), i);
      Ref neg = check(PyNumber_Negative(PyTuple_GET_ITEM(part, 0)));
      Ref p = make_part(neg.get(), PyTuple_GET_ITEM(part, 1));
      check_rc(PyList_Append(parts.get(), p.get()));
    }
    Ref b = check(PyNumber_Negative(c.b.get()));
    b = float_array(np.get(), b.get());
    return new_compact(cls.get(), parts.get(), b.get());
  }
  Ref learr = field(self, "_learr");
  Ref neg = np_fn(np.get(), "negative");
  Ref r = call(neg.get(), learr.get());
  return full_result(np.get(), r.get());
}

[[noreturn]] void quadratic_not_available() {
  raise(PyExc_NotImplementedError,
        "Quadratic matrix expressions are not available in this build of zemlorpy");
}

bool is_linear_operand(PyObject* o) {
  return is_var(o) || is_linexpr(o) || is_quadexpr(o) || is_mvar(o) || is_mle(o) || is_mquad(o);
}

// Element-wise product with numbers: the compact form scales its rows.
Ref mul_impl(PyObject* self, PyObject* other) {
  if (is_mquad(other)) return Ref::borrow(Py_NotImplemented);
  if (is_linear_operand(other)) quadratic_not_available();
  Ref np = numpy();
  Ref cls = mle_class();
  Ref operand = Ref::borrow(other);
  if (is_sparse(other)) operand = call_method(other, ZSTR("toarray"));
  bool numeric = is_scalar(operand.get()) ||
                 (is_ndarray(np.get(), operand.get()) && !is_object_dtype(np.get(), operand.get()));
  if (compact(self) && numeric && keep_compact(cls.get())) {
    Ref w = float_array(np.get(), operand.get());
    Ref s1 = shape_of(self);
    Ref wshape = getattr(w.get(), ZSTR("shape"));
    Ref shape = broadcast_shape(np.get(), s1.get(), wshape.get());
    if (allows_compact(shape.get())) {
      Ref a = broadcast_compact(np.get(), self, shape.get());
      Compact ca = read_compact(a.get());
      Ref bt = np_fn(np.get(), "broadcast_to");
      Ref wfull = call(bt.get(), w.get(), shape.get());
      Ref wflat = call_method(wfull.get(), ZSTR("ravel"));
      Ref sp = sparse();
      Ref diags = getattr(sp.get(), ZSTR("diags"));
      Ref fmt = str("csr");
      Ref D = call_kw(diags.get(), {wflat.get()}, {{ZSTR("format"), fmt.get()}});
      Ref parts = check(PyList_New(0));
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ca.parts.get()); ++i) {
        PyObject* part = PyList_GET_ITEM(ca.parts.get(), i);
        Ref scaled = check(PyNumber_MatrixMultiply(D.get(), PyTuple_GET_ITEM(part, 0)));
        scaled = csr(sp.get(), np.get(), scaled.get());
        Ref p = make_part(scaled.get(), PyTuple_GET_ITEM(part, 1));
        check_rc(PyList_Append(parts.get(), p.get()));
      }
      Ref b = check(PyNumber_Multiply(ca.b.get(), wfull.get()));
      b = float_array(np.get(), b.get());
      return new_compact(cls.get(), parts.get(), b.get());
    }
  }
  Ref left = learr_of(self);
  Ref mul = np_fn(np.get(), "multiply");
  Ref r = call(mul.get(), left.get(), operand.get());
  return full_result(np.get(), r.get());
}

// A matrix operand as a CSR matrix of doubles and whether it was 1-d.
Ref matrix_operand(PyObject* np, PyObject* other, bool& one_dim) {
  Ref sp = sparse();
  one_dim = false;
  if (is_sparse(other)) return csr(sp.get(), np, other);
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
  return csr(sp.get(), np, arr.get());
}

// B @ self for a compact 1-d self: every part's matrix is multiplied on the
// left, the constants likewise; a 1-d B gives a 0-d result.
Ref rmatmul_compact(PyObject* np, PyObject* self, PyObject* other) {
  bool one_dim = false;
  Ref B = matrix_operand(np, other, one_dim);
  if (!B) return Ref();
  Ref sp = sparse();
  Compact c = read_compact(self);
  Ref bshape = getattr(B.get(), ZSTR("shape"));
  long long m = PyLong_AsLongLong(PyTuple_GET_ITEM(bshape.get(), 0));
  long long k = PyLong_AsLongLong(PyTuple_GET_ITEM(bshape.get(), 1));
  if (k != size_of(self))
    raise_format(
        PyExc_ValueError,
        "matmul: Input operand 1 has a mismatch in its core dimension 0 (size %lld is different from %lld)",
        static_cast<long long>(size_of(self)), k);
  Ref parts = check(PyList_New(0));
  if (m > 0) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.parts.get()); ++i) {
      PyObject* part = PyList_GET_ITEM(c.parts.get(), i);
      Ref prod = check(PyNumber_MatrixMultiply(B.get(), PyTuple_GET_ITEM(part, 0)));
      prod = csr(sp.get(), np, prod.get());
      Ref p = make_part(prod.get(), PyTuple_GET_ITEM(part, 1));
      check_rc(PyList_Append(parts.get(), p.get()));
    }
  }
  Ref flat = call_method(c.b.get(), ZSTR("ravel"));
  Ref b = check(PyNumber_MatrixMultiply(B.get(), flat.get()));
  b = float_array(np, b.get());
  b = call_method(b.get(), ZSTR("ravel"));
  if (one_dim) {
    Ref empty = check(PyTuple_New(0));
    b = call_method(b.get(), ZSTR("reshape"), empty.get());
  }
  Ref cls = mle_class();
  return new_compact(cls.get(), parts.get(), b.get());
}

bool one_dimensional(PyObject* self) {
  Ref shape = shape_of(self);
  return PyTuple_GET_SIZE(shape.get()) == 1;
}

Ref rmatmul_impl(PyObject* self, PyObject* other) {
  if (is_linear_operand(other)) {
    if (is_mquad(other)) return Ref::borrow(Py_NotImplemented);
    quadratic_not_available();
  }
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self) && keep_compact(cls.get()) && one_dimensional(self)) {
    Ref r = rmatmul_compact(np.get(), self, other);
    if (r) return r;
  }
  Ref operand = is_sparse(other) ? call_method(other, ZSTR("toarray")) : Ref::borrow(other);
  Ref left = learr_of(self);
  Ref mm = np_fn(np.get(), "matmul");
  Ref r = call(mm.get(), operand.get(), left.get());
  return full_result(np.get(), r.get());
}

Ref matmul_impl(PyObject* self, PyObject* other) {
  if (is_linear_operand(other)) {
    if (is_mquad(other)) return Ref::borrow(Py_NotImplemented);
    quadratic_not_available();
  }
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self) && keep_compact(cls.get()) && one_dimensional(self)) {
    // e @ B equals B.T @ e for a 1-d e.
    Ref operand = is_sparse(other) ? Ref::borrow(other) : float_array(np.get(), other);
    Ref ndim = getattr(operand.get(), ZSTR("ndim"));
    long nd = PyLong_AsLong(ndim.get());
    if (nd == 1 || nd == 2) {
      Ref t = getattr(operand.get(), ZSTR("T"));
      Ref r = rmatmul_compact(np.get(), self, t.get());
      if (r) return r;
    }
  }
  Ref operand = is_sparse(other) ? call_method(other, ZSTR("toarray")) : Ref::borrow(other);
  Ref left = learr_of(self);
  Ref mm = np_fn(np.get(), "matmul");
  Ref r = call(mm.get(), left.get(), operand.get());
  return full_result(np.get(), r.get());
}

Ref from_mvar(PyObject* cls, PyObject* mv, bool force_full) {
  Ref np = numpy();
  Ref shape = getattr(mv, ZSTR("shape"));
  if (!force_full && keep_compact(cls) && allows_compact(shape.get())) {
    Ref sp = sparse();
    Ref arr = getattr(mv, ZSTR("_vararr"));
    Ref flat = call_method(arr.get(), ZSTR("ravel"));
    Ref mvar = global(ZSTR("MVar"));
    Ref x = call(mvar.get(), flat.get());
    Ref size = getattr(arr.get(), ZSTR("size"));
    Ref zeros = np_fn(np.get(), "zeros");
    Ref b = call(zeros.get(), shape.get());
    Ref parts = check(PyList_New(0));
    if (PyLong_AsSsize_t(size.get()) > 0) {
      Ref eye = getattr(sp.get(), ZSTR("eye"));
      Ref fmt = str("csr");
      Ref A = call_kw(eye.get(), {size.get()}, {{ZSTR("format"), fmt.get()}});
      A = csr(sp.get(), np.get(), A.get());
      Ref p = make_part(A.get(), x.get());
      check_rc(PyList_Append(parts.get(), p.get()));
    }
    return new_compact(cls, parts.get(), b.get());
  }
  Ref arr = getattr(mv, ZSTR("_vararr"));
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
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(parts.get()); ++i) {
    Ref items = check(PySequence_Tuple(PySequence_Fast_GET_ITEM(parts.get(), i)));
    if (PyTuple_GET_SIZE(items.get()) != 2) raise(PyExc_ValueError, "expected a part of two items (A, x)");
    PyObject *A = PyTuple_GET_ITEM(items.get(), 0), *x = PyTuple_GET_ITEM(items.get(), 1);
    require(check_rc(PyObject_IsInstance(A, csr_class.get())) == 1);
    Ref dtype = getattr(getattr(A, ZSTR("data")).get(), ZSTR("dtype"));
    require(check_rc(PyObject_RichCompareBool(dtype.get(), f64.get(), Py_EQ)) == 1);
    Ref shape = getattr(A, ZSTR("shape"));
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
  PyObject* self = c[0];
  Ref axb = extract_axb(self);
  Compact cp = read_compact(self);
  if (PyList_GET_SIZE(cp.parts.get()) > 1) {
    Ref p = make_part(PyTuple_GET_ITEM(axb.get(), 0), PyTuple_GET_ITEM(axb.get(), 1));
    Ref one = check(PyList_New(0));
    check_rc(PyList_Append(one.get(), p.get()));
    check_rc(PyList_SetSlice(cp.parts.get(), 0, PY_SSIZE_T_MAX, one.get()));
  }
  return none();
}

Ref m_extract(Call& c) {
  if (!compact(c[0])) raise_assert();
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
  Ref rows = getattr(A, ZSTR("shape"));
  long long m = PyLong_AsLongLong(PyTuple_GET_ITEM(rows.get(), 0));
  if (m != size_of(self)) raise_assert();
  Compact cp = read_compact(self);
  if (m == 0) return none();
  Ref p = make_part(A, x);
  check_rc(PyList_Append(cp.parts.get(), p.get()));
  return none();
}

Ref m_from_mvar(Call& c) {
  PyObject *cls = c[0], *fromobj = c[1], *force_full = c[2];
  return from_mvar(cls, fromobj, PyObject_IsTrue(force_full) == 1);
}

Ref m_from_matmul_right(Call& c) {
  // A @ x
  PyObject *A = c[1], *x = c[2];
  Ref e = call_method(x, ZSTR("_toexpr"));
  return rmatmul_impl(e.get(), A);
}
Ref m_from_matmul_left(Call& c) {
  PyObject *x = c[1], *A = c[2];
  Ref e = call_method(x, ZSTR("_toexpr"));
  return matmul_impl(e.get(), A);
}

Ref m_from_linexprs(Call& c) {
  PyObject *cls = c[0], *les = c[1];
  Ref np = numpy();
  Ref array = np_fn(np.get(), "array");
  Ref o = str("O");
  Ref arr = call_kw(array.get(), {les}, {{ZSTR("dtype"), o.get()}});
  Ref out = copy_full_array(np.get(), arr.get());
  return new_full(cls, out.get());
}

Ref m_from_linexpr(Call& c) {
  PyObject *cls = c[0], *fromobj = c[1];
  Ref np = numpy();
  Ref copy = call_method(fromobj, ZSTR("copy"));
  Ref arr = object_array(np.get(), {copy.get()}, true);
  return new_full(cls, arr.get());
}

Ref m_from_var(Call& c) {
  PyObject *cls = c[0], *fromobj = c[1];
  Ref np = numpy();
  double one = 1.0;
  Ref le = make_linexpr(0.0, &one, &fromobj, 1);
  Ref arr = object_array(np.get(), {le.get()}, true);
  return new_full(cls, arr.get());
}

// A new LinExpr holding a number, a Var or a copy of a LinExpr.
Ref lin_construct_value(PyObject* value) {
  if (is_linexpr(value)) return call_method(value, ZSTR("copy"));
  if (is_var(value)) {
    double one = 1.0;
    return make_linexpr(0.0, &one, &value, 1);
  }
  if (is_scalar(value)) {
    Ref f = check(PyNumber_Float(value));
    return make_linexpr(PyFloat_AsDouble(f.get()), nullptr, nullptr, 0);
  }
  Ref type_name = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
  raise_format(PyExc_TypeError, "Cannot convert %.200s to %.200s", PyUnicode_AsUTF8(type_name.get()),
               "LinExpr");
}

Ref element_text(Call& c) {
  Ref text = check(PyObject_Str(c[0]));
  return check(PyUnicode_FromFormat(" %U", text.get()));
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
  Ref learr = learr_of(self);
  // Each element is shown after one blank, through NumPy's own layout.
  Ref formatter = check(PyDict_New());
  Ref text_of =
      make_function({.name = "element_text", .impl = element_text, .params = {"o"}}, "MLinExpr.__repr__.");
  check_rc(PyDict_SetItemString(formatter.get(), "object", text_of.get()));
  Ref printoptions = np_fn(np.get(), "printoptions");
  Ref ctx = call_kw(printoptions.get(), {}, {{ZSTR("formatter"), formatter.get()}});
  call_method(ctx.get(), ZSTR("__enter__"));
  Ref text = Ref::steal(PyObject_Repr(learr.get()));
  if (!text) {
    keeping_pending([&] { call_method(ctx.get(), ZSTR("__exit__"), Py_None, Py_None, Py_None); });
    throw_pending();
  }
  call_method(ctx.get(), ZSTR("__exit__"), Py_None, Py_None, Py_None);
  Py_ssize_t len = PyUnicode_GetLength(text.get());
  Py_ssize_t comma = PyUnicode_FindChar(text.get(), ',', 0, len, -1);
  if (comma == -2) throw_pending();
  Ref cut = check(PyUnicode_Substring(text.get(), 0, comma >= 0 ? comma : len));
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

Ref m_item(Call& c) {
  PyObject* self = c[0];
  if (size_of(self) != 1) raise(PyExc_ValueError, "can only convert an array of size 1 to a Python scalar");
  Ref learr = learr_of(self);
  if (!compact(self)) {
    Ref item = call_method(learr.get(), ZSTR("item"));
    return item;
  }
  return call_method(learr.get(), ZSTR("item"));
}

// A selection shares the element objects only when it shares memory with
// the element array; anything else is copied element by element.
Ref m_getitem(Call& c) {
  PyObject *self = c[0], *obj = c[1];
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self) && keep_compact(cls.get())) {
    Compact cp = read_compact(self);
    Ref size = getattr(cp.b.get(), ZSTR("size"));
    Ref arange = np_fn(np.get(), "arange");
    Ref idx = call(arange.get(), size.get());
    Ref shape = getattr(cp.b.get(), ZSTR("shape"));
    idx = call_method(idx.get(), ZSTR("reshape"), shape.get());
    Ref sel = check(PyObject_GetItem(idx.get(), obj));
    Ref asarray = np_fn(np.get(), "asarray");
    sel = call(asarray.get(), sel.get());
    Ref sshape = getattr(sel.get(), ZSTR("shape"));
    if (allows_compact(sshape.get())) {
      Ref flat = call_method(sel.get(), ZSTR("ravel"));
      Ref b = check(PyObject_GetItem(cp.b.get(), obj));
      Ref array = np_fn(np.get(), "array");
      Ref f64 = getattr(np.get(), ZSTR("float64"));
      b = call_kw(array.get(), {b.get()}, {{ZSTR("dtype"), f64.get()}});
      Ref parts = check(PyList_New(0));
      Ref nsel = getattr(flat.get(), ZSTR("size"));
      if (PyLong_AsSsize_t(nsel.get()) > 0) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cp.parts.get()); ++i) {
          PyObject* part = PyList_GET_ITEM(cp.parts.get(), i);
          Ref rows = check(PyObject_GetItem(PyTuple_GET_ITEM(part, 0), flat.get()));
          Ref p = make_part(rows.get(), PyTuple_GET_ITEM(part, 1));
          check_rc(PyList_Append(parts.get(), p.get()));
        }
      }
      return new_compact(cls.get(), parts.get(), b.get());
    }
  }
  Ref learr = learr_of(self);
  Ref sel = check(PyObject_GetItem(learr.get(), obj));
  if (!is_ndarray(np.get(), sel.get())) {
    Ref arr = object_array(np.get(), {sel.get()}, true);
    return new_full(cls.get(), arr.get());
  }
  Ref share = np_fn(np.get(), "may_share_memory");
  Ref shares = call(share.get(), sel.get(), learr.get());
  if (compact(self) || PyObject_IsTrue(shares.get()) != 1) sel = copy_full_array(np.get(), sel.get());
  return new_full(cls.get(), sel.get());
}

// Assignment works on the full form: self is converted in place, and every
// assigned element is a new LinExpr, so no element is shared with value.
Ref m_setitem(Call& c) {
  PyObject *self = c[0], *obj = c[1], *value = c[2];
  Ref np = numpy();
  if (compact(self)) {
    Ref learr = compact_to_learr(self);
    setattr(self, ZSTR("_learr"), learr.get());
    setattr(self, ZSTR("_matmulparts"), Py_None);
    setattr(self, ZSTR("_const"), Py_None);
  }
  Ref learr = field(self, "_learr");
  Ref selected = check(PyObject_GetItem(learr.get(), obj));
  Ref asarray = np_fn(np.get(), "asarray");
  Ref sel_shape =
      is_ndarray(np.get(), selected.get()) ? getattr(selected.get(), ZSTR("shape")) : check(PyTuple_New(0));
  Ref src;
  if (is_mle(value)) {
    src = learr_of(value);
  } else if (is_mvar(value)) {
    src = getattr(value, ZSTR("_vararr"));
  } else if (is_var(value) || is_linexpr(value) || is_scalar(value)) {
    Ref le = lin_construct_value(value);
    src = object_array(np.get(), {le.get()}, true);
  } else if (is_ndarray(np.get(), value)) {
    src = Ref::borrow(value);
  } else {
    Ref type_name = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
    raise_format(PyExc_TypeError, "Cannot convert %.200s to %.200s", PyUnicode_AsUTF8(type_name.get()),
                 "LinExpr");
  }
  Ref bt = np_fn(np.get(), "broadcast_to");
  Ref spread = call(bt.get(), src.get(), sel_shape.get());
  Ref out = empty_objects(np.get(), sel_shape.get());
  {
    std::vector<Ref> items = elements(spread.get());
    ArrayBuffer dst(out.get(), true);
    std::size_t i = 0;
    dst.for_each([&](char* p) {
      Ref le = lin_construct_value(items[i++].get());
      store_object(p, le.get());
    });
  }
  if (!is_ndarray(np.get(), selected.get())) {
    Ref item = call_method(out.get(), ZSTR("item"));
    check_rc(PyObject_SetItem(learr.get(), obj, item.get()));
  } else {
    check_rc(PyObject_SetItem(learr.get(), obj, out.get()));
  }
  return none();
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
Ref m_from_mvar_compact(Call& c) { return from_mvar(c[0], c[1], false); }
Ref m_from_mvar_full(Call& c) { return from_mvar(c[0], c[1], true); }

Ref m_add(Call& c) { return add_impl(c[0], c[1]); }

// Takes the result of an operation into self. The result is computed in
// full before self changes, so an operand that shares elements with self
// (E += E[0]) reads the old values. The part list, the constant array and
// the element array keep their identity: views of them see the change.
Ref adopt(PyObject* self, PyObject* result) {
  if (result == Py_NotImplemented) return Ref::borrow(result);
  Ref np = numpy();
  Ref mine = shape_of(self);
  Ref theirs = shape_of(result);
  if (check_rc(PyObject_RichCompareBool(mine.get(), theirs.get(), Py_EQ)) != 1)
    raise_format(PyExc_ValueError,
                 "non-broadcastable output operand with shape %S doesn't match the broadcast shape %S",
                 mine.get(), theirs.get());
  Ref ellipsis = Ref::borrow(Py_Ellipsis);
  if (compact(self) && compact(result)) {
    Compact cs = read_compact(self), cr = read_compact(result);
    check_rc(PyList_SetSlice(cs.parts.get(), 0, PY_SSIZE_T_MAX, cr.parts.get()));
    check_rc(PyObject_SetItem(cs.b.get(), ellipsis.get(), cr.b.get()));
    return Ref::borrow(self);
  }
  Ref learr = learr_of(result);
  if (compact(self)) {
    setattr(self, ZSTR("_learr"), learr.get());
    setattr(self, ZSTR("_matmulparts"), Py_None);
    setattr(self, ZSTR("_const"), Py_None);
    return Ref::borrow(self);
  }
  Ref own = field(self, "_learr");
  check_rc(PyObject_SetItem(own.get(), ellipsis.get(), learr.get()));
  return Ref::borrow(self);
}

Ref m_iadd(Call& c) {
  Ref r = add_impl(c[0], c[1]);
  return adopt(c[0], r.get());
}
Ref m_isub(Call& c) {
  Ref r = check(PyNumber_Subtract(c[0], c[1]));
  return adopt(c[0], r.get());
}
Ref m_imul(Call& c) {
  Ref r = mul_impl(c[0], c[1]);
  return adopt(c[0], r.get());
}
Ref m_itruediv(Call& c) {
  Ref r = check(PyNumber_TrueDivide(c[0], c[1]));
  return adopt(c[0], r.get());
}
Ref m_sub(Call& c) {
  PyObject *self = c[0], *other = c[1];
  if (is_mquad(other)) return Ref::borrow(Py_NotImplemented);
  Ref neg = check(PyNumber_Negative(other));
  return add_impl(self, neg.get());
}
Ref m_rsub(Call& c) {
  Ref neg = negate(c[0]);
  return add_impl(neg.get(), c[1]);
}
Ref m_pos(Call& c) { return Ref::borrow(c[0]); }
Ref m_neg(Call& c) { return negate(c[0]); }

Ref compare(PyObject* self, const char* sense, PyObject* rhs) {
  Ref s = str(sense);
  return make_tempconstr(self, s.get(), rhs);
}
Ref m_le(Call& c) { return compare(c[0], "<", c[1]); }
Ref m_ge(Call& c) { return compare(c[0], ">", c[1]); }
Ref m_eq(Call& c) { return compare(c[0], "=", c[1]); }
Ref m_ne(Call&) { return Ref::borrow(Py_NotImplemented); }

Ref m_mul(Call& c) { return mul_impl(c[0], c[1]); }
Ref m_truediv(Call& c) {
  PyObject *self = c[0], *other = c[1];
  if (is_linear_operand(other)) return Ref::borrow(Py_NotImplemented);
  Ref np = numpy();
  Ref w = float_array(np.get(), other);
  Ref one = from_double(1.0);
  Ref inv = check(PyNumber_TrueDivide(one.get(), w.get()));
  return mul_impl(self, inv.get());
}
Ref m_matmul(Call& c) { return matmul_impl(c[0], c[1]); }
Ref m_rmatmul(Call& c) { return rmatmul_impl(c[0], c[1]); }

Ref m_clear(Call& c) {
  PyObject* self = c[0];
  if (compact(self)) {
    Compact cp = read_compact(self);
    check_rc(PyList_SetSlice(cp.parts.get(), 0, PY_SSIZE_T_MAX, nullptr));
    Ref zero = from_double(0.0);
    Ref ellipsis = Ref::borrow(Py_Ellipsis);
    check_rc(PyObject_SetItem(cp.b.get(), ellipsis.get(), zero.get()));
    return none();
  }
  Ref learr = field(self, "_learr");
  for (Ref& e : elements(learr.get())) call_method(e.get(), ZSTR("clear"));
  return none();
}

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

Ref m_copy(Call& c) {
  PyObject* self = c[0];
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self) && keep_compact(self)) {
    Compact cp = read_compact(self);
    Ref parts = check(PySequence_List(cp.parts.get()));
    Ref b = call_method(cp.b.get(), ZSTR("copy"));
    return new_compact(cls.get(), parts.get(), b.get());
  }
  Ref learr = learr_of(self);
  Ref out = compact(self) ? learr : copy_full_array(np.get(), learr.get());
  return new_full(cls.get(), out.get());
}

// Sums along an axis by one aggregation matrix, so the compact form stays
// compact whatever the axis.
Ref m_sum(Call& c) {
  PyObject *self = c[0], *axis = c[1];
  Ref np = numpy();
  Ref cls = mle_class();
  if (compact(self)) {
    Compact cp = read_compact(self);
    Ref sp = sparse();
    Ref shape = getattr(cp.b.get(), ZSTR("shape"));
    Ref size = getattr(cp.b.get(), ZSTR("size"));
    Ref sum = getattr(cp.b.get(), ZSTR("sum"));
    Ref b = call_kw(sum.get(), {}, {{ZSTR("axis"), axis}});
    b = float_array(np.get(), b.get());
    Ref bshape = getattr(b.get(), ZSTR("shape"));
    Ref bsize = getattr(b.get(), ZSTR("size"));
    Ref arange = np_fn(np.get(), "arange");
    Ref out_idx = call(arange.get(), bsize.get());
    if (axis == Py_None) {
      Ref zeros = np_fn(np.get(), "zeros");
      Ref i64 = getattr(np.get(), ZSTR("int64"));
      out_idx = call_kw(zeros.get(), {size.get()}, {{ZSTR("dtype"), i64.get()}});
    } else {
      out_idx = call_method(out_idx.get(), ZSTR("reshape"), bshape.get());
      Ref expand = np_fn(np.get(), "expand_dims");
      out_idx = call(expand.get(), out_idx.get(), axis);
      Ref bt = np_fn(np.get(), "broadcast_to");
      out_idx = call(bt.get(), out_idx.get(), shape.get());
      out_idx = call_method(out_idx.get(), ZSTR("ravel"));
    }
    Ref cols = call(arange.get(), size.get());
    Ref ones = np_fn(np.get(), "ones");
    Ref vals = call(ones.get(), size.get());
    Ref pair = tuple({out_idx.get(), cols.get()});
    Ref data = tuple({vals.get(), pair.get()});
    Ref gshape = tuple({bsize.get(), size.get()});
    Ref f = getattr(sp.get(), ZSTR("csr_matrix"));
    Ref G = call_kw(f.get(), {data.get()}, {{ZSTR("shape"), gshape.get()}});
    Ref parts = check(PyList_New(0));
    if (PyLong_AsSsize_t(bsize.get()) > 0) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cp.parts.get()); ++i) {
        PyObject* part = PyList_GET_ITEM(cp.parts.get(), i);
        Ref prod = check(PyNumber_MatrixMultiply(G.get(), PyTuple_GET_ITEM(part, 0)));
        prod = csr(sp.get(), np.get(), prod.get());
        Ref p = make_part(prod.get(), PyTuple_GET_ITEM(part, 1));
        check_rc(PyList_Append(parts.get(), p.get()));
      }
    }
    if (!allows_compact(bshape.get())) {
      Ref tmp = new_compact(cls.get(), parts.get(), b.get());
      Ref learr = compact_to_learr(tmp.get());
      return new_full(cls.get(), learr.get());
    }
    return new_compact(cls.get(), parts.get(), b.get());
  }
  Ref learr = field(self, "_learr");
  Ref reduce = getattr(getattr(np.get(), ZSTR("add")).get(), ZSTR("reduce"));
  Ref zero = make_linexpr(0.0, nullptr, nullptr, 0);
  Ref r = call_kw(reduce.get(), {learr.get()}, {{ZSTR("axis"), axis}, {ZSTR("initial"), zero.get()}});
  r = as_object_array(np.get(), r.get());
  Ref out = copy_full_array(np.get(), r.get());
  return new_full(cls.get(), out.get());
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

}  // namespace

// MVar's operators: the variable becomes an expression first.
Ref mvar_toexpr(PyObject* self) {
  Ref cls = mle_class();
  return from_mvar(cls.get(), self, false);
}
Ref mvar_add(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  return add_impl(e.get(), other);
}
Ref mvar_sub(PyObject* self, PyObject* other) {
  if (is_mquad(other)) return Ref::borrow(Py_NotImplemented);
  Ref e = mvar_toexpr(self);
  Ref neg = check(PyNumber_Negative(other));
  return add_impl(e.get(), neg.get());
}
Ref mvar_rsub(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  Ref neg = negate(e.get());
  return add_impl(neg.get(), other);
}
Ref mvar_neg(PyObject* self) {
  Ref e = mvar_toexpr(self);
  return negate(e.get());
}
Ref mvar_mul(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  return mul_impl(e.get(), other);
}
Ref mvar_truediv(PyObject* self, PyObject* other) {
  if (is_linear_operand(other)) return Ref::borrow(Py_NotImplemented);
  Ref np = numpy();
  Ref w = float_array(np.get(), other);
  Ref one = from_double(1.0);
  Ref inv = check(PyNumber_TrueDivide(one.get(), w.get()));
  return mvar_mul(self, inv.get());
}
Ref mvar_matmul(PyObject* self, PyObject* other) {
  Ref e = mvar_toexpr(self);
  return matmul_impl(e.get(), other);
}
Ref mvar_rmatmul(PyObject* self, PyObject* other) {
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
  return rmatmul_impl(e.get(), other);
}
Ref mvar_sum(PyObject* self, PyObject* axis) {
  Ref e = mvar_toexpr(self);
  return call_method(e.get(), ZSTR("sum"), axis);
}
Ref mvar_compare(PyObject* self, const char* sense, PyObject* rhs) { return compare(self, sense, rhs); }

namespace {

// The compact builder: one product of a matrix and a variable (either
// side), plus a constant.
Ref m_from_compact_affine_expr(Call& c) {
  PyObject *cls = c[0], *x_left = c[1], *A = c[2], *x_right = c[3], *b = c[4];
  Ref np = numpy();
  if (x_left != Py_None && x_right != Py_None)
    raise(PyExc_ValueError, "Matmul expression has too many variables");
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  Ref array = np_fn(np.get(), "array");
  auto constant = [&](PyObject* value) {
    return call_kw(array.get(), {value}, {{ZSTR("copy"), Py_True}, {ZSTR("dtype"), f64.get()}});
  };
  if (x_left == Py_None && x_right == Py_None) {
    if (A != Py_None) raise(PyExc_ValueError, "Matmul expression has no variables");
    Ref zero = from_long(0);
    Ref bb = constant(b == Py_None ? zero.get() : b);
    Ref parts = check(PyList_New(0));
    return new_compact(cls, parts.get(), bb.get());
  }
  PyObject* x = x_right != Py_None ? x_right : x_left;
  Ref xshape = getattr(x, ZSTR("shape"));
  if (!allows_compact(xshape.get())) {
    Ref text = check(PyObject_Str(xshape.get()));
    raise_format(PyExc_ValueError, "%s variable's shape %U is not compact",
                 x_right != Py_None ? "Right" : "Left", text.get());
  }
  Ref flat = call_method(getattr(x, ZSTR("_vararr")).get(), ZSTR("reshape"), from_long(-1).get());
  Ref mvar = global(ZSTR("MVar"));
  Ref x1 = call(mvar.get(), flat.get());
  Ref product = x_right != Py_None ? mvar_rmatmul(x1.get(), A) : mvar_matmul(x1.get(), A);
  if (b == Py_None) return product;
  Ref bb = constant(b);
  Ref pshape = shape_of(product.get());
  Ref bshape = getattr(bb.get(), ZSTR("shape"));
  Ref shape = broadcast_shape(np.get(), pshape.get(), bshape.get());
  if (!allows_compact(shape.get())) {
    Ref text = check(PyObject_Str(shape.get()));
    raise_format(PyExc_ValueError, "Compact state cannot have shape %U", text.get());
  }
  return add_impl(product.get(), bb.get());
}

}  // namespace

ZEMLORPY_TOPIC(mlinexpr) {
  ClassBuilder cls("MLinExpr", {}, docs::MLinExpr);
  Ref priority = from_long(100);
  cls.data("__array_priority__", priority.get());
  Ref one = from_long(1);
  cls.data("_keep_compact", one.get());
  cls.method({.name = "__init__",
              .impl = m_init,
              .params = {"self", "wraponly", "matmulparts", "b"},
              .defaults = {none(), none(), none()}});
  cls.property({.name = "_is_compact", .impl = m_is_compact, .params = {"self"}});
  cls.staticmethod({.name = "_allows_compact", .impl = m_allows_compact, .params = {"shape"}});
  cls.classmethod(
      {.name = "zeros", .impl = m_zeros, .params = {"cls", "shape"}, .doc = docs::MLinExpr_zeros});
  cls.classmethod({.name = "_zeros_full", .impl = m_zeros_full, .params = {"cls", "shape"}});
  cls.method({.name = "_concat_matmulparts", .impl = m_concat, .params = {"self"}});
  cls.method({.name = "_extract_Axb", .impl = m_extract, .params = {"self"}});
  cls.method({.name = "_convert_to_full", .impl = m_convert_to_full, .params = {"self"}});
  cls.method({.name = "_to_full", .impl = m_to_full, .params = {"self"}});
  cls.classmethod({.name = "_from_compact_affine_expr",
                   .impl = m_from_compact_affine_expr,
                   .params = {"cls", "x_left", "A", "x_right", "b"},
                   .defaults = {none(), none(), none(), none()}});
  cls.method({.name = "_add_matmul_part", .impl = m_add_matmul_part, .params = {"self", "A", "x"}});
  cls.classmethod({.name = "_from_matmul_right", .impl = m_from_matmul_right, .params = {"cls", "A", "x"}});
  cls.classmethod({.name = "_from_matmul_left", .impl = m_from_matmul_left, .params = {"cls", "x", "A"}});
  cls.classmethod({.name = "_from_mvar",
                   .impl = m_from_mvar,
                   .params = {"cls", "fromobj", "force_full"},
                   .defaults = {Ref::borrow(Py_False)}});
  cls.classmethod({.name = "_from_mvar_compact", .impl = m_from_mvar_compact, .params = {"cls", "x"}});
  cls.classmethod({.name = "_from_mvar_full", .impl = m_from_mvar_full, .params = {"cls", "fromobj"}});
  cls.classmethod({.name = "_from_var", .impl = m_from_var, .params = {"cls", "fromobj"}});
  cls.classmethod({.name = "_from_linexpr", .impl = m_from_linexpr, .params = {"cls", "fromobj"}});
  cls.classmethod({.name = "_from_linexprs", .impl = m_from_linexprs, .params = {"cls", "les"}});
  cls.method({.name = "__repr__", .impl = m_repr, .params = {"self"}});
  cls.property({.name = "ndim", .impl = m_ndim, .params = {"self"}, .doc = docs::MLinExpr_ndim});
  cls.property({.name = "shape", .impl = m_shape, .params = {"self"}, .doc = docs::MLinExpr_shape});
  cls.property({.name = "size", .impl = m_size, .params = {"self"}, .doc = docs::MLinExpr_size});
  cls.property({.name = "_leading_adim", .impl = m_leading_adim, .params = {"self"}});
  cls.method({.name = "item", .impl = m_item, .params = {"self"}, .doc = docs::MLinExpr_item});
  cls.method({.name = "__getitem__", .impl = m_getitem, .params = {"self", "obj"}});
  cls.method({.name = "__setitem__", .impl = m_setitem, .params = {"self", "obj", "value"}});
  cls.method({.name = "__add__", .impl = m_add, .params = {"self", "other"}});
  cls.method({.name = "__radd__", .impl = m_add, .params = {"self", "other"}});
  cls.method({.name = "__iadd__", .impl = m_iadd, .params = {"self", "other"}});
  cls.method({.name = "__sub__", .impl = m_sub, .params = {"self", "other"}});
  cls.method({.name = "__isub__", .impl = m_isub, .params = {"self", "other"}});
  cls.method({.name = "__itruediv__", .impl = m_itruediv, .params = {"self", "other"}});
  cls.method({.name = "__rsub__", .impl = m_rsub, .params = {"self", "other"}});
  cls.method({.name = "__truediv__", .impl = m_truediv, .params = {"self", "other"}});
  cls.method({.name = "__imul__", .impl = m_imul, .params = {"self", "other"}});
  cls.method({.name = "__mul__", .impl = m_mul, .params = {"self", "other"}});
  cls.method({.name = "__rmul__", .impl = m_mul, .params = {"self", "other"}});
  cls.method({.name = "__matmul__", .impl = m_matmul, .params = {"self", "other"}});
  cls.method({.name = "__rmatmul__", .impl = m_rmatmul, .params = {"self", "other"}});
  cls.method({.name = "__pos__", .impl = m_pos, .params = {"self"}});
  cls.method({.name = "__neg__", .impl = m_neg, .params = {"self"}});
  cls.method({.name = "__le__", .impl = m_le, .params = {"self", "rhs"}});
  cls.method({.name = "__ge__", .impl = m_ge, .params = {"self", "rhs"}});
  cls.method({.name = "__eq__", .impl = m_eq, .params = {"self", "rhs"}});
  cls.method({.name = "__ne__", .impl = m_ne, .params = {"self", "rhs"}});
  cls.method({.name = "clear", .impl = m_clear, .params = {"self"}, .doc = docs::MLinExpr_clear});
  cls.method(
      {.name = "getConstant", .impl = m_get_constant, .params = {"self"}, .doc = docs::MLinExpr_getConstant});
  cls.method({.name = "copy", .impl = m_copy, .params = {"self"}, .doc = docs::MLinExpr_copy});
  cls.method({.name = "_flatten", .impl = m_flatten, .params = {"self"}});
  cls.method({.name = "_normalize", .impl = m_normalize, .params = {"self"}});
  cls.method({.name = "sum",
              .impl = m_sum,
              .params = {"self", "axis"},
              .defaults = {none()},
              .doc = docs::MLinExpr_sum});
  cls.method({.name = "getValue", .impl = m_get_value, .params = {"self"}, .doc = docs::MLinExpr_getValue});
  cls.build();
}

}  // namespace zemlorpy::matrix
