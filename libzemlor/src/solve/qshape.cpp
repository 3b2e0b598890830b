// The shape of a quadratic constraint, which decides where it is solved and
// in what form.
#include "qshape.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "solve.h"

namespace libzemlor::solve {

// Semidefiniteness of the quadratic form by pivoted Cholesky over the
// variables that appear in it. Exact enough for the convexity test HiGHS
// itself does not make before it solves.
bool is_psd(const std::vector<QTerm>& terms) {
  std::map<int, int> pos;
  for (const QTerm& t : terms) {
    pos.emplace(t.row, 0);
    pos.emplace(t.col, 0);
  }
  int k = 0;
  for (auto& [var, p] : pos) p = k++;
  const int n = k;
  // Beyond this size the dense test costs too much; HiGHS's own checks
  // then decide (it reports failure rather than a wrong optimum).
  if (n > 3000) return true;
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
  auto at = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
  double scale = 0.0;
  for (const QTerm& t : terms) {
    int i = pos[t.row], j = pos[t.col];
    if (i == j) {
      at(i, i) += t.val;
    } else {
      at(i, j) += 0.5 * t.val;
      at(j, i) += 0.5 * t.val;
    }
    scale = std::max(scale, std::fabs(t.val));
  }
  const double tol = 1e-9 * std::max(1.0, scale);
  std::vector<int> perm(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) perm[static_cast<std::size_t>(i)] = i;
  for (int step = 0; step < n; ++step) {
    int best = step;
    for (int i = step + 1; i < n; ++i) {
      if (at(i, i) > at(best, best)) best = i;
    }
    if (best != step) {
      for (int j = 0; j < n; ++j) std::swap(at(step, j), at(best, j));
      for (int i = 0; i < n; ++i) std::swap(at(i, step), at(i, best));
    }
    double d = at(step, step);
    if (d < -tol) return false;
    if (d <= tol) {
      // The rest must vanish for a semidefinite matrix.
      for (int i = step; i < n; ++i) {
        if (at(i, i) < -tol) return false;
        for (int j = step; j < n; ++j) {
          if (std::fabs(at(i, j)) > std::sqrt(tol) * std::max(1.0, std::sqrt(scale))) return false;
        }
      }
      return true;
    }
    for (int i = step + 1; i < n; ++i) {
      double f = at(i, step) / d;
      if (f == 0.0) continue;
      for (int j = step + 1; j < n; ++j) at(i, j) -= f * at(step, j);
    }
  }
  return true;
}

QShape qconstr_shape(const QConstr& qc, const ModelData& m, ConeForm* cone) {
  if (qc.q.empty()) return QShape::Linear;
  if (qc.sense == '=') return QShape::Nonconvex;
  // In "<=" form: a ">=" constraint is negated.
  const double f = qc.sense == '>' ? -1.0 : 1.0;
  std::vector<QTerm> q = qc.q;
  for (QTerm& t : q) t.val *= f;
  if (is_psd(q)) return QShape::Convex;
  bool linear = false;
  for (double v : qc.lval) linear = linear || v != 0.0;
  if (linear || f * qc.rhs != 0.0) return QShape::Nonconvex;
  ConeForm form;
  int neg = -1, cross = -1;
  double neg_coef = 0.0;
  for (std::size_t k = 0; k < q.size(); ++k) {
    const QTerm& t = q[k];
    if (t.row == t.col && t.val > 0) {
      form.x.push_back(t.row);
      form.x2.push_back(-1);
      form.w.push_back(t.val);
    } else if (t.row == t.col && t.val < 0 && neg < 0 && cross < 0) {
      neg = t.row;
      neg_coef = -t.val;
    } else if (t.row != t.col && t.val < 0 && cross < 0 && neg < 0) {
      cross = static_cast<int>(k);
    } else if (t.val != 0.0) {
      return QShape::Nonconvex;
    }
  }
  auto nonneg = [&m](int j) { return m.lb[j] >= 0.0; };
  if (neg >= 0 && nonneg(neg)) {
    form.t = {neg};
    form.s = {std::sqrt(neg_coef)};
    if (cone != nullptr) *cone = form;
    return QShape::Cone;
  }
  if (cross >= 0) {
    const QTerm& t = q[static_cast<std::size_t>(cross)];
    if (!nonneg(t.row) || !nonneg(t.col)) return QShape::Nonconvex;
    // x'Ax <= c y z  <=>  sqrt(4 x'Ax / c + (y - z)^2) <= y + z.
    const double c = -t.val;
    for (double& w : form.w) w *= 4.0 / c;
    form.x.push_back(t.row);
    form.x2.push_back(t.col);
    form.w.push_back(1.0);
    form.t = {t.row, t.col};
    form.s = {1.0, 1.0};
    if (cone != nullptr) *cone = form;
    return QShape::Rotated;
  }
  return QShape::Nonconvex;
}

}  // namespace libzemlor::solve
