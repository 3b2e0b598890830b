// What every engine shares: the progress throttle, start values, lazy rows
// and restarts, whether a problem has a solution at all, the settling of a
// finished run's status, the results stored from what an engine reports, a
// posted solution the engine did not take, and the results kept within the
// Cutoff.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "engine.h"
#include "optimality.h"
#include "qp_proof.h"

namespace libzemlor::solve {

bool progress_due(Session& s) {
  double now = s.runtime();
  if (s.last_progress >= 0.0 && now - s.last_progress < 0.05) return false;
  s.last_progress = now;
  return true;
}

std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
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

namespace {

bool load_delta(Engine& engine, Session& session, const Built* held, const Delta* given, const Built& built) {
  if (given != nullptr) return given->applicable && engine.load_changes(session, built, *given);
  if (held == nullptr) return false;
  const Delta delta = diff(*held, built, engine.delta_policy());
  return delta.applicable && engine.load_changes(session, built, delta);
}

}  // namespace

int load_and_run(Engine& engine, Session& session, const Built& built, const ParamValues& params, bool start,
                 std::string& error, bool* refused, const Built* held, const Delta* delta) {
  if (refused != nullptr) *refused = false;
  // The comparison is the core's; the engine only applies what it gives.
  if (!load_delta(engine, session, held, delta, built)) {
    if (int rc = engine.load(session, built, error)) {
      if (refused != nullptr) *refused = true;
      return rc;
    }
  }
  engine.apply(params, built);
  if (start) {
    engine.start(session.model, built,
                 built.is_mip ? start_values(session.model, built) : std::vector<std::pair<int, double>>{});
  }
  if (int rc = engine.run(session, built, error)) return rc;
  // Every run's answer is proved the same way, whatever engine gave it.
  return prove_run(engine, session, built, params, error);
}

Pass solve_pass(Session& quiet, const Built& built, const ParamValues& params, const EngineId* engine) {
  Pass pass;
  EngineId id = kDefaultEngine;
  if (engine != nullptr) {
    id = *engine;
  } else {
    const Route route = solve::route(built);
    if (route.code != 0) {
      pass.code = route.code;
      pass.error = route.refusal;
      return pass;
    }
    id = route.engine;
  }
  std::unique_ptr<Engine> runner = make_engine(id);
  // No start: a service's solve starts from nothing, whatever the model holds.
  if ((pass.code = load_and_run(*runner, quiet, built, params, false, pass.error)) != 0) return pass;
  pass.status = runner->status(params, built, quiet.terminated());
  pass.engine = std::move(runner);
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

namespace {

// The parameters of a feasibility question: no output, and no stop that
// reads an objective value, which the question has none of.
ParamValues without_objective_stops(ParamValues params) {
  params.set_int(param_info(ParamId::OutputFlag), 0);
  params.set_double(param_info(ParamId::Cutoff), kInfinity);
  params.set_double(param_info(ParamId::BestObjStop), -kInfinity);
  params.set_double(param_info(ParamId::BestBdStop), kInfinity);
  return params;
}

}  // namespace

Feasibility feasibility(Session& quiet, Built plain, const ParamValues& params, const EngineId* engine) {
  Feasibility out;
  std::fill(plain.problem.col_cost.begin(), plain.problem.col_cost.end(), 0.0);
  plain.q.clear();
  plain.offset = 0.0;
  // Routed, it needs only an engine that can take the problem, not the one
  // a search would prefer.
  if (engine == nullptr) keep_required(plain);
  // The engine may read its parameters until it is dropped.
  const ParamValues probe = without_objective_stops(params);
  const Pass pass = solve_pass(quiet, plain, probe, engine);
  if (pass.engine == nullptr) {
    out.code = pass.code;
    out.error = pass.error;
    return out;
  }
  out.status = pass.status;
  switch (pass.status) {
    case ZMR_INFEASIBLE:
    case ZMR_INF_OR_UNBD:  // without an objective nothing is unbounded
      out.answer = 0;
      break;
    case ZMR_OPTIMAL:
    case ZMR_UNBOUNDED:
      out.answer = 1;
      break;
    default: {
      // A run stopped by a limit proved feasibility if it found a point.
      std::vector<double> x;
      double objective = 0.0;
      out.answer = pass.engine->solution(x, objective) ? 1 : -1;
    }
  }
  return out;
}

namespace {

// Whether the model of a finished run has a solution at all, asked of the
// engine that ran it: 1 yes, 0 no, -1 not known.
int feasible_at_all(const Engine& engine, Model& m, const Session& session, const Built& built) {
  Session quiet(m, session.handle);
  quiet.quiet = true;
  quiet.progress_callbacks = false;
  const EngineId id = engine.id();
  return feasibility(quiet, built, m.env().params, &id).answer;
}

}  // namespace

int settle_status(int status, Engine& engine, Model& m, Session& session, const Built& built) {
  const bool has_cutoff = std::fabs(m.env().params.get_double(param_info(ParamId::Cutoff))) < kInfinity;
  // Engines report a cutoff that no solution beats as infeasibility; only
  // a model proved to have no solution at all is infeasible whatever the
  // cutoff. A probe stopped by the user's limits proved nothing.
  if (status == ZMR_INFEASIBLE && has_cutoff && feasible_at_all(engine, m, session, built) != 0) {
    return ZMR_CUTOFF;
  }
  // A dual simplex (a cold one without presolve, or one warm from a kept
  // basis) stops at the cutoff before it has shown that the rows can hold
  // at all: without a point of its own the run proved no solution exists.
  if (status == ZMR_CUTOFF && has_cutoff && !built.is_mip && !session.terminated()) {
    std::vector<double> x;
    double objective = 0.0;
    if (!engine.solution(x, objective) && feasible_at_all(engine, m, session, built) == 0)
      return ZMR_INFEASIBLE;
  }
  if (status == ZMR_INF_OR_UNBD && !session.terminated()) {
    // Tell the two apart: a model with a solution is the unbounded one.
    const int feasible = feasible_at_all(engine, m, session, built);
    if (feasible == 0) return ZMR_INFEASIBLE;
    if (feasible == 1) return ZMR_UNBOUNDED;
  }
  return status;
}

namespace {

// The value of every objective of the model at x, the first being `obj`
// (what the engine reported for it), for the multi-objective reads.
std::vector<double> objective_values(const Model& m, const std::vector<double>& x, double obj) {
  std::vector<double> objn(m.objectives.size(), 0.0);
  for (std::size_t k = 0; k < m.objectives.size(); ++k) {
    if (k == 0) {
      objn[0] = obj;
      continue;
    }
    const Objective& ob = m.objectives[k];
    double v = ob.constant;
    for (std::size_t j = 0; j < ob.coef.size() && j < x.size(); ++j) v += ob.coef[j] * x[j];
    objn[k] = v;
  }
  return objn;
}

// store_point with the rows' activities as the engine computed them, where
// it gives them (empty: computed from x). Both are taken, not copied: the
// point becomes X and the activities become the slacks in place.
void store_point(Model& m, const Built& built, std::vector<double> x, double obj,
                 std::vector<double> row_activity, const std::vector<double>& qc_activity) {
  static const int kObjVal = attr_index(AttrId::ObjVal), kX = attr_index(AttrId::X),
                   kSlack = attr_index(AttrId::Slack), kQCSlack = attr_index(AttrId::QCSlack),
                   kObjNVal = attr_index(AttrId::ObjNVal);
  Results& r = m.results;
  r.scalar[kObjVal] = obj;
  const auto nc = static_cast<std::size_t>(built.num_constrs);
  std::vector<double> slack;
  if (row_activity.size() >= nc) {
    slack = std::move(row_activity);
    slack.resize(nc);
    for (std::size_t i = 0; i < nc; ++i) slack[i] = m.rhs[static_cast<int>(i)] - slack[i];
  } else {
    slack.resize(nc);
    for (int i = 0; i < built.num_constrs; ++i) {
      const StoredRow& row = m.rows[i];
      slack[static_cast<std::size_t>(i)] = m.rhs[i] - activity(row.ind, row.val, row.ind.size(), x);
    }
  }
  r.element[kSlack] = std::move(slack);
  const int nq = m.st(Kind::QConstr).updated;
  const bool qcs_given = static_cast<int>(qc_activity.size()) >= nq;
  std::vector<double> qcslack;
  for (int k = 0; k < nq; ++k) {
    const double act =
        qcs_given ? qc_activity[static_cast<std::size_t>(k)] : qconstr_activity(m.qconstrs[k], x);
    qcslack.push_back(m.qconstrs[k].rhs - act);
  }
  if (qcslack.empty()) {
    r.element.erase(kQCSlack);
  } else {
    r.element[kQCSlack] = std::move(qcslack);
  }
  r.element[kObjNVal] = objective_values(m, x, obj);
  r.element[kX] = std::move(x);
}

// A run that found one solution stores it once, as X and ObjVal, which the
// reads of Xn and PoolObjVal of solution 0 answer with (result_source in
// attributes.cpp). Before another solution joins it, the pool is stored
// whole.
void store_pool(Results& r) {
  static const int kObjVal = attr_index(AttrId::ObjVal), kX = attr_index(AttrId::X),
                   kPoolVal = attr_index(AttrId::PoolObjVal), kXn = attr_index(AttrId::Xn);
  if (r.sol_count != 1) return;
  auto obj = r.scalar.find(kObjVal);
  auto x = r.element.find(kX);
  if (obj == r.scalar.end() || x == r.element.end()) return;
  if (r.element.count(kPoolVal) == 0) r.element[kPoolVal] = {obj->second};
  if (r.element.count(kXn) == 0) r.element[kXn] = x->second;
}

// The proof that goes with a Farkas dual y: the rows combined by y give
// d'x >= y'b (y >= 0 on >= rows and <= 0 on <= rows), which no x within its
// bounds meets; the proof is how far the largest d'x over the bounds falls
// short of y'b. An engine's ray may come in either orientation; the dual is
// stored in the one whose signs are valid, so that it reads the same
// whatever the objective's sense (the certificate is about the rows alone).
// A certificate that proves nothing leaves the proof unavailable rather
// than wrong.
void store_farkas_proof(const Model& m, Results& r) {
  static const int kDual = attr_index(AttrId::FarkasDual), kProof = attr_index(AttrId::FarkasProof);
  auto it = r.element.find(kDual);
  const int n = m.st(Kind::Var).updated, rows = m.st(Kind::Constr).updated;
  if (it == r.element.end() || static_cast<int>(it->second.size()) < rows) return;
  std::vector<double>& y = it->second;
  double largest = 0.0;
  for (int i = 0; i < rows; ++i) largest = std::max(largest, std::fabs(y[static_cast<std::size_t>(i)]));
  if (!(largest > 0.0) || !std::isfinite(largest)) return;
  // Entries this small are the ray's rounding, not multipliers.
  const double noise = 1e-9 * largest;
  double proof = -kInfinity, proof_orientation = 1.0;
  std::vector<double> d(static_cast<std::size_t>(n));
  for (const double orientation : {1.0, -1.0}) {
    std::fill(d.begin(), d.end(), 0.0);
    double rhs = 0.0, scale = 0.0;
    bool valid = true;
    for (int i = 0; i < rows && valid; ++i) {
      const double yi = orientation * y[static_cast<std::size_t>(i)];
      if (std::fabs(yi) <= noise) continue;
      if ((m.sense[i] == '<' && yi > 0.0) || (m.sense[i] == '>' && yi < 0.0)) valid = false;
      rhs += yi * m.rhs[i];
      const StoredRow& row = m.rows[i];
      for (std::size_t e = 0; e < row.ind.size(); ++e) {
        d[static_cast<std::size_t>(row.ind[e])] += yi * row.val[e];
        scale = std::max(scale, std::fabs(yi * row.val[e]));
      }
    }
    if (!valid) continue;
    double lhs = 0.0;
    for (int j = 0; j < n && lhs < kInfinity; ++j) {
      const double dj = d[static_cast<std::size_t>(j)];
      if (std::fabs(dj) <= 1e-9 * scale) continue;
      const double bound = dj > 0.0 ? m.ub[j] : m.lb[j];
      lhs = std::fabs(bound) >= kInfinity ? kInfinity : lhs + dj * bound;
    }
    if (lhs < kInfinity && rhs - lhs > proof) {
      proof = rhs - lhs;
      proof_orientation = orientation;
    }
  }
  if (!(proof > 0.0)) return;
  r.scalar[kProof] = proof;
  if (proof_orientation < 0.0) {
    for (double& v : y) v = 0.0 - v;
  }
}

}  // namespace

void store_run(Model& m, const Built& built, int status, Engine& engine, Session& session) {
  static const int kRuntime = attr_index(AttrId::Runtime), kWork = attr_index(AttrId::Work),
                   kIter = attr_index(AttrId::IterCount), kBarIter = attr_index(AttrId::BarIterCount),
                   kNodes = attr_index(AttrId::NodeCount), kWin = attr_index(AttrId::ConcurrentWinMethod),
                   kObjVal = attr_index(AttrId::ObjVal), kObjBound = attr_index(AttrId::ObjBound),
                   kObjBoundC = attr_index(AttrId::ObjBoundC), kPoolBound = attr_index(AttrId::PoolObjBound),
                   kPoolVal = attr_index(AttrId::PoolObjVal), kGap = attr_index(AttrId::MIPGap),
                   kXn = attr_index(AttrId::Xn), kRC = attr_index(AttrId::RC), kPi = attr_index(AttrId::Pi),
                   kQCPi = attr_index(AttrId::QCPi), kVBasis = attr_index(AttrId::VBasis),
                   kCBasis = attr_index(AttrId::CBasis);
  RunReport report;
  engine.report(session, built, status, report);
  Results& r = m.results;
  r.clear();
  r.status = status;
  const double runtime = session.runtime();
  r.scalar[kRuntime] = runtime;
  r.scalar[kWork] = runtime;
  r.scalar[kWin] = -1;
  if (report.ran) {
    r.scalar[kIter] = report.iterations;
    r.scalar[kBarIter] = report.barrier_iterations;
    r.scalar[kNodes] = built.is_mip ? report.nodes : 0.0;
  }
  if (!report.solutions.empty()) {
    r.sol_count = static_cast<int>(report.solutions.size());
    if (report.solutions.size() > 1) {
      std::vector<double> objs, xn;
      for (const RunReport::Solution& s : report.solutions) {
        objs.push_back(s.objective);
        xn.insert(xn.end(), s.x.begin(), s.x.end());
      }
      r.element[kPoolVal] = std::move(objs);
      r.element[kXn] = std::move(xn);
    }
    RunReport::Solution& best = report.solutions.front();
    // The point of a continuous solve is BarX too, which reads X while no
    // other point replaces it (keep_accepted).
    r.barx_is_x = report.continuous_point;
    store_point(m, built, std::move(best.x), best.objective, std::move(report.row_activity),
                report.qc_activity);
  }
  if (report.bound) {
    r.scalar[kObjBound] = *report.bound;
  } else if (status == ZMR_OPTIMAL && r.sol_count > 0) {
    r.scalar[kObjBound] = r.scalar[kObjVal];
  }
  if (r.scalar.count(kObjBound) != 0) {
    r.scalar[kObjBoundC] = r.scalar[kObjBound];
    r.scalar[kPoolBound] = report.pool_bound.value_or(r.scalar[kObjBound]);
  }
  if (built.is_mip && r.sol_count > 0) {
    if (report.gap) {
      r.scalar[kGap] = *report.gap;
    } else {
      store_gap(r);
    }
  }
  if (report.has_duals) {
    r.element[kRC] = std::move(report.rc);
    r.element[kPi] = std::move(report.pi);
    if (!report.qc_pi.empty()) r.element[kQCPi] = std::move(report.qc_pi);
  }
  if (report.has_basis) {
    r.element[kVBasis] = std::move(report.vbasis);
    r.element[kCBasis] = std::move(report.cbasis);
  }
  for (auto& [attr, value] : report.extra.scalar) r.scalar[attr] = value;
  for (auto& [attr, values] : report.extra.element) r.element[attr] = std::move(values);
  store_farkas_proof(m, r);
  for (std::shared_ptr<DeferredResults>& d : report.deferred) r.deferred.push_back(std::move(d));
  if (r.sol_count > 0) store_quality(m, built);
  store_kappa(m);
}

void report_signed_duals(const Built& built, const std::vector<double>& z, const std::vector<double>& y,
                         RunReport& out) {
  // The first `n` of `v` times the sense, copied whole and turned in place.
  auto signed_copy = [&built](std::vector<double>& to, const std::vector<double>& v, int n) {
    to.assign(v.begin(), v.begin() + n);
    if (built.sign != 1.0) {
      for (double& d : to) d = built.sign * d;
    }
  };
  out.has_duals = true;
  signed_copy(out.rc, z, built.num_vars);
  signed_copy(out.pi, y, built.num_constrs);
  out.qc_pi.resize(built.qconstr_row.size());
  for (std::size_t k = 0; k < built.qconstr_row.size(); ++k)
    out.qc_pi[k] = built.sign * y[static_cast<std::size_t>(built.qconstr_row[k])];
}

void store_point(Model& m, const Built& built, std::vector<double> x, double obj) {
  store_point(m, built, std::move(x), obj, {}, {});
}

void store_gap(Results& r) {
  static const int kObjVal = attr_index(AttrId::ObjVal), kObjBound = attr_index(AttrId::ObjBound),
                   kGap = attr_index(AttrId::MIPGap);
  const double obj = r.scalar[kObjVal];
  auto bound = r.scalar.find(kObjBound);
  double gap = kInfinity;
  if (bound != r.scalar.end()) {
    const double diff = std::fabs(obj - bound->second);
    gap = diff <= 1e-10 ? 0.0 : obj == 0.0 ? kInfinity : diff / std::fabs(obj);
  }
  r.scalar[kGap] = gap;
}

void keep_accepted(Model& m, const Built& built, const Session& session) {
  static const int kObjVal = attr_index(AttrId::ObjVal), kPoolVal = attr_index(AttrId::PoolObjVal),
                   kXn = attr_index(AttrId::Xn), kX = attr_index(AttrId::X), kBarX = attr_index(AttrId::BarX);
  Results& r = m.results;
  const auto n = static_cast<std::size_t>(built.num_vars);
  const bool verdict = r.status == ZMR_INFEASIBLE || r.status == ZMR_INF_OR_UNBD ||
                       r.status == ZMR_UNBOUNDED || r.status == ZMR_NUMERIC || r.status == ZMR_CUTOFF;
  if (verdict || session.accepted.size() < n) return;
  if (r.sol_count > 0) {
    const double best = built.sign * r.scalar[kObjVal];
    if (!(session.accepted_obj < best - 1e-9 * std::max(1.0, std::fabs(best)))) return;
  }
  // Posted at MIPSOL, it may break a lazy constraint added since.
  const double tol = session.env.params.get_double(param_info(ParamId::FeasibilityTol));
  for (const Session::LazyRow& row : session.lazy) {
    if (row.violated_by(session.accepted, tol)) return;
  }
  const double obj = built.sign * session.accepted_obj + 0.0;
  std::vector<double> x(session.accepted.begin(), session.accepted.begin() + static_cast<std::ptrdiff_t>(n));
  // The pool, best first, within PoolSolutions.
  const auto keep =
      static_cast<std::size_t>(std::max(1, m.env().params.get_int(param_info(ParamId::PoolSolutions))));
  store_pool(r);
  if (r.barx_is_x) {
    r.element[kBarX] = r.element[kX];
    r.barx_is_x = false;
  }
  std::vector<double>& objs = r.element[kPoolVal];
  std::vector<double>& xn = r.element[kXn];
  objs.resize(static_cast<std::size_t>(r.sol_count));
  xn.resize(static_cast<std::size_t>(r.sol_count) * n);
  objs.insert(objs.begin(), obj);
  xn.insert(xn.begin(), x.begin(), x.end());
  objs.resize(std::min(objs.size(), keep));
  xn.resize(objs.size() * n);
  r.sol_count = static_cast<int>(objs.size());
  store_point(m, built, std::move(x), obj);
  store_gap(r);
  store_quality(m, built);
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
