// The proof behind an answer to a continuous convex QP (qp_proof.h): the
// point and duals of an optimum checked against the optimality conditions,
// and unboundedness decided by an LP over the directions of the feasible
// set that have no curvature.
#include "qp_proof.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace libzemlor::solve {
namespace {

// The checks allow this many times the user's tolerances: the engine
// solved to those, and only an answer clearly beyond them is refused.
constexpr double kSlack = 10.0;
// The conditions on the duals allow more: HiGHS's QP solver ends with
// duals off by some 1e-5 to 1e-4 of their terms at points whose objective
// is right to 1e-8, and such an answer must not go to another engine
// (which may take far longer on a QP); wrong answers are off by far more.
constexpr double kDualSlack = 100.0;

// The full symmetric H of the objective's 1/2 x'Hx, row-wise with each
// row's entries merged: our terms q * x_i * x_j make H_ii = 2q and
// H_ij = H_ji = q.
struct Rows {
  std::vector<int> start, index;
  std::vector<double> value;
};

Rows hessian(const Built& b) {
  const auto n = static_cast<std::size_t>(b.problem.num_cols());
  std::vector<int> count(n + 1, 0);
  for (const QTerm& t : b.q) {
    ++count[static_cast<std::size_t>(t.row)];
    if (t.row != t.col) ++count[static_cast<std::size_t>(t.col)];
  }
  std::vector<std::pair<int, double>> entries(b.q.size() * 2);
  std::vector<int> start(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) start[j + 1] = start[j] + count[j];
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (const QTerm& t : b.q) {
    if (t.row == t.col) {
      entries[static_cast<std::size_t>(fill[t.row]++)] = {t.col, 2.0 * t.val};
    } else {
      entries[static_cast<std::size_t>(fill[t.row]++)] = {t.col, t.val};
      entries[static_cast<std::size_t>(fill[t.col]++)] = {t.row, t.val};
    }
  }
  Rows h;
  h.start.push_back(0);
  for (std::size_t j = 0; j < n; ++j) {
    auto first = entries.begin() + start[j], last = entries.begin() + start[j + 1];
    std::sort(first, last);
    for (auto it = first; it != last;) {
      double v = 0.0;
      const int col = it->first;
      for (; it != last && it->first == col; ++it) v += it->second;
      if (v != 0.0) {
        h.index.push_back(col);
        h.value.push_back(v);
      }
    }
    h.start.push_back(static_cast<int>(h.index.size()));
  }
  return h;
}

// c + Hx, with the largest term of each entry (its scale).
void gradient(const Built& b, const std::vector<double>& x, std::vector<double>& g,
              std::vector<double>& scale) {
  const Problem& p = b.problem;
  g.assign(p.col_cost.begin(), p.col_cost.end());
  scale.resize(g.size());
  for (std::size_t j = 0; j < g.size(); ++j) scale[j] = std::fabs(g[j]);
  auto add = [&](int j, double v) {
    g[static_cast<std::size_t>(j)] += v;
    scale[static_cast<std::size_t>(j)] = std::max(scale[static_cast<std::size_t>(j)], std::fabs(v));
  };
  for (const QTerm& t : b.q) {
    if (t.row == t.col) {
      add(t.row, 2.0 * t.val * x[static_cast<std::size_t>(t.row)]);
    } else {
      add(t.row, t.val * x[static_cast<std::size_t>(t.col)]);
      add(t.col, t.val * x[static_cast<std::size_t>(t.row)]);
    }
  }
}

// The objective at x, with the sum of its terms' magnitudes.
double objective_at(const Built& b, const std::vector<double>& x, double& magnitude) {
  const Problem& p = b.problem;
  double v = b.offset;
  magnitude = std::fabs(b.offset);
  for (int j = 0; j < p.num_cols(); ++j) {
    const double term = p.col_cost[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    v += term;
    magnitude += std::fabs(term);
  }
  for (const QTerm& t : b.q) {
    const double term = t.val * x[static_cast<std::size_t>(t.row)] * x[static_cast<std::size_t>(t.col)];
    v += term;
    magnitude += std::fabs(term);
  }
  return v;
}

// A row's activity at x, with its largest term.
double activity(const Problem& p, int i, const std::vector<double>& x, double& largest) {
  double act = 0.0;
  largest = 0.0;
  for (int k = p.row_start[static_cast<std::size_t>(i)]; k < p.row_start[static_cast<std::size_t>(i) + 1];
       ++k) {
    const double term = p.row_value[static_cast<std::size_t>(k)] *
                        x[static_cast<std::size_t>(p.row_index[static_cast<std::size_t>(k)])];
    act += term;
    largest = std::max(largest, std::fabs(term));
  }
  return act;
}

double tol_of(const ParamValues& params, ParamId id) {
  return (id == ParamId::OptimalityTol ? kDualSlack : kSlack) * params.get_double(param_info(id));
}

// The parameters of an inner LP: no output, no stop that reads the
// objective value of the model, and the time the solve has left.
ParamValues inner_params(ParamValues params, const Session& session) {
  const ParamInfo& time_limit = param_info(ParamId::TimeLimit);
  const double limit = params.get_double(time_limit);
  if (limit < kInfinity) params.set_double(time_limit, std::max(0.0, limit - session.runtime()));
  params.set_int(param_info(ParamId::OutputFlag), 0);
  params.set_double(param_info(ParamId::Cutoff), kInfinity);
  params.set_double(param_info(ParamId::BestObjStop), -kInfinity);
  params.set_double(param_info(ParamId::BestBdStop), kInfinity);
  return params;
}

// Whether any column can lower the linear cost along a direction its
// bounds allow: a negative cost on a column without an upper bound, or a
// positive one on a column without a lower bound. Without one, no
// direction of the feasible set lowers the cost.
bool descent_possible(const Problem& p) {
  for (int j = 0; j < p.num_cols(); ++j) {
    const double c = p.col_cost[static_cast<std::size_t>(j)];
    if ((c < 0.0 && !std::isfinite(p.col_upper[static_cast<std::size_t>(j)])) ||
        (c > 0.0 && !std::isfinite(p.col_lower[static_cast<std::size_t>(j)])))
      return true;
  }
  return false;
}

// The LP of the directions d of the feasible set without curvature, within
// the unit box: min c'd with each bounded side of a row or column held at
// 0 (its recession cone), Hd = 0 (for a positive semidefinite H, d'Hd = 0
// and Hd = 0 are the same) and -1 <= d <= 1.
Built direction_problem(const Built& b) {
  const Problem& p = b.problem;
  Built dir;
  Problem& q = dir.problem;
  const int n = p.num_cols();
  q.col_cost = p.col_cost;
  q.col_lower.resize(static_cast<std::size_t>(n));
  q.col_upper.resize(static_cast<std::size_t>(n));
  q.integrality.assign(static_cast<std::size_t>(n), kContinuous);
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
    q.col_lower[j] = std::isfinite(p.col_lower[j]) ? 0.0 : -1.0;
    q.col_upper[j] = std::isfinite(p.col_upper[j]) ? 0.0 : 1.0;
  }
  auto add_row = [&q](double lo, double up, const int* index, const double* value, int count) {
    q.row_lower.push_back(lo);
    q.row_upper.push_back(up);
    q.row_index.insert(q.row_index.end(), index, index + count);
    q.row_value.insert(q.row_value.end(), value, value + count);
    q.row_start.push_back(static_cast<int>(q.row_index.size()));
  };
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    const bool lo = std::isfinite(p.row_lower[r]), up = std::isfinite(p.row_upper[r]);
    const int first = p.row_start[r], count = p.row_start[r + 1] - first;
    if ((!lo && !up) || count == 0) continue;
    add_row(lo ? 0.0 : -kInf, up ? 0.0 : kInf, p.row_index.data() + first, p.row_value.data() + first, count);
  }
  const Rows h = hessian(b);
  for (int j = 0; j < n; ++j) {
    const int first = h.start[static_cast<std::size_t>(j)];
    const int count = h.start[static_cast<std::size_t>(j) + 1] - first;
    if (count > 0) add_row(0.0, 0.0, h.index.data() + first, h.value.data() + first, count);
  }
  dir.num_vars = n;
  dir.num_constrs = q.num_rows();
  dir.source = b.source;
  return dir;
}

// A fingerprint of everything the direction LP reads: the costs, which
// bounds of each column and row are finite, the rows and the quadratic
// terms. A re-solve that changed none of them has the same directions.
std::uint64_t cone_key(const Built& b) {
  const Problem& p = b.problem;
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 1099511628211ULL;
  };
  auto mix_double = [&mix](double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    mix(bits);
  };
  mix(static_cast<std::uint64_t>(p.num_cols()));
  mix(static_cast<std::uint64_t>(p.num_rows()));
  for (int j = 0; j < p.num_cols(); ++j) {
    const auto c = static_cast<std::size_t>(j);
    mix_double(p.col_cost[c]);
    mix((std::isfinite(p.col_lower[c]) ? 1U : 0U) | (std::isfinite(p.col_upper[c]) ? 2U : 0U));
  }
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    mix((std::isfinite(p.row_lower[r]) ? 1U : 0U) | (std::isfinite(p.row_upper[r]) ? 2U : 0U));
    mix(static_cast<std::uint64_t>(p.row_start[r + 1]));
  }
  for (std::size_t k = 0; k < p.row_index.size(); ++k) {
    mix(static_cast<std::uint64_t>(p.row_index[k]));
    mix_double(p.row_value[k]);
  }
  for (const QTerm& t : b.q) {
    mix(static_cast<std::uint64_t>(t.row) << 32 | static_cast<std::uint32_t>(t.col));
    mix_double(t.val);
  }
  return h;
}

}  // namespace

bool qp_point_holds(const Built& b, const std::vector<double>& x, double tol, std::string& why) {
  const Problem& p = b.problem;
  if (static_cast<int>(x.size()) < p.num_cols()) {
    why = "it gave no value for every column";
    return false;
  }
  for (int j = 0; j < p.num_cols(); ++j) {
    const auto c = static_cast<std::size_t>(j);
    const double v = x[c], lo = p.col_lower[c], up = p.col_upper[c];
    const double breach = std::max(lo - v, v - up);
    if (!std::isfinite(v)) {
      why = format("its point has no finite value for column %d", j);
      return false;
    }
    const double bound = breach == lo - v ? lo : up;
    if (breach > tol * std::max(1.0, std::fabs(bound))) {
      why = format("its point breaks a bound of column %d by %.3g", j, breach);
      return false;
    }
  }
  for (int i = 0; i < p.num_rows(); ++i) {
    double largest = 0.0;
    const double act = activity(p, i, x, largest);
    const double breach = std::max(p.row_lower[static_cast<std::size_t>(i)] - act,
                                   act - p.row_upper[static_cast<std::size_t>(i)]);
    if (!(breach <= tol * std::max(1.0, largest))) {
      why = format("its point breaks row %d by %.3g", i, breach);
      return false;
    }
  }
  return true;
}

std::vector<double> qp_reduced_costs(const Built& b, const std::vector<double>& x,
                                     const std::vector<double>& y) {
  std::vector<double> z, scale;
  gradient(b, x, z, scale);
  const Problem& p = b.problem;
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    for (int k = p.row_start[r]; k < p.row_start[r + 1]; ++k)
      z[static_cast<std::size_t>(p.row_index[static_cast<std::size_t>(k)])] -=
          p.row_value[static_cast<std::size_t>(k)] * y[r];
  }
  return z;
}

bool qp_duals_prove(const Built& b, const std::vector<double>& x, const std::vector<double>& y,
                    double objective, double primal_tol, double tol, std::string& why) {
  const Problem& p = b.problem;
  if (static_cast<int>(y.size()) < p.num_rows()) {
    why = "it gave no duals";
    return false;
  }
  double magnitude = 0.0;
  const double at_x = objective_at(b, x, magnitude);
  const double scale = std::max(1.0, magnitude);
  if (!(std::fabs(at_x - objective) <= tol * scale)) {
    why = format("its objective %.9g is not that of its point, %.9g", objective, at_x);
    return false;
  }
  // z = c + Hx - A'y, the reduced costs the duals give the columns.
  std::vector<double> z, zscale;
  gradient(b, x, z, zscale);
  double row_scale = 1.0;
  for (double s : zscale) row_scale = std::max(row_scale, s);
  // Complementarity, summed: each multiplier times its distance from the
  // bound it holds.
  double gap = 0.0;
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    const double yi = y[r];
    if (!std::isfinite(yi)) {
      why = format("the dual of row %d is not finite", i);
      return false;
    }
    for (int k = p.row_start[r]; k < p.row_start[r + 1]; ++k) {
      const auto j = static_cast<std::size_t>(p.row_index[static_cast<std::size_t>(k)]);
      const double term = p.row_value[static_cast<std::size_t>(k)] * yi;
      z[j] -= term;
      zscale[j] = std::max(zscale[j], std::fabs(term));
    }
    double largest = 0.0;
    const double act = activity(p, i, x, largest);
    const double lo = p.row_lower[r], up = p.row_upper[r];
    const double near = primal_tol * std::max(1.0, largest);
    const bool at_lo = std::isfinite(lo) && act - lo <= near, at_up = std::isfinite(up) && up - act <= near;
    const double allowed = tol * row_scale;
    if ((yi > allowed && !at_lo) || (yi < -allowed && !at_up)) {
      why = format("the dual %.3g of row %d does not match its activity", yi, i);
      return false;
    }
    if (yi > 0.0 && std::isfinite(lo)) gap += yi * std::fabs(act - lo);
    if (yi < 0.0 && std::isfinite(up)) gap -= yi * std::fabs(up - act);
  }
  for (int j = 0; j < p.num_cols(); ++j) {
    const auto c = static_cast<std::size_t>(j);
    const double lo = p.col_lower[c], up = p.col_upper[c], v = x[c], zj = z[c];
    const bool at_lo = std::isfinite(lo) && v - lo <= primal_tol * std::max(1.0, std::fabs(lo));
    const bool at_up = std::isfinite(up) && up - v <= primal_tol * std::max(1.0, std::fabs(up));
    const double allowed = tol * std::max(1.0, zscale[c]);
    if (!std::isfinite(zj) || (zj > allowed && !at_lo) || (zj < -allowed && !at_up)) {
      why = format("column %d is not stationary: its reduced cost %.3g does not match its value", j, zj);
      return false;
    }
    if (zj > 0.0 && std::isfinite(lo)) gap += zj * std::fabs(v - lo);
    if (zj < 0.0 && std::isfinite(up)) gap -= zj * std::fabs(up - v);
  }
  if (!(gap <= tol * scale)) {
    why = format("its duals leave a gap of %.3g", gap);
    return false;
  }
  return true;
}

bool QpProof::applies(const Built& built) { return !built.is_mip && !built.q.empty(); }

bool QpProof::point_proved(Session& session, const Built& built, const ParamValues& params,
                           const QpAnswer& answer, std::string& why) {
  const double feas = tol_of(params, ParamId::FeasibilityTol);
  const double opt = tol_of(params, ParamId::OptimalityTol);
  own_duals_.clear();
  const std::vector<double>& x = *answer.x;
  std::string engine_why;
  if (answer.row_dual != nullptr &&
      qp_duals_prove(built, x, *answer.row_dual, answer.objective, feas, opt, engine_why))
    return true;
  // Without duals that prove it, x is optimal where no point of the rows
  // and bounds near x lowers the objective's linearisation at x (the
  // objective and the set are convex, so near is enough, and a box around
  // x keeps the LP bounded whatever rounding the gradient holds): the
  // duals of that LP, held to the same conditions at x, prove it.
  Built lin;
  lin.problem = built.problem;
  std::vector<double> scale;
  gradient(built, x, lin.problem.col_cost, scale);
  for (std::size_t j = 0; j < x.size() && j < lin.problem.col_lower.size(); ++j) {
    const double r = std::max(1.0, std::fabs(x[j]));
    lin.problem.col_lower[j] = std::max(lin.problem.col_lower[j], x[j] - r);
    lin.problem.col_upper[j] = std::min(lin.problem.col_upper[j], x[j] + r);
  }
  lin.num_vars = lin.problem.num_cols();
  lin.num_constrs = lin.problem.num_rows();
  lin.source = built.source;
  Session quiet(session.model, session.handle);
  quiet.quiet = true;
  quiet.progress_callbacks = false;
  const ParamValues probe = inner_params(params, session);
  const Pass pass = solve_pass(quiet, lin, probe);
  RunReport report;
  if (pass.engine != nullptr && pass.status == ZMR_OPTIMAL)
    pass.engine->report(quiet, lin, ZMR_OPTIMAL, report);
  if (!report.has_duals || static_cast<int>(report.pi.size()) < lin.num_constrs) {
    why = answer.row_dual == nullptr ? "it gave no duals" : engine_why;
    return false;
  }
  if (!qp_duals_prove(built, x, report.pi, answer.objective, feas, opt, why)) return false;
  own_duals_ = std::move(report.pi);
  return true;
}

bool QpProof::before_run(Session& session, const Built& built, const ParamValues& params, int& status) {
  if (!descent_possible(built.problem)) {
    descent_ = Descent::kNone;
    has_key_ = false;
    return false;
  }
  // A kept engine re-solving a model whose directions did not change (new
  // right-hand sides or bound values, say) knows the answer of its last LP.
  const std::uint64_t key = cone_key(built);
  const bool known = has_key_ && key == key_ && descent_ != Descent::kUnknown;
  key_ = key;
  has_key_ = true;
  if (known && descent_ == Descent::kNone) return false;
  Session quiet(session.model, session.handle);
  quiet.quiet = true;
  quiet.progress_callbacks = false;
  if (!known && !find_descent(quiet, built, inner_params(params, session))) return false;
  const Feasibility f = feasibility(quiet, built, inner_params(params, session));
  status = f.answer == 1 ? ZMR_UNBOUNDED : f.answer == 0 ? ZMR_INFEASIBLE : ZMR_INF_OR_UNBD;
  if (session.logging() && f.answer != 0) {
    session.note(
        "The objective is unbounded along a direction of the feasible set without curvature: no QP run "
        "needed\n");
  }
  return true;
}

bool QpProof::find_descent(Session& quiet, const Built& built, const ParamValues& params) {
  descent_ = Descent::kUnknown;
  const Built dir = direction_problem(built);
  const Pass pass = solve_pass(quiet, dir, params);
  std::vector<double> d;
  double value = 0.0;
  if (pass.engine == nullptr || pass.status != ZMR_OPTIMAL || !pass.engine->solution(d, value) ||
      static_cast<int>(d.size()) < dir.problem.num_cols())
    return false;
  double cmax = 0.0, descent = 0.0;
  for (int j = 0; j < dir.problem.num_cols(); ++j) {
    const double c = dir.problem.col_cost[static_cast<std::size_t>(j)];
    cmax = std::max(cmax, std::fabs(c));
    descent += c * d[static_cast<std::size_t>(j)];
  }
  const double threshold =
      -kSlack * params.get_double(param_info(ParamId::OptimalityTol)) * std::max(1.0, cmax);
  if (!(std::min(value, descent) < threshold)) {
    // The LP's optimum: no direction lowers the cost by more than its
    // tolerances, so the model is bounded where it has a point.
    descent_ = Descent::kNone;
    return false;
  }
  std::string why;
  if (!(descent < threshold) || !qp_point_holds(dir, d, tol_of(params, ParamId::FeasibilityTol), why))
    return false;
  descent_ = Descent::kFound;
  return true;
}

int QpProof::after_run(Session& session, const Built& built, const ParamValues& params,
                       const QpAnswer& answer, bool& keep_point, std::string& why) {
  const double feas = tol_of(params, ParamId::FeasibilityTol);
  const double opt = tol_of(params, ParamId::OptimalityTol);
  keep_point = answer.x != nullptr && qp_point_holds(built, *answer.x, feas, why);
  if (session.terminated()) return answer.status;
  // Whether the rows and bounds have a point at all, asked quietly.
  auto feasible = [&]() {
    Session quiet(session.model, session.handle);
    quiet.quiet = true;
    quiet.progress_callbacks = false;
    return feasibility(quiet, built, inner_params(params, session)).answer;
  };
  // A verdict or a limit beside a point proved optimal is the engine's
  // mistake in its status alone (or a solver that went on at its optimum
  // without seeing it): the point stands. An answer the engine itself left
  // unsettled stays so, for its retries and hand-over.
  const char* said = nullptr;
  switch (answer.status) {
    case ZMR_UNBOUNDED:
      said = "answered unbounded";
      break;
    case ZMR_INFEASIBLE:
      said = "answered infeasible";
      break;
    case ZMR_INF_OR_UNBD:
      said = "answered infeasible or unbounded";
      break;
    case ZMR_TIME_LIMIT:
    case ZMR_ITERATION_LIMIT:
      said = "stopped at a limit";
      break;
    default:
      break;
  }
  if (said != nullptr && keep_point && point_proved(session, built, params, answer, unproved_)) {
    if (session.logging()) session.note(format("The QP solver %s, but its point is proved optimal\n", said));
    return ZMR_OPTIMAL;
  }
  switch (answer.status) {
    case ZMR_OPTIMAL:
      if (!keep_point) {
        if (answer.x == nullptr) why = "it gave no point";
        why = "its optimum is not proved: " + why;
        return ZMR_NUMERIC;
      }
      if (!point_proved(session, built, params, answer, why)) {
        why = "its optimum is not proved: " + why;
        keep_point = false;
        return ZMR_NUMERIC;
      }
      return ZMR_OPTIMAL;
    case ZMR_UNBOUNDED:
      why = descent_ == Descent::kNone
                ? "it answered unbounded, but no direction of the feasible set lowers the objective"
                : "it answered unbounded without a direction that proves it";
      return ZMR_NUMERIC;
    case ZMR_INF_OR_UNBD:
    case ZMR_INFEASIBLE: {
      // A cutoff's infeasibility is the shared settling's to tell apart.
      if (answer.status == ZMR_INFEASIBLE &&
          std::fabs(params.get_double(param_info(ParamId::Cutoff))) < kInfinity)
        return answer.status;
      const int f = feasible();
      if (f == 0) return ZMR_INFEASIBLE;
      if (f == 1) {
        why = answer.status == ZMR_INFEASIBLE
                  ? "it answered infeasible, but the rows and bounds have a point"
                  : "it answered infeasible or unbounded, but the rows and bounds have a point and no "
                    "direction proves the objective unbounded";
        return ZMR_NUMERIC;
      }
      return answer.status;
    }
    default:
      return answer.status;
  }
}

}  // namespace libzemlor::solve
