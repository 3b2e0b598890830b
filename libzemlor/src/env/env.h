// Environments: a parameter store plus a log channel, and the last error text.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "handles.h"
#include "param_table.h"

namespace libzemlor {

// Who owns an environment decides who may free it: only user environments
// are freed through ZMRfreeenv; the others go with their owner.
enum class EnvRole { User, ModelCopy, Tune, Concurrent, MultiObj, Batch };

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct Env {
  static constexpr int kMaxTuneEnvs = 64;

  ZMRenv* shell = nullptr;  // the handle of this environment
  EnvRole role = EnvRole::User;
  bool started = false;
  ParamValues params;

  // Log channel: the callback (the console path) and the log file.
  ZMRlogcallback log_callback = nullptr;
  void* log_usrdata = nullptr;
  FilePtr log_file;

  std::string last_error;

  // The thread of a solve that reads these parameters and logs through this
  // environment; none when no solve runs. Other threads may not change the
  // parameters or the log channel meanwhile.
  std::atomic<std::thread::id> solver{};

  // Library-owned tune environments, made on first request.
  std::array<ZMRenv*, kMaxTuneEnvs> tune_envs{};

  ~Env();

  // Files an error text and returns the code, for `return env.fail(...)`.
  int fail(int code, std::string text);

  // Writes whole lines to the log file and callback, gated by OutputFlag
  // and LogToConsole. `text` is passed on verbatim.
  void log(std::string_view text);

  // Opens `path` for appending (none for ""): the new LogFile, checked
  // before the parameter changes. False when it cannot be opened.
  bool open_log_file(const std::string& path, FilePtr& out) const;

  // A new environment of `role` with this one's parameters, log callback
  // and log file; a new live handle.
  ZMRenv* clone(EnvRole role) const;

  void discard_tune_envs();

  // True (10017 filed) when a solve on another thread uses this environment.
  bool refuse_change_during_solve();
};

// Makes a fresh environment with default parameters behind a live handle.
ZMRenv* make_env(EnvRole role);

// The ParamInfo of names the library itself reads; resolved once.
const ParamInfo& param_info(std::string_view name);

}  // namespace libzemlor
