// MConstr: an n-dimensional array of a model's linear constraint handles;
// also the class assembly it shares with MQConstr.
#include "mconstr.h"

#include "docs/matrix_docs.h"
#include "mhandle.h"
#include "names.h"
#include "runtime/module.h"

namespace zemlorpy::matrix {

namespace {

// The class built below (kept alive by the module).
PyObject* own_mconstr_class = nullptr;

// The field an MConstr holds its block of rows in until its element array
// is made; the array then takes its place under the usual field.
PyObject* rows_field() { return ZSTR("_constrrows"); }

constexpr const char* kHolderTag = "zemlorpy.rowholder";

// What the field holds: the block and the array's shape, and the array
// once made (shared by copies of the MConstr).
struct Holder {
  std::shared_ptr<PendingRows> rows;
  Ref shape;
  Ref array;
};

void free_holder(PyObject* capsule) {
  // Taken back by a unique pointer, which releases it here.
  std::unique_ptr<Holder> owned(static_cast<Holder*>(PyCapsule_GetPointer(capsule, kHolderTag)));
}

Holder* holder_of(PyObject* obj) {
  return PyCapsule_IsValid(obj, kHolderTag) ? static_cast<Holder*>(PyCapsule_GetPointer(obj, kHolderTag))
                                            : nullptr;
}

// The block's handles in the holder's shape, the same array at every call.
Ref holder_array(PyObject* holder_obj) {
  // Held: making the handles may run code that drops the holder.
  Ref keep = Ref::borrow(holder_obj);
  Holder* h = holder_of(holder_obj);
  if (!h->array) {
    std::shared_ptr<PendingRows> rows = h->rows;
    Ref flat = Ref::borrow(rows->handles());
    h->array = h->shape ? call_method(flat.get(), ZSTR("reshape"), h->shape.get()) : std::move(flat);
  }
  return h->array;
}

// Makes the element array of an MConstr that holds a block of rows; empty
// for any other MConstr.
Ref make_pending_array(PyObject* self) {
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  PyObject* found = PyDict_GetItemWithError(dict.get(), rows_field());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    return Ref{};
  }
  Ref holder = Ref::borrow(found);
  PyObject* arr_field = ZSTR("_constrarr");
  Ref arr = Ref::borrow(PyDict_GetItemWithError(dict.get(), arr_field));
  if (!arr) {
    if (PyErr_Occurred()) throw_pending();
    if (holder_of(holder.get()) == nullptr) return Ref{};
    arr = holder_array(holder.get());
    check_rc(PyDict_SetItem(dict.get(), arr_field, arr.get()));
  }
  if (PyDict_DelItem(dict.get(), rows_field()) != 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_pending();
    PyErr_Clear();
  }
  return arr;
}

// __getattr__ and __dir__ of MConstr: the element array is made when first
// asked for, then the shared members (Call::func->data) answer.
Ref mconstr_getattr(Call& c) {
  PyObject *self = c[0], *name = c[1];
  if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "_constrarr") == 0) {
    if (Ref arr = make_pending_array(self)) return arr;
  }
  return call(c.func->data, self, name);
}

Ref mconstr_dir(Call& c) {
  PyObject* self = c[0];
  make_pending_array(self);
  return call(c.func->data, self);
}

const MatrixKind mconstr_kind{"MConstr",
                              "_constrarr",
                              "Constr",
                              "_rowno",
                              2,
                              "'zemlorpy.Constr' object has no attribute '",
                              "'zemlorpy.Constr' object has no attribute '",
                              nullptr,
                              "NumConstrs",
                              "MConstr.fromlist expects a list of Constrs, '"};

}  // namespace

void build_row_handle_class(const MatrixKind& k, const RowHandleClass& c) {
  ClassBuilder cls(k.class_name, {}, c.doc);
  add_init_constraint(cls, k, c.init_param);
  add_dir(cls, k);
  const bool rows = &k == &mconstr_kind;
  if (rows) {
    Ref shared = Ref::borrow(PyDict_GetItemString(cls.ns(), "__dir__"));
    cls.method({.name = "__dir__", .impl = mconstr_dir, .params = {"self"}, .data = shared});
  }
  add_constraint_repr(cls, k);
  add_getitem(cls, k);
  add_getattr(cls, k);
  if (rows) {
    Ref shared = Ref::borrow(PyDict_GetItemString(cls.ns(), "__getattr__"));
    cls.method({.name = "__getattr__", .impl = mconstr_getattr, .params = {"self", "name"}, .data = shared});
  }
  add_setattr(cls, k);
  add_item(cls, k, c.item_doc);
  add_idxarr(cls, k);
  add_count(cls, k, c.count_method);
  add_tolist(cls, k, c.tolist_doc);
  add_constraint_fromlist(cls, k, c.fromlist_param, c.fromlist_doc);
  add_get_attr(cls, k, c.getattr_doc);
  add_set_attr(cls, k, c.setattr_doc);
  add_prefetch(cls, k);
  add_shape(cls, k, c.shape_doc);
  add_size(cls, k, c.size_doc);
  add_ndim(cls, k, c.ndim_doc);
  add_typename(cls, k);
  add_typeenum(cls, k);
  Ref built = cls.build();
  install_special_miss(built.get());
  if (rows) own_mconstr_class = built.get();
}

bool is_own_mconstr_class(PyObject* cls) { return cls != nullptr && cls == own_mconstr_class; }

Ref pending_mconstr(std::shared_ptr<PendingRows> rows, PyObject* shape) {
  auto* type = reinterpret_cast<PyTypeObject*>(own_mconstr_class);
  Ref no_args = check(PyTuple_New(0));
  Ref obj = check(type->tp_new(type, no_args.get(), nullptr));
  Ref dict = check(PyObject_GenericGetDict(obj.get(), nullptr));
  check_rc(PyDict_SetItem(dict.get(), names::cmodel(), rows->capsule()));
  auto holder = std::make_unique<Holder>();
  holder->rows = std::move(rows);
  if (shape != nullptr) holder->shape = Ref::borrow(shape);
  Ref capsule = check(PyCapsule_New(holder.get(), kHolderTag, &free_holder));
  holder.release();
  check_rc(PyDict_SetItem(dict.get(), rows_field(), capsule.get()));
  return obj;
}

std::shared_ptr<PendingRows> pending_mconstr_rows(PyObject* mc) {
  if (!is_own_mconstr_class(reinterpret_cast<PyObject*>(Py_TYPE(mc)))) return nullptr;
  Ref dict = check(PyObject_GenericGetDict(mc, nullptr));
  PyObject* found = PyDict_GetItemWithError(dict.get(), rows_field());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    return nullptr;
  }
  Holder* h = holder_of(found);
  return h != nullptr ? h->rows : nullptr;
}

ZEMLORPY_TOPIC(mconstr) {
  build_row_handle_class(mconstr_kind,
                         {docs::MConstr, "constrarr", "_numrows", "constrlist", docs::MConstr_tolist,
                          docs::MConstr_fromlist, docs::MConstr_getAttr, docs::MConstr_setAttr,
                          docs::MConstr_shape, docs::MConstr_size, docs::MConstr_ndim, docs::MConstr_item});
}

}  // namespace zemlorpy::matrix
