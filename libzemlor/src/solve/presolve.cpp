// The presolved model: HiGHS presolve of the updated LP or MIP, read back
// into a new model. The source is untouched. HiGHS is reached through its C
// interface, which does not depend on the C++ library's string ABI.
#include <cmath>
#include <memory>
#include <new>

#include "entry.h"
#include "interfaces/highs_c_api.h"
#include "model.h"
#include "trace.h"

namespace libzemlor {
namespace {

struct HighsDeleter {
  void operator()(void* highs) const { Highs_destroy(highs); }
};
using HighsPtr = std::unique_ptr<void, HighsDeleter>;

// The model in HiGHS's row-wise arrays, minimised (`sign` -1 for a
// maximisation), with infinite values as HiGHS's infinity.
struct Arrays {
  HighsInt num_col = 0, num_row = 0;
  double offset = 0.0;
  std::vector<double> cost, col_lower, col_upper, row_lower, row_upper, value;
  std::vector<HighsInt> start{0}, index, integrality;
};

// Empty text on success, else why the model has no such form here.
std::string to_arrays(const Model& m, double sign, double inf, Arrays& a) {
  if (!m.q.empty() || m.st(Kind::QConstr).updated > 0 || m.st(Kind::SOS).updated > 0 ||
      m.st(Kind::GenConstr).updated > 0 || !m.pwl.empty() || m.objectives.size() > 1) {
    return "Presolve is available for linear models (LP and MIP) with one objective only";
  }
  auto to_highs = [inf](double v) { return v >= kInfinity ? inf : v <= -kInfinity ? -inf : v; };
  const int nv = m.st(Kind::Var).updated;
  const int nc = m.st(Kind::Constr).updated;
  a.num_col = nv;
  a.num_row = nc;
  a.offset = sign * m.obj_con;
  for (int j = 0; j < nv; ++j) {
    double lb = m.lb[j], ub = m.ub[j];
    HighsInt type = kHighsVarTypeContinuous;
    switch (m.vtype[j]) {
      case 'B':
        lb = std::max(lb, 0.0);
        ub = std::min(ub, 1.0);
        type = kHighsVarTypeInteger;
        break;
      case 'I':
        type = kHighsVarTypeInteger;
        break;
      case 'S':
        type = kHighsVarTypeSemiContinuous;
        break;
      case 'N':
        type = kHighsVarTypeSemiInteger;
        break;
      default:
        break;
    }
    if ((m.vtype[j] == 'S' || m.vtype[j] == 'N') && ub >= kInfinity) {
      return "A semi-continuous or semi-integer variable needs a finite upper bound";
    }
    a.integrality.push_back(type);
    a.cost.push_back(sign * m.obj[j]);
    a.col_lower.push_back(to_highs(lb));
    a.col_upper.push_back(to_highs(ub));
  }
  for (int i = 0; i < nc; ++i) {
    const StoredRow& row = m.rows[i];
    a.index.insert(a.index.end(), row.ind.begin(), row.ind.end());
    a.value.insert(a.value.end(), row.val.begin(), row.val.end());
    a.start.push_back(static_cast<HighsInt>(a.index.size()));
    const double rhs = to_highs(m.rhs[i]);
    a.row_lower.push_back(m.sense[i] == '<' ? -inf : rhs);
    a.row_upper.push_back(m.sense[i] == '>' ? inf : rhs);
  }
  return {};
}

// Reads the presolved arrays into the empty model `d`.
void from_arrays(const Arrays& a, double sign, double inf, Model& d) {
  auto from_highs = [inf](double v) { return v >= inf ? kInfinity : v <= -inf ? -kInfinity : v; };
  d.model_sense = sign < 0 ? -1 : 1;
  d.obj_con = sign * a.offset;
  const int nv = static_cast<int>(a.num_col);
  d.append_vars(nv);
  for (int j = 0; j < nv; ++j) {
    d.lb[j] = from_highs(a.col_lower[j]);
    d.ub[j] = from_highs(a.col_upper[j]);
    d.obj[j] = sign * a.cost[j];
    switch (a.integrality[j]) {
      case kHighsVarTypeInteger:
        d.vtype[j] = 'I';
        break;
      case kHighsVarTypeSemiContinuous:
        d.vtype[j] = 'S';
        break;
      case kHighsVarTypeSemiInteger:
        d.vtype[j] = 'N';
        break;
      default:
        break;
    }
  }
  for (HighsInt i = 0; i < a.num_row; ++i) {
    Row row;
    for (HighsInt k = a.start[i]; k < a.start[i + 1]; ++k) {
      row.ind.push_back(static_cast<int>(a.index[k]));
      row.val.push_back(a.value[k]);
    }
    normalise_terms(row.ind, row.val);
    const double lo = from_highs(a.row_lower[i]);
    const double up = from_highs(a.row_upper[i]);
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
    HighsPtr highs(Highs_create());
    if (!highs) return m->fail_with_parent(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
    Highs_setBoolOptionValue(highs.get(), "output_flag", 0);
    const double inf = Highs_getInfinity(highs.get());
    const double sign = m->model_sense == -1 ? -1.0 : 1.0;
    Arrays in;
    std::string why = to_arrays(*m, sign, inf, in);
    if (!why.empty()) return m->fail_with_parent(ZMR_ERROR_NOT_SUPPORTED, why);
    HighsInt status =
        Highs_passMip(highs.get(), in.num_col, in.num_row, static_cast<HighsInt>(in.index.size()),
                      kHighsMatrixFormatRowwise, kHighsObjSenseMinimize, in.offset, in.cost.data(),
                      in.col_lower.data(), in.col_upper.data(), in.row_lower.data(), in.row_upper.data(),
                      in.start.data(), in.index.data(), in.value.data(), in.integrality.data());
    if (status != kHighsStatusError) status = Highs_presolve(highs.get());
    const HighsInt model_status = Highs_getModelStatus(highs.get());
    if (model_status == kHighsModelStatusInfeasible ||
        model_status == kHighsModelStatusUnboundedOrInfeasible ||
        model_status == kHighsModelStatusUnbounded) {
      return m->fail_with_parent(ZMR_ERROR_NOT_SUPPORTED, "Presolve found the model infeasible or unbounded");
    }
    if (status == kHighsStatusError) {
      return m->fail_with_parent(ZMR_ERROR_NOT_SUPPORTED, "HiGHS could not presolve the model");
    }
    Arrays out;
    out.num_col = Highs_getPresolvedNumCol(highs.get());
    out.num_row = Highs_getPresolvedNumRow(highs.get());
    const HighsInt nnz = Highs_getPresolvedNumNz(highs.get());
    out.cost.resize(static_cast<std::size_t>(out.num_col));
    out.col_lower.resize(out.cost.size());
    out.col_upper.resize(out.cost.size());
    out.integrality.resize(out.cost.size());
    out.row_lower.resize(static_cast<std::size_t>(out.num_row));
    out.row_upper.resize(out.row_lower.size());
    out.start.resize(out.row_lower.size() + 1);
    out.index.resize(static_cast<std::size_t>(nnz));
    out.value.resize(out.index.size());
    HighsInt num_col = 0, num_row = 0, num_nz = 0, sense = 0;
    // HiGHS writes one start per row; the end of the last row is nnz.
    status = Highs_getPresolvedLp(highs.get(), kHighsMatrixFormatRowwise, &num_col, &num_row, &num_nz, &sense,
                                  &out.offset, out.cost.data(), out.col_lower.data(), out.col_upper.data(),
                                  out.row_lower.data(), out.row_upper.data(), out.start.data(),
                                  out.index.data(), out.value.data(), out.integrality.data());
    if (status == kHighsStatusError) {
      return m->fail_with_parent(ZMR_ERROR_NOT_SUPPORTED, "HiGHS could not return the presolved model");
    }
    out.start[out.row_lower.size()] = nnz;
    ZMRmodel* shell = make_model(m->env(), m->parent_env);
    Model& d = *shell->model;
    d.model_name = m->model_name;
    from_arrays(out, sign, inf, d);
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
