// Variables: addVar, addVars, and the element names and keyword lists of the
// indexed builders (Model.__indexname and the nested class __listify).
#include "model_build.h"

#include "capsule.h"
#include "docs/build_docs.h"
#include "expr_impl.h"
#include "index_cache.h"
#include "runtime/compat.h"
#include "model.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "util.h"

#include <zemlor_c.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace zemlorpy::build {

namespace {

[[noreturn]] void raise_assertion() {
  PyErr_SetNone(PyExc_AssertionError);
  throw_pending();
}

// The key text of one element: a text key whole, any other key's items
// joined by ",", and the text of the whole key when it is no iterable.
Ref key_text(PyObject* index) {
  if (PyUnicode_Check(index) && assertions_enabled()) return check(PyObject_Str(index));
  if (PyLong_CheckExact(index)) return check(PyObject_Str(index));
  Ref parts = check(PyList_New(0));
  Ref it = Ref::steal(PyObject_GetIter(index));
  if (!it) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
    PyErr_Clear();
    return check(PyObject_Str(index));
  }
  for (;;) {
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) break;
    Ref text = Ref::steal(PyObject_Str(item.get()));
    if (!text) break;
    check_rc(PyList_Append(parts.get(), text.get()));
  }
  if (PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
    PyErr_Clear();
    return check(PyObject_Str(index));
  }
  Ref comma = str(",");
  return check(PyUnicode_Join(comma.get(), parts.get()));
}

}  // namespace

Ref index_name(PyObject* name, PyObject* index) {
  if (!truthy(name)) return str("");
  Ref base = check(PyObject_Str(name));
  Ref key = key_text(index);
  return check(PyUnicode_FromFormat("%U[%U]", base.get(), key.get()));
}

namespace {

ZEMLORPY_MODEL_MEMBER("__indexname", index_name_impl, nullptr, .kind = static_method,
                      .params = {"name", "index"});
Ref index_name_impl(Call& c) {
  PyObject *name = c[0], *index = c[1];
  return index_name(name, index);
}

// ---- the nested class __listify ----

// The keys of the index arguments: one argument's items unchanged, or the
// Cartesian product of several (first slowest) as flat tuples.
Ref keys_of(PyObject* args) {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (nargs == 0) raise(PyExc_IndexError, "tuple index out of range");
  Ref builtin_range = Ref::borrow(reinterpret_cast<PyObject*>(&PyRange_Type));
  std::vector<Ref> pools;
  pools.reserve(static_cast<std::size_t>(nargs));
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    PyObject* a = PyTuple_GET_ITEM(args, i);
    if (PyLong_CheckExact(a)) {
      // range() of a negative count is empty: a call that adds nothing
      // would hide the caller's error.
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(a, &overflow);
      if (v == -1 && PyErr_Occurred()) throw_pending();
      if (v < 0 || overflow < 0) raise_format(PyExc_ValueError, "Negative count %R in addVars()", a);
    }
    Ref source = PyLong_CheckExact(a) ? call(builtin_range.get(), a) : Ref::borrow(a);
    pools.push_back(check(PySequence_List(source.get())));
  }
  if (nargs == 1) return pools[0];
  Ref keys = check(PyList_New(0));
  std::vector<Py_ssize_t> at(static_cast<std::size_t>(nargs), 0);
  for (const Ref& p : pools)
    if (PyList_GET_SIZE(p.get()) == 0) return keys;
  for (;;) {
    Ref key = check(PyList_New(0));
    for (std::size_t k = 0; k < pools.size(); ++k) {
      PyObject* component = PyList_GET_ITEM(pools[k].get(), at[k]);
      if (PyTuple_CheckExact(component)) {
        for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(component); ++j)
          check_rc(PyList_Append(key.get(), PyTuple_GET_ITEM(component, j)));
      } else {
        check_rc(PyList_Append(key.get(), component));
      }
    }
    Ref as_tuple = check(PyList_AsTuple(key.get()));
    check_rc(PyList_Append(keys.get(), as_tuple.get()));
    std::size_t k = pools.size();
    while (k > 0) {
      --k;
      if (++at[k] < PyList_GET_SIZE(pools[k].get())) break;
      at[k] = 0;
      if (k == 0) return keys;
    }
  }
}

Ref repeated(PyObject* value, Py_ssize_t n) {
  Ref out = check(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_INCREF(value);
    PyList_SET_ITEM(out.get(), i, value);
  }
  return out;
}

// flatten(x): equally nested items become the flat list of their leaves;
// texts are leaves, and a level with a non-iterable item stays as it is.
Ref flatten(Ref x) {
  for (;;) {
    Py_ssize_t n = PyList_GET_SIZE(x.get());
    for (Py_ssize_t i = 0; i < n; ++i)
      if (PyUnicode_Check(PyList_GET_ITEM(x.get(), i))) return x;
    Ref y = check(PyList_New(0));
    bool stop = false;
    for (Py_ssize_t i = 0; i < n && !stop; ++i) {
      Ref it = Ref::steal(PyObject_GetIter(PyList_GET_ITEM(x.get(), i)));
      if (!it) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
        PyErr_Clear();
        stop = true;
        break;
      }
      for (;;) {
        Ref item = Ref::steal(PyIter_Next(it.get()));
        if (!item) break;
        check_rc(PyList_Append(y.get(), item.get()));
      }
      if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
        PyErr_Clear();
        stop = true;
      }
    }
    if (stop) return x;
    int same = PyObject_RichCompareBool(y.get(), x.get(), Py_EQ);
    if (same < 0) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
      PyErr_Clear();
      return x;
    }
    if (same == 1) return x;
    x = y;
  }
}

// listify(arg, default) over the keys and keywords of one call.
Ref listify(PyObject* index, PyObject* kwargs, PyObject* arg, PyObject* dflt) {
  PyObject* value = PyDict_GetItemWithError(kwargs, arg);
  if (value == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    value = dflt;
  }
  Ref keep = Ref::borrow(value);
  Py_ssize_t n = PyList_GET_SIZE(index);
  if (PyDict_Check(value)) {
    Ref out = check(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* key = PyList_GET_ITEM(index, i);
      Ref v;
      if (PyDict_CheckExact(value)) {
        PyObject* found = PyDict_GetItemWithError(value, key);
        if (found == nullptr && PyErr_Occurred()) throw_pending();
        v = Ref::borrow(found != nullptr ? found : dflt);
      } else {
        v = call_method(value, ZSTR("get"), key, dflt);
      }
      PyList_SET_ITEM(out.get(), i, v.release());
    }
    return out;
  }
  if (PyUnicode_Check(value)) return repeated(value, n);
  if (is_iterable(value)) return flatten(check(PySequence_List(value)));
  return repeated(value, n);
}

Ref listify_init(Call& c) {
  PyObject* self = c[0];
  PyObject* args = c[1];
  PyObject* kwargs = c[2];
  Ref index = keys_of(args);
  setattr(self, ZSTR("index"), index.get());
  setattr(self, ZSTR("kwargs"), kwargs);
  Ref len = from_long(PyList_GET_SIZE(index.get()));
  setattr(self, ZSTR("len"), len.get());
  return none();
}

Ref listify_listify(Call& c) {
  Ref index = getattr(c[0], ZSTR("index"));
  Ref kwargs = getattr(c[0], ZSTR("kwargs"));
  if (!PyList_Check(index.get()) || !PyDict_Check(kwargs.get()))
    raise(PyExc_TypeError, "listify needs the key list and keyword dict of its constructor");
  return listify(index.get(), kwargs.get(), c[1], c[2]);
}

Ref listify_flatten(Call& c) {
  Ref x = check(PySequence_List(c[1]));
  Ref out = flatten(x);
  return out.get() == x.get() ? Ref::borrow(c[1]) : out;
}

Ref build_listify_class() {
  ClassBuilder cls("__listify");
  cls.method(
      {.name = "__init__", .impl = listify_init, .params = {"self"}, .varargs = "args", .varkw = "kwargs"});
  cls.method({.name = "listify", .impl = listify_listify, .params = {"self", "arg", "default"}});
  cls.method({.name = "flatten", .impl = listify_flatten, .params = {"self", "x"}});
  Ref klass = cls.build();
  // A nested class: Model holds it, the module namespace does not.
  if (PyDict_DelItemString(module_dict(), "__listify") < 0) PyErr_Clear();
  Ref qualname = str("Model._Model__listify");
  setattr(klass.get(), ZSTR("__qualname__"), qualname.get());
  return klass;
}

model::NestedClassRegistration listify_registration("__listify", build_listify_class);

// ---- addVar ----

ZEMLORPY_MODEL_MEMBER("addVar", add_var_impl, docs::addVar,
                      .params = {"lb", "ub", "obj", "vtype", "name", "column"},
                      .defaults = {F(0.0), F(1e100), F(0.0), S("C"), S(""), None});
Ref add_var_impl(Call& c) {
  PyObject *self = c[0], *lb_arg = c[1], *ub_arg = c[2], *obj_arg = c[3], *vtype_arg = c[4], *name_arg = c[5],
           *col = c[6];
  model::setup(self);
  ModelView m(self);
  Terms column;
  if (col != Py_None) {
    call_method(col, names::normalize());
    Ref size = call_method(col, ZSTR("size"));
    Py_ssize_t nz = PyNumber_AsSsize_t(size.get(), PyExc_OverflowError);
    if (nz == -1 && PyErr_Occurred()) throw_pending();
    Ref constrs = getattr(col, names::constrs());
    Ref coeffs = getattr(col, names::coeffs());
    column.ind.assign(static_cast<std::size_t>(nz), 0);
    column.val.assign(static_cast<std::size_t>(nz), 0.0);
    for (Py_ssize_t i = 0; i < nz; ++i) {
      Ref k = from_long(i);
      Ref constr = check(PyObject_GetItem(constrs.get(), k.get()));
      require_own_handle(m, constr.get(), "Constr", "a linear constraint", "Constraint not in model");
      long long ci = cindex_of(constr.get());
      if (ci < 0) not_in_model("Constraint not in model");
      column.ind[static_cast<std::size_t>(i)] = static_cast<int>(ci);
      Ref coeff = check(PyObject_GetItem(coeffs.get(), k.get()));
      column.val[static_cast<std::size_t>(i)] = to_double(coeff.get());
    }
  }
  double lb = to_double(lb_arg);
  double ub = to_double(ub_arg);
  double obj = to_double(obj_arg);
  char vtype = sense_char(vtype_arg);
  Ref empty = str("");
  std::optional<NameText> uname;
  if (!equals(name_arg, empty.get())) uname.emplace(name_arg);
  const char* name = uname ? uname->c_str() : nullptr;
  int rc = ZMRaddvar(m.cmodel, column.count(), column.ind_ptr(), column.val_ptr(), obj, lb, ub, vtype, name);
  if (rc != 0) raise_zemlor(rc, self);
  Ref cache = model::field(self, ZSTR("_Model__vars"));
  long index = new_handle_index(self, cache.get());
  Ref cls = global(ZSTR("Var"));
  return append_new_handle(cache.get(), cls.get(), names::colno(), m.capsule.get(), index);
}

// ---- addVars ----

Ref zmr_value(PyObject* name, double fallback) {
  PyObject* zmr = PyDict_GetItemWithError(module_dict(), ZSTR("ZMR"));
  if (zmr == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    return from_double(fallback);
  }
  return getattr(zmr, name);
}

Ref zmr_text(PyObject* name, const char* fallback) {
  PyObject* zmr = PyDict_GetItemWithError(module_dict(), ZSTR("ZMR"));
  if (zmr == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    return str(fallback);
  }
  return getattr(zmr, name);
}

// A keyword list must hold one entry per key (an assertion, as the
// interpreter's assert statement makes it).
void check_length(PyObject* list, Py_ssize_t count) {
  if (assertions_enabled() && PyList_GET_SIZE(list) != count) raise_assertion();
}

PyObject* entry(PyObject* list, Py_ssize_t i) {
  if (i >= PyList_GET_SIZE(list)) raise(PyExc_IndexError, "list index out of range");
  return PyList_GET_ITEM(list, i);
}

void fill_doubles(PyObject* index, PyObject* kwargs, PyObject* keyword, PyObject* dflt,
                  std::vector<double>& out) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(out.size());
  PyObject* value = PyDict_GetItemWithError(kwargs, keyword);
  if (value == nullptr && PyErr_Occurred()) throw_pending();
  if (value == nullptr) value = dflt;
  if (PyFloat_Check(value)) {
    double v = PyFloat_AS_DOUBLE(value);
    std::fill(out.begin(), out.end(), v);
    return;
  }
  Ref list = listify(index, kwargs, keyword, dflt);
  check_length(list.get(), n);
  for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = to_double(entry(list.get(), i));
}

[[noreturn]] void raise_bad_text_length(Py_ssize_t len) {
  raise_format(PyExc_ValueError,
               "only single character unicode strings can be converted to Py_UCS4, got length %zd", len);
}

char type_char(PyObject* item) {
  if (PyUnicode_Check(item)) {
    if (PyUnicode_GET_LENGTH(item) != 1) raise_bad_text_length(PyUnicode_GET_LENGTH(item));
    return static_cast<char>(PyUnicode_READ_CHAR(item, 0) & 0xff);
  }
  if (PyBytes_Check(item) || PyByteArray_Check(item)) {
    Py_ssize_t len = PyBytes_Check(item) ? PyBytes_GET_SIZE(item) : PyByteArray_GET_SIZE(item);
    if (len != 1)
      raise_format(PyExc_TypeError, "ord() expected a character, but string of length %zd found", len);
    return PyBytes_Check(item) ? PyBytes_AS_STRING(item)[0] : PyByteArray_AS_STRING(item)[0];
  }
  raise_format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found",
               Py_TYPE(item)->tp_name);
}

void fill_types(PyObject* index, PyObject* kwargs, std::vector<char>& out) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(out.size());
  Ref dflt = zmr_text(ZSTR("CONTINUOUS"), "C");
  PyObject* value = PyDict_GetItemWithError(kwargs, ZSTR("vtype"));
  if (value == nullptr && PyErr_Occurred()) throw_pending();
  if (value == nullptr) value = dflt.get();
  if (PyUnicode_Check(value)) {
    std::fill(out.begin(), out.end(), type_char(value));
    return;
  }
  Ref list = listify(index, kwargs, ZSTR("vtype"), dflt.get());
  check_length(list.get(), n);
  for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = type_char(entry(list.get(), i));
}

// The element names of one call, or an empty Ref when none are passed.
Ref element_names(PyObject* index, PyObject* kwargs) {
  const Py_ssize_t n = PyList_GET_SIZE(index);
  Ref empty = str("");
  PyObject* name = PyDict_GetItemWithError(kwargs, ZSTR("name"));
  if (name == nullptr && PyErr_Occurred()) throw_pending();
  if (name == nullptr) name = empty.get();
  if (equals(name, empty.get()) || equals(name, Py_None)) return Ref{};
  Ref names = check(PyList_New(n));
  if (PyUnicode_Check(name)) {
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref text = index_name(name, PyList_GET_ITEM(index, i));
      PyList_SET_ITEM(names.get(), i, text.release());
    }
    return names;
  }
  Ref list = listify(index, kwargs, ZSTR("name"), empty.get());
  check_length(list.get(), n);
  if (n == 0) return list;
  PyObject* first = entry(list.get(), 0);
  PyObject* last = entry(list.get(), n - 1);
  if (truthy(first) && equals(first, last)) {
    Ref base = Ref::borrow(first);
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref text = index_name(base.get(), PyList_GET_ITEM(index, i));
      PyList_SET_ITEM(names.get(), i, text.release());
    }
    return names;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = entry(list.get(), i);
    Py_INCREF(item);
    PyList_SET_ITEM(names.get(), i, item);
  }
  return names;
}

// The names packed into one buffer with one pointer per name; ASCII only.
struct NameBuffer {
  std::vector<char> text;
  std::vector<char*> pointers;
};

// OverflowError whose one argument is the triple of texts.
[[noreturn]] void raise_not_ascii(PyObject* name) {
  Ref text = check(PyObject_Str(name));
  Ref args = tuple({ZSTR("Cannot convert "), text.get(), ZSTR("to ASCII characters")});
  Ref exc = call(PyExc_OverflowError, args.get());
  raise_object(PyExc_OverflowError, exc.get());
}

void pack_names(PyObject* names, NameBuffer& out) {
  const Py_ssize_t n = PyList_GET_SIZE(names);
  std::size_t total = 1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_ssize_t len = check_size(PyObject_Size(PyList_GET_ITEM(names, i)));
    if (static_cast<std::size_t>(len) > std::numeric_limits<std::size_t>::max() - total - 1)
      raise_zemlor(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory for variable namespace");
    total += static_cast<std::size_t>(len);
  }
  if (total < 2) return;
  out.text.assign(total + static_cast<std::size_t>(n), '\0');
  out.pointers.assign(static_cast<std::size_t>(n), nullptr);
  std::size_t at = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* name = PyList_GET_ITEM(names, i);
    out.pointers[static_cast<std::size_t>(i)] = out.text.data() + at;
    if (PyUnicode_Check(name)) {
      if (!PyUnicode_IS_ASCII(name)) {
        raise_not_ascii(name);
      }
      Py_ssize_t len = PyUnicode_GET_LENGTH(name);
      const char* data = reinterpret_cast<const char*>(PyUnicode_DATA(name));
      require_no_nul(data, static_cast<std::size_t>(len));
      std::copy(data, data + len, out.text.begin() + static_cast<std::ptrdiff_t>(at));
      at += static_cast<std::size_t>(len) + 1;
      continue;
    }
    Py_ssize_t len = check_size(PyObject_Size(name));
    for (Py_ssize_t j = 0; j < len; ++j) {
      Ref item = check(PySequence_GetItem(name, j));
      if (!PyUnicode_Check(item.get()) || PyUnicode_GET_LENGTH(item.get()) != 1) {
        raise_format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found",
                     Py_TYPE(item.get())->tp_name);
      }
      Py_UCS4 ch = PyUnicode_READ_CHAR(item.get(), 0);
      if (ch > 127) {
        raise_not_ascii(name);
      }
      if (ch == 0) raise(PyExc_ValueError, "embedded null byte");
      out.text[at + static_cast<std::size_t>(j)] = static_cast<char>(ch);
    }
    at += static_cast<std::size_t>(len) + 1;
  }
}

// The element names of a call whose name is one plain ASCII text, written
// straight into the buffer: base[key], the key's items joined by ",".
// Integers and plain ASCII texts are written here; any other key takes the
// general route (index_name) for its own text. Returns false, with the
// buffer left empty, when a name is not ASCII: the caller then takes the
// general route for the whole call, so the error is raised as it is there.
class FastNames {
 public:
  FastNames(PyObject* base, NameBuffer& out) : out_(out), text_keys_whole_(assertions_enabled()) {
    Py_ssize_t len = 0;
    const char* data = PyUnicode_AsUTF8AndSize(base, &len);
    if (data == nullptr) throw_pending();
    require_no_nul(data, static_cast<std::size_t>(len));
    base_obj_ = base;
    base_.assign(data, static_cast<std::size_t>(len));
  }

  bool fill(PyObject* index) {
    const Py_ssize_t n = PyList_GET_SIZE(index);
    out_.text.clear();
    out_.text.reserve(static_cast<std::size_t>(n) * (base_.size() + 12) + 1);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!append_name(PyList_GET_ITEM(index, i))) {
        out_.text.clear();
        return false;
      }
      out_.text.push_back('\0');
    }
    // Names are written even for an empty base ("[key]"), so the buffer is
    // never all empty texts here. No name holds a NUL (require_no_nul), so
    // each one starts after the terminator of the one before.
    out_.pointers.resize(static_cast<std::size_t>(n));
    char* at = out_.text.data();
    for (char*& p : out_.pointers) {
      p = at;
      at += std::strlen(at) + 1;
    }
    return true;
  }

 private:
  bool append_ascii(PyObject* text) {
    if (!PyUnicode_IS_ASCII(text)) return false;
    const char* data = reinterpret_cast<const char*>(PyUnicode_DATA(text));
    require_no_nul(data, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    out_.text.insert(out_.text.end(), data, data + PyUnicode_GET_LENGTH(text));
    return true;
  }

  // A key item written directly: an exact int (that fits) or an exact ASCII
  // text. False when the item needs the general route.
  bool append_item(PyObject* item) {
    if (PyLong_CheckExact(item)) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
      if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
      }
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
      out_.text.insert(out_.text.end(), digits, end);
      return true;
    }
    if (PyUnicode_CheckExact(item) && PyUnicode_IS_ASCII(item)) return append_ascii(item);
    return false;
  }

  bool append_name(PyObject* key) {
    const std::size_t mark = out_.text.size();
    out_.text.insert(out_.text.end(), base_.begin(), base_.end());
    out_.text.push_back('[');
    bool done = false;
    if (PyTuple_CheckExact(key)) {
      done = true;
      for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(key) && done; ++j) {
        if (j > 0) out_.text.push_back(',');
        done = append_item(PyTuple_GET_ITEM(key, j));
      }
    } else if (PyLong_CheckExact(key) || (PyUnicode_CheckExact(key) && text_keys_whole_)) {
      done = append_item(key);
    }
    if (done) {
      out_.text.push_back(']');
      return true;
    }
    out_.text.resize(mark);
    Ref text = index_name(base_obj_, key);
    return PyUnicode_Check(text.get()) && append_ascii(text.get());
  }

  NameBuffer& out_;
  PyObject* base_obj_ = nullptr;
  std::string base_;
  bool text_keys_whole_;
};

bool has_keyword(PyObject* kwargs, PyObject* keyword) {
  PyObject* value = PyDict_GetItemWithError(kwargs, keyword);
  if (value == nullptr && PyErr_Occurred()) throw_pending();
  return value != nullptr;
}

// The names of one call into the buffer (left empty when none are passed).
void call_names(PyObject* index, PyObject* kwargs, NameBuffer& out) {
  PyObject* name = PyDict_GetItemWithError(kwargs, ZSTR("name"));
  if (name == nullptr && PyErr_Occurred()) throw_pending();
  if (name != nullptr && PyUnicode_CheckExact(name) && PyUnicode_IS_ASCII(name) &&
      PyUnicode_GET_LENGTH(name) > 0) {
    if (FastNames(name, out).fill(index)) return;
  }
  if (Ref list = element_names(index, kwargs)) pack_names(list.get(), out);
}

// True for the module's own tupledict class: a dict subclass named so whose
// constructor is the module's own (a subclass that brings its own
// constructor, or inherits it, is not).
bool is_own_tupledict(PyObject* cls) {
  if (!PyType_Check(cls)) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  if (!PyType_IsSubtype(type, &PyDict_Type) || std::string_view(type->tp_name) != "tupledict") return false;
  PyObject* init = PyDict_GetItemWithError(compat::type_dict(type), ZSTR("__init__"));
  if (init == nullptr && PyErr_Occurred()) throw_pending();
  return init != nullptr && is_function(init);
}

// tupledict(zip(keys, handles)). The module's own class is a dict whose
// constructor fills it as dict(pairs) does (straight into the dict, later
// keys win), so it is made empty and filled in place without a pair tuple
// per key; any other class gets the pairs.
Ref filled_tupledict(PyObject* cls, PyObject* keys, PyObject* handles) {
  const Py_ssize_t n = PyList_GET_SIZE(handles);
  if (is_own_tupledict(cls)) {
    Ref result = call(cls);
    if (PyDict_Check(result.get()) && PyDict_GET_SIZE(result.get()) == 0) {
      for (Py_ssize_t i = 0; i < n; ++i)
        check_rc(PyDict_SetItem(result.get(), PyList_GET_ITEM(keys, i), PyList_GET_ITEM(handles, i)));
      return result;
    }
  }
  Ref pairs = check(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref pair = tuple({PyList_GET_ITEM(keys, i), PyList_GET_ITEM(handles, i)});
    PyList_SET_ITEM(pairs.get(), i, pair.release());
  }
  return call(cls, pairs.get());
}

// Only the keywords addVars knows; the others are named together in the
// refusal.
void refuse_stray_keywords(PyObject* kwargs) {
  static const char* const allowed[] = {"lb", "ub", "obj", "vtype", "name"};
  Ref stray = check(PyList_New(0));
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    bool known = false;
    for (const char* a : allowed) known = known || PyUnicode_CompareWithASCIIString(key, a) == 0;
    if (!known) check_rc(PyList_Append(stray.get(), key));
  }
  if (PyList_GET_SIZE(stray.get()) > 0) {
    Ref text = check(PyObject_Str(stray.get()));
    raise_format(PyExc_TypeError, "addVars() got unexpected keyword argument(s) %U", text.get());
  }
}

// The columns as the library takes them. A bound or objective left out is
// the library's own default (zero), so no array of zeros is made for it;
// nor one of 'C' for the default type (vtype then stays empty).
struct VarColumns {
  bool lb_given = false, obj_given = false;
  std::vector<double> lb, ub, obj;
  std::vector<char> vtype;
};

VarColumns read_columns(PyObject* index, PyObject* kwargs, std::size_t n) {
  VarColumns cols;
  cols.lb_given = has_keyword(kwargs, ZSTR("lb"));
  cols.obj_given = has_keyword(kwargs, ZSTR("obj"));
  cols.lb.resize(cols.lb_given ? n : 0);
  cols.ub.resize(n);
  cols.obj.resize(cols.obj_given ? n : 0);
  cols.vtype.resize(n);
  Ref zero = from_double(0.0);
  Ref infinity = zmr_value(ZSTR("INFINITY"), ZMR_INFINITY);
  if (cols.lb_given) fill_doubles(index, kwargs, ZSTR("lb"), zero.get(), cols.lb);
  fill_doubles(index, kwargs, ZSTR("ub"), infinity.get(), cols.ub);
  if (cols.obj_given) fill_doubles(index, kwargs, ZSTR("obj"), zero.get(), cols.obj);
  fill_types(index, kwargs, cols.vtype);
  if (std::all_of(cols.vtype.begin(), cols.vtype.end(), [](char t) { return t == 'C'; })) cols.vtype = {};
  return cols;
}

// Adds the columns. The library has copied the arrays and names when it
// returns: they are freed before the handles are made, which for a large
// call is the peak of its memory.
void send_columns(PyObject* self, const ModelView& m, Py_ssize_t count, VarColumns& cols, NameBuffer& names) {
  if (count > std::numeric_limits<int>::max())
    raise(PyExc_OverflowError, "value too large to convert to int");
  int rc = ZMRaddvars(m.cmodel, static_cast<int>(count), 0, nullptr, nullptr, nullptr,
                      cols.obj_given ? cols.obj.data() : nullptr, cols.lb_given ? cols.lb.data() : nullptr,
                      cols.ub.data(), cols.vtype.empty() ? nullptr : cols.vtype.data(),
                      names.pointers.empty() ? nullptr : names.pointers.data());
  names = NameBuffer{};
  cols = VarColumns{};
  if (rc != 0) raise_zemlor(rc, self);
}

// One Var per new column, appended to the model's list, in a tupledict
// by the keys.
Ref var_handles(PyObject* self, const ModelView& m, PyObject* tupledict_class, PyObject* index,
                Py_ssize_t count) {
  Ref cache = model::field(self, ZSTR("_Model__vars"));
  long start = new_handle_index(self, cache.get());
  Ref var_class = global(ZSTR("Var"));
  HandleMaker make(var_class.get(), names::colno());
  Ref handles = check(PyList_New(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    Ref handle = make(m.capsule.get(), start < 0 ? -1 : start + i);
    PyList_SET_ITEM(handles.get(), i, handle.release());
  }
  Ref result = filled_tupledict(tupledict_class, index, handles.get());
  if (PyList_CheckExact(cache.get())) {
    Py_ssize_t end = PyList_GET_SIZE(cache.get());
    check_rc(PyList_SetSlice(cache.get(), end, end, handles.get()));
  } else {
    call_method(cache.get(), ZSTR("extend"), handles.get());
  }
  // Their numbers are known: rows over them need not visit each handle.
  if (make.direct() && var_class.get() == expr::var_class)
    index_cache::remember_numbered(std::move(handles), start, m.capsule.get());
  return result;
}

ZEMLORPY_MODEL_MEMBER("addVars", add_vars_impl, docs::addVars, .varargs = "indexes", .varkw = "kwargs");
Ref add_vars_impl(Call& c) {
  PyObject* self = c[0];
  PyObject* indexes = c[1];
  PyObject* kwargs = c[2];
  model::require_live(self);
  refuse_stray_keywords(kwargs);
  Ref index = keys_of(indexes);
  const Py_ssize_t count = PyList_GET_SIZE(index.get());
  Ref tupledict_class = global(ZSTR("tupledict"));
  if (count == 0) return call(tupledict_class.get());
  model::setup(self);
  GcPause pause;
  ModelView m(self);
  NameBuffer names;
  call_names(index.get(), kwargs, names);
  const auto n = static_cast<std::size_t>(count);
  VarColumns cols = read_columns(index.get(), kwargs, n);
  send_columns(self, m, count, cols, names);
  Ref result = var_handles(self, m, tupledict_class.get(), index.get(), count);
  if (check_size(PyObject_Size(result.get())) < count) {
    Ref text = str("Duplicate keys in Model.addVars()");
    raise_object(PyExc_KeyError, text.get());
  }
  call_method(result.get(), ZSTR("setord"), index.get());
  return_free_memory_after(n);
  return result;
}

}  // namespace

}  // namespace zemlorpy::build
