// Environments and their log channel; the environment-level C calls.
#include "env.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "errors.h"
#include "trace.h"

namespace libzemlor {

// A unique_ptr with this deleter can be destroyed by code that sees only a forward declaration of
// Env, because the delete itself is compiled here, where the type is complete.
void EnvDeleter::operator()(Env* env) const { std::default_delete<Env>()(env); }

// Tune environments live no longer than the environment they were cloned from. Slots already
// emptied by ZMRdiscardtuneenvs hold nullptr and are skipped, so none is retired twice.
Env::~Env() { discard_tune_envs(); }

// Hands `code` back unchanged, so a C call can file its text and leave in one statement. Each call
// replaces the previous text.
int Env::fail(int code, std::string text) {
  last_error = std::move(text);
  return code;
}

// Returns true, with the text filed, only when another thread holds the mark. An empty thread id
// means nobody holds it, and the holding thread itself is let through. It takes no lock: the
// setters and EnvMark call it with change_mutex already held.
bool Env::refuse_change_during_solve(const char* what) {
  std::thread::id running = solver.load();
  if (running == std::thread::id() || running == std::this_thread::get_id()) return false;
  fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS,
       std::string(what) + (file_call.load() ? " while a file is read or written on another thread"
                                             : " while the model is being optimized"));
  return true;
}

// Claims the environment for this thread, with three outcomes. If nobody holds it, this mark
// becomes the owner. If this thread already holds it, neither flag is set and the outer mark stays
// in charge, its file_call value untouched. If another thread holds it, the mark is refused and
// the text filed.
EnvMark::EnvMark(Env& env, bool file_call, const char* what) : env_(env) {
  std::thread::id none;
  const std::thread::id me = std::this_thread::get_id();
  // Setters hold change_mutex from their check to their write, so the mark cannot be taken between
  // the two.
  std::lock_guard lock(env.change_mutex);
  // On failure the exchange writes the current holder's id into `none`, which is what the next
  // branch compares with `me`.
  if (env.solver.compare_exchange_strong(none, me)) {
    owner_ = true;
    env.file_call.store(file_call);
  } else if (none != me) {
    refused_ = true;
    env.refuse_change_during_solve(what);
  }
}

// Only the mark that claimed the environment releases it, so a nested mark on the same thread ends
// without opening the environment to others.
EnvMark::~EnvMark() {
  if (!owner_) return;
  // Cleared before the id is given up: once `solver` is empty another thread may claim the
  // environment and set file_call, and a later clear here would wipe out its value.
  env_.file_call.store(false);
  env_.solver.store(std::thread::id());
}

// Writes the text unsplit to the log file, then line by line to the callback. OutputFlag 0
// silences both, while LogToConsole 0 silences the callback alone.
void Env::log(std::string_view text) {
  static const ParamInfo& output_flag = param_info(ParamId::OutputFlag);
  static const ParamInfo& log_to_console = param_info(ParamId::LogToConsole);
  if (text.empty()) return;
  {
    // A parameter file may be committed meanwhile by the thread that marks
    // this environment; the callback is called outside the lock, since it
    // may wait for the caller's own lock.
    std::lock_guard lock(params_mutex);
    if (params.get_int(output_flag) == 0) return;
    if (log_file) {
      std::fwrite(text.data(), 1, text.size(), log_file.get());
      std::fflush(log_file.get());
    }
    if (log_callback == nullptr || params.get_int(log_to_console) == 0) return;
  }
  // One callback call per line, each ending in "\n".
  std::string line;
  std::size_t pos = 0;
  // "ab\ncd" gives two calls: the newline is found at 2, so "ab\n" is sent and pos becomes 3; no
  // further newline is found, so "cd" is sent with "\n" added. An unfinished line is therefore not
  // held back for the next log call.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      line.assign(text.substr(pos));
      line.push_back('\n');
      pos = text.size();
    } else {
      line.assign(text.substr(pos, end - pos + 1));
      pos = end + 1;
    }
    // The callback gets a writable buffer that is reused for the next line, so the pointer is good
    // only during the call.
    log_callback(line.data(), log_usrdata);
  }
}

// Success with a null `out` means that no file is wanted (empty path); false means that the file
// could not be opened. It opens for appending, so existing text is kept, and it leaves the
// environment's current log_file alone, letting callers commit the new handle later.
bool Env::open_log_file(const std::string& path, FilePtr& out) const {
  out.reset();
  if (path.empty()) return true;
  out.reset(std::fopen(path.c_str(), "a"));
  return out != nullptr;
}

// The registry takes ownership of the Env and returns the handle given to callers. Environments of
// the library's own roles count as started at once; a User one does not.
ZMRenv* make_env(EnvRole role) {
  std::unique_ptr<Env, EnvDeleter> env(new Env());
  env->role = role;
  env->started = role != EnvRole::User;
  // Kept because `env` is empty after the move into the registry, and the back pointer to the
  // shell can be set only once the shell exists.
  Env* raw = env.get();
  ZMRenv* shell = registry::add_env(std::move(env));
  raw->shell = shell;
  return shell;
}

// Takes a snapshot of the values and the callback: later changes to this environment do not reach
// the copy. The lock keeps a parameter file from being committed halfway through the copying.
ZMRenv* Env::clone(EnvRole new_role) const {
  static const ParamInfo& log_file_param = param_info(ParamId::LogFile);
  ZMRenv* shell = make_env(new_role);
  Env& copy = *shell->env;
  std::lock_guard lock(params_mutex);
  copy.params = params;
  copy.started = true;
  copy.log_callback = log_callback;
  copy.log_usrdata = log_usrdata;
  // The copy keeps its own handle on the same file; if it cannot be opened
  // now, the copy logs to its callback only.
  FilePtr file;
  if (open_log_file(params.get_string(log_file_param), file)) copy.log_file = std::move(file);
  return shell;
}

void Env::discard_tune_envs() {
  // Taken by reference so that the slot itself is cleared; ZMRgettuneenv then makes a fresh clone
  // on the next request for that number.
  for (ZMRenv*& tune : tune_envs) {
    if (tune != nullptr) registry::retire(tune);
    tune = nullptr;
  }
}

namespace {

// The environment behind a handle, with the text filed where possible.
Env* env_of(ZMRenv* handle) { return registry::find_env(handle); }

int param_fail(Env& env, const ParamResult& result) { return env.fail(result.code, result.message); }

// Building a std::string from a null pointer is undefined, so null becomes an empty text.
std::string name_text(const char* name) { return name == nullptr ? std::string() : name; }

// Copies `text` into a caller buffer of `size` bytes, cut to size - 1.
void copy_cut(const std::string& text, char* buf, std::size_t size) {
  // Size 0 must leave here: there is no room for the terminator, and size - 1 would wrap around to
  // a huge count.
  if (buf == nullptr || size == 0) return;
  // For "hello" and size 4, n is 3 and the buffer ends up as "hel" plus the terminator.
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

}  // namespace
}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

// Creates a User environment that is not yet started. On a version mismatch the caller still
// receives a handle and has to release it with ZMRfreeenv.
ZMR_API int ZMRemptyenvadvinternal(ZMRenv** envP, int apitype, int major, int minor, int technical, void*,
                                   void*, void*, void*, void*, void*, void*) {
  trace::record("ZMRemptyenvadvinternal", "%d,%d,%d,%d", apitype, major, minor, technical);
  if (envP == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  ZMRenv* shell = make_env(EnvRole::User);
  // Stored even on failure: the caller reads the failure text from it.
  *envP = shell;
  if (major != ZMR_VERSION_MAJOR || minor != ZMR_VERSION_MINOR || technical != ZMR_VERSION_TECHNICAL) {
    return shell->env->fail(ZMR_ERROR_INVALID_ARGUMENT,
                            "Version mismatch: library is 11.0.3, caller asked for " + std::to_string(major) +
                                "." + std::to_string(minor) + "." + std::to_string(technical));
  }
  return 0;
}

ZMR_API int ZMRfreeenv(ZMRenv* handle) {
  trace::record("ZMRfreeenv");
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  // Tune environments, for example, sit in a slot of their owner; freeing one here would leave
  // that slot pointing at a retired handle.
  if (env->role != EnvRole::User) {
    return env->fail(ZMR_ERROR_INVALID_ARGUMENT,
                     "This environment belongs to the library and is freed with its owner");
  }
  // A file call on another thread still works on it.
  if (env->refuse_change_during_solve("The environment cannot be freed"))
    return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  registry::retire(handle);
  return 0;
}

ZMR_API int ZMRsetlogcallbackfuncenv(ZMRenv* handle, int (*cb)(char* msg, void* usrdata), void* usrdata) {
  trace::record("ZMRsetlogcallbackfuncenv");
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  // Held from the check to the last write, so that no other thread can mark the environment
  // between them.
  std::lock_guard change(env->change_mutex);
  if (env->refuse_change_during_solve()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  env->log_callback = cb;
  // Removing the callback also drops its user pointer, so no stale pointer is kept or cloned.
  env->log_usrdata = cb == nullptr ? nullptr : usrdata;
  return 0;
}

// The text takes the same path as the library's own log output, so OutputFlag and LogToConsole
// apply to it. An empty message does nothing and still returns 0.
ZMR_API int ZMRmsg(ZMRenv* handle, const char* message) {
  trace::record("ZMRmsg");
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (message == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No message text");
  env->log(message);
  return 0;
}

ZMR_API int ZMRgetcommstats(ZMRenv* handle, double*, double*, double*, double*, double*, double*) {
  trace::record("ZMRgetcommstats");
  // No remote service: nothing was sent or received, the outputs stay as given.
  return env_of(handle) == nullptr ? ZMR_ERROR_NULL_ARGUMENT : 0;
}

// The pointer refers to the environment's own string, and the next failure filed there may
// invalidate it; callers that need the text longer must copy it. Successful calls here do not
// clear it, so it is meaningful only after an error code.
ZMR_API const char* ZMRgeterrormsg(ZMRenv* handle) {
  libzemlor::trace::record("ZMRgeterrormsg");
  Env* env = env_of(handle);
  if (env == nullptr) return kNoEnvText;
  return env->last_error.c_str();
}

/* ---- Parameters ---- */

ZMR_API int ZMRgetnumparams(ZMRenv* handle) {
  trace::record("ZMRgetnumparams");
  // There is no error code here: a bad handle looks like an empty parameter table.
  return env_of(handle) == nullptr ? 0 : param_count();
}

ZMR_API int ZMRgetparamname(ZMRenv* handle, int i, char** nameP) {
  trace::record("ZMRgetparamname", "%d", i);
  Env* env = env_of(handle);
  // A bad handle leaves `info` null as well; answer_row_name receives both and forms the answer.
  const ParamInfo* info = env == nullptr ? nullptr : param_at(i);
  return answer_row_name(env, info, "Parameter", i, nameP);
}

// Failure is -1 rather than an error code, since the result itself is the type number. Only an
// unknown name files a text; a null name does not.
ZMR_API int ZMRgetparamtype(ZMRenv* handle, const char* paramname) {
  trace::record("ZMRgetparamtype", "%s", paramname);
  Env* env = env_of(handle);
  if (env == nullptr || paramname == nullptr) return -1;
  const ParamInfo* info = find_param(paramname);
  if (info == nullptr) {
    env->fail(ZMR_ERROR_UNKNOWN_PARAMETER, "Unknown parameter '" + name_text(paramname) + "'");
    return -1;
  }
  return static_cast<int>(info->type);
}

ZMR_API int ZMRgetparamflags(ZMRenv* handle, const char* paramname, int* flagsP) {
  trace::record("ZMRgetparamflags", "%s", paramname);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (paramname == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No parameter name");
  const ParamInfo* info = find_param(paramname);
  if (info == nullptr) {
    return env->fail(ZMR_ERROR_UNKNOWN_PARAMETER, "Unknown parameter '" + name_text(paramname) + "'");
  }
  if (flagsP != nullptr) *flagsP = static_cast<int>(info->flags);
  return 0;
}

namespace {

// Finds a parameter of `type` for an info or set call; files the text.
const ParamInfo* typed_param(Env& env, const char* paramname, ParamType type, int& code) {
  if (paramname == nullptr) {
    code = env.fail(ZMR_ERROR_NULL_ARGUMENT, "No parameter name");
    return nullptr;
  }
  const ParamInfo* info = find_param(paramname);
  if (info == nullptr) {
    code = env.fail(ZMR_ERROR_UNKNOWN_PARAMETER, "Unknown parameter '" + std::string(paramname) + "'");
    return nullptr;
  }
  if (info->type != type) {
    // Indexed by the numeric value of ParamType, with an unused entry at 0; a new or renumbered
    // type needs this table changed too.
    static const char* const kTypeNames[] = {"", "integer", "double", "string"};
    code = env.fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("Parameter ") + info->name + " is not of type " +
                                                    kTypeNames[static_cast<int>(type)]);
    return nullptr;
  }
  code = 0;
  return info;
}

}  // namespace

ZMR_API int ZMRgetintparaminfo(ZMRenv* handle, const char* paramname, int* valueP, int* minP, int* maxP,
                               int* defaultP) {
  trace::record("ZMRgetintparaminfo", "%s", paramname);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  int code = 0;
  const ParamInfo* info = typed_param(*env, paramname, ParamType::Int, code);
  if (info == nullptr) return code;
  if (valueP != nullptr) {
    // Only the current value needs the lock. The bounds and the default come from the parameter's
    // fixed description.
    std::lock_guard lock(env->params_mutex);
    *valueP = env->params.get_int(*info);
  }
  if (minP != nullptr) *minP = info->int_min();
  if (maxP != nullptr) *maxP = info->int_max();
  if (defaultP != nullptr) *defaultP = info->int_default();
  return 0;
}

ZMR_API int ZMRgetdblparaminfo(ZMRenv* handle, const char* paramname, double* valueP, double* minP,
                               double* maxP, double* defaultP) {
  trace::record("ZMRgetdblparaminfo", "%s", paramname);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  int code = 0;
  const ParamInfo* info = typed_param(*env, paramname, ParamType::Double, code);
  if (info == nullptr) return code;
  if (valueP != nullptr) {
    std::lock_guard lock(env->params_mutex);
    *valueP = env->params.get_double(*info);
  }
  if (minP != nullptr) *minP = info->min;
  if (maxP != nullptr) *maxP = info->max;
  if (defaultP != nullptr) *defaultP = info->def;
  return 0;
}

// No sizes are passed, so each buffer given must hold ZMR_MAX_STRLEN bytes; longer values are cut
// to fit. Either buffer may be null.
ZMR_API int ZMRgetstrparaminfo(ZMRenv* handle, const char* paramname, char* value, char* defvalue) {
  trace::record("ZMRgetstrparaminfo", "%s", paramname);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  int code = 0;
  const ParamInfo* info = typed_param(*env, paramname, ParamType::String, code);
  if (info == nullptr) return code;
  {
    std::lock_guard lock(env->params_mutex);
    copy_cut(env->params.get_string(*info), value, ZMR_MAX_STRLEN);
  }
  copy_cut(info->str_default, defvalue, ZMR_MAX_STRLEN);
  return 0;
}

// Lets a caller ask for the length first, with a null buffer or size 0, and then come back with
// length + 1 bytes.
ZMR_API int ZMRgetlongstrparam(ZMRenv* handle, const char* paramname, char* buf, int bufsize, int* lenP) {
  trace::record("ZMRgetlongstrparam", "%s,%d", paramname, bufsize);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  int code = 0;
  const ParamInfo* info = typed_param(*env, paramname, ParamType::String, code);
  if (info == nullptr) return code;
  // Checked before the cast below, which would turn a negative size into a huge one and defeat the
  // cut.
  if (bufsize < 0) return env->fail(ZMR_ERROR_INVALID_ARGUMENT, "Negative buffer size");
  // Held to the end because `text` is a reference into the live values.
  std::lock_guard lock(env->params_mutex);
  const std::string& text = env->params.get_string(*info);
  copy_cut(text, buf, static_cast<std::size_t>(bufsize));
  // The full length, without the terminator, even when the copy was cut: a 600-character value
  // with bufsize 100 copies 99 characters and reports 600.
  if (lenP != nullptr) *lenP = static_cast<int>(text.size());
  return 0;
}

ZMR_API int ZMRsetintparam(ZMRenv* handle, const char* paramname, int value) {
  trace::record("ZMRsetintparam", "%s,%d", paramname, value);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  // Taken before the check, as in every setter here, so that a solve or file call cannot start
  // between the check and the write.
  std::lock_guard change(env->change_mutex);
  if (env->refuse_change_during_solve()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  if (paramname == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No parameter name");
  ParamResult result = env->params.set_int(paramname, value);
  return result.ok() ? 0 : param_fail(*env, result);
}

ZMR_API int ZMRsetdblparam(ZMRenv* handle, const char* paramname, double value) {
  trace::record("ZMRsetdblparam", "%s,%g", paramname, value);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  std::lock_guard change(env->change_mutex);
  if (env->refuse_change_during_solve()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  if (paramname == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No parameter name");
  ParamResult result = env->params.set_double(paramname, value);
  return result.ok() ? 0 : param_fail(*env, result);
}

ZMR_API int ZMRsetstrparam(ZMRenv* handle, const char* paramname, const char* value) {
  trace::record("ZMRsetstrparam", "%s", paramname);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  std::lock_guard change(env->change_mutex);
  if (env->refuse_change_during_solve()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  if (paramname == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No parameter name");
  if (value == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No parameter value");
  static const ParamInfo& log_file_param = param_info(ParamId::LogFile);
  const ParamInfo* info = find_param(paramname);
  // Comparing addresses works because the lookup by name and the lookup by id yield the same table
  // entry.
  if (info == &log_file_param) {
    // The value is checked, then the new file opened, before anything
    // changes: a refused value or a path that cannot be opened leaves
    // both the value and the old file in place.
    ParamResult check = ParamValues::check_string(*info, value);
    if (!check.ok()) return param_fail(*env, check);
    FilePtr file;
    if (!env->open_log_file(value, file)) {
      return env->fail(ZMR_ERROR_FILE_WRITE, std::string("Unable to open log file '") + value + "'");
    }
    ParamResult result = env->params.set_string(*info, value);
    if (!result.ok()) return param_fail(*env, result);
    // Replaces the old handle only now that the value is stored. An empty value arrives here with
    // a null handle, so it simply ends logging to a file.
    env->log_file = std::move(file);
    return 0;
  }
  ParamResult result = env->params.set_string(paramname, value);
  return result.ok() ? 0 : param_fail(*env, result);
}

ZMR_API int ZMRresetparams(ZMRenv* handle) {
  trace::record("ZMRresetparams");
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  std::lock_guard change(env->change_mutex);
  if (env->refuse_change_during_solve()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  env->params.reset();
  // The handle goes with the values: later log text reaches only the callback until a log file is
  // set again.
  env->log_file.reset();
  return 0;
}

ZMR_API int ZMRreadparams(ZMRenv* handle, const char* filename) {
  trace::record("ZMRreadparams", "%s", filename);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (filename == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No file name");
  // The file may block (a pipe): the caller may let other threads run, so
  // the environment is marked and the values are committed under the lock.
  EnvMark mark(*env, true, "Parameters cannot be changed");
  if (!mark.held()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  static const ParamInfo& log_file_param = param_info(ParamId::LogFile);
  // All or nothing: read into a copy, check the side effect, then commit.
  ParamValues values = env->params;
  ParamResult result = read_param_file(filename, values);
  if (!result.ok()) return param_fail(*env, result);
  const std::string& new_log = values.get_string(log_file_param);
  // An unchanged name keeps the handle already open.
  if (new_log != env->params.get_string(log_file_param)) {
    FilePtr file;
    if (!env->open_log_file(new_log, file)) {
      return env->fail(ZMR_ERROR_FILE_WRITE,
                       std::string("Unable to open log file '") + new_log + "' named in '" + filename + "'");
    }
    // Env::log writes through this handle under the same mutex, so the old file cannot be closed
    // in the middle of a write.
    std::lock_guard lock(env->params_mutex);
    env->log_file = std::move(file);
  }
  std::lock_guard lock(env->params_mutex);
  // `new_log` refers into `values`, so the move must come after its last use.
  env->params = std::move(values);
  return 0;
}

// The mark turns away setters on other threads while the values are read, so the file is written
// from one consistent set without holding params_mutex during slow output.
ZMR_API int ZMRwriteparams(ZMRenv* handle, const char* filename) {
  trace::record("ZMRwriteparams", "%s", filename);
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (filename == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No file name");
  EnvMark mark(*env, true, "Parameters cannot be written");
  if (!mark.held()) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
  ParamResult result = write_param_file(filename, env->params);
  return result.ok() ? 0 : param_fail(*env, result);
}

/* ---- Tune environments ---- */

ZMR_API ZMRenv* ZMRgettuneenv(ZMRenv* handle, int num) {
  trace::record("ZMRgettuneenv", "%d", num);
  Env* env = env_of(handle);
  if (env == nullptr || num < 0 || num >= Env::kMaxTuneEnvs) return nullptr;
  ZMRenv*& slot = env->tune_envs[static_cast<std::size_t>(num)];
  if (slot == nullptr) slot = env->clone(EnvRole::Tune);
  return slot;
}

// Every handle obtained from ZMRgettuneenv on this environment is given up here and must not be
// used again.
ZMR_API int ZMRdiscardtuneenvs(ZMRenv* handle) {
  trace::record("ZMRdiscardtuneenvs");
  Env* env = env_of(handle);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  env->discard_tune_envs();
  return 0;
}

}  // extern "C"
