// The neutral problem every engine loads: the model's columns and rows in our
// own indices, then what the reformulations appended, with the features that
// decide which engine solves it. Nothing here comes from an engine's headers.
#pragma once

#include <bitset>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model.h"

namespace libzemlor::solve {

// An infinite bound inside a built problem. The library's 1e100 maps onto it
// at build: the reformulations compute with bounds (big-M products, sums of
// ranges), and only a true infinity stays infinite through that arithmetic.
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The engines' own infinity (HiGHS's and SCIP's): a bound of this size
// means no bound to both, so the build makes it infinite here already,
// and the reformulations and every engine see the same model. Any other
// value of this size has no meaning to them and is refused at build.
inline constexpr double kEngineInfinity = 1e20;

// Costs and coefficients well below that infinity already defeat the
// engines: SCIP's presolve loops past its time limit on a coefficient of
// 1e19, and a cost of -9.99e19 was answered OPTIMAL with the wrong sign and
// size. From here on a cost or a coefficient is refused at build like one
// at the infinity. Below it a cost is solved right by both; a matrix value
// far from the others is not, from some 1e9 on (an optimum held only by a
// column off its bound by less than the tolerances, an infeasible verdict
// on a feasible model): the proof step checks each LP and MIP optimum on
// such a matrix (check_linear_run in qp_proof.cpp).
inline constexpr double kLargestCoefficient = 1e18;

// A quadratic term of 9.5e15 was answered OPTIMAL at a wrong value by SCIP
// on a two-variable MIP (HiGHS refuses those from 1e15 itself and hands
// them to SCIP), which solves them right up to 9e15: refused from here,
// with a margin.
inline constexpr double kLargestQuadratic = 5e15;

// Finite bounds and right-hand sides from here on were answered wrong by
// SCIP (OPTIMAL at a worse objective) and, in MIPs, by HiGHS: SCIP gets them
// as none, and so does HiGHS in a MIP, each answer checked against them
// (huge_sides.h).
inline constexpr double kHugeSide = 1e15;

inline double to_bound(double v) {
  if (v >= kEngineInfinity) return kInf;
  if (v <= -kEngineInfinity) return -kInf;
  return v;
}
inline double from_bound(double v) {
  if (v >= kInf) return kInfinity;
  if (v <= -kInf) return -kInfinity;
  return v;
}

// Column types of a built problem.
enum ColType : int {
  kContinuous = 0,
  kInteger = 1,
  kSemiContinuous = 2,
  kSemiInteger = 3,
};

// The identities of a built problem's columns and rows, in three ranges
// that keep the built order increasing: a model element's own identity
// (its serial in the store), then an element a reformulation appended (by
// its place among the appended ones, so that an unchanged reformulation
// lines up), then one added after the build (a lazy row, by its index).
inline constexpr std::uint64_t kDerivedId = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kAppendedId = std::uint64_t{1} << 63;

// A problem assembled row by row. The first columns are the model's
// variables and the first rows its linear constraints; the reformulations
// append their own columns and rows after them.
struct Problem {
  std::vector<double> col_lower, col_upper, col_cost;
  std::vector<int> integrality;
  std::vector<double> row_lower, row_upper;
  std::vector<int> row_start{0};
  std::vector<int> row_index;
  std::vector<double> row_value;
  // The identity of each column and row (kDerivedId above), set when the
  // build ends; a problem whose identities do not cover it (one assembled
  // by other means) is never lined up with another, only loaded afresh.
  std::vector<std::uint64_t> col_id, row_id;

  int num_cols() const { return static_cast<int>(col_lower.size()); }
  int num_rows() const { return static_cast<int>(row_lower.size()); }

  int add_col(double lower, double upper, double cost, int type);
  int add_binary() { return add_col(0.0, 1.0, 0.0, kInteger); }
  void add_row(double lower, double upper, const std::vector<int>& ind, const std::vector<double>& val);
  // A row in the model's terms (sense '<', '>' or '=', the library's infinity).
  void add_sense_row(char sense, double rhs, const std::vector<int>& ind, const std::vector<double>& val);
};

// What a model asks of an engine beyond LP, MILP and convex continuous QP:
// one per row of tables/engines.def, which says who serves it.
enum class Feature : int {
#define ZMR_ENGINE_ROUTE(feature, engines, condition, code, text) feature,
#include "engines.def"
  Count
};
inline constexpr int kFeatureCount = static_cast<int>(Feature::Count);

// Everything one solve needs: the problem and how to map its answer back.
struct Built {
  Problem problem;
  std::vector<QTerm> q;  // quadratic objective terms, already in solve sense
  double offset = 0.0;
  int num_vars = 0;     // model variables: the first columns
  int num_constrs = 0;  // model linear constraints: the first rows
  // Row of each quadratic constraint that has no quadratic terms.
  std::vector<int> qconstr_row;
  // The objective is minimised; a maximisation is negated (sign -1).
  double sign = 1.0;
  bool is_mip = false;        // integer columns of the user or of a reformulation
  bool user_mip = false;      // the model itself is a MIP (duals never apply)
  bool approximated = false;  // function constraints were approximated
  // The routing features the model has, with the element that first showed
  // each (for the refusal text).
  std::bitset<kFeatureCount> features;
  // By feature, sized at the first need(): a problem is built (and moved)
  // with every solve, and most have no feature to tell of.
  std::vector<std::string> feature_detail;
  // Function constraints (FuncNonlinear 1) and NORM 2 left out of the
  // problem, for an engine that adds them as exact expressions.
  std::vector<int> exact_genconstrs;
  // SOS constraints and indicator constraints (general constraint numbers)
  // whose variables lack the finite bounds a MILP form needs, left out of
  // the problem for an engine that takes them as they are.
  std::vector<int> native_sos;
  std::vector<int> native_indicators;
  // Piecewise-linear relations in the logarithmic form that an engine with
  // SOS2 constraints takes as their weights under one SOS2 instead: the
  // weights' columns, and the binaries and rows of the Gray code, which such
  // an engine leaves out. Only functions without jumps: an SOS2 over the
  // two points of a jump would admit its vertical step.
  struct PwlSos2 {
    int first_weight = 0, weights = 0;
    int first_binary = 0, binaries = 0;
    int first_row = 0, rows = 0;
  };
  std::vector<PwlSos2> pwl_sos2;
  // Each piecewise-linear objective: the model variable and the column of
  // the problem that bears its cost.
  struct PwlObjective {
    int var = 0, column = 0;
  };
  std::vector<PwlObjective> pwl_objectives;
  // The model data the problem was built from, which an engine that takes
  // constraints as they are (those above, quadratic constraints) reads; it
  // outlives every solve of the problem.
  const ModelData* source = nullptr;
  // A copy of what an engine takes from `source` as it is, made at the
  // build: `source` moves on with the model, so that only this record says
  // what an engine that kept the problem holds, and a delta is refused
  // where it differs. Empty for a model without such constraints.
  struct Native {
    // Quadratic constraints with quadratic terms (by number).
    std::vector<std::pair<int, QConstr>> qconstrs;
    // Those of native_sos, then of native_indicators and exact_genconstrs,
    // in their order.
    std::vector<SOS> sos;
    std::vector<GenConstr> genconstrs;
  };
  Native native;

  void need(Feature f, const std::string& detail = std::string()) {
    const auto i = static_cast<std::size_t>(f);
    if (!features.test(i)) {
      if (feature_detail.size() <= i) feature_detail.resize(kFeatureCount);
      feature_detail[i] = detail;
    }
    features.set(i);
  }
  bool has(Feature f) const { return features.test(static_cast<std::size_t>(f)); }
  // The element that first showed `f`; empty when none did.
  const std::string& detail(Feature f) const {
    static const std::string none;
    const auto i = static_cast<std::size_t>(f);
    return i < feature_detail.size() ? feature_detail[i] : none;
  }
};

}  // namespace libzemlor::solve
