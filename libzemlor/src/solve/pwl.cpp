// Piecewise-linear relations as LP or MILP rows; see pwl.h for the choice.
#include "pwl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace libzemlor::reform {
namespace {

using solve::Built;
using solve::kInf;
using solve::Problem;

bool finite(double v) { return std::fabs(v) < kInf; }

// Sides where x may leave the points with an infinite bound: f goes on
// along the end segment without limit there.
struct Rays {
  bool left = false;
  bool right = false;
};

// Extends the points to the finite column bounds of x along the end
// segments and drops repeated points.
Rays extend(const Problem& p, int x, std::vector<double>& xs, std::vector<double>& ys) {
  const double l = p.col_lower[static_cast<std::size_t>(x)], u = p.col_upper[static_cast<std::size_t>(x)];
  auto slope = [&](std::size_t a, std::size_t b) {
    return xs[b] != xs[a] ? (ys[b] - ys[a]) / (xs[b] - xs[a]) : 0.0;
  };
  Rays rays;
  if (l < xs.front()) {
    if (finite(l)) {
      std::size_t b = 1;
      while (b + 1 < xs.size() && xs[b] == xs[0]) ++b;
      double y = ys[0] + slope(0, b) * (l - xs[0]);
      xs.insert(xs.begin(), l);
      ys.insert(ys.begin(), y);
    } else {
      rays.left = true;
    }
  }
  if (u > xs.back()) {
    if (finite(u)) {
      std::size_t e = xs.size() - 1, a = e - 1;
      while (a > 0 && xs[a] == xs[e]) --a;
      double y = ys[e] + slope(a, e) * (u - xs[e]);
      xs.push_back(u);
      ys.push_back(y);
    } else {
      rays.right = true;
    }
  }
  std::size_t kept = 1;
  for (std::size_t i = 1; i < xs.size(); ++i) {
    if (xs[i] == xs[kept - 1] && ys[i] == ys[kept - 1]) continue;
    xs[kept] = xs[i];
    ys[kept] = ys[i];
    ++kept;
  }
  xs.resize(kept);
  ys.resize(kept);
  return rays;
}

// Drops the points no x within finite bounds [l, u] reaches: those before
// the last point left of l and after the first point right of u (points at
// l or u themselves, both of a jump there, stay). f on [l, u] is unchanged,
// and a fixed x leaves one or two points instead of all of them.
void trim(double l, double u, std::vector<double>& xs, std::vector<double>& ys) {
  if (!finite(l) || !finite(u) || l > u) return;
  const auto k = static_cast<std::ptrdiff_t>(xs.size());
  std::ptrdiff_t first = std::lower_bound(xs.begin(), xs.end(), l) - xs.begin();
  if (first == k || (first > 0 && xs[static_cast<std::size_t>(first)] > l)) --first;
  std::ptrdiff_t end = std::upper_bound(xs.begin(), xs.end(), u) - xs.begin();
  if (end < k && (end == 0 || xs[static_cast<std::size_t>(end - 1)] < u)) ++end;
  first = std::max<std::ptrdiff_t>(first, 0);
  if (first == 0 && end == k) return;
  xs.erase(xs.begin() + end, xs.end());
  ys.erase(ys.begin() + end, ys.end());
  xs.erase(xs.begin(), xs.begin() + first);
  ys.erase(ys.begin(), ys.begin() + first);
}

// Near 0 for rounding in sampled data: the relaxation of points this close
// to convex is their convex hull, which differs from them by no more.
double hull_tolerance(double g) { return 1e-9 * (1.0 + std::fabs(g)); }

// The vertices of the lower convex hull of (x, s y) by the monotone chain
// (the points come sorted); points on an edge are no vertices.
std::vector<std::size_t> lower_hull(const std::vector<double>& xs, const std::vector<double>& ys, double s) {
  const std::size_t k = xs.size();
  std::vector<std::size_t> hull;
  hull.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    while (hull.size() >= 2) {
      std::size_t a = hull[hull.size() - 2], b = hull.back();
      double cross = (xs[b] - xs[a]) * (s * ys[i] - s * ys[a]) - (s * ys[b] - s * ys[a]) * (xs[i] - xs[a]);
      if (cross > 0) break;
      hull.pop_back();
    }
    hull.push_back(i);
  }
  return hull;
}

// True when s * f is convex: the points lie on their lower convex hull (in
// s * y) up to rounding, and f has no jump.
bool convex(const std::vector<double>& xs, const std::vector<double>& ys, double s) {
  const std::size_t k = xs.size();
  for (std::size_t i = 1; i < k; ++i) {
    if (xs[i] == xs[i - 1]) return false;  // a jump (repeats are gone)
  }
  const std::vector<std::size_t> hull = lower_hull(xs, ys, s);
  // Every point within tolerance of the hull segment under it.
  std::size_t j = 0;
  for (std::size_t i = 0; i < k; ++i) {
    while (j + 1 < hull.size() && hull[j + 1] < i) ++j;
    if (hull[j] == i || (j + 1 < hull.size() && hull[j + 1] == i)) continue;
    std::size_t a = hull[j], b = hull[j + 1];
    double t = (xs[i] - xs[a]) / (xs[b] - xs[a]);
    double under = s * ys[a] + t * (s * ys[b] - s * ys[a]);
    if (s * ys[i] - under > hull_tolerance(s * ys[i])) return false;
  }
  return true;
}

// The least value of s * f over [l, u] (f convex in s), -inf where it has
// none; l <= u.
double least(const std::vector<double>& xs, const std::vector<double>& ys, double s, double l, double u) {
  const std::size_t k = xs.size();
  if (k == 1) return s * ys[0];
  const double first = s * (ys[1] - ys[0]) / (xs[1] - xs[0]);
  const double last = s * (ys[k - 1] - ys[k - 2]) / (xs[k - 1] - xs[k - 2]);
  if ((!finite(l) && first > 0) || (!finite(u) && last < 0)) return -kInf;
  auto at = [&](double t) {
    // Along the segment under t, or the end segment beyond the points.
    std::size_t b = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), t) - xs.begin());
    b = std::clamp<std::size_t>(b, 1, k - 1);
    std::size_t a = b - 1;
    return s * (ys[a] + (ys[b] - ys[a]) * (t - xs[a]) / (xs[b] - xs[a]));
  };
  double best = kInf;
  if (finite(l)) best = std::min(best, at(l));
  if (finite(u)) best = std::min(best, at(u));
  for (std::size_t i = 0; i < k; ++i) {
    if (xs[i] >= l && xs[i] <= u) best = std::min(best, s * ys[i]);
  }
  return best;
}

// s y on or above s f, f convex in s, as one row per edge of the points'
// hull: s (y - slope x) >= s (intercept), each edge's line taken beyond its
// ends, so that f is the largest of them over every x (the end lines are the
// rays beyond the points). Two entries per row and no columns: a presolve
// has nothing to merge, where one column per segment, all in one row once y
// and x are substituted out, makes as many parallel columns.
// `bound_y`: y is a column of the relation's own (a PWL objective's), which
// then also gets the best bound its rows imply over x's bounds. HiGHS's
// presolve derives those bounds one row at a time, each better one starting
// a pass over the others: a few thousand rows whose bounds come better and
// better (a falling cost) cost it ten times the solve. Given the best
// beforehand, no row improves it; as a consequence of the rows it leaves
// the problem and its optima as they were. (Weights over the points
// instead, as an LP written over them, are as quick but land on another of
// several optimal points.)
void epigraph(Problem& p, int x, int y, const std::vector<double>& xs, const std::vector<double>& ys,
              double s, bool bound_y) {
  const double l = p.col_lower[static_cast<std::size_t>(x)], u = p.col_upper[static_cast<std::size_t>(x)];
  double implied = -kInf;  // of s y
  auto row = [&](double slope, double intercept) {
    const double lower = s > 0 ? intercept : -kInf, upper = s > 0 ? kInf : intercept;
    // The end of x's bounds where the line's s y is least.
    const double at = s * slope > 0 ? l : s * slope < 0 ? u : 0.0;
    if (finite(at)) implied = std::max(implied, s * (intercept + slope * at));
    if (slope == 0.0) {
      p.add_row(lower, upper, {y}, {1.0});
    } else {
      p.add_row(lower, upper, {y, x}, {1.0, -slope});
    }
  };
  const std::vector<std::size_t> hull = lower_hull(xs, ys, s);
  if (hull.size() == 1) row(0.0, ys[hull[0]]);  // one point: y on one side of its value
  // The edges in the bit-reversed order of their places (0, n/2, n/4,
  // 3n/4, ...): along the edges, the bound each implies over any range of
  // x rises to one peak and falls, so that in their own order every row up
  // to the peak improves on the last, while in this one a few do. HiGHS's
  // presolve derives the bounds again when it narrows x's range (from rows
  // of one entry, say), beyond what bound_y gives.
  const std::size_t edges = hull.size() - 1;
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < edges) ++bits;
  for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
    std::size_t e = 0;
    for (std::size_t b = 0; b < bits; ++b) e |= ((i >> b) & 1) << (bits - 1 - b);
    if (e >= edges) continue;
    const std::size_t a = hull[e], b = hull[e + 1];
    const double slope = (ys[b] - ys[a]) / (xs[b] - xs[a]);
    row(slope, ys[a] - slope * xs[a]);
  }
  if (!bound_y || !finite(implied) || l > u) return;
  const auto j = static_cast<std::size_t>(y);
  if (s > 0) {
    p.col_lower[j] = std::max(p.col_lower[j], implied);
  } else {
    p.col_upper[j] = std::min(p.col_upper[j], -implied);
  }
}

// Whether the MILP form of these points has more than one piece, so
// binaries.
bool needs_integers(const std::vector<double>& xs) {
  if (xs.size() > 2) return true;
  return xs.size() == 2 && xs[0] == xs[1];
}

// How often each model column is used anywhere but in the PWL relations'
// own rows: rows so far, general constraints (PWL ones included), SOS,
// quadratic terms and PWL objectives.
std::vector<int> uses(const ModelData& m, const Built& b) {
  const std::size_t n = static_cast<std::size_t>(b.num_vars);
  std::vector<int> count(n, 0);
  auto use = [&](int j) {
    if (j >= 0 && static_cast<std::size_t>(j) < n) ++count[static_cast<std::size_t>(j)];
  };
  for (int j : b.problem.row_index) use(j);
  for (int g = 0; g < m.st(Kind::GenConstr).updated; ++g) {
    const GenConstr& gc = m.genconstrs[static_cast<std::size_t>(g)];
    use(gc.res);
    use(gc.x);
    use(gc.y);
    for (int j : gc.vars) use(j);
  }
  for (int k = 0; k < m.st(Kind::SOS).updated; ++k) {
    for (int j : m.sos[static_cast<std::size_t>(k)].ind) use(j);
  }
  for (const QTerm& t : b.q) {
    use(t.row);
    use(t.col);
  }
  for (int k = 0; k < m.st(Kind::QConstr).updated; ++k) {
    for (const QTerm& t : m.qconstrs[static_cast<std::size_t>(k)].q) {
      use(t.row);
      use(t.col);
    }
  }
  for (const auto& entry : m.pwl) use(entry.first);
  return count;
}

// True when f takes two values at one x.
bool has_jump(const std::vector<double>& xs, const std::vector<double>& ys) {
  for (std::size_t i = 1; i < xs.size(); ++i) {
    if (xs[i] == xs[i - 1] && ys[i] != ys[i - 1]) return true;
  }
  return false;
}

// The logarithmic form: a weight per point, and a Gray code over the pieces
// (the segments that are not vertical, and points that belong to none)
// with one binary per bit. Each bit keeps the points of the pieces whose
// code disagrees with it at zero, so the weights sit on one piece.
void logarithmic(Built& b, int x, int y, const std::vector<double>& xs, const std::vector<double>& ys) {
  Problem& p = b.problem;
  const std::size_t k = xs.size();
  // pieces[q] = first point of piece q and its point count (1 or 2).
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (std::size_t i = 0; i < k; ++i) {
    const bool starts = i + 1 < k && xs[i + 1] != xs[i];
    const bool ends = i > 0 && xs[i - 1] != xs[i];
    if (starts)
      pieces.emplace_back(i, 2);
    else if (!ends)
      pieces.emplace_back(i, 1);
  }
  std::vector<int> lam(k);
  std::vector<int> ind{x};
  std::vector<double> val{1.0};
  std::vector<int> yind{y};
  std::vector<double> yval{1.0};
  for (std::size_t i = 0; i < k; ++i) {
    lam[i] = p.add_col(0.0, 1.0, 0.0, solve::kContinuous);
    if (xs[i] != 0.0) {
      ind.push_back(lam[i]);
      val.push_back(-xs[i]);
    }
    if (ys[i] != 0.0) {
      yind.push_back(lam[i]);
      yval.push_back(-ys[i]);
    }
  }
  p.add_row(0.0, 0.0, ind, val);
  p.add_row(0.0, 0.0, yind, yval);
  p.add_row(1.0, 1.0, lam, std::vector<double>(k, 1.0));
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < pieces.size()) ++bits;
  // A jump kept at a bound of x leaves a lone point beside its segments, so
  // the count of pieces cannot tell that there is none: look at the points.
  if (bits > 0 && !has_jump(xs, ys)) {
    // Every piece is a segment: the weights under one SOS2 are the same
    // relation without the code, for an engine that has SOS2 (which would
    // let the two weights of a jump share its vertical step).
    const int nbits = static_cast<int>(bits);
    b.pwl_sos2.push_back({lam[0], static_cast<int>(k), p.num_cols(), nbits, p.num_rows(), 2 * nbits});
    b.need(solve::Feature::PwlSos2, "a piecewise-linear function");
  }
  // Pieces of each point: the one it starts (if any) and the one it ends.
  std::vector<std::size_t> first(k, SIZE_MAX), second(k, SIZE_MAX);
  for (std::size_t q = 0; q < pieces.size(); ++q) {
    for (std::size_t i = pieces[q].first; i < pieces[q].first + pieces[q].second; ++i) {
      (first[i] == SIZE_MAX ? first[i] : second[i]) = q;
    }
  }
  auto gray = [](std::size_t q) { return q ^ (q >> 1); };
  for (std::size_t l = 0; l < bits; ++l) {
    const int z = p.add_binary();
    std::vector<int> one{z}, zero{z};
    std::vector<double> one_v{-1.0}, zero_v{1.0};
    for (std::size_t i = 0; i < k; ++i) {
      const bool b1 = (gray(first[i]) >> l) & 1;
      const bool b2 = second[i] == SIZE_MAX ? b1 : ((gray(second[i]) >> l) & 1);
      if (b1 != b2) continue;
      (b1 ? one : zero).push_back(lam[i]);
      (b1 ? one_v : zero_v).push_back(1.0);
    }
    p.add_row(-kInf, 0.0, one, one_v);    // sum <= z
    p.add_row(-kInf, 1.0, zero, zero_v);  // sum <= 1 - z
  }
}

// f(t) through points without a jump, beyond them along the end segments.
double value_at(const std::vector<double>& xs, const std::vector<double>& ys, double t) {
  const std::size_t k = xs.size();
  std::size_t b = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), t) - xs.begin());
  if (b < k && xs[b] == t) return ys[b];
  b = std::clamp<std::size_t>(b, 1, k - 1);
  std::size_t a = b - 1;
  // A point repeated at an end is no segment.
  while (a > 0 && xs[a] == xs[b]) --a;
  while (b + 1 < k && xs[b] == xs[a]) ++b;
  if (xs[b] == xs[a]) return ys[a];
  return ys[a] + (ys[b] - ys[a]) * (t - xs[a]) / (xs[b] - xs[a]);
}

}  // namespace

double pwl_objective_value(const ModelData& m, const Built& b, const std::vector<double>& x) {
  double total = 0.0;
  for (const Built::PwlObjective& o : b.pwl_objectives) {
    const auto it = m.pwl.find(o.var);
    if (it == m.pwl.end()) continue;
    const PwlObj& pw = it->second;
    // Where f jumps, the MILP form holds y on one of its values: that one.
    // Elsewhere f(x) itself, as y of the LP form is only on f where its
    // cost is what the solve minimised.
    total += has_jump(pw.x, pw.y) ? x[static_cast<std::size_t>(o.column)]
                                  : value_at(pw.x, pw.y, x[static_cast<std::size_t>(o.var)]);
  }
  return total;
}

int append_pwl(const ModelData& m, Built& b, std::vector<PwlRelation>& relations, std::string& error) {
  if (relations.empty()) return 0;
  Problem& p = b.problem;
  // A relation is relaxed only where every reported solution is an optimum
  // of a continuous problem solved by HiGHS (relations of objectives
  // aside: their columns are the library's own), and y only bears a cost
  // that does not change between the passes of a solve.
  bool mip = false;
  for (int t : p.integrality) mip = mip || t != solve::kContinuous;
  const bool plain = b.features.none() && m.objectives.size() <= 1;
  const std::vector<int> count = plain ? uses(m, b) : std::vector<int>{};

  std::vector<Rays> rays(relations.size());
  std::vector<char> relax(relations.size(), 0);
  std::vector<double> side(relations.size(), 0.0);
  for (std::size_t r = 0; r < relations.size(); ++r) {
    PwlRelation& rel = relations[r];
    rays[r] = extend(p, rel.x, rel.xs, rel.ys);
    const auto y = static_cast<std::size_t>(rel.y);
    // Objective 0 is priced by its weight in the levels of several
    // objectives: a negative weight turns the side its cost pushes y to.
    const double weight = rel.objective && m.objectives.size() > 1 ? m.objectives[0].weight : 1.0;
    const double cost = weight * p.col_cost[y];
    const double s = cost > 0 ? 1.0 : cost < 0 ? -1.0 : 0.0;
    bool candidate = s != 0.0 && convex(rel.xs, rel.ys, s);
    if (candidate && !rel.objective) {
      const double l = p.col_lower[static_cast<std::size_t>(rel.x)];
      const double u = p.col_upper[static_cast<std::size_t>(rel.x)];
      // The side of y that the relaxation leaves to the cost must not cut f.
      const double y_bound = s > 0 ? p.col_lower[y] : -p.col_upper[y];
      const double low = l <= u ? least(rel.xs, rel.ys, s, l, u) : -kInf;
      candidate = plain && count[y] == 1 && rel.x != rel.y && p.integrality[y] == solve::kContinuous &&
                  (!finite(y_bound) || (finite(low) && y_bound <= low + hull_tolerance(low)));
    }
    relax[r] = candidate;
    side[r] = s;
    if (!candidate && needs_integers(rel.xs)) mip = true;
  }
  for (std::size_t r = 0; r < relations.size(); ++r) {
    PwlRelation& rel = relations[r];
    const bool lp = relax[r] && (rel.objective || !mip);
    if (!lp && (rays[r].left || rays[r].right)) {
      error = rel.unbounded_refusal;
      return ZMR_ERROR_NOT_SUPPORTED;
    }
    trim(p.col_lower[static_cast<std::size_t>(rel.x)], p.col_upper[static_cast<std::size_t>(rel.x)], rel.xs,
         rel.ys);
    if (lp) {
      epigraph(p, rel.x, rel.y, rel.xs, rel.ys, side[r], rel.objective);
    } else {
      logarithmic(b, rel.x, rel.y, rel.xs, rel.ys);
    }
  }
  return 0;
}

}  // namespace libzemlor::reform
