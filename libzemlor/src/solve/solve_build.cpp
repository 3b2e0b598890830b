// Building the neutral problem from the updated model store for one solve,
// with the features that route it to an engine.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <system_error>

#include "engine.h"
#include "qshape.h"
#include "reform.h"
#include "solve.h"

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
    const int type = p.integrality[static_cast<std::size_t>(j)];
    if ((type == kSemiContinuous || type == kSemiInteger) && p.col_lower[static_cast<std::size_t>(j)] < 0) {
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

// The model's own values, before anything is computed from them. Names are
// made only for a refusal: this pass runs over every element of each solve.
int refuse_unsolvable_values(const ModelData& m, std::string& error) {
  auto var = [&m](int j) { return element_label(m, Kind::Var, j); };
  auto on_var = [&](int j) { return " on " + lowered(var(j)); };
  auto on_vars = [&m](const QTerm& t) {
    return " on variables " + element_id(m, Kind::Var, t.row) + " and " + element_id(m, Kind::Var, t.col);
  };
  for (int j = 0; j < m.st(Kind::Var).updated; ++j) {
    if (const char* why = side_fault(m.lb[j], '>')) {
      return refuse_value(error, var(j) + " has lower bound", m.lb[j], why);
    }
    if (const char* why = side_fault(m.ub[j], '<')) {
      return refuse_value(error, var(j) + " has upper bound", m.ub[j], why);
    }
    if (const char* why = coefficient_fault(m.obj[j])) {
      return refuse_value(error, var(j) + " has objective coefficient", m.obj[j], why);
    }
  }
  auto row = [&m](int i) { return element_label(m, Kind::Constr, i); };
  for (int i = 0; i < m.st(Kind::Constr).updated; ++i) {
    if (const char* why = side_fault(m.rhs[i], m.sense[i])) {
      return refuse_value(error, row(i) + " (" + m.sense[i] + "=) has right-hand side", m.rhs[i], why);
    }
    const StoredRow& r = m.rows[i];
    for (std::size_t k = 0; k < r.val.size(); ++k) {
      if (const char* why = coefficient_fault(r.val[k])) {
        return refuse_value(error, row(i) + " has coefficient", r.val[k], why, on_var(r.ind[k]));
      }
    }
  }
  if (const char* why = value_fault(m.obj_con)) {
    return refuse_value(error, "The objective has constant", m.obj_con, why);
  }
  for (const QTerm& t : m.q) {
    if (const char* why = quadratic_fault(t.val)) {
      return refuse_value(error, "The objective has quadratic coefficient", t.val, why, on_vars(t));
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
        return refuse_value(error, obj + " has coefficient", o.coef[j], why, on_var(static_cast<int>(j)));
      }
    }
  }
  for (int k = 0; k < m.st(Kind::QConstr).updated; ++k) {
    const QConstr& qc = m.qconstrs[k];
    auto qrow = [&m, k] { return element_label(m, Kind::QConstr, k); };
    if (const char* why = side_fault(qc.rhs, qc.sense)) {
      return refuse_value(error, qrow() + " (" + qc.sense + "=) has right-hand side", qc.rhs, why);
    }
    for (std::size_t t = 0; t < qc.lval.size(); ++t) {
      if (const char* why = coefficient_fault(qc.lval[t])) {
        return refuse_value(error, qrow() + " has coefficient", qc.lval[t], why, on_var(qc.lind[t]));
      }
    }
    for (const QTerm& t : qc.q) {
      if (const char* why = quadratic_fault(t.val)) {
        return refuse_value(error, qrow() + " has quadratic coefficient", t.val, why, on_vars(t));
      }
    }
  }
  for (int g = 0; g < m.st(Kind::GenConstr).updated; ++g) {
    const GenConstr& gc = m.genconstrs[g];
    auto gen = [&m, g] { return element_label(m, Kind::GenConstr, g); };
    if (gc.type == ZMR_GENCONSTR_INDICATOR) {
      if (const char* why = side_fault(gc.constant, gc.sense)) {
        return refuse_value(error, gen() + " (" + gc.sense + "=) has right-hand side", gc.constant, why);
      }
      for (std::size_t t = 0; t < gc.coefs.size() && t < gc.vars.size(); ++t) {
        if (const char* why = coefficient_fault(gc.coefs[t])) {
          return refuse_value(error, gen() + " has coefficient", gc.coefs[t], why, on_var(gc.vars[t]));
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
  }
  for (const auto& [j, f] : m.pwl) {
    for (const std::vector<double>* points : {&f.x, &f.y}) {
      for (double v : *points) {
        if (const char* why = point_fault(v)) {
          return refuse_value(
              error, "The piecewise-linear objective of " + lowered(var(j)) + " has a point at", v, why);
        }
      }
    }
  }
  return 0;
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

// The model's variables as the first columns, priced in the minimised sense.
int add_columns(const ModelData& m, Built& b, std::string& error) {
  const int n = m.st(Kind::Var).updated;
  Problem& p = b.problem;
  p.col_lower.reserve(static_cast<std::size_t>(n));
  p.col_upper.reserve(static_cast<std::size_t>(n));
  p.col_cost.reserve(static_cast<std::size_t>(n));
  p.integrality.reserve(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    double lb = to_bound(m.lb[j]), ub = to_bound(m.ub[j]);
    int type = kContinuous;
    switch (m.vtype[j]) {
      case 'B':
        type = kInteger;
        lb = std::max(lb, 0.0);
        ub = std::min(ub, 1.0);
        break;
      case 'I':
        type = kInteger;
        break;
      case 'S':
        type = kSemiContinuous;
        break;
      case 'N':
        type = kSemiInteger;
        break;
      default:
        break;
    }
    if ((type == kSemiContinuous || type == kSemiInteger) && ub >= kInf) {
      return fail(error, ZMR_ERROR_INVALID_ARGUMENT,
                  "Semi-continuous or semi-integer variable " + element_id(m, Kind::Var, j) +
                      " needs a finite upper bound to be solved");
    }
    if (type != kContinuous) b.user_mip = true;
    // Pushed here rather than through add_col: a call per column is a
    // good part of a large model's build, and no identities are set yet.
    p.col_lower.push_back(lb);
    p.col_upper.push_back(ub);
    p.col_cost.push_back(b.sign * m.obj[j]);
    p.integrality.push_back(type);
  }
  return 0;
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
  for (int i = 0; i < nc; ++i) {
    double rhs = to_bound(m.rhs[i]);
    double lo = -kInf, up = kInf;
    switch (m.sense[i]) {
      case '<':
        up = rhs;
        break;
      case '>':
        lo = rhs;
        break;
      default:
        lo = up = rhs;
        break;
    }
    // Rows of the store are already normalised: no repeats, no zeros.
    p.row_lower.push_back(lo);
    p.row_upper.push_back(up);
    const StoredRow& row = m.rows[i];
    p.row_index.insert(p.row_index.end(), row.ind.begin(), row.ind.end());
    p.row_value.insert(p.row_value.end(), row.val.begin(), row.val.end());
    p.row_start.push_back(static_cast<int>(p.row_index.size()));
  }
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
  if (!b.is_mip) return;
  // HiGHS answered such MIPs wrong as they stood; SCIP, which gets huge
  // sides as none as HiGHS now does in a MIP, is preferred for them.
  auto huge = [](double v) { return std::fabs(v) >= kHugeSide && std::fabs(v) < kEngineInfinity; };
  if (std::any_of(p.col_lower.begin(), p.col_lower.end(), huge) ||
      std::any_of(p.col_upper.begin(), p.col_upper.end(), huge) ||
      std::any_of(p.row_lower.begin(), p.row_lower.end(), huge) ||
      std::any_of(p.row_upper.begin(), p.row_upper.end(), huge)) {
    b.need(Feature::HugeMipSide);
  }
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

int build(Model& m, Built& b, bool plain_solve) {
  std::string error;
  // The problem the model's engine kept from its last solve was built from
  // values that passed the checks: a re-solve checks only what differs.
  const auto* kept = dynamic_cast<const KeptEngine*>(m.kept_solve.get());
  const Built* checked = kept != nullptr && kept->built.source == &m ? &kept->built : nullptr;
  if (int code = build_data(m, m.env(), b, error, plain_solve, checked)) return m.fail(code, error);
  // The library cannot see which calls a callback handles: a MIP solved with
  // one goes where every call it may wait for is made, MIPNODE included.
  if (b.is_mip && m.callback != nullptr) b.need(Feature::MipCallback);
  return 0;
}

}  // namespace libzemlor::solve
