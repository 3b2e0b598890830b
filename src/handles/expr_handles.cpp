// The handle protocol shared by Var, Constr, SOS, QConstr and GenConstr.
#include "expr_handles.h"

#include "attrutil.h"
#include "capsule.h"
#include "docs/expr_docs.h"
#include "expr_impl.h"
#include "index_cache.h"
#include "names.h"
#include "runtime/compat.h"
#include "runtime/module.h"

#include <zemlor_c.h>

#include <array>
#include <cstdint>
#include <limits>

namespace zemlorpy::expr {

const HandleKind& kind_of(Call& c) {
  void* p = PyCapsule_GetPointer(c.func->data, nullptr);
  if (p == nullptr) throw PyErrorSet{};
  return *static_cast<const HandleKind*>(p);
}

Ref kind_data(const HandleKind& kind) {
  return check(PyCapsule_New(const_cast<HandleKind*>(&kind), nullptr, nullptr));
}

namespace {

// The interned index field name of each kind, made once: interning the
// text anew on every read costs more than the read.
PyObject* index_field_of(const HandleKind& kind) {
  static std::array<PyObject*, 6> fields{};
  PyObject*& f = fields.at(static_cast<std::size_t>(kind.typeenum));
  if (f == nullptr) f = intern_forever(kind.index_attr);
  return f;
}

}  // namespace

long long stored_index(PyObject* handle, const HandleKind& kind) {
  Ref v = handle_field(handle, index_field_of(kind));
  long long n = PyLong_AsLongLong(v.get());
  if (n == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return n;
}

long long library_count(PyObject* handle, const HandleKind& kind) {
  Ref cmodel = handle_field(handle, names::cmodel());
  auto* model = pointer_of<ZMRmodel>(cmodel.get());
  int count = 0;
  // The return code is not examined: no model leaves the count at 0.
  ZMRgetintattr(model, kind.count_attr, &count);
  return count;
}

bool awaiting_update(PyObject* handle, const HandleKind& kind) {
  long long v = stored_index(handle, kind);
  if (v == -1) return true;
  if (v < 0) return false;
  return v >= library_count(handle, kind);
}

namespace {

Ref h_init(Call& c) {
  const HandleKind& kind = kind_of(c);
  PyObject* self = c[0];
  // Run again on a live handle, this renumbers it.
  index_cache::handles_changed();
  check_rc(PyObject_GenericSetAttr(self, names::cmodel(), c[1]));
  check_rc(PyObject_GenericSetAttr(self, index_field_of(kind), c[2]));
  return none();
}

Ref h_dir(Call& c) {
  const HandleKind& kind = kind_of(c);
  PyObject* self = c[0];
  Ref cmodel = getattr(self, names::cmodel());
  Ref attrlist = global("_attrlist");
  Ref kind_code = from_long(kind.typeenum);
  Ref attrs = call(attrlist.get(), cmodel.get(), kind_code.get());
  Ref names = check(PyObject_Dir(reinterpret_cast<PyObject*>(Py_TYPE(self))));
  Ref dict = getattr(self, ZSTR("__dict__"));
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

Ref h_cindex(Call& c) { return from_long(decode_index(stored_index(c[0], kind_of(c)))); }

Ref h_count(Call& c) { return from_long(library_count(c[0], kind_of(c))); }

Ref h_typename(Call& c) { return str(kind_of(c).class_name); }
Ref h_typeenum(Call& c) { return from_long(kind_of(c).typeenum); }

// The getAttr method, __getattr__ and _typename property each kind's class
// was built with (strong references: an address compared later must not
// be reused by another object).
std::array<PyObject*, 6> built_get_attr{};
std::array<PyObject*, 6> built_set_attr{};
std::array<PyObject*, 6> built_getattr_hook{};
std::array<PyObject*, 6> built_typename{};
std::array<PyObject*, 6> built_typeenum{};
std::array<PyObject*, 6> built_cindex{};

void keep_built(std::array<PyObject*, 6>& slots, const HandleKind& kind, PyObject* member) {
  PyObject*& slot = slots.at(static_cast<std::size_t>(kind.typeenum));
  Py_XDECREF(slot);
  slot = Py_XNewRef(member);
}

bool keeps_built(PyObject* self, PyObject* built, PyObject* method);

// keeps_built's answer (getAttr, setAttr) for the exact class of each
// kind, kept while the class's version tag stands.
std::array<KnownForClass, 6> known_get_attr{};
std::array<KnownForClass, 6> known_set_attr{};

// Whether `method` (getAttr or setAttr) along the class's method order is
// the one in `built` that the kind's class was built with: the answer for
// each kind's exact class, in `known`, stands while its version tag does.
bool keeps_built_method(PyObject* self, const HandleKind& kind, const std::array<PyObject*, 6>& built,
                        std::array<KnownForClass, 6>& known_of, PyObject* method) {
  PyObject* own = built[static_cast<std::size_t>(kind.typeenum)];
  if (own == nullptr) return false;
  return known_for_class(known_of.at(static_cast<std::size_t>(kind.typeenum)), Py_TYPE(self),
                         [&] { return keeps_built(self, own, method); });
}

// True when self.getAttr would find the getAttr its kind's class was built
// with (nothing rebound on the class or a subclass), and that one would
// call the module's own _getattr.
bool plain_get_attr(PyObject* self, const HandleKind& kind) {
  if (attr::bound_getattr == nullptr ||
      !keeps_built_method(self, kind, built_get_attr, known_get_attr, ZSTR("getAttr")))
    return false;
  static KeptGlobal kept_getattr;
  Ref f = kept_global(kept_getattr, ZSTR("_getattr"));
  return f.get() == attr::bound_getattr;
}

// The same for writes: self.setAttr would find the setAttr its kind's
// class was built with, and that one would call the module's own _setattr.
bool plain_set_attr(PyObject* self, const HandleKind& kind) {
  if (attr::bound_setattr == nullptr ||
      !keeps_built_method(self, kind, built_set_attr, known_set_attr, ZSTR("setAttr")))
    return false;
  static KeptGlobal kept_setattr;
  Ref f = kept_global(kept_setattr, ZSTR("_setattr"));
  return f.get() == attr::bound_setattr;
}

// True when the lookup of `method` along the type's method order finds
// `built`, walked as the lookup walks it, without making a bound method.
bool keeps_built(PyObject* self, PyObject* built, PyObject* method) {
  PyObject* mro = Py_TYPE(self)->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  PyObject* found = nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro) && found == nullptr; ++i) {
    PyObject* dict = compat::type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    if (dict == nullptr) continue;
    found = PyDict_GetItemWithError(dict, method);
    if (found == nullptr && PyErr_Occurred()) throw_pending();
  }
  return found == built;
}

Ref forward_read(PyObject* self, PyObject* name, const HandleKind& kind) {
  // A handle made without __init__ (copy, unpickling) has no model field:
  // answer as a missing attribute instead of asking the library, which
  // would look the field up through this very method again.
  Ref cmodel = handle_field_opt(self, names::cmodel());
  if (!cmodel) raise_object(PyExc_AttributeError, name);
  // A live handle of an unchanged class reads its element straight away,
  // with the fields already at hand; every other case (awaiting update,
  // removed, a rebound getAttr) takes the general road and its errors.
  if (PyCapsule_CheckExact(cmodel.get()) && plain_get_attr(self, kind)) {
    Ref index = handle_field_opt(self, index_field_of(kind));
    int overflow = 0;
    long v = index && PyLong_CheckExact(index.get()) ? PyLong_AsLongAndOverflow(index.get(), &overflow) : -1;
    if (overflow == 0 && v >= 0 && v <= std::numeric_limits<int>::max())
      return attr::get_element(self, name, pointer_of<ZMRmodel>(cmodel.get()), kind.typeenum,
                               static_cast<int>(v));
  }
  return call_method(self, ZSTR("getAttr"), name);
}

Ref h_getattr(Call& c) { return forward_read(c[0], c[1], kind_of(c)); }

// special_miss_is_plain's answer for the exact class of each kind, kept
// while the class's version tag stands.
std::array<KnownForClass, 6> known_special_miss{};

// True when a special name that the generic lookup misses would end, by
// the built __getattr__, getAttr and _getattr, in the library's refusal of
// an unknown attribute: the class still has the __getattr__ and _typename
// it was built with, and plain_get_attr holds.
bool special_miss_is_plain(PyObject* self, const HandleKind& kind) {
  const auto i = static_cast<std::size_t>(kind.typeenum);
  auto* type = Py_TYPE(self);
  const bool kept = known_for_class(known_special_miss.at(i), type, [&] {
    return built_getattr_hook.at(i) != nullptr &&
           type_member(type, ZSTR("__getattr__")) == built_getattr_hook.at(i) &&
           type_member(type, ZSTR("_typename")) == built_typename.at(i);
  });
  return kept && plain_get_attr(self, kind);
}

// The kind of each class given fast_getattro.
std::array<std::pair<PyObject*, const HandleKind*>, 6> fast_classes{};

PyObject* fast_getattro(PyObject* self, PyObject* name);

// plain_element_write's answer for the class last asked of each kind, kept
// while its version tag stands.
std::array<KnownForClass, 6> known_element_write{};

Ref dict_entry(PyObject* dict, PyObject* key) {
  PyObject* found = PyDict_GetItemWithError(dict, key);
  if (found == nullptr && PyErr_Occurred()) throw_pending();
  return Ref::borrow(found);
}

// The handle's instance dictionary when the general write (attr::set)
// would find of this handle what the dictionary holds: its class looks its
// attributes up with fast_getattro and defines neither _cmodel nor the
// index field (so those are the entries), it keeps the __cindex__ and
// _typeenum it was built with (so the element is the stored number and
// the kind the handle's own), and the dictionary binds no __cindex__ of
// its own. An empty reference otherwise.
Ref plain_element_write(PyObject* self, const HandleKind& kind) {
  const auto i = static_cast<std::size_t>(kind.typeenum);
  auto* type = Py_TYPE(self);
  if (type->tp_getattro != fast_getattro) return Ref();
  const bool kept = known_for_class(known_element_write.at(i), type, [&] {
    return built_cindex.at(i) != nullptr && built_typeenum.at(i) != nullptr &&
           type_member(type, ZSTR("__cindex__")) == built_cindex.at(i) &&
           type_member(type, ZSTR("_typeenum")) == built_typeenum.at(i) &&
           type_member(type, names::cmodel()) == nullptr &&
           type_member(type, index_field_of(kind)) == nullptr;
  });
  if (!kept) return Ref();
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  if (!PyDict_CheckExact(dict.get()) || dict_entry(dict.get(), ZSTR("__cindex__"))) return Ref();
  return dict;
}

}  // namespace

bool plain_number(PyObject* handle, long long* number, Ref* capsule) {
  const HandleKind* kind = nullptr;
  for (const auto& [cls, k] : fast_classes)
    if (cls == reinterpret_cast<PyObject*>(Py_TYPE(handle))) kind = k;
  if (kind == nullptr) return false;
  Ref fields = plain_element_write(handle, *kind);
  if (!fields) return false;
  Ref index = dict_entry(fields.get(), index_field_of(*kind));
  if (!index || !PyLong_CheckExact(index.get())) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw_pending();
  if (overflow != 0) return false;
  *number = decode_index(v);
  *capsule = dict_entry(fields.get(), names::cmodel());
  return true;
}

namespace {

// Names no class along a handle class's method order defines, each kept
// with the class and its version tag at the time of the walk.
struct KnownMissing {
  PyTypeObject* type = nullptr;
  unsigned int tag = 0;
  PyObject* name = nullptr;  // a str, held (never released at exit)
};
std::array<KnownMissing, 16> known_missing{};

// type_member(type, name) != nullptr, answered from known_missing while
// the class is unchanged.
bool class_defines(PyTypeObject* type, PyObject* name) {
  KnownMissing& slot = known_missing[(reinterpret_cast<std::uintptr_t>(name) >> 4) % known_missing.size()];
  unsigned int tag = compat::type_version(type);
  if (tag != 0 && slot.name == name && slot.type == type && slot.tag == tag) return false;
  if (type_member(type, name) != nullptr) return true;
  if (tag != 0 && tag == compat::type_version(type)) {
    PyObject* old = slot.name;
    slot = {type, tag, Py_NewRef(name)};
    Py_XDECREF(old);
  }
  return false;
}

// The library's refusal text of a special name on a kind's handles. The
// few names that protocols probe come again and again (NumPy asks for four
// at each product): the texts of the last eight interned names of each kind
// are kept, held for the process's life.
Ref special_miss_text(const HandleKind& kind, PyObject* name) {
  struct Kept {
    PyObject* name = nullptr;
    PyObject* text = nullptr;
  };
  struct KindTexts {
    std::array<Kept, 8> slots{};
    std::size_t next = 0;
  };
  static std::array<KindTexts, 6> kept{};
  KindTexts& texts = kept.at(static_cast<std::size_t>(kind.typeenum));
  for (const Kept& k : texts.slots)
    if (k.name == name) return Ref::borrow(k.text);
  Ref text = check(PyUnicode_FromFormat("'zemlorpy.%s' object has no attribute '%U'", kind.class_name, name));
  // Only interned names stay the same object from one probe to the next.
  if (PyUnicode_CHECK_INTERNED(name)) {
    Kept& slot = texts.slots.at(texts.next);
    texts.next = (texts.next + 1) % texts.slots.size();
    Py_XDECREF(slot.name);
    Py_XDECREF(slot.text);
    slot = {Py_NewRef(name), Py_NewRef(text.get())};
  }
  return text;
}

// Attribute lookup of the handle classes, the same as the interpreter's for a
// class with __getattr__: the generic lookup first, then __getattr__ when it
// finds nothing. A library attribute name (no leading underscore) that no
// class in the method order defines cannot be found by the generic lookup,
// since the handle's __setattr__ sends every such name to the library and
// its instance dictionary holds only underscore names: that read goes to
// __getattr__ at once, without the AttributeError the generic lookup would
// make and throw away.
PyObject* fast_getattro(PyObject* self, PyObject* name) {
  return guard([&]() -> Ref {
    const HandleKind* kind = nullptr;
    for (const auto& [cls, k] : fast_classes)
      if (cls == reinterpret_cast<PyObject*>(Py_TYPE(self))) kind = k;
    if (kind != nullptr && PyUnicode_CheckExact(name) && PyUnicode_GET_LENGTH(name) > 0 &&
        PyUnicode_READ_CHAR(name, 0) != '_' && !class_defines(Py_TYPE(self), name))
      return forward_read(self, name, *kind);
    if (Ref found = generic_getattr_opt(self, name)) return found;
    // A special name is no library attribute: the library refuses it
    // whatever the handle's state, with the message set here at once
    // instead of at the end of the forwarding. NumPy probes every operand
    // of a NumPy scalar for four of them, so this miss is on the road of
    // numpy.float64 * Var.
    if (kind != nullptr && PyUnicode_CheckExact(name) && is_special_name(name)) {
      Ref cmodel = handle_field_opt(self, names::cmodel());
      if (cmodel && PyCapsule_CheckExact(cmodel.get()) && special_miss_is_plain(self, *kind)) {
        Ref text = special_miss_text(*kind, name);
        PyErr_SetObject(PyExc_AttributeError, text.get());
        return Ref();
      }
    }
    return call_getattr_hook(self, name);
  });
}

Ref h_setattr(Call& c) {
  PyObject* self = c[0];
  PyObject* name = c[1];
  if (PyUnicode_Check(name) && PyUnicode_GetLength(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '_') {
    // Every renumbering, removal and disposal writes the handle's fields
    // through here.
    index_cache::handles_changed();
    check_rc(PyObject_GenericSetAttr(self, name, c[2]));
    // New handles are made untracked by the collector (they hold no
    // container); a stored value that is one could close a cycle.
    if (PyObject_IS_GC(c[2]) && PyObject_IS_GC(self) && !PyObject_GC_IsTracked(self)) PyObject_GC_Track(self);
    return none();
  }
  // A library attribute of a handle whose class and module bind the
  // setAttr and _setattr they were built with is written straight away:
  // the two calls through the interpreter cost more than the write.
  const HandleKind& kind = kind_of(c);
  if (plain_set_attr(self, kind)) {
    // A live handle that reads its fields and number as built is written
    // with the fields at hand, as forward_read reads it.
    if (Ref fields = plain_element_write(self, kind)) {
      Ref cmodel = dict_entry(fields.get(), names::cmodel());
      Ref index = dict_entry(fields.get(), index_field_of(kind));
      int overflow = 0;
      long v =
          index && PyLong_CheckExact(index.get()) ? PyLong_AsLongAndOverflow(index.get(), &overflow) : -1;
      if (cmodel && PyCapsule_CheckExact(cmodel.get()) && overflow == 0 && v >= 0 &&
          v <= std::numeric_limits<int>::max()) {
        attr::set_element(self, name, pointer_of<ZMRmodel>(cmodel.get()), kind.typeenum, static_cast<int>(v),
                          c[2]);
        return none();
      }
    }
    attr::set(self, name, c[2]);
    return none();
  }
  call_method(self, ZSTR("setAttr"), name, c[2]);
  return none();
}

Ref h_get_attr(Call& c) {
  Ref f = global(ZSTR("_getattr"));
  return call(f.get(), c[0], c[1]);
}

Ref h_set_attr(Call& c) {
  Ref f = global(ZSTR("_setattr"));
  call(f.get(), c[0], c[1], c[2]);
  return none();
}

Ref h_prefetch_attr(Call& c) {
  Ref f = global(ZSTR("_prefetchattr"));
  call(f.get(), c[0], c[1]);
  return none();
}

Ref h_same_as(Call& c) {
  PyObject* self = c[0];
  PyObject* other = c[1];
  PyObject* klass = c.func->klass;
  if (klass == nullptr || check_rc(PyObject_IsInstance(other, klass)) != 1) return py_bool(false);
  Ref a = getattr(self, ZSTR("__dict__"));
  Ref b = getattr(other, ZSTR("__dict__"));
  return py_bool(check_rc(PyObject_RichCompareBool(a.get(), b.get(), Py_EQ)) == 1);
}

Ref h_numbered_repr(Call& c) {
  const HandleKind& kind = kind_of(c);
  long long v = stored_index(c[0], kind);
  if (v == -1) return check(PyUnicode_FromFormat("<zemlor.%s *Awaiting Model Update*>", kind.class_name));
  if (v == -2) return check(PyUnicode_FromFormat("<zemlor.%s *Removed*>", kind.class_name));
  if (v < -2) return check(PyUnicode_FromFormat("<zemlor.%s %lld (Removed)>", kind.class_name, -v - 3));
  return check(PyUnicode_FromFormat("<zemlor.%s %lld>", kind.class_name, v));
}

}  // namespace

bool type_defines(PyObject* cls, PyObject* name) {
  return class_defines(reinterpret_cast<PyTypeObject*>(cls), name);
}

void add_init(ClassBuilder& cls, const HandleKind& kind) {
  cls.method({.name = "__init__",
              .impl = h_init,
              .params = {"self", "cmodel", kind.index_param},
              .data = kind_data(kind)});
}

void add_dir(ClassBuilder& cls, const HandleKind& kind) {
  cls.method({.name = "__dir__", .impl = h_dir, .params = {"self"}, .data = kind_data(kind)});
}

void add_cindex(ClassBuilder& cls, const HandleKind& kind) {
  keep_built(
      built_cindex, kind,
      cls.method({.name = "__cindex__", .impl = h_cindex, .params = {"self"}, .data = kind_data(kind)}));
}

void add_count(ClassBuilder& cls, const HandleKind& kind, const char* method_name) {
  cls.method({.name = method_name, .impl = h_count, .params = {"self"}, .data = kind_data(kind)});
}

void add_kind_properties(ClassBuilder& cls, const HandleKind& kind) {
  cls.property({.name = "_typename", .impl = h_typename, .params = {"self"}, .data = kind_data(kind)});
  cls.property({.name = "_typeenum", .impl = h_typeenum, .params = {"self"}, .data = kind_data(kind)});
  keep_built(built_typename, kind, PyDict_GetItemString(cls.ns(), "_typename"));
  keep_built(built_typeenum, kind, PyDict_GetItemString(cls.ns(), "_typeenum"));
}

void add_forwarding(ClassBuilder& cls, const HandleKind& kind) {
  keep_built(
      built_getattr_hook, kind,
      cls.method(
          {.name = "__getattr__", .impl = h_getattr, .params = {"self", "name"}, .data = kind_data(kind)}));
  cls.method({.name = "__setattr__",
              .impl = h_setattr,
              .params = {"self", "name", "value"},
              .data = kind_data(kind)});
  PyObject* get_attr = cls.method(
      {.name = "getAttr", .impl = h_get_attr, .params = {"self", "attrname"}, .doc = docs::handle_getAttr});
  keep_built(built_get_attr, kind, get_attr);

  PyObject* set_attr = cls.method({.name = "setAttr",
                                   .impl = h_set_attr,
                                   .params = {"self", "attrname", "newval"},
                                   .doc = docs::handle_setAttr});
  keep_built(built_set_attr, kind, set_attr);
  cls.method({.name = "prefetchAttr",
              .impl = h_prefetch_attr,
              .params = {"self", "attrname"},
              .doc = docs::prefetchAttr});
}

void add_index(ClassBuilder& cls, const HandleKind& kind) {
  cls.property({.name = "index",
                .impl = h_cindex,
                .params = {"self"},
                .doc = docs::handle_index,
                .data = kind_data(kind)});
}

void add_same_as(ClassBuilder& cls, const HandleKind& kind) {
  cls.method({.name = "sameAs",
              .impl = h_same_as,
              .params = {"self", "other"},
              .doc = docs::handle_sameAs,
              .data = kind_data(kind)});
}

void add_numbered_repr(ClassBuilder& cls, const HandleKind& kind) {
  cls.method({.name = "__repr__", .impl = h_numbered_repr, .params = {"self"}, .data = kind_data(kind)});
}

void install_fast_getattr(PyObject* klass, const HandleKind& kind) {
  fast_classes.at(static_cast<std::size_t>(kind.typeenum)) = {klass, &kind};
  reinterpret_cast<PyTypeObject*>(klass)->tp_getattro = fast_getattro;
}

Ref named_repr(PyObject* handle, long long stored, PyObject* name_attr, const char* class_name,
               const char* removed_suffix) {
  Ref name = getattr(handle, name_attr);
  Ref text = check(PyObject_Format(name.get(), nullptr));
  const char* suffix = stored < -2 ? removed_suffix : "";
  return check(PyUnicode_FromFormat("<zemlor.%s %U%s>", class_name, text.get(), suffix));
}

PyObject* build_constraint_handle(const ConstraintHandleSpec& spec) {
  const HandleKind& k = spec.kind;
  ClassBuilder cls(k.class_name, {}, spec.doc);
  add_init(cls, k);
  add_dir(cls, k);
  add_cindex(cls, k);
  if (spec.repr != nullptr)
    cls.method({.name = "__repr__", .impl = spec.repr, .params = {"self"}});
  else
    add_numbered_repr(cls, k);
  if (spec.count_method != nullptr) add_count(cls, k, spec.count_method);
  add_kind_properties(cls, k);
  add_forwarding(cls, k);
  if (spec.index) add_index(cls, k);
  if (spec.same_as) add_same_as(cls, k);
  Ref klass = cls.build();
  install_fast_getattr(klass.get(), k);
  return klass.get();
}

}  // namespace zemlorpy::expr
