// Reading a model back: its message channel and text form, rows, columns,
// coefficients, the constraint and quadratic objective matrices, the
// objective, lookups by name, SOS data and the JSON solution. Every
// variable or constraint number the library answers with becomes the
// model's own cached handle; no query makes a handle of its own.
#include "capsule.h"
#include "docs/inspect_docs.h"
#include "expr.h"
#include "model.h"
#include "model_inspect.h"
#include "names.h"
#include "util.h"

#include <zemlor_c.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace zemlorpy::model {

namespace inspect {

// -1 is both a valid value and the error mark of PyLong_AsLongLong; only a pending exception tells
// them apart.
long long to_long(PyObject* value) {
  long long v = PyLong_AsLongLong(value);
  if (v == -1 && PyErr_Occurred()) throw_pending();
  return v;
}

Ref read_attr(PyObject* self, const char* name) { return getattr(self, name); }

// PyNumber_Index accepts integers and integer-like objects but refuses floats, so a count that
// came back as 3.0 raises TypeError rather than being truncated.
long long read_count(PyObject* self, const char* name) {
  Ref v = read_attr(self, name);
  Ref i = check(PyNumber_Index(v.get()));
  return to_long(i.get());
}

// op is one of Python's comparison codes such as Py_EQ or Py_GT. The comparison can itself raise,
// so its result goes through check_rc before it is read as a truth value.
bool compare(PyObject* a, double b, int op) {
  Ref rhs = from_double(b);
  return check_rc(PyObject_RichCompareBool(a, rhs.get(), op)) == 1;
}

// The integer twin of compare: b becomes a Python int, so a large integer on the left is compared
// exactly and does not pass through a double.
bool compare_long(PyObject* a, long b, int op) {
  Ref rhs = from_long(b);
  return check_rc(PyObject_RichCompareBool(a, rhs.get(), op)) == 1;
}

// Does what the % operator does in Python. The values are always packed in a tuple, so a single
// value that is itself a tuple counts as one argument.
Ref percent_format(const char* format, std::initializer_list<PyObject*> values) {
  Ref fmt = str(format);
  Ref args = tuple(values);
  return check(PyUnicode_Format(fmt.get(), args.get()));
}

// Goes through the model's message method, which appends the newline; the text passed here should
// not end with one of its own.
void write_line(PyObject* self, PyObject* text) { call_method(self, ZSTR("message"), text); }

void write_line(PyObject* self, const char* text) {
  Ref t = str(text);
  write_line(self, t.get());
}

Ref model_name_or_unnamed(PyObject* self) {
  Ref name = read_attr(self, "ModelName");
  Ref empty = str("");
  if (equals(name.get(), empty.get())) return str("Unnamed");
  return name;
}

// Call it only with an exception pending. Errors derived from Exception are cleared and give true;
// KeyboardInterrupt and SystemExit do not derive from it, so they stay pending and the caller has
// to pass them on.
bool catch_exception() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  return true;
}

}  // namespace inspect

namespace {

using namespace inspect;

// The library takes element numbers as C ints.
int as_c_int(long long v) {
  // Both ends are tested because the cast would wrap silently: 4294967296 would become element 0.
  if (v < INT_MIN || v > INT_MAX) raise(PyExc_OverflowError, "value too large to convert to int");
  return static_cast<int>(v);
}

[[noreturn]] void not_in_model(const char* text) {
  Ref code = zmr_constant(ZSTR("ERROR_NOT_IN_MODEL"));
  Ref message = str(text);
  raise_zemlor_object(code.get(), message.get());
}

// _Model__livevars / _Model__liveconstrs as they stand. A model adopted from
// a C model whose caches were never built has none yet: nothing is live
// for the queries then.
long long live_count(PyObject* self, PyObject* name) {
  // The generic lookup skips any attribute hook the model's type defines, so a missing field shows
  // up as a plain AttributeError. Only that error means 0; any other is passed on.
  Ref v = Ref::steal(PyObject_GenericGetAttr(self, name));
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
    PyErr_Clear();
    return 0;
  }
  return to_long(v.get());
}

void check_rc_of(int rc, PyObject* self) {
  if (rc != 0) raise_zemlor(rc, self);
}

// One object cache after the one-time set-up, for turning many library
// numbers into handles as __getVar and __getConstr do.
class Cache {
 public:
  Cache(PyObject* self, PyObject* cache_field) {
    setup(self);
    list_ = field(self, cache_field);
    // at() uses the unchecked PyList macros, which read the object's memory as a list. This test
    // is what entitles it to do so.
    if (!PyList_Check(list_.get())) raise(PyExc_TypeError, "object cache is not a list");
  }
  // Borrowed: the caller holds the cache while it uses the handle.
  PyObject* at(long long j) const {
    // PyList_GET_ITEM checks no bounds, so a number outside the cache has to be stopped here. The
    // size is read anew on each call, as the list may have changed since construction.
    if (j < 0 || j >= PyList_GET_SIZE(list_.get())) raise(PyExc_IndexError, "list index out of range");
    return PyList_GET_ITEM(list_.get(), static_cast<Py_ssize_t>(j));
  }

 private:
  Ref list_;
};

// PyList_New(n) starts with empty slots and PyList_SET_ITEM takes over the reference it is given,
// hence release(). If a conversion throws halfway, the partly filled list is still freed
// correctly, since list deallocation accepts empty slots.
Ref float_list(const double* values, std::size_t n) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t i = 0; i < n; ++i) {
    Ref v = from_double(values[i]);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

Ref handle_list(const Cache& cache, const int* numbers, std::size_t n) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* h = cache.at(numbers[i]);
    // The cache lends its handle, but PyList_SET_ITEM takes ownership of one reference. Without
    // the increment the cache's own reference would be given away and the handle could be freed
    // while still in use.
    Py_INCREF(h);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), h);
  }
  return list;
}

// Column(coeffs, constrs) for lists already known to hold floats and
// constraint handles of equal length: the instance gets the two lists as
// the constructor would store them, without its checks, which cost more
// than the rest of a column query.
Ref new_column(PyObject* coeffs, PyObject* constrs) {
  Ref cls = global(ZSTR("Column"));
  // The shortcut holds only while Column is a class that uses object's own __new__. A class with a
  // custom __new__, or a global that is no type at all, goes through the ordinary call.
  if (!PyType_Check(cls.get()) ||
      reinterpret_cast<PyTypeObject*>(cls.get())->tp_new != PyBaseObject_Type.tp_new)
    return call(cls.get(), coeffs, constrs);
  auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
  Ref no_args = check(PyTuple_New(0));
  // This creates the instance without running __init__, so each field the constructor would set
  // has to be set by hand below. A field added to the constructor must be added here as well.
  Ref column = check(type->tp_new(type, no_args.get(), nullptr));
  // The lists are handed over as they are, so the caller must not change them afterwards;
  // model_get_col builds two fresh ones for each call.
  setattr(column.get(), ZSTR("_coeffs"), coeffs);
  setattr(column.get(), ZSTR("_constrs"), constrs);
  return column;
}

// ---- message channel ----

ZEMLORPY_MODEL_MEMBER("message", model_message, docs::message, .params = {"msg"});
Ref model_message(Call& c) {
  PyObject *self = c[0], *msg = c[1];
  // The addition makes a new object and leaves the caller's text alone. It also refuses a message
  // that cannot be joined to a string: an int raises TypeError here.
  Ref line = check(PyNumber_Add(msg, ZSTR("\n")));
  Ref bytes = string_to_bytes(line.get());
  // PyBytes_AS_STRING below does no type check, so anything other than bytes has to be refused
  // first.
  if (!PyBytes_Check(bytes.get()))
    raise_format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(bytes.get())->tp_name);
  ZMRenv* env = ZMRgetenv(cmodel(self));
  // Where the line goes is the library's business: its status is not ours.
  (void)ZMRmsg(env, PyBytes_AS_STRING(bytes.get()));
  return none();
}

ZEMLORPY_MODEL_MEMBER("_splitlongmessage", model_splitlongmessage, nullptr,
                      .params = {"longstring", "sep", "length"}, .defaults = {S(" "), I(90)});
// Cuts the text at the last separator inside each window of length characters. With "abc def ghi",
// " " and 5, the first window 0 to 5 has its separator at 3 and writes "abc"; the next runs from 3
// to 8, finds the one at 7 and writes "def". The tail from 7 on is then written without stripping.
Ref model_splitlongmessage(Call& c) {
  PyObject *self = c[0], *longstring = c[1], *sep = c[2], *length_arg = c[3];
  Ref length_index = check(PyNumber_Index(length_arg));
  const long long length = to_long(length_index.get());
  // A window of no characters could never move on.
  if (length < 1) raise(PyExc_ValueError, "length must be a positive integer");
  // The separators are walked once per window, so they are copied into a list, which also allows a
  // one-pass iterable. A string such as " ," counts as two separators of one character each.
  Ref separators = check(PySequence_List(sep));

  long long start = 0;
  long long end = length;
  // A text no longer than length skips the loop and is written whole below. In the loop end is
  // always cut + length and cut always passes start, so each round moves forward.
  while (end < check_size(PyObject_Size(longstring))) {
    // Tested inside the loop on purpose: an empty set of separators is an error only when there is
    // something to split.
    if (PyList_GET_SIZE(separators.get()) == 0) raise(PyExc_ValueError, "max() arg is an empty sequence");
    Ref lo = from_long(start);
    Ref hi = from_long(end);
    long long cut = -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(separators.get()); ++i) {
      Ref sep = Ref::borrow(PyList_GET_ITEM(separators.get(), i));
      Ref found = call_method(longstring, ZSTR("rfind"), sep.get(), lo.get(), hi.get());
      // rfind returns -1 when a separator is absent, so the maximum is the rightmost hit of any
      // separator, or -1 if none occurs in the window.
      cut = std::max(cut, to_long(found.get()));
    }
    // No separator after the window's first position: the window is
    // written whole and the next one starts at its end.
    if (cut <= start) cut = end;
    Ref piece =
        check(PySequence_GetSlice(longstring, static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(cut)));
    Ref stripped = call_method(piece.get(), ZSTR("strip"));
    write_line(self, stripped.get());
    start = cut;
    end = cut + length;
  }
  Py_ssize_t size = check_size(PyObject_Size(longstring));
  // An empty text gets here with start and size both 0 and writes no line at all.
  if (start < size) {
    Ref rest = check(PySequence_GetSlice(longstring, static_cast<Py_ssize_t>(start), size));
    write_line(self, rest.get());
  }
  return none();
}

// ---- text form ----

ZEMLORPY_MODEL_MEMBER("__repr__", model_repr, nullptr);
Ref model_repr(Call& c) {
  PyObject* self = c[0];
  Ref capsule = field(self, names::cmodel());
  // This has to be settled before the attribute reads below, as they need a C model behind the
  // object.
  if (capsule.get() == Py_None) return str("<zemlor.Model empty model>");
  Ref is_mip = read_attr(self, "IsMIP");
  const char* kind_word = compare_long(is_mip.get(), 1, Py_EQ) ? "MIP" : "Continuous";
  Ref constrs = read_attr(self, "NumConstrs");
  Ref vars = read_attr(self, "NumVars");
  Ref name = model_name_or_unnamed(self);
  Ref params = getattr(self, ZSTR("Params"));
  Ref changes = call_method(params.get(), ZSTR("_getChangeList"));
  // %S inserts str() of a Python object, so the counts and the change list are formatted as Python
  // prints them; only the kind word is a C string.
  return check(PyUnicode_FromFormat("<zemlor.Model %s instance %S: %S constrs, %S vars, %S>", kind_word,
                                    name.get(), constrs.get(), vars.get(), changes.get()));
}

// ---- rows, columns, coefficients ----

ZEMLORPY_MODEL_MEMBER("getRow", model_get_row, docs::getRow, .params = {"constr"});
Ref model_get_row(Call& c) {
  PyObject *self = c[0], *constr = c[1];
  // The number is narrowed before the first library call, so a handle that is refused costs no
  // query and leaves nothing to undo.
  const int row = as_c_int(extract_constrlike_cindex(constr, self));
  size_t count = 0;
  // With null arrays the call reports only how many nonzeros the row has; the 1 at the end limits
  // the range to this single row.
  check_rc_of(ZMRXgetconstrs(cmodel(self), &count, nullptr, nullptr, nullptr, row, 1), self);
  std::vector<int> ind(count);
  std::vector<double> val(count);
  // One row is asked for, so the library has one start position to write and a single size_t is
  // room enough.
  size_t beg = 0;
  size_t written = count;
  check_rc_of(ZMRXgetconstrs(cmodel(self), &written, &beg, ind.data(), val.data(), row, 1), self);
  // Takes the smaller count, so neither unwritten buffer entries nor positions past the buffers
  // are read.
  const std::size_t n = std::min(written, count);
  Cache vars(self, ZSTR("_Model__vars"));
  std::vector<PyObject*> handles(n);
  // These pointers are borrowed from the cache object, which therefore has to live until
  // make_linexpr has returned.
  for (std::size_t k = 0; k < n; ++k) handles[k] = vars.at(ind[k]);
  return make_linexpr(0.0, val.data(), handles.data(), n);
}

ZEMLORPY_MODEL_MEMBER("getCol", model_get_col, docs::getCol, .params = {"var"});
Ref model_get_col(Call& c) {
  PyObject *self = c[0], *var = c[1];
  const long long j = cindex_of(var);
  // The upper bound refuses a handle whose number lies past the live variables, before the library
  // sees it. If the model has no caches yet the live count is 0 and every handle is refused.
  if (j < 0 || j >= live_count(self, ZSTR("_Model__livevars"))) not_in_model("Variable not in model");
  const int col = as_c_int(j);
  size_t count = 0;
  check_rc_of(ZMRXgetvars(cmodel(self), &count, nullptr, nullptr, nullptr, col, 1), self);
  std::vector<int> ind(count);
  std::vector<double> val(count);
  size_t beg = 0;
  size_t written = count;
  check_rc_of(ZMRXgetvars(cmodel(self), &written, &beg, ind.data(), val.data(), col, 1), self);
  const std::size_t n = std::min(written, count);
  Cache constrs(self, ZSTR("_Model__constrs"));
  // Both lists are built with the same n from arrays filled by one call, which gives new_column
  // the equal lengths it relies on.
  Ref constr_list = handle_list(constrs, ind.data(), n);
  Ref coeff_list = float_list(val.data(), n);
  return new_column(coeff_list.get(), constr_list.get());
}

ZEMLORPY_MODEL_MEMBER("getQCRow", model_get_qcrow, docs::getQCRow, .params = {"qc"});
Ref model_get_qcrow(Call& c) {
  PyObject *self = c[0], *qc_arg = c[1];
  const int qc = as_c_int(extract_constrlike_cindex(qc_arg, self));
  int nlin = 0;
  int nquad = 0;
  check_rc_of(ZMRgetqconstr(cmodel(self), qc, &nlin, nullptr, nullptr, &nquad, nullptr, nullptr, nullptr),
              self);
  // A negative count is raised to 0 before the cast; otherwise it would become a huge unsigned
  // size.
  const std::size_t lin_size = static_cast<std::size_t>(std::max(nlin, 0));
  const std::size_t quad_size = static_cast<std::size_t>(std::max(nquad, 0));
  std::vector<int> lind(lin_size);
  std::vector<double> lval(lin_size);
  std::vector<int> qrow(quad_size);
  std::vector<int> qcol(quad_size);
  std::vector<double> qval(quad_size);
  // nlin and nquad are handed in again and may come back changed. The buffer sizes were therefore
  // saved separately, and the two minimums below never exceed them.
  check_rc_of(ZMRgetqconstr(cmodel(self), qc, &nlin, lind.data(), lval.data(), &nquad, qrow.data(),
                            qcol.data(), qval.data()),
              self);
  const std::size_t nl = std::min(static_cast<std::size_t>(std::max(nlin, 0)), lin_size);
  const std::size_t nq = std::min(static_cast<std::size_t>(std::max(nquad, 0)), quad_size);
  Cache vars(self, ZSTR("_Model__vars"));
  std::vector<PyObject*> lvars(nl), v1(nq), v2(nq);
  for (std::size_t k = 0; k < nl; ++k) lvars[k] = vars.at(lind[k]);
  for (std::size_t k = 0; k < nq; ++k) {
    v1[k] = vars.at(qrow[k]);
    v2[k] = vars.at(qcol[k]);
  }
  // Each quadratic term pairs qrow[k] with qcol[k] under qval[k]. With no such terms the result is
  // still a quadratic expression, so callers get one type in every case.
  Ref quad = make_quadexpr(qval.data(), v1.data(), v2.data(), nq);
  // Only terms are added: a row without linear terms keeps an untouched
  // linear part, as its text form shows.
  if (nl > 0) {
    Ref linear = make_linexpr(0.0, lval.data(), lvars.data(), nl);
    call_method(quad.get(), ZSTR("add"), linear.get());
  }
  return quad;
}

ZEMLORPY_MODEL_MEMBER("getCoeff", model_get_coeff, docs::getCoeff, .params = {"constr", "var"});
Ref model_get_coeff(Call& c) {
  PyObject *self = c[0], *constr = c[1], *var = c[2];
  const long long j = cindex_of(var);
  const long long i = cindex_of(constr);
  // The variable is checked before the constraint, so when both handles are stale the error names
  // the variable.
  if (j < 0 || j >= live_count(self, ZSTR("_Model__livevars"))) not_in_model("Variable not in model");
  if (i < 0 || i >= live_count(self, ZSTR("_Model__liveconstrs"))) not_in_model("Constraint not in model");
  double value = 0.0;
  check_rc_of(ZMRgetcoeff(cmodel(self), as_c_int(i), as_c_int(j), &value), self);
  return from_double(value);
}

// ---- matrices ----

// A writable C-contiguous view of a NumPy array, released on every path.
class WritableBuffer {
 public:
  WritableBuffer(PyObject* array, Py_ssize_t itemsize) {
    check_rc(PyObject_GetBuffer(array, &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
    held_ = true;
    if (view_.itemsize != itemsize) raise(PyExc_TypeError, "array of an unexpected element size");
  }
  // A copy would release the same Python buffer a second time in its destructor, so copying is
  // ruled out.
  WritableBuffer(const WritableBuffer&) = delete;
  WritableBuffer& operator=(const WritableBuffer&) = delete;
  ~WritableBuffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  // The cast is not checked against T: the caller must name a type of the element size it gave the
  // constructor, as model_get_a does with int and double.
  template <class T>
  T* data() const {
    return static_cast<T*>(view_.buf);
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

ZEMLORPY_MODEL_MEMBER("getA", model_get_a, docs::getA);
Ref model_get_a(Call& c) {
  PyObject* self = c[0];
  Ref numpy = check(PyImport_ImportModule("numpy"));
  Ref sparse = check(PyImport_ImportModule("scipy.sparse"));
  // Pending changes are applied before the counts are read; the arrays are sized by those counts
  // and then filled from the same state of the model.
  call_method(self, ZSTR("update"));
  const long long nconstrs = read_count(self, "numConstrs");
  const long long nvars = read_count(self, "numVars");
  const long long nnz = read_count(self, "numNzs");

  Ref int32 = getattr(numpy.get(), ZSTR("int32"));
  Ref float64 = getattr(numpy.get(), ZSTR("float64"));
  // Compressed row storage needs one start per row and a closing end, so 3 constraints take 4
  // entries.
  Ref beg_size = from_long(nconstrs + 1);
  Ref nnz_size = from_long(nnz);
  // Zeros are needed here, as a matrix without nonzeros skips the library call and its row starts
  // must then all be 0. The other two arrays may start uninitialised because the call fills them.
  Ref beg = call_method(numpy.get(), ZSTR("zeros"), beg_size.get(), int32.get());
  Ref ind = call_method(numpy.get(), ZSTR("empty"), nnz_size.get(), int32.get());
  Ref val = call_method(numpy.get(), ZSTR("empty"), nnz_size.get(), float64.get());
  {
    // The inner block ends the buffer views before the arrays are given to SciPy; they are needed
    // only while the library writes.
    WritableBuffer beg_buf(beg.get(), sizeof(int));
    WritableBuffer ind_buf(ind.get(), sizeof(int));
    WritableBuffer val_buf(val.get(), sizeof(double));
    if (nnz > 0) {
      int count = 0;
      check_rc_of(ZMRgetconstrs(cmodel(self), &count, beg_buf.data<int>(), ind_buf.data<int>(),
                                val_buf.data<double>(), 0, as_c_int(nconstrs)),
                  self);
      // Supplies the closing end. For rows with 2, 0 and 3 nonzeros the starts are 0, 2, 2 and
      // this line adds 5, so the last row spans entries 2 to 5.
      beg_buf.data<int>()[nconstrs] = count;
    }
  }
  Ref data = tuple({val.get(), ind.get(), beg.get()});
  Ref rows = from_long(nconstrs);
  Ref cols = from_long(nvars);
  Ref shape = tuple({rows.get(), cols.get()});
  Ref args = tuple({data.get()});
  Ref kwargs = check(PyDict_New());
  // The shape is given outright because SciPy would otherwise infer the width from the largest
  // column index and lose trailing variables that occur in no constraint.
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("shape"), shape.get()));
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("copy"), Py_False));
  Ref csr = getattr(sparse.get(), ZSTR("csr_matrix"));
  return check(PyObject_Call(csr.get(), args.get(), kwargs.get()));
}

// The quadratic objective terms, as many as the library wrote but never
// more than the model's count said there would be.
struct QTerms {
  std::vector<int> row, col;
  std::vector<double> val;
  std::size_t n = 0;
};

// The call below is told no capacity, so count must be the model's current number of quadratic
// terms, read just before with nothing changing the model in between.
QTerms read_qterms(PyObject* self, long long count) {
  QTerms t;
  const std::size_t size = static_cast<std::size_t>(std::max(count, 0LL));
  t.row.resize(size);
  t.col.resize(size);
  t.val.resize(size);
  int written = 0;
  check_rc_of(ZMRgetq(cmodel(self), &written, t.row.data(), t.col.data(), t.val.data()), self);
  t.n = std::min(static_cast<std::size_t>(std::max(written, 0)), size);
  return t;
}

Ref int_list(const int* values, std::size_t n) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t i = 0; i < n; ++i) {
    Ref v = from_long(values[i]);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v.release());
  }
  return list;
}

ZEMLORPY_MODEL_MEMBER("getQ", model_get_q, docs::getQ);
Ref model_get_q(Call& c) {
  PyObject* self = c[0];
  check(PyImport_ImportModule("numpy"));
  Ref sparse = check(PyImport_ImportModule("scipy.sparse"));
  Ref nvars = read_attr(self, "numVars");
  const long long nq = read_count(self, "numQNZs");
  QTerms t = read_qterms(self, nq);
  Ref vals = float_list(t.val.data(), t.n);
  Ref rows = int_list(t.row.data(), t.n);
  Ref cols = int_list(t.col.data(), t.n);
  Ref where = tuple({rows.get(), cols.get()});
  Ref data = tuple({vals.get(), where.get()});
  // Both sides are the number of variables, so variables without quadratic terms keep their empty
  // rows and columns: one term at (0, 1) in a model of 5 variables still gives a 5 by 5 matrix.
  Ref shape = tuple({nvars.get(), nvars.get()});
  Ref args = tuple({data.get()});
  Ref kwargs = check(PyDict_New());
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("shape"), shape.get()));
  Ref coo = getattr(sparse.get(), ZSTR("coo_matrix"));
  return check(PyObject_Call(coo.get(), args.get(), kwargs.get()));
}

// ---- objective ----

// LinExpr(constant) plus one term per variable whose coefficient is not 0,
// in variable order, with addTerms' refusal of NaN and infinities.
Ref linear_objective(PyObject* self, PyObject* vars, const char* constant_attr, const char* coeff_attr) {
  Ref constant = read_attr(self, constant_attr);
  const double constant_value = PyFloat_AsDouble(constant.get());
  if (constant_value == -1.0 && PyErr_Occurred()) throw_pending();
  Ref name = str(coeff_attr);
  Ref values = call_method(self, ZSTR("getAttr"), name.get(), vars);
  Ref fast_values = check(PySequence_Fast(values.get(), "attribute values are not a sequence"));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast_values.get());
  // The loop below indexes vars with the unchecked PyList_GET_ITEM, so there must be no more
  // values than variables.
  if (n > PyList_GET_SIZE(vars)) raise(PyExc_ValueError, "more attribute values than variables");
  std::vector<double> coeffs;
  std::vector<PyObject*> terms;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = PySequence_Fast_GET_ITEM(fast_values.get(), i);
    // NaN compares unequal to 0, so it passes this filter and is caught by the finiteness test;
    // only true zeros are dropped.
    if (!compare_long(v, 0, Py_NE)) continue;
    double x = PyFloat_AsDouble(v);
    if (x == -1.0 && PyErr_Occurred()) throw_pending();
    if (!std::isfinite(x)) {
      Ref code = zmr_constant(ZSTR("ERROR_INVALID_ARGUMENT"));
      Ref text = str("Coefficient is Nan or Inf");
      raise_zemlor_object(code.get(), text.get());
    }
    coeffs.push_back(x);
    // A borrowed pointer: the caller's vars list keeps the variable alive until the expression is
    // built.
    terms.push_back(PyList_GET_ITEM(vars, i));
  }
  return make_linexpr(constant_value, coeffs.data(), terms.data(), coeffs.size());
}

void set_objnumber(PyObject* self, PyObject* value) {
  Ref name = str("objNumber");
  call_method(self, ZSTR("setParam"), name.get(), value);
}

ZEMLORPY_MODEL_MEMBER("getObjective", model_get_objective, docs::getObjective, .params = {"index"},
                      .defaults = {None});
Ref model_get_objective(Call& c) {
  PyObject *self = c[0], *index = c[1];
  Ref vars = call_method(self, ZSTR("getVars"));
  if (!PyList_Check(vars.get())) raise(PyExc_TypeError, "getVars() did not return a list");
  Ref expr;
  if (index == Py_None) {
    expr = linear_objective(self, vars.get(), "ObjCon", "Obj");
  } else {
    Ref params = getattr(self, ZSTR("params"));
    // The old value must be read before the switch, as it is what both exits from the read put
    // back.
    Ref before = getattr(params.get(), ZSTR("objNumber"));
    set_objnumber(self, index);
    // The parameter goes back on every path: a failed read must not leave
    // later reads describing another objective.
    try {
      expr = linear_objective(self, vars.get(), "ObjNCon", "ObjN");
    } catch (PyErrorSet&) {
      PyObject *type, *value, *tb;
      // The pending error is set aside first, because Python code should not be called with an
      // exception set and the parameter call could replace it.
      PyErr_Fetch(&type, &value, &tb);
      PyObject* r = PyObject_CallMethod(self, "setParam", "sO", "objNumber", before.get());
      // A failure while putting the parameter back is dropped here so that the original error is
      // the one the caller sees. On the normal path below such a failure is raised.
      if (r == nullptr) PyErr_Clear();
      Py_XDECREF(r);
      PyErr_Restore(type, value, tb);
      throw;
    }
    set_objnumber(self, before.get());
    // A positive index returns its linear expression alone. Index 0 and None go on to the
    // quadratic terms.
    if (compare_long(index, 0, Py_GT)) return expr;
  }
  const long long nq = read_count(self, "NumQNZs");
  // The return type depends on the model: a linear expression when there are no quadratic terms, a
  // quadratic one otherwise.
  if (nq == 0) return expr;
  Ref quad = call(global(ZSTR("QuadExpr")).get());
  call_method(quad.get(), ZSTR("add"), expr.get());
  QTerms t = read_qterms(self, nq);
  Cache cache(self, ZSTR("_Model__vars"));
  std::vector<PyObject*> v1(t.n), v2(t.n);
  for (std::size_t k = 0; k < t.n; ++k) {
    v1[k] = cache.at(t.row[k]);
    v2[k] = cache.at(t.col[k]);
  }
  Ref terms = make_quadexpr(t.val.data(), v1.data(), v2.data(), t.n);
  // In-place addition may return the same object or a new one, so its result is returned and not
  // quad itself.
  return check(PyNumber_InPlaceAdd(quad.get(), terms.get()));
}

ZEMLORPY_MODEL_MEMBER("getPWLObj", model_get_pwlobj, docs::getPWLObj, .params = {"var"});
Ref model_get_pwlobj(Call& c) {
  PyObject *self = c[0], *var = c[1];
  // The type is tested before cindex_of, so an argument of another kind gets this message and not
  // one about the model.
  if (!is_var(var)) raise_zemlor(-1, "First argument must be a Var");
  const long long j = cindex_of(var);
  if (j < 0 || j >= live_count(self, ZSTR("_Model__livevars"))) not_in_model("Variable not in model");
  const int col = as_c_int(j);
  int count = 0;
  check_rc_of(ZMRgetpwlobj(cmodel(self), col, &count, nullptr, nullptr), self);
  const std::size_t size = static_cast<std::size_t>(std::max(count, 0));
  std::vector<double> x(size), y(size);
  int written = count;
  check_rc_of(ZMRgetpwlobj(cmodel(self), col, &written, x.data(), y.data()), self);
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(written, 0)), size);
  // The result is one list of (x, y) pairs, unlike the two parallel lists of getGenConstrPWL; a
  // count of 0 gives an empty list.
  Ref points = check(PyList_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t k = 0; k < n; ++k) {
    Ref px = from_double(x[k]);
    Ref py = from_double(y[k]);
    Ref point = tuple({px.get(), py.get()});
    PyList_SET_ITEM(points.get(), static_cast<Py_ssize_t>(k), point.release());
  }
  return points;
}

// ---- lookups ----

using NameLookup = int (*)(ZMRmodel*, const char*, int*);

Ref by_name(PyObject* self, PyObject* name, NameLookup lookup, PyObject* cache_field) {
  setup(self);
  Ref bytes = string_to_bytes(name);
  if (!PyBytes_Check(bytes.get()))
    raise_format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(bytes.get())->tp_name);
  // No element is named with a NUL byte; cut at it, the name would find another.
  const char* text = PyBytes_AS_STRING(bytes.get());
  if (std::strlen(text) != static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))) return none();
  // An unknown name is not an error here: a negative number after a successful call gives None,
  // and starting at -1 keeps that answer if the library leaves the variable untouched.
  int number = -1;
  check_rc_of(lookup(cmodel(self), text, &number), self);
  if (number < 0) return none();
  Cache cache(self, cache_field);
  // at() lends the handle, and the local cache object goes away on return, so the result needs a
  // reference of its own.
  return Ref::borrow(cache.at(number));
}

ZEMLORPY_MODEL_MEMBER("getVarByName", model_get_var_by_name, docs::getVarByName, .params = {"name"});
Ref model_get_var_by_name(Call& c) {
  PyObject *self = c[0], *name = c[1];
  return by_name(self, name, &ZMRgetvarbyname, ZSTR("_Model__vars"));
}

ZEMLORPY_MODEL_MEMBER("getConstrByName", model_get_constr_by_name, docs::getConstrByName, .params = {"name"});
Ref model_get_constr_by_name(Call& c) {
  PyObject *self = c[0], *name = c[1];
  return by_name(self, name, &ZMRgetconstrbyname, ZSTR("_Model__constrs"));
}

ZEMLORPY_MODEL_MEMBER("getSOS", model_get_sos, docs::getSOS, .params = {"sos"});
Ref model_get_sos(Call& c) {
  PyObject *self = c[0], *sos = c[1];
  const long long k = cindex_of(sos);
  if (k < 0) not_in_model("SOS not in model");
  const int number = as_c_int(k);
  int count = 0;
  check_rc_of(ZMRgetsos(cmodel(self), &count, nullptr, nullptr, nullptr, nullptr, number, 1), self);
  const std::size_t size = static_cast<std::size_t>(std::max(count, 0));
  std::vector<int> members(size);
  std::vector<double> weights(size);
  // One set is asked for, so type and beg each need room for a single int, while members and
  // weights are sized by the count from the first call.
  int type = 0;
  int beg = 0;
  int written = count;
  check_rc_of(ZMRgetsos(cmodel(self), &written, &type, &beg, members.data(), weights.data(), number, 1),
              self);
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(written, 0)), size);
  Cache vars(self, ZSTR("_Model__vars"));
  Ref var_list = handle_list(vars, members.data(), n);
  Ref weight_list = float_list(weights.data(), n);
  Ref type_value = from_long(type);
  // Entry k of the weights belongs to entry k of the variables, as both lists come from the same
  // call and share n.
  return tuple({type_value.get(), var_list.get(), weight_list.get()});
}

// ---- JSON solution ----

struct LibraryFree {
  // The library allocated the string, so it has to go back through ZMRfree; delete or free might
  // use another allocator.
  void operator()(char* p) const { ZMRfree(p); }
};

ZEMLORPY_MODEL_MEMBER("getJSONSolution", model_get_json_solution, docs::getJSONSolution);
Ref model_get_json_solution(Call& c) {
  PyObject* self = c[0];
  char* raw = nullptr;
  int rc = ZMRgetjsonsolution(cmodel(self), &raw);
  if (rc != 0) raise_zemlor(rc, self);
  // Ownership is taken before anything that can throw, so the string is freed even when the
  // decoding below fails.
  std::unique_ptr<char, LibraryFree> buffer(raw);
  if (!buffer) return str("");
  // Strict decoding raises UnicodeDecodeError on bytes that are not valid UTF-8 instead of
  // replacing them. The text is copied into the Python string, so freeing the buffer on return
  // does not affect it.
  return check(
      PyUnicode_DecodeUTF8(buffer.get(), static_cast<Py_ssize_t>(std::strlen(buffer.get())), "strict"));
}

}  // namespace

}  // namespace zemlorpy::model
