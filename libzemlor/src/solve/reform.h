// Reformulations of what HiGHS lacks as MILP rows and columns: SOS, the
// general constraints, function constraints (piecewise-linear
// approximation) and piecewise-linear objectives. Big-M values come from
// finite bounds; where a needed bound is infinite the model is refused,
// except for SOS and indicator constraints, which are then left to an engine
// that takes them as they are.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model.h"
#include "solve.h"

namespace libzemlor::reform {

// Appends the MILP form of every SOS, general constraint and PWL objective of
// the updated model to `built`. 0, or an error code with the text in `error`.
int append(const ModelData& model, const Env& env, solve::Built& built, std::string& error);

// The members of an SOS constraint in the order of their weights (equal
// weights keep the order they were given in).
std::vector<int> sos_members(const SOS& sos);

// y = f(x) of a function constraint (POLY, EXP to TAN), or an empty function
// for the other kinds of general constraint.
std::function<double(double)> function_of(const GenConstr& gc);

}  // namespace libzemlor::reform
