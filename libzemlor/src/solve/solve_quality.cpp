// Solution quality computed from the stored solution (violations, residuals,
// integrality and dual checks).
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "optimality.h"
#include "reform.h"
#include "solve.h"

namespace libzemlor::solve {
namespace {

// |y - f(x)| of each function constraint at x, by general constraint. A
// piecewise-linear approximation leaves its error here; outside its domain
// f has no value, and the bounds the build set keep x within it.
Worst function_gaps(const Model& m, const std::vector<double>& x) {
  Worst w;
  for (int g = 0; g < m.st(Kind::GenConstr).updated; ++g) {
    const GenConstr& gc = m.genconstrs[g];
    const std::function<double(double)> f = reform::function_of(gc);
    if (!f) continue;
    const double gap = std::fabs(x[static_cast<std::size_t>(gc.y)] - f(x[static_cast<std::size_t>(gc.x)]));
    if (std::isfinite(gap)) w.add(gap, g);
  }
  return w;
}

// The three attributes of a family: the worst value, where it is, the sum.
struct Family {
  AttrId max;
  AttrId index;
  AttrId sum;
};
#define ZMR_FAMILY(name) (Family{AttrId::name, AttrId::name##Index, AttrId::name##Sum})

// Stores the value, index and sum of a family, and of its scaled twin too
// when given: no scaling is kept, so the two are equal.
void put(ResultValues& r, const Worst& w, std::initializer_list<Family> families) {
  for (const Family& f : families) {
    r.scalar[attr_index(f.max)] = w.max;
    r.scalar[attr_index(f.index)] = w.index < 0 ? 0 : w.index;
    r.scalar[attr_index(f.sum)] = w.sum;
  }
}

}  // namespace

double qconstr_activity(const QConstr& qc, const std::vector<double>& x) {
  double act = activity(qc.lind, qc.lval, qc.lind.size(), x);
  for (const QTerm& t : qc.q)
    act += t.val * x[static_cast<std::size_t>(t.row)] * x[static_cast<std::size_t>(t.col)];
  return act;
}

double function_error(const Model& m, const std::vector<double>& x, int& genconstr) {
  const Worst w = function_gaps(m, x);
  genconstr = w.index;
  return w.max;
}

namespace {

double row_violation(char sense, double act, double rhs) {
  return outside(act, sense == '<' ? -kInf : rhs, sense == '>' ? kInf : rhs);
}

// Bound and integrality violations of the model's variables at x.
void variable_violations(const Model& m, int n, const std::vector<double>& x, Worst& bound, Worst& integ) {
  for (int j = 0; j < n; ++j) {
    double v = x[static_cast<std::size_t>(j)], lb = m.lb[j], ub = m.ub[j];
    const char t = m.vtype[j];
    if (t == 'B') {
      lb = std::max(lb, 0.0);
      ub = std::min(ub, 1.0);
    }
    // A semi variable may also be 0.
    const bool semi_zero = (t == 'S' || t == 'N') && v == 0.0;
    bound.add(semi_zero ? 0.0 : outside(v, lb, ub), j);
    if (t != 'C' && t != 'S' && !semi_zero) integ.add(std::fabs(v - std::round(v)), j);
  }
}

// Constraint violations at x, at the combined index: linear, quadratic,
// SOS, then general constraints (whose function constraints count).
// What the quality computation needs of the built problem.
struct Shape {
  int num_vars;
  int num_constrs;
  int num_qconstrs;
  double sign;
};

Worst constraint_violations(const Model& m, const Shape& b, const std::vector<double>& x) {
  const int nc = b.num_constrs, nq = b.num_qconstrs;
  Worst rows;
  for (int i = 0; i < nc; ++i) {
    const StoredRow& row = m.rows[i];
    rows.add(row_violation(m.sense[i], activity(row.ind, row.val, row.ind.size(), x), m.rhs[i]), i);
  }
  for (int k = 0; k < nq; ++k) {
    const QConstr& qc = m.qconstrs[k];
    rows.add(row_violation(qc.sense, qconstr_activity(qc, x), qc.rhs), nc + k);
  }
  rows.merge(function_gaps(m, x), nc + nq + m.st(Kind::SOS).updated);
  return rows;
}

// The objective's gradient at x: costs plus the quadratic terms' part.
std::vector<double> objective_gradient(const Model& m, int n, const std::vector<double>& x) {
  std::vector<double> g(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) g[static_cast<std::size_t>(j)] = m.obj[j];
  for (const QTerm& t : m.q) {
    g[static_cast<std::size_t>(t.row)] += t.val * x[static_cast<std::size_t>(t.col)];
    g[static_cast<std::size_t>(t.col)] += t.val * x[static_cast<std::size_t>(t.row)];
  }
  return g;
}

// Dual quality of a continuous model solved with duals: signs of Pi and RC,
// the residual of RC against the gradient less A'Pi, complementarity.
void dual_quality(const Model& m, const Shape& b, const ResultValues& in, const std::vector<double>& x,
                  ResultValues& r) {
  auto pit = in.element.find(attr_index(AttrId::Pi));
  auto rcit = in.element.find(attr_index(AttrId::RC));
  auto slit = in.element.find(attr_index(AttrId::Slack));
  if (pit == in.element.end() || rcit == in.element.end() || slit == in.element.end()) return;
  const int n = b.num_vars, nc = b.num_constrs;
  const std::vector<double>&pi = pit->second, &rc = rcit->second;
  const double s = b.sign;  // sign conditions are those of a minimisation of s * f
  Worst dual, dres, compl_;
  std::vector<double> reduced = objective_gradient(m, n, x);
  const std::vector<double>& slack = slit->second;
  for (int i = 0; i < nc; ++i) {
    const StoredRow& row = m.rows[i];
    double p = pi[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < row.ind.size(); ++k)
      reduced[static_cast<std::size_t>(row.ind[k])] -= row.val[k] * p;
    // Sign of Pi by the row's sense: a <= row's multiplier is that of an
    // upper bound, a >= row's of a lower one, an equality's of both.
    dual.add(sign_breach(s * p, m.sense[i] != '<', m.sense[i] != '>'), i);
    // |slack| is the distance of the row from its right-hand side.
    compl_.add(std::fabs(p) * (m.sense[i] == '=' ? 0.0 : std::fabs(slack[static_cast<std::size_t>(i)])), i);
  }
  for (int j = 0; j < n; ++j) {
    auto i = static_cast<std::size_t>(j);
    dres.add(std::fabs(reduced[i] - rc[i]), j);
    const double v = x[i];
    dual.add(sign_breach(s * rc[i], at_bound(v, m.lb[j], 1e-9), at_bound(v, m.ub[j], 1e-9)), j);
    double gap = std::min(std::fabs(v - m.lb[j]), std::fabs(v - m.ub[j]));
    compl_.add(std::fabs(rc[i]) * gap, j);
  }
  put(r, dual, {ZMR_FAMILY(DualVio), ZMR_FAMILY(DualSVio)});
  put(r, dres, {ZMR_FAMILY(DualResidual), ZMR_FAMILY(DualSResidual)});
  put(r, compl_, {ZMR_FAMILY(ComplVio)});
}

void quality(const Model& m, const Shape& b, const ResultValues& in, ResultValues& r) {
  auto xit = in.element.find(attr_index(AttrId::X));
  // A model whose shape moved since the solve answers nothing rather than
  // a quality of other data (its results are dropped with such a change).
  if (xit == in.element.end() || m.st(Kind::Var).updated != b.num_vars ||
      m.st(Kind::Constr).updated != b.num_constrs || m.st(Kind::QConstr).updated != b.num_qconstrs ||
      xit->second.size() < static_cast<std::size_t>(b.num_vars)) {
    return;
  }
  const std::vector<double>& x = xit->second;
  Worst bound, integ;
  variable_violations(m, b.num_vars, x, bound, integ);
  // A constraint's violation is its residual too.
  const Worst rows = constraint_violations(m, b, x);
  put(r, bound, {ZMR_FAMILY(BoundVio), ZMR_FAMILY(BoundSVio)});
  put(r, rows, {ZMR_FAMILY(ConstrVio), ZMR_FAMILY(ConstrSVio)});
  put(r, rows, {ZMR_FAMILY(ConstrResidual), ZMR_FAMILY(ConstrSResidual)});
  put(r, integ, {ZMR_FAMILY(IntVio)});
  r.scalar[attr_index(AttrId::MaxVio)] = std::max({bound.max, rows.max, integ.max});
  dual_quality(m, b, in, x, r);
}

std::vector<int> quality_attributes() {
  std::vector<int> out{attr_index(AttrId::MaxVio)};
  for (const Family& f :
       {ZMR_FAMILY(BoundVio), ZMR_FAMILY(BoundSVio), ZMR_FAMILY(ConstrVio), ZMR_FAMILY(ConstrSVio),
        ZMR_FAMILY(ConstrResidual), ZMR_FAMILY(ConstrSResidual), ZMR_FAMILY(IntVio), ZMR_FAMILY(DualVio),
        ZMR_FAMILY(DualSVio), ZMR_FAMILY(DualResidual), ZMR_FAMILY(DualSResidual), ZMR_FAMILY(ComplVio)}) {
    out.insert(out.end(), {attr_index(f.max), attr_index(f.index), attr_index(f.sum)});
  }
  return out;
}

}  // namespace

// The quality costs a pass over the whole matrix, far more than a re-solve
// after one change: it is left to the first read. It reads the model and the
// results in place rather than copies of them, which holds because it lives
// in the results, and every change of the model's data or of the stored
// point drops the results or replaces this computation.
void store_quality(Model& m, const Built& built) {
  static const std::vector<int> kAttrs = quality_attributes();
  Results& r = m.results;
  // A point stored again (a posted solution taken) replaces the earlier one.
  r.deferred.erase(
      std::remove_if(r.deferred.begin(), r.deferred.end(),
                     [](const std::shared_ptr<DeferredResults>& d) { return d->answers(kAttrs.front()); }),
      r.deferred.end());
  if (r.element.find(attr_index(AttrId::X)) == r.element.end()) return;
  const Shape shape{built.num_vars, built.num_constrs, static_cast<int>(built.qconstr_row.size()),
                    built.sign};
  const Model* model = &m;
  r.deferred.push_back(std::make_shared<DeferredResults>(
      kAttrs, [model, shape](ResultValues& out) { quality(*model, shape, model->results, out); }));
}

}  // namespace libzemlor::solve
