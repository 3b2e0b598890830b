// The model core: construction, the object caches that mirror the library's
// objects as handles, pending updates, and the model's lifetime.
#include "capsule.h"
#include "docs/model_docs.h"
#include "env.h"
#include "index_cache.h"
#include "model.h"
#include "model_pending_rows.h"
#include "model_solve.h"
#include "names.h"
#include "runtime/compat.h"
#include "runtime/saved_error.h"
#include "trampolines.h"
#include "util.h"

#include <zemlor_c.h>

#include <algorithm>
#include <array>
#include <optional>

namespace zemlorpy::model {

// The constraint list is read and replaced whole: blocks of rows whose
// handles are not made yet are appended to it first.
Ref field(PyObject* self, PyObject* name) {
  if (is_constr_list(name)) flush_pending_rows(self);
  return check(PyObject_GenericGetAttr(self, name));
}

namespace {

PyObject* own_setattr = nullptr;  // held for the process: its address is never reused

// The class's own hook stores a name that starts with "_" as the generic
// assignment does; called through the interpreter it costs more than the
// store itself, and a model stores a few dozen fields per update.
bool own_hook_stores(PyObject* self, PyObject* name) {
  if (own_setattr == nullptr || !PyUnicode_Check(name) || PyUnicode_GET_LENGTH(name) == 0) return false;
  if (PyUnicode_READ_CHAR(name, 0) != '_') return false;
  return _PyType_Lookup(Py_TYPE(self), ZSTR("__setattr__")) == own_setattr;
}

}  // namespace

void set_field(PyObject* self, PyObject* name, PyObject* value) {
  if (is_constr_list(name)) flush_pending_rows(self);
  if (own_hook_stores(self, name)) {
    check_rc(PyObject_GenericSetAttr(self, name, value));
    return;
  }
  setattr(self, name, value);
}

namespace {

PyObject* own_update = nullptr;           // held for the process, as own_setattr
PyObject* own_owns = nullptr;             // the same
getattrofunc own_getattro = nullptr;      // the lookup slot the class was built with
PyObject* object_getattribute = nullptr;  // object.__getattribute__, held

// The fields that update() and the solving calls read and store on every
// call.
const std::array<PyObject*, 13>& hot_fields() {
  static const std::array<PyObject*, 13> fields = {
      names::cmodel(),
      names::callback(),
      ZSTR("_Model__newranges"),
      ZSTR("_Model__delvars"),
      ZSTR("_Model__delconstrs"),
      ZSTR("_Model__vars"),
      ZSTR("_Model__livevars"),
      names::model_constrs(),
      ZSTR("_Model__liveconstrs"),
      ZSTR("_Model__sos"),
      ZSTR("_Model__qconstrs"),
      ZSTR("_Model__genconstrs"),
      ZSTR("_Model__updatemode"),
  };
  return fields;
}

// Whether a class looks up and stores the model's fields as the built Model
// does: the built __setattr__ and attribute lookup, the built update, and
// no class along the method order defining one of the fields (a data
// descriptor there would take their reads and stores).
bool plain_class_now(PyTypeObject* type) {
  if (own_setattr == nullptr || own_update == nullptr || object_getattribute == nullptr) return false;
  if (type->tp_getattro != own_getattro) return false;
  if (type_member(type, ZSTR("__setattr__")) != own_setattr) return false;
  if (type_member(type, ZSTR("__getattribute__")) != object_getattribute) return false;
  if (type_member(type, ZSTR("update")) != own_update) return false;
  for (PyObject* name : hot_fields()) {
    PyObject* found = type_member(type, name);
    if (found != nullptr && Py_TYPE(found)->tp_descr_set != nullptr) return false;
  }
  return true;
}

// plain_class_now, kept for the last class asked while its version tag
// (which any change of it or of a base renews) stands.
bool plain_class(PyTypeObject* type) {
  static KnownForClass known;
  return known_for_class(known, type, [&] { return plain_class_now(type); });
}

}  // namespace

void keep_own_members(PyTypeObject* built) {
  auto own = [&](const char* name) {
    PyObject* found = PyDict_GetItemString(compat::type_dict(built), name);
    if (found == nullptr) raise_format(PyExc_RuntimeError, "Model has no member '%s'", name);
    return Py_NewRef(found);
  };
  Py_XDECREF(own_setattr);
  own_setattr = own("__setattr__");
  Py_XDECREF(own_update);
  own_update = own("update");
  Py_XDECREF(own_owns);
  own_owns = own("_owns");
  own_getattro = built->tp_getattro;
  if (object_getattribute == nullptr) {
    PyObject* found = PyDict_GetItemString(compat::type_dict(&PyBaseObject_Type), "__getattribute__");
    if (found == nullptr) raise(PyExc_RuntimeError, "object has no __getattribute__");
    object_getattribute = Py_NewRef(found);
  }
}

Ref plain_fields(PyObject* self) {
  if (!plain_class(Py_TYPE(self))) return Ref();
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  if (!PyDict_CheckExact(dict.get())) return Ref();
  return dict;
}

Ref dict_field(PyObject* dict, PyObject* name) {
  PyObject* found = PyDict_GetItemWithError(dict, name);
  if (found == nullptr && PyErr_Occurred()) throw_pending();
  return Ref::borrow(found);
}

Ref owning_capsule(PyObject* self) {
  if (own_owns == nullptr || _PyType_Lookup(Py_TYPE(self), ZSTR("_owns")) != own_owns) return Ref();
  Ref dict = plain_fields(self);
  if (!dict || dict_field(dict.get(), ZSTR("_owns"))) return Ref();
  Ref capsule = dict_field(dict.get(), names::cmodel());
  if (!capsule || !PyCapsule_CheckExact(capsule.get())) return Ref();
  return capsule;
}

void call_update(PyObject* self) {
  // The method found the plain way is called as the interpreter would call
  // it, without looking it up: the same frame in a traceback.
  if (Ref dict = plain_fields(self); dict && !dict_field(dict.get(), ZSTR("update"))) {
    PyObject* args[] = {self};
    check(PyObject_Vectorcall(own_update, args, 1, nullptr));
    return;
  }
  call_method(self, ZSTR("update"));
}

namespace {

void set_field_long(PyObject* self, PyObject* name, long value) {
  Ref v = from_long(value);
  set_field(self, name, v.get());
}

long field_long(PyObject* self, PyObject* name) {
  Ref v = field(self, name);
  long x = PyLong_AsLong(v.get());
  if (x == -1 && PyErr_Occurred()) throw_pending();
  return x;
}

bool field_true(PyObject* self, PyObject* name) {
  Ref v = field(self, name);
  return check_rc(PyObject_IsTrue(v.get())) == 1;
}

long handle_index(PyObject* handle, PyObject* index_field) {
  Ref v = getattr(handle, index_field);
  long x = PyLong_AsLong(v.get());
  if (x == -1 && PyErr_Occurred()) throw_pending();
  return x;
}

void set_handle_index(PyObject* handle, PyObject* index_field, Py_ssize_t value) {
  Ref v = from_long(static_cast<long long>(value));
  setattr(handle, index_field, v.get());
}

Ref make_handle(PyObject* handle_class, PyObject* cmodel_capsule, long index) {
  Ref number = from_long(index);
  return call(handle_class, cmodel_capsule, number.get());
}

// Passes one pending removal to the library: number n of its kind as the
// model stood before this update.
void delete_one(PyObject* self, int kind, int n) {
  ZMRmodel* m = cmodel(self);
  int rc = 0;
  switch (kind) {
    case 1:
      rc = ZMRdelvars(m, 1, &n);
      break;
    case 2:
      rc = ZMRdelconstrs(m, 1, &n);
      break;
    case 3:
      rc = ZMRdelsos(m, 1, &n);
      break;
    case 4:
      rc = ZMRdelqconstrs(m, 1, &n);
      break;
    case 5:
      rc = ZMRdelgenconstrs(m, 1, &n);
      break;
  }
  if (rc != 0) raise_zemlor(rc, self);
}

// The index field of the handles of one kind. The module's own handle class
// keeps it as a plain instance attribute (its __setattr__ stores names that
// begin with "_" as such, and its __getattr__ only answers names that are
// missing), so handles of exactly that class are read and written without
// the per-call attribute hooks; any other class goes through them.
class IndexField {
 public:
  explicit IndexField(const Kind& k) : field_(k.index_field) {
    PyObject* cls = PyDict_GetItemWithError(module_dict(), k.handle_class);
    if (cls == nullptr && PyErr_Occurred()) throw_pending();
    if (cls != nullptr && PyType_Check(cls)) own_ = reinterpret_cast<PyTypeObject*>(cls);
  }

  // The stored index; *plain set when it is an int of exactly that value
  // in a handle of the own class, which numbering it so again would leave
  // as it is.
  long get(PyObject* h, bool* plain = nullptr) const {
    if (plain != nullptr) *plain = false;
    if (Py_TYPE(h) == own_) {
      if (Ref v = generic_getattr_opt(h, field_)) {
        long x = PyLong_AsLong(v.get());
        if (x == -1 && PyErr_Occurred()) throw_pending();
        if (plain != nullptr) *plain = PyLong_CheckExact(v.get());
        return x;
      }
    }
    return handle_index(h, field_);
  }

  // Numbers h by value (a removed one, below -1, only when asked). A
  // handle made with its future number (update mode 1) keeps the int it
  // holds: a new equal int per handle is what the update of a big model
  // would otherwise allocate and keep.
  void renumber(PyObject* h, Py_ssize_t value, bool removed_too = false) const {
    bool plain = false;
    long now = get(h, &plain);
    if (now < -1 && !removed_too) return;
    if (now != value) index_cache::handles_changed();
    if (plain && now == value) return;
    set(h, value);
  }

  void set(PyObject* h, Py_ssize_t value) const {
    if (Py_TYPE(h) != own_) return set_handle_index(h, field_, value);
    Ref v = from_long(static_cast<long long>(value));
    check_rc(PyObject_GenericSetAttr(h, field_, v.get()));
  }

  // Cuts a handle off its freed model: no model, no number.
  void detach(PyObject* h, PyObject* minus_one) const {
    if (Py_TYPE(h) != own_) {
      setattr(h, names::cmodel(), Py_None);
      setattr(h, field_, minus_one);
      return;
    }
    check_rc(PyObject_GenericSetAttr(h, names::cmodel(), Py_None));
    check_rc(PyObject_GenericSetAttr(h, field_, minus_one));
  }

 private:
  PyObject* field_;
  PyTypeObject* own_ = nullptr;
};

// Deletes the handles marked for removal (index -3 - n) from the library,
// marks them removed (-2), and stores and returns the cache of the others;
// with renumber each kept handle takes its new position at once.
// Handles before `from` (the lowest number removed) are neither marked nor
// moved: they are kept as they are, unread.
Ref drop_removed(PyObject* self, int element_kind, PyObject* cache, bool renumber, Py_ssize_t from = 0) {
  const Kind& k = kind(element_kind);
  from = std::clamp<Py_ssize_t>(from, 0, PyList_GET_SIZE(cache));
  Ref kept = check(PyList_GetSlice(cache, 0, from));
  for (Py_ssize_t i = from; i < PyList_GET_SIZE(cache); ++i) {
    Ref h = Ref::borrow(PyList_GET_ITEM(cache, i));
    long index = handle_index(h.get(), k.index_field);
    if (index < -2) {
      delete_one(self, element_kind, static_cast<int>(-(3 + index)));
      set_handle_index(h.get(), k.index_field, -2);
    } else if (index >= -1) {
      // Handles before the first removed one keep their number: setting it
      // again would make a new int per handle of a big model on every removal.
      const Py_ssize_t position = PyList_GET_SIZE(kept.get());
      if (renumber && index != position) set_handle_index(h.get(), k.index_field, position);
      check_rc(PyList_Append(kept.get(), h.get()));
    }
  }
  set_field(self, k.cache_field, kept.get());
  return kept;
}

// Variables and linear constraints: the live prefix, new handles numbered by
// position, and a rebuild only while removals are pending.
void update_counted(PyObject* self, int element_kind, PyObject* live_field, PyObject* del_field) {
  const Kind& k = kind(element_kind);
  // Blocks of rows behind the constraint list are numbered where they
  // stand, without making their handles, unless removals rebuild the list.
  const bool rows = element_kind == 2;
  Ref cache = rows ? check(PyObject_GenericGetAttr(self, k.cache_field)) : field(self, k.cache_field);
  if (cache.get() == Py_None) return;
  if (!PyList_Check(cache.get())) raise(PyExc_TypeError, "object cache is not a list");
  Py_ssize_t live = field_long(self, live_field);
  const IndexField index_field(k);
  for (Py_ssize_t i = std::max<Py_ssize_t>(live, 0); i < PyList_GET_SIZE(cache.get()); ++i) {
    // Held: reading its index may run code that empties the cache.
    Ref h = Ref::borrow(PyList_GET_ITEM(cache.get(), i));
    // A handle at -2 was removed for good and one below it awaits removal:
    // neither takes a position. A handle that moves (one awaiting its place)
    // makes the remembered numbers stale; the others keep them.
    index_field.renumber(h.get(), i);
  }
  if (rows) {
    number_pending_rows(self, PyList_GET_SIZE(cache.get()), std::max<Py_ssize_t>(live, 0),
                        [&](PyObject* h, Py_ssize_t i) { index_field.renumber(h, i); });
  }
  if (field_true(self, del_field)) {
    if (rows) cache = field(self, k.cache_field);
    // Unknown where they start: from the first handle.
    long from = 0;
    if (Ref held =
            generic_getattr_opt(self, rows ? ZSTR("_Model__delconstrsfrom") : ZSTR("_Model__delvarsfrom"))) {
      from = PyLong_AsLong(held.get());
      if (from == -1 && PyErr_Occurred()) throw_pending();
    }
    cache = drop_removed(self, element_kind, cache.get(), true, from);
    Ref no = py_bool(false);
    set_field(self, del_field, no.get());
  }
  Py_ssize_t pending = rows ? pending_row_count(self) : 0;
  set_field_long(self, live_field, static_cast<long>(PyList_GET_SIZE(cache.get()) + pending));
}

// SOS, quadratic and general constraints: rebuilt when a handle was marked
// for removal, and every handle numbered by its position.
void update_positional(PyObject* self, int element_kind) {
  const Kind& k = kind(element_kind);
  Ref cache = field(self, k.cache_field);
  if (cache.get() == Py_None) return;
  if (!PyList_Check(cache.get())) raise(PyExc_TypeError, "object cache is not a list");
  bool rebuild = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cache.get()) && !rebuild; ++i) {
    Ref h = Ref::borrow(PyList_GET_ITEM(cache.get(), i));
    rebuild = handle_index(h.get(), k.index_field) <= -2;
  }
  if (rebuild) cache = drop_removed(self, element_kind, cache.get(), false);
  const IndexField index_field(k);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cache.get()); ++i) {
    Ref h = Ref::borrow(PyList_GET_ITEM(cache.get(), i));
    // Only a handle that moves makes the remembered numbers stale.
    index_field.renumber(h.get(), i, true);
  }
}

// The library adds a variable for range rows whatever the update mode; the
// cache follows its column count, so later handles stay on their columns.
void adopt_new_columns(PyObject* self, PyObject* cache, ZMRmodel* m) {
  int count = 0;
  int rc = ZMRgetintattr(m, "NumVars", &count);
  if (rc != 0) raise_zemlor(rc, self);
  Py_ssize_t have = PyList_CheckExact(cache) ? PyList_GET_SIZE(cache) : check_size(PyObject_Size(cache));
  if (count <= have) return;
  Ref var_class = global(ZSTR("Var"));
  for (Py_ssize_t i = have; i < count; ++i) {
    Ref capsule = field(self, names::cmodel());
    Ref h = make_handle(var_class.get(), capsule.get(), static_cast<long>(i));
    check_rc(PyList_Append(cache, h.get()));
  }
  set_field_long(self, ZSTR("_Model__livevars"), count);
}

void adopt_new_columns(PyObject* self) {
  Ref cache = field(self, ZSTR("_Model__vars"));
  if (cache.get() == Py_None) return;
  adopt_new_columns(self, cache.get(), cmodel(self));
}

Ref read_count(PyObject* self, const char* name) {
  Ref v = getattr(self, name);
  return check(PyNumber_Index(v.get()));
}

}  // namespace

const Kind& kind(int element_kind) {
  static const std::array<Kind, 6> kinds = {
      Kind{nullptr, nullptr, nullptr},
      Kind{ZSTR("Var"), names::colno(), ZSTR("_Model__vars")},
      Kind{ZSTR("Constr"), names::rowno(), names::model_constrs()},
      Kind{ZSTR("SOS"), names::sosno(), ZSTR("_Model__sos")},
      Kind{ZSTR("QConstr"), names::qconstrno(), ZSTR("_Model__qconstrs")},
      Kind{ZSTR("GenConstr"), names::genconstrno(), ZSTR("_Model__genconstrs")},
  };
  return kinds.at(static_cast<std::size_t>(element_kind));
}

void require_live(PyObject* self) {
  Ref capsule = field(self, names::cmodel());
  if (capsule.get() == Py_None) raise_zemlor(0, "Model has already been freed");
}

ZMRmodel* cmodel(PyObject* self) {
  Ref capsule = field(self, names::cmodel());
  return pointer_of<ZMRmodel>(capsule.get());
}

bool owns(PyObject* self, PyObject* obj) {
  Ref theirs = getattr(obj, names::cmodel());
  Ref mine = field(self, names::cmodel());
  return check_rc(PyObject_RichCompareBool(theirs.get(), mine.get(), Py_EQ)) == 1;
}

void setup(PyObject* self, bool empty) {
  {
    Ref vars = field(self, ZSTR("_Model__vars"));
    if (vars.get() != Py_None) return;
  }
  static const char* const count_names[] = {"NumVars", "NumConstrs", "NumSOS", "NumQConstrs",
                                            "NumGenConstrs"};
  std::array<Py_ssize_t, 5> counts{};
  Ref total = from_long(0);
  if (!empty) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      Ref n = read_count(self, count_names[i]);
      counts[i] = check_size(PyLong_AsSsize_t(n.get()));
      total = check(PyNumber_Add(total.get(), n.get()));
    }
  }

  Ref gc = global(ZSTR("gc"));
  Ref thresholds = call_method(gc.get(), ZSTR("get_threshold"));
  Ref t0 = check(PySequence_GetItem(thresholds.get(), 0));
  bool raise_threshold = check_rc(PyObject_RichCompareBool(total.get(), t0.get(), Py_GT)) == 1;
  call_method(gc.get(), ZSTR("set_threshold"), raise_threshold ? total.get() : t0.get());

  // The collector's first threshold is process-wide: it goes back to its
  // old value on every path out.
  struct RestoreThreshold {
    PyObject* gc;
    PyObject* t0;
    ~RestoreThreshold() {
      keeping_pending([&] { call_method(gc, ZSTR("set_threshold"), t0); });
    }
  } restore{gc.get(), t0.get()};

  // The five lists are built apart and stored together, so a failure leaves
  // the caches unbuilt rather than half built.
  std::array<Ref, 5> lists;
  for (int k = 1; k <= 5; ++k) {
    Py_ssize_t n = counts[static_cast<std::size_t>(k - 1)];
    Ref list = check(PyList_New(n));
    if (n == 0) {
      lists[static_cast<std::size_t>(k - 1)] = std::move(list);
      continue;
    }
    Ref handle_class = global(kind(k).handle_class);
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref capsule = field(self, names::cmodel());
      Ref h = make_handle(handle_class.get(), capsule.get(), k <= 2 ? static_cast<long>(i) : -1);
      PyList_SET_ITEM(list.get(), i, h.release());
    }
    lists[static_cast<std::size_t>(k - 1)] = std::move(list);
  }
  Ref no = py_bool(false);
  set_field(self, ZSTR("_Model__vars"), lists[0].get());
  set_field_long(self, ZSTR("_Model__livevars"), static_cast<long>(counts[0]));
  set_field(self, ZSTR("_Model__delvars"), no.get());
  set_field(self, names::model_constrs(), lists[1].get());
  set_field_long(self, ZSTR("_Model__liveconstrs"), static_cast<long>(counts[1]));
  set_field(self, ZSTR("_Model__delconstrs"), no.get());
  set_field(self, ZSTR("_Model__sos"), lists[2].get());
  set_field(self, ZSTR("_Model__qconstrs"), lists[3].get());
  set_field(self, ZSTR("_Model__genconstrs"), lists[4].get());
  call_method(self, ZSTR("update"));
}

long update_mode(PyObject* self) {
  if (field_long(self, ZSTR("_Model__updatemode")) == -1) {
    Ref params = getattr(self, ZSTR("params"));
    Ref mode = getattr(params.get(), ZSTR("updatemode"));
    set_field(self, ZSTR("_Model__updatemode"), mode.get());
  }
  return field_long(self, ZSTR("_Model__updatemode"));
}

namespace {

// Whether an update may renumber handles: removals of variables or linear
// constraints are pending or range columns are due (a flag not made yet
// counts as set).
bool may_renumber(PyObject* self) {
  if (field_long(self, ZSTR("_Model__newranges")) > 0) return true;
  for (PyObject* flag : {ZSTR("_Model__delvars"), ZSTR("_Model__delconstrs")}) {
    Ref v = generic_getattr_opt(self, flag);
    if (!v || check_rc(PyObject_IsTrue(v.get())) == 1) return true;
  }
  return false;
}

}  // namespace

namespace {

// The value of an exact int field, or false when the field is missing,
// no exact int or beyond a long.
bool exact_long(const Ref& v, long* out) {
  if (!v || !PyLong_CheckExact(v.get())) return false;
  int overflow = 0;
  *out = PyLong_AsLongAndOverflow(v.get(), &overflow);
  if (*out == -1 && PyErr_Occurred()) throw_pending();
  return overflow == 0;
}

// A cache field of a kind numbered by position: None, or a list (empty or
// not); false for anything else.
bool positional_cache(PyObject* dict, int element_kind, bool* filled) {
  Ref cache = dict_field(dict, kind(element_kind).cache_field);
  if (!cache) return false;
  *filled = cache.get() != Py_None && (!PyList_CheckExact(cache.get()) || PyList_GET_SIZE(cache.get()) > 0);
  return cache.get() == Py_None || PyList_CheckExact(cache.get());
}

// update() of a model whose variables and linear constraints all hold
// their numbers: no removal and no range column pending, and every handle
// of the two caches (and every block of rows) within the live counts. The
// full update would store again the values the fields hold and renumber
// nothing among them; only what it does for the other kinds and the
// library's own update are left. Answers false, having done nothing, for
// any other model, which takes the full road.
bool update_settled(PyObject* self) {
  Ref dict = plain_fields(self);
  if (!dict) return false;
  Ref capsule = dict_field(dict.get(), names::cmodel());
  if (!capsule || !PyCapsule_CheckExact(capsule.get())) return false;
  long n = 0;
  if (!exact_long(dict_field(dict.get(), ZSTR("_Model__newranges")), &n) || n != 0) return false;
  for (PyObject* flag : {ZSTR("_Model__delvars"), ZSTR("_Model__delconstrs")}) {
    if (dict_field(dict.get(), flag).get() != Py_False) return false;
  }
  Ref vars = dict_field(dict.get(), ZSTR("_Model__vars"));
  if (!vars || !PyList_CheckExact(vars.get())) return false;
  if (!exact_long(dict_field(dict.get(), ZSTR("_Model__livevars")), &n) || n != PyList_GET_SIZE(vars.get()))
    return false;
  Ref constrs = dict_field(dict.get(), names::model_constrs());
  if (!constrs || !PyList_CheckExact(constrs.get())) return false;
  if (!exact_long(dict_field(dict.get(), ZSTR("_Model__liveconstrs")), &n) ||
      n != PyList_GET_SIZE(constrs.get()) + pending_row_count(self))
    return false;
  std::array<bool, 3> filled{};
  for (int k = 3; k <= 5; ++k) {
    if (!positional_cache(dict.get(), k, &filled.at(static_cast<std::size_t>(k - 3)))) return false;
  }
  vars.reset();
  constrs.reset();

  // Reading a handle's number may run code: the fields are read again
  // after that.
  bool ran = false;
  for (int k = 3; k <= 5; ++k) {
    if (!filled.at(static_cast<std::size_t>(k - 3))) continue;
    update_positional(self, k);
    ran = true;
  }
  if (ran) {
    dict = plain_fields(self);
    capsule.reset();
  }
  // Read once each update: stored only when it is not already so.
  Ref mode = dict ? dict_field(dict.get(), ZSTR("_Model__updatemode")) : Ref();
  if (!exact_long(mode, &n) || n != -1) set_field_long(self, ZSTR("_Model__updatemode"), -1);
  ZMRmodel* m = capsule ? pointer_of<ZMRmodel>(capsule.get()) : cmodel(self);
  int rc = ZMRupdatemodel(m);
  if (rc != 0) raise_zemlor(rc, self);
  if (Ref again = plain_fields(self)) {
    Ref cache = dict_field(again.get(), ZSTR("_Model__vars"));
    capsule = dict_field(again.get(), names::cmodel());
    if (cache && PyList_CheckExact(cache.get()) && capsule && PyCapsule_CheckExact(capsule.get())) {
      adopt_new_columns(self, cache.get(), pointer_of<ZMRmodel>(capsule.get()));
      return true;
    }
  }
  adopt_new_columns(self);
  return true;
}

}  // namespace

void update(PyObject* self) {
  if (update_settled(self)) return;
  require_live(self);
  // Pending removals and range columns renumber handles; any other number
  // a handle takes here forgets the remembered ones as it is written.
  std::optional<index_cache::ChangingHandles> renumbering;
  if (may_renumber(self)) renumbering.emplace();
  long newranges = field_long(self, ZSTR("_Model__newranges"));
  if (newranges > 0) {
    Ref vars = field(self, ZSTR("_Model__vars"));
    Ref var_class = global(ZSTR("Var"));
    for (long r = 0; r < newranges; ++r) {
      Ref capsule = field(self, names::cmodel());
      Ref h = make_handle(var_class.get(), capsule.get(), -1);
      call_method(vars.get(), ZSTR("append"), h.get());
    }
  }
  // Counted once: a failed update must not append the same handles again.
  set_field_long(self, ZSTR("_Model__newranges"), 0);

  update_counted(self, 1, ZSTR("_Model__livevars"), ZSTR("_Model__delvars"));
  update_counted(self, 2, ZSTR("_Model__liveconstrs"), ZSTR("_Model__delconstrs"));
  update_positional(self, 3);
  update_positional(self, 4);
  update_positional(self, 5);

  set_field_long(self, ZSTR("_Model__newranges"), 0);
  set_field_long(self, ZSTR("_Model__updatemode"), -1);
  int rc = ZMRupdatemodel(cmodel(self));
  if (rc != 0) raise_zemlor(rc, self);
  adopt_new_columns(self);
}

namespace {

void dispose(PyObject* self);

// ---- construction ----

ZEMLORPY_MODEL_MEMBER("__new__", model_new, nullptr, .kind = static_method, .params = {"cls"},
                      .varargs = "args", .varkw = "kwargs");
Ref model_new(Call& c) {
  PyObject* cls = c[0];
  Ref parent = super_of(c, cls);
  Ref obj = call_method(parent.get(), ZSTR("__new__"), cls);
  check_rc(PyObject_GenericSetAttr(obj.get(), names::cmodel(), Py_None));
  return obj;
}

ZEMLORPY_MODEL_MEMBER("__init__", model_init, nullptr, .params = {"name", "env", "cmodel"},
                      .defaults = {S(""), None, None});
Ref model_init(Call& c) {
  PyObject* self = c[0];
  PyObject* name = c[1];
  Ref env = Ref::borrow(c[2]);
  PyObject* given_cmodel = c[3];

  // Run again, this may give the model's handles another model.
  index_cache::handles_changed();
  // __init__ run again on a live model would drop its C model unfreed; it
  // goes as dispose() takes it, unless it is the very one given again.
  Ref held = Ref::steal(PyObject_GenericGetAttr(self, names::cmodel()));
  if (!held) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
    PyErr_Clear();
  } else if (held.get() != Py_None && held.get() != given_cmodel) {
    dispose(self);
  }

  set_field(self, names::cmodel(), Py_None);
  set_field(self, names::callback(), Py_None);
  set_field_long(self, ZSTR("_Model__updatemode"), -1);
  set_field_long(self, ZSTR("_Model__newranges"), 0);

  if (given_cmodel != Py_None) {
    set_field(self, names::cmodel(), given_cmodel);
  } else {
    if (env.get() == Py_None) env = call_method(global(ZSTR("zemlor")).get(), names::getdefaultenv());
    Ref cenv = getattr(env.get(), names::cenv());
    ZMRenv* e = pointer_of<ZMRenv>(cenv.get());
    Ref name_bytes = string_to_bytes(name);
    const char* name_text = library_text(name_bytes.get());
    ZMRmodel* m = nullptr;
    int rc = ZMRnewmodel(e, &m, name_text, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) raise_zemlor(rc, env.get());
    Ref capsule = Ref::steal(m != nullptr ? PyCapsule_New(m, nullptr, nullptr) : Py_NewRef(Py_None));
    if (!capsule) {
      ZMRfreemodel(m);
      throw_pending();
    }
    set_field(self, names::cmodel(), capsule.get());
  }

  ZMRenv* own_env = ZMRgetenv(cmodel(self));
  set_field(self, ZSTR("_uenv"), env.get());
  Ref own_env_capsule = wrap_pointer(own_env);
  Ref kwargs = check(PyDict_New());
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("cenv"), own_env_capsule.get()));
  Ref no_args = check(PyTuple_New(0));
  Ref env_object = check(PyObject_Call(global(ZSTR("Env")).get(), no_args.get(), kwargs.get()));
  set_field(self, names::env(), env_object.get());
  for (int k = 1; k <= 5; ++k) set_field(self, kind(k).cache_field, Py_None);

  if (given_cmodel == Py_None) setup(self, true);

  // Public names would go to setAttr through the assignment hook; the proxy
  // goes straight into the instance dictionary.
  Ref params = call(global(ZSTR("ParamClass")).get(), env_object.get());
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  check_rc(PyDict_SetItem(dict.get(), ZSTR("Params"), params.get()));
  check_rc(PyDict_SetItem(dict.get(), ZSTR("params"), params.get()));

  int rc = ZMRsetlogcallbackfunc(cmodel(self), &logcallbackstub, nullptr);
  if (rc != 0) raise_zemlor(rc, self);
  call_method(self, ZSTR("update"));
  return none();
}

ZEMLORPY_MODEL_MEMBER("_typename", model_typename, nullptr, .kind = property);
Ref model_typename(Call&) { return str("Model"); }
ZEMLORPY_MODEL_MEMBER("_typeenum", model_typeenum, nullptr, .kind = property);
Ref model_typeenum(Call&) { return from_long(0); }

ZEMLORPY_MODEL_MEMBER("_owns", model_owns, nullptr, .params = {"object"});
Ref model_owns(Call& c) {
  PyObject *self = c[0], *object = c[1];
  Ref theirs = getattr(object, names::cmodel());
  Ref mine = getattr(self, names::cmodel());
  return check(PyObject_RichCompare(theirs.get(), mine.get(), Py_EQ));
}

// ---- caches ----

ZEMLORPY_MODEL_MEMBER("__setup", model_setup, nullptr, .params = {"empty"}, .defaults = {False});
Ref model_setup(Call& c) {
  PyObject *self = c[0], *empty = c[1];
  setup(self, check_rc(PyObject_IsTrue(empty)) == 1);
  return none();
}

ZEMLORPY_MODEL_MEMBER("__getupdatemode", model_getupdatemode, nullptr);
Ref model_getupdatemode(Call& c) { return from_long(update_mode(c[0])); }

Ref live_prefix(PyObject* self, PyObject* cache_field, PyObject* live_field) {
  setup(self);
  Ref cache = field(self, cache_field);
  Ref live = field(self, live_field);
  Py_ssize_t n = check_size(PyNumber_AsSsize_t(live.get(), PyExc_OverflowError));
  return check(PySequence_GetSlice(cache.get(), 0, n));
}

Ref numbered_handles(PyObject* self, int element_kind) {
  setup(self);
  Ref cache = field(self, kind(element_kind).cache_field);
  Ref result = check(PyList_New(0));
  Ref iterator = check(PyObject_GetIter(cache.get()));
  while (Ref h = Ref::steal(PyIter_Next(iterator.get()))) {
    if (cindex_of(h.get()) >= 0) check_rc(PyList_Append(result.get(), h.get()));
  }
  if (PyErr_Occurred()) throw_pending();
  return result;
}

Ref cached_handle(PyObject* self, int element_kind, PyObject* position) {
  setup(self);
  Ref cache = field(self, kind(element_kind).cache_field);
  return check(PyObject_GetItem(cache.get(), position));
}

ZEMLORPY_MODEL_MEMBER("__getVar", get_var, nullptr, .params = {"j"});
Ref get_var(Call& c) { return cached_handle(c[0], 1, c[1]); }
ZEMLORPY_MODEL_MEMBER("__getConstr", get_constr, nullptr, .params = {"i"});
Ref get_constr(Call& c) { return cached_handle(c[0], 2, c[1]); }
ZEMLORPY_MODEL_MEMBER("__getSOS", get_sos, nullptr, .params = {"s"});
Ref get_sos(Call& c) { return cached_handle(c[0], 3, c[1]); }
ZEMLORPY_MODEL_MEMBER("__getQConstr", get_qconstr, nullptr, .params = {"i"});
Ref get_qconstr(Call& c) { return cached_handle(c[0], 4, c[1]); }
ZEMLORPY_MODEL_MEMBER("__getGenConstr", get_genconstr, nullptr, .params = {"i"});
Ref get_genconstr(Call& c) { return cached_handle(c[0], 5, c[1]); }

ZEMLORPY_MODEL_MEMBER("getVars", get_vars, docs::getVars);
Ref get_vars(Call& c) { return live_prefix(c[0], ZSTR("_Model__vars"), ZSTR("_Model__livevars")); }
ZEMLORPY_MODEL_MEMBER("getConstrs", get_constrs, docs::getConstrs);
Ref get_constrs(Call& c) { return live_prefix(c[0], ZSTR("_Model__constrs"), ZSTR("_Model__liveconstrs")); }
ZEMLORPY_MODEL_MEMBER("getSOSs", get_soss, docs::getSOSs);
Ref get_soss(Call& c) { return numbered_handles(c[0], 3); }
ZEMLORPY_MODEL_MEMBER("getQConstrs", get_qconstrs, docs::getQConstrs);
Ref get_qconstrs(Call& c) { return numbered_handles(c[0], 4); }
ZEMLORPY_MODEL_MEMBER("getGenConstrs", get_genconstrs, docs::getGenConstrs);
Ref get_genconstrs(Call& c) { return numbered_handles(c[0], 5); }

// ---- update and lifetime ----

ZEMLORPY_MODEL_MEMBER("update", model_update, docs::update);
Ref model_update(Call& c) {
  update(c[0]);
  return none();
}

void dispose(PyObject* self) {
  solve::refuse_while_solving(self);
  index_cache::ChangingHandles detaching;
  Ref capsule = field(self, names::cmodel());
  if (capsule.get() == Py_None) return;
  ZMRfreemodel(pointer_of<ZMRmodel>(capsule.get()));
  // Every holder of the capsule (dropped handles, matrix objects) must stop
  // reaching the freed model, and so must the wrapper of the model's own
  // environment, which the library frees with it.
  empty_capsule(capsule.get());
  set_field(self, names::cmodel(), Py_None);
  // Rows whose handles are not made yet get them as this loop leaves them.
  detach_pending_rows(self);
  if (Ref env = getattr_opt(self, names::env()); env && env.get() != Py_None) {
    if (Ref cenv = getattr_opt(env.get(), names::cenv())) empty_capsule(cenv.get());
  }
  Ref minus_one = from_long(-1);
  for (int k = 1; k <= 5; ++k) {
    Ref cache = field(self, kind(k).cache_field);
    if (cache.get() == Py_None) continue;
    const IndexField index_field(kind(k));
    Ref iterator = check(PyObject_GetIter(cache.get()));
    while (Ref h = Ref::steal(PyIter_Next(iterator.get()))) index_field.detach(h.get(), minus_one.get());
    if (PyErr_Occurred()) throw_pending();
    set_field(self, kind(k).cache_field, Py_None);
  }
  set_field(self, ZSTR("_uenv"), Py_None);
}

ZEMLORPY_MODEL_MEMBER("dispose", model_dispose, docs::dispose);
Ref model_dispose(Call& c) {
  dispose(c[0]);
  return none();
}

ZEMLORPY_MODEL_MEMBER("close", model_close, docs::close);
Ref model_close(Call& c) { return call_method(c[0], ZSTR("dispose")); }

ZEMLORPY_MODEL_MEMBER("__del__", model_del, nullptr);
Ref model_del(Call& c) {
  call_method(c[0], ZSTR("close"));
  return none();
}

ZEMLORPY_MODEL_MEMBER("__enter__", model_enter, nullptr);
Ref model_enter(Call& c) { return Ref::borrow(c[0]); }

ZEMLORPY_MODEL_MEMBER("__exit__", model_exit, nullptr, .params = {"exc_type", "exc_value", "traceback"});
Ref model_exit(Call& c) {
  call_method(c[0], ZSTR("close"));
  return py_bool(false);
}

ZEMLORPY_MODEL_MEMBER("reset", model_reset, docs::reset, .params = {"clearall"}, .defaults = {I(0)});
Ref model_reset(Call& c) {
  PyObject* self = c[0];
  PyObject* clearall = c[1];
  // Answered here: a freed model has no log to write the notice to.
  require_live(self);
  Ref zero = from_long(0);
  bool all = check_rc(PyObject_RichCompareBool(clearall, zero.get(), Py_NE)) == 1;
  Ref text = str(all ? "Discarded solution information including additional information"
                     : "Discarded solution information");
  call_method(self, ZSTR("message"), text.get());
  int flag = to_c_int(clearall);
  int rc = ZMRreset(cmodel(self), flag);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

}  // namespace

}  // namespace zemlorpy::model
