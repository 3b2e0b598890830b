// The callback-data calls: queries, posted solutions and control, valid
// only during the user-callback invocation that issued the data.
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "callback_data.h"
#include "engine.h"
#include "entry.h"
#include "solve.h"
#include "trace.h"

namespace libzemlor {
namespace {

using solve::Session;

// One row of the query table. what_at() decides from `where` whether a code may be asked, and
// ZMRgetcbwhatinfo hands `type` and `size` to the caller unchanged.
struct WhatInfo {
  int what;
  int where;  // -1: every where but POLLING
  int type;   // 1 int, 2 double, 3 string
  int size;   // 0 scalar, 1 one value per variable
};

// A row admits a code but does not answer it: ZMRcbget also needs a case in its switch, or the
// query ends as DATA_NOT_AVAILABLE, as the PRE_ codes do. The type given here must match what that
// case writes (put_int for 1, put_dbl for 2), since a caller picks its buffer by it.
constexpr WhatInfo kWhats[] = {
    {ZMR_CB_PRE_COLDEL, ZMR_CB_PRESOLVE, 1, 0},
    {ZMR_CB_PRE_ROWDEL, ZMR_CB_PRESOLVE, 1, 0},
    {ZMR_CB_PRE_SENCHG, ZMR_CB_PRESOLVE, 1, 0},
    {ZMR_CB_PRE_BNDCHG, ZMR_CB_PRESOLVE, 1, 0},
    {ZMR_CB_PRE_COECHG, ZMR_CB_PRESOLVE, 1, 0},
    {ZMR_CB_SPX_ITRCNT, ZMR_CB_SIMPLEX, 2, 0},
    {ZMR_CB_SPX_OBJVAL, ZMR_CB_SIMPLEX, 2, 0},
    {ZMR_CB_SPX_PRIMINF, ZMR_CB_SIMPLEX, 2, 0},
    {ZMR_CB_SPX_DUALINF, ZMR_CB_SIMPLEX, 2, 0},
    {ZMR_CB_SPX_ISPERT, ZMR_CB_SIMPLEX, 1, 0},
    {ZMR_CB_MIP_OBJBST, ZMR_CB_MIP, 2, 0},
    {ZMR_CB_MIP_OBJBND, ZMR_CB_MIP, 2, 0},
    {ZMR_CB_MIP_NODCNT, ZMR_CB_MIP, 2, 0},
    {ZMR_CB_MIP_SOLCNT, ZMR_CB_MIP, 1, 0},
    {ZMR_CB_MIP_CUTCNT, ZMR_CB_MIP, 1, 0},
    {ZMR_CB_MIP_NODLFT, ZMR_CB_MIP, 2, 0},
    {ZMR_CB_MIP_ITRCNT, ZMR_CB_MIP, 2, 0},
    {ZMR_CB_MIP_OPENSCENARIOS, ZMR_CB_MIP, 1, 0},
    {ZMR_CB_MIP_PHASE, ZMR_CB_MIP, 1, 0},
    {ZMR_CB_MIPSOL_SOL, ZMR_CB_MIPSOL, 2, 1},
    {ZMR_CB_MIPSOL_OBJ, ZMR_CB_MIPSOL, 2, 0},
    {ZMR_CB_MIPSOL_OBJBST, ZMR_CB_MIPSOL, 2, 0},
    {ZMR_CB_MIPSOL_OBJBND, ZMR_CB_MIPSOL, 2, 0},
    {ZMR_CB_MIPSOL_NODCNT, ZMR_CB_MIPSOL, 2, 0},
    {ZMR_CB_MIPSOL_SOLCNT, ZMR_CB_MIPSOL, 1, 0},
    {ZMR_CB_MIPSOL_OPENSCENARIOS, ZMR_CB_MIPSOL, 1, 0},
    {ZMR_CB_MIPSOL_PHASE, ZMR_CB_MIPSOL, 1, 0},
    {ZMR_CB_MIPNODE_STATUS, ZMR_CB_MIPNODE, 1, 0},
    {ZMR_CB_MIPNODE_REL, ZMR_CB_MIPNODE, 2, 1},
    {ZMR_CB_MIPNODE_OBJBST, ZMR_CB_MIPNODE, 2, 0},
    {ZMR_CB_MIPNODE_OBJBND, ZMR_CB_MIPNODE, 2, 0},
    {ZMR_CB_MIPNODE_NODCNT, ZMR_CB_MIPNODE, 2, 0},
    {ZMR_CB_MIPNODE_SOLCNT, ZMR_CB_MIPNODE, 1, 0},
    {ZMR_CB_MIPNODE_BRVAR, ZMR_CB_MIPNODE, 1, 0},
    {ZMR_CB_MIPNODE_OPENSCENARIOS, ZMR_CB_MIPNODE, 1, 0},
    {ZMR_CB_MIPNODE_PHASE, ZMR_CB_MIPNODE, 1, 0},
    {ZMR_CB_MSG_STRING, ZMR_CB_MESSAGE, 3, 0},
    {ZMR_CB_RUNTIME, -1, 2, 0},
    {ZMR_CB_WORK, -1, 2, 0},
    {ZMR_CB_BARRIER_ITRCNT, ZMR_CB_BARRIER, 1, 0},
    {ZMR_CB_BARRIER_PRIMOBJ, ZMR_CB_BARRIER, 2, 0},
    {ZMR_CB_BARRIER_DUALOBJ, ZMR_CB_BARRIER, 2, 0},
    {ZMR_CB_BARRIER_PRIMINF, ZMR_CB_BARRIER, 2, 0},
    {ZMR_CB_BARRIER_DUALINF, ZMR_CB_BARRIER, 2, 0},
    {ZMR_CB_BARRIER_COMPL, ZMR_CB_BARRIER, 2, 0},
    {ZMR_CB_MULTIOBJ_OBJCNT, ZMR_CB_MULTIOBJ, 1, 0},
    {ZMR_CB_MULTIOBJ_SOLCNT, ZMR_CB_MULTIOBJ, 1, 0},
    {ZMR_CB_MULTIOBJ_SOL, ZMR_CB_MULTIOBJ, 2, 1},
    {ZMR_CB_IIS_CONSTRMIN, ZMR_CB_IIS, 1, 0},
    {ZMR_CB_IIS_CONSTRMAX, ZMR_CB_IIS, 1, 0},
    {ZMR_CB_IIS_CONSTRGUESS, ZMR_CB_IIS, 1, 0},
    {ZMR_CB_IIS_BOUNDMIN, ZMR_CB_IIS, 1, 0},
    {ZMR_CB_IIS_BOUNDMAX, ZMR_CB_IIS, 1, 0},
    {ZMR_CB_IIS_BOUNDGUESS, ZMR_CB_IIS, 1, 0},
};

// Linear search by code; nullptr for a code the table does not hold.
const WhatInfo* find_what(int what) {
  for (const WhatInfo& w : kWhats) {
    if (w.what == what) return &w;
  }
  return nullptr;
}

// Files a callback error on the model the data was issued for.
int cb_fail(const void* cbdata, int code, const std::string& text) {
  // Without a shell there is no model to file the text on, so NULL_ARGUMENT is returned in place
  // of the code passed in.
  ZMRcbdata* shell = registry::find_cbdata(cbdata);
  if (shell == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  // The handle is looked up afresh and may no longer name a model; the code is returned all the
  // same.
  if (Model* m = registry::find_model(shell->model)) m->fail(code, text);
  return code;
}

// The row of a what code that can be asked at `where`; nullptr with the
// error filed otherwise (general whats answer anywhere but in polling).
const WhatInfo* what_at(const void* cbdata, int what, int where, int& code) {
  const WhatInfo* w = find_what(what);
  // A row with where -1, such as RUNTIME, is refused at POLLING alone. Other rows need an exact
  // match: MIPSOL_OBJ asked at MIP is refused although the code itself is known.
  if (w == nullptr || (w->where == -1 ? where == ZMR_CB_POLLING : w->where != where)) {
    code =
        cb_fail(cbdata, ZMR_ERROR_CALLBACK,
                "Unknown callback what code " + std::to_string(what) + " at where " + std::to_string(where));
    return nullptr;
  }
  return w;
}

// The live session and where of callback data, or an error code.
Session* live(const void* cbdata, int& where, int& code) {
  ZMRcbdata* shell = registry::find_cbdata(cbdata);
  if (shell == nullptr) {
    code = ZMR_ERROR_NULL_ARGUMENT;
    return nullptr;
  }
  Session* s = solve::session_of_cbdata(cbdata);
  // Session::invoke empties the shell when the callback returns, which makes `data` null. The
  // session is found through this thread's frames and given for the innermost one alone, so data
  // used on another thread, or data of an outer callback while a nested one runs, is refused too.
  if (s == nullptr || shell->data == nullptr) {
    code = cb_fail(cbdata, ZMR_ERROR_CALLBACK,
                   "Callback data is used outside the callback invocation that received it");
    return nullptr;
  }
  where = shell->data->where;
  code = 0;
  return s;
}

// Turns an engine's infinity into the library's, keeping its sign: anything from solve::kInf up
// becomes kInfinity, and its negative -kInfinity. Finite values below that pass unchanged.
double bound_value(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= solve::kInf) return v > 0 ? kInfinity : -kInfinity;
  return v;
}

// The posted solution completed and taken, on the session of `s`.
int complete_solution(Session* s, const solve::Built& b, const double* solution, double* objvalP) {
  // Complete the missing values by a solve of the restricted model, on an
  // engine that can take it; on a helper thread, since an engine may not
  // start another run on a thread whose own run is in a callback.
  solve::Built restricted = b;
  // Fixes each given value by making both bounds equal, in a copy, so the running solve's problem
  // stays as it is. With bounds [0,5] on two variables and a posted {1, kUndefined}, the first
  // becomes [1,1] and the second keeps [0,5]. Columns the build added after the model's variables
  // are not touched, and the solve works them out.
  for (int j = 0; j < b.num_vars; ++j) {
    double v = solution[j];
    if (v == kUndefined) continue;
    restricted.problem.col_lower[static_cast<std::size_t>(j)] = v;
    restricted.problem.col_upper[static_cast<std::size_t>(j)] = v;
  }
  solve::keep_required(restricted);
  // This value reaches the caller when no completion is found.
  double objval = 1e100;
  std::vector<double> completed;
  // The lambda writes to locals by reference and they are read right after, so the call must not
  // return before the helper is done.
  libzemlor::run_on_helper_thread([&restricted, &objval, &completed, s]() {
    // A session of its own keeps the completion's state out of `s`, whose callback is still
    // running. If the environment already carries the outer solve's mark, the constructor's
    // exchange fails and the destructor leaves that mark in place.
    solve::Session quiet(s->model, s->handle);
    quiet.quiet = true;
    // With this off, run() makes no POLLING call and dispatch() no progress or MIPSOL call, so the
    // completion does not enter the user's callback again.
    quiet.progress_callbacks = false;
    // The engine's own settings, quiet and short: a completion is no search.
    ParamValues params;
    // The parameters start from a fresh set, so a Cutoff or NodeLimit set by the user does not
    // restrict the completion.
    params.set_int(param_info(ParamId::OutputFlag), 0);
    // The outer run waits inside its callback meanwhile; the limit keeps that wait short.
    params.set_double(param_info(ParamId::TimeLimit), 10.0);
    solve::Pass pass = solve::solve_pass(quiet, restricted, params);
    if (pass.engine == nullptr || !pass.engine->solution(completed, objval)) completed.clear();
    // A failed solution() may have written an objective already, so it is reset along with the
    // values.
    if (completed.empty()) objval = 1e100;
  });
  if (!completed.empty()) {
    // Multiplying by the sign lets one comparison serve both senses. Maximising (sign -1), a
    // posted 12 against an accepted 10 compares -12 < -10 and is taken.
    const double minimised = b.sign * objval;
    if (minimised < s->accepted_obj) {
      s->accepted = completed;
      s->accepted_obj = minimised;
    }
    // Must follow the copy into `accepted`, as the move empties `completed`. The solution is
    // handed on even when it is no better than the accepted one. It stays in the session because
    // dispatch() gives HiGHS a pointer into it; a second post before that pickup replaces the
    // first.
    s->user_solution = std::move(completed);
    s->user_solution_pending = true;
  }
  // Failing to complete the values is no error: the call returns 0, and the objective of 1e100
  // tells the caller.
  if (objvalP != nullptr) *objvalP = objval;
  return 0;
}

}  // namespace
}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

// Needs live callback data, because a code is described only where it could be asked. Either
// output pointer may be null.
ZMR_API int ZMRgetcbwhatinfo(void* cbdata, int what, int* typeP, int* sizeP) {
  trace::record("ZMRgetcbwhatinfo", "%d", what);
  int where = 0, code = 0;
  if (live(cbdata, where, code) == nullptr) return code;
  const WhatInfo* w = what_at(cbdata, what, where, code);
  if (w == nullptr) return code;
  if (typeP != nullptr) *typeP = w->type;
  if (sizeP != nullptr) *sizeP = w->size;
  return 0;
}

ZMR_API int ZMRcbget(void* cbdata, int where, int what, void* resultP) {
  trace::record("ZMRcbget", "%d,%d", where, what);
  int current = 0, code = 0;
  Session* s = live(cbdata, current, code);
  if (s == nullptr) return code;
  // The caller's `where` is just a cross-check; the true one comes from the callback data. Past
  // this test the two are equal.
  if (where != current) {
    return cb_fail(
        cbdata, ZMR_ERROR_CALLBACK,
        "Callback query for where " + std::to_string(where) + " made at where " + std::to_string(current));
  }
  const WhatInfo* w = what_at(cbdata, what, where, code);
  if (w == nullptr) return code;
  if (resultP == nullptr) return cb_fail(cbdata, ZMR_ERROR_NULL_ARGUMENT, "No result pointer");
  // May be null, so every use below has a fallback value.
  const Session::Progress* out = s->progress;
  // Turns a minimised objective back into the model's own sense; 1.0 when no built problem is
  // attached.
  const double sign = s->built != nullptr ? s->built->sign : 1.0;
  // The put helpers write through an untyped pointer, so resultP must point to an int or a double
  // as the table says. They return 0 so that a case can return them directly.
  auto put_int = [&](long long v) {
    *static_cast<int*>(resultP) = static_cast<int>(v);
    return 0;
  };
  auto put_dbl = [&](double v) {
    *static_cast<double*>(resultP) = v;
    return 0;
  };
  // The phase is derived from the solution count alone: search until the first solution,
  // improvement after it.
  const int phase = s->solution_count > 0 ? ZMR_PHASE_MIP_IMPROVE : ZMR_PHASE_MIP_SEARCH;
  switch (what) {
    // Both codes give the elapsed seconds of the session.
    case ZMR_CB_RUNTIME:
    case ZMR_CB_WORK:
      return put_dbl(s->runtime());
    // The pointer leads into the session's own string, which the next logged line overwrites; a
    // caller that keeps the text must copy it.
    case ZMR_CB_MSG_STRING:
      *static_cast<const char**>(resultP) = s->message.c_str();
      return 0;
    case ZMR_CB_MIPSOL_SOL:
    case ZMR_CB_MULTIOBJ_SOL: {
      auto* dst = static_cast<double*>(resultP);
      // Copies the full stored vector, so the caller's array needs room for one double per
      // variable.
      std::memcpy(dst, s->solution.data(), s->solution.size() * sizeof(double));
      return 0;
    }
    case ZMR_CB_MIPSOL_OBJ:
      // Already in the model's sense: dispatch() applied the sign when it stored the value, and a
      // second factor would undo that.
      return put_dbl(s->solution_obj);
    case ZMR_CB_MIP_OBJBST:
    case ZMR_CB_MIPSOL_OBJBST:
      // Before the first solution this is the worst objective possible: kInfinity when minimising,
      // -kInfinity when maximising.
      return put_dbl(s->solution_count > 0 ? s->best_obj : kInfinity * sign);
    case ZMR_CB_MIP_OBJBND:
    case ZMR_CB_MIPSOL_OBJBND:
      return put_dbl(bound_value(s->best_bound));
    case ZMR_CB_MIP_NODCNT:
    case ZMR_CB_MIPSOL_NODCNT:
    case ZMR_CB_MIPNODE_NODCNT:
      return put_dbl(out != nullptr ? out->nodes : s->node_count);
    case ZMR_CB_MIP_SOLCNT:
    case ZMR_CB_MIPSOL_SOLCNT:
    case ZMR_CB_MIPNODE_SOLCNT:
      return put_int(s->solution_count);
    case ZMR_CB_MIPNODE_STATUS:
      return put_int(s->node_status);
    case ZMR_CB_MIPNODE_REL:
      // Without relaxation values the case falls out to the DATA_NOT_AVAILABLE error below,
      // leaving the buffer untouched.
      if (s->node_rel.empty()) break;
      std::memcpy(resultP, s->node_rel.data(), s->node_rel.size() * sizeof(double));
      return 0;
    case ZMR_CB_MIPNODE_OBJBST:
      return put_dbl(s->solution_count > 0 ? s->best_obj : kInfinity * sign);
    case ZMR_CB_MIPNODE_OBJBND:
      return put_dbl(bound_value(s->best_bound));
    case ZMR_CB_MIP_CUTCNT:
      return put_int(out != nullptr ? out->cuts : 0);
    case ZMR_CB_MIP_NODLFT:
      // A constant: the query succeeds with 0 whatever the state of the run.
      return put_dbl(0.0);
    case ZMR_CB_MIP_ITRCNT:
      return put_dbl(out != nullptr ? out->lp_iterations : 0.0);
    case ZMR_CB_MIPNODE_BRVAR:
      return put_int(s->node_branch_var);
    case ZMR_CB_MIP_OPENSCENARIOS:
    case ZMR_CB_MIPSOL_OPENSCENARIOS:
    case ZMR_CB_MIPNODE_OPENSCENARIOS:
      return put_int(0);
    case ZMR_CB_MIP_PHASE:
    case ZMR_CB_MIPSOL_PHASE:
    case ZMR_CB_MIPNODE_PHASE:
      return put_int(phase);
    case ZMR_CB_SPX_ITRCNT:
      return put_dbl(out != nullptr ? out->simplex_iterations : 0);
    case ZMR_CB_SPX_OBJVAL:
      // The progress objective is a minimised one: with sign -1, a stored -12 is reported as 12.
      return put_dbl(out != nullptr ? sign * out->objective : 0.0);
    case ZMR_CB_SPX_PRIMINF:
    case ZMR_CB_SPX_DUALINF:
      return put_dbl(0.0);
    case ZMR_CB_SPX_ISPERT:
      return put_int(0);
    case ZMR_CB_BARRIER_ITRCNT:
      return put_int(out != nullptr ? out->ipm_iterations : 0);
    case ZMR_CB_BARRIER_PRIMOBJ:
    case ZMR_CB_BARRIER_DUALOBJ:
      // The primal and the dual objective are answered with the same figure.
      return put_dbl(out != nullptr ? sign * out->objective : 0.0);
    case ZMR_CB_BARRIER_PRIMINF:
    case ZMR_CB_BARRIER_DUALINF:
    case ZMR_CB_BARRIER_COMPL:
      return put_dbl(0.0);
    case ZMR_CB_MULTIOBJ_OBJCNT:
      return put_int(s->multiobj_count);
    case ZMR_CB_MULTIOBJ_SOLCNT:
      return put_int(s->solution.empty() ? 0 : 1);
    case ZMR_CB_IIS_CONSTRMIN:
      return put_int(s->iis_constr_min);
    case ZMR_CB_IIS_CONSTRMAX:
    case ZMR_CB_IIS_CONSTRGUESS:
      // The guess is answered with the upper limit, here and for the bounds below.
      return put_int(s->iis_constr_max);
    case ZMR_CB_IIS_BOUNDMIN:
      return put_int(s->iis_bound_min);
    case ZMR_CB_IIS_BOUNDMAX:
    case ZMR_CB_IIS_BOUNDGUESS:
      return put_int(s->iis_bound_max);
    default:
      break;
  }
  return cb_fail(cbdata, ZMR_ERROR_DATA_NOT_AVAILABLE,
                 "Callback data " + std::to_string(what) + " is not available here");
}

ZMR_API int ZMRcbsolution(void* cbdata, const double* solution, double* objvalP) {
  trace::record("ZMRcbsolution");
  int where = 0, code = 0;
  Session* s = live(cbdata, where, code);
  if (s == nullptr) return code;
  if (where != ZMR_CB_MIP && where != ZMR_CB_MIPSOL && where != ZMR_CB_MIPNODE) {
    return cb_fail(cbdata, ZMR_ERROR_CALLBACK,
                   "A solution can be posted only from the MIP, MIPSOL and MIPNODE callbacks");
  }
  const solve::Built* b = s->built;
  if (b == nullptr) return cb_fail(cbdata, ZMR_ERROR_CALLBACK, "No solve in progress");
  if (solution == nullptr) return cb_fail(cbdata, ZMR_ERROR_NULL_ARGUMENT, "No solution array");
  // Reads one entry per model variable, so the array must be that long. kUndefined entries pass
  // and are completed later, but a NaN would be taken as a value to fix a variable at.
  for (int j = 0; j < b->num_vars; ++j) {
    if (std::isnan(solution[j])) {
      return cb_fail(cbdata, ZMR_ERROR_INVALID_ARGUMENT, "NaN in a posted solution");
    }
  }
  // No exception may cross the C interface into the caller. std::bad_alloc derives from
  // std::exception, so its handler has to stand before the general one.
  try {
    return complete_solution(s, *b, solution, objvalP);
  } catch (const std::bad_alloc&) {
    return cb_fail(cbdata, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory while completing a posted solution");
  } catch (const ThreadRefused& e) {
    return cb_fail(cbdata, ZMR_ERROR_OUT_OF_MEMORY, e.what());
  } catch (const std::exception& e) {
    return cb_fail(cbdata, ZMR_ERROR_INTERNAL, std::string("Internal error: ") + e.what());
  }
}

ZMR_API int ZMRcbproceed(void* cbdata) {
  trace::record("ZMRcbproceed");
  int where = 0, code = 0;
  // The call still checks its callback data, so expired data gets an error here too.
  if (live(cbdata, where, code) == nullptr) return code;
  return 0;  // no phase to leave: HiGHS runs its own cut loop
}

ZMR_API int ZMRcbstoponemultiobj(ZMRmodel* model, void* cbdata, int objnum) {
  trace::record("ZMRcbstoponemultiobj", "%d", objnum);
  int where = 0, code = 0;
  Session* s = live(cbdata, where, code);
  if (s == nullptr) return code;
  // The session's model must be the one the handle names, since the objective number is read
  // against it.
  if (&s->model != registry::find_model(model)) {
    return cb_fail(cbdata, ZMR_ERROR_CALLBACK, "Callback data of another model");
  }
  const int nobj = static_cast<int>(s->model.objectives.size());
  if (objnum < 0 || objnum >= nobj) {
    return s->model.fail(ZMR_ERROR_INVALID_ARGUMENT,
                         "Objective number " + std::to_string(objnum) + " out of range");
  }
  // Reached by a model with one objective and number 0; number 1 already failed the range test
  // above.
  if (nobj < 2) {
    return cb_fail(cbdata, ZMR_ERROR_CALLBACK, "No multi-objective solve is in progress");
  }
  // Stopping the running level ends its run; a level not started yet is
  // skipped when its turn comes.
  const int priority = s->model.objectives[static_cast<std::size_t>(objnum)].priority;
  // A level is recorded by priority, not by objective number: if objectives 0 and 1 share priority
  // 2, stopping either one stops the level of both.
  s->stop_priorities.push_back(priority);
  if (s->in_level && priority == s->level_priority) {
    // ZMRterminate raises the same terminate flag, so stop_level is set beside it to mark this
    // stop as one of the level.
    s->stop_level = true;
    s->model.terminate_requested.store(true);
  }
  return 0;
}

namespace {

// Shared body of ZMRcbcut and ZMRcblazy. The row is checked term by term in a local and stored at
// the end, so a refused call leaves the session's lists unchanged.
int cut_or_lazy(void* cbdata, int len, const int* ind, const double* val, char sense, double rhs, bool lazy) {
  int where = 0, code = 0;
  Session* s = live(cbdata, where, code);
  if (s == nullptr) return code;
  // Cuts belong to MIPNODE, which only SCIP runs raise; lazy constraints
  // are taken at MIPSOL and MIPNODE.
  if (lazy ? where != ZMR_CB_MIPSOL && where != ZMR_CB_MIPNODE : where != ZMR_CB_MIPNODE) {
    return cb_fail(cbdata, ZMR_ERROR_CALLBACK,
                   lazy ? "Lazy constraints can be added only at MIPSOL and MIPNODE callbacks"
                        : "User cuts can be added only at MIPNODE callbacks");
  }
  // optimize_single sets this flag before its HiGHS loop, which is able to restart with added
  // rows.
  if (lazy && !s->lazy_allowed) {
    return cb_fail(cbdata, ZMR_ERROR_CALLBACK, "Lazy constraints are not supported in this kind of solve");
  }
  // A length of 0 is accepted, and the term arrays may then be null.
  if (len < 0) return cb_fail(cbdata, ZMR_ERROR_INVALID_ARGUMENT, "Negative term count");
  if (len > 0 && (ind == nullptr || val == nullptr)) {
    return cb_fail(cbdata, ZMR_ERROR_NULL_ARGUMENT, "No term arrays");
  }
  if (sense != '<' && sense != '>' && sense != '=') {
    return cb_fail(cbdata, ZMR_ERROR_INVALID_ARGUMENT, "Invalid sense of a lazy constraint");
  }
  if (std::isnan(rhs)) return cb_fail(cbdata, ZMR_ERROR_INVALID_ARGUMENT, "NaN right-hand side");
  // Without a built problem n is 0, so every index is refused.
  const int n = s->built != nullptr ? s->built->num_vars : 0;
  Session::LazyRow row{{}, {}, sense, rhs};
  for (int k = 0; k < len; ++k) {
    if (ind[k] < 0 || ind[k] >= n) {
      return cb_fail(cbdata, ZMR_ERROR_INDEX_OUT_OF_RANGE,
                     "Variable index " + std::to_string(ind[k]) + " out of range");
    }
    // The size test catches infinite coefficients as well as finite ones from kInfinity up.
    if (std::isnan(val[k]) || std::fabs(val[k]) >= kInfinity) {
      return cb_fail(cbdata, ZMR_ERROR_INVALID_ARGUMENT, "Invalid coefficient");
    }
    row.ind.push_back(ind[k]);
    row.val.push_back(val[k]);
  }
  // A cut is just queued; unlike a lazy constraint it is not tested against the candidate.
  if (!lazy) {
    s->cuts.push_back(std::move(row));
    return 0;
  }
  s->lazy.push_back(std::move(row));
  // Tests the candidate last shown against all lazy rows so far. For x + y <= 1 and a candidate
  // (1,1), the activity 2 exceeds 1 plus the tolerance, so `restart` is set; highs_callback then
  // interrupts the run, and optimize_single adds the rows and solves again.
  solve::check_lazy(*s);
  return 0;
}

}  // namespace

ZMR_API int ZMRcbcut(void* cbdata, int cutlen, const int* cutind, const double* cutval, char cutsense,
                     double cutrhs) {
  trace::record("ZMRcbcut");
  return cut_or_lazy(cbdata, cutlen, cutind, cutval, cutsense, cutrhs, false);
}

ZMR_API int ZMRcblazy(void* cbdata, int lazylen, const int* lazyind, const double* lazyval, char lazysense,
                      double lazyrhs) {
  trace::record("ZMRcblazy");
  return cut_or_lazy(cbdata, lazylen, lazyind, lazyval, lazysense, lazyrhs, true);
}

}  // extern "C"
