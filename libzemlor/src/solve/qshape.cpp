// The shape of a quadratic constraint, which decides where it is solved and
// in what form.
#include "qshape.h"

#include <cmath>
#include <vector>

#include "solve.h"

namespace libzemlor::solve {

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
