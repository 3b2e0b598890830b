#include "csr_rows.h"

#include "mhandle.h"
#include "runtime/error.h"
#include "runtime/module.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace zemlorpy::matrix {

namespace {

// True when numpy.require(value, dtype, ["C"]) would hand back value
// itself: an exact ndarray, C-ordered, of dtype (one of NumPy's float64,
// int32 and int64, told by its buffer's element code). The call itself runs
// Python code each time.
bool already_required(PyObject* np, PyObject* value, PyObject* dtype) {
  Ref ndarray = getattr(np, ZSTR("ndarray"));
  if (Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(ndarray.get())) return false;
  Ref f64 = getattr(np, ZSTR("float64")), i32 = getattr(np, ZSTR("int32")), i64 = getattr(np, ZSTR("int64"));
  std::string_view codes;
  Py_ssize_t size = 0;
  if (dtype == f64.get()) {
    codes = "d", size = 8;
  } else if (dtype == i32.get()) {
    codes = "i", size = 4;
  } else if (dtype == i64.get()) {
    codes = "lq", size = 8;
  } else {
    return false;
  }
  Py_buffer view{};
  if (PyObject_GetBuffer(value, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    return false;
  }
  const char* f = element_code(view);
  bool same =
      f[0] != '\0' && f[1] == '\0' && codes.find(f[0]) != std::string_view::npos && view.itemsize == size;
  PyBuffer_Release(&view);
  return same;
}

}  // namespace

Ref require_c_array(PyObject* np, PyObject* value, PyObject* dtype) {
  if (already_required(np, value, dtype)) return Ref::borrow(value);
  Ref f = getattr(np, ZSTR("require"));
  Ref c = str("C");
  Ref reqs = check(PyList_New(1));
  PyList_SET_ITEM(reqs.get(), 0, c.release());
  return call_kw(f.get(), {value}, {{ZSTR("dtype"), dtype}, {ZSTR("requirements"), reqs.get()}});
}

const char* element_code(const Py_buffer& view) {
  const char* f = view.format == nullptr ? "B" : view.format;
  const char native = PY_LITTLE_ENDIAN ? '<' : '>';
  if (*f == '@' || *f == '=' || *f == native) ++f;
  return f;
}

namespace {

// The element code of a plain ndarray's buffer, or "" for anything else.
std::string buffer_code(PyObject* np, PyObject* arr) {
  Ref ndarray = getattr(np, ZSTR("ndarray"));
  if (Py_TYPE(arr) != reinterpret_cast<PyTypeObject*>(ndarray.get())) return {};
  Py_buffer view{};
  if (PyObject_GetBuffer(arr, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return {};
  }
  std::string code = element_code(view);
  PyBuffer_Release(&view);
  return code;
}

}  // namespace

bool float64_array(PyObject* np, PyObject* arr) {
  if (buffer_code(np, arr) == "d") return true;
  Ref dtype = getattr(arr, ZSTR("dtype"));
  Ref f64 = getattr(np, ZSTR("float64"));
  return check_rc(PyObject_RichCompareBool(dtype.get(), f64.get(), Py_EQ)) == 1;
}

bool integer_array(PyObject* np, PyObject* arr) {
  std::string code = buffer_code(np, arr);
  if (code.size() == 1 && std::string_view("bBhHiIlLqQnN").find(code[0]) != std::string_view::npos)
    return true;
  Ref dtype = getattr(arr, ZSTR("dtype"));
  Ref integer = getattr(np, ZSTR("integer"));
  Ref issubdtype = getattr(np, ZSTR("issubdtype"));
  return truthy(call(issubdtype.get(), dtype.get(), integer.get()).get());
}

void require_one_dim(PyObject* arr) {
  Ref ndim = getattr(arr, ZSTR("ndim"));
  if (PyLong_AsLong(ndim.get()) != 1)
    raise(PyExc_ValueError, "Buffer has wrong number of dimensions (expected 1)");
}

Ref index_array_int32(PyObject* np, PyObject* arr) {
  Ref int32 = getattr(np, ZSTR("int32"));
  Ref size = getattr(arr, ZSTR("size"));
  Ref dtype = getattr(arr, ZSTR("dtype"));
  // Values of a 32-bit array fit by their type: only wider arrays are read.
  bool narrow = check_rc(PyObject_RichCompareBool(dtype.get(), int32.get(), Py_EQ)) == 1;
  if (!narrow && PyLong_AsSsize_t(size.get()) > 0) {
    Ref lo = call_method(arr, ZSTR("min"));
    Ref hi = call_method(arr, ZSTR("max"));
    long long l = PyLong_AsLongLong(lo.get()), h = PyLong_AsLongLong(hi.get());
    if (PyErr_Occurred()) throw_pending();
    if (l < std::numeric_limits<std::int32_t>::min() || h > std::numeric_limits<std::int32_t>::max())
      raise(PyExc_ValueError, "Sparse matrix too large: index values do not fit in 32-bit integers");
  }
  Ref out = require_c_array(np, arr, int32.get());
  require_one_dim(out.get());
  return out;
}

void check_row_starts(const CsrView& a, Py_ssize_t beg_count) {
  const int m = a.rows;
  const std::int32_t* rb = a.beg;
  if (beg_count != static_cast<Py_ssize_t>(m) + 1) raise(PyExc_IndexError, "indptr has the wrong length");
  // One branch-free pass finds whether any row is negative; only then is
  // the first one looked for.
  bool decreasing = false;
  for (int i = 0; i < m; ++i) decreasing |= rb[i + 1] < rb[i];
  if (decreasing)
    for (int i = 0; i < m; ++i)
      if (rb[i + 1] < rb[i])
        raise_format(PyExc_ValueError, "Row %d of argument 'A' has a negative number of entries", i);
  // The row starts never decrease now: the first and the last bound them all.
  if (m > 0 && (rb[0] < 0 || rb[m] > a.nnz_ind || rb[m] > a.nnz_val))
    raise(PyExc_IndexError, "index out of bounds in the sparse structure of argument 'A'");
}

// The test is the one SciPy makes of a matrix just converted, without a
// second pass over the positions: it counts every step down between
// neighbours over the rows' whole range, branch-free, then takes away
// those between the last entry of one row and the first of the next. The
// same pass checks every position against the column list.
bool csr_canonical(const CsrView& a) {
  const int m = a.rows;
  const std::int32_t* rb = a.beg;
  const std::int32_t* ai = a.ind;
  const std::int32_t lo = m > 0 ? rb[0] : 0, hi = m > 0 ? rb[m] : 0;
  // A negative position read unsigned is above any column count.
  const std::int32_t* const run = ai + lo;
  const std::int64_t n = static_cast<std::int64_t>(hi) - lo;
  std::uint32_t top = n > 0 ? static_cast<std::uint32_t>(run[0]) : 0;
  std::int64_t steps_down = 0;
  for (std::int64_t k = 1; k < n; ++k) {
    const auto v = static_cast<std::uint32_t>(run[k]);
    top = v > top ? v : top;
    steps_down += run[k] <= run[k - 1];
  }
  if (n > 0 && top >= static_cast<std::uint32_t>(a.ncols))
    raise(PyExc_IndexError, "column index out of bounds in argument 'A'");
  for (int i = 1; i < m; ++i) {
    const std::int32_t k = rb[i];
    // Each position where a row starts after entries of earlier rows is
    // counted once: at the first row that starts there.
    if (k != rb[i - 1] && k < hi) steps_down -= ai[k] <= ai[k - 1];
  }
  return steps_down == 0;
}

bool strictly_increasing(const std::int32_t* v, Py_ssize_t n) {
  for (Py_ssize_t k = 1; k < n; ++k)
    if (v[k] <= v[k - 1]) return false;
  return true;
}

bool few_used_columns(const std::int32_t* ind, Py_ssize_t nnz, Py_ssize_t ncols,
                      std::vector<std::int32_t>& out) {
  // Below this share of the columns, sending the used ones costs less than
  // reading the number of every variable of the vector.
  constexpr Py_ssize_t kShare = 8;
  out.clear();
  if (nnz < 0 || nnz > ncols / kShare) return false;
  out.assign(ind, ind + nnz);
  for (std::int32_t j : out)
    if (j < 0 || j >= ncols) return false;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

Ref mvar_at(PyObject* np, PyObject* x, const std::vector<std::int32_t>& positions) {
  Ref mvar = global(ZSTR("MVar"));
  if (reinterpret_cast<PyObject*>(Py_TYPE(x)) != mvar.get()) return Ref{};
  Ref arr = getattr(x, ZSTR("_vararr"));
  if (!PyObject_CheckBuffer(arr.get())) return Ref{};
  Ref picked;
  {
    ArrayBuffer buf(arr.get(), false);
    if (!buf.holds_objects() || buf.ndim() != 1) return Ref{};
    const Py_ssize_t n = buf.count();
    std::vector<PyObject*> items;
    items.reserve(positions.size());
    for (std::int32_t j : positions) {
      if (j < 0 || j >= n) return Ref{};
      items.push_back(*reinterpret_cast<PyObject**>(buf.data() + j * buf.stride(0)));
    }
    // Nothing runs between reading the slots and storing the variables.
    picked = object_array(np, items, false);
  }
  return call(mvar.get(), picked.get());
}

}  // namespace zemlorpy::matrix
