// The solving members of Model: optimize and computeIIS (the two long calls,
// run with the interpreter lock released and the user's callback connected
// through the trampoline), tune with getTuneResult, terminate and
// singularVectors; and the records of the solves and callback calls that
// are running, which keep a model and a callback-data handle from being used
// once the library is done with them.
#include "model_solve.h"

#include "capsule.h"
#include "docs/solve_docs.h"
#include "env.h"
#include "model.h"
#include "names.h"
#include "trampolines.h"
#include "util.h"

#include <zemlor_c.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace zemlorpy::solve {

namespace {

std::unordered_map<PyObject*, SolveState*>& solves() {
  static std::unordered_map<PyObject*, SolveState*> table;
  return table;
}

SolveState* state_of(PyObject* model) {
  auto it = solves().find(model);
  return it == solves().end() ? nullptr : it->second;
}

struct Running {
  RunningCallback call;
  unsigned long long serial;
};

// Calls on different threads may interleave (a user function can let other
// threads run), so entries leave by serial number, not from the back.
std::vector<Running>& running() {
  static std::vector<Running> calls;
  return calls;
}

unsigned long long next_serial = 0;

}  // namespace

SolveMark::SolveMark(PyObject* model) : model_(model) { solves().emplace(model, &state_); }

SolveMark::~SolveMark() { solves().erase(model_); }

bool in_solve(PyObject* model) { return state_of(model) != nullptr; }

void refuse_while_solving(PyObject* model) {
  if (!in_solve(model)) return;
  Ref code = zmr_constant(ZSTR("ERROR_OPTIMIZATION_IN_PROGRESS"));
  Ref text = str("Model is being optimized");
  raise_zemlor_object(code.get(), text.get());
}

namespace {

void keep(SolveState& state) {
  SavedError pending;
  state.interrupted = true;
  // A second interrupt adds nothing to the first one.
  if (!state.interrupt) state.interrupt = std::move(pending);
}

}  // namespace

bool keep_interrupt(PyObject* model) {
  SolveState* state = state_of(model);
  if (state == nullptr) return false;
  keep(*state);
  return true;
}

bool interrupted(PyObject* model) {
  SolveState* state = state_of(model);
  return state != nullptr && state->interrupted;
}

CallbackCall::CallbackCall(PyObject* dispatcher, PyObject* model, void* cbdata) : serial_(++next_serial) {
  running().push_back({RunningCallback{dispatcher, model, cbdata, std::this_thread::get_id()}, serial_});
}

CallbackCall::~CallbackCall() {
  auto& calls = running();
  auto it = std::find_if(calls.begin(), calls.end(), [&](const Running& r) { return r.serial == serial_; });
  if (it != calls.end()) calls.erase(it);
}

const RunningCallback* running_callback(PyObject* dispatcher) {
  const auto me = std::this_thread::get_id();
  const auto& calls = running();
  // The innermost call first: a callback may solve another model whose own
  // callback then runs on the same thread.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->call.dispatcher != dispatcher || it->call.thread != me) continue;
    Ref held = getattr_opt(dispatcher, ZSTR("_cbdata"));
    if (!held) return nullptr;
    if (held.get() == Py_None || !PyCapsule_CheckExact(held.get())) return nullptr;
    return capsule_pointer(held.get()) == it->call.cbdata ? &it->call : nullptr;
  }
  return nullptr;
}

const RunningCallback& require_running_callback(PyObject* dispatcher) {
  if (const RunningCallback* call = running_callback(dispatcher)) return *call;
  Ref code = zmr_constant(ZSTR("ERROR_CALLBACK"));
  Ref text = str("No callback is in progress");
  raise_zemlor_object(code.get(), text.get());
}

const RunningCallback& require_running_callback_of(PyObject* model) {
  Ref dispatcher = model::field(model, names::callback());
  return require_running_callback(dispatcher.get());
}

}  // namespace zemlorpy::solve

namespace zemlorpy {

bool keep_log_interrupt_of() {
  // The log callback is not told whose text it writes, so the writer's
  // Ctrl-C goes where a Ctrl-C at the keyboard would: to the innermost
  // running solve, preferring one that runs on the writer's own thread.
  const unsigned long here = PyThread_get_thread_ident();
  solve::SolveState* target = nullptr;
  for (auto& [model, state] : solve::solves()) {
    if (state->cmodel == nullptr) continue;
    if (target == nullptr) {
      target = state;
      continue;
    }
    const bool mine = state->thread == here;
    const bool target_mine = target->thread == here;
    if (mine != target_mine ? mine : state->started > target->started) target = state;
  }
  if (target == nullptr) return false;
  solve::keep(*target);
  ZMRterminate(static_cast<ZMRmodel*>(target->cmodel));
  return true;
}

}  // namespace zemlorpy

namespace zemlorpy::model {

namespace {

// The one place where the module lets other threads run: nothing but the
// library call happens without the lock.
int run_released(int (*run)(ZMRmodel*), ZMRmodel* m) {
  return call_released([run, m] { return run(m); });
}

// The trampoline with the library's parameter types: the exported one takes
// the model as an untyped pointer.
int library_callback(ZMRmodel* m, void* cbdata, int where, void* usrdata) {
  return callbackstub(m, cbdata, where, usrdata);
}

void raise_kept_interrupt(solve::SolveState& state) {
  state.interrupt.restore();
  throw_pending();
}

// Records the library call that `mark` stands for, for a Ctrl-C in the
// log's writer: the innermost running call is the one it stops.
void mark_running(solve::SolveMark& mark, ZMRmodel* m) {
  static unsigned long long calls_started = 0;
  mark.state().cmodel = m;
  mark.state().thread = PyThread_get_thread_ident();
  mark.state().started = ++calls_started;
}

// optimize and computeIIS: the same steps around a different library call.
Ref long_call(PyObject* self, PyObject* callback, int (*run)(ZMRmodel*)) {
  solve::refuse_while_solving(self);
  call_update(self);

  Ref dispatcher;
  Ref capsule;
  if (callback == Py_None) {
    // A model solved again and again without a callback holds None
    // already: nothing to store, nothing to read back, and no code run
    // that could change the model's fields.
    if (Ref dict = plain_fields(self)) {
      Ref held = dict_field(dict.get(), names::callback());
      if (held.get() == Py_None) {
        dispatcher = std::move(held);
        capsule = dict_field(dict.get(), names::cmodel());
      }
    }
    if (!dispatcher) set_field(self, names::callback(), Py_None);
  } else if (!PyCallable_Check(callback)) {
    raise_zemlor(-1, "Callback argument must be a callable");
  } else {
    Ref made = call(global(ZSTR("CallbackClass")).get(), self, callback);
    set_field(self, names::callback(), made.get());
  }

  if (!dispatcher) dispatcher = field(self, names::callback());
  solve::SolveMark mark(self);
  // Read once: nothing from here to the call runs Python code.
  ZMRmodel* const m =
      capsule && PyCapsule_CheckExact(capsule.get()) ? pointer_of<ZMRmodel>(capsule.get()) : cmodel(self);
  // The registration is removed whenever one was made, even if the user's
  // function replaced _callback meanwhile: the library must never keep a
  // pointer to this object beyond the solve.
  const bool registered = dispatcher.get() != Py_None;
  if (registered) {
    int rc = ZMRsetcallbackfunc(m, &library_callback, self);
    if (rc != 0) raise_zemlor(rc, self);
  }
  ZMRsetsignal(m);
  mark_running(mark, m);
  const int code = run_released(run, m);

  Ref text;
  if (registered) {
    ZMRmodel* m = cmodel(self);
    text = code != 0 ? model_error_text(m) : str("");
    const int removed = ZMRsetcallbackfunc(m, nullptr, nullptr);
    if (mark.state().interrupted) raise_kept_interrupt(mark.state());
    if (removed != 0 && assertions_enabled()) {
      PyErr_SetNone(PyExc_AssertionError);
      throw_pending();
    }
  }
  // A Ctrl-C in the log's writer stopped the solve.
  if (mark.state().interrupted) raise_kept_interrupt(mark.state());
  if (code == 0) return none();
  if (registered) raise_zemlor(code, text.get());
  raise_zemlor(code, self);
}

ZEMLORPY_MODEL_MEMBER("optimize", optimize, solve::docs::optimize, .params = {"callback"},
                      .defaults = {None});
Ref optimize(Call& c) {
  PyObject *self = c[0], *callback = c[1];
  return long_call(self, callback, &ZMRoptimize);
}

ZEMLORPY_MODEL_MEMBER("computeIIS", compute_iis, solve::docs::computeIIS, .params = {"callback"},
                      .defaults = {None});
Ref compute_iis(Call& c) {
  PyObject *self = c[0], *callback = c[1];
  return long_call(self, callback, &ZMRcomputeIIS);
}

ZEMLORPY_MODEL_MEMBER("tune", tune, solve::docs::tune);
Ref tune(Call& c) {
  PyObject* self = c[0];
  solve::refuse_while_solving(self);
  call_method(self, ZSTR("update"));
  ZMRsetsignal(cmodel(self));
  // Tuning holds the lock, but the log trampoline runs Python code that
  // could reach this model while the library works on it.
  solve::SolveMark mark(self);
  // A Ctrl-C in the log's writer stops the tuning as it stops a solve, and
  // is raised once it has ended. One at the keyboard reaches the
  // interpreter's handler when the library gives SIGINT back.
  mark_running(mark, cmodel(self));
  int rc = ZMRtunemodel(cmodel(self));
  if (mark.state().interrupted) raise_kept_interrupt(mark.state());
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

ZEMLORPY_MODEL_MEMBER("getTuneResult", get_tune_result, solve::docs::getTuneResult, .params = {"i"});
Ref get_tune_result(Call& c) {
  PyObject *self = c[0], *i_arg = c[1];
  const int i = to_c_int(i_arg);
  int rc = ZMRgettuneresult(cmodel(self), i);
  if (rc != 0) raise_zemlor(rc, self);
  return none();
}

ZEMLORPY_MODEL_MEMBER("terminate", terminate, solve::docs::terminate);
Ref terminate(Call& c) {
  ZMRterminate(cmodel(c[0]));
  return none();
}

ZEMLORPY_MODEL_MEMBER("singularVectors", singular_vectors, solve::docs::singularVectors);
Ref singular_vectors(Call& c) {
  PyObject* self = c[0];
  Ref count_obj = getattr(self, ZSTR("numConstrs"));
  const Py_ssize_t n = check_size(PyNumber_AsSsize_t(count_obj.get(), PyExc_OverflowError));
  if (n < 0) raise(PyExc_ValueError, "negative number of constraints");
  // One element at least, so that an empty model still hands the library
  // two real buffers.
  std::vector<double> u(static_cast<std::size_t>(std::max<Py_ssize_t>(n, 1)));
  std::vector<double> v(u.size());
  int rc = ZMRsingularvectors(cmodel(self), u.data(), v.data());
  if (rc != 0) raise_zemlor(rc, self);
  Ref left = check(PyList_New(n));
  Ref right = check(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyList_SET_ITEM(left.get(), i, from_double(u[static_cast<std::size_t>(i)]).release());
    PyList_SET_ITEM(right.get(), i, from_double(v[static_cast<std::size_t>(i)]).release());
  }
  return tuple({left.get(), right.get()});
}

}  // namespace

}  // namespace zemlorpy::model
