// Solving: the HiGHS model built from the updated store for each solve, the
// run on the calling thread with callbacks and termination, and the results
// stored back into the model.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <limits>

#include "interfaces/highs_c_api.h"
#include "entry.h"
#include "model.h"

namespace libzemlor::solve {

// HiGHS's infinity. The library talks to HiGHS through its C interface only:
// the wheel's C++ symbols use another std::string ABI than this build.
inline constexpr double kHighsInf = std::numeric_limits<double>::infinity();

// LP ranging (the SA attributes) is computed with the solve, for models
// with at most this many rows plus columns: it costs about as much as the
// solve itself, so larger models answer "not available" instead.
inline constexpr std::size_t kRangingLimit = 2000;
// Kappa (the basis condition number) is computed densely up to this many rows.
inline constexpr int kKappaLimit = 300;

// Column types as the C interface numbers them.
enum ColType : HighsInt {
  kContinuous = 0,  // kHighsVarTypeContinuous
  kInteger = 1,     // kHighsVarTypeInteger
  kSemiContinuous = 2,
  kSemiInteger = 3,
};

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

// A problem in HiGHS's terms, assembled row by row. The first columns are
// the model's variables and the first rows its linear constraints; the
// reformulations append their own columns and rows after them.
struct Problem {
  std::vector<double> col_lower, col_upper, col_cost;
  std::vector<HighsInt> integrality;
  std::vector<double> row_lower, row_upper;
  std::vector<HighsInt> row_start{0};
  std::vector<HighsInt> row_index;
  std::vector<double> row_value;

  int num_cols() const { return static_cast<int>(col_lower.size()); }
  int num_rows() const { return static_cast<int>(row_lower.size()); }

  int add_col(double lower, double upper, double cost, HighsInt type);
  int add_binary() { return add_col(0.0, 1.0, 0.0, kInteger); }
  void add_row(double lower, double upper, const std::vector<int>& ind, const std::vector<double>& val);
};

// Everything one solve needs: the HiGHS model and how to map its answer back.
struct Built {
  Problem problem;
  std::vector<QTerm> q;  // quadratic objective terms, already in solve sense
  double offset = 0.0;
  int num_vars = 0;     // model variables: the first HiGHS columns
  int num_constrs = 0;  // model linear constraints: the first HiGHS rows
  // HiGHS row of each quadratic constraint that has no quadratic terms.
  std::vector<int> qconstr_row;
  // The objective is minimised; a maximisation is negated (sign -1).
  double sign = 1.0;
  bool is_mip = false;        // integer columns of the user or of a reformulation
  bool user_mip = false;      // the model itself is a MIP (duals never apply)
  bool approximated = false;  // function constraints were approximated
  // Parts only the SCIP engine solves exactly. `for_scip` with the code and
  // text HiGHS alone would refuse the model with; `prefer_scip` for a MILP
  // that asks for what only SCIP gives (HiGHS serves it otherwise).
  bool for_scip = false;
  bool prefer_scip = false;
  int scip_code = 0;
  std::string scip_refusal;
  // Function constraints (FuncNonlinear 1) and NORM 2 left out of the
  // problem, for SCIP to add as exact expressions.
  std::vector<int> exact_genconstrs;
  void need_scip(int code, const std::string& text) {
    if (!for_scip) {
      scip_code = code;
      scip_refusal = text;
    }
    for_scip = true;
  }

  // Hands the problem to a HiGHS instance; false when HiGHS refuses it.
  bool pass(void* highs) const;
};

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

// Solution quality (violations and residuals) of the stored solution.
void store_quality(Model& model, const Built& built);

// Kappa of the stored LP basis, for bases of moderate size.
void store_kappa(Model& model);

// Passes a basis the user set (VBasis and CBasis of every element) to HiGHS.
void pass_basis(void* highs, const Model& model, const Built& built);

// Builds the problem of the updated model with its primary objective. A
// model HiGHS cannot solve exactly gives a code with the text filed, unless
// `allow_scip` lets it through marked `for_scip`.
int build(Model& model, Built& out, bool allow_scip = false);
// The same for model data and the parameters of `env`; the text goes to `error`.
int build_data(const ModelData& data, const Env& env, Built& out, std::string& error,
               bool allow_scip = false);

// Semidefiniteness of a quadratic form (terms q * x_row * x_col).
bool is_psd(const std::vector<QTerm>& terms);

// Sets the HiGHS options of a run from parameter values.
void apply_options(void* highs, const ParamValues& params, const Built& built);

// One running solve: what the callback-data calls read while a user
// callback runs, the termination flag and the log routing.
struct Session {
  Model& model;
  ZMRmodel* handle;
  Env& env;
  const Built* built = nullptr;
  std::thread::id thread = std::this_thread::get_id();
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // Log lines from HiGHS worker threads, delivered by the calling thread.
  std::mutex queue_mutex;
  std::vector<std::string> queued_lines;
  std::string partial_line;

  // Progress as the callbacks last saw it (in the model's sense).
  const HighsCallbackDataOut* out = nullptr;
  std::string message;
  std::vector<double> solution;  // MIPSOL_SOL / MULTIOBJ_SOL values
  double solution_obj = 1e100;
  double best_obj = 1e100;
  double best_bound = -1e100;
  int solution_count = 0;
  double last_progress = -1.0;

  // SIMPLEX, BARRIER and MIP callbacks (off for the IIS's inner solves).
  bool progress_callbacks = true;

  // Multi-objective progress.
  int multiobj_count = 0;
  bool in_level = false;             // a level's run is in progress
  int level_priority = 0;            // priority of the level running or next
  std::vector<int> stop_priorities;  // levels the user stopped
  bool stop_level = false;           // the running level was stopped

  // IIS progress: rows and bounds known to be in, and the guesses.
  int iis_constr_min = 0, iis_constr_max = 0, iis_bound_min = 0, iis_bound_max = 0;

  // Lazy constraints from MIPSOL callbacks that are not in the model yet;
  // `restart` asks the run to stop so that they can be added.
  struct LazyRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
    bool violated_by(const std::vector<double>& x, double tol) const;
  };
  std::vector<LazyRow> lazy;
  bool lazy_allowed = false;  // only a plain solve restarts
  bool restart = false;
  std::vector<double> last_candidate;  // the last solution shown at MIPSOL

  // MIPNODE (SCIP runs only): the node relaxation and its status, the node
  // count, and the user cuts the callback added, waiting to become rows.
  std::vector<double> node_rel;
  int node_status = 0;
  double node_count = 0.0;
  std::vector<LazyRow> cuts;

  // A solution the user posted, waiting for HiGHS to ask for it.
  std::vector<double> user_solution;
  bool user_solution_pending = false;

  // Set when this session marked the environment as in use by a solve.
  bool marks_env = false;

  Session(Model& m, ZMRmodel* h);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  double runtime() const;

  // Calls the user callback at `where`, on the solving thread only.
  void invoke(int where);
  // Routes HiGHS log text: whole lines to the log channel and MESSAGE.
  void log_text(const char* text);
  void log_line(const std::string& line);
  // Delivers lines queued by worker threads.
  void flush_queued();
  // A line of our own (problem size, result).
  void note(const std::string& line) { log_line(line); }
  bool terminated() const { return model.terminate_requested.load(std::memory_order_relaxed); }
};

// Sets `restart` when the last MIPSOL candidate violates a pending lazy constraint.
void check_lazy(Session& session);

// True while this thread is inside a HiGHS run (in one of its callbacks).
bool in_highs_run();

// Runs `body` here, or on a helper thread when this thread is inside a HiGHS
// run: HiGHS cannot make or run another instance on such a thread.
template <class Body>
int outside_highs(Body&& body) {
  if (!in_highs_run()) return body();
  int rc = 0;
  std::thread helper([&rc, &body]() { rc = body(); });
  helper.join();
  return rc;
}

// The session of the callback that runs on this thread, if any.
Session* current_session();

// Makes the model busy for a long call on this thread; false (10017 filed)
// when it is already being solved. A file call (`file` true) leaves SIGINT
// alone.
bool begin_long_call(Model& model, bool file = false);
// Ends it and performs a free requested meanwhile.
void end_long_call(Model& model, ZMRmodel* handle);

// Asks every long call to stop and waits up to `seconds` for them to end;
// calls started afterwards stop at once. The number still running.
int stop_all_calls(double seconds);

// The frame of a long call: busy flag, SIGINT and deferred free, released
// on every path out. The model's environment and its multi-objective and
// concurrent environments are marked too, so that no other thread changes
// the parameters the call reads (or frees them) meanwhile. A file call
// (`file` true) is a long call without SIGINT: it may block on a pipe while
// the caller lets other threads run.
struct LongCall {
  Model& model;
  ZMRmodel* handle;
  bool active;
  std::vector<std::unique_ptr<EnvMark>> env_marks;
  LongCall(Model& m, ZMRmodel* h, bool file = false);
  ~LongCall();
  LongCall(const LongCall&) = delete;
  LongCall& operator=(const LongCall&) = delete;
};

// A long call from its entry point: the model behind the handle, a refusal
// while it is being solved (from its own callback too), a helper thread when
// this thread is inside a HiGHS run, the long-call frame and the pending
// updates; then `body(model)` inside the frame.
template <class Body>
int long_model_call(ZMRmodel* handle, Body&& body) {
  int code = 0;
  Model* m = lookup_model(handle, code);
  if (m == nullptr) return code;
  if (m->busy.load()) {
    return m->fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, m->busy_text());
  }
  return outside_highs([m, handle, &body]() -> int {
    LongCall call(*m, handle);
    if (!call.active) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
    if (int rc = m->update()) return rc;
    return body(*m);
  });
}

// Runs HiGHS on a built problem with the session's callbacks. Returns the
// HiGHS run status; the answer stays in `highs`.
void run(void* highs, Session& session, const Built& built, bool mip_callbacks);

// Options, model, MIP start and run in one: the status of the finished run
// (its answer in `outcome`), or -code when HiGHS refused the model.
int solve_built(void* highs, Outcome& outcome, Session& session, const Built& built,
                const ParamValues& params, bool mip_callbacks);

// Maps the HiGHS model status to the library's status codes.
int map_status(const Outcome& outcome, const ParamValues& params, const Built& built, bool interrupted);

// Stores status, solution and statistics of a finished run in the model.
void store_results(Model& model, const Outcome& outcome, const Built& built, int status, double runtime);

// Arms SIGINT for the next long call of this model (main thread only).
void arm_signal(ZMRmodel* handle);

// The session of a callback data that is live on this thread: the one of the
// invocation running now; nullptr for expired or foreign data.
Session* session_of_cbdata(const void* cbdata);

// Index of an attribute of the table by name (aborts on a missing name).
int attr_index(const char* name);

// The left side of a quadratic constraint at the point x.
double qconstr_activity(const QConstr& qc, const std::vector<double>& x);
// The value of every objective of the model at x, the first being `obj`
// (what the engine reported for it), for the multi-objective reads.
std::vector<double> objective_values(const Model& m, const std::vector<double>& x, double obj);

// HiGHS's infinity from ours.
inline double to_highs_bound(double v) {
  if (v >= kInfinity) return kHighsInf;
  if (v <= -kInfinity) return -kHighsInf;
  return v;
}
inline double from_highs(double v) {
  if (v >= kHighsInf) return kInfinity;
  if (v <= -kHighsInf) return -kInfinity;
  return v;
}

}  // namespace libzemlor::solve
