// A delta (solve/delta.h) handed to a HiGHS instance that holds the problem
// of the model's last solve, through HiGHS's change calls, so that its next
// run starts from the basis it kept. HiGHS adds columns and rows at the end:
// the delta is made so that what is added comes after everything kept, and
// HiGHS's order stays the built order.
#include <vector>

#include "highs.h"
#include "solve/delta.h"

namespace libzemlor::solve {

namespace {

HighsInt count(const std::vector<int>& v) { return static_cast<HighsInt>(v.size()); }

bool ok(HighsInt status) { return status != kHighsStatusError; }

// Bounds, costs and types of the kept columns, and bounds of the kept rows.
bool change_kept(void* highs, const Built& built, const Delta& d) {
  const Problem& p = built.problem;
  std::vector<double> lower, upper, cost;
  std::vector<HighsInt> types;
  for (int j : d.col_bounds) {
    lower.push_back(highs_side(built, p.col_lower[j], true));
    upper.push_back(highs_side(built, p.col_upper[j], false));
  }
  if (!d.col_bounds.empty() &&
      !ok(Highs_changeColsBoundsBySet(highs, count(d.col_bounds), d.col_bounds.data(), lower.data(),
                                      upper.data())))
    return false;
  for (int j : d.col_costs) cost.push_back(model_cost(built, j));
  if (!d.col_costs.empty() &&
      !ok(Highs_changeColsCostBySet(highs, count(d.col_costs), d.col_costs.data(), cost.data())))
    return false;
  for (int j : d.col_types) types.push_back(p.integrality[j]);
  if (!d.col_types.empty() &&
      !ok(Highs_changeColsIntegralityBySet(highs, count(d.col_types), d.col_types.data(), types.data())))
    return false;
  lower.clear();
  upper.clear();
  for (int i : d.row_bounds) {
    lower.push_back(highs_side(built, p.row_lower[i], true));
    upper.push_back(highs_side(built, p.row_upper[i], false));
  }
  if (!d.row_bounds.empty() &&
      !ok(Highs_changeRowsBoundsBySet(highs, count(d.row_bounds), d.row_bounds.data(), lower.data(),
                                      upper.data())))
    return false;
  // Few by construction (the delta's budget): each may move HiGHS's matrix.
  for (const Delta::Entry& e : d.entries) {
    if (!ok(Highs_changeCoeff(highs, e.row, e.col, e.value))) return false;
  }
  return true;
}

// The built columns from kept_cols on, with their entries in the kept rows
// (the added rows bring the rest), in one call.
bool add_columns(void* highs, const Built& built, const Delta& d) {
  const Problem& p = built.problem;
  const int first = d.kept_cols, added = p.num_cols() - first;
  if (added <= 0) return true;
  std::vector<HighsInt> start(static_cast<std::size_t>(added) + 1, 0), index;
  std::vector<double> value, cost;
  // The kept rows read, increasing: those the delta names, or all.
  const auto each_row = [&](auto&& visit) {
    if (d.added_in_known) {
      for (int i : d.added_in) visit(i);
    } else {
      for (int i = 0; i < d.kept_rows; ++i) visit(i);
    }
  };
  each_row([&](int i) {
    for (int k = p.row_start[i]; k < p.row_start[i + 1]; ++k) {
      if (p.row_index[k] >= first) ++start[p.row_index[k] - first + 1];
    }
  });
  for (int c = 0; c < added; ++c) start[c + 1] += start[c];
  index.resize(static_cast<std::size_t>(start[added]));
  value.resize(index.size());
  std::vector<HighsInt> fill(start.begin(), start.end() - 1);
  each_row([&](int i) {
    for (int k = p.row_start[i]; k < p.row_start[i + 1]; ++k) {
      const int c = p.row_index[k] - first;
      if (c < 0) continue;
      index[fill[c]] = i;
      value[fill[c]++] = p.row_value[k];
    }
  });
  for (int j = first; j < p.num_cols(); ++j) cost.push_back(model_cost(built, j));
  const std::vector<double> col_lower = highs_sides(built, p.col_lower, true, first),
                            col_upper = highs_sides(built, p.col_upper, false, first);
  if (!ok(Highs_addCols(highs, added, cost.data(), col_lower.data(), col_upper.data(),
                        static_cast<HighsInt>(index.size()), start.data(),
                        index.empty() ? nullptr : index.data(), value.empty() ? nullptr : value.data())))
    return false;
  return !built.is_mip ||
         ok(Highs_changeColsIntegralityByRange(highs, first, p.num_cols() - 1, p.integrality.data() + first));
}

// The built rows from kept_rows on, with all their entries, in one call.
bool add_rows(void* highs, const Built& built, const Delta& d) {
  const Problem& p = built.problem;
  const int first_row = d.kept_rows, added = p.num_rows() - first_row;
  if (added <= 0) return true;
  const int first = p.row_start[first_row];
  std::vector<HighsInt> start(p.row_start.begin() + first_row, p.row_start.end() - 1);
  for (HighsInt& s : start) s -= first;
  const auto nnz = static_cast<HighsInt>(p.row_start[p.num_rows()] - first);
  const std::vector<double> row_lower = highs_sides(built, p.row_lower, true, first_row),
                            row_upper = highs_sides(built, p.row_upper, false, first_row);
  return ok(Highs_addRows(highs, added, row_lower.data(), row_upper.data(), nnz, start.data(),
                          nnz > 0 ? p.row_index.data() + first : nullptr,
                          nnz > 0 ? p.row_value.data() + first : nullptr));
}

}  // namespace

DeltaPolicy changes_policy() {
  DeltaPolicy policy;
  policy.appends = true;
  // Beyond about one entry in 64 (at least 64), deleting the rows from the
  // first changed one on and adding them again in one call costs HiGHS less
  // than moving its column-wise matrix once per entry.
  policy.entry_floor = 64;
  policy.entry_share = 64;
  return policy;
}

bool pass_changes(void* highs, const Built& built, const Delta& d) {
  // Deletions first, in the held numbering; what is left is the built
  // problem's first columns and rows, in their order.
  if (!d.cols_gone.empty() && !ok(Highs_deleteColsBySet(highs, count(d.cols_gone), d.cols_gone.data())))
    return false;
  if (!d.rows_gone.empty() && !ok(Highs_deleteRowsBySet(highs, count(d.rows_gone), d.rows_gone.data())))
    return false;
  if (d.sense_changed && !ok(Highs_changeObjectiveSense(
                             highs, built.sign < 0 ? kHighsObjSenseMaximize : kHighsObjSenseMinimize)))
    return false;
  if (d.offset_changed && !ok(Highs_changeObjectiveOffset(highs, built.sign * built.offset + 0.0)))
    return false;
  return change_kept(highs, built, d) && add_columns(highs, built, d) && add_rows(highs, built, d);
}

}  // namespace libzemlor::solve
