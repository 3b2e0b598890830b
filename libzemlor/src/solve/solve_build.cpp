// Building the neutral problem from the updated model store for one solve,
// with the features that route it to an engine.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <system_error>

#include "engine.h"
#include "qshape.h"
#include "reform.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor::solve {

int Problem::add_col(double lower, double upper, double cost, int type) {
  // Identities that cover the problem go on covering it.
  if (col_id.size() == col_lower.size() && !col_id.empty())
    col_id.push_back(kAppendedId + static_cast<std::uint64_t>(col_lower.size()));
  col_lower.push_back(lower);
  col_upper.push_back(upper);
  col_cost.push_back(cost);
  integrality.push_back(type);
  return num_cols() - 1;
}

void Problem::add_row(double lower, double upper, const std::vector<int>& ind,
                      const std::vector<double>& val) {
  if (row_id.size() == row_lower.size() && !row_id.empty())
    row_id.push_back(kAppendedId + static_cast<std::uint64_t>(row_lower.size()));
  row_lower.push_back(lower);
  row_upper.push_back(upper);
  // HiGHS refuses repeated indices in a row, so merge them here.
  std::map<int, double> merged;
  for (std::size_t k = 0; k < ind.size(); ++k) merged[ind[k]] += val[k];
  for (auto& [i, v] : merged) {
    if (v == 0.0) continue;
    row_index.push_back(i);
    row_value.push_back(v);
  }
  row_start.push_back(static_cast<int>(row_index.size()));
}

void Problem::add_sense_row(char sense, double rhs, const std::vector<int>& ind,
                            const std::vector<double>& val) {
  const double b = to_bound(rhs);
  add_row(sense == '<' ? -kInf : b, sense == '>' ? kInf : b, ind, val);
}

namespace {

std::string number(double v);

// An element's name in quotes, or its number where it has none.
std::string element_id(const ModelData& m, Kind kind, int i) { return m.st(kind).reference(i); }

}  // namespace

std::string element_label(const ModelData& m, Kind kind, int i) {
  static constexpr const char* kWords[] = {
      "", "Variable", "Constraint", "SOS constraint", "Quadratic constraint", "General constraint"};
  return std::string(kWords[static_cast<int>(kind)]) + " " + element_id(m, kind, i);
}

namespace {

// HiGHS's Hessian, as the HiGHS engine lays it out, holds twice a square's
// coefficient on its diagonal and a product's off it, the terms of one pair
// of columns summed: the first entry of kHighsLargestMatrixValue or more,
// named by the objective's term, or "".
std::string highs_hessian_refusal(const Built& b) {
  auto entry = [](const QTerm& t) { return t.row == t.col ? 2.0 * t.val : t.val; };
  // Most QPs are far from the limit: summed terms cannot reach it either.
  long double total = 0;
  for (const QTerm& t : b.q) total += std::fabs(entry(t));
  if (!(total >= kHighsLargestMatrixValue)) return "";
  std::vector<QTerm> pairs;
  pairs.reserve(b.q.size());
  for (const QTerm& t : b.q) pairs.push_back({std::min(t.row, t.col), std::max(t.row, t.col), t.val});
  std::stable_sort(pairs.begin(), pairs.end(), [](const QTerm& a, const QTerm& c) {
    return a.row != c.row ? a.row < c.row : a.col < c.col;
  });
  const ModelData& m = *b.source;
  for (std::size_t k = 0; k < pairs.size();) {
    QTerm sum = pairs[k];
    for (++k; k < pairs.size() && pairs[k].row == sum.row && pairs[k].col == sum.col; ++k)
      sum.val += pairs[k].val;
    if (!(std::fabs(entry(sum)) >= kHighsLargestMatrixValue)) continue;
    return "The objective has quadratic coefficient " + number(b.sign * sum.val) + " on variables " +
           element_id(m, Kind::Var, sum.row) + " and " + element_id(m, Kind::Var, sum.col) +
           (sum.row == sum.col ? " (a square's coefficient enters it twice)" : "") +
           ": HiGHS takes no Hessian value of 1e15 or more in size";
  }
  return "";
}

}  // namespace

bool semi_column_below_zero(const Problem& p, int j) {
  const int type = p.integrality[static_cast<std::size_t>(j)];
  return (type == kSemiContinuous || type == kSemiInteger) && p.col_lower[static_cast<std::size_t>(j)] < 0;
}

std::string highs_matrix_refusal(const Built& b) {
  const Problem& p = b.problem;
  const ModelData& m = *b.source;
  const char* why = ": HiGHS takes no matrix value of 1e15 or more in size";
  auto var = [&](int j) {
    return j < b.num_vars ? element_id(m, Kind::Var, j)
                          : "the reformulated model's column " + std::to_string(j);
  };
  // HiGHS fails the run of a semi-continuous column below zero, after the
  // retries an unsettled run gets, with a text of its own.
  for (int j = 0; j < p.num_cols(); ++j) {
    if (semi_column_below_zero(p, j)) {
      const std::string what = j < b.num_vars ? element_label(m, Kind::Var, j)
                                              : "The reformulated model's column " + std::to_string(j);
      return what + " is semi-continuous or semi-integer with lower bound " +
             number(p.col_lower[static_cast<std::size_t>(j)]) +
             ": HiGHS takes no such variable with a negative lower bound";
    }
  }
  for (int r = 0; r < p.num_rows(); ++r) {
    for (int k = p.row_start[static_cast<std::size_t>(r)]; k < p.row_start[static_cast<std::size_t>(r) + 1];
         ++k) {
      const double v = p.row_value[static_cast<std::size_t>(k)];
      if (!(std::fabs(v) >= kHighsLargestMatrixValue)) continue;
      std::string what;
      const auto q = std::find(b.qconstr_row.begin(), b.qconstr_row.end(), r);
      if (r < b.num_constrs) {
        what = element_label(m, Kind::Constr, r);
      } else if (q != b.qconstr_row.end()) {
        what = element_label(m, Kind::QConstr, static_cast<int>(q - b.qconstr_row.begin()));
      } else {
        what = "The reformulated model's row " + std::to_string(r);
      }
      const int j = p.row_index[static_cast<std::size_t>(k)];
      const std::string on = j < b.num_vars ? " on variable " + var(j) : " on " + var(j);
      return what + " has coefficient " + number(v) + on + why;
    }
  }
  return highs_hessian_refusal(b);
}

namespace {

// Files `text` in `error` and returns `code`.
int fail(std::string& error, int code, std::string text) {
  error = std::move(text);
  return code;
}

// ---- values the engines cannot take ----
//
// A bound or right-hand side at the engines' infinity on its own side means
// no bound (to_bound); one there on the other side leaves no value to take,
// and a coefficient of that size has no meaning to either engine (HiGHS
// would take it for an infinite cost, or treat it as finite and crash in its
// MIP heuristics): both are refused, naming the element and the value.

// A value in a refusal, in the shortest form that reads back the same.
std::string number(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

// What is wrong with a bound that holds from above ('<'), from below ('>')
// or both ('='), or nullptr when it can be solved.
const char* side_fault(double v, char sense) {
  if (std::isnan(v)) return "not a number";
  if (sense != '>' && v <= -kEngineInfinity) return "an upper bound of -1e20 or less leaves no value to take";
  if (sense != '<' && v >= kEngineInfinity) return "a lower bound of 1e20 or more leaves no value to take";
  return nullptr;
}

const char* value_fault(double v) {
  if (std::isnan(v)) return "not a number";
  if (!(std::fabs(v) < kEngineInfinity)) return "a value of 1e20 or more in size cannot be solved";
  return nullptr;
}

// A cost or a linear coefficient: below the engines' infinity, too, the
// engines hang or answer wrong from kLargestCoefficient on.
const char* coefficient_fault(double v) {
  if (const char* why = value_fault(v)) return why;
  if (!(std::fabs(v) < kLargestCoefficient))
    return "a cost or coefficient of 1e18 or more in size cannot be solved";
  return nullptr;
}

const char* quadratic_fault(double v) {
  if (const char* why = value_fault(v)) return why;
  if (!(std::fabs(v) < kLargestQuadratic))
    return "a quadratic coefficient of 5e15 or more in size cannot be solved";
  return nullptr;
}

// "Variable 'x'" as "variable 'x'", inside a sentence.
std::string lowered(std::string label) {
  if (!label.empty()) label[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(label[0])));
  return label;
}

// "<what> <v><after>: <why>", as in "Constraint 2 has coefficient 1e+30 on
// variable 'x': ...".
int refuse_value(std::string& error, const std::string& what, double v, const char* why,
                 const std::string& after = std::string()) {
  return fail(error, ZMR_ERROR_INVALID_ARGUMENT, what + " " + number(v) + after + ": " + why);
}

// A point of a piecewise-linear function becomes a coefficient of the
// reformulation (the weights of the points make x and y).
const char* point_fault(double v) {
  if (const char* why = value_fault(v)) return why;
  if (!(std::fabs(v) < kLargestCoefficient))
    return "a point of a piecewise-linear function of 1e18 or more in size cannot be solved";
  return nullptr;
}

// The model's own values, before anything is computed from them, in named
// steps: each refuses the first value of its part that the engines cannot
// take, naming its element. Names are made only for a refusal: these
// passes run over every element of a solve that builds its problem whole.
// A re-solve that the record of changes reaches checks only the changed
// elements, through the same per-element steps (column_refusal,
// row_refusal).

// Variable j's bounds and cost.
int column_refusal(const ModelData& m, int j, std::string& error) {
  auto var = [&m, j] { return element_label(m, Kind::Var, j); };
  if (const char* why = side_fault(m.lb[j], '>'))
    return refuse_value(error, var() + " has lower bound", m.lb[j], why);
  if (const char* why = side_fault(m.ub[j], '<'))
    return refuse_value(error, var() + " has upper bound", m.ub[j], why);
  if (const char* why = coefficient_fault(m.obj[j]))
    return refuse_value(error, var() + " has objective coefficient", m.obj[j], why);
  return 0;
}

// Linear constraint i's right-hand side and coefficients.
int row_refusal(const ModelData& m, int i, std::string& error) {
  auto row = [&m, i] { return element_label(m, Kind::Constr, i); };
  if (const char* why = side_fault(m.rhs[i], m.sense[i]))
    return refuse_value(error, row() + " (" + m.sense[i] + "=) has right-hand side", m.rhs[i], why);
  const StoredRow& r = m.rows[i];
  for (std::size_t k = 0; k < r.val.size(); ++k) {
    if (const char* why = coefficient_fault(r.val[k]))
      return refuse_value(error, row() + " has coefficient", r.val[k], why,
                          " on " + lowered(element_label(m, Kind::Var, r.ind[k])));
  }
  return 0;
}

std::string on_vars(const ModelData& m, const QTerm& t) {
  return " on variables " + element_id(m, Kind::Var, t.row) + " and " + element_id(m, Kind::Var, t.col);
}

// The objectives: the constant and quadratic terms of the primary one, the
// constants and coefficients of the others.
int objective_refusal(const ModelData& m, std::string& error) {
  if (const char* why = value_fault(m.obj_con)) {
    return refuse_value(error, "The objective has constant", m.obj_con, why);
  }
  for (const QTerm& t : m.q) {
    if (const char* why = quadratic_fault(t.val)) {
      return refuse_value(error, "The objective has quadratic coefficient", t.val, why, on_vars(m, t));
    }
  }
  for (std::size_t k = 1; k < m.objectives.size(); ++k) {
    const Objective& o = m.objectives[k];
    const std::string obj = "Objective " + std::to_string(k);
    if (const char* why = value_fault(o.constant)) {
      return refuse_value(error, obj + " has constant", o.constant, why);
    }
    for (std::size_t j = 0; j < o.coef.size(); ++j) {
      if (const char* why = coefficient_fault(o.coef[j])) {
        return refuse_value(error, obj + " has coefficient", o.coef[j], why,
                            " on " + lowered(element_label(m, Kind::Var, static_cast<int>(j))));
      }
    }
  }
  return 0;
}

// Quadratic constraint k's right-hand side, linear and quadratic terms.
int qconstr_refusal(const ModelData& m, int k, std::string& error) {
  const QConstr& qc = m.qconstrs[k];
  auto qrow = [&m, k] { return element_label(m, Kind::QConstr, k); };
  if (const char* why = side_fault(qc.rhs, qc.sense)) {
    return refuse_value(error, qrow() + " (" + qc.sense + "=) has right-hand side", qc.rhs, why);
  }
  for (std::size_t t = 0; t < qc.lval.size(); ++t) {
    if (const char* why = coefficient_fault(qc.lval[t])) {
      return refuse_value(error, qrow() + " has coefficient", qc.lval[t], why,
                          " on " + lowered(element_label(m, Kind::Var, qc.lind[t])));
    }
  }
  for (const QTerm& t : qc.q) {
    if (const char* why = quadratic_fault(t.val)) {
      return refuse_value(error, qrow() + " has quadratic coefficient", t.val, why, on_vars(m, t));
    }
  }
  return 0;
}

// General constraint g's values that become coefficients or sides: an
// indicator's linear side, the constant of a MAX or MIN, a PWL's points.
int genconstr_refusal(const ModelData& m, int g, std::string& error) {
  const GenConstr& gc = m.genconstrs[g];
  auto gen = [&m, g] { return element_label(m, Kind::GenConstr, g); };
  if (gc.type == ZMR_GENCONSTR_INDICATOR) {
    if (const char* why = side_fault(gc.constant, gc.sense)) {
      return refuse_value(error, gen() + " (" + gc.sense + "=) has right-hand side", gc.constant, why);
    }
    for (std::size_t t = 0; t < gc.coefs.size() && t < gc.vars.size(); ++t) {
      if (const char* why = coefficient_fault(gc.coefs[t])) {
        return refuse_value(error, gen() + " has coefficient", gc.coefs[t], why,
                            " on " + lowered(element_label(m, Kind::Var, gc.vars[t])));
      }
    }
  } else if (gc.type == ZMR_GENCONSTR_MAX || gc.type == ZMR_GENCONSTR_MIN) {
    // The library's infinity stands for no constant; a constant below it
    // would become a big-M term the engines cannot take.
    if (!(std::fabs(gc.constant) >= kInfinity)) {
      if (const char* why = value_fault(gc.constant)) {
        return refuse_value(error, gen() + " has constant", gc.constant, why);
      }
    }
  } else if (gc.type == ZMR_GENCONSTR_PWL) {
    for (const std::vector<double>* points : {&gc.xs, &gc.ys}) {
      for (double v : *points) {
        if (const char* why = point_fault(v)) {
          return refuse_value(error, gen() + " (PWL) has a point at", v, why);
        }
      }
    }
  }
  return 0;
}

// The points of the piecewise-linear objectives.
int pwl_objective_refusal(const ModelData& m, std::string& error) {
  for (const auto& [j, f] : m.pwl) {
    for (const std::vector<double>* points : {&f.x, &f.y}) {
      for (double v : *points) {
        if (const char* why = point_fault(v)) {
          return refuse_value(error,
                              "The piecewise-linear objective of " + lowered(element_label(m, Kind::Var, j)) +
                                  " has a point at",
                              v, why);
        }
      }
    }
  }
  return 0;
}

// Every step over the whole model, in the order that decides which refusal
// a model with several faults gets.
int refuse_unsolvable_values(const ModelData& m, std::string& error) {
  for (int j = 0; j < m.st(Kind::Var).updated; ++j) {
    if (int code = column_refusal(m, j, error)) return code;
  }
  for (int i = 0; i < m.st(Kind::Constr).updated; ++i) {
    if (int code = row_refusal(m, i, error)) return code;
  }
  if (int code = objective_refusal(m, error)) return code;
  for (int k = 0; k < m.st(Kind::QConstr).updated; ++k) {
    if (int code = qconstr_refusal(m, k, error)) return code;
  }
  for (int g = 0; g < m.st(Kind::GenConstr).updated; ++g) {
    if (int code = genconstr_refusal(m, g, error)) return code;
  }
  return pwl_objective_refusal(m, error);
}

// The value checks of a re-solve, in proportion to what changed: a thin
// layer over the checks above. A value checked at the build of `held` (the
// problem the engine kept from the last solve of this model) passed them,
// and the checks read each value alone, so that a model row whose
// coefficients are the same bytes as the held problem's row (the model's
// rows are its first rows, copied as they are) needs no check again. The
// rest of a linear model (bounds, costs, right-hand sides, the constant) is
// checked element by element through the same per-value checks. Only when
// all pass is the whole pass skipped: a value refused, and a model with
// anything else (quadratic terms, further objectives, other constraints,
// piecewise-linear objectives), go through refuse_unsolvable_values, which
// alone words a refusal. A check added there that reads other values must
// be added here too.
bool values_pass_since(const ModelData& m, const Built& held) {
  if (!m.q.empty() || m.objectives.size() > 1 || m.st(Kind::QConstr).updated > 0 ||
      m.st(Kind::GenConstr).updated > 0 || !m.pwl.empty() || value_fault(m.obj_con) != nullptr)
    return false;
  for (int j = 0; j < m.st(Kind::Var).updated; ++j) {
    if (side_fault(m.lb[j], '>') != nullptr || side_fault(m.ub[j], '<') != nullptr ||
        coefficient_fault(m.obj[j]) != nullptr)
      return false;
  }
  const Problem& p = held.problem;
  const int held_rows = std::min(held.num_constrs, p.num_rows());
  for (int i = 0; i < m.st(Kind::Constr).updated; ++i) {
    if (side_fault(m.rhs[i], m.sense[i]) != nullptr) return false;
    const StoredRow& r = m.rows[i];
    if (i < held_rows) {
      const auto begin = static_cast<std::size_t>(p.row_start[i]),
                 end = static_cast<std::size_t>(p.row_start[i + 1]);
      if (end - begin == r.val.size() &&
          (r.val.size() == 0 ||
           std::memcmp(p.row_value.data() + begin, r.val.data(), r.val.size() * sizeof(double)) == 0))
        continue;
    }
    for (std::size_t k = 0; k < r.val.size(); ++k) {
      if (coefficient_fault(r.val[k]) != nullptr) return false;
    }
  }
  return true;
}

// What the reformulations computed from the model's values (big-M terms,
// the bounds of result variables): bounds at the engines' infinity become
// infinite as the model's own do, and what else reaches it is refused.
int settle_reformulated_values(Built& b, std::string& error) {
  Problem& p = b.problem;
  const ModelData& m = *b.source;
  // The model's own columns and rows by their names; what a reformulation
  // added has none the user knows.
  auto column = [&](std::size_t k) {
    return k < static_cast<std::size_t>(b.num_vars) ? element_label(m, Kind::Var, static_cast<int>(k))
                                                    : "The reformulated model's column " + std::to_string(k);
  };
  auto row = [&](std::size_t k) {
    if (k < static_cast<std::size_t>(b.num_constrs))
      return element_label(m, Kind::Constr, static_cast<int>(k));
    const auto q = std::find(b.qconstr_row.begin(), b.qconstr_row.end(), static_cast<int>(k));
    if (q != b.qconstr_row.end()) {
      return element_label(m, Kind::QConstr, static_cast<int>(q - b.qconstr_row.begin()));
    }
    return "The reformulated model's row " + std::to_string(k);
  };
  auto settle = [&](std::vector<double>& lower, std::vector<double>& upper, auto&& what) {
    for (std::size_t k = 0; k < lower.size(); ++k) {
      if (const char* why = side_fault(lower[k], '>')) {
        return refuse_value(error, what(k) + " has lower bound", lower[k], why);
      }
      if (const char* why = side_fault(upper[k], '<')) {
        return refuse_value(error, what(k) + " has upper bound", upper[k], why);
      }
      lower[k] = to_bound(lower[k]);
      upper[k] = to_bound(upper[k]);
    }
    return 0;
  };
  if (int code = settle(p.col_lower, p.col_upper, column)) return code;
  if (int code = settle(p.row_lower, p.row_upper, row)) return code;
  for (std::size_t j = static_cast<std::size_t>(b.num_vars); j < p.col_cost.size(); ++j) {
    if (const char* why = coefficient_fault(p.col_cost[j])) {
      return refuse_value(error, column(j) + " has cost", p.col_cost[j], why);
    }
  }
  for (std::size_t r = static_cast<std::size_t>(b.num_constrs); r < static_cast<std::size_t>(p.num_rows());
       ++r) {
    for (auto k = static_cast<std::size_t>(p.row_start[r]); k < static_cast<std::size_t>(p.row_start[r + 1]);
         ++k) {
      if (const char* why = coefficient_fault(p.row_value[k])) {
        const auto j = static_cast<std::size_t>(p.row_index[k]);
        const std::string on =
            j < static_cast<std::size_t>(b.num_vars) ? lowered(column(j)) : "column " + std::to_string(j);
        return refuse_value(error, row(r) + " has coefficient", p.row_value[k], why, " on " + on);
      }
    }
  }
  return 0;
}

// Variable j as a column of the problem: its bounds (a binary's within
// [0, 1]), its cost in the minimised sense (`sign`) and its type. 0, or a
// refusal of a semi-continuous column without a finite upper bound.
struct Column {
  double lower = 0.0, upper = 0.0, cost = 0.0;
  int type = kContinuous;
};
int column_of(const ModelData& m, int j, double sign, Column& c, std::string& error) {
  c.lower = to_bound(m.lb[j]);
  c.upper = to_bound(m.ub[j]);
  c.cost = sign * m.obj[j];
  c.type = kContinuous;
  switch (m.vtype[j]) {
    case 'B':
      c.type = kInteger;
      c.lower = std::max(c.lower, 0.0);
      c.upper = std::min(c.upper, 1.0);
      break;
    case 'I':
      c.type = kInteger;
      break;
    case 'S':
      c.type = kSemiContinuous;
      break;
    case 'N':
      c.type = kSemiInteger;
      break;
    default:
      break;
  }
  if ((c.type == kSemiContinuous || c.type == kSemiInteger) && c.upper >= kInf) {
    return fail(error, ZMR_ERROR_INVALID_ARGUMENT,
                "Semi-continuous or semi-integer variable " + element_id(m, Kind::Var, j) +
                    " needs a finite upper bound to be solved");
  }
  return 0;
}

// The bounds of linear constraint i as a row.
void row_sides(const ModelData& m, int i, double& lower, double& upper) {
  const double rhs = to_bound(m.rhs[i]);
  lower = m.sense[i] == '<' ? -kInf : rhs;
  upper = m.sense[i] == '>' ? kInf : rhs;
}

// Variables [first, last) as the next columns, priced in the minimised
// sense: 0, or the refusal of column_of.
int append_columns(const ModelData& m, int first, int last, Built& b, std::string& error) {
  Problem& p = b.problem;
  Column c;
  for (int j = first; j < last; ++j) {
    if (int code = column_of(m, j, b.sign, c, error)) return code;
    if (c.type != kContinuous) b.user_mip = true;
    // Pushed here rather than through add_col: a call per column is a
    // good part of a large model's build, and no identities are set yet.
    p.col_lower.push_back(c.lower);
    p.col_upper.push_back(c.upper);
    p.col_cost.push_back(c.cost);
    p.integrality.push_back(c.type);
  }
  return 0;
}

// The model's variables as the first columns.
int add_columns(const ModelData& m, Built& b, std::string& error) {
  const int n = m.st(Kind::Var).updated;
  Problem& p = b.problem;
  p.col_lower.reserve(static_cast<std::size_t>(n));
  p.col_upper.reserve(static_cast<std::size_t>(n));
  p.col_cost.reserve(static_cast<std::size_t>(n));
  p.integrality.reserve(static_cast<std::size_t>(n));
  return append_columns(m, 0, n, b, error);
}

// Linear constraints [first, last) as the next rows.
void append_rows(const ModelData& m, int first, int last, Problem& p) {
  for (int i = first; i < last; ++i) {
    double lo = 0.0, up = 0.0;
    row_sides(m, i, lo, up);
    // Rows of the store are already normalised: no repeats, no zeros.
    p.row_lower.push_back(lo);
    p.row_upper.push_back(up);
    const StoredRow& row = m.rows[i];
    p.row_index.insert(p.row_index.end(), row.ind.begin(), row.ind.end());
    p.row_value.insert(p.row_value.end(), row.val.begin(), row.val.end());
    p.row_start.push_back(static_cast<int>(p.row_index.size()));
  }
}

// The model's linear constraints as the first rows.
void add_rows(const ModelData& m, Built& b) {
  const int nc = m.st(Kind::Constr).updated;
  Problem& p = b.problem;
  p.row_lower.reserve(static_cast<std::size_t>(nc));
  p.row_upper.reserve(static_cast<std::size_t>(nc));
  p.row_start.reserve(static_cast<std::size_t>(nc) + 1);
  std::size_t nz = 0;
  for (int i = 0; i < nc; ++i) nz += m.rows[i].ind.size();
  p.row_index.reserve(nz);
  p.row_value.reserve(nz);
  append_rows(m, 0, nc, p);
}

// Quadratic constraints: one without quadratic terms is a row; the others
// route the model (QuadraticConstraint), those neither convex nor a cone
// only when NonConvex asks for a global solve.
int add_qconstrs(const ModelData& m, const Env& env, Built& b, std::string& error) {
  const int nq = m.st(Kind::QConstr).updated;
  Problem& p = b.problem;
  b.qconstr_row.assign(static_cast<std::size_t>(nq), -1);
  for (int k = 0; k < nq; ++k) {
    const QConstr& qc = m.qconstrs[k];
    if (!qc.q.empty()) {
      const bool global = env.params.get_int(param_info(ParamId::NonConvex)) == 2;
      if (qconstr_shape(qc, m) == QShape::Nonconvex && !global) {
        if (qc.sense == '=') {
          return fail(error, ZMR_ERROR_QCP_EQUALITY_CONSTRAINT,
                      "Quadratic equality constraints cannot be solved unless NonConvex is 2");
        }
        return fail(error, ZMR_ERROR_Q_NOT_PSD,
                    "Quadratic constraint " + std::to_string(k) +
                        " is not convex; set NonConvex to 2 to solve it globally");
      }
      b.need(Feature::QuadraticConstraint);
      continue;
    }
    b.qconstr_row[static_cast<std::size_t>(k)] = p.num_rows();
    p.add_sense_row(qc.sense, qc.rhs, qc.lind, qc.lval);
  }
  return 0;
}

// A general constraint that lost one of its variables cannot be solved.
int check_genconstrs(const ModelData& m, std::string& error) {
  for (int g = 0; g < m.st(Kind::GenConstr).updated; ++g) {
    if (m.genconstrs[g].broken) {
      return fail(
          error, ZMR_ERROR_MODEL_MODIFICATION,
          "General constraint " + std::to_string(g) + " lost one of its variables; remove it before solving");
    }
  }
  return 0;
}

// Whether the objective's terms `q` (in solve sense) are convex: the verdict
// kept from the last build when the model's terms and sense are the same.
bool objective_convex(const ModelData& m, const std::vector<QTerm>& q) {
  ConvexityMemo& memo = m.objective_convexity;
  const bool same =
      memo.sense == m.model_sense &&
      std::equal(memo.q.begin(), memo.q.end(), m.q.begin(), m.q.end(), [](const QTerm& a, const QTerm& b) {
        return a.row == b.row && a.col == b.col && a.val == b.val;
      });
  if (!same) {
    memo.sense = 0;
    memo.psd = is_psd(q);
    memo.q = m.q;
    memo.sense = m.model_sense;
  }
  return memo.psd;
}

// The objective's constant and quadratic terms. A quadratic objective with
// integers, or a non-convex one with NonConvex 2, routes the model; a
// non-convex one otherwise is refused.
int set_objective(const ModelData& m, const Env& env, Built& b, std::string& error) {
  b.offset = b.sign * m.obj_con;
  if (m.q.empty()) return 0;
  b.q = m.q;
  for (QTerm& t : b.q) t.val *= b.sign;
  if (b.user_mip) {
    b.need(Feature::IntegerQuadraticObjective);
  } else if (objective_convex(m, b.q)) {
    return 0;
  } else if (env.params.get_int(param_info(ParamId::NonConvex)) == 2) {
    b.need(Feature::NonconvexObjective);
  } else {
    return fail(error, ZMR_ERROR_Q_NOT_PSD,
                m.model_sense == -1
                    ? "Objective Q not NSD: the maximised quadratic objective is not concave; "
                      "set NonConvex to 2 to solve it globally"
                    : "Objective Q not PSD: the minimised quadratic objective is not convex; "
                      "set NonConvex to 2 to solve it globally");
  }
  return 0;
}

void mip_features(const Env& env, Built& b, bool plain_solve);

// Whether the reformulated problem is a MIP, and the features that follow:
// a MILP that asks for lazy constraints or a pool of several solutions asks
// for what a tree search of another engine may serve better.
void classify(const Env& env, Built& b, bool plain_solve) {
  const Problem& p = b.problem;
  // An SOS constraint left as it is makes a MIP without integer columns.
  b.is_mip = b.user_mip || !b.native_sos.empty();
  // Reformulations add binaries and may make model columns integral.
  for (std::size_t j = 0; j < p.integrality.size() && !b.is_mip; ++j) {
    b.is_mip = p.integrality[j] != kContinuous;
  }
  if (b.is_mip && !b.q.empty()) {
    b.need(Feature::IntegerQuadraticObjective);
  }
  mip_features(env, b, plain_solve);
}

// The features of a MIP that follow from the parameters.
void mip_features(const Env& env, Built& b, bool plain_solve) {
  if (!b.is_mip) return;
  const ParamValues& pv = env.params;
  const ParamInfo& pool = param_info(ParamId::PoolSolutions);
  if (pv.get_int(param_info(ParamId::LazyConstraints)) == 1) b.need(Feature::LazyConstraints);
  if (pv.get_int(param_info(ParamId::PoolSearchMode)) == 1) b.need(Feature::PoolSearch);
  // The best PoolSolutions solutions, proven: only a plain solve searches
  // for them (an IIS or a tuning run has no pool to fill).
  if (pv.get_int(param_info(ParamId::PoolSearchMode)) == 2 && plain_solve) b.need(Feature::PoolSearchBest);
  if (pv.get_int(pool) > 1 && !pv.is_default(pool)) b.need(Feature::SolutionPool);
}

// The identities of the built columns and rows: the store's for the
// model's own, and their place among the appended ones for a
// reformulation's. None when the store has no identity for every element.
void set_ids(const ModelData& m, Built& b) {
  Problem& p = b.problem;
  auto fill = [](std::vector<std::uint64_t>& ids, const std::vector<std::uint64_t>& own, int model,
                 int count) {
    ids.clear();
    if (own.size() < static_cast<std::size_t>(model)) return;
    ids.reserve(static_cast<std::size_t>(count));
    ids.insert(ids.end(), own.begin(), own.begin() + model);
    for (int k = model; k < count; ++k) ids.push_back(kDerivedId + static_cast<std::uint64_t>(k - model));
  };
  fill(p.col_id, m.st(Kind::Var).ids, b.num_vars, p.num_cols());
  fill(p.row_id, m.st(Kind::Constr).ids, b.num_constrs, p.num_rows());
}

// The record of what an engine takes from the model as it is (Built::native).
void record_native(const ModelData& m, Built& b) {
  Built::Native& n = b.native;
  for (int k = 0; k < m.st(Kind::QConstr).updated; ++k) {
    if (!m.qconstrs[k].q.empty()) n.qconstrs.emplace_back(k, m.qconstrs[k]);
  }
  for (int s : b.native_sos) n.sos.push_back(m.sos[s]);
  for (const std::vector<int>* list : {&b.native_indicators, &b.exact_genconstrs}) {
    for (int g : *list) n.genconstrs.push_back(m.genconstrs[g]);
  }
}

// ---- a re-solve from the record of changes ----
//
// The problem of the last plain solve, which its engine holds, becomes this
// solve's by the changes the model's record names (Model::changes), each
// changed element read from the model as a whole build reads it (column_of,
// row_sides, the store's row) and checked by the same per-element steps,
// the held ones removed since taken out, the variables and constraints
// added since appended after the held ones left, and the delta lists what
// differs: no pass over the unchanged elements (but the one that moves the
// rows and columns after a removed one up). It applies only to a problem of
// the model's own columns and rows (no quadratic, SOS, general or
// piecewise-linear part, no further objective, no lazy row added by a run)
// whose elements left are still the model's first ones (their identities),
// in the same sense; anything else, and any value a check refuses (whose
// refusal the whole build words), goes the whole way.

// The elements a record names, each once, increasing, by their numbers now;
// the changed entries of their rows, and those rows whose pattern changed
// (laid out again); the held columns and rows removed since (held numbers,
// increasing) and how many of each are left, which are the store's first
// ones.
struct RecordPlan {
  std::vector<int> vars, constrs;
  std::vector<Delta::Entry> entries;
  std::vector<int> relaid;
  std::vector<int> cols_gone, rows_gone;
  // Each held column's number now (-1 for one gone), where any went.
  std::vector<int> col_now;
  int kept_cols = 0, kept_rows = 0;
};

// Whether a problem holds the model's columns and rows alone, nothing
// beside them.
bool plain_problem(const Built& b) {
  const Problem& p = b.problem;
  const Built::Native& n = b.native;
  return p.num_cols() == b.num_vars && p.num_rows() == b.num_constrs && b.q.empty() &&
         b.qconstr_row.empty() && b.exact_genconstrs.empty() && b.native_sos.empty() &&
         b.native_indicators.empty() && b.pwl_sos2.empty() && b.pwl_objectives.empty() && !b.approximated &&
         n.qconstrs.empty() && n.sos.empty() && n.genconstrs.empty() &&
         p.col_id.size() == static_cast<std::size_t>(p.num_cols()) &&
         p.row_id.size() == static_cast<std::size_t>(p.num_rows());
}

bool plain_model(const ModelData& m) {
  return m.q.empty() && m.pwl.empty() && m.objectives.size() == 1 && m.st(Kind::QConstr).updated == 0 &&
         m.st(Kind::SOS).updated == 0 && m.st(Kind::GenConstr).updated == 0;
}

// Lines the problem's elements of a kind up with the store's by identity
// (both increasing): the problem's elements the store no longer has
// (`gone`, increasing) and how many it still has (`kept`), which must be the
// store's first ones, in order, those after them added since. False where
// the store's elements are not so.
bool held_left(const std::vector<std::uint64_t>& held, const ElementState& s, std::vector<int>& gone,
               int& kept) {
  gone.clear();
  const auto now = static_cast<std::size_t>(s.updated);
  if (s.ids.size() < now) return false;
  if (now >= held.size() &&
      (held.empty() || std::memcmp(s.ids.data(), held.data(), held.size() * sizeof(std::uint64_t)) == 0)) {
    kept = static_cast<int>(held.size());
    return true;
  }
  std::size_t at = 0;
  for (std::size_t h = 0; h < held.size(); ++h) {
    if (at < now && s.ids[at] == held[h]) {
      ++at;
      continue;
    }
    if (at < now && s.ids[at] < held[h]) return false;  // one the problem never held, before a held one
    gone.push_back(static_cast<int>(h));
  }
  if (at < now && !held.empty() && s.ids[at] <= held.back()) return false;
  kept = static_cast<int>(at);
  return true;
}

// The number now of each of `count` held elements, -1 for one of `gone`.
std::vector<int> held_to_now(const std::vector<int>& gone, int count) {
  std::vector<int> to(static_cast<std::size_t>(count), -1);
  std::size_t g = 0;
  int next = 0;
  for (int k = 0; k < count; ++k) {
    if (g < gone.size() && gone[g] == k) {
      ++g;
    } else {
      to[k] = next++;
    }
  }
  return to;
}

std::vector<int> each_once(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The changed entries of row i, whose pattern changed: `old` holds its
// held entries, the store's row the new ones; in diff()'s order (the new
// row's, then the entries gone), so that an engine changes its matrix in
// the same order either way. Entries in columns added since (from
// `kept_cols` on) come with those columns, not one by one.
void changed_pattern(int i, const std::vector<std::pair<int, double>>& old, const StoredRow& now,
                     int kept_cols, std::vector<Delta::Entry>& out) {
  std::vector<std::pair<int, double>> held = old;
  std::sort(held.begin(), held.end());
  std::vector<int> fresh;
  fresh.reserve(now.ind.size());
  for (std::size_t k = 0; k < now.ind.size(); ++k) {
    const int j = now.ind[k];
    if (j >= kept_cols) continue;
    fresh.push_back(j);
    const auto at = std::lower_bound(held.begin(), held.end(), std::pair<int, double>{j, -kInf});
    if (at == held.end() || at->first != j || at->second != now.val[k]) out.push_back({i, j, now.val[k]});
  }
  std::sort(fresh.begin(), fresh.end());
  for (const auto& [j, v] : old) {
    if (!std::binary_search(fresh.begin(), fresh.end(), j)) out.push_back({i, j, 0.0});
  }
}

// The changed entries of the store's row i against row `held_i` of `p`,
// into `plan`. With held columns removed, `col` gives each held column's
// number now (-1: removed, its entry goes with it). Most often the store's
// row holds the held entries left, in their order, and then entries in
// columns added since (which come with those columns): its values are
// compared one by one, and the row is laid out again if it grew. Otherwise
// the entries are merged by column and the row is laid out again.
void changed_row_entries(const ModelData& m, int i, int held_i, const Problem& p, const std::vector<int>* col,
                         RecordPlan& plan) {
  const StoredRow& r = m.rows[i];
  const auto begin = static_cast<std::size_t>(p.row_start[held_i]),
             end = static_cast<std::size_t>(p.row_start[held_i + 1]);
  const std::size_t before = plan.entries.size();
  std::size_t k = 0;
  bool in_order = true;
  for (std::size_t h = begin; h < end && in_order; ++h) {
    const int j = col == nullptr ? p.row_index[h] : (*col)[static_cast<std::size_t>(p.row_index[h])];
    if (j < 0) continue;
    in_order = k < r.ind.size() && r.ind[k] == j;
    // Other bytes may hold the same value (0.0 and -0.0): no change.
    if (in_order && p.row_value[h] != r.val[k]) plan.entries.push_back({i, j, r.val[k]});
    ++k;
  }
  for (std::size_t t = k; t < r.ind.size() && in_order; ++t) in_order = r.ind[t] >= plan.kept_cols;
  if (in_order) {
    if (k < r.ind.size()) plan.relaid.push_back(i);
    return;
  }
  plan.entries.resize(before);
  std::vector<std::pair<int, double>> old;
  old.reserve(end - begin);
  for (std::size_t h = begin; h < end; ++h) {
    const int j = col == nullptr ? p.row_index[h] : (*col)[static_cast<std::size_t>(p.row_index[h])];
    if (j >= 0) old.emplace_back(j, p.row_value[h]);
  }
  changed_pattern(i, old, r, plan.kept_cols, plan.entries);
  plan.relaid.push_back(i);
}

// Whether the record reaches from `held` (the problem of the build that
// started it) to this solve's, for an engine with `policy`: the elements
// it names go in `plan`, each once, increasing. Reads only.
bool record_reaches(const ModelData& m, const ChangeRecord& record, const Built& held,
                    const DeltaPolicy& policy, RecordPlan& plan) {
  if (record.beyond() || held.source != &m || !plain_model(m) || !plain_problem(held) ||
      held.sign != (m.model_sense == -1 ? -1.0 : 1.0) ||
      !held_left(held.problem.col_id, m.st(Kind::Var), plan.cols_gone, plan.kept_cols) ||
      !held_left(held.problem.row_id, m.st(Kind::Constr), plan.rows_gone, plan.kept_rows))
    return false;
  const int n = plan.kept_cols, rows = plan.kept_rows;
  const int all_vars = m.st(Kind::Var).updated, all_rows = m.st(Kind::Constr).updated;
  // Elements added since go after the held ones: an engine that does not
  // append gets no delta that adds (diff's rule).
  if ((all_vars > n || all_rows > rows) && !policy.appends) return false;
  // The held elements the record names; the added ones are read whole.
  auto held_only = [](std::vector<int> v, int count) {
    v = each_once(std::move(v));
    v.erase(std::lower_bound(v.begin(), v.end(), count), v.end());
    return v;
  };
  plan.vars = held_only(record.vars(), n);
  plan.constrs = held_only(record.constrs(), rows);
  std::string error;
  Column c;
  auto column_fits = [&](int j) {
    return j >= 0 && column_refusal(m, j, error) == 0 && column_of(m, j, held.sign, c, error) == 0;
  };
  for (int j : plan.vars) {
    if (!column_fits(j)) return false;
  }
  for (int j = n; j < all_vars; ++j) {
    if (!column_fits(j)) return false;
  }
  // A changed row's held row, and its held entries' columns now, past those
  // removed.
  if (!plan.cols_gone.empty()) plan.col_now = held_to_now(plan.cols_gone, held.num_vars);
  const std::vector<int>& col = plan.col_now;
  std::size_t g = 0;
  for (int i : plan.constrs) {
    if (i < 0 || row_refusal(m, i, error) != 0) return false;
    int held_i = i + static_cast<int>(g);
    while (g < plan.rows_gone.size() && plan.rows_gone[g] <= held_i) held_i = i + static_cast<int>(++g);
    changed_row_entries(m, i, held_i, held.problem, col.empty() ? nullptr : &col, plan);
  }
  for (int i = rows; i < all_rows; ++i) {
    if (row_refusal(m, i, error) != 0) return false;
  }
  // Entries changed one by one within the engine's budget (of the problem
  // built now, whose entries are the store's rows'): beyond it, the diff
  // adds the rows again instead.
  if (plan.entries.size() > policy.entry_floor && policy.entry_share != 0) {
    std::size_t entries = 0;
    for (int i = 0; i < all_rows; ++i) entries += m.rows[i].ind.size();
    if (plan.entries.size() > entry_budget(entries, policy)) return false;
  }
  return !record.objective() || value_fault(m.obj_con) == nullptr;
}

// The rows of `p` laid out again with the store's rows `relaid` (increasing).
void relay_rows(const ModelData& m, const std::vector<int>& relaid, Problem& p) {
  Problem out;
  out.row_start.reserve(p.row_start.size());
  std::size_t nz = p.row_index.size();
  for (int i : relaid) {
    nz += m.rows[i].ind.size();
    nz -= static_cast<std::size_t>(p.row_start[i + 1] - p.row_start[i]);
  }
  out.row_index.reserve(nz);
  out.row_value.reserve(nz);
  std::size_t next = 0;
  for (int i = 0; i < p.num_rows(); ++i) {
    if (next < relaid.size() && relaid[next] == i) {
      const StoredRow& r = m.rows[i];
      out.row_index.insert(out.row_index.end(), r.ind.begin(), r.ind.end());
      out.row_value.insert(out.row_value.end(), r.val.begin(), r.val.end());
      ++next;
    } else {
      out.row_index.insert(out.row_index.end(), p.row_index.begin() + p.row_start[i],
                           p.row_index.begin() + p.row_start[i + 1]);
      out.row_value.insert(out.row_value.end(), p.row_value.begin() + p.row_start[i],
                           p.row_value.begin() + p.row_start[i + 1]);
    }
    out.row_start.push_back(static_cast<int>(out.row_index.size()));
  }
  p.row_start = std::move(out.row_start);
  p.row_index = std::move(out.row_index);
  p.row_value = std::move(out.row_value);
}

// The changed rows: their bounds, and their entries, in place where their
// pattern is the same, otherwise laid out again.
void apply_record_rows(const ModelData& m, const RecordPlan& plan, Problem& p, Delta& d) {
  for (int i : plan.constrs) {
    double lo = 0.0, up = 0.0;
    row_sides(m, i, lo, up);
    if (p.row_lower[i] != lo || p.row_upper[i] != up) d.row_bounds.push_back(i);
    p.row_lower[i] = lo;
    p.row_upper[i] = up;
    const StoredRow& r = m.rows[i];
    // The same pattern: the values written (their bytes), changed or not.
    if (static_cast<std::size_t>(p.row_start[i + 1] - p.row_start[i]) == r.val.size() &&
        !std::binary_search(plan.relaid.begin(), plan.relaid.end(), i) && r.val.size() > 0)
      std::memcpy(p.row_value.data() + p.row_start[i], r.val.data(), r.val.size() * sizeof(double));
  }
  d.entries = plan.entries;
  if (!plan.relaid.empty()) relay_rows(m, plan.relaid, p);
  // Only a row laid out again from the store may hold entries in columns
  // added since: every other kept row holds its held entries.
  d.added_in_known = true;
  d.added_in = plan.relaid;
}

// Takes the held columns and rows removed since out of `b`, as the update
// took them out of the model: those left keep their order and move up (the
// rows before the first one removed stay where they are unless columns
// went). The held column of each column left.
std::vector<int> take_out_gone(const RecordPlan& plan, Built& b) {
  Problem& p = b.problem;
  const int n = p.num_cols();
  std::vector<int> held_col(static_cast<std::size_t>(plan.kept_cols));
  const std::vector<int>& col = plan.col_now;
  if (plan.cols_gone.empty()) {
    std::iota(held_col.begin(), held_col.end(), 0);
  } else {
    for (int j = 0; j < n; ++j) {
      if (col[j] >= 0) held_col[col[j]] = j;
    }
    auto keep = [&](auto& values) {
      for (int j = 0; j < n; ++j) {
        if (col[j] >= 0) values[col[j]] = values[j];
      }
      values.resize(static_cast<std::size_t>(plan.kept_cols));
    };
    keep(p.col_lower);
    keep(p.col_upper);
    keep(p.col_cost);
    keep(p.integrality);
    keep(p.col_id);
  }
  if (plan.rows_gone.empty() && col.empty()) return held_col;
  const int rows = p.num_rows();
  const int first = col.empty() ? plan.rows_gone.front() : 0;
  // In place: what is written never passes what is still to be read.
  std::size_t g = 0;
  int at = first, begin = p.row_start[first], out = begin;
  for (int i = first; i < rows; ++i) {
    const int end = p.row_start[i + 1];
    if (g < plan.rows_gone.size() && plan.rows_gone[g] == i) {
      ++g;
      begin = end;
      continue;
    }
    if (col.empty()) {
      std::copy(p.row_index.begin() + begin, p.row_index.begin() + end, p.row_index.begin() + out);
      std::copy(p.row_value.begin() + begin, p.row_value.begin() + end, p.row_value.begin() + out);
      out += end - begin;
    } else {
      for (int k = begin; k < end; ++k) {
        const int j = col[p.row_index[k]];
        if (j < 0) continue;
        p.row_index[out] = j;
        p.row_value[out++] = p.row_value[k];
      }
    }
    p.row_lower[at] = p.row_lower[i];
    p.row_upper[at] = p.row_upper[i];
    p.row_id[at] = p.row_id[i];
    p.row_start[++at] = out;
    begin = end;
  }
  p.row_lower.resize(static_cast<std::size_t>(at));
  p.row_upper.resize(static_cast<std::size_t>(at));
  p.row_id.resize(static_cast<std::size_t>(at));
  p.row_start.resize(static_cast<std::size_t>(at) + 1);
  p.row_index.resize(static_cast<std::size_t>(out));
  p.row_value.resize(static_cast<std::size_t>(out));
  return held_col;
}

// The variables and constraints added since `b` was built, after its own
// columns and rows, as a whole build places them; whether there were any.
bool append_added(const ModelData& m, Built& b) {
  Problem& p = b.problem;
  const ElementState &vs = m.st(Kind::Var), &cs = m.st(Kind::Constr);
  if (vs.updated == b.num_vars && cs.updated == b.num_constrs) return false;
  std::string unused;  // record_reaches() checked each added column
  append_columns(m, b.num_vars, vs.updated, b, unused);
  append_rows(m, b.num_constrs, cs.updated, p);
  p.col_id.insert(p.col_id.end(), vs.ids.begin() + b.num_vars, vs.ids.begin() + vs.updated);
  p.row_id.insert(p.row_id.end(), cs.ids.begin() + b.num_constrs, cs.ids.begin() + cs.updated);
  b.num_vars = vs.updated;
  b.num_constrs = cs.updated;
  return true;
}

// Makes `b` (the held problem, moved in) this solve's problem by `plan`,
// and `d` the delta from the held one. Refuses nothing: record_reaches()
// checked every value read here.
void apply_record(const ModelData& m, const Env& env, const RecordPlan& plan, bool objective, Built& b,
                  Delta& d) {
  Problem& p = b.problem;
  d = Delta{};
  d.held_col = take_out_gone(plan, b);
  d.cols_gone = plan.cols_gone;
  d.rows_gone = plan.rows_gone;
  b.num_vars = d.num_cols = d.kept_cols = p.num_cols();
  b.num_constrs = d.num_rows = d.kept_rows = p.num_rows();
  bool types = !plan.cols_gone.empty();  // an integer column may have gone
  std::string unused;
  Column c;
  for (int j : plan.vars) {
    column_of(m, j, b.sign, c, unused);
    if (p.col_lower[j] != c.lower || p.col_upper[j] != c.upper) d.col_bounds.push_back(j);
    if (p.col_cost[j] != c.cost) d.col_costs.push_back(j);
    if (p.integrality[j] != c.type) {
      d.col_types.push_back(j);
      types = true;
    }
    p.col_lower[j] = c.lower;
    p.col_upper[j] = c.upper;
    p.col_cost[j] = c.cost;
    p.integrality[j] = c.type;
  }
  apply_record_rows(m, plan, p, d);
  const bool added = append_added(m, b);
  d.num_cols = p.num_cols();
  d.num_rows = p.num_rows();
  if (objective) {
    const double offset = b.sign * m.obj_con;
    d.offset_changed = b.sign * b.offset != b.sign * offset;
    b.offset = offset;
  }
  const bool was_mip = b.is_mip;
  if (types || added) {
    b.user_mip =
        std::any_of(p.integrality.begin(), p.integrality.end(), [](int t) { return t != kContinuous; });
  }
  // A plain problem is a MIP by its own columns alone; the features follow
  // the parameters of this solve.
  b.is_mip = b.user_mip;
  b.features.reset();
  for (std::string& detail : b.feature_detail) detail.clear();
  mip_features(env, b, true);
  // An engine is handed types only in a MIP (diff's rule).
  if (!b.is_mip) d.col_types.clear();
  if (was_mip != b.is_mip) {
    d = Delta{};
    d.why = "a MIP against a continuous model";
    return;
  }
  d.applicable = true;
}

}  // namespace

int build_data(const ModelData& m, const Env& env, Built& b, std::string& error, bool plain_solve,
               const Built* checked) {
  const bool values_pass = checked != nullptr && values_pass_since(m, *checked);
  b = Built{};
  b.source = &m;
  b.num_vars = m.st(Kind::Var).updated;
  b.num_constrs = m.st(Kind::Constr).updated;
  b.sign = m.model_sense == -1 ? -1.0 : 1.0;
  if (!values_pass) {
    if (int code = refuse_unsolvable_values(m, error)) return code;
  }
  if (int code = add_columns(m, b, error)) return code;
  add_rows(m, b);
  if (int code = add_qconstrs(m, env, b, error)) return code;
  if (int code = check_genconstrs(m, error)) return code;
  if (int code = set_objective(m, env, b, error)) return code;
  if (int code = reform::append(m, env, b, error)) return code;
  set_ids(m, b);
  record_native(m, b);
  classify(env, b, plain_solve);
  if (int code = settle_reformulated_values(b, error)) return code;
  return 0;
}

namespace {

// The library cannot see which calls a callback handles: a MIP solved with
// one goes where every call it may wait for is made, MIPNODE included.
void route_callback(const Model& m, Built& b) {
  if (b.is_mip && m.callback != nullptr) b.need(Feature::MipCallback);
}

// The problem of a plain re-solve from the record of changes, when the
// model's kept engine holds the problem the record runs from: the kept
// solve leaves the model with the problem made this solve's and the delta
// (in `rebuild`). False, with nothing touched, where the record cannot say.
bool build_from_record(Model& m, Built& b, Rebuild& rebuild) {
  auto* kept = dynamic_cast<KeptEngine*>(m.kept_solve.get());
  if (kept == nullptr || kept->engine == nullptr || m.kept_solve.use_count() != 1 ||
      kept->mark != m.changes.mark() || kept->mark == 0)
    return false;
  RecordPlan plan;
  if (!record_reaches(m, m.changes, kept->built, kept->engine->delta_policy(), plan)) return false;
  // From here the kept engine holds a problem that no Built describes but
  // through the delta: it leaves the model, so that a solve that ends
  // before it takes the engine again (or throws) drops it.
  rebuild.kept = std::move(m.kept_solve);
  m.kept_solve.reset();
  b = std::move(kept->built);
  kept->built = Built{};
  rebuild.delta.emplace();
  apply_record(m, m.env(), plan, m.changes.objective(), b, *rebuild.delta);
  trace::record("solve_from_record");
  return true;
}

}  // namespace

int build(Model& m, Built& b, bool plain_solve) {
  std::string error;
  // The problem the model's engine kept from its last solve was built from
  // values that passed the checks: a re-solve checks only what differs.
  const auto* kept = dynamic_cast<const KeptEngine*>(m.kept_solve.get());
  const Built* checked = kept != nullptr && kept->built.source == &m ? &kept->built : nullptr;
  if (int code = build_data(m, m.env(), b, error, plain_solve, checked)) return m.fail(code, error);
  route_callback(m, b);
  return 0;
}

int build_plain(Model& m, Built& b, Rebuild& rebuild) {
  if (build_from_record(m, b, rebuild)) {
    route_callback(m, b);
  } else if (int code = build(m, b, true)) {
    return code;
  }
  rebuild.mark = m.changes.start();
  return 0;
}

bool record_rebuild(const ModelData& m, const ChangeRecord& record, const Env& env, const DeltaPolicy& policy,
                    Built& held, Delta& delta) {
  RecordPlan plan;
  if (!record_reaches(m, record, held, policy, plan)) return false;
  apply_record(m, env, plan, record.objective(), held, delta);
  return true;
}

}  // namespace libzemlor::solve
