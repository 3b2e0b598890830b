// The results of a finished run stored in the model: status, solution,
// duals, basis, statistics and rays, in the model's sense.
#include <algorithm>
#include <cmath>
#include <vector>

#include "highs.h"

namespace libzemlor::solve {

namespace {

// Rays of an infeasible or unbounded LP, mapped to the model's sense.
void store_rays(Model& m, const Outcome& o, const Built& b) {
  Results& r = m.results;
  const int n = b.num_vars, nc = b.num_constrs;
  static const int kFarkasDual = attr_index(AttrId::FarkasDual), kUnbdRay = attr_index(AttrId::UnbdRay);
  if (static_cast<int>(o.dual_ray.size()) >= nc && !o.dual_ray.empty()) {
    r.element[kFarkasDual].assign(o.dual_ray.begin(), o.dual_ray.begin() + nc);
  }
  if (static_cast<int>(o.primal_ray.size()) >= n && !o.primal_ray.empty()) {
    r.element[kUnbdRay].assign(o.primal_ray.begin(), o.primal_ray.begin() + n);
  }
}

}  // namespace

double qconstr_activity(const QConstr& qc, const std::vector<double>& x) {
  double act = 0.0;
  for (std::size_t e = 0; e < qc.lind.size(); ++e)
    act += qc.lval[e] * x[static_cast<std::size_t>(qc.lind[e])];
  for (const QTerm& t : qc.q)
    act += t.val * x[static_cast<std::size_t>(t.row)] * x[static_cast<std::size_t>(t.col)];
  return act;
}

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

void collect_extras(void* highs, const Built& built, const ParamValues& params, Outcome& o) {
  if (built.is_mip || !built.q.empty()) return;
  const auto nc = static_cast<std::size_t>(Highs_getNumCol(highs));
  const auto nr = static_cast<std::size_t>(Highs_getNumRow(highs));
  const bool infeasible = o.model_status == kHighsModelStatusInfeasible ||
                          o.model_status == kHighsModelStatusUnboundedOrInfeasible;
  const bool unbounded = o.model_status == kHighsModelStatusUnbounded ||
                         o.model_status == kHighsModelStatusUnboundedOrInfeasible;
  if (params.get_int(param_info(ParamId::InfUnbdInfo)) != 0) {
    HighsInt has = 0;
    if (infeasible) {
      std::vector<double> ray(nr, 0.0);
      if (Highs_getDualRay(highs, &has, ray.data()) != kHighsStatusError && has) {
        // In the model's sense: the certificate multiplies the rows.
        for (double& v : ray) v *= built.sign;
        o.dual_ray = std::move(ray);
      }
    }
    if (unbounded) {
      std::vector<double> ray(nc, 0.0);
      has = 0;
      if (Highs_getPrimalRay(highs, &has, ray.data()) != kHighsStatusError && has) {
        o.primal_ray = std::move(ray);
      }
    }
  }
}

namespace {

constexpr int kRuntime = attr_index(AttrId::Runtime), kWork = attr_index(AttrId::Work),
              kIter = attr_index(AttrId::IterCount), kBarIter = attr_index(AttrId::BarIterCount),
              kNodes = attr_index(AttrId::NodeCount), kObjVal = attr_index(AttrId::ObjVal),
              kObjBound = attr_index(AttrId::ObjBound), kObjBoundC = attr_index(AttrId::ObjBoundC),
              kPoolBound = attr_index(AttrId::PoolObjBound), kPoolVal = attr_index(AttrId::PoolObjVal),
              kGap = attr_index(AttrId::MIPGap), kX = attr_index(AttrId::X), kXn = attr_index(AttrId::Xn),
              kRC = attr_index(AttrId::RC), kPi = attr_index(AttrId::Pi), kSlack = attr_index(AttrId::Slack),
              kVBasis = attr_index(AttrId::VBasis), kCBasis = attr_index(AttrId::CBasis),
              kQCPi = attr_index(AttrId::QCPi), kQCSlack = attr_index(AttrId::QCSlack),
              kObjNVal = attr_index(AttrId::ObjNVal), kBarX = attr_index(AttrId::BarX),
              kWin = attr_index(AttrId::ConcurrentWinMethod);

void store_counts(Results& r, const Outcome& o, const Built& b, double runtime) {
  r.scalar[kRuntime] = runtime;
  r.scalar[kWork] = runtime;
  r.scalar[kIter] = std::max<HighsInt>(0, o.simplex_iters) + std::max<HighsInt>(0, o.ipm_iters) +
                    std::max<HighsInt>(0, o.crossover_iters) + std::max<HighsInt>(0, o.qp_iters);
  r.scalar[kBarIter] = std::max<HighsInt>(0, o.ipm_iters);
  r.scalar[kNodes] = b.is_mip ? static_cast<double>(std::max<int64_t>(0, o.nodes)) : 0.0;
  r.scalar[kWin] = -1;
}

// The point HiGHS ended at, with its slacks and objective values, when the
// status lets it stand as a solution.
void store_primal(Model& m, const Outcome& o, const Built& b, int status, bool empty) {
  Results& r = m.results;
  const int n = b.num_vars, nc = b.num_constrs;
  // An unbounded or infeasible verdict carries no solution, whatever
  // point HiGHS last held.
  const bool verdict_without_solution = status == ZMR_INFEASIBLE || status == ZMR_INF_OR_UNBD ||
                                        status == ZMR_UNBOUNDED || status == ZMR_CUTOFF ||
                                        status == ZMR_NUMERIC;
  const bool has_primal =
      o.feasible() && !verdict_without_solution && static_cast<int>(o.col_value.size()) >= n;
  if (!has_primal || (empty && status != ZMR_OPTIMAL)) return;
  r.sol_count = 1;
  std::vector<double> x(o.col_value.begin(), o.col_value.begin() + n);
  double obj = empty ? b.sign * b.offset : b.sign * o.objective;
  r.scalar[kObjVal] = obj;
  r.element[kPoolVal] = {obj};
  std::vector<double> slack(static_cast<std::size_t>(nc));
  for (int i = 0; i < nc; ++i) {
    slack[static_cast<std::size_t>(i)] = m.rhs[i] - o.row_value[static_cast<std::size_t>(i)];
  }
  r.element[kSlack] = std::move(slack);
  std::vector<double> qcslack(b.qconstr_row.size());
  for (std::size_t k = 0; k < b.qconstr_row.size(); ++k) {
    qcslack[k] = m.qconstrs[k].rhs - o.row_value[static_cast<std::size_t>(b.qconstr_row[k])];
  }
  if (!qcslack.empty()) r.element[kQCSlack] = std::move(qcslack);
  // The value of every objective at this solution (multi-objective reads).
  r.element[kObjNVal] = objective_values(m, x, obj);
  r.element[kXn] = x;
  if (!b.is_mip) r.element[kBarX] = x;
  r.element[kX] = std::move(x);
}

void store_bound_and_gap(Results& r, const Outcome& o, const Built& b, bool solved) {
  if (b.is_mip && std::isfinite(o.mip_dual_bound) && std::fabs(o.mip_dual_bound) < kHighsInf) {
    r.scalar[kObjBound] = b.sign * o.mip_dual_bound;
  } else if (solved) {
    r.scalar[kObjBound] = r.scalar[kObjVal];
  }
  if (r.scalar.count(kObjBound) != 0) {
    r.scalar[kObjBoundC] = r.scalar[kObjBound];
    r.scalar[kPoolBound] = r.scalar[kObjBound];
  }
  if (b.is_mip && r.sol_count > 0) {
    r.scalar[kGap] = std::isfinite(o.mip_gap) ? std::min(o.mip_gap, kInfinity) : kInfinity;
  }
}

// Duals: continuous models solved to optimality only.
void store_duals(Results& r, const Outcome& o, const Built& b) {
  const int n = b.num_vars, nc = b.num_constrs;
  std::vector<double> rc(static_cast<std::size_t>(n)), pi(static_cast<std::size_t>(nc));
  for (int j = 0; j < n; ++j)
    rc[static_cast<std::size_t>(j)] = b.sign * o.col_dual[static_cast<std::size_t>(j)];
  for (int i = 0; i < nc; ++i)
    pi[static_cast<std::size_t>(i)] = b.sign * o.row_dual[static_cast<std::size_t>(i)];
  r.element[kRC] = std::move(rc);
  r.element[kPi] = std::move(pi);
  std::vector<double> qcpi(b.qconstr_row.size());
  for (std::size_t k = 0; k < b.qconstr_row.size(); ++k) {
    qcpi[k] = b.sign * o.row_dual[static_cast<std::size_t>(b.qconstr_row[k])];
  }
  if (!qcpi.empty()) r.element[kQCPi] = std::move(qcpi);
}

void store_basis(Results& r, const Outcome& o, const Built& b) {
  const int n = b.num_vars, nc = b.num_constrs;
  // A row "at its upper activity" is a tight <= row: its slack is
  // nonbasic, which the library reports as NONBASIC_LOWER.
  auto code = [](HighsInt st, bool row) -> double {
    switch (st) {
      case kHighsBasisStatusBasic:
        return ZMR_BASIC;
      case kHighsBasisStatusUpper:
        return row ? ZMR_NONBASIC_LOWER : ZMR_NONBASIC_UPPER;
      case kHighsBasisStatusZero:
        return ZMR_SUPERBASIC;
      default:
        return ZMR_NONBASIC_LOWER;
    }
  };
  std::vector<double> vb(static_cast<std::size_t>(n)), cb(static_cast<std::size_t>(nc));
  for (int j = 0; j < n; ++j)
    vb[static_cast<std::size_t>(j)] = code(o.col_basis[static_cast<std::size_t>(j)], false);
  for (int i = 0; i < nc; ++i)
    cb[static_cast<std::size_t>(i)] = code(o.row_basis[static_cast<std::size_t>(i)], true);
  r.element[kVBasis] = std::move(vb);
  r.element[kCBasis] = std::move(cb);
}

}  // namespace

void store_results(Model& m, const Outcome& o, const Built& b, int status, double runtime) {
  Results& r = m.results;
  r.clear();
  r.status = status;
  store_counts(r, o, b, runtime);
  const bool empty = o.model_status == kHighsModelStatusModelEmpty;
  store_primal(m, o, b, status, empty);
  const bool solved = status == ZMR_OPTIMAL && r.sol_count > 0;
  store_bound_and_gap(r, o, b, solved);
  if (!b.is_mip && solved && !empty && o.dual_status == kHighsSolutionStatusFeasible) store_duals(r, o, b);
  if (!b.is_mip && b.q.empty() && !empty && static_cast<int>(o.col_basis.size()) >= b.num_vars &&
      static_cast<int>(o.row_basis.size()) >= b.num_constrs) {
    store_basis(r, o, b);
  }
  store_rays(m, o, b);
  if (r.sol_count > 0) store_quality(m, b);
  store_kappa(m);
}

}  // namespace libzemlor::solve
