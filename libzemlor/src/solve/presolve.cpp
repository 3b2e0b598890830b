// The presolved model: the updated LP or MIP presolved by the first engine
// that hands its presolved problem back (solve::presolve), read back into a
// new model. The source is untouched.
#include <cmath>
#include <memory>
#include <new>

#include "engine.h"
#include "entry.h"
#include "model.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor {
namespace {

// Empty text when the model has a presolved form here, else why not.
std::string why_not_presolved(const Model& m) {
  if (!m.q.empty() || m.st(Kind::QConstr).updated > 0 || m.st(Kind::SOS).updated > 0 ||
      m.st(Kind::GenConstr).updated > 0 || !m.pwl.empty() || m.objectives.size() > 1) {
    return "Presolve is available for linear models (LP and MIP) with one objective only";
  }
  for (int j = 0; j < m.st(Kind::Var).updated; ++j) {
    if ((m.vtype[j] == 'S' || m.vtype[j] == 'N') && m.ub[j] >= kInfinity) {
      return "A semi-continuous or semi-integer variable needs a finite upper bound";
    }
  }
  return {};
}

// Reads the presolved problem (minimised, `sign` -1 for a maximisation) into
// the empty model `d`.
void from_problem(const solve::Problem& a, double offset, double sign, Model& d) {
  d.model_sense = sign < 0 ? -1 : 1;
  d.obj_con = sign * offset;
  const int nv = a.num_cols();
  d.append_vars(nv);
  for (int j = 0; j < nv; ++j) {
    const auto k = static_cast<std::size_t>(j);
    d.lb[j] = solve::from_bound(a.col_lower[k]);
    d.ub[j] = solve::from_bound(a.col_upper[k]);
    d.obj[j] = sign * a.col_cost[k];
    switch (a.integrality[k]) {
      case solve::kInteger:
        d.vtype[j] = 'I';
        break;
      case solve::kSemiContinuous:
        d.vtype[j] = 'S';
        break;
      case solve::kSemiInteger:
        d.vtype[j] = 'N';
        break;
      default:
        break;
    }
  }
  for (int i = 0; i < a.num_rows(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    Row row;
    for (int e = a.row_start[k]; e < a.row_start[k + 1]; ++e) {
      row.ind.push_back(a.row_index[static_cast<std::size_t>(e)]);
      row.val.push_back(a.row_value[static_cast<std::size_t>(e)]);
    }
    normalise_terms(row.ind, row.val);
    const double lo = solve::from_bound(a.row_lower[k]);
    const double up = solve::from_bound(a.row_upper[k]);
    if (lo == up) {
      d.append_row(std::move(row), '=', lo);
    } else if (lo <= -kInfinity) {
      d.append_row(std::move(row), '<', up);
    } else if (up >= kInfinity) {
      d.append_row(std::move(row), '>', lo);
    } else {
      // A ranged row takes a range variable, as ZMRaddrangeconstr does.
      int r = d.append_row(std::move(row), '=', 0.0);
      d.pending_ranges.push_back({r, lo, up});
    }
  }
}

}  // namespace
}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRpresolvemodel(ZMRmodel* handle, ZMRmodel** presolvedP) {
  trace::record("ZMRpresolvemodel");
  int code = 0;
  CallLock lock;
  Model* m = lookup_source(handle, presolvedP, code, lock);
  if (m == nullptr) return code;
  try {
    std::string error = why_not_presolved(*m);
    if (!error.empty()) return m->fail_with_parent(ZMR_ERROR_NOT_SUPPORTED, error);
    solve::Built built;
    if ((code = solve::build_data(*m, m->env(), built, error)) != 0) return m->fail_with_parent(code, error);
    solve::Problem out;
    double offset = 0.0;
    if ((code = solve::presolve(built, out, offset, error)) != 0) return m->fail_with_parent(code, error);
    ZMRmodel* shell = make_model(m->env(), m->parent_env);
    Model& d = *shell->model;
    d.model_name = m->model_name;
    from_problem(out, offset, built.sign, d);
    if ((code = d.update()) != 0) {
      std::string text = d.last_error;
      registry::retire(shell);
      return m->fail_with_parent(code, text);
    }
    *presolvedP = shell;
    return 0;
  } catch (const std::bad_alloc&) {
    return m->fail_with_parent(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

}  // extern "C"
