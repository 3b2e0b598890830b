// The solution pool on SCIP: the filter of kept solutions, and the
// systematic search for the best PoolSolutions solutions (PoolSearchMode 2)
// through a constraint handler that records every candidate and accepts
// none.
#include "pool.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace libzemlor::scip {

using solve::Built;
using solve::Session;

std::vector<PoolEntry> within_pool_limits(std::vector<PoolEntry> sorted, const ParamValues& pv, double sign) {
  const std::size_t keep =
      static_cast<std::size_t>(std::max(1, pv.get_int(param_info(ParamId::PoolSolutions))));
  const double gap = pv.get_double(param_info(ParamId::PoolGap)),
               gap_abs = pv.get_double(param_info(ParamId::PoolGapAbs));
  std::size_t n = 0;
  for (; n < sorted.size() && n < keep; ++n) {
    if (n == 0) continue;
    // Distances in the minimised sense: worse solutions lie above.
    const double diff = sign * (sorted[n].obj - sorted.front().obj);
    if (diff > gap_abs) break;
    if (gap < kInfinity && diff > gap * std::max(std::fabs(sorted.front().obj), 1e-10)) break;
  }
  sorted.resize(n);
  return sorted;
}

namespace {

const Api& api_of() { return loaded_api(); }

PoolSearch& search_of(Conshdlr* h) { return *static_cast<PoolSearch*>(api_of().SCIPconshdlrGetData(h)); }

// Nothing may unwind through SCIP: a failure stops the run, and the node
// is cut off rather than its solution accepted.
template <class Body>
Retcode guarded(Scip* scip, Conshdlr* h, int* result, Body&& body) {
  try {
    body();
  } catch (...) {
    search_of(h).session().model.terminate_requested.store(true);
    api_of().SCIPinterruptSolve(scip);
    *result = kResultCutoff;
  }
  return kOkay;
}

Retcode enfo_lp(Scip* scip, Conshdlr* h, Cons**, int, int, Bool solinfeasible, int* result) {
  // Another handler found the LP solution infeasible: it resolves that.
  *result = kResultFeasible;
  if (solinfeasible != 0) return kOkay;
  return guarded(scip, h, result, [&] {
    PoolSearch& ps = search_of(h);
    ps.offer(scip, nullptr);
    *result = ps.exclude(scip);
  });
}

Retcode enfo_ps(Scip* scip, Conshdlr* h, Cons**, int, int, Bool solinfeasible, Bool objinfeasible,
                int* result) {
  *result = kResultFeasible;
  if (solinfeasible != 0) return kOkay;
  // The node's bound already reaches the cutoff: nothing in it is wanted.
  if (objinfeasible != 0) {
    *result = kResultDidNotRun;
    return kOkay;
  }
  return guarded(scip, h, result, [&] {
    PoolSearch& ps = search_of(h);
    Var** cands = nullptr;
    int n = 0, prio = 0;
    check(api_of().SCIPgetPseudoBranchCands(scip, &cands, &n, &prio), "SCIPgetPseudoBranchCands");
    if (n == 0 && api_of().SCIPgetNContVars(scip) > 0) {
      // The continuous values of a node come from its LP.
      *result = kResultSolveLp;
      return;
    }
    if (n == 0) ps.offer(scip, nullptr);
    *result = ps.exclude(scip);
  });
}

Retcode check_sol(Scip* scip, Conshdlr* h, Cons**, int, Sol* sol, Bool, Bool, Bool, Bool completely,
                  int* result) {
  // Checked after every other handler: when asked (and not for a complete
  // report), the candidate is feasible. It is recorded and never accepted.
  *result = kResultInfeasible;
  if (completely != 0) return kOkay;
  return guarded(scip, h, result, [&] {
    search_of(h).offer(scip, sol);
    *result = kResultInfeasible;
  });
}

Retcode lock(Scip* scip, Conshdlr* h, Cons*, int locktype, int nlockspos, int nlocksneg) {
  return lock_columns(scip, search_of(h).problem(), locktype, nlockspos, nlocksneg);
}

}  // namespace

PoolSearch::PoolSearch(Session& session, const Built& built, const Problem& problem)
    : session_(session), built_(built), problem_(problem) {
  const ParamValues& pv = session.env.params;
  keep_ = static_cast<std::size_t>(std::max(1, pv.get_int(param_info(ParamId::PoolSolutions))));
  gap_ = pv.get_double(param_info(ParamId::PoolGap));
  gap_abs_ = pv.get_double(param_info(ParamId::PoolGapAbs));
  int_tol_ = pv.get_double(param_info(ParamId::IntFeasTol));
  const ParamInfo& limit = param_info(ParamId::SolutionLimit);
  solution_limit_ = pv.is_default(limit) ? 0 : pv.get_int(limit);
  const std::vector<int>& type = built.problem.integrality;
  for (int j = 0; j < built.num_vars; ++j) {
    switch (type[static_cast<std::size_t>(j)]) {
      case solve::kInteger:
      case solve::kSemiInteger:
        key_.push_back({j, KeyPart::Integer});
        break;
      case solve::kSemiContinuous:
        // One whose range holds 0 is an ordinary continuous variable.
        if (built.problem.col_lower[static_cast<std::size_t>(j)] > 0.0) key_.push_back({j, KeyPart::Switch});
        break;
      default:
        break;
    }
  }
  // A model integral only through its reformulation (SOS on continuous
  // variables, say) tells its solutions apart by their values: the added
  // columns may take several values at one point.
  if (key_.empty()) {
    for (int j = 0; j < built.num_vars; ++j) key_.push_back({j, KeyPart::Value});
  }
}

void PoolSearch::include(const Instance& s) {
  const Api& a = s.api();
  Conshdlr* h = nullptr;
  // Enforced and checked after every other handler, so that it sees only
  // candidates the rest of the model accepts.
  constexpr int kLast = -2000000000;
  check(a.SCIPincludeConshdlrBasic(s.get(), &h, "zemlor_pool", "keeps every solution and accepts none", kLast,
                                   kLast, -1, 0, enfo_lp, enfo_ps, check_sol, lock, this),
        "SCIPincludeConshdlrBasic");
}

void PoolSearch::settle(const Instance& s) const {
  const Api& a = s.api();
  a.SCIPsetBoolParam(s.get(), "misc/allowstrongdualreds", 0);
  a.SCIPsetBoolParam(s.get(), "misc/allowweakdualreds", 0);
  a.SCIPsetIntParam(s.get(), "misc/usesymmetry", 0);
  a.SCIPsetIntParam(s.get(), "presolving/maxrestarts", 0);
  a.SCIPsetIntParam(s.get(), "constraints/components/maxprerounds", 0);
  a.SCIPsetIntParam(s.get(), "constraints/components/propfreq", -1);
}

std::vector<PoolEntry> PoolSearch::kept() const {
  std::vector<PoolEntry> out;
  for (const Rank& r : order_) out.push_back({entries_.at(*r.key).x, built_.sign * r.value + 0.0});
  return out;
}

double PoolSearch::finished_pool_bound() const {
  if (order_.empty()) return built_.sign * kInfinity;
  if (order_.size() >= keep_) return built_.sign * order_.rbegin()->value;
  const double best = order_.begin()->value;
  double limit = kInfinity;
  if (gap_abs_ < kInfinity) limit = best + gap_abs_;
  if (gap_ < kInfinity) limit = std::min(limit, best + gap_ * std::max(std::fabs(best), 1e-10));
  return built_.sign * limit;
}

void PoolSearch::offer(Scip* scip, Sol* sol) {
  const Api& a = api_of();
  // SCIP stops at its next check: solutions met meanwhile lie past the limit.
  if (limit_hit_) return;
  std::vector<double> x(static_cast<std::size_t>(built_.num_vars));
  for (int j = 0; j < built_.num_vars; ++j) {
    x[static_cast<std::size_t>(j)] =
        a.SCIPgetSolVal(scip, sol, problem_.cols[static_cast<std::size_t>(j)]) + 0.0;
  }
  Key key;
  key.reserve(key_.size());
  for (const auto& [j, part] : key_) {
    const double v = x[static_cast<std::size_t>(j)];
    double k = 0.0;
    if (part == KeyPart::Integer) {
      k = std::round(v);
      if (std::fabs(v - k) > int_tol_) return;
    } else if (part == KeyPart::Switch) {
      k = std::fabs(v) > int_tol_ ? 1.0 : 0.0;
    } else {
      k = std::round(v * 1e6);  // one point, whatever the LP's last digits
    }
    key.push_back(k + 0.0);
  }
  // SCIP reads the objective in the model's sense; the pool ranks in the
  // minimised one.
  record(scip, std::move(key), std::move(x), built_.sign * a.SCIPgetSolOrigObj(scip, sol));
}

void PoolSearch::record(Scip* scip, Key key, std::vector<double> x, double value) {
  const Api& a = api_of();
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // The same integers again: only a better continuous part counts.
    if (value >= it->second.value) return;
    order_.erase({it->second.value, it->second.seq, &it->first});
    it->second.x = std::move(x);
    it->second.value = value;
    order_.insert({value, it->second.seq, &it->first});
    lower_cutoff(scip);
    return;
  }
  if (order_.size() >= keep_ && value >= order_.rbegin()->value) return;
  // A new solution: shown to the MIPSOL callback, whose lazy constraints
  // may still reject it.
  Session& s = session_;
  ++s.solution_count;
  if (order_.empty() || value < order_.begin()->value) s.best_obj = built_.sign * value;
  if (s.model.callback != nullptr && s.progress_callbacks) {
    show_solution(s, x, built_.sign * value);
    if (s.restart || s.terminated()) {
      a.SCIPinterruptSolve(scip);
      if (s.restart) return;
    }
  }
  auto at = entries_.emplace(std::move(key), Entry{std::move(x), value, seq_}).first;
  order_.insert({value, seq_++, &at->first});
  ++found_;
  if (order_.size() > keep_) {
    auto worst = std::prev(order_.end());
    const Key* gone = worst->key;
    order_.erase(worst);
    entries_.erase(*gone);
  }
  lower_cutoff(scip);
  if (solution_limit_ > 0 && found_ >= solution_limit_) {
    limit_hit_ = true;
    a.SCIPinterruptSolve(scip);
  }
}

// Nodes whose bound reaches the worst kept objective (with the pool full)
// or the gap limits of the best cannot hold a solution the pool takes.
void PoolSearch::lower_cutoff(Scip* scip) {
  const Api& a = api_of();
  if (order_.empty()) return;
  double limit = kInfinity;
  if (order_.size() >= keep_) limit = order_.rbegin()->value;
  const double best = order_.begin()->value;
  // A little room, so that nodes whose bound is exactly at a gap limit
  // (with solutions the pool keeps) are not cut off.
  auto room = [](double v) { return v + 1e-6 * std::max(1.0, std::fabs(v)); };
  if (gap_abs_ < kInfinity) limit = std::min(limit, room(best + gap_abs_));
  // The relative limit of a better best lies lower only while PoolGap is at
  // most 1: a larger one is applied at the end alone.
  if (gap_ <= 1.0) limit = std::min(limit, room(best + gap_ * std::max(std::fabs(best), 1e-10)));
  // Solutions met before the tree search (a MIP start) lower it at the
  // first node.
  if (limit >= kInfinity || a.SCIPgetStage(scip) != kStageSolving) return;
  const double cutoff = a.SCIPtransformObj(scip, built_.sign * limit);
  if (cutoff < a.SCIPgetCutoffbound(scip))
    check(a.SCIPupdateCutoffbound(scip, cutoff), "SCIPupdateCutoffbound");
}

int PoolSearch::exclude(Scip* scip) {
  const Api& a = api_of();
  lower_cutoff(scip);
  Var** cands = nullptr;
  int n = 0, prio = 0;
  check(a.SCIPgetPseudoBranchCands(scip, &cands, &n, &prio), "SCIPgetPseudoBranchCands");
  if (n == 0) return kResultCutoff;
  check(a.SCIPbranchVar(scip, cands[0], nullptr, nullptr, nullptr), "SCIPbranchVar");
  return kResultBranched;
}

}  // namespace libzemlor::scip
