// One solve on SCIP: the parameters that have a SCIP counterpart, the log
// through SCIP's message handler, progress, MIPSOL callbacks and
// termination through an event handler, then statuses, and the solutions,
// the solution pool and the statistics reported for the shared store.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "callback_data.h"
#include "console.h"
#include "zemlor_test.h"
#include "pool.h"
#include "problem.h"
#include "solve/engine.h"
#include "solve/optimality.h"
#include "solve/qp_proof.h"

namespace libzemlor::scip {

namespace {

using solve::Built;
using solve::Session;

// How a value passes to a SCIP parameter: the parameter's type.
enum class ScipValue { Real, Int, Long };

// SCIP's option table (tables/params_scip.def), keyed by parameter: a row
// that names no parameter fails to compile.
struct ScipOption {
  ParamId param;
  const char* option;
  ScipValue value;
};

constexpr ScipOption kScipOptions[] = {
#define ZMR_PARAM_SCIP(name, option, how) ScipOption{ParamId::name, option, ScipValue::how},
#include "params_scip.def"
};

void apply_settings(const Instance& s, const ParamValues& pv, double sign) {
  const Api& a = s.api();
  // The table's parameters, each set only when the user moved it from its
  // default.
  for (const ScipOption& row : kScipOptions) {
    const ParamInfo* info = &param_info(row.param);
    if (pv.is_default(*info)) continue;
    const double v = info->type == ParamType::Int ? pv.get_int(*info) : pv.get_double(*info);
    if (std::fabs(v) >= kInfinity) continue;  // unlimited: SCIP's default too
    const char* name = row.option;
    // A setting SCIP lacks or refuses leaves its default in place.
    switch (row.value) {
      case ScipValue::Real:
        a.SCIPsetRealParam(s.get(), name, v);
        break;
      case ScipValue::Int:
        a.SCIPsetIntParam(s.get(), name, static_cast<int>(std::min(v, 2e9)));
        break;
      case ScipValue::Long:
        a.SCIPsetLongintParam(s.get(), name, static_cast<Longint>(std::min(v, 9e18)));
        break;
    }
  }
  // Method and NodeMethod pick the LP algorithm at the root and in the
  // tree; SCIP's LP solver has no barrier of its own and falls back.
  constexpr struct {
    ParamId param;
    const char* scip;
  } kAlgorithms[] = {{ParamId::Method, "lp/initalgorithm"}, {ParamId::NodeMethod, "lp/resolvealgorithm"}};
  for (const auto& alg : kAlgorithms) {
    const int v = pv.get_int(param_info(alg.param));
    if (v >= 0 && v <= 2) a.SCIPsetCharParam(s.get(), alg.scip, "pdb"[v]);
  }
  if (pv.get_int(param_info(ParamId::Presolve)) == 0) a.SCIPsetIntParam(s.get(), "presolving/maxrounds", 0);
  // Cutoff: solutions worse than it are not wanted; one at its value
  // stands, as on HiGHS. SCIP reads the limit in the model's own sense and
  // takes only solutions better by its cutoff delta (up to 1e-4 relative),
  // so the limit gets room beyond that, and no more, for the pruning the
  // cutoff is there for; what the room lets through beyond the cutoff is
  // dropped with the results.
  const double cutoff = pv.get_double(param_info(ParamId::Cutoff));
  if (std::fabs(cutoff) < kInfinity) {
    a.SCIPsetObjlimit(s.get(), cutoff + sign * 2e-4 * std::max(1.0, std::fabs(cutoff)));
  }
  // The pool keeps as many solutions as asked for.
  a.SCIPsetIntParam(s.get(), "limits/maxsol", std::max(1, pv.get_int(param_info(ParamId::PoolSolutions))));
  a.SCIPsetIntParam(s.get(), "display/verblevel",
                    pv.get_int(param_info(ParamId::OutputFlag)) != 0 ? kVerbHigh : 0);
  // Progress lines come each DisplayInterval seconds (the event handler)
  // instead of each so many nodes; SCIP still shows each new incumbent.
  a.SCIPsetIntParam(s.get(), "display/freq", 2000000000);
}

// ---- log lines ----

void on_message(MessageHdlr* hdlr, FILE*, const char* msg) {
  const Api* a = &loaded_api();
  if (msg == nullptr) return;
  auto* session = static_cast<Session*>(a->SCIPmessagehdlrGetData(hdlr));
  ConsolePause pause;
  try {
    session->log_text(msg);
  } catch (...) {
    // Nothing may unwind through SCIP; a lost log line is harmless.
  }
}

void route_messages(const Instance& s, Session& session) {
  const Api& a = s.api();
  MessageHdlr* hdlr = nullptr;
  check(a.SCIPmessagehdlrCreate(&hdlr, 0, nullptr, 0, on_message, on_message, on_message, nullptr, &session),
        "SCIPmessagehdlrCreate");
  Retcode rc = a.SCIPsetMessagehdlr(s.get(), hdlr);
  // SCIP holds its own reference now.
  a.SCIPmessagehdlrRelease(&hdlr);
  check(rc, "SCIPsetMessagehdlr");
}

// ---- events: solutions, progress, termination ----

struct Watch {
  const Api& a;
  Session& session;
  const Built& built;
  const Problem& problem;
  Longint nodes = 0;
  // Progress lines: seconds between two, 0 without a log.
  double display_interval = 0.0;
  double last_line = -1.0;
  // A continuous convex QP: each new incumbent is held to the proof of an
  // optimum, and the first proved stops the run (SCIP's own bound may
  // never reach it, with free columns above all), with the duals that
  // proved it.
  const ParamValues* params = nullptr;
  bool prove = false;
  bool proved = false;
  // A direction of unbounded descent in a model with a point: the QP is
  // unbounded (sought once, at the first incumbent the proof refuses or
  // after the first hundred nodes without one).
  bool sought_descent = false;
  bool unbounded = false;
  std::vector<double> duals{};
  // Nodes searched since the last incumbent (or the start) without a
  // proof, and SCIP's LP iterations when it was found: SCIP's spatial
  // search on a convex QP whose columns have no bounds (or whose Hessian is
  // scaled far beyond its tolerances) may never close its gap nor find a
  // better point, so the run stops after kStallNodes of them or
  // kStallIterations LP iterations, its answer unproved (`stalled`).
  Longint since_best = 0;
  Longint iterations_at_best = 0;
  bool stalled = false;
  // The point proved, where Newton steps from the incumbent reached it
  // (empty: the incumbent itself), with its minimised objective.
  std::vector<double> x{};
  double objective = 0.0;
};

// Whether SCIP's new best solution, or a point Newton steps on its active
// set reach from it, is optimal by the library's proof.
// The nodes a proved-watched run (Watch::prove) may search after its last
// new incumbent, or from its start without one, before it stops unsettled:
// a convex QP that SCIP can close closes long before.
constexpr Longint kStallNodes = 2000;
// The LP iterations it may spend the same way: where a huge Hessian's
// outer approximation piles up thousands of cuts, each node costs a
// hundred iterations or more over a growing LP, and 2000 of them minutes.
constexpr Longint kStallIterations = 20000;
// The seconds it may run without a TimeLimit of the user's: a backstop for
// a loop inside SCIP that no event interrupts, far beyond what a run its
// other bounds end takes.
constexpr double kStallSeconds = 30.0;

bool incumbent_proved(const Api& a, Scip* scip, Sol* sol, Watch& w) {
  const Built& b = w.built;
  std::vector<double> x(w.problem.cols.size());
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = a.SCIPgetSolVal(scip, sol, w.problem.cols[j]);
  x.resize(static_cast<std::size_t>(b.problem.num_cols()));
  const std::vector<double> incumbent = x;
  if (!solve::polished_proved(w.session, b, *w.params, x, w.objective, w.duals)) return false;
  if (x != incumbent) w.x = std::move(x);
  return true;
}

// A progress line when DisplayInterval seconds have passed since the last.
void show_progress(const Api& a, Scip* scip, Watch& w) {
  if (w.display_interval <= 0.0) return;
  const double now = w.session.runtime();
  if (w.last_line >= 0.0 && now - w.last_line < w.display_interval) return;
  w.last_line = now;
  a.SCIPprintDisplayLine(scip, nullptr, kVerbHigh, 1);
}

// SCIP's bound, in the model's sense like every objective value it reports.
double model_bound(const Api& a, Scip* scip) {
  const double v = a.SCIPgetDualbound(scip);
  const double inf = a.SCIPinfinity(scip);
  if (v >= inf) return kInfinity;
  if (v <= -inf) return -kInfinity;
  return v;
}

// Whether `sol` is a solution of the model, not only of what SCIP got: it
// holds every huge side given to SCIP as none.
bool holds_dropped(const Api& a, Scip* scip, Sol* sol, const Problem& p, const Built& b,
                   const ParamValues& pv) {
  return p.dropped.empty() ||
         broken_side(a, scip, sol, p, b, pv.get_double(param_info(ParamId::FeasibilityTol))) == nullptr;
}

// SCIP refuses a stop while it sets up the solve (a solution found by
// presolving reported then) with two error lines; the next event, at the
// first node, stops it instead.
void interrupt(const Api& a, Scip* scip) {
  if (a.SCIPgetStage(scip) != kStageInitSolve) a.SCIPinterruptSolve(scip);
}

Retcode on_event(Scip* scip, EventHdlr* hdlr, Event* event, void*) {
  const Api* a = &loaded_api();
  auto* w = static_cast<Watch*>(a->SCIPeventhdlrGetData(hdlr));
  Session& s = w->session;
  const Built& b = w->built;
  try {
    // Our own code runs here: console text is its own (SCIP's comes after).
    ConsolePause pause;
    const EventType type = a->SCIPeventGetType(event);
    s.node_count = static_cast<double>(a->SCIPgetNNodes(scip));
    const bool callbacks = s.model.callback != nullptr && s.progress_callbacks && b.is_mip;
    if ((type & (kEventBestSolFound | kEventPoorSolFound)) != 0 &&
        holds_dropped(*a, scip, a->SCIPeventGetSol(event), w->problem, b, s.model.env().params)) {
      Sol* sol = a->SCIPeventGetSol(event);
      ++s.solution_count;
      const double obj = a->SCIPgetSolOrigObj(scip, sol);
      if ((type & kEventBestSolFound) != 0 || s.solution_count == 1) s.best_obj = obj;
      s.best_bound = model_bound(*a, scip);
      if (w->prove && !w->proved && (type & kEventBestSolFound) != 0 && sol != nullptr && !s.terminated()) {
        w->since_best = 0;
        w->iterations_at_best = a->SCIPgetNLPIterations(scip);
        w->proved = incumbent_proved(*a, scip, sol, *w);
        if (!w->proved && !w->sought_descent) {
          w->sought_descent = true;
          w->unbounded = solve::unbounded_proved(s, b, *w->params, true);
        }
      }
      if (callbacks && sol != nullptr) {
        std::vector<double> x(static_cast<std::size_t>(b.num_vars));
        for (int j = 0; j < b.num_vars; ++j) {
          x[static_cast<std::size_t>(j)] =
              a->SCIPgetSolVal(scip, sol, w->problem.cols[static_cast<std::size_t>(j)]);
        }
        show_solution(s, std::move(x), obj);
      }
    } else if ((type & kEventLpSolved) != 0) {
      // A root (or node) whose cuts pile up may spend minutes before the
      // next node: its LPs count towards the stall bound too.
      if (w->prove && !w->proved && !w->unbounded &&
          a->SCIPgetNLPIterations(scip) - w->iterations_at_best >= kStallIterations)
        w->stalled = true;
    } else if ((type & kEventNodeFocused) != 0) {
      ++w->nodes;
      if (w->prove && !w->proved && !w->sought_descent && w->nodes >= 100 && !s.terminated()) {
        w->sought_descent = true;
        w->unbounded = solve::unbounded_proved(s, b, *w->params, false);
      }
      if (w->prove && !w->proved && !w->unbounded &&
          (++w->since_best >= kStallNodes ||
           a->SCIPgetNLPIterations(scip) - w->iterations_at_best >= kStallIterations))
        w->stalled = true;
      show_progress(*a, scip, *w);
      if (callbacks && solve::progress_due(s)) {
        s.flush_queued();
        s.best_bound = model_bound(*a, scip);
        // What the MIP callback may ask for beyond the session's own counts.
        Session::Progress progress;
        progress.nodes = s.node_count;
        progress.lp_iterations = static_cast<double>(std::max<Longint>(0, a->SCIPgetNLPIterations(scip)));
        progress.cuts = a->SCIPgetNCutsApplied(scip);
        s.progress = &progress;
        s.invoke(ZMR_CB_MIP);
        s.progress = nullptr;
        // A solution posted at MIPSOL waits for this point too: SCIP takes
        // no new solution while it reports one.
        try_user_solution(*a, scip, w->problem, s);
      }
    }
  } catch (...) {
    // Nothing may unwind through SCIP; a failure here stops the run.
    s.progress = nullptr;
    s.model.terminate_requested.store(true);
  }
  if (s.terminated() || s.restart || w->proved || w->unbounded || w->stalled) interrupt(*a, scip);
  return kOkay;
}

Retcode on_event_init(Scip* scip, EventHdlr* hdlr) {
  const Api* a = &loaded_api();
  const auto* w = static_cast<const Watch*>(a->SCIPeventhdlrGetData(hdlr));
  // Each LP solved matters only to the stall bound of a proved-watched run.
  const EventType lps = w != nullptr && w->prove ? kEventLpSolved : 0;
  return a->SCIPcatchEvent(scip, kEventBestSolFound | kEventPoorSolFound | kEventNodeFocused | lps, hdlr,
                           nullptr, nullptr);
}

void watch(const Instance& s, Watch& w) {
  const Api& a = s.api();
  EventHdlr* hdlr = nullptr;
  check(a.SCIPincludeEventhdlrBasic(s.get(), &hdlr, "zemlor", "solutions, progress and termination", on_event,
                                    &w),
        "SCIPincludeEventhdlrBasic");
  check(a.SCIPsetEventhdlrInit(s.get(), hdlr, on_event_init), "SCIPsetEventhdlrInit");
}

}  // namespace

void show_solution(Session& s, std::vector<double> x, double obj) {
  ConsolePause pause;
  s.flush_queued();
  s.solution = x;
  s.solution_obj = obj;
  s.last_candidate = std::move(x);
  s.invoke(ZMR_CB_MIPSOL);
  solve::check_lazy(s);
}

namespace {

// ---- MIP start ----

void pass_start(const Instance& s, const std::vector<std::pair<int, double>>& values, const Problem& p) {
  if (values.empty()) return;
  const Api& a = s.api();
  Sol* sol = nullptr;
  check(a.SCIPcreateOrigSol(s.get(), &sol, nullptr), "SCIPcreateOrigSol");
  for (const auto& [j, v] : values) a.SCIPsetSolVal(s.get(), sol, p.cols[static_cast<std::size_t>(j)], v);
  // SCIP checks the start and frees it; a rejected start costs nothing.
  Bool stored = 0;
  check(a.SCIPaddSolFree(s.get(), &sol, &stored), "SCIPaddSolFree");
}

// ---- results ----

int scip_status(int st, bool interrupted) {
  switch (st) {
    case kStatusOptimal:
    case kStatusGapLimit:
      return ZMR_OPTIMAL;
    case kStatusInfeasible:
      return ZMR_INFEASIBLE;
    case kStatusUnbounded:
      return ZMR_UNBOUNDED;
    case kStatusInfOrUnbd:
      return ZMR_INF_OR_UNBD;
    case kStatusUserInterrupt:
      return ZMR_INTERRUPTED;
    case kStatusNodeLimit:
    case kStatusTotalNodeLimit:
    case kStatusStallNodeLimit:
      return ZMR_NODE_LIMIT;
    case kStatusTimeLimit:
      return ZMR_TIME_LIMIT;
    case kStatusMemLimit:
      return ZMR_MEM_LIMIT;
    case kStatusPrimalLimit:
    case kStatusDualLimit:
      return ZMR_USER_OBJ_LIMIT;
    case kStatusSolLimit:
    case kStatusBestSolLimit:
      return ZMR_SOLUTION_LIMIT;
    default:
      return interrupted ? ZMR_INTERRUPTED : ZMR_NUMERIC;
  }
}

// The model's objective at SCIP's solution `sol`, summed from the values
// it reports: SCIP's own value of a solution drifts from its point where a
// huge cost meets a value it rounds (a cost of 1e14 moved a QCP's
// objective from -23.33 to -23.25 at the same point), and the value
// reported is the point's own.
double point_objective(const Api& a, Scip* scip, Sol* sol, const Problem& p, const Built& b) {
  const auto n = static_cast<std::size_t>(b.problem.num_cols());
  if (p.cols.size() < n) return a.SCIPgetSolOrigObj(scip, sol) + 0.0;
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = a.SCIPgetSolVal(scip, sol, p.cols[j]);
  double magnitude = 0.0;
  return b.sign * solve::objective_at(b, x, magnitude) + 0.0;  // no negative zero
}

// The solutions SCIP stored (best first), or those a pool search kept,
// within PoolSolutions, PoolGap and PoolGapAbs of the best.
std::vector<PoolEntry> pool(const Instance& s, const Built& b, const Problem& p, const ParamValues& pv,
                            const PoolSearch* search) {
  const Api& a = s.api();
  std::vector<PoolEntry> out;
  if (search != nullptr) {
    out = search->kept();
  } else {
    const int n = a.SCIPgetNSols(s.get());
    Sol** sols = a.SCIPgetSols(s.get());
    const int keep = std::max(1, pv.get_int(param_info(ParamId::PoolSolutions)));
    for (int k = 0; k < n && static_cast<int>(out.size()) < keep && sols != nullptr; ++k) {
      if (!holds_dropped(a, s.get(), sols[k], p, b, pv)) continue;
      PoolEntry e;
      e.obj = point_objective(a, s.get(), sols[k], p, b);
      e.x.resize(static_cast<std::size_t>(b.num_vars));
      for (int j = 0; j < b.num_vars; ++j) {
        e.x[static_cast<std::size_t>(j)] =
            a.SCIPgetSolVal(s.get(), sols[k], p.cols[static_cast<std::size_t>(j)]);
      }
      out.push_back(std::move(e));
    }
  }
  return within_pool_limits(std::move(out), pv, b.sign);
}

// What a finished run found: statistics, the pool (best first) and the bound.
void report(const Instance& s, const Built& b, const Problem& p, const ParamValues& pv, int status,
            const PoolSearch* search, solve::RunReport& out) {
  const Api& a = s.api();
  out.iterations = static_cast<double>(std::max<Longint>(0, a.SCIPgetNLPIterations(s.get())));
  out.barrier_iterations = 0;
  out.nodes = static_cast<double>(std::max<Longint>(0, a.SCIPgetNTotalNodes(s.get())));
  // Solutions that do not beat the cutoff are not results.
  const bool verdict = status == ZMR_INFEASIBLE || status == ZMR_INF_OR_UNBD || status == ZMR_UNBOUNDED ||
                       status == ZMR_NUMERIC || status == ZMR_CUTOFF;
  if (!verdict) {
    for (PoolEntry& e : pool(s, b, p, pv, search)) out.solutions.push_back({std::move(e.x), e.obj});
  }
  const double bound = model_bound(a, s.get());
  const bool finite = std::fabs(bound) < kInfinity && !verdict;
  if (search != nullptr) {
    // SCIP holds no incumbent: a finished search proved its best, and a
    // stopped one leaves its open nodes' bound beside the best found.
    if (status == ZMR_OPTIMAL) {
      out.pool_bound = search->finished_pool_bound();
    } else if (finite) {
      out.pool_bound = bound;
      const bool better = !out.solutions.empty() && b.sign * out.solutions.front().objective < b.sign * bound;
      out.bound = better ? out.solutions.front().objective : bound;
    }
  } else if (finite) {
    out.bound = bound;
  }
}

// Solves still to fail, with the return code, set by ZMRtest_scipfailures:
// no small model makes SCIP itself fail reliably. A negative count fails
// solves that ran first, as SCIP fails when its LP breaks down late.
std::atomic<int> g_test_failures{0};
std::atomic<Retcode> g_test_failure_code{kOkay};

// Models still to reach SCIP with a wrong cost, set by
// ZMRtest_scipwrongcosts: a wrong answer planted where no small model
// makes SCIP give one.
std::atomic<int> g_test_wrong_costs{0};

bool take_test_wrong_cost() {
  int n = g_test_wrong_costs.load();
  while (n > 0 && !g_test_wrong_costs.compare_exchange_weak(n, n - 1)) {}
  return n > 0;
}

Retcode solve_or_test_failure(const Api& a, Scip* scip) {
  int n = g_test_failures.load();
  while (n != 0 && !g_test_failures.compare_exchange_weak(n, n > 0 ? n - 1 : n + 1)) {}
  if (n == 0) return a.SCIPsolve(scip);
  if (n < 0) a.SCIPsolve(scip);
  return g_test_failure_code.load();
}

// What a SCIP call's failure is to the caller: its own message, and a code
// that says what went wrong rather than "not supported".
int failure_code(const Failure& f) {
  switch (f.retcode) {
    case kNoMemory:
      return ZMR_ERROR_OUT_OF_MEMORY;
    case kLpError:
      return ZMR_ERROR_NUMERIC;
    default:
      return ZMR_ERROR_INTERNAL;
  }
}

class ScipEngine final : public solve::Engine {
 public:
  solve::EngineId id() const override { return solve::EngineId::Scip; }

  // The session outlives the engine (optimize makes it first).
  ~ScipEngine() override {
    std::optional<ConsoleScope> console;
    if (a_ != nullptr && session_ != nullptr) console.emplace(*a_, *session_);
    drop();
  }

  int load(Session& session, const Built& built, std::string& error) override {
    // Looked up once: a restart keeps the engine the solve started with.
    std::string why;
    if (a_ == nullptr) a_ = api(why);
    if (a_ == nullptr) {
      error = "The SCIP engine is not available (" + why + ")";
      return ZMR_ERROR_NOT_SUPPORTED;
    }
    session_ = &session;
    Model& m = session.model;
    if (!noted_) {
      session.note("Solving with SCIP " + std::to_string(a_->major) + "." + std::to_string(a_->minor) + "." +
                   std::to_string(a_->tech) + "\n");
      noted_ = true;
    }
    ConsoleScope console(*a_, session);
    return guarded(error, [&]() -> int {
      drop();
      // What SCIP's plugins point to outlives the instance: SCIP calls them
      // while it frees itself.
      problem_ = std::make_unique<Problem>();
      watch_ = std::make_unique<Watch>(Watch{*a_, session, built, *problem_});
      if (m.env().params.get_int(param_info(ParamId::OutputFlag)) != 0) {
        watch_->display_interval = m.env().params.get_int(param_info(ParamId::DisplayInterval));
      }
      nodes_ = std::make_unique<NodeWatch>(NodeWatch{session, built, *problem_, {}, {}});
      scip_ = std::make_unique<Instance>(*a_);
      route_messages(*scip_, session);
      check(a_->SCIPincludeDefaultPlugins(scip_->get()), "SCIPincludeDefaultPlugins");
      const Built* given = &built;
      if (built.problem.num_cols() > 0 && take_test_wrong_cost()) {
        planted_ = std::make_unique<Built>(built);
        planted_->problem.col_cost[0] += 1.0;
        given = planted_.get();
      }
      std::string refusal = scip::load(*scip_, *built.source, *given, *problem_);
      if (!refusal.empty()) {
        error = refusal;
        return ZMR_ERROR_NOT_SUPPORTED;
      }
      watch(*scip_, *watch_);
      if (m.callback != nullptr && built.is_mip) watch_nodes(*scip_, *nodes_);
      if (built.is_mip && m.env().params.get_int(param_info(ParamId::PoolSearchMode)) == 2) {
        search_ = std::make_unique<PoolSearch>(session, built, *problem_);
        // SCIP's own SOS constraints split a node only while they are
        // broken: among continuous variables alone the search could not
        // reach the other ways of meeting them.
        if (search_->keyed_by_values() && !built.native_sos.empty()) {
          error =
              "A systematic search for the best solutions (PoolSearchMode 2) needs integer variables "
              "when SOS constraints hold variables without finite bounds";
          return ZMR_ERROR_NOT_SUPPORTED;
        }
        // Its search runs on what SCIP got: with a side given as none it
        // might search for ever, beyond the side, for solutions it never keeps.
        if (!problem_->dropped.empty()) {
          error = huge_side_refusal(problem_->dropped.front(), built,
                                    "and a systematic search for the best solutions (PoolSearchMode 2) "
                                    "cannot run without it");
          return ZMR_ERROR_INVALID_ARGUMENT;
        }
        search_->include(*scip_);
      }
      return 0;
    });
  }

  void apply(const ParamValues& params, const Built& built) override {
    sign_ = built.sign;
    watch_->params = &params;
    watch_->prove = solve::proof_applies(built) && !solve::proving_now();
    // SCIP prints its refusal of a value out of its range as an error.
    ConsoleScope console(*a_, *session_);
    apply_settings(*scip_, params, built.sign);
    // SCIP may loop inside a node where no event comes (at a Hessian of
    // 1e14, an LP relaxation it finds unbounded over and over): without a
    // TimeLimit of the user's, a proved-watched run also stalls after
    // kStallSeconds, its answer unsettled like at its other stall bounds.
    const bool no_limit = !(params.get_double(param_info(ParamId::TimeLimit)) < kInfinity);
    capped_time_ = watch_->prove && no_limit;
    if (no_limit)
      check(a_->SCIPsetRealParam(scip_->get(), "limits/time", capped_time_ ? kStallSeconds : 1e20),
            "SCIPsetRealParam");
    if (search_ != nullptr) search_->settle(*scip_);
  }

  void start(const Model&, const Built& built, const std::vector<std::pair<int, double>>& values) override {
    ConsoleScope console(*a_, *session_);
    if (built.is_mip) pass_start(*scip_, values, *problem_);
  }

  int run(Session& session, const Built& built, std::string& error) override {
    if (session.progress_callbacks) session.invoke(ZMR_CB_POLLING);
    solved_ = !session.terminated();
    failed_numerically_ = false;
    verdict_.reset();
    watch_->proved = false;
    watch_->x.clear();
    watch_->sought_descent = false;
    watch_->unbounded = false;
    watch_->since_best = 0;
    watch_->iterations_at_best = 0;
    watch_->stalled = false;
    int rc = 0;
    if (solved_) {
      ConsoleScope console(*a_, session);
      rc = guarded(error, [&]() -> int {
        check(solve_or_test_failure(*a_, scip_->get()), "SCIPsolve");
        return 0;
      });
      // SCIP's LP broke down beyond its own recoveries: the solutions it
      // had found stand, with the bound it reached, in a run that could not
      // prove them optimal. Without one the failure is the answer.
      failed_numerically_ = rc == ZMR_ERROR_NUMERIC && has_solution();
      if (rc == 0 && !session.restart) rc = refuse_unsettled(session, built, error);
      if (rc == 0 && session.restart) keep_bound_for_restart(session);
      if (failed_numerically_) {
        session.note("SCIP stopped on a numerical failure (" + error + "); its best solution is kept\n");
        error.clear();
        rc = 0;
      }
      if (capped_time_ && a_->SCIPgetStatus(scip_->get()) == kStatusTimeLimit && !watch_->proved &&
          !watch_->unbounded)
        watch_->stalled = true;
      if (watch_->stalled && !watch_->proved && !watch_->unbounded) {
        session.note(solve::format(
            "SCIP searched %d nodes without an incumbent proved optimal: its answer is unsettled\n",
            static_cast<int>(watch_->since_best)));
      }
    }
    session.end_run_log();
    return rc;
  }

  int status(const ParamValues&, const Built&, bool interrupted) override {
    if (verdict_) return verdict_->status;
    if (!solved_) return ZMR_INTERRUPTED;
    // Stopped by the proof of its incumbent, not by the user.
    if (watch_->proved) return ZMR_OPTIMAL;
    if (watch_->unbounded) return ZMR_UNBOUNDED;
    const int st = a_->SCIPgetStatus(scip_->get());
    // Stopped by its stall bound: a cap of the library's, not the user's.
    if (watch_->stalled && (st == kStatusUserInterrupt || st == kStatusTimeLimit) && !interrupted)
      return ZMR_NODE_LIMIT;
    if (failed_numerically_) return ZMR_SUBOPTIMAL;
    if (search_ == nullptr) return scip_status(st, interrupted);
    // SCIP accepted no solution: a search through the whole tree ends
    // "infeasible", and then its best is proven.
    if (search_->solution_limit_hit()) return ZMR_SOLUTION_LIMIT;
    if (st == kStatusInfeasible || st == kStatusOptimal) {
      return search_->found() > 0 ? ZMR_OPTIMAL : ZMR_INFEASIBLE;
    }
    return scip_status(st, interrupted);
  }

  void report(Session& session, const Built& built, int status, solve::RunReport& out) override {
    // Stopped before the run: SCIP has no statistics to ask for yet.
    out.ran = solved_;
    if (!solved_) return;
    {
      ConsoleScope console(*a_, session);
      scip::report(*scip_, built, *problem_, session.model.env().params, status, search_.get(), out);
    }
    use_earlier_bound(built, session, status, out);
    if (verdict_) {
      solve::report_verdict(built, *verdict_, out);
      // A proved optimum's duals: the proof's own, or those that proved the
      // incumbent during the run.
      const std::vector<double>& y = verdict_->own_duals ? verdict_->row_dual : watch_->duals;
      std::vector<double> x;
      double objective = 0.0;
      if (verdict_->status == ZMR_OPTIMAL && (verdict_->own_duals || watch_->proved) &&
          solution(x, objective))
        solve::report_duals(built, x, y, out);
    }
    // SCIP's own log ends "infeasible": it was shown every solution and
    // accepted none.
    if (search_ != nullptr) {
      session.note("Pool search found " + std::to_string(search_->found()) + " solutions and kept " +
                   std::to_string(out.solutions.size()) + "\n");
    }
  }

  bool solution(std::vector<double>& x, double& objective) override {
    if (!solved_) return false;
    if (verdict_ && !verdict_->keep_point) return false;
    if (verdict_ && !verdict_->x.empty()) {
      x = verdict_->x;
      objective = sign_ * verdict_->objective + 0.0;
      return true;
    }
    if (search_ != nullptr) {
      // SCIP itself accepted none: the search's best is the first kept.
      std::vector<PoolEntry> kept = search_->kept();
      if (kept.empty()) return false;
      std::sort(kept.begin(), kept.end(),
                [this](const PoolEntry& a, const PoolEntry& b) { return sign_ * a.obj < sign_ * b.obj; });
      x = std::move(kept.front().x);
      objective = kept.front().obj;
      return true;
    }
    Sol* best = best_of_model(watch_->built);
    if (best == nullptr) return false;
    x.resize(problem_->cols.size());
    for (std::size_t j = 0; j < x.size(); ++j)
      x[j] = a_->SCIPgetSolVal(scip_->get(), best, problem_->cols[j]);
    objective = point_objective(*a_, scip_->get(), best, *problem_, watch_->built);
    return true;
  }

  bool answer(const ParamValues& params, const Built& built, bool interrupted,
              solve::QpAnswer& out) override {
    if (!solved_ || search_ != nullptr) return false;
    out.status = status(params, built, interrupted);
    double objective = 0.0;
    out.has_x =
        solution(out.x, objective) && out.x.size() >= static_cast<std::size_t>(built.problem.num_cols());
    out.x.resize(static_cast<std::size_t>(built.problem.num_cols()));
    out.objective = built.sign * objective;
    if (watch_->proved && !watch_->x.empty()) {
      out.x = watch_->x;
      out.objective = watch_->objective;
    }
    // The duals that proved the incumbent during the run.
    out.has_duals = watch_->proved;
    if (out.has_duals) out.row_dual = watch_->duals;
    if (out.status == ZMR_NODE_LIMIT && watch_->stalled) {
      out.capped = true;
      out.cap = static_cast<long>(watch_->since_best);
    }
    return true;
  }

  void settle(const Built&, const solve::Verdict& verdict) override {
    verdict_ = verdict;
    // The point the proof of the incumbent reached stands for SCIP's.
    if (verdict.status == ZMR_OPTIMAL && verdict.x.empty() && !watch_->x.empty()) {
      verdict_->x = watch_->x;
      verdict_->objective = watch_->objective;
    }
  }

  std::string reason() const override { return verdict_ ? verdict_->why : std::string(); }

  // SCIP's presolved problem is its own transformed one, in SCIP's terms.
  int presolve(const Built&, solve::Problem&, double&, std::string&) override { return solve::kNotOffered; }

 private:
  // Runs `body`; a failed SCIP call becomes its code with SCIP's message.
  template <class Body>
  static int guarded(std::string& error, Body&& body) {
    try {
      return body();
    } catch (const Failure& f) {
      error = f.what();
      return failure_code(f);
    }
  }

  // A restart only adds lazy rows: the bound a run reached before it
  // holds for the grown problem too. Kept for this solve's session only.
  void keep_bound_for_restart(const Session& session) {
    const double bound = model_bound(*a_, scip_->get());
    if (!(std::fabs(bound) < kInfinity)) return;
    const bool same = bound_session_ == &session && bound_start_ == session.start;
    if (!same || sign_ * bound > sign_ * earlier_bound_) earlier_bound_ = bound;
    bound_session_ = &session;
    bound_start_ = session.start;
  }

  // The last run, stopped soon after a restart, may have no bound of its own
  // or a weaker one than an earlier run reached.
  void use_earlier_bound(const Built& built, const Session& session, int st, solve::RunReport& out) {
    if (bound_session_ != &session || bound_start_ != session.start) return;
    bound_session_ = nullptr;
    if (st == ZMR_OPTIMAL || st == ZMR_INFEASIBLE || st == ZMR_INF_OR_UNBD || st == ZMR_UNBOUNDED ||
        st == ZMR_NUMERIC || st == ZMR_CUTOFF) {
      return;
    }
    if (out.bound && built.sign * *out.bound >= built.sign * earlier_bound_) return;
    // A pool search keeps the pool's own bound; otherwise it is the objective's.
    if (search_ != nullptr && !out.pool_bound && out.bound) out.pool_bound = out.bound;
    if (search_ == nullptr) out.pool_bound = earlier_bound_;
    out.bound = earlier_bound_;
    // The gap is then the one of the objective and this bound.
    out.gap.reset();
  }

  // SCIP's best solution that holds the sides it got as none.
  Sol* best_of_model(const Built& built) const {
    Sol* best = a_->SCIPgetBestSol(scip_->get());
    if (best == nullptr || problem_->dropped.empty()) return best;
    const ParamValues& pv = session_->model.env().params;
    const int n = a_->SCIPgetNSols(scip_->get());
    Sol** sols = a_->SCIPgetSols(scip_->get());
    for (int k = 0; k < n && sols != nullptr; ++k) {
      if (holds_dropped(*a_, scip_->get(), sols[k], *problem_, built, pv)) return sols[k];
    }
    return nullptr;
  }

  // A run on a model with huge sides given as none settles the model only
  // where its answer holds them: a proven optimum that breaks one, or an
  // unbounded relaxation, says nothing of the model, and is refused.
  int refuse_unsettled(const Session& session, const Built& built, std::string& error) const {
    if (problem_->dropped.empty()) return 0;
    const int st = a_->SCIPgetStatus(scip_->get());
    if (st == kStatusUnbounded || st == kStatusInfOrUnbd) {
      error = huge_side_refusal(problem_->dropped.front(), built,
                                "and the model is unbounded without such values");
      return ZMR_ERROR_INVALID_ARGUMENT;
    }
    if (st != kStatusOptimal && st != kStatusGapLimit) return 0;
    Sol* best = a_->SCIPgetBestSol(scip_->get());
    if (best == nullptr) return 0;
    const double tol = session.model.env().params.get_double(param_info(ParamId::FeasibilityTol));
    if (const DroppedSide* d = broken_side(*a_, scip_->get(), best, *problem_, built, tol)) {
      error = huge_side_refusal(*d, built, "and the optimum without it breaks it");
      return ZMR_ERROR_INVALID_ARGUMENT;
    }
    return 0;
  }

  bool has_solution() const {
    return search_ != nullptr ? search_->found() > 0 : best_of_model(watch_->built) != nullptr;
  }

  // The instance goes first: it calls into the plugins' data as it frees.
  void drop() {
    scip_.reset();
    search_.reset();
    nodes_.reset();
    watch_.reset();
    problem_.reset();
  }

  const Api* a_ = nullptr;
  double sign_ = 1.0;
  Session* session_ = nullptr;
  bool noted_ = false;
  bool solved_ = false;
  bool failed_numerically_ = false;
  // The proof's verdict on the last run's answer (a continuous convex QP).
  std::optional<solve::Verdict> verdict_;
  // The tightest bound of the runs before a restart, and the solve (its
  // session) they belong to.
  double earlier_bound_ = 0.0;
  const Session* bound_session_ = nullptr;
  std::chrono::steady_clock::time_point bound_start_;
  std::unique_ptr<Problem> problem_;
  // The model with a wrong cost that SCIP was given instead (a test's).
  std::unique_ptr<Built> planted_;
  std::unique_ptr<Watch> watch_;
  std::unique_ptr<NodeWatch> nodes_;
  // The last apply() gave SCIP the stall bound's time limit.
  bool capped_time_ = false;
  std::unique_ptr<PoolSearch> search_;
  std::unique_ptr<Instance> scip_;
};

}  // namespace

}  // namespace libzemlor::scip

namespace libzemlor::solve {

std::unique_ptr<Engine> make_scip_engine() { return std::make_unique<scip::ScipEngine>(); }

bool scip_available(std::string& why) { return scip::api(why) != nullptr; }

}  // namespace libzemlor::solve

extern "C" ZMR_API void ZMRtest_scipwrongcosts(int n) {
  libzemlor::scip::g_test_wrong_costs.store(n < 0 ? 0 : n);
}

extern "C" ZMR_API void ZMRtest_scipfailures(int n, int retcode) {
  libzemlor::scip::g_test_failure_code.store(retcode);
  libzemlor::scip::g_test_failures.store(n);
}
