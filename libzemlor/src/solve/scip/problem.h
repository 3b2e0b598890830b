// A SCIP instance holding one built model: its variables in the order of
// the built problem's columns, freed on every path out.
#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "api.h"
#include "solve.h"
#include "solve/huge_sides.h"

namespace libzemlor::scip {

// A failed SCIP call; the solve reports it as a failure, never a result.
struct Failure : std::runtime_error {
  Failure(const std::string& what, Retcode rc) : std::runtime_error(what), retcode(rc) {}
  Retcode retcode;
};

inline void check(Retcode rc, const char* what) {
  if (rc != kOkay)
    throw Failure(std::string("SCIP failed in ") + what + " (code " + std::to_string(rc) + ")", rc);
}

class Instance {
 public:
  explicit Instance(const Api& api) : api_(api) {
    check(api_.SCIPcreate(&scip_), "SCIPcreate");
    // CTRL-C is the library's to handle (ZMRsetsignal), as on HiGHS: SCIP's
    // own handler would print to the terminal and end the run behind it.
    // (Not checked: a throw here would leave the instance unfreed.)
    api_.SCIPsetBoolParam(scip_, "misc/catchctrlc", 0);
  }
  ~Instance() {
    if (scip_ != nullptr) api_.SCIPfree(&scip_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  Scip* get() const { return scip_; }
  const Api& api() const { return api_; }

 private:
  const Api& api_;
  Scip* scip_ = nullptr;
};

// SCIP answers OPTIMAL at a worse objective on models with a finite bound
// or right-hand side of kHugeSide or more in size (its own "huge" values,
// which its activity bounds and propagation set apart), where the same
// model with such a value made infinite is solved right. So it gets each
// such side as none, checked on each solution (solve/huge_sides.h).
using solve::DroppedSide;

struct Problem {
  std::vector<Var*> cols;   // one per built column; owned by the instance
  Var* epigraph = nullptr;  // the quadratic objective's value, when there is one
  std::vector<DroppedSide> dropped;
};

// The first side of p.dropped that `sol` breaks by more than `tol` (plus
// rounding at its size), or nullptr.
const DroppedSide* broken_side(const Api& a, Scip* scip, Sol* sol, const Problem& p, const solve::Built& b,
                               double tol);

// The refusal of a model whose answer on SCIP depends on a side it got as
// none: the element, its value and SCIP's limit, then `why`.
inline std::string huge_side_refusal(const DroppedSide& d, const solve::Built& b, const std::string& why) {
  return solve::huge_side_refusal(d, b, solve::kScipHugeLimit, why);
}

// What the node callbacks work on during one run.
struct NodeWatch {
  solve::Session& session;
  const solve::Built& built;
  const Problem& problem;
  std::vector<char> in_lp;  // lazy constraints already rows of the LP
  // The column of each transformed variable, made at the first node.
  std::unordered_map<const Var*, int> column_of;
};

// Locks every column of `p` in both directions for a constraint handler
// without constraints, so that no dual reduction fixes one of them.
Retcode lock_columns(Scip* scip, const Problem& p, int locktype, int nlockspos, int nlocksneg);

// Shows a new MIP solution (the model's variables, its objective in the
// model's sense) to the MIPSOL callback and checks it against the lazy
// constraints known so far.
void show_solution(solve::Session& s, std::vector<double> x, double obj);

// Hands SCIP the solution a callback posted (cbSetSolution), if one waits.
void try_user_solution(const Api& a, Scip* scip, const Problem& p, solve::Session& s);

// Adds the constraint handler that runs MIPNODE callbacks, adds their cuts
// and lazy constraints, and enforces the lazy constraints.
void watch_nodes(const Instance& s, NodeWatch& w);

// Puts the built model (columns, rows, quadratic objective and
// constraints, exact function constraints and norms) into `scip`. Throws
// Failure when SCIP refuses a part; returns a refusal text (non-empty) for a
// part it cannot express.
std::string load(Instance& scip, const ModelData& m, const solve::Built& b, Problem& out);

}  // namespace libzemlor::scip
