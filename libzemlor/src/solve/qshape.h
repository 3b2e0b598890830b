// The shape of a quadratic constraint: whether it is convex, a second-order
// cone (rotated or not) or neither. The routing reads it (a constraint that
// is none of these needs NonConvex 2), and an engine that solves cones
// exactly takes their norm form from it.
#pragma once

#include <vector>

#include "model.h"

namespace libzemlor::solve {

enum class QShape {
  Linear,     // no quadratic terms: a linear row
  Convex,     // a convex feasible set in quadratic form
  Cone,       // sum a_i x_i^2 <= b t^2 with t >= 0
  Rotated,    // sum a_i x_i^2 <= c y z with y, z >= 0
  Nonconvex,  // anything else, equalities included
};

// A second-order cone read off a quadratic constraint, for the norm form
// sqrt(sum w_k * (x_k [- x2_k])^2) <= sum s_k * t_k, which is solved exactly
// where the squared form loses precision at the apex.
struct ConeForm {
  std::vector<int> x, x2;  // x2[k] = -1: a plain square
  std::vector<double> w;
  std::vector<int> t;
  std::vector<double> s;
};

QShape qconstr_shape(const QConstr& qc, const ModelData& m, ConeForm* cone = nullptr);

}  // namespace libzemlor::solve
