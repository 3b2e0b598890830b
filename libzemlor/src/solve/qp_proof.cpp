// The proof behind an answer to a continuous convex QP (qp_proof.h): the
// point and duals of an optimum held to the optimality conditions
// (optimality.h), a near-optimal point repaired from where it stands, and
// unboundedness decided by an LP over the directions of the feasible set
// that have no curvature.
#include "qp_proof.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "optimality.h"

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
// The proximal re-solves a repair tries at most.
constexpr int kRepairs = 4;

thread_local bool tl_proving = false;

// Marks this thread's solves as the proof's own while it lives.
struct Proving {
  bool outer = tl_proving;
  Proving() { tl_proving = true; }
  ~Proving() { tl_proving = outer; }
  Proving(const Proving&) = delete;
  Proving& operator=(const Proving&) = delete;
};

double tol_of(const ParamValues& params, ParamId id) {
  return (id == ParamId::OptimalityTol ? kDualSlack : kSlack) * params.get_double(param_info(id));
}

// The parameters of an inner solve: no output, no stop that reads the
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

// The engine of the proof's own solves (LPs, and the QPs of a repair),
// whatever engine the answer came from or a test forces: the first of the
// list, which takes every LP and convex QP.
constexpr EngineId kProver = kDefaultEngine;

// A quiet session for the proof's own solves, with the user's stop.
struct Quiet {
  Session session;
  explicit Quiet(const Session& outer) : session(outer.model, outer.handle) {
    session.quiet = true;
    session.progress_callbacks = false;
  }
};

// Each column's bounds narrowed to within max(1, |x_j|) of x_j: the LP of
// a proof around a point x needs no more room, and a box keeps it bounded.
void box_around(Problem& p, const std::vector<double>& x) {
  for (std::size_t j = 0; j < x.size() && j < p.col_lower.size(); ++j) {
    const double r = std::max(1.0, std::fabs(x[j]));
    p.col_lower[j] = std::max(p.col_lower[j], x[j] - r);
    p.col_upper[j] = std::min(p.col_upper[j], x[j] + r);
  }
}

// The prover's pass over `lin`, a problem made from `built` for a proof,
// quiet and with the inner parameters, which stay with the engine (it
// reads them as it reports); `report` is filled where it ended OPTIMAL.
struct ProverPass {
  ProverPass(const Session& session, Built& lin, const Built& built, const ParamValues& params)
      : quiet(session), probe(inner_params(params, session)) {
    lin.num_vars = lin.problem.num_cols();
    lin.num_constrs = lin.problem.num_rows();
    lin.source = built.source;
    pass = solve_pass(quiet.session, lin, probe, &kProver);
    if (pass.engine != nullptr && pass.status == ZMR_OPTIMAL)
      pass.engine->report(quiet.session, lin, ZMR_OPTIMAL, report);
  }
  Quiet quiet;
  const ParamValues probe;
  Pass pass;
  RunReport report;
};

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

// Rows R with R'R = H (a pivoted Cholesky factor of a dense H, one row per
// direction of curvature): Rd = 0 holds exactly where Hd = 0 does, in far
// fewer terms than H's own rows when H is singular, and none at all when
// it is definite. False when H is sparse (its own rows are then small).
bool curvature_rows(const Rows& h, int n, Rows& out, int& rank) {
  const auto nn = static_cast<std::size_t>(n);
  if (h.index.size() * 4 < nn * nn || n < 8) return false;
  std::vector<double> a(nn * nn, 0.0);
  for (std::size_t j = 0; j < nn; ++j)
    for (int k = h.start[j]; k < h.start[j + 1]; ++k)
      a[j * nn + static_cast<std::size_t>(h.index[static_cast<std::size_t>(k)])] =
          h.value[static_cast<std::size_t>(k)];
  double top = 0.0;
  for (std::size_t j = 0; j < nn; ++j) top = std::max(top, a[j * nn + j]);
  std::vector<std::size_t> perm(nn);
  for (std::size_t j = 0; j < nn; ++j) perm[j] = j;
  // Row k of R, in original column order, for each pivot taken.
  std::vector<std::vector<double>> r;
  std::vector<double> d(nn);
  for (std::size_t j = 0; j < nn; ++j) d[j] = a[j * nn + j];
  for (std::size_t k = 0; k < nn; ++k) {
    std::size_t p = k;
    for (std::size_t j = k + 1; j < nn; ++j)
      if (d[perm[j]] > d[perm[p]]) p = j;
    const double pivot = d[perm[p]];
    if (!(pivot > 1e-12 * top)) break;
    std::swap(perm[k], perm[p]);
    const std::size_t pk = perm[k];
    const double root = std::sqrt(pivot);
    std::vector<double> row(nn, 0.0);
    row[pk] = root;
    for (std::size_t j = k + 1; j < nn; ++j) {
      const std::size_t pj = perm[j];
      double v = a[pk * nn + pj];
      for (const std::vector<double>& prev : r) v -= prev[pk] * prev[pj];
      row[pj] = v / root;
      d[pj] -= row[pj] * row[pj];
    }
    r.push_back(std::move(row));
  }
  rank = static_cast<int>(r.size());
  out.start.assign(1, 0);
  for (const std::vector<double>& row : r) {
    for (std::size_t j = 0; j < nn; ++j) {
      if (row[j] == 0.0) continue;
      out.index.push_back(static_cast<int>(j));
      out.value.push_back(row[j]);
    }
    out.start.push_back(static_cast<int>(out.index.size()));
  }
  return true;
}

// The LP of the directions d of the feasible set without curvature, within
// the unit box: min c'd with each bounded side of a row or column held at
// 0 (its recession cone), Hd = 0 (for a positive semidefinite H, d'Hd = 0
// and Hd = 0 are the same; a dense H gives its factor's rows instead) and
// -1 <= d <= 1. False when no such direction but 0 exists (H definite).
bool direction_problem(const Built& b, Built& dir) {
  const Problem& p = b.problem;
  Problem& q = dir.problem;
  const int n = p.num_cols();
  Rows curved = hessian(b);
  int rank = 0;
  Rows factor;
  if (curvature_rows(curved, n, factor, rank)) {
    if (rank == n) return false;
    curved = std::move(factor);
  }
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
  for (std::size_t k = 0; k + 1 < curved.start.size(); ++k) {
    const int first = curved.start[k], count = curved.start[k + 1] - first;
    if (count > 0) add_row(0.0, 0.0, curved.index.data() + first, curved.value.data() + first, count);
  }
  dir.num_vars = n;
  dir.num_constrs = q.num_rows();
  dir.source = b.source;
  return true;
}

enum class Descent { kNone, kFound, kUnknown };

// Whether a direction of the feasible set lowers the objective without
// bound (the direction LP, on the quiet session).
Descent find_descent(Session& quiet, const Built& built, const ParamValues& params) {
  Built dir;
  if (!direction_problem(built, dir)) return Descent::kNone;
  const Pass pass = solve_pass(quiet, dir, params, &kProver);
  std::vector<double> d;
  double value = 0.0;
  if (pass.engine == nullptr || pass.status != ZMR_OPTIMAL || !pass.engine->solution(d, value) ||
      static_cast<int>(d.size()) < dir.problem.num_cols())
    return Descent::kUnknown;
  double cmax = 0.0, descent = 0.0;
  for (int j = 0; j < dir.problem.num_cols(); ++j) {
    const double c = dir.problem.col_cost[static_cast<std::size_t>(j)];
    cmax = std::max(cmax, std::fabs(c));
    descent += c * d[static_cast<std::size_t>(j)];
  }
  const double threshold =
      -kSlack * params.get_double(param_info(ParamId::OptimalityTol)) * std::max(1.0, cmax);
  // The LP's optimum: no direction lowers the cost by more than its
  // tolerances, so the model is bounded where it has a point.
  if (!(std::min(value, descent) < threshold)) return Descent::kNone;
  std::string why;
  if (!(descent < threshold) || !point_holds(dir, d, tol_of(params, ParamId::FeasibilityTol), why))
    return Descent::kUnknown;
  return Descent::kFound;
}

// The largest system a polish solves (columns off their bounds and rows
// at theirs): its dense elimination costs the cube of its size.
constexpr std::size_t kPolishSize = 600;

// Factors K (dense, row-major, k x k) in place into L and U by
// elimination with partial pivoting, the row taken at each step in `pivot`:
// factored once, it solves the system and each step of its refinement.
// False when K is singular.
bool factor_dense(std::vector<double>& K, std::vector<std::size_t>& pivot, std::size_t k) {
  pivot.resize(k);
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < k; ++r)
      if (std::fabs(K[r * k + c]) > std::fabs(K[p * k + c])) p = r;
    if (!(std::fabs(K[p * k + c]) > 0.0)) return false;
    pivot[c] = p;
    if (p != c) {
      for (std::size_t j = 0; j < k; ++j) std::swap(K[p * k + j], K[c * k + j]);
    }
    const double diagonal = K[c * k + c];
    for (std::size_t r = c + 1; r < k; ++r) {
      const double f = K[r * k + c] / diagonal;
      K[r * k + c] = f;
      if (f == 0.0) continue;
      for (std::size_t j = c + 1; j < k; ++j) K[r * k + j] -= f * K[c * k + j];
    }
  }
  return true;
}

// Solves K v = rhs in place with K as factor_dense left it.
void solve_factored(const std::vector<double>& K, const std::vector<std::size_t>& pivot,
                    std::vector<double>& rhs, std::size_t k) {
  for (std::size_t c = 0; c < k; ++c)
    if (pivot[c] != c) std::swap(rhs[pivot[c]], rhs[c]);
  for (std::size_t c = 0; c < k; ++c) {
    const double v = rhs[c];
    if (v == 0.0) continue;
    for (std::size_t r = c + 1; r < k; ++r) rhs[r] -= K[r * k + c] * v;
  }
  for (std::size_t c = k; c-- > 0;) {
    double v = rhs[c];
    for (std::size_t j = c + 1; j < k; ++j) v -= K[c * k + j] * rhs[j];
    rhs[c] = v / K[c * k + c];
  }
}

// The Newton step on a face: the columns with a slot move to the minimum
// of the objective where the rows in `active` hold their targets (a
// regular KKT system, with a tiny regularization `delta` for a face where
// the Hessian is singular). The step of every column in `d` (0 for those
// held) and the rows' multipliers in `lam` (g + Hd + A'lam = 0 on the
// moving columns). `delta` regularizes the columns' block in the
// Hessian's units, `delta_rows` the rows' block in those of A H^-1 A'.
// False where the system is singular or its step is not finite.
bool face_step(const Problem& p, const Rows& h, const std::vector<double>& g, const std::vector<int>& slot,
               std::size_t k, const std::vector<int>& active, const std::vector<double>& target, double delta,
               double delta_rows, std::vector<double>& d, std::vector<double>& lam) {
  const auto n = static_cast<std::size_t>(p.num_cols());
  const std::size_t e = active.size(), size = k + e;
  std::vector<double> K(size * size, 0.0), rhs(size, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    if (slot[j] < 0) continue;
    const auto a = static_cast<std::size_t>(slot[j]);
    rhs[a] = -g[j];
    K[a * size + a] = delta;
    for (int t = h.start[j]; t < h.start[j + 1]; ++t) {
      const int c = slot[static_cast<std::size_t>(h.index[static_cast<std::size_t>(t)])];
      if (c >= 0) K[a * size + static_cast<std::size_t>(c)] += h.value[static_cast<std::size_t>(t)];
    }
  }
  for (std::size_t q = 0; q < e; ++q) {
    const auto r = static_cast<std::size_t>(active[q]);
    const std::size_t row = k + q;
    rhs[row] = target[q];
    K[row * size + row] = -delta_rows;
    for (int t = p.row_start[r]; t < p.row_start[r + 1]; ++t) {
      const int c = slot[static_cast<std::size_t>(p.row_index[static_cast<std::size_t>(t)])];
      if (c < 0) continue;
      const double v = p.row_value[static_cast<std::size_t>(t)];
      K[row * size + static_cast<std::size_t>(c)] = v;
      K[static_cast<std::size_t>(c) * size + row] = v;
    }
  }
  // The regularization moves the step off the face by delta_rows times
  // the rows' multipliers: steps of refinement on the system without it
  // take that back wherever that system has a solution.
  const std::vector<double> regularized = K, wanted = rhs;
  std::vector<std::size_t> pivot;
  if (!factor_dense(K, pivot, size)) return false;
  solve_factored(K, pivot, rhs, size);
  for (int refine = 0; refine < 3; ++refine) {
    std::vector<double> residual = wanted;
    for (std::size_t r = 0; r < size; ++r) {
      const double own = r < k ? delta : -delta_rows;
      for (std::size_t c = 0; c < size; ++c)
        residual[r] -= (regularized[r * size + c] - (c == r ? own : 0.0)) * rhs[c];
    }
    solve_factored(K, pivot, residual, size);
    for (std::size_t r = 0; r < size; ++r) rhs[r] += residual[r];
  }
  d.assign(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    if (slot[j] < 0) continue;
    d[j] = rhs[static_cast<std::size_t>(slot[j])];
    if (!std::isfinite(d[j])) return false;
  }
  lam.assign(rhs.begin() + static_cast<std::ptrdiff_t>(k), rhs.end());
  return true;
}

// How far from x (whose rows' activities are `act`) the step d may go (at
// most 1) before a bound or a row not in `active` stops it.
double step_length(const Problem& p, const std::vector<double>& x, const std::vector<double>& act,
                   const std::vector<double>& d, const std::vector<int>& active) {
  const auto n = static_cast<std::size_t>(p.num_cols());
  double step = 1.0;
  for (std::size_t j = 0; j < n; ++j) {
    if (d[j] < 0.0 && std::isfinite(p.col_lower[j])) step = std::min(step, (x[j] - p.col_lower[j]) / -d[j]);
    if (d[j] > 0.0 && std::isfinite(p.col_upper[j])) step = std::min(step, (p.col_upper[j] - x[j]) / d[j]);
  }
  std::size_t q = 0;
  for (int i = 0; i < p.num_rows(); ++i) {
    if (q < active.size() && active[q] == i) {
      ++q;
      continue;
    }
    const auto r = static_cast<std::size_t>(i);
    const double moved = row_activity(p, i, d);
    if (moved < 0.0 && std::isfinite(p.row_lower[r]))
      step = std::min(step, (act[r] - p.row_lower[r]) / -moved);
    if (moved > 0.0 && std::isfinite(p.row_upper[r]))
      step = std::min(step, (p.row_upper[r] - act[r]) / moved);
  }
  return step;
}

// The faces a polish widens at most, one column released from its bound
// each time.
constexpr int kReleases = 8;

// One Newton step on the active set at x: the columns at a bound stay
// there, the rows at a bound hold it as an equality, and the other
// columns move to the minimum of the objective on that face, as far as
// the bounds and the other rows let them. A column held at a bound whose
// multiplier on the face has the wrong sign by more than `dual_tol` of its
// gradient's terms is released from it first, and so is a row, the worst
// one at a time (a QP solver's point at x = 0 whose optimum is at 1e-9,
// inside the feasibility tolerance, is at the wrong end of its face). False where
// the face is too large for a dense system or nothing moves.
bool polish(const Built& b, std::vector<double>& x, double tol, double dual_tol) {
  const Problem& p = b.problem;
  const auto n = static_cast<std::size_t>(p.num_cols());
  std::vector<int> slot(n, -1);
  std::vector<char> at_lo(n, 0), at_up(n, 0);
  std::size_t k = 0;
  for (std::size_t j = 0; j < n; ++j) {
    at_lo[j] = at_bound(x[j], p.col_lower[j], tol);
    at_up[j] = at_bound(x[j], p.col_upper[j], tol);
    if (!at_lo[j] && !at_up[j]) slot[j] = static_cast<int>(k++);
  }
  std::vector<int> active;
  std::vector<double> target;
  // The sides each row held is at (both for an equality).
  std::vector<char> row_lo, row_up;
  // The rows' activities at x, which every face's step is measured from.
  std::vector<double> act(static_cast<std::size_t>(p.num_rows()));
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    double magnitude = 0.0;
    act[r] = row_activity(p, i, x, &magnitude);
    const double near = tol * std::max(1.0, magnitude);
    const bool lo = std::isfinite(p.row_lower[r]) && std::fabs(act[r] - p.row_lower[r]) <= near;
    const bool up = std::isfinite(p.row_upper[r]) && std::fabs(p.row_upper[r] - act[r]) <= near;
    if (!lo && !up) continue;
    active.push_back(i);
    target.push_back((lo ? p.row_lower[r] : p.row_upper[r]) - act[r]);
    row_lo.push_back(lo);
    row_up.push_back(up);
  }
  std::size_t e = active.size();
  if (k + e > kPolishSize) return false;
  std::vector<double> g, scale;
  objective_gradient(b, x, g, &scale);
  const Rows h = hessian(b);
  double hmax = 0.0;
  for (double v : h.value) hmax = std::max(hmax, std::fabs(v));
  const double delta = 1e-12 * std::max(1.0, hmax);
  // The rows' block in its own units (a row's multipliers are of the
  // Hessian's size times the point's): regularized by delta, a Hessian of
  // 4e6 moved a singleton row's column 4 off its side, beyond what three
  // refinements take back.
  double amax = 0.0;
  for (int i : active) {
    const auto r = static_cast<std::size_t>(i);
    for (int t = p.row_start[r]; t < p.row_start[r + 1]; ++t)
      amax = std::max(amax, std::fabs(p.row_value[static_cast<std::size_t>(t)]));
  }
  const double delta_rows = 1e-12 * std::max(1.0, amax * amax) / std::max(1.0, hmax);
  // A row's multiplier is measured against the gradient's largest term.
  double row_scale = 1.0;
  for (double v : scale) row_scale = std::max(row_scale, v);
  // The step taken: that of the last face whose step moves.
  std::vector<double> best;
  double best_step = 0.0;
  for (int round = 0; round <= kReleases; ++round) {
    std::vector<double> d(n, 0.0), lam(e, 0.0);
    // Where no column moves, the multipliers are the gradient's alone (the
    // rows priced at 0): enough to choose a column to release, since the
    // point reached is proved or refused on its own.
    if (k > 0 && !face_step(p, h, g, slot, k, active, target, delta, delta_rows, d, lam)) break;
    if (std::any_of(d.begin(), d.end(), [](double v) { return v != 0.0; })) {
      const double step = step_length(p, x, act, d, active);
      // A face whose step a bound blocks at once gives nothing: the last
      // face's step stands.
      if (!(step > 0.0)) break;
      best = d;
      best_step = step;
      // A step that a bound or row cuts short ends elsewhere than the
      // face's minimum, where its multipliers tell nothing.
      if (step < 1.0) break;
    }
    if (round == kReleases || k + e >= kPolishSize) break;
    // The multipliers z = g + Hd + A'lam of the columns held, and the one
    // whose sign its bound forbids the most.
    std::vector<double> z = g;
    for (std::size_t j = 0; j < n; ++j) {
      if (d[j] == 0.0) continue;
      for (int t = h.start[j]; t < h.start[j + 1]; ++t)
        z[static_cast<std::size_t>(h.index[static_cast<std::size_t>(t)])] +=
            h.value[static_cast<std::size_t>(t)] * d[j];
    }
    for (std::size_t q = 0; q < e; ++q) {
      const auto r = static_cast<std::size_t>(active[q]);
      for (int t = p.row_start[r]; t < p.row_start[r + 1]; ++t)
        z[static_cast<std::size_t>(p.row_index[static_cast<std::size_t>(t)])] +=
            p.row_value[static_cast<std::size_t>(t)] * lam[q];
    }
    std::size_t worst = n;
    double worst_breach = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      if (slot[j] >= 0) continue;
      const double breach = sign_breach(z[j], at_lo[j] != 0, at_up[j] != 0) / std::max(1.0, scale[j]);
      if (breach > dual_tol && breach > worst_breach) {
        worst = j;
        worst_breach = breach;
      }
    }
    // A row held at a side its multiplier (y = -lam) says to leave goes
    // the same way, its multiplier measured against the gradient's terms.
    std::size_t worst_row = e;
    for (std::size_t q = 0; q < e; ++q) {
      const double breach = sign_breach(-lam[q], row_lo[q] != 0, row_up[q] != 0) / row_scale;
      if (breach > dual_tol && breach > worst_breach) {
        worst_row = q;
        worst_breach = breach;
      }
    }
    if (worst_row < e) {
      const auto at = static_cast<std::ptrdiff_t>(worst_row);
      active.erase(active.begin() + at);
      target.erase(target.begin() + at);
      row_lo.erase(row_lo.begin() + at);
      row_up.erase(row_up.begin() + at);
      --e;
    } else if (worst < n) {
      slot[worst] = static_cast<int>(k++);
    } else {
      break;
    }
  }
  if (best.empty()) return false;
  for (std::size_t j = 0; j < n; ++j)
    x[j] = std::min(std::max(x[j] + best_step * best[j], p.col_lower[j]), p.col_upper[j]);
  return true;
}

}  // namespace

bool polished_proved(Session& session, const Built& built, const ParamValues& params, std::vector<double>& x,
                     double& objective, std::vector<double>& own) {
  const double feas = tol_of(params, ParamId::FeasibilityTol);
  const double opt = tol_of(params, ParamId::OptimalityTol);
  for (int step = 0; step <= kRepairs; ++step) {
    std::string why;
    double magnitude = 0.0;
    objective = objective_at(built, x, magnitude);
    if (point_holds(built, x, feas, why) &&
        point_proved(session, built, params, x, nullptr, objective, own, why))
      return true;
    if (step == kRepairs || !polish(built, x, feas, opt)) return false;
  }
  return false;
}

namespace {

// A point proved optimal near x0, found by the library itself: Newton
// steps on x0's active set (polish), or else re-solves of the QP with a
// small proximal term rho/2 |x - x0|^2, strictly convex (no free column
// without curvature, no singular reduced Hessian), whose optimum is x0's
// nearest optimum to within rho |x - x0|, which the next re-solve from it
// closes. True with the point, its objective and its duals in `out`.
bool repair(Session& session, const Built& built, const ParamValues& params, std::vector<double> x0,
            Verdict& out) {
  const Problem& p = built.problem;
  const auto n = static_cast<std::size_t>(p.num_cols());
  if (x0.size() < n) return false;
  x0.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (!std::isfinite(x0[j])) return false;
    x0[j] = std::min(std::max(x0[j], p.col_lower[j]), p.col_upper[j]);
  }
  auto proved_near = [&](std::vector<double> x) {
    if (!polished_proved(session, built, params, x, out.objective, out.row_dual)) return false;
    out.x = std::move(x);
    out.own_duals = true;
    return true;
  };
  if (proved_near(x0)) return true;
  double hmax = 0.0;
  for (const QTerm& t : built.q) hmax = std::max(hmax, std::fabs(t.val));
  const double rho = 1e-6 * std::max(1.0, hmax);
  Built prox = built;
  prox.q.reserve(built.q.size() + n);
  for (std::size_t j = 0; j < n; ++j)
    prox.q.push_back(QTerm{static_cast<int>(j), static_cast<int>(j), rho / 2});
  for (int attempt = 0; attempt < kRepairs && !session.terminated(); ++attempt) {
    for (std::size_t j = 0; j < n; ++j) prox.problem.col_cost[j] = p.col_cost[j] - rho * x0[j];
    Quiet quiet(session);
    const ParamValues inner = inner_params(params, session);
    const Pass pass = solve_pass(quiet.session, prox, inner, &kProver);
    std::vector<double> x;
    double unused = 0.0;
    if (pass.engine == nullptr || !pass.engine->solution(x, unused) || x.size() < n) return false;
    x.resize(n);
    if (proved_near(x)) return true;
    if (x == x0) return false;
    x0 = std::move(x);
  }
  return false;
}

const char* what_it_said(int status) {
  switch (status) {
    case ZMR_UNBOUNDED:
      return "answered unbounded";
    case ZMR_INFEASIBLE:
      return "answered infeasible";
    case ZMR_INF_OR_UNBD:
      return "answered infeasible or unbounded";
    case ZMR_TIME_LIMIT:
    case ZMR_ITERATION_LIMIT:
    case ZMR_NODE_LIMIT:
      return "stopped at a limit";
    default:
      return nullptr;
  }
}

// Whether duals that prove x optimal also prove the QP bounded: they do
// where they leave x stationary within the linear costs' own size; duals
// that hold only against the gradient's huge terms at a point far out
// (where a QP that falls without bound ends up) leave room for a
// direction of descent, which the direction LP then rules out or finds.
bool bounded_by(Session& session, const Built& built, const ParamValues& params, bool bounds_descent,
                std::string& why) {
  if (bounds_descent) return true;
  const Proving proving;
  Quiet quiet(session);
  if (find_descent(quiet.session, built, inner_params(params, session)) != Descent::kFound) return true;
  why = "a direction of the feasible set lowers the objective without bound";
  return false;
}

}  // namespace

bool unbounded_proved(Session& session, const Built& built, const ParamValues& params, bool has_point) {
  const Proving proving;
  Quiet quiet(session);
  if (find_descent(quiet.session, built, inner_params(params, session)) != Descent::kFound) return false;
  return has_point || feasibility(quiet.session, built, inner_params(params, session), &kProver).answer == 1;
}

bool proof_applies(const Built& built) {
  return !built.is_mip && !built.q.empty() &&
         !built.features.test(static_cast<int>(Feature::NonconvexObjective)) &&
         !built.features.test(static_cast<int>(Feature::QuadraticConstraint)) &&
         built.exact_genconstrs.empty();
}

bool proving_now() { return tl_proving; }

bool point_proved(Session& session, const Built& built, const ParamValues& params,
                  const std::vector<double>& x, const std::vector<double>* y, double objective,
                  std::vector<double>& own, std::string& why, bool* by_own) {
  const double feas = tol_of(params, ParamId::FeasibilityTol);
  const double opt = tol_of(params, ParamId::OptimalityTol);
  own.clear();
  if (by_own != nullptr) *by_own = false;
  std::string engine_why;
  bool bounds = false;
  if (y != nullptr && duals_prove(built, x, *y, objective, feas, opt, engine_why, &bounds))
    return bounded_by(session, built, params, bounds, why);
  // Without duals that prove it, x is optimal where no point of the rows
  // and bounds near x lowers the objective's linearisation at x (the
  // objective and the set are convex, so near is enough, and a box around
  // x keeps the LP bounded whatever rounding the gradient holds): the
  // duals of that LP, held to the same conditions at x, prove it.
  const Proving proving;
  Built lin;
  lin.problem = built.problem;
  objective_gradient(built, x, lin.problem.col_cost);
  box_around(lin.problem, x);
  const ProverPass run(session, lin, built, params);
  const RunReport& report = run.report;
  if (!report.has_duals || static_cast<int>(report.pi.size()) < lin.num_constrs) {
    why = y == nullptr ? "it gave no duals" : engine_why;
    return false;
  }
  if (!duals_prove(built, x, report.pi, objective, feas, opt, why, &bounds) ||
      !bounded_by(session, built, params, bounds, why))
    return false;
  own = std::move(report.pi);
  if (by_own != nullptr) *by_own = true;
  return true;
}

Verdict prove(Session& session, const Built& built, const ParamValues& params, const QpAnswer& answer) {
  const Proving proving;
  Verdict v;
  v.status = answer.status;
  // The engine's value until the proof finds the point's own: an answer
  // left as it stands (a stop of the user's) reports it as it was.
  v.objective = answer.objective;
  const double feas = tol_of(params, ParamId::FeasibilityTol);
  v.keep_point = answer.has_x && point_holds(built, answer.x, feas, v.why);
  if (session.terminated()) return v;
  Quiet quiet(session);
  // Whether the rows and bounds have a point at all, asked quietly.
  auto feasible = [&]() {
    return feasibility(quiet.session, built, inner_params(params, session), &kProver).answer;
  };
  auto descent = [&]() { return find_descent(quiet.session, built, inner_params(params, session)); };
  // A verdict or a limit beside a point proved optimal is the engine's
  // mistake in its status alone (or a solver that went on at its optimum
  // without seeing it): the point stands.
  const char* said = what_it_said(answer.status);
  const bool user_limit = (answer.status == ZMR_TIME_LIMIT || answer.status == ZMR_ITERATION_LIMIT ||
                           answer.status == ZMR_NODE_LIMIT) &&
                          !answer.capped;
  if ((answer.status == ZMR_OPTIMAL || said != nullptr) && v.keep_point) {
    std::string why;
    if (point_proved(session, built, params, answer.x, answer.has_duals ? &answer.row_dual : nullptr,
                     answer.objective, v.row_dual, why, &v.own_duals)) {
      if (said != nullptr && session.logging())
        session.note(format("The QP solver %s, but its point is proved optimal\n", said));
      v.status = ZMR_OPTIMAL;
      // The value reported is the point's own, not the engine's sum (off by
      // more than the tolerances where huge terms cancel).
      double magnitude = 0.0;
      v.objective = objective_at(built, answer.x, magnitude);
      return v;
    }
    if (answer.status == ZMR_OPTIMAL) v.why = "its optimum is not proved: " + why;
  } else if (answer.status == ZMR_OPTIMAL) {
    v.why = "its optimum is not proved: " + (answer.has_x ? v.why : std::string("it gave no point"));
  }
  // A limit of the user's leaves the answer as it stands.
  if (user_limit) return v;
  switch (answer.status) {
    case ZMR_OPTIMAL:
    case ZMR_UNBOUNDED:
    case ZMR_INF_OR_UNBD:
    case ZMR_INFEASIBLE:
    case ZMR_TIME_LIMIT:
    case ZMR_ITERATION_LIMIT:
    case ZMR_NODE_LIMIT:
      break;
    default:
      // An answer the engine itself left unsettled stays so, for its
      // retries and hand-over.
      return v;
  }
  // A cutoff's infeasibility is the shared settling's to tell apart.
  if (answer.status == ZMR_INFEASIBLE &&
      std::fabs(params.get_double(param_info(ParamId::Cutoff))) < kInfinity)
    return v;
  // Infeasibility needs no more than the rows and bounds without a point.
  int f = -1;
  if (answer.status == ZMR_INFEASIBLE || answer.status == ZMR_INF_OR_UNBD || !v.keep_point) {
    f = feasible();
    if (f == 0) {
      v.status = ZMR_INFEASIBLE;
      v.keep_point = false;
      return v;
    }
  }
  // Unboundedness needs a direction of descent; so does an answer that no
  // point settled, before the library repairs it (a convex QP without such
  // a direction is bounded, and its optimum is where the repair looks).
  const Descent d = descent();
  if (d == Descent::kFound) {
    if (f < 0) f = feasible();
    v.status = f == 1 ? ZMR_UNBOUNDED : f == 0 ? ZMR_INFEASIBLE : ZMR_INF_OR_UNBD;
    v.keep_point = false;
    if (session.logging() && f != 0) {
      session.note("The objective is unbounded along a direction of the feasible set without curvature\n");
    }
    return v;
  }
  if (d == Descent::kNone && !session.terminated()) {
    std::vector<double> from = answer.has_x ? answer.x : std::vector<double>();
    if (from.empty()) {
      // No point of the run's: the repair starts from one of the rows'.
      Pass pass = solve_pass(
          quiet.session,
          [&] {
            Built plain = built;
            std::fill(plain.problem.col_cost.begin(), plain.problem.col_cost.end(), 0.0);
            plain.q.clear();
            return plain;
          }(),
          inner_params(params, session), &kProver);
      double unused = 0.0;
      if (pass.engine != nullptr) pass.engine->solution(from, unused);
    }
    if (!from.empty() && repair(session, built, params, from, v)) {
      if (session.logging())
        session.note(
            std::string("The QP solver's answer was not proved; a point near it is proved optimal\n"));
      v.status = ZMR_OPTIMAL;
      v.keep_point = true;
      return v;
    }
  }
  v.row_dual.clear();
  v.own_duals = false;
  v.x.clear();
  v.status = ZMR_NUMERIC;
  if (answer.capped) {
    v.why = answer.status == ZMR_NODE_LIMIT
                ? format("its search stalled for %ld nodes without a proved optimum", answer.cap)
                : format("its QP solver reached %ld iterations without a proved optimum", answer.cap);
  } else if (answer.status == ZMR_UNBOUNDED) {
    v.why = d == Descent::kNone
                ? "it answered unbounded, but no direction of the feasible set lowers the objective"
                : "it answered unbounded without a direction that proves it";
  } else if (answer.status == ZMR_INFEASIBLE || answer.status == ZMR_INF_OR_UNBD) {
    v.why = answer.status == ZMR_INFEASIBLE
                ? "it answered infeasible, but the rows and bounds have a point"
                : "it answered infeasible or unbounded, but the rows and bounds have a point and no "
                  "direction proves the objective unbounded";
    if (f != 1) v.status = answer.status;
  }
  return v;
}

namespace {

// A matrix whose values span this much (the largest against the smallest,
// or against 1 where all are larger) is beyond what the engines resolve
// within their tolerances: a column at a value below them (1e12 x = 7 at
// x = 7e-12, taken for 0) moves a row by more than its own tolerance, and
// HiGHS answered an optimum of such an LP at a point whose duals show it
// is none.
constexpr double kWideMatrix = 1e8;
// A matrix whose values span this much is where an answer the library
// cannot prove is refused (an optimum without duals that prove it, a
// verdict of infeasible or unbounded that no row proves): there the
// engines' unchecked answers were wrong in bulk (a tenth to a fifth of
// SCIP's LP and QCP answers with a coefficient of 1e12 to 1e14 in rows of
// small integers, and most with 1e15). Between kWideMatrix and this, such an answer stands as
// the engine gave it once its point holds the rows: refusing it there
// refused right answers many times more often than wrong ones (a seventh
// of HiGHS's LP verdicts with a coefficient of 1e8, four fifths of SCIP's
// QCP optima), on the big-M models that are common at that range.
constexpr double kUnprovedRange = 1e12;
// The share of the magnitude of a row's terms it may break by beyond its
// tolerance: what the engines' own relative tolerances on their scaled
// rows leave (SCIP's optimum of a row whose terms are 4e9, 4 above its side
// of 30, right to 5e-9). At the point settled into its bounds and
// integrality, ten times that: each column moved by up to its tolerance
// (an integer off by 3.6e-8 under a coefficient of 1e9, in a row of 4e9:
// HiGHS's optimum, right to 2e-9).
constexpr double kTermShare = 1e-9;
constexpr double kSettledShare = 1e-8;

// x with each column put within its bounds and, if integer, on the nearest
// integer (a semi-continuous or semi-integer one at 0 where that is nearer).
std::vector<double> settled(const Built& built, std::vector<double> x) {
  const Problem& p = built.problem;
  for (int j = 0; j < p.num_cols(); ++j) {
    const auto c = static_cast<std::size_t>(j);
    const int type = c < p.integrality.size() ? p.integrality[c] : kContinuous;
    double v = x[c];
    if (type != kContinuous && type != kSemiContinuous) v = std::nearbyint(v);
    const double inside = std::min(std::max(v, p.col_lower[c]), p.col_upper[c]);
    const bool semi = type == kSemiContinuous || type == kSemiInteger;
    x[c] = semi && std::fabs(v) < std::fabs(v - inside) ? 0.0 : inside;
  }
  return x;
}

// Whether each row's dual y has the sign its activity allows, each breach
// weighed by the row's largest coefficient against the costs: a dual of
// -6e-10 on a row of 1e10 moves the reduced costs by 6 (HiGHS's duals of a
// wrong vertex of such an LP, which its scaled copy took for optimal),
// however small it is beside the costs itself.
bool row_duals_signed(const Built& built, const std::vector<double>& x, const std::vector<double>& y,
                      double primal_tol, double tol, std::string& why) {
  const Problem& p = built.problem;
  double cost = 1.0;
  for (double c : p.col_cost) cost = std::max(cost, std::fabs(c));
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    double magnitude = 0.0, largest = 0.0;
    const double act = row_activity(p, i, x, &magnitude);
    for (int k = p.row_start[r]; k < p.row_start[r + 1]; ++k)
      largest = std::max(largest, std::fabs(p.row_value[static_cast<std::size_t>(k)]));
    const double lo = p.row_lower[r], up = p.row_upper[r], scale = std::max(1.0, magnitude);
    const bool at_lo = std::isfinite(lo) && std::fabs(act - lo) <= primal_tol * scale;
    const bool at_up = std::isfinite(up) && std::fabs(up - act) <= primal_tol * scale;
    if (!(sign_breach(y[r], at_lo, at_up) * largest <= tol * cost)) {
      why = format("the dual %.3g of row %d, whose coefficients reach %.3g, does not match its activity",
                   y[r], i, largest);
      return false;
    }
  }
  return true;
}

// Duals for an LP's point x from the prover's pass over the LP within a
// box around x (as point_proved's), in `y`; false where the pass gives
// none. `scaled`: over a copy whose rows and columns are scaled by powers
// of 2 towards a geometric mean of 1 (each value stays exact), which
// HiGHS takes where a value of 1e15 or more refuses the LP as it stands;
// its duals are mapped back to the LP's rows, for the caller to hold to
// the LP itself.
bool prover_duals(Session& session, const Built& built, const ParamValues& params,
                  const std::vector<double>& x, bool scaled, std::vector<double>& y,
                  std::vector<double>* point = nullptr) {
  const Proving proving;
  Built lin;
  lin.problem = built.problem;
  Problem& p = lin.problem;
  const auto n = static_cast<std::size_t>(p.num_cols()), m = static_cast<std::size_t>(p.num_rows());
  if (x.size() < n) return false;
  box_around(p, x);
  std::vector<double> row_scale(m, 1.0), col_scale(n, 1.0);
  if (scaled) {
    // The power of 2 nearest to 1 / sqrt(least * most).
    auto factor = [](double least, double most) {
      return most > 0.0 ? std::exp2(-std::nearbyint(0.5 * (std::log2(least) + std::log2(most)))) : 1.0;
    };
    std::vector<double> least(n), most(n);
    for (int round = 0; round < 4; ++round) {
      std::fill(least.begin(), least.end(), kInf);
      std::fill(most.begin(), most.end(), 0.0);
      for (std::size_t i = 0; i < m; ++i) {
        double lo = kInf, hi = 0.0;
        for (int k = p.row_start[i]; k < p.row_start[i + 1]; ++k) {
          const auto kk = static_cast<std::size_t>(k);
          const double v = std::fabs(p.row_value[kk]) * col_scale[static_cast<std::size_t>(p.row_index[kk])];
          if (v == 0.0) continue;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        row_scale[i] = factor(lo, hi);
        for (int k = p.row_start[i]; k < p.row_start[i + 1]; ++k) {
          const auto kk = static_cast<std::size_t>(k);
          const auto j = static_cast<std::size_t>(p.row_index[kk]);
          const double v = std::fabs(p.row_value[kk]) * row_scale[i];
          if (v == 0.0) continue;
          least[j] = std::min(least[j], v);
          most[j] = std::max(most[j], v);
        }
      }
      for (std::size_t j = 0; j < n; ++j) col_scale[j] = factor(least[j], most[j]);
    }
    // Row i times row_scale[i], x_j as col_scale[j] times the copy's.
    for (std::size_t i = 0; i < m; ++i) {
      for (int k = p.row_start[i]; k < p.row_start[i + 1]; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        p.row_value[kk] *= row_scale[i] * col_scale[static_cast<std::size_t>(p.row_index[kk])];
      }
      p.row_lower[i] *= row_scale[i];
      p.row_upper[i] *= row_scale[i];
    }
    for (std::size_t j = 0; j < n; ++j) {
      p.col_lower[j] /= col_scale[j];
      p.col_upper[j] /= col_scale[j];
      p.col_cost[j] *= col_scale[j];
    }
  }
  const ProverPass run(session, lin, built, params);
  const Pass& pass = run.pass;
  const RunReport& report = run.report;
  if (point != nullptr) {
    double unused = 0.0;
    point->clear();
    if (pass.engine != nullptr && pass.status == ZMR_OPTIMAL && pass.engine->solution(*point, unused) &&
        point->size() >= n) {
      point->resize(n);
      for (std::size_t j = 0; j < n; ++j) (*point)[j] *= col_scale[j];
    } else {
      point->clear();
    }
  }
  if (!report.has_duals || report.pi.size() < m) return false;
  y.resize(m);
  for (std::size_t i = 0; i < m; ++i) y[i] = report.pi[i] * row_scale[i];
  return true;
}

// Whether a point with the integer values of a MIP's optimum x is better
// than x, which then is no optimum: the prover's optimum of the LP with
// those values fixed (within a box around x, as it stands and scaled),
// held to every row and bound as x is and better by more than the
// tolerance. SCIP's optima of MIPs on wide matrices were so (400000 where
// its integers allow 6.4e-15: its presolve reads a column under 1e16 as
// fixed). A MIP with constraints beyond its rows and bounds, or with
// semi-continuous columns, is not looked at.
bool better_with_its_integers(Session& session, const Built& built, const ParamValues& params,
                              const std::vector<double>& x, double feas, std::string& why) {
  const Problem& p = built.problem;
  if (!built.q.empty() || !built.qconstr_row.empty() || !built.exact_genconstrs.empty() ||
      !built.native_sos.empty() || !built.native_indicators.empty() || !built.pwl_sos2.empty() ||
      built.features.test(static_cast<int>(Feature::QuadraticConstraint)))
    return false;
  Built fixed = built;
  const std::vector<double> at = settled(built, x);
  Problem& f = fixed.problem;
  for (std::size_t j = 0; j < f.integrality.size(); ++j) {
    const int type = f.integrality[j];
    if (type == kSemiContinuous || type == kSemiInteger) return false;
    if (type == kInteger) f.col_lower[j] = f.col_upper[j] = at[j];
    f.integrality[j] = kContinuous;
  }
  fixed.is_mip = false;
  fixed.user_mip = false;
  double magnitude = 0.0;
  const double value = objective_at(built, at, magnitude);
  const double tol = tol_of(params, ParamId::OptimalityTol) * std::max(1.0, std::fabs(value));
  std::vector<double> y, z;
  for (const bool scaled : {false, true}) {
    if (session.terminated()) return false;
    prover_duals(session, fixed, params, at, scaled, y, &z);
    if (z.size() < static_cast<std::size_t>(p.num_cols())) continue;
    z = settled(fixed, std::move(z));
    std::string broken;
    if (!point_holds_relative(built, z, feas, broken, kTermShare) ||
        !point_holds_relative(built, z, feas, broken, kSettledShare))
      continue;
    const double better = objective_at(built, z, magnitude);
    if (value - better > tol) {
      why = format(
          "its optimum is not the model's: a point with the same integer values is better by %.3g, on a "
          "matrix of values too far apart",
          value - better);
      return true;
    }
  }
  return false;
}

// The check of an engine's optimum of an LP or MIP, which the proof of a
// QP does not cover: its point holds every row and bound of the problem
// within the tolerances (each relative to its side, as SCIP holds them;
// a MIP's rows as loosely as its integrality allows, which HiGHS holds
// them to), and, on a wide matrix, the duals an LP's run gave make it
// optimal. False, with why, when it does not: such an answer is no
// optimum, whatever the engine's own check made of its scaled copy.
bool optimum_holds(Session& session, const Built& built, const ParamValues& params, const QpAnswer& answer,
                   std::string& why) {
  if (!answer.has_x) {
    why = "its optimum came without a point";
    return false;
  }
  double feas = tol_of(params, ParamId::FeasibilityTol);
  if (built.is_mip) feas = std::max(feas, tol_of(params, ParamId::IntFeasTol));
  std::string broken;
  double range = 0.0;  // the matrix's largest value against its smallest
  if (!point_holds_relative(built, answer.x, feas, broken, kTermShare, &range)) {
    why = "its optimum is not the model's: " + broken;
    return false;
  }
  if (!(range >= kWideMatrix)) return true;
  // On a wide matrix the engines' own tolerances are no guide: a column
  // 1e-11 below its bound of 0 (or an integer 1e-7 off its value) moves a
  // row of 1e12 by far more than the row's tolerance, so that an optimum
  // held only by such a breach is that of another model (HiGHS answered
  // OPTIMAL to infeasible LPs so). The rows must hold as well at the point
  // settled into its bounds and integrality.
  if (!point_holds_relative(built, settled(built, answer.x), feas, broken, kSettledShare)) {
    why =
        "its optimum holds the rows only through columns off their bounds or integrality by less than "
        "the tolerances, which coefficients far apart magnify: at the point settled into them " +
        broken.substr(std::string("its point ").size());
    return false;
  }
  if (built.is_mip) return !better_with_its_integers(session, built, params, answer.x, feas, why);
  const double opt = tol_of(params, ParamId::OptimalityTol);
  std::string unproved;
  if (!answer.has_duals) {
    // Without the run's duals nothing holds its point to optimality, and
    // SCIP's LP optima of such matrices were often far from the model's
    // (its presolve reads a column under 1e15 as fixed): an LP's duals are
    // sought by passes of the prover, as it stands and scaled, and held
    // to the same conditions; a model with quadratic constraints has none
    // that prove it.
    if (range < kUnprovedRange) return true;
    const bool linear = built.q.empty() && built.qconstr_row.empty() && built.exact_genconstrs.empty() &&
                        !built.features.test(static_cast<int>(Feature::QuadraticConstraint));
    unproved = "it gave no duals";
    std::vector<double> y;
    for (const bool scaled : {false, true}) {
      if (!linear || session.terminated() || !prover_duals(session, built, params, answer.x, scaled, y))
        continue;
      if (duals_prove(built, answer.x, y, answer.objective, feas, opt, unproved) &&
          row_duals_signed(built, answer.x, y, feas, opt, unproved))
        return true;
    }
    why = "its optimum is not proved on a matrix of values too far apart: " + unproved;
    return false;
  }
  if (!duals_prove(built, answer.x, answer.row_dual, answer.objective, feas, opt, unproved) ||
      !row_duals_signed(built, answer.x, answer.row_dual, feas, opt, unproved)) {
    why = "its optimum is not proved on a matrix of values too far apart: " + unproved;
    return false;
  }
  return true;
}

// Whether one row alone, over its columns' bounds, proves the rows and
// bounds without a point: its activity cannot reach its side by more than
// the tolerance (relative to the side, as the check of an optimum holds
// rows) and what the rounding of the terms summed could move it by (some
// units in the last place of each, far above). The one proof of
// infeasibility on a wide matrix the library makes itself (a row 1e10 x
// <= -8 with x >= 0).
bool row_proves_infeasible(const Built& built, double feas) {
  const Problem& p = built.problem;
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    // The least and most activity, each with the magnitude of its terms.
    double lo = 0.0, hi = 0.0, lo_size = 0.0, hi_size = 0.0;
    for (int k = p.row_start[r]; k < p.row_start[r + 1]; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      const double a = p.row_value[kk];
      if (a == 0.0) continue;
      const auto j = static_cast<std::size_t>(p.row_index[kk]);
      const double at_lower = a * p.col_lower[j], at_upper = a * p.col_upper[j];
      const double least = std::min(at_lower, at_upper), most = std::max(at_lower, at_upper);
      lo += least;
      hi += most;
      lo_size += std::fabs(least);
      hi_size += std::fabs(most);
    }
    const double ulp = 4e-16 * (p.row_start[r + 1] - p.row_start[r] + 1);
    const double up = p.row_upper[r], down = p.row_lower[r];
    if (std::isfinite(up) && lo - up > feas * std::max(1.0, std::fabs(up)) + ulp * lo_size) return true;
    if (std::isfinite(down) && down - hi > feas * std::max(1.0, std::fabs(down)) + ulp * hi_size) return true;
  }
  return false;
}

// The check of an engine's verdict of infeasible or unbounded on a wide
// matrix: none gives a certificate the library could hold to the model
// (SCIP answered infeasible to LPs and MIPs with an optimum, its presolve
// misreading a column under a coefficient of 1e15 or more), so the
// verdict stands only where one row proves the model infeasible, and is
// refused otherwise. False, with why, for such a verdict.
bool verdict_holds(const Built& built, const ParamValues& params, const QpAnswer& answer, std::string& why) {
  const char* said = nullptr;
  switch (answer.status) {
    case ZMR_INFEASIBLE:
      // A cutoff's infeasibility is the shared settling's to tell apart.
      if (std::fabs(params.get_double(param_info(ParamId::Cutoff))) < kInfinity) return true;
      said = "infeasible";
      break;
    case ZMR_UNBOUNDED:
      said = "unbounded";
      break;
    case ZMR_INF_OR_UNBD:
      said = "infeasible or unbounded";
      break;
    default:
      return true;
  }
  const double range = matrix_range(built);
  if (!(range >= kUnprovedRange)) return true;
  if (answer.status != ZMR_UNBOUNDED && row_proves_infeasible(built, tol_of(params, ParamId::FeasibilityTol)))
    return true;
  why = format("it answered %s on a matrix whose values span %.3g, where nothing proves it", said, range);
  return false;
}

// The check of a finished LP or MIP run: an optimum that fails it ends
// NUMERIC without its point, so that the core hands the model to another
// engine or refuses it, never reports it as solved.
void check_linear_run(Engine& engine, Session& session, const Built& built, const ParamValues& params) {
  if (session.restart) return;
  QpAnswer answer;
  if (!engine.answer(params, built, session.terminated(), answer)) return;
  Verdict verdict;
  if (answer.status != ZMR_OPTIMAL) {
    if (verdict_holds(built, params, answer, verdict.why)) return;
  } else if (built.pwl_sos2.empty()) {
    if (optimum_holds(session, built, params, answer, verdict.why)) return;
  } else {
    // An engine with SOS2 constraints leaves out the rows of the
    // logarithmic form (and sets its binaries as it likes): those rows
    // are not held to the check on any engine.
    Built held = built;
    for (const Built::PwlSos2& f : built.pwl_sos2) {
      for (int i = f.first_row; i < f.first_row + f.rows; ++i) {
        held.problem.row_lower[static_cast<std::size_t>(i)] = -kInf;
        held.problem.row_upper[static_cast<std::size_t>(i)] = kInf;
      }
    }
    if (optimum_holds(session, held, params, answer, verdict.why)) return;
  }
  verdict.status = ZMR_NUMERIC;
  verdict.keep_point = false;
  verdict.objective = answer.objective;
  engine.settle(built, verdict);
}

}  // namespace

int prove_run(Engine& engine, Session& session, const Built& built, const ParamValues& params,
              std::string& error) {
  if (proving_now()) return 0;
  if (!proof_applies(built)) {
    check_linear_run(engine, session, built, params);
    return 0;
  }
  QpAnswer answer;
  if (!engine.answer(params, built, session.terminated(), answer)) return 0;
  Verdict verdict = prove(session, built, params, answer);
  // A search stalled at its node bound is not run on: more of the same
  // search would not settle it either.
  if (verdict.status == ZMR_NUMERIC && answer.capped && answer.status != ZMR_NODE_LIMIT &&
      !session.terminated()) {
    // The core's choice: another engine takes an unproved answer; without
    // one the run goes on from where it stopped.
    EngineId other = engine.id();
    std::string unused;
    if (!fallback(built, engine.id(), other, unused)) {
      session.note(
          "The QP solver reached its iteration cap without a proved optimum: running on without it\n");
      if (int rc = engine.run_on(session, built, error)) return rc;
      answer = QpAnswer();
      if (!engine.answer(params, built, session.terminated(), answer)) return 0;
      verdict = prove(session, built, params, answer);
    }
  }
  engine.settle(built, verdict);
  return 0;
}

void report_verdict(const Built& built, const Verdict& v, RunReport& out) {
  if (!v.keep_point) {
    out.solutions.clear();
    out.row_activity.clear();
    out.qc_activity.clear();
    out.has_duals = false;
    return;
  }
  if (!v.x.empty()) {
    RunReport::Solution s;
    s.x.assign(v.x.begin(), v.x.begin() + built.num_vars);
    s.objective = built.sign * v.objective + 0.0;
    if (out.solutions.empty()) {
      out.solutions.push_back(std::move(s));
    } else {
      out.solutions.front() = std::move(s);
    }
    out.row_activity.clear();
    out.qc_activity.clear();
    out.continuous_point = true;
  }
  if (v.status == ZMR_OPTIMAL && !out.solutions.empty()) {
    out.solutions.front().objective = built.sign * v.objective + 0.0;
    out.bound = out.solutions.front().objective;
    out.pool_bound = out.bound;
    out.gap.reset();
  }
}

void report_duals(const Built& built, const std::vector<double>& x, const std::vector<double>& y,
                  RunReport& out) {
  if (static_cast<int>(y.size()) < built.problem.num_rows() ||
      static_cast<int>(x.size()) < built.problem.num_cols())
    return;
  report_signed_duals(built, reduced_costs(built, x, y), y, out);
}

}  // namespace libzemlor::solve
