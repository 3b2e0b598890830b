// What the four matrix handle classes share (MVar, MConstr, MQConstr,
// MGenConstr): NumPy object arrays walked in C order through their buffers,
// the element index array, one-call attribute reads and writes, attribute
// forwarding, indexing and the shape properties. Each topic file adds the
// members in its class's own order.
#pragma once

#include "runtime/classbuilder.h"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace zemlorpy::matrix {

struct MatrixKind {
  const char* class_name;        // "MVar"
  const char* array_field;       // "_vararr"
  const char* element_class;     // "Var" (module-level name)
  const char* index_field;       // "_colno"
  int typeenum;                  // 1
  const char* wrong_kind_get;    // text of getAttr for another element kind
  const char* wrong_kind_set;    // the same for setAttr
  const char* element_word;      // "GenConstr": tests index states before reads and writes; else null
  const char* count_attr;        // "NumConstrs" for the text form's count; else null
  const char* fromlist_message;  // "MVar.fromlist expects a list of Vars, '"
};

// Whether a matrix expression (MLinExpr, MQuadExpr) is held in its compact
// form, as its `_is_compact` property says (a subclass's own property
// included); an error of the property propagates.
bool is_compact(PyObject* expr);

// numpy, imported on first use (never at module load).
Ref numpy();
bool is_ndarray(PyObject* numpy_module, PyObject* obj);
// Whether an array held `held` times (the caller's references counted) is
// reached only through its one holder: no view or export of it, and its
// memory its own or that of an array held by it alone (SciPy keeps index
// and value arrays as views of longer ones).
bool memory_held_alone(PyObject* numpy_module, PyObject* arr, Py_ssize_t held);

// A buffer of an ndarray held for one call and walked in C (row-major)
// order whatever its strides.
class ArrayBuffer {
 public:
  ArrayBuffer(PyObject* array, bool writable);
  ~ArrayBuffer();
  ArrayBuffer(const ArrayBuffer&) = delete;
  ArrayBuffer& operator=(const ArrayBuffer&) = delete;

  bool holds_objects() const;
  Py_ssize_t count() const;
  char* data() const { return static_cast<char*>(view_.buf); }
  int ndim() const { return view_.ndim; }
  Py_ssize_t stride(int dim) const { return view_.strides[dim]; }
  bool c_contiguous() const;

  template <class F>
  void for_each(F&& f) const {
    if (count() == 0) return;
    if (c_contiguous()) {
      char* p = data();
      for (Py_ssize_t i = 0, n = count(); i < n; ++i, p += view_.itemsize) f(p);
      return;
    }
    walk(0, data(), f);
  }

 private:
  template <class F>
  void walk(int dim, char* p, F& f) const {
    if (dim == view_.ndim) {
      f(p);
      return;
    }
    for (Py_ssize_t i = 0; i < view_.shape[dim]; ++i, p += view_.strides[dim]) walk(dim + 1, p, f);
  }

  Py_buffer view_{};
};

// The elements of an array in C order. Arrays that hold no objects are read
// through their flat iterator.
std::vector<Ref> elements(PyObject* array);

// numpy.empty(shape, dtype="O").
Ref empty_objects(PyObject* numpy_module, PyObject* shape);

// Stores value into an object array slot, releasing what the slot held.
void store_object(char* slot, PyObject* value);

// A new 0-d or 1-d object array holding the given handles, made without
// NumPy looking into them: NumPy asks an object for its array protocols,
// which a handle would forward to the library as attribute names.
Ref object_array(PyObject* numpy_module, const std::vector<PyObject*>& items, bool zero_dim);

// A list or tuple of handles of element_class, nested to any depth with
// equal lengths at every level, as the object array numpy.array(obj,
// dtype="O") gives, made without NumPy looking into the handles; an empty
// Ref for any other input, which the caller then hands to NumPy.
Ref nested_handle_array(PyObject* numpy_module, PyObject* obj, PyObject* element_class);

// The element array of a handle (its field read by ordinary lookup).
Ref element_array(PyObject* self, const MatrixKind& kind);
// The index field of every element, in C order.
std::vector<long long> element_indices(PyObject* array, const MatrixKind& kind);
// The same, shared with the remembered index fields of a large group of
// the kind's own handles when nothing changed since they were read.
std::shared_ptr<const std::vector<long long>> shared_element_indices(PyObject* array, const MatrixKind& kind);
// _cmodel of the first element in C order, or None for an empty array.
Ref first_model(PyObject* array);
// Stores an underscore field through the class's own assignment hook.
void set_field(PyObject* self, const char* name, PyObject* value);

// ZemlorError(ERROR_NOT_IN_MODEL) for an index array holding an element
// that awaits an update (first) or was removed.
void require_live_elements(const std::vector<long long>& indices, const MatrixKind& kind);

// The members every class has, each made for its kind.
void add_init_constraint(ClassBuilder& cls, const MatrixKind& kind, const char* param);
void add_dir(ClassBuilder& cls, const MatrixKind& kind);
void add_getitem(ClassBuilder& cls, const MatrixKind& kind);
void add_getattr(ClassBuilder& cls, const MatrixKind& kind);
// Gives a built class whose __getattr__ comes from add_getattr the
// attribute lookup that answers a missing special name at once, as that
// __getattr__ would (subclasses keep the interpreter's own lookup).
void install_special_miss(PyObject* klass);
void add_setattr(ClassBuilder& cls, const MatrixKind& kind);
void add_item(ClassBuilder& cls, const MatrixKind& kind, const char* doc);
void add_tolist(ClassBuilder& cls, const MatrixKind& kind, const char* doc);
void add_idxarr(ClassBuilder& cls, const MatrixKind& kind);
void add_get_attr(ClassBuilder& cls, const MatrixKind& kind, const char* doc);
void add_set_attr(ClassBuilder& cls, const MatrixKind& kind, const char* doc);
void add_prefetch(ClassBuilder& cls, const MatrixKind& kind);
void add_shape(ClassBuilder& cls, const MatrixKind& kind, const char* doc);
void add_size(ClassBuilder& cls, const MatrixKind& kind, const char* doc);
void add_ndim(ClassBuilder& cls, const MatrixKind& kind, const char* doc);
void add_typename(ClassBuilder& cls, const MatrixKind& kind);
void add_typeenum(ClassBuilder& cls, const MatrixKind& kind);
// The constraint handles only: the text form, the library count of the
// text form, and the class method fromlist.
void add_constraint_repr(ClassBuilder& cls, const MatrixKind& kind);
void add_count(ClassBuilder& cls, const MatrixKind& kind, const char* method_name);
void add_constraint_fromlist(ClassBuilder& cls, const MatrixKind& kind, const char* param, const char* doc);

// Raises ValueError(<message><format(element)>' is not valid input") for
// the first element of array (C order) that is not of the kind's class.
void require_elements_of_class(PyObject* array, const MatrixKind& kind);

// MConstr and MQConstr have the same members in the same order: one
// assembly, given the texts and names that differ.
struct RowHandleClass {
  const char* doc;
  const char* init_param;      // "constrarr"
  const char* count_method;    // "_numrows"
  const char* fromlist_param;  // "constrlist"
  const char* tolist_doc;
  const char* fromlist_doc;
  const char* getattr_doc;
  const char* setattr_doc;
  const char* shape_doc;
  const char* size_doc;
  const char* ndim_doc;
  const char* item_doc;
};
void build_row_handle_class(const MatrixKind& k, const RowHandleClass& c);

// The text of an object array of expressions as NumPy lays it out, each
// element written by element_text, cut before the last comma (where NumPy
// puts the dtype).
Ref expression_array_text(PyObject* np, PyObject* arr, Impl element_text, const char* qualname_prefix);

// The element formatter of the expression arrays' text: " " + str(element).
Ref element_text(Call& c);

// 1.0 / other for a division of a matrix expression: an array element-wise
// (a sparse matrix over every entry, stored or not), a number as a float.
// Empty for an operand that no division takes.
Ref reciprocal(PyObject* other);

}  // namespace zemlorpy::matrix
