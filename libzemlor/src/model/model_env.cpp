// The model-level calls on the model's environment.
#include "env.h"
#include "model.h"
#include "trace.h"

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRsetlogcallbackfunc(ZMRmodel* handle, int (*cb)(char* msg, void* usrdata), void* usrdata) {
  trace::record("ZMRsetlogcallbackfunc");
  Model* model = registry::find_model(handle);
  if (model == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  Env& env = model->env();
  // Held from the solve check through both writes, so the callback and its user data change as a
  // pair under this mutex.
  std::lock_guard change(env.change_mutex);
  if (env.refuse_change_during_solve()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  env.log_callback = cb;
  // Without a callback, no user data pointer is kept.
  env.log_usrdata = cb == nullptr ? nullptr : usrdata;
  return 0;
}

}  // extern "C"
