// The seam between the solving layer and its engines: one interface each
// engine implements, the routing that picks the engine of a built model
// (fed by tables/engines.def), and the pieces every engine shares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "delta.h"
#include "solve.h"

namespace libzemlor::solve {

// One per row of tables/engine_list.def, in its order.
enum class EngineId {
#define ZMR_ENGINE(id, name, display) id,
#include "engine_list.def"
};
inline constexpr int kEngineCount = 0
#define ZMR_ENGINE(id, name, display) +1
#include "engine_list.def"
    ;
// The engine of a model that no feature sends elsewhere: the list's first.
inline constexpr EngineId kDefaultEngine = EngineId{};

// The name the log shows (the Display of its row).
const char* engine_name(EngineId id);

// An engine's answer to a service it does not offer.
inline constexpr int kNotOffered = -1;

// What an engine's finished run found, in the model's terms: objective
// values in the model's sense, values of the model's columns and rows. The
// shared store (store_run) makes the model's results of it, the same way
// for every engine.
struct RunReport {
  // The run's statistics; none when it was stopped before it started.
  bool ran = true;
  double iterations = 0.0, barrier_iterations = 0.0, nodes = 0.0;
  // The solutions, best first.
  struct Solution {
    std::vector<double> x;  // the model's variables
    double objective = 0.0;
  };
  std::vector<Solution> solutions;
  // The activity of each linear row and of each quadratic constraint at the
  // first solution, as the engine computed it; empty: computed from x.
  std::vector<double> row_activity, qc_activity;
  // The first solution is the point of a continuous solve (BarX too).
  bool continuous_point = false;
  // The engine's bound on the objective and on any solution the pool left
  // out; none: an optimal answer with a solution is its own bound, and the
  // pool's is the objective's.
  std::optional<double> bound, pool_bound;
  // The engine's own MIP gap; none: the gap of the objective and the bound.
  std::optional<double> gap;
  // Duals, of a continuous model solved to optimality.
  bool has_duals = false;
  std::vector<double> rc, pi, qc_pi;
  // An LP's basis, in the library's codes.
  bool has_basis = false;
  std::vector<double> vbasis, cbasis;
  // What else the run gave, by attribute (rays, LP ranging).
  ResultValues extra;
  // Results left to their first read, which costs more than every solve
  // should pay for.
  std::vector<std::shared_ptr<DeferredResults>> deferred;
};

// What an engine's run of a continuous QP answered, for its proof, in the
// built problem's minimised terms: its status mapped to the library's, a
// value for each built column, for each row the multiplier y of
// c + Hx - A'y - z = 0 (z the reduced costs), and the objective. `capped`:
// the run stopped at a cap of the engine's own, `cap` iterations, set
// against a solver that can cycle without end.
struct QpAnswer {
  int status = 0;
  bool has_x = false, has_duals = false;
  std::vector<double> x, row_dual;
  double objective = 0.0;
  bool capped = false;
  long cap = 0;
};

// The proof's verdict on an answer: the status it proves, whether the
// engine's point stands (false: it breaks the model and is not reported),
// a point the proof found itself and proved optimal (empty: the engine's
// stands), the minimised objective (of the point proved optimal, computed
// by the proof in place of the engine's sum; the engine's value where the
// proof left the answer as it stands), row duals that prove the point
// where the proof found them itself (`own_duals`; otherwise the engine's
// do), and why an answer proves nothing (NUMERIC).
struct Verdict {
  int status = 0;
  bool keep_point = true;
  std::vector<double> x;
  double objective = 0.0;
  bool own_duals = false;
  std::vector<double> row_dual;
  std::string why;
};

// One engine holding at most one loaded problem. A solve calls, in order:
// load, apply, start, run; then status and report. A lazy-constraint restart
// loads the grown problem again on the same engine.
class Engine {
 public:
  virtual ~Engine() = default;
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Its row of the engine list.
  virtual EngineId id() const = 0;

  // Takes the neutral problem (the previous one is dropped), with the log
  // routed to the session. A refusal is an error code with the text in `error`.
  virtual int load(Session& session, const Built& built, std::string& error) = 0;
  // Takes `built` on an engine kept since its last run, handing it only
  // `delta` (diff() of the problem it holds and `built`, applicable), so
  // that the run starts from where the last one ended and the engine then
  // holds `built` in its order. False when it cannot: the caller loads the
  // problem afresh.
  virtual bool load_changes(Session&, const Built& /*built*/, const Delta& /*delta*/) { return false; }
  // What an engine that keeps its problem states to keep it (read only when
  // load_changes() may take a delta): how it takes changes (DeltaPolicy:
  // whether it adds elements, how many entries it changes one by one).
  // What it holds is `built.problem` as loaded, with the constraints it
  // took as they are recorded in `built.native`; an engine that loads
  // another form (the SOS2 form of pwl_sos2) does not keep its problem.
  virtual DeltaPolicy delta_policy() const { return DeltaPolicy{}; }
  // After report and store_run: lets go of the session and parameters of the
  // solve, so that the engine can be kept with its model. False when the
  // engine never starts a solve from what it holds.
  virtual bool release() { return false; }
  // Whether what a kept engine holds can start another solve as far as the
  // engine knows: nothing else reads it, and no retry changed its options.
  // One part of the test of a kept engine (reusable() in optimize.cpp).
  virtual bool reusable() const { return false; }
  // Sets the engine's parameters from the library's values.
  virtual void apply(const ParamValues& params, const Built& built) = 0;
  // The MIP start (model column, value) or, for an LP, the user's basis.
  virtual void start(const Model& m, const Built& built,
                     const std::vector<std::pair<int, double>>& values) = 0;
  // Solves with the session's callbacks, log, progress and termination.
  // The session's `restart` asks for a restart with its lazy rows. 0, or an
  // error code with the engine's own message in `error`.
  virtual int run(Session& session, const Built& built, std::string& error) = 0;
  // The library status of the finished run, before the shared settling.
  virtual int status(const ParamValues& params, const Built& built, bool interrupted) = 0;
  // What the finished run found, with `status` its settled status.
  virtual void report(Session& session, const Built& built, int status, RunReport& out) = 0;
  // The best solution of the finished run: a value for each column of the
  // built problem (at least its model columns) and the objective in the
  // model's sense. False when the run left none.
  virtual bool solution(std::vector<double>& x, double& objective) = 0;
  // Presolves the built LP or MIP without solving it: the reduced problem,
  // minimised like `built`'s, with its objective constant in `offset`. 0, or
  // an error code with the text in `error`; kNotOffered from an engine
  // without a presolve that hands its problem back.
  virtual int presolve(const Built& built, Problem& out, double& offset, std::string& error) = 0;
  // Why the engine refused the model at its last load, or left the answer
  // of its last run unsettled, in its own words; empty when it gave none.
  virtual std::string reason() const { return std::string(); }
  // The finished run's answer to a continuous QP, for the proof the core
  // holds it to (prove_run); false from an engine that gives none.
  virtual bool answer(const ParamValues& /*params*/, const Built& /*built*/, bool /*interrupted*/,
                      QpAnswer& /*out*/) {
    return false;
  }
  // Takes the proof's verdict on that answer: status() reports its status,
  // report() and solution() its point and duals, reason() its why.
  virtual void settle(const Built& /*built*/, const Verdict& /*verdict*/) {}
  // Runs on from where a run stopped at its own cap, without the cap: the
  // core's choice where no other engine can take the model. 0, or an
  // error code with the engine's text in `error`.
  virtual int run_on(Session& /*session*/, const Built& /*built*/, std::string& /*error*/) { return 0; }
};

// The process something was made in. A child forked since holds a copy of
// an engine's state that it cannot trust (HiGHS's threads above all), not
// even to free it: the one test of a fork for what an engine holds.
class ProcessMark {
 public:
  bool here() const { return forks() == forks_; }

 private:
  unsigned forks_ = forks();
};

// An engine kept by its model after a plain solve (Model::kept_solve),
// with the problem it holds.
struct KeptEngine final : KeptSolve {
  EngineId id = kDefaultEngine;
  std::unique_ptr<Engine> engine;
  Built built;
  // The solve went to another engine than its route's (a refusal, an
  // unsettled answer).
  bool handed_over = false;
  ProcessMark process;
  // The model's record of changes started at the build of `built`
  // (ChangeRecord::start): while the model's record has this mark, it
  // names every change since.
  std::uint64_t mark = 0;
};

// What a plain solve's build leaves for its engine: the mark of the record
// of changes it started, and, where the problem came from the record, the
// engine kept from the last solve (taken from the model: its `built` is
// now this solve's) with the delta from the problem it holds.
struct Rebuild {
  std::uint64_t mark = 0;
  std::shared_ptr<KeptSolve> kept;
  std::optional<Delta> delta;
};

// The build of a plain solve (build() with plain_solve): from the record of
// changes where it reaches from the problem the kept engine holds
// (updating only the changed elements), otherwise whole.
int build_plain(Model& model, Built& out, Rebuild& rebuild);

// The record's road alone, for a problem the caller holds (`held`, built
// from `model` when `record` started): true when the record reaches, with
// `held` made the problem of the model as it is now and `delta` the
// changes from what it was; false, with nothing touched, otherwise.
bool record_rebuild(const ModelData& model, const ChangeRecord& record, const Env& env,
                    const DeltaPolicy& policy, Built& held, Delta& delta);

// What each engine's folder defines: its factory, and whether it can be
// used now (otherwise the reason in `why`).
#define ZMR_ENGINE(id, name, display)             \
  std::unique_ptr<Engine> make_##name##_engine(); \
  bool name##_available(std::string& why);
#include "engine_list.def"

std::unique_ptr<Engine> make_engine(EngineId id);
bool available(EngineId id, std::string& why);

// The engine of a built model, or a refusal (code and text) when the engine
// its features need is not available; with a warning to log when the model
// goes without what a Preferred engine would have given it.
struct Route {
  EngineId engine = kDefaultEngine;
  int code = 0;
  std::string refusal;
  std::string warning;
};
Route route(const Built& built);

// The refusal of a model on `engine`: the code and text of the first
// Required feature another engine serves, or code 0 when it can take it.
std::string refusal(const Built& built, EngineId engine, int& code);

// Drops the features that only make an engine preferable (a pool, lazy
// constraints, callbacks: what a search gives), for a pass that needs no
// more than an engine that can take the problem.
void keep_required(Built& built);

// The engine to hand a model to when `tried` could not settle it (its run
// ended NUMERIC after its own retries): another engine that is available and
// can take the model, with the warning to log of what the model goes without
// there. False when there is none or an engine is forced.
bool fallback(const Built& built, EngineId tried, EngineId& other, std::string& warning);

// Loads the built problem on `engine`, sets `params`, with `start` the
// model's start values (a MIP) or basis (an LP), runs it and holds its
// answer to its proof (prove_run, qp_proof.h). 0, or an error
// code with the engine's text in `error`; `refused`, when given, tells a
// model the engine would not take from a run that failed. With `held`, the
// engine was kept since its last run of that problem and is handed only
// the delta to `built` where it applies; with `delta`, it was kept and
// that delta (from the record of changes) leads to `built`.
int load_and_run(Engine& engine, Session& session, const Built& built, const ParamValues& params, bool start,
                 std::string& error, bool* refused = nullptr, const Built* held = nullptr,
                 const Delta* delta = nullptr);

// One solve of `built` for a service (the feasibility question, tuning
// trials, completing a posted solution): on `engine` when given, else on the
// engine its routing picks, with `params`, and on a quiet session (no log,
// no user callbacks). The engine holding the answer, or nullptr with the
// routing's refusal or the engine's failure in `code` and `error`.
struct Pass {
  std::unique_ptr<Engine> engine;
  int status = 0;
  int code = 0;
  std::string error;
};
Pass solve_pass(Session& quiet, const Built& built, const ParamValues& params,
                const EngineId* engine = nullptr);

// Presolves `built` on the first engine of the list that is available and
// has a presolve to hand back (tables/engine_list.def order). 0, or an error
// code with the text in `error`.
int presolve(const Built& built, Problem& out, double& offset, std::string& error);

// ---- shared by every engine ----

// Whether a progress callback is due (at most one each 50 ms).
bool progress_due(Session& s);

// printf into a string, for log lines and reasons (cut at 512 bytes).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The Start values of the model's variables that are set.
std::vector<std::pair<int, double>> start_values(const Model& m, const Built& built);

// Adds the lazy constraints gathered since `added` to the problem as rows.
void add_lazy_rows(Session& session, Built& built, std::size_t& added);

// Whether a built problem has a solution at all: 1 yes, 0 no, -1 not known.
// `plain` is solved without its objective, with `params` less every stop
// that reads an objective value (Cutoff, BestObjStop, BestBdStop) and
// without output, from nothing, on the quiet session `quiet`: on `engine`
// when given, else on the engine its Required features route it to. The
// user's limits hold: a run they stopped proves feasibility only with a
// point. `code` and `error` tell why no engine ran it (a refusal, a
// failure; the answer is then -1).
struct Feasibility {
  int answer = -1;
  int code = 0;
  std::string error;
  int status = 0;  // of the run, which names the limit behind an unknown answer
};
Feasibility feasibility(Session& quiet, Built plain, const ParamValues& params,
                        const EngineId* engine = nullptr);

// Makes the status of a finished run final: infeasibility that only the
// cutoff causes is CUTOFF, and an undecided infeasible-or-unbounded answer
// is told apart by the feasibility of the problem (on the same engine).
int settle_status(int status, Engine& engine, Model& m, Session& session, const Built& built);

// Stores the finished run's status and what its engine reports as the
// model's results: statistics, solutions, bound and gap, duals, basis, the
// engine's other results and those left to their first read, the quality
// of the first solution and the basis for Kappa.
void store_run(Model& m, const Built& built, int status, Engine& engine, Session& session);

// The duals of a continuous solve in the model's terms, from the reduced
// costs z and row duals y of the built (minimised) problem: RC and Pi of
// the model's columns and rows, QCPi from the rows of its quadratic
// constraints.
void report_signed_duals(const Built& built, const std::vector<double>& z, const std::vector<double>& y,
                         RunReport& out);

// Stores x (the model's variables) with its objective (in the model's
// sense) as the solution the results lead with: ObjVal, X, the slacks and
// the value of every objective.
void store_point(Model& m, const Built& built, std::vector<double> x, double obj);
// The MIPGap of the stored ObjVal and ObjBound (infinite without a bound).
void store_gap(Results& r);

// Puts the best solution a callback posted and the library accepted
// (cbUseSolution) first in the stored results when it beats the engine's
// best: an engine takes a posted solution only at a point of its own, and
// a run that ends before (a limit, a stop) has not seen it.
void keep_accepted(Model& m, const Built& built, const Session& session);

// Keeps the stored results within the Cutoff, whatever the engine made of
// it: solutions worse than it are dropped, and an optimal answer worse than
// it becomes CUTOFF.
void keep_within_cutoff(Model& m, const Built& built);

}  // namespace libzemlor::solve
