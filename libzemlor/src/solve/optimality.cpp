// The optimality conditions at a point (optimality.h): primal breach,
// the signs of the multipliers, stationarity and complementarity.
#include "optimality.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "engine.h"
#include "zemlor_test.h"

namespace libzemlor::solve {

double row_activity(const Problem& p, int i, const std::vector<double>& x, double* magnitude) {
  const auto r = static_cast<std::size_t>(i);
  const int first = p.row_start[r];
  return activity(p.row_index.data() + first, p.row_value.data() + first,
                  static_cast<std::size_t>(p.row_start[r + 1] - first), x, magnitude);
}

namespace {

// What the rounding of a point's values may move a side it is at, or an
// activity of terms of this magnitude, by: a few units in the last place.
double rounding(double magnitude) { return 8.0 * std::numeric_limits<double>::epsilon() * magnitude; }

// The sum of a row's terms at x in working precision, with the sum of the
// terms' magnitudes in `magnitude`; and the magnitudes of a matrix's values
// widening [smallest, largest] (zeros left out). The matrix of a re-solved
// LP is read whole at every solve: four values at a time where the
// processor has the instructions, in running sums of their own (a chain of
// additions waits on the one before it). The order of the additions moves
// the sum by no more than the rounding bound its callers allow.
double plain_sum_scalar(const int* index, const double* value, std::size_t first, std::size_t last,
                        const double* xs, double& magnitude) {
  double s0 = 0.0, s1 = 0.0, m0 = 0.0, m1 = 0.0;
  std::size_t k = first;
  for (; k + 1 < last; k += 2) {
    const double t0 = value[k] * xs[index[k]];
    const double t1 = value[k + 1] * xs[index[k + 1]];
    s0 += t0;
    s1 += t1;
    m0 += std::fabs(t0);
    m1 += std::fabs(t1);
  }
  if (k < last) {
    const double t = value[k] * xs[index[k]];
    s0 += t;
    m0 += std::fabs(t);
  }
  magnitude = m0 + m1;
  return s0 + s1;
}

void magnitude_range_scalar(const double* values, std::size_t n, double& largest, double& smallest) {
  for (std::size_t k = 0; k < n; ++k) {
    const double size = std::fabs(values[k]);
    largest = std::max(largest, size);
    if (size != 0.0) smallest = std::min(smallest, size);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ZEMLOR_WIDE_SUMS 1

__attribute__((target("avx2"))) double plain_sum_wide(const int* index, const double* value,
                                                      std::size_t first, std::size_t last, const double* xs,
                                                      double& magnitude) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d s = _mm256_setzero_pd(), m = _mm256_setzero_pd();
  std::size_t k = first;
  for (; k + 4 <= last; k += 4) {
    const __m256d v = _mm256_set_pd(xs[index[k + 3]], xs[index[k + 2]], xs[index[k + 1]], xs[index[k]]);
    const __m256d t = _mm256_mul_pd(_mm256_loadu_pd(value + k), v);
    s = _mm256_add_pd(s, t);
    m = _mm256_add_pd(m, _mm256_andnot_pd(sign, t));
  }
  alignas(32) double sv[4], mv[4];
  _mm256_store_pd(sv, s);
  _mm256_store_pd(mv, m);
  // The upper halves cleared before any instruction of the older encoding
  // runs (here or in the caller): left set, each such instruction waits.
  _mm256_zeroupper();
  double tail_magnitude = 0.0;
  const double tail = plain_sum_scalar(index, value, k, last, xs, tail_magnitude);
  magnitude = ((mv[0] + mv[1]) + (mv[2] + mv[3])) + tail_magnitude;
  return ((sv[0] + sv[1]) + (sv[2] + sv[3])) + tail;
}

__attribute__((target("avx2"))) void magnitude_range_wide(const double* values, std::size_t n,
                                                          double& largest, double& smallest) {
  const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd(),
                inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  __m256d hi = _mm256_set1_pd(largest), lo = _mm256_set1_pd(smallest);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d v = _mm256_andnot_pd(sign, _mm256_loadu_pd(values + k));
    hi = _mm256_max_pd(v, hi);  // a NaN value leaves the bound as it is, as std::max does
    lo = _mm256_min_pd(_mm256_blendv_pd(v, inf, _mm256_cmp_pd(v, zero, _CMP_EQ_OQ)), lo);
  }
  alignas(32) double h[4], l[4];
  _mm256_store_pd(h, hi);
  _mm256_store_pd(l, lo);
  _mm256_zeroupper();
  largest = std::max({h[0], h[1], h[2], h[3]});
  smallest = std::min({l[0], l[1], l[2], l[3]});
  magnitude_range_scalar(values + k, n - k, largest, smallest);
}

bool wide_sums() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

double plain_sum(const int* index, const double* value, std::size_t first, std::size_t last,
                 const std::vector<double>& x, double& magnitude) {
#ifdef ZEMLOR_WIDE_SUMS
  if (wide_sums()) return plain_sum_wide(index, value, first, last, x.data(), magnitude);
#endif
  return plain_sum_scalar(index, value, first, last, x.data(), magnitude);
}

void magnitude_range(const double* values, std::size_t n, double& largest, double& smallest) {
#ifdef ZEMLOR_WIDE_SUMS
  if (wide_sums()) {
    magnitude_range_wide(values, n, largest, smallest);
    return;
  }
#endif
  magnitude_range_scalar(values, n, largest, smallest);
}

}  // namespace

namespace {

// point_holds with each side's tolerance taken times its magnitude above 1
// (`relative`) or as it is.
bool holds(const Built& b, const std::vector<double>& x, double tol, bool relative, double term_share,
           std::string& why, double* range = nullptr) {
  const Problem& p = b.problem;
  auto side_tol = [tol, relative](double side) {
    return relative && std::isfinite(side) ? tol * std::max(1.0, std::fabs(side)) : tol;
  };
  if (static_cast<int>(x.size()) < p.num_cols()) {
    why = "it gave no value for every column";
    return false;
  }
  for (int j = 0; j < p.num_cols(); ++j) {
    const auto c = static_cast<std::size_t>(j);
    const double v = x[c], lo = p.col_lower[c], up = p.col_upper[c];
    // An engine's infinity is no value either (SCIP ends an unbounded QP
    // "optimal" at 1e20).
    if (!(std::fabs(v) < kEngineInfinity)) {
      why = format("its point has no finite value for column %d", j);
      return false;
    }
    // A semi-continuous or semi-integer column may be at 0 as well.
    const int type = c < p.integrality.size() ? p.integrality[c] : kContinuous;
    const bool semi = type == kSemiContinuous || type == kSemiInteger;
    const double breach = semi ? std::min(outside(v, lo, up), std::fabs(v)) : outside(v, lo, up);
    const double side = semi && std::fabs(v) <= outside(v, lo, up) ? 0.0 : v < lo ? lo : up;
    if (breach > side_tol(side) + rounding(std::fabs(side))) {
      why = format("its point breaks a bound of column %d by %.3g", j, breach);
      return false;
    }
  }
  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    const double lo = p.row_lower[r], up = p.row_upper[r];
    // A plain sum first, with the bound on its rounding (n units of eps
    // times the terms' magnitude, whatever the order of the additions): a
    // row it shows held with room to spare is held by the exact activity
    // too, so that the exact sum is paid only near a side.
    const auto first = static_cast<std::size_t>(p.row_start[r]),
               last = static_cast<std::size_t>(p.row_start[r + 1]);
    double plain_magnitude = 0.0;
    const double plain = plain_sum(p.row_index.data(), p.row_value.data(), first, last, x, plain_magnitude);
    const double slack = 2.0 * static_cast<double>(last - first + 1) * eps * plain_magnitude;
    const double allowance = term_share * plain_magnitude * (1.0 - 1e-6);
    if (std::isfinite(plain) && outside(plain, lo, up) + slack <= side_tol(plain < lo ? lo : up) + allowance)
      continue;
    double magnitude = 0.0;
    const double act = row_activity(p, i, x, &magnitude);
    const double breach = outside(act, lo, up);
    if (!(breach <= side_tol(act < lo ? lo : up) + rounding(magnitude) + term_share * magnitude)) {
      why = format("its point breaks row %d by %.3g", i, breach);
      return false;
    }
  }
  if (range != nullptr) *range = matrix_range(b);
  return true;
}

}  // namespace

double matrix_range(const Built& b) {
  // The largest magnitude against the smallest nonzero one, taken as 1
  // where all are larger.
  const Problem& p = b.problem;
  double largest = 0.0, smallest = 1.0;
  if (!p.row_start.empty())
    magnitude_range(p.row_value.data(), static_cast<std::size_t>(p.row_start.back()), largest, smallest);
  return largest / smallest;
}

bool point_holds(const Built& b, const std::vector<double>& x, double tol, std::string& why) {
  return holds(b, x, tol, false, 0.0, why);
}

bool point_holds_relative(const Built& b, const std::vector<double>& x, double tol, std::string& why,
                          double term_share, double* range) {
  return holds(b, x, tol, true, term_share, why, range);
}

namespace {

// The sums c + Hx of the gradient, each kept to twice the working
// precision: a Hessian of 1e14 leaves some 1e-2 of rounding in plain sums,
// more than any reduced cost that proves an optimum may be off by. With the
// largest magnitude among each entry's terms in `scale`.
std::vector<ExactSum> gradient_sums(const Built& b, const std::vector<double>& x,
                                    std::vector<double>* scale) {
  const Problem& p = b.problem;
  std::vector<ExactSum> sum(p.col_cost.size());
  if (scale != nullptr) scale->resize(sum.size());
  for (std::size_t j = 0; j < sum.size(); ++j) {
    sum[j].add(p.col_cost[j]);
    if (scale != nullptr) (*scale)[j] = std::fabs(p.col_cost[j]);
  }
  auto add = [&](int j, double a, double v) {
    const auto c = static_cast<std::size_t>(j);
    sum[c].add_product(a, v);
    if (scale != nullptr) (*scale)[c] = std::max((*scale)[c], std::fabs(a * v));
  };
  // Our terms q * x_i * x_j make H_ii = 2q and H_ij = H_ji = q.
  for (const QTerm& t : b.q) {
    if (t.row == t.col) {
      add(t.row, 2.0 * t.val, x[static_cast<std::size_t>(t.row)]);
    } else {
      add(t.row, t.val, x[static_cast<std::size_t>(t.col)]);
      add(t.col, t.val, x[static_cast<std::size_t>(t.row)]);
    }
  }
  return sum;
}

// Takes A'y from the sums, each term's magnitude into `scale` when given.
void subtract_row_duals(const Problem& p, const std::vector<double>& y, std::vector<ExactSum>& sum,
                        std::vector<double>* scale) {
  for (int i = 0; i < p.num_rows(); ++i) {
    const auto r = static_cast<std::size_t>(i);
    for (int k = p.row_start[r]; k < p.row_start[r + 1]; ++k) {
      const auto j = static_cast<std::size_t>(p.row_index[static_cast<std::size_t>(k)]);
      const double a = p.row_value[static_cast<std::size_t>(k)];
      sum[j].add_product(-a, y[r]);
      if (scale != nullptr) (*scale)[j] = std::max((*scale)[j], std::fabs(a * y[r]));
    }
  }
}

std::vector<double> values(const std::vector<ExactSum>& sum) {
  std::vector<double> out(sum.size());
  for (std::size_t j = 0; j < sum.size(); ++j) out[j] = sum[j].value();
  return out;
}

}  // namespace

void objective_gradient(const Built& b, const std::vector<double>& x, std::vector<double>& g,
                        std::vector<double>* scale) {
  g = values(gradient_sums(b, x, scale));
}

double objective_at(const Built& b, const std::vector<double>& x, double& magnitude, double* parts) {
  const Problem& p = b.problem;
  // Kept to twice the working precision: a Hessian of 1e13 at a point of
  // size 1 leaves an optimum of 0.3 from terms that cancel to 1e-3 in
  // plain sums, and the value reported is the point's own.
  ExactSum linear, quadratic;
  magnitude = std::fabs(b.offset);
  for (int j = 0; j < p.num_cols(); ++j) {
    const double c = p.col_cost[static_cast<std::size_t>(j)], v = x[static_cast<std::size_t>(j)];
    linear.add_product(c, v);
    magnitude += std::fabs(c * v);
  }
  for (const QTerm& t : b.q) {
    const double u = x[static_cast<std::size_t>(t.row)], v = x[static_cast<std::size_t>(t.col)];
    quadratic.add_product(t.val, u, v);
    magnitude += std::fabs(t.val * u * v);
  }
  if (parts != nullptr)
    *parts = std::fabs(b.offset) + std::fabs(linear.value()) + std::fabs(quadratic.value());
  ExactSum total = linear;
  total.add(b.offset);
  total.add(quadratic.value());
  return total.value();
}

std::vector<double> reduced_costs(const Built& b, const std::vector<double>& x,
                                  const std::vector<double>& y) {
  std::vector<ExactSum> sum = gradient_sums(b, x, nullptr);
  subtract_row_duals(b.problem, y, sum, nullptr);
  return values(sum);
}

Conditions conditions(const Built& b, const std::vector<double>& x, const std::vector<double>& y,
                      double at_tol) {
  const Problem& p = b.problem;
  const int n = p.num_cols(), m = p.num_rows();
  Conditions out;
  out.objective = objective_at(b, x, out.magnitude, &out.size);
  std::vector<double> zscale;
  std::vector<ExactSum> sum = gradient_sums(b, x, &zscale);
  // A row's multiplier is measured against the objective's largest
  // gradient term: it prices the row in those units.
  double row_scale = 1.0;
  for (double s : zscale) row_scale = std::max(row_scale, s);
  subtract_row_duals(p, y, sum, &zscale);
  out.z = values(sum);
  for (int i = 0; i < m; ++i) {
    const auto r = static_cast<std::size_t>(i);
    const double yi = y[r];
    double magnitude = 0.0;
    const double act = row_activity(p, i, x, &magnitude);
    const double lo = p.row_lower[r], up = p.row_upper[r];
    const double scale = std::max(1.0, magnitude);
    out.primal.add(outside(act, lo, up) / scale, n + i);
    // At a bound relative to the row's terms, like its breach.
    const bool at_lo = std::isfinite(lo) && std::fabs(act - lo) <= at_tol * scale;
    const bool at_up = std::isfinite(up) && std::fabs(up - act) <= at_tol * scale;
    out.sign.add(std::isfinite(yi) ? sign_breach(yi, at_lo, at_up) / row_scale : kInf, i);
    if (yi > 0.0 && std::isfinite(lo)) out.gap += yi * std::fabs(act - lo);
    if (yi < 0.0 && std::isfinite(up)) out.gap -= yi * std::fabs(up - act);
  }
  for (int j = 0; j < n; ++j) {
    const auto c = static_cast<std::size_t>(j);
    const double lo = p.col_lower[c], up = p.col_upper[c], v = x[c], zj = out.z[c];
    out.primal.add(outside(v, lo, up) / std::max(1.0, std::fabs(v < lo ? lo : up)), j);
    const double breach = sign_breach(zj, at_bound(v, lo, at_tol), at_bound(v, up, at_tol));
    out.sign.add(std::isfinite(zj) ? breach / std::max(1.0, zscale[c]) : kInf, m + j);
    out.stationarity = std::max(out.stationarity, std::isfinite(zj) ? breach : kInf);
    // What such a breach may cost the objective over the point's own
    // scale: a reduced cost small beside the terms that cancel in it at a
    // point far out is no proof where the objective falls along it.
    out.gap += breach * std::max(1.0, std::fabs(v));
    if (zj > 0.0 && std::isfinite(lo)) out.gap += zj * std::fabs(v - lo);
    if (zj < 0.0 && std::isfinite(up)) out.gap -= zj * std::fabs(up - v);
  }
  return out;
}

bool duals_prove(const Built& b, const std::vector<double>& x, const std::vector<double>& y, double objective,
                 double primal_tol, double tol, std::string& why, bool* bounds_descent) {
  const Problem& p = b.problem;
  if (static_cast<int>(y.size()) < p.num_rows()) {
    why = "it gave no duals";
    return false;
  }
  const Conditions c = conditions(b, x, y, primal_tol);
  const double scale = std::max(1.0, c.magnitude);
  // An engine's infinity is no objective value (SCIP ends an unbounded QP
  // "optimal" at 1e20, its point at half that).
  if (!(std::fabs(objective) < kEngineInfinity)) {
    why = format("its objective %.9g is infinite", objective);
    return false;
  }
  if (!(std::fabs(c.objective - objective) <= tol * scale)) {
    why = format("its objective %.9g is not that of its point, %.9g", objective, c.objective);
    return false;
  }
  if (!(c.sign.max <= tol)) {
    const int m = p.num_rows();
    why = c.sign.index < m
              ? format("the dual %.3g of row %d does not match its activity",
                       y[static_cast<std::size_t>(c.sign.index)], c.sign.index)
              : format("column %d is not stationary: its reduced cost %.3g does not match its value",
                       c.sign.index - m, c.z[static_cast<std::size_t>(c.sign.index - m)]);
    return false;
  }
  // The gap against the objective's size, not its terms': terms that
  // cancel at a point far out (where a QP that falls without bound ends
  // up) would hide any gap. Only what the rounding of the point itself
  // moves the reduced costs by (a Hessian of 1e14 turns a change in the
  // last place of x into some 1e-2 in each) is allowed on top: no
  // first-order check in doubles tells an optimum of such a QP from a
  // point some 1e-13 off it, 1e-3 worse in an objective of 1.
  if (!(c.gap <= tol * std::max(1.0, c.size) + 1e-13 * c.magnitude)) {
    why = format("its duals leave a gap of %.3g", c.gap);
    return false;
  }
  if (bounds_descent != nullptr) {
    double cost = 1.0;
    for (double v : p.col_cost) cost = std::max(cost, std::fabs(v));
    *bounds_descent = c.stationarity <= tol * cost;
  }
  return true;
}

}  // namespace libzemlor::solve

extern "C" {

ZMR_API int ZMRtest_plainsums(int n, const int* index, const double* value, int nx, const double* x,
                              double* out) {
  using namespace libzemlor::solve;
  const auto count = static_cast<std::size_t>(n < 0 ? 0 : n);
  const std::vector<double> xs(x, x + (nx < 0 ? 0 : nx));
  out[4] = out[6] = 0.0;
  out[5] = out[7] = 1.0;
  out[2] = plain_sum_scalar(index, value, 0, count, xs.data(), out[3]);
  magnitude_range_scalar(value, count, out[6], out[7]);
#ifdef ZEMLOR_WIDE_SUMS
  if (wide_sums()) {
    out[0] = plain_sum_wide(index, value, 0, count, xs.data(), out[1]);
    magnitude_range_wide(value, count, out[4], out[5]);
    return 1;
  }
#endif
  out[0] = out[2];
  out[1] = out[3];
  out[4] = out[6];
  out[5] = out[7];
  return 0;
}

}  // extern "C"
