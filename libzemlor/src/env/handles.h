// Handles handed across the C interface. Each is a small shell whose address
// is never handed out twice: freeing the object behind it retires the shell,
// so a stale pointer can always be told apart from a live one. A retired
// shell keeps only its address; its memory may go back to the system.
#pragma once

#include <cstdint>
#include <memory>

#include "zemlor_c.h"

namespace libzemlor {
struct Env;
struct Model;
struct Batch;
struct CallbackData;
}  // namespace libzemlor

enum class HandleKind : std::uint32_t {
  Env = 0x5a454e56u,
  Model = 0x5a4d444cu,
  Batch = 0x5a424154u,
  CallbackData = 0x5a434244u,
};

// The shells hold the object through a deleter defined where the object is
// complete, so this header needs only forward declarations.
namespace libzemlor {
struct EnvDeleter {
  void operator()(Env* env) const;
};
struct ModelDeleter {
  void operator()(Model* model) const;
};
struct BatchDeleter {
  void operator()(Batch* batch) const;
};
struct CallbackDataDeleter {
  void operator()(CallbackData* data) const;
};
}  // namespace libzemlor

struct ZMRenv {
  HandleKind kind = HandleKind::Env;
  std::unique_ptr<libzemlor::Env, libzemlor::EnvDeleter> env;  // null: tombstone
};

struct ZMRmodel {
  HandleKind kind = HandleKind::Model;
  std::unique_ptr<libzemlor::Model, libzemlor::ModelDeleter> model;  // null: tombstone
};

struct ZMRbatch {
  HandleKind kind = HandleKind::Batch;
  std::unique_ptr<libzemlor::Batch, libzemlor::BatchDeleter> batch;  // null: tombstone
};

// Callback data travels as void *; its shell also remembers the model it was
// issued for, so an expired one can still file an error text there.
struct ZMRcbdata {
  HandleKind kind = HandleKind::CallbackData;
  ZMRmodel* model = nullptr;
  std::unique_ptr<libzemlor::CallbackData, libzemlor::CallbackDataDeleter> data;
};

namespace libzemlor::registry {

// Make a live shell around a new object, at an address never used before.
ZMRenv* add_env(std::unique_ptr<Env, EnvDeleter> env);
ZMRmodel* add_model(std::unique_ptr<Model, ModelDeleter> model);
ZMRbatch* add_batch(std::unique_ptr<Batch, BatchDeleter> batch);
ZMRcbdata* add_cbdata(ZMRmodel* model, std::unique_ptr<CallbackData, CallbackDataDeleter> data);

// True when the pointer is a live shell of this kind.
bool known_env(const ZMRenv* handle);
bool known_model(const ZMRmodel* handle);
bool known_batch(const ZMRbatch* handle);
bool known_cbdata(const void* handle);

// The object behind a live handle; nullptr for NULL, foreign or stale ones.
Env* find_env(const ZMRenv* handle);
Model* find_model(const ZMRmodel* handle);
Batch* find_batch(const ZMRbatch* handle);
// A callback-data shell of a live model (its data possibly expired);
// nullptr for anything else.
ZMRcbdata* find_cbdata(const void* handle);

// Gives a known callback-data shell new live data (a model reuses its
// shells for every invocation).
void renew(ZMRcbdata* handle, std::unique_ptr<CallbackData, CallbackDataDeleter> data);

// Release the object and retire the shell. Safe on retired shells.
void retire(ZMRenv* handle);
void retire(ZMRmodel* handle);
void retire(ZMRbatch* handle);
void retire(ZMRcbdata* handle);

}  // namespace libzemlor::registry
