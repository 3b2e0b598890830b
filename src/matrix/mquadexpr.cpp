// MQuadExpr: an n-dimensional array of quadratic expressions. The quadratic
// terms live either in the compact form (a list of parts (x, Q, y), x and y
// one-dimensional MVar and Q a float64 COO matrix, all adding up to the one
// element that compact shapes allow) or in the full form (an object array of
// QuadExpr); the linear terms and constants always live in an MLinExpr.
// The compact form keeps x @ Q @ x as one sparse matrix, so that a large
// quadratic objective never makes a Python object per term.
#include "csr_rows.h"
#include "docs/mquadexpr_docs.h"
#include "expr.h"
#include "expr_impl.h"
#include "mhandle.h"
#include "mlinexpr_impl.h"
#include "runtime/function.h"
#include "runtime/gc_pause.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"
#include "util.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace zemlorpy::matrix {

namespace {

// ---------------------------------------------------------------------------
// Small helpers

Ref sparse() { return import_module(ZSTR("scipy.sparse")); }
// The three class lookups run at each call and nothing here keeps their results, so a caller holds
// the class only as long as its own Ref lives.
Ref mqe_class() { return global(ZSTR("MQuadExpr")); }
Ref mle_class() { return global(ZSTR("MLinExpr")); }
Ref mvar_class() { return global(ZSTR("MVar")); }

// The scipy.sparse module comes in as an argument, so an operation that tests several operands
// fetches it once. SciPy's own issparse decides, whatever the storage format of the matrix.
bool is_sparse(PyObject* sp, PyObject* o) {
  Ref f = getattr(sp, ZSTR("issparse"));
  Ref r = call(f.get(), o);
  return truthy(r.get());
}

// The invariant checks are assertions: skipped under python -O.
void require(bool ok) {
  // This raises whenever ok is false and does not look at the assertion setting itself. Callers
  // must test checking() first, or the check would also run under python -O.
  if (!ok) {
    PyErr_SetNone(PyExc_AssertionError);
    throw_pending();
  }
}
// Callers ask this before they collect the shapes and types to compare, so under -O the attribute
// reads are saved as well as the raise.
bool checking() { return assertions_enabled(); }

Ref ndle_of(PyObject* self) { return getattr(self, ZSTR("_ndle")); }
// The attribute as it stands, without a look at its content. It suits the test against None that
// tells the two forms apart; code that takes the parts to pieces goes through parts_of.
Ref raw_parts_of(PyObject* self) { return getattr(self, ZSTR("_quadparts")); }
Ref shape_tuple(PyObject* o) {
  Ref s = getattr(o, ZSTR("shape"));
  return check(PySequence_Tuple(s.get()));
}
// The compact parts, checked before any reader takes them apart: the list
// is an attribute that code outside the class can replace, and a part that
// is not (x, Q, y) of two one-dimensional MVars and a sparse matrix of
// their extents must be refused here, not read as one.
Ref parts_of(PyObject* self) {
  Ref parts = raw_parts_of(self);
  // None marks the full form and is handed back as it is. A caller that then asks for its length
  // gets a TypeError from Python, so the form has to be settled before this call.
  if (parts.get() == Py_None) return parts;
  if (!PyList_Check(parts.get()) && !PyTuple_Check(parts.get()))
    raise_format(PyExc_TypeError, "MQuadExpr parts must be a list of (x, Q, y) parts, not %.200s",
                 Py_TYPE(parts.get())->tp_name);
  // For a list or tuple PySequence_Fast returns the same object, so nothing is copied here, and
  // the loop reads the length again at each step.
  Ref fast = check(PySequence_Fast(parts.get(), "MQuadExpr parts"));
  Ref sp = sparse();
  Ref coo = getattr(sp.get(), ZSTR("coo_matrix"));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    PyObject* part = PySequence_Fast_GET_ITEM(fast.get(), i);
    if (!PyTuple_Check(part) || PyTuple_GET_SIZE(part) != 3)
      raise_format(PyExc_TypeError, "MQuadExpr part %zd must be a tuple (x, Q, y), not %.200s", i,
                   Py_TYPE(part)->tp_name);
    PyObject *x = PyTuple_GET_ITEM(part, 0), *Q = PyTuple_GET_ITEM(part, 1), *y = PyTuple_GET_ITEM(part, 2);
    if (check_rc(PyObject_IsInstance(Q, coo.get())) != 1)
      raise_format(PyExc_TypeError, "MQuadExpr part %zd: Q must be a coo_matrix, not %.200s", i,
                   Py_TYPE(Q)->tp_name);
    if (!is_mvar(x) || !is_mvar(y))
      raise_format(PyExc_TypeError, "MQuadExpr part %zd: x and y must be MVars, not %.200s and %.200s", i,
                   Py_TYPE(x)->tp_name, Py_TYPE(y)->tp_name);
    // The extents must agree pairwise: a Q of shape (3, 2) needs x of shape (3,) and y of shape
    // (2,). A two-dimensional x is refused even when it has three entries, because the readers
    // index x and y by one number.
    Ref qs = shape_tuple(Q), xs = shape_tuple(x), ys = shape_tuple(y);
    if (PyTuple_GET_SIZE(qs.get()) != 2 || PyTuple_GET_SIZE(xs.get()) != 1 ||
        PyTuple_GET_SIZE(ys.get()) != 1 ||
        !equals(PyTuple_GET_ITEM(qs.get(), 0), PyTuple_GET_ITEM(xs.get(), 0)) ||
        !equals(PyTuple_GET_ITEM(qs.get(), 1), PyTuple_GET_ITEM(ys.get(), 0)))
      raise_format(PyExc_ValueError, "MQuadExpr part %zd: the shape of Q does not match x and y", i);
  }
  // The attribute's own object is returned, not a copy, so what add_quadpart appends to it lands
  // in the expression.
  return parts;
}
Ref qearr_of(PyObject* self) { return getattr(self, ZSTR("_qearr")); }

Py_ssize_t as_ssize(PyObject* v) {
  // The value -1 is both a legal result and the error mark, so only a pending Python error
  // decides. Legal -1 does occur: sum_impl reads it from the axis map. A number too large for
  // Py_ssize_t raises OverflowError instead of being clipped.
  Py_ssize_t n = PyNumber_AsSsize_t(v, PyExc_OverflowError);
  if (n == -1 && PyErr_Occurred()) throw_pending();
  return n;
}
Py_ssize_t size_attr(PyObject* obj) {
  Ref s = getattr(obj, ZSTR("size"));
  return as_ssize(s.get());
}

// Compact shapes have at most two axes, each of extent 0 or 1: (), (1,), (0,) and (1, 1) pass,
// while (2,) and (1, 1, 1) do not. Such a shape has at most one element, which is why a plain list
// of parts can stand for the whole quadratic half.
bool allows_compact(PyObject* shape) {
  Ref seq = check(PySequence_Tuple(shape));
  Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
  Ref one = from_long(1);
  // Every extent is compared, also when there are too many axes.
  bool small = true;
  for (Py_ssize_t i = 0; i < n; ++i)
    if (check_rc(PyObject_RichCompareBool(PyTuple_GET_ITEM(seq.get(), i), one.get(), Py_LE)) != 1)
      small = false;
  return n <= 2 && small;
}

// The form as the part list says, each form's invariants checked: the
// reading behind the class's `_is_compact` property. An expression whose
// part list or element array was replaced by None holds its quadratic
// terms in neither form: refused with the reason, also under python -O,
// where every reader would otherwise fail on None.
bool quad_compact(PyObject* self) {
  // The unchecked read is enough here, since only None against not None matters. Looking into the
  // parts is left to parts_of, so asking for the form stays cheap.
  Ref parts = raw_parts_of(self);
  bool c = parts.get() != Py_None;
  if (!c) {
    Ref qearr = qearr_of(self);
    if (qearr.get() == Py_None)
      raise(PyExc_TypeError, "MQuadExpr holds neither of its forms: _quadparts and _qearr are both None");
  }
  if (checking()) {
    // Exactly one of the two holders may be set. The compact form also needs a linear part of a
    // compact shape, and the full form needs element array and linear part to have the same shape,
    // because both are later walked or indexed side by side.
    Ref ndle = ndle_of(self);
    Ref qearr = qearr_of(self);
    if (ndle.get() == Py_None) raise(PyExc_TypeError, "MQuadExpr has no linear part: _ndle is None");
    if (c) {
      require(qearr.get() == Py_None);
      Ref shape = getattr(ndle.get(), ZSTR("shape"));
      require(allows_compact(shape.get()));
    } else {
      require(qearr.get() != Py_None);
      Ref a = getattr(qearr.get(), ZSTR("shape"));
      Ref b = getattr(ndle.get(), ZSTR("shape"));
      require(equals(a.get(), b.get()));
    }
  }
  return c;
}

// The linear part decides the shape in both forms. A part list cannot: the same part (x, Q, y) may
// stand for shape (), (1,) or (1, 1), so a compact expression would lose its shape without its
// linear half.
Ref shape_of(PyObject* self) {
  Ref ndle = ndle_of(self);
  Ref s = getattr(ndle.get(), ZSTR("shape"));
  if (checking()) {
    if (!quad_compact(self)) {
      Ref q = qearr_of(self);
      Ref qs = getattr(q.get(), ZSTR("shape"));
      require(equals(qs.get(), s.get()));
    } else {
      require(allows_compact(s.get()));
    }
  }
  return s;
}
Py_ssize_t size_of(PyObject* self) {
  Ref ndle = ndle_of(self);
  return size_attr(ndle.get());
}

// MQuadExpr._keep_compact == 1, read from the class at each call.
bool keep_compact(PyObject* cls) {
  // The comparison is with the number 1, so True passes as well, while 0 or 2 turns the compact
  // form off.
  Ref v = getattr(cls, ZSTR("_keep_compact"));
  Ref one = from_long(1);
  return equals(v.get(), one.get());
}
// False has two causes: self is already full, or it is compact while the class switch is off. The
// operators answer both with convert_to_full, so even a plain addition may change the form self is
// held in, though not its value.
bool compact_road(PyObject* self) {
  if (!quad_compact(self)) return false;
  Ref cls = mqe_class();
  return keep_compact(cls.get());
}

// The class is called as Python would call it, so m_init checks the pieces. It stores the list and
// the linear part as they are given, without copying them; a caller must therefore pass objects
// that the new expression may own, or share them knowingly as shared_quadparts does.
Ref new_compact(PyObject* cls, PyObject* parts, PyObject* ndle) {
  return call_kw(cls, {}, {{ZSTR("quadparts"), parts}, {ZSTR("ndle"), ndle}});
}
// As with the compact constructor, the element array is stored and not copied. An array taken from
// another expression makes both expressions share their elements, which getitem_impl relies on for
// views.
Ref new_full(PyObject* cls, PyObject* qearr, PyObject* ndle) {
  return call_kw(cls, {}, {{ZSTR("qearr"), qearr}, {ZSTR("ndle"), ndle}});
}
Ref new_compact(PyObject* parts, PyObject* ndle) {
  Ref cls = mqe_class();
  return new_compact(cls.get(), parts, ndle);
}
Ref new_full(PyObject* qearr, PyObject* ndle) {
  Ref cls = mqe_class();
  return new_full(cls.get(), qearr, ndle);
}

Ref module_helper(PyObject* name) { return global(name); }
Ref broadcast_shapes(PyObject* a) {
  Ref f = module_helper(ZSTR("_broadcast_shapes"));
  return call(f.get(), a);
}
Ref broadcast_shapes(PyObject* a, PyObject* b) {
  Ref f = module_helper(ZSTR("_broadcast_shapes"));
  return call(f.get(), a, b);
}
Ref matmul_shape(PyObject* a, PyObject* b) {
  Ref f = module_helper(ZSTR("_matmul_shape"));
  return call(f.get(), a, b, Py_True);
}
Ref mle_zeros(PyObject* shape) {
  Ref cls = mle_class();
  return call_method(cls.get(), ZSTR("zeros"), shape);
}

Ref float64(PyObject* np) { return getattr(np, ZSTR("float64")); }
Ref require_c(PyObject* np, PyObject* a, PyObject* dtype) { return require_c_array(np, a, dtype); }

// An ndarray from a result of object-array arithmetic: NumPy hands back the
// bare element when the result has no axis.
Ref wrap_0d(PyObject* np, PyObject* value) {
  if (is_ndarray(np, value)) return Ref::borrow(value);
  return object_array(np, {value}, true);
}

// NumPy returns a read-only view here, in which one element can appear in several slots. The
// result is good for reading only, and a reader that needs separate objects has to copy them.
Ref broadcast_to(PyObject* np, PyObject* arr, PyObject* shape) {
  Ref f = getattr(np, ZSTR("broadcast_to"));
  return call(f.get(), arr, shape);
}

// The same object in every slot of an object array, stored without NumPy
// looking into it.
void fill_with(PyObject* arr, PyObject* value) {
  // No element is copied, so each slot points to the one object. With more than one slot a change
  // through one of them would show in the others; to_full calls this only for shapes with at most
  // one element.
  ArrayBuffer buf(arr, true);
  buf.for_each([&](char* p) { store_object(p, value); });
}

// An object array can hold anything that Python code puts into it, so an element is tested before
// its term lists are reached from C++.
void require_quadexpr(PyObject* o) {
  if (!is_quadexpr(o)) raise_format(PyExc_TypeError, "Expected QuadExpr, got %.200s", Py_TYPE(o)->tp_name);
}

Ref new_quadexpr() { return expr::quad_new(); }

// Element arithmetic of linear parts, the result stored back as Python's
// augmented assignment stores it.
void ndle_inplace(PyObject* self, PyObject* other, binaryfunc op) {
  // The sum or product is complete before the attribute is written, so an operator that raises
  // leaves self with its former reference.
  Ref ndle = ndle_of(self);
  Ref r = check(op(ndle.get(), other));
  setattr(self, ZSTR("_ndle"), r.get());
}

std::vector<Py_ssize_t> shape_vector(PyObject* shape) {
  Ref t = check(PySequence_Tuple(shape));
  std::vector<Py_ssize_t> v;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(t.get()); ++i)
    v.push_back(as_ssize(PyTuple_GET_ITEM(t.get(), i)));
  return v;
}

// ---------------------------------------------------------------------------
// Quad parts

// The part (x, Q, y) with Q as a float64 COO matrix, after the checks that
// appending it to self needs.
Ref checked_part(PyObject* self, PyObject* x, PyObject* Q, PyObject* y) {
  Ref np = numpy();
  Ref sp = sparse();
  // The asserted conditions are those parts_of tests again on later reads, plus one more: a part
  // adds to the single element, so an expression without elements must not receive any.
  if (checking()) {
    Ref xd = getattr(x, ZSTR("ndim"));
    require(as_ssize(xd.get()) == 1);
    Ref qd = getattr(Q, ZSTR("ndim"));
    require(as_ssize(qd.get()) == 2);
    Ref yd = getattr(y, ZSTR("ndim"));
    require(as_ssize(yd.get()) == 1);
    Ref qs = getattr(Q, ZSTR("shape"));
    Ref xs = getattr(x, ZSTR("shape"));
    Ref ys = getattr(y, ZSTR("shape"));
    Ref zero = from_long(0), one = from_long(1);
    Ref q0 = check(PyObject_GetItem(qs.get(), zero.get()));
    Ref q1 = check(PyObject_GetItem(qs.get(), one.get()));
    Ref x0 = check(PyObject_GetItem(xs.get(), zero.get()));
    Ref y0 = check(PyObject_GetItem(ys.get(), zero.get()));
    require(equals(q0.get(), x0.get()));
    require(equals(q1.get(), y0.get()));
    require(size_of(self) > 0);
  }
  Ref coo = getattr(sp.get(), ZSTR("coo_matrix"));
  Ref f64 = float64(np.get());
  // With copy=False the new matrix may share its arrays with Q when Q already is a float64 COO
  // matrix. A caller that wants to keep its own Q apart copies it first, and code that writes into
  // a stored Q goes through own_xqy.
  Ref conv = call_kw(coo.get(), {Q}, {{ZSTR("dtype"), f64.get()}, {ZSTR("copy"), Py_False}});
  return tuple({x, conv.get(), y});
}

// The part is made and checked before the list is fetched, so a refused part leaves the list as it
// was. Nothing is merged here: parts pile up until some reader calls concat_quadparts.
void add_quadpart(PyObject* self, PyObject* x, PyObject* Q, PyObject* y) {
  Ref part = checked_part(self, x, Q, y);
  Ref parts = parts_of(self);
  // parts_of also lets a tuple pass. A plain tuple has no append, so the lookup raises
  // AttributeError instead of the term being lost.
  if (!PyList_Check(parts.get())) {
    Ref append = getattr(parts.get(), ZSTR("append"));
    call(append.get(), part.get());
    return;
  }
  check_rc(PyList_Append(parts.get(), part.get()));
}

// This behaves like the Python statement x, Q, y = part, down to the two error texts. The returned
// tuple holds references to the three items, so borrowed pointers taken from it stay valid while
// the caller keeps the Ref.
Ref unpack_part(PyObject* part) {
  Ref items = check(PySequence_Tuple(part));
  if (PyTuple_GET_SIZE(items.get()) != 3) {
    if (PyTuple_GET_SIZE(items.get()) < 3)
      raise_format(PyExc_ValueError, "not enough values to unpack (expected 3, got %zd)",
                   PyTuple_GET_SIZE(items.get()));
    raise(PyExc_ValueError, "too many values to unpack (expected 3)");
  }
  return items;
}

// Merges the parts into one by placing the matrices along a diagonal. With a Q of shape (2, 3) and
// one of shape (1, 1) the result has shape (3, 4), x has 3 entries and y has 4, and entry (0, 0)
// of the second matrix moves to (2, 3). The zero blocks between them add no terms, so the value
// stays the same. Readers call this too, so reading an expression can change how its parts are
// stored.
void concat_quadparts(PyObject* self) {
  Ref parts = parts_of(self);
  Py_ssize_t n = check_size(PyObject_Size(parts.get()));
  // With no part or one part there is nothing to merge and the list stays the same object. A
  // caller therefore still has to allow for an empty list afterwards.
  if (n <= 1) return;
  Ref np = numpy();
  Ref sp = sparse();
  Ref xs = check(PyList_New(0)), Qs = check(PyList_New(0)), ys = check(PyList_New(0));
  Ref it = check(PyObject_GetIter(parts.get()));
  while (Ref part = Ref::steal(PyIter_Next(it.get()))) {
    Ref items = unpack_part(part.get());
    Ref xa = getattr(PyTuple_GET_ITEM(items.get(), 0), ZSTR("_vararr"));
    Ref ya = getattr(PyTuple_GET_ITEM(items.get(), 2), ZSTR("_vararr"));
    check_rc(PyList_Append(xs.get(), xa.get()));
    check_rc(PyList_Append(Qs.get(), PyTuple_GET_ITEM(items.get(), 1)));
    check_rc(PyList_Append(ys.get(), ya.get()));
  }
  // PyIter_Next returns null both at the end and on failure. Without this test an error in the
  // middle would pass for the end of the list, and the remaining parts would be dropped from the
  // merged one.
  if (PyErr_Occurred()) throw_pending();
  Ref concat = getattr(np.get(), ZSTR("concatenate"));
  Ref mvar = mvar_class();
  Ref xj = call(concat.get(), xs.get());
  Ref x = call(mvar.get(), xj.get());
  Ref block_diag = getattr(sp.get(), ZSTR("block_diag"));
  Ref fmt = str("coo");
  // block_diag keeps the order of its input, as concatenate does, so the row offsets match the
  // positions in x and the column offsets those in y. The three lists must stay in step for this.
  Ref Q = call_kw(block_diag.get(), {Qs.get()}, {{ZSTR("format"), fmt.get()}});
  Ref yj = call(concat.get(), ys.get());
  Ref y = call(mvar.get(), yj.get());
  // The merged part is made and checked before the old list is dropped, so
  // a failure keeps every term.
  Ref part = checked_part(self, x.get(), Q.get(), y.get());
  Ref fresh = check(PyList_New(0));
  check_rc(PyList_Append(fresh.get(), part.get()));
  // A new list replaces the old one, which is not edited. Whoever still holds the old list keeps
  // its separate parts.
  setattr(self, ZSTR("_quadparts"), fresh.get());
}

// (x, Q, y) of the merged part, or (None, None, None).
Ref extract_xqy(PyObject* self) {
  Ref parts = parts_of(self);
  // Three Nones stand for a quadratic half without terms. Callers test Q against None before they
  // use x or y.
  if (check_size(PyObject_Size(parts.get())) <= 0) return tuple({Py_None, Py_None, Py_None});
  concat_quadparts(self);
  // The list is fetched again because a merge stores a new list object; the Ref from before would
  // still show the separate parts.
  parts = parts_of(self);
  Ref zero = from_long(0);
  return check(PyObject_GetItem(parts.get(), zero.get()));
}

// One new QuadExpr with every term of the merged part, written straight
// into its term lists.
Ref extract_quadexpr(PyObject* self) {
  Ref q = new_quadexpr();
  Ref parts = parts_of(self);
  // An expression without parts gives an empty QuadExpr, and the merge and the array conversions
  // below are skipped.
  if (check_size(PyObject_Size(parts.get())) == 0) return q;
  concat_quadparts(self);
  Ref part = extract_xqy(self);
  Ref items = unpack_part(part.get());
  PyObject *x = PyTuple_GET_ITEM(items.get(), 0), *Q = PyTuple_GET_ITEM(items.get(), 1),
           *y = PyTuple_GET_ITEM(items.get(), 2);
  Ref np = numpy();
  Ref f64 = float64(np.get());
  Ref i64 = getattr(np.get(), ZSTR("int64"));
  // The loop below reads raw double and 64-bit integer memory, so the three arrays are first
  // brought to those types in one contiguous block. SciPy often keeps row and column indices as
  // 32-bit integers, which would be misread through these pointers.
  Ref data = require_c(np.get(), getattr(Q, ZSTR("data")).get(), f64.get());
  Ref row = require_c(np.get(), getattr(Q, ZSTR("row")).get(), i64.get());
  Ref col = require_c(np.get(), getattr(Q, ZSTR("col")).get(), i64.get());
  Ref xa = getattr(x, ZSTR("_vararr"));
  Ref ya = getattr(y, ZSTR("_vararr"));
  std::vector<Ref> xv = elements(xa.get());
  std::vector<Ref> yv = elements(ya.get());
  ArrayBuffer db(data.get(), false), rb(row.get(), false), cb(col.get(), false);
  Py_ssize_t n = db.count();
  // The loop runs over the number of data entries and indexes all three arrays with it, so a
  // shorter row or column array would be read past its end.
  if (rb.count() != n || cb.count() != n)
    raise(PyExc_ValueError, "row, column and data arrays differ in length");
  const auto* dv = reinterpret_cast<const double*>(db.data());
  const auto* rv = reinterpret_cast<const std::int64_t*>(rb.data());
  const auto* cv = reinterpret_cast<const std::int64_t*>(cb.data());
  expr::QuadTerms& t = expr::quad_terms(q.get());
  // The final number of terms is known, so the three term lists are sized once and do not grow
  // step by step.
  t.coeffs.reserve(static_cast<std::size_t>(n));
  t.vars1.reserve(static_cast<std::size_t>(n));
  t.vars2.reserve(static_cast<std::size_t>(n));
  const auto nx = static_cast<std::int64_t>(xv.size()), ny = static_cast<std::int64_t>(yv.size());
  for (Py_ssize_t k = 0; k < n; ++k) {
    std::int64_t r = rv[k], c = cv[k];
    // The indices come from attributes of a Python object and are tested before they select from
    // the vectors. An entry 2.5 at row 0, column 1 becomes the term 2.5 * x[0] * y[1]. Repeated
    // positions are legal in COO and each yields a term of its own, which adds up to the same
    // value.
    if (r < 0 || r >= nx || c < 0 || c >= ny)
      raise(PyExc_IndexError, "index out of bounds in quadratic part");
    t.append(dv[k], xv[static_cast<std::size_t>(r)].get(), yv[static_cast<std::size_t>(c)].get());
  }
  return q;
}

// Builds the full twin and leaves the value of self alone; only its parts may get merged on the
// way. The linear half is copied, so later changes to the result do not go through to self.
Ref to_full(PyObject* self) {
  Ref np = numpy();
  Ref qe = extract_quadexpr(self);
  Ref shape = shape_of(self);
  Ref qearr = empty_objects(np.get(), shape.get());
  // One QuadExpr for the whole array is enough because a compact shape has at most one element.
  // For a shape with no element the terms simply go nowhere.
  fill_with(qearr.get(), qe.get());
  Ref ndle = ndle_of(self);
  Ref copy = call_method(ndle.get(), ZSTR("copy"));
  return new_full(qearr.get(), copy.get());
}

// Changes the form in place, so that elements handed out afterwards belong to self. On an
// expression that is already full it does nothing, so callers need not ask first.
void convert_to_full(PyObject* self) {
  if (!quad_compact(self)) return;
  Ref full = to_full(self);
  Ref qearr = qearr_of(full.get());
  Ref ndle = ndle_of(full.get());
  // Everything that can take long or fail was done above. Until the last of these three writes
  // self matches neither form, so nothing that calls quad_compact or shape_of may be placed
  // between them. The linear part is replaced by its copy, and a reference taken earlier no longer
  // belongs to self.
  setattr(self, ZSTR("_quadparts"), Py_None);
  setattr(self, ZSTR("_qearr"), qearr.get());
  setattr(self, ZSTR("_ndle"), ndle.get());
}

// ---------------------------------------------------------------------------
// Copies

Ref copy_quadparts(PyObject* self) {
  // The result has at most one part, because self is merged first. A fresh list is returned even
  // when there are no parts, so the caller may always append to it.
  Ref sp = sparse();
  Ref parts = parts_of(self);
  Ref out = check(PyList_New(0));
  if (check_size(PyObject_Size(parts.get())) == 0) return out;
  concat_quadparts(self);
  Ref part = extract_xqy(self);
  Ref items = unpack_part(part.get());
  Ref x = call_method(PyTuple_GET_ITEM(items.get(), 0), ZSTR("copy"));
  Ref coo = getattr(sp.get(), ZSTR("coo_matrix"));
  // A true copy is needed here: scale_parts multiplies the data array in place and would otherwise
  // scale the operand along with the result.
  Ref Q = call_kw(coo.get(), {PyTuple_GET_ITEM(items.get(), 1)}, {{ZSTR("copy"), Py_True}});
  Ref y = call_method(PyTuple_GET_ITEM(items.get(), 2), ZSTR("copy"));
  Ref t = tuple({x.get(), Q.get(), y.get()});
  check_rc(PyList_Append(out.get(), t.get()));
  return out;
}

// The merged compact part of self under a new part list, for a result that
// keeps the part as it stands: every write into a part's matrix copies it
// first when anything else holds it (own_xqy).
Ref shared_quadparts(PyObject* self) {
  concat_quadparts(self);
  Ref own = parts_of(self);
  // PySequence_List makes a new list around the same part tuple. Appending to one expression then
  // leaves the other's list alone, while x, Q and y are still shared.
  return check(PySequence_List(own.get()));
}

Ref copy_compact(PyObject* self) {
  Ref parts = copy_quadparts(self);
  Ref ndle = ndle_of(self);
  Ref nd = call_method(ndle.get(), ZSTR("copy"));
  return new_compact(parts.get(), nd.get());
}

// A new object array of copies of the elements of qearr, in its shape.
Ref copy_elements(PyObject* np, PyObject* qearr) {
  Ref shape = getattr(qearr, ZSTR("shape"));
  Ref out = empty_objects(np, shape.get());
  // The sources are collected first and then taken one by one while the target is walked. This
  // relies on both walks using the same element order over the same shape.
  std::vector<Ref> src = elements(qearr);
  GcPause gc_pause;
  ArrayBuffer dst(out.get(), true);
  std::size_t i = 0;
  dst.for_each([&](char* p) {
    PyObject* e = src[i++].get();
    require_quadexpr(e);
    Ref c = call_method(e, ZSTR("copy"));
    store_object(p, c.get());
  });
  return out;
}

Ref copy_full(PyObject* self) {
  Ref np = numpy();
  Ref ndle = ndle_of(self);
  Ref nd = call_method(ndle.get(), ZSTR("copy"));
  Ref qearr = qearr_of(self);
  Ref out = copy_elements(np.get(), qearr.get());
  return new_full(out.get(), nd.get());
}

Ref copy_impl(PyObject* self) { return quad_compact(self) ? copy_compact(self) : copy_full(self); }

// The linear half is normalized in both forms. A compact quadratic half is left as it is, since
// its terms are matrix entries and there is no QuadExpr to work on.
void normalize_impl(PyObject* self) {
  Ref ndle = ndle_of(self);
  call_method(ndle.get(), ZSTR("_normalize"));
  if (quad_compact(self)) return;
  Ref qearr = qearr_of(self);
  for (Ref& e : elements(qearr.get())) {
    require_quadexpr(e.get());
    expr::quad_normalize(e.get());
  }
}

// Has to run before the term lists of the elements are read directly, as sum_impl does. An element
// that is not a QuadExpr gets its own _flatten called and is not refused here.
void flatten_impl(PyObject* self) {
  if (quad_compact(self)) return;
  Ref qearr = qearr_of(self);
  for (Ref& e : elements(qearr.get())) {
    if (!is_quadexpr(e.get())) {
      call_method(e.get(), ZSTR("_flatten"));
      continue;
    }
    expr::quad_flatten(e.get());
  }
}

void clear_quad_array(PyObject* qearr) {
  // An array without elements is an error here, with the wording NumPy uses for such iterations.
  // Callers that accept empty expressions must test the size first, as m_clear does.
  if (size_attr(qearr) == 0) raise(PyExc_ValueError, "Iteration of zero-sized operands is not enabled");
  for (Ref& e : elements(qearr)) {
    // None passes this test and then fails in the call below with the AttributeError that Python
    // gives for a missing method.
    if (e.get() != Py_None) require_quadexpr(e.get());
    call_method(e.get(), ZSTR("clear"));
  }
}

// ---------------------------------------------------------------------------
// Factories

Ref zeros_full(PyObject* cls, PyObject* shape_arg) {
  // Each slot receives a QuadExpr of its own, unlike fill_with, because the elements are later
  // changed one at a time and must not share terms.
  Ref np = numpy();
  Ref shape = broadcast_shapes(shape_arg);
  Ref qearr = empty_objects(np.get(), shape.get());
  {
    GcPause gc_pause;
    ArrayBuffer buf(qearr.get(), true);
    buf.for_each([&](char* p) {
      Ref q = new_quadexpr();
      store_object(p, q.get());
    });
  }
  Ref ndle = mle_zeros(shape.get());
  return new_full(cls, qearr.get(), ndle.get());
}

// In the compact form zero is an empty part list. Otherwise the work goes to _zeros_full through
// the class object, so a class that overrides this method is respected.
Ref zeros_impl(PyObject* cls, PyObject* shape_arg) {
  Ref shape = broadcast_shapes(shape_arg);
  if (keep_compact(cls) && allows_compact(shape.get())) {
    Ref parts = check(PyList_New(0));
    Ref ndle = mle_zeros(shape.get());
    return new_compact(cls, parts.get(), ndle.get());
  }
  return call_method(cls, ZSTR("_zeros_full"), shape.get());
}
Ref mqe_zeros(PyObject* shape) {
  Ref cls = mqe_class();
  return zeros_impl(cls.get(), shape);
}

// Multiplies two variable arrays element by element with broadcasting. A result of compact shape
// becomes one part with a 1 by 1 matrix, unless force_full asks for elements. The switch is read
// from cls, while the result is built with MQuadExpr itself.
Ref from_mvar_times_mvar(PyObject* cls, PyObject* left, PyObject* right, PyObject* force_full) {
  Ref np = numpy();
  Ref sp = sparse();
  Ref ls = getattr(left, ZSTR("shape"));
  Ref rs = getattr(right, ZSTR("shape"));
  Ref shape = broadcast_shapes(ls.get(), rs.get());
  Ref mqe = mqe_class();
  if (keep_compact(cls) && allows_compact(shape.get()) && !truthy(force_full)) {
    Ref ndle = mle_zeros(shape.get());
    Ref parts = check(PyList_New(0));
    // A result without elements keeps its empty part list, since m_init asserts that such an
    // expression holds no parts.
    if (size_attr(ndle.get()) > 0) {
      Ref one_shape = tuple({from_long(1).get()});
      Ref mvar = mvar_class();
      Ref la = getattr(left, ZSTR("_vararr"));
      Ref ra = getattr(right, ZSTR("_vararr"));
      // The operands may have shape (), (1,) or (1, 1), but x and y of a part must be
      // one-dimensional, so both are reshaped to one axis of length one.
      Ref lr = call_method(la.get(), ZSTR("reshape"), one_shape.get());
      Ref rr = call_method(ra.get(), ZSTR("reshape"), one_shape.get());
      Ref x = call(mvar.get(), lr.get());
      Ref y = call(mvar.get(), rr.get());
      Ref data = check(PyList_New(1));
      // PyList_SET_ITEM takes over the reference, hence the release. The three lists describe the
      // matrix [[1.0]], and the part then reads 1.0 * x[0] * y[0].
      PyList_SET_ITEM(data.get(), 0, from_double(1.0).release());
      Ref rows = check(PyList_New(1));
      PyList_SET_ITEM(rows.get(), 0, from_long(0).release());
      Ref cols = check(PyList_New(1));
      PyList_SET_ITEM(cols.get(), 0, from_long(0).release());
      Ref ij = tuple({rows.get(), cols.get()});
      Ref arg = tuple({data.get(), ij.get()});
      Ref coo = getattr(sp.get(), ZSTR("coo_matrix"));
      Ref Q = call(coo.get(), arg.get());
      Ref part = tuple({x.get(), Q.get(), y.get()});
      check_rc(PyList_Append(parts.get(), part.get()));
    }
    return new_compact(mqe.get(), parts.get(), ndle.get());
  }
  // The full result starts as separate empty expressions, each of which gains one term. With
  // shapes (2, 1) and (1, 3) the result has shape (2, 3), and its element (1, 2) gets 1.0 *
  // left[1, 0] * right[0, 2].
  Ref result = call_method(mqe.get(), ZSTR("_zeros_full"), shape.get());
  Ref la = getattr(left, ZSTR("_vararr"));
  Ref ra = getattr(right, ZSTR("_vararr"));
  Ref lb = broadcast_to(np.get(), la.get(), shape.get());
  Ref rb = broadcast_to(np.get(), ra.get(), shape.get());
  std::vector<Ref> lv = elements(lb.get()), rv = elements(rb.get());
  Ref qearr = qearr_of(result.get());
  std::vector<Ref> qv = elements(qearr.get());
  for (std::size_t i = 0; i < qv.size(); ++i)
    expr::quad_terms(qv[i].get()).append(1.0, lv[i].get(), rv[i].get());
  return result;
}

// Splits a QuadExpr into the two halves kept here. The linear terms go to an MLinExpr and are then
// cleared in the copy q; left there, they would count twice when item or getValue adds the halves.
// The result is in the full form.
Ref from_quad_expr(PyObject* cls, PyObject* qe) {
  Ref np = numpy();
  Ref lin = call_method(qe, ZSTR("getLinExpr"));
  Ref mle = mle_class();
  Ref ndle = call_method(mle.get(), ZSTR("_from_linexpr"), lin.get());
  // The clearing below must not reach the caller's expression, so it works on a newly constructed
  // one.
  Ref q = expr::quad_construct(qe);
  Ref qlin = call_method(q.get(), ZSTR("getLinExpr"));
  call_method(qlin.get(), ZSTR("clear"));
  Ref qearr = object_array(np.get(), {q.get()}, true);
  return new_full(cls, qearr.get(), ndle.get());
}
Ref mqe_from_quad_expr(PyObject* qe) {
  Ref cls = mqe_class();
  return from_quad_expr(cls.get(), qe);
}

// True when every extent-product of the shape equals its largest extent:
// the variable is a row, a column or a vector.
bool vector_like(PyObject* mv) {
  Ref shape = getattr(mv, ZSTR("shape"));
  std::vector<Py_ssize_t> s = shape_vector(shape.get());
  if (s.empty())
    raise(PyExc_ValueError, "zero-size array to reduction operation maximum which has no identity");
  // A shape (1, 5) has product 5 and largest extent 5 and passes; (2, 3) has 6 against 3 and does
  // not. An extent of zero can make a one-row shape fail, so from_quadfun_compact sorts out empty
  // operands before it asks.
  Py_ssize_t prod = 1, mx = s[0];
  for (Py_ssize_t d : s) {
    prod *= d;
    if (d > mx) mx = d;
  }
  return prod == mx;
}

// NumPy's flatten always copies, so the variable array inside the part is separate from the
// operand's. It also brings a row or column to the one axis that a part needs.
Ref flat_mvar(PyObject* mv) {
  Ref arr = getattr(mv, ZSTR("_vararr"));
  Ref flat = call_method(arr.get(), ZSTR("flatten"));
  Ref mvar = mvar_class();
  return call(mvar.get(), flat.get());
}

// A quadratic function over an empty operand, or with no element, has no
// quadratic term.
bool empty_quadfun(PyObject* x, PyObject* Q, PyObject* y, PyObject* ndle) {
  if (size_attr(ndle) == 0 || size_attr(x) == 0 || size_attr(y) == 0) return true;
  Ref shape = getattr(Q, ZSTR("shape"));
  for (Py_ssize_t d : shape_vector(shape.get()))
    if (d == 0) return true;
  return false;
}

Ref from_quadfun_compact(PyObject* cls, PyObject* x, PyObject* Q, PyObject* y, PyObject* ndle) {
  Ref np = numpy();
  Ref sp = sparse();
  // An empty list is already the right answer when there is nothing to multiply, and it is
  // returned before the shape assertions, which an empty operand need not meet.
  Ref parts = check(PyList_New(0));
  if (empty_quadfun(x, Q, y, ndle)) return new_compact(cls, parts.get(), ndle);
  if (checking()) {
    require(vector_like(x));
    require(vector_like(y));
  }
  Ref xf = flat_mvar(x);
  Ref coo = getattr(sp.get(), ZSTR("coo_matrix"));
  Ref fl = str("float");
  // The caller's matrix is copied and converted to float, whatever its format. Scaling the
  // expression in place later on therefore does not write into the Q that was passed in.
  Ref Qc = call_kw(coo.get(), {Q}, {{ZSTR("copy"), Py_True}, {ZSTR("dtype"), fl.get()}});
  Ref yf = flat_mvar(y);
  Ref part = tuple({xf.get(), Qc.get(), yf.get()});
  check_rc(PyList_Append(parts.get(), part.get()));
  return new_compact(cls, parts.get(), ndle);
}

Ref from_quadfun_full(PyObject* cls, PyObject* x, PyObject* Q, PyObject* y, PyObject* ndle) {
  Ref np = numpy();
  Ref sp = sparse();
  if (empty_quadfun(x, Q, y, ndle)) {
    // NumPy's product over an empty inner extent gives plain zeros, not
    // expressions: the elements are made empty instead.
    Ref shape = getattr(ndle, ZSTR("shape"));
    Ref zero = call_method(cls, ZSTR("_zeros_full"), shape.get());
    Ref qearr = qearr_of(zero.get());
    return new_full(cls, qearr.get(), ndle);
  }
  // The products below are NumPy's own over object arrays, which do not take a SciPy matrix, so a
  // sparse Q is made dense first. This costs memory for its zeros and is a reason to prefer the
  // compact form for a large Q.
  Ref dense = is_sparse(sp.get(), Q) ? call_method(Q, ZSTR("toarray")) : Ref::borrow(Q);
  Ref xa = getattr(x, ZSTR("_vararr"));
  Ref ya = getattr(y, ZSTR("_vararr"));
  // The order of the two products matters for the element types: variables times numbers come
  // first, and only the second product brings in the other variables and makes the terms
  // quadratic.
  Ref xq = check(PyNumber_MatrixMultiply(xa.get(), dense.get()));
  Ref xqy = check(PyNumber_MatrixMultiply(xq.get(), ya.get()));
  Ref arr = wrap_0d(np.get(), xqy.get());
  Ref shape = getattr(ndle, ZSTR("shape"));
  // Adding zeros of the linear part's shape spreads the product over that shape. If x @ Q @ y has
  // shape () and the linear part (4,), the sum has four elements, each the result of its own
  // addition and not a repeated slot of a broadcast view.
  Ref zeros = call(getattr(np.get(), ZSTR("zeros")).get(), shape.get());
  Ref sum = check(PyNumber_Add(arr.get(), zeros.get()));
  Ref qearr = wrap_0d(np.get(), sum.get());
  return new_full(cls, qearr.get(), ndle);
}

// Starts from zero and adds the linear part in place, which leaves the quadratic half empty. With
// force_full the result has a QuadExpr in each slot; sum_impl needs this because it writes terms
// straight into them.
Ref from_mlinexpr(PyObject* cls, PyObject* ndle, PyObject* force_full) {
  Ref shape = getattr(ndle, ZSTR("shape"));
  Ref mqe =
      truthy(force_full) ? call_method(cls, ZSTR("_zeros_full"), shape.get()) : zeros_impl(cls, shape.get());
  return check(PyNumber_InPlaceAdd(mqe.get(), ndle));
}

// ---------------------------------------------------------------------------
// Addition

bool linear_kind(PyObject* np, PyObject* sp, PyObject* o) {
  // These operands touch only the linear half, so iadd_impl can hand them to the MLinExpr and
  // leave the quadratic terms alone.
  return is_var(o) || is_linexpr(o) || is_mlinexpr(o) || is_ndarray(np, o) || is_sparse(sp, o);
}

// Expects self in the compact form. The linear halves are added first, so an operand whose shape
// does not fit is refused there, before a quadratic term is added.
Ref iadd_compact_mquadexpr(PyObject* self, PyObject* other) {
  Ref ondle = ndle_of(other);
  ndle_inplace(self, ondle.get(), PyNumber_InPlaceAdd);
  if (quad_compact(other)) {
    // After the merge one part holds the whole quadratic half of the other operand, so taking the
    // first entry is enough.
    concat_quadparts(other);
    Ref parts = parts_of(other);
    // Terms broadcast into an expression without elements vanish.
    if (check_size(PyObject_Size(parts.get())) > 0 && size_of(self) > 0) {
      Ref zero = from_long(0);
      Ref part = check(PyObject_GetItem(parts.get(), zero.get()));
      Ref items = unpack_part(part.get());
      // The copies keep the two expressions apart, since self goes on being changed in place. They
      // also make E += E work: the merged part is copied and appended, which leaves two equal
      // parts and so twice the quadratic value.
      Ref x = call_method(PyTuple_GET_ITEM(items.get(), 0), ZSTR("copy"));
      Ref Q = call_method(PyTuple_GET_ITEM(items.get(), 1), ZSTR("copy"));
      Ref y = call_method(PyTuple_GET_ITEM(items.get(), 2), ZSTR("copy"));
      add_quadpart(self, x.get(), Q.get(), y.get());
    }
  } else {
    // A full operand cannot be taken into a part list, so self changes its form. Both sides then
    // have a single element or none.
    convert_to_full(self);
    if (size_of(self) > 0) {
      Ref mine = qearr_of(self);
      Ref theirs = qearr_of(other);
      // item returns the element object itself and not a copy, so adding to it changes self. The
      // size test above is needed because NumPy's item raises on an empty array.
      Ref a = call_method(mine.get(), ZSTR("item"));
      Ref b = call_method(theirs.get(), ZSTR("item"));
      call_method(a.get(), ZSTR("add"), b.get());
    }
  }
  return Ref::borrow(self);
}

Ref iadd_full_mquadexpr(PyObject* self, PyObject* other) {
  Ref np = numpy();
  Ref ondle = ndle_of(other);
  // The linear half goes first, so a shape mismatch found there comes up before any element has
  // gained terms.
  ndle_inplace(self, ondle.get(), PyNumber_InPlaceAdd);
  Ref theirs;
  if (quad_compact(other)) {
    Ref full = to_full(other);
    theirs = qearr_of(full.get());
  } else {
    theirs = qearr_of(other);
  }
  Ref mine = qearr_of(self);
  Ref shape = getattr(mine.get(), ZSTR("shape"));
  // An in-place operation cannot enlarge self, so only the other operand is spread. A shape that
  // does not broadcast to that of self raises here.
  Ref spread = broadcast_to(np.get(), theirs.get(), shape.get());
  std::vector<Ref> targets = elements(mine.get());
  std::vector<Ref> sources = elements(spread.get());
  // An operand sharing elements with self (E += E[0], E[1:] += E[:-1]) is
  // read from copies, so every element gains the terms as they were.
  std::unordered_set<PyObject*> own;
  for (Ref& t : targets) own.insert(t.get());
  bool aliased = false;
  for (Ref& s : sources)
    if (own.count(s.get()) != 0) {
      aliased = true;
      break;
    }
  // Take E with elements a, b, c and E[1:] += E[:-1]. Without copies b becomes b + a first, and c
  // would then gain b + a in place of b.
  if (aliased)
    for (Ref& s : sources) s = call_method(s.get(), ZSTR("copy"));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    require_quadexpr(targets[i].get());
    expr::quad_add(targets[i].get(), sources[i].get(), 1.0, nullptr);
  }
  return Ref::borrow(self);
}

// The kind of the operand picks the road, after self has been brought to the form the class switch
// asks for. Py_NotImplemented is returned as a value and not raised, so Python can go on to other
// ways of adding the two.
Ref iadd_impl(PyObject* self, PyObject* other) {
  Ref np = numpy();
  Ref sp = sparse();
  bool compact = compact_road(self);
  if (!compact) convert_to_full(self);
  if (linear_kind(np.get(), sp.get(), other)) {
    ndle_inplace(self, other, PyNumber_InPlaceAdd);
    return Ref::borrow(self);
  }
  if (is_quadexpr(other)) {
    // The QuadExpr is wrapped as an MQuadExpr and added through the operator again, which ends in
    // the branch below. Since the wrapper is in the full form, a compact self is converted by
    // this.
    Ref q = mqe_from_quad_expr(other);
    return check(PyNumber_InPlaceAdd(self, q.get()));
  }
  if (is_mquadexpr(other))
    return compact ? iadd_compact_mquadexpr(self, other) : iadd_full_mquadexpr(self, other);
  if (is_scalar(other)) {
    ndle_inplace(self, other, PyNumber_InPlaceAdd);
    return Ref::borrow(self);
  }
  return Ref::borrow(Py_NotImplemented);
}

// The new shape decides the form. Adding an array of shape (3,) to an expression of shape (1,)
// gives three elements, which the compact form cannot hold.
Ref add_compact_mlinexpr(PyObject* self, PyObject* other) {
  Ref np = numpy();
  Ref ndle = ndle_of(self);
  Ref nd = check(PyNumber_Add(ndle.get(), other));
  Ref shape = getattr(nd.get(), ZSTR("shape"));
  if (allows_compact(shape.get())) {
    // A result can lose its only element: shapes (1,) and (0,) give (0,). Its part list must then
    // be empty, as m_init asserts, and so the terms are dropped.
    Ref parts = size_attr(nd.get()) > 0 ? shared_quadparts(self) : check(PyList_New(0));
    return new_compact(parts.get(), nd.get());
  }
  // The terms are taken out of the matrix once, and each slot gets an expression constructed from
  // them. Sharing one object would let a change to one element show in the others.
  Ref qe = extract_quadexpr(self);
  Ref qearr = empty_objects(np.get(), shape.get());
  {
    GcPause gc_pause;
    ArrayBuffer buf(qearr.get(), true);
    buf.for_each([&](char* p) {
      Ref q = expr::quad_construct(qe.get());
      store_object(p, q.get());
    });
  }
  return new_full(qearr.get(), nd.get());
}

Ref add_full_mlinexpr(PyObject* self, PyObject* other) {
  Ref np = numpy();
  GcPause gc_pause;
  Ref ndle = ndle_of(self);
  Ref nd = check(PyNumber_Add(ndle.get(), other));
  Ref shape = getattr(nd.get(), ZSTR("shape"));
  // The quadratic half has to grow with the linear one. For shapes (2, 1) and (1, 3) the zeros
  // have shape (2, 3), and the addition repeats each quadratic element along the second axis.
  Ref zeros = call(getattr(np.get(), ZSTR("zeros")).get(), shape.get());
  Ref mine = qearr_of(self);
  Ref sum = check(PyNumber_Add(mine.get(), zeros.get()));
  Ref qearr = wrap_0d(np.get(), sum.get());
  return new_full(qearr.get(), nd.get());
}

Ref add_full_mquadexpr(PyObject* self, PyObject* other_in) {
  Ref np = numpy();
  GcPause gc_pause;
  // Expects self in the full form and brings the other operand there by building a full twin, so
  // the operand keeps its own form. NumPy then broadcasts and adds the elements in pairs.
  Ref other = quad_compact(other_in) ? to_full(other_in) : Ref::borrow(other_in);
  Ref a = ndle_of(self);
  Ref b = ndle_of(other.get());
  Ref nd = check(PyNumber_Add(a.get(), b.get()));
  Ref qa = qearr_of(self);
  Ref qb = qearr_of(other.get());
  Ref sum = check(PyNumber_Add(qa.get(), qb.get()));
  Ref qearr = wrap_0d(np.get(), sum.get());
  return new_full(qearr.get(), nd.get());
}

Ref add_compact_mquadexpr(PyObject* self, PyObject* other) {
  if (!quad_compact(other)) {
    // With one full operand the sum is done on element arrays. The full twin of self is temporary,
    // so self stays compact.
    Ref full = to_full(self);
    return add_full_mquadexpr(full.get(), other);
  }
  Ref a = ndle_of(self);
  Ref b = ndle_of(other);
  Ref nd = check(PyNumber_Add(a.get(), b.get()));
  Ref parts = check(PyList_New(0));
  // The parts of both operands are only gathered here, not copied. What follows has to make sure
  // that the result does not keep a matrix in common with an operand.
  if (size_attr(nd.get()) > 0) {
    for (PyObject* owner : {self, other}) {
      Ref own = parts_of(owner);
      Ref it = check(PyObject_GetIter(own.get()));
      while (Ref p = Ref::steal(PyIter_Next(it.get()))) check_rc(PyList_Append(parts.get(), p.get()));
      if (PyErr_Occurred()) throw_pending();
    }
  }
  Py_ssize_t n = PyList_GET_SIZE(parts.get());
  if (n == 0) return new_compact(parts.get(), nd.get());
  // concat_quadparts leaves a single part alone, so this part would still be the operand's own. It
  // is copied by hand; with two or more parts the merge builds new arrays anyway.
  if (n == 1) {
    Ref items = unpack_part(PyList_GET_ITEM(parts.get(), 0));
    Ref x = call_method(PyTuple_GET_ITEM(items.get(), 0), ZSTR("copy"));
    Ref Q = call_method(PyTuple_GET_ITEM(items.get(), 1), ZSTR("copy"));
    Ref y = call_method(PyTuple_GET_ITEM(items.get(), 2), ZSTR("copy"));
    Ref t = tuple({x.get(), Q.get(), y.get()});
    Ref one = check(PyList_New(0));
    check_rc(PyList_Append(one.get(), t.get()));
    return new_compact(one.get(), nd.get());
  }
  Ref result = new_compact(parts.get(), nd.get());
  concat_quadparts(result.get());
  return result;
}

// self + a number in the compact form: the value of copy() += number, with
// the linear part's sum made by the linear expression's own addition, which
// keeps the part matrices and variable vectors of a large linear part
// instead of copying them, and the merged quadratic part shared (each is
// copied before any write: own_xqy, and the linear expression's
// own_part_matrices). The comparison with a number goes through here.
Ref add_compact_number(PyObject* self, PyObject* number) {
  Ref parts = shared_quadparts(self);
  Ref ndle = ndle_of(self);
  // Fails before anything new is built if the linear half refuses the number.
  Ref nd = check(PyNumber_Add(ndle.get(), number));
  return new_compact(parts.get(), nd.get());
}

// Also serves the reflected addition, as the order of the operands does not matter. The value of
// self stays the same, but its parts may be merged or its form changed.
Ref add_impl(PyObject* self, PyObject* other) {
  Ref np = numpy();
  Ref sp = sparse();
  bool compact = compact_road(self);
  if (!compact) convert_to_full(self);
  if (is_mlinexpr(other) || is_mvar(other) || is_ndarray(np.get(), other) || is_sparse(sp.get(), other))
    return compact ? add_compact_mlinexpr(self, other) : add_full_mlinexpr(self, other);
  // This test has to come before the next one, which also accepts numbers but makes a complete
  // copy first.
  if (compact && is_scalar(other)) return add_compact_number(self, other);
  if (is_scalar(other) || is_var(other) || is_linexpr(other) || is_quadexpr(other)) {
    // The in-place operator works on the copy, so the rules for these operands are kept in one
    // place, in iadd_impl.
    Ref result = copy_impl(self);
    return check(PyNumber_InPlaceAdd(result.get(), other));
  }
  if (is_mquadexpr(other))
    return compact ? add_compact_mquadexpr(self, other) : add_full_mquadexpr(self, other);
  return Ref::borrow(Py_NotImplemented);
}

// The operand is multiplied by -1.0 and not negated, so one path serves numbers, arrays and
// expressions. The product is a new value, and the operand keeps its own.
Ref minus(PyObject* value) {
  Ref m = from_double(-1.0);
  return check(PyNumber_Multiply(m.get(), value));
}

// ---------------------------------------------------------------------------
// Multiplication

// A refused multiplier is found before anything changes, with the text of
// the first operation that would refuse it: a full linear part refuses any
// non-finite multiplier, a compact one takes it and the first element
// refuses it.
void require_finite_multiplier(PyObject* self, double v) {
  // NaN is the only number unequal to itself, and infinity minus infinity is NaN, so the second
  // test fails for both infinities. A finite number gives exactly 0.0 and returns here.
  if (v == v && v - v == 0.0) return;
  Ref ndle = ndle_of(self);
  if (matrix::is_compact(ndle.get()) && v != v) expr::raise_invalid("Constant is Nan");
  expr::raise_invalid("Multiplier is Nan or Inf");
}

// The merged part, its Q this expression's own to be written in place.
Ref own_xqy(PyObject* self) {
  // The order matters. Merging first leaves a single matrix to take over, and the part is fetched
  // last, so that the caller gets the matrix now stored in self and not the one shared before.
  concat_quadparts(self);
  mle::own_part_matrices(self, ZSTR("_quadparts"), 1);
  return extract_xqy(self);
}

// The linear half is scaled first, so a multiplier it refuses leaves the matrix untouched.
Ref imul_compact_scalar(PyObject* self, PyObject* other) {
  ndle_inplace(self, other, PyNumber_InPlaceMultiply);
  Ref part = own_xqy(self);
  Ref items = unpack_part(part.get());
  PyObject* Q = PyTuple_GET_ITEM(items.get(), 1);
  // Without parts the extracted Q is None, and scaling the linear half was all there was to do.
  if (Q != Py_None) {
    Ref data = getattr(Q, ZSTR("data"));
    // Only the stored values change; rows and columns stay. Data [1.0, 2.5] times 2 becomes [2.0,
    // 5.0]. This writes into the existing array, which is why own_xqy had to come before it.
    Ref scaled = check(PyNumber_InPlaceMultiply(data.get(), other));
    setattr(Q, ZSTR("data"), scaled.get());
  }
  return Ref::borrow(self);
}

Ref imul_compact_ndarray(PyObject* self, PyObject* other) {
  ndle_inplace(self, other, PyNumber_InPlaceMultiply);
  // An empty multiplier only fits an expression without elements.
  if (size_attr(other) == 0) return Ref::borrow(self);
  // NumPy's item works only for an array with exactly one entry and raises ValueError for a larger
  // one. The entry is then turned into a plain double, so the matrix data keep their float64 type.
  Ref item = call_method(other, ZSTR("item"));
  double value = expr::to_double(item.get());
  Ref v = from_double(value);
  Ref part = own_xqy(self);
  Ref items = unpack_part(part.get());
  PyObject* Q = PyTuple_GET_ITEM(items.get(), 1);
  if (Q != Py_None) {
    Ref data = getattr(Q, ZSTR("data"));
    Ref scaled = check(PyNumber_InPlaceMultiply(data.get(), v.get()));
    setattr(Q, ZSTR("data"), scaled.get());
  }
  return Ref::borrow(self);
}

Ref imul_full_scalar(PyObject* self, PyObject* other) {
  double c = PyFloat_AsDouble(other);
  // PyFloat_AsDouble returns -1.0 on failure, which is also an ordinary multiplier, so the pending
  // error decides.
  if (c == -1.0 && PyErr_Occurred()) throw_pending();
  // The multiplier is tested before the linear half or an element is scaled, so a refusal cannot
  // leave self half multiplied. An expression without elements has none that could refuse it, so
  // the test is left out.
  if (size_of(self) > 0) require_finite_multiplier(self, c);
  Ref cv = from_double(c);
  ndle_inplace(self, cv.get(), PyNumber_InPlaceMultiply);
  Ref qearr = qearr_of(self);
  for (Ref& e : elements(qearr.get())) {
    require_quadexpr(e.get());
    expr::quad_mul(e.get(), cv.get());
  }
  return Ref::borrow(self);
}

Ref imul_full_ndarray(PyObject* self, PyObject* other) {
  Ref np = numpy();
  // The multiplier is cast, broadcast and tested before the linear part or
  // any element changes.
  Ref f64 = float64(np.get());
  Ref asarray = getattr(np.get(), ZSTR("asarray"));
  Ref arr = call(asarray.get(), other);
  Ref safe = str("safe");
  // Safe casting takes integers and smaller floats to float64, but raises for types such as
  // complex, where part of the value would be lost.
  Ref cast = call_kw(getattr(arr.get(), ZSTR("astype")).get(), {f64.get()}, {{ZSTR("casting"), safe.get()}});
  Ref qearr = qearr_of(self);
  Ref shape = getattr(qearr.get(), ZSTR("shape"));
  // The product must keep the shape of self, so a multiplier of a larger shape raises here. An
  // array of shape (3,) fits an expression of shape (2, 3) and is used once per row.
  Ref spread = broadcast_to(np.get(), cast.get(), shape.get());
  // flatten copies the view into one block in C order, the order in which the multipliers are
  // paired with the elements below.
  Ref flat = call_method(spread.get(), ZSTR("flatten"));
  std::vector<double> mult;
  {
    ArrayBuffer buf(flat.get(), false);
    buf.for_each([&](char* p) { mult.push_back(*reinterpret_cast<double*>(p)); });
  }
  // The whole list is tested first. Finding a bad value only while scaling would leave the earlier
  // elements changed and the later ones not.
  for (double m : mult) require_finite_multiplier(self, m);
  ndle_inplace(self, other, PyNumber_InPlaceMultiply);
  std::vector<Ref> targets = elements(qearr.get());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    require_quadexpr(targets[i].get());
    Ref m = from_double(mult[i]);
    expr::quad_mul(targets[i].get(), m.get());
  }
  return Ref::borrow(self);
}

Ref imul_impl(PyObject* self, PyObject* other) {
  Ref np = numpy();
  Ref sp = sparse();
  bool compact = compact_road(self);
  // After this call either the compact branch or the full branch holds for certain, so the helpers
  // below do not look at the form again.
  if (!compact) convert_to_full(self);
  if (is_ndarray(np.get(), other))
    return compact ? imul_compact_ndarray(self, other) : imul_full_ndarray(self, other);
  if (is_sparse(sp.get(), other)) {
    // The product is taken element by element, so the zeros a sparse matrix leaves out count as
    // multipliers too and have to be written out.
    Ref dense = call_method(other, ZSTR("toarray"));
    return compact ? imul_compact_ndarray(self, dense.get()) : imul_full_ndarray(self, dense.get());
  }
  if (is_scalar(other)) return compact ? imul_compact_scalar(self, other) : imul_full_scalar(self, other);
  return Ref::borrow(Py_NotImplemented);
}

Ref mul_full_ndarray(PyObject* self, PyObject* other) {
  Ref np = numpy();
  Ref ndle = ndle_of(self);
  // NumPy and the linear expression broadcast by the same rules, so both halves come out in one
  // shape; m_init asserts this when the result is built.
  Ref nd = check(PyNumber_Multiply(ndle.get(), other));
  Ref mine = qearr_of(self);
  Ref prod = check(PyNumber_Multiply(mine.get(), other));
  Ref qearr = wrap_0d(np.get(), prod.get());
  return new_full(qearr.get(), nd.get());
}

// Scales the Q of every part of a copied part list by one number.
void scale_parts(PyObject* parts, PyObject* value) {
  // The data arrays are written in place, so the list must come from copy_quadparts and not from
  // shared_quadparts.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts); ++i) {
    Ref items = unpack_part(PyList_GET_ITEM(parts, i));
    PyObject* Q = PyTuple_GET_ITEM(items.get(), 1);
    Ref data = getattr(Q, ZSTR("data"));
    Ref scaled = check(PyNumber_InPlaceMultiply(data.get(), value));
    setattr(Q, ZSTR("data"), scaled.get());
  }
}

Ref single_value(PyObject* other) {
  // Raises unless the array holds exactly one entry, so callers settle the shape and the empty
  // case first.
  Ref item = call_method(other, ZSTR("item"));
  return from_double(expr::to_double(item.get()));
}

Ref mul_compact_ndarray(PyObject* self, PyObject* other) {
  Ref ndle = ndle_of(self);
  // The product of the linear half is made first because its shape tells whether the result can
  // stay compact.
  Ref nd = check(PyNumber_Multiply(ndle.get(), other));
  Ref shape = getattr(nd.get(), ZSTR("shape"));
  if (allows_compact(shape.get())) {
    if (size_attr(nd.get()) == 0) {
      Ref none_parts = check(PyList_New(0));
      return new_compact(none_parts.get(), nd.get());
    }
    // With a compact result that has an element, the multiplier also has one entry, and one number
    // scales the whole matrix.
    Ref value = single_value(other);
    Ref parts = copy_quadparts(self);
    scale_parts(parts.get(), value.get());
    return new_compact(parts.get(), nd.get());
  }
  // A larger result needs separate elements. Here self itself is converted, not a twin, so it
  // stays full afterwards with the same value.
  convert_to_full(self);
  return mul_full_ndarray(self, other);
}

Ref mul_impl(PyObject* self, PyObject* other) {
  Ref np = numpy();
  Ref sp = sparse();
  bool compact = compact_road(self);
  if (!compact) convert_to_full(self);
  if (is_ndarray(np.get(), other))
    return compact ? mul_compact_ndarray(self, other) : mul_full_ndarray(self, other);
  if (is_sparse(sp.get(), other)) {
    Ref dense = call_method(other, ZSTR("toarray"));
    return compact ? mul_compact_ndarray(self, dense.get()) : mul_full_ndarray(self, dense.get());
  }
  if (is_scalar(other)) {
    // The copy is scaled in place and self keeps its value. The number is made a Python float
    // first, so the in-place code sees one type for integers and NumPy scalars alike.
    Ref result = copy_impl(self);
    Ref f = check(PyNumber_Float(other));
    return check(PyNumber_InPlaceMultiply(result.get(), f.get()));
  }
  return Ref::borrow(Py_NotImplemented);
}

// ---------------------------------------------------------------------------
// Matrix products

bool has_zero(const std::vector<Py_ssize_t>& s) {
  for (Py_ssize_t d : s)
    if (d == 0) return true;
  return false;
}

// Serves both operand orders, since a matrix product does not commute. The flag self_left tells on
// which side self stands, and each product below is written out for both sides.
Ref matmul_full(PyObject* self, PyObject* other, bool self_left) {
  Ref np = numpy();
  Ref sp = sparse();
  Ref my_shape = shape_of(self);
  Ref other_shape = getattr(other, ZSTR("shape"));
  Ref shape = self_left ? matmul_shape(my_shape.get(), other_shape.get())
                        : matmul_shape(other_shape.get(), my_shape.get());
  std::vector<Py_ssize_t> ms = shape_vector(my_shape.get()), os = shape_vector(other_shape.get()),
                          rs = shape_vector(shape.get());
  // Looks at the inner extents, which vanish from the result shape: (2, 0) @ (0, 3) has shape (2,
  // 3) and each element is an empty sum. NumPy would give plain zeros there, so expressions are
  // made instead.
  bool empty = self_left ? (ms.back() == 0 || os.front() == 0) : (os.back() == 0 || ms.front() == 0);
  if (empty || has_zero(rs)) return mqe_zeros(shape.get());
  Ref ndle = ndle_of(self);
  Ref nd = self_left ? check(PyNumber_MatrixMultiply(ndle.get(), other))
                     : check(PyNumber_MatrixMultiply(other, ndle.get()));
  // Only the quadratic half needs the dense matrix, as it is a NumPy product over objects. The
  // linear half was given the operand as it came.
  Ref dense = is_sparse(sp.get(), other) ? call_method(other, ZSTR("toarray")) : Ref::borrow(other);
  Ref mine = qearr_of(self);
  Ref prod = self_left ? check(PyNumber_MatrixMultiply(mine.get(), dense.get()))
                       : check(PyNumber_MatrixMultiply(dense.get(), mine.get()));
  Ref qearr = wrap_0d(np.get(), prod.get());
  Ref result = new_full(qearr.get(), nd.get());
  // An element of the product adds up several source elements, in which the same pair of variables
  // may occur more than once, so the result is normalized before it is handed out.
  normalize_impl(result.get());
  return result;
}

Ref matmul_compact(PyObject* self, PyObject* other, bool self_left) {
  Ref sp = sparse();
  Ref ndle = ndle_of(self);
  // The linear half is multiplied first: it checks that the shapes fit and gives the shape that
  // decides on the form.
  Ref nd = self_left ? check(PyNumber_MatrixMultiply(ndle.get(), other))
                     : check(PyNumber_MatrixMultiply(other, ndle.get()));
  Ref shape = getattr(nd.get(), ZSTR("shape"));
  if (allows_compact(shape.get())) {
    Ref dense = is_sparse(sp.get(), other) ? call_method(other, ZSTR("toarray")) : Ref::borrow(other);
    // An operand without entries gives the empty sum, as the full product does.
    if (size_attr(dense.get()) == 0 || size_attr(nd.get()) == 0) {
      Ref none_parts = check(PyList_New(0));
      return new_compact(none_parts.get(), nd.get());
    }
    // If the result has one element and self is compact, the other operand is down to one entry as
    // well, so the matrix product is a scaling by that number.
    Ref value = single_value(dense.get());
    Ref parts = copy_quadparts(self);
    scale_parts(parts.get(), value.get());
    return new_compact(parts.get(), nd.get());
  }
  // Several result elements, as in (1,) @ (1, 3), need the full form. The conversion is made on
  // self and lasts.
  convert_to_full(self);
  return matmul_full(self, other, self_left);
}

Ref matmul_impl(PyObject* self, PyObject* other, bool self_left) {
  Ref np = numpy();
  Ref sp = sparse();
  bool compact = compact_road(self);
  if (!compact) convert_to_full(self);
  // Only numeric matrices are taken. For other operands Python gets the chance to try elsewhere or
  // to raise its own TypeError.
  if (!is_ndarray(np.get(), other) && !is_sparse(sp.get(), other)) return Ref::borrow(Py_NotImplemented);
  return compact ? matmul_compact(self, other, self_left) : matmul_full(self, other, self_left);
}

// ---------------------------------------------------------------------------
// Indexing and assignment

Ref getitem_impl(PyObject* self, PyObject* obj) {
  Ref np = numpy();
  GcPause gc_pause;
  // Reading an element also converts self for good. Only then can the result share its elements
  // with self, so that changing a selected element in place changes the expression it came from.
  convert_to_full(self);
  Ref ndle = ndle_of(self);
  Ref nd = check(PyObject_GetItem(ndle.get(), obj));
  Ref mine = qearr_of(self);
  Ref qe = check(PyObject_GetItem(mine.get(), obj));
  // An index that picks one element gives the bare QuadExpr. It is put into an array without
  // copying, so the result still refers to the element of self.
  if (is_quadexpr(qe.get())) {
    Ref arr = object_array(np.get(), {qe.get()}, true);
    return new_full(arr.get(), nd.get());
  }
  Ref rv = new_full(qe.get(), nd.get());
  // NumPy sets base on a view and leaves it None on an array with its own memory. A slice such as
  // E[0:2] is a view and keeps sharing, while E[[0, 1]] gives a new array and its elements are
  // copied, as NumPy users expect.
  Ref base = getattr_opt(qe.get(), ZSTR("base"));
  if (base && base.get() == Py_None) return copy_impl(rv.get());
  return rv;
}

void setitem_linear(PyObject* self, PyObject* obj, PyObject* value) {
  Ref mine = qearr_of(self);
  // Even when the selection is a new array its slots refer to the element objects of self, so
  // clearing them clears self.
  Ref qe = check(PyObject_GetItem(mine.get(), obj));
  if (is_quadexpr(qe.get()))
    call_method(qe.get(), ZSTR("clear"));
  else
    clear_quad_array(qe.get());
  Ref ndle = ndle_of(self);
  // After the quadratic terms are gone, the linear half takes the new value under the same index,
  // so the two halves stay in step.
  check_rc(PyObject_SetItem(ndle.get(), obj, value));
}

// Gives the target the terms of the source without replacing the target object, so other arrays
// that refer to the same element see the new terms too.
void replace_terms(PyObject* target, PyObject* source) {
  // The lists are read directly below, so the source has to be flattened for them to be complete.
  expr::quad_flatten(source);
  expr::QuadTerms& s = expr::quad_terms(source);
  // A new term block is filled and then swapped in. The old block is not overwritten, so a source
  // that shares it with the target is still read correctly.
  auto fresh = std::allocate_shared<expr::QuadTerms>(expr::PyAllocator<expr::QuadTerms>());
  for (Py_ssize_t k = 0; k < s.size(); ++k) {
    const auto i = static_cast<std::size_t>(k);
    fresh->append(s.coeffs[i], s.vars1[i], s.vars2[i]);
  }
  expr::QuadExprObject* t = expr::as_quad(target);
  t->terms = std::move(fresh);
  // What the target held in cont belongs to its old value and would otherwise be left beside the
  // new terms.
  Py_CLEAR(t->cont);
}

void setitem_mquadexpr(PyObject* self, PyObject* obj, PyObject* value_in) {
  Ref np = numpy();
  // The element arrays are compared and paired below, so a compact value is replaced by its full
  // twin.
  Ref value = quad_compact(value_in) ? to_full(value_in) : Ref::borrow(value_in);
  Ref ndle = ndle_of(self);
  Ref vndle = ndle_of(value.get());
  check_rc(PyObject_SetItem(ndle.get(), obj, vndle.get()));
  Ref mine = qearr_of(self);
  Ref sel = check(PyObject_GetItem(mine.get(), obj));
  // A single element is wrapped so that the code below can treat one element and many alike. It is
  // still the object inside self.
  Ref cur = is_quadexpr(sel.get()) ? object_array(np.get(), {sel.get()}, true) : sel;
  Ref vq = qearr_of(value.get());
  if (size_attr(cur.get()) == 0) raise(PyExc_ValueError, "Iteration of zero-sized operands is not enabled");
  Ref match = module_helper(ZSTR("_all_refs_match"));
  Ref same = call(match.get(), cur.get(), vq.get());
  // This is the usual end of E[i] += v: Python reads E[i], changes it in place and assigns it
  // back. The elements were shared and already hold the result, so there is nothing to replace.
  if (truthy(same.get())) return;
  // The value may overlap the target, as in E[0:2] = E[1:3]. Reading from copies keeps one
  // replacement from changing the source of the next.
  Ref copy = copy_impl(value.get());
  Ref cq = qearr_of(copy.get());
  Ref shape = getattr(cur.get(), ZSTR("shape"));
  // A smaller value is repeated over the selection. Repeated slots refer to one object, but
  // replace_terms builds a separate term block for each target.
  Ref spread = broadcast_to(np.get(), cq.get(), shape.get());
  std::vector<Ref> targets = elements(cur.get());
  std::vector<Ref> sources = elements(spread.get());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    require_quadexpr(targets[i].get());
    require_quadexpr(sources[i].get());
    replace_terms(targets[i].get(), sources[i].get());
  }
}

void setitem_impl(PyObject* self, PyObject* obj, PyObject* value) {
  Ref np = numpy();
  // Assignment works on single elements, so self needs the full form, whatever the kind of the
  // value.
  convert_to_full(self);
  if (is_var(value) || is_linexpr(value) || is_mvar(value) || is_mlinexpr(value) ||
      is_ndarray(np.get(), value)) {
    setitem_linear(self, obj, value);
    return;
  }
  if (is_quadexpr(value)) {
    Ref q = mqe_from_quad_expr(value);
    setitem_mquadexpr(self, obj, q.get());
    return;
  }
  if (is_mquadexpr(value)) {
    Ref full = Ref::borrow(value);
    if (quad_compact(value)) {
      // The conversion is done on a copy, so the caller's value stays compact.
      full = copy_impl(value);
      convert_to_full(full.get());
    }
    setitem_mquadexpr(self, obj, full.get());
    return;
  }
  if (is_scalar(value)) {
    setitem_linear(self, obj, value);
    return;
  }
  Ref asarray = getattr(np.get(), ZSTR("asarray"));
  Ref f64 = float64(np.get());
  Ref arr;
  // What is left, such as a list of numbers, is tried as a float64 array. If NumPy refuses it, its
  // error is replaced by one that names the type of the value.
  try {
    arr = call_kw(asarray.get(), {value}, {{ZSTR("dtype"), f64.get()}});
  } catch (const PyErrorSet&) {
    expr::swallow_exception();
    Ref type_text = check(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(value))));
    raise_format(PyExc_ValueError, "Cannot assign %U to MQuadExpr", type_text.get());
  }
  setitem_linear(self, obj, arr.get());
}

// ---------------------------------------------------------------------------
// Sum

Ref sum_impl(PyObject* self, PyObject* axis) {
  Ref np = numpy();
  // The sum collects terms element by element, so it works on the full form and leaves self in it.
  convert_to_full(self);
  Ref qearr = qearr_of(self);
  Ref ndim = getattr(qearr.get(), ZSTR("ndim"));
  Ref to_axes = module_helper(ZSTR("_axis_to_axeslist"));
  PyObject* argv[] = {axis, ndim.get()};
  // The call is made without the usual wrapper because its failure is looked at here: an
  // IndexError becomes the library's own error with the axis text, and other errors go on
  // unchanged.
  Ref axes = Ref::steal(PyObject_Vectorcall(to_axes.get(), argv, 2, nullptr));
  if (!axes) {
    if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw_pending();
    PyErr_Clear();
    Ref text = check(PyObject_Str(axis));
    Ref msg = check(PyUnicode_FromFormat("Invalid axis specifications: %U", text.get()));
    raise_zemlor(-1, msg.get());
  }
  Ref shape = getattr(qearr.get(), ZSTR("shape"));
  std::vector<Py_ssize_t> dims = shape_vector(shape.get());
  // The map has one entry per axis of self: -1 for an axis that is summed away, otherwise its
  // position in the result. For shape (2, 3) summed over axis 0 it reads [-1, 0], and the result
  // has shape (3,).
  std::vector<Py_ssize_t> map = shape_vector(axes.get());
  Ref reduced = check(PyList_New(0));
  std::vector<Py_ssize_t> rdims;
  for (std::size_t d = 0; d < dims.size(); ++d)
    if (map[d] != -1) {
      rdims.push_back(dims[d]);
      Ref e = from_long(dims[d]);
      check_rc(PyList_Append(reduced.get(), e.get()));
    }
  Ref rshape = check(PyList_AsTuple(reduced.get()));
  Ref ndle = ndle_of(self);
  Ref nd = call_method(ndle.get(), ZSTR("sum"), axis);
  if (checking()) {
    Ref ns = getattr(nd.get(), ZSTR("shape"));
    require(equals(ns.get(), rshape.get()));
  }
  Ref mqe = mqe_class();
  // The result starts with the summed linear half and empty quadratic elements. The full form is
  // forced because the loop below needs an element to append to, even for a result with one
  // element.
  Ref result = from_mlinexpr(mqe.get(), nd.get(), Py_True);
  // Must come before the loop, which reads the term lists of self directly.
  flatten_impl(self);
  Ref rq = qearr_of(result.get());
  std::vector<Ref> sources = elements(qearr.get());
  std::vector<Ref> targets = elements(rq.get());
  // Strides of the result over the kept axes, in C order.
  std::vector<Py_ssize_t> rstride(rdims.size(), 1);
  // Runs from the second last axis to the first, with signed numbers so that a result of no axis
  // or one axis skips the loop. Kept extents (2, 4) give the strides (4, 1), so position (1, 2) is
  // target 1 * 4 + 2 = 6.
  for (Py_ssize_t k = static_cast<Py_ssize_t>(rdims.size()) - 2; k >= 0; --k)
    rstride[static_cast<std::size_t>(k)] =
        rstride[static_cast<std::size_t>(k) + 1] * rdims[static_cast<std::size_t>(k) + 1];
  std::vector<Py_ssize_t> index(dims.size(), 0);
  for (std::size_t flat = 0; flat < sources.size(); ++flat) {
    // Summed axes add nothing to the target position, so source elements that differ only along
    // them meet in the same target.
    Py_ssize_t target = 0;
    for (std::size_t d = 0; d < dims.size(); ++d)
      if (map[d] != -1) target += index[d] * rstride[static_cast<std::size_t>(map[d])];
    PyObject* s = sources[flat].get();
    PyObject* t = targets[static_cast<std::size_t>(target)].get();
    require_quadexpr(s);
    require_quadexpr(t);
    expr::QuadTerms& st = expr::quad_terms(s);
    expr::QuadTerms& tt = expr::quad_terms(t);
    for (Py_ssize_t k = 0; k < st.size(); ++k) {
      const auto i = static_cast<std::size_t>(k);
      tt.append(st.coeffs[i], st.vars1[i], st.vars2[i]);
    }
    // Advances the index like an odometer, last axis fastest, in step with the C order of the
    // sources: for shape (2, 3) the index (0, 2) is followed by (1, 0).
    for (Py_ssize_t d = static_cast<Py_ssize_t>(dims.size()) - 1; d >= 0; --d) {
      auto u = static_cast<std::size_t>(d);
      if (++index[u] < dims[u]) break;
      index[u] = 0;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Values

Ref get_value(PyObject* self) {
  Ref np = numpy();
  Ref ndle = ndle_of(self);
  Ref res = call_method(ndle.get(), ZSTR("getValue"));
  if (quad_compact(self)) {
    Ref part = extract_xqy(self);
    Ref items = unpack_part(part.get());
    // Q is None when there are no quadratic terms, and then the linear value is the whole result.
    PyObject* Q = PyTuple_GET_ITEM(items.get(), 1);
    if (Q != Py_None) {
      Ref xv = getattr(PyTuple_GET_ITEM(items.get(), 0), ZSTR("X"));
      Ref yv = getattr(PyTuple_GET_ITEM(items.get(), 2), ZSTR("X"));
      // The product goes from left to right, so the sparse matrix meets one vector and then only a
      // dot product remains. No element objects are made.
      Ref xq = check(PyNumber_MatrixMultiply(xv.get(), Q));
      Ref v = check(PyNumber_MatrixMultiply(xq.get(), yv.get()));
      // The result of the in-place addition is stored again, since a plain number cannot be
      // changed in place and comes back as a new object.
      res = check(PyNumber_InPlaceAdd(res.get(), v.get()));
    }
    return res;
  }
  Ref qearr = qearr_of(self);
  Ref shape = getattr(qearr.get(), ZSTR("shape"));
  Ref zeros = getattr(np.get(), ZSTR("zeros"));
  // Each element is evaluated on its own into a float array of the same shape, which is then added
  // to the linear values in one step.
  Ref vals = call(zeros.get(), shape.get());
  {
    std::vector<Ref> els = elements(qearr.get());
    ArrayBuffer out(vals.get(), true);
    std::size_t i = 0;
    out.for_each([&](char* p) {
      Ref v = call_method(els[i++].get(), ZSTR("getValue"));
      *reinterpret_cast<double*>(p) = expr::to_double(v.get());
    });
  }
  return check(PyNumber_InPlaceAdd(res.get(), vals.get()));
}

// ---------------------------------------------------------------------------
// Members

Ref m_init(Call& c) {
  // The entries of c follow the order of the params list given at registration, so the two must be
  // changed together. Either qearr or quadparts is expected, always with ndle; for the compact
  // form the parts are checked before an attribute is set.
  PyObject *self = c[0], *qearr = c[1], *quadparts = c[2], *ndle = c[3];
  Ref np = numpy();
  bool A = checking();
  if (A) require(ndle != Py_None);
  // A given element array decides for the full form. That quadparts is absent then is only
  // asserted.
  if (qearr != Py_None) {
    if (A) {
      require(quadparts == Py_None);
      Ref a = getattr(qearr, ZSTR("shape"));
      Ref b = getattr(ndle, ZSTR("shape"));
      require(equals(a.get(), b.get()));
    }
    setattr(self, ZSTR("_qearr"), qearr);
    setattr(self, ZSTR("_quadparts"), Py_None);
    setattr(self, ZSTR("_ndle"), ndle);
    return none();
  }
  Ref sp = sparse();
  if (A) {
    require(quadparts != Py_None);
    Ref shape = getattr(ndle, ZSTR("shape"));
    require(allows_compact(shape.get()));
    // An expression without elements has nothing that a part could add to, so its list must be
    // empty.
    require(size_attr(ndle) > 0 || check_size(PyObject_Size(quadparts)) == 0);
  }
  Ref coo = getattr(sp.get(), ZSTR("coo_matrix"));
  Ref mvar = mvar_class();
  Ref it = check(PyObject_GetIter(quadparts));
  while (Ref part = Ref::steal(PyIter_Next(it.get()))) {
    Ref items = unpack_part(part.get());
    PyObject *x = PyTuple_GET_ITEM(items.get(), 0), *Q = PyTuple_GET_ITEM(items.get(), 1),
             *y = PyTuple_GET_ITEM(items.get(), 2);
    if (A) {
      require(check_rc(PyObject_IsInstance(Q, coo.get())) == 1);
      require(float64_array(np.get(), getattr(Q, ZSTR("data")).get()));
      for (PyObject* name : {ZSTR("row"), ZSTR("col")})
        require(integer_array(np.get(), getattr(Q, name).get()));
    }
    Ref qshape = getattr(Q, ZSTR("shape"));
    Ref dims = check(PySequence_Tuple(qshape.get()));
    // This test and the unpacking stay under -O, while the comparisons of type and extent around
    // them are assertions.
    if (PyTuple_GET_SIZE(dims.get()) != 2) raise(PyExc_ValueError, "expected a two-dimensional Q");
    if (A) {
      Ref m = tuple({PyTuple_GET_ITEM(dims.get(), 0)});
      Ref n = tuple({PyTuple_GET_ITEM(dims.get(), 1)});
      require(check_rc(PyObject_IsInstance(x, mvar.get())) == 1);
      Ref xs = getattr(x, ZSTR("shape"));
      require(equals(xs.get(), m.get()));
      require(check_rc(PyObject_IsInstance(y, mvar.get())) == 1);
      Ref ys = getattr(y, ZSTR("shape"));
      require(equals(ys.get(), n.get()));
    }
  }
  if (PyErr_Occurred()) throw_pending();
  // Written only after the loop has passed over the parts, so a refused part leaves these
  // attributes unset. The list is kept as given and is not copied.
  setattr(self, ZSTR("_qearr"), Py_None);
  setattr(self, ZSTR("_quadparts"), quadparts);
  setattr(self, ZSTR("_ndle"), ndle);
  return none();
}

Ref m_repr(Call& c) {
  PyObject* self = c[0];
  Ref np = numpy();
  const char* marker = "";
  Ref qe = Ref::borrow(self);
  if (quad_compact(self)) {
    Ref parts = parts_of(self);
    Py_ssize_t n = check_size(PyObject_Size(parts.get()));
    // The count must be read before to_full, which merges the parts. The blanks in the header show
    // it: one for no part, two for one part, three for more, and none for the full form.
    marker = n == 0 ? " " : n == 1 ? "  " : "   ";
    qe = to_full(self);
  }
  // The element texts come from one sum per element, made in one go.
  GcPause gc_pause;
  Ref ndle = ndle_of(self);
  // The text is made from element sums, so a compact linear half is expanded first to have its
  // element array.
  Ref nd = matrix::is_compact(ndle.get()) ? call_method(ndle.get(), ZSTR("_to_full")) : ndle;
  Ref qa = qearr_of(qe.get());
  Ref la = getattr(nd.get(), ZSTR("_learr"));
  Ref sum = check(PyNumber_Add(qa.get(), la.get()));
  Ref arr = wrap_0d(np.get(), sum.get());
  Ref cut = expression_array_text(np.get(), arr.get(), element_text, "MQuadExpr.__repr__.");
  Ref shape = getattr(qe.get(), ZSTR("shape"));
  Ref shape_text = check(PyObject_Repr(shape.get()));
  return check(PyUnicode_FromFormat("<MQuadExpr %U%s>\n%U)", shape_text.get(), marker, cut.get()));
}

Ref m_shape(Call& c) { return shape_of(c[0]); }
Ref m_ndim(Call& c) {
  // Dimension and size come from the linear half, which has them in both forms, so neither needs a
  // look at the quadratic half.
  Ref ndle = ndle_of(c[0]);
  return getattr(ndle.get(), ZSTR("ndim"));
}
Ref m_size(Call& c) {
  Ref ndle = ndle_of(c[0]);
  return getattr(ndle.get(), ZSTR("size"));
}
Ref m_is_compact(Call& c) { return Ref::borrow(quad_compact(c[0]) ? Py_True : Py_False); }
Ref m_allows_compact(Call& c) { return Ref::borrow(allows_compact(c[0]) ? Py_True : Py_False); }

Ref m_item(Call& c) {
  PyObject* self = c[0];
  if (quad_compact(self)) {
    // The twin is a temporary, so asking a compact expression for its element does not change its
    // form.
    Ref full = to_full(self);
    return call_method(full.get(), ZSTR("item"));
  }
  Ref qearr = qearr_of(self);
  Ref q = call_method(qearr.get(), ZSTR("item"));
  Ref ndle = ndle_of(self);
  Ref le = call_method(ndle.get(), ZSTR("item"));
  // The two halves are added into one expression, which carries the quadratic terms, the linear
  // terms and the constant. NumPy's item raises for arrays that do not have exactly one element.
  return check(PyNumber_Add(q.get(), le.get()));
}

Ref m_add_quadpart(Call& c) {
  add_quadpart(c[0], c[1], c[2], c[3]);
  return none();
}
Ref m_concat_quadparts(Call& c) {
  concat_quadparts(c[0]);
  return none();
}
Ref m_extract_xqy(Call& c) { return extract_xqy(c[0]); }
Ref m_extract_quadexpr(Call& c) { return extract_quadexpr(c[0]); }
Ref m_to_full(Call& c) { return to_full(c[0]); }
Ref m_convert_to_full(Call& c) {
  convert_to_full(c[0]);
  return none();
}
Ref m_zeros(Call& c) { return zeros_impl(c[0], c[1]); }
Ref m_zeros_full(Call& c) { return zeros_full(c[0], c[1]); }
Ref m_from_mvar_times_mvar(Call& c) { return from_mvar_times_mvar(c[0], c[1], c[2], c[3]); }
Ref m_from_quad_expr(Call& c) { return from_quad_expr(c[0], c[1]); }

Ref m_from_quadfun(Call& c) {
  PyObject *cls = c[0], *x = c[1], *Q = c[2], *y = c[3], *cvec = c[4], *z = c[5], *d = c[6];
  Ref np = numpy();
  Ref xs = getattr(x, ZSTR("shape"));
  Ref qs = getattr(Q, ZSTR("shape"));
  Ref ys = getattr(y, ZSTR("shape"));
  // The shape of x @ Q @ y is found before anything is multiplied: (3,) with (3, 2) gives (2,),
  // and that with (2,) gives ().
  Ref s1 = matmul_shape(xs.get(), qs.get());
  Ref shape = matmul_shape(s1.get(), ys.get());
  Ref le = mle_zeros(shape.get());
  // The term c @ z and the constant d are optional, and each may enlarge the linear half by
  // broadcasting.
  if (cvec != Py_None) {
    Ref cz = check(PyNumber_MatrixMultiply(cvec, z));
    le = check(PyNumber_Add(le.get(), cz.get()));
  }
  if (d != Py_None) le = check(PyNumber_Add(le.get(), d));
  Ref ls = getattr(le.get(), ZSTR("shape"));
  // The final shape covers the quadratic and linear halves. With x @ Q @ y of shape () and a d of
  // shape (4,) it is (4,), which rules out the compact form. Adding zeros then brings the linear
  // half to that shape.
  shape = broadcast_shapes(shape.get(), ls.get());
  Ref zeros = call(getattr(np.get(), ZSTR("zeros")).get(), shape.get());
  le = check(PyNumber_Add(le.get(), zeros.get()));
  Ref kc = getattr(cls, ZSTR("_keep_compact"));
  if (truthy(kc.get()) && allows_compact(shape.get()))
    return call_method(cls, ZSTR("_from_quadfun_compact"), x, Q, y, le.get());
  return call_method(cls, ZSTR("_from_quadfun_full"), x, Q, y, le.get());
}
Ref m_from_quadfun_compact(Call& c) { return from_quadfun_compact(c[0], c[1], c[2], c[3], c[4]); }
Ref m_from_quadfun_full(Call& c) { return from_quadfun_full(c[0], c[1], c[2], c[3], c[4]); }
Ref m_from_mlinexpr(Call& c) { return from_mlinexpr(c[0], c[1], c[2]); }

Ref m_getitem(Call& c) { return getitem_impl(c[0], c[1]); }
Ref m_setitem(Call& c) {
  setitem_impl(c[0], c[1], c[2]);
  return none();
}
Ref m_setitem_linear(Call& c) {
  setitem_linear(c[0], c[1], c[2]);
  return none();
}
Ref m_setitem_mquadexpr(Call& c) {
  setitem_mquadexpr(c[0], c[1], c[2]);
  return none();
}
Ref m_copy(Call& c) { return copy_impl(c[0]); }
Ref m_copy_compact(Call& c) { return copy_compact(c[0]); }
Ref m_copy_quadparts(Call& c) { return copy_quadparts(c[0]); }
Ref m_copy_full(Call& c) { return copy_full(c[0]); }
Ref m_normalize(Call& c) {
  normalize_impl(c[0]);
  return none();
}
Ref m_flatten(Call& c) {
  flatten_impl(c[0]);
  return none();
}
Ref m_sum(Call& c) { return sum_impl(c[0], c[1]); }

Ref m_iadd(Call& c) {
  // Comes first, so a complex operand is turned away before self is converted or changed.
  refuse_complex(c[1], "The operand");
  return iadd_impl(c[0], c[1]);
}
Ref m_iadd_compact_mquadexpr(Call& c) { return iadd_compact_mquadexpr(c[0], c[1]); }
Ref m_iadd_full_mquadexpr(Call& c) { return iadd_full_mquadexpr(c[0], c[1]); }
Ref m_add(Call& c) {
  refuse_complex(c[1], "The operand");
  return add_impl(c[0], c[1]);
}
Ref m_add_full_mlinexpr(Call& c) { return add_full_mlinexpr(c[0], c[1]); }
Ref m_add_compact_mquadexpr(Call& c) { return add_compact_mquadexpr(c[0], c[1]); }
Ref m_add_full_mquadexpr(Call& c) { return add_full_mquadexpr(c[0], c[1]); }
Ref m_add_compact_mlinexpr(Call& c) { return add_compact_mlinexpr(c[0], c[1]); }
Ref m_radd(Call& c) {
  refuse_complex(c[1], "The operand");
  return add_impl(c[0], c[1]);
}
Ref m_sub(Call& c) {
  refuse_complex(c[1], "The operand");
  // Subtraction is addition of the negated operand, so the rules for kinds and shapes stay in one
  // place.
  Ref neg = minus(c[1]);
  return check(PyNumber_Add(c[0], neg.get()));
}
Ref m_rsub(Call& c) {
  refuse_complex(c[1], "The operand");
  // The factor is applied to self here. The product is a new expression, so self keeps its value.
  Ref neg = minus(c[0]);
  return check(PyNumber_Add(neg.get(), c[1]));
}
Ref m_isub(Call& c) {
  refuse_complex(c[1], "The operand");
  // The negated operand is a separate object, which also keeps E -= E from reading terms while
  // they change.
  Ref neg = minus(c[1]);
  return check(PyNumber_InPlaceAdd(c[0], neg.get()));
}
Ref m_itruediv(Call& c) {
  refuse_complex(c[1], "The operand");
  // Division is done as multiplication by the reciprocal: dividing by 4 scales by 0.25. An empty
  // result means the operand is not one to divide by here, and Python may look elsewhere.
  Ref r = reciprocal(c[1]);
  if (!r) return Ref::borrow(Py_NotImplemented);
  return check(PyNumber_InPlaceMultiply(c[0], r.get()));
}
Ref m_truediv(Call& c) {
  refuse_complex(c[1], "The operand");
  Ref r = reciprocal(c[1]);
  if (!r) return Ref::borrow(Py_NotImplemented);
  return check(PyNumber_Multiply(c[0], r.get()));
}
Ref m_imul(Call& c) {
  refuse_complex(c[1], "The operand");
  return imul_impl(c[0], c[1]);
}
Ref m_imul_compact_scalar(Call& c) { return imul_compact_scalar(c[0], c[1]); }
Ref m_imul_compact_ndarray(Call& c) { return imul_compact_ndarray(c[0], c[1]); }
Ref m_imul_full_scalar(Call& c) { return imul_full_scalar(c[0], c[1]); }
Ref m_imul_full_ndarray(Call& c) { return imul_full_ndarray(c[0], c[1]); }
Ref m_mul(Call& c) {
  refuse_complex(c[1], "The operand");
  return mul_impl(c[0], c[1]);
}
Ref m_rmul(Call& c) {
  refuse_complex(c[1], "The operand");
  PyObject *self = c[0], *other = c[1];
  Ref np = numpy();
  Ref sp = sparse();
  if (is_ndarray(np.get(), other) || is_sparse(sp.get(), other) || is_scalar(other))
    return mul_impl(self, other);
  return Ref::borrow(Py_NotImplemented);
}
Ref m_mul_compact_ndarray(Call& c) { return mul_compact_ndarray(c[0], c[1]); }
Ref m_mul_full_ndarray(Call& c) { return mul_full_ndarray(c[0], c[1]); }
Ref m_matmul(Call& c) {
  refuse_complex(c[1], "The operand");
  return matmul_impl(c[0], c[1], true);
}
Ref m_matmul_compact(Call& c) { return matmul_compact(c[0], c[1], true); }
Ref m_matmul_full(Call& c) { return matmul_full(c[0], c[1], true); }
Ref m_rmatmul(Call& c) {
  refuse_complex(c[1], "The operand");
  // The false flag marks self as the right operand, which the shape rule and the products depend
  // on.
  return matmul_impl(c[0], c[1], false);
}
Ref m_rmatmul_compact(Call& c) { return matmul_compact(c[0], c[1], false); }
Ref m_rmatmul_full(Call& c) { return matmul_full(c[0], c[1], false); }
Ref m_get_value(Call& c) { return get_value(c[0]); }
Ref m_get_constant(Call& c) {
  Ref ndle = ndle_of(c[0]);
  return call_method(ndle.get(), ZSTR("getConstant"));
}
Ref m_clear(Call& c) {
  PyObject* self = c[0];
  Ref ndle = ndle_of(self);
  call_method(ndle.get(), ZSTR("clear"));
  // A compact expression gets a new empty list, so others who hold the old one keep their parts.
  // In the full form the elements are emptied in place, which views of them see, and an expression
  // without elements is passed over because clear_quad_array would raise.
  if (quad_compact(self)) {
    Ref fresh = check(PyList_New(0));
    setattr(self, ZSTR("_quadparts"), fresh.get());
  } else if (size_of(self) > 0) {
    Ref qearr = qearr_of(self);
    clear_quad_array(qearr.get());
  }
  return none();
}
Ref m_clear_quad_array(Call& c) {
  clear_quad_array(c[0]);
  return none();
}
Ref m_le(Call& c) {
  refuse_complex(c[1], "The operand");
  // Comparison operators build a constraint and do not answer yes or no. The sense object tells
  // them apart.
  Ref sense = expr::sense_less_equal();
  return expr::make_tempconstr(c[0], sense.get(), c[1]);
}
Ref m_ge(Call& c) {
  refuse_complex(c[1], "The operand");
  Ref sense = expr::sense_greater_equal();
  return expr::make_tempconstr(c[0], sense.get(), c[1]);
}
Ref m_eq(Call& c) {
  refuse_complex(c[1], "The operand");
  // This makes == a constraint as well, so two expressions cannot be tested for equality with it.
  Ref sense = expr::sense_equal();
  return expr::make_tempconstr(c[0], sense.get(), c[1]);
}
Ref m_ne(Call&) { raise_zemlor(0, "Inequality constraints not supported"); }
// A copy is returned and not self, so that a later in-place change of +E leaves E alone.
Ref m_pos(Call& c) { return copy_impl(c[0]); }
Ref m_neg(Call& c) {
  Ref m = from_double(-1.0);
  return check(PyNumber_Multiply(c[0], m.get()));
}

}  // namespace

ZEMLORPY_TOPIC(mquadexpr) {
  ClassBuilder cls("MQuadExpr", {}, docs::MQuadExpr);
  // The priority makes NumPy arrays on the left give way, so that array * E and array @ E reach
  // the reflected operators here and are not spread over the entries of the array.
  Ref priority = from_long(100);
  cls.data("__array_priority__", priority.get());
  // The class switch that keep_compact reads at each use. Setting it to 0 makes the operators
  // convert compact expressions to the full form as they meet them.
  Ref one = from_long(1);
  cls.data("_keep_compact", one.get());
  // Defaults belong to the last parameters, as in Python: three of them for four names leave self
  // required.
  cls.method({.name = "__init__",
              .impl = m_init,
              .params = {"self", "qearr", "quadparts", "ndle"},
              .defaults = {none(), none(), none()}});
  cls.method({.name = "__repr__", .impl = m_repr, .params = {"self"}});
  cls.property({.name = "shape", .impl = m_shape, .params = {"self"}, .doc = docs::MQuadExpr_shape});
  cls.property({.name = "ndim", .impl = m_ndim, .params = {"self"}, .doc = docs::MQuadExpr_ndim});
  cls.property({.name = "size", .impl = m_size, .params = {"self"}, .doc = docs::MQuadExpr_size});
  cls.property({.name = "_is_compact", .impl = m_is_compact, .params = {"self"}});
  // A static method has no self, so the shape is the first entry its function reads.
  cls.staticmethod({.name = "_allows_compact", .impl = m_allows_compact, .params = {"shape"}});
  cls.method({.name = "item", .impl = m_item, .params = {"self"}, .doc = docs::MQuadExpr_item});
  cls.method({.name = "_add_quadpart", .impl = m_add_quadpart, .params = {"self", "x", "Q", "y"}});
  cls.method({.name = "_concat_quadparts", .impl = m_concat_quadparts, .params = {"self"}});
  cls.method({.name = "_extract_xQy", .impl = m_extract_xqy, .params = {"self"}});
  cls.method({.name = "_extract_quadexpr", .impl = m_extract_quadexpr, .params = {"self"}});
  cls.method({.name = "_to_full", .impl = m_to_full, .params = {"self"}});
  cls.method({.name = "_convert_to_full", .impl = m_convert_to_full, .params = {"self"}});
  // For class methods the first entry is the class, which the factories use to build the result or
  // to read the switch.
  cls.classmethod(
      {.name = "zeros", .impl = m_zeros, .params = {"cls", "shape"}, .doc = docs::MQuadExpr_zeros});
  // Some of these methods are also called by name from the functions above, such as _zeros_full
  // and the two _from_quadfun variants. Renaming one here without the calls would fail only at run
  // time.
  cls.classmethod({.name = "_zeros_full", .impl = m_zeros_full, .params = {"cls", "shape"}});
  cls.classmethod({.name = "_from_mvar_times_mvar",
                   .impl = m_from_mvar_times_mvar,
                   .params = {"cls", "mvar_left", "mvar_right", "force_full"},
                   .defaults = {Ref::borrow(Py_False)}});
  cls.classmethod({.name = "_from_quad_expr", .impl = m_from_quad_expr, .params = {"cls", "qe"}});
  cls.classmethod({.name = "_from_quadfun",
                   .impl = m_from_quadfun,
                   .params = {"cls", "x", "Q", "y", "c", "z", "d"},
                   .defaults = {none(), none(), none()}});
  cls.classmethod({.name = "_from_quadfun_compact",
                   .impl = m_from_quadfun_compact,
                   .params = {"cls", "x", "Q", "y", "ndle"}});
  cls.classmethod(
      {.name = "_from_quadfun_full", .impl = m_from_quadfun_full, .params = {"cls", "x", "Q", "y", "ndle"}});
  cls.classmethod({.name = "_from_mlinexpr",
                   .impl = m_from_mlinexpr,
                   .params = {"cls", "ndle", "force_full"},
                   .defaults = {Ref::borrow(Py_False)}});
  cls.method({.name = "__getitem__", .impl = m_getitem, .params = {"self", "obj"}});
  cls.method({.name = "__setitem__", .impl = m_setitem, .params = {"self", "obj", "value"}});
  cls.method({.name = "_setitem_linear", .impl = m_setitem_linear, .params = {"self", "obj", "value"}});
  cls.method({.name = "_setitem_mquadexpr", .impl = m_setitem_mquadexpr, .params = {"self", "obj", "value"}});
  cls.method({.name = "copy", .impl = m_copy, .params = {"self"}, .doc = docs::MQuadExpr_copy});
  cls.method({.name = "_copy_compact", .impl = m_copy_compact, .params = {"self"}});
  cls.method({.name = "_copy_quadparts", .impl = m_copy_quadparts, .params = {"self"}});
  cls.method({.name = "_copy_full", .impl = m_copy_full, .params = {"self"}});
  cls.method({.name = "_normalize", .impl = m_normalize, .params = {"self"}});
  cls.method({.name = "_flatten", .impl = m_flatten, .params = {"self"}});
  cls.method({.name = "sum",
              .impl = m_sum,
              .params = {"self", "axis"},
              .defaults = {none()},
              .doc = docs::MQuadExpr_sum});
  cls.method({.name = "__iadd__", .impl = m_iadd, .params = {"self", "other"}});
  cls.method(
      {.name = "_iadd_compact_mquadexpr", .impl = m_iadd_compact_mquadexpr, .params = {"self", "other"}});
  cls.method({.name = "_iadd_full_mquadexpr", .impl = m_iadd_full_mquadexpr, .params = {"self", "other"}});
  cls.method({.name = "__add__", .impl = m_add, .params = {"self", "other"}});
  cls.method({.name = "_add_full_mlinexpr", .impl = m_add_full_mlinexpr, .params = {"self", "other"}});
  cls.method(
      {.name = "_add_compact_mquadexpr", .impl = m_add_compact_mquadexpr, .params = {"self", "other"}});
  cls.method({.name = "_add_full_mquadexpr", .impl = m_add_full_mquadexpr, .params = {"self", "other"}});
  cls.method({.name = "_add_compact_mlinexpr", .impl = m_add_compact_mlinexpr, .params = {"self", "other"}});
  cls.method({.name = "__radd__", .impl = m_radd, .params = {"self", "other"}});
  cls.method({.name = "__sub__", .impl = m_sub, .params = {"self", "other"}});
  cls.method({.name = "__rsub__", .impl = m_rsub, .params = {"self", "other"}});
  cls.method({.name = "__isub__", .impl = m_isub, .params = {"self", "other"}});
  cls.method({.name = "__itruediv__", .impl = m_itruediv, .params = {"self", "other"}});
  cls.method({.name = "__truediv__", .impl = m_truediv, .params = {"self", "other"}});
  cls.method({.name = "__imul__", .impl = m_imul, .params = {"self", "other"}});
  cls.method({.name = "_imul_compact_scalar", .impl = m_imul_compact_scalar, .params = {"self", "other"}});
  cls.method({.name = "_imul_compact_ndarray", .impl = m_imul_compact_ndarray, .params = {"self", "other"}});
  cls.method({.name = "_imul_full_scalar", .impl = m_imul_full_scalar, .params = {"self", "other"}});
  cls.method({.name = "_imul_full_ndarray", .impl = m_imul_full_ndarray, .params = {"self", "other"}});
  cls.method({.name = "__mul__", .impl = m_mul, .params = {"self", "other"}});
  cls.method({.name = "__rmul__", .impl = m_rmul, .params = {"self", "other"}});
  cls.method({.name = "_mul_compact_ndarray", .impl = m_mul_compact_ndarray, .params = {"self", "other"}});
  cls.method({.name = "_mul_full_ndarray", .impl = m_mul_full_ndarray, .params = {"self", "other"}});
  cls.method({.name = "__matmul__", .impl = m_matmul, .params = {"self", "other"}});
  cls.method(
      {.name = "_matmul_compact_ndarray_or_spmatrix", .impl = m_matmul_compact, .params = {"self", "other"}});
  cls.method(
      {.name = "_matmul_full_ndarray_or_spmatrix", .impl = m_matmul_full, .params = {"self", "other"}});
  cls.method({.name = "__rmatmul__", .impl = m_rmatmul, .params = {"self", "other"}});
  cls.method({.name = "_rmatmul_compact_ndarray_or_spmatrix",
              .impl = m_rmatmul_compact,
              .params = {"self", "other"}});
  cls.method(
      {.name = "_rmatmul_full_ndarray_or_spmatrix", .impl = m_rmatmul_full, .params = {"self", "other"}});
  cls.method({.name = "getValue", .impl = m_get_value, .params = {"self"}, .doc = docs::MQuadExpr_getValue});
  cls.method({.name = "_getConstant", .impl = m_get_constant, .params = {"self"}});
  cls.method({.name = "clear", .impl = m_clear, .params = {"self"}, .doc = docs::MQuadExpr_clear});
  cls.staticmethod({.name = "_clear_quad_array", .impl = m_clear_quad_array, .params = {"qearr"}});
  cls.method({.name = "__le__", .impl = m_le, .params = {"self", "rhs"}});
  cls.method({.name = "__ge__", .impl = m_ge, .params = {"self", "rhs"}});
  cls.method({.name = "__eq__", .impl = m_eq, .params = {"self", "rhs"}});
  cls.method({.name = "__ne__", .impl = m_ne, .params = {"self", "rhs"}});
  cls.method({.name = "__pos__", .impl = m_pos, .params = {"self"}});
  cls.method({.name = "__neg__", .impl = m_neg, .params = {"self"}});
  cls.build();
}

}  // namespace zemlorpy::matrix
