// Model attribute access: getAttr and setAttr in their model and object
// forms, attribute-style access on the model, dir(), prefetch and the
// availability test.
#include "attrutil.h"
#include "capsule.h"
#include "docs/expr_docs.h"
#include "docs/model_docs.h"
#include "env.h"
#include "expr_handles.h"
#include "expr_impl.h"
#include "index_cache.h"
#include "model.h"
#include "names.h"
#include "runtime/compat.h"
#include "runtime/function.h"
#include "util.h"

#include <zemlor_c.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace zemlorpy::model {

namespace {

// The first object of another element kind decides the error: reading the
// attribute through it raises what a single read would (awaiting update,
// removed, or no such attribute).
void kind_pass(const std::vector<Ref>& objs, PyObject* attrname, int element_kind) {
  Ref expected = from_long(element_kind);
  for (const Ref& o : objs) {
    Ref typeenum = getattr(o.get(), ZSTR("_typeenum"));
    if (check_rc(PyObject_RichCompareBool(typeenum.get(), expected.get(), Py_NE)) == 1) {
      attr::get(o.get(), attrname);
      return;
    }
  }
}

void ownership_pass(PyObject* self, const std::vector<Ref>& objs) {
  for (const Ref& o : objs) {
    if (owns(self, o.get())) continue;
    Ref code = zmr_constant(ZSTR("ERROR_NOT_IN_MODEL"));
    Ref text = check(PyUnicode_FromFormat("%s not in model", compat::type_name(Py_TYPE(o.get()))));
    raise_zemlor_object(code.get(), text.get());
  }
}

Ref cindex_list(const std::vector<Ref>& objs) {
  Ref indices = check(PyList_New(static_cast<Py_ssize_t>(objs.size())));
  for (std::size_t i = 0; i < objs.size(); ++i) {
    Ref ci = call_method(objs[i].get(), ZSTR("__cindex__"));
    PyList_SET_ITEM(indices.get(), static_cast<Py_ssize_t>(i), ci.release());
  }
  return indices;
}

// The handle class of an element kind (1 Var to 5 GenConstr), or null.
PyObject* handle_class(int element_kind) { return expr::handle_class_of_kind(element_kind); }

// The element numbers of handles that are all of the kind's own class
// exactly, belong to this model (its very capsule) and are live, read
// straight from their fields: no subclass can change how such a handle
// answers the kind, ownership and number questions, so the passes have
// nothing to find. False, with nothing raised, when any handle needs the
// general road (which then raises what it raises).
// owned: the handles come from the model's own lists, whose handles are
// its own by construction, so their model field need not be read.
// at(i) gives handle i, borrowed; no Python code runs while they are read.
template <class At>
bool read_direct_indices(PyObject* self, std::size_t n, At at, int element_kind, std::vector<int>& out,
                         bool owned, PyObject* group = nullptr) {
  PyObject* cls = handle_class(element_kind);
  if (cls == nullptr) return false;
  Ref mine = field(self, names::cmodel());
  PyObject* index_field = kind(element_kind).index_field;
  Ref cache_field = expr::handle_field_opt(self, kind(element_kind).cache_field);
  PyObject* cache = cache_field && PyList_CheckExact(cache_field.get()) ? cache_field.get() : nullptr;
  out.clear();
  out.reserve(n);
  // The handles lie scattered over the heap: asking for one some places
  // ahead while the current one is read hides most of the wait.
  constexpr std::size_t ahead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + ahead < n) __builtin_prefetch(at(i + ahead));
    PyObject* h = at(i);
    if (h == nullptr || reinterpret_cast<PyObject*>(Py_TYPE(h)) != cls) return false;
    // Held while its fields are read (they may run code), then kept in the
    // group to remember, if any.
    Ref keep = Ref::borrow(h);
    Ref index = expr::handle_field_opt(h, index_field);
    if (!index || !PyLong_CheckExact(index.get())) return false;
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(index.get(), &overflow);
    if (overflow != 0 || v < 0 || v > std::numeric_limits<int>::max()) return false;
    // The handle at its own number in the model's list is the model's:
    // one read of a list laid out in order instead of a field of each
    // scattered handle.
    if (!owned && !(cache != nullptr && v < PyList_GET_SIZE(cache) && PyList_GET_ITEM(cache, v) == h)) {
      Ref theirs = expr::handle_field_opt(h, names::cmodel());
      if (theirs.get() != mine.get()) return false;
    }
    out.push_back(static_cast<int>(v));
    if (group != nullptr) PyTuple_SET_ITEM(group, static_cast<Py_ssize_t>(i), keep.release());
  }
  return true;
}

// The same for a large group read before with nothing changed since: the
// numbers come from the index cache, under the model's capsule as the tag
// (the group was found to be live handles of this model).
template <class At>
bool direct_indices(PyObject* self, std::size_t n, At at, int element_kind, std::vector<int>& out,
                    bool owned = false) {
  PyObject* cls = handle_class(element_kind);
  if (n < index_cache::min_group || cls == nullptr || expr::type_defines(cls, kind(element_kind).index_field))
    return read_direct_indices(self, n, at, element_kind, out, owned);
  std::vector<PyObject*> handles(n);
  for (std::size_t i = 0; i < n; ++i) handles[i] = at(i);
  if (std::find(handles.begin(), handles.end(), nullptr) != handles.end()) return false;
  Ref mine = field(self, names::cmodel());
  const void* tag = mine.get();
  if (auto known = index_cache::find(handles.data(), n, tag)) {
    out.assign(known->begin(), known->end());
    return true;
  }
  Ref group = index_cache::new_group(n);
  if (!read_direct_indices(self, n, at, element_kind, out, owned, group.get())) return false;
  index_cache::remember(std::move(group),
                        std::make_shared<const std::vector<long long>>(out.begin(), out.end()), tag);
  return true;
}

// Handle i of a collected list, borrowed.
auto held(const std::vector<Ref>& handles) {
  return [&handles](std::size_t i) { return handles[i].get(); };
}

std::vector<Ref> collect(PyObject* iterable) {
  std::vector<Ref> out;
  Ref iterator = check(PyObject_GetIter(iterable));
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) out.push_back(std::move(item));
  if (PyErr_Occurred()) throw_pending();
  return out;
}

// getVars and getConstrs as the model's class keeps them: the module's own
// members, which give the live prefix of the model's list.
bool own_getter(PyObject* self, PyObject* name) {
  Ref found = getattr(reinterpret_cast<PyObject*>(Py_TYPE(self)), name);
  if (!is_function(found.get())) return false;
  auto* f = reinterpret_cast<FunctionObject*>(found.get());
  return f->name != nullptr && PyUnicode_Check(f->name) && PyUnicode_Compare(f->name, name) == 0 &&
         f->klass != nullptr && PyType_Check(f->klass) &&
         std::strcmp(reinterpret_cast<PyTypeObject*>(f->klass)->tp_name, "Model") == 0;
}

// The attribute of every variable or linear constraint, read over the
// model's own list where getVars or getConstrs would slice it: the slice
// would visit every scattered handle twice (to take and to drop it) for
// nothing. Empty when the general road must answer.
Ref read_live_prefix(PyObject* self, PyObject* attrname, const attr::Info& in) {
  static PyObject* const getters[] = {nullptr, ZSTR("getVars"), ZSTR("getConstrs")};
  static PyObject* const lives[] = {nullptr, ZSTR("_Model__livevars"), ZSTR("_Model__liveconstrs")};
  if (in.size != 1 && in.size != 2) return Ref{};
  if (!own_getter(self, getters[in.size])) return Ref{};
  setup(self);
  Ref list = field(self, kind(in.size).cache_field);
  Ref live = field(self, lives[in.size]);
  if (!PyList_CheckExact(list.get()) || !PyLong_CheckExact(live.get())) return Ref{};
  Py_ssize_t n = PyLong_AsSsize_t(live.get());
  if (n == -1 && PyErr_Occurred()) throw_pending();
  if (n < 0) return Ref{};
  n = std::min(n, PyList_GET_SIZE(list.get()));
  PyObject* items = list.get();
  // The list is the model's own, not a private slice: it is asked for its
  // length at each step (null past its end sends the read the general way).
  auto at = [items](std::size_t i) {
    return static_cast<Py_ssize_t>(i) < PyList_GET_SIZE(items)
               ? PyList_GET_ITEM(items, static_cast<Py_ssize_t>(i))
               : nullptr;
  };
  std::vector<int> ind;
  if (!direct_indices(self, static_cast<std::size_t>(n), at, in.size, ind, true)) return Ref{};
  return attr::get_list(self, attrname, in.type, ind);
}

// getAttr(attrname, objs).
Ref get_attr(PyObject* self, PyObject* attrname, PyObject* objs_arg) {
  Ref objs = Ref::borrow(objs_arg);
  require_live(self);
  attr::Info in = attr::info(self, attrname);
  Ref attrtype = from_long(in.type);

  if (objs.get() == Py_None) {
    static PyObject* const getters[] = {nullptr,         ZSTR("getVars"),     ZSTR("getConstrs"),
                                        ZSTR("getSOSs"), ZSTR("getQConstrs"), ZSTR("getGenConstrs")};
    if (in.size < 1 || in.size > 5) return attr::get(self, attrname);
    if (Ref values = read_live_prefix(self, attrname, in)) return values;
    Ref list = call_method(self, getters[in.size]);
    // The model's own lists hold only its own handles of this kind, so the
    // kind and ownership passes have nothing to find, and each handle's
    // number is its index field as __cindex__ decodes it.
    if (PyList_CheckExact(list.get())) {
      PyObject* items = list.get();
      auto at = [items](std::size_t i) { return PyList_GET_ITEM(items, static_cast<Py_ssize_t>(i)); };
      std::vector<int> ind;
      if (direct_indices(self, static_cast<std::size_t>(PyList_GET_SIZE(items)), at, in.size, ind, true))
        return attr::get_list(self, attrname, in.type, ind);
    }
    PyObject* index_field = kind(in.size).index_field;
    Py_ssize_t n = check_size(PyObject_Size(list.get()));
    Ref indices = check(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref h = check(PySequence_GetItem(list.get(), i));
      Ref index = getattr(h.get(), index_field);
      long v = PyLong_AsLong(index.get());
      if (v == -1 && PyErr_Occurred()) throw_pending();
      Ref number = from_long(v <= -3 ? -3 - v : v);
      PyList_SET_ITEM(indices.get(), i, number.release());
    }
    return attr::get_list(self, attrname, attrtype.get(), indices.get());
  }

  if (PyDict_Check(objs.get())) {
    Ref values_view = call_method(objs.get(), ZSTR("values"));
    std::vector<Ref> handles = collect(values_view.get());
    std::vector<int> ind;
    bool direct = direct_indices(self, handles.size(), held(handles), in.size, ind);
    if (!direct) {
      kind_pass(handles, attrname, in.size);
      ownership_pass(self, handles);
    }
    Ref keys_view = call_method(objs.get(), ZSTR("keys"));
    Ref keys = check(PySequence_List(keys_view.get()));
    Ref values;
    if (direct) {
      values = attr::get_list(self, attrname, in.type, ind);
    } else {
      Ref indices = cindex_list(handles);
      values = attr::get_list(self, attrname, attrtype.get(), indices.get());
    }
    Ref pairs = call(builtin("zip"), keys.get(), values.get());
    return call(global(ZSTR("tupledict")).get(), pairs.get());
  }

  if (is_iterable(objs.get())) {
    // Taken once: an iterator (a generator, say) can be walked only once,
    // and the passes below each need every object.
    std::vector<Ref> handles = collect(objs.get());
    std::vector<int> ind;
    if (direct_indices(self, handles.size(), held(handles), in.size, ind))
      return attr::get_list(self, attrname, in.type, ind);
    kind_pass(handles, attrname, in.size);
    ownership_pass(self, handles);
    Ref indices = cindex_list(handles);
    return attr::get_list(self, attrname, attrtype.get(), indices.get());
  }
  raise_zemlor(-1, "Unrecognized argument to getAttr");
}

[[noreturn]] void raise_attribute(const char* format, PyObject* attrname) {
  Ref text = check(PyUnicode_FromFormat(format, attrname));
  raise_object(PyExc_AttributeError, text.get());
}

Ref repeated(PyObject* value, Py_ssize_t n) {
  Ref list = check(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_INCREF(value);
    PyList_SET_ITEM(list.get(), i, value);
  }
  return list;
}

ZEMLORPY_MODEL_MEMBER("setAttr", model_setattr_method, docs::setAttr, .params = {"attrname", "arg1", "arg2"},
                      .defaults = {None});
Ref model_setattr_method(Call& c) {
  PyObject* self = c[0];
  PyObject* attrname = c[1];
  PyObject* arg1_given = c[2];
  PyObject* arg2 = c[3];
  Ref arg1 = Ref::borrow(arg1_given);
  require_live(self);
  attr::Info in = attr::info(self, attrname);
  if (in.type < 0) raise_attribute("No attribute named '%S'", attrname);
  if (arg2 == Py_None && in.size != 0) raise_attribute("Attribute '%S' is not a Model attribute", attrname);
  if (in.settable == 0) raise_attribute("Attribute '%S' cannot be set", attrname);
  if (arg2 == Py_None) {
    attr::set(self, attrname, arg1.get());
    return none();
  }

  Ref objs;
  Ref values;
  Py_ssize_t n = 0;
  bool same_value = is_scalar(arg2) || PyUnicode_Check(arg2);
  if (PyDict_Check(arg1.get())) {
    Ref keys_view = call_method(arg1.get(), ZSTR("keys"));
    std::vector<Ref> keys = collect(keys_view.get());
    n = static_cast<Py_ssize_t>(keys.size());
    objs = check(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref o = check(PyObject_GetItem(arg1.get(), keys[static_cast<std::size_t>(i)].get()));
      PyList_SET_ITEM(objs.get(), i, o.release());
    }
    if (same_value) {
      values = repeated(arg2, n);
    } else if (PyDict_Check(arg2) || is_iterable(arg2)) {
      // arg2 is looked up by the keys of arg1, asked for again.
      Ref again = call_method(arg1.get(), ZSTR("keys"));
      std::vector<Ref> keys2 = collect(again.get());
      values = check(PyList_New(static_cast<Py_ssize_t>(keys2.size())));
      for (std::size_t i = 0; i < keys2.size(); ++i) {
        Ref v = check(PyObject_GetItem(arg2, keys2[i].get()));
        PyList_SET_ITEM(values.get(), static_cast<Py_ssize_t>(i), v.release());
      }
    } else {
      raise_attribute("Attribute '%S' argument types do not match", attrname);
    }
  } else {
    n = PyObject_Size(arg1.get());
    if (n == -1 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
      PyErr_Clear();
      arg1 = check(PyList_New(1));
      Py_INCREF(arg1_given);
      PyList_SET_ITEM(arg1.get(), 0, arg1_given);
      n = 1;
    }
    objs = arg1;
    // The one value is repeated only once the n objects are found below: a
    // length that overstates would otherwise have a list of that length
    // filled before the first missing object is noticed.
    if (!same_value) {
      if (check_size(PyObject_Size(arg2)) != n)
        raise_attribute("Attribute '%S' inconsistent lengths of both arguments", attrname);
      values = Ref::borrow(arg2);
    }
  }

  std::vector<Ref> handles = collect(objs.get());
  kind_pass(handles, attrname, in.size);
  ownership_pass(self, handles);
  Ref indices = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref o = check(PySequence_GetItem(objs.get(), i));
    Ref ci = call_method(o.get(), ZSTR("__cindex__"));
    check_rc(PyList_Append(indices.get(), ci.get()));
  }
  if (!values) values = repeated(arg2, n);
  Ref attrtype = from_long(in.type);
  attr::set_list(self, attrname, attrtype.get(), indices.get(), values.get());
  return none();
}

ZEMLORPY_MODEL_MEMBER("getAttr", model_getattr_method, docs::getAttr, .params = {"attrname", "objs"},
                      .defaults = {None});
Ref model_getattr_method(Call& c) { return get_attr(c[0], c[1], c[2]); }

PyObject* own_getattr = nullptr;  // held for the process: its address is never reused

// Whether self.getAttr is the class's own as built: no class in the method
// order rebinds it and the instance dictionary holds none.
bool own_get_attr(PyObject* self) {
  if (own_getattr == nullptr || _PyType_Lookup(Py_TYPE(self), ZSTR("getAttr")) != own_getattr) return false;
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  if (!PyDict_Check(dict.get())) return false;
  PyObject* found = PyDict_GetItemWithError(dict.get(), ZSTR("getAttr"));
  if (found == nullptr && PyErr_Occurred()) throw_pending();
  return found == nullptr;
}

ZEMLORPY_MODEL_MEMBER("__getattr__", model_getattr_hook, nullptr, .params = {"name"});
Ref model_getattr_hook(Call& c) {
  PyObject *self = c[0], *name = c[1];
  // A read of a library attribute (m.ObjVal) follows every solve: while
  // getAttr is the built one it is answered here, without the call through
  // the interpreter, which costs about as much as the read.
  if (own_get_attr(self)) return get_attr(self, name, Py_None);
  return call_method(self, ZSTR("getAttr"), name);
}

ZEMLORPY_MODEL_MEMBER("__setattr__", model_setattr_hook, nullptr, .params = {"name", "value"});
Ref model_setattr_hook(Call& c) {
  PyObject* self = c[0];
  PyObject* name = c[1];
  PyObject* value = c[2];
  Ref first = check(PySequence_GetItem(name, 0));
  Ref underscore = str("_");
  if (check_rc(PyObject_RichCompareBool(first.get(), underscore.get(), Py_EQ)) == 1) {
    check_rc(PyObject_GenericSetAttr(self, name, value));
  } else {
    call_method(self, ZSTR("setAttr"), name, value);
  }
  return none();
}

ZEMLORPY_MODEL_MEMBER("__dir__", model_dir, nullptr);
Ref model_dir(Call& c) {
  PyObject* self = c[0];
  Ref names = check(PyObject_Dir(reinterpret_cast<PyObject*>(Py_TYPE(self))));
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  Ref keys = check(PyDict_Keys(dict.get()));
  Ref all = check(PyNumber_Add(names.get(), keys.get()));
  Ref capsule = field(self, names::cmodel());
  if (capsule.get() != Py_None) {
    Ref model_kind = from_long(0);
    Ref attributes = attr::names(capsule.get(), model_kind.get());
    all = check(PyNumber_Add(all.get(), attributes.get()));
  }
  Ref unique = check(PySet_New(all.get()));
  Ref result = check(PySequence_List(unique.get()));
  check_rc(PyList_Sort(result.get()));
  return result;
}

ZEMLORPY_MODEL_MEMBER("prefetchAttr", model_prefetch, zemlorpy::docs::prefetchAttr, .params = {"attrname"});
Ref model_prefetch(Call& c) {
  PyObject *self = c[0], *attrname = c[1];
  require_live(self);
  attr::prefetch(self, attrname);
  return none();
}

ZEMLORPY_MODEL_MEMBER("__isAttrAvailable", model_is_attr_available, nullptr, .params = {"attrname"});
Ref model_is_attr_available(Call& c) {
  PyObject *self = c[0], *attrname = c[1];
  require_live(self);
  Ref name = string_to_bytes(attrname);
  const char* text = library_text(name.get());
  return from_long(ZMRisattravailable(cmodel(self), text));
}

}  // namespace

void keep_own_getattr(PyObject* method) {
  Py_XDECREF(own_getattr);
  own_getattr = Py_NewRef(method);
}

namespace {

PyObject* own_getattr_hook = nullptr;  // the built __getattr__, held for the process

// The lookup of a model's attributes: what the interpreter's own does for a
// class with __getattr__ (the generic lookup, then __getattr__ where it
// finds nothing), without the AttributeError the interpreter makes and
// drops on the way. Every read of a library attribute (m.ObjVal after a
// solve) misses the generic lookup, and that error cost more than the read.
// A subclass that defines __getattribute__ or __getattr__ gets the
// interpreter's lookup back, as any class that defines them does.
PyObject* model_getattro(PyObject* self, PyObject* name) {
  return guard([&]() -> Ref {
    if (Ref found = generic_getattr_opt(self, name)) return found;
    // The built hook, not bound and called: what its body does.
    if (type_member(Py_TYPE(self), ZSTR("__getattr__")) == own_getattr_hook && own_get_attr(self))
      return get_attr(self, name, Py_None);
    return call_getattr_hook(self, name);
  });
}

}  // namespace

void install_model_getattro(PyTypeObject* built) {
  PyObject* hook = PyDict_GetItemWithError(compat::type_dict(built), ZSTR("__getattr__"));
  if (hook == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    raise(PyExc_RuntimeError, "Model has no member '__getattr__'");
  }
  Py_XDECREF(own_getattr_hook);
  own_getattr_hook = Py_NewRef(hook);
  built->tp_getattro = model_getattro;
}

}  // namespace zemlorpy::model
