// Model.addMConstr and Model._addNDConstr: linear constraints from a
// coefficient matrix or from a matrix linear expression. The rows go to the
// library in blocks over typed buffers obtained once; every position read
// from a sparse structure is checked first, since SciPy does not guarantee
// them.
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

Ref require_array(PyObject* np, PyObject* value, PyObject* dtype) {
  Ref f = getattr(np, ZSTR("require"));
  Ref c = str("C");
  Ref reqs = check(PyList_New(1));
  PyList_SET_ITEM(reqs.get(), 0, c.release());
  return matrix::call_kw(f.get(), {value}, {{ZSTR("dtype"), dtype}, {ZSTR("requirements"), reqs.get()}});
}

// A one-dimensional contiguous buffer of the given array.
void require_one_dim(PyObject* arr) {
  Ref ndim = getattr(arr, ZSTR("ndim"));
  if (PyLong_AsLong(ndim.get()) != 1)
    raise(PyExc_ValueError, "Buffer has wrong number of dimensions (expected 1)");
}

// A sparse index array as 32-bit integers, refused when a value does not
// fit: nothing is narrowed silently.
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
  Ref out = require_array(np, arr, int32.get());
  require_one_dim(out.get());
  return out;
}

int to_int32(PyObject* v) {
  long long l = PyLong_AsLongLong(v);
  if (l == -1 && PyErr_Occurred()) throw_pending();
  if (l < std::numeric_limits<int>::min() || l > std::numeric_limits<int>::max())
    raise(PyExc_OverflowError, "value too large to convert to int");
  return static_cast<int>(l);
}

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

// addMConstr's work; `lend`, when given, is the tuple of lendable_arrays()
// of A, which the library may keep instead of copying when the rows reach
// it exactly as those arrays.
Ref add_mconstr(PyObject* self, PyObject* A_arg, PyObject* x_arg, PyObject* sense_arg, PyObject* b,
                PyObject* name, PyObject* lend) {
  refuse_complex(A_arg, "A");
  refuse_complex(b, "b");
  Ref sp = check(PyImport_ImportModule("scipy.sparse"));
  Ref np = matrix::numpy();
  ModelView mv(self);
  Ref shape = getattr(A_arg, ZSTR("shape"));
  Ref dims = check(PySequence_Tuple(shape.get()));
  if (PyTuple_GET_SIZE(dims.get()) != 2)
    raise_format(PyExc_ValueError, "%s values to unpack (expected 2)",
                 PyTuple_GET_SIZE(dims.get()) < 2 ? "not enough" : "too many");
  int m = to_int32(PyTuple_GET_ITEM(dims.get(), 0));
  int n = to_int32(PyTuple_GET_ITEM(dims.get(), 1));
  Ref x = call_method(self, ZSTR("_createX"), x_arg);
  Ref s1 = str("S1");
  Ref sense = Ref::borrow(sense_arg);
  if (PyUnicode_Check(sense_arg)) {
    Ref array = getattr(np.get(), ZSTR("array"));
    Ref one = matrix::call_kw(array.get(), {sense_arg}, {{ZSTR("dtype"), s1.get()}});
    Ref bt = getattr(np.get(), ZSTR("broadcast_to"));
    Ref mm = from_long(m);
    Ref target = tuple({mm.get()});
    Ref spread = call(bt.get(), one.get(), target.get());
    sense = call_method(spread.get(), ZSTR("flatten"));
  }
  Ref csense = require_array(np.get(), sense.get(), s1.get());
  require_one_dim(csense.get());
  Ref float64 = getattr(np.get(), ZSTR("float64"));
  Ref crhs = require_array(np.get(), b, float64.get());
  require_one_dim(crhs.get());
  model::setup(self);

  Ref xshape = getattr(x.get(), ZSTR("shape"));
  if (PyTuple_GET_SIZE(xshape.get()) < 1 || to_int32(PyTuple_GET_ITEM(xshape.get(), 0)) != n)
    raise_zemlor(-1, "Incompatible no. columns in argument 'A'");
  if (check_size(PyObject_Size(sense.get())) != m) raise_zemlor(-1, "Incompatible 'sense' argument length");
  if (check_size(PyObject_Size(b)) != m) raise_zemlor(-1, "Incompatible 'rhs' argument length");

  Ref csr_fn = getattr(sp.get(), ZSTR("csr_matrix"));
  Ref A = matrix::call_kw(csr_fn.get(), {A_arg}, {{ZSTR("dtype"), float64.get()}, {ZSTR("copy"), Py_False}});
  Ref beg = index_array_int32(np.get(), getattr(A.get(), ZSTR("indptr")).get());
  Ref aind = index_array_int32(np.get(), getattr(A.get(), ZSTR("indices")).get());
  Ref aval = require_array(np.get(), getattr(A.get(), ZSTR("data")).get(), float64.get());
  require_one_dim(aval.get());
  Ref idxarr = call_method(x.get(), ZSTR("_idxarr"));
  Ref xind_arr = index_array_int32(np.get(), idxarr.get());

  matrix::ArrayBuffer sense_buf(csense.get(), false), rhs_buf(crhs.get(), false), beg_buf(beg.get(), false),
      ind_buf(aind.get(), false), val_buf(aval.get(), false), xind_buf(xind_arr.get(), false);
  const char* csen = sense_buf.data();
  const auto* rhs = reinterpret_cast<const double*>(rhs_buf.data());
  const auto* rb = reinterpret_cast<const std::int32_t*>(beg_buf.data());
  const auto* ai = reinterpret_cast<const std::int32_t*>(ind_buf.data());
  const auto* av = reinterpret_cast<const double*>(val_buf.data());
  const auto* xind = reinterpret_cast<const std::int32_t*>(xind_buf.data());
  const Py_ssize_t nnz_ind = ind_buf.count(), nnz_val = val_buf.count(), nx = xind_buf.count();

  // Every row bound is checked before the first row reaches the library.
  if (beg_buf.count() != static_cast<Py_ssize_t>(m) + 1)
    raise(PyExc_IndexError, "indptr has the wrong length");
  bool decreasing = false;
  for (int i = 0; i < m; ++i) decreasing |= rb[i + 1] < rb[i];
  if (decreasing)
    for (int i = 0; i < m; ++i)
      if (rb[i + 1] < rb[i])
        raise_format(PyExc_ValueError, "Row %d of argument 'A' has a negative number of entries", i);
  // The row starts never decrease now: the first and the last bound them all.
  if (m > 0 && (rb[0] < 0 || rb[m] > nnz_ind || rb[m] > nnz_val))
    raise(PyExc_IndexError, "index out of bounds in the sparse structure of argument 'A'");
  int names_type = 2;
  if (name == Py_None) {
    names_type = 0;
  } else if (PyUnicode_Check(name)) {
    names_type = PyUnicode_GetLength(name) > 0 ? 1 : 0;
  }
  // Rows that go to the library in one call leave the check of every column
  // position (the whole block refused at a bad one, before any row is added)
  // and the choice to clean to the library's own pass over the rows. Rows
  // sent in chunks are checked here first. The same pass finds whether the
  // matrix is in canonical form (columns strictly increasing in every row),
  // as SciPy's flag of a matrix just converted would be computed, without a
  // second pass over the indices: it counts every step down between
  // neighbours over the rows' whole range, branch-free, then takes away
  // those between the last entry of one row and the first of the next.
  auto canonical = [&] {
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
    if (n > 0 && top >= static_cast<std::uint32_t>(nx))
      raise(PyExc_IndexError, "column index out of bounds in argument 'A'");
    for (int i = 1; i < m; ++i) {
      const std::int32_t k = rb[i];
      // Each position where a row starts after entries of earlier rows is
      // counted once: at the first row that starts there.
      if (k != rb[i - 1] && k < hi) steps_down -= ai[k] <= ai[k - 1];
    }
    return steps_down == 0;
  };
  int clean = -1;
  if (names_type == 2) {
    clean = 1;
    if (canonical()) {
      clean = 0;
      for (Py_ssize_t k = 1; k < nx; ++k)
        if (xind[k] <= xind[k - 1]) clean = 1;
    }
  }
  std::string prefix = names_type == 1 ? std::string(utf8(name)) : std::string();
  require_no_nul(prefix.data(), prefix.size());

  // The number of the first row as a handle made at once would take it:
  // rows of earlier blocks still count, without their handles being made.
  long start = -1;
  if (model::update_mode(self) == 1) {
    Ref stored = check(PyObject_GenericGetAttr(self, names::model_constrs()));
    start = static_cast<long>(check_size(PyObject_Size(stored.get())) + model::pending_row_count(self));
  }
  ZMRmodulerows block{};
  int kept = 0;
  // SciPy's conversions make new views of the same memory: the rows reach
  // the library as the lent arrays when the memory is the same.
  auto same_memory = [&](Py_ssize_t i, const matrix::ArrayBuffer& used) {
    matrix::ArrayBuffer lent(PyTuple_GET_ITEM(lend, i), false);
    return lent.data() == used.data() && lent.count() == used.count();
  };
  if (lend != nullptr && names_type != 2 && same_memory(0, val_buf) && same_memory(1, ind_buf) &&
      same_memory(2, beg_buf)) {
    block.release = release_lent_arrays;
    block.owner = lend;
    block.keptP = &kept;
  }
  block.aind = ai;
  block.aval = av;
  block.xind = xind;
  block.ncols = static_cast<int>(nx);
  block.clean = clean;
  block.check_positions = clean < 0 ? 1 : 0;
  block.prefix = names_type == 1 ? prefix.c_str() : nullptr;
  int row = 0;
  // Rows [first, first + count) go to the library in one call; `names`
  // holds their names when they come one per row.
  auto add_rows = [&](int first, int count, const char* const* names) {
    block.first = first;
    block.count = count;
    block.beg = rb + first;
    block.sense = csen + first;
    block.rhs = rhs + first;
    block.names = names;
    int added = 0;
    // The library owns a reference to the lent arrays once it keeps them.
    if (block.keptP != nullptr) Py_INCREF(static_cast<PyObject*>(block.owner));
    int error = ZMRmodule_addrows(mv.cmodel, &block, &added);
    if (block.keptP != nullptr) {
      if (kept) {
        freeze_lent_arrays(lend);
      } else {
        Py_DECREF(static_cast<PyObject*>(block.owner));
      }
      block.keptP = nullptr;
      block.release = nullptr;
    }
    if (added < 0) raise(PyExc_IndexError, "column index out of bounds in argument 'A'");
    row = first + added;
    if (error != 0) raise_zemlor(error, self);
  };
  try {
    if (names_type != 2) {
      add_rows(0, m, nullptr);
    } else {
      // Names are read a chunk of rows ahead; a name that cannot be read
      // ends the call once the rows before it are added, as if each row's
      // name were read just before the row.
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
        add_rows(first, static_cast<int>(pointers.size()), pointers.data());
        if (name_error) {
          name_error.restore();
          throw_pending();
        }
      }
    }
  } catch (const PyErrorSet&) {
    // Rows already in the model keep their handles, so that later handles
    // are numbered by the library's own row order.
    int added = row;
    keeping_pending([&] { append_row_handles(self, mv.capsule.get(), start, added); });
    throw;
  }
  Ref mconstr = global(ZSTR("MConstr"));
  if (Ref pending = block_mconstr(self, mconstr.get(), mv.capsule.get(), start, m)) return pending;
  Ref r = append_row_handles(self, mv.capsule.get(), start, m);
  return call(mconstr.get(), r.get());
}

ZEMLORPY_MODEL_MEMBER("addMConstr", add_mconstr_impl, docs::addMConstr,
                      .params = {"A", "x", "sense", "b", "name"}, .defaults = {S("")});
Ref add_mconstr_impl(Call& c) { return add_mconstr(c[0], c[1], c[2], c[3], c[4], c[5], nullptr); }

ZEMLORPY_MODEL_MEMBER("_addNDConstr", add_nd_constr_impl, nullptr, .params = {"ndle", "sense", "name"});
Ref add_nd_constr_impl(Call& c) {
  PyObject *self = c[0], *sense = c[2];
  Ref ndle = Ref::borrow(c[1]);
  Ref name = Ref::borrow(c[3]);
  Ref np = matrix::numpy();
  auto is_compact = [&] {
    Ref flag = getattr(ndle.get(), ZSTR("_is_compact"));
    return PyObject_IsTrue(flag.get()) == 1;
  };
  if (is_compact()) {
    Ref axb = call_method(ndle.get(), ZSTR("_extract_Axb"));
    Ref first = check(PySequence_GetItem(axb.get(), 0));
    if (first.get() == Py_None) ndle = call_method(ndle.get(), ZSTR("_to_full"));
  }
  Ref shape = getattr(ndle.get(), ZSTR("shape"));
  Ref o = str("O");
  Ref array = getattr(np.get(), ZSTR("array"));
  auto require_shape = [&](PyObject* arr) {
    Ref s = getattr(arr, ZSTR("shape"));
    if (check_rc(PyObject_RichCompareBool(s.get(), shape.get(), Py_EQ)) != 1)
      raise(PyExc_ValueError, "Shape of name array does not match the shape of the expression");
  };
  if (matrix::is_ndarray(np.get(), name.get())) {
    require_shape(name.get());
    name = call_method(name.get(), ZSTR("astype"), o.get());
  } else if (PyObject_Not(name.get()) == 1) {
    name = none();
  } else if (PyUnicode_Check(name.get())) {
    Ref text = check(PyObject_Str(name.get()));
    name = call_method(self, ZSTR("_nd_indexed_names"), text.get(), shape.get());
  } else {
    name = matrix::call_kw(array.get(), {name.get()}, {{ZSTR("dtype"), o.get()}});
    require_shape(name.get());
  }
  Ref mconstr = global(ZSTR("MConstr"));
  if (!is_compact()) {
    if (name.get() == Py_None) {
      Ref empty = str("");
      name = matrix::call_kw(array.get(), {empty.get()}, {{ZSTR("dtype"), o.get()}});
    } else if (PyList_Check(name.get())) {
      name = matrix::call_kw(array.get(), {name.get()}, {{ZSTR("dtype"), o.get()}});
      name = call_method(name.get(), ZSTR("reshape"), shape.get());
    }
    Ref learr = getattr(ndle.get(), ZSTR("_learr"));
    Ref bt = getattr(np.get(), ZSTR("broadcast_to"));
    Ref names_full = call(bt.get(), name.get(), shape.get());
    std::vector<Ref> les = matrix::elements(learr.get());
    std::vector<Ref> nms = matrix::elements(names_full.get());
    Ref out = matrix::empty_objects(np.get(), shape.get());
    Ref zero = from_double(0.0);
    Ref add = getattr(self, ZSTR("addLConstr"));
    std::vector<Ref> made;
    made.reserve(les.size());
    for (std::size_t i = 0; i < les.size(); ++i)
      made.push_back(
          matrix::call_kw(add.get(), {les[i].get()},
                          {{ZSTR("sense"), sense}, {ZSTR("rhs"), zero.get()}, {ZSTR("name"), nms[i].get()}}));
    {
      matrix::ArrayBuffer buf(out.get(), true);
      std::size_t i = 0;
      buf.for_each([&](char* p) { matrix::store_object(p, made[i++].get()); });
    }
    return call(mconstr.get(), out.get());
  }
  Ref axb = call_method(ndle.get(), ZSTR("_extract_Axb"));
  Ref A = check(PySequence_GetItem(axb.get(), 0));
  Ref x = check(PySequence_GetItem(axb.get(), 1));
  Ref b = check(PySequence_GetItem(axb.get(), 2));
  if (name.get() == Py_None) {
    name = str("");
  } else if (matrix::is_ndarray(np.get(), name.get())) {
    Ref squeeze = getattr(np.get(), ZSTR("squeeze"));
    Ref sq = call(squeeze.get(), name.get());
    name = call_method(sq.get(), ZSTR("tolist"));
    if (!PyList_Check(name.get())) {
      Ref wrapped = check(PyList_New(1));
      PyList_SET_ITEM(wrapped.get(), 0, name.release());
      name = std::move(wrapped);
    }
  }
  Ref minus = from_long(-1);
  Ref flat = call_method(b.get(), ZSTR("reshape"), minus.get());
  Ref rhs = check(PyNumber_Negative(flat.get()));
  // The expression's own arrays are lent to the library rather than copied
  // again, unless addMConstr is replaced, which then takes the call.
  Ref mc;
  Ref model_class = global(ZSTR("Model"));
  Ref own = getattr(model_class.get(), ZSTR("addMConstr"));
  Ref used = getattr(reinterpret_cast<PyObject*>(Py_TYPE(self)), ZSTR("addMConstr"));
  if (own.get() == used.get()) {
    Ref lend = lendable_arrays(np.get(), A.get());
    mc = add_mconstr(self, A.get(), x.get(), sense, rhs.get(), name.get(), lend.get());
  } else {
    mc = call_method(self, ZSTR("addMConstr"), A.get(), x.get(), sense, rhs.get(), name.get());
  }
  Ref cshape = getattr(getattr(ndle.get(), ZSTR("_const")).get(), ZSTR("shape"));
  // Rows whose handles are not made yet stay so, in the expression's shape.
  if (auto rows = matrix::pending_mconstr_rows(mc.get()); rows && matrix::is_own_mconstr_class(mconstr.get()))
    return matrix::pending_mconstr(std::move(rows), cshape.get());
  Ref arr = getattr(mc.get(), ZSTR("_constrarr"));
  Ref out = call_method(arr.get(), ZSTR("reshape"), cshape.get());
  return call(mconstr.get(), out.get());
}

}  // namespace

}  // namespace zemlorpy::build
