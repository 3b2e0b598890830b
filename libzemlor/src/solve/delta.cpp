// The neutral difference between the problem an engine holds and the one
// built now. Elements are lined up by identity, never by position, so that a
// removal and an addition in the same round keep every other element where
// it was; every lined-up pair is still compared whole, so that no change
// reaches the solve unseen whatever the identities say.
#include "delta.h"

#include "engine.h"
#include "handles.h"
#include "solve.h"
#include "zemlor_test.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <sstream>
#include <utility>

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
// `sign`, `is_mip`, the constraints an engine takes as they are
// (`exact_genconstrs`, `native_sos`, `native_indicators`, `pwl_sos2` and
// their copies in `native`) are compared; the others (`num_vars`,
// `num_constrs`, `qconstr_row`, `user_mip`, `approximated`, `features`,
// `feature_detail`, `pwl_objectives`, `source`) route the model or map its
// answer back (19 in all). A field added to either stops the build here
// until it is named, and compared below if an engine's load reads it.
static_assert(field_count<Problem>() == 11, "a field of Problem that diff() does not compare");
static_assert(field_count<Built>() == 19, "a field of Built that diff() does not name");
static_assert(field_count<Built::Native>() == 3, "a field of Built::Native that diff() does not compare");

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

bool same_terms(const std::vector<QTerm>& a, const std::vector<QTerm>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].row != b[k].row || a[k].col != b[k].col || a[k].val != b[k].val) return false;
  }
  return true;
}

bool same_qconstr(const QConstr& a, const QConstr& b) {
  return a.lind == b.lind && a.lval == b.lval && same_terms(a.q, b.q) && a.sense == b.sense && a.rhs == b.rhs;
}

bool same_sos(const SOS& a, const SOS& b) {
  return a.type == b.type && a.ind == b.ind && a.weight == b.weight;
}

bool same_genconstr(const GenConstr& a, const GenConstr& b) {
  return a.type == b.type && a.res == b.res && a.x == b.x && a.y == b.y && a.binval == b.binval &&
         a.vars == b.vars && a.coefs == b.coefs && a.xs == b.xs && a.ys == b.ys && a.constant == b.constant &&
         a.sense == b.sense && a.options == b.options && a.broken == b.broken;
}

template <class T, class Same>
bool same_list(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!same(a[k], b[k])) return false;
  }
  return true;
}

bool same_pwl_sos2(const Built::PwlSos2& a, const Built::PwlSos2& b) {
  return a.first_weight == b.first_weight && a.weights == b.weights && a.first_binary == b.first_binary &&
         a.binaries == b.binaries && a.first_row == b.first_row && a.rows == b.rows;
}

// Whether the two hold the same constraints an engine takes as they are
// (not through the problem). They name model variables by number: with any
// of them, the model's columns must also be the same ones at the same places.
bool same_native(const Built& a, const Built& b) {
  const Built::Native &na = a.native, &nb = b.native;
  if (a.exact_genconstrs != b.exact_genconstrs || a.native_sos != b.native_sos ||
      a.native_indicators != b.native_indicators || !same_list(a.pwl_sos2, b.pwl_sos2, same_pwl_sos2) ||
      !same_list(na.sos, nb.sos, same_sos) || !same_list(na.genconstrs, nb.genconstrs, same_genconstr) ||
      na.qconstrs.size() != nb.qconstrs.size())
    return false;
  for (std::size_t k = 0; k < na.qconstrs.size(); ++k) {
    if (na.qconstrs[k].first != nb.qconstrs[k].first ||
        !same_qconstr(na.qconstrs[k].second, nb.qconstrs[k].second))
      return false;
  }
  const bool any = !na.qconstrs.empty() || !na.sos.empty() || !na.genconstrs.empty() || !a.pwl_sos2.empty();
  if (!any) return true;
  const Problem &pa = a.problem, &pb = b.problem;
  return a.num_vars == b.num_vars && pa.col_id.size() >= static_cast<std::size_t>(a.num_vars) &&
         pb.col_id.size() >= static_cast<std::size_t>(b.num_vars) &&
         std::equal(pa.col_id.begin(), pa.col_id.begin() + a.num_vars, pb.col_id.begin());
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

// Whether the held problem can become the built one through changes at
// all; otherwise why not.
const char* not_applicable(const Built& held, const Built& built) {
  const Problem &p0 = held.problem, &p1 = built.problem;
  if (held.is_mip != built.is_mip) return "a MIP against a continuous model";
  if (!same_quadratic(held, built)) return "another quadratic objective";
  if (!same_native(held, built)) return "other constraints that an engine takes as they are";
  if (!covered(p0) || !covered(p1) || !increasing(p1.col_id) || !increasing(p1.row_id) ||
      !increasing(p0.col_id) || !increasing(p0.row_id))
    return "elements without identities";
  return nullptr;
}

// The kept columns whose bounds, cost or type differ. With every column at
// its own place, arrays of the same bytes hold the same values: their
// compare element by element is skipped.
void changed_columns(const Built& held, const Built& built, const std::vector<int>& col, Delta& d) {
  const Problem &p0 = held.problem, &p1 = built.problem;
  const bool in_place = d.kept_cols == p0.num_cols() && d.kept_cols == p1.num_cols();
  const bool bounds_same =
      in_place && same_bytes(p0.col_lower, p1.col_lower) && same_bytes(p0.col_upper, p1.col_upper);
  const bool costs_same = in_place && held.sign == built.sign && same_bytes(p0.col_cost, p1.col_cost);
  const bool types_same = !built.is_mip || (in_place && same_bytes(p0.integrality, p1.integrality));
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
}

// Keeps the changed entries of the rows before built row i only: row i (held
// row i0) and every row after it are added again whole.
void cut_rows_at(Delta& d, int i, std::size_t before, std::vector<int>& row, int i0) {
  d.entries.resize(before);
  d.kept_rows = i;
  row[i0] = -1;
}

// The changed entries when the pattern of the matrix is the same bytes on
// both sides, every element at its own place (a coefficient changed, or a
// bound, a cost, a right-hand side): the values are compared row by row
// through contiguous memory, without the column map. False when it does
// not apply.
bool changed_values_in_place(const Problem& p0, const Problem& p1, std::size_t budget, std::vector<int>& row,
                             Delta& d) {
  if (d.kept_cols != p0.num_cols() || d.kept_cols != p1.num_cols() || d.kept_rows != p0.num_rows() ||
      d.kept_rows != p1.num_rows() || !same_bytes(p0.row_start, p1.row_start) ||
      !same_bytes(p0.row_index, p1.row_index))
    return false;
  if (same_bytes(p0.row_value, p1.row_value)) return true;
  for (int i = 0; i < p1.num_rows(); ++i) {
    const int b = p1.row_start[i], e = p1.row_start[i + 1];
    if (e == b || std::memcmp(p0.row_value.data() + b, p1.row_value.data() + b,
                              static_cast<std::size_t>(e - b) * sizeof(double)) == 0)
      continue;
    const std::size_t before = d.entries.size();
    for (int k = b; k < e; ++k) {
      // Other bytes may hold the same value (0.0 and -0.0): no change.
      if (p0.row_value[k] != p1.row_value[k]) d.entries.push_back({i, p1.row_index[k], p1.row_value[k]});
    }
    if (d.entries.size() > budget) {
      d.entries.resize(before);
      d.kept_rows = i;
      std::fill(row.begin() + i, row.end(), -1);
      break;
    }
  }
  return true;
}

// The changed entries of the kept rows in the kept columns, up to the
// budget; the rows from the first one beyond it are added again whole.
void changed_entries_of_rows(const Problem& p0, const Problem& p1, const std::vector<int>& col,
                             std::size_t budget, std::vector<int>& row, Delta& d) {
  if (changed_values_in_place(p0, p1, budget, row, d)) return;
  std::vector<double> now(static_cast<std::size_t>(d.kept_cols), 0.0);
  std::vector<char> seen(static_cast<std::size_t>(d.kept_cols), 0);
  for (int i0 = 0; i0 < p0.num_rows(); ++i0) {
    const int i = row[i0];
    if (i < 0) continue;
    if (i >= d.kept_rows) {
      row[i0] = -1;
      continue;
    }
    if (same_entries(p0, i0, p1, i, col)) continue;
    const std::size_t before = d.entries.size();
    changed_entries(p0, i0, p1, i, col, d.kept_cols, now, seen, d.entries);
    if (d.entries.size() > budget) cut_rows_at(d, i, before, row, i0);
  }
}

// The kept rows whose bounds differ.
void changed_row_bounds(const Problem& p0, const Problem& p1, const std::vector<int>& row, Delta& d) {
  const bool in_place = d.kept_rows == p0.num_rows() && d.kept_rows == p1.num_rows();
  if (in_place && same_bytes(p0.row_lower, p1.row_lower) && same_bytes(p0.row_upper, p1.row_upper)) return;
  for (int i0 = 0; i0 < p0.num_rows(); ++i0) {
    const int i = row[i0];
    if (i < 0) continue;
    if (p0.row_lower[i0] != p1.row_lower[i] || p0.row_upper[i0] != p1.row_upper[i]) d.row_bounds.push_back(i);
  }
}

}  // namespace

// Entries of kept rows changed one by one before the rows from there on are
// added again (DeltaPolicy).
std::size_t entry_budget(const Problem& p, const DeltaPolicy& policy) {
  return entry_budget(p.row_index.size(), policy);
}

std::size_t entry_budget(std::size_t entries, const DeltaPolicy& policy) {
  if (policy.entry_share == 0) return std::numeric_limits<std::size_t>::max();
  return std::max(policy.entry_floor, entries / policy.entry_share);
}

Delta diff(const Built& held, const Built& built, const DeltaPolicy& policy) {
  Delta d;
  if (const char* why = not_applicable(held, built)) {
    d.why = why;
    return d;
  }
  const Problem &p0 = held.problem, &p1 = built.problem;
  d.num_cols = p1.num_cols();
  d.num_rows = p1.num_rows();
  std::vector<int> col, row;
  line_up(p0.col_id, p1.col_id, col, d.kept_cols);
  line_up(p0.row_id, p1.row_id, row, d.kept_rows);
  d.sense_changed = held.sign != built.sign;
  d.offset_changed = held.sign * held.offset != built.sign * built.offset;
  changed_columns(held, built, col, d);
  changed_entries_of_rows(p0, p1, col, entry_budget(p1, policy), row, d);
  changed_row_bounds(p0, p1, row, d);
  d.cols_gone = gone(col);
  d.rows_gone = gone(row);
  if (!policy.appends && (d.kept_cols < d.num_cols || d.kept_rows < d.num_rows)) {
    Delta refused;
    refused.why = "added elements, which the engine does not add";
    return refused;
  }
  d.applicable = true;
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

namespace {

using libzemlor::solve::Built;
using libzemlor::solve::Delta;
using libzemlor::solve::Problem;

void put(std::ostringstream& o, double v) {
  if (std::isinf(v)) {
    o << (v > 0 ? "Infinity" : "-Infinity");
  } else {
    o << v;
  }
}

template <class T>
void put_list(std::ostringstream& o, const char* name, const std::vector<T>& v) {
  o << '"' << name << "\":[";
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (k > 0) o << ',';
    put(o, static_cast<double>(v[k]));
  }
  o << "],";
}

void put_problem(std::ostringstream& o, const char* name, const Built& b) {
  const Problem& p = b.problem;
  std::vector<double> cost(static_cast<std::size_t>(p.num_cols()));
  for (int j = 0; j < p.num_cols(); ++j)
    cost[static_cast<std::size_t>(j)] = libzemlor::solve::model_cost(b, j);
  o << '"' << name << "\":{";
  using Values = std::pair<const char*, const std::vector<double>*>;
  for (const Values& v : {Values{"col_lower", &p.col_lower}, Values{"col_upper", &p.col_upper},
                          Values{"col_cost", &cost}, Values{"row_lower", &p.row_lower},
                          Values{"row_upper", &p.row_upper}, Values{"row_value", &p.row_value}})
    put_list(o, v.first, *v.second);
  using Numbers = std::pair<const char*, const std::vector<int>*>;
  for (const Numbers& v : {Numbers{"integrality", &p.integrality}, Numbers{"row_start", &p.row_start},
                           Numbers{"row_index", &p.row_index}})
    put_list(o, v.first, *v.second);
  o << "\"sign\":" << b.sign << ",\"offset\":";
  put(o, b.sign * b.offset);
  o << "},";
}

std::string delta_text(const Built& held, const Built& now, const Delta& d) {
  std::ostringstream o;
  o.precision(17);
  o << '{';
  put_problem(o, "held", held);
  put_problem(o, "now", now);
  using Numbers = std::pair<const char*, const std::vector<int>*>;
  for (const Numbers& v : {Numbers{"cols_gone", &d.cols_gone}, Numbers{"rows_gone", &d.rows_gone},
                           Numbers{"held_col", &d.held_col}, Numbers{"col_bounds", &d.col_bounds},
                           Numbers{"col_costs", &d.col_costs}, Numbers{"col_types", &d.col_types},
                           Numbers{"row_bounds", &d.row_bounds}})
    put_list(o, v.first, *v.second);
  o << "\"entries\":[";
  for (std::size_t k = 0; k < d.entries.size(); ++k) {
    o << (k > 0 ? "," : "") << '[' << d.entries[k].row << ',' << d.entries[k].col << ',';
    put(o, d.entries[k].value);
    o << ']';
  }
  o << "],\"kept_cols\":" << d.kept_cols << ",\"kept_rows\":" << d.kept_rows
    << ",\"sense_changed\":" << (d.sense_changed ? "true" : "false")
    << ",\"offset_changed\":" << (d.offset_changed ? "true" : "false")
    << ",\"none\":" << (d.none() ? "true" : "false")
    << ",\"applicable\":" << (d.applicable ? "true" : "false") << ",\"why\":\"" << d.why << "\"}";
  return o.str();
}

using libzemlor::solve::same_bytes;

bool same_bytes_of(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

libzemlor::solve::DeltaPolicy test_policy(int appends, int entry_floor, int entry_share) {
  libzemlor::solve::DeltaPolicy policy;
  policy.appends = appends != 0;
  policy.entry_floor = static_cast<std::size_t>(entry_floor);
  policy.entry_share = static_cast<std::size_t>(entry_share);
  return policy;
}

// `out` into `text` (at most `size` bytes with the NUL); its whole length.
int hand_text(const std::string& out, char* text, int size) {
  if (text != nullptr && size > 0) {
    const std::size_t n = std::min(out.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(text, out.data(), n);
    text[n] = '\0';
  }
  return static_cast<int>(out.size());
}

// The first field in which two built problems differ, byte for byte, or ""
// (what an engine loads, what routes the problem and maps its answer back).
std::string first_difference(const Built& a, const Built& b) {
  const Problem &p = a.problem, &q = b.problem;
  using Doubles = std::pair<const char*, std::pair<const std::vector<double>*, const std::vector<double>*>>;
  for (const Doubles& f :
       {Doubles{"col_lower", {&p.col_lower, &q.col_lower}},
        Doubles{"col_upper", {&p.col_upper, &q.col_upper}}, Doubles{"col_cost", {&p.col_cost, &q.col_cost}},
        Doubles{"row_lower", {&p.row_lower, &q.row_lower}},
        Doubles{"row_upper", {&p.row_upper, &q.row_upper}},
        Doubles{"row_value", {&p.row_value, &q.row_value}}})
    if (!same_bytes(*f.second.first, *f.second.second)) return f.first;
  using Ints = std::pair<const char*, std::pair<const std::vector<int>*, const std::vector<int>*>>;
  for (const Ints& f :
       {Ints{"integrality", {&p.integrality, &q.integrality}},
        Ints{"row_start", {&p.row_start, &q.row_start}}, Ints{"row_index", {&p.row_index, &q.row_index}},
        Ints{"qconstr_row", {&a.qconstr_row, &b.qconstr_row}},
        Ints{"exact_genconstrs", {&a.exact_genconstrs, &b.exact_genconstrs}},
        Ints{"native_sos", {&a.native_sos, &b.native_sos}},
        Ints{"native_indicators", {&a.native_indicators, &b.native_indicators}}})
    if (!same_bytes(*f.second.first, *f.second.second)) return f.first;
  if (!same_bytes(p.col_id, q.col_id)) return "col_id";
  if (!same_bytes(p.row_id, q.row_id)) return "row_id";
  if (a.q.size() != b.q.size()) return "q";
  if (!same_bytes_of(a.offset, b.offset)) return "offset";
  if (!same_bytes_of(a.sign, b.sign)) return "sign";
  if (a.num_vars != b.num_vars || a.num_constrs != b.num_constrs) return "counts";
  if (a.is_mip != b.is_mip || a.user_mip != b.user_mip || a.approximated != b.approximated) return "kind";
  if (a.features != b.features) return "features";
  for (int f = 0; f < libzemlor::solve::kFeatureCount; ++f) {
    const auto feature = static_cast<libzemlor::solve::Feature>(f);
    if (a.detail(feature) != b.detail(feature)) return "features";
  }
  if (a.pwl_sos2.size() != b.pwl_sos2.size() || a.pwl_objectives.size() != b.pwl_objectives.size() ||
      a.native.qconstrs.size() != b.native.qconstrs.size() || a.native.sos.size() != b.native.sos.size() ||
      a.native.genconstrs.size() != b.native.genconstrs.size())
    return "native";
  if (a.source != b.source) return "source";
  return "";
}

// Whether two deltas make the same changes (entries in any order).
std::string delta_difference(const Delta& a, const Delta& b) {
  if (a.applicable != b.applicable) return "applicable";
  if (!a.applicable) return "";
  if (a.cols_gone != b.cols_gone || a.rows_gone != b.rows_gone || a.kept_cols != b.kept_cols ||
      a.kept_rows != b.kept_rows || a.num_cols != b.num_cols || a.num_rows != b.num_rows ||
      a.held_col != b.held_col)
    return "shape";
  if (a.sense_changed != b.sense_changed || a.offset_changed != b.offset_changed) return "objective";
  if (a.col_bounds != b.col_bounds) return "col_bounds";
  if (a.col_costs != b.col_costs) return "col_costs";
  if (a.col_types != b.col_types) return "col_types";
  if (a.row_bounds != b.row_bounds) return "row_bounds";
  auto sorted = [](std::vector<Delta::Entry> e) {
    std::sort(e.begin(), e.end(), [](const Delta::Entry& x, const Delta::Entry& y) {
      return x.row != y.row ? x.row < y.row : x.col < y.col;
    });
    return e;
  };
  const std::vector<Delta::Entry> ea = sorted(a.entries), eb = sorted(b.entries);
  if (ea.size() != eb.size()) return "entries";
  for (std::size_t k = 0; k < ea.size(); ++k) {
    if (ea[k].row != eb[k].row || ea[k].col != eb[k].col || !same_bytes_of(ea[k].value, eb[k].value))
      return "entries";
  }
  return "";
}

// Whether the kept rows a delta names for the added columns' entries hold
// every one of them.
bool added_in_holds(const Delta& d, const libzemlor::solve::Problem& p) {
  if (!d.added_in_known) return true;
  std::size_t next = 0;
  for (int i = 0; i < d.kept_rows; ++i) {
    if (next < d.added_in.size() && d.added_in[next] == i) {
      ++next;
      continue;
    }
    for (int k = p.row_start[i]; k < p.row_start[i + 1]; ++k) {
      if (p.row_index[k] >= d.kept_cols) return false;
    }
  }
  return next == d.added_in.size();
}

// The problem a test keeps with a model as a kept engine would (without an
// engine, so that no solve reuses it), with the mark of its record.
struct TestHeld final : libzemlor::KeptSolve {
  Built built;
  std::uint64_t mark = 0;
};

std::string record_step(libzemlor::Model& m, const libzemlor::solve::DeltaPolicy& policy) {
  using libzemlor::solve::build_data;
  if (m.update() != 0) return "";
  Built full;
  std::string error;
  const int code = build_data(m, m.env(), full, error, true);
  std::ostringstream o;
  o << "{\"built\":" << (code == 0 ? "true" : "false");
  auto* held = dynamic_cast<TestHeld*>(m.kept_solve.get());
  bool record = false;
  if (held != nullptr && held->mark == m.changes.mark()) {
    Built before = held->built, patched = held->built;
    Delta d;
    record = libzemlor::solve::record_rebuild(m, m.changes, m.env(), policy, patched, d);
    if (record) {
      // The record never reaches a model that the whole build refuses.
      const std::string field = code == 0 ? first_difference(patched, full) : "refused";
      std::string delta = code == 0 ? delta_difference(d, libzemlor::solve::diff(before, full, policy)) : "";
      if (delta.empty() && code == 0 && !added_in_holds(d, patched.problem)) delta = "added_in";
      o << ",\"same\":\"" << field << "\",\"delta\":\"" << delta << '"';
    }
  }
  o << ",\"record\":" << (record ? "true" : "false") << '}';
  m.kept_solve.reset();
  if (code == 0) {
    auto next = std::make_shared<TestHeld>();
    next->built = std::move(full);
    next->mark = m.changes.start();
    m.kept_solve = std::move(next);
  }
  return o.str();
}

}  // namespace

extern "C" {

ZMR_API int ZMRtest_record(ZMRmodel* model, int entry_floor, int entry_share, char* text, int size) {
  try {
    libzemlor::Model* m = libzemlor::registry::find_model(model);
    if (m == nullptr || entry_floor < 0 || entry_share < 0) return -1;
    const std::string out = record_step(*m, test_policy(1, entry_floor, entry_share));
    return out.empty() ? -1 : hand_text(out, text, size);
  } catch (...) {
    return -1;
  }
}

ZMR_API int ZMRtest_delta(ZMRmodel* held, ZMRmodel* now, int appends, int entry_floor, int entry_share,
                          char* text, int size) {
  try {
    libzemlor::Model* a = libzemlor::registry::find_model(held);
    libzemlor::Model* b = libzemlor::registry::find_model(now);
    if (a == nullptr || b == nullptr || entry_floor < 0 || entry_share < 0) return -1;
    Built built_a, built_b;
    std::string error;
    if (libzemlor::solve::build_data(*a, a->env(), built_a, error) != 0 ||
        libzemlor::solve::build_data(*b, b->env(), built_b, error) != 0)
      return -1;
    const std::string out =
        delta_text(built_a, built_b,
                   libzemlor::solve::diff(built_a, built_b, test_policy(appends, entry_floor, entry_share)));
    return hand_text(out, text, size);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
