// MVar: an n-dimensional array of a model's Var handles, with views,
// copies, one-call attribute reads and writes and its text form.
#include "docs/matrix_docs.h"
#include "expr_impl.h"
#include "mhandle.h"
#include "mlinexpr.h"
#include "names.h"
#include "runtime/module.h"
#include "runtime/zemlor_error.h"
#include "codes.h"
#include "util.h"

namespace zemlorpy::matrix {

namespace {

// Builds the Python class MVar around a NumPy object array of Var handles kept in the field
// _vararr, with the model found by first_model stored beside it. The shape methods share one path:
// fetch the array with vararr, let NumPy rearrange it, then wrap the result with new_mvar, which
// runs v_init again. Arithmetic and comparisons are passed on to the mvar_* functions, most of the
// operators after a check of the operand. The registration at the end binds these functions to
// Python names, and its parameter lists fix what each c[i] holds.
const MatrixKind mvar_kind{"MVar",
                           "_vararr",
                           "Var",
                           "_colno",
                           1,
                           "'zemlorpy.Var' object has no attribute '",
                           "'zemlorpy.Var' object has no attribute '",
                           nullptr,
                           nullptr,
                           "MVar.fromlist expects a list of Vars, '"};

Ref mvar_class() { return global(ZSTR("MVar")); }

// MVar(array) of the module's own class, whatever class a method ran on.
Ref new_mvar(PyObject* array) {
  Ref cls = mvar_class();
  // Passing an ndarray takes the silent branch of v_init, which copies it. The new MVar therefore
  // has its own array even when NumPy returned a view, as transpose, reshape and diagonal may,
  // while the Var handles inside are shared.
  return call(cls.get(), array);
}

Ref vararr(PyObject* self) { return element_array(self, mvar_kind); }

Ref v_init(Call& c) {
  PyObject* self = c[0];
  PyObject* arr = c[1];
  Ref np = numpy();
  Ref array;
  if (expr::is_var(arr)) {
    // PyErr_WarnEx returns -1 when the warning filters turn warnings into exceptions, so its
    // result has to be checked before going on.
    check_rc(PyErr_WarnEx(PyExc_DeprecationWarning,
                          "The MVar constructor is deprecated, use MVar.fromvar instead", 1));
    array = object_array(np.get(), {arr}, false);
  } else {
    // Only input that is not yet an ndarray draws the warning; new_mvar passes arrays through here
    // for internal results, and those must stay silent.
    if (!is_ndarray(np.get(), arr))
      check_rc(PyErr_WarnEx(PyExc_DeprecationWarning,
                            "The MVar constructor is deprecated, use MVar.fromlist instead", 1));
    Ref array_fn = getattr(np.get(), ZSTR("array"));
    array = call_kw(array_fn.get(), {arr}, {{ZSTR("copy"), Py_True}});
  }
  // The model is looked up before either field is written, so an exception raised here leaves self
  // without a half-made state.
  Ref model = first_model(array.get());
  set_field(self, "_vararr", array.get());
  setattr(self, names::cmodel(), model.get());
  return none();
}

Ref v_repr(Call& c) {
  PyObject* self = c[0];
  Ref np = numpy();
  Ref shape = getattr(self, ZSTR("shape"));
  Ref shape_text = check(PyObject_Str(shape.get()));
  Ref arr = vararr(self);
  bool awaiting = false;
  bool removed = false;
  // Index -1 marks a variable awaiting update, -2 and below a removed one. One such element is
  // enough to set its note for the whole array, and both notes can appear together.
  for (long long v : element_indices(arr.get(), mvar_kind)) {
    if (v == -1) awaiting = true;
    if (v <= -2) removed = true;
  }
  // NumPy's text ends in ", dtype=object)": cut at the last comma and
  // close the bracket again.
  Ref text = check(PyObject_Repr(arr.get()));
  Py_ssize_t len = PyUnicode_GetLength(text.get());
  // Direction -1 searches from the end, since commas also separate the elements. "array([a, b],
  // dtype=object)" is cut to "array([a, b]", and the format below adds the bracket. A result of -2
  // is an error, -1 means no comma.
  Py_ssize_t comma = PyUnicode_FindChar(text.get(), ',', 0, len, -1);
  if (comma == -2) throw_pending();
  // Without a comma just the last character is dropped, as the format puts a closing bracket back;
  // an empty text stays empty.
  Ref cut = check(PyUnicode_Substring(text.get(), 0, comma >= 0 ? comma : (len > 0 ? len - 1 : 0)));
  return check(PyUnicode_FromFormat("<MVar %U%s%s>\n%U)", shape_text.get(),
                                    awaiting ? " *awaiting update*" : "", removed ? " (some removed)" : "",
                                    cut.get()));
}

Ref v_copy(Call& c) {
  Ref arr = vararr(c[0]);
  // No explicit copy is needed here because the constructor duplicates the array. The copy is
  // shallow: both MVars refer to the same Var handles.
  return new_mvar(arr.get());
}

Ref v_fromlist(Call& c) {
  PyObject* varlist = c[0];
  Ref np = numpy();
  if (PyList_Check(varlist)) {
    // A flat list of Var handles: one object array filled directly, with
    // no analysis of nesting and no probing of the handles.
    std::vector<Ref> keep;
    Py_ssize_t n = PyList_GET_SIZE(varlist);
    // The count serves only as a reservation; the loop reads the list's size afresh at each step,
    // so it stays in bounds if the list shrinks meanwhile.
    keep.reserve(static_cast<std::size_t>(n));
    bool all_vars = true;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(varlist); ++i) {
      PyObject* item = PyList_GET_ITEM(varlist, i);
      if (!expr::is_var(item)) {
        all_vars = false;
        break;
      }
      // The strong reference keeps the handle alive until the array is built, even if the list
      // drops it in the meantime.
      keep.push_back(Ref::borrow(item));
    }
    // An empty list also ends up here with no items. One element that is not a Var, as in [x, [y,
    // z]], discards the collected handles and sends the whole list to the general conversion
    // below.
    if (all_vars) {
      std::vector<PyObject*> items;
      items.reserve(keep.size());
      for (const Ref& r : keep) items.push_back(r.get());
      Ref array = object_array(np.get(), items, false);
      return new_mvar(array.get());
    }
  }
  Ref array = nested_handle_array(np.get(), varlist, expr::var_class);
  // An empty Ref means the helper did not produce an array; NumPy then works out the nesting
  // itself, and because it accepts arbitrary objects the elements are checked before wrapping.
  if (!array) {
    Ref array_fn = getattr(np.get(), ZSTR("array"));
    array = call_kw(array_fn.get(), {varlist}, {{ZSTR("dtype"), ZSTR("O")}});
    require_elements_of_class(array.get(), mvar_kind);
  }
  return new_mvar(array.get());
}

Ref v_fromvar(Call& c) {
  PyObject* var = c[0];
  Ref np = numpy();
  Ref array;
  if (expr::is_var(var)) {
    array = object_array(np.get(), {var}, true);
  } else {
    Ref array_fn = getattr(np.get(), ZSTR("array"));
    array = call_kw(array_fn.get(), {var}, {{ZSTR("dtype"), ZSTR("O")}});
  }
  return new_mvar(array.get());
}

Ref v_transpose(Call& c) {
  Ref arr = vararr(c[0]);
  // Without arguments NumPy reverses all axes: shape (2, 3, 4) becomes (4, 3, 2), and a
  // one-dimensional array keeps its shape.
  Ref t = call_method(arr.get(), ZSTR("transpose"));
  return new_mvar(t.get());
}

// Going through the attribute rather than v_transpose lets a subclass that overrides transpose
// change T as well.
Ref v_T(Call& c) { return call_method(c[0], ZSTR("transpose")); }

Ref v_reshape(Call& c) {
  Ref arr = vararr(c[0]);
  Ref reshape = getattr(arr.get(), ZSTR("reshape"));
  Ref kwargs = check(PyDict_New());
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("order"), c[2]));
  // c[1] is the tuple of positional arguments, handed over unchanged, so reshape(2, 3) and
  // reshape((2, 3)) both work. NumPy raises if the sizes do not match.
  Ref r = check(PyObject_Call(reshape.get(), c[1], kwargs.get()));
  return new_mvar(r.get());
}

Ref v_squeeze(Call& c) {
  Ref arr = vararr(c[0]);
  Ref squeeze = getattr(arr.get(), ZSTR("squeeze"));
  // With axis None every axis of length 1 goes, so (1, 3, 1) becomes (3,); naming an axis of
  // another length makes NumPy raise.
  Ref r = call_kw(squeeze.get(), {}, {{ZSTR("axis"), c[1]}});
  return new_mvar(r.get());
}

Ref v_diagonal(Call& c) {
  Ref arr = vararr(c[0]);
  // On a 3 by 3 array, offset 1 with axes 0 and 1 picks the elements (0, 1) and (1, 2). NumPy
  // raises for fewer than two dimensions.
  Ref r = call_method(arr.get(), ZSTR("diagonal"), c[1], c[2], c[3]);
  return new_mvar(r.get());
}

// Data given per column, laid out in the variable's shape: each position
// takes the entry at its variable's index. An index that is not a live
// column (awaiting update, removed) or lies beyond the data is refused
// before anything is read, instead of counting from the end of the data.
Ref v_indexed_data(Call& c) {
  PyObject *self = c[0], *a = c[1], *dtype = c[2];
  Ref np = numpy();
  Ref array = getattr(np.get(), ZSTR("array"));
  Ref data = call_kw(array.get(), {a}, {{ZSTR("dtype"), dtype}});
  Ref arr = vararr(self);
  Ref empty_like = getattr(np.get(), ZSTR("empty_like"));
  // The result takes its shape from the variables, not from the data, and its contents are
  // undefined until the assignment to flat below.
  Ref result = call_kw(empty_like.get(), {arr.get()}, {{ZSTR("dtype"), dtype}});
  std::vector<long long> indices = element_indices(arr.get(), mvar_kind);
  Py_ssize_t length = PyObject_Length(data.get());
  if (length < 0) throw_pending();
  Ref positions = check(PyList_New(static_cast<Py_ssize_t>(indices.size())));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // With three entries the valid indices are 0 to 2. The lower bound matters because NumPy would
    // read -1 as the last entry.
    if (indices[i] < 0 || indices[i] >= length) raise_zemlor(codes::kNotInModel, "Variable not in model");
    // PyList_SET_ITEM steals the reference, hence the release.
    PyList_SET_ITEM(positions.get(), static_cast<Py_ssize_t>(i), from_long(indices[i]).release());
  }
  Ref intp = getattr(np.get(), ZSTR("intp"));
  // The integer type must be given: for an empty MVar, NumPy would make a float64 array from the
  // empty list, which cannot be used as an index.
  Ref index = call_kw(array.get(), {positions.get()}, {{ZSTR("dtype"), intp.get()}});
  Ref selected = check(PyObject_GetItem(data.get(), index.get()));
  // Assigning to flat fills the result in row-major order whatever its shape. Data [5, 6, 7] with
  // variable indices [2, 0] gives [7, 5].
  setattr(result.get(), ZSTR("flat"), selected.get());
  return result;
}

// NumPy's cast of a complex operand to float would only warn and drop its
// imaginary part: such an operand is refused first.
template <Ref (*Op)(PyObject*, PyObject*)>
Ref with_real_operand(Call& c) {
  refuse_complex(c[1], "The operand");
  return Op(c[0], c[1]);
}

Ref v_add(Call& c) { return with_real_operand<mvar_add>(c); }
Ref v_sub(Call& c) { return with_real_operand<mvar_sub>(c); }
Ref v_rsub(Call& c) { return with_real_operand<mvar_rsub>(c); }
Ref v_mul(Call& c) { return with_real_operand<mvar_mul>(c); }
Ref v_rmul(Call& c) { return with_real_operand<mvar_rmul>(c); }
Ref v_radd(Call& c) { return with_real_operand<mvar_radd>(c); }
Ref v_pow(Call& c) { return mvar_pow(c[0], c[1]); }
Ref v_matmul(Call& c) { return with_real_operand<mvar_matmul>(c); }
Ref v_rmatmul(Call& c) { return with_real_operand<mvar_rmatmul>(c); }
Ref v_neg(Call& c) { return mvar_neg(c[0]); }
// Returns the same object with a new reference, not a copy.
Ref v_pos(Call& c) { return Ref::borrow(c[0]); }
Ref v_truediv(Call& c) { return with_real_operand<mvar_truediv>(c); }
Ref v_toexpr(Call& c) { return mvar_toexpr(c[0]); }
Ref v_sum(Call& c) { return mvar_sum(c[0], c[1]); }
// The single character stands for the non-strict relation: "<" is passed for <= and ">" for >=.
Ref v_le(Call& c) { return mvar_compare(c[0], "<", c[1]); }
Ref v_ge(Call& c) { return mvar_compare(c[0], ">", c[1]); }
Ref v_eq(Call& c) { return mvar_compare(c[0], "=", c[1]); }
// Defined explicitly because Python's default __ne__ would call __eq__ and negate its result.
Ref v_ne(Call&) { raise_zemlor(-1, "Inequality constraints not supported"); }

}  // namespace

ZEMLORPY_TOPIC(mvar) {
  const MatrixKind& k = mvar_kind;
  ClassBuilder cls("MVar", {}, docs::MVar);
  // An ndarray has priority 0, so with a higher value NumPy's operators defer to the reflected
  // methods here, and array + MVar reaches __radd__ instead of being applied element by element.
  Ref priority = from_long(100);
  cls.data("__array_priority__", priority.get());
  cls.method({.name = "__init__", .impl = v_init, .params = {"self", "arr"}});
  add_dir(cls, k);
  cls.method({.name = "__repr__", .impl = v_repr, .params = {"self"}});
  cls.method({.name = "copy", .impl = v_copy, .params = {"self"}, .doc = docs::MVar_copy});
  add_tolist(cls, k, docs::MVar_tolist);
  cls.staticmethod(
      {.name = "fromlist", .impl = v_fromlist, .params = {"varlist"}, .doc = docs::MVar_fromlist});
  cls.staticmethod({.name = "fromvar", .impl = v_fromvar, .params = {"var"}, .doc = docs::MVar_fromvar});
  cls.method({.name = "transpose", .impl = v_transpose, .params = {"self"}, .doc = docs::MVar_transpose});
  cls.property({.name = "T", .impl = v_T, .params = {"self"}, .doc = docs::MVar_T});
  // The shape tuple arrives as c[1] and the keyword-only order as c[2], after self.
  cls.method({.name = "reshape",
              .impl = v_reshape,
              .params = {"self"},
              .varargs = "shape",
              .kwonly = {"order"},
              .kwdefaults = {{"order", str("C")}},
              .doc = docs::MVar_reshape});
  add_getitem(cls, k);
  add_item(cls, k, docs::MVar_item);
  add_typename(cls, k);
  add_typeenum(cls, k);
  add_getattr(cls, k);
  add_setattr(cls, k);
  struct Binary {
    const char* name;
    Impl impl;
  };
  for (const Binary& op :
       {Binary{"__mul__", v_mul}, Binary{"__pow__", v_pow}, Binary{"__matmul__", v_matmul},
        Binary{"__add__", v_add}, Binary{"__radd__", v_radd}, Binary{"__sub__", v_sub},
        Binary{"__rsub__", v_rsub}, Binary{"__rmul__", v_rmul}, Binary{"__rmatmul__", v_rmatmul}})
    cls.method({.name = op.name, .impl = op.impl, .params = {"self", "other"}});
  cls.method({.name = "__neg__", .impl = v_neg, .params = {"self"}});
  cls.method({.name = "__pos__", .impl = v_pos, .params = {"self"}});
  cls.method({.name = "__truediv__", .impl = v_truediv, .params = {"self", "other"}});
  cls.method({.name = "_squeeze", .impl = v_squeeze, .params = {"self", "axis"}, .defaults = {none()}});
  cls.method({.name = "_toexpr", .impl = v_toexpr, .params = {"self"}});
  add_idxarr(cls, k);
  cls.method({.name = "sum",
              .impl = v_sum,
              .params = {"self", "axis"},
              .defaults = {none()},
              .doc = docs::MVar_sum});
  // The three defaults belong to the last three parameters: offset 0, axis1 0 and axis2 1.
  cls.method({.name = "diagonal",
              .impl = v_diagonal,
              .params = {"self", "offset", "axis1", "axis2"},
              .defaults = {from_long(0), from_long(0), from_long(1)},
              .doc = docs::MVar_diagonal});
  cls.method({.name = "_indexed_data", .impl = v_indexed_data, .params = {"self", "a", "dtype"}});
  add_get_attr(cls, k, docs::MVar_getAttr);
  add_set_attr(cls, k, docs::MVar_setAttr);
  add_prefetch(cls, k);
  add_shape(cls, k, docs::MVar_shape);
  add_ndim(cls, k, docs::MVar_ndim);
  add_size(cls, k, docs::MVar_size);
  cls.method({.name = "__le__", .impl = v_le, .params = {"self", "rhs"}});
  cls.method({.name = "__ge__", .impl = v_ge, .params = {"self", "rhs"}});
  cls.method({.name = "__eq__", .impl = v_eq, .params = {"self", "rhs"}});
  cls.method({.name = "__ne__", .impl = v_ne, .params = {"self", "rhs"}});
  Ref built = cls.build();
  // This step works on the finished class, so it has to follow build.
  install_special_miss(built.get());
}

}  // namespace zemlorpy::matrix
