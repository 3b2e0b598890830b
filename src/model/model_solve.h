// What the solving members and the callback dispatch share: which models are
// being solved right now, and which library callbacks are running, so that
// nothing reaches a C model or a callback-data handle that is no longer
// there to be used.
//
// All of it is read and changed with the interpreter lock held: the solving
// members hold it outside the released library call, and the trampoline
// takes it before it looks at anything.
#pragma once

#include "runtime/py.h"
#include "runtime/saved_error.h"

#include <thread>

namespace zemlorpy::solve {

// True while optimize, computeIIS or tune of this Model object runs, or a
// file read or write made without the interpreter lock.
bool in_solve(PyObject* model);

// What a running solve keeps on the module's side.
struct SolveState {
  bool interrupted = false;
  SavedError interrupt;            // the KeyboardInterrupt to raise afterwards
  void* cmodel = nullptr;          // the library's model, during optimize and computeIIS
  unsigned long thread = 0;        // the thread that runs it
  unsigned long long started = 0;  // the order in which the running solves began
};

// Marks a model as being solved (or busy with a file) for the life of the
// object. It lives in the frame of the member, so nothing of it outlives
// the member, whatever way the process ends. Marks do not nest: a member
// that may run inside the model's own solve makes one only when in_solve is
// false.
class SolveMark {
 public:
  explicit SolveMark(PyObject* model);
  ~SolveMark();
  SolveMark(const SolveMark&) = delete;
  SolveMark& operator=(const SolveMark&) = delete;

  SolveState& state() { return state_; }

 private:
  PyObject* model_;
  SolveState state_;
};

// ZemlorError(ERROR_OPTIMIZATION_IN_PROGRESS, "Model is being optimized")
// while the model is being solved. dispose, close and the long calls check
// it first: a model freed or solved again under a running solve would leave
// the library working on what is gone.
void refuse_while_solving(PyObject* model);

// The trampoline's report of a KeyboardInterrupt (pending) that escaped a
// callback of this model's solve: the exception is taken and kept, and the
// solve raises it once the library has returned. False, with the exception
// still pending, when no solve of the model runs here.
bool keep_interrupt(PyObject* model);

// True when a KeyboardInterrupt has ended the running solve of the model:
// the rest of that solve dispatches nothing more to the user's function.
bool interrupted(PyObject* model);

// One call of the library's user callback that is running: the dispatcher
// it was given to, the Model being solved, the callback-data handle of the
// call and the thread it runs on. The handle is valid only while the entry
// exists.
struct RunningCallback {
  PyObject* dispatcher;
  PyObject* model;
  void* cbdata;
  std::thread::id thread;
};

// Registers a running callback call for the life of the object (the
// trampoline makes one around its call of the dispatcher).
class CallbackCall {
 public:
  CallbackCall(PyObject* dispatcher, PyObject* model, void* cbdata);
  ~CallbackCall();
  CallbackCall(const CallbackCall&) = delete;
  CallbackCall& operator=(const CallbackCall&) = delete;

 private:
  unsigned long long serial_;
};

// The running call of this dispatcher on the calling thread whose handle is
// the one the dispatcher holds in _cbdata, or nullptr. A dispatcher whose
// call has returned, or that is asked from another thread, has none.
const RunningCallback* running_callback(PyObject* dispatcher);

// The same, refusing with ZemlorError(ERROR_CALLBACK, "No callback is in
// progress") when there is none. Every callback-time method calls it before
// it hands _cbdata to the library.
const RunningCallback& require_running_callback(PyObject* dispatcher);

// The same for a Model: its dispatcher is the field _callback.
const RunningCallback& require_running_callback_of(PyObject* model);

}  // namespace zemlorpy::solve
