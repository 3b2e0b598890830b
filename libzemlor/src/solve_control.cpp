// Calls around a solve that the core owns: the callback slot, termination,
// signal set-up, and the concurrent and multi-objective environments.
#include "entry.h"
#include "model.h"
#include "trace.h"

using namespace libzemlor;

namespace {

// Exclusive upper bound: ZMRgetmultiobjenv accepts num 0 to 1023, and 1024 yields null.
constexpr int kMaxMultiObjEnvs = 1024;

// Returns the environment in slot num and clones the model's own on first request, so later calls
// give the same pointer until discard empties the map. There is no error code, only null for an
// unknown handle, a model being freed or a num outside 0 to limit - 1.
ZMRenv *aux_env(ZMRmodel *handle, std::map<int, ZMRenv *> Model::*slots, int num, int limit,
                EnvRole role) {
    Model *m = registry::find_model(handle);
    if (m == nullptr || m->free_requested || num < 0 || num >= limit) return nullptr;
    // operator[] creates a missing entry as null, and the reference puts the clone into the map
    // itself. Asking for num 3 first creates no entries 0 to 2.
    ZMRenv *&slot = (m->*slots)[num];
    if (slot == nullptr) slot = m->env().clone(role);
    return slot;
}

// The map is cleared after retiring because aux_env would hand out a leftover pointer again; an
// empty slot makes it clone afresh.
int discard(ZMRmodel *handle, std::map<int, ZMRenv *> Model::*slots) {
    int code = 0;
    Model *m = lookup_model(handle, code);
    if (m == nullptr) return code;
    for (auto &[num, env] : m->*slots) registry::retire(env);
    (m->*slots).clear();
    return 0;
}

}  // namespace

extern "C" {

ZMR_API int ZMRsetcallbackfunc(ZMRmodel *handle,
                               int (*cb)(ZMRmodel *model, void *cbdata, int where, void *usrdata),
                               void *usrdata) {
    trace::record("ZMRsetcallbackfunc", "%s", cb == nullptr ? "NULL" : "cb");
    int code = 0;
    Model *m = lookup_model(handle, code);
    if (m == nullptr) return code;
    m->callback = cb;
    m->callback_usrdata = cb == nullptr ? nullptr : usrdata;
    return 0;
}

// Only raises a flag and returns without waiting for a solve to stop.
ZMR_API int ZMRterminate(ZMRmodel *handle) {
    trace::record("ZMRterminate");
    Model *m = registry::find_model(handle);
    if (m == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
    m->terminate_requested.store(true, std::memory_order_release);
    return 0;
}

// Checks the handle only; no signal handler is installed here.
ZMR_API int ZMRsetsignal(ZMRmodel *handle) {
    trace::record("ZMRsetsignal");
    return registry::find_model(handle) == nullptr ? ZMR_ERROR_NULL_ARGUMENT : 0;
}

ZMR_API ZMRenv *ZMRgetconcurrentenv(ZMRmodel *handle, int num) {
    trace::record("ZMRgetconcurrentenv", "%d", num);
    return aux_env(handle, &Model::concurrent_envs, num, ZMR_MAX_CONCURRENT, EnvRole::Concurrent);
}

ZMR_API ZMRenv *ZMRgetmultiobjenv(ZMRmodel *handle, int num) {
    trace::record("ZMRgetmultiobjenv", "%d", num);
    return aux_env(handle, &Model::multiobj_envs, num, kMaxMultiObjEnvs, EnvRole::MultiObj);
}

ZMR_API int ZMRdiscardconcurrentenvs(ZMRmodel *handle) {
    trace::record("ZMRdiscardconcurrentenvs");
    return discard(handle, &Model::concurrent_envs);
}

ZMR_API int ZMRdiscardmultiobjenvs(ZMRmodel *handle) {
    trace::record("ZMRdiscardmultiobjenvs");
    return discard(handle, &Model::multiobj_envs);
}

}  // extern "C"
