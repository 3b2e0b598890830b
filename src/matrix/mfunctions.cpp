// The array functions hstack, vstack and concatenate: NumPy's joining
// routines applied to the handle arrays of matrix handles, or to fresh
// expression arrays made from matrix expressions and plain arrays.
#include "docs/matrix_docs.h"
#include "expr_impl.h"
#include "mhandle.h"
#include "runtime/module.h"

#include <string>

namespace zemlorpy::matrix {

namespace {

// A matrix expression class; the array functions refuse clearly while the
// module has none.
Ref expression_class(const char* name) {
  PyObject* cls = PyDict_GetItemString(module_dict(), name);
  if (cls == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    raise_format(PyExc_NotImplementedError, "%s is not available in this build of zemlorpy", name);
  }
  return Ref::borrow(cls);
}

// Acts like a Python assert statement: a false condition raises a bare AssertionError, but with
// assertions disabled it passes silently and the caller carries on.
void require(bool condition) {
  if (condition || !assertions_enabled()) return;
  PyErr_SetNone(PyExc_AssertionError);
  throw_pending();
}

// Gives the linear term array of obj by first bringing obj into a full MLinExpr. The array and
// MVar tests come before is_compact because that reads _is_compact, an attribute a plain ndarray
// does not have.
Ref copy_learr(PyObject* obj) {
  Ref np = numpy();
  Ref expr;
  if (is_ndarray(np.get(), obj)) {
    Ref mlinexpr = expression_class("MLinExpr");
    Ref shape = getattr(obj, ZSTR("shape"));
    expr = call_method(mlinexpr.get(), ZSTR("_zeros_full"), shape.get());
    // In-place addition may hand back another object than its left operand, so the result replaces
    // expr.
    expr = check(PyNumber_InPlaceAdd(expr.get(), obj));
  } else if (is_mvar(obj)) {
    Ref mlinexpr = expression_class("MLinExpr");
    Ref from_mvar = getattr(mlinexpr.get(), ZSTR("_from_mvar"));
    expr = call_kw(from_mvar.get(), {obj}, {{ZSTR("force_full"), Py_True}});
  } else if (is_compact(obj)) {
    require(is_mlinexpr(obj));
    expr = call_method(obj, ZSTR("_to_full"));
  } else {
    require(is_mlinexpr(obj));
    expr = call_method(obj, ZSTR("_copy_full"));
  }
  return getattr(expr.get(), ZSTR("_learr"));
}

// The quadratic counterpart of copy_learr, returning the pair (quadratic array, linear array) in
// that order. Operands without quadratic terms are added into a zero MQuadExpr of their own shape,
// so they too supply a quadratic array to join.
Ref copy_learr_qearr(PyObject* obj) {
  Ref np = numpy();
  Ref ret;
  if (is_ndarray(np.get(), obj) || is_mvar(obj) || is_mlinexpr(obj)) {
    Ref mquadexpr = expression_class("MQuadExpr");
    Ref shape = getattr(obj, ZSTR("shape"));
    ret = call_method(mquadexpr.get(), ZSTR("_zeros_full"), shape.get());
    ret = check(PyNumber_InPlaceAdd(ret.get(), obj));
  } else if (is_compact(obj)) {
    require(is_mquadexpr(obj));
    ret = call_method(obj, ZSTR("_to_full"));
  } else {
    require(is_mquadexpr(obj));
    ret = call_method(obj, ZSTR("_copy_full"));
  }
  Ref ndle = getattr(ret.get(), ZSTR("_ndle"));
  // The linear part has a compact flag of its own, so it is expanded separately before its _learr
  // is read.
  if (is_compact(ndle.get())) ndle = call_method(ndle.get(), ZSTR("_to_full"));
  Ref qearr = getattr(ret.get(), ZSTR("_qearr"));
  Ref learr = getattr(ndle.get(), ZSTR("_learr"));
  Ref qshape = getattr(qearr.get(), ZSTR("shape"));
  Ref lshape = getattr(learr.get(), ZSTR("shape"));
  // apply_routine joins the two arrays independently, and their elements correspond afterwards
  // only if both had the same shape before.
  require(check_rc(PyObject_RichCompareBool(qshape.get(), lshape.get(), Py_EQ)) == 1);
  return tuple({qearr.get(), learr.get()});
}

// Every item of tup is an instance of one of the named classes; the
// sequence is traversed anew and the test stops at the first miss.
bool all_items_are(PyObject* tup, std::initializer_list<const char*> classes, PyObject* np) {
  Ref it = check(PyObject_GetIter(tup));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    bool any = false;
    for (const char* name : classes) {
      if (std::string(name) == "ndarray" ? is_ndarray(np, item.get())
                                         : is_instance_of_global(item.get(), intern_forever(name))) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  // PyIter_Next returns null both at the end and on failure; without this check an iterator that
  // raised would count as a full match.
  if (PyErr_Occurred()) throw_pending();
  return true;
}

// The list of f(item) for the items of tup, in order.
template <class F>
Ref collect(PyObject* tup, F&& f) {
  Ref out = check(PyList_New(0));
  Ref it = check(PyObject_GetIter(tup));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    Ref r = f(item.get());
    check_rc(PyList_Append(out.get(), r.get()));
  }
  if (PyErr_Occurred()) throw_pending();
  return out;
}

// Tries the narrowest result first: one handle class throughout, then linear, then quadratic. Two
// MVars give an MVar, an MVar with an ndarray gives an MLinExpr, and an MLinExpr with an MQuadExpr
// gives an MQuadExpr. Mixed handle classes such as MVar and MConstr match no case and end in the
// ValueError.
Ref apply_routine(PyObject* numpyfunc, PyObject* tup) {
  Ref np = numpy();
  struct HandleRow {
    const char* class_name;
    const char* field;
  };
  for (HandleRow row : {HandleRow{"MVar", "_vararr"}, HandleRow{"MConstr", "_constrarr"},
                        HandleRow{"MQConstr", "_qconstrarr"}, HandleRow{"MGenConstr", "_constrarr"}}) {
    if (!all_items_are(tup, {row.class_name}, np.get())) continue;
    // Reading the field goes through normal attribute lookup, which for an MConstr still holding a
    // pending block of rows makes its element array here.
    Ref arrays = collect(tup, [&](PyObject* item) { return getattr(item, intern_forever(row.field)); });
    Ref joined = call(numpyfunc, arrays.get());
    Ref cls = global(row.class_name);
    // Calling the class runs its __init__; for the constraint classes that takes the model from
    // the first element of the joined array.
    return call(cls.get(), joined.get());
  }
  // Tuples of MVars alone have already returned above, but plain ndarrays alone do land here and
  // come back as an MLinExpr, not as an ndarray.
  if (all_items_are(tup, {"ndarray", "MVar", "MLinExpr"}, np.get())) {
    Ref arrays = collect(tup, [](PyObject* item) { return copy_learr(item); });
    Ref joined = call(numpyfunc, arrays.get());
    Ref mlinexpr = expression_class("MLinExpr");
    return call(mlinexpr.get(), joined.get());
  }
  if (all_items_are(tup, {"ndarray", "MVar", "MLinExpr", "MQuadExpr"}, np.get())) {
    Ref pairs = collect(tup, [](PyObject* item) { return copy_learr_qearr(item); });
    Py_ssize_t n = PyList_GET_SIZE(pairs.get());
    Ref quad = check(PyTuple_New(n));
    Ref lin = check(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
      PyObject* q = PyTuple_GET_ITEM(pair, 0);
      PyObject* l = PyTuple_GET_ITEM(pair, 1);
      // PyTuple_SET_ITEM steals a reference while q and l are only borrowed from the pair; without
      // the increments they would be released twice, once by the new tuples and once by pairs.
      Py_INCREF(q);
      Py_INCREF(l);
      PyTuple_SET_ITEM(quad.get(), i, q);
      PyTuple_SET_ITEM(lin.get(), i, l);
    }
    if (n == 0) raise(PyExc_ValueError, "not enough values to unpack (expected 2, got 0)");
    // The same routine joins both parts, so each quadratic element keeps the position of its
    // linear one: operands of shapes (2, 3) and (4, 3) under vstack make two arrays of shape (6,
    // 3).
    Ref qearr = call(numpyfunc, quad.get());
    Ref learr = call(numpyfunc, lin.get());
    Ref mlinexpr = expression_class("MLinExpr");
    Ref mquadexpr = expression_class("MQuadExpr");
    Ref ndle = call(mlinexpr.get(), learr.get());
    return call_kw(mquadexpr.get(), {}, {{ZSTR("qearr"), qearr.get()}, {ZSTR("ndle"), ndle.get()}});
  }
  raise(PyExc_ValueError, "Invalid types for array manipulation routine");
}

Ref vstack_impl(Call& c) {
  Ref np = numpy();
  Ref f = getattr(np.get(), ZSTR("vstack"));
  return apply_routine(f.get(), c[0]);
}

Ref hstack_impl(Call& c) {
  Ref np = numpy();
  Ref f = getattr(np.get(), ZSTR("hstack"));
  return apply_routine(f.get(), c[0]);
}

Ref concatenate_impl(Call& c) {
  Ref functools = check(PyImport_ImportModule("functools"));
  Ref np = numpy();
  Ref partial = getattr(functools.get(), ZSTR("partial"));
  Ref concatenate = getattr(np.get(), ZSTR("concatenate"));
  // apply_routine calls its routine with the list of arrays and nothing else, so the axis has to
  // be bound beforehand.
  Ref f = call_kw(partial.get(), {concatenate.get()}, {{ZSTR("axis"), c[1]}});
  return apply_routine(f.get(), c[0]);
}

void bind_function(FunctionDef def) {
  // The definition is moved into make_function below, so the name and the target that bind needs
  // are copied out first.
  std::string name = def.name;
  auto where = def.where;
  Ref f = make_function(std::move(def));
  bind(name.c_str(), f.get(), where);
}

}  // namespace

ZEMLORPY_TOPIC(mfunctions) {
  bind_function({.name = "_copy_learr", .impl = [](Call& c) { return copy_learr(c[0]); }, .params = {"obj"}});
  bind_function({.name = "_copy_learr_qearr",
                 .impl = [](Call& c) { return copy_learr_qearr(c[0]); },
                 .params = {"obj"}});
  // The routine passed in must accept a single sequence of arrays; in the quadratic case it is
  // called twice, once for each part.
  bind_function({.name = "_apply_array_manipulation_routine",
                 .impl = [](Call& c) { return apply_routine(c[0], c[1]); },
                 .params = {"numpyfunc", "tup"}});
  bind_function({.name = "vstack", .impl = vstack_impl, .params = {"tup"}, .doc = docs::vstack});
  bind_function({.name = "hstack", .impl = hstack_impl, .params = {"tup"}, .doc = docs::hstack});
  bind_function({.name = "concatenate",
                 .impl = concatenate_impl,
                 .params = {"tup", "axis"},
                 .defaults = {from_long(0)},
                 .doc = docs::concatenate});
}

}  // namespace zemlorpy::matrix
