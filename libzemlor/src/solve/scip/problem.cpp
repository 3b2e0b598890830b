// The built model put into a SCIP instance: the columns and rows the
// reformulations produced, then what only SCIP takes exactly (quadratic
// objective of a MIP, quadratic constraints, cones in norm form, function
// constraints and 2-norms as expressions, and SOS and indicator constraints
// that have no MILP form for want of finite bounds).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "problem.h"
#include "reform.h"
#include "solve/qshape.h"

namespace libzemlor::scip {

using solve::ConeForm;
using solve::qconstr_shape;
using solve::QShape;

namespace {

// Expressions made for one constraint, released when it has taken them.
class Exprs {
 public:
  explicit Exprs(Instance& s) : s_(s), a_(s.api()) {}
  ~Exprs() {
    for (Expr*& e : made_) a_.SCIPreleaseExpr(s_.get(), &e);
  }
  Exprs(const Exprs&) = delete;
  Exprs& operator=(const Exprs&) = delete;

  Expr* var(Var* v) { return keep(a_.SCIPcreateExprVar(s_.get(), &tmp_, v, nullptr, nullptr), "var"); }
  Expr* value(double v) {
    return keep(a_.SCIPcreateExprValue(s_.get(), &tmp_, v, nullptr, nullptr), "value");
  }
  Expr* sum(std::vector<Expr*> children, std::vector<double> coefs, double constant = 0.0) {
    return keep(a_.SCIPcreateExprSum(s_.get(), &tmp_, static_cast<int>(children.size()), children.data(),
                                     coefs.data(), constant, nullptr, nullptr),
                "sum");
  }
  Expr* product(std::vector<Expr*> children) {
    return keep(a_.SCIPcreateExprProduct(s_.get(), &tmp_, static_cast<int>(children.size()), children.data(),
                                         1.0, nullptr, nullptr),
                "product");
  }
  Expr* pow(Expr* e, double exponent) {
    return keep(a_.SCIPcreateExprPow(s_.get(), &tmp_, e, exponent, nullptr, nullptr), "pow");
  }
  Expr* exp(Expr* e) { return keep(a_.SCIPcreateExprExp(s_.get(), &tmp_, e, nullptr, nullptr), "exp"); }
  Expr* log(Expr* e) { return keep(a_.SCIPcreateExprLog(s_.get(), &tmp_, e, nullptr, nullptr), "log"); }
  Expr* sin(Expr* e) { return keep(a_.SCIPcreateExprSin(s_.get(), &tmp_, e, nullptr, nullptr), "sin"); }
  Expr* cos(Expr* e) { return keep(a_.SCIPcreateExprCos(s_.get(), &tmp_, e, nullptr, nullptr), "cos"); }

 private:
  Expr* keep(Retcode rc, const char* what) {
    check(rc, what);
    made_.push_back(tmp_);
    tmp_ = nullptr;
    return made_.back();
  }
  Instance& s_;
  const Api& a_;
  Expr* tmp_ = nullptr;
  std::vector<Expr*> made_;
};

struct Loader {
  Instance& s;
  const Api& a;
  const ModelData& m;
  const solve::Built& b;
  Problem& out;
  Real inf;
  int cons_count = 0;
  // Columns and rows of the built problem SCIP goes without: the Gray codes
  // of piecewise-linear functions it takes under an SOS2 instead.
  std::vector<char> skip_col{}, skip_row{};

  Real bound(double v) const {
    if (v >= solve::kEngineInfinity) return inf;
    if (v <= -solve::kEngineInfinity) return -inf;
    return v;
  }

  // A bound or side as SCIP gets it: none where it is huge to SCIP, which
  // is then checked on each solution instead.
  Real side(double v, DroppedSide::Kind kind, int index, bool lower) {
    if (solve::huge_side(v)) {
      out.dropped.push_back({kind, index, lower, v});
      return lower ? -inf : inf;
    }
    return bound(v);
  }

  std::string name(const char* prefix, int k) const { return prefix + std::to_string(k); }

  void add(Cons* cons) {
    Retcode rc = a.SCIPaddCons(s.get(), cons);
    a.SCIPreleaseCons(s.get(), &cons);
    check(rc, "SCIPaddCons");
  }

  void linear(const std::vector<int>& ind, const std::vector<double>& val, Real lo, Real up) {
    std::vector<Var*> vars;
    std::vector<Real> vals;
    for (std::size_t k = 0; k < ind.size(); ++k) {
      vars.push_back(out.cols[static_cast<std::size_t>(ind[k])]);
      vals.push_back(val[k]);
    }
    Cons* cons = nullptr;
    check(a.SCIPcreateConsBasicLinear(s.get(), &cons, name("r", cons_count++).c_str(),
                                      static_cast<int>(vars.size()), vars.data(), vals.data(), lo, up),
          "SCIPcreateConsBasicLinear");
    add(cons);
  }

  void quadratic(const std::vector<int>& lind, const std::vector<double>& lval, const std::vector<QTerm>& q,
                 Var* extra, double extra_coef, double lo, double up) {
    std::vector<Var*> lv, q1, q2;
    std::vector<Real> lc, qc;
    for (std::size_t k = 0; k < lind.size(); ++k) {
      lv.push_back(out.cols[static_cast<std::size_t>(lind[k])]);
      lc.push_back(lval[k]);
    }
    if (extra != nullptr) {
      lv.push_back(extra);
      lc.push_back(extra_coef);
    }
    for (const QTerm& t : q) {
      q1.push_back(out.cols[static_cast<std::size_t>(t.row)]);
      q2.push_back(out.cols[static_cast<std::size_t>(t.col)]);
      qc.push_back(t.val);
    }
    Cons* cons = nullptr;
    check(a.SCIPcreateConsBasicQuadraticNonlinear(
              s.get(), &cons, name("q", cons_count++).c_str(), static_cast<int>(lv.size()), lv.data(),
              lc.data(), static_cast<int>(q1.size()), q1.data(), q2.data(), qc.data(), bound(lo), bound(up)),
          "SCIPcreateConsBasicQuadraticNonlinear");
    add(cons);
  }

  void nonlinear(Expr* e, double lo, double up) {
    Cons* cons = nullptr;
    check(a.SCIPcreateConsBasicNonlinear(s.get(), &cons, name("n", cons_count++).c_str(), e, bound(lo),
                                         bound(up)),
          "SCIPcreateConsBasicNonlinear");
    add(cons);
  }

  Var* column(double lo, double up, double cost, int type, const std::string& label) {
    Var* v = nullptr;
    check(a.SCIPcreateVarBasic(s.get(), &v, label.c_str(), bound(lo), bound(up), cost, type),
          "SCIPcreateVarBasic");
    Var* kept = v;
    Retcode rc = a.SCIPaddVar(s.get(), v);
    // The problem holds its own reference: the pointer stays valid until
    // the instance is freed.
    a.SCIPreleaseVar(s.get(), &v);
    check(rc, "SCIPaddVar");
    return kept;
  }

  void columns() {
    const solve::Problem& p = b.problem;
    out.cols.reserve(static_cast<std::size_t>(p.num_cols()));
    for (int j = 0; j < p.num_cols(); ++j) {
      const auto i = static_cast<std::size_t>(j);
      if (!skip_col.empty() && skip_col[i]) {
        // Kept at 0 so that every built column has its variable.
        out.cols.push_back(column(0.0, 0.0, 0.0, kContinuous, name("x", j)));
        continue;
      }
      const double lo = p.col_lower[i], up = p.col_upper[i];
      const int t = p.integrality[i];
      const bool semi = t == solve::kSemiContinuous || t == solve::kSemiInteger;
      const int type = t == solve::kInteger || t == solve::kSemiInteger ? kInteger : kContinuous;
      if (t == solve::kInteger && lo >= 0.0 && up <= 1.0 && std::ceil(lo) <= std::floor(up)) {
        // Binary in SCIP's terms too: an indicator constraint takes no other.
        out.cols.push_back(
            column(std::ceil(lo), std::floor(up), b.sign * p.col_cost[i], kBinary, name("x", j)));
        continue;
      }
      if (!semi || lo <= 0.0) {
        // A semi variable whose range holds 0 is an ordinary one.
        out.cols.push_back(column(side(lo, DroppedSide::Column, j, true),
                                  side(up, DroppedSide::Column, j, false), b.sign * p.col_cost[i], type,
                                  name("x", j)));
        continue;
      }
      // x = 0 or lo <= x <= up, through a binary switch.
      Var* x = column(0.0, up, b.sign * p.col_cost[i], type, name("x", j));
      out.cols.push_back(x);
      Var* on = column(0.0, 1.0, 0.0, kBinary, name("s", j));
      for (double edge : {up, lo}) {
        Var* vars[2] = {x, on};
        Real vals[2] = {1.0, -edge};
        Cons* cons = nullptr;
        check(a.SCIPcreateConsBasicLinear(s.get(), &cons, name("r", cons_count++).c_str(), 2, vars, vals,
                                          edge == up ? -inf : 0.0, edge == up ? 0.0 : inf),
              "SCIPcreateConsBasicLinear");
        add(cons);
      }
    }
  }

  void rows() {
    const solve::Problem& p = b.problem;
    std::vector<int> ind;
    std::vector<double> val;
    for (int r = 0; r < p.num_rows(); ++r) {
      const auto i = static_cast<std::size_t>(r);
      if (!skip_row.empty() && skip_row[i]) continue;
      ind.assign(p.row_index.begin() + p.row_start[i], p.row_index.begin() + p.row_start[i + 1]);
      val.assign(p.row_value.begin() + p.row_start[i], p.row_value.begin() + p.row_start[i + 1]);
      linear(ind, val, side(p.row_lower[i], DroppedSide::Row, r, true),
             side(p.row_upper[i], DroppedSide::Row, r, false));
    }
  }

  // The quadratic objective as an epigraph: minimise t with q(x) <= t.
  void objective() {
    if (b.q.empty()) return;
    out.epigraph = column(-inf, inf, b.sign, kContinuous, "objective");
    quadratic({}, {}, b.q, out.epigraph, -1.0, -inf, 0.0);
  }

  void cone(const ConeForm& f) {
    Exprs e(s);
    std::vector<Expr*> squares;
    for (std::size_t k = 0; k < f.x.size(); ++k) {
      Expr* base = e.var(out.cols[static_cast<std::size_t>(f.x[k])]);
      if (f.x2[k] >= 0) base = e.sum({base, e.var(out.cols[static_cast<std::size_t>(f.x2[k])])}, {1.0, -1.0});
      squares.push_back(e.pow(base, 2.0));
    }
    std::vector<Expr*> terms{e.pow(e.sum(squares, f.w), 0.5)};
    std::vector<double> coefs{1.0};
    for (std::size_t k = 0; k < f.t.size(); ++k) {
      terms.push_back(e.var(out.cols[static_cast<std::size_t>(f.t[k])]));
      coefs.push_back(-f.s[k]);
    }
    nonlinear(e.sum(terms, coefs), -inf, 0.0);
  }

  void qconstrs() {
    for (int k = 0; k < m.st(Kind::QConstr).updated; ++k) {
      const QConstr& qc = m.qconstrs[k];
      if (qc.q.empty()) continue;  // a HiGHS row already
      ConeForm form;
      const QShape shape = qconstr_shape(qc, m, &form);
      if (shape == QShape::Cone || shape == QShape::Rotated) {
        cone(form);
        continue;
      }
      const double lo = qc.sense == '<' ? -inf : side(qc.rhs, DroppedSide::QConstr, k, true);
      const double up = qc.sense == '>' ? inf : side(qc.rhs, DroppedSide::QConstr, k, false);
      quadratic(qc.lind, qc.lval, qc.q, nullptr, 0.0, lo, up);
    }
  }

  Var* col(int j) const { return out.cols[static_cast<std::size_t>(j)]; }

  // An SOS constraint as SCIP's own, its members in the order of their
  // weights (SCIP orders them by the weights it is given).
  void sos(int k) {
    const SOS& set = m.sos[k];
    std::vector<Var*> vars;
    std::vector<Real> weights;
    for (int j : reform::sos_members(set)) {
      vars.push_back(col(j));
      weights.push_back(static_cast<Real>(vars.size()));
    }
    Cons* cons = nullptr;
    const std::string label = name("sos", k);
    const int n = static_cast<int>(vars.size());
    if (set.type == 1) {
      check(a.SCIPcreateConsBasicSOS1(s.get(), &cons, label.c_str(), n, vars.data(), weights.data()),
            "SCIPcreateConsBasicSOS1");
    } else {
      check(a.SCIPcreateConsBasicSOS2(s.get(), &cons, label.c_str(), n, vars.data(), weights.data()),
            "SCIPcreateConsBasicSOS2");
    }
    add(cons);
  }

  // Piecewise-linear functions as their weights under SCIP's own SOS2, in
  // place of the Gray code over the pieces, which SCIP's tree search on SOS2
  // branching outruns by far. A search for the best pool solutions keeps
  // the code: its branching enumerates integer columns.
  void pwl_sos2_columns() {
    if (b.pwl_sos2.empty() || b.has(solve::Feature::PoolSearchBest)) return;
    skip_col.assign(static_cast<std::size_t>(b.problem.num_cols()), 0);
    skip_row.assign(static_cast<std::size_t>(b.problem.num_rows()), 0);
    for (const solve::Built::PwlSos2& f : b.pwl_sos2) {
      std::fill_n(skip_col.begin() + f.first_binary, f.binaries, 1);
      std::fill_n(skip_row.begin() + f.first_row, f.rows, 1);
    }
  }

  void pwl_sos2() {
    if (skip_col.empty()) return;
    std::vector<Var*> vars;
    std::vector<Real> weights;
    for (const solve::Built::PwlSos2& f : b.pwl_sos2) {
      vars.clear();
      weights.clear();
      for (int w = 0; w < f.weights; ++w) {
        vars.push_back(col(f.first_weight + w));
        weights.push_back(static_cast<Real>(w + 1));
      }
      Cons* cons = nullptr;
      check(a.SCIPcreateConsBasicSOS2(s.get(), &cons, name("pwl", cons_count++).c_str(), f.weights,
                                      vars.data(), weights.data()),
            "SCIPcreateConsBasicSOS2");
      add(cons);
    }
  }

  // An indicator constraint as SCIP's own: binvar = binval implies the
  // linear constraint, one SCIP constraint per side ("<=" form).
  void indicator(int g) {
    const GenConstr& gc = m.genconstrs[g];
    Var* bin = col(gc.x);
    if (gc.binval == 0) check(a.SCIPgetNegatedVar(s.get(), bin, &bin), "SCIPgetNegatedVar");
    std::vector<Var*> vars;
    for (int j : gc.vars) vars.push_back(col(j));
    for (const double side : {1.0, -1.0}) {
      if ((side > 0 && gc.sense == '>') || (side < 0 && gc.sense == '<')) continue;
      std::vector<Real> vals;
      for (double v : gc.coefs) vals.push_back(side * v);
      Cons* cons = nullptr;
      check(a.SCIPcreateConsBasicIndicator(s.get(), &cons, name("ind", cons_count++).c_str(), bin,
                                           static_cast<int>(vars.size()), vars.data(), vals.data(),
                                           side * gc.constant),
            "SCIPcreateConsBasicIndicator");
      add(cons);
    }
  }

  // y = f(x), or z = ||x||_2, as an exact expression; a refusal text when
  // the function cannot be expressed here.
  std::string function(int g) {
    const GenConstr& gc = m.genconstrs[g];
    Exprs e(s);
    const std::string label = "general constraint " + std::to_string(g);
    if (gc.type == ZMR_GENCONSTR_NORM) {
      std::vector<Expr*> squares;
      for (int j : gc.vars) squares.push_back(e.pow(e.var(out.cols[static_cast<std::size_t>(j)]), 2.0));
      Expr* norm = e.pow(e.sum(squares, std::vector<double>(squares.size(), 1.0)), 0.5);
      nonlinear(e.sum({norm, e.var(out.cols[static_cast<std::size_t>(gc.res)])}, {1.0, -1.0}), 0.0, 0.0);
      return "";
    }
    Expr* x = e.var(out.cols[static_cast<std::size_t>(gc.x)]);
    const double a_ = gc.constant;
    Expr* f = nullptr;
    switch (gc.type) {
      case ZMR_GENCONSTR_EXP:
        f = e.exp(x);
        break;
      case ZMR_GENCONSTR_EXPA:
        // a^x = exp(x ln a)
        f = e.exp(e.sum({x}, {std::log(a_)}));
        break;
      case ZMR_GENCONSTR_LOG:
        f = e.log(x);
        break;
      case ZMR_GENCONSTR_LOGA:
        f = e.sum({e.log(x)}, {1.0 / std::log(a_)});
        break;
      case ZMR_GENCONSTR_LOGISTIC:
        // 1 / (1 + exp(-x))
        f = e.pow(e.sum({e.exp(e.sum({x}, {-1.0}))}, {1.0}, 1.0), -1.0);
        break;
      case ZMR_GENCONSTR_POW:
        f = a_ == 0.0 ? e.value(1.0) : a_ == 1.0 ? x : e.pow(x, a_);
        break;
      case ZMR_GENCONSTR_SIN:
        f = e.sin(x);
        break;
      case ZMR_GENCONSTR_COS:
        f = e.cos(x);
        break;
      case ZMR_GENCONSTR_TAN: {
        // tan = sin / cos, which is exact only where cos keeps its sign:
        // the bounds must be finite and hold no pole (checked before).
        const double l = b.problem.col_lower[static_cast<std::size_t>(gc.x)];
        const double u = b.problem.col_upper[static_cast<std::size_t>(gc.x)];
        if (!(std::fabs(l) < solve::kInf) || !(std::fabs(u) < solve::kInf)) {
          return label + " (TAN) needs finite bounds on x to be solved exactly";
        }
        f = e.product({e.sin(x), e.pow(e.cos(x), -1.0)});
        break;
      }
      case ZMR_GENCONSTR_POLY: {
        // Coefficients from the highest degree down.
        std::vector<Expr*> terms;
        std::vector<double> coefs;
        const std::size_t d = gc.coefs.size();
        double constant = 0.0;
        for (std::size_t i = 0; i < d; ++i) {
          const double c = gc.coefs[i];
          const auto deg = static_cast<double>(d - 1 - i);
          if (c == 0.0) continue;
          if (deg == 0.0) {
            constant = c;
            continue;
          }
          terms.push_back(deg == 1.0 ? x : e.pow(x, deg));
          coefs.push_back(c);
        }
        f = e.sum(terms, coefs, constant);
        break;
      }
      default:
        return label + " has a type the SCIP engine cannot take";
    }
    nonlinear(e.sum({f, e.var(out.cols[static_cast<std::size_t>(gc.y)])}, {1.0, -1.0}), 0.0, 0.0);
    return "";
  }
};

}  // namespace

const DroppedSide* broken_side(const Api& a, Scip* scip, Sol* sol, const Problem& p, const solve::Built& b,
                               double tol) {
  return solve::broken_side(
      p.dropped, b,
      [&](int j) -> long double { return a.SCIPgetSolVal(scip, sol, p.cols[static_cast<std::size_t>(j)]); },
      tol);
}

std::string load(Instance& scip, const ModelData& m, const solve::Built& b, Problem& out) {
  const Api& a = scip.api();
  check(a.SCIPcreateProbBasic(scip.get(), "model"), "SCIPcreateProbBasic");
  // SCIP gets the model's own sense, so that its log shows the user's
  // objective values: every objective term of the minimised problem is
  // turned back by the sign.
  check(a.SCIPsetObjsense(scip.get(), b.sign < 0 ? kMaximize : kMinimize), "SCIPsetObjsense");
  Loader l{scip, a, m, b, out, a.SCIPinfinity(scip.get())};
  l.pwl_sos2_columns();
  l.columns();
  if (b.offset != 0.0) check(a.SCIPaddOrigObjoffset(scip.get(), b.sign * b.offset), "SCIPaddOrigObjoffset");
  l.rows();
  l.objective();
  l.qconstrs();
  for (int k : b.native_sos) l.sos(k);
  l.pwl_sos2();
  for (int g : b.native_indicators) l.indicator(g);
  for (int g : b.exact_genconstrs) {
    std::string refusal = l.function(g);
    if (!refusal.empty()) return refusal;
  }
  return "";
}

}  // namespace libzemlor::scip
