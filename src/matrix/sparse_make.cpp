#include "sparse_make.h"

#include "csr_rows.h"

#include "runtime/error.h"
#include "runtime/saved_error.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace zemlorpy::matrix {

namespace {

// A one-dimensional contiguous buffer of one NumPy array, released on
// every path.
class View {
 public:
  explicit View(PyObject* arr, bool writable = false) {
    int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    ok_ = PyObject_GetBuffer(arr, &view_, flags) == 0;
    if (!ok_) PyErr_Clear();
    if (ok_ && view_.ndim != 1) {
      PyBuffer_Release(&view_);
      ok_ = false;
    }
  }
  ~View() {
    if (ok_) PyBuffer_Release(&view_);
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  bool ok() const { return ok_; }
  Py_ssize_t size() const { return view_.shape[0]; }
  char kind() const {
    const char* f = element_code(view_);
    return f[0] != '\0' && f[1] == '\0' ? f[0] : '?';
  }
  bool is_double() const { return ok_ && kind() == 'd' && view_.itemsize == 8; }
  bool is_index() const {
    char k = kind();
    return ok_ && (k == 'i' || k == 'l' || k == 'q') && (view_.itemsize == 4 || view_.itemsize == 8);
  }
  long long index(Py_ssize_t i) const {
    if (view_.itemsize == 4) return static_cast<const std::int32_t*>(view_.buf)[i];
    return static_cast<const std::int64_t*>(view_.buf)[i];
  }
  const double* doubles() const { return static_cast<const double*>(view_.buf); }
  void* buf() const { return view_.buf; }

 private:
  Py_buffer view_{};
  bool ok_ = false;
};

constexpr long long int32_max = std::numeric_limits<std::int32_t>::max();

// What SciPy's constructors store, and the print limit they store with it,
// checked once against a matrix made by the constructor itself: another
// layout (another SciPy) keeps every caller on the checked road.
struct Layout {
  int state = 0;  // 0 unknown, 1 the layout below, -1 another one, 2 being checked
  PyObject* maxprint = nullptr;
};

// An interrupt, an exit or a lack of memory met while the check ran says
// nothing about the layout: it propagates, and the check runs again at the
// next call. An ordinary error of the constructor means that it does not
// take the form made here: another layout.
bool is_verdict(PyObject* exc) {
  return PyErr_GivenExceptionMatches(exc, PyExc_Exception) &&
         !PyErr_GivenExceptionMatches(exc, PyExc_MemoryError);
}

bool same_fields(PyObject* made, std::initializer_list<const char*> names) {
  Ref dict = getattr_opt(made, ZSTR("__dict__"));
  if (!dict || !PyDict_CheckExact(dict.get()) ||
      PyDict_GET_SIZE(dict.get()) != static_cast<Py_ssize_t>(names.size()))
    return false;
  for (const char* n : names)
    if (PyDict_GetItemString(dict.get(), n) == nullptr) return false;
  return true;
}

Ref new_array(PyObject* np, Py_ssize_t n, PyObject* dtype) {
  Ref empty = getattr(np, ZSTR("empty"));
  Ref count = from_long(n);
  Ref type = getattr(np, dtype);
  return call(empty.get(), count.get(), type.get());
}

Layout& layout(PyObject* np, PyObject* sp, bool coo) {
  static Layout csr_layout, coo_layout;
  Layout& l = coo ? coo_layout : csr_layout;
  if (l.state != 0) return l;
  // Another thread that enters while the check runs Python code takes the
  // checked road this time.
  l.state = 2;
  try {
    Ref one = new_array(np, 1, ZSTR("float64"));
    call_method(one.get(), ZSTR("fill"), from_double(1.0).get());
    Ref zero = new_array(np, 1, ZSTR("int32"));
    call_method(zero.get(), ZSTR("fill"), from_long(0).get());
    Ref dims = tuple({from_long(1).get(), from_long(1).get()});
    Ref made;
    if (coo) {
      Ref coords = tuple({zero.get(), zero.get()});
      Ref arg = tuple({one.get(), coords.get()});
      Ref cls = getattr(sp, ZSTR("coo_matrix"));
      made = call_kw(cls.get(), {arg.get()}, {{ZSTR("shape"), dims.get()}});
      if (!same_fields(made.get(), {"_shape", "maxprint", "coords", "data", "has_canonical_format"})) {
        l.state = -1;
        return l;
      }
    } else {
      Ref ptr = new_array(np, 2, ZSTR("int32"));
      call_method(ptr.get(), ZSTR("fill"), from_long(0).get());
      Ref arg = tuple({one.get(), zero.get(), ptr.get()});
      Ref cls = getattr(sp, ZSTR("csr_matrix"));
      made = call_kw(cls.get(), {arg.get()}, {{ZSTR("shape"), dims.get()}});
      if (!same_fields(made.get(), {"_shape", "maxprint", "indptr", "indices", "data"})) {
        l.state = -1;
        return l;
      }
    }
    Ref maxprint = getattr(made.get(), ZSTR("maxprint"));
    l.maxprint = maxprint.release();
    l.state = 1;
  } catch (const PyErrorSet&) {
    SavedError error;
    if (!is_verdict(error.get())) {
      l.state = 0;
      error.restore();
      throw;
    }
    l.state = -1;
  }
  return l;
}

// An instance of cls made without its __init__, its fields set in the
// order the constructor sets them.
Ref bare(PyObject* cls, Py_ssize_t rows, Py_ssize_t cols, PyObject* maxprint) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  Ref none_args = check(PyTuple_New(0));
  Ref made = check(type->tp_new(type, none_args.get(), nullptr));
  Ref shape = tuple({from_long(rows).get(), from_long(cols).get()});
  setattr(made.get(), ZSTR("_shape"), shape.get());
  setattr(made.get(), ZSTR("maxprint"), maxprint);
  return made;
}

Ref make_csr(PyObject* np, PyObject* sp, Py_ssize_t rows, Py_ssize_t cols, PyObject* indptr,
             PyObject* indices, PyObject* data) {
  Layout& l = layout(np, sp, false);
  Ref cls = getattr(sp, ZSTR("csr_matrix"));
  Ref made = bare(cls.get(), rows, cols, l.maxprint);
  setattr(made.get(), ZSTR("indptr"), indptr);
  setattr(made.get(), ZSTR("indices"), indices);
  setattr(made.get(), ZSTR("data"), data);
  return made;
}

// The arrays of an exact csr_matrix of float64 values whose row starts,
// positions and values agree (the form the checked constructor leaves),
// with extents and entry count that 32-bit indices hold.
struct CsrSource {
  Ref indptr, indices, data;
  Py_ssize_t rows = 0, cols = 0, nnz = 0;
};

bool read_csr(PyObject* np, PyObject* sp, PyObject* A, CsrSource& s) {
  if (layout(np, sp, false).state != 1) return false;
  Ref cls = getattr(sp, ZSTR("csr_matrix"));
  if (Py_TYPE(A) != reinterpret_cast<PyTypeObject*>(cls.get())) return false;
  Ref shape = generic_getattr_opt(A, ZSTR("_shape"));
  if (!shape || !PyTuple_CheckExact(shape.get()) || PyTuple_GET_SIZE(shape.get()) != 2) return false;
  long long r = PyLong_AsLongLong(PyTuple_GET_ITEM(shape.get(), 0));
  long long c = PyLong_AsLongLong(PyTuple_GET_ITEM(shape.get(), 1));
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  if (r < 0 || c < 0 || r > int32_max || c > int32_max) return false;
  s.indptr = generic_getattr_opt(A, ZSTR("indptr"));
  s.indices = generic_getattr_opt(A, ZSTR("indices"));
  s.data = generic_getattr_opt(A, ZSTR("data"));
  if (!s.indptr || !s.indices || !s.data) return false;
  View p(s.indptr.get()), i(s.indices.get()), d(s.data.get());
  if (!p.is_index() || !i.is_index() || !d.is_double()) return false;
  if (p.size() != r + 1 || p.index(0) != 0) return false;
  long long nnz = p.index(r);
  if (nnz > int32_max || i.size() != nnz || d.size() != nnz) return false;
  for (Py_ssize_t k = 0; k < r; ++k)
    if (p.index(k) > p.index(k + 1)) return false;
  for (Py_ssize_t k = 0; k < nnz; ++k)
    if (i.index(k) < 0 || i.index(k) >= c) return false;
  s.rows = static_cast<Py_ssize_t>(r);
  s.cols = static_cast<Py_ssize_t>(c);
  s.nnz = static_cast<Py_ssize_t>(nnz);
  return true;
}

std::int32_t* int32s(const View& v) { return static_cast<std::int32_t*>(v.buf()); }
double* doubles(const View& v) { return static_cast<double*>(v.buf()); }

// Three new arrays, two of int32 (of `first` and `nnz` items) and one of
// float64 values (`nnz`), filled by fill(first, second, values); false
// when NumPy hands back arrays that cannot be written in place.
struct NewArrays {
  Ref first, second, values;
};

template <class Fill>
bool new_arrays(PyObject* np, Py_ssize_t first, Py_ssize_t nnz, NewArrays& out, Fill&& fill) {
  out.first = new_array(np, first, ZSTR("int32"));
  out.second = new_array(np, nnz, ZSTR("int32"));
  out.values = new_array(np, nnz, ZSTR("float64"));
  View f(out.first.get(), true), n(out.second.get(), true), v(out.values.get(), true);
  if (!f.ok() || !n.ok() || !v.ok()) return false;
  fill(int32s(f), int32s(n), doubles(v));
  return true;
}

// A matrix read_csr accepts, with views of its three arrays.
struct CsrInput {
  CsrSource s;
  bool ok;
  View p, i, d;
  CsrInput(PyObject* np, PyObject* sp, PyObject* A)
      : ok(read_csr(np, sp, A, s)),
        p(ok ? s.indptr.get() : Py_None),
        i(ok ? s.indices.get() : Py_None),
        d(ok ? s.data.get() : Py_None) {}
};

void copy_values(const View& d, Py_ssize_t nnz, double* to) {
  if (nnz > 0) std::memcpy(to, d.doubles(), static_cast<std::size_t>(nnz) * sizeof(double));
}

}  // namespace

Ref csr_copy_fast(PyObject* np, PyObject* sp, PyObject* A) {
  CsrInput in(np, sp, A);
  if (!in.ok) return Ref();
  const CsrSource& s = in.s;
  const View &p = in.p, &i = in.i, &d = in.d;
  NewArrays out;
  if (!new_arrays(np, s.rows + 1, s.nnz, out, [&](std::int32_t* ptr, std::int32_t* ind, double* val) {
        for (Py_ssize_t k = 0; k <= s.rows; ++k) ptr[k] = static_cast<std::int32_t>(p.index(k));
        for (Py_ssize_t k = 0; k < s.nnz; ++k) ind[k] = static_cast<std::int32_t>(i.index(k));
        copy_values(d, s.nnz, val);
      }))
    return Ref();
  return make_csr(np, sp, s.rows, s.cols, out.first.get(), out.second.get(), out.values.get());
}

Ref csr_transpose_fast(PyObject* np, PyObject* sp, PyObject* A) {
  CsrInput in(np, sp, A);
  if (!in.ok) return Ref();
  const CsrSource& s = in.s;
  const View &p = in.p, &i = in.i, &d = in.d;
  NewArrays out;
  if (!new_arrays(np, s.cols + 1, s.nnz, out, [&](std::int32_t* start, std::int32_t* ind, double* val) {
        // Counting sort by column; rows are visited in order, so each new
        // row lists its positions ascending, duplicates kept as SciPy
        // keeps them.
        std::fill(start, start + s.cols + 1, 0);
        for (Py_ssize_t k = 0; k < s.nnz; ++k) ++start[i.index(k) + 1];
        std::partial_sum(start, start + s.cols + 1, start);
        std::vector<std::int32_t> next(start, start + s.cols);
        for (Py_ssize_t r = 0; r < s.rows; ++r)
          for (long long k = p.index(r); k < p.index(r + 1); ++k) {
            std::int32_t& at = next[static_cast<std::size_t>(i.index(static_cast<Py_ssize_t>(k)))];
            ind[at] = static_cast<std::int32_t>(r);
            val[at] = d.doubles()[k];
            ++at;
          }
      }))
    return Ref();
  return make_csr(np, sp, s.cols, s.rows, out.first.get(), out.second.get(), out.values.get());
}

Ref coo_of_csr_fast(PyObject* np, PyObject* sp, PyObject* A) {
  Layout& l = layout(np, sp, true);
  if (l.state != 1) return Ref();
  CsrInput in(np, sp, A);
  if (!in.ok) return Ref();
  const CsrSource& s = in.s;
  const View &p = in.p, &i = in.i, &d = in.d;
  NewArrays out;
  if (!new_arrays(np, s.nnz, s.nnz, out, [&](std::int32_t* row, std::int32_t* col, double* val) {
        for (Py_ssize_t r = 0; r < s.rows; ++r)
          for (long long k = p.index(r); k < p.index(r + 1); ++k) row[k] = static_cast<std::int32_t>(r);
        for (Py_ssize_t k = 0; k < s.nnz; ++k) col[k] = static_cast<std::int32_t>(i.index(k));
        copy_values(d, s.nnz, val);
      }))
    return Ref();
  Ref cls = getattr(sp, ZSTR("coo_matrix"));
  Ref made = bare(cls.get(), s.rows, s.cols, l.maxprint);
  Ref coords = tuple({out.first.get(), out.second.get()});
  setattr(made.get(), ZSTR("coords"), coords.get());
  setattr(made.get(), ZSTR("data"), out.values.get());
  // SciPy's CSR to COO conversion marks the entries as not known canonical.
  setattr(made.get(), ZSTR("has_canonical_format"), Py_False);
  return made;
}

Ref csr_of_dense_fast(PyObject* np, PyObject* sp, PyObject* a) {
  if (layout(np, sp, false).state != 1) return Ref();
  Ref ndarray = getattr(np, ZSTR("ndarray"));
  if (Py_TYPE(a) != reinterpret_cast<PyTypeObject*>(ndarray.get())) return Ref();
  Py_buffer in{};
  if (PyObject_GetBuffer(a, &in, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    return Ref();
  }
  struct Release {
    Py_buffer* b;
    ~Release() { PyBuffer_Release(b); }
  } release{&in};
  const char* f = element_code(in);
  if (in.ndim != 2 || *f != 'd' || f[1] != '\0' || in.itemsize != 8) return Ref();
  const Py_ssize_t rows = in.shape[0], cols = in.shape[1];
  if (rows > int32_max || cols > int32_max || rows * cols > int32_max) return Ref();
  const auto* v = static_cast<const double*>(in.buf);
  Py_ssize_t nnz = 0;
  for (Py_ssize_t k = 0; k < rows * cols; ++k)
    if (v[k] != 0.0) ++nnz;
  NewArrays out;
  if (!new_arrays(np, rows + 1, nnz, out, [&](std::int32_t* ptr, std::int32_t* ind, double* val) {
        std::int32_t at = 0;
        ptr[0] = 0;
        for (Py_ssize_t r = 0; r < rows; ++r) {
          for (Py_ssize_t c = 0; c < cols; ++c) {
            double x = v[r * cols + c];
            if (x == 0.0) continue;
            ind[at] = static_cast<std::int32_t>(c);
            val[at] = x;
            ++at;
          }
          ptr[r + 1] = at;
        }
      }))
    return Ref();
  return make_csr(np, sp, rows, cols, out.first.get(), out.second.get(), out.values.get());
}

Ref coo_as_is(PyObject* sp, PyObject* Q) {
  Ref cls = getattr(sp, ZSTR("coo_matrix"));
  if (Py_TYPE(Q) != reinterpret_cast<PyTypeObject*>(cls.get())) return Ref();
  Ref data = generic_getattr_opt(Q, ZSTR("data"));
  if (!data || !View(data.get()).is_double()) return Ref();
  // Positions of another type are converted, with SciPy's warning, by the
  // constructor's road.
  Ref coords = generic_getattr_opt(Q, ZSTR("coords"));
  if (!coords || !PyTuple_CheckExact(coords.get()) || PyTuple_GET_SIZE(coords.get()) != 2) return Ref();
  for (Py_ssize_t k = 0; k < 2; ++k)
    if (!View(PyTuple_GET_ITEM(coords.get(), k)).is_index()) return Ref();
  return Ref::borrow(Q);
}

}  // namespace zemlorpy::matrix
