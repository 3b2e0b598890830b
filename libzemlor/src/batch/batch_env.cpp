// Starting an environment checks its remote settings: the only remote
// service there is, a batch manager on a Redis server, is this layer's.
#include <string>

#include "batch_store.h"
#include "env.h"
#include "param_table.h"
#include "trace.h"

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRstartenv(ZMRenv* handle) {
  trace::record("ZMRstartenv");
  Env* env = registry::find_env(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (env->started) return 0;
  // There is no remote or hosted service behind this library.
  for (ParamId id : {ParamId::RemoteServer, ParamId::WorkerPool, ParamId::ServicePool}) {
    const ParamInfo& info = param_info(id);
    if (!env->params.get_string(info).empty()) {
      return env->fail(ZMR_ERROR_NETWORK,
                       std::string("No remote service is available (") + info.name + " is set)");
    }
  }
  // Batches may be served by a Redis server; no other manager exists.
  if (const std::string& manager = env->params.get_string(param_info(ParamId::RemoteManager));
      !manager.empty()) {
    std::string why;
    if (!batch::redis_address_ok(manager, why)) return env->fail(ZMR_ERROR_NETWORK, why);
  }
  env->started = true;
  return 0;
}

}  // extern "C"
