// The neutral difference between the problem an engine holds and the one
// built now. Elements are lined up by identity, never by position, so that a
// removal and an addition in the same round keep every other element where
// it was; every lined-up pair is still compared whole, so that no change
// reaches the solve unseen whatever the identities say.
#include "delta.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "optimality.h"

namespace libzemlor::solve {

namespace {

// The number of fields of an aggregate: the most initialisers it takes.
struct AnyField {
  template <class T>
  operator T() const;
};
template <class T, class... Fields>
constexpr int field_count(Fields... fields) {
  if constexpr (requires { T{fields..., AnyField{}}; }) {
    return field_count<T>(fields..., AnyField{});
  } else {
    return static_cast<int>(sizeof...(Fields));
  }
}

// The fields diff() knows. Of Problem, every one is compared: the bounds,
// costs and types of the columns, the bounds and entries of the rows, and
// the identities that line them up (11). Of Built, `problem`, `q`, `offset`,
// `sign` and `is_mip` are compared; the others (`num_vars`, `num_constrs`,
// `qconstr_row`, `user_mip`, `approximated`, `features`, `feature_detail`,
// `exact_genconstrs`, `native_sos`, `native_indicators`, `pwl_sos2`,
// `pwl_objectives`, `source`) route the model, map its answer back or are
// added as they are by an engine that never keeps its problem (18 in all).
// A field added to either stops the build here until it is named, and
// compared below if an engine's load reads it.
static_assert(field_count<Problem>() == 11, "a field of Problem that diff() does not compare");
static_assert(field_count<Built>() == 18, "a field of Built that diff() does not name");

// Entries changed one by one before the rows from there on are deleted and
// added again instead: an engine's change of one entry may move its whole
// column-wise matrix.
std::size_t entry_budget(const Problem& p) { return std::max<std::size_t>(64, p.row_index.size() / 64); }

bool covered(const Problem& p) {
  return p.col_id.size() == static_cast<std::size_t>(p.num_cols()) &&
         p.row_id.size() == static_cast<std::size_t>(p.num_rows());
}

bool increasing(const std::vector<std::uint64_t>& ids) {
  for (std::size_t k = 1; k < ids.size(); ++k) {
    if (ids[k] <= ids[k - 1]) return false;
  }
  return true;
}

bool same_quadratic(const Built& a, const Built& b) {
  if (a.q.size() != b.q.size()) return false;
  for (std::size_t k = 0; k < a.q.size(); ++k) {
    if (a.q[k].row != b.q[k].row || a.q[k].col != b.q[k].col || a.sign * a.q[k].val != b.sign * b.q[k].val)
      return false;
  }
  return true;
}

// Lines the held elements up with the built ones by identity (both
// increasing): for each held element its built index, or -1. The built
// elements kept are the longest prefix whose every element was held, so
// that what is added goes after what stays; `kept` is its length.
void line_up(const std::vector<std::uint64_t>& held, const std::vector<std::uint64_t>& built,
             std::vector<int>& map, int& kept) {
  if (held.size() == built.size() &&
      (held.empty() || std::memcmp(held.data(), built.data(), held.size() * sizeof(std::uint64_t)) == 0)) {
    map.resize(held.size());
    std::iota(map.begin(), map.end(), 0);  // the same identities: each at its own place
    kept = static_cast<int>(held.size());
    return;
  }
  map.assign(held.size(), -1);
  std::size_t b = 0;
  kept = 0;
  bool prefix = true;
  for (std::size_t h = 0; h < held.size() && b < built.size(); ++h) {
    while (b < built.size() && built[b] < held[h]) {
      prefix = false;  // added before a held element
      ++b;
    }
    if (b < built.size() && built[b] == held[h]) {
      if (prefix) {
        map[h] = static_cast<int>(b);
        kept = static_cast<int>(b) + 1;
      }
      ++b;
    }
  }
}

// Which held elements go: those not lined up within the kept prefix.
std::vector<int> gone(const std::vector<int>& map) {
  std::vector<int> out;
  for (std::size_t k = 0; k < map.size(); ++k) {
    if (map[k] < 0) out.push_back(static_cast<int>(k));
  }
  return out;
}

// Whether held row i0 has exactly the entries of built row i, its columns
// mapped by `col`.
bool same_entries(const Problem& p0, int i0, const Problem& p1, int i, const std::vector<int>& col) {
  const int b0 = p0.row_start[i0], e0 = p0.row_start[i0 + 1];
  const int b1 = p1.row_start[i], e1 = p1.row_start[i + 1];
  if (e0 - b0 != e1 - b1) return false;
  for (int k = 0; k < e0 - b0; ++k) {
    if (col[p0.row_index[b0 + k]] != p1.row_index[b1 + k] || p0.row_value[b0 + k] != p1.row_value[b1 + k])
      return false;
  }
  return true;
}

// The entries of a kept row that differ, in the kept columns; `now` and
// `seen` are scratch over the kept columns, all zero before and after.
void changed_entries(const Problem& p0, int i0, const Problem& p1, int i, const std::vector<int>& col,
                     int kept_cols, std::vector<double>& now, std::vector<char>& seen,
                     std::vector<Delta::Entry>& out) {
  std::vector<int> touched;
  for (int k = p0.row_start[i0]; k < p0.row_start[i0 + 1]; ++k) {
    const int j = col[p0.row_index[k]];
    if (j < 0) continue;
    now[j] = p0.row_value[k];
    seen[j] = 1;
    touched.push_back(j);
  }
  for (int k = p1.row_start[i]; k < p1.row_start[i + 1]; ++k) {
    const int j = p1.row_index[k];
    if (j >= kept_cols) continue;  // an added column brings its own entries
    if (seen[j] == 0 || now[j] != p1.row_value[k]) out.push_back({i, j, p1.row_value[k]});
    if (seen[j] != 0) seen[j] = 2;
  }
  for (int j : touched) {
    if (seen[j] == 1) out.push_back({i, j, 0.0});
    seen[j] = 0;
    now[j] = 0.0;
  }
}

// Whether two arrays hold the same bytes: a whole matrix compared in one
// pass. Equal bytes are equal values; values that compare equal with other
// bytes (0.0 and -0.0) are left to the compare row by row.
template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Whether every held element lines up with the built one at its own place
// and the matrices are the same bytes: then no row's entries changed, which
// the common re-solve (a bound, a cost, a right-hand side) finds here in one
// pass over contiguous memory instead of row by row through the column map.
bool same_matrix(const Problem& p0, const Problem& p1, const Delta& d) {
  return d.kept_cols == p0.num_cols() && d.kept_cols == p1.num_cols() && d.kept_rows == p0.num_rows() &&
         d.kept_rows == p1.num_rows() && same_bytes(p0.row_start, p1.row_start) &&
         same_bytes(p0.row_index, p1.row_index) && same_bytes(p0.row_value, p1.row_value);
}

}  // namespace

Delta diff(const Built& held, const Built& built) {
  Delta d;
  const Problem &p0 = held.problem, &p1 = built.problem;
  if (held.is_mip != built.is_mip) {
    d.why = "a MIP against a continuous model";
    return d;
  }
  if (!same_quadratic(held, built)) {
    d.why = "another quadratic objective";
    return d;
  }
  if (!covered(p0) || !covered(p1) || !increasing(p1.col_id) || !increasing(p1.row_id) ||
      !increasing(p0.col_id) || !increasing(p0.row_id)) {
    d.why = "elements without identities";
    return d;
  }
  d.applicable = true;
  d.num_cols = p1.num_cols();
  d.num_rows = p1.num_rows();
  std::vector<int> col, row;
  line_up(p0.col_id, p1.col_id, col, d.kept_cols);
  line_up(p0.row_id, p1.row_id, row, d.kept_rows);
  d.sense_changed = held.sign != built.sign;
  d.offset_changed = held.sign * held.offset != built.sign * built.offset;
  // With every column at its own place, arrays of the same bytes hold the
  // same values: their compare element by element is skipped.
  const bool cols_in_place = d.kept_cols == p0.num_cols() && d.kept_cols == p1.num_cols();
  const bool bounds_same =
      cols_in_place && same_bytes(p0.col_lower, p1.col_lower) && same_bytes(p0.col_upper, p1.col_upper);
  const bool costs_same = cols_in_place && held.sign == built.sign && same_bytes(p0.col_cost, p1.col_cost);
  const bool types_same = !built.is_mip || (cols_in_place && same_bytes(p0.integrality, p1.integrality));
  d.held_col.assign(static_cast<std::size_t>(d.kept_cols), -1);
  for (int j0 = 0; j0 < p0.num_cols(); ++j0) {
    const int j = col[j0];
    if (j < 0) continue;
    d.held_col[j] = j0;
    if (!bounds_same && (p0.col_lower[j0] != p1.col_lower[j] || p0.col_upper[j0] != p1.col_upper[j]))
      d.col_bounds.push_back(j);
    if (!costs_same && model_cost(held, j0) != model_cost(built, j)) d.col_costs.push_back(j);
    if (!types_same && p0.integrality[j0] != p1.integrality[j]) d.col_types.push_back(j);
  }
  // Rows: entries changed one by one up to the budget; the rows from the
  // first one beyond it are added again whole.
  const std::size_t budget = entry_budget(p1);
  const bool entries_same = same_matrix(p0, p1, d);
  std::vector<double> now(entries_same ? 0 : static_cast<std::size_t>(d.kept_cols), 0.0);
  std::vector<char> seen(entries_same ? 0 : static_cast<std::size_t>(d.kept_cols), 0);
  for (int i0 = 0; i0 < p0.num_rows() && !entries_same; ++i0) {
    const int i = row[i0];
    if (i < 0) continue;
    if (i >= d.kept_rows) {
      row[i0] = -1;
      continue;
    }
    if (same_entries(p0, i0, p1, i, col)) continue;
    const std::size_t before = d.entries.size();
    changed_entries(p0, i0, p1, i, col, d.kept_cols, now, seen, d.entries);
    if (d.entries.size() > budget) {
      d.entries.resize(before);
      d.kept_rows = i;
      row[i0] = -1;
    }
  }
  const bool rows_in_place = d.kept_rows == p0.num_rows() && d.kept_rows == p1.num_rows();
  const bool row_bounds_same =
      rows_in_place && same_bytes(p0.row_lower, p1.row_lower) && same_bytes(p0.row_upper, p1.row_upper);
  for (int i0 = 0; i0 < p0.num_rows() && !row_bounds_same; ++i0) {
    const int i = row[i0];
    if (i < 0) continue;
    if (p0.row_lower[i0] != p1.row_lower[i] || p0.row_upper[i0] != p1.row_upper[i]) d.row_bounds.push_back(i);
  }
  d.cols_gone = gone(col);
  d.rows_gone = gone(row);
  return d;
}

bool satisfies(const Built& built, const std::vector<double>& x, const ParamValues& params) {
  const double feas = params.get_double(param_info(ParamId::FeasibilityTol));
  const double integral = params.get_double(param_info(ParamId::IntFeasTol));
  const Problem& p = built.problem;
  if (x.size() != static_cast<std::size_t>(p.num_cols())) return false;
  for (int j = 0; j < p.num_cols(); ++j) {
    const double v = x[static_cast<std::size_t>(j)];
    if (!std::isfinite(v) || v < p.col_lower[j] - feas || v > p.col_upper[j] + feas) {
      // A semi-continuous column may sit at zero below its lower bound.
      const bool semi = p.integrality[j] == kSemiContinuous || p.integrality[j] == kSemiInteger;
      if (!(semi && std::fabs(v) <= feas)) return false;
    }
    if ((p.integrality[j] == kInteger || p.integrality[j] == kSemiInteger) &&
        std::fabs(v - std::round(v)) > integral)
      return false;
  }
  for (int i = 0; i < p.num_rows(); ++i) {
    if (outside(row_activity(p, i, x), p.row_lower[i], p.row_upper[i]) > feas) return false;
  }
  return true;
}

std::vector<double> previous_point(const Built& built, const std::vector<int>& held_col,
                                   const std::vector<double>& last) {
  const Problem& p = built.problem;
  std::vector<double> x(static_cast<std::size_t>(p.num_cols()));
  for (int j = 0; j < p.num_cols(); ++j) {
    const int j0 = static_cast<std::size_t>(j) < held_col.size() ? held_col[j] : -1;
    x[j] = j0 >= 0 && static_cast<std::size_t>(j0) < last.size()
               ? last[j0]
               : std::min(std::max(0.0, p.col_lower[j]), p.col_upper[j]);
  }
  return x;
}

}  // namespace libzemlor::solve
