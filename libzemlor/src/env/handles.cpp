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
  std::unordered_set<const void*> env_set;
  std::unordered_set<const void*> model_set;
  std::unordered_set<const void*> batch_set;
  std::unordered_set<const void*> cbdata_set;
};

// Never destroyed: objects still live at process exit would otherwise be
// torn down in the middle of the registry's own destruction (a model's
// destructor retires its environment through the registry), and handles may
// still be used by exit handlers that run after static destructors.
Registry& reg() {
  static Registry& r = *std::make_unique<Registry>().release();
  return r;
}

bool contains(const std::unordered_set<const void*>& set, const void* p) {
  return p != nullptr && set.find(p) != set.end();
}

// The same steps serve every kind of shell: `set` names the kind's address
// set, `owner` the shell's pointer to its object.
using AddressSet = std::unordered_set<const void*>;

template <class Shell, class Owner>
Shell* add_shell(std::deque<Shell> Registry::*shells, AddressSet Registry::*set, Owner Shell::*owner,
                 Owner object) {
  auto& r = reg();
  std::unique_lock lock(r.mutex);
  Shell& shell = (r.*shells).emplace_back();
  shell.*owner = std::move(object);
  (r.*set).insert(&shell);
  return &shell;
}

bool known_in(AddressSet Registry::*set, const void* handle) {
  auto& r = reg();
  std::shared_lock lock(r.mutex);
  return contains(r.*set, handle);
}

template <class Shell, class Owner>
typename Owner::pointer object_of(AddressSet Registry::*set, const Shell* handle, Owner Shell::*owner) {
  auto& r = reg();
  std::shared_lock lock(r.mutex);
  if (!contains(r.*set, handle)) return nullptr;
  return (handle->*owner).get();
}

// The object is detached under the lock and destroyed outside it, because
// destroying a model retires its own environments, which takes the lock again.
template <class Shell, class Owner>
void retire_object(AddressSet Registry::*set, Shell* handle, Owner Shell::*owner) {
  Owner doomed;
  {
    auto& r = reg();
    std::unique_lock lock(r.mutex);
    if (!contains(r.*set, handle)) return;
    doomed = std::move(handle->*owner);
  }
}

}  // namespace

ZMRenv* add_env(std::unique_ptr<Env, EnvDeleter> env) {
  return add_shell(&Registry::envs, &Registry::env_set, &ZMRenv::env, std::move(env));
}

ZMRmodel* add_model(std::unique_ptr<Model, ModelDeleter> model) {
  return add_shell(&Registry::models, &Registry::model_set, &ZMRmodel::model, std::move(model));
}

ZMRbatch* add_batch(std::unique_ptr<Batch, BatchDeleter> batch) {
  return add_shell(&Registry::batches, &Registry::batch_set, &ZMRbatch::batch, std::move(batch));
}

// The model is set before the shell becomes known.
ZMRcbdata* add_cbdata(ZMRmodel* model, std::unique_ptr<CallbackData, CallbackDataDeleter> data) {
  auto& r = reg();
  std::unique_lock lock(r.mutex);
  ZMRcbdata& shell = r.cbdata.emplace_back();
  shell.model = model;
  shell.data = std::move(data);
  r.cbdata_set.insert(&shell);
  return &shell;
}

void renew(ZMRcbdata* handle, std::unique_ptr<CallbackData, CallbackDataDeleter> data) {
  std::unique_ptr<CallbackData, CallbackDataDeleter> old;
  auto& r = reg();
  std::unique_lock lock(r.mutex);
  if (!contains(r.cbdata_set, handle)) return;
  old = std::move(handle->data);
  handle->data = std::move(data);
}

bool known_env(const ZMRenv* handle) { return known_in(&Registry::env_set, handle); }
bool known_model(const ZMRmodel* handle) { return known_in(&Registry::model_set, handle); }
bool known_batch(const ZMRbatch* handle) { return known_in(&Registry::batch_set, handle); }
bool known_cbdata(const void* handle) { return known_in(&Registry::cbdata_set, handle); }

Env* find_env(const ZMRenv* handle) { return object_of(&Registry::env_set, handle, &ZMRenv::env); }

Model* find_model(const ZMRmodel* handle) {
  return object_of(&Registry::model_set, handle, &ZMRmodel::model);
}

Batch* find_batch(const ZMRbatch* handle) {
  return object_of(&Registry::batch_set, handle, &ZMRbatch::batch);
}

ZMRcbdata* find_cbdata(const void* handle) {
  auto& r = reg();
  std::shared_lock lock(r.mutex);
  if (!contains(r.cbdata_set, handle)) return nullptr;
  return static_cast<ZMRcbdata*>(const_cast<void*>(handle));
}

void retire(ZMRenv* handle) { retire_object(&Registry::env_set, handle, &ZMRenv::env); }
void retire(ZMRmodel* handle) { retire_object(&Registry::model_set, handle, &ZMRmodel::model); }
void retire(ZMRbatch* handle) { retire_object(&Registry::batch_set, handle, &ZMRbatch::batch); }
void retire(ZMRcbdata* handle) { retire_object(&Registry::cbdata_set, handle, &ZMRcbdata::data); }

}  // namespace libzemlor::registry
