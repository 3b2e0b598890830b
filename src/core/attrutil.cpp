// Reading and writing solver attributes by name: single values for a model
// or one handle, lists for many elements in one library call, prefetch,
// the attribute names of an element kind, and the library's error text.
#include "attrutil.h"

#include "runtime/compat.h"

#include "capsule.h"
#include "env.h"
#include "names.h"
#include "runtime/function.h"
#include "runtime/module.h"
#include "util.h"

#include <zemlor_c.h>
#include <zemlor_module.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace zemlorpy::attr {

PyObject* bound_getattr = nullptr;
PyObject* bound_setattr = nullptr;

namespace {

// The attribute name as the library takes it: the UTF-8 bytes that
// _stringtobytes gives, held for the duration of one call. A name with a
// NUL byte names no attribute: cut at the NUL it would reach another one.
class Name {
 public:
  Name(PyObject* obj, PyObject* text) {
    Py_ssize_t size = 0;
    if (PyUnicode_CheckExact(text)) {
      text_ = PyUnicode_AsUTF8AndSize(text, &size);
      if (text_ == nullptr) throw_pending();
    } else {
      bytes_ = string_to_bytes(text);
      if (!PyBytes_Check(bytes_.get()))
        raise_format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(bytes_.get())->tp_name);
      text_ = PyBytes_AS_STRING(bytes_.get());
      size = PyBytes_GET_SIZE(bytes_.get());
    }
    if (std::strlen(text_) != static_cast<std::size_t>(size)) raise_no_such_attribute(obj, text);
  }
  const char* c_str() const { return text_; }

 private:
  Ref bytes_;
  const char* text_ = nullptr;
};

ZMRmodel* model_of(PyObject* obj) {
  Ref cmodel = getattr(obj, names::cmodel());
  return pointer_of<ZMRmodel>(cmodel.get());
}

// The model for a list read or write, read when the call is made: the
// elements' conversion before it may have run Python code, and another
// thread with it that disposed of the model.
ZMRmodel* live_model_of(PyObject* obj) {
  ZMRmodel* model = model_of(obj);
  if (model == nullptr) raise_zemlor(0, "Model has already been freed");
  return model;
}

bool is_model(PyObject* obj) {
  PyObject* cls = PyDict_GetItemWithError(module_dict(), ZSTR("Model"));
  if (cls == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    return false;
  }
  return check_rc(PyObject_IsInstance(obj, cls)) == 1;
}

double zmr_double(PyObject* name) {
  Ref value = zmr_constant(name);
  double d = PyFloat_AsDouble(value.get());
  if (d == -1.0 && PyErr_Occurred()) throw_pending();
  return d;
}

// The writing side of the infinity mapping for one value: IEEE infinities
// become the library's; every other value converts as float() would.
double double_to_library(PyObject* value) {
  if (PyFloat_CheckExact(value)) {
    double d = PyFloat_AS_DOUBLE(value);
    if (std::isinf(d)) return d > 0 ? zmr_double(ZSTR("INFINITY")) : -zmr_double(ZSTR("INFINITY"));
    return d;
  }
  static PyObject* const pos_inf = PyFloat_FromDouble(std::numeric_limits<double>::infinity());
  static PyObject* const neg_inf = PyFloat_FromDouble(-std::numeric_limits<double>::infinity());
  if (check_rc(PyObject_RichCompareBool(value, pos_inf, Py_EQ)) == 1) return zmr_double(ZSTR("INFINITY"));
  if (check_rc(PyObject_RichCompareBool(value, neg_inf, Py_EQ)) == 1) return -zmr_double(ZSTR("INFINITY"));
  refuse_complex(value, "The attribute value");
  double d = PyFloat_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) throw_pending();
  return d;
}

Ref typename_of(PyObject* obj) { return getattr(obj, ZSTR("_typename")); }

// An AttributeError about an attribute that exists but cannot be read or
// written now. Its name and obj are set (to None) before it leaves, so
// that the interpreter neither fills them in nor appends a "Did you mean"
// hint naming another attribute, as if this one were misspelt.
[[noreturn]] void raise_unavailable(PyObject* text) {
  Ref exc = check(PyObject_CallOneArg(PyExc_AttributeError, text));
  check_rc(PyObject_SetAttrString(exc.get(), "name", Py_None));
  check_rc(PyObject_SetAttrString(exc.get(), "obj", Py_None));
  raise_object(PyExc_AttributeError, exc.get());
}

[[noreturn]] void raise_attribute_text(const char* format, PyObject* attrname) {
  Ref text = check(PyUnicode_FromFormat(format, attrname));
  raise_unavailable(text.get());
}

// The library's refusal `rc` of an attribute call on `obj`, with its text:
// an AttributeError, but for a call that failed for want of memory or
// threads, or on a fault of the library, which says nothing of the
// attribute (hasattr() would answer False): those are ZemlorErrors.
[[noreturn]] void raise_library_text(PyObject* obj, int rc) {
  if (rc == ZMR_ERROR_OUT_OF_MEMORY || rc == ZMR_ERROR_INTERNAL) {
    Ref code = from_long(rc);
    raise_zemlor_object(code.get(), obj);
  }
  Ref text = error_message(obj);
  raise_unavailable(text.get());
}

Ref char_to_python(char c) {
  int code = static_cast<signed char>(c);
  if (code < 0) raise(PyExc_ValueError, "chr() arg not in range(0x110000)");
  return check(PyUnicode_FromOrdinal(code));
}

Ref text_to_python(const char* text) {
  if (text == nullptr) return str("");
  return check(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), nullptr));
}

// A handle that a disposed model detached holds no model (None, with the
// -1 that a handle awaiting an update also holds): saying it was not yet
// added would send the reader looking for a missing update.
bool model_gone(PyObject* obj) {
  Ref cmodel = Ref::steal(PyObject_GetAttr(obj, names::cmodel()));
  if (!cmodel) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
    PyErr_Clear();
    return false;
  }
  return cmodel.get() == Py_None;
}

// A handle's element number, refused while it awaits an update or after it
// was removed.
int live_cindex(PyObject* obj) {
  long long ci = cindex_of(obj);
  if (ci == -1 && model_gone(obj)) raise_zemlor(0, "Model has already been freed");
  if (ci == -1) {
    Ref name = typename_of(obj);
    Ref text = check(PyUnicode_FromFormat("%S has not yet been added to the model", name.get()));
    raise_zemlor(0, text.get());
  }
  if (ci < -1) {
    Ref name = typename_of(obj);
    Ref text = check(PyUnicode_FromFormat("%S was removed from the model", name.get()));
    raise_zemlor(0, text.get());
  }
  Ref number = from_long(ci);
  return to_c_int(number.get());
}

void require_kind(PyObject* obj, PyObject* attrname, int kind) {
  Ref typeenum = getattr(obj, ZSTR("_typeenum"));
  Ref expected = from_long(kind);
  if (check_rc(PyObject_RichCompareBool(expected.get(), typeenum.get(), Py_NE)) == 1)
    raise_no_such_attribute(obj, attrname);
}

// The item at position i of a sequence, by the object's own indexing.
Ref item_at(PyObject* seq, Py_ssize_t i) {
  if (PyList_CheckExact(seq) || PyTuple_CheckExact(seq)) return check(PySequence_GetItem(seq, i));
  Ref key = from_long(i);
  return check(PyObject_GetItem(seq, key.get()));
}

// The data-type code, compared with 0, 1, 2 and 3 in that order by Python
// equality; -1 for none of them.
int type_code(PyObject* attrtype) {
  for (int code = 0; code <= 3; ++code) {
    Ref candidate = from_long(code);
    if (check_rc(PyObject_RichCompareBool(attrtype, candidate.get(), Py_EQ)) == 1) return code;
  }
  return -1;
}

// Grown item by item: the length an object reports is not trusted to size
// storage before its items are read (a lying __len__ would ask for
// gigabytes, then fail at the first missing item).
std::vector<int> index_array(PyObject* indices, Py_ssize_t n) {
  std::vector<int> out;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = item_at(indices, i);
    out.push_back(to_c_int(item.get()));
  }
  return out;
}

// One character of a character list write, as ord() would take it.
char list_char(PyObject* value) {
  long code;
  if (PyUnicode_Check(value)) {
    Py_ssize_t len = PyUnicode_GET_LENGTH(value);
    if (len != 1)
      raise_format(PyExc_ValueError,
                   "only single character unicode strings can be converted to Py_UCS4, got length %zd", len);
    code = static_cast<long>(PyUnicode_READ_CHAR(value, 0));
    // A character beyond one byte has no library code; cutting it to its
    // low byte would silently make another variable type.
    if (code >= 256)
      raise_format(PyExc_ValueError, "character code %ld is beyond the range 0 to 255 the library takes",
                   code);
  } else if (PyBytes_Check(value) || PyByteArray_Check(value)) {
    Py_ssize_t len = PyBytes_Check(value) ? PyBytes_GET_SIZE(value) : PyByteArray_GET_SIZE(value);
    if (len != 1)
      raise_format(PyExc_TypeError, "ord() expected a character, but string of length %zd found", len);
    const char* data = PyBytes_Check(value) ? PyBytes_AS_STRING(value) : PyByteArray_AS_STRING(value);
    code = static_cast<unsigned char>(data[0]);
  } else {
    raise_format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found",
                 Py_TYPE(value)->tp_name);
  }
  return static_cast<char>(static_cast<unsigned char>(code & 0xFF));
}

}  // namespace

[[noreturn]] void raise_no_such_attribute(PyObject* obj, PyObject* attrname) {
  Ref name = typename_of(obj);
  Ref text = check(PyUnicode_FromFormat("'zemlorpy.%S' object has no attribute '%S'", name.get(), attrname));
  raise_object(PyExc_AttributeError, text.get());
}

namespace {

// The library answers ZMRgetattrinfo from its static table whatever the
// model: the answer for a name object is kept, so that a read of one
// element asks the library to look the name up once instead of twice.
struct KnownInfo {
  PyObject* name = nullptr;  // a str, held (never released at exit)
  Info info{};
  int number = -1;  // of a double attribute, once asked: its library number
};
std::array<KnownInfo, 16> known_infos;

// The slot kept for a name object, or null when the name is not a plain str.
KnownInfo* known_slot(PyObject* attrname) {
  if (!PyUnicode_CheckExact(attrname)) return nullptr;
  return &known_infos[(reinterpret_cast<std::uintptr_t>(attrname) >> 4) % known_infos.size()];
}

Info query_info(PyObject* obj, ZMRmodel* model, const Name& name, PyObject* attrname) {
  Info in{};
  if (ZMRgetattrinfo(model, name.c_str(), &in.type, &in.size, &in.settable) != 0)
    raise_no_such_attribute(obj, attrname);
  return in;
}

// query_info for the read of one handle's element, which asks the library
// for the name's information once per name object.
Info element_info(PyObject* obj, ZMRmodel* model, const Name& name, PyObject* attrname) {
  KnownInfo* slot = known_slot(attrname);
  if (slot != nullptr && slot->name == attrname) return slot->info;
  Info in{};
  if (ZMRgetattrinfo(model, name.c_str(), &in.type, &in.size, &in.settable) != 0)
    raise_no_such_attribute(obj, attrname);
  if (slot != nullptr) {
    PyObject* old = slot->name;
    slot->name = Py_NewRef(attrname);
    slot->info = in;
    slot->number = -1;
    Py_XDECREF(old);
  }
  return in;
}

// The library number of a double element attribute whose information
// element_info just gave, asked once per name object: a read by number
// does no text work in the library.
int double_number(PyObject* obj, PyObject* attrname, ZMRmodel* model, const Name& name) {
  KnownInfo* slot = known_slot(attrname);
  if (slot != nullptr && slot->name == attrname && slot->number >= 0) return slot->number;
  int number = -1;
  if (int rc = ZMRmodule_dblattrnumber(model, name.c_str(), &number)) raise_library_text(obj, rc);
  if (slot != nullptr && slot->name == attrname) slot->number = number;
  return number;
}

Ref read_double(PyObject* obj, ZMRmodel* model, int number, int element) {
  double v = 0.0;
  if (int rc = ZMRmodule_getdblattrelement(model, number, element, &v)) raise_library_text(obj, rc);
  return double_from_library(v);
}

}  // namespace

namespace {
Ref read_element(PyObject* obj, PyObject* attrname, ZMRmodel* model, const Name& name, const Info& in,
                 int element);
}  // namespace

Info info(PyObject* obj, PyObject* attrname) {
  Name name(obj, attrname);
  return query_info(obj, model_of(obj), name, attrname);
}

namespace {

// ZMR.UNDEFINED and ZMR.INFINITY as the module's ZMR class holds them now.
// They are plain class attributes that a program may change: the values
// read are kept only while ZMR is the same class and its version tag (which
// the interpreter renews on every change of a class attribute) stands.
struct Limits {
  double undefined;
  double inf;
};

Limits library_limits() {
  static PyObject* seen_class = nullptr;  // held, never released at exit
  static unsigned int seen_tag = 0;
  static Limits seen{};
  static KeptGlobal kept_zmr;
  Ref zmr = kept_global(kept_zmr, ZSTR("ZMR"));
  auto* type = PyType_Check(zmr.get()) ? reinterpret_cast<PyTypeObject*>(zmr.get()) : nullptr;
  if (type != nullptr && zmr.get() == seen_class && compat::type_version(type) != 0 &&
      compat::type_version(type) == seen_tag)
    return seen;
  auto constant = [&](PyObject* name) {
    Ref v = getattr(zmr.get(), name);
    double d = PyFloat_AsDouble(v.get());
    if (d == -1.0 && PyErr_Occurred()) throw_pending();
    return d;
  };
  Limits now{constant(ZSTR("UNDEFINED")), constant(ZSTR("INFINITY"))};
  // The reads above gave the class a tag if it had none.
  if (type != nullptr && compat::type_version(type) != 0) {
    PyObject* old = seen_class;
    seen_class = Py_NewRef(zmr.get());
    seen_tag = compat::type_version(type);
    seen = now;
    Py_XDECREF(old);
  }
  return now;
}

}  // namespace

Ref double_from_library(double value) {
  Limits limits = library_limits();
  if (value == limits.undefined) return from_double(value);
  double inf = limits.inf;
  if (value >= inf) return from_double(std::numeric_limits<double>::infinity());
  if (value <= -inf) return from_double(-std::numeric_limits<double>::infinity());
  return from_double(value);
}

Ref get(PyObject* obj, PyObject* attrname) {
  Name name(obj, attrname);
  ZMRmodel* model = model_of(obj);
  Info in = query_info(obj, model, name, attrname);
  int rc = 0;
  if (is_model(obj)) {
    switch (in.type) {
      case 1: {
        int v = 0;
        rc = ZMRgetintattr(model, name.c_str(), &v);
        if (rc == 0) return from_long(v);
        break;
      }
      case 2: {
        double v = 0.0;
        rc = ZMRgetdblattr(model, name.c_str(), &v);
        if (rc == 0) return double_from_library(v);
        break;
      }
      case 3: {
        char* v = nullptr;
        rc = ZMRgetstrattr(model, name.c_str(), &v);
        if (rc == 0) return text_to_python(v);
        break;
      }
      default:
        // No model-level character attribute exists, nor any other code:
        // such a read has nothing to return.
        raise_no_such_attribute(obj, attrname);
    }
    raise_library_text(obj, rc);
  }

  int element = live_cindex(obj);
  require_kind(obj, attrname, in.size);
  return read_element(obj, attrname, model, name, in, element);
}

Ref get_element(PyObject* obj, PyObject* attrname, ZMRmodel* model, int element_kind, int element) {
  // A double attribute read before through this very name object needs no
  // text work at all: its information and library number are kept.
  if (KnownInfo* slot = known_slot(attrname);
      slot != nullptr && slot->name == attrname && slot->number >= 0) {
    if (slot->info.size != element_kind) raise_no_such_attribute(obj, attrname);
    return read_double(obj, model, slot->number, element);
  }
  Name name(obj, attrname);
  Info in = element_info(obj, model, name, attrname);
  if (in.size != element_kind) raise_no_such_attribute(obj, attrname);
  if (in.type == 2) return read_double(obj, model, double_number(obj, attrname, model, name), element);
  return read_element(obj, attrname, model, name, in, element);
}

namespace {

Ref read_element(PyObject* obj, PyObject* attrname, ZMRmodel* model, const Name& name, const Info& in,
                 int element) {
  int rc = 0;
  switch (in.type) {
    case 0: {
      char v = 0;
      rc = ZMRgetcharattrelement(model, name.c_str(), element, &v);
      if (rc == 0) return char_to_python(v);
      break;
    }
    case 1: {
      int v = 0;
      rc = ZMRgetintattrelement(model, name.c_str(), element, &v);
      if (rc == 0) return from_long(v);
      break;
    }
    case 2: {
      double v = 0.0;
      rc = ZMRgetdblattrelement(model, name.c_str(), element, &v);
      if (rc == 0) return double_from_library(v);
      break;
    }
    case 3: {
      char* v = nullptr;
      rc = ZMRgetstrattrelement(model, name.c_str(), element, &v);
      if (rc == 0) return text_to_python(v);
      break;
    }
    default:
      raise_no_such_attribute(obj, attrname);
  }
  raise_library_text(obj, rc);
}

}  // namespace

namespace {

void write(PyObject* obj, PyObject* attrname, const Name& name, ZMRmodel* model, const Info& in,
           bool model_level, int element, PyObject* newval);

}  // namespace

void set(PyObject* obj, PyObject* attrname, PyObject* newval) {
  Name name(obj, attrname);
  ZMRmodel* model = model_of(obj);
  Info in = query_info(obj, model, name, attrname);
  bool model_level = is_model(obj);
  int element = 0;
  if (!model_level) {
    element = live_cindex(obj);
    require_kind(obj, attrname, in.size);
    if (in.settable == 0) raise_attribute_text("Attribute '%S' cannot be set", attrname);
  }
  write(obj, attrname, name, model, in, model_level, element, newval);
}

void set_element(PyObject* obj, PyObject* attrname, ZMRmodel* model, int element_kind, int element,
                 PyObject* newval) {
  Name name(obj, attrname);
  // The information of a name written or read before is kept.
  Info in = element_info(obj, model, name, attrname);
  if (in.size != element_kind) raise_no_such_attribute(obj, attrname);
  if (in.settable == 0) raise_attribute_text("Attribute '%S' cannot be set", attrname);
  write(obj, attrname, name, model, in, false, element, newval);
}

namespace {

// The write of set() once the element and the attribute's information are
// known and checked.
void write(PyObject* obj, PyObject* attrname, const Name& name, ZMRmodel* model, const Info& in,
           bool model_level, int element, PyObject* newval) {
  // The value's conversion may run Python code, and another thread with it
  // that disposes of the model: the model is read again for the call. That
  // of an exact float or int runs none.
  const bool plain_number = PyFloat_CheckExact(newval) || PyLong_CheckExact(newval);
  auto model_now = [&] {
    if (plain_number) return model;
    ZMRmodel* now = model_of(obj);
    if (now == nullptr && model != nullptr) raise_zemlor(0, "Model has already been freed");
    return now;
  };
  int rc = 0;
  switch (in.type) {
    case 0: {
      if (model_level) raise_no_such_attribute(obj, attrname);
      if (!PyUnicode_Check(newval)) raise_attribute_text("Attribute '%S' takes character value", attrname);
      if (PyUnicode_GET_LENGTH(newval) == 0) raise(PyExc_IndexError, "string index out of range");
      Py_UCS4 code = PyUnicode_READ_CHAR(newval, 0);
      // A character beyond one byte has no library code; its low byte would
      // silently stand for another one.
      if (code >= 256) raise_attribute_text("Attribute '%S' takes character value", attrname);
      char c = static_cast<char>(static_cast<unsigned char>(code));
      rc = ZMRsetcharattrelement(model_now(), name.c_str(), element, c);
      break;
    }
    case 1: {
      if (!PyLong_Check(newval)) raise_attribute_text("Attribute '%S' takes integer value", attrname);
      int v = to_c_int(newval);
      rc = model_level ? ZMRsetintattr(model_now(), name.c_str(), v)
                       : ZMRsetintattrelement(model_now(), name.c_str(), element, v);
      break;
    }
    case 2: {
      // Before the scalar test, whose float() would only warn of a complex number.
      refuse_complex(newval, "The attribute value");
      if (!is_scalar(newval)) raise_attribute_text("Attribute '%S' takes double value", attrname);
      double v = double_to_library(newval);
      rc = model_level ? ZMRsetdblattr(model_now(), name.c_str(), v)
                       : ZMRsetdblattrelement(model_now(), name.c_str(), element, v);
      break;
    }
    case 3: {
      if (!PyUnicode_Check(newval)) raise_attribute_text("Attribute '%S' takes string value", attrname);
      Ref bytes = string_to_bytes(newval);
      const char* v = library_text(bytes.get());
      rc = model_level ? ZMRsetstrattr(model_now(), name.c_str(), v)
                       : ZMRsetstrattrelement(model_now(), name.c_str(), element, v);
      break;
    }
    default:
      raise_no_such_attribute(obj, attrname);
  }
  if (rc != 0) raise_library_text(obj, rc);
}

}  // namespace

Ref get_list(PyObject* obj, PyObject* attrname, PyObject* attrtype, PyObject* indices) {
  Name name(obj, attrname);
  Py_ssize_t n = check_size(PyObject_Size(indices));
  std::vector<int> ind = index_array(indices, n);
  int code = type_code(attrtype);
  if (code < 0) raise_attribute_text("Attribute '%S' has an unknown data type", attrname);
  return get_list(obj, attrname, code, ind);
}

Ref get_list(PyObject* obj, PyObject* attrname, int code, const std::vector<int>& ind) {
  Name name(obj, attrname);
  if (code < 0 || code > 3) raise_attribute_text("Attribute '%S' has an unknown data type", attrname);
  const auto n = static_cast<Py_ssize_t>(ind.size());
  if (n > std::numeric_limits<int>::max()) raise(PyExc_OverflowError, "value too large to convert to int");
  ZMRmodel* model = live_model_of(obj);
  int len = static_cast<int>(n);
  // The list readers only read the numbers; their C signature is not const.
  int* numbers = const_cast<int*>(ind.data());
  Ref result = check(PyList_New(n));
  auto fill = [&](auto&& convert) {
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(result.get(), i, convert(i).release());
  };
  auto fail = [&](int rc) {
    Ref rc_obj = from_long(rc);
    raise_zemlor_object(rc_obj.get(), obj);
  };
  switch (code) {
    case 0: {
      std::vector<char> values(ind.size());
      int rc = ZMRgetcharattrlist(model, name.c_str(), len, numbers, values.data());
      if (rc != 0) fail(rc);
      fill([&](Py_ssize_t i) { return char_to_python(values[static_cast<std::size_t>(i)]); });
      break;
    }
    case 1: {
      std::vector<int> values(ind.size());
      int rc = ZMRgetintattrlist(model, name.c_str(), len, numbers, values.data());
      if (rc != 0) fail(rc);
      fill([&](Py_ssize_t i) { return from_long(values[static_cast<std::size_t>(i)]); });
      break;
    }
    case 2: {
      std::vector<double> values(ind.size());
      int rc = ZMRgetdblattrlist(model, name.c_str(), len, numbers, values.data());
      if (rc != 0) fail(rc);
      double undefined = zmr_double(ZSTR("UNDEFINED"));
      double inf = zmr_double(ZSTR("INFINITY"));
      fill([&](Py_ssize_t i) {
        double v = values[static_cast<std::size_t>(i)];
        if (v != undefined) {
          if (v >= inf)
            v = std::numeric_limits<double>::infinity();
          else if (v <= -inf)
            v = -std::numeric_limits<double>::infinity();
        }
        return from_double(v);
      });
      break;
    }
    case 3: {
      std::vector<char*> values(ind.size(), nullptr);
      int rc = ZMRgetstrattrlist(model, name.c_str(), len, numbers, values.data());
      if (rc != 0) fail(rc);
      fill([&](Py_ssize_t i) { return text_to_python(values[static_cast<std::size_t>(i)]); });
      break;
    }
  }
  return result;
}

void set_list(PyObject* obj, PyObject* attrname, PyObject* attrtype, PyObject* indices, PyObject* newval) {
  Name name(obj, attrname);
  Py_ssize_t n = check_size(PyObject_Size(indices));
  std::vector<int> ind = index_array(indices, n);
  int code = type_code(attrtype);
  if (code < 0) return;
  if (n > std::numeric_limits<int>::max()) raise(PyExc_OverflowError, "value too large to convert to int");
  int len = static_cast<int>(n);
  const std::size_t count = ind.size();
  int rc = 0;
  // Every value is converted before the one library call, so the library
  // gets a complete request or none.
  switch (code) {
    case 0: {
      std::vector<char> values(count);
      for (std::size_t i = 0; i < count; ++i) {
        Ref v = item_at(newval, static_cast<Py_ssize_t>(i));
        values[i] = list_char(v.get());
      }
      rc = ZMRsetcharattrlist(live_model_of(obj), name.c_str(), len, ind.data(), values.data());
      break;
    }
    case 1: {
      std::vector<int> values(count);
      for (std::size_t i = 0; i < count; ++i) {
        Ref v = item_at(newval, static_cast<Py_ssize_t>(i));
        values[i] = to_c_int(v.get());
      }
      rc = ZMRsetintattrlist(live_model_of(obj), name.c_str(), len, ind.data(), values.data());
      break;
    }
    case 2: {
      std::vector<double> values(count);
      for (std::size_t i = 0; i < count; ++i) {
        Ref v = item_at(newval, static_cast<Py_ssize_t>(i));
        values[i] = double_to_library(v.get());
      }
      rc = ZMRsetdblattrlist(live_model_of(obj), name.c_str(), len, ind.data(), values.data());
      break;
    }
    case 3: {
      // The encodings stay alive in this list until the library returns.
      Ref encoded = check(PyList_New(0));
      Ref iterator = check(PyObject_GetIter(newval));
      while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        Ref bytes = string_to_bytes(item.get());
        check_rc(PyList_Append(encoded.get(), bytes.get()));
      }
      if (PyErr_Occurred()) throw_pending();
      std::vector<char*> values(count, nullptr);
      for (std::size_t i = 0; i < count; ++i) {
        Ref bytes = check(PySequence_GetItem(encoded.get(), static_cast<Py_ssize_t>(i)));
        library_text(bytes.get());  // refuses a NUL byte inside the text
        values[i] = PyBytes_AS_STRING(bytes.get());
      }
      rc = ZMRsetstrattrlist(live_model_of(obj), name.c_str(), len, ind.data(), values.data());
      break;
    }
  }
  if (rc != 0) raise_library_text(obj, rc);
}

void prefetch(PyObject* obj, PyObject* attrname) {
  Name name(obj, attrname);
  ZMRmodel* model = model_of(obj);
  Info in = query_info(obj, model, name, attrname);
  if (!is_model(obj)) require_kind(obj, attrname, in.size);
  if (int rc = ZMRprefetchattr(model, name.c_str())) raise_library_text(obj, rc);
}

Ref error_message(PyObject* obj) {
  // A holder that cannot give its capsule counts as having none; only
  // interrupts and exits keep unwinding.
  auto read_opt = [](PyObject* o, PyObject* field) -> Ref {
    Ref value = Ref::steal(PyObject_GetAttr(o, field));
    if (value) return value;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
    PyErr_Clear();
    return Ref{};
  };
  if (Ref cmodel = read_opt(obj, names::cmodel())) return model_error_text(capsule_pointer(cmodel.get()));
  if (Ref cenv = read_opt(obj, names::cenv())) return env_error_text(capsule_pointer(cenv.get()));
  return str("");
}

Ref names(PyObject* cmodel, PyObject* kind) {
  ZMRmodel* model = pointer_of<ZMRmodel>(cmodel);
  int count = ZMRgetnumattributes(model);
  Ref result = check(PyList_New(0));
  for (int i = 0; i < count; ++i) {
    char* name = nullptr;
    // A name or kind the library cannot give is left out.
    if (ZMRgetattrname(model, i, &name) != 0 || name == nullptr) continue;
    Ref text = text_to_python(name);
    int size = 0;
    if (ZMRgetattrinfo(model, name, nullptr, &size, nullptr) != 0) continue;
    Ref size_obj = from_long(size);
    if (check_rc(PyObject_RichCompareBool(size_obj.get(), kind, Py_EQ)) == 1)
      check_rc(PyList_Append(result.get(), text.get()));
  }
  return result;
}

}  // namespace zemlorpy::attr

namespace zemlorpy {

Ref make_attrlist_function() {
  return make_function({.name = "_attrlist",
                        .impl = [](Call& c) { return attr::names(c[0], c[1]); },
                        .params = {"cmodel", "type"}});
}

ZEMLORPY_TOPIC(attrutil) {
  auto bind_function = [](FunctionDef def) {
    std::string name = def.name;
    auto where = def.where;
    Ref f = make_function(std::move(def));
    bind(name.c_str(), f.get(), where);
  };
  bind_function(
      {.name = "_geterrormsg", .impl = [](Call& c) { return attr::error_message(c[0]); }, .params = {"obj"}});
  bind_function({.name = "_getattrinfo",
                 .impl =
                     [](Call& c) {
                       attr::Info in = attr::info(c[0], c[1]);
                       Ref type = from_long(in.type);
                       Ref size = from_long(in.size);
                       Ref settable = from_long(in.settable);
                       return tuple({type.get(), size.get(), settable.get()});
                     },
                 .params = {"obj", "attrname"}});
  {
    Ref f = make_function({.name = "_getattr",
                           .impl = [](Call& c) { return attr::get(c[0], c[1]); },
                           .params = {"obj", "attrname"}});
    bind("_getattr", f.get());
    attr::bound_getattr = f.release();
  }
  bind_function({.name = "_gettypedattrlist",
                 .impl = [](Call& c) { return attr::get_list(c[0], c[1], c[2], c[3]); },
                 .params = {"obj", "attrname", "attrtype", "inputlist"}});
  {
    Ref f = make_function({.name = "_setattr",
                           .impl =
                               [](Call& c) {
                                 attr::set(c[0], c[1], c[2]);
                                 return none();
                               },
                           .params = {"obj", "attrname", "newval"}});
    bind("_setattr", f.get());
    attr::bound_setattr = f.release();
  }
  bind_function({.name = "_settypedattrlist",
                 .impl =
                     [](Call& c) {
                       attr::set_list(c[0], c[1], c[2], c[3], c[4]);
                       return none();
                     },
                 .params = {"obj", "attrname", "attrtype", "indlist", "newval"}});
  bind_function({.name = "_prefetchattr",
                 .impl =
                     [](Call& c) {
                       attr::prefetch(c[0], c[1]);
                       return none();
                     },
                 .params = {"obj", "attrname"}});
}

}  // namespace zemlorpy
