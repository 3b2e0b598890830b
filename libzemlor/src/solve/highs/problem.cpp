// The built problem handed to HiGHS through its C interface, with the
// basis the user set.
#include <algorithm>
#include <utility>
#include <vector>

#include "highs.h"

namespace libzemlor::solve {

std::vector<double> highs_sides(const Built& b, const std::vector<double>& v, bool lower, int first) {
  std::vector<double> out(v.begin() + first, v.end());
  for (double& x : out) x = highs_side(b, x, lower);
  return out;
}

bool pass(void* highs, const Built& b) {
  const Problem& p = b.problem;
  // HiGHS gets the model's own sense, so that every line of its log shows
  // the user's objective values; what it reports back is turned into the
  // minimised terms of the built problem where it is read (collect).
  const double sign = b.sign;
  std::vector<double> cost;
  if (sign < 0) {
    cost.reserve(p.col_cost.size());
    for (double c : p.col_cost) cost.push_back(0.0 - c);
  }
  const std::vector<double>& col_cost = sign < 0 ? cost : p.col_cost;
  const std::vector<QTerm>& q = b.q;
  std::vector<HighsInt> q_start, q_index;
  std::vector<double> q_value;
  if (!q.empty()) {
    // Our terms are q * x_i * x_j; HiGHS's objective has 1/2 x'Hx with the
    // lower triangle stored column-wise: H_ii = 2q, H_ij = q for i != j.
    std::vector<std::vector<std::pair<int, double>>> cols(static_cast<std::size_t>(p.num_cols()));
    for (const QTerm& t : q) {
      int lo = std::min(t.row, t.col), hi = std::max(t.row, t.col);
      cols[static_cast<std::size_t>(lo)].push_back({hi, sign * (lo == hi ? 2.0 * t.val : t.val)});
    }
    q_start.push_back(0);
    for (auto& col : cols) {
      // Sorted rows put the diagonal entry first, as HiGHS wants it.
      std::sort(col.begin(), col.end());
      for (std::size_t k = 0; k < col.size();) {
        std::size_t e = k;
        double v = 0.0;
        while (e < col.size() && col[e].first == col[k].first) v += col[e++].second;
        if (v != 0.0) {
          q_index.push_back(col[k].first);
          q_value.push_back(v);
        }
        k = e;
      }
      q_start.push_back(static_cast<HighsInt>(q_index.size()));
    }
    q_start.pop_back();
  }
  auto data = [](const auto& v) { return v.empty() ? nullptr : v.data(); };
  // An LP gets its bounds as they are.
  std::vector<double> lower_cols, upper_cols, lower_rows, upper_rows;
  if (b.is_mip) {
    lower_cols = highs_sides(b, p.col_lower, true);
    upper_cols = highs_sides(b, p.col_upper, false);
    lower_rows = highs_sides(b, p.row_lower, true);
    upper_rows = highs_sides(b, p.row_upper, false);
  }
  const std::vector<double>& col_lower = b.is_mip ? lower_cols : p.col_lower;
  const std::vector<double>& col_upper = b.is_mip ? upper_cols : p.col_upper;
  const std::vector<double>& row_lower = b.is_mip ? lower_rows : p.row_lower;
  const std::vector<double>& row_upper = b.is_mip ? upper_rows : p.row_upper;
  HighsInt status = Highs_passModel(
      highs, p.num_cols(), p.num_rows(), static_cast<HighsInt>(p.row_index.size()),
      static_cast<HighsInt>(q_value.size()), kHighsMatrixFormatRowwise, kHighsHessianFormatTriangular,
      sign < 0 ? kHighsObjSenseMaximize : kHighsObjSenseMinimize, sign * b.offset + 0.0, data(col_cost),
      data(col_lower), data(col_upper), data(row_lower), data(row_upper), p.row_start.data(),
      data(p.row_index), data(p.row_value), q_value.empty() ? nullptr : q_start.data(), data(q_index),
      data(q_value), b.is_mip ? data(p.integrality) : nullptr);
  return status != kHighsStatusError;
}

void pass_basis(void* highs, const Model& m, const Built& b) {
  if (b.is_mip || !b.q.empty() || b.problem.num_cols() != b.num_vars ||
      b.problem.num_rows() != b.num_constrs || b.num_constrs == 0) {
    return;
  }
  const auto &vx = m.st(Kind::Var).extra, &cx = m.st(Kind::Constr).extra;
  auto vb = vx.find(attr_index(AttrId::VBasis)), cb = cx.find(attr_index(AttrId::CBasis));
  if (vb == vx.end() || cb == cx.end() || vb->second.nums.empty() || cb->second.nums.empty()) return;
  std::vector<HighsInt> cols(static_cast<std::size_t>(b.num_vars)),
      rows(static_cast<std::size_t>(b.num_constrs));
  int basic = 0;
  for (int j = 0; j < b.num_vars; ++j) {
    int v = static_cast<int>(vb->second.num(static_cast<std::size_t>(j)));
    cols[static_cast<std::size_t>(j)] = v == ZMR_BASIC            ? kHighsBasisStatusBasic
                                        : v == ZMR_NONBASIC_UPPER ? kHighsBasisStatusUpper
                                        : v == ZMR_SUPERBASIC     ? kHighsBasisStatusZero
                                                                  : kHighsBasisStatusLower;
    basic += v == ZMR_BASIC;
  }
  for (int i = 0; i < b.num_constrs; ++i) {
    int v = static_cast<int>(cb->second.num(static_cast<std::size_t>(i)));
    // A tight <= row sits at its upper activity in HiGHS's terms.
    rows[static_cast<std::size_t>(i)] = v == ZMR_BASIC      ? kHighsBasisStatusBasic
                                        : m.sense[i] == '<' ? kHighsBasisStatusUpper
                                                            : kHighsBasisStatusLower;
    basic += v == ZMR_BASIC;
  }
  // Only a square basis is a basis; anything else is left to HiGHS.
  if (basic != b.num_constrs) return;
  Highs_setBasis(highs, cols.data(), rows.data());
}

}  // namespace libzemlor::solve
