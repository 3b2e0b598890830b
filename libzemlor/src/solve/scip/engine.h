// The SCIP engine as the solving layer sees it: the shape of a quadratic
// constraint (which decides the routing) and whether it can be loaded. The
// engine itself is made by solve::make_scip_engine (solve/engine.h).
#pragma once

#include <string>
#include <vector>

#include "model.h"
#include "solve.h"

namespace libzemlor::scip {

enum class QShape {
  Linear,     // no quadratic terms: a HiGHS row
  Convex,     // a convex feasible set in quadratic form
  Cone,       // sum a_i x_i^2 <= b t^2 with t >= 0
  Rotated,    // sum a_i x_i^2 <= c y z with y, z >= 0
  Nonconvex,  // anything else, equalities included
};

// A second-order cone read off a quadratic constraint, for the norm form
// sqrt(sum w_k * (x_k [- x2_k])^2) <= sum s_k * t_k, which SCIP solves
// exactly where the squared form loses precision at the apex.
struct ConeForm {
  std::vector<int> x, x2;  // x2[k] = -1: a plain square
  std::vector<double> w;
  std::vector<int> t;
  std::vector<double> s;
};

QShape qconstr_shape(const QConstr& qc, const ModelData& m, ConeForm* cone = nullptr);

// True when the engine can be used now; otherwise the reason in `why`.
bool available(std::string& why);

}  // namespace libzemlor::scip
