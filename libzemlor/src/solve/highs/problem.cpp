// The built problem handed to HiGHS through its C interface.
#include <algorithm>
#include <utility>
#include <vector>

#include "highs.h"

namespace libzemlor::solve {

bool pass(void* highs, const Built& b) {
  const Problem& p = b.problem;
  const std::vector<QTerm>& q = b.q;
  std::vector<HighsInt> q_start, q_index;
  std::vector<double> q_value;
  if (!q.empty()) {
    // Our terms are q * x_i * x_j; HiGHS minimises 1/2 x'Hx with the lower
    // triangle stored column-wise: H_ii = 2q, H_ij = q for i != j.
    std::vector<std::vector<std::pair<int, double>>> cols(static_cast<std::size_t>(p.num_cols()));
    for (const QTerm& t : q) {
      int lo = std::min(t.row, t.col), hi = std::max(t.row, t.col);
      cols[static_cast<std::size_t>(lo)].push_back({hi, lo == hi ? 2.0 * t.val : t.val});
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
  HighsInt status = Highs_passModel(
      highs, p.num_cols(), p.num_rows(), static_cast<HighsInt>(p.row_index.size()),
      static_cast<HighsInt>(q_value.size()), kHighsMatrixFormatRowwise, kHighsHessianFormatTriangular,
      kHighsObjSenseMinimize, b.offset, data(p.col_cost), data(p.col_lower), data(p.col_upper),
      data(p.row_lower), data(p.row_upper), p.row_start.data(), data(p.row_index), data(p.row_value),
      q_value.empty() ? nullptr : q_start.data(), data(q_index), data(q_value),
      b.is_mip ? data(p.integrality) : nullptr);
  return status != kHighsStatusError;
}

}  // namespace libzemlor::solve
