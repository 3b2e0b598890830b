// Huge sides given to an engine as none, checked on its answers.
#include "huge_sides.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace libzemlor::solve {

// Lists the column and row sides too large for an engine, tests a point against such sides, and
// words the refusal when one matters. An entry's index refers to the built problem, or to the
// source model for a quadratic constraint, so the check and the text need the Built that the
// entries were made for. The check returns a pointer into the caller's list, which must outlive
// its use.
const DroppedSide* broken_side(const std::vector<DroppedSide>& dropped, const Built& b,
                               const std::function<long double(int)>& value, double tol) {
  for (const DroppedSide& d : dropped) {
    // The scale starts at the side itself and grows to the largest single term, so terms that
    // cancel still widen the allowance: a side of 1e15 with tol 1e-6 gets a slack of about 1000.
    long double act = 0.0L, scale = std::fabs(d.value);
    auto add = [&](long double term) {
      act += term;
      scale = std::max(scale, std::fabs(term));
    };
    if (d.kind == DroppedSide::Column) {
      add(value(d.index));
    } else if (d.kind == DroppedSide::Row) {
      const Problem& bp = b.problem;
      const auto r = static_cast<std::size_t>(d.index);
      for (int k = bp.row_start[r]; k < bp.row_start[r + 1]; ++k) {
        const auto at = static_cast<std::size_t>(k);
        add(static_cast<long double>(bp.row_value[at]) * value(bp.row_index[at]));
      }
    } else {
      // Evaluated from the source model's own terms, not from a built row; huge_sides lists no
      // entries of this kind.
      const QConstr& qc = b.source->qconstrs[d.index];
      for (std::size_t k = 0; k < qc.lind.size(); ++k)
        add(static_cast<long double>(qc.lval[k]) * value(qc.lind[k]));
      for (const QTerm& t : qc.q) add(static_cast<long double>(t.val) * value(t.row) * value(t.col));
    }
    // The point's own rounding at the size of its terms is no breach.
    const long double slack = tol + 1e-12L * scale;
    if (d.lower ? act < d.value - slack : act > d.value + slack) return &d;
  }
  return nullptr;
}

std::vector<DroppedSide> huge_sides(const Built& b) {
  const Problem& p = b.problem;
  std::vector<DroppedSide> out;
  auto take = [&](DroppedSide::Kind kind, const std::vector<double>& lower,
                  const std::vector<double>& upper) {
    // An equality row at 2e15 yields two entries, lower first, since a point can break either
    // side.
    for (std::size_t k = 0; k < lower.size(); ++k) {
      if (huge_side(lower[k])) out.push_back({kind, static_cast<int>(k), true, lower[k]});
      if (huge_side(upper[k])) out.push_back({kind, static_cast<int>(k), false, upper[k]});
    }
  };
  take(DroppedSide::Column, p.col_lower, p.col_upper);
  take(DroppedSide::Row, p.row_lower, p.row_upper);
  return out;
}

std::string huge_side_refusal(const DroppedSide& d, const Built& b, const char* limit,
                              const std::string& why) {
  const ModelData& m = *b.source;
  const char* bound = d.lower ? " has lower bound " : " has upper bound ";
  std::string what;
  auto rhs = [](char sense) { return std::string(" (") + sense + "=) has right-hand side "; };
  if (d.kind == DroppedSide::Column) {
    what = d.index < b.num_vars ? element_label(m, Kind::Var, d.index) + bound
                                : "The reformulated model's column " + std::to_string(d.index) + bound;
  } else if (d.kind == DroppedSide::QConstr) {
    what = element_label(m, Kind::QConstr, d.index) + rhs(m.qconstrs[d.index].sense);
  } else if (d.index < b.num_constrs) {
    what = element_label(m, Kind::Constr, d.index) + rhs(m.sense[d.index]);
  } else {
    // The position of a match in qconstr_row is the quadratic constraint's number; k is used only
    // when there is a match.
    const auto q = std::find(b.qconstr_row.begin(), b.qconstr_row.end(), d.index);
    const int k = static_cast<int>(q - b.qconstr_row.begin());
    what = q != b.qconstr_row.end() ? element_label(m, Kind::QConstr, k) + rhs(m.qconstrs[k].sense)
                                    : "The reformulated model's row " + std::to_string(d.index) +
                                          (d.lower ? " has lower side " : " has upper side ");
  }
  char value[32];
  std::snprintf(value, sizeof value, "%.17g", d.value);
  // The shortest form that reads back the same.
  for (int digits = 1; digits <= 17; ++digits) {
    // 1.5e15 gives 2e+15 at one digit, which reads back differently, then 1.5e+15 at two, which
    // ends the loop.
    std::snprintf(value, sizeof value, "%.*g", digits, d.value);
    if (std::strtod(value, nullptr) == d.value) break;
  }
  return what + value + ": " + limit + why;
}

}  // namespace libzemlor::solve
