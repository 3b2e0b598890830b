// The shared utilities of the expression, matrix and model code.
#include "util.h"

#include "names.h"
#include "runtime/function.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"

#include <climits>

namespace zemlorpy {

namespace {

// isinstance(obj, <module-level class>) with the class read at call time. A
// class that has not been bound yet cannot have instances.
bool is_instance_of_global(PyObject* obj, PyObject* class_name) {
  PyObject* cls = PyDict_GetItemWithError(module_dict(), class_name);
  if (cls == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    return false;
  }
  return check_rc(PyObject_IsInstance(obj, cls)) == 1;
}

bool equals(PyObject* a, PyObject* b) { return check_rc(PyObject_RichCompareBool(a, b, Py_EQ)) == 1; }

Ref import(const char* name) { return check(PyImport_ImportModule(name)); }

// The text an f-string gives for an object: format(obj, "").
Ref text_form(PyObject* obj) {
  Ref empty = str("");
  return check(PyObject_Format(obj, empty.get()));
}

// [item] * count. Only an integer repeats a list: handed anything else, the
// multiplication would let the other operand answer (a NumPy array gives an
// array), and the callers index the result as a list.
Ref new_list_of(PyObject* item, PyObject* count) {
  if (!PyIndex_Check(count))
    raise_format(PyExc_TypeError, "can't multiply sequence by non-int of type '%.200s'",
                 Py_TYPE(count)->tp_name);
  Py_ssize_t n = check_size(PyNumber_AsSsize_t(count, PyExc_OverflowError));
  Ref one = check(PyList_New(1));
  Py_INCREF(item);
  PyList_SET_ITEM(one.get(), 0, item);
  return check(PySequence_Repeat(one.get(), n));
}

long long extract_cindex(PyObject* handle, PyObject* model, const char* message) {
  long long ci = cindex_of(handle);
  bool usable = ci >= 0;
  if (usable && model != Py_None) {
    Ref owns = call_method(model, ZSTR("_owns"), handle);
    usable = check_rc(PyObject_IsTrue(owns.get())) == 1;
  }
  if (!usable) {
    Ref code = zmr_constant(ZSTR("ERROR_NOT_IN_MODEL"));
    Ref text = str(message);
    raise_zemlor_object(code.get(), text.get());
  }
  return ci;
}

// ---- the module-level functions ----

Ref isscalar_impl(Call& c) { return py_bool(is_scalar(c[0])); }

Ref simpleexpr_impl(Call& c) { return simple_expr(c[0]); }

Ref axis_to_axeslist_impl(Call& c) {
  PyObject* axis = c[0];
  PyObject* ndim = c[1];
  Ref minus_one = from_long(-1);
  if (axis == Py_None) return new_list_of(minus_one.get(), ndim);
  Ref axes;
  if (Py_IS_TYPE(axis, &PyTuple_Type)) {
    axes = Ref::borrow(axis);
  } else {
    axes = tuple({axis});
  }
  Ref one = from_long(1);
  Ref plan = new_list_of(one.get(), ndim);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(axes.get()); ++i)
    check_rc(PyObject_SetItem(plan.get(), PyTuple_GET_ITEM(axes.get(), i), minus_one.get()));
  long k = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(plan.get()); ++i) {
    if (equals(PyList_GET_ITEM(plan.get(), i), minus_one.get())) continue;
    Ref number = from_long(k++);
    check_rc(PyList_SetItem(plan.get(), i, number.release()));
  }
  return plan;
}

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
    Ref inner_left = check(PySequence_GetItem(left, -1));
    Ref inner_right = check(PySequence_GetItem(right, 0));
    if (check_rc(PyObject_RichCompareBool(inner_left.get(), inner_right.get(), Py_NE)) == 1) {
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
  if (check_rc(PyObject_RichCompareBool(left_shape.get(), right_shape.get(), Py_NE)) == 1)
    return py_bool(false);

  Ref operands = check(PyList_New(2));
  Py_INCREF(left);
  PyList_SET_ITEM(operands.get(), 0, left);
  Ref right_ref = Ref::borrow(right);
  PyList_SET_ITEM(operands.get(), 1, right_ref.release());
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
    Py_ssize_t n = PyList_GET_SIZE(l.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (PyList_GET_ITEM(l.get(), i) != PyList_GET_ITEM(r.get(), i)) return py_bool(false);
    }
  }
  if (PyErr_Occurred()) throw_pending();
  return py_bool(true);
}

Ref convert_mle_impl(Call& c) {
  Ref numpy = import("numpy");
  Ref mle = Ref::borrow(c[0]);
  Ref compact = getattr(mle.get(), ZSTR("_is_compact"));
  if (check_rc(PyObject_IsTrue(compact.get())) == 1) mle = call_method(mle.get(), ZSTR("_to_full"));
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
    if (check_rc(PyObject_RichCompareBool(dist.get(), tolerance.get(), Py_GE)) == 1) return nothing;
  }
  if (PyErr_Occurred()) throw_pending();

  Ref op = import("operator");
  Ref methodcaller = getattr(op.get(), ZSTR("methodcaller"));
  Ref get_var = call(methodcaller.get(), ZSTR("getVar"), zero.get());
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

void refuse_complex(PyObject* value, const char* what) {
  if (value == nullptr || PyFloat_CheckExact(value) || PyLong_CheckExact(value) || value == Py_None) return;
  bool complex = PyComplex_Check(value);
  if (!complex) {
    // Arrays, NumPy scalars and sparse matrices declare a dtype on their
    // type: the instance is asked only then, so that no handle's attribute
    // lookup runs here.
    Ref on_type = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(value)), ZSTR("dtype")));
    if (!on_type) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
      PyErr_Clear();
      return;
    }
    Ref dtype = Ref::steal(PyObject_GetAttr(value, ZSTR("dtype")));
    Ref kind = dtype ? Ref::steal(PyObject_GetAttr(dtype.get(), ZSTR("kind"))) : Ref{};
    if (!kind) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
      PyErr_Clear();
      return;
    }
    complex = PyUnicode_Check(kind.get()) && PyUnicode_CompareWithASCIIString(kind.get(), "c") == 0;
  }
  if (complex) raise_format(PyExc_TypeError, "%s holds complex numbers: only real numbers are taken", what);
}

Ref simple_expr(PyObject* arg) {
  Ref linexpr_class = global(ZSTR("LinExpr"));
  PyObject* linexpr_type = linexpr_class.get();
  if (is_scalar(arg) || is_instance_of_global(arg, ZSTR("Var")) ||
      check_rc(PyObject_IsInstance(arg, linexpr_type)) == 1) {
    Ref e = call(linexpr_type, arg);
    call_method(e.get(), names::normalize());
    return e;
  }
  if (is_instance_of_global(arg, ZSTR("MVar")) || is_instance_of_global(arg, ZSTR("MLinExpr"))) {
    Ref item = call_method(arg, ZSTR("item"));
    return call(linexpr_type, item.get());
  }
  Ref zero = from_long(0);
  if (is_instance_of_global(arg, ZSTR("MQuadExpr"))) {
    if (assertions_enabled()) {
      Ref compact = getattr(arg, ZSTR("_is_compact"));
      if (check_rc(PyObject_IsTrue(compact.get())) == 1) {
        PyErr_SetNone(PyExc_AssertionError);
        throw_pending();
      }
    }
    Ref q = call_method(arg, ZSTR("item"));
    Ref size = call_method(q.get(), ZSTR("size"));
    if (equals(size.get(), zero.get())) {
      Ref linear = call_method(q.get(), ZSTR("getLinExpr"));
      call_method(linear.get(), names::normalize());
      return linear;
    }
    call_method(q.get(), names::normalize());
    return q;
  }
  Ref quadexpr_class = global(ZSTR("QuadExpr"));
  PyObject* quadexpr_type = quadexpr_class.get();
  if (check_rc(PyObject_IsInstance(arg, quadexpr_type)) == 1) {
    Ref size = call_method(arg, ZSTR("size"));
    Ref result;
    if (equals(size.get(), zero.get())) {
      Ref linear = call_method(arg, ZSTR("getLinExpr"));
      result = call(linexpr_type, linear.get());
    } else {
      result = call(quadexpr_type, arg);
    }
    call_method(result.get(), names::normalize());
    return result;
  }
  raise_zemlor(-1, "Unable to convert argument to an expression");
}

int to_c_int(PyObject* value) {
  Ref number;
  if (PyLong_Check(value)) {
    number = Ref::borrow(value);
  } else {
    PyNumberMethods* nm = Py_TYPE(value)->tp_as_number;
    if (nm == nullptr || nm->nb_int == nullptr) raise(PyExc_TypeError, "an integer is required");
    number = check(nm->nb_int(value));
    if (!PyLong_Check(number.get()))
      raise_format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(number.get())->tp_name);
  }
  long long v = PyLong_AsLongLong(number.get());
  if (v == -1 && PyErr_Occurred()) throw_pending();
  if (v < INT_MIN || v > INT_MAX) raise(PyExc_OverflowError, "value too large to convert to int");
  return static_cast<int>(v);
}

Ref zmr_constant(PyObject* name) { return getattr(global(ZSTR("ZMR")).get(), name); }

long long cindex_of(PyObject* handle) {
  Ref ci = call_method(handle, ZSTR("__cindex__"));
  long long v = PyLong_AsLongLong(ci.get());
  if (v == -1 && PyErr_Occurred()) throw_pending();
  return v;
}

long long extract_varlike_cindex(PyObject* source, PyObject* model) {
  Ref var;
  if (is_instance_of_global(source, ZSTR("Var"))) {
    var = Ref::borrow(source);
  } else if (is_instance_of_global(source, ZSTR("MVar"))) {
    var = call_method(source, ZSTR("item"));
  } else {
    Ref text = text_form(source);
    raise_format(PyExc_TypeError, "%U is not a variable", text.get());
  }
  return extract_cindex(var.get(), model, "Variable not in model");
}

long long extract_constrlike_cindex(PyObject* source, PyObject* model) {
  Ref constr;
  if (is_instance_of_global(source, ZSTR("Constr")) || is_instance_of_global(source, ZSTR("QConstr"))) {
    constr = Ref::borrow(source);
  } else if (is_instance_of_global(source, ZSTR("MConstr")) ||
             is_instance_of_global(source, ZSTR("MQConstr"))) {
    constr = call_method(source, ZSTR("item"));
  } else {
    Ref text = text_form(source);
    raise_format(PyExc_TypeError, "%U is not a constraint", text.get());
  }
  return extract_cindex(constr.get(), model, "Constraint not in model");
}

ZEMLORPY_TOPIC(util) {
  auto bind_function = [](FunctionDef def) {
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
