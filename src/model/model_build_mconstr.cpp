// Model.addMConstr and Model._addNDConstr: linear constraints from a
// coefficient matrix or from a matrix linear expression. The rows go to the
// library in blocks over typed buffers obtained once; every position read
// from a sparse structure is checked first, since SciPy does not guarantee
// them.
#include "csr_rows.h"
#include "docs/mlinexpr_docs.h"
#include "mconstr.h"
#include "mhandle.h"
#include "model.h"
#include "model_build.h"
#include "model_pending_rows.h"
#include "names.h"
#include "runtime/saved_error.h"
#include "runtime/zemlor_error.h"
#include "util.h"

#include <zemlor_c.h>
#include <zemlor_module.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zemlorpy::build {

namespace {

// One handle per row already added, numbered as the library placed them.
Ref append_row_handles(PyObject* self, PyObject* capsule, long start, int rows) {
  GcPause gc_pause;
  Ref np = matrix::numpy();
  Ref cache = model::field(self, names::model_constrs());
  Ref cls = global(ZSTR("Constr"));
  HandleMaker make(cls.get(), names::rowno());
  Ref count = from_long(rows);
  Ref out = matrix::empty_objects(np.get(), count.get());
  Ref handles = check(PyList_New(rows));
  for (int i = 0; i < rows; ++i) {
    Ref h = make(capsule, start < 0 ? -1 : start + i);
    PyList_SET_ITEM(handles.get(), i, h.release());
  }
  Ref grown = check(PyNumber_InPlaceAdd(cache.get(), handles.get()));
  if (grown.get() != cache.get()) model::set_field(self, names::model_constrs(), grown.get());
  {
    matrix::ArrayBuffer buf(out.get(), true);
    Py_ssize_t i = 0;
    buf.for_each([&](char* p) { matrix::store_object(p, PyList_GET_ITEM(handles.get(), i++)); });
  }
  return out;
}

// The MConstr of a block of rows whose handles are made on first use, the
// block placed behind the model's constraint list; empty when the handles
// must be made now: no rows, or a handle or matrix class whose making could
// run code of its own (made at a later read, it would run at a surprising
// moment).
Ref block_mconstr(PyObject* self, PyObject* mconstr_class, PyObject* capsule, long start, int rows) {
  if (rows == 0 || !matrix::is_own_mconstr_class(mconstr_class)) return Ref{};
  Ref cls = global(ZSTR("Constr"));
  if (!HandleMaker(cls.get(), names::rowno()).direct()) return Ref{};
  auto range = std::make_shared<model::RowRange>(cls, Ref::borrow(capsule), start, rows);
  Ref out = matrix::pending_mconstr(range, nullptr);
  model::add_pending_rows(self, std::move(range));
  return out;
}

// Called by the library, from whatever thread settles or frees the rows,
// once it no longer reads the arrays lent to it.
extern "C" void release_lent_arrays(void* owner) {
  // A model freed after the interpreter is gone leaks the arrays instead.
  if (!Py_IsInitialized()) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  Py_DECREF(static_cast<PyObject*>(owner));
  PyGILState_Release(gil);
}

// The values, positions and row starts of A as a tuple when they may be
// lent to the library instead of copied: each a plain array that nothing
// but A reaches, so that nothing else can write into it; an empty Ref
// otherwise.
Ref lendable_arrays(PyObject* np, PyObject* A) {
  Ref ndarray = getattr(np, ZSTR("ndarray"));
  PyObject* names[] = {ZSTR("data"), ZSTR("indices"), ZSTR("indptr")};
  Ref out = check(PyTuple_New(3));
  for (int i = 0; i < 3; ++i) {
    Ref arr = Ref::steal(PyObject_GetAttr(A, names[i]));
    if (!arr) {
      PyErr_Clear();
      return Ref{};
    }
    // Held by A's attribute and by `arr`.
    if (Py_TYPE(arr.get()) != reinterpret_cast<PyTypeObject*>(ndarray.get()) ||
        !matrix::memory_held_alone(np, arr.get(), 2))
      return Ref{};
    PyTuple_SET_ITEM(out.get(), i, arr.release());
  }
  return out;
}

// Arrays the library kept are made read-only: nothing may change the rows
// it will read at the update. Expressions holding them copy before writing.
void freeze_lent_arrays(PyObject* lent) {
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(lent); ++i) {
    // Cannot fail for an array of its own memory; were it to, the rows are
    // in the model all the same and the array merely stays writable.
    PyObject* r = PyObject_CallMethodObjArgs(PyTuple_GET_ITEM(lent, i), ZSTR("setflags"), Py_False, nullptr);
    if (r == nullptr) PyErr_Clear();
    Py_XDECREF(r);
  }
}

// addMConstr's arguments as the library reads them: the row count and the
// declared column count of A, the variables, one sense character and one
// right side per row, and the rows of A in compressed-row form over the
// variables' column numbers.
struct MConstrRows {
  int m = 0;
  int n = 0;
  Ref x;
  Ref sense;  // as given, or one text spread over the rows
  Ref csense;
  Ref crhs;
  Ref beg;
  Ref ind;
  Ref val;
  Ref cols;
};

// A one-text sense stands for every row.
Ref spread_sense(PyObject* np, PyObject* sense, PyObject* s1, int m) {
  Ref array = getattr(np, ZSTR("array"));
  Ref one = call_kw(array.get(), {sense}, {{ZSTR("dtype"), s1}});
  Ref bt = getattr(np, ZSTR("broadcast_to"));
  Ref mm = from_long(m);
  Ref target = tuple({mm.get()});
  Ref spread = call(bt.get(), one.get(), target.get());
  return call_method(spread.get(), ZSTR("flatten"));
}

// A's shape, the variables, the senses and the right sides, coerced to the
// types the library takes; A itself is read by read_csr once the lengths
// are checked.
MConstrRows coerce_rows(PyObject* self, PyObject* np, PyObject* A_arg, PyObject* x_arg, PyObject* sense_arg,
                        PyObject* b) {
  MConstrRows r;
  Ref shape = getattr(A_arg, ZSTR("shape"));
  Ref dims = check(PySequence_Tuple(shape.get()));
  if (PyTuple_GET_SIZE(dims.get()) != 2)
    raise_format(PyExc_ValueError, "%s values to unpack (expected 2)",
                 PyTuple_GET_SIZE(dims.get()) < 2 ? "not enough" : "too many");
  r.m = to_int32(PyTuple_GET_ITEM(dims.get(), 0));
  r.n = to_int32(PyTuple_GET_ITEM(dims.get(), 1));
  r.x = call_method(self, ZSTR("_createX"), x_arg);
  Ref s1 = str("S1");
  r.sense = PyUnicode_Check(sense_arg) ? spread_sense(np, sense_arg, s1.get(), r.m) : Ref::borrow(sense_arg);
  r.csense = matrix::require_c_array(np, r.sense.get(), s1.get());
  matrix::require_one_dim(r.csense.get());
  Ref float64 = getattr(np, ZSTR("float64"));
  r.crhs = matrix::require_c_array(np, b, float64.get());
  matrix::require_one_dim(r.crhs.get());
  return r;
}

void check_lengths(const MConstrRows& r, PyObject* b) {
  Ref xshape = getattr(r.x.get(), ZSTR("shape"));
  if (PyTuple_GET_SIZE(xshape.get()) < 1 || to_int32(PyTuple_GET_ITEM(xshape.get(), 0)) != r.n)
    raise_zemlor(-1, "Incompatible no. columns in argument 'A'");
  if (check_size(PyObject_Size(r.sense.get())) != r.m)
    raise_zemlor(-1, "Incompatible 'sense' argument length");
  if (check_size(PyObject_Size(b)) != r.m) raise_zemlor(-1, "Incompatible 'rhs' argument length");
}

// Rows that use few of x's columns (one row of an expression over a long
// vector) are sent over those columns alone: the positions renumbered into
// the list of used columns, x cut to its variables there. Reading the
// number of every variable of x would make a row cost the length of x
// instead of its terms. The rows reach the library unchanged.
void narrow_columns(MConstrRows& r, PyObject* np) {
  std::vector<std::int32_t> used;
  {
    matrix::ArrayBuffer ind(r.ind.get(), false);
    if (!matrix::few_used_columns(reinterpret_cast<const std::int32_t*>(ind.data()), ind.count(), r.n, used))
      return;
  }
  Ref x = matrix::mvar_at(np, r.x.get(), used);
  if (!x) return;
  Ref empty_like = getattr(np, ZSTR("empty_like"));
  Ref ind = call(empty_like.get(), r.ind.get());
  {
    matrix::ArrayBuffer from(r.ind.get(), false), to(ind.get(), true);
    const auto* src = reinterpret_cast<const std::int32_t*>(from.data());
    auto* dst = reinterpret_cast<std::int32_t*>(to.data());
    for (Py_ssize_t k = 0, n = from.count(); k < n; ++k)
      dst[k] = static_cast<std::int32_t>(std::lower_bound(used.begin(), used.end(), src[k]) - used.begin());
  }
  r.ind = std::move(ind);
  r.x = std::move(x);
}

// A in compressed-row form with float64 values, converted without a copy
// where SciPy can, and the variables' column numbers.
void read_csr(MConstrRows& r, PyObject* np, PyObject* A_arg) {
  Ref sp = import_module(ZSTR("scipy.sparse"));
  Ref float64 = getattr(np, ZSTR("float64"));
  Ref csr_fn = getattr(sp.get(), ZSTR("csr_matrix"));
  Ref A = call_kw(csr_fn.get(), {A_arg}, {{ZSTR("dtype"), float64.get()}, {ZSTR("copy"), Py_False}});
  r.beg = matrix::index_array_int32(np, getattr(A.get(), ZSTR("indptr")).get());
  r.ind = matrix::index_array_int32(np, getattr(A.get(), ZSTR("indices")).get());
  r.val = matrix::require_c_array(np, getattr(A.get(), ZSTR("data")).get(), float64.get());
  matrix::require_one_dim(r.val.get());
  narrow_columns(r, np);
  Ref idxarr = call_method(r.x.get(), ZSTR("_idxarr"));
  r.cols = matrix::index_array_int32(np, idxarr.get());
}

// The arrays of a rows value held for the call, and typed views of them.
struct RowBuffers {
  explicit RowBuffers(const MConstrRows& r)
      : sense_buf(r.csense.get(), false),
        rhs_buf(r.crhs.get(), false),
        beg_buf(r.beg.get(), false),
        ind_buf(r.ind.get(), false),
        val_buf(r.val.get(), false),
        cols_buf(r.cols.get(), false) {
    sense = sense_buf.data();
    rhs = reinterpret_cast<const double*>(rhs_buf.data());
    csr.rows = r.m;
    csr.beg = reinterpret_cast<const std::int32_t*>(beg_buf.data());
    csr.ind = reinterpret_cast<const std::int32_t*>(ind_buf.data());
    csr.val = reinterpret_cast<const double*>(val_buf.data());
    csr.nnz_ind = ind_buf.count();
    csr.nnz_val = val_buf.count();
    csr.cols = reinterpret_cast<const std::int32_t*>(cols_buf.data());
    csr.ncols = cols_buf.count();
  }

  matrix::ArrayBuffer sense_buf, rhs_buf, beg_buf, ind_buf, val_buf, cols_buf;
  const char* sense = nullptr;
  const double* rhs = nullptr;
  matrix::CsrView csr;
};

// How the rows are named: not at all (None or ""), by a prefix the library
// numbers, or one name per row read from a sequence.
enum class RowNames { None, Prefix, PerRow };

RowNames row_names(PyObject* name) {
  if (name == Py_None) return RowNames::None;
  if (PyUnicode_Check(name)) return PyUnicode_GetLength(name) > 0 ? RowNames::Prefix : RowNames::None;
  return RowNames::PerRow;
}

std::string name_prefix(PyObject* name, RowNames names) {
  std::string prefix = names == RowNames::Prefix ? std::string(utf8(name)) : std::string();
  require_no_nul(prefix.data(), prefix.size());
  return prefix;
}

// What the library is told of the rows' order: rows that go to it in one
// call leave the check of every column position (the whole block refused
// at a bad one, before any row is added) and the choice to clean to its
// own pass over them (-1). Rows sent in chunks are checked here first, and
// need no cleaning (0) when they are canonical over increasing columns.
int clean_flag(const matrix::CsrView& a, RowNames names) {
  if (names != RowNames::PerRow) return -1;
  return matrix::csr_canonical(a) && matrix::strictly_increasing(a.cols, a.ncols) ? 0 : 1;
}

// The number of the first row as a handle made at once would take it:
// rows of earlier blocks still count, without their handles being made.
long first_row_number(PyObject* self) {
  if (model::update_mode(self) != 1) return -1;
  Ref stored = check(PyObject_GenericGetAttr(self, names::model_constrs()));
  return static_cast<long>(check_size(PyObject_Size(stored.get())) + model::pending_row_count(self));
}

// SciPy's conversions make new views of the same memory: the rows reach
// the library as the lent arrays when the memory is the same.
bool lent_as_read(PyObject* lend, const RowBuffers& rows) {
  auto same = [&](Py_ssize_t i, const matrix::ArrayBuffer& used) {
    matrix::ArrayBuffer lent(PyTuple_GET_ITEM(lend, i), false);
    return lent.data() == used.data() && lent.count() == used.count();
  };
  return same(0, rows.val_buf) && same(1, rows.ind_buf) && same(2, rows.beg_buf);
}

// Sends the rows of one block to the library in one or more calls, lending
// it A's arrays on the first call when it may keep them.
class RowSender {
 public:
  RowSender(const ModelView& mv, const RowBuffers& rows, int clean, const std::string& prefix, RowNames names,
            PyObject* lend)
      : mv_(mv), rows_(rows), lend_(lend) {
    if (lend != nullptr && names != RowNames::PerRow && lent_as_read(lend, rows)) {
      block_.release = release_lent_arrays;
      block_.owner = lend;
      block_.keptP = &kept_;
    }
    block_.aind = rows.csr.ind;
    block_.aval = rows.csr.val;
    block_.xind = rows.csr.cols;
    block_.ncols = static_cast<int>(rows.csr.ncols);
    block_.clean = clean;
    block_.check_positions = clean < 0 ? 1 : 0;
    block_.prefix = names == RowNames::Prefix ? prefix.c_str() : nullptr;
  }
  RowSender(const RowSender&) = delete;
  RowSender& operator=(const RowSender&) = delete;

  // Rows [first, first + count); `names` holds their names when they come
  // one per row.
  void send(int first, int count, const char* const* names) {
    block_.first = first;
    block_.count = count;
    block_.beg = rows_.csr.beg + first;
    block_.sense = rows_.sense + first;
    block_.rhs = rows_.rhs + first;
    block_.names = names;
    int added = 0;
    // The library owns a reference to the lent arrays once it keeps them.
    if (block_.keptP != nullptr) Py_INCREF(static_cast<PyObject*>(block_.owner));
    int error = ZMRmodule_addrows(mv_.cmodel, &block_, &added);
    if (block_.keptP != nullptr) settle_lending();
    if (added < 0) raise(PyExc_IndexError, "column index out of bounds in argument 'A'");
    sent_ = first + added;
    if (error != 0) raise_zemlor(error, mv_.self);
  }
  // The rows in the model so far.
  int sent() const { return sent_; }

 private:
  // Lending is offered once: the arrays kept are frozen, those refused get
  // their reference back.
  void settle_lending() {
    if (kept_) {
      freeze_lent_arrays(lend_);
    } else {
      Py_DECREF(static_cast<PyObject*>(block_.owner));
    }
    block_.keptP = nullptr;
    block_.release = nullptr;
  }

  const ModelView& mv_;
  const RowBuffers& rows_;
  PyObject* lend_;
  ZMRmodulerows block_{};
  int kept_ = 0;
  int sent_ = 0;
};

// Names are read a chunk of rows ahead; a name that cannot be read ends the
// call once the rows before it are added, as if each row's name were read
// just before the row.
void send_named_rows(RowSender& sender, PyObject* name, int m) {
  constexpr int kChunk = 4096;
  std::vector<NameText> texts;
  std::vector<const char*> pointers;
  texts.reserve(static_cast<std::size_t>(std::min(m, kChunk)));
  pointers.reserve(texts.capacity());
  for (int first = 0; first < m; first += kChunk) {
    const int count = std::min(kChunk, m - first);
    texts.clear();
    pointers.clear();
    SavedError name_error;
    try {
      for (int i = first; i < first + count; ++i) {
        Ref index = from_long(i);
        Ref item = check(PyObject_GetItem(name, index.get()));
        texts.emplace_back(item.get());
        pointers.push_back(texts.back().c_str());
      }
    } catch (const PyErrorSet&) {
      name_error = SavedError();
    }
    sender.send(first, static_cast<int>(pointers.size()), pointers.data());
    if (name_error) {
      name_error.restore();
      throw_pending();
    }
  }
}

// The MConstr of the rows: made on first read where it can be, else now.
Ref row_handles(PyObject* self, const ModelView& mv, long start, int m) {
  Ref mconstr = global(ZSTR("MConstr"));
  if (Ref pending = block_mconstr(self, mconstr.get(), mv.capsule.get(), start, m)) return pending;
  Ref r = append_row_handles(self, mv.capsule.get(), start, m);
  return call(mconstr.get(), r.get());
}

// addMConstr's work; `lend`, when given, is the tuple of lendable_arrays()
// of A, which the library may keep instead of copying when the rows reach
// it exactly as those arrays.
Ref add_mconstr(PyObject* self, PyObject* A_arg, PyObject* x_arg, PyObject* sense_arg, PyObject* b,
                PyObject* name, PyObject* lend) {
  refuse_complex(A_arg, "A");
  refuse_complex(b, "b");
  Ref np = matrix::numpy();
  ModelView mv(self);
  MConstrRows rows = coerce_rows(self, np.get(), A_arg, x_arg, sense_arg, b);
  model::setup(self);
  check_lengths(rows, b);
  read_csr(rows, np.get(), A_arg);
  RowBuffers buffers(rows);
  // Every row bound is checked before the first row reaches the library.
  matrix::check_row_starts(buffers.csr, buffers.beg_buf.count());
  const RowNames names = row_names(name);
  const int clean = clean_flag(buffers.csr, names);
  const std::string prefix = name_prefix(name, names);
  const long start = first_row_number(self);
  RowSender sender(mv, buffers, clean, prefix, names, lend);
  try {
    if (names == RowNames::PerRow) {
      send_named_rows(sender, name, rows.m);
    } else {
      sender.send(0, rows.m, nullptr);
    }
  } catch (const PyErrorSet&) {
    // Rows already in the model keep their handles, so that later handles
    // are numbered by the library's own row order.
    int added = sender.sent();
    keeping_pending([&] { append_row_handles(self, mv.capsule.get(), start, added); });
    throw;
  }
  return row_handles(self, mv, start, rows.m);
}

ZEMLORPY_MODEL_MEMBER("addMConstr", add_mconstr_impl, docs::addMConstr,
                      .params = {"A", "x", "sense", "b", "name"}, .defaults = {S("")});
Ref add_mconstr_impl(Call& c) { return add_mconstr(c[0], c[1], c[2], c[3], c[4], c[5], nullptr); }

// A matrix linear constraint ndle (sense) 0 as _addNDConstr takes it: the
// expression, its shape, and the names coerced for one of its two forms.
struct NdRows {
  Ref ndle;
  Ref shape;
  Ref name;
};

// A compact expression without parts has no matrix to send: it is added
// row by row through its full form.
Ref nd_expression(PyObject* ndle) {
  if (matrix::is_compact(ndle)) {
    Ref axb = call_method(ndle, ZSTR("_extract_Axb"));
    Ref first = check(PySequence_GetItem(axb.get(), 0));
    if (first.get() == Py_None) return call_method(ndle, ZSTR("_to_full"));
  }
  return Ref::borrow(ndle);
}

void require_name_shape(PyObject* names, PyObject* shape) {
  Ref s = getattr(names, ZSTR("shape"));
  if (check_rc(PyObject_RichCompareBool(s.get(), shape, Py_EQ)) != 1)
    raise(PyExc_ValueError, "Shape of name array does not match the shape of the expression");
}

// The names of the rows: None for none, an object array of the
// expression's shape from an array or a sequence, or the indexed names a
// prefix makes.
Ref nd_names(PyObject* self, PyObject* np, PyObject* name, PyObject* shape) {
  Ref o = str("O");
  if (matrix::is_ndarray(np, name)) {
    require_name_shape(name, shape);
    return call_method(name, ZSTR("astype"), o.get());
  }
  if (PyObject_Not(name) == 1) return none();
  if (PyUnicode_Check(name)) {
    Ref text = check(PyObject_Str(name));
    return call_method(self, ZSTR("_nd_indexed_names"), text.get(), shape);
  }
  Ref array = getattr(np, ZSTR("array"));
  Ref out = call_kw(array.get(), {name}, {{ZSTR("dtype"), o.get()}});
  require_name_shape(out.get(), shape);
  return out;
}

// A full expression: one addLConstr per element, named by the names
// broadcast to the expression's shape.
Ref add_full_rows(PyObject* self, PyObject* np, const NdRows& nd, PyObject* sense) {
  Ref o = str("O");
  Ref array = getattr(np, ZSTR("array"));
  Ref name = nd.name;
  if (name.get() == Py_None) {
    Ref empty = str("");
    name = call_kw(array.get(), {empty.get()}, {{ZSTR("dtype"), o.get()}});
  } else if (PyList_Check(name.get())) {
    name = call_kw(array.get(), {name.get()}, {{ZSTR("dtype"), o.get()}});
    name = call_method(name.get(), ZSTR("reshape"), nd.shape.get());
  }
  Ref learr = getattr(nd.ndle.get(), ZSTR("_learr"));
  Ref bt = getattr(np, ZSTR("broadcast_to"));
  Ref names_full = call(bt.get(), name.get(), nd.shape.get());
  std::vector<Ref> les = matrix::elements(learr.get());
  std::vector<Ref> nms = matrix::elements(names_full.get());
  Ref out = matrix::empty_objects(np, nd.shape.get());
  Ref zero = from_double(0.0);
  Ref add = getattr(self, ZSTR("addLConstr"));
  GcPause gc_pause;
  std::vector<Ref> made;
  made.reserve(les.size());
  for (std::size_t i = 0; i < les.size(); ++i)
    made.push_back(
        call_kw(add.get(), {les[i].get()},
                {{ZSTR("sense"), sense}, {ZSTR("rhs"), zero.get()}, {ZSTR("name"), nms[i].get()}}));
  {
    matrix::ArrayBuffer buf(out.get(), true);
    std::size_t i = 0;
    buf.for_each([&](char* p) { matrix::store_object(p, made[i++].get()); });
  }
  Ref mconstr = global(ZSTR("MConstr"));
  return call(mconstr.get(), out.get());
}

// The names of a compact expression's rows as addMConstr takes them: a
// prefix, or a flat list of one name per row.
Ref flat_row_names(PyObject* np, PyObject* name) {
  if (name == Py_None) return str("");
  if (!matrix::is_ndarray(np, name)) return Ref::borrow(name);
  Ref squeeze = getattr(np, ZSTR("squeeze"));
  Ref sq = call(squeeze.get(), name);
  Ref list = call_method(sq.get(), ZSTR("tolist"));
  if (PyList_Check(list.get())) return list;
  Ref wrapped = check(PyList_New(1));
  PyList_SET_ITEM(wrapped.get(), 0, list.release());
  return wrapped;
}

// A compact expression: its rows A x + b (sense) 0 go to addMConstr as one
// block. The expression's own arrays are lent to the library rather than
// copied again, unless addMConstr is replaced, which then takes the call.
Ref add_compact_rows(PyObject* self, PyObject* np, const NdRows& nd, PyObject* sense) {
  Ref axb = call_method(nd.ndle.get(), ZSTR("_extract_Axb"));
  Ref A = check(PySequence_GetItem(axb.get(), 0));
  Ref x = check(PySequence_GetItem(axb.get(), 1));
  Ref b = check(PySequence_GetItem(axb.get(), 2));
  Ref name = flat_row_names(np, nd.name.get());
  Ref minus = from_long(-1);
  Ref flat = call_method(b.get(), ZSTR("reshape"), minus.get());
  Ref rhs = check(PyNumber_Negative(flat.get()));
  Ref model_class = global(ZSTR("Model"));
  Ref own = getattr(model_class.get(), ZSTR("addMConstr"));
  Ref used = getattr(reinterpret_cast<PyObject*>(Py_TYPE(self)), ZSTR("addMConstr"));
  if (own.get() != used.get())
    return call_method(self, ZSTR("addMConstr"), A.get(), x.get(), sense, rhs.get(), name.get());
  Ref lend = lendable_arrays(np, A.get());
  return add_mconstr(self, A.get(), x.get(), sense, rhs.get(), name.get(), lend.get());
}

// The MConstr of a block of rows in the expression's shape; rows whose
// handles are not made yet stay so.
Ref in_expression_shape(PyObject* mc, PyObject* ndle) {
  Ref mconstr = global(ZSTR("MConstr"));
  Ref cshape = getattr(getattr(ndle, ZSTR("_const")).get(), ZSTR("shape"));
  if (auto rows = matrix::pending_mconstr_rows(mc); rows && matrix::is_own_mconstr_class(mconstr.get()))
    return matrix::pending_mconstr(std::move(rows), cshape.get());
  Ref arr = getattr(mc, ZSTR("_constrarr"));
  Ref out = call_method(arr.get(), ZSTR("reshape"), cshape.get());
  return call(mconstr.get(), out.get());
}

ZEMLORPY_MODEL_MEMBER("_addNDConstr", add_nd_constr_impl, nullptr, .params = {"ndle", "sense", "name"});
Ref add_nd_constr_impl(Call& c) {
  PyObject *self = c[0], *sense = c[2];
  Ref np = matrix::numpy();
  NdRows nd;
  nd.ndle = nd_expression(c[1]);
  nd.shape = getattr(nd.ndle.get(), ZSTR("shape"));
  nd.name = nd_names(self, np.get(), c[3], nd.shape.get());
  if (!matrix::is_compact(nd.ndle.get())) return add_full_rows(self, np.get(), nd, sense);
  Ref mc = add_compact_rows(self, np.get(), nd, sense);
  return in_expression_shape(mc.get(), nd.ndle.get());
}

}  // namespace

}  // namespace zemlorpy::build
