// ZMRoptimize: one plain solve of the built primary objective on the engine
// its routing picks, with the lazy-constraint restarts and the settling of
// the status that every engine shares.
#include <memory>
#include <optional>

#include "engine.h"
#include "entry.h"
#include "multiobj.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor {
namespace {

using solve::Built;
using solve::format;
using solve::Session;

const char* status_name(int status) {
  switch (status) {
#define ZMR_STATUS_CODE(name) \
  case ZMR_##name:            \
    return #name;
#include "zemlor_codes.def"
  }
  return "UNKNOWN";
}

// The closing log line of a solve.
void note_result(Model& m, Session& session, int status) {
  if (!session.logging()) return;
  if (m.results.sol_count > 0) {
    static const int kObjVal = attr_index(AttrId::ObjVal);
    session.note(format("Solved with status %s in %.2f seconds, objective %.9g\n", status_name(status),
                        session.runtime(), m.results.scalar[kObjVal]));
  } else {
    session.note(format("Solved with status %s in %.2f seconds\n", status_name(status), session.runtime()));
  }
}

// The error the piecewise-linear approximation of function constraints left
// in the solution, for the log (the quality attributes hold it too).
void note_approximation(Model& m, Session& session, const Built& built) {
  static const int kX = attr_index(AttrId::X);
  auto it = m.results.element.find(kX);
  if (!built.approximated || m.results.sol_count == 0 || it == m.results.element.end()) return;
  int g = -1;
  const double error = solve::function_error(m, it->second, g);
  session.note(
      format("Function constraints solved by piecewise-linear approximation: largest error %.3g", error) +
      (g >= 0 ? format(" in general constraint %d\n", g) : std::string("\n")));
}

// Loads the built model on `engine` and runs it, again with the lazy
// constraints gathered whenever a run asks for a restart. 0, or an error
// code with the engine's text in `error`; `refused` tells a model the engine
// would not take from a run that failed.
int run_engine(solve::Engine& engine, Session& session, Built& built, const ParamValues& params,
               std::size_t& lazy_added, std::string& error, bool& refused, const Built* held = nullptr,
               const solve::Delta* delta = nullptr) {
  while (true) {
    session.restart = false;
    if (int rc = solve::load_and_run(engine, session, built, params, true, error, &refused, held, delta))
      return rc;
    held = nullptr;
    delta = nullptr;
    if (!session.restart || session.terminated()) return 0;
    // Candidates broke lazy constraints: solve again with them as rows.
    solve::add_lazy_rows(session, built, lazy_added);
    session.note(format("Restarting with %zu lazy constraints\n", session.lazy.size()));
  }
}

// Hands a model that the engine `tried` refused or could not settle (`what`
// says which, for the log) to another engine that can take it, with the
// time left. True when the other engine solved it: it replaces `engine`,
// and its settled status is in `status`. A failure there leaves both as
// they were, with a log line.
bool hand_over(std::unique_ptr<solve::Engine>& engine, solve::EngineId tried, const std::string& what,
               int& status, Model& m, Session& session, Built& built, std::optional<ParamValues>& left,
               std::size_t& lazy_added) {
  solve::EngineId other = tried;
  std::string warning;
  if (session.terminated() || !solve::fallback(built, tried, other, warning)) return false;
  const ParamValues& params = m.env().params;
  const ParamInfo& time_limit = param_info(ParamId::TimeLimit);
  const double remaining = params.get_double(time_limit) - session.runtime();
  if (!(remaining > 0.0)) return false;
  left.emplace(params);
  left->set_double(time_limit, remaining);
  // The reason in `what` may be longer than format()'s buffer.
  session.note(std::string(solve::engine_name(tried)) + " " + what + ": solving it with " +
               solve::engine_name(other) + "\n");
  if (!warning.empty()) session.note(warning);
  std::unique_ptr<solve::Engine> next = solve::make_engine(other);
  std::string error;
  bool refused = false;
  if (run_engine(*next, session, built, *left, lazy_added, error, refused) != 0) {
    session.note(std::string(solve::engine_name(other)) + " failed too: " + error + "\n");
    return false;
  }
  int next_status = next->status(*left, built, session.terminated());
  next_status = solve::settle_status(next_status, *next, m, session, built);
  engine = std::move(next);
  status = next_status;
  return true;
}

// Whether the engine the model kept from its last plain solve may start
// this one, routed to `routed`: the same engine, which the solve did not
// hand over, made in this process, held by nothing but the model (`holders`
// counts the holders of the kept solve) and, as far as the engine knows,
// fit to start again. The one place this is decided; a condition of a
// solve that must start afresh joins it here.
bool reusable(const solve::KeptEngine& kept, solve::EngineId routed, long holders) {
  return kept.engine != nullptr && kept.id == routed && !kept.handed_over && holders == 1 &&
         kept.process.here() && kept.engine->reusable();
}

// The engine the model kept from its last plain solve (or the build took
// from it, `rebuild`), taken from it, when reusable(); nullptr otherwise
// (and whatever the model kept is dropped: a solve that fails keeps
// nothing).
std::unique_ptr<solve::KeptEngine> take_kept(Model& m, solve::EngineId id, solve::Rebuild& rebuild) {
  std::shared_ptr<KeptSolve> kept =
      rebuild.kept != nullptr ? std::move(rebuild.kept) : std::move(m.kept_solve);
  m.kept_solve.reset();
  auto* engine = dynamic_cast<solve::KeptEngine*>(kept.get());
  if (engine == nullptr || !reusable(*engine, id, kept.use_count())) return nullptr;
  auto out = std::make_unique<solve::KeptEngine>();
  out->id = id;
  out->engine = std::move(engine->engine);
  out->built = std::move(engine->built);
  return out;
}

// The engine's reason in brackets after a log line's subject, if it gave one.
std::string with_reason(const char* subject, const std::string& reason) {
  return reason.empty() ? std::string(subject) : std::string(subject) + " (" + reason + ")";
}

// One plain solve of the built primary objective.
int optimize_single(Model& m, ZMRmodel* handle) {
  Built built;
  solve::Rebuild rebuild;
  if (int code = solve::build_plain(m, built, rebuild)) return code;
  const solve::Route route = solve::route(built);
  if (route.code != 0) return m.fail(route.code, route.refusal);
  Session session(m, handle);
  session.built = &built;
  if (session.logging()) {
    int nz = static_cast<int>(m.num_nz());
    session.note(format("Optimize a model with %d rows, %d columns and %d nonzeros\n", built.num_constrs,
                        built.num_vars, nz));
  }
  if (session.logging() &&
      (built.problem.num_cols() > built.num_vars || built.problem.num_rows() > built.num_constrs)) {
    session.note(format("Reformulated with %d added columns and %d added rows\n",
                        built.problem.num_cols() - built.num_vars,
                        built.problem.num_rows() - built.num_constrs));
  }
  if (!route.warning.empty()) session.note(route.warning);
  const bool recorded = rebuild.delta.has_value();
  std::unique_ptr<solve::KeptEngine> kept = take_kept(m, route.engine, rebuild);
  std::unique_ptr<solve::Engine> engine =
      kept != nullptr ? std::move(kept->engine) : solve::make_engine(route.engine);
  // A problem from the record has the delta from what the engine holds;
  // any other is compared with the problem it holds.
  const Built* held = kept != nullptr && !recorded ? &kept->built : nullptr;
  const solve::Delta* delta = kept != nullptr && recorded ? &*rebuild.delta : nullptr;
  bool handed_over = false;
  const ParamValues& params = m.env().params;
  std::size_t lazy_added = 0;
  session.lazy_allowed = true;
  std::string error;
  bool refused = false;
  // The parameters of a hand-over outlive the engine's use of them.
  std::optional<ParamValues> left;
  int status = 0;
  if (int rc = run_engine(*engine, session, built, params, lazy_added, error, refused, held, delta)) {
    // A model one engine refuses may suit the other; its refusal stands
    // when no other engine takes the model or that one fails too.
    const std::string reason = engine->reason();
    const std::string what = with_reason("refused the model", reason.empty() ? error : reason);
    handed_over = true;
    if (!refused || !hand_over(engine, route.engine, what, status, m, session, built, left, lazy_added)) {
      if (refused && !reason.empty())
        session.note(std::string(solve::engine_name(route.engine)) + " " + what + "\n");
      m.discard_results();
      return m.fail(rc, error);
    }
  } else {
    status = engine->status(params, built, session.terminated());
    status = solve::settle_status(status, *engine, m, session, built);
    if (status == ZMR_NUMERIC) {
      const std::string reason = engine->reason();
      handed_over = true;
      if (!hand_over(engine, route.engine, with_reason("could not settle the model", reason), status, m,
                     session, built, left, lazy_added) &&
          !reason.empty()) {
        session.note(std::string(solve::engine_name(route.engine)) + " " +
                     with_reason("could not settle the model", reason) + "\n");
      }
    }
  }
  // An approximated model solved to optimality is OPTIMAL: the status is
  // that of the solve done; the approximation's error shows in the quality
  // attributes and the log.
  solve::store_run(m, built, status, *engine, session);
  solve::keep_accepted(m, built, session);
  solve::keep_within_cutoff(m, built);
  note_approximation(m, session, built);
  note_result(m, session, m.results.status);
  // The engine stays with the model, holding the problem, so that the next
  // solve hands it only what changed and starts from where this one ended,
  // if reusable() lets it. LPWarmStart 0 starts every solve from scratch: an
  // instance kept for nothing would only hold its memory.
  const bool warm_starts = params.get_int(param_info(ParamId::LPWarmStart)) != 0;
  if (warm_starts && engine->release()) {
    auto next = std::make_shared<solve::KeptEngine>();
    next->id = engine->id();
    next->engine = std::move(engine);
    next->built = std::move(built);
    next->handed_over = handed_over;
    next->mark = rebuild.mark;
    m.kept_solve = std::move(next);
  }
  return 0;
}

}  // namespace

}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRoptimize(ZMRmodel* handle) {
  trace::record("ZMRoptimize");
  static constexpr solve::CallTexts kTexts{"Out of memory during the solve", "The solve failed", true};
  return solve::solving_call(handle, kTexts, [handle](Model& m) -> int {
    m.discard_results();
    m.results.status = ZMR_INPROGRESS;
    int rc = multiobj::is_multiobj(m) ? multiobj::optimize(m, handle) : optimize_single(m, handle);
    if (rc != 0 && m.results.status == ZMR_INPROGRESS) m.results.status = ZMR_LOADED;
    return rc;
  });
}

}  // extern "C"
