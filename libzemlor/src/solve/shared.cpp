// What every engine shares: the progress throttle, start values, lazy rows
// and restarts, and the settling of a finished run's status.
#include <cmath>

#include "engine.h"

namespace libzemlor::solve {

bool progress_due(Session& s) {
  double now = s.runtime();
  if (s.last_progress >= 0.0 && now - s.last_progress < 0.05) return false;
  s.last_progress = now;
  return true;
}

// A candidate that violates a lazy constraint not yet in the model must not
// stand: the run restarts with the lazy constraints added.
void check_lazy(Session& s) {
  const double tol = s.env.params.get_double(param_info(ParamId::FeasibilityTol));
  for (const Session::LazyRow& row : s.lazy) {
    if (row.violated_by(s.last_candidate, tol)) s.restart = true;
  }
}

std::vector<std::pair<int, double>> start_values(const Model& m, const Built& b) {
  static const int kStart = attr_index(AttrId::Start);
  std::vector<std::pair<int, double>> values;
  auto it = m.st(Kind::Var).extra.find(kStart);
  if (it == m.st(Kind::Var).extra.end() || it->second.nums.empty()) return values;
  for (int j = 0; j < b.num_vars; ++j) {
    double v = it->second.num(static_cast<std::size_t>(j));
    if (v == kUndefined || std::fabs(v) >= kInfinity) continue;
    values.emplace_back(j, v);
  }
  return values;
}

void add_lazy_rows(Session& session, Built& built, std::size_t& added) {
  for (; added < session.lazy.size(); ++added) {
    const Session::LazyRow& row = session.lazy[added];
    built.problem.add_sense_row(row.sense, row.rhs, row.ind, row.val);
  }
}

int settle_status(int status, Engine& engine, Model& m, Session& session, const Built& built) {
  const bool has_cutoff = std::fabs(m.env().params.get_double(param_info(ParamId::Cutoff))) < kInfinity;
  // Engines report a cutoff that no solution beats as infeasibility; only
  // a model without any solution is infeasible whatever the cutoff.
  if (status == ZMR_INFEASIBLE && has_cutoff && engine.feasible_without_cutoff(m, session, built) == 1) {
    return ZMR_CUTOFF;
  }
  if (status == ZMR_INF_OR_UNBD && !session.terminated()) {
    // Tell the two apart: a model with a solution is the unbounded one.
    const int feasible = engine.feasible_without_cutoff(m, session, built);
    if (feasible == 0) return ZMR_INFEASIBLE;
    if (feasible == 1) return ZMR_UNBOUNDED;
  }
  return status;
}

}  // namespace libzemlor::solve
