// Finite bounds and right-hand sides of kHugeSide or more in size, which an
// engine may get as none (SCIP on every model, HiGHS on a MIP) where it
// answers such values wrong: the sides so dropped, the check of a point
// against their real values, and the refusal of an answer that depends on
// one. An optimum of the relaxation that holds them all is the model's
// optimum, and an infeasible relaxation makes the model infeasible;
// anything else is refused.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "solve.h"

namespace libzemlor::solve {

// A side an engine got as none: a bound of a built column, a side of a
// built row or of a quadratic constraint (by its number in the model).
struct DroppedSide {
  enum Kind : char { Column, Row, QConstr } kind;
  int index;
  bool lower;  // a lower bound or `>=` side
  double value;
};

// Whether `v` is finite to the library but huge to the engines.
inline bool huge_side(double v) { return std::fabs(v) >= kHugeSide && std::fabs(v) < kInf; }

// The first side of `dropped` that the point (value(j): column j's value)
// breaks by more than `tol` (plus rounding at its size), or nullptr; the
// activities are summed in long double.
const DroppedSide* broken_side(const std::vector<DroppedSide>& dropped, const Built& b,
                               const std::function<long double(int)>& value, double tol);

// The huge sides of the built problem's columns and rows, as a MIP's
// engine without them gets them (highs_side).
std::vector<DroppedSide> huge_sides(const Built& b);

// Each engine's limit, as its refusals state it.
inline constexpr const char* kScipHugeLimit =
    "SCIP solves a bound or right-hand side of 1e15 or more in size only as no bound, ";
inline constexpr const char* kHighsHugeLimit =
    "HiGHS solves a MIP's bound or right-hand side of 1e15 or more in size only as no bound, ";

// The refusal of a model whose answer depends on a side its engine got as
// none: the element, its value and the engine's `limit`, then `why`.
std::string huge_side_refusal(const DroppedSide& d, const Built& b, const char* limit,
                              const std::string& why);

}  // namespace libzemlor::solve
