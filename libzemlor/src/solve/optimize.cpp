// ZMRoptimize: one plain solve of the built primary objective on the engine
// its routing picks, with the lazy-constraint restarts and the settling of
// the status that every engine shares.
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "engine.h"
#include "entry.h"
#include "multiobj.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor {
namespace {

using solve::Built;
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

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// The closing log line of a solve.
void note_result(Model& m, Session& session, int status) {
  if (m.results.sol_count > 0) {
    static const int kObjVal = solve::attr_index("ObjVal");
    session.note(format("Solved with status %s in %.2f seconds, objective %.9g\n", status_name(status),
                        session.runtime(), m.results.scalar[kObjVal]));
  } else {
    session.note(format("Solved with status %s in %.2f seconds\n", status_name(status), session.runtime()));
  }
}

// One plain solve of the built primary objective.
int optimize_single(Model& m, ZMRmodel* handle) {
  Built built;
  if (int code = solve::build(m, built, true)) return code;
  const solve::Route route = solve::route(built);
  if (route.code != 0) return m.fail(route.code, route.refusal);
  Session session(m, handle);
  session.built = &built;
  int nz = static_cast<int>(m.num_nz());
  session.note(format("Optimize a model with %d rows, %d columns and %d nonzeros\n", built.num_constrs,
                      built.num_vars, nz));
  if (built.problem.num_cols() > built.num_vars || built.problem.num_rows() > built.num_constrs) {
    session.note(format("Reformulated with %d added columns and %d added rows\n",
                        built.problem.num_cols() - built.num_vars,
                        built.problem.num_rows() - built.num_constrs));
  }
  if (!route.warning.empty()) session.note(route.warning);
  std::unique_ptr<solve::Engine> engine =
      route.engine == solve::EngineId::Scip ? solve::make_scip_engine() : solve::make_highs_engine();
  const ParamValues& params = m.env().params;
  std::size_t lazy_added = 0;
  session.lazy_allowed = true;
  while (true) {
    session.restart = false;
    std::string error;
    if (int rc = engine->load(session, built, error)) {
      m.results.status = ZMR_LOADED;
      return m.fail(rc, error);
    }
    engine->apply(params, built);
    engine->start(m, built, built.is_mip ? solve::start_values(m, built) : std::vector<std::pair<int, double>>{});
    if (int rc = engine->run(session, built, error)) {
      m.discard_results();
      return m.fail(rc, error);
    }
    if (!session.restart || session.terminated()) break;
    // Candidates broke lazy constraints: solve again with them as rows.
    solve::add_lazy_rows(session, built, lazy_added);
    session.note(format("Restarting with %zu lazy constraints\n", session.lazy.size()));
  }
  int status = engine->status(params, built, session.terminated());
  status = solve::settle_status(status, *engine, m, session, built);
  if (status == ZMR_OPTIMAL && built.approximated) status = ZMR_SUBOPTIMAL;
  engine->store(m, built, status, session);
  note_result(m, session, status);
  return 0;
}

}  // namespace

}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRoptimize(ZMRmodel* handle) {
  trace::record("ZMRoptimize");
  return solve::long_model_call(handle, [handle](Model& m) -> int {
    m.discard_results();
    m.results.status = ZMR_INPROGRESS;
    try {
      int rc = multiobj::is_multiobj(m) ? multiobj::optimize(m, handle) : optimize_single(m, handle);
      if (rc != 0 && m.results.status == ZMR_INPROGRESS) m.results.status = ZMR_LOADED;
      return rc;
    } catch (const std::bad_alloc&) {
      m.discard_results();
      return m.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory during the solve");
    } catch (const std::exception& e) {
      m.discard_results();
      // A fault of our own, never a model the library cannot solve.
      return m.fail(ZMR_ERROR_INTERNAL, std::string("The solve failed: ") + e.what());
    }
  });
}

}  // extern "C"
