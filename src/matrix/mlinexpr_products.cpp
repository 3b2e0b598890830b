// MLinExpr's products: element-wise with numbers, arrays, variables and
// expressions, and matrix products with the expression on either side. A
// number or an array keeps the expression linear (and compact where the
// result shape allows it); variables and expressions make MQuadExpr.
#include "expr.h"
#include "expr_impl.h"
#include "mhandle.h"
#include "mlinexpr_impl.h"
#include "sparse_make.h"
#include "runtime/gc_pause.h"
#include "runtime/module.h"
#include "util.h"

#include <cstdint>
#include <vector>

namespace zemlorpy::matrix::mle {

// ---------------------------------------------------------------------------
// Products that give quadratic expressions

Ref m_split_lin_quad(Call& c) {
  // Changes its argument as well as returning a value: on return the input array holds only
  // quadratic elements, while the new array of the same shape holds the linear share that stood at
  // each position. The caller must therefore keep both arrays.
  PyObject* mixarr = c[0];
  Ref np = numpy();
  Ref shape = getattr(mixarr, ZSTR("shape"));
  Ref learr = empty_objects(np.get(), shape.get());
  std::vector<Ref> items = elements(mixarr);
  // Every element is checked before any is split, so a refused array is
  // left as it was.
  for (Ref& item : items)
    if (!is_quadexpr(item.get()) && !is_linexpr(item.get())) cannot_convert(item.get());
  GcPause gc_pause;
  std::vector<Ref> lins;
  lins.reserve(items.size());
  for (Ref& item : items) {
    PyObject* e = item.get();
    if (is_quadexpr(e)) {
      expr::quad_normalize(e);
      expr::QuadExprObject* q = expr::as_quad(e);
      // Takes a reference to the linear share before the field is overwritten, so the old object
      // survives the decref below. A quadratic without a linear share gets a new LinExpr, which
      // keeps the result array free of gaps.
      Ref lin = q->lin ? Ref::borrow(q->lin) : expr::lin_new();
      Ref fresh = expr::lin_new();
      // The new pointer is stored before the old reference is dropped, so the field does not point
      // at a released object at any moment.
      PyObject* old = q->lin;
      q->lin = fresh.release();
      Py_XDECREF(old);
      lins.push_back(std::move(lin));
    } else if (is_linexpr(e)) {
      expr::lin_normalize(e);
      // The linear element moves over as it is, not as a copy. It is pushed before item is
      // overwritten, and the quadratic that takes its place starts out new, so the pair still adds
      // up to the original element.
      lins.push_back(Ref::borrow(e));
      item = expr::quad_new();
    }
  }
  {
    // Both passes pair a running index with the buffer's element order, so items and lins must
    // stay in the order in which elements() read the input.
    ArrayBuffer mix(mixarr, true);
    std::size_t i = 0;
    mix.for_each([&](char* p) { store_object(p, items[i++].get()); });
    ArrayBuffer out(learr.get(), true);
    i = 0;
    out.for_each([&](char* p) { store_object(p, lins[i++].get()); });
  }
  return learr;
}

// An object-array product split into its quadratic and linear arrays.
Ref split_product(PyObject* np, PyObject* product) {
  // The array is held in a local because the split rewrites it in place: arr goes in mixed and
  // comes out as the quadratic half that new_mquad_full needs. Swapping the last two steps would
  // hand over unsplit elements.
  Ref arr = as_object_array(np, product);
  Ref cls = mle_class();
  Ref split = getattr(cls.get(), ZSTR("_split_lin_quad"));
  Ref learr = call(split.get(), arr.get());
  return new_mquad_full(arr.get(), learr.get());
}

// Expects self in the full form, since it reads _learr directly; m_mul sees to that before
// calling. NumPy broadcasts the two object arrays and multiplies them element by element.
Ref m_mul_full_mlinexpr_mvar(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  // One product per element, each a new record.
  GcPause gc_pause;
  Ref operand;
  if (is_mlinexpr(other)) {
    // A compact right operand is expanded into a separate full expression for this product, so the
    // operand keeps its compact form.
    Ref full = compact(other) ? to_full_of(other) : Ref::borrow(other);
    operand = field(full.get(), "_learr");
  } else {
    operand = getattr(other, ZSTR("_vararr"));
  }
  Ref learr = field(self, "_learr");
  Ref product = check(PyNumber_Multiply(learr.get(), operand.get()));
  // NumPy returns the bare element instead of an array when both operands are zero-dimensional, so
  // a single QuadExpr has to be turned into an MQuadExpr by its own constructor.
  if (is_quadexpr(product.get())) {
    Ref mq = mquad_class();
    return call_method(mq.get(), ZSTR("_from_quad_expr"), product.get());
  }
  // A bare LinExpr (a constant element times a variable) is wrapped so that
  // the result is always an MQuadExpr.
  return split_product(np.get(), product.get());
}

// ---------------------------------------------------------------------------
// Element-wise products and scaling

Ref fromlist_var(PyObject* v) {
  // Wraps a single variable as an MVar, so that m_mul can send it down the same path as a matrix
  // variable.
  Ref mvar = global(ZSTR("MVar"));
  return call_method(mvar.get(), ZSTR("fromlist"), v);
}
Ref from_linexpr_cls(PyObject* le) {
  Ref cls = mle_class();
  return call_method(cls.get(), ZSTR("_from_linexpr"), le);
}

// Whether a product of self takes the compact road; otherwise self is
// converted to the full form first.
bool take_compact_road(PyObject* self) {
  // The answer comes with a side effect: after false, self is in the full form and _learr can be
  // read. Callers ask before they look at the operand's type, so self may have changed form even
  // when the operation ends in NotImplemented.
  Ref cls = mle_class();
  const bool road = compact(self) && keep_compact(cls.get());
  if (!road) convert_to_full(self);
  return road;
}

// Dispatches on the operand's type. Numeric operands stay on the road chosen for self, while
// variables and expressions are first brought to MVar or MLinExpr and then go through the full
// quadratic product.
Ref m_mul(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  const bool compact_road = take_compact_road(self);
  if (is_ndarray(np.get(), other))
    return call_method(self, compact_road ? ZSTR("_mul_compact_ndarray") : ZSTR("_mul_ndarray_numpy"), other);
  if (is_sparse(other)) {
    // The product is element-wise, so positions the sparse matrix does not store count as zeros
    // and must reach the array code as real entries.
    Ref dense = call_method(other, ZSTR("toarray"));
    return call_method(self, compact_road ? ZSTR("_mul_compact_ndarray") : ZSTR("_mul_ndarray_numpy"),
                       dense.get());
  }
  Ref operand;
  if (is_mvar(other) || is_mlinexpr(other))
    operand = Ref::borrow(other);
  else if (is_var(other))
    operand = fromlist_var(other);
  else if (is_linexpr(other))
    operand = from_linexpr_cls(other);
  if (operand) {
    // The quadratic product reads _learr, which a compact self lacks. Expanding into a separate
    // object leaves self compact.
    Ref full = compact_road ? to_full_of(self) : Ref::borrow(self);
    return call_method(full.get(), ZSTR("_mul_full_mlinexpr_mvar"), operand.get());
  }
  if (is_scalar(other)) {
    // Scales a copy in place, so self keeps its values and the scaling rules live in the in-place
    // operator alone.
    Ref result = call_method(self, ZSTR("copy"));
    Ref f = check(PyNumber_Float(other));
    return check(PyNumber_InPlaceMultiply(result.get(), f.get()));
  }
  // Lets Python try the other operand's reflected method before it raises a TypeError.
  return Ref::borrow(Py_NotImplemented);
}

// Has no branch for variables or expressions, because their product is quadratic and cannot be
// stored in a linear expression. NotImplemented makes Python fall back to the ordinary product, so
// `e *= x` rebinds e to the new result.
Ref m_imul(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  const bool compact_road = take_compact_road(self);
  if (is_ndarray(np.get(), other))
    return call_method(self, compact_road ? ZSTR("_imul_compact_ndarray") : ZSTR("_imul_ndarray"), other);
  if (is_sparse(other))
    return call_method(self, compact_road ? ZSTR("_imul_compact_spmatrix") : ZSTR("_imul_full_spmatrix"),
                       other);
  if (is_scalar(other)) {
    // The full road passes the number on unconverted, as _imul_scalar reads it as a double itself.
    // The compact road multiplies arrays directly and needs a Python float first.
    if (!compact_road) return call_method(self, ZSTR("_imul_scalar"), other);
    Ref f = check(PyNumber_Float(other));
    return call_method(self, ZSTR("_imul_compact_scalar"), f.get());
  }
  return Ref::borrow(Py_NotImplemented);
}

// Builds an unscaled compact expression in the broadcast shape, with its own constant and matrix,
// and then multiplies it in place by the array. Finiteness checks and row scaling are thus left to
// the in-place method.
Ref m_mul_compact_ndarray(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref sp = sparse();
  Ref cls = mle_class();
  Ref s1 = shape_of(self);
  Ref s2 = getattr(other, ZSTR("shape"));
  Ref shape = broadcast_shape(np.get(), s1.get(), s2.get());
  // If the broadcast shape cannot be held compactly, the multiplication starts again from a full
  // expression, which m_mul sends to the NumPy variant.
  if (!allows_compact(shape.get())) {
    Ref full = to_full_of(self);
    return check(PyNumber_Multiply(full.get(), other));
  }
  Ref b0 = field(self, "_const");
  Ref bt = np_fn(np.get(), "broadcast_to");
  Ref spread = call(bt.get(), b0.get(), shape.get());
  // broadcast_to gives a read-only view of self's constant. The copy is writable and separate, as
  // the final in-place multiplication needs.
  Ref b = np_call(np.get(), "array", spread.get());
  Ref parts = check(PyList_New(0));
  Ref res = new_compact(cls.get(), parts.get(), b.get());
  if (parts_len(self) > 0) {
    // Merges the parts first, so that item 0 below stands for the whole linear share. The list
    // must be read after this call, not before.
    call_method(self, ZSTR("_concat_matmulparts"));
    Ref own = checked_parts(self);
    PyObject* part = PyList_GET_ITEM(own.get(), 0);
    PyObject *A = PyTuple_GET_ITEM(part, 0), *x = PyTuple_GET_ITEM(part, 1);
    Ref osize = getattr(other, ZSTR("size"));
    Py_ssize_t n_other = PyLong_AsSsize_t(osize.get());
    Py_ssize_t lead = size_of(self);
    Ref mvar = global(ZSTR("MVar"));
    Ref xarr = getattr(x, ZSTR("_vararr"));
    Ref x2 = call(mvar.get(), xarr.get());
    Ref A2;
    // Here the matrix already has a row for each result element. It is copied because the last
    // step scales its values in place, which must not reach self.
    if (n_other == 1 || n_other == lead) {
      Ref f = getattr(sp.get(), ZSTR("csr_matrix"));
      A2 = call_kw(f.get(), {A}, {{ZSTR("copy"), Py_True}});
    } else {
      Ref bsize = getattr(b.get(), ZSTR("size"));
      if (PyLong_AsSsize_t(bsize.get()) > 0) {
        // One element is spread over many. With self of shape (1,) and an array of shape (3,),
        // lead is 1, n_other is 3 and b has 3 elements, so A's single row is repeated 3 times. If
        // the result is empty, A2 stays unset and no part is added.
        require(lead == 1 && n_other > 1);
        A2 = repeat_rows(np.get(), sp.get(), A, bsize.get());
      }
    }
    if (A2) call_method(res.get(), ZSTR("_add_matmul_part"), A2.get(), x2.get());
  }
  return check(PyNumber_InPlaceMultiply(res.get(), other));
}

// Scales constant and matrix separately, since k * (A x + b) equals (k A) x + k b, with k applied
// row by row. The variables stay as they are.
Ref m_imul_compact_ndarray(Call& c) {
  PyObject *self = c[0], *arr = c[1];
  Ref np = numpy();
  // Runs before the first write, so a refused multiplier leaves the expression as it was. An empty
  // array passes, because NumPy's all() of nothing is true.
  Ref finite = np_call(np.get(), "isfinite", arr);
  Ref all = np_call(np.get(), "all", finite.get());
  if (check_rc(PyObject_IsTrue(all.get())) != 1)
    raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, "Multiplier is infinite or NaN");
  Ref b = field(self, "_const");
  // Writes into the constant array itself, so nothing has to be stored back. NumPy raises an error
  // here if the multiplier would widen the constant's shape.
  Ref scaled = check(PyNumber_InPlaceMultiply(b.get(), arr));
  Ref asize = getattr(arr, ZSTR("size"));
  Py_ssize_t n = PyLong_AsSsize_t(asize.get());
  Py_ssize_t lead = size_of(self);
  require(n == 1 || n == lead);
  if (parts_len(self) == 0) return Ref::borrow(self);
  call_method(self, ZSTR("_concat_matmulparts"));
  // Order matters: merge the parts, give the expression its own matrix, then fetch the matrix from
  // the list. A pointer taken earlier could refer to the shared matrix that the copy has replaced.
  own_part_matrices(self, ZSTR("_matmulparts"), 0);
  Ref own = checked_parts(self);
  PyObject* A = PyTuple_GET_ITEM(PyList_GET_ITEM(own.get(), 0), 0);
  Ref data = getattr(A, ZSTR("data"));
  if (n == 1) {
    // A one-element array can have several dimensions, and one of shape (1, 1) could not be
    // multiplied in place into the one-dimensional data. A plain number fits data of whatever
    // length.
    Ref item = call_method(arr, ZSTR("item"));
    Ref f = check(PyNumber_Float(item.get()));
    Ref r = check(PyNumber_InPlaceMultiply(data.get(), f.get()));
    return Ref::borrow(self);
  }
  // Row i of the part belongs to element i: every stored entry of the row
  // takes the i-th multiplier. Read through int64 so no index is narrowed.
  Ref indptr = int64_array(np.get(), getattr(A, ZSTR("indptr")).get());
  // Row lengths are the differences of indptr. With indptr [0, 2, 3, 3] and multipliers [5, 7, 9]
  // the counts are [2, 1, 0] and the factors [5, 5, 7]: the empty third row takes no factor, and
  // the factors match data entry for entry.
  Ref counts = np_call(np.get(), "diff", indptr.get());
  Ref flat = f64_c(np.get(), arr);
  // Flattens in row-major order, so that multiplier i meets row i for a two-dimensional operand
  // too.
  flat = call_method(flat.get(), ZSTR("reshape"), from_long(-1).get());
  Ref repeat = np_fn(np.get(), "repeat");
  Ref factors = call(repeat.get(), flat.get(), counts.get());
  Ref r = check(PyNumber_InPlaceMultiply(data.get(), factors.get()));
  return Ref::borrow(self);
}

Ref m_imul_compact_scalar(Call& c) {
  PyObject *self = c[0], *value = c[1];
  Ref one = from_double(1.0);
  // Multiplying by one changes nothing, so the merge and a possible copy of the matrix are spared.
  if (check_rc(PyObject_RichCompareBool(value, one.get(), Py_EQ)) == 1) return Ref::borrow(self);
  Ref b = field(self, "_const");
  Ref r = check(PyNumber_InPlaceMultiply(b.get(), value));
  if (parts_len(self) > 0) {
    call_method(self, ZSTR("_concat_matmulparts"));
    // The values are about to be overwritten, so a matrix shared with another expression must be
    // replaced by an own copy first; otherwise that expression would be scaled too.
    own_part_matrices(self, ZSTR("_matmulparts"), 0);
    Ref own = checked_parts(self);
    PyObject* A = PyTuple_GET_ITEM(PyList_GET_ITEM(own.get(), 0), 0);
    Ref data = getattr(A, ZSTR("data"));
    Ref r2 = check(PyNumber_InPlaceMultiply(data.get(), value));
  }
  return Ref::borrow(self);
}

// Goes through a dense array because an element-wise product must also zero the elements at
// positions the sparse matrix does not store.
Ref m_imul_compact_spmatrix(Call& c) {
  Ref dense = call_method(c[1], ZSTR("toarray"));
  return call_method(c[0], ZSTR("_imul_compact_ndarray"), dense.get());
}
Ref m_imul_full_spmatrix(Call& c) {
  Ref dense = call_method(c[1], ZSTR("toarray"));
  return call_method(c[0], ZSTR("_imul_ndarray"), dense.get());
}

Ref m_imul_scalar(Call& c) {
  PyObject *self = c[0], *other = c[1];
  double v = PyFloat_AsDouble(other);
  // PyFloat_AsDouble returns -1.0 both for a real -1 and on failure; only the pending exception
  // tells them apart.
  if (v == -1.0 && PyErr_Occurred()) throw_pending();
  if (v == 1.0) return Ref::borrow(self);
  Ref learr = field(self, "_learr");
  Ref f = from_double(v);
  for (Ref& e : elements(learr.get())) {
    if (!is_linexpr(e.get())) cannot_convert(e.get());
    // Scales the LinExpr objects themselves, so the array in _learr keeps its elements and needs
    // no write.
    expr::lin_mul(e.get(), f.get());
  }
  return Ref::borrow(self);
}

// The multiplier read as float64 under the safe casting rule and spread to
// the expression's shape, which it may not widen.
Ref spread_to(PyObject* np, PyObject* value, PyObject* shape) {
  Ref arr = np_call(np, "asarray", value);
  Ref f64 = getattr(np, ZSTR("float64"));
  Ref safe = str("safe");
  Ref astype = getattr(arr.get(), ZSTR("astype"));
  // Safe casting accepts integer arrays such as int64 but refuses complex ones with a TypeError,
  // instead of dropping the imaginary part.
  Ref cast = call_kw(astype.get(), {f64.get()}, {{ZSTR("casting"), safe.get()}});
  Ref bshape = getattr(cast.get(), ZSTR("shape"));
  Ref joint = broadcast_shape(np, shape, bshape.get());
  // An in-place result must keep its shape. For shape (2, 3), a value of shape (3,) gives the
  // joint shape (2, 3) and passes, while (4, 2, 3) gives (4, 2, 3) and is refused.
  if (check_rc(PyObject_RichCompareBool(joint.get(), shape, Py_EQ)) != 1)
    raise_format(PyExc_ValueError,
                 "non-broadcastable output operand with shape %S doesn't match the broadcast shape %S", shape,
                 joint.get());
  Ref bt = np_fn(np, "broadcast_to");
  return call(bt.get(), cast.get(), shape);
}

Ref m_imul_ndarray(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref learr = field(self, "_learr");
  Ref shape = getattr(learr.get(), ZSTR("shape"));
  // Shape and type are checked here, before the first element is scaled, so an operand that fails
  // these checks leaves self untouched.
  Ref factors = spread_to(np.get(), other, shape.get());
  Ref flat = call_method(factors.get(), ZSTR("ravel"));
  // Yields Python floats in row-major order, one for each element after the spreading, so index i
  // below addresses the same position in both lists.
  Ref values = call_method(flat.get(), ZSTR("tolist"));
  std::vector<Ref> items = elements(learr.get());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!is_linexpr(items[i].get())) cannot_convert(items[i].get());
    expr::lin_mul(items[i].get(), PyList_GET_ITEM(values.get(), static_cast<Py_ssize_t>(i)));
  }
  return Ref::borrow(self);
}

// Each result element is a scaled copy of its element: self is never
// changed, also where broadcasting repeats an element.
Ref m_mul_ndarray_numpy(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref learr = field(self, "_learr");
  Ref s1 = getattr(learr.get(), ZSTR("shape"));
  Ref s2 = getattr(other, ZSTR("shape"));
  // Either side may be widened here, unlike in the in-place case: shapes (3, 1) and (1, 4) give
  // (3, 4), that is 12 separate LinExpr objects.
  Ref shape = broadcast_shape(np.get(), s1.get(), s2.get());
  Ref f64 = getattr(np.get(), ZSTR("float64"));
  Ref asarray = np_fn(np.get(), "asarray");
  Ref factors = call_kw(asarray.get(), {other}, {{ZSTR("dtype"), f64.get()}});
  Ref bt = np_fn(np.get(), "broadcast_to");
  Ref spread_e = call(bt.get(), learr.get(), shape.get());
  Ref spread_f = call(bt.get(), factors.get(), shape.get());
  Ref flat = call_method(spread_f.get(), ZSTR("ravel"));
  Ref values = call_method(flat.get(), ZSTR("tolist"));
  std::vector<Ref> items = elements(spread_e.get());
  Ref out = empty_objects(np.get(), shape.get());
  GcPause gc_pause;
  std::vector<Ref> made;
  made.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!is_linexpr(items[i].get())) cannot_convert(items[i].get());
    // Broadcasting puts the same object into several positions. Without the copy, an element
    // repeated with factors 2 and 3 would be scaled by 6 in total, in both places.
    Ref le = expr::lin_copy(items[i].get());
    expr::lin_mul(le.get(), PyList_GET_ITEM(values.get(), static_cast<Py_ssize_t>(i)));
    made.push_back(std::move(le));
  }
  {
    // The output array is filled after all elements have been made, in the order in which the
    // broadcast array was read.
    ArrayBuffer dst(out.get(), true);
    std::size_t i = 0;
    dst.for_each([&](char* p) { store_object(p, made[i++].get()); });
  }
  Ref cls = mle_class();
  return new_full(cls.get(), out.get());
}

// Element-wise multiplication commutes, so the reflected form swaps the operands and reuses m_mul.
// The types are tested first because PyNumber_Multiply would raise for an unsupported one, where
// NotImplemented is the proper answer.
Ref m_rmul(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  if (is_var(other) || is_linexpr(other) || is_mvar(other) || is_mlinexpr(other) ||
      is_ndarray(np.get(), other) || is_sparse(other) || is_scalar(other))
    return check(PyNumber_Multiply(self, other));
  return Ref::borrow(Py_NotImplemented);
}

// Division is multiplication by the reciprocal, so dividing by 4 scales by 0.25. An empty result
// from reciprocal() means the divisor is not of a supported type.
Ref m_truediv(Call& c) {
  refuse_complex(c[1], "The operand");
  Ref inv = reciprocal(c[1]);
  if (!inv) return Ref::borrow(Py_NotImplemented);
  return check(PyNumber_Multiply(c[0], inv.get()));
}
// Same as the plain division, but through the in-place product, which scales self where it stands.
Ref m_itruediv(Call& c) {
  refuse_complex(c[1], "The operand");
  Ref inv = reciprocal(c[1]);
  if (!inv) return Ref::borrow(Py_NotImplemented);
  return check(PyNumber_InPlaceMultiply(c[0], inv.get()));
}

// ---------------------------------------------------------------------------
// Matrix products

Ref m_matmul(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  const bool compact_road = take_compact_road(self);
  if (is_sparse(other) || is_ndarray(np.get(), other))
    return call_method(
        self,
        compact_road ? ZSTR("_matmul_compact_spmatrix_or_ndarray") : ZSTR("_matmul_full_spmatrix_or_ndarray"),
        other);
  if (is_mvar(other))
    return call_method(self, compact_road ? ZSTR("_matmul_compact_mvar") : ZSTR("_matmul_full_mvar"), other);
  if (is_mlinexpr(other))
    return call_method(self, compact_road ? ZSTR("_matmul_compact_mlinexpr") : ZSTR("_matmul_full_mlinexpr"),
                       other);
  return Ref::borrow(Py_NotImplemented);
}

// Handles products with self on the right. There is no branch for an MLinExpr on the left, as such
// a product belongs to the left operand's m_matmul.
Ref m_rmatmul(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  const bool compact_road = take_compact_road(self);
  if (is_sparse(other) || is_ndarray(np.get(), other))
    return call_method(self,
                       compact_road ? ZSTR("_rmatmul_compact_spmatrix_or_ndarray")
                                    : ZSTR("_rmatmul_full_spmatrix_or_ndarray"),
                       other);
  if (is_mvar(other))
    return call_method(self, compact_road ? ZSTR("_rmatmul_compact_mvar") : ZSTR("_rmatmul_full_mvar"),
                       other);
  return Ref::borrow(Py_NotImplemented);
}

Ref zeros_of(PyObject* shape) {
  Ref cls = mle_class();
  return call_method(cls.get(), ZSTR("zeros"), shape);
}

// A full product with a numeric matrix, normalised, the matrix on either
// side.
Ref full_numeric_product(PyObject* np, PyObject* left, PyObject* right) {
  // NumPy gives a bare element for vector @ vector and an array otherwise; full_result takes
  // either. Normalising follows because each result element is a sum over many products.
  Ref r = check(PyNumber_MatrixMultiply(left, right));
  Ref result = full_result(np, r.get());
  call_method(result.get(), ZSTR("_normalize"));
  return result;
}

Ref m_matmul_full_spmatrix_or_ndarray(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref sshape = shape_of(self);
  Ref oshape = shape_attr(other);
  warn_chained(sshape.get(), oshape.get());
  Ref shape = matmul_shape(sshape.get(), oshape.get());
  // With nothing to sum the answer is known from the shapes: (2, 0) @ (0, 3) has no products but
  // still a (2, 3) result of zeros. NumPy's object product is not asked in that case.
  if (extent(sshape.get(), -1) == 0 || extent(oshape.get(), 0) == 0 || has_zero(shape.get()))
    return zeros_of(shape.get());
  // The object array is multiplied by NumPy's own matrix product, which needs a dense partner.
  Ref dense = is_sparse(other) ? call_method(other, ZSTR("toarray")) : Ref::borrow(other);
  Ref learr = field(self, "_learr");
  return full_numeric_product(np.get(), learr.get(), dense.get());
}

Ref m_rmatmul_full_spmatrix_or_ndarray(Call& c) {
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref sshape = shape_of(self);
  Ref oshape = shape_attr(other);
  // The matrix is the left factor here, so its shape goes first, and its last extent is the one
  // that must meet self's first.
  Ref shape = matmul_shape(oshape.get(), sshape.get());
  if (extent(oshape.get(), -1) == 0 || extent(sshape.get(), 0) == 0 || has_zero(shape.get()))
    return zeros_of(shape.get());
  warn_chained(sshape.get(), oshape.get());
  Ref dense = is_sparse(other) ? call_method(other, ZSTR("toarray")) : Ref::borrow(other);
  Ref learr = field(self, "_learr");
  return full_numeric_product(np.get(), dense.get(), learr.get());
}

// self @ y (self_left) or y @ self for a full self and an MVar y: the
// object arrays multiplied by NumPy, then split into quadratic and linear
// shares; an empty product gives quadratic zeros of the product's shape.
Ref full_mvar_product(PyObject* self, PyObject* y, bool self_left) {
  Ref np = numpy();
  Ref sshape = shape_of(self);
  Ref yshape = shape_attr(y);
  // The shapes are put in the order in which the product is written, so the shape rule and the
  // empty test below serve both sides.
  PyObject* left = self_left ? sshape.get() : yshape.get();
  PyObject* right = self_left ? yshape.get() : sshape.get();
  Ref shape = matmul_shape(left, right);
  if (extent(left, -1) == 0 || extent(right, 0) == 0 || has_zero(shape.get()))
    return mquad_zeros(shape.get());
  Ref learr = field(self, "_learr");
  Ref vararr = getattr(y, ZSTR("_vararr"));
  Ref product = self_left ? check(PyNumber_MatrixMultiply(learr.get(), vararr.get()))
                          : check(PyNumber_MatrixMultiply(vararr.get(), learr.get()));
  return split_product(np.get(), product.get());
}

Ref m_matmul_full_mvar(Call& c) { return full_mvar_product(c[0], c[1], true); }

Ref m_rmatmul_full_mvar(Call& c) { return full_mvar_product(c[0], c[1], false); }

// Needs self in the full form already; both callers convert it first.
Ref m_matmul_full_mlinexpr(Call& c) {
  PyObject *self = c[0], *ndle = c[1];
  Ref np = numpy();
  Ref sshape = shape_of(self);
  Ref nshape = shape_of(ndle);
  Ref shape = matmul_shape(sshape.get(), nshape.get());
  if (extent(sshape.get(), -1) == 0 || extent(nshape.get(), 0) == 0 || has_zero(shape.get()))
    return mquad_zeros(shape.get());
  warn_chained(sshape.get(), nshape.get());
  // Converts the right operand itself, not a copy. Its value stays the same, but it remains in the
  // full form afterwards.
  if (compact(ndle)) convert_to_full(ndle);
  Ref learr = field(self, "_learr");
  Ref other = field(ndle, "_learr");
  Ref product = check(PyNumber_MatrixMultiply(learr.get(), other.get()));
  Ref arr = as_object_array(np.get(), product.get());
  Ref pshape = getattr(arr.get(), ZSTR("shape"));
  // Vector @ vector gives a bare element, which has to be wrapped as an array before it has a
  // shape to compare with the expected one.
  require(check_rc(PyObject_RichCompareBool(pshape.get(), shape.get(), Py_EQ)) == 1);
  return split_product(np.get(), arr.get());
}

// The flattened variables of y as a new one-dimensional MVar.
Ref flat_mvar(PyObject* y) {
  // A quadratic part pairs matrix rows with a flat list of variables, so a row or column variable
  // has to lose its second dimension.
  Ref arr = getattr(y, ZSTR("_vararr"));
  Ref flat = call_method(arr.get(), ZSTR("reshape"), from_long(-1).get());
  Ref mvar = global(ZSTR("MVar"));
  return call(mvar.get(), flat.get());
}

// y times a compact self (or self times y): one quad part (y, A, x) beside
// the linear part b @ y (or y @ b).
Ref compact_times_mvar(PyObject* self, PyObject* y, bool y_on_left) {
  // Uses y'(A x + b) = y'A x + y'b: the first term becomes the quadratic part, the second a linear
  // expression.
  Ref sshape = shape_of(self);
  Ref yshape = shape_attr(y);
  Ref shape = y_on_left ? matmul_shape(yshape.get(), sshape.get()) : matmul_shape(sshape.get(), yshape.get());
  if (!mquad_allows_compact(shape.get())) {
    // Unlike take_compact_road, this expands into a separate object, so self stays compact.
    Ref full = to_full_of(self);
    return call_method(full.get(), y_on_left ? ZSTR("_rmatmul_full_mvar") : ZSTR("_matmul_full_mvar"), y);
  }
  if (has_zero(shape.get())) return mquad_zeros(shape.get());
  Ref sp = sparse();
  Ref axb = call_method(self, ZSTR("_extract_Axb"));
  // These are borrowed pointers, valid as long as axb lives. A is None when the expression has no
  // variables, and the product is then purely linear, with an empty part list.
  PyObject *A = PyTuple_GET_ITEM(axb.get(), 0), *x = PyTuple_GET_ITEM(axb.get(), 1),
           *b = PyTuple_GET_ITEM(axb.get(), 2);
  Ref ndle = y_on_left ? check(PyNumber_MatrixMultiply(y, b)) : check(PyNumber_MatrixMultiply(b, y));
  Ref quadparts = check(PyList_New(0));
  if (A != Py_None) {
    Ref first = flat_mvar(y);
    Ref np = numpy();
    // Q keeps A's coordinates: entry (i, j) multiplies element i of the flattened y by x[j]. If
    // the fast conversion yields nothing, SciPy builds the matrix with a copy, so that Q does not
    // share arrays with A.
    Ref Q = coo_of_csr_fast(np.get(), sp.get(), A);
    if (!Q) {
      Ref coo = getattr(sp.get(), ZSTR("coo_matrix"));
      Q = call_kw(coo.get(), {A}, {{ZSTR("copy"), Py_True}});
    }
    Ref second = call_method(x, ZSTR("copy"));
    Ref triple = tuple({first.get(), Q.get(), second.get()});
    check_rc(PyList_Append(quadparts.get(), triple.get()));
  }
  return new_mquad_compact(quadparts.get(), ndle.get());
}

Ref m_matmul_compact_mvar(Call& c) { return compact_times_mvar(c[0], c[1], false); }
Ref m_rmatmul_compact_mvar(Call& c) { return compact_times_mvar(c[0], c[1], true); }

Ref m_matmul_compact_mlinexpr(Call& c) {
  PyObject *self = c[0], *ndle = c[1];
  Ref sshape = shape_of(self);
  Ref nshape = shape_of(ndle);
  Ref shape = matmul_shape(sshape.get(), nshape.get());
  // The compact product needs both operands compact and a result shape that permits it. Otherwise
  // self is converted in place, and the full method converts the right operand if needed.
  if (!compact(ndle) || !mquad_allows_compact(shape.get())) {
    convert_to_full(self);
    return call_method(self, ZSTR("_matmul_full_mlinexpr"), ndle);
  }
  return call_method(self, ZSTR("_matmul_compact_mlinexpr_compact"), ndle);
}

// May share arrays with m, so it is meant for a product just computed that nobody else holds.
Ref csr_nocopy(PyObject* sp, PyObject* m) {
  Ref f = getattr(sp, ZSTR("csr_matrix"));
  return call_kw(f.get(), {m}, {{ZSTR("copy"), Py_False}});
}

// Multiplies out (A1 x1 + b1)'(A2 x2 + b2) into four terms: b1'b2 is the constant, b1'A2 x2 and
// b2'A1 x1 are linear parts, and x1'(A1'A2) x2 is the quadratic part. A term whose matrix is None
// is left out.
Ref m_matmul_compact_mlinexpr_compact(Call& c) {
  PyObject *self = c[0], *ndle = c[1];
  Ref np = numpy();
  Ref sp = sparse();
  Ref sshape = shape_of(self);
  Ref nshape = shape_of(ndle);
  Ref shape = matmul_shape(sshape.get(), nshape.get());
  Ref axb1 = call_method(self, ZSTR("_extract_Axb"));
  Ref axb2 = call_method(ndle, ZSTR("_extract_Axb"));
  PyObject *A1 = PyTuple_GET_ITEM(axb1.get(), 0), *x1 = PyTuple_GET_ITEM(axb1.get(), 1),
           *b1 = PyTuple_GET_ITEM(axb1.get(), 2);
  PyObject *A2 = PyTuple_GET_ITEM(axb2.get(), 0), *x2 = PyTuple_GET_ITEM(axb2.get(), 1),
           *b2 = PyTuple_GET_ITEM(axb2.get(), 2);
  Ref bb = check(PyNumber_MatrixMultiply(b1, b2));
  // The product of two vectors is a NumPy scalar; as an array it has a size to test and can serve
  // as the constant.
  Ref constant = np_call(np.get(), "asarray", bb.get());
  Ref parts = check(PyList_New(0));
  Ref csize = getattr(constant.get(), ZSTR("size"));
  bool empty = PyLong_AsSsize_t(csize.get()) == 0;
  if (!empty && A2 != Py_None) {
    // The coefficients of x2 form a row. For b1 = [1, 2] and A2 = [[3, 0], [0, 4]] the product is
    // [3, 8], which csr_matrix turns into a 1 x 2 matrix.
    Ref m = check(PyNumber_MatrixMultiply(b1, A2));
    Ref M = csr_nocopy(sp.get(), m.get());
    Ref p = make_part(M.get(), x2);
    check_rc(PyList_Append(parts.get(), p.get()));
  }
  if (!empty && A1 != Py_None) {
    // The transpose puts b2 on the left of A1. It turns a column into a row and leaves a
    // one-dimensional b2 unchanged.
    Ref b2t = getattr(b2, ZSTR("T"));
    Ref m = check(PyNumber_MatrixMultiply(b2t.get(), A1));
    Ref M = csr_nocopy(sp.get(), m.get());
    Ref p = make_part(M.get(), x1);
    check_rc(PyList_Append(parts.get(), p.get()));
  }
  Ref cls = mle_class();
  Ref linear = new_compact(cls.get(), parts.get(), constant.get());
  Ref quadparts = check(PyList_New(0));
  if (!empty && A1 != Py_None && A2 != Py_None) {
    Ref a1t = getattr(A1, ZSTR("T"));
    // Row j and column k of Q couple x1[j] with x2[k]. For A1 = [[1, 2]] and A2 = [[3]], Q is
    // [[3], [6]], the coefficients of (x1[0] + 2 x1[1]) * 3 x2[0].
    Ref q = check(PyNumber_MatrixMultiply(a1t.get(), A2));
    Ref coo = getattr(sp.get(), ZSTR("coo_matrix"));
    Ref Q = call_kw(coo.get(), {q.get()}, {{ZSTR("copy"), Py_False}});
    Ref triple = tuple({x1, Q.get(), x2});
    check_rc(PyList_Append(quadparts.get(), triple.get()));
  }
  return new_mquad_compact(quadparts.get(), linear.get());
}

// A compact product with a numeric matrix on either side: one sparse
// product (or one kron) and at most one part.
Ref compact_numeric_product(PyObject* self, PyObject* spmat, bool matrix_on_left) {
  Ref np = numpy();
  Ref sp = sparse();
  Ref cls = mle_class();
  Ref sshape = shape_of(self);
  Ref mshape = shape_attr(spmat);
  Ref shape =
      matrix_on_left ? matmul_shape(mshape.get(), sshape.get()) : matmul_shape(sshape.get(), mshape.get());
  if (!allows_compact(shape.get())) {
    Ref full = to_full_of(self);
    return call_method(
        full.get(),
        matrix_on_left ? ZSTR("_rmatmul_full_spmatrix_or_ndarray") : ZSTR("_matmul_full_spmatrix_or_ndarray"),
        spmat);
  }
  Ref b0 = field(self, "_const");
  Ref bm = matrix_on_left ? check(PyNumber_MatrixMultiply(spmat, b0.get()))
                          : check(PyNumber_MatrixMultiply(b0.get(), spmat));
  // A sparse product can come back as a numpy.matrix: its values are laid
  // out in the product's shape.
  Ref dense = np_call(np.get(), "asarray", bm.get());
  dense = call_method(dense.get(), ZSTR("reshape"), shape.get());
  Ref builder = getattr(cls.get(), ZSTR("_from_compact_affine_expr"));
  Ref result = call_kw(builder.get(), {}, {{ZSTR("b"), dense.get()}});
  // The constant alone is the full answer if there are no variables or no elements, and the matrix
  // work below is skipped.
  if (parts_len(self) == 0 || has_zero(shape.get())) return result;
  Ref axb = call_method(self, ZSTR("_extract_Axb"));
  PyObject *A = PyTuple_GET_ITEM(axb.get(), 0), *x = PyTuple_GET_ITEM(axb.get(), 1);
  Py_ssize_t nd = PyTuple_GET_SIZE(sshape.get());
  bool first_is_one = nd == 2 && extent(sshape.get(), 0) == 1;
  Ref M = is_sparse(spmat) ? Ref::borrow(spmat) : float_array(np.get(), spmat);
  Ref A2;
  Ref kron = getattr(sp.get(), ZSTR("kron"));
  Ref fmt = str("csr");
  if (!matrix_on_left) {
    // Rows of the new matrix must stand for result elements. Since (A x)'M equals (M'A x)', a
    // vector or single-row self takes the transposed matrix from the left.
    Ref mt = getattr(M.get(), ZSTR("T"));
    if (nd == 1 || first_is_one) {
      Ref prod = check(PyNumber_MatrixMultiply(mt.get(), A));
      A2 = csr_nocopy(sp.get(), prod.get());
    } else {
      // A column times a matrix of one row spreads A's rows over the factors: with self of shape
      // (3, 1) and M = [[2]], kron gives 2 A, still 3 rows.
      A2 = call_kw(kron.get(), {mt.get(), A}, {{ZSTR("format"), fmt.get()}});
    }
  } else {
    if (first_is_one) {
      // Here self is one row, so M has a single column. With M = [[2], [3]] and a one-element self
      // whose matrix row is a, kron gives the rows 2a and 3a.
      A2 = call_kw(kron.get(), {M.get(), A}, {{ZSTR("format"), fmt.get()}});
    } else {
      Ref prod = check(PyNumber_MatrixMultiply(M.get(), A));
      A2 = csr_nocopy(sp.get(), prod.get());
    }
  }
  // Brings either outcome to CSR, the form in which parts are kept, before it is added.
  A2 = csr(sp.get(), np.get(), A2.get());
  Ref x2 = call_method(x, ZSTR("copy"));
  call_method(result.get(), ZSTR("_add_matmul_part"), A2.get(), x2.get());
  return result;
}

// The flag tells on which side the numeric matrix stands: false for self @ matrix, true for matrix
// @ self.
Ref m_matmul_compact_spmatrix_or_ndarray(Call& c) { return compact_numeric_product(c[0], c[1], false); }
Ref m_rmatmul_compact_spmatrix_or_ndarray(Call& c) { return compact_numeric_product(c[0], c[1], true); }

}  // namespace zemlorpy::matrix::mle
