// Running HiGHS on the calling thread: options, callbacks, termination,
// SIGINT, statuses and the results stored back into the model.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include <sys/syscall.h>
#include <unistd.h>

#include "callback_data.h"
#include "entry.h"
#include "multiobj.h"
#include "solve.h"
#include "solve/scip/engine.h"
#include "trace.h"
#include "zemlor_test.h"

namespace libzemlor::solve {

int attr_index(const char* name) {
  const AttrInfo* info = find_attr(name);
  if (info == nullptr) std::abort();  // a name fixed in the code: a build fault
  return info->index;
}

// ---- the callback frame of this thread ----

namespace {

struct Frame {
  Session* session;
  ZMRcbdata* shell;
  Frame* outer;
};

thread_local Frame* tl_frame = nullptr;
// HiGHS runs in progress on this thread (a callback may start another solve).
thread_local int tl_highs_depth = 0;

}  // namespace

bool in_highs_run() { return tl_highs_depth > 0; }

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
  if (model.callback == nullptr || std::this_thread::get_id() != thread) return;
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
  model.callback(handle, shell, where, model.callback_usrdata);
  tl_frame = frame.outer;
  --model.cb_depth;
  // The data expires with the invocation; later use gets ERROR_CALLBACK.
  registry::renew(shell, nullptr);
}

void Session::log_line(const std::string& line) {
  if (std::this_thread::get_id() != thread) {
    std::lock_guard lock(queue_mutex);
    queued_lines.push_back(line);
    return;
  }
  flush_queued();
  env.log(line);
  // OutputFlag 0 silences the solve, MESSAGE callbacks included.
  if (model.callback != nullptr && env.params.get_int(param_info("OutputFlag")) != 0) {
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
      pos = end + 1;
    }
    return;
  }
  partial_line += chunk;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = partial_line.find('\n', pos);
    if (end == std::string::npos) break;
    log_line(partial_line.substr(pos, end - pos + 1));
    pos = end + 1;
  }
  partial_line.erase(0, pos);
}

// ---- long calls: busy flag, termination flag, SIGINT ----

namespace {

std::atomic<ZMRmodel*> g_signal_armed{nullptr};
std::atomic<std::atomic<bool>*> g_signal_flag{nullptr};
struct sigaction g_previous_action;
bool g_handler_installed = false;
std::mutex g_signal_mutex;

void on_sigint(int) {
  std::atomic<bool>* flag = g_signal_flag.load();
  if (flag != nullptr) flag->store(true);
}

bool on_main_thread() { return static_cast<long>(getpid()) == syscall(SYS_gettid); }

// The models inside a long call, so that process exit can stop them and
// wait before the library's state goes. Never destroyed: exit handlers use
// them after static destructors may have run.
struct RunningCalls {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<Model*> models;
  bool stopping = false;
};

RunningCalls& running_calls() {
  static RunningCalls& r = *std::make_unique<RunningCalls>().release();
  return r;
}

}  // namespace

bool begin_long_call(Model& model, bool file) {
  bool expected = false;
  if (!model.busy.compare_exchange_strong(expected, true)) {
    model.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, model.busy_text());
    return false;
  }
  model.busy_with_file.store(file);
  model.solving_thread = std::this_thread::get_id();
  model.terminate_requested.store(false);
  {
    RunningCalls& r = running_calls();
    std::lock_guard lock(r.mutex);
    r.models.insert(&model);
    // A call that starts while the process exits stops at its first check.
    if (r.stopping) model.terminate_requested.store(true);
  }
  if (!file && g_signal_armed.load() == model.shell && on_main_thread()) {
    std::lock_guard lock(g_signal_mutex);
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    g_signal_flag.store(&model.terminate_requested);
    if (sigaction(SIGINT, &action, &g_previous_action) == 0) g_handler_installed = true;
  }
  return true;
}

void end_long_call(Model& model, ZMRmodel* handle) {
  if (g_signal_armed.load() == handle) {
    std::lock_guard lock(g_signal_mutex);
    if (g_handler_installed) {
      sigaction(SIGINT, &g_previous_action, nullptr);
      g_handler_installed = false;
    }
    g_signal_flag.store(nullptr);
    g_signal_armed.store(nullptr);
  }
  model.solving_thread = std::thread::id();
  {
    RunningCalls& r = running_calls();
    std::lock_guard lock(r.mutex);
    r.models.erase(&model);
    model.busy_with_file.store(false);
    model.busy.store(false);
  }
  running_calls().ended.notify_all();
  if (model.free_requested) registry::retire(handle);
}

LongCall::LongCall(Model& m, ZMRmodel* h, bool file) : model(m), handle(h), active(begin_long_call(m, file)) {
  if (!active) return;
  auto mark = [&](ZMRenv* shell) {
    Env* env = shell == m.env_shell ? &m.env() : registry::find_env(shell);
    if (env == nullptr) return true;
    env_marks.push_back(std::make_unique<EnvMark>(*env, file, "Parameters cannot be changed"));
    return env_marks.back()->held();
  };
  bool held = mark(m.env_shell);
  for (auto* envs : {&m.multiobj_envs, &m.concurrent_envs}) {
    for (auto& [num, shell] : *envs) held = held && mark(shell);
  }
  if (held) return;
  // Another thread reads or writes a parameter file of this model.
  m.fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, "The model's parameters are in use on another thread");
  env_marks.clear();
  end_long_call(m, h);
  active = false;
}

LongCall::~LongCall() {
  env_marks.clear();
  if (active) end_long_call(model, handle);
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

// ---- options ----

namespace {

std::mutex g_threads_mutex;
int g_threads_in_use = -1;  // the thread count HiGHS's scheduler was started with
int g_running = 0;

double int_limit(double v) { return v >= static_cast<double>(INT_MAX) ? INT_MAX : v; }

// A tolerance left at the library's default keeps HiGHS's own default where
// that is tighter, so that nothing answers more loosely through the library
// than HiGHS alone would; a value the user chose passes as it is.
double tolerance_for_highs(void* highs, const char* option, const ParamValues& pv, const ParamInfo& info) {
  const double v = pv.get_double(info);
  if (!pv.is_default(info)) return v;
  double current = 0.0, lowest = 0.0, highest = 0.0, engine_default = 0.0;
  if (Highs_getDoubleOptionValues(highs, option, &current, &lowest, &highest, &engine_default) != kHighsStatusOk)
    return v;
  return std::min(v, engine_default);
}

}  // namespace

void apply_options(void* highs, const ParamValues& pv, const Built& built) {
  Highs_setBoolOptionValue(highs, "output_flag", pv.get_int(param_info("OutputFlag")) != 0);
  // The console path is our callback; HiGHS writes nowhere itself.
  Highs_setBoolOptionValue(highs, "log_to_console", 0);
  Highs_setStringOptionValue(highs, "log_file", "");
  // Only the library's infinity is infinite: HiGHS would otherwise take
  // bounds and costs from 1e20 on as infinite and solve another model.
  Highs_setDoubleOptionValue(highs, "infinite_bound", kInfinity);
  Highs_setDoubleOptionValue(highs, "infinite_cost", kInfinity);
  for (int i = 0; i < param_count(); ++i) {
    const ParamInfo* info = param_at(i);
    if (info == nullptr || info->highs_option == nullptr) continue;
    const std::string option = info->highs_option;
    const char* name = info->highs_option;
    if (option == "presolve") {
      int v = pv.get_int(*info);
      Highs_setStringOptionValue(highs, name, v == 0 ? "off" : v < 0 ? "choose" : "on");
    } else if (option == "threads") {
      continue;  // process-wide; handled around the run
    } else if (option == "objective_bound") {
      double v = pv.get_double(*info);
      // The run minimises; a maximisation's cutoff is a negated bound.
      if (std::fabs(v) < kInfinity) Highs_setDoubleOptionValue(highs, name, built.sign * v);
    } else if (option == "mip_max_nodes" || option == "simplex_iteration_limit" ||
               option == "ipm_iteration_limit" || option == "mip_max_improving_sols") {
      double v = info->type == ParamType::Int ? pv.get_int(*info) : pv.get_double(*info);
      Highs_setIntOptionValue(highs, name, static_cast<HighsInt>(int_limit(v)));
    } else if (info->highs_tolerance) {
      Highs_setDoubleOptionValue(highs, name, tolerance_for_highs(highs, name, pv, *info));
    } else if (info->type == ParamType::Double) {
      Highs_setDoubleOptionValue(highs, name, to_highs_bound(pv.get_double(*info)));
    } else if (info->type == ParamType::Int) {
      Highs_setIntOptionValue(highs, name, static_cast<HighsInt>(pv.get_int(*info)));
    }
  }
  // BestObjStop: HiGHS's MIP stops at an incumbent as good as its target.
  const double best_obj_stop = pv.get_double(param_info("BestObjStop"));
  if (built.is_mip && std::fabs(best_obj_stop) < kInfinity) {
    Highs_setDoubleOptionValue(highs, "objective_target", built.sign * best_obj_stop);
  }
  if (!built.is_mip && built.q.empty()) {
    switch (pv.get_int(param_info("Method"))) {
      case 0:
        Highs_setStringOptionValue(highs, "solver", "simplex");
        Highs_setIntOptionValue(highs, "simplex_strategy", 4);  // primal
        break;
      case 1:
        Highs_setStringOptionValue(highs, "solver", "simplex");
        Highs_setIntOptionValue(highs, "simplex_strategy", 1);  // dual
        break;
      case 2:
        Highs_setStringOptionValue(highs, "solver", "ipm");
        break;
      default:
        break;
    }
  }
}

// ---- the HiGHS callback ----

// A candidate that violates a lazy constraint not yet in the model must not
// stand: the run restarts with the lazy constraints added.
void check_lazy(Session& s) {
  const double tol = s.env.params.get_double(param_info("FeasibilityTol"));
  for (const Session::LazyRow& row : s.lazy) {
    if (row.violated_by(s.last_candidate, tol)) s.restart = true;
  }
}

namespace {

bool progress_due(Session& s) {
  double now = s.runtime();
  if (s.last_progress >= 0.0 && now - s.last_progress < 0.05) return false;
  s.last_progress = now;
  return true;
}

void dispatch(int type, const char* message, const HighsCallbackDataOut* out, HighsCallbackDataIn* in,
              Session& s) {
  const bool own_thread = std::this_thread::get_id() == s.thread;
  switch (type) {
    case kHighsCallbackLogging:
      s.log_text(message);
      break;
    case kHighsCallbackSimplexInterrupt:
    case kHighsCallbackIpmInterrupt:
    case kHighsCallbackMipInterrupt:
      if (own_thread && s.model.callback != nullptr && s.progress_callbacks && progress_due(s)) {
        s.flush_queued();
        s.out = out;
        if (type == kHighsCallbackMipInterrupt) {
          s.best_obj = out->mip_solution_size > 0 || s.solution_count > 0
                           ? s.built->sign * out->mip_primal_bound
                           : s.best_obj;
          s.best_bound = s.built->sign * out->mip_dual_bound;
        }
        s.invoke(type == kHighsCallbackSimplexInterrupt ? ZMR_CB_SIMPLEX
                 : type == kHighsCallbackIpmInterrupt   ? ZMR_CB_BARRIER
                                                        : ZMR_CB_MIP);
        s.out = nullptr;
      }
      break;
    case kHighsCallbackMipImprovingSolution:
      ++s.solution_count;
      if (own_thread && s.model.callback != nullptr && s.progress_callbacks && out->mip_solution != nullptr) {
        s.flush_queued();
        s.out = out;
        int n = std::min(s.built->num_vars, static_cast<int>(out->mip_solution_size));
        s.solution.assign(out->mip_solution, out->mip_solution + n);
        s.solution_obj = s.built->sign * out->objective_function_value;
        s.best_obj = s.solution_obj;
        s.best_bound = s.built->sign * out->mip_dual_bound;
        s.last_candidate = s.solution;
        s.invoke(ZMR_CB_MIPSOL);
        s.out = nullptr;
        check_lazy(s);
      }
      break;
    case kHighsCallbackCallbackMipUserSolution:
      if (s.user_solution_pending && in != nullptr) {
        in->user_has_solution = 1;
        in->user_solution = s.user_solution.data();
        in->user_solution_size = static_cast<HighsInt>(s.user_solution.size());
        s.user_solution_pending = false;
      }
      break;
    default:
      break;
  }
}

void highs_callback(int type, const char* message, const HighsCallbackDataOut* out, HighsCallbackDataIn* in,
                    void* user) {
  auto& s = *static_cast<Session*>(user);
  try {
    dispatch(type, message, out, in, s);
  } catch (...) {
    // Nothing may unwind through HiGHS; a failure here stops the run.
    s.model.terminate_requested.store(true);
  }
  if (in != nullptr && (s.terminated() || s.restart)) in->user_interrupt = 1;
}

}  // namespace

void run(void* highs, Session& session, const Built& built, bool mip_callbacks) {
  session.built = &built;
  {
    // HiGHS's thread pool is process-wide: a new Threads value needs its
    // scheduler restarted, which is safe only while no solve runs.
    std::lock_guard lock(g_threads_mutex);
    int wanted = session.env.params.get_int(param_info("Threads"));
    if (wanted != g_threads_in_use && g_running == 0) {
      if (g_threads_in_use != -1) Highs_resetGlobalScheduler(1);
      g_threads_in_use = wanted;
    }
    Highs_setIntOptionValue(highs, "threads", static_cast<HighsInt>(g_threads_in_use));
    ++g_running;
  }
  // Callbacks go last: setting an option rebuilds HiGHS's log settings.
  Highs_setCallback(highs, highs_callback, &session);
  Highs_startCallback(highs, kHighsCallbackLogging);
  Highs_startCallback(highs, kHighsCallbackSimplexInterrupt);
  Highs_startCallback(highs, kHighsCallbackIpmInterrupt);
  if (built.is_mip) {
    Highs_startCallback(highs, kHighsCallbackMipInterrupt);
    // Incumbents and user solutions matter only to a user's callback:
    // without one HiGHS need not stop for them.
    if (mip_callbacks && session.model.callback != nullptr) {
      Highs_startCallback(highs, kHighsCallbackMipImprovingSolution);
      Highs_startCallback(highs, kHighsCallbackCallbackMipUserSolution);
    }
  }
  // One POLLING call before HiGHS starts: a callback can stop the solve
  // before any work is done.
  if (session.progress_callbacks) session.invoke(ZMR_CB_POLLING);
  if (!session.terminated()) {
    ++tl_highs_depth;
    Highs_run(highs);
    --tl_highs_depth;
  }
  {
    std::lock_guard lock(g_threads_mutex);
    --g_running;
  }
  if (!session.partial_line.empty()) {
    std::string rest;
    rest.swap(session.partial_line);
    session.log_line(rest + "\n");
  }
  session.flush_queued();
}

Outcome collect(void* highs, const Built& built) {
  Outcome o;
  o.model_status = Highs_getModelStatus(highs);
  Highs_getIntInfoValue(highs, "primal_solution_status", &o.primal_status);
  Highs_getIntInfoValue(highs, "dual_solution_status", &o.dual_status);
  Highs_getIntInfoValue(highs, "basis_validity", &o.basis_validity);
  Highs_getIntInfoValue(highs, "simplex_iteration_count", &o.simplex_iters);
  Highs_getIntInfoValue(highs, "ipm_iteration_count", &o.ipm_iters);
  Highs_getIntInfoValue(highs, "crossover_iteration_count", &o.crossover_iters);
  Highs_getIntInfoValue(highs, "qp_iteration_count", &o.qp_iters);
  Highs_getDoubleInfoValue(highs, "objective_function_value", &o.objective);
  if (built.is_mip) {
    Highs_getDoubleInfoValue(highs, "mip_dual_bound", &o.mip_dual_bound);
    Highs_getDoubleInfoValue(highs, "mip_gap", &o.mip_gap);
    Highs_getInt64InfoValue(highs, "mip_node_count", &o.nodes);
  }
  const auto nc = static_cast<std::size_t>(Highs_getNumCol(highs));
  const auto nr = static_cast<std::size_t>(Highs_getNumRow(highs));
  o.col_value.assign(nc, 0.0);
  o.col_dual.assign(nc, 0.0);
  o.row_value.assign(nr, 0.0);
  o.row_dual.assign(nr, 0.0);
  if (o.model_status != kHighsModelStatusModelEmpty) {
    Highs_getSolution(highs, o.col_value.data(), o.col_dual.data(), o.row_value.data(), o.row_dual.data());
  }
  if (!built.is_mip && o.basis_validity != 0) {
    o.col_basis.assign(nc, 0);
    o.row_basis.assign(nr, 0);
    Highs_getBasis(highs, o.col_basis.data(), o.row_basis.data());
  }
  return o;
}

int map_status(const Outcome& o, const ParamValues& params, const Built& built, bool interrupted) {
  const double cutoff = params.get_double(param_info("Cutoff"));
  const bool has_cutoff = std::fabs(cutoff) < kInfinity;
  switch (o.model_status) {
    case kHighsModelStatusOptimal:
      return ZMR_OPTIMAL;
    case kHighsModelStatusModelEmpty:
      // Without columns every row's activity is 0, which HiGHS does
      // not check against the rows' bounds.
      for (int i = 0; i < built.problem.num_rows(); ++i) {
        if (built.problem.row_lower[static_cast<std::size_t>(i)] > 0.0 ||
            built.problem.row_upper[static_cast<std::size_t>(i)] < 0.0)
          return ZMR_INFEASIBLE;
      }
      return ZMR_OPTIMAL;
    case kHighsModelStatusInfeasible:
      return has_cutoff ? ZMR_CUTOFF : ZMR_INFEASIBLE;
    case kHighsModelStatusUnboundedOrInfeasible:
      return ZMR_INF_OR_UNBD;
    case kHighsModelStatusUnbounded:
      return ZMR_UNBOUNDED;
    case kHighsModelStatusObjectiveBound:
      return ZMR_CUTOFF;
    case kHighsModelStatusObjectiveTarget:
      return ZMR_USER_OBJ_LIMIT;
    case kHighsModelStatusTimeLimit:
      return interrupted ? ZMR_INTERRUPTED : ZMR_TIME_LIMIT;
    case kHighsModelStatusIterationLimit:
      return ZMR_ITERATION_LIMIT;
    case kHighsModelStatusSolutionLimit: {
      // HiGHS reports node and solution limits alike: tell them apart.
      double nodes = params.get_double(param_info("NodeLimit"));
      if (built.is_mip && nodes < kInfinity && static_cast<double>(o.nodes) >= nodes) return ZMR_NODE_LIMIT;
      return ZMR_SOLUTION_LIMIT;
    }
    case kHighsModelStatusInterrupt:
      return ZMR_INTERRUPTED;
    case kHighsModelStatusInterrupt + 1:
      return ZMR_MEM_LIMIT;  // kMemoryLimit
    default:
      return interrupted ? ZMR_INTERRUPTED : ZMR_NUMERIC;
  }
}

// Passes the MIP start (the Start values that are set) to HiGHS.
void pass_start(void* highs, const Model& m, const Built& b) {
  static const int kStart = attr_index("Start");
  auto it = m.st(Kind::Var).extra.find(kStart);
  if (it == m.st(Kind::Var).extra.end() || it->second.nums.empty()) return;
  std::vector<HighsInt> idx;
  std::vector<double> val;
  for (int j = 0; j < b.num_vars; ++j) {
    double v = it->second.num(static_cast<std::size_t>(j));
    if (v == kUndefined || std::fabs(v) >= kInfinity) continue;
    idx.push_back(j);
    val.push_back(v);
  }
  if (!idx.empty()) {
    Highs_setSparseSolution(highs, static_cast<HighsInt>(idx.size()), idx.data(), val.data());
  }
}

namespace {

// The answers a run may leave unsettled, which another strategy may settle.
bool unsettled(const Outcome& o) {
  return o.model_status == kHighsModelStatusUnknown || o.model_status == kHighsModelStatusSolveError ||
         o.model_status == kHighsModelStatusPostsolveError;
}

constexpr int kRetries = 3;

// Sets the options of retry `attempt` and returns the log line that says so.
std::string retry_with(void* highs, int attempt, const Built& built) {
  switch (attempt) {
    case 0:
      Highs_setDoubleOptionValue(highs, "primal_feasibility_tolerance", 1e-9);
      Highs_setDoubleOptionValue(highs, "dual_feasibility_tolerance", 1e-9);
      if (built.is_mip) Highs_setDoubleOptionValue(highs, "mip_feasibility_tolerance", 1e-9);
      return "Unsettled answer: solving again with tighter tolerances\n";
    case 1:
      Highs_setStringOptionValue(highs, "solver", built.is_mip ? "choose" : "ipm");
      Highs_setStringOptionValue(highs, "presolve", "off");
      return built.is_mip ? "Unsettled answer: solving again without presolve\n"
                          : "Unsettled answer: solving again with the interior-point method\n";
    default:
      Highs_setStringOptionValue(highs, "solver", "simplex");
      Highs_setIntOptionValue(highs, "simplex_strategy", 4);  // primal simplex
      return "Unsettled answer: solving again with the primal simplex method\n";
  }
}

// Runs still to be read as unsettled, set by ZMRtest_unsettledruns: the
// path of a HiGHS "unknown" answer, which no small model reliably gives.
std::atomic<int> g_test_unsettled{0};

bool take_test_unsettled() {
  int n = g_test_unsettled.load();
  while (n > 0 && !g_test_unsettled.compare_exchange_weak(n, n - 1)) {}
  return n > 0;
}

}  // namespace

int solve_built(void* highs, Outcome& outcome, Session& session, const Built& built,
                const ParamValues& params, bool mip_callbacks) {
  apply_options(highs, params, built);
  // Logging reaches our channel from the first HiGHS line on.
  Highs_setCallback(highs, highs_callback, &session);
  session.built = &built;
  Highs_startCallback(highs, kHighsCallbackLogging);
  if (!built.pass(highs)) return -ZMR_ERROR_INVALID_ARGUMENT;
  if (built.is_mip)
    pass_start(highs, session.model, built);
  else
    pass_basis(highs, session.model, built);
  run(highs, session, built, mip_callbacks);
  outcome = collect(highs, built);
  if (take_test_unsettled()) outcome.model_status = kHighsModelStatusUnknown;
  // HiGHS may leave an answer unsettled at one setting (its output switch
  // alone can tip it); other strategies are tried before NUMERIC is
  // reported, so that no status depends on logging.
  for (int attempt = 0; unsettled(outcome) && !session.terminated() && attempt < kRetries; ++attempt) {
    session.note(retry_with(highs, attempt, built));
    Highs_clearSolver(highs);
    run(highs, session, built, mip_callbacks);
    outcome = collect(highs, built);
    if (take_test_unsettled()) outcome.model_status = kHighsModelStatusUnknown;
  }
  collect_extras(highs, built, params, outcome);
  return map_status(outcome, params, built, session.terminated());
}

}  // namespace libzemlor::solve

// ---- entry points ----

namespace libzemlor {
namespace {

using solve::Built;
using solve::Session;

const char* status_name(int status) {
  switch (status) {
#define ZMR_STATUS_CODE(name) \
  case ZMR_##name:            \
    return #name;
#include "zemlor_codes.def"
  }
  return "UNKNOWN";
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// The HiGHS status of a feasibility run: the model with its objective and
// cutoff dropped.
HighsInt feasibility_status(Model& m, Session& session, const Built& built) {
  Built plain = built;
  std::fill(plain.problem.col_cost.begin(), plain.problem.col_cost.end(), 0.0);
  plain.offset = 0.0;
  ParamValues params = m.env().params;
  params.set_double(param_info("Cutoff"), kInfinity);
  solve::HighsInstance highs;
  solve::apply_options(highs.get(), params, plain);
  Highs_setBoolOptionValue(highs.get(), "output_flag", 0);
  if (!plain.pass(highs.get())) return kHighsModelStatusNotset;
  const bool saved = session.progress_callbacks;
  session.progress_callbacks = false;
  solve::run(highs.get(), session, plain, false);
  session.progress_callbacks = saved;
  return solve::collect(highs.get(), plain).model_status;
}

// The closing log line of a solve.
void note_result(Model& m, Session& session, int status) {
  if (m.results.sol_count > 0) {
    static const int kObjVal = solve::attr_index("ObjVal");
    session.note(format("Solved with status %s in %.2f seconds, objective %.9g\n", status_name(status),
                        session.runtime(), m.results.scalar[kObjVal]));
  } else {
    session.note(format("Solved with status %s in %.2f seconds\n", status_name(status), session.runtime()));
  }
}

// One plain solve of the built primary objective.
int optimize_single(Model& m, ZMRmodel* handle) {
  Built built;
  if (int code = solve::build(m, built, true)) return code;
  // What only SCIP solves goes to SCIP, and is refused as before where it
  // is missing; a MILP that merely prefers SCIP stays on HiGHS then.
  std::string why;
  const bool use_scip = (built.for_scip || built.prefer_scip) && scip::available(why);
  if (built.for_scip && !use_scip) return m.fail(built.scip_code, built.scip_refusal + " (" + why + ")");
  Session session(m, handle);
  session.built = &built;
  int nz = static_cast<int>(m.num_nz());
  session.note(format("Optimize a model with %d rows, %d columns and %d nonzeros\n", built.num_constrs,
                      built.num_vars, nz));
  if (built.problem.num_cols() > built.num_vars || built.problem.num_rows() > built.num_constrs) {
    session.note(format("Reformulated with %d added columns and %d added rows\n",
                        built.problem.num_cols() - built.num_vars,
                        built.problem.num_rows() - built.num_constrs));
  }
  if (use_scip) {
    if (int rc = scip::optimize(m, built, session)) return rc;
    note_result(m, session, m.results.status);
    return 0;
  }
  solve::Outcome outcome;
  int status = 0;
  std::size_t lazy_added = 0;
  session.lazy_allowed = true;
  while (true) {
    solve::HighsInstance highs;
    session.restart = false;
    status = solve::solve_built(highs.get(), outcome, session, built, m.env().params, true);
    if (status < 0) {
      m.results.status = ZMR_LOADED;
      return m.fail(-status, "The model could not be handed to the solver");
    }
    // The final incumbent must have been shown at MIPSOL like any other,
    // so that lazy constraints can reject it.
    if (built.is_mip && m.callback != nullptr && !session.restart && outcome.feasible() &&
        !session.terminated()) {
      std::vector<double> x(outcome.col_value.begin(), outcome.col_value.begin() + built.num_vars);
      if (x != session.last_candidate) {
        session.solution = x;
        session.last_candidate = std::move(x);
        session.solution_obj = built.sign * outcome.objective;
        ++session.solution_count;
        session.invoke(ZMR_CB_MIPSOL);
      }
      solve::check_lazy(session);
    }
    if (!session.restart || session.terminated()) break;
    // Restart with the lazy constraints gathered so far.
    for (; lazy_added < session.lazy.size(); ++lazy_added) {
      const Session::LazyRow& row = session.lazy[lazy_added];
      double rhs = solve::to_highs_bound(row.rhs);
      built.problem.add_row(row.sense == '<' ? -solve::kHighsInf : rhs,
                            row.sense == '>' ? solve::kHighsInf : rhs, row.ind, row.val);
    }
    session.note(format("Restarting with %zu lazy constraints\n", session.lazy.size()));
  }
  if (status == ZMR_CUTOFF && outcome.model_status == kHighsModelStatusInfeasible &&
      feasibility_status(m, session, built) == kHighsModelStatusInfeasible) {
    // HiGHS reports a cutoff that no solution beats as infeasibility; a
    // model without any solution is infeasible whatever the cutoff.
    status = ZMR_INFEASIBLE;
  }
  if (status == ZMR_INF_OR_UNBD && !session.terminated()) {
    // Tell the two apart: a model with a solution is the unbounded one.
    HighsInt feasible = feasibility_status(m, session, built);
    if (feasible == kHighsModelStatusInfeasible)
      status = ZMR_INFEASIBLE;
    else if (feasible == kHighsModelStatusOptimal)
      status = ZMR_UNBOUNDED;
  }
  if (status == ZMR_OPTIMAL && built.approximated) status = ZMR_SUBOPTIMAL;
  solve::store_results(m, outcome, built, status, session.runtime());
  note_result(m, session, status);
  return 0;
}

}  // namespace

}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRoptimize(ZMRmodel* handle) {
  trace::record("ZMRoptimize");
  return solve::long_model_call(handle, [handle](Model& m) -> int {
    m.discard_results();
    m.results.status = ZMR_INPROGRESS;
    try {
      int rc = multiobj::is_multiobj(m) ? multiobj::optimize(m, handle) : optimize_single(m, handle);
      if (rc != 0 && m.results.status == ZMR_INPROGRESS) m.results.status = ZMR_LOADED;
      return rc;
    } catch (const std::bad_alloc&) {
      m.discard_results();
      return m.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory during the solve");
    } catch (const std::exception& e) {
      m.discard_results();
      return m.fail(ZMR_ERROR_NOT_SUPPORTED, std::string("The solve failed: ") + e.what());
    }
  });
}

ZMR_API int ZMRsetsignal(ZMRmodel* handle) {
  trace::record("ZMRsetsignal");
  if (registry::find_model(handle) == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  // Only the main thread receives SIGINT the way the interpreter expects.
  if (static_cast<long>(getpid()) == syscall(SYS_gettid)) solve::arm_signal(handle);
  return 0;
}

ZMR_API int ZMRterminate(ZMRmodel* handle) {
  trace::record("ZMRterminate");
  Model* m = registry::find_model(handle);
  if (m == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  m->terminate_requested.store(true);
  return 0;
}

ZMR_API void ZMRtest_unsettledruns(int n) { solve::g_test_unsettled.store(n < 0 ? 0 : n); }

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

namespace libzemlor::solve {

void arm_signal(ZMRmodel* handle) { g_signal_armed.store(handle); }

}  // namespace libzemlor::solve
