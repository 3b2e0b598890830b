// The ZMR batch calls. Submission stores a snapshot of the updated model
// and its parameters as a job of the batch store that the environment's
// parameters name (batch_store.h); worker processes solve it in the
// background, and the calls here only read and change the job's state.
// Identifiers are checked before any path or key is formed from them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "batch.h"
#include "batch_store.h"
#include "entry.h"
#include "env.h"
#include "model.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor {
namespace {

using batch::JobState;
using batch::Store;

// A job is addressed by its tags in the solution: a model without any has
// nothing to report on and is refused.
bool has_tag(const Model& m) {
  const std::pair<Kind, AttrId> tags[] = {
      {Kind::Var, AttrId::VTag}, {Kind::Constr, AttrId::CTag}, {Kind::QConstr, AttrId::QCTag}};
  for (const auto& [kind, id] : tags) {
    const ElementState& st = m.st(kind);
    auto column = st.extra.find(attr_index(id));
    if (column == st.extra.end()) continue;
    const TextColumn& values = column->second.strs;
    for (std::size_t i = 0; i < values.size() && i < static_cast<std::size_t>(st.updated); ++i) {
      if (!values.view(i).empty()) return true;
    }
  }
  return false;
}

// The model and its parameters as the texts a job carries, through a
// private scratch directory that is removed again.
int snapshot(ZMRmodel* handle, Model& m, std::string& lp, std::string& prm) {
  std::string dir = batch::temp_root() + "/zemlor-submit-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr)
    return m.fail(ZMR_ERROR_FILE_WRITE, "Unable to make a scratch directory");
  const std::string lp_path = dir + "/model.lp", prm_path = dir + "/job.prm";
  int code = ZMRwrite(handle, lp_path.c_str());
  if (code == 0) code = ZMRwrite(handle, prm_path.c_str());
  if (code == 0 && (!batch::read_text(lp_path, lp) || !batch::read_text(prm_path, prm))) {
    code = m.fail(ZMR_ERROR_FILE_READ, "Unable to read the model snapshot back");
  }
  std::remove(lp_path.c_str());
  std::remove(prm_path.c_str());
  rmdir(dir.c_str());
  return code;
}

// The batch behind a handle and the store its environment names.
struct Front {
  Batch* batch = nullptr;
  std::unique_ptr<Store> store;
  int code = 0;
};

Front front(ZMRbatch* handle) {
  Front f;
  f.batch = registry::find_batch(handle);
  Env* env = f.batch == nullptr ? nullptr : registry::find_env(f.batch->env_shell);
  if (env == nullptr) {
    f.batch = nullptr;
    f.code = ZMR_ERROR_NULL_ARGUMENT;
    return f;
  }
  std::string why;
  if ((f.code = batch::open_store(env->params, f.store, why)) != 0) {
    batch_fail(*f.batch, f.code, why);
    f.batch = nullptr;
  }
  return f;
}

int refresh(Batch& b, Store& store) {
  JobState state;
  std::string why;
  if (int code = store.state(b.id, state, why)) {
    // Once the request is gone, every query of it answers "no data".
    return batch_fail(b, code == ZMR_ERROR_INVALID_ARGUMENT ? ZMR_ERROR_DATA_NOT_AVAILABLE : code, why);
  }
  b.status = state.status;
  b.error_code = state.error_code;
  b.error_message = state.error_message;
  return 0;
}

// abort, retry and discard: one store call, then the local copy.
template <class Call>
int change(ZMRbatch* handle, Call call) {
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  try {
    std::string why;
    if (int code = call(*f.store, f.batch->id, why)) return batch_fail(*f.batch, code, why);
    return 0;
  } catch (const std::bad_alloc&) {
    return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

int json_of(Front& f, std::string& text) {
  std::string why;
  if (int code = f.store->solution(f.batch->id, text, why)) {
    return batch_fail(*f.batch, code == ZMR_ERROR_INVALID_ARGUMENT ? ZMR_ERROR_DATA_NOT_AVAILABLE : code,
                      why);
  }
  return 0;
}

}  // namespace

int batch_fail(Batch& batch, int code, std::string text) {
  if (Env* env = registry::find_env(batch.env_shell)) env->last_error = std::move(text);
  return code;
}

}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRoptimizebatch(ZMRmodel* handle, char* batchid) {
  trace::record("ZMRoptimizebatch");
  return guarded_model(handle, [&](Model& m) -> int {
    int code = 0;
    if (batchid == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No buffer for the batch identifier");
    // The caller may let other threads run while the snapshot is written and
    // the store reached: the model is busy until then, as in a file call.
    if (m.busy.load(std::memory_order_acquire)) {
      return m.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, m.busy_text());
    }
    solve::LongCall call(m, handle, true);
    if (!call.active) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
    if ((code = m.update()) != 0) return code;
    if (!has_tag(m)) {
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                    "Batch optimization requires at least one tag (VTag, CTag or QCTag) on the model");
    }
    Env* env = registry::find_env(m.env_shell);
    if (env == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "The model has no environment");
    std::unique_ptr<Store> store;
    std::string why;
    if ((code = batch::open_store(env->params, store, why)) != 0) return m.fail(code, why);
    std::string lp, prm;
    if ((code = snapshot(handle, m, lp, prm)) != 0) return code;
    const std::string id = batch::new_id();
    if ((code = store->submit(id, lp, prm, why)) != 0) return m.fail(code, why);
    std::memcpy(batchid, id.c_str(), id.size() + 1);
    return 0;
  });
}

ZMR_API int ZMRgetbatch(ZMRenv* envh, const char* batchid, ZMRbatch** batchP) {
  trace::record("ZMRgetbatch", "%s", batchid);
  if (batchP != nullptr) *batchP = nullptr;
  Env* env = registry::find_env(envh);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (batchP == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No batch output pointer");
  if (!batch::valid_id(batchid)) {
    return env->fail(ZMR_ERROR_INVALID_ARGUMENT,
                     "Malformed batch identifier (expected 1 to 64 lower-case hexadecimal digits)");
  }
  try {
    std::unique_ptr<Store> store;
    std::string why;
    if (int code = batch::open_store(env->params, store, why)) return env->fail(code, why);
    JobState state;
    if (int code = store->state(batchid, state, why)) return env->fail(code, why);
    std::unique_ptr<Batch, BatchDeleter> b(std::make_unique<Batch>().release());
    b->env_shell = env->clone(EnvRole::Batch);
    b->id = batchid;
    b->status = state.status;
    b->error_code = state.error_code;
    b->error_message = state.error_message;
    *batchP = registry::add_batch(std::move(b));
    return 0;
  } catch (const std::bad_alloc&) {
    return env->fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

// Reads only: the job is solved by a worker, never by the caller.
ZMR_API int ZMRupdatebatch(ZMRbatch* handle) {
  trace::record("ZMRupdatebatch");
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  try {
    return refresh(*f.batch, *f.store);
  } catch (const std::bad_alloc&) {
    return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

// The status change is seen after ZMRupdatebatch, like any change the
// service makes.
ZMR_API int ZMRabortbatch(ZMRbatch* handle) {
  trace::record("ZMRabortbatch");
  return change(handle, [](Store& s, const std::string& id, std::string& why) { return s.abort(id, why); });
}

ZMR_API int ZMRretrybatch(ZMRbatch* handle) {
  trace::record("ZMRretrybatch");
  return change(handle, [](Store& s, const std::string& id, std::string& why) { return s.retry(id, why); });
}

ZMR_API int ZMRdiscardbatch(ZMRbatch* handle) {
  trace::record("ZMRdiscardbatch");
  return change(handle, [](Store& s, const std::string& id, std::string& why) { return s.discard(id, why); });
}

ZMR_API int ZMRgetbatchjsonsolution(ZMRbatch* handle, char** jsonP) {
  trace::record("ZMRgetbatchjsonsolution");
  if (jsonP != nullptr) *jsonP = nullptr;
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  if (jsonP == nullptr) return batch_fail(*f.batch, ZMR_ERROR_NULL_ARGUMENT, "No output pointer");
  try {
    std::string text;
    if (int code = json_of(f, text)) return code;
    char* buf = static_cast<char*>(std::malloc(text.size() + 1));
    if (buf == nullptr) return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
    std::memcpy(buf, text.c_str(), text.size() + 1);
    *jsonP = buf;
    return 0;
  } catch (const std::bad_alloc&) {
    return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

ZMR_API int ZMRwritebatchjsonsolution(ZMRbatch* handle, const char* filename) {
  trace::record("ZMRwritebatchjsonsolution", "%s", filename);
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  if (filename == nullptr) return batch_fail(*f.batch, ZMR_ERROR_NULL_ARGUMENT, "No file name");
  try {
    std::string text;
    if (int code = json_of(f, text)) return code;
    // Written in place: the caller named this very file.
    std::FILE* out = std::fopen(filename, "wb");
    bool written = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out != nullptr && std::fclose(out) != 0) written = false;
    if (!written) {
      return batch_fail(*f.batch, ZMR_ERROR_FILE_WRITE, std::string("Unable to write '") + filename + "'");
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

}  // extern "C"
