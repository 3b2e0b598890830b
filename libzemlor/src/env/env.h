// Environments: a parameter store plus a log channel, and the last error text.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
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
  // environment, or of a file call that reads or writes them (with the
  // caller's lock released); none when neither runs. Other threads may not
  // change the parameters or the log channel meanwhile, nor free it.
  std::atomic<std::thread::id> solver{};
  // Set while `solver` is a file call rather than a solve (for the texts).
  std::atomic<bool> file_call{false};
  // Held while `solver` is taken and while a change checks it and writes, so
  // that no change is half done when a solve or file call begins to read.
  std::mutex change_mutex;
  // Taken by a parameter file's commit on the marking thread and by the
  // readers other threads may run meanwhile (value reads, copies, logging).
  mutable std::mutex params_mutex;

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

  // True (10017 filed) when a solve or file call on another thread uses
  // this environment.
  // `what` starts the text ("Parameters cannot be changed").
  bool refuse_change_during_solve(const char* what = "Parameters cannot be changed");
};

// Marks an environment as used by this thread for a call that may run
// without the caller's lock (a solve, a model or parameter file): changes
// from other threads and its free are refused until the mark goes. A mark
// nested on the thread that holds one adds nothing; `held()` is false
// (10017 filed) when another thread holds it.
class EnvMark {
 public:
  // `what` starts the refusal's text, as for refuse_change_during_solve.
  EnvMark(Env& env, bool file_call, const char* what);
  ~EnvMark();
  EnvMark(const EnvMark&) = delete;
  EnvMark& operator=(const EnvMark&) = delete;
  bool held() const { return !refused_; }

 private:
  Env& env_;
  bool owner_ = false;
  bool refused_ = false;
};

// Makes a fresh environment with default parameters behind a live handle.
ZMRenv* make_env(EnvRole role);

}  // namespace libzemlor
