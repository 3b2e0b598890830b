#include "handles.h"

#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace libzemlor::registry {
namespace {

// Shells live in deques, which never move their elements, and are never
// erased; the address sets answer "is this one of ours" without touching
// memory the pointer may not point to.
struct Registry {
    std::shared_mutex mutex;
    std::deque<ZMRenv> envs;
    std::deque<ZMRmodel> models;
    std::deque<ZMRbatch> batches;
    std::deque<ZMRcbdata> cbdata;
    std::unordered_set<const void *> env_set;
    std::unordered_set<const void *> model_set;
    std::unordered_set<const void *> batch_set;
    std::unordered_set<const void *> cbdata_set;
};

// Never destroyed: objects still live at process exit would otherwise be
// torn down in the middle of the registry's own destruction (a model's
// destructor retires its environment through the registry), and handles may
// still be used by exit handlers that run after static destructors.
Registry &reg() {
    static Registry &r = *std::make_unique<Registry>().release();
    return r;
}

bool contains(const std::unordered_set<const void *> &set, const void *p) {
    return p != nullptr && set.find(p) != set.end();
}

}  // namespace

ZMRenv *add_env(std::unique_ptr<Env, EnvDeleter> env) {
    auto &r = reg();
    std::unique_lock lock(r.mutex);
    ZMRenv &shell = r.envs.emplace_back();
    shell.env = std::move(env);
    r.env_set.insert(&shell);
    return &shell;
}

ZMRmodel *add_model(std::unique_ptr<Model, ModelDeleter> model) {
    auto &r = reg();
    std::unique_lock lock(r.mutex);
    ZMRmodel &shell = r.models.emplace_back();
    shell.model = std::move(model);
    r.model_set.insert(&shell);
    return &shell;
}

ZMRbatch *add_batch(std::unique_ptr<Batch, BatchDeleter> batch) {
    auto &r = reg();
    std::unique_lock lock(r.mutex);
    ZMRbatch &shell = r.batches.emplace_back();
    shell.batch = std::move(batch);
    r.batch_set.insert(&shell);
    return &shell;
}

ZMRcbdata *add_cbdata(ZMRmodel *model, std::unique_ptr<CallbackData, CallbackDataDeleter> data) {
    auto &r = reg();
    std::unique_lock lock(r.mutex);
    ZMRcbdata &shell = r.cbdata.emplace_back();
    shell.model = model;
    shell.data = std::move(data);
    r.cbdata_set.insert(&shell);
    return &shell;
}

bool known_env(const ZMRenv *handle) {
    auto &r = reg();
    std::shared_lock lock(r.mutex);
    return contains(r.env_set, handle);
}

bool known_model(const ZMRmodel *handle) {
    auto &r = reg();
    std::shared_lock lock(r.mutex);
    return contains(r.model_set, handle);
}

bool known_batch(const ZMRbatch *handle) {
    auto &r = reg();
    std::shared_lock lock(r.mutex);
    return contains(r.batch_set, handle);
}

bool known_cbdata(const void *handle) {
    auto &r = reg();
    std::shared_lock lock(r.mutex);
    return contains(r.cbdata_set, handle);
}

Env *find_env(const ZMRenv *handle) {
    auto &r = reg();
    std::shared_lock lock(r.mutex);
    if (!contains(r.env_set, handle)) return nullptr;
    return handle->env.get();
}

Model *find_model(const ZMRmodel *handle) {
    auto &r = reg();
    std::shared_lock lock(r.mutex);
    if (!contains(r.model_set, handle)) return nullptr;
    return handle->model.get();
}

Batch *find_batch(const ZMRbatch *handle) {
    auto &r = reg();
    std::shared_lock lock(r.mutex);
    if (!contains(r.batch_set, handle)) return nullptr;
    return handle->batch.get();
}

ZMRcbdata *find_cbdata(const void *handle) {
    auto &r = reg();
    std::shared_lock lock(r.mutex);
    if (!contains(r.cbdata_set, handle)) return nullptr;
    return static_cast<ZMRcbdata *>(const_cast<void *>(handle));
}

// The object is detached under the lock and destroyed outside it, because
// destroying a model retires its own environments, which takes the lock again.
void retire(ZMRenv *handle) {
    std::unique_ptr<Env, EnvDeleter> doomed;
    {
        auto &r = reg();
        std::unique_lock lock(r.mutex);
        if (!contains(r.env_set, handle)) return;
        doomed = std::move(handle->env);
    }
}

void retire(ZMRmodel *handle) {
    std::unique_ptr<Model, ModelDeleter> doomed;
    {
        auto &r = reg();
        std::unique_lock lock(r.mutex);
        if (!contains(r.model_set, handle)) return;
        doomed = std::move(handle->model);
    }
}

void retire(ZMRbatch *handle) {
    std::unique_ptr<Batch, BatchDeleter> doomed;
    {
        auto &r = reg();
        std::unique_lock lock(r.mutex);
        if (!contains(r.batch_set, handle)) return;
        doomed = std::move(handle->batch);
    }
}

void retire(ZMRcbdata *handle) {
    std::unique_ptr<CallbackData, CallbackDataDeleter> doomed;
    {
        auto &r = reg();
        std::unique_lock lock(r.mutex);
        if (!contains(r.cbdata_set, handle)) return;
        doomed = std::move(handle->data);
    }
}

}  // namespace libzemlor::registry
