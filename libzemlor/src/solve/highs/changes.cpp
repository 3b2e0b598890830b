// A problem handed to a HiGHS instance that already holds the problem of the
// model's last solve: only what differs between the two passes, through
// HiGHS's change calls, so that its next run starts from the basis it kept.
// The two problems are compared whole (a few vector compares), so that no
// change reaches the solve unseen whatever the model did in between.
#include <algorithm>
#include <vector>

#include "highs.h"

namespace libzemlor::solve {

namespace {

// A column's cost as HiGHS holds it: the model's own sense (pass).
double highs_cost(const Built& b, int j) {
  return b.sign < 0 ? 0.0 - b.problem.col_cost[j] : b.problem.col_cost[j];
}

int highs_type(const Built& b, int j) { return b.is_mip ? b.problem.integrality[j] : kContinuous; }

bool same_quadratic(const std::vector<QTerm>& a, const std::vector<QTerm>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].row != b[k].row || a[k].col != b[k].col || a[k].val != b[k].val) return false;
  }
  return true;
}

// Which columns and rows of the held problem to delete so that what is left
// lines up with the new problem's first ones. Any choice gives the new
// problem once the differences are handed over; a good one (the elements the
// user removed) keeps the basis and the changes few.
class Alignment {
 public:
  Alignment(const Built& held, const Built& built) : held_(held), built_(built) {}

  // The held columns to delete (increasing), and for each held column its
  // number after the deletion (-1 if deleted).
  void columns(std::vector<int>& gone, std::vector<int>& map) {
    const int n0 = held_.problem.num_cols(), n1 = built_.problem.num_cols();
    if (n1 >= n0) return keep_all(n0, map);
    const std::vector<int> c0 = counts(held_.problem), c1 = counts(built_.problem);
    auto same = [&](int j0, int j1) {
      return held_.problem.col_lower[j0] == built_.problem.col_lower[j1] &&
             held_.problem.col_upper[j0] == built_.problem.col_upper[j1] &&
             highs_cost(held_, j0) == highs_cost(built_, j1) &&
             highs_type(held_, j0) == highs_type(built_, j1) && c0[j0] == c1[j1];
    };
    line_up(n0, n1, same, gone, map);
  }

  // The same for rows, comparing their bounds and entries (the held row's
  // columns numbered after the deletion of columns `col_map`).
  void rows(const std::vector<int>& col_map, std::vector<int>& gone, std::vector<int>& map) {
    const int m0 = held_.problem.num_rows(), m1 = built_.problem.num_rows();
    if (m1 >= m0) return keep_all(m0, map);
    const Problem &p0 = held_.problem, &p1 = built_.problem;
    auto same = [&](int i0, int i1) {
      if (p0.row_lower[i0] != p1.row_lower[i1] || p0.row_upper[i0] != p1.row_upper[i1]) return false;
      int k1 = p1.row_start[i1];
      for (int k = p0.row_start[i0]; k < p0.row_start[i0 + 1]; ++k) {
        const int j = col_map[p0.row_index[k]];
        if (j < 0) continue;
        if (k1 >= p1.row_start[i1 + 1] || p1.row_index[k1] != j || p1.row_value[k1] != p0.row_value[k])
          return false;
        ++k1;
      }
      return k1 == p1.row_start[i1 + 1];
    };
    line_up(m0, m1, same, gone, map);
  }

 private:
  static void keep_all(int count, std::vector<int>& map) {
    map.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) map[k] = k;
  }

  // Walks the held elements (count0 of them) against the new ones (count1,
  // fewer): a held element is deleted when the one after it matches the
  // next new element and it does not, or when only deletions are left.
  template <class Same>
  static void line_up(int count0, int count1, const Same& same, std::vector<int>& gone,
                      std::vector<int>& map) {
    map.assign(static_cast<std::size_t>(count0), -1);
    int left = count0 - count1, next = 0;
    for (int k = 0; k < count0; ++k) {
      const bool removed =
          left > 0 &&
          (next >= count1 || (!same(k, next) && k + 1 < count0 && same(k + 1, next)) || count0 - k == left);
      if (removed) {
        gone.push_back(k);
        --left;
      } else {
        map[k] = next++;
      }
    }
  }

  static std::vector<int> counts(const Problem& p) {
    std::vector<int> c(static_cast<std::size_t>(p.num_cols()), 0);
    for (int j : p.row_index) ++c[j];
    return c;
  }

  const Built& held_;
  const Built& built_;
};

// The entries of held rows that differ from the new rows in the columns both
// have, as HiGHS change calls (a zero removes an entry).
bool change_coefficients(void* highs, const Built& held, const Built& built, const std::vector<int>& col_map,
                         const std::vector<int>& row_map) {
  const Problem &p0 = held.problem, &p1 = built.problem;
  const int shared_cols = std::min(p0.num_cols(), p1.num_cols());
  std::vector<double> now(static_cast<std::size_t>(shared_cols), 0.0);
  std::vector<char> seen(static_cast<std::size_t>(shared_cols), 0);
  std::vector<int> touched;
  for (int i0 = 0; i0 < p0.num_rows(); ++i0) {
    const int i = row_map[i0];
    if (i < 0) continue;
    const int b0 = p0.row_start[i0], e0 = p0.row_start[i0 + 1];
    const int b1 = p1.row_start[i], e1 = p1.row_start[i + 1];
    bool plain = e0 - b0 == e1 - b1;
    for (int k = 0; plain && k < e0 - b0; ++k) {
      plain = col_map[p0.row_index[b0 + k]] == p1.row_index[b1 + k] &&
              p0.row_value[b0 + k] == p1.row_value[b1 + k];
    }
    if (plain) continue;
    // The held row, in the new numbering of its columns.
    touched.clear();
    for (int k = b0; k < e0; ++k) {
      const int j = col_map[p0.row_index[k]];
      if (j < 0) continue;
      now[j] = p0.row_value[k];
      seen[j] = 1;
      touched.push_back(j);
    }
    for (int k = b1; k < e1; ++k) {
      const int j = p1.row_index[k];
      if (j >= shared_cols) continue;  // a new column brings its own entries
      if (seen[j] == 0 || now[j] != p1.row_value[k]) {
        if (Highs_changeCoeff(highs, i, j, p1.row_value[k]) == kHighsStatusError) return false;
      }
      if (seen[j] != 0) seen[j] = 2;
    }
    for (int j : touched) {
      if (seen[j] == 1 && Highs_changeCoeff(highs, i, j, 0.0) == kHighsStatusError) return false;
      seen[j] = 0;
      now[j] = 0.0;
    }
  }
  return true;
}

template <class T>
const T* data_or_null(const std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

}  // namespace

ChangeResult pass_changes(void* highs, const Built& held, const Built& built) {
  // HiGHS holds the Hessian in the model's sense: a new one, or the same
  // one under the other sense, is loaded afresh.
  if (held.is_mip != built.is_mip || !same_quadratic(held.q, built.q) ||
      (!built.q.empty() && held.sign != built.sign))
    return ChangeResult::kNotApplied;
  const Problem &p0 = held.problem, &p1 = built.problem;
  const bool same_shape = p0.num_cols() == p1.num_cols() && p0.num_rows() == p1.num_rows();
  if (same_shape && held.sign == built.sign && held.offset == built.offset && p0.col_lower == p1.col_lower &&
      p0.col_upper == p1.col_upper && p0.col_cost == p1.col_cost && p0.row_lower == p1.row_lower &&
      p0.row_upper == p1.row_upper && p0.row_start == p1.row_start && p0.row_index == p1.row_index &&
      p0.row_value == p1.row_value && (!built.is_mip || p0.integrality == p1.integrality)) {
    return ChangeResult::kApplied;
  }
  Alignment align(held, built);
  std::vector<int> cols_gone, col_map, rows_gone, row_map;
  align.columns(cols_gone, col_map);
  align.rows(col_map, rows_gone, row_map);
  // From here on a refused call leaves the instance half changed.
  auto failed = [] { return ChangeResult::kFailed; };
  if (!cols_gone.empty() && Highs_deleteColsBySet(highs, static_cast<HighsInt>(cols_gone.size()),
                                                  cols_gone.data()) == kHighsStatusError)
    return failed();
  if (!rows_gone.empty() && Highs_deleteRowsBySet(highs, static_cast<HighsInt>(rows_gone.size()),
                                                  rows_gone.data()) == kHighsStatusError)
    return failed();
  if (held.sign != built.sign &&
      Highs_changeObjectiveSense(highs, built.sign < 0 ? kHighsObjSenseMaximize : kHighsObjSenseMinimize) ==
          kHighsStatusError)
    return failed();
  if ((held.sign != built.sign || held.offset != built.offset) &&
      Highs_changeObjectiveOffset(highs, built.sign * built.offset + 0.0) == kHighsStatusError)
    return failed();
  // Columns both problems have.
  std::vector<HighsInt> bound_set, cost_set, type_set;
  std::vector<double> lower, upper, cost;
  std::vector<HighsInt> types;
  for (int j0 = 0; j0 < p0.num_cols(); ++j0) {
    const int j = col_map[j0];
    if (j < 0) continue;
    if (p0.col_lower[j0] != p1.col_lower[j] || p0.col_upper[j0] != p1.col_upper[j]) {
      bound_set.push_back(j);
      lower.push_back(p1.col_lower[j]);
      upper.push_back(p1.col_upper[j]);
    }
    if (highs_cost(held, j0) != highs_cost(built, j)) {
      cost_set.push_back(j);
      cost.push_back(highs_cost(built, j));
    }
    if (highs_type(held, j0) != highs_type(built, j)) {
      type_set.push_back(j);
      types.push_back(highs_type(built, j));
    }
  }
  auto count = [](const std::vector<HighsInt>& v) { return static_cast<HighsInt>(v.size()); };
  if (!bound_set.empty() && Highs_changeColsBoundsBySet(highs, count(bound_set), bound_set.data(),
                                                        lower.data(), upper.data()) == kHighsStatusError)
    return failed();
  if (!cost_set.empty() &&
      Highs_changeColsCostBySet(highs, count(cost_set), cost_set.data(), cost.data()) == kHighsStatusError)
    return failed();
  if (!type_set.empty() && Highs_changeColsIntegralityBySet(highs, count(type_set), type_set.data(),
                                                            types.data()) == kHighsStatusError)
    return failed();
  // Rows both problems have.
  std::vector<HighsInt> row_set;
  lower.clear();
  upper.clear();
  for (int i0 = 0; i0 < p0.num_rows(); ++i0) {
    const int i = row_map[i0];
    if (i < 0 || (p0.row_lower[i0] == p1.row_lower[i] && p0.row_upper[i0] == p1.row_upper[i])) continue;
    row_set.push_back(i);
    lower.push_back(p1.row_lower[i]);
    upper.push_back(p1.row_upper[i]);
  }
  if (!row_set.empty() && Highs_changeRowsBoundsBySet(highs, count(row_set), row_set.data(), lower.data(),
                                                      upper.data()) == kHighsStatusError)
    return failed();
  if (!change_coefficients(highs, held, built, col_map, row_map)) return failed();
  // New columns, with their entries in the rows both problems have.
  const int shared_cols = std::min(p0.num_cols(), p1.num_cols());
  const int shared_rows = std::min(p0.num_rows(), p1.num_rows());
  const int new_cols = p1.num_cols() - shared_cols;
  if (new_cols > 0) {
    std::vector<HighsInt> start(static_cast<std::size_t>(new_cols) + 1, 0), index;
    std::vector<double> value;
    for (int i = 0; i < shared_rows; ++i) {
      for (int k = p1.row_start[i]; k < p1.row_start[i + 1]; ++k) {
        if (p1.row_index[k] >= shared_cols) ++start[p1.row_index[k] - shared_cols + 1];
      }
    }
    for (int c = 0; c < new_cols; ++c) start[c + 1] += start[c];
    index.resize(static_cast<std::size_t>(start[new_cols]));
    value.resize(index.size());
    std::vector<HighsInt> fill(start.begin(), start.end() - 1);
    for (int i = 0; i < shared_rows; ++i) {
      for (int k = p1.row_start[i]; k < p1.row_start[i + 1]; ++k) {
        const int c = p1.row_index[k] - shared_cols;
        if (c < 0) continue;
        index[fill[c]] = i;
        value[fill[c]++] = p1.row_value[k];
      }
    }
    cost.clear();
    for (int j = shared_cols; j < p1.num_cols(); ++j) cost.push_back(highs_cost(built, j));
    if (Highs_addCols(highs, new_cols, cost.data(), p1.col_lower.data() + shared_cols,
                      p1.col_upper.data() + shared_cols, static_cast<HighsInt>(index.size()), start.data(),
                      data_or_null(index), data_or_null(value)) == kHighsStatusError)
      return failed();
    if (built.is_mip &&
        Highs_changeColsIntegralityByRange(highs, shared_cols, p1.num_cols() - 1,
                                           p1.integrality.data() + shared_cols) == kHighsStatusError)
      return failed();
  }
  // New rows, with all their entries.
  const int new_rows = p1.num_rows() - shared_rows;
  if (new_rows > 0) {
    const int first = p1.row_start[shared_rows];
    std::vector<HighsInt> start(p1.row_start.begin() + shared_rows, p1.row_start.end() - 1);
    for (HighsInt& s : start) s -= first;
    const auto nnz = static_cast<HighsInt>(p1.row_start[p1.num_rows()] - first);
    if (Highs_addRows(highs, new_rows, p1.row_lower.data() + shared_rows, p1.row_upper.data() + shared_rows,
                      nnz, start.data(), nnz > 0 ? p1.row_index.data() + first : nullptr,
                      nnz > 0 ? p1.row_value.data() + first : nullptr) == kHighsStatusError)
      return failed();
  }
  return ChangeResult::kApplied;
}

}  // namespace libzemlor::solve
