// The solution pool on SCIP: the solutions kept after a run, and the
// systematic search for the best PoolSolutions solutions (PoolSearchMode 2).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "problem.h"

namespace libzemlor::scip {

struct PoolEntry {
  std::vector<double> x;  // the model's variables
  double obj;             // in the model's sense
};

// The first PoolSolutions entries of `sorted` (best first) that lie within
// PoolGap and PoolGapAbs of the first.
std::vector<PoolEntry> within_pool_limits(std::vector<PoolEntry> sorted, const ParamValues& pv, double sign);

// A search that keeps every solution SCIP meets for itself and lets SCIP
// accept none: a constraint handler below all others records each
// candidate that everything else accepts, then branches on an integer
// column still free at the node, or cuts the node off once none is free
// (the LP optimum of a node whose integers are all fixed is the best
// solution with those integers). With no incumbent of its own SCIP prunes
// only by the cutoff bound, which the search lowers to the worst kept
// objective once PoolSolutions are kept, and to the pool gaps of the best.
// Solutions are told apart by the model's integer variables (and whether
// each semi-continuous one is on): those differing only in continuous
// values are one solution, at its best objective. A model without such
// variables (integral only through SOS or function reformulations) tells
// them apart by all its values.
class PoolSearch {
 public:
  // What tells solutions apart: the integer columns' values, whether a
  // semi-continuous column is on, or (without either) every value.
  enum class KeyPart { Integer, Switch, Value };

  PoolSearch(solve::Session& session, const solve::Built& built, const Problem& problem);
  PoolSearch(const PoolSearch&) = delete;
  PoolSearch& operator=(const PoolSearch&) = delete;

  // Adds the constraint handler to `s` (after its default plugins).
  void include(const Instance& s);
  // SCIP settings that would drop solutions the pool needs (dual and
  // symmetry reductions, restarts, components solved apart); applied after
  // the user's parameters.
  void settle(const Instance& s) const;

  // The solutions kept, best first.
  std::vector<PoolEntry> kept() const;
  int found() const { return found_; }
  // True when the model has no integer or semi-continuous variables.
  bool keyed_by_values() const { return !key_.empty() && key_.front().second == KeyPart::Value; }
  bool solution_limit_hit() const { return limit_hit_; }
  // A lower bound (model sense: the bound on the far side of every solution
  // not kept) once the search finished: the worst kept objective when the
  // pool is full, the gap limit otherwise (infinite without gaps).
  double finished_pool_bound() const;

  // ---- called by the constraint handler ----
  // Records the solution `sol` (null: the node's LP or pseudo solution)
  // when its integer columns are integral.
  void offer(Scip* scip, Sol* sol);
  // Excludes the node's solution: a branch on a free integer column, or
  // the node cut off.
  int exclude(Scip* scip);
  solve::Session& session() { return session_; }
  const Problem& problem() const { return problem_; }

 private:
  using Key = std::vector<double>;
  struct Entry {
    std::vector<double> x;
    double value;       // minimised objective
    std::uint64_t seq;  // order of finding: ties keep it
  };
  struct Rank {
    double value;
    std::uint64_t seq;
    const Key* key;
    bool operator<(const Rank& o) const { return value < o.value || (value == o.value && seq < o.seq); }
  };
  void record(Scip* scip, Key key, std::vector<double> x, double value);
  void lower_cutoff(Scip* scip);

  solve::Session& session_;
  const solve::Built& built_;
  const Problem& problem_;
  std::vector<std::pair<int, KeyPart>> key_;
  std::size_t keep_;
  double gap_, gap_abs_, int_tol_;
  int solution_limit_;
  std::map<Key, Entry> entries_;
  std::set<Rank> order_;  // best first
  std::uint64_t seq_ = 0;
  int found_ = 0;
  bool limit_hit_ = false;
};

}  // namespace libzemlor::scip
