// The shared utilities of the expression, matrix and model code.
#include "util.h"

#include "names.h"
#include "runtime/function.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"

#include <climits>

namespace zemlorpy {

namespace {

// The text an f-string gives for an object: format(obj, "").
Ref text_form(PyObject* obj) {
  Ref empty = str("");
  return check(PyObject_Format(obj, empty.get()));
}

// Two conditions share one error: the element number must not be negative and, when a model is
// given, its _owns must say yes to the handle. A negative number skips _owns; with model None only
// the number counts.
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

}  // namespace

// Null, None and exact floats and ints pass at once, with no attribute lookup.
void refuse_complex(PyObject* value, const char* what) {
  if (value == nullptr || PyFloat_CheckExact(value) || PyLong_CheckExact(value) || value == Py_None) return;
  // NumPy's complex128 derives from Python's complex and is caught here; complex64 does not, and
  // is recognised by its dtype below.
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
    // If reading dtype failed, kind stays empty with that error pending, so the one test below
    // serves both lookups.
    Ref kind = dtype ? Ref::steal(PyObject_GetAttr(dtype.get(), ZSTR("kind"))) : Ref{};
    if (!kind) {
      // An ordinary Exception counts as "not complex" and is dropped; KeyboardInterrupt and its
      // like go on to the caller.
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
      PyErr_Clear();
      return;
    }
    // NumPy gives kind "c" to complex types of every width, so one comparison covers them.
    complex = PyUnicode_Check(kind.get()) && PyUnicode_CompareWithASCIIString(kind.get(), "c") == 0;
  }
  if (complex) raise_format(PyExc_TypeError, "%s holds complex numbers: only real numbers are taken", what);
}

// Tries the classes in turn: scalar, Var and LinExpr, then the matrix classes through item(), then
// QuadExpr. A quadratic argument whose size() is 0 comes back as its linear part, so callers must
// be ready for either type.
Ref simple_expr(PyObject* arg) {
  Ref linexpr_class = global(ZSTR("LinExpr"));
  PyObject* linexpr_type = linexpr_class.get();
  if (is_scalar(arg) || is_instance_of_global(arg, ZSTR("Var")) ||
      check_rc(PyObject_IsInstance(arg, linexpr_type)) == 1) {
    // Built anew even from a LinExpr, so that normalising does not alter the caller's object.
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
    // Here arg is the caller's own, unlike the item() result above: both branches go through a
    // constructor first, and normalising touches only the new object.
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

// Both limits are included: 2147483647 passes, 2147483648 raises.
int to_int32(long long value) {
  if (value < INT_MIN || value > INT_MAX) raise(PyExc_OverflowError, "value too large to convert to int");
  return static_cast<int>(value);
}

int to_int32(PyObject* value) {
  long long v = PyLong_AsLongLong(value);
  // -1 is a legal value as well as the error mark, so only a pending exception tells them apart.
  // An integer beyond 64 bits already fails here, with Python's own OverflowError.
  if (v == -1 && PyErr_Occurred()) throw_pending();
  return to_int32(v);
}

bool is_iterable(PyObject* obj) {
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj) || PyDict_CheckExact(obj)) return true;
  if (PyFloat_CheckExact(obj) || PyLong_CheckExact(obj) || obj == Py_None) return false;
  // Imported on the first call that gets past the shortcuts; the released reference keeps the
  // class alive from then on. If the import throws, the static stays uninitialised and the next
  // call tries again.
  static PyObject* iterable = [] {
    Ref abc = check(PyImport_ImportModule("collections.abc"));
    return getattr(abc.get(), "Iterable").release();
  }();
  return check_rc(PyObject_IsInstance(obj, iterable)) == 1;
}

bool is_mvar(PyObject* obj) {
  static KeptGlobal kept;
  return is_instance_of_global(obj, kept, ZSTR("MVar"));
}

bool is_mlinexpr(PyObject* obj) {
  static KeptGlobal kept;
  return is_instance_of_global(obj, kept, ZSTR("MLinExpr"));
}

bool is_mquadexpr(PyObject* obj) {
  static KeptGlobal kept;
  return is_instance_of_global(obj, kept, ZSTR("MQuadExpr"));
}

// The value may be truncated on the way: a float 2.7 has __int__ and gives 2, while a str has none
// and is refused.
int to_c_int(PyObject* value) {
  Ref number;
  if (PyLong_Check(value)) {
    number = Ref::borrow(value);
  } else {
    PyNumberMethods* nm = Py_TYPE(value)->tp_as_number;
    if (nm == nullptr || nm->nb_int == nullptr) raise(PyExc_TypeError, "an integer is required");
    number = check(nm->nb_int(value));
    // Calling the slot directly skips the result check that PyNumber_Long would make, so it is
    // made here.
    if (!PyLong_Check(number.get()))
      raise_format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(number.get())->tp_name);
  }
  long long v = PyLong_AsLongLong(number.get());
  if (v == -1 && PyErr_Occurred()) throw_pending();
  if (v < INT_MIN || v > INT_MAX) raise(PyExc_OverflowError, "value too large to convert to int");
  return static_cast<int>(v);
}

Ref zmr_constant(PyObject* name) { return getattr(global(ZSTR("ZMR")).get(), name); }

// A negative element number is no error at this level; extract_cindex turns it into "not in
// model".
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
    // The text is made before raising; if the object's own formatting fails, that error goes out
    // instead.
    Ref text = text_form(source);
    raise_format(PyExc_TypeError, "%U is not a variable", text.get());
  }
  return extract_cindex(var.get(), model, "Variable not in model");
}

// The twin of extract_varlike_cindex: Constr and QConstr are used as they are, MConstr and
// MQConstr through item().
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

}  // namespace zemlorpy
