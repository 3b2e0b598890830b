// What every engine shares: the progress throttle, start values, lazy rows
// and restarts, and the settling of a finished run's status.
#include <algorithm>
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

int load_and_run(Engine& engine, Session& session, const Built& built, const ParamValues& params, bool start,
                 std::string& error) {
  if (int rc = engine.load(session, built, error)) return rc;
  engine.apply(params, built);
  if (start) {
    engine.start(session.model, built,
                 built.is_mip ? start_values(session.model, built) : std::vector<std::pair<int, double>>{});
  }
  return engine.run(session, built, error);
}

Pass solve_pass(Session& quiet, const Built& built, const ParamValues& params) {
  Pass pass;
  const Route route = solve::route(built);
  if (route.code != 0) {
    pass.code = route.code;
    pass.error = route.refusal;
    return pass;
  }
  std::unique_ptr<Engine> engine = make_engine(route.engine);
  // No start: a service's solve starts from nothing, whatever the model holds.
  if ((pass.code = load_and_run(*engine, quiet, built, params, false, pass.error)) != 0) return pass;
  pass.status = engine->status(params, built, quiet.terminated());
  pass.engine = std::move(engine);
  return pass;
}

int presolve(const Built& built, Problem& out, double& offset, std::string& error) {
  for (int k = 0; k < kEngineCount; ++k) {
    const auto id = static_cast<EngineId>(k);
    std::string why;
    if (!available(id, why)) continue;
    const int code = make_engine(id)->presolve(built, out, offset, error);
    if (code != kNotOffered) return code;
  }
  error = "No engine can hand back a presolved model";
  return ZMR_ERROR_NOT_SUPPORTED;
}

int settle_status(int status, Engine& engine, Model& m, Session& session, const Built& built) {
  const bool has_cutoff = std::fabs(m.env().params.get_double(param_info(ParamId::Cutoff))) < kInfinity;
  // Engines report a cutoff that no solution beats as infeasibility; only
  // a model proved to have no solution at all is infeasible whatever the
  // cutoff. A probe stopped by the user's limits proved nothing.
  if (status == ZMR_INFEASIBLE && has_cutoff && engine.feasible_without_cutoff(m, session, built) != 0) {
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

namespace {

// Whether an objective value is worse than the cutoff: above it when the
// model minimises, below it when it maximises. Ties stand.
bool beyond_cutoff(double objective, double cutoff, double sign) {
  return sign * (objective - cutoff) > 1e-9 * std::max(1.0, std::fabs(cutoff));
}

}  // namespace

void keep_within_cutoff(Model& m, const Built& built) {
  const double cutoff = m.env().params.get_double(param_info(ParamId::Cutoff));
  Results& r = m.results;
  if (std::fabs(cutoff) >= kInfinity || r.sol_count <= 0) return;
  static const int kObjVal = attr_index(AttrId::ObjVal), kPoolVal = attr_index(AttrId::PoolObjVal),
                   kXn = attr_index(AttrId::Xn);
  auto obj = r.scalar.find(kObjVal);
  if (obj == r.scalar.end()) return;
  if (!beyond_cutoff(obj->second, cutoff, built.sign)) {
    // The pool is best first: solutions from the first one beyond the
    // cutoff on are dropped.
    auto vals = r.element.find(kPoolVal);
    if (vals == r.element.end()) return;
    std::size_t keep = 0;
    while (keep < vals->second.size() && !beyond_cutoff(vals->second[keep], cutoff, built.sign)) ++keep;
    if (keep == vals->second.size()) return;
    vals->second.resize(keep);
    r.sol_count = static_cast<int>(keep);
    auto xn = r.element.find(kXn);
    if (xn != r.element.end()) xn->second.resize(std::min(xn->second.size(), keep * built.num_vars));
    return;
  }
  // Even the best solution is worse than the cutoff. Engines that cannot
  // honour a cutoff still prune with it, so an answer optimal for the model
  // solved (an approximation's too) proves that nothing beats it; a run
  // stopped early simply found nothing within it. Either way no solution is
  // reported: only the run's statistics, its bound and an LP's basis stay.
  static const int kKept[] = {attr_index(AttrId::Runtime),
                              attr_index(AttrId::Work),
                              attr_index(AttrId::IterCount),
                              attr_index(AttrId::BarIterCount),
                              attr_index(AttrId::NodeCount),
                              attr_index(AttrId::ObjBound),
                              attr_index(AttrId::ObjBoundC),
                              attr_index(AttrId::PoolObjBound),
                              attr_index(AttrId::ConcurrentWinMethod),
                              attr_index(AttrId::VBasis),
                              attr_index(AttrId::CBasis)};
  Results settled;
  settled.status = r.status == ZMR_OPTIMAL || r.status == ZMR_SUBOPTIMAL ? ZMR_CUTOFF : r.status;
  for (int attr : kKept) {
    auto scalar = r.scalar.find(attr);
    if (scalar != r.scalar.end()) settled.scalar.insert(*scalar);
    auto element = r.element.find(attr);
    if (element != r.element.end()) settled.element.insert(std::move(*element));
  }
  r = std::move(settled);
}

}  // namespace libzemlor::solve
