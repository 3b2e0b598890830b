// The proof behind an engine's answer to a continuous convex QP: a point
// that holds every row and bound with duals that make it optimal, or a
// direction of unbounded descent without curvature. An answer that proves
// nothing is reported as unsettled, never passed on as it came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"

namespace libzemlor::solve {

// What an engine's run of a continuous QP answered, in the built problem's
// minimised terms: its status mapped to the library's, a value for each
// column, and for each row the multiplier y of c + Hx - A'y - z = 0 (z the
// reduced costs of the columns). nullptr: the run left none.
struct QpAnswer {
  int status = 0;
  const std::vector<double>* x = nullptr;
  const std::vector<double>* row_dual = nullptr;
  double objective = 0.0;
};

// The checks of one solve of a continuous QP, before and after its run.
// Each check reads the problem once (linear in its size); an LP, on the
// engine the routing picks for one, is solved only where a model's columns
// allow a descent at all (the direction of descent, once per change of its
// costs, rows or Hessian), where an answer gives a verdict of infeasibility
// (a point of the rows) and where a point comes without duals that prove it
// (the linearisation at the point).
class QpProof {
 public:
  // Whether the answers of `built` are checked: a continuous problem with
  // a quadratic objective.
  static bool applies(const Built& built);

  // Before the run: looks for a direction along which the objective falls
  // without bound. True when the model is settled by it without a run,
  // with its status (UNBOUNDED, INFEASIBLE, or INF_OR_UNBD when whether a
  // point exists is not known) in `status`, said in the session's log.
  bool before_run(Session& session, const Built& built, const ParamValues& params, int& status);

  // After the run: the status the answer proves. An answer that proves
  // nothing is NUMERIC, with why in `why`; `keep_point` is false when the
  // run's point breaks a row or bound and must not be reported.
  int after_run(Session& session, const Built& built, const ParamValues& params, const QpAnswer& answer,
                bool& keep_point, std::string& why);

  // Row duals that after_run found itself and proved optimal for the
  // point (the engine's did not prove it); empty when the engine's stand.
  const std::vector<double>& own_duals() const { return own_duals_; }

 private:
  enum class Descent { kNone, kFound, kUnknown };
  // Whether the answer's point (which holds the model) is optimal: by the
  // engine's duals, or else by those of an LP of the objective's gradient
  // at the point over the same rows and bounds (kept in own_duals_).
  bool point_proved(Session& session, const Built& built, const ParamValues& params, const QpAnswer& answer,
                    std::string& why);
  std::vector<double> own_duals_;
  std::string unproved_;  // why a verdict's point was not proved, unused
  // Solves the direction LP on the quiet session with `params` (those of
  // an inner LP): true when it found a direction of descent (descent_ kFound), false otherwise (kNone: none
  // exists; kUnknown: the LP did not tell).
  bool find_descent(Session& quiet, const Built& built, const ParamValues& params);
  Descent descent_ = Descent::kUnknown;
  // The fingerprint of the problem descent_ was found for.
  std::uint64_t key_ = 0;
  bool has_key_ = false;
};

// Whether x (a value per built column) holds every bound and row of
// `built` within `tol`, scaled by each row's largest term; otherwise the
// worst breach in `why`.
bool qp_point_holds(const Built& built, const std::vector<double>& x, double tol, std::string& why);

// The reduced costs c + Hx - A'y of the columns at x with the row duals y.
std::vector<double> qp_reduced_costs(const Built& built, const std::vector<double>& x,
                                     const std::vector<double>& y);

// Whether x with the row duals y is optimal for `built` (stationarity of
// the Lagrangian, the signs of the duals, complementarity) within `tol`,
// scaled by the terms of each condition, and its objective is `objective`;
// otherwise why in `why`. The point's feasibility is qp_point_holds's.
bool qp_duals_prove(const Built& built, const std::vector<double>& x, const std::vector<double>& y,
                    double objective, double primal_tol, double tol, std::string& why);

}  // namespace libzemlor::solve
