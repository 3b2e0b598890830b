// Helpers shared by the model-level entry points.
#pragma once

#include <new>
#include <string>
#include <utility>

#include "model.h"
#include "threads.h"

namespace libzemlor {

// The model's call lock for one entry point (see Model::call_mutex), on
// this thread's list of held locks so that a long call started inside the
// entry point (a file call, a tune) can give it up: the long call's frame
// keeps other threads out from then on, and may free the model at its end.
class CallLock {
 public:
  CallLock() = default;
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
  // Takes the lock if it is free (or held by this thread).
  bool take(Model& model);
  void release();
  // Gives up every lock this thread holds on `model`.
  static void release_all(Model& model);

 private:
  std::recursive_mutex* mutex_ = nullptr;
  bool listed_ = false;
  CallLock* outer_ = nullptr;
};

// The model's call lock for a short call that only reads the model and
// calls no user code (an attribute read): held like a CallLock, but not on
// the thread's list, which only a call that may begin a long call needs.
class ReadLock {
 public:
  ReadLock() = default;
  ~ReadLock();
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  friend Model* lookup_model(ZMRmodel* handle, int& code, ReadLock& lock);
  std::recursive_mutex* mutex_ = nullptr;
};

// The model behind a handle for a call. nullptr with `code` set when the
// handle is NULL or stale (10002), or when the model is being solved on
// another thread (10017, text filed). The form with `lock` holds the model's
// call lock until `lock` goes: the form of every call that is not itself a
// long call.
Model* lookup_model(ZMRmodel* handle, int& code);
Model* lookup_model(ZMRmodel* handle, int& code, CallLock& lock);
Model* lookup_model(ZMRmodel* handle, int& code, ReadLock& lock);

// The model behind `handle` for a call that hands out a new model through
// `resultP`: the output is cleared first, and a NULL output pointer is
// refused (10002, text filed on the model).
Model* lookup_source(ZMRmodel* handle, ZMRmodel** resultP, int& code, CallLock& lock);

// "variable", "linear constraint", ... for error texts.
const char* kind_noun(Kind kind);

// Checks a name: NULL and "" are no name; longer than `max_len` bytes: 10003.
int check_name(Model& model, const char* name, std::size_t max_len = ZMR_MAX_NAMELEN);

// Checks a constraint sense: '<', '>' or '='; else 10003 with a text.
int check_sense(Model& model, char sense);

// Validates `count` element numbers of `kind` against the pre-update total
// (pending additions included); 10006 with a text on the first bad one.
int check_indices(Model& model, Kind kind, int count, const int* ind);

// Validates a NULL array with a positive count and a negative count.
int check_array(Model& model, int count, const void* array, const char* what);

// Checks the points of a piecewise-linear function, the one rule for PWL
// constraints and PWL objectives: at least two points, finite coordinates,
// x non-decreasing and at most two points at one x (a jump takes one of
// its two values; a third point there would be neither). `code` and
// `what` (e.g. "piecewise-linear objective") make the refusal's code and
// text.
int check_pwl_points(Model& model, int count, const double* x, const double* y, int code, const char* what);

// True when the updated model has integer variables, SOS or general
// constraints (pending changes aside).
bool is_mip(const Model& m);

// Append one pending object of a kind stored as records (name: NULL or ""
// for none); the model then has pending changes. The new pre-update number.
int append_genconstr(Model& m, GenConstr gc, const char* name);
int append_qconstr(Model& m, QConstr qc, const char* name);
int append_sos(Model& m, SOS s);

// Appends variables as ZMRaddvars does (all input checked first).
int add_variables(Model& m, int numvars, int numnz, const int* vbeg, const int* vind, const double* vval,
                  const double* obj, const double* lb, const double* ub, const char* vtype,
                  char* const* varnames);

// Runs the body of a model-level call so that no exception crosses the C
// interface: running out of memory or of threads is 10001, any other fault
// 20003, each with its text filed on a live model.
template <class F>
int guarded(ZMRmodel* handle, F&& f) {
  auto fail = [handle](int code, const std::string& text) {
    if (Model* m = registry::find_model(handle)) m->fail(code, text);
    return code;
  };
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  } catch (const ThreadRefused& e) {
    return fail(ZMR_ERROR_OUT_OF_MEMORY, e.what());
  } catch (const std::exception& e) {
    return fail(ZMR_ERROR_INTERNAL, std::string("Internal error: ") + e.what());
  }
}

// `guarded` around a call on the model behind `handle`, under a lock of
// kind `Lock`: the lookup's code when there is no usable model, else
// `body(model)`.
template <class Lock, class F>
int guarded_under(ZMRmodel* handle, F&& body) {
  return guarded(handle, [&]() -> int {
    int code = 0;
    Lock lock;
    Model* m = lookup_model(handle, code, lock);
    if (m == nullptr) return code;
    return body(*m);
  });
}

// The form of every entry point on one model; lookup_model by hand is for
// the helpers that hand back something else than a code.
template <class F>
int guarded_model(ZMRmodel* handle, F&& body) {
  return guarded_under<CallLock>(handle, std::forward<F>(body));
}

// The form of a call that only reads the model and calls no user code.
template <class F>
int guarded_read(ZMRmodel* handle, F&& body) {
  return guarded_under<ReadLock>(handle, std::forward<F>(body));
}

}  // namespace libzemlor
