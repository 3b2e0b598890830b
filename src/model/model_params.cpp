// Model parameters: they live in the model's own environment copy, never in
// the user's environment or another model's.
#include "docs/model_docs.h"
#include "model.h"
#include "names.h"

namespace zemlorpy::model {

namespace {

// Forwards parameter changes, resets and lookups to the environment object held in the model's own
// field. Each member first calls require_live and then fetches that environment through own_env,
// so no reference to it is kept between calls. Setting and resetting return None, and errors
// raised by the environment's methods propagate to the caller. The reset may be followed by one
// more setParam that restores the log file name, so the order of the two calls matters. The lookup
// returns data only for a single match and otherwise writes a message through the model.
Ref own_env(PyObject* self) { return field(self, names::env()); }

ZEMLORPY_MODEL_MEMBER("setParam", model_set_param, docs::setParam, .params = {"paramname", "newval"});
Ref model_set_param(Call& c) {
  PyObject *self = c[0], *paramname = c[1], *newval = c[2];
  require_live(self);
  Ref env = own_env(self);
  call_method(env.get(), ZSTR("setParam"), paramname, newval);
  return none();
}

ZEMLORPY_MODEL_MEMBER("resetParams", model_reset_params, docs::resetParams);
Ref model_reset_params(Call& c) {
  PyObject* self = c[0];
  require_live(self);
  Ref env = own_env(self);
  call_method(env.get(), ZSTR("resetParams"));
  // A model of the default environment in interactive use keeps writing to
  // the default log file after the reset.
  Ref zemlor = global(ZSTR("zemlor"));
  Ref interactive = getattr(zemlor.get(), names::interactive());
  // The flag is read from the zemlor module at call time and may be any object, since its truth
  // value decides.
  if (check_rc(PyObject_IsTrue(interactive.get())) == 1) {
    Ref kwargs = check(PyDict_New());
    check_rc(PyDict_SetItem(kwargs.get(), ZSTR("create"), Py_False));
    Ref getter = getattr(zemlor.get(), names::getdefaultenv());
    Ref no_args = check(PyTuple_New(0));
    Ref default_env = check(PyObject_Call(getter.get(), no_args.get(), kwargs.get()));
    Ref user_env = field(self, ZSTR("_uenv"));
    // Identity is meant here: only a model built on the default environment object itself gets its
    // log file back, not one whose environment merely compares equal.
    if (user_env.get() == default_env.get()) {
      Ref name = str("LogFile");
      Ref value = str("zemlor.log");
      call_method(env.get(), ZSTR("setParam"), name.get(), value.get());
    }
  }
  return none();
}

ZEMLORPY_MODEL_MEMBER("getParamInfo", model_get_param_info, docs::getParamInfo, .params = {"paramname"});
Ref model_get_param_info(Call& c) {
  PyObject* self = c[0];
  PyObject* paramname = c[1];
  require_live(self);
  Ref env = own_env(self);
  Ref names = call_method(env.get(), names::paramlist(), paramname);
  Py_ssize_t n = check_size(PyObject_Size(names.get()));
  // Several matches are only listed, and None is returned, so a caller gets a result just for a
  // pattern that picks out one parameter.
  if (n > 1) {
    Ref listed = check(PyObject_Str(names.get()));
    Ref text = check(PyUnicode_FromFormat("Matching parameters:%U", listed.get()));
    call_method(self, ZSTR("_splitlongmessage"), text.get());
    return none();
  }
  if (n == 0) {
    Ref text = check(PyUnicode_FromFormat("No parameters matching '%S' found", paramname));
    call_method(self, ZSTR("message"), text.get());
    return none();
  }
  Ref first = check(PySequence_GetItem(names.get(), 0));
  Ref info = call_method(env.get(), names::get_param_info(), first.get());
  if (info.get() == Py_None) return none();
  // Slicing keeps at most the first six items, and a shorter sequence comes back whole instead of
  // failing.
  return check(PySequence_GetSlice(info.get(), 0, 6));
}

}  // namespace

}  // namespace zemlorpy::model
