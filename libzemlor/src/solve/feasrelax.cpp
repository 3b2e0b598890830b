// The feasibility relaxation in place: violation variables (and, for bounds,
// the rows that carry them) appended after every existing object, and the
// penalty objective in place of the model's own.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "attr_table.h"
#include "entry.h"
#include "model.h"
#include "trace.h"

namespace libzemlor {
namespace {

// A penalised item: its price and the variable the price is charged on (the
// violation itself, or for a cardinality penalty the binary that allows it).
struct Penalty {
  int var;
  double weight;
};

int check_penalties(Model& m, const double* pen, int n, const char* what) {
  if (pen == nullptr) return 0;
  for (int k = 0; k < n; ++k) {
    if (std::isnan(pen[k]) || pen[k] < 0.0) {
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT,
                    std::string("Invalid ") + what + " penalty (NaN or negative)");
    }
  }
  return 0;
}

bool relaxable(const double* pen, int k) { return pen != nullptr && pen[k] < kInfinity; }

class Relaxation {
 public:
  Relaxation(Model& m, int kind) : m_(m), kind_(kind) {}

  // A new violation variable v >= 0 priced at `weight`. A cardinality
  // penalty adds a binary z with z = 0 => v <= 0 and charges z instead;
  // there `most`, the largest violation any point can need, bounds v so
  // that the indicator has a finite big-M (infinite: none is known).
  int violation(double weight, double most = kInfinity) {
    int v = m_.append_vars(1);
    if (kind_ == ZMR_FEASRELAX_CARDINALITY && most < kInfinity) m_.ub[v] = std::max(most, 0.0);
    if (kind_ != ZMR_FEASRELAX_CARDINALITY) {
      penalties_.push_back({v, weight});
      return v;
    }
    int z = m_.append_vars(1);
    m_.ub[z] = 1.0;
    m_.vtype[z] = 'B';
    GenConstr gc;
    gc.type = ZMR_GENCONSTR_INDICATOR;
    gc.x = z;
    gc.binval = 0;
    gc.vars = {v};
    gc.coefs = {1.0};
    gc.sense = '<';
    append_genconstr(m_, std::move(gc), nullptr);
    penalties_.push_back({z, weight});
    return v;
  }

  // The penalty as an objective: linear, quadratic (w v^2) or cardinality.
  void set_objective() {
    std::fill(m_.obj.begin(), m_.obj.end(), 0.0);
    m_.q.clear();
    m_.obj_con = 0.0;
    m_.pwl.clear();
    m_.objectives.resize(1);
    m_.model_sense = 1;
    for (const Penalty& p : penalties_) {
      if (kind_ == ZMR_FEASRELAX_QUADRATIC) {
        if (p.weight != 0.0) m_.q.push_back(QTerm{p.var, p.var, p.weight});
      } else {
        m_.obj[p.var] = p.weight;
      }
    }
  }

  // The penalty bounded by `bound`: a linear row, or for the quadratic
  // penalty a quadratic constraint.
  void bound_penalty(double bound) {
    if (kind_ != ZMR_FEASRELAX_QUADRATIC) {
      Row row;
      for (const Penalty& p : penalties_) {
        if (p.weight == 0.0) continue;
        row.ind.push_back(p.var);
        row.val.push_back(p.weight);
      }
      m_.append_row(std::move(row), '<', bound);
      return;
    }
    QConstr qc;
    for (const Penalty& p : penalties_) {
      if (p.weight != 0.0) qc.q.push_back(QTerm{p.var, p.var, p.weight});
    }
    qc.sense = '<';
    qc.rhs = bound;
    append_qconstr(m_, std::move(qc), nullptr);
  }

 private:
  Model& m_;
  int kind_;
  std::vector<Penalty> penalties_;
};

struct SavedObjective {
  std::vector<double> obj;
  std::vector<QTerm> q;
  double obj_con;
  int model_sense;
  std::map<int, PwlObj> pwl;
  std::vector<Objective> objectives;

  explicit SavedObjective(const Model& m)
      : obj(m.obj),
        q(m.q),
        obj_con(m.obj_con),
        model_sense(m.model_sense),
        pwl(m.pwl),
        objectives(m.objectives) {}

  void restore(Model& m) {
    m.changes.lose();  // written here, not through the update
    std::copy(obj.begin(), obj.end(), m.obj.begin());
    m.q = std::move(q);
    m.obj_con = obj_con;
    m.model_sense = model_sense;
    m.pwl = std::move(pwl);
    m.objectives = std::move(objectives);
  }
};

int check_arguments(Model& m, int relaxobjtype, int minrelax) {
  if (relaxobjtype < 0 || relaxobjtype > 2) {
    return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid relaxation objective type (expected 0, 1 or 2)");
  }
  if (minrelax != 0 && minrelax != 1) {
    return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid minrelax flag (expected 0 or 1)");
  }
  return 0;
}

// The variable bounds as they are once relaxed bounds are lifted, as IEEE
// infinities, so that a product with a small coefficient cannot pass for a
// finite number: the range of a row's activity over them bounds its
// violation.
void lifted_bounds(const Model& m, const double* lbpen, const double* ubpen, std::vector<double>& lo,
                   std::vector<double>& up) {
  const int nv = m.st(Kind::Var).updated;
  const double inf = std::numeric_limits<double>::infinity();
  lo.resize(static_cast<std::size_t>(nv));
  up.resize(static_cast<std::size_t>(nv));
  for (int j = 0; j < nv; ++j) {
    lo[j] = relaxable(lbpen, j) || m.lb[j] <= -kInfinity ? -inf : m.lb[j];
    up[j] = relaxable(ubpen, j) || m.ub[j] >= kInfinity ? inf : m.ub[j];
  }
}

// Each relaxed row takes its violation variables: a'x <= b becomes
// a'x - v <= b, >= takes +v, = takes both.
void relax_rows(Model& m, Relaxation& relax, const double* rhspen, const std::vector<double>& lo,
                const std::vector<double>& up) {
  for (int i = 0; i < m.st(Kind::Constr).updated; ++i) {
    if (!relaxable(rhspen, i)) continue;
    double min_act = 0.0, max_act = 0.0;
    const StoredRow& row = m.rows[i];
    for (std::size_t k = 0; k < row.ind.size(); ++k) {
      const double a = row.val[k];
      const int j = row.ind[k];
      min_act += a > 0 ? a * lo[j] : a * up[j];
      max_act += a > 0 ? a * up[j] : a * lo[j];
    }
    if (m.sense[i] != '>') {
      int v = relax.violation(rhspen[i], std::isfinite(max_act) ? max_act - m.rhs[i] : kInfinity);
      m.rows[i].ind.push_back(v);
      m.rows[i].val.push_back(-1.0);
    }
    if (m.sense[i] != '<') {
      int v = relax.violation(rhspen[i], std::isfinite(min_act) ? m.rhs[i] - min_act : kInfinity);
      m.rows[i].ind.push_back(v);
      m.rows[i].val.push_back(1.0);
    }
  }
}

// A relaxed bound moves into a row: x + v >= lb, x - v <= ub. A binary
// becomes an integer so its type does not reimpose [0, 1].
void relax_bounds(Model& m, Relaxation& relax, const double* lbpen, const double* ubpen) {
  for (int j = 0; j < m.st(Kind::Var).updated; ++j) {
    bool moved = false;
    if (relaxable(lbpen, j) && m.lb[j] > -kInfinity) {
      int v = relax.violation(lbpen[j]);
      m.append_row(Row{{j, v}, {1.0, 1.0}}, '>', m.lb[j]);
      m.lb[j] = -kInfinity;
      moved = true;
    }
    if (relaxable(ubpen, j) && m.ub[j] < kInfinity) {
      int v = relax.violation(ubpen[j]);
      m.append_row(Row{{j, v}, {1.0, -1.0}}, '<', m.ub[j]);
      m.ub[j] = kInfinity;
      moved = true;
    }
    if (moved && m.vtype[j] == 'B') m.vtype[j] = 'I';
  }
}

// The minimal relaxation: the penalty minimised, then the model's own
// objective again with the penalty bounded by its optimum (and a hair of
// slack for the solver's tolerances). Everything is undone (back to
// `untouched`) when the penalty cannot be minimised.
int minimise_penalty(ZMRmodel* handle, Model& m, Relaxation& relax, SavedObjective& original,
                     ModelData& untouched, double& value) {
  int code = ZMRoptimize(handle);
  static const AttrInfo* objval = &attr_info(AttrId::ObjVal);
  auto it = m.results.scalar.find(objval->index);
  if (code == 0 && (m.results.status != ZMR_OPTIMAL || it == m.results.scalar.end())) {
    code = m.fail(ZMR_ERROR_DATA_NOT_AVAILABLE, "The minimal relaxation could not be solved to optimality");
  }
  if (code != 0) {
    static_cast<ModelData&>(m) = std::move(untouched);
    m.changes.lose();
    m.discard_results();
    return code;
  }
  value = it->second;
  original.restore(m);
  relax.bound_penalty(value + 1e-9 * std::max(1.0, std::fabs(value)));
  m.pending = true;
  return m.update();
}

}  // namespace
}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRfeasrelax(ZMRmodel* handle, int relaxobjtype, int minrelax, double* lbpen, double* ubpen,
                         double* rhspen, double* feasobjP) {
  trace::record("ZMRfeasrelax", "%d,%d", relaxobjtype, minrelax);
  return guarded_model(handle, [&](Model& m) -> int {
    int code = 0;
    if ((code = check_arguments(m, relaxobjtype, minrelax)) != 0) return code;
    if ((code = m.update()) != 0) return code;
    if ((code = check_penalties(m, lbpen, m.st(Kind::Var).updated, "lower-bound")) != 0) return code;
    if ((code = check_penalties(m, ubpen, m.st(Kind::Var).updated, "upper-bound")) != 0) return code;
    if ((code = check_penalties(m, rhspen, m.st(Kind::Constr).updated, "constraint")) != 0) return code;
    try {
      // Kept to undo everything if the minimal relaxation cannot be solved.
      ModelData untouched;
      if (minrelax) untouched = static_cast<const ModelData&>(m);
      // The relaxation writes the model's bounds and objective directly.
      m.changes.lose();
      Relaxation relax(m, relaxobjtype);
      std::vector<double> lo, up;
      lifted_bounds(m, lbpen, ubpen, lo, up);
      relax_rows(m, relax, rhspen, lo, up);
      relax_bounds(m, relax, lbpen, ubpen);
      SavedObjective original(m);
      relax.set_objective();
      m.pending = true;
      if ((code = m.update()) != 0) return code;
      m.discard_results();
      double value = 0.0;
      if (minrelax && (code = minimise_penalty(handle, m, relax, original, untouched, value)) != 0)
        return code;
      if (feasobjP != nullptr) *feasobjP = value;
      return 0;
    } catch (const std::bad_alloc&) {
      return m.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
    }
  });
}

}  // extern "C"
