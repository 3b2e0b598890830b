// One solve on SCIP: the parameters that have a SCIP counterpart, the log
// through SCIP's message handler, progress, MIPSOL callbacks and
// termination through an event handler, then statuses, solutions and the
// solution pool stored back into the model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "callback_data.h"
#include "engine.h"
#include "problem.h"

namespace libzemlor::scip {

bool available(std::string& why) { return api(why) != nullptr; }

namespace {

using solve::Built;
using solve::Session;

// Parameters passed to SCIP, beside the HiGHS table: each is set only when
// the user moved it from its default.
enum class How { Real, Int, Long, Signed };
struct Setting {
  const char* param;
  const char* scip;
  How how;
};
constexpr Setting kSettings[] = {
    {"TimeLimit", "limits/time", How::Real},
    {"NodeLimit", "limits/nodes", How::Long},
    {"SolutionLimit", "limits/solutions", How::Int},
    {"MIPGap", "limits/gap", How::Real},
    {"MIPGapAbs", "limits/absgap", How::Real},
    {"FeasibilityTol", "numerics/feastol", How::Real},
    {"OptimalityTol", "numerics/dualfeastol", How::Real},
    {"Seed", "randomization/randomseedshift", How::Int},
    {"Threads", "lp/threads", How::Int},
    {"BestObjStop", "limits/primal", How::Signed},
    {"BestBdStop", "limits/dual", How::Signed},
};

void apply_settings(const Instance& s, const ParamValues& pv, const Built& b) {
  const Api& a = s.api();
  for (const Setting& st : kSettings) {
    const ParamInfo& info = param_info(st.param);
    if (pv.is_default(info)) continue;
    const double v = info.type == ParamType::Int ? pv.get_int(info) : pv.get_double(info);
    if (std::fabs(v) >= kInfinity) continue;  // unlimited: SCIP's default too
    // A setting SCIP lacks or refuses leaves its default in place.
    switch (st.how) {
      case How::Real:
        a.SCIPsetRealParam(s.get(), st.scip, v);
        break;
      case How::Int:
        a.SCIPsetIntParam(s.get(), st.scip, static_cast<int>(std::min(v, 2e9)));
        break;
      case How::Long:
        a.SCIPsetLongintParam(s.get(), st.scip, static_cast<Longint>(std::min(v, 9e18)));
        break;
      case How::Signed:
        // The run minimises sign * objective.
        a.SCIPsetRealParam(s.get(), st.scip, b.sign * v);
        break;
    }
  }
  // Method and NodeMethod pick the LP algorithm at the root and in the
  // tree; SCIP's LP solver has no barrier of its own and falls back.
  constexpr struct {
    const char* param;
    const char* scip;
  } kAlgorithms[] = {{"Method", "lp/initalgorithm"}, {"NodeMethod", "lp/resolvealgorithm"}};
  for (const auto& alg : kAlgorithms) {
    const int v = pv.get_int(param_info(alg.param));
    if (v >= 0 && v <= 2) a.SCIPsetCharParam(s.get(), alg.scip, "pdb"[v]);
  }
  if (pv.get_int(param_info("Presolve")) == 0) a.SCIPsetIntParam(s.get(), "presolving/maxrounds", 0);
  // Cutoff: solutions no better than it are not wanted. The run minimises
  // sign * objective, so the limit is in that sense.
  const double cutoff = pv.get_double(param_info("Cutoff"));
  if (std::fabs(cutoff) < kInfinity) a.SCIPsetObjlimit(s.get(), b.sign * cutoff);
  // The pool keeps as many solutions as asked for.
  a.SCIPsetIntParam(s.get(), "limits/maxsol", std::max(1, pv.get_int(param_info("PoolSolutions"))));
  a.SCIPsetIntParam(s.get(), "display/verblevel", pv.get_int(param_info("OutputFlag")) != 0 ? 4 : 0);
}

// ---- log lines ----

void on_message(MessageHdlr* hdlr, FILE*, const char* msg) {
  const Api* a = &loaded_api();
  if (msg == nullptr) return;
  auto* session = static_cast<Session*>(a->SCIPmessagehdlrGetData(hdlr));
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
};

bool progress_due(Session& s) {
  double now = s.runtime();
  if (s.last_progress >= 0.0 && now - s.last_progress < 0.05) return false;
  s.last_progress = now;
  return true;
}

double model_bound(const Api& a, Scip* scip, double sign) {
  const double v = a.SCIPgetDualbound(scip);
  const double inf = a.SCIPinfinity(scip);
  if (v >= inf) return sign * kInfinity;
  if (v <= -inf) return -sign * kInfinity;
  return sign * v;
}

Retcode on_event(Scip* scip, EventHdlr* hdlr, Event* event, void*) {
  const Api* a = &loaded_api();
  auto* w = static_cast<Watch*>(a->SCIPeventhdlrGetData(hdlr));
  Session& s = w->session;
  const Built& b = w->built;
  try {
    const EventType type = a->SCIPeventGetType(event);
    s.node_count = static_cast<double>(a->SCIPgetNNodes(scip));
    const bool callbacks = s.model.callback != nullptr && s.progress_callbacks && b.is_mip;
    if ((type & (kEventBestSolFound | kEventPoorSolFound)) != 0) {
      Sol* sol = a->SCIPeventGetSol(event);
      ++s.solution_count;
      const double obj = b.sign * a->SCIPgetSolOrigObj(scip, sol);
      if ((type & kEventBestSolFound) != 0 || s.solution_count == 1) s.best_obj = obj;
      s.best_bound = model_bound(*a, scip, b.sign);
      if (callbacks && sol != nullptr) {
        s.flush_queued();
        std::vector<double> x(static_cast<std::size_t>(b.num_vars));
        for (int j = 0; j < b.num_vars; ++j) {
          x[static_cast<std::size_t>(j)] =
              a->SCIPgetSolVal(scip, sol, w->problem.cols[static_cast<std::size_t>(j)]);
        }
        s.solution = x;
        s.solution_obj = obj;
        s.last_candidate = std::move(x);
        s.invoke(ZMR_CB_MIPSOL);
        solve::check_lazy(s);
      }
    } else if ((type & kEventNodeFocused) != 0) {
      ++w->nodes;
      if (callbacks && progress_due(s)) {
        s.flush_queued();
        s.best_bound = model_bound(*a, scip, b.sign);
        s.invoke(ZMR_CB_MIP);
      }
    }
  } catch (...) {
    // Nothing may unwind through SCIP; a failure here stops the run.
    s.model.terminate_requested.store(true);
  }
  if (s.terminated() || s.restart) a->SCIPinterruptSolve(scip);
  return kOkay;
}

Retcode on_event_init(Scip* scip, EventHdlr* hdlr) {
  const Api* a = &loaded_api();
  return a->SCIPcatchEvent(scip, kEventBestSolFound | kEventPoorSolFound | kEventNodeFocused, hdlr, nullptr,
                           nullptr);
}

void watch(const Instance& s, Watch& w) {
  const Api& a = s.api();
  EventHdlr* hdlr = nullptr;
  check(a.SCIPincludeEventhdlrBasic(s.get(), &hdlr, "zemlor", "solutions, progress and termination", on_event,
                                    &w),
        "SCIPincludeEventhdlrBasic");
  check(a.SCIPsetEventhdlrInit(s.get(), hdlr, on_event_init), "SCIPsetEventhdlrInit");
}

// ---- MIP start ----

void pass_start(const Instance& s, const Model& m, const Built& b, const Problem& p) {
  static const int kStart = solve::attr_index("Start");
  auto it = m.st(Kind::Var).extra.find(kStart);
  if (it == m.st(Kind::Var).extra.end() || it->second.nums.empty()) return;
  std::vector<std::pair<int, double>> values;
  for (int j = 0; j < b.num_vars; ++j) {
    double v = it->second.num(static_cast<std::size_t>(j));
    if (v == kUndefined || std::fabs(v) >= kInfinity) continue;
    values.emplace_back(j, v);
  }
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

int map_status(int st, bool interrupted) {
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

struct PoolEntry {
  std::vector<double> x;
  double obj;
};

// The stored solutions, best first, within PoolSolutions, PoolGap and
// PoolGapAbs of the best.
std::vector<PoolEntry> pool(const Instance& s, const Built& b, const Problem& p, const ParamValues& pv) {
  const Api& a = s.api();
  std::vector<PoolEntry> out;
  const int n = a.SCIPgetNSols(s.get());
  Sol** sols = a.SCIPgetSols(s.get());
  if (n <= 0 || sols == nullptr) return out;
  const int keep = std::max(1, pv.get_int(param_info("PoolSolutions")));
  const double gap = pv.get_double(param_info("PoolGap")), gap_abs = pv.get_double(param_info("PoolGapAbs"));
  for (int k = 0; k < n && static_cast<int>(out.size()) < keep; ++k) {
    PoolEntry e;
    e.obj = b.sign * a.SCIPgetSolOrigObj(s.get(), sols[k]) + 0.0;
    if (!out.empty()) {
      // Distances in the minimised sense: worse solutions lie above.
      const double diff = b.sign * (e.obj - out.front().obj);
      if (diff > gap_abs) break;
      if (gap < kInfinity && diff > gap * std::max(std::fabs(out.front().obj), 1e-10)) break;
    }
    e.x.resize(static_cast<std::size_t>(b.num_vars));
    for (int j = 0; j < b.num_vars; ++j) {
      e.x[static_cast<std::size_t>(j)] =
          a.SCIPgetSolVal(s.get(), sols[k], p.cols[static_cast<std::size_t>(j)]);
    }
    out.push_back(std::move(e));
  }
  return out;
}

void store(Model& m, const Instance& s, const Built& b, const Problem& p, int status, double runtime,
           bool solved) {
  const Api& a = s.api();
  Results& r = m.results;
  r.clear();
  r.status = status;
  static const int kRuntime = solve::attr_index("Runtime"), kWork = solve::attr_index("Work"),
                   kIter = solve::attr_index("IterCount"), kBarIter = solve::attr_index("BarIterCount"),
                   kNodes = solve::attr_index("NodeCount"), kObjVal = solve::attr_index("ObjVal"),
                   kObjBound = solve::attr_index("ObjBound"), kObjBoundC = solve::attr_index("ObjBoundC"),
                   kPoolBound = solve::attr_index("PoolObjBound"), kPoolVal = solve::attr_index("PoolObjVal"),
                   kGap = solve::attr_index("MIPGap"), kX = solve::attr_index("X"),
                   kXn = solve::attr_index("Xn"), kSlack = solve::attr_index("Slack"),
                   kQCSlack = solve::attr_index("QCSlack"), kObjNVal = solve::attr_index("ObjNVal"),
                   kWin = solve::attr_index("ConcurrentWinMethod");
  r.scalar[kRuntime] = runtime;
  r.scalar[kWork] = runtime;
  r.scalar[kWin] = -1;
  // Stopped before the run: SCIP has no statistics to ask for yet.
  if (!solved) return;
  r.scalar[kIter] = static_cast<double>(std::max<Longint>(0, a.SCIPgetNLPIterations(s.get())));
  r.scalar[kBarIter] = 0;
  r.scalar[kNodes] =
      b.is_mip ? static_cast<double>(std::max<Longint>(0, a.SCIPgetNTotalNodes(s.get()))) : 0.0;
  // Solutions that do not beat the cutoff are not results.
  const bool verdict = status == ZMR_INFEASIBLE || status == ZMR_INF_OR_UNBD || status == ZMR_UNBOUNDED ||
                       status == ZMR_NUMERIC || status == ZMR_CUTOFF;
  std::vector<PoolEntry> sols = verdict ? std::vector<PoolEntry>{} : pool(s, b, p, m.env().params);
  if (!sols.empty()) {
    r.sol_count = static_cast<int>(sols.size());
    const std::vector<double>& x = sols.front().x;
    const double obj = sols.front().obj;
    r.scalar[kObjVal] = obj;
    std::vector<double> objs, xn;
    for (const PoolEntry& e : sols) {
      objs.push_back(e.obj);
      xn.insert(xn.end(), e.x.begin(), e.x.end());
    }
    r.element[kPoolVal] = std::move(objs);
    r.element[kXn] = std::move(xn);
    const int nc = b.num_constrs;
    std::vector<double> slack(static_cast<std::size_t>(nc));
    for (int i = 0; i < nc; ++i) {
      double act = 0.0;
      const libzemlor::StoredRow& row = m.rows[i];
      for (std::size_t k = 0; k < row.ind.size(); ++k)
        act += row.val[k] * x[static_cast<std::size_t>(row.ind[k])];
      slack[static_cast<std::size_t>(i)] = m.rhs[i] - act;
    }
    r.element[kSlack] = std::move(slack);
    std::vector<double> qcslack;
    for (int k = 0; k < m.st(Kind::QConstr).updated; ++k) {
      const QConstr& qc = m.qconstrs[k];
      qcslack.push_back(qc.rhs - solve::qconstr_activity(qc, x));
    }
    if (!qcslack.empty()) r.element[kQCSlack] = std::move(qcslack);
    r.element[kObjNVal] = solve::objective_values(m, x, obj);
    r.element[kX] = x;
  }
  const double bound = model_bound(a, s.get(), b.sign);
  if (std::fabs(bound) < kInfinity && !verdict) {
    r.scalar[kObjBound] = bound;
  } else if (status == ZMR_OPTIMAL && r.sol_count > 0) {
    r.scalar[kObjBound] = r.scalar[kObjVal];
  }
  if (r.scalar.count(kObjBound) != 0) {
    r.scalar[kObjBoundC] = r.scalar[kObjBound];
    r.scalar[kPoolBound] = r.scalar[kObjBound];
  }
  if (b.is_mip && r.sol_count > 0) {
    const double obj = r.scalar[kObjVal];
    auto it = r.scalar.find(kObjBound);
    double gap = kInfinity;
    if (it != r.scalar.end()) {
      const double diff = std::fabs(obj - it->second);
      gap = diff <= 1e-10 ? 0.0 : obj == 0.0 ? kInfinity : diff / std::fabs(obj);
    }
    r.scalar[kGap] = gap;
  }
  if (r.sol_count > 0) solve::store_quality(m, b);
}

// Whether the model has any solution at all, cutoff aside: SCIP reports a
// cutoff that no solution beats as infeasibility. The probe runs quietly
// and stops at the first solution.
bool feasible_without_cutoff(const Api& a, Model& m, const Built& built) {
  ParamValues pv = m.env().params;
  pv.set_double(param_info("Cutoff"), kInfinity);
  Problem problem;
  Instance scip(a);
  MessageHdlr* hdlr = nullptr;
  check(a.SCIPmessagehdlrCreate(&hdlr, 0, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
        "SCIPmessagehdlrCreate");
  Retcode rc = a.SCIPsetMessagehdlr(scip.get(), hdlr);
  a.SCIPmessagehdlrRelease(&hdlr);
  check(rc, "SCIPsetMessagehdlr");
  check(a.SCIPincludeDefaultPlugins(scip.get()), "SCIPincludeDefaultPlugins");
  if (!load(scip, m, built, problem).empty()) return false;
  apply_settings(scip, pv, built);
  a.SCIPsetIntParam(scip.get(), "limits/solutions", 1);
  a.SCIPsetIntParam(scip.get(), "display/verblevel", 0);
  check(a.SCIPsolve(scip.get()), "SCIPsolve");
  return a.SCIPgetNSols(scip.get()) > 0;
}

}  // namespace

int optimize(Model& m, const Built& built_in, Session& session) {
  std::string why;
  const Api* a = api(why);
  if (a == nullptr) return m.fail(built_in.scip_code, built_in.scip_refusal + " (" + why + ")");
  const ParamValues& pv = m.env().params;
  if (pv.get_int(param_info("PoolSearchMode")) == 2) {
    return m.fail(ZMR_ERROR_NOT_SUPPORTED,
                  "A systematic search for the k best solutions (PoolSearchMode 2) is not available");
  }
  Built built = built_in;
  session.built = &built;
  session.lazy_allowed = true;
  std::size_t lazy_added = 0;
  session.note("Solving with SCIP " + std::to_string(a->major) + "." + std::to_string(a->minor) + "." +
               std::to_string(a->tech) + "\n");
  while (true) {
    // What SCIP's plugins point to outlives the instance: SCIP calls them
    // while it frees itself.
    Problem problem;
    Watch w{*a, session, built, problem};
    NodeWatch nodes{session, built, problem, {}};
    Instance scip(*a);
    route_messages(scip, session);
    check(a->SCIPincludeDefaultPlugins(scip.get()), "SCIPincludeDefaultPlugins");
    std::string refusal = load(scip, m, built, problem);
    if (!refusal.empty()) return m.fail(ZMR_ERROR_NOT_SUPPORTED, refusal);
    apply_settings(scip, pv, built);
    watch(scip, w);
    if (m.callback != nullptr && built.is_mip) watch_nodes(scip, nodes);
    if (built.is_mip) pass_start(scip, m, built, problem);
    session.restart = false;
    if (session.progress_callbacks) session.invoke(ZMR_CB_POLLING);
    const bool solved = !session.terminated();
    if (solved) check(a->SCIPsolve(scip.get()), "SCIPsolve");
    if (!session.partial_line.empty()) {
      std::string rest;
      rest.swap(session.partial_line);
      session.log_line(rest + "\n");
    }
    session.flush_queued();
    if (session.restart && !session.terminated()) {
      // Candidates broke lazy constraints: solve again with them as rows.
      for (; lazy_added < session.lazy.size(); ++lazy_added) {
        const Session::LazyRow& row = session.lazy[lazy_added];
        double rhs = solve::to_highs_bound(row.rhs);
        built.problem.add_row(row.sense == '<' ? -solve::kHighsInf : rhs,
                              row.sense == '>' ? solve::kHighsInf : rhs, row.ind, row.val);
      }
      session.note("Restarting with " + std::to_string(session.lazy.size()) + " lazy constraints\n");
      continue;
    }
    int mapped = solved ? map_status(a->SCIPgetStatus(scip.get()), session.terminated()) : ZMR_INTERRUPTED;
    if (mapped == ZMR_INFEASIBLE && std::fabs(pv.get_double(param_info("Cutoff"))) < kInfinity &&
        feasible_without_cutoff(*a, m, built))
      mapped = ZMR_CUTOFF;
    store(m, scip, built, problem, mapped, session.runtime(), solved);
    return 0;
  }
}

}  // namespace libzemlor::scip
