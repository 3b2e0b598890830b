// MILP forms of SOS, general constraints, function constraints and PWL
// objectives, appended to the problem built for one solve.
#include "reform.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "pwl.h"

namespace libzemlor::reform {

// The returned callable copies its parameters, so it stays usable after gc is gone. The constant
// serves as the base for EXPA and LOGA and as the exponent for POW. An unrecognised type gives an
// empty function, which function_constraint tests before any call.
std::function<double(double)> function_of(const GenConstr& gc) {
  const double a = gc.constant;
  switch (gc.type) {
    case ZMR_GENCONSTR_POLY: {
      const std::vector<double> p = gc.coefs;
      return [p](double x) {
        double v = 0.0;
        // Horner's scheme with the highest power first: coefficients 2, 0, 1 at x = 3 give 2, then
        // 6, then 19, which is 2 * 9 + 1. An empty list gives 0.
        for (double coef : p) v = v * x + coef;
        return v;
      };
    }
    case ZMR_GENCONSTR_EXP:
      return [](double x) { return std::exp(x); };
    case ZMR_GENCONSTR_EXPA:
      return [a](double x) { return std::pow(a, x); };
    case ZMR_GENCONSTR_LOG:
      return [](double x) { return std::log(x); };
    case ZMR_GENCONSTR_LOGA: {
      const double base = std::log(a);
      return [base](double x) { return std::log(x) / base; };
    }
    case ZMR_GENCONSTR_LOGISTIC:
      return [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    case ZMR_GENCONSTR_POW:
      return [a](double x) { return std::pow(x, a); };
    case ZMR_GENCONSTR_SIN:
      return [](double x) { return std::sin(x); };
    case ZMR_GENCONSTR_COS:
      return [](double x) { return std::cos(x); };
    case ZMR_GENCONSTR_TAN:
      return [](double x) { return std::tan(x); };
    default:
      return {};
  }
}

namespace {

using solve::Built;
using solve::Problem;

using solve::Feature;
using solve::kInf;

// At most this many pieces per function: each costs a column and its share
// of the rows.
constexpr long kMaxPieces = 5000;

// NaN fails the comparison as well, so it counts as not finite.
bool finite(double v) { return std::fabs(v) < kInf; }

// The appending context: the problem and the refusal text.
struct Ctx {
  const ModelData& m;
  const Env& env;
  // p refers to the problem inside b, so rows and columns added through either are the same ones.
  Built& b;
  Problem& p;
  std::string& error;
  // Piecewise-linear relations, formulated once everything else is there.
  std::vector<PwlRelation> pwls{};

  // Bounds come from the problem being built, not from the model, so a constraint sees what
  // earlier ones tightened, for example through make_binary.
  double lb(int j) const { return p.col_lower[static_cast<std::size_t>(j)]; }
  double ub(int j) const { return p.col_upper[static_cast<std::size_t>(j)]; }

  int refuse(const std::string& text) {
    // Callers return the result of this directly, so the text and the nonzero code leave together.
    error = text;
    return ZMR_ERROR_NOT_SUPPORTED;
  }

  // Makes a column binary: integral on the intersection with [0, 1].
  void make_binary(int j) {
    // Intersecting keeps bounds that are already tighter: [0.2, 5] becomes [0.2, 1], which leaves
    // 1 as the sole integral value. A column with bounds [2, 3] ends with lower above upper and so
    // has no value.
    auto i = static_cast<std::size_t>(j);
    p.col_lower[i] = std::max(p.col_lower[i], 0.0);
    p.col_upper[i] = std::min(p.col_upper[i], 1.0);
    p.integrality[i] = solve::kInteger;
  }

  // Bounds of sum(val * x[ind]) from the column bounds.
  void activity(const std::vector<int>& ind, const std::vector<double>& val, double& lo, double& hi) const {
    lo = hi = 0.0;
    for (std::size_t k = 0; k < ind.size(); ++k) {
      double a = val[k], l = lb(ind[k]), u = ub(ind[k]);
      // Without this skip an infinite bound on a variable with coefficient zero would make the
      // whole sum look unbounded.
      if (a == 0.0) continue;
      // A negative coefficient swaps the ends: -2x with x in [1, 3] adds -6 to lo and -2 to hi.
      double vlo = a > 0 ? l : u, vhi = a > 0 ? u : l;
      lo = finite(vlo) ? lo + a * vlo : -kInf;
      hi = finite(vhi) ? hi + a * vhi : kInf;
      if (!finite(lo)) lo = -kInf;
      if (!finite(hi)) hi = kInf;
    }
  }
};

std::string gname(int g) { return "general constraint " + std::to_string(g); }

// ---- SOS ----

int sos(Ctx& c, int k) {
  const SOS& s = c.m.sos[k];
  const std::vector<int> members = sos_members(s);
  // The check covers all members before anything is added, so a set goes over either wholly as
  // rows or wholly native. An infinite bound matters just on the side where the member could be
  // nonzero.
  for (int j : members) {
    if ((c.ub(j) > 0 && !finite(c.ub(j))) || (c.lb(j) < 0 && !finite(c.lb(j)))) {
      // No big-M: the constraint goes as it is to an engine that has SOS.
      c.b.native_sos.push_back(k);
      c.b.need(Feature::FreeSos, "SOS constraint " + std::to_string(k));
      return 0;
    }
  }
  const std::size_t n = members.size();
  if (s.type == 1) {
    std::vector<int> bins;
    for (int j : members) {
      // With the binary at 0 the two rows pin x to 0. A side on which x cannot be nonzero gets no
      // row, since the column bound already holds it.
      int bin = c.p.add_binary();
      bins.push_back(bin);
      // x <= U b and x >= L b
      if (c.ub(j) > 0) c.p.add_row(-kInf, 0.0, {j, bin}, {1.0, -c.ub(j)});
      if (c.lb(j) < 0) c.p.add_row(0.0, kInf, {j, bin}, {1.0, -c.lb(j)});
    }
    c.p.add_row(-kInf, 1.0, bins, std::vector<double>(bins.size(), 1.0));
    return 0;
  }
  if (n <= 2) return 0;  // two members are always adjacent
  std::vector<int> seg;
  // For SOS2 there is one binary per adjacent pair in weight order and exactly one is 1. With four
  // members there are three pairs, and choosing pair 1 frees members 1 and 2 and holds members 0
  // and 3 at zero.
  for (std::size_t s2 = 0; s2 + 1 < n; ++s2) seg.push_back(c.p.add_binary());
  c.p.add_row(1.0, 1.0, seg, std::vector<double>(seg.size(), 1.0));
  for (std::size_t i = 0; i < n; ++i) {
    int j = members[i];
    std::vector<int> ind{j};
    std::vector<double> up{1.0}, lo{1.0};
    // Member i belongs to pairs i - 1 and i, so it may leave zero when either is chosen. For the
    // last member, i equals seg.size() and is skipped too, which leaves both end members with a
    // single pair.
    for (std::size_t z : {i - 1, i}) {
      if (z >= seg.size()) continue;  // i - 1 wraps for i == 0
      ind.push_back(seg[z]);
      up.push_back(-c.ub(j));
      lo.push_back(-c.lb(j));
    }
    if (c.ub(j) > 0) c.p.add_row(-kInf, 0.0, ind, up);
    if (c.lb(j) < 0) c.p.add_row(0.0, kInf, ind, lo);
  }
  return 0;
}

// ---- MAX, MIN, ABS ----

// z = max (or min) of the operand columns and an optional constant.
int extremum(Ctx& c, int g, int z, const std::vector<int>& vars, double constant, bool has_const,
             bool is_max) {
  // MIN is treated as the MAX of the negated values, so lo, hi and top below are in negated terms
  // when is_max is false. The rows themselves are written in the original terms.
  const double dir = is_max ? 1.0 : -1.0;
  // In "max" terms: work on dir * values.
  auto lo = [&](int j) { return is_max ? c.lb(j) : -c.ub(j); };
  auto hi = [&](int j) { return is_max ? c.ub(j) : -c.lb(j); };
  double top = -kInf;
  for (int j : vars) top = std::max(top, hi(j));
  if (has_const) top = std::max(top, dir * constant);
  // No operand can exceed z, so z's own bound may cut the range and shrink the big-M values. For
  // operands in [0, 10] and [2, 8] with z at most 6, top is 6 and not 10.
  top = std::min(top, hi(z));
  if (!finite(top)) {
    return c.refuse(gname(g) + (is_max ? " (MAX)" : " (MIN)") + " needs finite bounds on its variables");
  }
  // The operands' low ends are needed as well, because each big-M below is top minus that end.
  for (int j : vars) {
    if (!finite(lo(j))) {
      return c.refuse(gname(g) + (is_max ? " (MAX)" : " (MIN)") + " needs finite bounds on its variables");
    }
  }
  // z >= each operand (max form).
  for (int j : vars) {
    if (j == z) continue;
    if (is_max)
      c.p.add_row(0.0, kInf, {z, j}, {1.0, -1.0});
    else
      c.p.add_row(-kInf, 0.0, {z, j}, {1.0, -1.0});
  }
  // The constant needs no row for its "z is at least this" half: a tighter bound on z says the
  // same, and later constraints can use it.
  if (has_const) {
    auto iz = static_cast<std::size_t>(z);
    if (is_max)
      c.p.col_lower[iz] = std::max(c.p.col_lower[iz], constant);
    else
      c.p.col_upper[iz] = std::min(c.p.col_upper[iz], constant);
  }
  // One operand is selected and z is at most it.
  std::vector<int> sel;
  for (int j : vars) {
    int bin = c.p.add_binary();
    sel.push_back(bin);
    // This is the largest gap possible between z and the operand. With top 6 and an operand in [0,
    // 10], the row is z - x + 6b <= 6: b = 1 gives z <= x, and b = 0 gives z - x <= 6, which cuts
    // nothing off.
    double big = top - lo(j);
    // max: z - x + M b <= M; min: z - x - M b >= -M
    if (is_max)
      c.p.add_row(-kInf, big, {z, j, bin}, {1.0, -1.0, big});
    else
      c.p.add_row(-big, kInf, {z, j, bin}, {1.0, -1.0, -big});
  }
  if (has_const) {
    int bin = c.p.add_binary();
    sel.push_back(bin);
    // With constant 3 and top 10 the MAX row is z + 7b <= 10: z is at most 3 when the constant is
    // selected and at most 10 otherwise. For MIN the signs turn and the slack side ends at -top.
    double big = top - dir * constant;
    if (is_max)
      c.p.add_row(-kInf, constant + big, {z, bin}, {1.0, big});
    else
      c.p.add_row(constant - big, kInf, {z, bin}, {1.0, -big});
  }
  if (sel.empty()) return c.refuse(gname(g) + " has no operands");
  // Exactly one selection makes z at most one operand, and together with the rows that put z above
  // all of them this gives equality.
  c.p.add_row(1.0, 1.0, sel, std::vector<double>(sel.size(), 1.0));
  return 0;
}

// z = |x|.
int absolute(Ctx& c, int g, int z, int x) {
  // An argument of fixed sign needs one equality and no binary, so these cases come before the
  // finiteness test and accept an infinite far bound.
  double l = c.lb(x), u = c.ub(x);
  if (l >= 0) {
    c.p.add_row(0.0, 0.0, {z, x}, {1.0, -1.0});
    return 0;
  }
  if (u <= 0) {
    c.p.add_row(0.0, 0.0, {z, x}, {1.0, 1.0});
    return 0;
  }
  if (!finite(l) || !finite(u)) {
    return c.refuse(gname(g) + " (ABS) needs finite bounds on its argument");
  }
  c.p.add_row(0.0, kInf, {z, x}, {1.0, -1.0});
  c.p.add_row(0.0, kInf, {z, x}, {1.0, 1.0});
  int bin = c.p.add_binary();  // 1: x >= 0 branch
  // The gap between |x| and x is at most -2l, and between |x| and -x at most 2u. For x in [-3, 5]
  // these are 6 and 10: bin = 1 gives z <= x and z + x <= 10, while bin = 0 gives z <= -x and z -
  // x <= 6.
  double m1 = -2.0 * l, m2 = 2.0 * u;
  c.p.add_row(-kInf, m1, {z, x, bin}, {1.0, -1.0, m1});
  c.p.add_row(-kInf, 0.0, {z, x, bin}, {1.0, 1.0, -m2});
  return 0;
}

// ---- AND, OR ----

int logical(Ctx& c, int z, const std::vector<int>& vars, bool is_and) {
  // The result and the operands become binary in the problem itself, so other constraints on the
  // same columns see them as binary too. The rows below are right just for 0/1 values.
  c.make_binary(z);
  for (int j : vars) c.make_binary(j);
  const double k = static_cast<double>(vars.size());
  // An empty AND fixes z to 1 and an empty OR to 0, the neutral values of the two operations.
  if (vars.empty()) {
    c.p.add_row(is_and ? 1.0 : 0.0, is_and ? 1.0 : 0.0, {z}, {1.0});
    return 0;
  }
  // This collects z - sum x for the one row that joins all operands. For an AND of three the row
  // is z - sum x >= -2: three ones force z >= 1, while two ones ask for z >= 0.
  std::vector<int> ind{z};
  std::vector<double> val{1.0};
  for (int j : vars) {
    ind.push_back(j);
    val.push_back(-1.0);
    if (is_and)
      c.p.add_row(-kInf, 0.0, {z, j}, {1.0, -1.0});
    else
      c.p.add_row(0.0, kInf, {z, j}, {1.0, -1.0});
  }
  // AND: z >= sum x - (k - 1); OR: z <= sum x
  if (is_and)
    c.p.add_row(1.0 - k, kInf, ind, val);
  else
    c.p.add_row(-kInf, 0.0, ind, val);
  return 0;
}

// ---- NORM ----

int norm(Ctx& c, int g, int z, const std::vector<int>& vars, double which) {
  const bool inf_norm = which >= kInfinity;
  // The 2-norm leaves before the bound checks, so its variables may be unbounded.
  if (which == 2.0) {
    // Exact on SCIP, as a norm expression.
    c.b.exact_genconstrs.push_back(g);
    c.b.need(Feature::ExactNorm, gname(g));
    return 0;
  }
  if (!inf_norm && which != 1.0) {
    return c.refuse(gname(g) + " (NORM " + std::to_string(static_cast<int>(which)) +
                    ") cannot be solved exactly by this library");
  }
  std::vector<int> abs_cols;
  for (int j : vars) {
    double l = c.lb(j), u = c.ub(j);
    // Both bounds are needed even where the sign is fixed, since they give the absolute-value
    // column its upper bound: [-3, 5] gives 5. For the infinity norm, extremum in turn relies on
    // that bound being finite.
    if (!finite(l) || !finite(u)) {
      return c.refuse(gname(g) + " (NORM) needs finite bounds on its variables");
    }
    int t = c.p.add_col(0.0, std::max(std::fabs(l), std::fabs(u)), 0.0, solve::kContinuous);
    if (int code = absolute(c, g, t, j)) return code;
    abs_cols.push_back(t);
  }
  if (!inf_norm) {
    std::vector<int> ind{z};
    std::vector<double> val{1.0};
    for (int t : abs_cols) {
      ind.push_back(t);
      val.push_back(-1.0);
    }
    c.p.add_row(0.0, 0.0, ind, val);
    return 0;
  }
  // The extra constant 0 changes nothing for nonnegative columns, but it gives an empty list the
  // norm 0 instead of a refusal.
  return extremum(c, g, z, abs_cols, 0.0, true, true);
}

// ---- INDICATOR ----

int indicator(Ctx& c, int g, const GenConstr& gc) {
  const int bin = gc.x;
  c.make_binary(bin);
  // Here lo and hi bound the left-hand side over the column bounds. They decide whether a row is
  // needed at all and how large its big-M must be.
  double lo = 0, hi = 0;
  c.activity(gc.vars, gc.coefs, lo, hi);
  const double rhs = gc.constant;
  if ((gc.sense != '>' && hi > rhs && !finite(hi)) || (gc.sense != '<' && lo < rhs && !finite(lo))) {
    // No big-M: the constraint goes as it is to an engine that has
    // indicator constraints.
    c.b.native_indicators.push_back(g);
    c.b.need(Feature::FreeIndicator, gname(g) + " (INDICATOR)");
    return 0;
  }
  // For x + y <= 4 with both in [0, 5], hi is 10 and big is 6. When binval is 1 the row is x + y +
  // 6b <= 10, which is 4 at b = 1 and no limit at b = 0. When binval is 0 it is x + y - 6b <= 4,
  // with the roles of b exchanged. If hi is already within rhs, no row is added.
  auto leq = [&]() -> int {  // sum a x <= rhs when active
    if (hi <= rhs) return 0;
    double big = hi - rhs;
    std::vector<int> ind = gc.vars;
    std::vector<double> val = gc.coefs;
    ind.push_back(bin);
    if (gc.binval == 1) {
      val.push_back(big);
      c.p.add_row(-kInf, rhs + big, ind, val);
    } else {
      val.push_back(-big);
      c.p.add_row(-kInf, rhs, ind, val);
    }
    return 0;
  };
  // The mirror of leq, measured from lo: x + y >= 4 with lo = 0 and binval 1 becomes x + y - 4b >=
  // 0. An equality runs both.
  auto geq = [&]() -> int {
    if (lo >= rhs) return 0;
    double big = rhs - lo;
    std::vector<int> ind = gc.vars;
    std::vector<double> val = gc.coefs;
    ind.push_back(bin);
    if (gc.binval == 1) {
      val.push_back(-big);
      c.p.add_row(rhs - big, kInf, ind, val);
    } else {
      val.push_back(big);
      c.p.add_row(rhs, kInf, ind, val);
    }
    return 0;
  };
  if (gc.sense != '>') {
    if (int code = leq()) return code;
  }
  if (gc.sense != '<') {
    if (int code = geq()) return code;
  }
  return 0;
}

// ---- piecewise-linear functions ----

int pwl_constraint(Ctx& c, int g, const GenConstr& gc) {
  if (gc.xs.size() < 2) return c.refuse(gname(g) + " (PWL) has fewer than two points");
  // Queued, not formulated: a later constraint may still tighten the bounds of x, and append_pwl
  // runs after them all.
  c.pwls.push_back(
      {gc.x, gc.y, gc.xs, gc.ys, false, gname(g) + " (PWL) needs a finite bound on x beyond its points"});
  return 0;
}

// ---- function constraints ----

double param_or_attr(const Ctx& c, int g, AttrId attr, ParamId param) {
  // A value stored on the constraint wins over the environment's parameter, and -1 stands for "not
  // set". Integer parameters come back as double, so callers cast them.
  const auto& extra = c.m.st(Kind::GenConstr).extra;
  auto it = extra.find(attr_index(attr));
  if (it != extra.end()) {
    double v = it->second.num(static_cast<std::size_t>(g));
    if (v != -1.0) return v;
  }
  const ParamInfo& p = param_info(param);
  return p.type == ParamType::Int ? c.env.params.get_int(p) : c.env.params.get_double(p);
}

int function_constraint(Ctx& c, int g, const GenConstr& gc) {
  const int type = gc.type;
  const double a = gc.constant;
  double l = c.lb(gc.x), u = c.ub(gc.x);
  const std::function<double(double)> f = function_of(gc);
  if (!f) return c.refuse(gname(g) + " has an unknown type");
  bool linear = false;
  // This step refuses ranges where the function is undefined, raises l to the edge of the domain
  // and spots functions that two points represent exactly. It runs before the choice of method, so
  // its refusals hold for the exact form too.
  switch (type) {
    case ZMR_GENCONSTR_POLY: {
      // Leading zeros do not raise the degree: coefficients 0, 0, 3, 1 leave two, hence 3x + 1,
      // which is linear.
      std::size_t first = 0;
      while (first < gc.coefs.size() && gc.coefs[first] == 0.0) ++first;
      linear = gc.coefs.size() - first <= 2;
      break;
    }
    case ZMR_GENCONSTR_LOG:
    case ZMR_GENCONSTR_LOGA:
      if (u <= 0) return c.refuse(gname(g) + ": the logarithm has no point in the bounds of x");
      // The logarithm needs a positive start. Scaling with u keeps l below u even for tiny ranges:
      // u = 100 gives at least 1e-6, u = 0.01 at least 1e-8.
      l = std::max(l, 1e-6 * std::min(1.0, u));
      break;
    case ZMR_GENCONSTR_POW: {
      // A fractional exponent needs x >= 0, and a negative one must not meet 0. So a = -1 is
      // accepted on [-2, -1] but refused on [-2, 1], and a = 0.5 just has its range cut at 0.
      bool integral = a == std::floor(a);
      if (!integral || a < 0) {
        if (!integral) l = std::max(l, 0.0);
        if (a < 0 && l <= 0 && u >= 0) {
          return c.refuse(gname(g) + ": x^a with a < 0 is undefined at 0 within the bounds of x");
        }
      }
      linear = a == 1.0 || a == 0.0;
      break;
    }
    case ZMR_GENCONSTR_TAN:
      if (finite(l) && finite(u)) {
        // A pole of tan inside the bounds leaves the function undefined.
        double k = std::ceil((l - M_PI / 2) / M_PI);
        if (M_PI / 2 + k * M_PI <= u) {
          return c.refuse(gname(g) + ": tan has a pole within the bounds of x");
        }
      }
      break;
    default:
      break;
  }
  // This comes before the finiteness test, because the exact form needs no bounds on x.
  if (static_cast<int>(param_or_attr(c, g, AttrId::FuncNonlinear, ParamId::FuncNonlinear)) == 1) {
    // Exact on SCIP, as an expression; refused where SCIP is missing.
    c.b.exact_genconstrs.push_back(g);
    c.b.need(Feature::ExactFunction, gname(g));
    return 0;
  }
  if (!finite(l) || !finite(u)) {
    return c.refuse(gname(g) + " needs finite bounds on x for its piecewise-linear approximation");
  }
  if (l > u) return 0;  // x has no value: infeasible anyway
  if (l == u) {
    // Fixed x: the exact value.
    c.p.add_row(f(l), f(l), {gc.y}, {1.0});
    return 0;
  }
  // Breakpoints from the parameters (or the constraint's own values): a
  // number of equal pieces, a piece length, or (the default) pieces as
  // long as the chord stays within the error, which puts the points where
  // the function bends.
  const double width = u - l;
  const int fp = static_cast<int>(param_or_attr(c, g, AttrId::FuncPieces, ParamId::FuncPieces));
  std::vector<double> xs;
  if (linear) {
    xs = {l, u};
  } else if (fp >= 1) {
    // A setting of 2 or more is the number of pieces, and 1 means that the piece length decides.
    // Width 10 with length 0.3 gives 34 equal pieces, each slightly shorter than asked.
    long pieces = fp >= 2 ? fp
                          : static_cast<long>(std::ceil(width / param_or_attr(c, g, AttrId::FuncPieceLength,
                                                                              ParamId::FuncPieceLength)));
    pieces = std::clamp(pieces, 1L, kMaxPieces);
    for (long i = 0; i <= pieces; ++i) {
      // The last point is u itself, so rounding cannot leave the range short of the bound.
      xs.push_back(i == pieces ? u : l + width * static_cast<double>(i) / static_cast<double>(pieces));
    }
  } else {
    const double err = param_or_attr(c, g, AttrId::FuncPieceError, ParamId::FuncPieceError);
    // The largest distance between function and chord at the seven inner eighths of the piece.
    auto chord_error = [&f](double a, double b) {
      double fa = f(a), fb = f(b), worst = 0.0;
      for (int k = 1; k < 8; ++k) {
        double t = k / 8.0, x = a + t * (b - a);
        worst = std::max(worst, std::fabs(f(x) - (fa + t * (fb - fa))));
      }
      return worst;
    };
    // The floor on the step keeps the search below from halving without end and limits the number
    // of points where the error cannot be met.
    const double min_step = width / static_cast<double>(kMaxPieces);
    double x = l, step = width;
    xs.push_back(l);
    while (x < u) {
      // The step is cut to what remains, halved until the chord fits, and doubled for the next try
      // so that pieces grow again where the function flattens. On [0, 8] a first step of 8 may
      // shrink to 2; the next piece then starts its search at 4.
      step = std::min(step, u - x);
      while (step > min_step && chord_error(x, x + step) > err) step /= 2;
      // Halving can undershoot min_step, hence the max. The min makes x land exactly on u, which
      // ends the loop.
      x = std::min(u, x + std::max(step, min_step));
      xs.push_back(x);
      step *= 2;
    }
  }
  std::vector<double> ys;
  for (double x : xs) {
    double y = f(x);
    // The test also catches NaN and overflow, such as exp(800), before the bounds of x are touched
    // or the relation is queued.
    if (!std::isfinite(y) || std::fabs(y) >= kInfinity) {
      return c.refuse(gname(g) + ": the function has no finite value at x = " + std::to_string(x));
    }
    ys.push_back(y);
  }
  // x is restricted to its domain by the point range.
  auto ix = static_cast<std::size_t>(gc.x);
  // Just the lower bound is written back, since the domain checks above never move u.
  c.p.col_lower[ix] = std::max(c.p.col_lower[ix], l);
  if (!linear) c.b.approximated = true;
  c.pwls.push_back({gc.x, gc.y, std::move(xs), std::move(ys), false, gname(g) + " needs finite bounds on x"});
  return 0;
}

// ---- PWL objective ----

int pwl_objective(Ctx& c, int var, const PwlObj& pw) {
  // With fewer than two points there is no function to build, and the variable keeps its linear
  // cost.
  if (pw.x.size() < 2) return 0;
  // The function replaces the variable's linear cost: a column of its own
  // bears it.
  c.p.col_cost[static_cast<std::size_t>(var)] = 0.0;
  // The new column is free and takes the objective's sign as its cost; the relation queued below
  // is what ties it to var.
  int y = c.p.add_col(-kInf, kInf, c.b.sign, solve::kContinuous);
  c.b.pwl_objectives.push_back({var, y});
  c.pwls.push_back({var, y, pw.x, pw.y, true,
                    "The piecewise-linear objective of variable " + std::to_string(var) +
                        " is not convex and needs finite bounds on the variable"});
  return 0;
}

}  // namespace

std::vector<int> sos_members(const SOS& s) {
  // Positions are sorted instead of the members, so that weights and indices stay paired: members
  // 7, 4, 9 with weights 3, 1, 2 come out as 4, 9, 7. Equal weights keep their input order.
  std::vector<std::size_t> order(s.ind.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return s.weight[a] < s.weight[b]; });
  std::vector<int> members;
  members.reserve(order.size());
  for (std::size_t o : order) members.push_back(s.ind[o]);
  return members;
}

// Stops at the first refusal with its code and text; rows and columns added up to then stay in b,
// so b is complete only when the result is 0. PWL relations come last because they depend on the
// final column bounds.
int append(const ModelData& m, const Env& env, Built& b, std::string& error) {
  Ctx c{m, env, b, b.problem, error};
  for (int k = 0; k < m.st(Kind::SOS).updated; ++k) {
    if (int code = sos(c, k)) return code;
  }
  for (int g = 0; g < m.st(Kind::GenConstr).updated; ++g) {
    const GenConstr& gc = m.genconstrs[g];
    int code = 0;
    switch (gc.type) {
      case ZMR_GENCONSTR_MAX:
      case ZMR_GENCONSTR_MIN: {
        const bool is_max = gc.type == ZMR_GENCONSTR_MAX;
        // An infinite constant on the neutral side, minus infinity for MAX and plus infinity for
        // MIN, means there is no constant operand.
        const bool has_const = is_max ? gc.constant > -kInfinity : gc.constant < kInfinity;
        code = extremum(c, g, gc.res, gc.vars, gc.constant, has_const, is_max);
        break;
      }
      case ZMR_GENCONSTR_ABS:
        code = absolute(c, g, gc.res, gc.x);
        break;
      case ZMR_GENCONSTR_AND:
        code = logical(c, gc.res, gc.vars, true);
        break;
      case ZMR_GENCONSTR_OR:
        code = logical(c, gc.res, gc.vars, false);
        break;
      case ZMR_GENCONSTR_NORM:
        code = norm(c, g, gc.res, gc.vars, gc.constant);
        break;
      case ZMR_GENCONSTR_INDICATOR:
        code = indicator(c, g, gc);
        break;
      case ZMR_GENCONSTR_PWL:
        code = pwl_constraint(c, g, gc);
        break;
      // The function types share this branch with unknown ones, which function_constraint refuses.
      default:
        code = function_constraint(c, g, gc);
        break;
    }
    if (code != 0) return code;
  }
  const int n = b.num_vars;
  for (const auto& [var, pw] : m.pwl) {
    if (var >= n || pw.x.empty()) continue;
    if (int code = pwl_objective(c, var, pw)) return code;
  }
  return append_pwl(m, b, c.pwls, error);
}

}  // namespace libzemlor::reform
