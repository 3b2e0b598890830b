// What other topics need of environments: the C environment behind an Env,
// the default environment and borrowed Env objects around environments the
// library hands out.
#pragma once

#include "runtime/py.h"
#include "runtime/zemlor_error.h"

#include <zemlor_c.h>

#include <cstdio>
#include <exception>
#include <functional>

namespace zemlorpy {

// The C environment of an Env (its _cenv capsule opened); nullptr once the
// Env is disposed. Unwinds when `env` has no usable _cenv.
ZMRenv* env_handle(PyObject* env);

// zemlor._getdefaultenv(create): the default Env, created on first need
// when `create` is true; None when there is none and `create` is false.
Ref default_env(bool create = true);

// A new Env made around an environment the library owns (a model's own
// environment, tune, concurrent, multi-objective): its disposal releases
// nothing. None for nullptr.
Ref borrowed_env(ZMRenv* cenv);

// The character data of the bytes that _stringtobytes made, for a library
// call. Unwinds with ValueError when the text holds a NUL byte: the library
// would read only up to it, and so reach another name or file than asked.
const char* library_text(PyObject* bytes);

// ---- Shared by the env, param and zemlor topics ----
// Called without the interpreter lock by a thread whose library call has
// returned: once the exit handler has run, any thread but the exiting one
// stays here rather than take the lock of an interpreter being torn down
// (which would end the thread by an unwind through C++ frames).
void park_if_exiting();

// A library call made without the interpreter lock, then park_if_exiting.
// Nothing may unwind past the lock's return, where the thread has no
// thread state to set a Python error on: a C++ exception that came through
// the library anyway is caught here and raised as ZemlorError (internal
// error, with its text) once the lock is back.
template <class Call>
int call_released(Call&& call) {
  int code = 0;
  char crossed[512] = {};  // no allocation where one failing would unwind
  Py_BEGIN_ALLOW_THREADS try { code = call(); } catch (const std::exception& e) {
    std::snprintf(crossed, sizeof(crossed), "Internal error: %s", e.what());
  } catch (...) {
    std::snprintf(crossed, sizeof(crossed), "Internal error: an unknown exception left the library");
  }
  park_if_exiting();
  Py_END_ALLOW_THREADS if (crossed[0] != '\0') raise_zemlor(ZMR_ERROR_INTERNAL, crossed);
  return code;
}

// Runs a library call on the environment of the Env object `env` without
// the interpreter lock: a file call that may block (a pipe). The Env cannot
// be disposed of meanwhile (dispose refuses it, as the library refuses the
// free), so the call never reaches a freed environment.
int released_env_call(PyObject* env, const std::function<int(ZMRenv*)>& call);

namespace env_detail {

// Env._paramlist, Env._getParamInfo and Env.setParam on an Env object.
Ref param_list(PyObject* env, PyObject* paramname);
Ref param_info(PyObject* env, PyObject* paramname);
void set_param(PyObject* env, PyObject* paramname, PyObject* newval);
// "No parameter changes" or "Parameter changes: ..." for an object with
// _paramlist and _getParamInfo (an Env, or whatever a ParamClass holds).
Ref change_list(PyObject* env);

// A value as a C int: ints directly, other numbers through their integer
// conversion (a float is cut toward zero); TypeError "an integer is
// required" and OverflowError "value too large to convert to int".
int to_c_int(PyObject* value);

}  // namespace env_detail

}  // namespace zemlorpy
