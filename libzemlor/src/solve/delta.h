// What turns the problem an engine holds from the last solve into the one
// built for this solve, lined up by the identities of columns and rows, in
// no engine's terms: an engine kept with its problem applies it with its own
// change calls instead of loading the problem afresh.
#pragma once

#include <string>
#include <vector>

#include "built.h"

namespace libzemlor::solve {

// Objective values here are in the model's own sense (costs, offset and
// quadratic terms times the built problem's sign), as every engine is
// handed them.
struct Delta {
  // Whether the held problem can become the new one through changes at all
  // (the same kind of problem: MIP or not, the same quadratic objective,
  // identities that cover both); otherwise `why` says what differs and
  // nothing else is set.
  bool applicable = false;
  std::string why;
  // Held columns and rows to delete, increasing, in the held numbering.
  std::vector<int> cols_gone, rows_gone;
  // After the deletions the engine holds the built columns [0, kept_cols)
  // and rows [0, kept_rows), in order; the built ones from there on are
  // added after them, in order, so that the engine's order is the built
  // order. Columns are added with their entries in the kept rows, rows with
  // all of theirs.
  int kept_cols = 0, kept_rows = 0;
  // The built problem's columns and rows.
  int num_cols = 0, num_rows = 0;
  // The held column of each kept built column.
  std::vector<int> held_col;
  // Where known (a delta from the record of changes), the kept rows that
  // may hold entries in the added columns, increasing: the other kept rows
  // hold none. Otherwise every kept row is read for them.
  bool added_in_known = false;
  std::vector<int> added_in;
  bool sense_changed = false, offset_changed = false;
  // Kept elements whose bounds, cost or type (a MIP's) differ, by built
  // index, increasing.
  std::vector<int> col_bounds, col_costs, col_types, row_bounds;
  // Entries of kept rows in kept columns that differ, by built row and
  // column (a value of 0 removes the entry), row by row.
  struct Entry {
    int row = 0, col = 0;
    double value = 0.0;
  };
  std::vector<Entry> entries;

  // Nothing to hand over: the engine holds the built problem already.
  bool none() const {
    return kept_cols == num_cols && kept_rows == num_rows && cols_gone.empty() && rows_gone.empty() &&
           !sense_changed && !offset_changed && col_bounds.empty() && col_costs.empty() &&
           col_types.empty() && row_bounds.empty() && entries.empty();
  }
};

// How an engine that keeps its problem takes changes, which it states
// (Engine::delta_policy): diff() makes only the changes it can take. The
// defaults ask the least of an engine: nothing added, every entry changed
// one by one.
struct DeltaPolicy {
  // The engine adds columns and rows after everything it holds (no engine
  // adds them anywhere else): a built element added before a held one makes
  // that one and every one after it deleted and added again. Without it, a
  // delta that adds anything is not applicable.
  bool appends = false;
  // Entries of kept rows changed one by one, at most
  // max(entry_floor, entries / entry_share) of them (no limit with an
  // entry_share of 0): where a change of one entry costs the engine a pass
  // over its matrix, the rows from the first one beyond the budget are
  // deleted and added again (one call each way) instead.
  std::size_t entry_floor = 0;
  std::size_t entry_share = 0;
};

// The entries of kept rows an engine with `policy` takes one by one in a
// delta to `p`.
std::size_t entry_budget(const Problem& p, const DeltaPolicy& policy);
// The same for a problem of `entries` entries.
std::size_t entry_budget(std::size_t entries, const DeltaPolicy& policy);

// Compares the problem an engine holds (`held`) with the one built now,
// for an engine with `policy`.
Delta diff(const Built& held, const Built& built, const DeltaPolicy& policy = DeltaPolicy{});

// The cost of a column as an engine is handed it: in the model's sense.
inline double model_cost(const Built& b, int j) {
  return b.sign < 0 ? 0.0 - b.problem.col_cost[static_cast<std::size_t>(j)]
                    : b.problem.col_cost[static_cast<std::size_t>(j)];
}

// Whether x (a value per column of the built problem) satisfies its bounds,
// integrality and rows within the tolerances of `params`.
bool satisfies(const Built& built, const std::vector<double>& x, const ParamValues& params);

// The last solve's best point (`last`, a value per held column) for the
// problem a delta led to (`held_col`, its Delta::held_col): a kept column
// keeps its value, one added takes the value of its bound nearest zero.
std::vector<double> previous_point(const Built& built, const std::vector<int>& held_col,
                                   const std::vector<double>& last);

}  // namespace libzemlor::solve
