// The session of a running solve (callback frames, log routing), long
// calls with their busy flag, termination and SIGINT, and the entry points
// that control them. Shared by every engine.
#include <algorithm>
#include <condition_variable>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>
#include <utility>

#include <sys/syscall.h>
#include <unistd.h>

#include "callback_data.h"
#include "entry.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor::solve {

// ---- the callback frame of this thread ----

namespace {

struct Frame {
  Session* session;
  ZMRcbdata* shell;
  Frame* outer;
};

thread_local Frame* tl_frame = nullptr;

}  // namespace

// ---- the engine callback state of this thread ----

namespace {

// Runs in progress on this thread of engines that cannot nest (a callback
// may start another solve).
thread_local int tl_engine_depth = 0;

}  // namespace

bool in_engine_run() { return tl_engine_depth > 0; }

EngineRunMark::EngineRunMark() { ++tl_engine_depth; }

EngineRunMark::~EngineRunMark() { --tl_engine_depth; }

Session* current_session() { return tl_frame == nullptr ? nullptr : tl_frame->session; }

// Exposed to the callback-data calls: the session of a live callback data.
Session* session_of_cbdata(const void* cbdata) {
  for (Frame* f = tl_frame; f != nullptr; f = f->outer) {
    if (f->shell == cbdata) return f == tl_frame ? f->session : nullptr;
  }
  return nullptr;
}

// The outermost session on an environment marks it, so that parameter
// changes from other threads are refused until the solve ends.
Session::Session(Model& m, ZMRmodel* h) : model(m), handle(h), env(m.env()) {
  std::thread::id none;
  std::lock_guard lock(env.change_mutex);
  marks_env = env.solver.compare_exchange_strong(none, thread);
}

Session::~Session() {
  if (marks_env) env.solver.store(std::thread::id());
}

bool Session::LazyRow::violated_by(const std::vector<double>& x, double tol) const {
  double act = 0.0;
  for (std::size_t k = 0; k < ind.size(); ++k) {
    if (static_cast<std::size_t>(ind[k]) >= x.size()) return false;
    act += val[k] * x[static_cast<std::size_t>(ind[k])];
  }
  if (sense == '<') return act > rhs + tol;
  if (sense == '>') return act < rhs - tol;
  return std::fabs(act - rhs) > tol;
}

double Session::runtime() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Session::invoke(int where) {
  if (quiet || model.callback == nullptr || std::this_thread::get_id() != thread) return;
  std::unique_ptr<CallbackData, CallbackDataDeleter> data(
      std::make_unique<CallbackData>(CallbackData{where}).release());
  // A callback that logs may nest an invocation: each depth has its shell.
  std::size_t depth = model.cb_depth;
  if (depth == model.cb_shells.size()) model.cb_shells.push_back(registry::add_cbdata(handle, nullptr));
  ZMRcbdata* shell = model.cb_shells[depth];
  registry::renew(shell, std::move(data));
  ++model.cb_depth;
  Frame frame{this, shell, tl_frame};
  tl_frame = &frame;
  const unsigned forks_before = forks();
  model.callback(handle, shell, where, model.callback_usrdata);
  tl_frame = frame.outer;
  --model.cb_depth;
  // The data expires with the invocation; later use gets ERROR_CALLBACK.
  registry::renew(shell, nullptr);
  if (forks() != forks_before) {
    // On a helper thread, the thread waiting for this solve stayed in the
    // parent: the child has nowhere to go on to.
    if (tl_helper_thread) end_forked_helper();
    // A child forked by the callback holds a copy of a run whose engine
    // threads stayed in the parent: the solve ends interrupted (an engine
    // whose run cannot go on leaves it as the callback returns).
    model.terminate_requested.store(true);
    progress = nullptr;
  }
}

void Session::log_line(const std::string& line) {
  if (quiet) return;
  if (std::this_thread::get_id() != thread) {
    std::lock_guard lock(queue_mutex);
    queued_lines.push_back(line);
    return;
  }
  flush_queued();
  env.log(line);
  // OutputFlag 0 silences the solve, MESSAGE callbacks included.
  if (model.callback != nullptr && env.params.get_int(param_info(ParamId::OutputFlag)) != 0) {
    message = line;
    invoke(ZMR_CB_MESSAGE);
  }
}

void Session::flush_queued() {
  if (std::this_thread::get_id() != thread) return;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(queue_mutex);
    if (queued_lines.empty()) return;
    lines.swap(queued_lines);
  }
  for (const std::string& line : lines) log_line(line);
}

void Session::end_run_log() {
  if (!partial_line.empty()) {
    std::string rest;
    rest.swap(partial_line);
    rest += "\n";
    if (rewrite_line != nullptr) rewrite_line(rest);
    log_line(rest);
  }
  flush_queued();
}

void Session::log_text(const char* text) {
  if (text == nullptr) return;
  std::string chunk(text);
  if (std::this_thread::get_id() != thread) {
    // A worker's text: queue it whole, as lines.
    std::lock_guard lock(queue_mutex);
    std::size_t pos = 0;
    while (pos < chunk.size()) {
      std::size_t end = chunk.find('\n', pos);
      if (end == std::string::npos) end = chunk.size() - 1;
      queued_lines.push_back(chunk.substr(pos, end - pos + 1));
      if (queued_lines.back().back() != '\n') queued_lines.back().push_back('\n');
      if (rewrite_line != nullptr) rewrite_line(queued_lines.back());
      pos = end + 1;
    }
    return;
  }
  partial_line += chunk;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = partial_line.find('\n', pos);
    if (end == std::string::npos) break;
    std::string line = partial_line.substr(pos, end - pos + 1);
    if (rewrite_line != nullptr) rewrite_line(line);
    log_line(line);
    pos = end + 1;
  }
  partial_line.erase(0, pos);
}

// ---- long calls: busy flag, termination flag, SIGINT ----

namespace {

// ZMRsetsignal's model: its next long call takes SIGINT.
std::atomic<ZMRmodel*> g_signal_armed{nullptr};
// The flag the handler sets: that of the solve that took SIGINT last.
std::atomic<std::atomic<bool>*> g_signal_flag{nullptr};
// Whether a SIGINT came since the handler was installed.
std::atomic<bool> g_sigint_caught{false};

// Between calls, the process's own handler that ours stands in for (see
// release_sigint): a SIGINT then is its, as if ours were not there.
std::atomic<void (*)(int)> g_forward{nullptr};

void on_sigint(int sig) {
  std::atomic<bool>* flag = g_signal_flag.load();
  if (flag == nullptr) {
    if (void (*forward)(int) = g_forward.load(); forward != nullptr) {
      forward(sig);
      return;
    }
  }
  g_sigint_caught.store(true);
  if (flag != nullptr) flag->store(true);
}

// The long calls that take SIGINT, in the order they began, on any thread:
// a solve inside another's callback or log writer, or on a helper thread of
// it. The first one saves the process's action and installs the handler,
// the last one to end puts the saved action back (or leaves ours passing
// every SIGINT on to it), so that nesting leaves exactly what was there
// before. A SIGINT the process ignored when the
// first began stays ignored until the last ends. Never destroyed: a call
// may end while static destructors run.
struct SignalCalls {
  std::mutex mutex;
  std::vector<std::atomic<bool>*> flags;
  struct sigaction previous{};
  bool installed = false;
};

SignalCalls& signal_calls() {
  static SignalCalls& s = *std::make_unique<SignalCalls>().release();
  return s;
}

bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

bool handled(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 ||
         (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL);
}

bool ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == on_sigint;
}

// An action ours may stay in for between calls: a plain handler installed
// as ours is (no signals blocked while it runs, system calls not
// restarted, taken again at once), which ours then calls as the system
// would. The default action (ending the process), a three-argument handler
// and any other are put back instead.
bool standing_in(const struct sigaction& action) {
  // The flag that the C library's return path sets on every action.
  constexpr int kRestorer = 0x04000000;
  return (action.sa_flags & ~(SA_ONSTACK | kRestorer)) == 0 && sigisemptyset(&action.sa_mask) &&
         action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL && action.sa_handler != on_sigint;
}

void take_sigint(Model& model) {
  SignalCalls& s = signal_calls();
  std::lock_guard lock(s.mutex);
  if (s.flags.empty()) {
    // One call installs the handler and reads the action it replaces (a
    // system call less in every solve). Ours still there from the last
    // call stands in for the action saved then; any other was set since
    // and is the one to stand in for now. A SIGINT the process ignored is
    // put back at once; one that came in between reached no solve (no flag
    // is set while no call takes SIGINT) and is forgotten, as ignored.
    struct sigaction action{};
    action.sa_handler = on_sigint;
    // As the interpreter installs its own: a thread on a small stack of its
    // own runs it on the stack set aside for signals, where there is one.
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    g_forward.store(nullptr);
    g_sigint_caught.store(false);
    struct sigaction replaced{};
    s.installed = sigaction(SIGINT, &action, &replaced) == 0;
    if (s.installed && !ours(replaced)) s.previous = replaced;
    if (s.installed && ignored(s.previous)) {
      // Failing, the handler stays, as installed, until the last call ends.
      s.installed = sigaction(SIGINT, &s.previous, nullptr) != 0;
      g_sigint_caught.store(false);
    }
  }
  s.flags.push_back(&model.terminate_requested);
  g_signal_flag.store(s.flags.back());
}

// True when the saved handler is back, is a handler of the process, and a
// SIGINT came while ours was installed.
bool release_sigint(Model& model) {
  SignalCalls& s = signal_calls();
  std::lock_guard lock(s.mutex);
  auto it = std::find(s.flags.rbegin(), s.flags.rend(), &model.terminate_requested);
  if (it == s.flags.rend()) return false;
  s.flags.erase(std::next(it).base());
  g_signal_flag.store(s.flags.empty() ? nullptr : s.flags.back());
  if (s.flags.empty() && s.installed && standing_in(s.previous)) {
    // The saved action is a handler of the process: ours stays and passes
    // every SIGINT on to it until the next call, which then neither puts
    // it back nor installs ours again (two system calls less per solve).
    // The action is read only after a SIGINT: one set meanwhile (a
    // callback that ignores SIGINT) is the user's choice, and the SIGINT
    // is not the saved handler's to take then.
    g_forward.store(s.previous.sa_handler);
    if (!g_sigint_caught.exchange(false)) return false;
    struct sigaction current{};
    return sigaction(SIGINT, nullptr, &current) == 0 && ours(current);
  }
  if (s.flags.empty() && s.installed) {
    // An action set meanwhile (a callback that ignores SIGINT or sets the
    // default) is the user's choice: putting the saved one back would undo
    // it, and leave the interpreter's own table disagreeing with the process.
    struct sigaction current{};
    bool restored = false;
    if (sigaction(SIGINT, nullptr, &current) == 0 && ours(current)) {
      restored = sigaction(SIGINT, &s.previous, nullptr) == 0;
    }
    s.installed = false;
    return restored && handled(s.previous) && g_sigint_caught.exchange(false);
  }
  return false;
}

// The models inside a long call, so that process exit can stop them and
// wait before the library's state goes. Never destroyed: exit handlers use
// them after static destructors may have run.
struct RunningCalls {
  std::mutex mutex;
  std::condition_variable ended;
  // Each at most once (a model is busy with one call at a time); a vector,
  // whose storage stays, since a call comes and goes with every solve.
  std::vector<Model*> models;
  bool stopping = false;
};

RunningCalls& running_calls() {
  static RunningCalls& r = *std::make_unique<RunningCalls>().release();
  return r;
}

}  // namespace

bool begin_long_call(Model& model, bool file) {
  // Waits for calls that found the model idle on other threads.
  std::lock_guard calls(model.call_mutex);
  bool expected = false;
  if (!model.busy.compare_exchange_strong(expected, true)) {
    model.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, model.busy_text());
    return false;
  }
  CallLock::release_all(model);
  model.busy_with_file.store(file);
  model.solving_thread = std::this_thread::get_id();
  model.terminate_requested.store(false);
  {
    RunningCalls& r = running_calls();
    std::lock_guard lock(r.mutex);
    r.models.push_back(&model);
    // A call that starts while the process exits stops at its first check.
    if (r.stopping) model.terminate_requested.store(true);
  }
  // The arming is used up by the call that follows it, a file call too.
  ZMRmodel* armed = model.shell;
  if (g_signal_armed.compare_exchange_strong(armed, nullptr) && !file) take_sigint(model);
  return true;
}

bool end_long_call(Model& model, ZMRmodel* handle) {
  const bool caught = release_sigint(model);
  model.solving_thread = std::thread::id();
  {
    RunningCalls& r = running_calls();
    std::lock_guard lock(r.mutex);
    auto it = std::find(r.models.begin(), r.models.end(), &model);
    if (it != r.models.end()) {
      *it = r.models.back();
      r.models.pop_back();
    }
    model.busy_with_file.store(false);
    model.busy.store(false);
  }
  running_calls().ended.notify_all();
  if (model.free_requested) registry::retire(handle);
  return caught;
}

LongCall::LongCall(Model& m, ZMRmodel* h, bool file) : model(m), handle(h), active(begin_long_call(m, file)) {
  if (!active) return;
  auto mark = [&](ZMRenv* shell) {
    Env* env = shell == m.env_shell ? &m.env() : registry::find_env(shell);
    if (env == nullptr) return true;
    env_marks.push_back(std::make_unique<EnvMark>(*env, file, "Parameters cannot be changed"));
    return env_marks.back()->held();
  };
  // The model's own environment, marked in every call, in place.
  own_env_mark.emplace(m.env(), file, "Parameters cannot be changed");
  bool held = own_env_mark->held();
  for (auto* envs : {&m.multiobj_envs, &m.concurrent_envs}) {
    for (auto& [num, shell] : *envs) held = held && mark(shell);
  }
  if (held) return;
  // Another thread reads or writes a parameter file of this model.
  m.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, "The model's parameters are in use on another thread");
  env_marks.clear();
  own_env_mark.reset();
  end_long_call(m, h);
  active = false;
}

LongCall::~LongCall() {
  env_marks.clear();
  own_env_mark.reset();
  if (active && end_long_call(model, handle) && pass_on_sigint) raise(SIGINT);
}

int stop_all_calls(double seconds) {
  RunningCalls& r = running_calls();
  std::unique_lock lock(r.mutex);
  r.stopping = true;
  for (Model* m : r.models) m->terminate_requested.store(true);
  auto limit = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::max(0.0, std::min(seconds, 3600.0))));
  r.ended.wait_until(lock, limit, [&r] { return r.models.empty(); });
  return static_cast<int>(r.models.size());
}

void arm_signal(ZMRmodel* handle) { g_signal_armed.store(handle); }

bool on_main_thread() {
  // Asked before every solve: the answer is kept per thread, and asked of
  // the system again only in a child forked since, whose one thread is its
  // main thread whichever thread of the parent forked it.
  struct Known {
    unsigned forks;
    bool main;
  };
  thread_local std::optional<Known> known;
  const unsigned now = forks();
  if (!known || known->forks != now) known = Known{now, static_cast<long>(getpid()) == syscall(SYS_gettid)};
  return known->main;
}

}  // namespace libzemlor::solve

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRsetsignal(ZMRmodel* handle) {
  trace::record("ZMRsetsignal");
  if (registry::find_model(handle) == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  // Only the main thread receives SIGINT the way the interpreter expects.
  if (solve::on_main_thread()) solve::arm_signal(handle);
  return 0;
}

ZMR_API int ZMRterminate(ZMRmodel* handle) {
  trace::record("ZMRterminate");
  Model* m = registry::find_model(handle);
  if (m == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  m->terminate_requested.store(true);
  return 0;
}

ZMR_API int ZMRstopallsolves(double seconds) {
  trace::record("ZMRstopallsolves", "%g", seconds);
  return solve::stop_all_calls(seconds);
}

ZMR_API int ZMRsetcallbackfunc(ZMRmodel* handle,
                               int (*cb)(ZMRmodel* model, void* cbdata, int where, void* usrdata),
                               void* usrdata) {
  trace::record("ZMRsetcallbackfunc", "%s", cb == nullptr ? "NULL" : "cb");
  return guarded_model(handle, [&](Model& m) {
    m.callback = cb;
    m.callback_usrdata = cb == nullptr ? nullptr : usrdata;
    return 0;
  });
}

}  // extern "C"
