// MIPNODE callbacks and lazy constraints on SCIP, through a constraint
// handler that owns no constraints: its separation runs the user callback
// at each node relaxation and turns the cuts and lazy constraints it added
// into rows; its enforcement and check reject every candidate that breaks
// a lazy constraint known so far.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "problem.h"

namespace libzemlor::scip {
namespace {

using solve::Session;

const Api* loaded() { return &loaded_api(); }

NodeWatch& watch_of(const Api& a, Conshdlr* h) { return *static_cast<NodeWatch*>(a.SCIPconshdlrGetData(h)); }

double activity(const Api& a, Scip* scip, Sol* sol, const NodeWatch& w, const Session::LazyRow& row) {
  double act = 0.0;
  for (std::size_t k = 0; k < row.ind.size(); ++k) {
    act += row.val[k] * a.SCIPgetSolVal(scip, sol, w.problem.cols[static_cast<std::size_t>(row.ind[k])]);
  }
  return act;
}

bool violated(const Session::LazyRow& row, double act, double tol) {
  if (row.sense == '<') return act > row.rhs + tol;
  if (row.sense == '>') return act < row.rhs - tol;
  return std::fabs(act - row.rhs) > tol;
}

// Adds one row to the LP; true when it makes the node infeasible.
bool add_row(const Api& a, Scip* scip, Conshdlr* h, const NodeWatch& w, const Session::LazyRow& r,
             bool removable) {
  const Real inf = a.SCIPinfinity(scip);
  Row* row = nullptr;
  check(a.SCIPcreateEmptyRowConshdlr(scip, &row, h, "user", r.sense == '<' ? -inf : r.rhs,
                                     r.sense == '>' ? inf : r.rhs, 0, 0, removable ? 1 : 0),
        "SCIPcreateEmptyRowConshdlr");
  Bool infeasible = 0;
  Retcode rc = kOkay;
  for (std::size_t k = 0; k < r.ind.size() && rc == kOkay; ++k) {
    Var* var = nullptr;
    rc = a.SCIPgetTransformedVar(scip, w.problem.cols[static_cast<std::size_t>(r.ind[k])], &var);
    if (rc == kOkay && var != nullptr) rc = a.SCIPaddVarToRow(scip, row, var, r.val[k]);
  }
  if (rc == kOkay) rc = a.SCIPaddRow(scip, row, 0, &infeasible);
  a.SCIPreleaseRow(scip, &row);
  check(rc, "SCIPaddRow");
  return infeasible != 0;
}

double tolerance(const NodeWatch& w) {
  return w.session.env.params.get_double(param_info(ParamId::FeasibilityTol));
}

// Lazy constraints the LP solution (sol null) or a candidate breaks.
int first_violated(const Api& a, Scip* scip, Sol* sol, const NodeWatch& w) {
  const Session& s = w.session;
  for (std::size_t k = 0; k < s.lazy.size(); ++k) {
    if (violated(s.lazy[k], activity(a, scip, sol, w, s.lazy[k]), tolerance(w))) return static_cast<int>(k);
  }
  return -1;
}

// Adds the lazy rows from `from` on that are not in the LP yet.
int add_lazy_rows(const Api& a, Scip* scip, Conshdlr* h, NodeWatch& w, bool only_violated, bool& cutoff) {
  int added = 0;
  Session& s = w.session;
  w.in_lp.resize(s.lazy.size(), 0);
  for (std::size_t k = 0; k < s.lazy.size(); ++k) {
    if (w.in_lp[k] != 0) continue;
    if (only_violated && !violated(s.lazy[k], activity(a, scip, nullptr, w, s.lazy[k]), tolerance(w)))
      continue;
    cutoff = add_row(a, scip, h, w, s.lazy[k], false) || cutoff;
    w.in_lp[k] = 1;
    ++added;
  }
  return added;
}

// The column whose branching made the current node: the first of the
// parent's branchings on a variable that is one of ours; -1 at the root.
int branch_column(const Api& a, Scip* scip, NodeWatch& w) {
  if (w.column_of.empty()) {
    for (std::size_t j = 0; j < w.problem.cols.size() && j < static_cast<std::size_t>(w.built.num_vars);
         ++j) {
      Var* var = nullptr;
      if (a.SCIPgetTransformedVar(scip, w.problem.cols[j], &var) == kOkay && var != nullptr) {
        w.column_of.emplace(var, static_cast<int>(j));
      }
    }
  }
  Node* node = a.SCIPgetCurrentNode(scip);
  if (node == nullptr) return -1;
  constexpr int kSize = 8;
  Var* vars[kSize] = {};
  Real bounds[kSize] = {};
  int types[kSize] = {};
  int n = 0;
  a.SCIPnodeGetParentBranchings(node, vars, bounds, types, &n, kSize);
  for (int k = 0; k < std::min(n, kSize); ++k) {
    auto it = w.column_of.find(vars[k]);
    if (it != w.column_of.end()) return it->second;
  }
  return -1;
}

Retcode sepa_lp(Scip* scip, Conshdlr* h, Cons**, int, int, int* result) {
  *result = kResultDidNotRun;
  const Api* a = loaded();
  if (a == nullptr) return kOkay;
  NodeWatch& w = watch_of(*a, h);
  Session& s = w.session;
  try {
    if (s.model.callback == nullptr || s.terminated() || !s.progress_callbacks) return kOkay;
    s.flush_queued();
    const int n = w.built.num_vars;
    s.node_rel.resize(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      s.node_rel[static_cast<std::size_t>(j)] =
          a->SCIPgetSolVal(scip, nullptr, w.problem.cols[static_cast<std::size_t>(j)]);
    }
    s.node_status = a->SCIPgetLPSolstat(scip) == kLpSolstatOptimal ? ZMR_OPTIMAL : ZMR_NUMERIC;
    s.node_count = static_cast<double>(a->SCIPgetNNodes(scip));
    s.node_branch_var = branch_column(*a, scip, w);
    s.cuts.clear();
    s.invoke(ZMR_CB_MIPNODE);
    bool cutoff = false;
    int added = 0;
    for (const Session::LazyRow& cut : s.cuts) {
      cutoff = add_row(*a, scip, h, w, cut, true) || cutoff;
      ++added;
    }
    s.cuts.clear();
    added += add_lazy_rows(*a, scip, h, w, false, cutoff);
    try_user_solution(*a, scip, w.problem, s);
    s.node_rel.clear();
    *result = cutoff ? kResultCutoff : added > 0 ? kResultSeparated : kResultDidNotFind;
  } catch (...) {
    // Nothing may unwind through SCIP; a failure here stops the run.
    s.model.terminate_requested.store(true);
  }
  if (s.terminated()) a->SCIPinterruptSolve(scip);
  return kOkay;
}

Retcode enfo_lp(Scip* scip, Conshdlr* h, Cons**, int, int, Bool, int* result) {
  *result = kResultFeasible;
  const Api* a = loaded();
  if (a == nullptr) return kOkay;
  NodeWatch& w = watch_of(*a, h);
  try {
    bool cutoff = false;
    if (add_lazy_rows(*a, scip, h, w, true, cutoff) > 0) {
      *result = cutoff ? kResultCutoff : kResultSeparated;
    } else if (first_violated(*a, scip, nullptr, w) >= 0) {
      // Violated only within the LP's own tolerance: branching decides.
      *result = kResultInfeasible;
    }
  } catch (...) {
    w.session.model.terminate_requested.store(true);
    a->SCIPinterruptSolve(scip);
  }
  return kOkay;
}

Retcode enfo_ps(Scip* scip, Conshdlr* h, Cons**, int, int, Bool, Bool, int* result) {
  const Api* a = loaded();
  *result = kResultFeasible;
  if (a == nullptr) return kOkay;
  if (first_violated(*a, scip, nullptr, watch_of(*a, h)) >= 0) *result = kResultInfeasible;
  return kOkay;
}

Retcode check_sol(Scip* scip, Conshdlr* h, Cons**, int, Sol* sol, Bool, Bool, Bool, Bool, int* result) {
  const Api* a = loaded();
  *result = kResultFeasible;
  if (a == nullptr) return kOkay;
  if (first_violated(*a, scip, sol, watch_of(*a, h)) >= 0) *result = kResultInfeasible;
  return kOkay;
}

// Lazy constraints may involve any variable in either direction. SCIP asks
// while it transforms the problem (and again when it frees it), for the
// transformed variables.
Retcode lock(Scip* scip, Conshdlr* h, Cons*, int locktype, int nlockspos, int nlocksneg) {
  return lock_columns(scip, watch_of(loaded_api(), h).problem, locktype, nlockspos, nlocksneg);
}

}  // namespace

Retcode lock_columns(Scip* scip, const Problem& p, int locktype, int nlockspos, int nlocksneg) {
  const Api& a = loaded_api();
  const int both = nlockspos + nlocksneg;
  for (Var* col : p.cols) {
    Var* var = nullptr;
    if (a.SCIPgetTransformedVar(scip, col, &var) != kOkay || var == nullptr) continue;
    Retcode rc = a.SCIPaddVarLocksType(scip, var, locktype, both, both);
    if (rc != kOkay) return rc;
  }
  return kOkay;
}

void try_user_solution(const Api& a, Scip* scip, const Problem& p, Session& s) {
  if (!s.user_solution_pending) return;
  s.user_solution_pending = false;
  Sol* sol = nullptr;
  check(a.SCIPcreateSol(scip, &sol, nullptr), "SCIPcreateSol");
  for (std::size_t j = 0; j < s.user_solution.size() && j < p.cols.size(); ++j) {
    Var* var = nullptr;
    if (a.SCIPgetTransformedVar(scip, p.cols[j], &var) == kOkay && var != nullptr) {
      a.SCIPsetSolVal(scip, sol, var, s.user_solution[j]);
    }
  }
  // SCIP checks the solution and frees it; a rejected one costs nothing.
  Bool stored = 0;
  check(a.SCIPtrySolFree(scip, &sol, 0, 0, 1, 1, 1, &stored), "SCIPtrySolFree");
}

void watch_nodes(const Instance& s, NodeWatch& w) {
  const Api& a = s.api();
  Conshdlr* h = nullptr;
  // Priorities below the integrality handler's: lazy constraints are
  // enforced on integral candidates only.
  check(a.SCIPincludeConshdlrBasic(s.get(), &h, "zemlor", "user callbacks at nodes and lazy constraints", -1,
                                   -1, -1, 0, enfo_lp, enfo_ps, check_sol, lock, &w),
        "SCIPincludeConshdlrBasic");
  check(a.SCIPsetConshdlrSepa(s.get(), h, sepa_lp, nullptr, 1, 0, 0), "SCIPsetConshdlrSepa");
}

}  // namespace libzemlor::scip
