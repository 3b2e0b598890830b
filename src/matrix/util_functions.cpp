// The module-level utility functions (_isscalar, _simpleexpr, the shape
// helpers of the matrix classes, the handle index extraction and reference
// matching), bound in their fixed order by one topic.
#include "mhandle.h"
#include "util.h"

#include "runtime/function.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"

namespace zemlorpy {

namespace {

// Works on plain Python objects through the C API, so shapes, lists and arrays keep Python's own
// rules for comparison, indexing and addition. The functions ending in _impl read their arguments
// by position from a Call and answer a new Ref; failed Python calls go through check and check_rc,
// and the Ref locals release what they own on the way out. Two of them drive a Python iterator by
// hand and so must look for a pending error once the loop ends. The topic at the end pairs these
// bodies with parameter names and defaults and binds them.
Ref import(const char* name) { return check(PyImport_ImportModule(name)); }

// [item] * count. Only an integer repeats a list: handed anything else, the
// multiplication would let the other operand answer (a NumPy array gives an
// array), and the callers index the result as a list.
Ref new_list_of(PyObject* item, PyObject* count) {
  if (!PyIndex_Check(count))
    raise_format(PyExc_TypeError, "can't multiply sequence by non-int of type '%.200s'",
                 Py_TYPE(count)->tp_name);
  // Naming an exception type makes a count beyond Py_ssize_t raise OverflowError; with null it
  // would be clipped silently. A count of zero gives an empty list.
  Py_ssize_t n = check_size(PyNumber_AsSsize_t(count, PyExc_OverflowError));
  Ref one = check(PyList_New(1));
  // PyList_SET_ITEM steals a reference and item is only borrowed, so it needs one of its own.
  Py_INCREF(item);
  PyList_SET_ITEM(one.get(), 0, item);
  // The n slots share one object, so callers replace slots and do not alter the item in place.
  return check(PySequence_Repeat(one.get(), n));
}

// ---- the module-level functions ----

Ref isscalar_impl(Call& c) { return py_bool(is_scalar(c[0])); }

Ref simpleexpr_impl(Call& c) { return simple_expr(c[0]); }

// Gives a list of length ndim with -1 at the named axes and 0, 1, ... at the others in order. With
// axis 1 and ndim 3 the plan goes from [1, 1, 1] to [1, -1, 1] and ends as [0, -1, 1].
Ref axis_to_axeslist_impl(Call& c) {
  PyObject* axis = c[0];
  PyObject* ndim = c[1];
  Ref minus_one = from_long(-1);
  if (axis == Py_None) return new_list_of(minus_one.get(), ndim);
  Ref axes;
  // Only an exact tuple is read as several axes; another value becomes the single entry of a new
  // tuple, so the PyTuple macros below apply either way.
  if (Py_IS_TYPE(axis, &PyTuple_Type)) {
    axes = Ref::borrow(axis);
  } else {
    axes = tuple({axis});
  }
  Ref one = from_long(1);
  Ref plan = new_list_of(one.get(), ndim);
  // Assigning through the object protocol lets a negative axis count from the end (-1 with ndim 3
  // marks slot 2) and makes one out of range raise IndexError. Naming an axis twice just marks it
  // again.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(axes.get()); ++i)
    check_rc(PyObject_SetItem(plan.get(), PyTuple_GET_ITEM(axes.get(), i), minus_one.get()));
  long k = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(plan.get()); ++i) {
    if (equals(PyList_GET_ITEM(plan.get(), i), minus_one.get())) continue;
    Ref number = from_long(k++);
    // PyList_SetItem takes over the reference even when it fails, hence release().
    check_rc(PyList_SetItem(plan.get(), i, number.release()));
  }
  return plan;
}

// Answers left[:-1] + right[1:], so (2, 3) and (3, 4) give (2, 4), and (3,) and (3,) give (). An
// unset message means the shapes fit; otherwise the result is None, or ValueError when do_raise is
// true.
Ref matmul_shape_impl(Call& c) {
  PyObject* left = c[0];
  PyObject* right = c[1];
  Py_ssize_t nl = check_size(PyObject_Size(left));
  Py_ssize_t nr = check_size(PyObject_Size(right));
  Ref message;
  if (nl < 1) {
    message = str("Left operand has not enough dimensions (0)");
  } else if (nl > 2) {
    message = check(PyUnicode_FromFormat("Left operand has too many dimensions (%zd)", nl));
  } else if (nr < 1) {
    message = str("Right operand has not enough dimensions (0)");
  } else if (nr > 2) {
    message = check(PyUnicode_FromFormat("Right operand has too many dimensions (%zd)", nr));
  } else {
    // Reached only with one or two dimensions on both sides, so both items exist.
    Ref inner_left = check(PySequence_GetItem(left, -1));
    Ref inner_right = check(PySequence_GetItem(right, 0));
    if (check_rc(PyObject_RichCompareBool(inner_left.get(), inner_right.get(), Py_NE)) == 1) {
      // The "d" format writes the dimensions as plain decimal digits and yields the str objects
      // that %U requires.
      Ref d = str("d");
      Ref a = check(PyObject_Format(inner_left.get(), d.get()));
      Ref b = check(PyObject_Format(inner_right.get(), d.get()));
      message = check(PyUnicode_FromFormat("Mismatching inner dimensions %U vs. %U", a.get(), b.get()));
    }
  }
  if (!message) {
    Ref head = check(PySequence_GetSlice(left, 0, nl - 1));
    Ref tail = check(PySequence_GetSlice(right, 1, PY_SSIZE_T_MAX));
    return check(PyNumber_Add(head.get(), tail.get()));
  }
  if (check_rc(PyObject_IsTrue(c[2])) == 1) raise_object(PyExc_ValueError, message.get());
  return none();
}

// Lets NumPy apply its own broadcasting rules to probe arrays of the given shapes: (2, 1) and (3,)
// give (2, 3), and incompatible shapes raise NumPy's error.
Ref broadcast_shapes_impl(Call& c) {
  PyObject* shapes = c[0];  // the *args tuple
  Ref numpy = import("numpy");
  Ref empty = getattr(numpy.get(), ZSTR("empty"));
  Ref no_fields = check(PyList_New(0));
  Ref kwargs = check(PyDict_New());
  // Items of a structured type without fields are zero bytes wide, so the
  // probes cost no element storage whatever their shapes.
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("dtype"), no_fields.get()));
  Py_ssize_t n = PyTuple_GET_SIZE(shapes);
  Ref probes = check(PyTuple_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref args = tuple({PyTuple_GET_ITEM(shapes, i)});
    Ref probe = check(PyObject_Call(empty.get(), args.get(), kwargs.get()));
    // The tuple takes over the probe. Slots not yet filled are null, which the tuple's
    // deallocation accepts if a later probe fails.
    PyTuple_SET_ITEM(probes.get(), i, probe.release());
  }
  Ref broadcast = getattr(numpy.get(), ZSTR("broadcast"));
  Ref b = check(PyObject_Call(broadcast.get(), probes.get(), nullptr));
  return getattr(b.get(), ZSTR("shape"));
}

Ref extract_varlike_impl(Call& c) { return from_long(extract_varlike_cindex(c[0], c[1])); }

Ref extract_constrlike_impl(Call& c) { return from_long(extract_constrlike_cindex(c[0], c[1])); }

// Closes an iterator on every path, keeping a pending exception intact.
struct IterCloser {
  // Borrowed: the owning Ref must be declared before the closer, so that it is destroyed after it.
  PyObject* it;
  ~IterCloser() {
    keeping_pending([&] { call_method(it, ZSTR("close")); });
  }
};

Ref all_refs_match_impl(Call& c) {
  PyObject* left = c[0];
  PyObject* right = c[1];
  Ref numpy = import("numpy");
  Ref left_shape = getattr(left, ZSTR("shape"));
  Ref right_shape = getattr(right, ZSTR("shape"));
  // Shapes must agree before iterating, because nditer would otherwise broadcast one operand
  // against the other.
  if (check_rc(PyObject_RichCompareBool(left_shape.get(), right_shape.get(), Py_NE)) == 1)
    return py_bool(false);

  Ref operands = check(PyList_New(2));
  Py_INCREF(left);
  PyList_SET_ITEM(operands.get(), 0, left);
  Ref right_ref = Ref::borrow(right);
  PyList_SET_ITEM(operands.get(), 1, right_ref.release());
  // refs_ok admits object arrays, and external_loop hands out one-dimensional chunks instead of
  // single elements, so a step yields a pair of arrays.
  Ref kwargs =
      check(Py_BuildValue("{s:[sss],s:[[s],[s]],s:[ss]}", "flags", "refs_ok", "external_loop", "buffered",
                          "op_flags", "readonly", "readonly", "op_dtypes", "object", "object"));
  Ref nditer = getattr(numpy.get(), ZSTR("nditer"));
  Ref args = tuple({operands.get()});
  // Built without zero-size support: empty operands raise NumPy's ValueError.
  Ref it = check(PyObject_Call(nditer.get(), args.get(), kwargs.get()));
  IterCloser closer{it.get()};
  Ref iterator = check(PyObject_GetIter(it.get()));
  while (Ref chunk = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref left_chunk = check(PySequence_GetItem(chunk.get(), 0));
    Ref right_chunk = check(PySequence_GetItem(chunk.get(), 1));
    // tolist() of an object array hands back the element objects themselves.
    Ref l = call_method(left_chunk.get(), ZSTR("tolist"));
    Ref r = call_method(right_chunk.get(), ZSTR("tolist"));
    // The iterator advances both operands together, so the left length serves for both lists.
    Py_ssize_t n = PyList_GET_SIZE(l.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      // Pointers are compared, so equal but distinct objects count as a mismatch.
      if (PyList_GET_ITEM(l.get(), i) != PyList_GET_ITEM(r.get(), i)) return py_bool(false);
    }
  }
  // PyIter_Next returns null both at the end and on an error; only the pending exception tells
  // them apart.
  if (PyErr_Occurred()) throw_pending();
  return py_bool(true);
}

// Splits an expression whose elements are one variable plus a constant into an MVar and the
// negated constants: x - 5 gives x and 5. An element of another form makes the result (None,
// None).
Ref convert_mle_impl(Call& c) {
  Ref numpy = import("numpy");
  Ref mle = Ref::borrow(c[0]);
  if (matrix::is_compact(mle.get())) mle = call_method(mle.get(), ZSTR("_to_full"));
  Ref learr = getattr(mle.get(), ZSTR("_learr"));
  Ref flat = getattr(learr.get(), ZSTR("flat"));
  Ref iterator = check(PyObject_GetIter(flat.get()));
  Ref zero = from_long(0);
  Ref one = from_long(1);
  Ref tolerance = from_double(1e-6);
  Ref nothing = tuple({Py_None, Py_None});
  while (Ref element = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref size = call_method(element.get(), ZSTR("size"));
    if (!equals(size.get(), one.get())) return nothing;
    Ref coeff = call_method(element.get(), ZSTR("getCoeff"), zero.get());
    Ref diff = check(PyNumber_Subtract(coeff.get(), one.get()));
    Ref dist = check(PyNumber_Absolute(diff.get()));
    // A coefficient of 1.0000005 passes and one of -1, at distance 2, does not. Once accepted, the
    // coefficient is dropped and counts as 1.
    if (check_rc(PyObject_RichCompareBool(dist.get(), tolerance.get(), Py_GE)) == 1) return nothing;
  }
  if (PyErr_Occurred()) throw_pending();

  Ref op = import("operator");
  Ref methodcaller = getattr(op.get(), ZSTR("methodcaller"));
  Ref get_var = call(methodcaller.get(), ZSTR("getVar"), zero.get());
  // With otypes given, vectorize need not call the function on a first element to learn the result
  // type, and it accepts empty input.
  Ref kwargs = check(Py_BuildValue("{s:[O]}", "otypes", reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  Ref vectorize = getattr(numpy.get(), ZSTR("vectorize"));
  Ref vargs = tuple({get_var.get()});
  Ref vectorized = check(PyObject_Call(vectorize.get(), vargs.get(), kwargs.get()));
  Ref vars = call(vectorized.get(), learr.get());
  Ref mvar = call(global(ZSTR("MVar")).get(), vars.get());
  Ref constant = call_method(mle.get(), ZSTR("getConstant"));
  Ref values = check(PyNumber_Negative(constant.get()));
  return tuple({mvar.get(), values.get()});
}

}  // namespace

ZEMLORPY_TOPIC(util) {
  auto bind_function = [](FunctionDef def) {
    // Name and target are read out first, because the move below gives def away.
    std::string name = def.name;
    auto where = def.where;
    Ref f = make_function(std::move(def));
    bind(name.c_str(), f.get(), where);
  };
  bind_function({.name = "_isscalar", .impl = isscalar_impl, .params = {"value"}});
  bind_function({.name = "_simpleexpr", .impl = simpleexpr_impl, .params = {"arg"}});
  bind_function({.name = "_axis_to_axeslist", .impl = axis_to_axeslist_impl, .params = {"axis", "ndim"}});
  bind_function({.name = "_matmul_shape",
                 .impl = matmul_shape_impl,
                 .params = {"shape_left", "shape_right", "do_raise"},
                 .defaults = {py_bool(false)}});
  bind_function({.name = "_broadcast_shapes", .impl = broadcast_shapes_impl, .varargs = "args"});
  bind_function({.name = "_extract_varlike_cindex",
                 .impl = extract_varlike_impl,
                 .params = {"source", "model"},
                 .defaults = {none()}});
  bind_function({.name = "_extract_constrlike_cindex",
                 .impl = extract_constrlike_impl,
                 .params = {"source", "model"},
                 .defaults = {none()}});
  bind_function({.name = "_all_refs_match", .impl = all_refs_match_impl, .params = {"left", "right"}});
  bind_function({.name = "_convert_mle_to_predvar_predval", .impl = convert_mle_impl, .params = {"mle"}});
}

}  // namespace zemlorpy
