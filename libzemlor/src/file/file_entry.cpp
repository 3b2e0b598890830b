// Entry points of the model and data files.
#include <cstdlib>
#include <cstring>
#include <new>

#include "entry.h"
#include "file_formats.h"
#include "file_io.h"
#include "model.h"
#include "param_table.h"
#include "solve.h"
#include "trace.h"

using namespace libzemlor;
using namespace libzemlor::files;

namespace {

// Prm is left out, so callers that take parameter files test for it themselves. Json counts here
// because a model's solution can be written as one, and ZMRread shuts it out again.
bool attr_file(Format f) {
  return f == Format::Mst || f == Format::Bas || f == Format::Sol || f == Format::Hnt || f == Format::Ord ||
         f == Format::Json;
}

// Reads, parses and builds in that order and stops at the first failure. Messages are filed on the
// environment, because no model exists yet to hold them.
int read_model_file(Env& env, ZMRenv* envh, const std::string& path, ZMRmodel** out) {
  FileName kind = classify(path);
  if (!kind.is_model()) {
    return env.fail(
        ZMR_ERROR_INVALID_ARGUMENT,
        "Unknown file type for '" + path + "' (expected .lp, .mps, .rlp or .rew, optionally .gz or .bz2)");
  }
  std::string text, error;
  if (!read_file(path, kind.compression, text, error)) return env.fail(ZMR_ERROR_FILE_READ, error);
  FileModel fm;
  fm.source_size = text.size();
  bool ok = kind.is_lp() ? read_lp(text, path, fm, error) : read_mps(text, path, fm, error);
  if (!ok) return env.fail(ZMR_ERROR_FILE_READ, error);
  for (const auto& [line, warning] : fm.warnings) {
    env.log("Warning: file '" + path + "', line " + std::to_string(line) + ": " + warning + "\n");
  }
  if (fm.warnings_unshown > 0) {
    env.log("Warning: file '" + path + "': " + std::to_string(fm.warnings_unshown) +
            " more warnings not shown\n");
  }
  // build_model works from fm, so the file's text is dropped first; a large file would otherwise
  // sit in memory beside the model being built. clear() alone would keep the capacity.
  text.clear();
  text.shrink_to_fit();
  int code = build_model(envh, fm, path, out, error);
  if (code != 0) return env.fail(code, error);
  return 0;
}

int write_model_file(Model& m, const std::string& path, const FileName& kind) {
  // Pending changes go in before the writability check and the formatting, so both see the same
  // model. The content is complete in memory before the path is touched, so a failure up to then
  // leaves an existing file as it was.
  int code = m.update();
  if (code != 0) return code;
  if ((code = check_writable(m)) != 0) return code;
  std::string content = kind.is_lp() ? write_lp(m, kind.anonymous()) : write_mps(m, kind.anonymous());
  std::string error;
  if (!write_file_atomic(path, kind.compression, content, error)) {
    return m.fail(ZMR_ERROR_FILE_WRITE, error);
  }
  return 0;
}

int write_other_file(Model& m, const std::string& path, const FileName& kind) {
  std::string content;
  int code = 0;
  // Parameters belong to the environment, so this branch needs no model update.
  if (kind.format == Format::Prm) {
    content = format_param_file(m.env().params);
  } else {
    // Data files show every pending change, like model files.
    if ((code = m.update()) != 0) return code;
    code = kind.format == Format::Json ? json_solution(m, content) : write_data(m, kind.format, content);
    if (code != 0) return code;
    // Only the file gets a closing newline; ZMRgetjsonsolution hands out the same text without it.
    if (kind.format == Format::Json) content += '\n';
  }
  std::string error;
  if (!write_file_atomic(path, Compression::None, content, error)) return m.fail(ZMR_ERROR_FILE_WRITE, error);
  return 0;
}

// A file may block (a pipe, a slow disk) and the caller may let other
// threads run meanwhile: the model is busy for the call as during a solve
// (other threads' calls are refused with 10017, a free waits for the end)
// and its environments are marked. A call from this thread's own solve or
// file call runs inside that frame.
template <class Body>
int file_call(ZMRmodel* handle, Body&& body) {
  return guarded_model(handle, [&](Model& m) -> int {
    // busy is loaded with acquire before solving_thread is looked at, so the ids are compared only
    // while a call is running. A match means a nested call, for which no second LongCall is
    // opened.
    if (m.busy.load(std::memory_order_acquire) && m.solving_thread == std::this_thread::get_id())
      return body(m);
    // Lives until the lambda returns, so the mark covers the whole of body, exceptions included.
    // When it is not active, body does not run.
    solve::LongCall call(m, handle, true);
    if (!call.active) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
    return body(m);
  });
}

int out_of_memory(ZMRmodel* handle) {
  if (Model* m = registry::find_model(handle)) m->fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  return ZMR_ERROR_OUT_OF_MEMORY;
}

}  // namespace

extern "C" {

ZMR_API int ZMRismodelfile(const char* filename) {
  // A null name is recorded as empty text, since %s must not be given a null pointer.
  trace::record("ZMRismodelfile", "%s", filename == nullptr ? "" : filename);
  return filename != nullptr && classify(filename).is_model() ? 1 : 0;
}

ZMR_API int ZMRisattrfile(const char* filename) {
  trace::record("ZMRisattrfile", "%s", filename == nullptr ? "" : filename);
  return filename != nullptr && attr_file(classify(filename).format) ? 1 : 0;
}

ZMR_API int ZMRreadmodel(ZMRenv* envh, const char* filename, ZMRmodel** modelP) {
  trace::record("ZMRreadmodel", "%s", filename == nullptr ? "" : filename);
  // Cleared before the first check, so a caller that ignores the return code finds null rather
  // than a stale pointer after an early refusal.
  if (modelP != nullptr) *modelP = nullptr;
  Env* env = registry::find_env(envh);
  // With no environment there is nowhere to file a message, so the code goes back alone.
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (modelP == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No model output pointer");
  if (filename == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No file name");
  try {
    EnvMark mark(*env, true, "Parameters cannot be changed");
    if (!mark.held()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
    // filename becomes a std::string in this call, which can throw too, so the conversion has to
    // happen inside the try.
    return read_model_file(*env, envh, filename, modelP);
  } catch (const std::bad_alloc&) {
    return env->fail(ZMR_ERROR_OUT_OF_MEMORY, std::string("Out of memory reading '") + filename + "'");
  }
}

ZMR_API int ZMRread(ZMRmodel* handle, const char* filename) {
  trace::record("ZMRread", "%s", filename == nullptr ? "" : filename);
  return file_call(handle, [&](Model& m) -> int {
    int code = 0;
    if (filename == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No file name");
    try {
      const std::string path(filename);
      FileName kind = classify(path);
      if (kind.format == Format::Prm) {
        // Parameters go into the model's own environment, all or nothing.
        TraceSilence silence;
        code = ZMRreadparams(m.env_shell, filename);
        // ZMRreadparams leaves its message on the environment; it is copied so that this failure
        // has its text on the model like the others here.
        if (code != 0) return m.fail(code, ZMRgeterrormsg(m.env_shell));
        return 0;
      }
      if (!attr_file(kind.format) || kind.format == Format::Json) {
        return m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                      "Unknown file type for '" + path + "' (expected .mst, .sol, .bas, .hnt, .ord or .prm)");
      }
      std::string text, error;
      if (!read_file(path, Compression::None, text, error)) return m.fail(ZMR_ERROR_FILE_READ, error);
      return read_data(m, kind.format, text, path);
    } catch (const std::bad_alloc&) {
      return out_of_memory(handle);
    }
  });
}

ZMR_API int ZMRwrite(ZMRmodel* handle, const char* filename) {
  trace::record("ZMRwrite", "%s", filename == nullptr ? "" : filename);
  return file_call(handle, [&](Model& m) -> int {
    if (filename == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No file name");
    try {
      const std::string path(filename);
      FileName kind = classify(path);
      if (kind.is_model()) return write_model_file(m, path, kind);
      if (kind.format == Format::Prm || attr_file(kind.format)) return write_other_file(m, path, kind);
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                    "Unknown file type for '" + path +
                        "' (expected .lp, .mps, .rlp, .rew, .mst, .sol, .bas, .hnt, .ord, .json or .prm)");
    } catch (const std::bad_alloc&) {
      return out_of_memory(handle);
    }
  });
}

ZMR_API int ZMRgetjsonsolution(ZMRmodel* handle, char** bufferP) {
  trace::record("ZMRgetjsonsolution");
  return guarded_model(handle, [&](Model& m) -> int {
    int code = 0;
    if (bufferP == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No output pointer");
    try {
      std::string text;
      if ((code = json_solution(m, text)) != 0) return code;
      // One byte more than the text, for the closing zero that c_str() supplies: 40 characters
      // take 41 bytes. The block comes from malloc and passes to the caller; on failure *bufferP
      // is not written.
      char* buf = static_cast<char*>(std::malloc(text.size() + 1));
      if (buf == nullptr) return m.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
      std::memcpy(buf, text.c_str(), text.size() + 1);
      *bufferP = buf;
      return 0;
    } catch (const std::bad_alloc&) {
      return out_of_memory(handle);
    }
  });
}

}  // extern "C"
