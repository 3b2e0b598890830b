// The models the library derives from a model (relaxed, fixed, presolved,
// dual, feasibility, linearized, single-scenario versions and copies), the
// in-place conversion to the fixed model, the feasibility relaxation, and
// the auxiliary environments the library keeps per model.
#include "capsule.h"
#include "docs/derived_docs.h"
#include "model.h"
#include "names.h"
#include "util.h"

#include <zemlor_c.h>

#include <vector>

namespace zemlorpy::model {

namespace {

// Model(cmodel=<capsule of m>, env=env): the new object owns m from here on.
Ref wrap_model(ZMRmodel* m, PyObject* env) {
  // The pointer travels as a Python object because the Model class is called like any Python
  // callable, with two keyword arguments. The caller must have ruled out a failed call and a null
  // model first, as derive and copy_model do.
  Ref capsule = wrap_pointer(m);
  Ref kwargs = check(PyDict_New());
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("cmodel"), capsule.get()));
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("env"), env));
  // PyObject_Call needs a real tuple for the positional arguments, even an empty one; null is not
  // allowed there.
  Ref no_args = check(PyTuple_New(0));
  Ref model_class = global("Model");
  Ref made = check(PyObject_Call(model_class.get(), no_args.get(), kwargs.get()));
  return made;
}

using Derive = int (*)(ZMRmodel*, ZMRmodel**);

// The version methods: one library call, failures told through the user
// environment, whose last error the library also sets for these calls.
Ref derive(PyObject* self, Derive make, bool update_first, const char* no_model) {
  // Pending changes are flushed only for callers that ask for it, here presolve and dualize. The
  // other callers hand the model over without an update call.
  if (update_first) call_method(self, ZSTR("update"));
  ZMRmodel* made = nullptr;
  const int rc = make(cmodel(self), &made);
  // Fetched before the return code is looked at because both outcomes need it: a failure is raised
  // through it, and a new model is built on it.
  Ref uenv = getattr(self, ZSTR("_uenv"));
  if (rc != 0) raise_zemlor(rc, uenv.get());
  // Covers a call that returns 0 and yet leaves the pointer null. The library gives no code of its
  // own in that case, so -1 goes out with the text chosen by the calling method.
  if (made == nullptr) raise_zemlor(-1, no_model);
  return wrap_model(made, uenv.get());
}

ZEMLORPY_MODEL_MEMBER("relax", relax, docs::relax);
Ref relax(Call& c) { return derive(c[0], &ZMRrelaxmodel, false, "Failed to create relaxation"); }

ZEMLORPY_MODEL_MEMBER("fixed", fixed, docs::fixed);
Ref fixed(Call& c) { return derive(c[0], &ZMRfixmodel, false, "Failed to create fixed model"); }

ZEMLORPY_MODEL_MEMBER("presolve", presolve, docs::presolve);
Ref presolve(Call& c) { return derive(c[0], &ZMRpresolvemodel, true, "Unable to create presolved model"); }

ZEMLORPY_MODEL_MEMBER("dualize", dualize, docs::dualize);
Ref dualize(Call& c) { return derive(c[0], &ZMRdualmodel, true, "Unable to create dual model"); }

ZEMLORPY_MODEL_MEMBER("feasibility", feasibility, docs::feasibility);
Ref feasibility(Call& c) {
  return derive(c[0], &ZMRfeasibility, false, "Failed to create feasibility model");
}

ZEMLORPY_MODEL_MEMBER("linearize", linearize, docs::linearize);
Ref linearize(Call& c) {
  return derive(c[0], &ZMRlinearizemodel, false, "Failed to create linearized model");
}

ZEMLORPY_MODEL_MEMBER("singleScenarioModel", single_scenario_model, docs::singleScenarioModel);
Ref single_scenario_model(Call& c) {
  return derive(c[0], &ZMRsinglescenariomodel, false, "Failed to create single scenario model");
}

// Does not go through derive, because the target environment can be chosen. With env None the
// library gets a null environment and the copy is wrapped with this model's own _uenv; otherwise
// the copy is made in the given environment and wrapped with it.
ZEMLORPY_MODEL_MEMBER("copy", copy_model, docs::copy, .params = {"env"}, .defaults = {None});
Ref copy_model(Call& c) {
  PyObject *self = c[0], *env = c[1];
  ZMRmodel* made = nullptr;
  Ref target;
  int rc;
  if (env == Py_None) {
    rc = ZMRcopymodeltoenv(cmodel(self), nullptr, &made);
    target = getattr(self, ZSTR("_uenv"));
  } else {
    Ref cenv = getattr(env, names::cenv());
    // Must come before pointer_of: a closed environment holds None here, and there is no pointer
    // to take out of it.
    if (cenv.get() == Py_None) raise_zemlor(-1, "Environment is in invalid or closed state");
    rc = ZMRcopymodeltoenv(cmodel(self), pointer_of<ZMRenv>(cenv.get()), &made);
    // The env argument belongs to the caller, whereas getattr in the other branch hands over a
    // reference of its own. Borrowing lets target be released the same way in both cases.
    target = Ref::borrow(env);
  }
  if (rc != 0) raise_zemlor(rc, self);
  return wrap_model(made, target.get());
}

// ---- conversion to the fixed model in place ----

long long count_attr(PyObject* self, PyObject* name) {
  Ref value = call_method(self, ZSTR("getAttr"), name);
  const long long n = PyLong_AsLongLong(value.get());
  // -1 is both a possible value and the conversion's error mark, so only a pending Python error
  // tells them apart.
  if (n == -1 && PyErr_Occurred()) throw_pending();
  return n;
}

// Behaves like a failing Python assert without a message: the exception is set first, since
// throw_pending needs one to pass on.
[[noreturn]] void assertion_failed() {
  PyErr_SetNone(PyExc_AssertionError);
  throw_pending();
}

// The converted model has no SOS or general constraints left: every handle
// of the old lists is removed, and later additions number from 0 again.
void drop_handles(PyObject* self, PyObject* cache_name, PyObject* count_name, PyObject* index_field) {
  Ref cache = field(self, cache_name);
  // With no cached list there are no handles to mark, and the field stays None instead of becoming
  // an empty list.
  if (cache.get() == Py_None) return;
  // Runs before any handle is touched, so a model that still has such constraints fails here with
  // its handles intact. The count is read only when assertions are on.
  if (assertions_enabled() && count_attr(self, count_name) != 0) assertion_failed();
  Ref removed = from_long(-2);
  Ref it = check(PyObject_GetIter(cache.get()));
  while (Ref handle = Ref::steal(PyIter_Next(it.get()))) setattr(handle.get(), index_field, removed.get());
  // PyIter_Next returns null both at the end and on an error, so the end of the loop alone does
  // not prove that every handle was marked.
  if (PyErr_Occurred()) throw_pending();
  // A new list is stored instead of emptying the old one, so code still holding the old list keeps
  // its now removed handles.
  Ref fresh = check(PyList_New(0));
  set_field(self, cache_name, fresh.get());
}

ZEMLORPY_MODEL_MEMBER("convertToFixed", convert_to_fixed, docs::convertToFixed);
// After the conversion the Python side is brought in line with the library: the cached constraint
// list grows by the rows the conversion added, and the SOS and general constraint lists are
// emptied. Existing constraint handles keep their row numbers.
Ref convert_to_fixed(Call& c) {
  PyObject* self = c[0];
  // Pending additions and removals have to be settled first, because the code below compares the
  // cached row count with the library's count and takes any difference as rows added by the
  // conversion.
  call_method(self, ZSTR("update"));
  const int rc = ZMRconverttofixed(cmodel(self));
  if (rc != 0) {
    Ref uenv = getattr(self, ZSTR("_uenv"));
    raise_zemlor(rc, uenv.get());
  }
  Ref constrs = field(self, names::model_constrs());
  if (constrs.get() != Py_None) {
    const long long n = count_attr(self, ZSTR("NumConstrs"));
    Ref live_obj = field(self, ZSTR("_Model__liveconstrs"));
    const long long live = PyLong_AsLongLong(live_obj.get());
    if (live == -1 && PyErr_Occurred()) throw_pending();
    if (assertions_enabled()) {
      // The conversion may add rows but must not leave fewer than before, and the cached list must
      // hold exactly one handle per live row, or the appended handles would sit at the wrong
      // positions.
      if (n < live) assertion_failed();
      if (check_size(PyObject_Size(constrs.get())) != live) assertion_failed();
    }
    if (n != live) {
      Ref capsule = field(self, names::cmodel());
      Ref constr_class = global("Constr");
      // New rows follow the old ones. With 3 live rows before and 5 after, handles for rows 3 and
      // 4 are appended, so list position and row number stay equal.
      for (long long row = live; row < n; ++row) {
        Ref rowno = from_long(row);
        Ref handle = call(constr_class.get(), capsule.get(), rowno.get());
        check_rc(PyList_Append(constrs.get(), handle.get()));
      }
      Ref count = from_long(n);
      set_field(self, ZSTR("_Model__liveconstrs"), count.get());
    }
  }
  drop_handles(self, ZSTR("_Model__sos"), ZSTR("NumSOS"), names::sosno());
  drop_handles(self, ZSTR("_Model__genconstrs"), ZSTR("NumGenConstrs"), names::genconstrno());
  return none();
}

// ---- feasibility relaxation ----

void check_relaxobjtype(PyObject* relaxobjtype) {
  Ref zero = from_long(0);
  Ref two = from_long(2);
  // Accepts 0 to 2 inclusive. The comparison is made on the Python object, before any conversion
  // to a C int, so a huge integer is refused with this message and not as an overflow.
  if (check_rc(PyObject_RichCompareBool(relaxobjtype, zero.get(), Py_LT)) == 1 ||
      check_rc(PyObject_RichCompareBool(relaxobjtype, two.get(), Py_GT)) == 1) {
    raise_zemlor(0, "Invalid argument of relaxobjtype");
  }
}

Py_ssize_t length_or_zero(PyObject* seq) { return seq == Py_None ? 0 : check_size(PyObject_Size(seq)); }

Ref item_at(PyObject* seq, Py_ssize_t i) {
  Ref index = from_long(i);
  return check(PyObject_GetItem(seq, index.get()));
}

// Writes the listed penalties at their handles' numbers. A number outside
// the array (a removed handle, a handle of a larger model) is refused: it
// would be written outside the array.
void fill_penalties(std::vector<double>& array, Py_ssize_t len, PyObject* handles, PyObject* penalties,
                    const char* not_in_model) {
  // Without a penalty list the array keeps its fill value, which is infinity whenever this
  // function is called.
  if (penalties == Py_None) return;
  for (Py_ssize_t i = 0; i < len; ++i) {
    Ref pen_obj = item_at(penalties, i);
    const double pen = PyFloat_AsDouble(pen_obj.get());
    if (pen == -1.0 && PyErr_Occurred()) throw_pending();
    Ref handle = item_at(handles, i);
    const long long index = cindex_of(handle.get());
    if (index < 0 || index >= static_cast<long long>(array.size())) {
      Ref code = zmr_constant(ZSTR("ERROR_NOT_IN_MODEL"));
      Ref text = str(not_in_model);
      raise_zemlor_object(code.get(), text.get());
    }
    // Entries are written in list order, so for a handle listed twice the later penalty stays:
    // penalties 1.0 and 2.0 for the same variable leave 2.0.
    array[static_cast<std::size_t>(index)] = pen;
  }
}

// Shared by feasRelaxS and feasRelax, which call it by its mangled name after updating the model
// and checking the arguments. The sign of vlen and clen selects the mode: 0 relaxes nothing of
// that kind, a negative value gives every entry penalty 1.0, and a positive value is the length of
// the lists.
ZEMLORPY_MODEL_MEMBER("__feasrelax", feasrelax_worker, nullptr,
                      .params = {"relaxobjtype", "minrelax", "vlen", "clen", "vars", "lbpen", "ubpen",
                                 "constrs", "rhspen"});
Ref feasrelax_worker(Call& c) {
  PyObject *self = c[0], *relaxobjtype = c[1], *minrelax = c[2], *vlen_arg = c[3], *clen_arg = c[4],
           *vars = c[5], *lbpen = c[6], *ubpen = c[7], *constrs = c[8], *rhspen = c[9];
  const long long num_vars = count_attr(self, ZSTR("NumVars"));
  const long long num_constrs = count_attr(self, ZSTR("NumConstrs"));
  // Passing an exception type makes an oversized number raise OverflowError; with null it would be
  // clipped silently.
  const Py_ssize_t vlen = check_size(PyNumber_AsSsize_t(vlen_arg, PyExc_OverflowError));
  const Py_ssize_t clen = check_size(PyNumber_AsSsize_t(clen_arg, PyExc_OverflowError));
  Ref infinity_obj = zmr_constant(ZSTR("INFINITY"));
  const double infinity = PyFloat_AsDouble(infinity_obj.get());
  if (infinity == -1.0 && PyErr_Occurred()) throw_pending();

  std::vector<double> lb;
  std::vector<double> ub;
  std::vector<double> rhs;
  if (vlen != 0) {
    // Unlisted entries get an infinite penalty. With 4 variables and only number 2 listed at lower
    // bound penalty 3.0, lb becomes inf, inf, 3.0, inf, and ub stays all inf if ubpen is None.
    const double fill = vlen > 0 ? infinity : 1.0;
    lb.assign(static_cast<std::size_t>(num_vars), fill);
    ub.assign(static_cast<std::size_t>(num_vars), fill);
    if (vlen > 0) {
      fill_penalties(lb, vlen, vars, lbpen, "Variable not in model");
      fill_penalties(ub, vlen, vars, ubpen, "Variable not in model");
    }
  }
  if (clen != 0) {
    rhs.assign(static_cast<std::size_t>(num_constrs), clen > 0 ? infinity : 1.0);
    if (clen > 0) fill_penalties(rhs, clen, constrs, rhspen, "Constraint not in model");
  }
  // The last argument conversions happen before the library call, so a bad argument raises while
  // the model and its cached lists are still unchanged.
  const int min_flag = check_rc(PyObject_IsTrue(minrelax));
  const int kind = to_c_int(relaxobjtype);
  double value = 0.0;
  // An empty vector of a model without columns still stands for "relax":
  // only a kind that is not relaxed at all passes null.
  double empty = 0.0;
  double* lb_ptr = vlen == 0 ? nullptr : (lb.empty() ? &empty : lb.data());
  double* ub_ptr = vlen == 0 ? nullptr : (ub.empty() ? &empty : ub.data());
  double* rhs_ptr = clen == 0 ? nullptr : (rhs.empty() ? &empty : rhs.data());
  const int rc = ZMRfeasrelax(cmodel(self), kind, min_flag, lb_ptr, ub_ptr, rhs_ptr, &value);
  // The library changes the model in place, so the cached handle lists are dropped before the
  // return code is checked. A failed call therefore leaves no old lists behind either.
  for (const char* cache :
       {"_Model__vars", "_Model__constrs", "_Model__sos", "_Model__qconstrs", "_Model__genconstrs"}) {
    set_field(self, intern_forever(cache), Py_None);
  }
  if (rc != 0) raise_zemlor(rc, self);
  setup(self);
  call_method(self, ZSTR("update"));
  return from_double(value);
}

ZEMLORPY_MODEL_MEMBER("feasRelaxS", feas_relax_s, docs::feasRelaxS,
                      .params = {"relaxobjtype", "minrelax", "vrelax", "crelax"});
Ref feas_relax_s(Call& c) {
  PyObject *self = c[0], *relaxobjtype = c[1], *minrelax = c[2], *vrelax = c[3], *crelax = c[4];
  call_method(self, ZSTR("update"));
  check_relaxobjtype(relaxobjtype);
  // True becomes -1, the worker's mark for relaxing everything at penalty 1.0. With vrelax true
  // and crelax false, both bound arrays are all 1.0 and the constraint side is passed as null.
  const long vlen = check_rc(PyObject_IsTrue(vrelax)) == 1 ? -1 : 0;
  const long clen = check_rc(PyObject_IsTrue(crelax)) == 1 ? -1 : 0;
  // With nothing to relax the library is not called, and the model and its cached lists stay as
  // they are.
  if (vlen == 0 && clen == 0) return from_long(0);
  Ref v = from_long(vlen);
  Ref cl = from_long(clen);
  return call_method(self, ZSTR("_Model__feasrelax"), relaxobjtype, minrelax, v.get(), cl.get(), Py_None,
                     Py_None, Py_None, Py_None, Py_None);
}

ZEMLORPY_MODEL_MEMBER("feasRelax", feas_relax, docs::feasRelax,
                      .params = {"relaxobjtype", "minrelax", "vars", "lbpen", "ubpen", "constrs", "rhspen"});
Ref feas_relax(Call& c) {
  PyObject *self = c[0], *relaxobjtype = c[1], *minrelax = c[2], *vars = c[3], *lbpen = c[4], *ubpen = c[5],
           *constrs = c[6], *rhspen = c[7];
  call_method(self, ZSTR("update"));
  check_relaxobjtype(relaxobjtype);
  const Py_ssize_t vlen = length_or_zero(vars);
  // Either penalty list may be None on its own, but a given one must pair up with vars item by
  // item. If vars is None the expected length is 0, so only an empty list passes.
  for (PyObject* pen : {lbpen, ubpen}) {
    if (pen != Py_None && check_size(PyObject_Size(pen)) != vlen) {
      raise_zemlor(0, "Length of penalty list differs from length of variable list");
    }
  }
  const Py_ssize_t clen = length_or_zero(constrs);
  if (rhspen != Py_None && check_size(PyObject_Size(rhspen)) != clen) {
    raise_zemlor(0, "Length of penalty list differs from length of constraint list");
  }
  // Comes after the length checks, so a penalty list without its variables or constraints raises
  // an error instead of returning 0.
  if (vlen == 0 && clen == 0) return from_long(0);
  Ref v = from_long(vlen);
  Ref cl = from_long(clen);
  return call_method(self, ZSTR("_Model__feasrelax"), relaxobjtype, minrelax, v.get(), cl.get(), vars, lbpen,
                     ubpen, constrs, rhspen);
}

// ---- auxiliary environments ----

using GetEnv = ZMRenv* (*)(ZMRmodel*, int);

// Both getters share this path and differ only in the library function passed as get. A negative
// number is refused while still a Python object, before the conversion to a C int.
Ref auxiliary_env(PyObject* self, PyObject* num, GetEnv get) {
  Ref zero = from_long(0);
  if (check_rc(PyObject_RichCompareBool(num, zero.get(), Py_LT)) == 1) {
    raise_zemlor(-1, "Environment number must be non-negative");
  }
  ZMRmodel* m = cmodel(self);
  const int n = to_c_int(num);
  ZMRenv* env = get(m, n);
  // A null result is not treated as an error; the caller receives None.
  if (env == nullptr) return none();
  Ref capsule = wrap_pointer(env);
  Ref kwargs = check(PyDict_New());
  check_rc(PyDict_SetItem(kwargs.get(), ZSTR("cenv"), capsule.get()));
  Ref no_args = check(PyTuple_New(0));
  Ref env_class = global("Env");
  return check(PyObject_Call(env_class.get(), no_args.get(), kwargs.get()));
}

ZEMLORPY_MODEL_MEMBER("getConcurrentEnv", get_concurrent_env, docs::getConcurrentEnv, .params = {"num"});
Ref get_concurrent_env(Call& c) { return auxiliary_env(c[0], c[1], &ZMRgetconcurrentenv); }

ZEMLORPY_MODEL_MEMBER("discardConcurrentEnvs", discard_concurrent_envs, docs::discardConcurrentEnvs);
Ref discard_concurrent_envs(Call& c) {
  ZMRdiscardconcurrentenvs(cmodel(c[0]));
  return none();
}

ZEMLORPY_MODEL_MEMBER("getMultiobjEnv", get_multiobj_env, docs::getMultiobjEnv, .params = {"num"});
Ref get_multiobj_env(Call& c) { return auxiliary_env(c[0], c[1], &ZMRgetmultiobjenv); }

ZEMLORPY_MODEL_MEMBER("discardMultiobjEnvs", discard_multiobj_envs, docs::discardMultiobjEnvs);
Ref discard_multiobj_envs(Call& c) {
  ZMRdiscardmultiobjenvs(cmodel(c[0]));
  return none();
}

}  // namespace

}  // namespace zemlorpy::model
