// What a finished run found, reported in the model's sense: solution,
// duals, basis, statistics and rays.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "highs.h"
#include "solve/engine.h"

namespace libzemlor::solve {

namespace {

// Rays of an infeasible or unbounded LP, mapped to the model's sense.
void report_rays(ResultValues& r, const Outcome& o, const Built& b) {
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

void collect_extras(void* highs, const Built& built, const ParamValues& params, Outcome& o) {
  if (built.is_mip || !built.q.empty() || abandoned(highs)) return;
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
        // The certificate multiplies the rows, whatever the objective's
        // sense; the shared store orients it.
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

// The point HiGHS ended at, with its row activities, when the status lets
// it stand as a solution.
void report_primal(RunReport& out, const Outcome& o, const Built& b, int status, bool empty) {
  const auto n = static_cast<std::size_t>(b.num_vars), nc = static_cast<std::size_t>(b.num_constrs);
  // An unbounded or infeasible verdict carries no solution, whatever
  // point HiGHS last held.
  const bool verdict_without_solution = status == ZMR_INFEASIBLE || status == ZMR_INF_OR_UNBD ||
                                        status == ZMR_UNBOUNDED || status == ZMR_CUTOFF ||
                                        status == ZMR_NUMERIC;
  const bool has_primal = o.feasible() && !verdict_without_solution && o.col_value.size() >= n;
  if (!has_primal || (empty && status != ZMR_OPTIMAL)) return;
  RunReport::Solution& sol = out.solutions.emplace_back();
  sol.x.assign(o.col_value.begin(), o.col_value.begin() + static_cast<std::ptrdiff_t>(n));
  sol.objective = empty ? b.sign * b.offset : b.sign * o.objective;
  out.row_activity.assign(o.row_value.begin(), o.row_value.begin() + static_cast<std::ptrdiff_t>(nc));
  out.qc_activity.resize(b.qconstr_row.size());
  for (std::size_t k = 0; k < b.qconstr_row.size(); ++k) {
    out.qc_activity[k] = o.row_value[static_cast<std::size_t>(b.qconstr_row[k])];
  }
  out.continuous_point = !b.is_mip;
}

// Duals: continuous models solved to optimality only.
void report_duals(RunReport& out, const Outcome& o, const Built& b) {
  report_signed_duals(b, o.col_dual, o.row_dual, out);
}

// HiGHS's basis statuses of the first `n` elements in the library's codes.
// A row "at its upper activity" is a tight <= row: its slack is nonbasic,
// which the library reports as NONBASIC_LOWER.
void basis_codes(std::vector<double>& out, const std::vector<HighsInt>& st, int n, bool row) {
  static_assert(kHighsBasisStatusLower == 0 && kHighsBasisStatusBasic == 1 && kHighsBasisStatusUpper == 2 &&
                kHighsBasisStatusZero == 3 && kHighsBasisStatusNonbasic == 4);
  const double codes[] = {ZMR_NONBASIC_LOWER, ZMR_BASIC,
                          static_cast<double>(row ? ZMR_NONBASIC_LOWER : ZMR_NONBASIC_UPPER), ZMR_SUPERBASIC,
                          ZMR_NONBASIC_LOWER};
  out.resize(static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto s = static_cast<std::size_t>(st[k]);
    out[k] = s < std::size(codes) ? codes[s] : ZMR_NONBASIC_LOWER;
  }
}

void report_basis(RunReport& out, const Outcome& o, const Built& b) {
  out.has_basis = true;
  basis_codes(out.vbasis, o.col_basis, b.num_vars, false);
  basis_codes(out.cbasis, o.row_basis, b.num_constrs, true);
}

}  // namespace

void report_outcome(const Outcome& o, const Built& b, int status, RunReport& out) {
  out.iterations = std::max<HighsInt>(0, o.simplex_iters) + std::max<HighsInt>(0, o.ipm_iters) +
                   std::max<HighsInt>(0, o.crossover_iters) + std::max<HighsInt>(0, o.qp_iters);
  out.barrier_iterations = std::max<HighsInt>(0, o.ipm_iters);
  out.nodes = static_cast<double>(std::max<int64_t>(0, o.nodes));
  const bool empty = o.model_status == kHighsModelStatusModelEmpty;
  report_primal(out, o, b, status, empty);
  if (b.is_mip && std::isfinite(o.mip_dual_bound) && std::fabs(o.mip_dual_bound) < kHighsInf) {
    out.bound = b.sign * o.mip_dual_bound;
  }
  out.gap = std::isfinite(o.mip_gap) ? std::min(o.mip_gap, kInfinity) : kInfinity;
  const bool solved = status == ZMR_OPTIMAL && !out.solutions.empty();
  // Without columns HiGHS reports no duals; every row's activity is 0 and
  // within its bounds (or the status would not be OPTIMAL), and all-zero
  // duals (collect() leaves them so) prove that optimum: each row has them.
  if (!b.is_mip && solved && (empty || o.dual_status == kHighsSolutionStatusFeasible))
    report_duals(out, o, b);
  if (!b.is_mip && b.q.empty() && !empty && static_cast<int>(o.col_basis.size()) >= b.num_vars &&
      static_cast<int>(o.row_basis.size()) >= b.num_constrs) {
    report_basis(out, o, b);
  }
  report_rays(out.extra, o, b);
}

}  // namespace libzemlor::solve
