// The proof behind any engine's answer to a continuous convex QP, a step
// of every solve after the engine's run: a point that holds every row and
// bound with duals that make it optimal, or a direction of unbounded
// descent without curvature. An answer that proves nothing is first
// repaired from its point by the library itself, and otherwise reported
// as unsettled (NUMERIC, which the core may hand to another engine),
// never passed on as it came.
#pragma once

#include <string>
#include <vector>

#include "engine.h"

namespace libzemlor::solve {

// Whether the answers of `built` are proved: a continuous problem with a
// convex quadratic objective whose rows and bounds are all in its problem
// (no quadratic or nonlinear constraint left to an engine).
bool proof_applies(const Built& built);

// True on this thread while a proof runs solves of its own: those are not
// proved again, and a test's count of engine runs leaves them out.
bool proving_now();

// The proof step of a finished run of `engine`: its answer (Engine::answer)
// held to prove(), and the verdict handed back (Engine::settle). A run the
// engine stopped at its own cap unproved runs on without it (run_on) where
// no other engine can take the model. Where the proof does not apply (an
// LP, a MIP), an optimum is held to its point instead: one that breaks a
// row or bound beyond the tolerances, or on a matrix of values far apart
// holds its rows only through columns off their bounds or integrality
// within them, or whose LP duals do not prove it, is settled NUMERIC. 0,
// or the error code of that run with its text in `error`.
int prove_run(Engine& engine, Session& session, const Built& built, const ParamValues& params,
              std::string& error);

// The status an answer proves. OPTIMAL needs no more than the optimality
// conditions at its point (with its duals, or those of the first-order LP
// at the point): a point that meets them proves the QP bounded. The LP of
// the directions of descent runs only where an answer of unboundedness
// needs its proof, where a run stopped at its cap, and where nothing else
// settled the answer.
Verdict prove(Session& session, const Built& built, const ParamValues& params, const QpAnswer& answer);

// Whether x (which holds the model) with the minimised objective
// `objective` is optimal: by the row duals `y` when given, or else by
// those of an LP of the objective's gradient at x over the same rows and
// bounds, kept in `own` (with `by_own` set, when given). Otherwise why in
// `why`.
bool point_proved(Session& session, const Built& built, const ParamValues& params,
                  const std::vector<double>& x, const std::vector<double>* y, double objective,
                  std::vector<double>& own, std::string& why, bool* by_own = nullptr);

// Whether x, or a point that Newton steps on its active set reach from it
// (in `x` then), is proved optimal by point_proved, with its minimised
// objective and the duals that prove it: the steps settle a point whose
// face is right but whose place on it is not (a QP solver's reduced cost
// of 1e-3 on a free column), and one held at a bound whose multiplier has
// the wrong sign, which they release (an optimum within the feasibility
// tolerance of the bound the solver stopped at).
bool polished_proved(Session& session, const Built& built, const ParamValues& params, std::vector<double>& x,
                     double& objective, std::vector<double>& own);

// Whether the QP is proved unbounded: a direction of the feasible set
// lowers the objective without bound (the direction LP) and the model has
// a point (`has_point`, or else an LP of its rows finds one).
bool unbounded_proved(Session& session, const Built& built, const ParamValues& params, bool has_point);

// An engine's report in the model's terms with the verdict's point in
// place of the run's where the verdict has one (none where it breaks the
// model), and an optimum's bound.
void report_verdict(const Built& built, const Verdict& verdict, RunReport& out);

// The duals of a report in the model's terms from the row duals y that
// prove the built point x: Pi, QCPi, and RC = c + Hx - A'y.
void report_duals(const Built& built, const std::vector<double>& x, const std::vector<double>& y,
                  RunReport& out);

}  // namespace libzemlor::solve
