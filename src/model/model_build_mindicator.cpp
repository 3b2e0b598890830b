// Model._addNDGenConstrIndicator: an array of indicator constraints from
// matrix operands, one per element of the broadcast shape, each added by the
// single-constraint adder. Every test of the operands comes before the first
// constraint is added.
#include "mhandle.h"
#include "model.h"
#include "model_build.h"
#include "model_chunks.h"
#include "names.h"
#include "records.h"
#include "runtime/zemlor_error.h"
#include "util.h"

#include <zemlor_c.h>

#include <vector>

namespace zemlorpy::build {

namespace {

// Turns each operand of an indicator constraint into a NumPy array, then walks the arrays in step.
// The entry point normalises binvar, lhs and rhs, takes the result shape from the left and right
// sides alone, and refuses a binval that would widen binvar or a binvar that would widen the left
// side. Only then does it build the names and run the loop, which splits each left side into
// variables, coefficients and constant for the model's adder. The handles land in an object array
// that is returned wrapped in an MGenConstr.
[[noreturn]] void invalid_argument(const char* text) { raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, text); }

// The resulting shape is (), which broadcasts against every other shape, so a single Var or
// expression serves all elements.
Ref zero_dim(PyObject* np, PyObject* item) { return matrix::object_array(np, {item}, true); }

Ref broadcast_shapes(PyObject* a, PyObject* b) {
  Ref fn = global(ZSTR("_broadcast_shapes"));
  return call(fn.get(), a, b);
}

// The left sides as an object array of LinExpr, by the first kind that
// matches; a full-form MLinExpr's own element array is used in place.
Ref left_sides(PyObject* np, PyObject* lhs) {
  Ref mlinexpr = global(ZSTR("MLinExpr"));
  if (is_instance_of_global(lhs, ZSTR("MVar"))) {
    Ref mle =
        call_kw(getattr(mlinexpr.get(), ZSTR("_from_mvar")).get(), {lhs}, {{ZSTR("force_full"), Py_True}});
    return getattr(mle.get(), ZSTR("_learr"));
  }
  if (is_instance_of_global(lhs, ZSTR("MLinExpr"))) {
    call_method(lhs, ZSTR("_flatten"));
    Ref full = matrix::is_compact(lhs) ? call_method(lhs, ZSTR("_to_full")) : Ref::borrow(lhs);
    return getattr(full.get(), ZSTR("_learr"));
  }
  // From here a lone Var, LinExpr or number becomes one LinExpr in a 0-d array, so the loop meets
  // the same element type whatever the caller passed.
  PyObject* linexpr_type = reinterpret_cast<PyObject*>(&LinExprType);
  if (is_var(lhs)) return zero_dim(np, call(linexpr_type, lhs).get());
  if (is_linexpr(lhs)) {
    Ref tmp = call(linexpr_type, lhs);
    // Flattening is called on the newly constructed expression, not on the caller's lhs.
    call_method(tmp.get(), ZSTR("_flatten"));
    return zero_dim(np, tmp.get());
  }
  if (matrix::is_ndarray(np, lhs)) {
    Ref shape = shape_of(lhs);
    Ref mle = call_method(mlinexpr.get(), ZSTR("_zeros_full"), shape.get());
    // An in-place add may hand back a different object than its left operand, so the element array
    // is taken from the result and not from mle.
    Ref sum = check(PyNumber_InPlaceAdd(mle.get(), lhs));
    return getattr(sum.get(), ZSTR("_learr"));
  }
  if (is_scalar(lhs)) return zero_dim(np, call(linexpr_type, lhs).get());
  invalid_argument("Invalid lhs argument for general constraint of indicator type");
}

// "broadcasting not allowed for <what> shape (..) across <other> shape (..)"
// unless broadcasting `wider` over `base` keeps base's shape.
void require_no_widening(PyObject* base, PyObject* wider, const char* what, const char* other) {
  Ref base_shape = shape_of(base);
  Ref wider_shape = shape_of(wider);
  Ref joint = broadcast_shapes(base_shape.get(), wider_shape.get());
  // A base of (2, 3) with a wider of (3,) joins to (2, 3) and passes; a base of (3, 1) with a
  // wider of (4,) joins to (3, 4) and is refused.
  if (!equals(joint.get(), base_shape.get())) {
    Ref a = check(PyObject_Str(base_shape.get()));
    Ref b = check(PyObject_Str(wider_shape.get()));
    PyErr_Format(PyExc_ValueError, "broadcasting not allowed for %s shape %U across %s shape %U", what,
                 a.get(), other, b.get());
    throw_pending();
  }
}

// The indicator variables as an array of Var.
Ref binary_array(PyObject* np, PyObject* binvar) {
  if (is_var(binvar)) return zero_dim(np, binvar);
  if (is_mvar(binvar)) return getattr(binvar, ZSTR("_vararr"));
  invalid_argument("'binvar' must be a Var or MVar");
}

// The right-hand sides as an array: a scalar becomes a 0-d one.
Ref rhs_array(PyObject* np, PyObject* rhs_arg) {
  if (matrix::is_ndarray(np, rhs_arg)) return Ref::borrow(rhs_arg);
  if (is_scalar(rhs_arg)) {
    Ref array = getattr(np, ZSTR("array"));
    return call(array.get(), rhs_arg);
  }
  invalid_argument("Invalid rhs argument for general constraint of indicator type");
}

// The element names: the prefix indexed by position, or "" for each.
Ref element_names(PyObject* self, PyObject* np, PyObject* name, PyObject* shape) {
  Ref o = str("O");
  Ref array = getattr(np, ZSTR("array"));
  if (truthy(name)) {
    Ref prefix = check(PyObject_Str(name));
    Ref namelist = call_method(self, ZSTR("_nd_indexed_names"), prefix.get(), shape);
    // With the object dtype the names stay Python strings; NumPy would otherwise pack them into a
    // fixed-width text array.
    Ref flat = call_kw(array.get(), {namelist.get()}, {{ZSTR("dtype"), o.get()}});
    return call_method(flat.get(), ZSTR("reshape"), shape);
  }
  Ref empty = str("");
  // The unnamed case needs no array of the full shape: this 0-d one is broadcast by the loop.
  return call_kw(array.get(), {empty.get()}, {{ZSTR("dtype"), o.get()}});
}

// One indicator per element of the broadcast operands, each through
// _addSingleGenConstrIndicator, its handle stored into out.
void add_elements(PyObject* self, PyObject* np, PyObject* binvararr, PyObject* binval, PyObject* learr,
                  PyObject* rhs, PyObject* namearr, PyObject* out, PyObject* sense) {
  // Looked up on self once for the whole loop, so an override in a subclass is the one called.
  Ref add = getattr(self, ZSTR("_addSingleGenConstrIndicator"));
  // The flag sets follow the order of the operands, and so do the chunk indexes used below. With
  // no_broadcast on out, the inputs cannot stretch it: it must already have the full shape.
  ChunkLoop loop(np, {binvararr, binval, learr, rhs, namearr, out},
                 {"refs_ok", "external_loop", "reduce_ok", "buffered"},
                 {{"readwrite"},
                  {"readonly"},
                  {"readwrite"},
                  {"readonly"},
                  {"readwrite"},
                  {"writeonly", "no_broadcast"}});
  loop.run([&](const std::vector<PyObject*>& chunks, Py_ssize_t n) {
    std::vector<Ref> made;
    made.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref bv = chunk_item(chunks[0], i);
      Ref value = chunk_item(chunks[1], i);
      Ref linexpr = chunk_item(chunks[2], i);
      // An object array can hold anything, so each element's type is tested before read_linexpr
      // takes it apart.
      if (!is_linexpr(linexpr.get())) {
        PyErr_Format(PyExc_TypeError, "Expected LinExpr, got %.200s", Py_TYPE(linexpr.get())->tp_name);
        throw_pending();
      }
      Ref right = chunk_item(chunks[3], i);
      Ref element_name = chunk_item(chunks[4], i);
      LinearTerms terms;
      read_linexpr(linexpr.get(), terms);
      const auto nt = static_cast<Py_ssize_t>(terms.vars.size());
      Ref vars = check(PyList_New(nt));
      Ref coeffs = check(PyList_New(nt));
      for (Py_ssize_t k = 0; k < nt; ++k) {
        // PyList_SET_ITEM steals a reference, so the list gets one of its own here; the new float
        // below gives up its reference through release().
        Py_INCREF(terms.vars[static_cast<std::size_t>(k)]);
        PyList_SET_ITEM(vars.get(), k, terms.vars[static_cast<std::size_t>(k)]);
        PyList_SET_ITEM(coeffs.get(), k, from_double(terms.coeffs[static_cast<std::size_t>(k)]).release());
      }
      Ref constant = from_double(terms.constant);
      // The adder receives only variables and coefficients, so the constant moves to the right: 2x
      // + 3 against 10 is sent as 2x against 7.
      Ref element_rhs = check(PyNumber_Subtract(right.get(), constant.get()));
      made.push_back(call(add.get(), bv.get(), value.get(), vars.get(), coeffs.get(), sense,
                          element_rhs.get(), element_name.get()));
    }
    store_chunk(chunks[5], made);
  });
}

ZEMLORPY_MODEL_MEMBER("_addNDGenConstrIndicator", add_nd_indicator_impl, nullptr,
                      .params = {"binvar", "binval", "lhs", "sense", "rhs", "name"});
Ref add_nd_indicator_impl(Call& args) {
  PyObject *self = args[0], *binvar = args[1], *binval = args[2], *lhs = args[3], *sense = args[4];
  PyObject *rhs_arg = args[5], *name = args[6];
  Ref np = matrix::numpy();
  Ref binvararr = binary_array(np.get(), binvar);
  const bool binval_is_array = matrix::is_ndarray(np.get(), binval);
  if (!binval_is_array && !is_scalar(binval)) invalid_argument("'binval' must be a scalar or ndarray");
  Ref learr = left_sides(np.get(), lhs);
  Ref rhs = rhs_array(np.get(), rhs_arg);
  // Either side may stretch the other: left sides of (3, 1) and right sides of (4,) give (3, 4),
  // hence 12 constraints.
  Ref shape = broadcast_shapes(shape_of(learr.get()).get(), shape_of(rhs.get()).get());
  if (binval_is_array) require_no_widening(binvararr.get(), binval, "binvar", "binval");
  // The base is the left side's own shape, not the joint one: with left sides of (3, 1) and right
  // sides of (4,), a binvar of (4,) is refused even though it would fit (3, 4).
  require_no_widening(learr.get(), binvararr.get(), "constraint", "predicate");

  Ref out = matrix::empty_objects(np.get(), shape.get());
  Ref mgenconstr = global(ZSTR("MGenConstr"));
  Ref size = getattr(out.get(), ZSTR("size"));
  // An empty shape must return here, before any name is made, because the loop's flags do not
  // include zerosize_ok.
  if (PyLong_AsSsize_t(size.get()) == 0) return call(mgenconstr.get(), out.get());
  Ref namearr = element_names(self, np.get(), name, shape.get());
  add_elements(self, np.get(), binvararr.get(), binval, learr.get(), rhs.get(), namearr.get(), out.get(),
               sense);
  return call(mgenconstr.get(), out.get());
}

}  // namespace

}  // namespace zemlorpy::build
