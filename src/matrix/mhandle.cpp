// The protocol shared by the four matrix handle classes.
#include "mhandle.h"

#include "attrutil.h"
#include "capsule.h"
#include "codes.h"
#include "docs/expr_docs.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "index_cache.h"
#include "names.h"
#include "runtime/compat.h"
#include "runtime/function.h"
#include "runtime/saved_error.h"
#include "runtime/module.h"
#include "util.h"

#include <zemlor_c.h>
#include <zemlor_module.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace zemlorpy::matrix {

namespace {

const MatrixKind& kind_of(Call& c) {
  void* p = PyCapsule_GetPointer(c.func->data, nullptr);
  if (p == nullptr) throw PyErrorSet{};
  return *static_cast<const MatrixKind*>(p);
}

Ref kind_data(const MatrixKind& kind) {
  return check(PyCapsule_New(const_cast<MatrixKind*>(&kind), nullptr, nullptr));
}

}  // namespace

namespace {

long long index_of(PyObject* element, PyObject* field) {
  Ref v = expr::handle_field(element, field);
  long long n = PyLong_AsLongLong(v.get());
  if (n == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return n;
}

Py_ssize_t size_of(PyObject* array) {
  Ref size = getattr(array, ZSTR("size"));
  return check_size(PyLong_AsSsize_t(size.get()));
}

}  // namespace

Ref numpy() { return import_module(ZSTR("numpy")); }

bool is_compact(PyObject* expr) {
  Ref flag = getattr(expr, ZSTR("_is_compact"));
  return truthy(flag.get());
}

bool is_ndarray(PyObject* numpy_module, PyObject* obj) {
  Ref ndarray = getattr(numpy_module, ZSTR("ndarray"));
  return check_rc(PyObject_IsInstance(obj, ndarray.get())) == 1;
}

bool memory_held_alone(PyObject* numpy_module, PyObject* arr, Py_ssize_t held) {
  if (Py_REFCNT(arr) != held) return false;
  Ref base = getattr(arr, ZSTR("base"));
  if (base.get() == Py_None) return true;
  // Held by `arr` and by `base` here.
  if (!is_ndarray(numpy_module, base.get()) || Py_REFCNT(base.get()) != 2) return false;
  Ref root = getattr(base.get(), ZSTR("base"));
  return root.get() == Py_None;
}

// ---------------------------------------------------------------------------
// Buffers

ArrayBuffer::ArrayBuffer(PyObject* array, bool writable) {
  int flags = writable ? PyBUF_RECORDS : PyBUF_RECORDS_RO;
  check_rc(PyObject_GetBuffer(array, &view_, flags));
}

ArrayBuffer::~ArrayBuffer() { PyBuffer_Release(&view_); }

bool ArrayBuffer::holds_objects() const {
  return view_.format != nullptr && std::strcmp(view_.format, "O") == 0 &&
         view_.itemsize == static_cast<Py_ssize_t>(sizeof(PyObject*));
}

Py_ssize_t ArrayBuffer::count() const {
  Py_ssize_t n = 1;
  for (int i = 0; i < view_.ndim; ++i) n *= view_.shape[i];
  return n;
}

bool ArrayBuffer::c_contiguous() const { return PyBuffer_IsContiguous(&view_, 'C') == 1; }

namespace {

// An object array's buffer, or nothing for any other object (a numeric
// array, a hand-made field that is no array at all).
std::unique_ptr<ArrayBuffer> object_buffer(PyObject* array) {
  if (!PyObject_CheckBuffer(array)) return nullptr;
  std::unique_ptr<ArrayBuffer> buf;
  try {
    buf = std::make_unique<ArrayBuffer>(array, false);
  } catch (const PyErrorSet&) {
    expr::swallow_exception();
    return nullptr;
  }
  if (!buf->holds_objects()) return nullptr;
  return buf;
}

}  // namespace

std::vector<Ref> elements(PyObject* array) {
  std::vector<Ref> out;
  if (auto buf = object_buffer(array)) {
    out.reserve(static_cast<std::size_t>(buf->count()));
    buf->for_each([&](char* p) { out.push_back(Ref::borrow(*reinterpret_cast<PyObject**>(p))); });
    return out;
  }
  Ref flat = getattr(array, ZSTR("flat"));
  Ref it = check(PyObject_GetIter(flat.get()));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) out.push_back(std::move(item));
  if (PyErr_Occurred()) throw_pending();
  return out;
}

void store_object(char* slot, PyObject* value) {
  auto** p = reinterpret_cast<PyObject**>(slot);
  PyObject* old = *p;
  Py_INCREF(value);
  *p = value;
  Py_XDECREF(old);
}

Ref empty_objects(PyObject* numpy_module, PyObject* shape) {
  Ref empty = getattr(numpy_module, ZSTR("empty"));
  return call_kw(empty.get(), {shape}, {{ZSTR("dtype"), ZSTR("O")}});
}

Ref object_array(PyObject* numpy_module, const std::vector<PyObject*>& items, bool zero_dim) {
  Ref shape =
      zero_dim ? check(PyTuple_New(0)) : tuple({from_long(static_cast<long long>(items.size())).get()});
  Ref arr = empty_objects(numpy_module, shape.get());
  ArrayBuffer buf(arr.get(), true);
  std::size_t i = 0;
  buf.for_each([&](char* p) { store_object(p, items[i++]); });
  return arr;
}

namespace {

bool is_list_or_tuple(PyObject* obj) { return PyList_Check(obj) || PyTuple_Check(obj); }

// Collects the leaves below node at the given depth; false as soon as the
// nesting leaves the regular shape.
bool collect_leaves(PyObject* node, std::size_t depth, const std::vector<Py_ssize_t>& shape,
                    PyObject* element_class, std::vector<PyObject*>& leaves) {
  if (depth == shape.size()) {
    // A type test that runs no code, so the borrowed items stay valid; an
    // object that only claims the class through __class__ takes NumPy's way.
    if (!PyType_Check(element_class) ||
        !PyObject_TypeCheck(node, reinterpret_cast<PyTypeObject*>(element_class)))
      return false;
    leaves.push_back(node);
    return true;
  }
  if (!is_list_or_tuple(node) || PySequence_Fast_GET_SIZE(node) != shape[depth]) return false;
  PyObject** items = PySequence_Fast_ITEMS(node);
  for (Py_ssize_t i = 0; i < shape[depth]; ++i)
    if (!collect_leaves(items[i], depth + 1, shape, element_class, leaves)) return false;
  return true;
}

}  // namespace

Ref nested_handle_array(PyObject* numpy_module, PyObject* obj, PyObject* element_class) {
  if (!is_list_or_tuple(obj)) return Ref{};
  std::vector<Py_ssize_t> shape;
  PyObject* node = obj;
  while (is_list_or_tuple(node)) {
    Py_ssize_t n = PySequence_Fast_GET_SIZE(node);
    shape.push_back(n);
    if (n == 0) break;
    node = PySequence_Fast_ITEMS(node)[0];
  }
  std::vector<PyObject*> leaves;
  if (!collect_leaves(obj, 0, shape, element_class, leaves)) return Ref{};
  std::vector<Ref> keep;
  keep.reserve(leaves.size());
  for (PyObject* leaf : leaves) keep.push_back(Ref::borrow(leaf));
  Ref dims = check(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
  for (std::size_t i = 0; i < shape.size(); ++i)
    PyTuple_SET_ITEM(dims.get(), static_cast<Py_ssize_t>(i), from_long(shape[i]).release());
  Ref arr = empty_objects(numpy_module, dims.get());
  ArrayBuffer buf(arr.get(), true);
  std::size_t k = 0;
  buf.for_each([&](char* p) { store_object(p, leaves[k++]); });
  return arr;
}

Ref element_array(PyObject* self, const MatrixKind& kind) {
  return getattr(self, intern_forever(kind.array_field));
}

namespace {

// The module's own class of an element kind's handles, or null (SOS
// handles never stand in a matrix handle).
PyObject* own_element_class(const MatrixKind& kind) {
  return kind.typeenum == 3 ? nullptr : expr::handle_class_of_kind(kind.typeenum);
}

}  // namespace

std::shared_ptr<const std::vector<long long>> shared_element_indices(PyObject* array,
                                                                     const MatrixKind& kind) {
  PyObject* field = intern_forever(kind.index_field);
  auto out = std::make_shared<std::vector<long long>>();
  auto buf = object_buffer(array);
  if (!buf) {
    for (const Ref& e : elements(array)) out->push_back(index_of(e.get(), field));
    return out;
  }
  const auto n = static_cast<std::size_t>(buf->count());
  // The element slots in C order: the array itself when it is laid out so,
  // else gathered. A slot is read again at each use, since a field read
  // may run code that stores another element there.
  std::vector<PyObject**> slots;
  PyObject** base = nullptr;
  if (buf->c_contiguous()) {
    base = reinterpret_cast<PyObject**>(buf->data());
  } else {
    slots.reserve(n);
    buf->for_each([&](char* p) { slots.push_back(reinterpret_cast<PyObject**>(p)); });
  }
  auto element = [&](std::size_t i) { return base != nullptr ? base[i] : *slots[i]; };
  PyObject* own = own_element_class(kind);
  bool plain = own != nullptr && n >= index_cache::min_group && !expr::type_defines(own, field);
  Ref group;
  if (plain) {
    // Nothing runs between taking the pointers and comparing them.
    std::vector<PyObject*> now;
    if (base == nullptr) {
      now.reserve(n);
      for (std::size_t i = 0; i < n; ++i) now.push_back(element(i));
    }
    if (auto known = index_cache::find(base != nullptr ? base : now.data(), n)) return known;
    group = index_cache::new_group(n);
  }
  out->reserve(n);
  // The handles lie scattered over the heap: asking for a handle some
  // places ahead while the current one is read hides most of the wait.
  constexpr std::size_t ahead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ahead < n) __builtin_prefetch(element(i + ahead));
    PyObject* e = element(i);
    if (plain && reinterpret_cast<PyObject*>(Py_TYPE(e)) == own) {
      // Held (in the group when there is one) while its field is read.
      Ref keep = Ref::borrow(e);
      Ref v = expr::handle_field_opt(e, field);
      if (v && PyLong_CheckExact(v.get())) {
        long long x = PyLong_AsLongLong(v.get());
        if (x == -1 && PyErr_Occurred()) throw PyErrorSet{};
        out->push_back(x);
        if (group) PyTuple_SET_ITEM(group.get(), static_cast<Py_ssize_t>(i), keep.release());
        continue;
      }
    }
    // Any other element is read the general way, each held while its
    // field is read, and nothing is remembered.
    plain = false;
    for (std::size_t j = i; j < n; ++j) {
      Ref r = Ref::borrow(element(j));
      out->push_back(index_of(r.get(), field));
    }
    return out;
  }
  if (plain) index_cache::remember(std::move(group), out);
  return out;
}

std::vector<long long> element_indices(PyObject* array, const MatrixKind& kind) {
  return *shared_element_indices(array, kind);
}

Ref first_model(PyObject* array) {
  if (size_of(array) == 0) return none();
  Ref first;
  if (auto buf = object_buffer(array)) {
    // Element (0, ..., 0) sits at the start of the buffer whatever the strides.
    first = Ref::borrow(*reinterpret_cast<PyObject**>(buf->data()));
  } else {
    Ref flat = getattr(array, ZSTR("flat"));
    Ref zero = from_long(0);
    first = check(PyObject_GetItem(flat.get(), zero.get()));
  }
  return getattr(first.get(), names::cmodel());
}

void set_field(PyObject* self, const char* name, PyObject* value) {
  setattr(self, intern_forever(name), value);
}

void require_live_elements(const std::vector<long long>& indices, const MatrixKind& kind) {
  bool removed = false;
  for (long long v : indices) {
    if (v == -1) {
      Ref text = check(PyUnicode_FromFormat("%s has not yet been added to the model", kind.element_word));
      raise_zemlor(codes::kNotInModel, text.get());
    }
    if (v < -1) removed = true;
  }
  if (removed) {
    Ref text = check(PyUnicode_FromFormat("%s was removed from the model", kind.element_word));
    raise_zemlor(codes::kNotInModel, text.get());
  }
}

void require_elements_of_class(PyObject* array, const MatrixKind& kind) {
  Ref cls = global(kind.element_class);
  for (const Ref& e : elements(array)) {
    if (check_rc(PyObject_IsInstance(e.get(), cls.get())) == 1) continue;
    Ref text = check(PyObject_Format(e.get(), nullptr));
    Ref message = check(PyUnicode_FromFormat("%s%U' is not valid input", kind.fromlist_message, text.get()));
    raise_object(PyExc_ValueError, message.get());
  }
}

// ---------------------------------------------------------------------------
// Members

namespace {

Ref m_init_constraint(Call& c) {
  const MatrixKind& kind = kind_of(c);
  PyObject* self = c[0];
  PyObject* arr = c[1];
  Ref np = numpy();
  if (assertions_enabled() && !is_ndarray(np.get(), arr)) {
    PyErr_SetNone(PyExc_AssertionError);
    throw_pending();
  }
  Ref model = first_model(arr);
  setattr(self, names::cmodel(), model.get());
  set_field(self, kind.array_field, arr);
  return none();
}

Ref m_dir(Call& c) {
  const MatrixKind& kind = kind_of(c);
  PyObject* self = c[0];
  Ref cmodel = getattr(self, names::cmodel());
  Ref attrlist = global("_attrlist");
  Ref kind_code = from_long(kind.typeenum);
  Ref attrs = call(attrlist.get(), cmodel.get(), kind_code.get());
  Ref names = check(PyObject_Dir(reinterpret_cast<PyObject*>(Py_TYPE(self))));
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  Ref keys = check(PySequence_List(dict.get()));
  Ref all = check(PySequence_List(names.get()));
  check_rc(PyList_SetSlice(all.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, keys.get()));
  Ref attr_list = check(PySequence_List(attrs.get()));
  check_rc(PyList_SetSlice(all.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, attr_list.get()));
  Ref unique = check(PySet_New(all.get()));
  Ref out = check(PySequence_List(unique.get()));
  check_rc(PyList_Sort(out.get()));
  return out;
}

Ref m_getitem(Call& c) {
  const MatrixKind& kind = kind_of(c);
  Ref np = numpy();
  Ref arr = element_array(c[0], kind);
  Ref result = check(PyObject_GetItem(arr.get(), c[1]));
  Ref element_class = global(kind.element_class);
  if (check_rc(PyObject_IsInstance(result.get(), element_class.get())) == 1)
    result = object_array(np.get(), {result.get()}, true);
  Ref cls = global(kind.class_name);
  return call(cls.get(), result.get());
}

Ref m_getattr(Call& c) {
  PyObject* self = c[0];
  PyObject* name = c[1];
  // Special names are protocol probes (NumPy's array interfaces, copy's
  // __getnewargs_ex__, ...): answering them with attribute values would
  // make a handle look like something it is not.
  if (is_special_name(name)) raise_object(PyExc_AttributeError, name);
  // A handle made without __init__ has no model field: the read of it in
  // getAttr would come back here without end.
  if (!expr::handle_field_opt(self, names::cmodel())) raise_object(PyExc_AttributeError, name);
  return call_method(self, ZSTR("getAttr"), name);
}

Ref m_setattr(Call& c) {
  PyObject* self = c[0];
  PyObject* name = c[1];
  PyObject* value = c[2];
  Ref first = check(PySequence_GetItem(name, 0));
  if (PyUnicode_Check(first.get()) && PyUnicode_GetLength(first.get()) == 1 &&
      PyUnicode_READ_CHAR(first.get(), 0) == '_') {
    // Straight into the instance dictionary: no descriptor of the class
    // (a read-only property of the same name) is consulted.
    Ref dict = check(PyObject_GenericGetDict(self, nullptr));
    check_rc(PyDict_SetItem(dict.get(), name, value));
    return none();
  }
  call_method(self, ZSTR("setAttr"), name, value);
  return none();
}

Ref m_item(Call& c) {
  Ref arr = element_array(c[0], kind_of(c));
  return call_method(arr.get(), ZSTR("item"));
}

Ref m_tolist(Call& c) {
  Ref arr = element_array(c[0], kind_of(c));
  return call_method(arr.get(), ZSTR("tolist"));
}

Ref m_idxarr(Call& c) {
  const MatrixKind& kind = kind_of(c);
  Ref np = numpy();
  Ref arr = element_array(c[0], kind);
  Ref empty_like = getattr(np.get(), ZSTR("empty_like"));
  Ref int32 = getattr(np.get(), ZSTR("int32"));
  Ref out = call_kw(empty_like.get(), {arr.get()}, {{ZSTR("dtype"), int32.get()}});
  auto shared = shared_element_indices(arr.get(), kind);
  const std::vector<long long>& indices = *shared;
  ArrayBuffer buf(out.get(), true);
  if (buf.count() != static_cast<Py_ssize_t>(indices.size()))
    raise(PyExc_ValueError, "the element array changed its size while its indices were read");
  std::size_t i = 0;
  for (long long v : indices)
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      raise_format(PyExc_OverflowError, "Python integer %lld out of bounds for int32", v);
  buf.for_each([&](char* p) {
    std::int32_t v = static_cast<std::int32_t>(indices[i++]);
    std::memcpy(p, &v, sizeof v);
  });
  return out;
}

double zmr_double(PyObject* name) {
  Ref value = zmr_constant(name);
  double d = PyFloat_AsDouble(value.get());
  if (d == -1.0 && PyErr_Occurred()) throw_pending();
  return d;
}

std::vector<int> c_indices(const std::vector<long long>& indices) {
  if (indices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    raise(PyExc_OverflowError, "value too large to convert to int");
  std::vector<int> out;
  out.reserve(indices.size());
  for (long long v : indices) {
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      raise(PyExc_OverflowError, "value too large to convert to int");
    out.push_back(static_cast<int>(v));
  }
  return out;
}

// Whether the elements are, in C order, a group remembered with
// consecutive live numbers (made together by addMVar), and the first of
// them: no handle is visited and no check can fail.
bool numbered_first(PyObject* array, const MatrixKind& kind, int& first, std::size_t& count) {
  PyObject* own = own_element_class(kind);
  if (own == nullptr || expr::type_defines(own, intern_forever(kind.index_field))) return false;
  auto buf = object_buffer(array);
  if (!buf || !buf->c_contiguous()) return false;
  const auto n = static_cast<std::size_t>(buf->count());
  long long start = -1;
  if (!index_cache::find_numbered(reinterpret_cast<PyObject* const*>(buf->data()), n, start)) return false;
  if (start < 0 || start + static_cast<long long>(n) - 1 > std::numeric_limits<int>::max()) return false;
  first = static_cast<int>(start);
  count = n;
  return true;
}

// The numbers first, first + 1, ... of n elements. The same group is read
// again and again: its numbers are made once.
std::shared_ptr<std::vector<int>> numbers_from(int first, std::size_t n) {
  static std::shared_ptr<std::vector<int>> last;
  if (last == nullptr || last->size() != n || (n > 0 && (*last)[0] != first)) {
    auto made = std::make_shared<std::vector<int>>(n);
    for (std::size_t i = 0; i < n; ++i) (*made)[i] = first + static_cast<int>(i);
    last = std::move(made);
  }
  return last;
}

// The checked library numbers of a group of elements. A remembered group
// comes back as the very same vector of numbers until something changes,
// so the numbers made from it last time are made again only for another.
// (Not const only because the library's list calls take int*; they read.)
std::shared_ptr<std::vector<int>> library_indices(
    const std::shared_ptr<const std::vector<long long>>& indices, const MatrixKind& kind) {
  struct Made {
    std::weak_ptr<const std::vector<long long>> from;
    const MatrixKind* kind = nullptr;
    std::shared_ptr<std::vector<int>> ind;
  };
  static Made last;
  if (last.kind == &kind && !last.from.expired() && last.from.lock() == indices) return last.ind;
  // One pass converts and notes what the checks must refuse; they then
  // refuse it in their own order.
  const std::vector<long long>& src = *indices;
  auto ind = std::make_shared<std::vector<int>>(src.size());
  bool dead = false;
  bool wide = src.size() > static_cast<std::size_t>(std::numeric_limits<int>::max());
  int* out = ind->data();
  for (std::size_t i = 0; i < src.size(); ++i) {
    const long long v = src[i];
    dead |= v < 0;
    wide |= v > std::numeric_limits<int>::max();
    out[i] = static_cast<int>(v);
  }
  if (dead && kind.element_word != nullptr) require_live_elements(src, kind);
  if (dead || wide) c_indices(src);  // refuses a number beyond an int
  if (indices->size() >= index_cache::min_group) last = Made{indices, &kind, ind};
  return ind;
}

// The library numbers of the elements of a read or write. Doubles of a
// remembered run go as a run (first and count, no list); anything else
// gets the list of numbers.
struct ElementNumbers {
  int first = 0;
  std::size_t count = 0;
  std::shared_ptr<std::vector<int>> ind;
};

ElementNumbers element_numbers(PyObject* arr, const MatrixKind& kind, int type) {
  ElementNumbers out;
  if (!numbered_first(arr, kind, out.first, out.count))
    out.ind = library_indices(shared_element_indices(arr, kind), kind);
  else if (type != 2)
    out.ind = numbers_from(out.first, out.count);
  if (out.ind) out.count = out.ind->size();
  return out;
}

Ref index_list(const std::vector<int>& indices) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(indices.size())));
  for (std::size_t i = 0; i < indices.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), from_long(indices[i]).release());
  return list;
}

[[noreturn]] void raise_wrong_kind(const char* text, PyObject* attrname) {
  Ref message = check(PyUnicode_FromFormat("%s%U'", text, attrname));
  raise_object(PyExc_AttributeError, message.get());
}

Ref m_get_attr(Call& c) {
  const MatrixKind& kind = kind_of(c);
  PyObject* self = c[0];
  PyObject* attrname = c[1];
  Ref np = numpy();
  Ref cmodel = getattr(self, names::cmodel());
  if (cmodel.get() == Py_None) {
    Ref array_fn = getattr(np.get(), ZSTR("array"));
    Ref empty_list = check(PyList_New(0));
    Ref empty = call(array_fn.get(), empty_list.get());
    Ref shape = getattr(self, ZSTR("shape"));
    return call_method(empty.get(), ZSTR("reshape"), shape.get());
  }
  attr::Info info = attr::info(self, attrname);
  if (info.size != kind.typeenum) raise_wrong_kind(kind.wrong_kind_get, attrname);
  Ref arr = element_array(self, kind);
  const ElementNumbers numbers = element_numbers(arr.get(), kind, info.type);
  const int first = numbers.first;
  std::size_t count = numbers.count;
  std::shared_ptr<std::vector<int>> library_ind = numbers.ind;
  Ref shape = shape_of(arr.get());

  if (info.type == 3 || info.type < 0 || info.type > 3) {
    // Texts come back as Python objects anyway; the machinery's list
    // reader makes them (and refuses a type it does not know).
    Ref type_code = from_long(info.type);
    Ref list = index_list(*library_ind);
    Ref values = attr::get_list(self, attrname, type_code.get(), list.get());
    Ref array_fn = getattr(np.get(), ZSTR("array"));
    Ref arr_values = call_kw(array_fn.get(), {values.get()}, {{ZSTR("dtype"), ZSTR("object")}});
    return call_method(arr_values.get(), ZSTR("reshape"), shape.get());
  }

  NameText name(attrname);
  auto* model = pointer_of<ZMRmodel>(cmodel.get());
  Ref empty = getattr(np.get(), ZSTR("empty"));
  auto fail = [&](int rc) {
    Ref rc_obj = from_long(rc);
    raise_zemlor_object(rc_obj.get(), self);
  };
  if (info.type == 2) {
    double undefined = zmr_double(ZSTR("UNDEFINED"));
    double inf = zmr_double(ZSTR("INFINITY"));
    Ref float64 = getattr(np.get(), ZSTR("float64"));
    Ref out = call_kw(empty.get(), {shape.get()}, {{ZSTR("dtype"), float64.get()}});
    ArrayBuffer buf(out.get(), true);
    if (buf.count() != static_cast<Py_ssize_t>(count))
      raise(PyExc_ValueError, "the element array changed its size while its indices were read");
    // A fresh array is C-contiguous: the library writes straight into it,
    // turning its infinities into IEEE ones as it copies.
    int rc = ZMRmodule_getdblattrs(model, name.c_str(), static_cast<int>(count),
                                   library_ind ? library_ind->data() : nullptr, first, inf, undefined,
                                   reinterpret_cast<double*>(buf.data()));
    if (rc != 0) fail(rc);
    return out;
  }
  std::vector<int>& ind = *library_ind;
  int len = static_cast<int>(ind.size());
  if (info.type == 0) {
    std::vector<char> values(ind.size());
    int rc = ZMRgetcharattrlist(model, name.c_str(), len, ind.data(), values.data());
    if (rc != 0) fail(rc);
    Ref out = call_kw(empty.get(), {shape.get()}, {{ZSTR("dtype"), ZSTR("U1")}});
    ArrayBuffer buf(out.get(), true);
    std::size_t i = 0;
    for (char ch : values)
      if (static_cast<signed char>(ch) < 0) raise(PyExc_ValueError, "chr() arg not in range(0x110000)");
    buf.for_each([&](char* p) {
      std::uint32_t code = static_cast<unsigned char>(values[i++]);
      std::memcpy(p, &code, sizeof code);
    });
    return out;
  }
  Ref int32 = getattr(np.get(), ZSTR("int32"));
  Ref out = call_kw(empty.get(), {shape.get()}, {{ZSTR("dtype"), int32.get()}});
  ArrayBuffer buf(out.get(), true);
  // A fresh array is C-contiguous: the library writes straight into it.
  int rc = ZMRgetintattrlist(model, name.c_str(), len, ind.data(), reinterpret_cast<int*>(buf.data()));
  if (rc != 0) fail(rc);
  return out;
}

// The new values of a write: one value for every element, a list of
// Python values, or a contiguous float64 array (numbers only).
struct Values {
  enum class Form { repeat, sequence, doubles } form;
  Ref value;
};

Values values_of(PyObject* np, PyObject* self, PyObject* value, int type_code, Py_ssize_t n) {
  if (PyUnicode_Check(value)) return {Values::Form::repeat, Ref::borrow(value)};
  refuse_complex(value, "The attribute value");
  if (is_ndarray(np, value)) {
    if (size_of(value) == 1) {
      Ref item = call_method(value, ZSTR("item"));
      return {Values::Form::repeat, check(PyNumber_Float(item.get()))};
    }
    Ref vshape = shape_of(value);
    Ref shape = getattr(self, ZSTR("shape"));
    if (check_rc(PyObject_RichCompareBool(vshape.get(), shape.get(), Py_EQ)) != 1)
      raise(PyExc_AttributeError, "Shape mismatch");
    Ref dtype = getattr(value, ZSTR("dtype"));
    Ref dkind = getattr(dtype.get(), ZSTR("kind"));
    if (type_code == 2 && PyUnicode_Check(dkind.get()) && PyUnicode_GetLength(dkind.get()) == 1 &&
        std::strchr("biuf", static_cast<int>(PyUnicode_READ_CHAR(dkind.get(), 0))) != nullptr) {
      // Numbers convert to float64 exactly as the writer's float() of each
      // NumPy scalar would, without making one Python object per element.
      Ref contiguous = getattr(np, ZSTR("ascontiguousarray"));
      Ref float64 = getattr(np, ZSTR("float64"));
      return {Values::Form::doubles, call_kw(contiguous.get(), {value}, {{ZSTR("dtype"), float64.get()}})};
    }
    Ref flat = getattr(value, ZSTR("flat"));
    return {Values::Form::sequence, check(PySequence_List(flat.get()))};
  }
  if (is_scalar(value)) return {Values::Form::repeat, check(PyNumber_Float(value))};
  if (is_iterable(value)) {
    Ref items = check(PySequence_List(value));
    Py_ssize_t count = PyList_GET_SIZE(items.get());
    if (count == 1) return {Values::Form::repeat, Ref::borrow(PyList_GET_ITEM(items.get(), 0))};
    Ref shape = getattr(self, ZSTR("shape"));
    if (!PyTuple_Check(shape.get()) || PyTuple_GET_SIZE(shape.get()) != 1 || n != count)
      raise(PyExc_AttributeError, "Shape mismatch");
    return {Values::Form::sequence, std::move(items)};
  }
  raise(PyExc_AttributeError, "Use scalar or ndarray to set attribute");
}

// The writer's conversion of one value to a library double.
double library_double(PyObject* value, double inf) {
  double d;
  if (PyFloat_CheckExact(value)) {
    d = PyFloat_AS_DOUBLE(value);
  } else {
    refuse_complex(value, "The attribute value");
    d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) throw_pending();
  }
  if (std::isinf(d)) return d > 0 ? inf : -inf;
  return d;
}

Ref m_set_attr(Call& c) {
  const MatrixKind& kind = kind_of(c);
  PyObject* self = c[0];
  PyObject* attrname = c[1];
  PyObject* value = c[2];
  Ref np = numpy();
  Ref cmodel = getattr(self, names::cmodel());
  Ref arr = element_array(self, kind);
  // Only a handle without elements has nothing to write; one whose
  // elements lost their model goes on and is refused like any handle of a
  // freed model.
  if (cmodel.get() == Py_None && size_of(arr.get()) == 0) return none();
  attr::Info info = attr::info(self, attrname);
  if (info.size != kind.typeenum) raise_wrong_kind(kind.wrong_kind_set, attrname);
  if (info.settable == 0) {
    Ref text = check(PyUnicode_FromFormat("Attribute '%U' cannot be set", attrname));
    raise_object(PyExc_AttributeError, text.get());
  }
  Py_ssize_t n = size_of(arr.get());
  Values values = values_of(np.get(), self, value, info.type, n);
  const ElementNumbers numbers = element_numbers(arr.get(), kind, info.type);
  const int first = numbers.first;
  std::size_t count = numbers.count;
  std::shared_ptr<std::vector<int>> library_ind = numbers.ind;
  if (values.form == Values::Form::sequence &&
      PyList_GET_SIZE(values.value.get()) < static_cast<Py_ssize_t>(count))
    raise(PyExc_IndexError, "list index out of range");

  if (info.type != 1 && info.type != 2) {
    // Characters and texts take the machinery's list writer.
    Ref list = index_list(*library_ind);
    Ref vals = values.value;
    if (values.form == Values::Form::repeat) {
      vals = check(PyList_New(static_cast<Py_ssize_t>(count)));
      for (std::size_t i = 0; i < count; ++i) {
        Py_INCREF(values.value.get());
        PyList_SET_ITEM(vals.get(), static_cast<Py_ssize_t>(i), values.value.get());
      }
    }
    Ref type_code = from_long(info.type);
    attr::set_list(self, attrname, type_code.get(), list.get(), vals.get());
    return none();
  }

  NameText name(attrname);
  auto* model = pointer_of<ZMRmodel>(cmodel.get());
  int len = static_cast<int>(count);
  int rc = 0;
  if (info.type == 1) {
    std::vector<int> vals(count);
    if (values.form == Values::Form::repeat) {
      int v = to_c_int(values.value.get());
      std::fill(vals.begin(), vals.end(), v);
    } else {
      for (std::size_t i = 0; i < count; ++i)
        vals[i] = to_c_int(PyList_GET_ITEM(values.value.get(), static_cast<Py_ssize_t>(i)));
    }
    rc = ZMRsetintattrlist(model, name.c_str(), len, library_ind->data(), vals.data());
  } else {
    double inf = zmr_double(ZSTR("INFINITY"));
    const int* ind = library_ind ? library_ind->data() : nullptr;
    if (values.form == Values::Form::doubles) {
      // The library takes the array as it is and turns its IEEE
      // infinities into its own as it copies.
      ArrayBuffer buf(values.value.get(), false);
      if (buf.count() < static_cast<Py_ssize_t>(count)) raise(PyExc_AttributeError, "Shape mismatch");
      rc = ZMRmodule_setdblattrs(model, name.c_str(), len, ind, first, inf,
                                 reinterpret_cast<const double*>(buf.data()));
    } else {
      std::vector<double> vals(count);
      if (values.form == Values::Form::repeat) {
        std::fill(vals.begin(), vals.end(), library_double(values.value.get(), inf));
      } else {
        for (std::size_t i = 0; i < count; ++i)
          vals[i] = library_double(PyList_GET_ITEM(values.value.get(), static_cast<Py_ssize_t>(i)), inf);
      }
      rc = ZMRmodule_setdblattrs(model, name.c_str(), len, ind, first, inf, vals.data());
    }
  }
  if (rc != 0) {
    Ref text = attr::error_message(self);
    raise_object(PyExc_AttributeError, text.get());
  }
  return none();
}

Ref m_prefetch(Call& c) {
  Ref cmodel = getattr(c[0], names::cmodel());
  if (cmodel.get() == Py_None) return none();
  attr::prefetch(c[0], c[1]);
  return none();
}

Ref m_shape(Call& c) {
  Ref arr = element_array(c[0], kind_of(c));
  return getattr(arr.get(), ZSTR("shape"));
}
Ref m_size(Call& c) {
  Ref arr = element_array(c[0], kind_of(c));
  return getattr(arr.get(), ZSTR("size"));
}
Ref m_ndim(Call& c) {
  Ref arr = element_array(c[0], kind_of(c));
  return getattr(arr.get(), ZSTR("ndim"));
}
Ref m_typename(Call& c) { return str(kind_of(c).class_name); }
Ref m_typeenum(Call& c) { return from_long(kind_of(c).typeenum); }

// The library's count for the text form; None without a model or once the
// model was freed (no library call then).
Ref library_count(PyObject* self, const MatrixKind& kind) {
  Ref cmodel = getattr(self, names::cmodel());
  if (cmodel.get() == Py_None) return none();
  auto* model = pointer_of<ZMRmodel>(cmodel.get());
  if (model == nullptr) return none();
  int count = 0;
  // The return code is not examined: the count stays 0 when the library
  // cannot give it.
  ZMRgetintattr(model, kind.count_attr, &count);
  return from_long(count);
}

Ref m_count(Call& c) { return library_count(c[0], kind_of(c)); }

Ref m_constraint_repr(Call& c) {
  const MatrixKind& kind = kind_of(c);
  PyObject* self = c[0];
  Ref np = numpy();
  Ref shape = getattr(self, ZSTR("shape"));
  Ref shape_text = check(PyObject_Str(shape.get()));
  const char* update_flag = "";
  const char* removed_flag = "";
  Ref cmodel = getattr(self, names::cmodel());
  if (cmodel.get() != Py_None) {
    long long count = -1;
    if (kind.count_attr != nullptr) {
      Ref n = library_count(self, kind);
      if (n.get() != Py_None) count = PyLong_AsLongLong(n.get());
    }
    Ref arr = element_array(self, kind);
    std::vector<long long> indices = element_indices(arr.get(), kind);
    bool awaiting = false;
    bool removed = false;
    for (long long v : indices) {
      if (v == -1) awaiting = true;
      if (v <= -2) removed = true;
    }
    if (!awaiting && count >= 0)
      for (long long v : indices)
        if (v >= count) awaiting = true;
    if (awaiting) update_flag = " *awaiting model update*";
    if (removed) removed_flag = " (some removed)";
  }
  return check(
      PyUnicode_FromFormat("<%s %U%s%s>", kind.class_name, shape_text.get(), update_flag, removed_flag));
}

Ref m_constraint_fromlist(Call& c) {
  const MatrixKind& kind = kind_of(c);
  PyObject* cls = c[0];
  Ref np = numpy();
  Ref element_class = global(kind.element_class);
  Ref arr = nested_handle_array(np.get(), c[1], element_class.get());
  if (!arr) {
    Ref array_fn = getattr(np.get(), ZSTR("array"));
    arr = call_kw(array_fn.get(), {c[1]}, {{ZSTR("dtype"), ZSTR("O")}});
    require_elements_of_class(arr.get(), kind);
  }
  return call(cls, arr.get());
}

}  // namespace

void add_init_constraint(ClassBuilder& cls, const MatrixKind& kind, const char* param) {
  cls.method(
      {.name = "__init__", .impl = m_init_constraint, .params = {"self", param}, .data = kind_data(kind)});
}
void add_dir(ClassBuilder& cls, const MatrixKind& kind) {
  cls.method({.name = "__dir__", .impl = m_dir, .params = {"self"}, .data = kind_data(kind)});
}
void add_getitem(ClassBuilder& cls, const MatrixKind& kind) {
  cls.method({.name = "__getitem__", .impl = m_getitem, .params = {"self", "obj"}, .data = kind_data(kind)});
}
void add_getattr(ClassBuilder& cls, const MatrixKind& kind) {
  cls.method({.name = "__getattr__", .impl = m_getattr, .params = {"self", "name"}, .data = kind_data(kind)});
}

namespace {

// Each class given special_miss_getattro: the __getattr__ it was built with
// (held, so the address cannot be reused) and the lookup it had before.
struct SpecialMissClass {
  PyObject* klass = nullptr;
  PyObject* hook = nullptr;
  getattrofunc inherited = nullptr;
};
std::array<SpecialMissClass, 4> special_miss_classes{};

// The interpreter's lookup for a class with __getattr__, except that a
// special name missed by the generic lookup is refused at once while the
// class keeps the __getattr__ it was built with, which refuses such names
// with the same AttributeError. NumPy probes each operand of a NumPy
// scalar for four special names, so this miss is on the road of products.
PyObject* special_miss_getattro(PyObject* self, PyObject* name) {
  const SpecialMissClass* entry = nullptr;
  for (const auto& e : special_miss_classes)
    if (e.klass == reinterpret_cast<PyObject*>(Py_TYPE(self))) entry = &e;
  if (entry == nullptr) {
    // A subclass that inherited this slot: the generic hook of the class.
    for (const auto& e : special_miss_classes)
      if (e.klass != nullptr && PyType_IsSubtype(Py_TYPE(self), reinterpret_cast<PyTypeObject*>(e.klass)))
        return e.inherited(self, name);
    return PyObject_GenericGetAttr(self, name);
  }
  if (!PyUnicode_CheckExact(name) || !is_special_name(name)) return entry->inherited(self, name);
  PyObject* found = compat::generic_getattr_quiet(self, name);
  if (found != nullptr || PyErr_Occurred()) return found;
  PyObject* hook = nullptr;
  try {
    hook = type_member(Py_TYPE(self), ZSTR("__getattr__"));
  } catch (const PyErrorSet&) {
    return nullptr;
  }
  if (hook != entry->hook) return entry->inherited(self, name);
  PyErr_SetObject(PyExc_AttributeError, name);
  return nullptr;
}

}  // namespace

void install_special_miss(PyObject* klass) {
  auto* type = reinterpret_cast<PyTypeObject*>(klass);
  for (auto& e : special_miss_classes) {
    if (e.klass != nullptr) continue;
    PyObject* hook = PyDict_GetItemString(compat::type_dict(type), "__getattr__");
    if (hook == nullptr) return;
    e = {klass, Py_NewRef(hook), type->tp_getattro};
    type->tp_getattro = special_miss_getattro;
    return;
  }
}
void add_setattr(ClassBuilder& cls, const MatrixKind& kind) {
  cls.method({.name = "__setattr__",
              .impl = m_setattr,
              .params = {"self", "name", "value"},
              .data = kind_data(kind)});
}
void add_item(ClassBuilder& cls, const MatrixKind& kind, const char* doc) {
  cls.method({.name = "item", .impl = m_item, .params = {"self"}, .doc = doc, .data = kind_data(kind)});
}
void add_tolist(ClassBuilder& cls, const MatrixKind& kind, const char* doc) {
  cls.method({.name = "tolist", .impl = m_tolist, .params = {"self"}, .doc = doc, .data = kind_data(kind)});
}
void add_idxarr(ClassBuilder& cls, const MatrixKind& kind) {
  cls.method({.name = "_idxarr", .impl = m_idxarr, .params = {"self"}, .data = kind_data(kind)});
}
void add_get_attr(ClassBuilder& cls, const MatrixKind& kind, const char* doc) {
  cls.method({.name = "getAttr",
              .impl = m_get_attr,
              .params = {"self", "attrname"},
              .doc = doc,
              .data = kind_data(kind)});
}
void add_set_attr(ClassBuilder& cls, const MatrixKind& kind, const char* doc) {
  cls.method({.name = "setAttr",
              .impl = m_set_attr,
              .params = {"self", "attrname", "value"},
              .doc = doc,
              .data = kind_data(kind)});
}
void add_prefetch(ClassBuilder& cls, const MatrixKind& kind) {
  cls.method({.name = "prefetchAttr",
              .impl = m_prefetch,
              .params = {"self", "attrname"},
              .doc = docs::prefetchAttr,
              .data = kind_data(kind)});
}
void add_shape(ClassBuilder& cls, const MatrixKind& kind, const char* doc) {
  cls.property({.name = "shape", .impl = m_shape, .params = {"self"}, .doc = doc, .data = kind_data(kind)});
}
void add_size(ClassBuilder& cls, const MatrixKind& kind, const char* doc) {
  cls.property({.name = "size", .impl = m_size, .params = {"self"}, .doc = doc, .data = kind_data(kind)});
}
void add_ndim(ClassBuilder& cls, const MatrixKind& kind, const char* doc) {
  cls.property({.name = "ndim", .impl = m_ndim, .params = {"self"}, .doc = doc, .data = kind_data(kind)});
}
void add_typename(ClassBuilder& cls, const MatrixKind& kind) {
  cls.property({.name = "_typename", .impl = m_typename, .params = {"self"}, .data = kind_data(kind)});
}
void add_typeenum(ClassBuilder& cls, const MatrixKind& kind) {
  cls.property({.name = "_typeenum", .impl = m_typeenum, .params = {"self"}, .data = kind_data(kind)});
}
void add_constraint_repr(ClassBuilder& cls, const MatrixKind& kind) {
  cls.method({.name = "__repr__", .impl = m_constraint_repr, .params = {"self"}, .data = kind_data(kind)});
}
void add_count(ClassBuilder& cls, const MatrixKind& kind, const char* method_name) {
  cls.method({.name = method_name, .impl = m_count, .params = {"self"}, .data = kind_data(kind)});
}
void add_constraint_fromlist(ClassBuilder& cls, const MatrixKind& kind, const char* param, const char* doc) {
  cls.classmethod({.name = "fromlist",
                   .impl = m_constraint_fromlist,
                   .params = {"cls", param},
                   .doc = doc,
                   .data = kind_data(kind)});
}

Ref element_text(Call& c) {
  Ref text = check(PyObject_Str(c[0]));
  return check(PyUnicode_FromFormat(" %U", text.get()));
}

Ref reciprocal(PyObject* other) {
  Ref np = numpy();
  Ref one = from_double(1.0);
  if (is_ndarray(np.get(), other)) return check(PyNumber_TrueDivide(one.get(), other));
  Ref sp = check(PyImport_ImportModule("scipy.sparse"));
  Ref issparse = getattr(sp.get(), ZSTR("issparse"));
  Ref sparse = call(issparse.get(), other);
  if (check_rc(PyObject_IsTrue(sparse.get())) == 1) {
    Ref dense = call_method(other, ZSTR("toarray"));
    return check(PyNumber_TrueDivide(one.get(), dense.get()));
  }
  if (expr::is_scalar(other)) {
    Ref f = check(PyNumber_Float(other));
    return check(PyNumber_TrueDivide(one.get(), f.get()));
  }
  return Ref();
}

Ref expression_array_text(PyObject* np, PyObject* arr, Impl element_text, const char* qualname_prefix) {
  Ref formatter = check(PyDict_New());
  Ref text_of =
      make_function({.name = "element_text", .impl = element_text, .params = {"o"}}, qualname_prefix);
  check_rc(PyDict_SetItemString(formatter.get(), "object", text_of.get()));
  Ref printoptions = getattr(np, ZSTR("printoptions"));
  Ref ctx = call_kw(printoptions.get(), {}, {{ZSTR("formatter"), formatter.get()}});
  call_method(ctx.get(), ZSTR("__enter__"));
  Ref text = Ref::steal(PyObject_Repr(arr));
  if (!text) {
    keeping_pending([&] { call_method(ctx.get(), ZSTR("__exit__"), Py_None, Py_None, Py_None); });
    throw_pending();
  }
  call_method(ctx.get(), ZSTR("__exit__"), Py_None, Py_None, Py_None);
  Py_ssize_t len = PyUnicode_GetLength(text.get());
  Py_ssize_t comma = PyUnicode_FindChar(text.get(), ',', 0, len, -1);
  if (comma == -2) throw_pending();
  return check(PyUnicode_Substring(text.get(), 0, comma >= 0 ? comma : len));
}

}  // namespace zemlorpy::matrix
