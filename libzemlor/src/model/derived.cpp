// Models derived from a model's updated state: relaxed, fixed, feasibility,
// linearized, single-scenario and dual versions, and the fixed conversion in
// place. Each is built on a copy, so the source and its queue stay untouched.
#include <cmath>
#include <map>
#include <new>
#include <utility>

#include "attr_table.h"
#include "entry.h"
#include "model.h"
#include "trace.h"

namespace libzemlor {
namespace {

// Removes every object of a kind, pending ones included.
void clear_kind(Model& m, Kind kind) {
  ElementState& s = m.st(kind);
  s.updated = 0;
  s.total = 0;
  s.deleted.clear();
  s.names.clear();
  s.extra.clear();
  if (kind == Kind::SOS) m.sos.clear();
  if (kind == Kind::GenConstr) m.genconstrs.clear();
}

bool is_binary(const Model& m, int j) {
  return m.vtype[j] == 'B' || (m.vtype[j] == 'I' && m.lb[j] >= 0.0 && m.ub[j] <= 1.0);
}

// The solution vector of the last solve, covering every updated variable.
const std::vector<double>* solution_of(const Model& m) {
  static const AttrInfo* x = &attr_info(AttrId::X);
  if (m.results.sol_count <= 0) return nullptr;
  auto it = m.results.element.find(x->index);
  if (it == m.results.element.end()) return nullptr;
  if (it->second.size() < static_cast<std::size_t>(m.st(Kind::Var).updated)) return nullptr;
  return &it->second;
}

// Fixes the integer and semi variables of `m` at `x` and drops SOS and
// general constraints (fixing what they constrain): the fixed model is
// continuous.
void fix_at(Model& m, const std::vector<double>& x) {
  const int nv = m.st(Kind::Var).updated;
  // The SOS conditions go with the conversion: the members that are zero in
  // the solution stay at zero, else the fixed model could do better than
  // the MIP it is fixed from.
  for (int k = 0; k < m.st(Kind::SOS).updated; ++k) {
    for (int j : m.sos[static_cast<std::size_t>(k)].ind) {
      if (j >= 0 && j < nv && std::abs(x[static_cast<std::size_t>(j)]) <= 1e-9) {
        m.lb[j] = 0.0;
        m.ub[j] = 0.0;
      }
    }
  }
  // So do the general constraints: each held at the solution, and every
  // variable they tie together keeps its value there, else the fixed model
  // could leave the relation the MIP enforces.
  auto fix = [&](int j) {
    if (j < 0 || j >= nv) return;
    m.lb[j] = x[static_cast<std::size_t>(j)];
    m.ub[j] = x[static_cast<std::size_t>(j)];
  };
  for (int k = 0; k < m.st(Kind::GenConstr).updated; ++k) {
    const GenConstr& gc = m.genconstrs[static_cast<std::size_t>(k)];
    fix(gc.res);
    fix(gc.x);
    fix(gc.y);
    for (int j : gc.vars) fix(j);
  }
  for (int j = 0; j < nv; ++j) {
    if (m.vtype[j] != 'C') {
      m.lb[j] = x[j];
      m.ub[j] = x[j];
      m.vtype[j] = 'C';
    }
  }
  clear_kind(m, Kind::SOS);
  clear_kind(m, Kind::GenConstr);
}

// Runs `build` on a copy of the source's updated state and hands the copy
// out; a refusal frees it and files the text on the source and its parent.
template <class F>
int derive(ZMRmodel* handle, ZMRmodel** resultP, F&& build) {
  int code = 0;
  CallLock lock;
  Model* source = lookup_source(handle, resultP, code, lock);
  if (source == nullptr) return code;
  Model& src = *source;
  try {
    ZMRmodel* shell = copy_model(src, src.env(), src.parent_env);
    Model& copy = *shell->model;
    std::string text;
    code = build(src, copy, text);
    if (code == 0) code = copy.update();
    if (code != 0) {
      // The copy's text is read before retiring the shell frees the copy.
      if (text.empty()) text = copy.last_error;
      registry::retire(shell);
      return src.fail_with_parent(code, text);
    }
    *resultP = shell;
    return 0;
  } catch (const std::bad_alloc&) {
    return src.fail_with_parent(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

// ---- linearization of products with a binary factor ----

struct Linearizer {
  Model& m;
  std::map<std::pair<int, int>, int> products;  // (i, j) -> product variable

  // The variable standing for x_i * x_j, with the rows that define it; -1
  // when the product has no exact linear form here.
  int product(int i, int j) {
    if (i > j) std::swap(i, j);
    auto found = products.find({i, j});
    if (found != products.end()) return found->second;
    int result = -1;
    if (i == j) {
      result = is_binary(m, i) ? i : -1;
    } else if (is_binary(m, i) && is_binary(m, j)) {
      result = binary_product(i, j);
    } else if (is_binary(m, i) && bounded(j)) {
      result = bounded_product(i, j);
    } else if (is_binary(m, j) && bounded(i)) {
      result = bounded_product(j, i);
    }
    if (result >= 0) products[{i, j}] = result;
    return result;
  }

  bool bounded(int j) const { return std::fabs(m.lb[j]) < kInfinity && std::fabs(m.ub[j]) < kInfinity; }

  int new_var(double lb, double ub) {
    int w = m.append_vars(1);
    m.lb[w] = lb;
    m.ub[w] = ub;
    return w;
  }

  void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
    m.append_row(Row{std::move(ind), std::move(val)}, sense, rhs);
  }

  // w = x * y for binaries: w <= x, w <= y, w >= x + y - 1.
  int binary_product(int x, int y) {
    int w = new_var(0.0, 1.0);
    row({w, x}, {1.0, -1.0}, '<', 0.0);
    row({w, y}, {1.0, -1.0}, '<', 0.0);
    row({w, x, y}, {1.0, -1.0, -1.0}, '>', -1.0);
    return w;
  }

  // w = x * y for binary x and y in [L, U]: L x <= w <= U x and
  // y - U (1 - x) <= w <= y - L (1 - x).
  int bounded_product(int x, int y) {
    const double lo = m.lb[y];
    const double up = m.ub[y];
    int w = new_var(std::min(lo, 0.0), std::max(up, 0.0));
    row({w, x}, {1.0, -up}, '<', 0.0);
    row({w, x}, {1.0, -lo}, '>', 0.0);
    row({w, y, x}, {1.0, -1.0, -up}, '>', -up);
    row({w, y, x}, {1.0, -1.0, -lo}, '<', -lo);
    return w;
  }
};

void add_term(std::vector<int>& ind, std::vector<double>& val, int var, double coef) {
  for (std::size_t k = 0; k < ind.size(); ++k) {
    if (ind[k] == var) {
      val[k] += coef;
      return;
    }
  }
  ind.push_back(var);
  val.push_back(coef);
}

int unsupported_product(const QTerm& t, std::string& text) {
  text = "Product of variables " + std::to_string(t.row) + " and " + std::to_string(t.col) +
         " cannot be linearized (needs a binary factor and finite bounds on the other)";
  return ZMR_ERROR_NOT_SUPPORTED;
}

// ---- the LP dual ----

// For  min c'x + c0  s.t.  a_i'x (sense_i) b_i,  l <= x <= u  the dual is
//   max b'y + l'zl - u'zu + c0  s.t.  A'y + zl - zu = c,
// y_i >= 0 for '>', <= 0 for '<', free for '='; zl, zu >= 0 exist for finite
// bounds only. A maximisation is dualised as min (-c)'x and its dual negated,
// so both models have the same optimal value.
void build_dual(const Model& p, Model& d) {
  const int nv = p.st(Kind::Var).updated;
  const int nc = p.st(Kind::Constr).updated;
  const double s = p.model_sense == -1 ? -1.0 : 1.0;  // primal as a minimisation of s*c
  d.model_name = p.model_name.empty() ? "dual" : p.model_name + "_dual";
  d.model_sense = p.model_sense == -1 ? 1 : -1;
  d.obj_con = p.obj_con;
  std::vector<Row> columns(static_cast<std::size_t>(nv));
  // Dual objective coefficients are negated back for a maximisation.
  auto dual_obj = [&](double v) { return p.model_sense == -1 ? -v : v; };
  for (int i = 0; i < nc; ++i) {
    int y = d.append_vars(1);
    const double b = p.rhs[i];
    const bool redundant = std::fabs(b) >= kInfinity;
    d.lb[y] = (redundant || p.sense[i] == '>') ? 0.0 : -kInfinity;
    d.ub[y] = (redundant || p.sense[i] == '<') ? 0.0 : kInfinity;
    d.obj[y] = redundant ? 0.0 : dual_obj(b);
    const StoredRow& row = p.rows[i];
    for (std::size_t k = 0; k < row.ind.size(); ++k) {
      columns[row.ind[k]].ind.push_back(y);
      columns[row.ind[k]].val.push_back(row.val[k]);
    }
  }
  for (int j = 0; j < nv; ++j) {
    Row& col = columns[j];
    if (p.lb[j] > -kInfinity) {
      int z = d.append_vars(1);
      d.obj[z] = dual_obj(p.lb[j]);
      col.ind.push_back(z);
      col.val.push_back(1.0);
    }
    if (p.ub[j] < kInfinity) {
      int z = d.append_vars(1);
      d.obj[z] = dual_obj(-p.ub[j]);
      col.ind.push_back(z);
      col.val.push_back(-1.0);
    }
    d.append_row(std::move(col), '=', s * p.obj[j]);
  }
}

}  // namespace
}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRrelaxmodel(ZMRmodel* handle, ZMRmodel** relaxedP) {
  trace::record("ZMRrelaxmodel");
  return derive(handle, relaxedP, [](Model&, Model& c, std::string&) {
    for (int j = 0; j < c.st(Kind::Var).updated; ++j) {
      switch (c.vtype[j]) {
        case 'B':
          c.lb[j] = std::max(c.lb[j], 0.0);
          c.ub[j] = std::min(c.ub[j], 1.0);
          break;
        case 'S':
        case 'N':
          c.lb[j] = std::min(c.lb[j], 0.0);
          break;
        default:
          break;
      }
      c.vtype[j] = 'C';
    }
    clear_kind(c, Kind::SOS);
    clear_kind(c, Kind::GenConstr);
    return 0;
  });
}

ZMR_API int ZMRfixmodel(ZMRmodel* handle, ZMRmodel** fixedP) {
  trace::record("ZMRfixmodel");
  return derive(handle, fixedP, [](Model& src, Model& c, std::string& text) {
    const std::vector<double>* x = solution_of(src);
    if (x == nullptr) {
      text = "The fixed model needs a solution of the model";
      return ZMR_ERROR_DATA_NOT_AVAILABLE;
    }
    fix_at(c, *x);
    return 0;
  });
}

ZMR_API int ZMRfeasibility(ZMRmodel* handle, ZMRmodel** feasP) {
  trace::record("ZMRfeasibility");
  return derive(handle, feasP, [](Model&, Model& c, std::string&) {
    std::fill(c.obj.begin(), c.obj.end(), 0.0);
    c.q.clear();
    c.obj_con = 0.0;
    c.pwl.clear();
    c.objectives.resize(1);
    c.objectives[0].coef.clear();
    c.objectives[0].constant = 0.0;
    return 0;
  });
}

ZMR_API int ZMRlinearizemodel(ZMRmodel* handle, ZMRmodel** linearizedP) {
  trace::record("ZMRlinearizemodel");
  return derive(handle, linearizedP, [](Model&, Model& c, std::string& text) {
    Linearizer lin{c, {}};
    std::vector<QTerm> q = std::move(c.q);
    c.q.clear();
    for (const QTerm& t : q) {
      int w = lin.product(t.row, t.col);
      if (w < 0) return unsupported_product(t, text);
      c.obj[w] += t.val;
    }
    for (int k = 0; k < c.st(Kind::QConstr).updated; ++k) {
      std::vector<QTerm> terms = std::move(c.qconstrs[k].q);
      c.qconstrs[k].q.clear();
      for (const QTerm& t : terms) {
        int w = lin.product(t.row, t.col);
        if (w < 0) return unsupported_product(t, text);
        add_term(c.qconstrs[k].lind, c.qconstrs[k].lval, w, t.val);
      }
    }
    return 0;
  });
}

ZMR_API int ZMRsinglescenariomodel(ZMRmodel* handle, ZMRmodel** singleP) {
  trace::record("ZMRsinglescenariomodel");
  return derive(handle, singleP, [](Model& src, Model& c, std::string& text) {
    static const ParamInfo& scenario_number = param_info(ParamId::ScenarioNumber);
    const int n = static_cast<int>(src.scenarios.size());
    if (n == 0) {
      text = "The model has no scenarios";
      return ZMR_ERROR_INVALID_ARGUMENT;
    }
    const int sel = src.env().params.get_int(scenario_number);
    if (sel >= n) {
      text = "ScenarioNumber " + std::to_string(sel) + " is not below NumScenarios " + std::to_string(n);
      return ZMR_ERROR_INDEX_OUT_OF_RANGE;
    }
    const Scenario& sc = src.scenarios[static_cast<std::size_t>(sel)];
    for (auto& [j, v] : sc.lb) c.lb[j] = v;
    for (auto& [j, v] : sc.ub) c.ub[j] = v;
    for (auto& [j, v] : sc.obj) c.obj[j] = v;
    for (auto& [i, v] : sc.rhs) c.rhs[i] = v;
    if (!sc.name.empty()) c.model_name = sc.name;
    c.scenarios.clear();
    c.num_scen_after = 0;
    return 0;
  });
}

ZMR_API int ZMRdualmodel(ZMRmodel* handle, ZMRmodel** dualP) {
  trace::record("ZMRdualmodel");
  int code = 0;
  CallLock lock;
  Model* source = lookup_source(handle, dualP, code, lock);
  if (source == nullptr) return code;
  Model& p = *source;
  if (is_mip(p))
    return p.fail_with_parent(ZMR_ERROR_NOT_FOR_MIP, "The dual model is defined for continuous models only");
  if (!p.q.empty() || p.st(Kind::QConstr).updated > 0 || !p.pwl.empty() || p.objectives.size() > 1) {
    return p.fail_with_parent(ZMR_ERROR_NOT_SUPPORTED,
                              "The dual model is built for linear models with one linear objective only");
  }
  try {
    ZMRmodel* shell = make_model(p.env(), p.parent_env);
    Model& d = *shell->model;
    build_dual(p, d);
    d.update();
    *dualP = shell;
    return 0;
  } catch (const std::bad_alloc&) {
    return p.fail_with_parent(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

ZMR_API int ZMRconverttofixed(ZMRmodel* handle) {
  trace::record("ZMRconverttofixed");
  return guarded_model(handle, [&](Model& m) {
    int code = 0;
    if ((code = m.update()) != 0) return code;
    const std::vector<double>* x = solution_of(m);
    if (x == nullptr) {
      return m.fail_with_parent(ZMR_ERROR_DATA_NOT_AVAILABLE,
                                "Conversion to the fixed model needs a solution of the model");
    }
    // The solution goes with the change, so fix from a copy of it.
    std::vector<double> values = *x;
    m.changes.lose();  // fixed here, not through the update
    fix_at(m, values);
    m.discard_results();
    return 0;
  });
}

}  // extern "C"
