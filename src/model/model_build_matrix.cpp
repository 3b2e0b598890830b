// Matrix variables: Model.addMVar, the element names of n-dimensional
// shapes (Model._nd_indexed_names) and the variable argument of the matrix
// methods (Model._createX).
#include "capsule.h"
#include "docs/matrix_docs.h"
#include "expr_impl.h"
#include "index_cache.h"
#include "mhandle.h"
#include "model.h"
#include "model_build.h"
#include "names.h"
#include "util.h"

#include <zemlor_c.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zemlorpy::build {

namespace {

using matrix::ArrayBuffer;

// The extents of a shape as integers, each taken as a sequence index is.
std::vector<long long> extents_of(PyObject* shape) {
  Ref seq = check(PySequence_Fast(shape, "shape must be a sequence of integers"));
  std::vector<long long> out;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    // Accepts integers and objects with __index__, such as numpy integers, but raises TypeError
    // for a float like 2.0.
    Ref index = check(PyNumber_Index(PySequence_Fast_GET_ITEM(seq.get(), i)));
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) throw_pending();
    out.push_back(v);
  }
  return out;
}

// Calls emit(suffix) with "[i,j,...]" for every element of the shape, in C
// order. Shapes with at most one extent above 1 are written along that
// extent with fixed texts around the running number; others count through
// every index tuple.
template <class Emit>
void for_each_index_text(const std::vector<long long>& extents, Emit&& emit) {
  // The extents must not be empty, since the largest is dereferenced at once; both callers deal
  // with the empty shape first.
  long long largest = *std::max_element(extents.begin(), extents.end());
  long long product = 1;
  for (long long e : extents) product *= e;
  std::string text;
  // True when the other extents multiply to 1. For (1,3) the running extent is the second, lead is
  // "0," and tail is empty, giving [0,0], [0,1], [0,2]; for (3,1) tail is ",0", giving [0,0],
  // [1,0], [2,0]. For (1,1) max_element picks the first extent and one text results.
  if (product == largest) {
    std::size_t at =
        static_cast<std::size_t>(std::max_element(extents.begin(), extents.end()) - extents.begin());
    std::string lead, tail;
    for (std::size_t i = 0; i < at; ++i) lead += "0,";
    for (std::size_t i = at + 1; i < extents.size(); ++i) tail += ",0";
    for (long long k = 0; k < largest; ++k) {
      text = "[" + lead + std::to_string(k) + tail + "]";
      emit(text);
    }
    return;
  }
  // A shape such as (0,3) has no elements, yet the loop below would emit [0,0] before testing any
  // bound.
  for (long long e : extents)
    if (e <= 0) return;
  std::vector<long long> index(extents.size(), 0);
  for (;;) {
    text.assign(1, '[');  // one char: assigning "[" made GCC 12 warn falsely
    for (std::size_t i = 0; i < index.size(); ++i) {
      if (i > 0) text += ",";
      text += std::to_string(index[i]);
    }
    text += "]";
    emit(text);
    // Counts like an odometer with the last index fastest: for (2,2), [0,1] rolls the last index
    // back to 0 and carries, giving [1,0]. After [1,1] each index rolls over, k reaches 0 and the
    // walk ends.
    std::size_t k = index.size();
    for (;;) {
      if (k == 0) return;
      --k;
      if (++index[k] < extents[k]) break;
      index[k] = 0;
    }
  }
}

ZEMLORPY_MODEL_MEMBER("_nd_indexed_names", nd_indexed_names_impl, nullptr, .kind = static_method,
                      .params = {"prefix", "shape"});
Ref nd_indexed_names_impl(Call& c) {
  PyObject *prefix = c[0], *shape = c[1];
  Ref empty = check(PyTuple_New(0));
  // The shape () has a single element, whose name is the prefix itself without brackets.
  if (check_rc(PyObject_RichCompareBool(shape, empty.get(), Py_EQ)) == 1) {
    Ref list = check(PyList_New(1));
    // PyList_SET_ITEM takes over a reference, and prefix is only borrowed from the call's
    // arguments.
    Py_INCREF(prefix);
    PyList_SET_ITEM(list.get(), 0, prefix);
    return list;
  }
  std::vector<long long> extents = extents_of(shape);
  // An empty list is not equal to () in Python, so it passes the test above and must be stopped
  // before for_each_index_text looks for a largest extent.
  if (extents.empty()) raise(PyExc_ValueError, "max() arg is an empty sequence");
  // Tested ahead of the loop so that a wrong prefix is refused even for a shape without elements,
  // where no name would be joined.
  if (!PyUnicode_Check(prefix))
    raise_format(PyExc_TypeError, "unsupported operand type(s) for +: '%.200s' and 'str'",
                 Py_TYPE(prefix)->tp_name);
  Ref names = check(PyList_New(0));
  for_each_index_text(extents, [&](const std::string& suffix) {
    Ref tail = check(PyUnicode_FromStringAndSize(suffix.data(), static_cast<Py_ssize_t>(suffix.size())));
    Ref name = check(PyUnicode_Concat(prefix, tail.get()));
    check_rc(PyList_Append(names.get(), name.get()));
  });
  return names;
}

// numpy.broadcast_to(numpy.array(value, dtype=dtype), shape).flatten(): a
// new contiguous array of one value per element.
Ref per_element(PyObject* np, PyObject* value, PyObject* dtype, PyObject* shape) {
  // A broadcast view may repeat one stored item for many elements, so it cannot be read as
  // consecutive values. flatten() copies it out in C order, the order in which names_from_prefix
  // and names_from_array list the names. A scalar 1.5 with shape (2,3) becomes six values of 1.5.
  Ref array_fn = getattr(np, ZSTR("array"));
  Ref converted = call_kw(array_fn.get(), {value}, {{ZSTR("dtype"), dtype}});
  Ref broadcast_to = getattr(np, ZSTR("broadcast_to"));
  Ref wide = call(broadcast_to.get(), converted.get(), shape);
  return call_method(wide.get(), ZSTR("flatten"));
}

// The name texts of one addMVar call, laid end to end in one buffer, and
// the pointer array the library takes. Both live until the call returns.
struct NameTable {
  std::string storage;
  // Offsets rather than pointers, because storage may move its text each time it grows.
  std::vector<std::size_t> offsets;
  std::vector<char*> pointers;

  void add(const char* text, std::size_t len) {
    offsets.push_back(storage.size());
    storage.append(text, len);
    storage.push_back('\0');
  }
  // Call once, after the last add(): a later add() could reallocate storage and leave the returned
  // pointers dangling.
  char** finish() {
    pointers.reserve(offsets.size());
    for (std::size_t off : offsets) pointers.push_back(storage.data() + off);
    return pointers.data();
  }
};

void names_from_prefix(NameTable& table, PyObject* prefix, PyObject* shape) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(prefix, &size);
  if (text == nullptr) throw_pending();
  // The names travel as NUL-terminated strings, so a NUL inside one would cut it short.
  require_no_nul(text, static_cast<std::size_t>(size));
  std::string base(text, static_cast<std::size_t>(size));
  if (PyTuple_GET_SIZE(shape) == 0) {
    table.add(base.data(), base.size());
    return;
  }
  std::vector<long long> extents = extents_of(shape);
  for_each_index_text(extents, [&](const std::string& suffix) {
    std::string name = base + suffix;
    table.add(name.data(), name.size());
  });
}

void names_from_array(NameTable& table, PyObject* np, PyObject* name, PyObject* shape) {
  Ref array_fn = getattr(np, ZSTR("array"));
  Ref str_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type));
  Ref names = call_kw(array_fn.get(), {name}, {{ZSTR("dtype"), str_type.get()}});
  Ref names_shape = getattr(names.get(), ZSTR("shape"));
  // Names are not broadcast as bounds are: for shape (2,3) an array of shape (3,) is refused.
  if (check_rc(PyObject_RichCompareBool(names_shape.get(), shape, Py_EQ)) != 1)
    raise(PyExc_ValueError, "name argument has incompatible shape");
  Ref flatten = getattr(names.get(), ZSTR("flatten"));
  // C order keeps the names in step with the per-element values even when the array is stored in
  // Fortran order.
  Ref order_c = str("C");
  Ref flat = call_kw(flatten.get(), {}, {{ZSTR("order"), order_c.get()}});
  Ref list = call_method(flat.get(), ZSTR("tolist"));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(PyList_GET_ITEM(list.get(), i), &size);
    if (text == nullptr) throw_pending();
    require_no_nul(text, static_cast<std::size_t>(size));
    table.add(text, static_cast<std::size_t>(size));
  }
}

ZEMLORPY_MODEL_MEMBER("addMVar", add_mvar_impl, ::zemlorpy::docs::addMVar,
                      .params = {"shape", "lb", "ub", "obj", "vtype", "name"},
                      .defaults = {None, None, None, None, None});
Ref add_mvar_impl(Call& c) {
  PyObject *self = c[0], *shape_arg = c[1], *lb = c[2], *ub = c[3], *obj = c[4], *vtype = c[5];
  PyObject* name = c[6];
  Ref np = matrix::numpy();
  model::require_live(self);
  // Only an exact tuple is taken as a list of extents; 5 becomes (5,), and a list [2,3] becomes
  // the one extent of a 1-tuple, which then fails to convert to an integer.
  Ref shape = PyTuple_CheckExact(shape_arg) ? Ref::borrow(shape_arg) : tuple({shape_arg});

  std::int32_t count = 1;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(shape.get()); ++i) {
    Ref extent = check(PyNumber_Long(PyTuple_GET_ITEM(shape.get(), i)));
    int e = to_c_int(extent.get());
    // The running product is checked at each step: (70000, 70000) would be 4,900,000,000, above
    // the 32-bit limit of 2,147,483,647. A zero extent after the overflow does not rescue the
    // shape.
    if (__builtin_mul_overflow(count, e, &count))
      raise(PyExc_OverflowError, "value too large to convert to int");
  }
  // Returns before the bounds, types and names are looked at, and without calling the library.
  if (count == 0) {
    Ref empty = matrix::empty_objects(np.get(), shape.get());
    Ref mvar = global(ZSTR("MVar"));
    return call(mvar.get(), empty.get());
  }
  // Allocated ahead of ZMRaddvars, so a failure here happens while the model still has no new
  // columns.
  Ref array = matrix::empty_objects(np.get(), shape.get());

  Ref float64 = getattr(np.get(), ZSTR("float64"));
  Ref s1 = str("S1");
  // These own the converted arrays and the views of them; the raw pointers returned by field() are
  // valid only while both live, which must be until ZMRaddvars has returned.
  std::vector<Ref> keep;
  std::vector<std::unique_ptr<ArrayBuffer>> buffers;
  auto field = [&](PyObject* value, PyObject* dtype) -> void* {
    if (value == Py_None) return nullptr;
    keep.push_back(per_element(np.get(), value, dtype, shape.get()));
    buffers.push_back(std::make_unique<ArrayBuffer>(keep.back().get(), false));
    return buffers.back()->data();
  };
  // numpy can turn a complex array into float64 by dropping the imaginary parts with a mere
  // warning, so the refusal has to come before field() converts.
  refuse_complex(lb, "lb");
  refuse_complex(ub, "ub");
  refuse_complex(obj, "obj");
  auto* lb_data = static_cast<double*>(field(lb, float64.get()));
  auto* ub_data = static_cast<double*>(field(ub, float64.get()));
  auto* obj_data = static_cast<double*>(field(obj, float64.get()));
  // An S1 array holds one byte per element, so its data can be read directly as an array of char.
  auto* vtype_data = static_cast<char*>(field(vtype, s1.get()));

  NameTable names;
  char** name_ptrs = nullptr;
  if (name != Py_None) {
    if (PyUnicode_Check(name))
      names_from_prefix(names, name, shape.get());
    else
      names_from_array(names, np.get(), name, shape.get());
    name_ptrs = names.finish();
  }

  model::setup(self);
  ZMRmodel* cmodel = model::cmodel(self);
  // From here on the columns belong to the model, so the variable list must grow by exactly count
  // handles, in the same order, for later numbers to match.
  int rc = ZMRaddvars(cmodel, count, 0, nullptr, nullptr, nullptr, obj_data, lb_data, ub_data, vtype_data,
                      name_ptrs);
  if (rc != 0) raise_zemlor(rc, self);

  GcPause gc_pause;
  Ref cache = model::field(self, ZSTR("_Model__vars"));
  // Taken before the list grows, so that it is the number of the first new column.
  long start = new_handle_index(self, cache.get());
  Ref capsule = model::field(self, names::cmodel());
  Ref var_class = global(ZSTR("Var"));
  HandleMaker make(var_class.get(), ZSTR("_colno"));
  Ref handles = check(PyList_New(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // A negative start means the columns have no number yet, and each handle gets -1. Otherwise
    // start 10 with count 3 gives 10, 11 and 12.
    Ref handle = make(capsule.get(), start < 0 ? -1 : start + i);
    PyList_SET_ITEM(handles.get(), i, handle.release());
  }
  Ref grown = check(PyNumber_InPlaceAdd(cache.get(), handles.get()));
  // For a plain list the in-place add returns the same object; storing the result also covers a
  // type that returns a new one.
  model::set_field(self, ZSTR("_Model__vars"), grown.get());
  {
    // The block ends the writable view before the array is handed to MVar.
    ArrayBuffer buf(array.get(), true);
    Py_ssize_t i = 0;
    buf.for_each([&](char* p) { matrix::store_object(p, PyList_GET_ITEM(handles.get(), i++)); });
  }
  // Their numbers are known: reads of the new elements need not visit each.
  if (make.direct() && var_class.get() == expr::var_class)
    index_cache::remember_numbered(std::move(handles), start, capsule.get());
  Ref mvar = global(ZSTR("MVar"));
  return call(mvar.get(), array.get());
}

ZEMLORPY_MODEL_MEMBER("_createX", create_x_impl, nullptr, .params = {"x"});
Ref create_x_impl(Call& c) {
  PyObject *self = c[0], *x = c[1];
  Ref mvar = global(ZSTR("MVar"));
  // An MVar is handed back as the same object, not a copy.
  if (check_rc(PyObject_IsInstance(x, mvar.get())) == 1) return Ref::borrow(x);
  Ref fromlist = getattr(mvar.get(), ZSTR("fromlist"));
  // None stands for the model's whole variable list, the one add_mvar_impl extends.
  if (x == Py_None) {
    model::setup(self);
    Ref vars = model::field(self, ZSTR("_Model__vars"));
    return call(fromlist.get(), vars.get());
  }
  return call(fromlist.get(), x);
}

}  // namespace

}  // namespace zemlorpy::build
