// Changing a built model: queuing removals (remove, _removeone) and changing
// one coefficient of the constraint matrix (chgCoeff).
#include "model_build.h"

#include "capsule.h"
#include "docs/build_docs.h"
#include "expr_handles.h"
#include "index_cache.h"
#include "model.h"
#include "names.h"
#include "util.h"

#include <zemlor_c.h>

#include <algorithm>
#include <limits>

namespace zemlorpy::build {

namespace {

struct RemovalKind {
  const char* class_name;
  PyObject* index_field;
  PyObject* flag_field;  // removal-pending flag of the model, or null
  // The lowest number among the pending removals (with flag_field): the
  // update leaves the handles before it as they are, unread.
  PyObject* from_field;
  const char* missing_text;
};

const RemovalKind* removal_kind(PyObject* item) {
  static const RemovalKind kinds[] = {
      {"Var", names::colno(), ZSTR("_Model__delvars"), ZSTR("_Model__delvarsfrom"),
       "Tried to remove a variable that does not exist"},
      {"Constr", names::rowno(), ZSTR("_Model__delconstrs"), ZSTR("_Model__delconstrsfrom"),
       "Tried to remove a constraint that does not exist"},
      {"SOS", names::sosno(), nullptr, nullptr, "Tried to remove an SOS that does not exist"},
      {"QConstr", names::qconstrno(), nullptr, nullptr,
       "Tried to remove a quadratic constraint that does not exist"},
      {"GenConstr", names::genconstrno(), nullptr, nullptr,
       "Tried to remove a general constraint that does not exist"},
  };
  for (const RemovalKind& k : kinds)
    if (is_instance_of_global(item, intern_forever(k.class_name))) return &k;
  return nullptr;
}

// Lowers the model's record of the lowest number among the pending
// removals of k's kind to `index`. The first removal since the last update
// starts it afresh; unknown (no flag or no number yet), it is 0: the update
// reads every handle.
void lower_removal_start(PyObject* self, const RemovalKind& k, long index) {
  long from = index;
  Ref pending = generic_getattr_opt(self, k.flag_field);
  if (!pending || check_rc(PyObject_IsTrue(pending.get())) == 1) {
    Ref held = pending ? generic_getattr_opt(self, k.from_field) : Ref();
    long before = 0;
    if (held) {
      before = PyLong_AsLong(held.get());
      if (before == -1 && PyErr_Occurred()) throw_pending();
    }
    from = std::min(from, std::max(before, 0L));
  }
  Ref from_obj = from_long(from);
  model::set_field(self, k.from_field, from_obj.get());
}

void remove_one(PyObject* self, PyObject* item) {
  const RemovalKind* k = removal_kind(item);
  if (k == nullptr) raise_zemlor(-1, "Item to be removed not a Var, Constr, SOS, QConstr, or GenConstr");
  Ref theirs = getattr(item, names::cmodel());
  Ref mine = model::field(self, names::cmodel());
  if (check_rc(PyObject_RichCompareBool(theirs.get(), mine.get(), Py_EQ)) != 1)
    raise_zemlor(-1, "Item to be removed is not in model");
  Ref index_obj = getattr(item, k->index_field);
  long index = PyLong_AsLong(index_obj.get());
  if (index == -1 && PyErr_Occurred()) throw_pending();
  if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
    raise(PyExc_OverflowError, "value too large to convert to int");
  if (index == -1) raise_zemlor(-1, k->missing_text);
  if (index < 0) return;  // removed already, or its removal is queued
  // The lowest number is stored before the mark: a handle marked is never
  // below it.
  if (k->flag_field != nullptr) lower_removal_start(self, *k, index);
  Ref mark = from_long(-3 - index);
  index_cache::handles_changed();
  setattr(item, k->index_field, mark.get());
  if (k->flag_field != nullptr) model::set_field(self, k->flag_field, Py_True);
}

void remove_items(PyObject* self, PyObject* items);

void remove_each(PyObject* self, PyObject* iterable) {
  Ref it = check(PyObject_GetIter(iterable));
  for (;;) {
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) break;
    remove_items(self, item.get());
  }
  if (PyErr_Occurred()) throw_pending();
}

void remove_flat(PyObject* self, PyObject* holder, PyObject* array_field) {
  Ref arr = getattr(holder, array_field);
  Ref flat = getattr(arr.get(), ZSTR("flat"));
  remove_each(self, flat.get());
}

void remove_items(PyObject* self, PyObject* items) {
  if (PyList_Check(items) || PyTuple_Check(items)) return remove_each(self, items);
  if (PyDict_Check(items)) {
    Ref values = call_method(items, ZSTR("values"));
    return remove_each(self, values.get());
  }
  if (is_instance_of_global(items, ZSTR("MConstr"))) return remove_flat(self, items, ZSTR("_constrarr"));
  if (is_instance_of_global(items, ZSTR("MQConstr"))) return remove_flat(self, items, ZSTR("_qconstrarr"));
  if (is_instance_of_global(items, ZSTR("MVar"))) return remove_flat(self, items, ZSTR("_vararr"));
  if (is_instance_of_global(items, ZSTR("MGenConstr"))) return remove_flat(self, items, ZSTR("_constrarr"));
  remove_one(self, items);
}

ZEMLORPY_MODEL_MEMBER("remove", remove_impl, docs::remove, .params = {"items"});
Ref remove_impl(Call& c) {
  PyObject *self = c[0], *items = c[1];
  remove_items(self, items);
  return none();
}

ZEMLORPY_MODEL_MEMBER("_removeone", remove_one_impl, nullptr, .params = {"item"});
Ref remove_one_impl(Call& c) {
  PyObject *self = c[0], *item = c[1];
  remove_one(self, item);
  return none();
}

// The column and row that the checks of chgCoeff below find, when no code
// can answer them otherwise: the handles are of exactly the Var and Constr
// classes the module binds (and so of neither quadratic class it binds, if
// those are plain classes), read their numbers as built, are live and hold
// the capsule of the model, whose _owns is the built one. The capsule in
// *capsule; false, with nothing run, for any other case.
bool plain_coefficient(PyObject* self, PyObject* constr, PyObject* var, long long* col, long long* row,
                       Ref* capsule) {
  PyObject* globals = module_dict();
  if (globals == nullptr) return false;
  auto bound = [&](PyObject* name) {
    PyObject* cls = PyDict_GetItemWithError(globals, name);
    if (cls == nullptr && PyErr_Occurred()) throw_pending();
    return cls;
  };
  if (reinterpret_cast<PyObject*>(Py_TYPE(var)) != bound(ZSTR("Var")) ||
      reinterpret_cast<PyObject*>(Py_TYPE(constr)) != bound(ZSTR("Constr")))
    return false;
  for (PyObject* name : {ZSTR("QConstr"), ZSTR("MQConstr")}) {
    PyObject* cls = bound(name);
    if (cls != nullptr &&
        (!PyType_CheckExact(cls) || PyType_IsSubtype(Py_TYPE(constr), reinterpret_cast<PyTypeObject*>(cls))))
      return false;
  }
  Ref mine = model::owning_capsule(self);
  if (!mine) return false;
  Ref theirs;
  if (!expr::plain_number(var, col, &theirs) || theirs.get() != mine.get() || *col < 0) return false;
  if (!expr::plain_number(constr, row, &theirs) || theirs.get() != mine.get() || *row < 0) return false;
  *capsule = std::move(mine);
  return true;
}

ZEMLORPY_MODEL_MEMBER("chgCoeff", chg_coeff_impl, docs::chgCoeff, .params = {"constr", "var", "newvalue"});
Ref chg_coeff_impl(Call& c) {
  PyObject* self = c[0];
  PyObject* constr = c[1];
  PyObject* var = c[2];
  PyObject* newvalue = c[3];
  long long col = 0;
  long long row = 0;
  Ref capsule;
  if (!plain_coefficient(self, constr, var, &col, &row, &capsule)) {
    col = extract_varlike_cindex(var, self);
    // A quadratic constraint has no row in the linear matrix: its number
    // would name an unrelated linear row.
    if (is_instance_of_global(constr, ZSTR("QConstr")) || is_instance_of_global(constr, ZSTR("MQConstr"))) {
      Ref text = check(PyObject_Str(constr));
      raise_format(PyExc_TypeError, "%U is not a linear constraint", text.get());
    }
    row = extract_constrlike_cindex(constr, self);
  }
  double value = to_double(newvalue);
  if (col > std::numeric_limits<int>::max() || row > std::numeric_limits<int>::max())
    raise(PyExc_OverflowError, "value too large to convert to int");
  int rowno = static_cast<int>(row);
  int colno = static_cast<int>(col);
  // The conversion of an exact float or int runs no code: the capsule read
  // with the handles is still the model's.
  const bool same = capsule && (PyFloat_CheckExact(newvalue) || PyLong_CheckExact(newvalue));
  int rc = ZMRchgcoeffs(same ? pointer_of<ZMRmodel>(capsule.get()) : model::cmodel(self), 1, &rowno, &colno,
                        &value);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

}  // namespace

}  // namespace zemlorpy::build
