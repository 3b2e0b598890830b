// The HiGHS engine: options from the parameter table, the run on the
// calling thread with callbacks and termination, the retries of an unsettled
// answer, and what a finished run left.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "entry.h"
#include "highs.h"
#include "solve.h"
#include "solve/engine.h"
#include "solve/optimality.h"
#include "solve/qp_proof.h"
#include "zemlor_test.h"

namespace libzemlor::solve {

namespace {

// Where the HiGHS run in progress on this thread keeps its error lines
// instead of logging them; nullptr logs them. A run's failure is reported
// by whoever reads its answer: a retry, a hand-over or the final status.
thread_local std::vector<std::string>* tl_held_errors = nullptr;

}  // namespace

// ---- options ----

namespace {

double int_limit(double v) { return v >= static_cast<double>(INT_MAX) ? INT_MAX : v; }

// HiGHS's own defaults of the options the table sets, read once per process:
// an instance at its defaults (new, or after Highs_resetOptions) need not be
// told a value it holds already, and each option set costs a search of
// HiGHS's option records by name and the checks that follow a change. Keyed
// by views of the callers' option names, which are literals that live as
// long as the process, so that a look-up copies no name.
class OptionDefaults {
 public:
  static OptionDefaults& get() {
    static OptionDefaults defaults;
    return defaults;
  }
  double number(void* highs, const char* option) {
    std::lock_guard lock(mutex_);
    auto it = numbers_.find(std::string_view(option));
    if (it != numbers_.end()) return it->second;
    double value = std::nan("");
    HighsInt type = -1;
    if (Highs_getOptionType(highs, option, &type) == kHighsStatusOk) {
      if (type == kHighsOptionTypeInt) {
        HighsInt current = 0, lowest = 0, highest = 0, fallback = 0;
        if (Highs_getIntOptionValues(highs, option, &current, &lowest, &highest, &fallback) == kHighsStatusOk)
          value = static_cast<double>(fallback);
      } else if (type == kHighsOptionTypeDouble) {
        double current = 0.0, lowest = 0.0, highest = 0.0, fallback = 0.0;
        if (Highs_getDoubleOptionValues(highs, option, &current, &lowest, &highest, &fallback) ==
            kHighsStatusOk)
          value = fallback;
      }
    }
    numbers_.emplace(option, value);
    return value;
  }
  const std::string& text(void* highs, const char* option) {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(std::string_view(option));
    if (it != texts_.end()) return it->second;
    std::string current(kHighsMaximumStringLength, '\0'), fallback(kHighsMaximumStringLength, '\0');
    std::string value = "\x01";  // matches no value: always set
    if (Highs_getStringOptionValues(highs, option, current.data(), fallback.data()) == kHighsStatusOk)
      value = fallback.c_str();
    return texts_.emplace(option, value).first->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string_view, double> numbers_;
  std::unordered_map<std::string_view, std::string> texts_;
};

// Option sets on an instance at HiGHS's defaults: a value equal to the
// default is left out.
void set_int(void* highs, const char* option, HighsInt v) {
  if (static_cast<double>(v) != OptionDefaults::get().number(highs, option))
    Highs_setIntOptionValue(highs, option, v);
}
void set_double(void* highs, const char* option, double v) {
  if (v != OptionDefaults::get().number(highs, option)) Highs_setDoubleOptionValue(highs, option, v);
}
void set_text(void* highs, const char* option, const char* v) {
  if (OptionDefaults::get().text(highs, option) != v) Highs_setStringOptionValue(highs, option, v);
}

// A tolerance left at the library's default keeps HiGHS's own default where
// that is tighter, so that nothing answers more loosely through the library
// than HiGHS alone would; a value the user chose passes as it is.
double tolerance_for_highs(void* highs, const char* option, const ParamValues& pv, const ParamInfo& info) {
  const double v = pv.get_double(info);
  if (!pv.is_default(info)) return v;
  const double engine_default = OptionDefaults::get().number(highs, option);
  if (std::isnan(engine_default)) return v;
  return std::min(v, engine_default);
}

// The log switch. HiGHS keeps its own infinity (infinite_bound and
// infinite_cost, 1e20): the build makes every bound of that size infinite
// and refuses every other value of it, so nothing HiGHS would read as
// infinite or handle as a huge finite number (its MIP heuristics crash on
// a finite bound of 1e30) reaches it.
void apply_log_options(void* highs, const ParamValues& pv) {
  Highs_setBoolOptionValue(highs, "output_flag", pv.get_int(param_info(ParamId::OutputFlag)) != 0);
  // The console path is our callback; HiGHS writes nowhere itself.
  Highs_setBoolOptionValue(highs, "log_to_console", 0);
  Highs_setStringOptionValue(highs, "log_file", "");
}

// HiGHS's option table (tables/params_highs.def), keyed by parameter: a
// row that names no parameter fails to compile.
struct HighsOption {
  ParamId param;
  const char* option;
  // A tolerance, whose library default never loosens HiGHS's own default.
  bool tolerance;
};

constexpr HighsOption kHighsOptions[] = {
#define ZMR_PARAM_HIGHS(name, option) HighsOption{ParamId::name, option, false},
#define ZMR_PARAM_HIGHS_TOL(name, option) HighsOption{ParamId::name, option, true},
#include "params_highs.def"
#undef ZMR_PARAM_HIGHS_TOL
};

}  // namespace

void apply_options(void* highs, const ParamValues& pv, const Built& built) {
  apply_log_options(highs, pv);
#ifdef ZEMLOR_HIGHS_ASSESS_PATCH
  // The library changes an instance's model only through HiGHS's change
  // calls, which assess what they change, and sets none of the options the
  // assessment reads: a re-solve need not assess the whole model again
  // (on a small LP changed in one value, that was a third of the run).
  Highs_setBoolOptionValue(highs, "assess_model_on_run", 0);
#endif
  for (const HighsOption& row : kHighsOptions) {
    const ParamInfo* info = &param_info(row.param);
    const std::string_view option = row.option;
    const char* name = row.option;
    if (option == "presolve") {
      int v = pv.get_int(*info);
      set_text(highs, name, v == 0 ? "off" : v < 0 ? "choose" : "on");
    } else if (option == "threads") {
      continue;  // per solving thread; handled around the run
    } else if (option == "objective_bound") {
      // HiGHS's dual simplex reads the bound in the model's sense (it
      // negates a maximisation's itself); its MIP solver ignores it, with
      // a warning in the log, so a MIP's cutoff is left to the library's
      // own check of the answer.
      double v = pv.get_double(*info);
      if (!built.is_mip && std::fabs(v) < kInfinity) Highs_setDoubleOptionValue(highs, name, v);
    } else if (option == "mip_max_nodes" || option == "simplex_iteration_limit" ||
               option == "ipm_iteration_limit" || option == "mip_max_improving_sols") {
      double v = info->type == ParamType::Int ? pv.get_int(*info) : pv.get_double(*info);
      set_int(highs, name, static_cast<HighsInt>(int_limit(v)));
    } else if (option == "mip_min_logging_interval") {
      // Seconds between two progress lines of HiGHS's MIP log.
      set_double(highs, name, pv.get_int(*info));
    } else if (row.tolerance) {
      set_double(highs, name, tolerance_for_highs(highs, name, pv, *info));
    } else if (info->type == ParamType::Double) {
      set_double(highs, name, to_bound(pv.get_double(*info)));
    } else if (info->type == ParamType::Int) {
      set_int(highs, name, static_cast<HighsInt>(pv.get_int(*info)));
    }
  }
  // BestObjStop: HiGHS's MIP stops at an incumbent as good as its target,
  // which it reads in the model's sense.
  const double best_obj_stop = pv.get_double(param_info(ParamId::BestObjStop));
  if (built.is_mip && std::fabs(best_obj_stop) < kInfinity) {
    Highs_setDoubleOptionValue(highs, "objective_target", best_obj_stop);
  }
  if (!built.is_mip && built.q.empty()) {
    switch (pv.get_int(param_info(ParamId::Method))) {
      case 0:
        set_text(highs, "solver", "simplex");
        set_int(highs, "simplex_strategy", 4);  // primal
        break;
      case 1:
        set_text(highs, "solver", "simplex");
        set_int(highs, "simplex_strategy", 1);  // dual
        break;
      case 2:
        set_text(highs, "solver", "ipm");
        break;
      default:
        break;
    }
  }
}

// ---- the HiGHS callback ----

namespace {

Session::Progress progress_of(const HighsCallbackDataOut* out, double sign) {
  Session::Progress p;
  p.nodes = static_cast<double>(out->mip_node_count);
  p.cuts = out->cutpool_num_cut;
  p.lp_iterations = static_cast<double>(out->mip_total_lp_iterations);
  p.simplex_iterations = out->simplex_iteration_count;
  p.ipm_iterations = out->ipm_iteration_count;
  // HiGHS reports in the model's sense; progress is kept minimised.
  p.objective = sign * out->objective_function_value;
  return p;
}

// HiGHS writes its header (version, third-party notice, BLAS) once per
// process, into whichever solve's log comes first; each HiGHS solve's log
// names the version itself instead (note_highs_version), and these lines
// are left out so that every log reads alike.
bool highs_header_line(const char* message) {
  static const char* const kHeader[] = {"Running HiGHS ", "Includes third-party software", "Using BLAS: "};
  for (const char* start : kHeader) {
    if (std::strncmp(message, start, std::strlen(start)) == 0) return true;
  }
  return false;
}

// Whether the point `x` of the built MIP breaks one of its huge sides,
// which HiGHS got as none.
bool breaks_huge_side(const Session& s, const double* x) {
  if (s.built == nullptr || !s.built->is_mip) return false;
  const std::vector<DroppedSide> dropped = huge_sides(*s.built);
  return !dropped.empty() && broken_side(
                                 dropped, *s.built, [x](int j) -> long double { return x[j]; },
                                 s.env.params.get_double(param_info(ParamId::FeasibilityTol))) != nullptr;
}

void dispatch(int type, const char* message, const HighsCallbackDataOut* out, HighsCallbackDataIn* in,
              Session& s) {
  const bool own_thread = std::this_thread::get_id() == s.thread;
  // HiGHS takes a stop request only where it checks its limits, not where
  // it reports a solution: from the request on, the user's callback is not
  // called again, as if the run had stopped there.
  const bool calls = own_thread && s.model.callback != nullptr && s.progress_callbacks && !s.terminated();
  switch (type) {
    case kHighsCallbackLogging:
      if (own_thread && tl_held_errors != nullptr && out != nullptr && out->log_type == kHighsLogTypeError &&
          message != nullptr) {
        tl_held_errors->emplace_back(message);
      } else if (!highs_header_line(message)) {
        s.log_text(message);
      }
      break;
    case kHighsCallbackSimplexInterrupt:
    case kHighsCallbackIpmInterrupt:
    case kHighsCallbackMipInterrupt:
      if (calls && progress_due(s)) {
        s.flush_queued();
        const Session::Progress progress = progress_of(out, s.built->sign);
        s.progress = &progress;
        if (type == kHighsCallbackMipInterrupt) {
          // HiGHS's bounds are in the model's sense already.
          s.best_obj =
              out->mip_solution_size > 0 || s.solution_count > 0 ? out->mip_primal_bound : s.best_obj;
          s.best_bound = out->mip_dual_bound;
        }
        s.invoke(type == kHighsCallbackSimplexInterrupt ? ZMR_CB_SIMPLEX
                 : type == kHighsCallbackIpmInterrupt   ? ZMR_CB_BARRIER
                                                        : ZMR_CB_MIP);
        s.progress = nullptr;
      }
      break;
    case kHighsCallbackMipImprovingSolution:
      // A point beyond a huge side HiGHS got as none is no solution of the model.
      if (out != nullptr && out->mip_solution != nullptr && breaks_huge_side(s, out->mip_solution)) break;
      ++s.solution_count;
      if (calls && out->mip_solution != nullptr) {
        s.flush_queued();
        const Session::Progress progress = progress_of(out, s.built->sign);
        s.progress = &progress;
        int n = std::min(s.built->num_vars, static_cast<int>(out->mip_solution_size));
        s.solution.assign(out->mip_solution, out->mip_solution + n);
        s.solution_obj = out->objective_function_value;
        s.best_obj = s.solution_obj;
        s.best_bound = out->mip_dual_bound;
        s.last_candidate = s.solution;
        s.invoke(ZMR_CB_MIPSOL);
        s.progress = nullptr;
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

// ---- the log of a maximisation ----

// Negates the number at [begin, end) of `line` in place and keeps the
// columns aligned: a minus sign takes the blank before the number, or a
// blank takes the minus sign's place.
void negate_number(std::string& line, std::size_t begin, std::size_t end) {
  const std::string text = line.substr(begin, end - begin);
  if (std::strtod(text.c_str(), nullptr) == 0.0) return;
  if (line[begin] == '-') {
    line[begin] = ' ';
  } else if (line[begin] == '+') {
    line[begin] = '-';
  } else if (begin >= 2 && line[begin - 1] == ' ' && line[begin - 2] == ' ') {
    line[begin - 1] = '-';
  } else {
    line.insert(begin, 1, '-');  // one char: the text form made GCC 12 warn falsely
  }
}

// The whitespace-separated fields of a line, as [begin, end) positions.
std::vector<std::pair<std::size_t, std::size_t>> fields(const std::string& line) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t begin = line.find_first_not_of(" \t\n", pos);
    if (begin == std::string::npos) break;
    std::size_t end = line.find_first_of(" \t\n", begin);
    if (end == std::string::npos) end = line.size();
    out.emplace_back(begin, end);
    pos = end;
  }
  return out;
}

bool is_number(const std::string& line, std::pair<std::size_t, std::size_t> f) {
  const std::string text = line.substr(f.first, f.second - f.first);
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// Whether a field is a count, with the marks `allowed` after its first digit.
bool is_count(const std::string& line, std::pair<std::size_t, std::size_t> f, const char* allowed) {
  return std::isdigit(static_cast<unsigned char>(line[f.first])) != 0 &&
         line.substr(f.first, f.second - f.first).find_first_not_of(allowed) == std::string::npos;
}

// HiGHS solves a maximisation in the model's sense, but its interior-point
// and QP solvers log the objective of the minimised problem they work on.
// Their lines are shown in the model's sense like every other line: the
// interior-point iterations (iteration, primal and dual objective,
// infeasibilities, gap, time) with its summary's "objective value", and the
// QP iterations (iteration, objective, null-space dimension, time).
void lines_in_model_sense(std::string& line) {
  static const std::string kSummary = "    objective value:";
  const auto f = fields(line);
  if (line.compare(0, kSummary.size(), kSummary) == 0) {
    if (f.size() == 3 && is_number(line, f[2])) negate_number(line, f[2].first, f[2].second);
    return;
  }
  if (f.size() == 7 && is_count(line, f[0], "0123456789*")) {
    for (std::size_t k = 1; k < f.size(); ++k) {
      if (!is_number(line, f[k])) return;
    }
    // Right to left: a sign inserted moves only what follows it.
    negate_number(line, f[2].first, f[2].second);
    negate_number(line, f[1].first, f[1].second);
  } else if (f.size() == 4 && is_count(line, f[0], "0123456789") && is_number(line, f[1]) &&
             is_count(line, f[2], "0123456789") && line[f[3].second - 1] == 's' &&
             is_number(line, {f[3].first, f[3].second - 1})) {
    negate_number(line, f[1].first, f[1].second);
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
  if (forked_in_run()) leave_forked_run();
  // Only the interrupt checks read the answer; elsewhere HiGHS asserts
  // that none is given.
  const bool check = type == kHighsCallbackSimplexInterrupt || type == kHighsCallbackIpmInterrupt ||
                     type == kHighsCallbackMipInterrupt;
  if (in != nullptr && check && (s.terminated() || s.restart)) in->user_interrupt = 1;
}

// "choose" stays with the simplex unless a selection strategy may pick a
// barrier.
bool choice_may_pick_barrier(void* highs) {
  HighsInt select = 0;
  return Highs_getIntOptionValue(highs, "solver_select_strategy", &select) != kHighsStatusOk || select != 0;
}

// What a run may do, from the options on the instance (read there, so that
// a retry's change of solver counts), each option read once: every read
// searches HiGHS's option records by name.
struct RunScope {
  // Whether HiGHS may load its extras library (HiPO's, with OpenBLAS) in
  // this run, which the library then loads first (load_highs_extras): a
  // barrier asked for, a selection that may pick HiPO, or a MIP, whose
  // search may turn to a barrier on a node of its own accord. A simplex
  // run, and a QP left to HiGHS's choice (its active-set solver), never
  // use it.
  bool extras = true;
  // Whether HiGHS may hand work of this run to other threads: its MIP
  // search does, and so do its HiPO barrier and its dual simplex on the
  // parallel strategies; an LP by simplex, IPX or PDLP and a QP run on the
  // calling thread alone.
  bool workers = true;
  // Whether an interior-point method (and its crossover) may run: false
  // only for an LP that goes to the simplex alone, whose run counts no
  // such iterations.
  bool barrier = true;
};

RunScope run_scope(void* highs, const Built& built) {
  RunScope scope;
  if (built.is_mip) return scope;
  char solver[kHighsMaximumStringLength] = {};
  if (Highs_getStringOptionValue(highs, "solver", solver) != kHighsStatusOk) return scope;
  const bool simplex = std::strcmp(solver, "simplex") == 0;
  const bool choose = std::strcmp(solver, "choose") == 0;
  const bool choice_barrier = choose && choice_may_pick_barrier(highs);
  scope.extras = std::strcmp(solver, "ipm") == 0 || std::strcmp(solver, "hipo") == 0 || choice_barrier;
  scope.barrier = !(built.q.empty() && (simplex || (choose && !choice_barrier)));
  char text[kHighsMaximumStringLength] = {};
  if (Highs_getStringOptionValue(highs, "parallel", text) != kHighsStatusOk || std::strcmp(text, "on") == 0)
    return scope;
  HighsInt strategy = 0;
  // 2 and 3: the dual simplex's task and multiple-iteration strategies.
  if (Highs_getIntOptionValue(highs, "simplex_strategy", &strategy) != kHighsStatusOk || strategy == 2 ||
      strategy == 3)
    return scope;
  scope.workers = !simplex && (!choose || choice_barrier);
  return scope;
}

}  // namespace

bool run(void* highs, Session& session, const Built& built, bool mip_callbacks,
         std::vector<std::string>* held_errors) {
  // Callbacks read the problem of the run under way; a run on a problem that
  // dies before the session (a feasibility check, an IIS step) gives back
  // the caller's, so that no later callback reads a dead one.
  const Built* const outer_built = session.built;
  session.built = &built;
  const RunScope scope = run_scope(highs, built);
  if (scope.extras) load_highs_extras();
  HighsRunThreads workers(scope.workers ? session.env.params.get_int(param_info(ParamId::Threads))
                                        : HighsRunThreads::kSerial);
  Highs_setIntOptionValue(highs, "threads", workers.threads());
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
    // HiGHS cannot make or run another instance on a thread inside its run.
    const EngineRunMark mark;
    std::vector<std::string>* const outer_held = tl_held_errors;
    tl_held_errors = held_errors;
    session.rewrite_line = built.sign < 0 ? lines_in_model_sense : nullptr;
    workers.run(highs, Highs_run);
    tl_held_errors = outer_held;
  }
  // What HiGHS runs later on this instance (ranging, perhaps from another
  // thread) takes whichever scheduler that thread has.
  if (!abandoned(highs)) Highs_setIntOptionValue(highs, "threads", 0);
  session.end_run_log();
  session.rewrite_line = nullptr;
  session.built = outer_built;
  return scope.barrier;
}

// ---- handing the problem over ----

namespace {

// HiGHS's error lines as one reason: their texts without the "ERROR:" tag,
// joined by "; ".
std::string reason_of(const std::vector<std::string>& errors) {
  std::string reason;
  for (const std::string& line : errors) {
    std::size_t begin = line.compare(0, 6, "ERROR:") == 0 ? 6 : 0;
    begin = line.find_first_not_of(" \t", begin);
    const std::size_t end = line.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos || end == std::string::npos || end < begin) continue;
    if (!reason.empty()) reason += "; ";
    reason.append(line, begin, end - begin + 1);
  }
  return reason;
}

struct PassLog {
  Session* session;
  bool show;
  std::vector<std::string> errors;
};

void pass_callback(int type, const char* message, const HighsCallbackDataOut* out, HighsCallbackDataIn*,
                   void* user) {
  auto& log = *static_cast<PassLog*>(user);
  if (type != kHighsCallbackLogging || message == nullptr) return;
  try {
    if (out != nullptr && out->log_type == kHighsLogTypeError) {
      log.errors.emplace_back(message);
    } else if (log.show && log.session != nullptr && !highs_header_line(message)) {
      log.session->log_text(message);
    }
  } catch (...) {
    // Nothing may unwind through HiGHS; a lost line costs only its text.
  }
}

void no_callback(int, const char*, const HighsCallbackDataOut*, HighsCallbackDataIn*, void*) {}

}  // namespace

bool pass(void* highs, const Built& built, Session* session, std::string& reason) {
  // HiGHS says why it refuses a problem only in its log, which its output
  // switch silences: the switch is on while the problem is handed over.
  HighsInt output = 0;
  Highs_getBoolOptionValue(highs, "output_flag", &output);
  PassLog log{session, output != 0, {}};
  Highs_setBoolOptionValue(highs, "log_to_console", 0);
  Highs_setBoolOptionValue(highs, "output_flag", 1);
  Highs_setCallback(highs, pass_callback, &log);
  Highs_startCallback(highs, kHighsCallbackLogging);
  const bool passed = pass(highs, built);
  // Setting an option rebuilds HiGHS's log settings: the callback goes last,
  // and never keeps pointing at `log`.
  Highs_setBoolOptionValue(highs, "output_flag", output);
  if (session != nullptr) {
    Highs_setCallback(highs, highs_callback, session);
    Highs_startCallback(highs, kHighsCallbackLogging);
  } else {
    Highs_setCallback(highs, no_callback, nullptr);
    Highs_stopCallback(highs, kHighsCallbackLogging);
  }
  reason = reason_of(log.errors);
  return passed;
}

std::string refusal_text(const std::string& reason) {
  std::string text = "The model could not be handed to the solver";
  if (!reason.empty()) text += ": " + reason;
  return text;
}

void collect(void* highs, const Built& built, bool barrier, Outcome& o) {
  o.clear();
  if (abandoned(highs)) {
    o.model_status = kHighsModelStatusInterrupt;
    return;
  }
  o.model_status = Highs_getModelStatus(highs);
  // A read of HiGHS's info answers only while it is valid (after a run);
  // the objective is then read straight, not searched for by name.
  const bool info_valid =
      Highs_getIntInfoValue(highs, "primal_solution_status", &o.primal_status) == kHighsStatusOk;
  Highs_getIntInfoValue(highs, "dual_solution_status", &o.dual_status);
  Highs_getIntInfoValue(highs, "basis_validity", &o.basis_validity);
  Highs_getIntInfoValue(highs, "simplex_iteration_count", &o.simplex_iters);
  // Each read searches HiGHS's info records by name: the counts of the
  // barrier, its crossover and the QP solver are read where they can have
  // run (elsewhere HiGHS leaves them at 0 at the start of a run).
  if (barrier) {
    Highs_getIntInfoValue(highs, "ipm_iteration_count", &o.ipm_iters);
    Highs_getIntInfoValue(highs, "crossover_iteration_count", &o.crossover_iters);
  }
  if (!built.q.empty()) Highs_getIntInfoValue(highs, "qp_iteration_count", &o.qp_iters);
  if (info_valid) o.objective = Highs_getObjectiveValue(highs);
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
  // HiGHS solved in the model's sense (pass); the outcome is kept in the
  // built problem's minimised terms.
  if (built.sign < 0) {
    o.objective = -o.objective;
    o.mip_dual_bound = -o.mip_dual_bound;
    for (double& v : o.col_dual) v = -v;
    for (double& v : o.row_dual) v = -v;
  }
  if (!built.is_mip && o.basis_validity != 0) {
    o.col_basis.assign(nc, 0);
    o.row_basis.assign(nr, 0);
    Highs_getBasis(highs, o.col_basis.data(), o.row_basis.data());
  }
}

int map_status(const Outcome& o, const ParamValues& params, const Built& built, bool interrupted) {
  const double cutoff = params.get_double(param_info(ParamId::Cutoff));
  const bool has_cutoff = std::fabs(cutoff) < kInfinity;
  switch (o.model_status) {
    case kHighsModelStatusOptimal:
      // HiGHS takes a stop request only at its limit checks: a MIP whose
      // search ended after a stop was asked for, before the next check,
      // ends as the check would have ended it.
      return interrupted && built.is_mip ? ZMR_INTERRUPTED : ZMR_OPTIMAL;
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
      double nodes = params.get_double(param_info(ParamId::NodeLimit));
      if (built.is_mip && nodes < kInfinity && static_cast<double>(o.nodes) >= nodes) return ZMR_NODE_LIMIT;
      return ZMR_SOLUTION_LIMIT;
    }
    case kHighsModelStatusInterrupt:
      return ZMR_INTERRUPTED;
    case kHighsModelStatusMemoryLimit:
      return ZMR_MEM_LIMIT;
    default:
      return interrupted ? ZMR_INTERRUPTED : ZMR_NUMERIC;
  }
}

// Passes the MIP start (model column, value) to HiGHS.
void pass_start(void* highs, const std::vector<std::pair<int, double>>& values) {
  if (values.empty()) return;
  std::vector<HighsInt> idx;
  std::vector<double> val;
  idx.reserve(values.size());
  val.reserve(values.size());
  for (const auto& [j, v] : values) {
    idx.push_back(j);
    val.push_back(v);
  }
  Highs_setSparseSolution(highs, static_cast<HighsInt>(idx.size()), idx.data(), val.data());
}

namespace {

// The answers a run may leave unsettled, which another strategy may settle.
// HiGHS's QP solver leaves "not set" where it gives up (for example where
// it takes a convex QP with a singular Hessian for a non-convex one).
bool unsettled(const Outcome& o) {
  return o.model_status == kHighsModelStatusUnknown || o.model_status == kHighsModelStatusSolveError ||
         o.model_status == kHighsModelStatusPostsolveError || o.model_status == kHighsModelStatusNotset;
}

// A QP has one method on HiGHS (the active-set solver): its retries change
// tolerances, regularization and presolve only, before the model goes to
// another engine.
bool continuous_qp(const Built& built) { return !built.is_mip && !built.q.empty(); }

int retries(const Built& built) { return continuous_qp(built) ? 2 : 3; }

// The QP solver's cap on its iterations: many times what a solve needs.
HighsInt qp_cap(const Built& built) {
  return 10000 + 20 * (built.problem.num_cols() + built.problem.num_rows());
}

// Sets the options of retry `attempt` and returns how it solves again.
std::string retry_with(void* highs, int attempt, const Built& built) {
  switch (attempt) {
    case 0:
      Highs_setDoubleOptionValue(highs, "primal_feasibility_tolerance", 1e-9);
      Highs_setDoubleOptionValue(highs, "dual_feasibility_tolerance", 1e-9);
      if (built.is_mip) Highs_setDoubleOptionValue(highs, "mip_feasibility_tolerance", 1e-9);
      if (continuous_qp(built)) {
        // The regularization of a singular reduced Hessian can make the
        // QP solver take a convex model for a non-convex one.
        Highs_setDoubleOptionValue(highs, "qp_regularization_value", 1e-9);
        return "with tighter tolerances and less regularization";
      }
      return "with tighter tolerances";
    case 1:
      Highs_setStringOptionValue(highs, "presolve", "off");
      if (continuous_qp(built)) return "without presolve";
      Highs_setStringOptionValue(highs, "solver", built.is_mip ? "choose" : "ipm");
      return built.is_mip ? "without presolve" : "with the interior-point method";
    default:
      Highs_setStringOptionValue(highs, "solver", "simplex");
      Highs_setIntOptionValue(highs, "simplex_strategy", 4);  // primal simplex
      return "with the primal simplex method";
  }
}

// Runs still to be read as unsettled, set by ZMRtest_unsettledruns: the
// path of a HiGHS "unknown" answer, which no small model reliably gives.
std::atomic<int> g_test_unsettled{0};

bool take_test_unsettled() {
  // The proof's own solves are not the runs a test counts.
  if (proving_now()) return false;
  int n = g_test_unsettled.load();
  while (n > 0 && !g_test_unsettled.compare_exchange_weak(n, n - 1)) {}
  return n > 0;
}

// Runs HiGHS and, while its answer is unsettled, retries it with other
// strategies (none with `retry` false: the caller settles it another way).
// Returns why the last run left its answer unsettled (HiGHS's error
// lines), empty when it settled it or gave no reason.
std::string run_settled(void* highs, Outcome& outcome, Session& session, const Built& built,
                        bool mip_callbacks, bool& retried, bool retry = true) {
  retried = false;
  std::vector<std::string> errors;
  bool barrier = run(highs, session, built, mip_callbacks, &errors);
  collect(highs, built, barrier, outcome);
  if (take_test_unsettled()) outcome.model_status = kHighsModelStatusUnknown;
  // HiGHS may leave an answer unsettled at one setting (its output switch
  // alone can tip it); other strategies are tried before NUMERIC is
  // reported, so that no status depends on logging. A failed run's error
  // lines are its reason, told with the retry, not errors of the solve.
  for (int attempt = 0; retry && unsettled(outcome) && !session.terminated() && attempt < retries(built);
       ++attempt) {
    const std::string reason = reason_of(errors);
    const std::string change = retry_with(highs, attempt, built);
    session.note("Unsettled answer" + (reason.empty() ? std::string() : " (" + reason + ")") +
                 ": solving again " + change + "\n");
    errors.clear();
    retried = true;
    Highs_clearSolver(highs);
    barrier = run(highs, session, built, mip_callbacks, &errors);
    collect(highs, built, barrier, outcome);
    if (take_test_unsettled()) outcome.model_status = kHighsModelStatusUnknown;
  }
  if (unsettled(outcome) && !session.terminated()) return reason_of(errors);
  // A settled or stopped run keeps its error lines as HiGHS wrote them.
  for (const std::string& line : errors) session.log_text(line.c_str());
  return std::string();
}

}  // namespace

namespace {

// The line that names the HiGHS this solve runs on, first in its part of
// the log.
void note_highs_version(Session& session) {
  if (session.logging()) session.note(std::string("Running HiGHS ") + Highs_version() + "\n");
}

// HiGHS's barrier for an LP is its HiPO solver when its extras library
// (libhighs_extras.so, over OpenBLAS) loads, and IPX otherwise, which
// HiGHS does not say: a barrier asked for says it.
void note_barrier_without_hipo(Session& session, const ParamValues& pv, const Built& built) {
  if (built.is_mip || !built.q.empty() || pv.get_int(param_info(ParamId::Method)) != 2) return;
  if (load_highs_extras()) return;
  session.note(
      "Barrier: HiPO is not available (libhighs_extras.so or the OpenBLAS it needs did not load): "
      "running IPX instead\n");
}

}  // namespace

// ---- the engine ----

namespace {

class HighsEngine final : public Engine {
 public:
  EngineId id() const override { return EngineId::Highs; }

  int load(Session& session, const Built& built, std::string& error) override {
    note_highs_version(session);
    highs_ = std::make_shared<HighsInstance>();
    reused_ = false;
    from_kept_ = false;
    applied_.reset();
    void* h = highs_->get();
    // Logging and the infinity must be in place before the model arrives.
    apply_log_options(h, session.env.params);
    session.built = &built;
    session_ = &session;
    sign_ = built.sign;
    reason_ = solve::highs_matrix_refusal(built);
    if (!reason_.empty()) {
      error = reason_;
      return ZMR_ERROR_INVALID_ARGUMENT;
    }
    if (pass(h, built, &session, reason_)) return 0;
    error = refusal_text(reason_);
    return ZMR_ERROR_INVALID_ARGUMENT;
  }

  DeltaPolicy delta_policy() const override { return changes_policy(); }

  // Whether the changes leave a semi-continuous column below zero, which
  // HiGHS takes but fails to run.
  static bool semi_below_zero(const Built& built, const Delta& delta) {
    const Problem& p = built.problem;
    auto below = [&p](int j) { return semi_column_below_zero(p, j); };
    for (const std::vector<int>* cols : {&delta.col_bounds, &delta.col_types}) {
      if (std::any_of(cols->begin(), cols->end(), below)) return true;
    }
    for (int j = delta.kept_cols; j < delta.num_cols; ++j) {
      if (below(j)) return true;
    }
    return false;
  }

  bool load_changes(Session& session, const Built& built, const Delta& delta) override {
    if (highs_ == nullptr) return false;
    void* h = highs_->get();
    note_highs_version(session);
    // The parameters are compared once: apply() reads the answer.
    options_from_ = &session.env.params;
    same_options_ = applied_ != nullptr && applied_->same_as(session.env.params);
    // The log's options are those of the last solve unless a parameter changed.
    if (!same_options_) apply_log_options(h, session.env.params);
    Highs_setCallback(h, highs_callback, &session);
    Highs_startCallback(h, kHighsCallbackLogging);
    if (!delta.none() && semi_below_zero(built, delta)) {
      // A fresh load refuses it in words (highs_matrix_refusal), where
      // HiGHS would fail the run.
      highs_.reset();
      return false;
    }
    if (!delta.none() && !pass_changes(h, built, delta)) {
      session.note("The kept problem could not take the changes: loading it afresh\n");
      highs_.reset();
      return false;
    }
    session.built = &built;
    session_ = &session;
    sign_ = built.sign;
    reused_ = true;
    last_cols_ = delta.held_col;
    return true;
  }

  void apply(const ParamValues& params, const Built& built) override {
    params_ = &params;
    void* h = highs_->get();
    // A kept instance holds the options of its last solve: the same
    // parameters need nothing (the delta applied only between problems of
    // one kind, whose options are alike), others start from HiGHS's
    // defaults.
    const bool same =
        reused_ &&
        (&params == options_from_ ? same_options_ : applied_ != nullptr && applied_->same_as(params));
    if (!same) {
      if (reused_) Highs_resetOptions(h);
      apply_options(h, params, built);
      applied_ = std::make_unique<ParamValues>(params);
    }
    // HiGHS's LP solvers hold the time limit against a clock that runs on
    // over every run of the instance (its MIP solver starts a clock of its
    // own each run).
    const double limit = params.get_double(param_info(ParamId::TimeLimit));
    if (reused_ && !built.is_mip && limit < kInfinity)
      Highs_setDoubleOptionValue(h, "time_limit", limit + Highs_getRunTime(h));
  }

  void start(const Model& m, const Built& built, const std::vector<std::pair<int, double>>& values) override {
    void* h = highs_->get();
    from_kept_ = false;
    if (built.is_mip) {
      if (!values.empty()) {
        pass_start(h, values);
      } else if (reused_ && !last_x_.empty()) {
        offer_previous(built);
      }
      return;
    }
    const int warm = params_->get_int(param_info(ParamId::LPWarmStart));
    if (warm == 0) {
      // Every solve starts from scratch.
      if (reused_) Highs_clearSolver(h);
      return;
    }
    // A basis or start the user set wins over the one the instance kept.
    const bool user = reused_ && user_start(m);
    if (user) Highs_clearSolver(h);
    from_kept_ = reused_ && !user;
    pass_basis(h, m, built);
  }

  int run(Session& session, const Built& built, std::string& error) override {
    void* h = highs_->get();
    mip_ = built.is_mip;
    note_barrier_without_hipo(session, *params_, built);
    verdict_.reset();
    cold_.reset();
    // HiGHS's QP solver can cycle without end, at its optimum or away from
    // it: a run is capped at many times the iterations a solve needs, and
    // the core decides what follows an unproved answer at the cap.
    const bool qp = continuous_qp(built);
    if (qp) Highs_setIntOptionValue(h, "qp_iteration_limit", qp_cap(built));
    // A continuous run from the kept basis that ends without a settled
    // answer is solved as a cold copy would be, before any retry: retried
    // in place, from that basis with other tolerances or methods, it ended
    // unsettled again, or INFEASIBLE without the basis the cold copy has.
    const bool warm = from_kept_ && !built.is_mip;
    reason_ = run_settled(h, outcome_, session, built, true, retried_, !warm);
    capped_ = qp && outcome_.model_status == kHighsModelStatusIterationLimit;
    if (qp && !abandoned(h)) Highs_setIntOptionValue(h, "qp_iteration_limit", INT_MAX);
    unsettled_warm_ = warm && unsettled(outcome_);
    if (warm && !session.terminated() && (without_solution(outcome_) || unsettled_warm_) &&
        !solve_cold(session, built) && unsettled(outcome_)) {
      // No fresh instance to solve it in: the retries in place, as before.
      reason_ = run_settled(h, outcome_, session, built, true, retried_);
    }
    if (built.is_mip && !session.restart) {
      const int rc = refuse_unsettled(session, built, error);
      if (rc != 0) return rc;
    }
    // The final incumbent must have been shown at MIPSOL like any other,
    // so that lazy constraints can reject it.
    if (built.is_mip && session.model.callback != nullptr && session.progress_callbacks && !session.restart &&
        outcome_.feasible() && !session.terminated()) {
      std::vector<double> x(outcome_.col_value.begin(), outcome_.col_value.begin() + built.num_vars);
      if (x != session.last_candidate) {
        session.solution = x;
        session.last_candidate = std::move(x);
        session.solution_obj = built.sign * outcome_.objective;
        ++session.solution_count;
        session.invoke(ZMR_CB_MIPSOL);
      }
      check_lazy(session);
    }
    return 0;
  }

  int status(const ParamValues& params, const Built& built, bool interrupted) override {
    if (verdict_) return *verdict_;
    return mapped_status(params, built, interrupted);
  }

  bool answer(const ParamValues& params, const Built& built, bool interrupted, QpAnswer& out) override {
    out.status = mapped_status(params, built, interrupted);
    out.has_x = outcome_.col_value.size() >= static_cast<std::size_t>(built.problem.num_cols()) &&
                outcome_.model_status != kHighsModelStatusNotset;
    if (out.has_x) out.x = outcome_.col_value;
    out.has_duals = outcome_.dual_status == kHighsSolutionStatusFeasible;
    if (out.has_duals) out.row_dual = outcome_.row_dual;
    out.objective = outcome_.objective;
    out.capped = capped_;
    out.cap = qp_cap(built);
    return true;
  }

  // The proof's verdict: an answer that proves nothing becomes NUMERIC,
  // with why as the run's reason, a point that breaks the model is not
  // reported, and a point or duals the proof found replace HiGHS's.
  void settle(const Built& built, const Verdict& v) override {
    if (!v.keep_point) outcome_.primal_status = kHighsSolutionStatusInfeasible;
    if (!v.x.empty()) {
      outcome_.col_value = v.x;
      outcome_.row_value.resize(static_cast<std::size_t>(built.problem.num_rows()));
      for (int i = 0; i < built.problem.num_rows(); ++i)
        outcome_.row_value[static_cast<std::size_t>(i)] = row_activity(built.problem, i, v.x);
      outcome_.objective = v.objective;
    }
    if (v.status == ZMR_OPTIMAL) {
      outcome_.primal_status = kHighsSolutionStatusFeasible;
      outcome_.objective = v.objective;
      if (v.own_duals) {
        outcome_.row_dual = v.row_dual;
        outcome_.col_dual = reduced_costs(built, outcome_.col_value, outcome_.row_dual);
        outcome_.dual_status = kHighsSolutionStatusFeasible;
      }
    }
    verdict_ = v.status;
    if (v.status == ZMR_NUMERIC && !v.why.empty()) reason_ = v.why;
  }

  int run_on(Session& session, const Built& built, std::string&) override {
    verdict_.reset();
    bool retried = false;
    reason_ = run_settled(answering()->get(), outcome_, session, built, true, retried);
    retried_ = retried_ || retried;
    capped_ = false;
    return 0;
  }

  int mapped_status(const ParamValues& params, const Built& built, bool interrupted) const {
    const int mapped = map_status(outcome_, params, built, interrupted);
    // HiGHS reports a cutoff that no solution beats as infeasibility; the
    // shared settling tells it from a model without any solution.
    if (mapped == ZMR_CUTOFF && outcome_.model_status == kHighsModelStatusInfeasible) return ZMR_INFEASIBLE;
    return mapped;
  }

  void report(Session&, const Built& built, int status, RunReport& out) override {
    // Rays are results to report, read only now: a run whose answer is not
    // stored (a service's inner solve) does without them.
    collect_extras(answering()->get(), built, *params_, outcome_);
    report_outcome(outcome_, built, status, out);
    defer_ranging(out, answering(), outcome_, built, *params_);
  }

  bool solution(std::vector<double>& x, double& objective) override {
    if (!outcome_.feasible()) return false;
    x = outcome_.col_value;
    objective = sign_ * outcome_.objective + 0.0;  // no negative zero
    return true;
  }

  int presolve(const Built& built, Problem& out, double& offset, std::string& error) override {
    return presolve_on_highs(built, out, offset, error);
  }

  std::string reason() const override { return reason_; }

  bool release() override {
    // An instance made before a fork (a child forked inside a callback
    // abandons the parent's run in it) is never started again.
    if (highs_ == nullptr || !highs_->usable()) return false;
    // The session and parameters end with the solve.
    Highs_setCallback(highs_->get(), no_callback, nullptr);
    cold_.reset();
    session_ = nullptr;
    params_ = nullptr;
    options_from_ = nullptr;
    last_x_.clear();
    if (mip_ && outcome_.feasible() && !outcome_.col_value.empty()) last_x_ = std::move(outcome_.col_value);
    outcome_.clear();
    return true;
  }

  bool reusable() const override {
    // Retries changed options that a new solve would not set back; the
    // ranging of the last solve's results may still read the instance; an
    // answer its check refused, or a warm run that settled nothing, leaves
    // nothing to start from.
    return highs_ != nullptr && highs_->usable() && !retried_ && !unsettled_warm_ &&
           highs_.use_count() == 1 && verdict_ != ZMR_NUMERIC;
  }

 private:
  // Whether the user set a basis or start vectors for an LP.
  static bool user_start(const Model& m) {
    static const AttrId kStarts[] = {AttrId::VBasis, AttrId::CBasis, AttrId::PStart, AttrId::DStart};
    for (AttrId id : kStarts) {
      const AttrInfo& info = attr_info(id);
      const auto& extra = m.st(static_cast<Kind>(info.kind)).extra;
      auto it = extra.find(info.index);
      if (it == extra.end() || it->second.nums.empty()) continue;
      for (double v : it->second.nums) {
        if (v != it->second.num_default) return true;
      }
    }
    return false;
  }

  // Whether an LP run ended on a verdict without a solution: a stop at the
  // cutoff without a point of its own too, which the core may settle as
  // infeasible.
  static bool without_solution(const Outcome& o) {
    return o.model_status == kHighsModelStatusInfeasible || o.model_status == kHighsModelStatusUnbounded ||
           o.model_status == kHighsModelStatusUnboundedOrInfeasible ||
           (o.model_status == kHighsModelStatusObjectiveBound && !o.feasible());
  }

  // An LP run from the kept basis that ends infeasible or unbounded (or at
  // the cutoff without a point, or unsettled) is
  // solved again as a cold solve would be, in an instance loaded afresh,
  // whose answers (basis and rays included) are this solve's: whether HiGHS
  // leaves a basis and a certificate depends on the road it took (its
  // presolve settles many such models and leaves neither; a simplex run
  // from a basis may leave a basis without a ray), and even a cleared
  // instance holds the changed problem's entries in another order than a
  // fresh load. The kept instance stays as its warm run left it, for the
  // next re-solve to start from.
  // False when it did not run (no time left, or the problem did not load
  // afresh): the warm answer stands.
  bool solve_cold(Session& session, const Built& built) {
    const ParamValues& params = *params_;
    const double limit = params.get_double(param_info(ParamId::TimeLimit));
    const double left = limit - session.runtime();
    if (!(left > 0.0)) return false;
    auto fresh = std::make_shared<HighsInstance>();
    void* h = fresh->get();
    apply_log_options(h, session.env.params);
    std::string why;
    if (!pass(h, built, &session, why)) return false;
    apply_options(h, params, built);
    if (limit < kInfinity) Highs_setDoubleOptionValue(h, "time_limit", left);
    session.note(unsettled(outcome_) ? "No settled answer from the kept basis: solving again from scratch\n"
                                     : "No solution from the kept basis: solving again from scratch\n");
    cold_ = std::move(fresh);
    bool retried = false;  // options of the fresh instance alone
    reason_ = run_settled(h, outcome_, session, built, true, retried);
    return true;
  }

  // A MIP run with huge sides given as none settles the model only where
  // its answer holds them: a proven optimum that breaks one, or an
  // unbounded relaxation, says nothing of the model, and is refused; any
  // other point that breaks one is no solution.
  int refuse_unsettled(const Session& session, const Built& built, std::string& error) {
    const std::vector<DroppedSide> dropped = huge_sides(built);
    if (dropped.empty()) return 0;
    const HighsInt st = outcome_.model_status;
    if (st == kHighsModelStatusUnbounded || st == kHighsModelStatusUnboundedOrInfeasible) {
      error = huge_side_refusal(dropped.front(), built, kHighsHugeLimit,
                                "and the model is unbounded without such values");
      return ZMR_ERROR_INVALID_ARGUMENT;
    }
    if (!outcome_.feasible() ||
        outcome_.col_value.size() < static_cast<std::size_t>(built.problem.num_cols()))
      return 0;
    const std::vector<double>& x = outcome_.col_value;
    const double tol = session.env.params.get_double(param_info(ParamId::FeasibilityTol));
    const DroppedSide* d = broken_side(
        dropped, built, [&x](int j) -> long double { return x[static_cast<std::size_t>(j)]; }, tol);
    if (d == nullptr) return 0;
    if (st == kHighsModelStatusOptimal) {
      error = huge_side_refusal(*d, built, kHighsHugeLimit, "and the optimum without it breaks it");
      return ZMR_ERROR_INVALID_ARGUMENT;
    }
    outcome_.primal_status = kHighsSolutionStatusInfeasible;
    return 0;
  }

  // The instance whose run gave this solve's answers.
  const std::shared_ptr<HighsInstance>& answering() const { return cold_ != nullptr ? cold_ : highs_; }

  // A MIP changed since its last solve gets that solve's best solution as
  // its start where it still satisfies the model.
  void offer_previous(const Built& built) {
    std::vector<double> x = previous_point(built, last_cols_, last_x_);
    if (!satisfies(built, x, *params_)) return;
    Highs_setSolution(highs_->get(), x.data(), nullptr, nullptr, nullptr);
    if (session_ != nullptr) session_->note("Using the previous solution as a start\n");
  }

  std::shared_ptr<HighsInstance> highs_;
  Outcome outcome_;
  std::string reason_;
  const ParamValues* params_ = nullptr;
  Session* session_ = nullptr;
  double sign_ = 1.0;
  // The instance was kept from the model's last solve and holds its state.
  bool reused_ = false;
  // The last run was retried with other options.
  bool retried_ = false;
  // Whether this solve's run from the kept basis ended unsettled.
  bool unsettled_warm_ = false;
  // The parameters the instance's options were last set from, and whether
  // those of this solve (`options_from_`) are the same.
  std::unique_ptr<ParamValues> applied_;
  const ParamValues* options_from_ = nullptr;
  bool same_options_ = false;
  // The held column of each kept column since the last delta.
  std::vector<int> last_cols_;
  // This LP run started from the basis the instance kept.
  bool from_kept_ = false;
  // The instance of solve_cold(), until the solve ends.
  std::shared_ptr<HighsInstance> cold_;
  // The best point of the last solve of a MIP, for its next start.
  std::vector<double> last_x_;
  bool mip_ = false;
  // The status the proof settled the last run with where it differs from
  // HiGHS's, and whether that run stopped at the QP solver's cap.
  std::optional<int> verdict_;
  bool capped_ = false;
};

}  // namespace

std::unique_ptr<Engine> make_highs_engine() { return std::make_unique<HighsEngine>(); }

// Linked in: always there.
bool highs_available(std::string&) { return true; }

}  // namespace libzemlor::solve

using namespace libzemlor;

extern "C" {

ZMR_API void ZMRtest_unsettledruns(int n) { solve::g_test_unsettled.store(n < 0 ? 0 : n); }

}  // extern "C"
