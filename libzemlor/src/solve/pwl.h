// Piecewise-linear relations y = f(x) as rows and columns of the problem
// built for one solve: PWL constraints, PWL objectives and the pieces of
// approximated function constraints all end here.
//
// A relation whose y is only a cost that the solve pushes towards f (f
// convex where y is minimised, concave where it is maximised) is exact as
// an LP: y is bounded by f from the right side only, by one row per segment
// (y beyond the segment's line) and no integers. That holds at an optimum
// only, so it is used where every reported solution is one (no integer
// columns in the problem, HiGHS) and where nothing else reads y. Everything
// else gets the logarithmic MILP form: a weight per point and a binary per
// bit of a Gray code over the pieces, so a branch halves the pieces left;
// its size grows with the points times the logarithm of their number. Both
// forms keep only the points x's bounds reach, and for a function without
// jumps the MILP form is recorded in the problem (Built::pwl_sos2) so that
// an engine with SOS2 constraints (SCIP) can take the weights under one
// SOS2 instead of the code.
#pragma once

#include <string>
#include <vector>

#include "model.h"
#include "solve.h"

namespace libzemlor::reform {

// y = f(x) through (xs[k], ys[k]) with x non-decreasing; beyond the points
// f goes on along its end segments. At an x shared by two points (a jump)
// y takes one of the two values.
struct PwlRelation {
  int x = -1;
  int y = -1;
  std::vector<double> xs, ys;
  // y is a column made for a PWL objective: its cost is its only use, in
  // every kind of model.
  bool objective = false;
  // The refusal when the MILP form needs a bound of x that is infinite.
  std::string unbounded_refusal;
};

// Appends every relation to the problem, once all other rows and columns
// are there (the choice of form looks at them). 0, or
// ZMR_ERROR_NOT_SUPPORTED with the text in `error`.
int append_pwl(const ModelData& m, solve::Built& b, std::vector<PwlRelation>& relations, std::string& error);

// The part of the objective that the piecewise-linear objectives make at a
// solution `x` of the problem (all its columns), in the model's sense.
double pwl_objective_value(const ModelData& m, const solve::Built& b, const std::vector<double>& x);

}  // namespace libzemlor::reform
