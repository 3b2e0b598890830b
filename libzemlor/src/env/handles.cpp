#include "handles.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

namespace libzemlor::registry {
namespace {

// Shells are carved in order from one reserved address range and an address
// is never handed out twice, so a stale handle can never reach another
// object. The live sets answer "is this a live one of ours" without touching
// the memory a pointer may point to; a retired shell is only an address, and
// a page whose shells are all retired gives its memory back, so a process
// that makes millions of objects keeps flat memory.
class ShellArena {
 public:
  static constexpr std::size_t kSlot = 32;
  static constexpr std::size_t kReserve = std::size_t{1} << 36;  // 2^31 shells
  static constexpr std::size_t kCommit = std::size_t{1} << 20;

  ShellArena() {
    void* p = ::mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) base_ = static_cast<char*>(p);
    long page = ::sysconf(_SC_PAGESIZE);
    page_ = page > 0 ? static_cast<std::size_t>(page) : 4096;
  }

  // Memory for one shell; never the address of an earlier one.
  void* take() {
    if (base_ != nullptr && used_ + kSlot <= kReserve) {
      if (used_ + kSlot > committed_) {
        if (::mprotect(base_ + committed_, kCommit, PROT_READ | PROT_WRITE) != 0) return overflow();
        committed_ += kCommit;
      }
      void* p = base_ + used_;
      used_ += kSlot;
      return p;
    }
    return overflow();
  }

  // The shell at `p` was retired: its page goes back once all are.
  void release(const void* p) {
    const char* c = static_cast<const char*>(p);
    if (base_ == nullptr || c < base_ || c >= base_ + used_) return;
    std::size_t page = static_cast<std::size_t>(c - base_) / page_;
    if (dead_.size() <= page) dead_.resize(page + 1, 0);
    if (++dead_[page] == page_ / kSlot) ::madvise(base_ + page * page_, page_, MADV_DONTNEED);
  }

 private:
  // Past the reserved range (or without one) shells come from the heap and
  // are kept, as addresses must stay unique.
  void* overflow() { return ::operator new(kSlot); }

  char* base_ = nullptr;
  std::size_t page_ = 4096;
  std::size_t used_ = 0;
  std::size_t committed_ = 0;
  std::vector<std::uint32_t> dead_;
};

struct Registry {
  std::shared_mutex mutex;
  ShellArena arena;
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

// Bumped under the registry's lock by every retirement of a model, so that
// a thread's memo of its last model lookup (find_model) is dropped by any.
std::atomic<std::uint64_t> g_models_retired{0};

bool contains(const std::unordered_set<const void*>& set, const void* p) {
  return p != nullptr && set.find(p) != set.end();
}

// The same steps serve every kind of shell: `set` names the kind's set of
// live shells, `owner` the shell's pointer to its object.
using AddressSet = std::unordered_set<const void*>;

template <class Shell>
Shell* new_shell(Registry& r) {
  static_assert(sizeof(Shell) <= ShellArena::kSlot && alignof(Shell) <= 16);
  return new (r.arena.take()) Shell();
}

template <class Shell, class Owner>
Shell* add_shell(AddressSet Registry::* set, Owner Shell::* owner, Owner object) {
  auto& r = reg();
  std::unique_lock lock(r.mutex);
  Shell& shell = *new_shell<Shell>(r);
  shell.*owner = std::move(object);
  (r.*set).insert(&shell);
  return &shell;
}

bool known_in(AddressSet Registry::* set, const void* handle) {
  auto& r = reg();
  std::shared_lock lock(r.mutex);
  return contains(r.*set, handle);
}

template <class Shell, class Owner>
typename Owner::pointer object_of(AddressSet Registry::* set, const Shell* handle, Owner Shell::* owner) {
  auto& r = reg();
  std::shared_lock lock(r.mutex);
  if (!contains(r.*set, handle)) return nullptr;
  return (handle->*owner).get();
}

// The object is detached under the lock and destroyed outside it, because
// destroying a model retires its own environments, which takes the lock
// again. The shell is left empty (its destructor has nothing to do) and its
// address is dropped from the live set.
template <class Shell, class Owner>
void retire_object(AddressSet Registry::* set, Shell* handle, Owner Shell::* owner) {
  Owner doomed;
  {
    auto& r = reg();
    std::unique_lock lock(r.mutex);
    if (!contains(r.*set, handle)) return;
    doomed = std::move(handle->*owner);
    (r.*set).erase(handle);
    r.arena.release(handle);
  }
}

}  // namespace

ZMRenv* add_env(std::unique_ptr<Env, EnvDeleter> env) {
  return add_shell(&Registry::env_set, &ZMRenv::env, std::move(env));
}

ZMRmodel* add_model(std::unique_ptr<Model, ModelDeleter> model) {
  return add_shell(&Registry::model_set, &ZMRmodel::model, std::move(model));
}

ZMRbatch* add_batch(std::unique_ptr<Batch, BatchDeleter> batch) {
  return add_shell(&Registry::batch_set, &ZMRbatch::batch, std::move(batch));
}

// The model is set before the shell becomes known.
ZMRcbdata* add_cbdata(ZMRmodel* model, std::unique_ptr<CallbackData, CallbackDataDeleter> data) {
  auto& r = reg();
  std::unique_lock lock(r.mutex);
  ZMRcbdata& shell = *new_shell<ZMRcbdata>(r);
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

// Every call on a model starts here, most of them on the model of the call
// before: each thread keeps its last answer while no model was retired
// since (an address is never handed out twice, and a shell's model changes
// only when it is retired), and reads it without taking the lock.
Model* find_model(const ZMRmodel* handle) {
  struct Memo {
    const ZMRmodel* handle = nullptr;
    Model* model = nullptr;
    std::uint64_t retired = 0;
  };
  static thread_local Memo memo;
  const std::uint64_t retired = g_models_retired.load(std::memory_order_acquire);
  if (handle != nullptr && handle == memo.handle && retired == memo.retired) return memo.model;
  Model* model = object_of(&Registry::model_set, handle, &ZMRmodel::model);
  if (model != nullptr) memo = Memo{handle, model, retired};
  return model;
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
void retire(ZMRmodel* handle) {
  {
    // Before the model goes: a memo that a thread finds valid after this
    // bump names a model that was live when it looked.
    std::unique_lock lock(reg().mutex);
    g_models_retired.fetch_add(1, std::memory_order_acq_rel);
  }
  retire_object(&Registry::model_set, handle, &ZMRmodel::model);
}
void retire(ZMRbatch* handle) { retire_object(&Registry::batch_set, handle, &ZMRbatch::batch); }
void retire(ZMRcbdata* handle) { retire_object(&Registry::cbdata_set, handle, &ZMRcbdata::data); }

}  // namespace libzemlor::registry
