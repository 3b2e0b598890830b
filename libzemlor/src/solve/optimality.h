// The optimality conditions of a continuous problem at a point: how far
// the point breaks its bounds and rows, and how far duals at it miss the
// signs, the stationarity and the complementarity of an optimum. One
// computation serves the proof of an answer (in the built problem's
// minimised terms) and the solution-quality attributes (in the model's).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solve.h"

namespace libzemlor::solve {

// The largest value, its index and the sum of a family of violations.
struct Worst {
  double max = 0.0;
  int index = -1;
  double sum = 0.0;

  void add(double v, int i) {
    if (!(v > 0.0)) return;
    sum += v;
    if (v > max) {
      max = v;
      index = i;
    }
  }

  // Takes in another family whose indices start at `first` here.
  void merge(const Worst& other, int first) {
    sum += other.sum;
    if (other.max > max) {
      max = other.max;
      index = first + other.index;
    }
  }
};

// A sum of products kept to twice the working precision (each product's
// and each addition's rounding error carried along, exactly, by fma): a
// row whose terms cancel (a Hessian of 1e13 at a point of size 1, an
// activity of terms 1e8 near a side of 1) is otherwise off by more than
// any tolerance on its result.
class ExactSum {
 public:
  void add(double v) {
    const double s = sum_ + v;
    const double back = s - sum_;
    error_ += (sum_ - (s - back)) + (v - back);
    sum_ = s;
  }
  void add_product(double a, double b) {
    const double p = a * b;
    error_ += std::fma(a, b, -p);
    add(p);
  }
  // a * b * c, the error of a * b carried through c.
  void add_product(double a, double b, double c) {
    const double p = a * b;
    error_ += std::fma(a, b, -p) * c;
    add_product(p, c);
  }
  double value() const { return sum_ + error_; }

 private:
  double sum_ = 0.0;
  double error_ = 0.0;
};

// The one rule for a row's activity: the sum of its terms at x (kept to
// twice the working precision), with the sum of its terms' magnitudes in
// `magnitude` when given (what the point's own rounding may move it by).
template <class Index, class Value>
double activity(const Index& index, const Value& value, std::size_t count, const std::vector<double>& x,
                double* magnitude = nullptr) {
  ExactSum act;
  double size = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    const double a = value[k], v = x[static_cast<std::size_t>(index[k])];
    act.add_product(a, v);
    if (magnitude != nullptr) size += std::fabs(a * v);
  }
  if (magnitude != nullptr) *magnitude = size;
  return act.value();
}

// Row i of the built problem at x.
double row_activity(const Problem& p, int i, const std::vector<double>& x, double* magnitude = nullptr);

// How far v lies outside [lower, upper] (0 inside).
inline double outside(double v, double lower, double upper) { return std::max({lower - v, v - upper, 0.0}); }

// The one rule for a value at a bound: a finite bound (below the model's
// infinity, which the built problem's IEEE one is above too) within `tol`
// of it, relative to the bound's magnitude above 1.
inline bool at_bound(double v, double bound, double tol) {
  return std::fabs(bound) < kInfinity && std::fabs(v - bound) <= tol * std::max(1.0, std::fabs(bound));
}

// How far the multiplier d (of a minimisation: c + Hx - A'y - z = 0 makes
// d = y of a row or z of a column) breaks the sign its position allows: at
// its lower bound only d >= 0, at its upper only d <= 0, between them 0,
// at both (fixed, an equality) any.
inline double sign_breach(double d, bool at_lower, bool at_upper) {
  if (at_lower && at_upper) return 0.0;
  if (at_lower) return std::max(-d, 0.0);
  if (at_upper) return std::max(d, 0.0);
  return std::fabs(d);
}

// The one rule for a point's feasibility: whether x (a value per built
// column) holds every bound and row of `built` within `tol`, an absolute
// breach as the engines hold them, and beyond it only by what the point's
// own rounding moves a side or an activity by (a few units in the last
// place of the bound, or of the row's terms); otherwise the worst breach in
// `why`. Integrality is not read.
bool point_holds(const Built& built, const std::vector<double>& x, double tol, std::string& why);

// The same rule with each breach measured against its side's magnitude
// above 1, as SCIP holds its rows and bounds (and HiGHS, holding them
// absolutely, more tightly): what any engine's answer to an LP or MIP must
// meet, so that a point it calls optimal while it breaks a row outright (a
// row 1e15 x = 1 met at x = 0, a value below the tolerances) is not one.
// A row may also break by `term_share` of the sum of its terms' magnitudes.
// Where it holds, `range` (if given) receives matrix_range(built).
bool point_holds_relative(const Built& built, const std::vector<double>& x, double tol, std::string& why,
                          double term_share = 0.0, double* range = nullptr);

// The matrix's largest value against its smallest (or against 1 where all
// are larger).
double matrix_range(const Built& built);

// The gradient c + Hx of the built (minimised) objective at x, with the
// largest magnitude among each entry's terms in `scale`.
void objective_gradient(const Built& built, const std::vector<double>& x, std::vector<double>& g,
                        std::vector<double>* scale = nullptr);

// The built objective at x, with the sum of its terms' magnitudes and, in
// `parts` when given, that of its constant, linear and quadratic parts.
double objective_at(const Built& built, const std::vector<double>& x, double& magnitude,
                    double* parts = nullptr);

// The reduced costs c + Hx - A'y of the columns at x with the row duals y.
std::vector<double> reduced_costs(const Built& built, const std::vector<double>& x,
                                  const std::vector<double>& y);

// The conditions at (x, y) of the built problem, each breach relative to
// its scale (the magnitude above 1 of the terms that make it): the worst
// breach of a bound or row, of a dual's sign, of complementarity summed
// over rows and columns (with what a reduced cost of the wrong sign may
// cost over the point's scale), with the objective and its scales. A value counts as at a bound within `at_tol`.
struct Conditions {
  Worst primal;            // columns 0..n-1, then rows at n + i
  Worst sign;              // rows' y, then columns' z at m + j
  double gap = 0.0;        // sum of |multiplier| x distance from its bound
  double magnitude = 0.0;  // of the objective's terms
  double size = 0.0;       // of its constant, linear and quadratic parts
  double objective = 0.0;  // at x
  std::vector<double> z;   // the reduced costs
  // The largest breach of a column's stationarity, in the objective's
  // units (not relative to the gradient's terms).
  double stationarity = 0.0;
};
Conditions conditions(const Built& built, const std::vector<double>& x, const std::vector<double>& y,
                      double at_tol);

// Whether x with the row duals y is optimal for `built` within `tol` (the
// multipliers' signs and complementarity, each relative to its scale; a
// value within `primal_tol` of a bound is at it), and its objective is
// `objective`; otherwise why in `why`. With `bounds_descent`, also whether
// the duals leave x stationary within `tol` of the linear costs' own size:
// only then do they bound the descent along every direction of the
// feasible set (c'd >= r'd for the residual r), so that a point they prove
// optimal also proves the QP bounded. Duals that hold only against the
// gradient's huge terms at a point far out prove no such thing: a QP that
// falls without bound ends up at such points.
bool duals_prove(const Built& built, const std::vector<double>& x, const std::vector<double>& y,
                 double objective, double primal_tol, double tol, std::string& why,
                 bool* bounds_descent = nullptr);

}  // namespace libzemlor::solve
