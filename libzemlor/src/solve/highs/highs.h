// The HiGHS engine as the rest of the solving layer sees it: an instance,
// the problem handed over, options, the run with its callbacks, and what a
// finished run left. IIS, tuning, presolve and the multi-objective levels
// drive HiGHS directly through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/highs_c_api.h"
#include "solve.h"

namespace libzemlor::solve {

// The built problem's indices and column types pass to HiGHS as they are.
static_assert(sizeof(HighsInt) == sizeof(int), "HiGHS indices are ints in this build");
static_assert(kContinuous == kHighsVarTypeContinuous && kInteger == kHighsVarTypeInteger &&
                  kSemiContinuous == kHighsVarTypeSemiContinuous && kSemiInteger == kHighsVarTypeSemiInteger,
              "column types match HiGHS's");
// HiGHS's infinity is the built problem's: the library talks to HiGHS
// through its C interface only (the wheel's C++ symbols use another
// std::string ABI than this build).
inline constexpr double kHighsInf = kInf;

// One HiGHS instance, destroyed on every path out.
class HighsInstance {
 public:
  HighsInstance() : h_(Highs_create()) {}
  ~HighsInstance() { Highs_destroy(h_); }
  HighsInstance(const HighsInstance&) = delete;
  HighsInstance& operator=(const HighsInstance&) = delete;
  void* get() const { return h_; }

 private:
  void* h_;
};

// Hands the built problem to a HiGHS instance; false when HiGHS refuses it.
bool pass(void* highs, const Built& built);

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
  // LP ranging, in HiGHS's terms (minimisation).
  std::vector<double> cost_up, cost_dn, bound_up, bound_dn, row_up, row_dn;

  bool feasible() const {
    return primal_status == kHighsSolutionStatusFeasible || model_status == kHighsModelStatusModelEmpty;
  }
};

Outcome collect(void* highs, const Built& built);
// Rays and ranging, which only a live instance can give.
void collect_extras(void* highs, const Built& built, const ParamValues& params, Outcome& o);

// Passes a basis the user set (VBasis and CBasis of every element) to HiGHS.
void pass_basis(void* highs, const Model& model, const Built& built);

// Sets the HiGHS options of a run from parameter values (tables/params_highs.def).
void apply_options(void* highs, const ParamValues& params, const Built& built);

// Runs HiGHS on a built problem with the session's callbacks; the answer
// stays in `highs`.
void run(void* highs, Session& session, const Built& built, bool mip_callbacks);

// Options, model, MIP start and run in one: the status of the finished run
// (its answer in `outcome`), or -code when HiGHS refused the model.
int solve_built(void* highs, Outcome& outcome, Session& session, const Built& built,
                const ParamValues& params, bool mip_callbacks);

// Maps the HiGHS model status to the library's status codes.
int map_status(const Outcome& outcome, const ParamValues& params, const Built& built, bool interrupted);

// HiGHS's presolve of the built LP or MIP (Engine::presolve).
int presolve_on_highs(const Built& built, Problem& out, double& offset, std::string& error);

// Stores status, solution and statistics of a finished run in the model.
void store_results(Model& model, const Outcome& outcome, const Built& built, int status, double runtime);

}  // namespace libzemlor::solve
