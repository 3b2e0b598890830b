// The HiGHS engine's own pieces, for its folder alone: an instance, the
// problem handed over, options, the run with its callbacks, what a finished
// run left, and its presolve. The rest of the library reaches HiGHS through
// solve/engine.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/highs_c_api.h"
#include "solve.h"
#include "solve/engine.h"
#include "solve/huge_sides.h"

namespace libzemlor::solve {

// The built problem's indices and column types pass to HiGHS as they are.
static_assert(sizeof(HighsInt) == sizeof(int), "HiGHS indices are ints in this build");
static_assert(kContinuous == kHighsVarTypeContinuous && kInteger == kHighsVarTypeInteger &&
                  kSemiContinuous == kHighsVarTypeSemiContinuous && kSemiInteger == kHighsVarTypeSemiInteger,
              "column types match HiGHS's");
// HiGHS's infinity is the built problem's. The engine talks to HiGHS
// through its C interface, all but the scheduler of its workers
// (scheduler.cpp), which uses HiGHS's own task scheduler classes, as the
// HiGHS this library is built and linked with declares them.
inline constexpr double kHighsInf = kInf;

// HighsLogType::kError, the type of HiGHS's error lines at the logging
// callback (the C interface does not name the log types).
inline constexpr int kHighsLogTypeError = 5;

// An estimate of the memory a HiGHS instance holds, and the note that it
// was freed, which gives freed memory back to the system now and then
// (trim.cpp).
std::size_t instance_bytes(void* highs);
void instance_freed(std::size_t bytes);

// Loads HiGHS's extras library (HiPO's) once, with the OpenBLAS under it
// starting no threads of its own (blas.cpp); whether it loaded. Called
// before a run that may use it (run.cpp), or, where HiGHS lacks
// scripts/highs-extras.patch and would load it at its first option check,
// as an instance is made.
bool load_highs_extras();

// Ends a HiGHS instance where HiGHS can end one (trim.cpp): here, or on a
// helper thread inside another HiGHS run's callback (a reset or free from
// there); where no helper thread can be made, by the next instance made or
// ended outside a run. Never throws.
void end_instance(void* highs) noexcept;
// Ends the instances left to later, once outside a run.
void end_late_instances() noexcept;

// One HiGHS instance, destroyed on every path out. In a process forked
// after its creation it is let go instead: the child's copy of HiGHS's state
// (its threads' scheduler above all) cannot be trusted, not even to free it.
class HighsInstance {
 public:
  HighsInstance() : h_((before_create(), Highs_create())) {}
  ~HighsInstance() {
    if (usable()) end_instance(h_);
  }
  HighsInstance(const HighsInstance&) = delete;
  HighsInstance& operator=(const HighsInstance&) = delete;
  void* get() const { return h_; }
  // False in a child forked after the instance was made.
  bool usable() const { return process_.here(); }

 private:
  static void before_create() {
#ifndef ZEMLOR_HIGHS_EXTRAS_PATCH
    load_highs_extras();
#endif
    end_late_instances();
  }

  void* h_;
  ProcessMark process_;
};

// The workers of a HiGHS run (Highs_run, Highs_presolve) on this thread,
// shared with the runs of other threads (scheduler.cpp): made before HiGHS's
// "threads" option is set, kept until the run is over, which readies this
// thread's scheduler for the run and gives workers back at its end.
class HighsRunThreads {
 public:
  // `threads`: the Threads parameter (0: the cores HiGHS finds); -1 takes
  // this thread's scheduler as it is, or the default one where it has none;
  // kSerial, for a run that hands no work to workers, makes none.
  static constexpr int kSerial = -2;
  explicit HighsRunThreads(int threads);
  ~HighsRunThreads();
  HighsRunThreads(const HighsRunThreads&) = delete;
  HighsRunThreads& operator=(const HighsRunThreads&) = delete;
  // The value of HiGHS's "threads" option for the run.
  HighsInt threads() const { return threads_; }
  // Runs `step` (Highs_run, Highs_presolve) on `highs`, whose "threads"
  // option is threads(); serially where the system makes no thread.
  HighsInt run(void* highs, HighsInt (*step)(void*));

 private:
  HighsInt threads_ = 1;
};

// A child forked inside a callback of a HiGHS run on this thread: HiGHS's
// worker threads stayed in the parent, and its frames would wait on them,
// even while unwinding. The run's callback leaves the run once the user's
// callback returns (leave_forked_run, which returns only outside a run),
// and the instance is abandoned: the parent's copy, never touched again.
bool forked_in_run();
void leave_forked_run();
bool abandoned(void* highs);

// A bound or side as HiGHS gets it: none where it is huge on a MIP, whose
// answers HiGHS got wrong with such values (huge_sides.h); the answer is
// then checked against the real value.
inline double highs_side(const Built& b, double v, bool lower) {
  return b.is_mip && huge_side(v) ? (lower ? -kHighsInf : kHighsInf) : v;
}
// The bounds or sides `v` from `first` on, as HiGHS gets them.
std::vector<double> highs_sides(const Built& b, const std::vector<double>& v, bool lower, int first = 0);

// Hands the built problem to a HiGHS instance; false when HiGHS refuses it.
bool pass(void* highs, const Built& built);
// The same, with HiGHS's reason for a refusal in `reason` whatever its
// output switch (its error lines are the reason, not lines of the log).
// Its other lines reach the session's log while its output is on; the
// session's logging callback is in place afterwards (none without one).
bool pass(void* highs, const Built& built, Session* session, std::string& reason);

// Hands HiGHS, which holds the problem `delta` was made from, the delta to
// `built`, so that it then holds `built` as pass() would have loaded it, in
// the built order. False when HiGHS refused a change: the instance is then
// half changed.
bool pass_changes(void* highs, const Built& built, const Delta& delta);
// How HiGHS takes changes: it appends columns and rows, and a change of one
// entry may move its column-wise matrix.
DeltaPolicy changes_policy();

// The error text of a model HiGHS refused, with its reason.
std::string refusal_text(const std::string& reason);

// What a finished run left in HiGHS, read once through the C interface.
struct Outcome {
  HighsInt model_status = kHighsModelStatusNotset;
  HighsInt primal_status = 0, dual_status = 0, basis_validity = 0;
  double objective = 0.0, mip_dual_bound = 0.0, mip_gap = 0.0;
  int64_t nodes = 0;
  HighsInt simplex_iters = 0, ipm_iters = 0, crossover_iters = 0, qp_iters = 0;
  std::vector<double> col_value, col_dual, row_value, row_dual;
  std::vector<HighsInt> col_basis, row_basis;
  // Rays of an infeasible or unbounded LP (InfUnbdInfo), in HiGHS's terms.
  std::vector<double> dual_ray, primal_ray;

  bool feasible() const {
    return primal_status == kHighsSolutionStatusFeasible || model_status == kHighsModelStatusModelEmpty;
  }
  // As a fresh outcome, with the storage of the solution's vectors kept
  // for the next run's: a kept instance's every re-solve reads them anew.
  void clear() {
    std::vector<double> cv = std::move(col_value), cd = std::move(col_dual), rv = std::move(row_value),
                        rd = std::move(row_dual);
    std::vector<HighsInt> cb = std::move(col_basis), rb = std::move(row_basis);
    *this = Outcome();
    for (std::vector<double>* v : {&cv, &cd, &rv, &rd}) v->clear();
    cb.clear();
    rb.clear();
    col_value = std::move(cv);
    col_dual = std::move(cd);
    row_value = std::move(rv);
    row_dual = std::move(rd);
    col_basis = std::move(cb);
    row_basis = std::move(rb);
  }
};

// Reads what a run left in HiGHS into `o`, which it clears first.
void collect(void* highs, const Built& built, bool barrier, Outcome& o);
// Rays, which only a live instance can give.
void collect_extras(void* highs, const Built& built, const ParamValues& params, Outcome& o);

// Passes a basis the user set (VBasis and CBasis of every element) to HiGHS.
void pass_basis(void* highs, const Model& model, const Built& built);

// Sets the HiGHS options of a run from parameter values (tables/params_highs.def),
// on an instance at HiGHS's defaults (new, or after Highs_resetOptions).
void apply_options(void* highs, const ParamValues& params, const Built& built);

// Runs HiGHS on a built problem with the session's callbacks; the answer
// stays in `highs`. With `held_errors`, HiGHS's error lines of the run are
// kept there instead of being logged. False when the run cannot have used
// an interior-point method (an LP on the simplex alone).
bool run(void* highs, Session& session, const Built& built, bool mip_callbacks,
         std::vector<std::string>* held_errors = nullptr);

// Maps the HiGHS model status to the library's status codes.
int map_status(const Outcome& outcome, const ParamValues& params, const Built& built, bool interrupted);

// HiGHS's presolve of the built LP or MIP (Engine::presolve).
int presolve_on_highs(const Built& built, Problem& out, double& offset, std::string& error);

// What a finished run found, with `status` its settled status, for the
// shared store (solve/engine.h).
struct RunReport;
void report_outcome(const Outcome& outcome, const Built& built, int status, RunReport& out);
// After report_outcome: leaves the LP ranging of the run to the first read
// of an SA attribute, from the instance (which keeps it alive until then),
// or, where the solve keeps no instance (LPWarmStart 0 in `params`) or the
// barrier solved it, from a fresh one loaded with the problem and its
// optimal basis.
void defer_ranging(RunReport& out, const std::shared_ptr<HighsInstance>& highs, const Outcome& outcome,
                   const Built& built, const ParamValues& params);

}  // namespace libzemlor::solve
