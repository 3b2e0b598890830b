// CallbackClass: the where and what codes of the user-callback interface,
// and the dispatcher between the library's callback and the user's function;
// and callbackstub, the trampoline the library calls during a solve. The
// constants namespace holds one instance, CallbackClass(None, None), as
// ZMR.Callback, through which user code reads the codes.
#include "capsule.h"
#include "codes.h"
#include "docs/constants_docs.h"
#include "model_solve.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"
#include "trampolines.h"
#include "util.h"

#include <zemlor_c.h>

#include <iterator>
#include <vector>

namespace zemlorpy {

namespace {

// The where codes in value order, then the what codes group by group; the
// barrier group stands between the simplex and the MIP groups.
constexpr codes::Code callback_codes[] = {
    {"POLLING", 0},
    {"PRESOLVE", 1},
    {"SIMPLEX", 2},
    {"MIP", 3},
    {"MIPSOL", 4},
    {"MIPNODE", 5},
    {"MESSAGE", 6},
    {"BARRIER", 7},
    {"MULTIOBJ", 8},
    {"IIS", 9},

    {"PRE_COLDEL", 1000},
    {"PRE_ROWDEL", 1001},
    {"PRE_SENCHG", 1002},
    {"PRE_BNDCHG", 1003},
    {"PRE_COECHG", 1004},

    {"SPX_ITRCNT", 2000},
    {"SPX_OBJVAL", 2001},
    {"SPX_PRIMINF", 2002},
    {"SPX_DUALINF", 2003},
    {"SPX_ISPERT", 2004},

    {"BARRIER_ITRCNT", 7001},
    {"BARRIER_PRIMOBJ", 7002},
    {"BARRIER_DUALOBJ", 7003},
    {"BARRIER_PRIMINF", 7004},
    {"BARRIER_DUALINF", 7005},
    {"BARRIER_COMPL", 7006},

    {"MIP_OBJBST", 3000},
    {"MIP_OBJBND", 3001},
    {"MIP_NODCNT", 3002},
    {"MIP_SOLCNT", 3003},
    {"MIP_CUTCNT", 3004},
    {"MIP_NODLFT", 3005},
    {"MIP_ITRCNT", 3006},
    {"MIP_OPENSCENARIOS", 3007},
    {"MIP_PHASE", 3008},

    {"MIPSOL_SOL", 4001},
    {"MIPSOL_OBJ", 4002},
    {"MIPSOL_OBJBST", 4003},
    {"MIPSOL_OBJBND", 4004},
    {"MIPSOL_NODCNT", 4005},
    {"MIPSOL_SOLCNT", 4006},
    {"MIPSOL_OPENSCENARIOS", 4007},
    {"MIPSOL_PHASE", 4008},

    {"MIPNODE_STATUS", 5001},
    {"MIPNODE_REL", 5002},
    {"MIPNODE_OBJBST", 5003},
    {"MIPNODE_OBJBND", 5004},
    {"MIPNODE_NODCNT", 5005},
    {"MIPNODE_SOLCNT", 5006},
    {"MIPNODE_BRVAR", 5007},
    {"MIPNODE_OPENSCENARIOS", 5008},
    {"MIPNODE_PHASE", 5009},

    {"MSG_STRING", 6001},
    {"RUNTIME", 6002},
    {"WORK", 6003},

    {"MULTIOBJ_OBJCNT", 8001},
    {"MULTIOBJ_SOLCNT", 8002},
    {"MULTIOBJ_SOL", 8003},

    {"IIS_CONSTRMIN", 9001},
    {"IIS_CONSTRMAX", 9002},
    {"IIS_CONSTRGUESS", 9003},
    {"IIS_BOUNDMIN", 9004},
    {"IIS_BOUNDMAX", 9005},
    {"IIS_BOUNDGUESS", 9006},
};

static_assert(std::size(callback_codes) == 64, "10 where codes and 54 what codes");

// True when obj is an instance of the module's Model class. Before the model
// topic exists there is no Model, and nothing can be one.
bool is_model(PyObject* obj) {
  PyObject* model_class = PyDict_GetItemWithError(module_dict(), ZSTR("Model"));
  if (model_class == nullptr) {
    if (PyErr_Occurred()) throw PyErrorSet{};
    return false;
  }
  return check_rc(PyObject_IsInstance(obj, model_class)) == 1;
}

// __init__(self, model, function): keeps the user function; for a real
// model also the variable count, the length of every solution vector the
// callback-time methods exchange.
Ref callback_init(Call& c) {
  PyObject* self = c[0];
  PyObject* model = c[1];
  setattr(self, ZSTR("_CallbackClass__cbfunc"), c[2]);
  if (is_model(model)) {
    Ref count = call_method(model, ZSTR("getAttr"), ZSTR("NumVars"));
    setattr(self, ZSTR("_n"), count.get());
  }
  return none();
}

// _solnow(self): posts the solution the user function built with
// cbSetSolution, once, and gives the objective value the library reports.
Ref callback_solnow(Call& c) {
  PyObject* self = c[0];
  Ref pending = getattr(self, ZSTR("_setsol"));
  if (pending.get() == Py_None) return none();
  // The handle in _cbdata is dead once its call has returned; a pending
  // solution left by a failed call stays unposted rather than reach it.
  const solve::RunningCallback& running = solve::require_running_callback(self);

  Ref count = getattr(self, ZSTR("_n"));
  Ref eight = from_long(8);
  Ref bytes = check(PyNumber_Multiply(count.get(), eight.get()));
  const std::size_t size = PyLong_AsSize_t(bytes.get());
  if (size == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw_pending();
  const std::size_t n = size / sizeof(double);
  std::vector<double> solution(n);
  for (std::size_t i = 0; i < n; ++i) {
    Ref index = from_long(static_cast<long long>(i));
    Ref item = check(PyObject_GetItem(pending.get(), index.get()));
    const double value = PyFloat_AsDouble(item.get());
    if (value == -1.0 && PyErr_Occurred()) throw_pending();
    solution[i] = value;
  }
  // Cleared before the library sees it: a refused solution is not offered
  // again by the next return of the user function.
  setattr(self, ZSTR("_setsol"), Py_None);
  Ref held = getattr(self, ZSTR("_cbdata"));
  void* cbdata = capsule_pointer(held.get());
  double objval = 0.0;
  const int rc = ZMRcbsolution(cbdata, solution.data(), &objval);
  if (rc != 0) raise_zemlor(rc, running.model);
  return from_double(objval);
}

// callback(self, model, cbdata, where): the steps run in this order, because
// the callback-time methods of Model rely on the fields being set before the
// user function runs and on the caches being dropped after it.
Ref callback_dispatch(Call& c) {
  PyObject* self = c[0];
  PyObject* model = c[1];
  PyObject* where = c[3];
  setattr(self, ZSTR("_cbdata"), c[2]);
  setattr(self, ZSTR("_where"), where);
  setattr(self, ZSTR("_sol"), Py_None);
  setattr(self, ZSTR("_noderel"), Py_None);
  setattr(self, ZSTR("_setsol"), Py_None);
  Ref function = getattr(self, ZSTR("_CallbackClass__cbfunc"));
  call(function.get(), model, where);
  setattr(self, ZSTR("_sol"), Py_None);
  setattr(self, ZSTR("_noderel"), Py_None);
  call_method(self, ZSTR("_solnow"));
  return none();
}

// Reports what escaped a callback call: first printed with its traceback
// (the printer also handles SystemExit as at top level), then the same
// exception to the unraisable hook. Each report consumes the exception, so
// it is taken once and handed to both.
void report_callback_failure() noexcept {
  SavedError failure;
  PyObject* context = PyUnicode_FromString("zemlorpy.callbackstub");
  if (context == nullptr) {
    PyErr_Clear();
    context = Py_NewRef(Py_None);
  }
  failure.restore_copy();
  PyErr_PrintEx(1);
  failure.restore();
  PyErr_WriteUnraisable(context);
  Py_DECREF(context);
}

void dispatch(void* cmodel, void* cbdata, int where, PyObject* model) noexcept {
  Ref held = Ref::borrow(model);
  // Once Ctrl-C has ended this solve, the user function is not called again.
  if (solve::interrupted(model)) return;
  try {
    Ref capsule = wrap_pointer(cbdata);
    Ref dispatcher = getattr(model, names::callback());
    Ref method = getattr(dispatcher.get(), ZSTR("callback"));
    Ref where_code = from_long(where);
    solve::CallbackCall running(dispatcher.get(), model, cbdata);
    call(method.get(), model, capsule.get(), where_code.get());
  } catch (...) {
    set_from_current_exception();
    // Ctrl-C and sys.exit() are the user's requests to stop: they end the
    // solve with the interrupted status and reach the caller of the solve
    // afterwards, so that its finally blocks run and nothing exits the
    // process from inside the library.
    if ((PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit)) &&
        solve::keep_interrupt(model)) {
      ZMRterminate(static_cast<ZMRmodel*>(cmodel));
      return;
    }
    report_callback_failure();
  }
}

}  // namespace

// The library ignores the result; every failure is reported here.
int callbackstub(void* cmodel, void* cbdata, int where, void* usrdata) {
  if (usrdata == nullptr) return 0;
  PyGILState_STATE state = PyGILState_Ensure();
  dispatch(cmodel, cbdata, where, static_cast<PyObject*>(usrdata));
  PyGILState_Release(state);
  return 0;
}

ZEMLORPY_TOPIC(callback) {
  ClassBuilder cls("CallbackClass", {}, docs::CallbackClass);
  for (const codes::Code& code : callback_codes) {
    Ref value = from_long(code.value);
    cls.data(code.name, value.get());
  }
  cls.method({.name = "__init__", .impl = callback_init, .params = {"self", "model", "function"}});
  cls.method({.name = "_solnow", .impl = callback_solnow, .params = {"self"}});
  cls.method({.name = "callback",
              .impl = callback_dispatch,
              .params = {"self", "model", "cbdata", "where"},
              .doc = docs::CallbackClass_callback});
  cls.build();
}

}  // namespace zemlorpy
