// Model.addMQConstr and Model._addNDQConstr: quadratic constraints from
// numeric matrices over variable vectors, and one quadratic constraint per
// element of a matrix quadratic expression. Every position read from a
// sparse structure is checked before it indexes a buffer, since SciPy does
// not guarantee them.
#include "capsule.h"
#include "csr_rows.h"
#include "docs/mqconstr_docs.h"
#include "mhandle.h"
#include "model.h"
#include "model_build.h"
#include "model_chunks.h"
#include "names.h"
#include "sparse_make.h"
#include "runtime/zemlor_error.h"
#include "util.h"

#include <zemlor_c.h>

#include <cstdint>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace zemlorpy::build {

namespace {

constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();

Ref require_array(PyObject* np, PyObject* value, PyObject* dtype) {
  return matrix::require_c_array(np, value, dtype);
}

// A one-dimensional C-contiguous buffer of a given element type.
template <class T>
class Typed {
 public:
  Typed(PyObject* arr, const char* what) : buf_(arr, false) {
    Ref ndim = getattr(arr, ZSTR("ndim"));
    if (PyLong_AsLong(ndim.get()) != 1)
      raise_format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected 1) for %s", what);
    if (!buf_.c_contiguous()) raise_format(PyExc_ValueError, "%s is not contiguous", what);
  }
  const T* data() const { return reinterpret_cast<const T*>(buf_.data()); }
  Py_ssize_t size() const { return buf_.count(); }

 private:
  matrix::ArrayBuffer buf_;
};

// An index array handed to the library as 32-bit integers: refused with
// ValueError when a value does not fit, never narrowed silently.
Ref int32_array(PyObject* np, PyObject* arr) {
  Ref int32 = getattr(np, ZSTR("int32"));
  Ref dtype = getattr(arr, ZSTR("dtype"));
  // Values of a 32-bit array fit by their type: only wider arrays are read,
  // which spares two reductions per array on every constraint.
  const bool narrow = check_rc(PyObject_RichCompareBool(dtype.get(), int32.get(), Py_EQ)) == 1;
  Ref size = getattr(arr, ZSTR("size"));
  if (!narrow && PyLong_AsSsize_t(size.get()) > 0) {
    Ref lo = call_method(arr, ZSTR("min"));
    Ref hi = call_method(arr, ZSTR("max"));
    long long l = PyLong_AsLongLong(lo.get());
    if (l == -1 && PyErr_Occurred()) throw_pending();
    long long h = PyLong_AsLongLong(hi.get());
    if (h == -1 && PyErr_Occurred()) throw_pending();
    if (l < kInt32Min || h > kInt32Max)
      raise(PyExc_ValueError, "Matrix too large: index values do not fit in 32-bit integers");
  }
  return require_array(np, arr, int32.get());
}

Py_ssize_t first_extent(PyObject* obj) {
  Ref shape = getattr(obj, ZSTR("shape"));
  if (check_size(PyObject_Size(shape.get())) < 1)
    raise(PyExc_ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)");
  Ref zero = from_long(0);
  Ref n = check(PyObject_GetItem(shape.get(), zero.get()));
  Py_ssize_t v = PyNumber_AsSsize_t(n.get(), PyExc_OverflowError);
  if (v == -1 && PyErr_Occurred()) throw_pending();
  return v;
}

int count_of(Py_ssize_t n) {
  if (n > kInt32Max) raise(PyExc_ValueError, "Matrix too large: more entries than 32-bit counts hold");
  return static_cast<int>(n);
}

// Every variable of the vector must belong to this model: the number of
// another model's variable would name a different variable here.
void require_own_vars(const ModelView& m, PyObject* mvar) {
  Ref arr = getattr(mvar, ZSTR("_vararr"));
  for (const Ref& v : matrix::elements(arr.get()))
    if (!m.owns(v.get())) not_in_model("Variable not in model");
}

// The sense as one signed byte: a one-character text or a bytes object of
// length one; the library judges the character.
char sense_byte(PyObject* sense) {
  if (PyUnicode_Check(sense)) {
    Py_ssize_t n = PyUnicode_GetLength(sense);
    if (n != 1)
      raise_format(PyExc_ValueError, "expected a single character, but string of length %zd found", n);
    return static_cast<char>(PyUnicode_READ_CHAR(sense, 0) & 0xff);
  }
  if (PyBytes_Check(sense) || PyByteArray_Check(sense)) {
    Py_ssize_t n = check_size(PyObject_Size(sense));
    if (n != 1)
      raise_format(PyExc_TypeError, "expected a single character, but bytes of length %zd found", n);
    const char* p = PyBytes_Check(sense) ? PyBytes_AS_STRING(sense) : PyByteArray_AS_STRING(sense);
    return p[0];
  }
  raise_format(PyExc_TypeError, "expected a single character, but %.200s found", Py_TYPE(sense)->tp_name);
}

// The linear coefficients as doubles: a numeric array through one
// conversion, anything else item by item as float() takes them.
std::vector<double> coefficients(PyObject* np, PyObject* c, Py_ssize_t n) {
  std::vector<double> out(static_cast<std::size_t>(n));
  if (matrix::is_ndarray(np, c)) {
    Ref dtype = getattr(c, ZSTR("dtype"));
    Ref kind = getattr(dtype.get(), ZSTR("kind"));
    std::string_view k = utf8(kind.get());
    if (k == "b" || k == "i" || k == "u" || k == "f") {
      Ref float64 = getattr(np, ZSTR("float64"));
      Ref arr = require_array(np, c, float64.get());
      Typed<double> vals(arr.get(), "c");
      if (vals.size() != n) raise_zemlor(-1, "Incompatible 'c' argument length");
      std::copy(vals.data(), vals.data() + n, out.begin());
      return out;
    }
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref k = from_long(i);
    Ref item = check(PyObject_GetItem(c, k.get()));
    Ref f = check(PyNumber_Float(item.get()));
    out[static_cast<std::size_t>(i)] = PyFloat_AS_DOUBLE(f.get());
  }
  return out;
}

// The right-hand side as a double: a NumPy array gives its one item.
double rhs_value(PyObject* np, PyObject* rhs_arg) {
  Ref rhs_obj = matrix::is_ndarray(np, rhs_arg) ? call_method(rhs_arg, ZSTR("item")) : Ref::borrow(rhs_arg);
  Ref rhs_float = check(PyNumber_Float(rhs_obj.get()));
  return PyFloat_AS_DOUBLE(rhs_float.get());
}

// The linear part c' xc, numbered for the library; empty when c is None.
Terms linear_terms(PyObject* self, PyObject* np, const ModelView& mv, PyObject* c, PyObject* xc) {
  Terms lin;
  if (c == Py_None) return lin;
  Ref cshape = getattr(c, ZSTR("shape"));
  if (check_size(PyObject_Size(cshape.get())) != 1) raise_zemlor(-1, "'c' argument must be a 1-D array");
  Ref x = call_method(self, ZSTR("_createX"), xc);
  Ref idx_arr = int32_array(np, call_method(x.get(), ZSTR("_idxarr")).get());
  Typed<std::int32_t> idx(idx_arr.get(), "xc");
  const int lnz = count_of(first_extent(x.get()));
  if (lnz != first_extent(c)) raise_zemlor(-1, "Incompatible 'c' argument length");
  require_own_vars(mv, x.get());
  lin.ind.assign(idx.data(), idx.data() + lnz);
  lin.val = coefficients(np, c, lnz);
  lin.clean();
  return lin;
}

// Q as COO with its shape checked against the two vectors.
Ref coo_of(PyObject* np, PyObject* sp, PyObject* Q_arg, PyObject* left, PyObject* right) {
  Ref float64 = getattr(np, ZSTR("float64"));
  Ref Q = matrix::coo_as_is(sp, Q_arg);
  if (!Q) {
    Ref coo_fn = getattr(sp, ZSTR("coo_matrix"));
    Q = call_kw(coo_fn.get(), {Q_arg}, {{ZSTR("dtype"), float64.get()}, {ZSTR("copy"), Py_False}});
  }
  Ref dims = check(PySequence_Tuple(getattr(Q.get(), ZSTR("shape")).get()));
  if (PyTuple_GET_SIZE(dims.get()) != 2)
    raise_format(PyExc_ValueError, "%s values to unpack (expected 2)",
                 PyTuple_GET_SIZE(dims.get()) < 2 ? "not enough" : "too many");
  Ref m_left = from_long(first_extent(left));
  if (check_rc(PyObject_RichCompareBool(PyTuple_GET_ITEM(dims.get(), 0), m_left.get(), Py_NE)) == 1)
    raise_zemlor(-1, "Q and x dimensions do not match");
  Ref n_right = from_long(first_extent(right));
  if (check_rc(PyObject_RichCompareBool(PyTuple_GET_ITEM(dims.get(), 1), n_right.get(), Py_NE)) == 1)
    raise_zemlor(-1, "Q and x dimensions do not match");
  return Q;
}

// The quadratic part xQ_L' Q xQ_R, numbered for the library; empty when Q is
// None or holds no entry.
QuadTerms quadratic_terms(PyObject* self, PyObject* np, PyObject* sp, const ModelView& mv, PyObject* Q_arg,
                          PyObject* xQ_L, PyObject* xQ_R) {
  QuadTerms quad;
  if (Q_arg == Py_None) return quad;
  Ref left = call_method(self, ZSTR("_createX"), xQ_L);
  Ref right = call_method(self, ZSTR("_createX"), xQ_R);
  Ref Q = coo_of(np, sp, Q_arg, left.get(), right.get());
  Ref nnz_obj = getattr(Q.get(), ZSTR("nnz"));
  Py_ssize_t nnz = PyNumber_AsSsize_t(nnz_obj.get(), PyExc_OverflowError);
  if (nnz == -1 && PyErr_Occurred()) throw_pending();
  if (nnz <= 0) return quad;
  const int qnz = count_of(nnz);
  Ref float64 = getattr(np, ZSTR("float64"));
  Ref row_arr = int32_array(np, getattr(Q.get(), ZSTR("row")).get());
  Ref col_arr = int32_array(np, getattr(Q.get(), ZSTR("col")).get());
  Ref val_arr = require_array(np, getattr(Q.get(), ZSTR("data")).get(), float64.get());
  Ref xl_arr = int32_array(np, call_method(left.get(), ZSTR("_idxarr")).get());
  Ref xr_arr = int32_array(np, call_method(right.get(), ZSTR("_idxarr")).get());
  Typed<std::int32_t> qrow(row_arr.get(), "the rows of Q"), qcol(col_arr.get(), "the columns of Q");
  Typed<double> qval(val_arr.get(), "the values of Q");
  Typed<std::int32_t> xl(xl_arr.get(), "xQ_L"), xr(xr_arr.get(), "xQ_R");
  if (qrow.size() < qnz || qcol.size() < qnz || qval.size() < qnz)
    raise(PyExc_IndexError, "the sparse structure of argument 'Q' holds fewer entries than its count");
  require_own_vars(mv, left.get());
  require_own_vars(mv, right.get());
  const Py_ssize_t nl = xl.size(), nr = xr.size();
  quad.row.resize(static_cast<std::size_t>(qnz));
  quad.col.resize(static_cast<std::size_t>(qnz));
  quad.val.assign(qval.data(), qval.data() + qnz);
  for (int k = 0; k < qnz; ++k) {
    const std::int32_t i = qrow.data()[k], j = qcol.data()[k];
    if (i < 0 || i >= nl || j < 0 || j >= nr)
      raise(PyExc_IndexError, "index out of bounds in the sparse structure of argument 'Q'");
    quad.row[static_cast<std::size_t>(k)] = xl.data()[i];
    quad.col[static_cast<std::size_t>(k)] = xr.data()[j];
  }
  quad.clean();
  return quad;
}

// Adds the one constraint and answers its QConstr handle.
Ref send_qconstr(PyObject* self, const ModelView& mv, Terms& lin, QuadTerms& quad, PyObject* sense,
                 double rhs, PyObject* name) {
  NameText uname(name);
  char s = sense_byte(sense);
  // The conversions before this step ran Python code, which may have freed
  // the model: the library is then handed the emptied capsule's null model.
  ZMRmodel* cmodel = pointer_of<ZMRmodel>(mv.capsule.get());
  const bool has_lin = lin.count() > 0, has_quad = quad.count() > 0;
  int rc =
      ZMRaddqconstr(cmodel, lin.count(), has_lin ? lin.ind_ptr() : nullptr, has_lin ? lin.val_ptr() : nullptr,
                    quad.count(), has_quad ? quad.row.data() : nullptr, has_quad ? quad.col.data() : nullptr,
                    has_quad ? quad.val.data() : nullptr, s, rhs, uname.c_str());
  if (rc != 0) raise_zemlor(rc, self);
  Ref cache = model::field(self, ZSTR("_Model__qconstrs"));
  Ref cls = global(ZSTR("QConstr"));
  return append_new_handle(cache.get(), cls.get(), names::qconstrno(), mv.capsule.get(), -1);
}

ZEMLORPY_MODEL_MEMBER("addMQConstr", add_mqconstr_impl, docs::addMQConstr,
                      .params = {"Q", "c", "sense", "rhs", "xQ_L", "xQ_R", "xc", "name"},
                      .defaults = {None, None, None, S("")});
Ref add_mqconstr_impl(Call& args) {
  PyObject *self = args[0], *Q_arg = args[1], *c = args[2], *sense = args[3], *rhs_arg = args[4];
  PyObject *xQ_L = args[5], *xQ_R = args[6], *xc = args[7], *name = args[8];
  refuse_complex(Q_arg, "Q");
  refuse_complex(c, "c");
  refuse_complex(rhs_arg, "rhs");
  Ref sp = import_module(ZSTR("scipy.sparse"));
  Ref np = matrix::numpy();
  const double rhs = rhs_value(np.get(), rhs_arg);
  model::setup(self);
  ModelView mv(self);
  Terms lin = linear_terms(self, np.get(), mv, c, xc);
  QuadTerms quad = quadratic_terms(self, np.get(), sp.get(), mv, Q_arg, xQ_L, xQ_R);
  return send_qconstr(self, mv, lin, quad, sense, rhs, name);
}

Ref item3(PyObject* seq, Ref& a, Ref& b, Ref& c) {
  Ref items = check(PySequence_Tuple(seq));
  if (PyTuple_GET_SIZE(items.get()) != 3)
    raise_format(PyExc_ValueError, "%s values to unpack (expected 3)",
                 PyTuple_GET_SIZE(items.get()) < 3 ? "not enough" : "too many");
  a = Ref::borrow(PyTuple_GET_ITEM(items.get(), 0));
  b = Ref::borrow(PyTuple_GET_ITEM(items.get(), 1));
  c = Ref::borrow(PyTuple_GET_ITEM(items.get(), 2));
  return items;
}

// The linear part of a compact element over the columns its row uses,
// when they are few beside x's: c holds, for each used column in
// ascending order, what the dense row holds there (the row's entries of
// that column summed in stored order), and x is cut to those variables.
// Every column the dense row would add holds 0.0 and is dropped by the
// cleaning of addMQConstr, so the constraint is the same, at the cost of
// the row's terms rather than of x's length. False, with c and x left
// alone, when the model's own addMQConstr is replaced (it is then called
// with the dense row) or the columns are not few.
bool used_columns_only(PyObject* self, PyObject* np, PyObject* A, Ref& x, Ref& c) {
  Ref model_class = global(ZSTR("Model"));
  Ref own = getattr(model_class.get(), ZSTR("addMQConstr"));
  Ref used_fn = getattr(reinterpret_cast<PyObject*>(Py_TYPE(self)), ZSTR("addMQConstr"));
  if (own.get() != used_fn.get()) return false;
  Ref shape = getattr(A, ZSTR("shape"));
  Ref dims = check(PySequence_Tuple(shape.get()));
  if (PyTuple_GET_SIZE(dims.get()) != 2) return false;
  const Py_ssize_t rows =
      check_size(PyNumber_AsSsize_t(PyTuple_GET_ITEM(dims.get(), 0), PyExc_OverflowError));
  const Py_ssize_t ncols =
      check_size(PyNumber_AsSsize_t(PyTuple_GET_ITEM(dims.get(), 1), PyExc_OverflowError));
  if (rows != 1) return false;
  Ref float64 = getattr(np, ZSTR("float64"));
  Ref beg_arr = matrix::index_array_int32(np, getattr(A, ZSTR("indptr")).get());
  Ref ind_arr = matrix::index_array_int32(np, getattr(A, ZSTR("indices")).get());
  Ref val_arr = matrix::require_c_array(np, getattr(A, ZSTR("data")).get(), float64.get());
  Typed<std::int32_t> beg(beg_arr.get(), "the row starts of A"), ind(ind_arr.get(), "the columns of A");
  Typed<double> val(val_arr.get(), "the values of A");
  if (beg.size() != 2) return false;
  const std::int32_t lo = beg.data()[0], hi = beg.data()[1];
  if (lo < 0 || hi < lo || hi > ind.size() || hi > val.size()) return false;
  std::vector<std::int32_t> used;
  if (!matrix::few_used_columns(ind.data() + lo, hi - lo, ncols, used)) return false;
  Ref cut = matrix::mvar_at(np, x.get(), used);
  if (!cut) return false;
  Ref size = from_long(static_cast<long long>(used.size()));
  Ref zeros = getattr(np, ZSTR("zeros"));
  Ref coeffs = call(zeros.get(), size.get());
  {
    matrix::ArrayBuffer out(coeffs.get(), true);
    auto* dst = reinterpret_cast<double*>(out.data());
    for (std::int32_t k = lo; k < hi; ++k)
      dst[std::lower_bound(used.begin(), used.end(), ind.data()[k]) - used.begin()] += val.data()[k];
  }
  x = std::move(cut);
  c = std::move(coeffs);
  return true;
}

// The one constraint of a compact (one-element) expression.
Ref add_compact_element(PyObject* self, PyObject* np, PyObject* ndqe, PyObject* sense,
                        PyObject* element_name) {
  Ref xL, Q, xR;
  Ref xqy = call_method(ndqe, ZSTR("_extract_xQy"));
  item3(xqy.get(), xL, Q, xR);
  Ref ndle = getattr(ndqe, ZSTR("_ndle"));
  if (assertions_enabled()) {
    Ref shape = getattr(ndle.get(), ZSTR("shape"));
    Ref one = from_long(1);
    Ref s0 = check(PyTuple_New(0)), s1 = tuple({one.get()}), s2 = tuple({one.get(), one.get()});
    bool ok = false;
    for (PyObject* s : {s0.get(), s1.get(), s2.get()})
      if (!ok && check_rc(PyObject_RichCompareBool(shape.get(), s, Py_EQ)) == 1) ok = true;
    if (!ok) {
      PyErr_SetNone(PyExc_AssertionError);
      throw_pending();
    }
  }
  Ref c, x, b;
  if (matrix::is_compact(ndle.get())) {
    Ref A;
    Ref axb = call_method(ndle.get(), ZSTR("_extract_Axb"));
    item3(axb.get(), A, x, b);
    b = call_method(b.get(), ZSTR("item"));
    if (A.get() == Py_None) {
      c = none();
    } else if (!used_columns_only(self, np, A.get(), x, c)) {
      Ref dense = call_method(A.get(), ZSTR("toarray"));
      Ref minus = from_long(-1);
      c = call_method(dense.get(), ZSTR("reshape"), minus.get());
    }
  } else {
    Ref learr = getattr(ndle.get(), ZSTR("_learr"));
    Ref le = call_method(learr.get(), ZSTR("item"));
    if (!is_linexpr(le.get())) {
      PyErr_Format(PyExc_TypeError, "Expected LinExpr, got %.200s", Py_TYPE(le.get())->tp_name);
      throw_pending();
    }
    call_method(le.get(), names::normalize());
    LinearTerms terms;
    read_linexpr(le.get(), terms);
    Ref coeffs = check(PyList_New(static_cast<Py_ssize_t>(terms.coeffs.size())));
    for (std::size_t k = 0; k < terms.coeffs.size(); ++k)
      PyList_SET_ITEM(coeffs.get(), static_cast<Py_ssize_t>(k), from_double(terms.coeffs[k]).release());
    Ref float64 = getattr(np, ZSTR("float64"));
    Ref array = getattr(np, ZSTR("array"));
    c = call_kw(array.get(), {coeffs.get()}, {{ZSTR("dtype"), float64.get()}});
    // An object array made without NumPy looking into the handles.
    Ref vararr = matrix::object_array(np, terms.vars, false);
    Ref mvar = global(ZSTR("MVar"));
    x = call(mvar.get(), vararr.get());
    b = from_double(terms.constant);
  }
  Ref bf = check(PyNumber_Float(b.get()));
  Ref rhs = from_double(-PyFloat_AS_DOUBLE(bf.get()));
  if (element_name == nullptr)
    return call_method(self, ZSTR("addMQConstr"), Q.get(), c.get(), sense, rhs.get(), xL.get(), xR.get(),
                       x.get());
  return call_method(self, ZSTR("addMQConstr"), Q.get(), c.get(), sense, rhs.get(), xL.get(), xR.get(),
                     x.get(), element_name);
}

ZEMLORPY_MODEL_MEMBER("_addNDQConstr", add_nd_qconstr_impl, nullptr, .params = {"ndqe", "sense", "name"});
Ref add_nd_qconstr_impl(Call& args) {
  PyObject *self = args[0], *ndqe = args[1], *sense = args[2], *name = args[3];
  Ref np = matrix::numpy();
  Ref mqconstr = global(ZSTR("MQConstr"));
  Ref size = getattr(ndqe, ZSTR("size"));
  Ref shape = getattr(ndqe, ZSTR("shape"));
  if (PyLong_AsSsize_t(size.get()) == 0) {
    if (PyErr_Occurred()) throw_pending();
    Ref out = matrix::empty_objects(np.get(), shape.get());
    return call(mqconstr.get(), out.get());
  }
  const bool named = truthy(name);
  Ref namelist;
  if (named) {
    Ref prefix = PyUnicode_Check(name) ? Ref::borrow(name) : check(PyObject_Str(name));
    namelist = call_method(self, ZSTR("_nd_indexed_names"), prefix.get(), shape.get());
  }
  Ref out = matrix::empty_objects(np.get(), shape.get());
  if (matrix::is_compact(ndqe)) {
    Ref first;
    if (named) first = check(PySequence_GetItem(namelist.get(), 0));
    Ref qc = add_compact_element(self, np.get(), ndqe, sense, named ? first.get() : nullptr);
    matrix::ArrayBuffer buf(out.get(), true);
    buf.for_each([&](char* p) { matrix::store_object(p, qc.get()); });
    return call(mqconstr.get(), out.get());
  }

  // One sum and one handle per element.
  GcPause gc_pause;
  Ref ndle = getattr(ndqe, ZSTR("_ndle"));
  call_method(ndle.get(), ZSTR("_convert_to_full"));
  Ref o = str("O");
  Ref array = getattr(np.get(), ZSTR("array"));
  Ref namearr;
  if (named) {
    Ref flat = call_kw(array.get(), {namelist.get()}, {{ZSTR("dtype"), o.get()}});
    namearr = call_method(flat.get(), ZSTR("reshape"), shape.get());
  } else {
    Ref empty = str("");
    namearr = call_kw(array.get(), {empty.get()}, {{ZSTR("dtype"), o.get()}});
  }
  Ref qearr = getattr(ndqe, ZSTR("_qearr"));
  Ref learr = getattr(ndle.get(), ZSTR("_learr"));
  Ref zero = from_double(0.0);
  ChunkLoop loop(np.get(), {qearr.get(), learr.get(), namearr.get(), out.get()},
                 {"refs_ok", "external_loop", "reduce_ok", "buffered", "zerosize_ok"},
                 {{"readwrite"}, {"readwrite"}, {"readwrite"}, {"writeonly"}});
  loop.run([&](const std::vector<PyObject*>& chunks, Py_ssize_t n) {
    std::vector<Ref> made;
    made.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref qe = chunk_item(chunks[0], i);
      Ref le = chunk_item(chunks[1], i);
      Ref element_name = chunk_item(chunks[2], i);
      Ref expr = check(PyNumber_Add(qe.get(), le.get()));
      Ref inf = zmr_constant(ZSTR("INFINITY"));
      Ref lower = check(PyNumber_Negative(inf.get()));
      made.push_back(call_method(self, ZSTR("_Model__addConstr"), expr.get(), sense, lower.get(), zero.get(),
                                 element_name.get()));
    }
    store_chunk(chunks[3], made);
  });
  return call(mqconstr.get(), out.get());
}

}  // namespace

}  // namespace zemlorpy::build
