// Solving: the built problem, the session of a running solve with its
// callbacks and termination, long calls, and the results stored back into
// the model. Engine-neutral; each engine lives in its own sub-folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "built.h"
#include "threads.h"
#include "entry.h"
#include "model.h"

namespace libzemlor::solve {

// LP ranging (the SA attributes) is computed with the solve, for models
// with at most this many rows plus columns: it costs about as much as the
// solve itself, so larger models answer "not available" instead.
inline constexpr std::size_t kRangingLimit = 2000;
// Kappa (the basis condition number) is computed densely up to this many rows.
inline constexpr int kKappaLimit = 300;

// Solution quality (violations and residuals) of the stored solution.
void store_quality(Model& model, const Built& built);
// The largest |y - f(x)| of the model's function constraints at x (the error
// of their piecewise-linear approximation), and the general constraint
// where it occurs (-1 when every one holds exactly).
double function_error(const Model& model, const std::vector<double>& x, int& genconstr);

// Kappa of the stored LP basis, for bases of moderate size: a copy of the
// basis is left in the results and the first read computes it.
void store_kappa(Model& model);

// Builds the problem of the updated model with its primary objective, with
// the features that route it (solve::route). `plain_solve`: for ZMRoptimize
// of a single objective, the only solve that searches for a pool of proven
// best solutions.
int build(Model& model, Built& out, bool plain_solve = false);
// The same for model data and the parameters of `env`; the text goes to
// `error`. `checked`: a problem built from this data before, whose values
// passed the checks, so that only values that differ are checked again.
int build_data(const ModelData& data, const Env& env, Built& out, std::string& error,
               bool plain_solve = false, const Built* checked = nullptr);

// An element of the model in a message: its kind's word and its name in
// quotes where it has one ("Variable 'x'"), its number otherwise
// ("Variable 4").
std::string element_label(const ModelData& m, Kind kind, int i);

// HiGHS refuses a matrix or Hessian value of this size or more with a text
// of its own, and fails the run of a semi-continuous column below zero: the
// library's refusal of the first such element of `built` instead, naming
// it, or "" when there is none.
inline constexpr double kHighsLargestMatrixValue = 1e15;
std::string highs_matrix_refusal(const Built& built);
// Whether column j of `p` is semi-continuous or semi-integer below zero.
bool semi_column_below_zero(const Problem& p, int j);

// Semidefiniteness of a quadratic form (terms q * x_row * x_col).
bool is_psd(const std::vector<QTerm>& terms);

// One running solve: what the callback-data calls read while a user
// callback runs, the termination flag and the log routing.
struct Session {
  Model& model;
  ZMRmodel* handle;
  Env& env;
  const Built* built = nullptr;
  std::thread::id thread = std::this_thread::get_id();
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // Log lines from engine worker threads, delivered by the calling thread.
  std::mutex queue_mutex;
  std::vector<std::string> queued_lines;
  std::string partial_line;
  // Turns an engine's whole log line into what the user sees (an engine
  // that shows some values in its own terms); nullptr leaves lines as they are.
  void (*rewrite_line)(std::string& line) = nullptr;

  // What the engine reported at the progress callback running now (engine
  // counts; objective in the run's minimised sense), nullptr outside one.
  struct Progress {
    double nodes = 0.0, lp_iterations = 0.0, simplex_iterations = 0.0, objective = 0.0;
    int cuts = 0, ipm_iterations = 0;
  };
  const Progress* progress = nullptr;
  // Progress as the callbacks last saw it (in the model's sense).
  std::string message;
  std::vector<double> solution;  // MIPSOL_SOL / MULTIOBJ_SOL values
  double solution_obj = 1e100;
  double best_obj = 1e100;
  double best_bound = -1e100;
  int solution_count = 0;
  double last_progress = -1.0;

  // SIMPLEX, BARRIER and MIP callbacks (off for the IIS's inner solves).
  bool progress_callbacks = true;
  // A service's inner solve: no log line and no user callback at all.
  bool quiet = false;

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

  // MIPNODE (on an engine that makes those calls): the node relaxation and
  // its status, the node count, the column whose branching made the node
  // (-1 at the root or for a variable of the engine's own), and the user
  // cuts the callback added, waiting to become rows.
  std::vector<double> node_rel;
  int node_status = 0;
  double node_count = 0.0;
  int node_branch_var = -1;
  std::vector<LazyRow> cuts;

  // A solution the user posted, waiting for the engine to take it.
  std::vector<double> user_solution;
  bool user_solution_pending = false;
  // The best posted solution the library completed and priced (every
  // built column; objective in the minimised sense), kept for the results
  // whatever ends the run before the engine takes it.
  std::vector<double> accepted;
  double accepted_obj = 1e100;

  // Set when this session marked the environment as in use by a solve.
  bool marks_env = false;

  Session(Model& m, ZMRmodel* h);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  double runtime() const;

  // Calls the user callback at `where`, on the solving thread only.
  void invoke(int where);
  // Routes engine log text: whole lines to the log channel and MESSAGE.
  void log_text(const char* text);
  void log_line(const std::string& line);
  // Delivers lines queued by worker threads.
  void flush_queued();
  // At the end of an engine's run: its unfinished last line and the lines
  // its workers queued.
  void end_run_log();
  // A line of our own (problem size, result).
  void note(const std::string& line) { log_line(line); }
  // Whether a line would reach the log (a silent solve need not make one).
  bool logging() const { return !quiet && env.params.get_int(param_info(ParamId::OutputFlag)) != 0; }
  bool terminated() const { return model.terminate_requested.load(std::memory_order_relaxed); }
};

// Sets `restart` when the last MIPSOL candidate violates a pending lazy constraint.
void check_lazy(Session& session);

// ---- the engine callback state of this thread ----

// True while this thread is inside the run of an engine that cannot make or
// run another instance on the same thread (one of its callbacks is running
// here).
bool in_engine_run();

// Marks this thread as inside such a run while it lives: an engine of that
// kind holds one around its own solve call.
class EngineRunMark {
 public:
  EngineRunMark();
  ~EngineRunMark();
  EngineRunMark(const EngineRunMark&) = delete;
  EngineRunMark& operator=(const EngineRunMark&) = delete;
};

// Runs `body` here, or on a helper thread when this thread is inside such a
// run (ThreadRefused when the system makes none; an exception of `body`
// reaches the caller).
template <class Body>
int outside_engine_run(Body&& body) {
  if (!in_engine_run()) return body();
  int rc = 0;
  run_on_helper_thread([&rc, &body]() { rc = body(); });
  return rc;
}

// The session of the callback that runs on this thread, if any.
Session* current_session();

// Makes the model busy for a long call on this thread; false (10017 filed)
// when it is already being solved. A file call (`file` true) leaves SIGINT
// alone.
bool begin_long_call(Model& model, bool file = false);
// Ends it and performs a free requested meanwhile. True when this call
// gave SIGINT back to a handler of the process and a SIGINT came meanwhile.
bool end_long_call(Model& model, ZMRmodel* handle);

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
  // A call with no status to tell of a Ctrl-C (tuning) passes one it took
  // on to the handler the process had, once that handler is back.
  bool pass_on_sigint = false;
  std::optional<EnvMark> own_env_mark;
  // Those of the environments of objectives and concurrent solves.
  std::vector<std::unique_ptr<EnvMark>> env_marks;
  LongCall(Model& m, ZMRmodel* h, bool file = false);
  ~LongCall();
  LongCall(const LongCall&) = delete;
  LongCall& operator=(const LongCall&) = delete;
};

// A long call from its entry point: the model behind the handle, a refusal
// while it is being solved (from its own callback too), a helper thread when
// this thread is inside an engine's run that cannot nest, the long-call
// frame and the pending updates; then `body(model)` inside the frame.
template <class Body>
int long_model_call(ZMRmodel* handle, Body&& body) {
  int code = 0;
  Model* m = lookup_model(handle, code);
  if (m == nullptr) return code;
  if (m->busy.load()) {
    return m->fail(ZMR_ERROR_OPTIMIZATION_IN_PROGRESS, m->busy_text());
  }
  try {
    return outside_engine_run([m, handle, &body]() -> int {
      LongCall call(*m, handle);
      if (!call.active) return ZMR_ERROR_OPTIMIZATION_IN_PROGRESS;
      if (int rc = m->update()) return rc;
      return body(*m);
    });
  } catch (const ThreadRefused& e) {
    return m->fail(ZMR_ERROR_OUT_OF_MEMORY, e.what());
  } catch (const std::bad_alloc&) {
    return m->fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  } catch (const std::exception& e) {
    return m->fail(ZMR_ERROR_INTERNAL, std::string("Internal error: ") + e.what());
  }
}

// How a solving call names itself when it fails.
struct CallTexts {
  const char* out_of_memory;  // "Out of memory during the solve"
  const char* failed;         // "The solve failed", followed by the fault
  bool discard_results;       // a failed call leaves no results behind
};

// `body()` with the failures no solving call may let through the C
// interface: out of memory, and any other exception (a fault of our own,
// never a model the library cannot solve), each filed on the model with
// the call's texts.
template <class Body>
int guarded_solving(Model& m, const CallTexts& texts, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    if (texts.discard_results) m.discard_results();
    return m.fail(ZMR_ERROR_OUT_OF_MEMORY, texts.out_of_memory);
  } catch (const std::exception& e) {
    if (texts.discard_results) m.discard_results();
    return m.fail(ZMR_ERROR_INTERNAL, std::string(texts.failed) + ": " + e.what());
  }
}

// A solving entry point (ZMRoptimize, ZMRcomputeIIS): the long call of
// long_model_call, SIGINT included, with `body(model)` guarded as above.
template <class Body>
int solving_call(ZMRmodel* handle, const CallTexts& texts, Body&& body) {
  return long_model_call(handle, [&texts, &body](Model& m) -> int {
    return guarded_solving(m, texts, [&] { return body(m); });
  });
}

// Arms SIGINT for the next long call of this model (main thread only).
void arm_signal(ZMRmodel* handle);
// Whether the calling thread is the process's main thread.
bool on_main_thread();

// The session of a callback data that is live on this thread: the one of the
// invocation running now; nullptr for expired or foreign data.
Session* session_of_cbdata(const void* cbdata);

// The left side of a quadratic constraint at the point x.
double qconstr_activity(const QConstr& qc, const std::vector<double>& x);

}  // namespace libzemlor::solve
