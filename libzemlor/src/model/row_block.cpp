// ZMRmodule_addrows: the module's block of linear rows from compressed
// sparse row arrays. Each row is checked and added exactly as ZMRaddconstr
// adds it; the model lookup, the growth of the row buffer and the scratch
// for one row's terms are paid once for the block, and runs of rows that
// need nothing but copying go into the buffer in one pass, or stay in the
// caller's arrays when it lends them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "entry.h"
#include "model.h"
#include "row_terms.h"
#include "trace.h"
#include "zemlor_module.h"

namespace libzemlor {

namespace {

template <class Vector>
void grow_for(Vector& v, std::size_t more) {
  const std::size_t need = v.size() + more;
  if (v.capacity() < need) v.reserve(std::max(need, 2 * v.capacity()));
}

bool name_fits(const char* name) { return name == nullptr || std::strlen(name) <= ZMR_MAX_NAMELEN; }

// A right-hand side as the model stores it (the value is not NaN here).
inline double stored_rhs(double v) { return v >= kInfinity ? kInfinity : v <= -kInfinity ? -kInfinity : v; }

// The rows from i0 on that need nothing but copying are copied into the
// row buffer in one pass over the arrays, each row checked as it is copied:
// column positions and variable numbers in range, values finite and
// nonzero, numbers strictly increasing, a valid sense, a right-hand side
// that is not NaN and a name that fits. The scan ends before the first
// other row, which takes the road of a single row (it reports its fault or
// normalises it); its end is returned. When the block's columns are
// consecutive variables (xfirst >= 0: column c is variable xfirst + c, all
// below var_total) no table is read per term. The terms stay uncommitted
// (the buffer holds them beyond its rows) until commit_run() or drop_run().
int scan_run(Model& m, const ZMRmodulerows& b, int i0, int var_total, int xfirst) {
  Model::RowBuffer& buf = m.row_buffer;
  const std::size_t held = buf.ind.size();
  const int t0 = b.beg[i0];
  // Within the capacity reserved for the block: nothing is reallocated.
  const std::size_t room = static_cast<std::size_t>(b.beg[b.count] - t0);
  buf.ind.resize(held + room);
  buf.val.resize(held + room);
  int* const out_ind = buf.ind.data() + held;
  double* const out_val = buf.val.data() + held;
  const int* const beg = b.beg;
  const int* const aind = b.aind;
  const double* const aval = b.aval;
  const int* const xind = b.xind;
  const unsigned ncols = static_cast<unsigned>(b.ncols);
  int i = i0;
  for (; i < b.count; ++i) {
    const char s = b.sense[i];
    if (!(s == '<' || s == '>' || s == '=') || std::isnan(b.rhs[i])) break;
    if (b.names != nullptr && !name_fits(b.names[i])) break;
    const int end = beg[i + 1];
    int prev = -1;
    int k = beg[i];
    if (xfirst >= 0) {
      for (; k < end; ++k) {
        const int col = aind[k];
        const double v = aval[k];
        if (static_cast<unsigned>(col) >= ncols || col <= prev || !(std::fabs(v) < kInfinity) || v == 0.0)
          break;
        prev = col;
        out_ind[k - t0] = xfirst + col;
        out_val[k - t0] = v;
      }
    } else {
      for (; k < end; ++k) {
        const int col = aind[k];
        if (static_cast<unsigned>(col) >= ncols) break;
        const int index = xind[col];
        const double v = aval[k];
        if (index <= prev || index >= var_total || !(std::fabs(v) < kInfinity) || v == 0.0) break;
        prev = index;
        out_ind[k - t0] = index;
        out_val[k - t0] = v;
      }
    }
    if (k < end) break;
  }
  const std::size_t kept = held + static_cast<std::size_t>(beg[i] - t0);
  buf.ind.resize(kept);
  buf.val.resize(kept);
  return i;
}

// Drops the terms of scanned rows [i0, i1) from the end of the buffer.
void drop_run(Model& m, const ZMRmodulerows& b, int i0, int i1) {
  Model::RowBuffer& buf = m.row_buffer;
  const std::size_t held = buf.ind.size() - static_cast<std::size_t>(b.beg[i1] - b.beg[i0]);
  buf.ind.resize(held);
  buf.val.resize(held);
}

// The constraints' name and attribute columns grown to `total` elements.
void grow_constr_columns(ElementState& cs, int total) {
  cs.names.resize(static_cast<std::size_t>(total));
  for (auto& [index, column] : cs.extra) column.resize(static_cast<std::size_t>(total));
}

// Makes rows [i0, i1) of the block rows of the model once their terms are
// in the buffer and the columns have grown: their senses and right-hand
// sides (room reserved for the block: nothing is reallocated) and names.
void finish_rows(Model& m, const ZMRmodulerows& b, int i0, int i1, std::string& name,
                 std::size_t prefix_len) {
  ElementState& cs = m.st(Kind::Constr);
  const int at = cs.total;
  const std::size_t rows = static_cast<std::size_t>(i1 - i0), r0 = m.rhs.size();
  m.sense.insert(m.sense.end(), b.sense + i0, b.sense + i1);
  m.rhs.resize(r0 + rows);
  double* const out_rhs = m.rhs.data() + r0;
  for (std::size_t r = 0; r < rows; ++r) out_rhs[r] = stored_rhs(b.rhs[i0 + static_cast<int>(r)]);
  cs.total = at + (i1 - i0);
  m.pending = true;
  if (b.prefix != nullptr) {
    for (int r = i0; r < i1; ++r) {
      name.resize(prefix_len);
      name += std::to_string(b.first + r);
      name += ']';
      set_name(cs, at + (r - i0), name.c_str());
    }
  } else if (b.names != nullptr) {
    for (int r = i0; r < i1; ++r) set_name(cs, at + (r - i0), b.names[r]);
  }
}

// Makes the scanned rows [i0, i1) rows of the model. Only the name and
// attribute columns can fail, and they grow first: then nothing of the run
// stays.
void commit_run(Model& m, const ZMRmodulerows& b, int i0, int i1, std::string& name, std::size_t prefix_len) {
  if (i1 == i0) return;
  Model::RowBuffer& buf = m.row_buffer;
  ElementState& cs = m.st(Kind::Constr);
  try {
    grow_constr_columns(cs, cs.total + (i1 - i0));
  } catch (...) {
    drop_run(m, b, i0, i1);
    throw;
  }
  // The row starts were reserved for the block: written through a pointer,
  // as the per-row appends would write them.
  const std::size_t rows = static_cast<std::size_t>(i1 - i0);
  const std::size_t base = buf.ind.size() - static_cast<std::size_t>(b.beg[i1]);
  const std::size_t b0 = buf.beg.size();
  buf.beg.resize(b0 + rows);
  std::size_t* const out_beg = buf.beg.data() + b0;
  for (std::size_t r = 0; r < rows; ++r)
    out_beg[r] = base + static_cast<std::size_t>(b.beg[i0 + static_cast<int>(r) + 1]);
  finish_rows(m, b, i0, i1, name, prefix_len);
}

// Whether every column position of the block is in [0, ncols).
bool positions_in_range(const ZMRmodulerows& b) {
  const unsigned ncols = static_cast<unsigned>(b.ncols);
  unsigned top = 0;
  bool any = false;
  for (int k = b.beg[0], end = b.beg[b.count]; k < end; ++k) {
    const unsigned col = static_cast<unsigned>(b.aind[k]);
    top = col > top ? col : top;
    any = true;
  }
  return !any || top < ncols;
}

// Whether the block needs cleaning as the module decides it: unless the
// positions strictly increase in every row and the variable numbers of the
// columns strictly increase.
bool needs_clean(const ZMRmodulerows& b) {
  for (int c = 1; c < b.ncols; ++c)
    if (b.xind[c] <= b.xind[c - 1]) return true;
  for (int i = 0; i < b.count; ++i)
    for (int k = b.beg[i] + 1; k < b.beg[i + 1]; ++k)
      if (b.aind[k] <= b.aind[k - 1]) return true;
  return false;
}

// The first variable number when the block's columns are consecutive
// variables that exist, else -1.
int consecutive_columns(const ZMRmodulerows& b, int var_total) {
  if (b.ncols <= 0 || b.xind == nullptr) return -1;
  const int first = b.xind[0];
  if (first < 0 || static_cast<long long>(first) + b.ncols > var_total) return -1;
  for (int c = 1; c < b.ncols; ++c)
    if (b.xind[c] != first + c) return -1;
  return first;
}

// Whether every row of the block needs nothing but copying (as scan_run
// checks it row by row) when its columns are consecutive variables, in
// branch-free passes that read each array once. Steps down between
// neighbouring positions are counted over the whole range and those across
// a row boundary taken away after.
bool rows_simple(const ZMRmodulerows& b) {
  const int count = b.count;
  bool bad = false;
  for (int i = 0; i < count; ++i) {
    const char s = b.sense[i];
    bad |= !(s == '<' || s == '>' || s == '=') | std::isnan(b.rhs[i]);
  }
  if (b.names != nullptr)
    for (int i = 0; i < count && !bad; ++i) bad = !name_fits(b.names[i]);
  if (bad) return false;
  const int* const beg = b.beg;
  const int lo = beg[0], hi = beg[count];
  if (hi == lo) return true;
  const int* const aind = b.aind;
  const double* const aval = b.aval;
  const unsigned ncols = static_cast<unsigned>(b.ncols);
  unsigned out_of_range = static_cast<unsigned>(aind[lo]) >= ncols;
  long long down = 0;
  for (int k = lo + 1; k < hi; ++k) {
    const int c = aind[k];
    out_of_range |= static_cast<unsigned>(c) >= ncols;
    down += c <= aind[k - 1];
  }
  for (int i = 1; i < count; ++i) {
    const int k = beg[i];
    if (k != beg[i - 1] && k < hi) down -= aind[k] <= aind[k - 1];
  }
  unsigned bad_value = 0;
  for (int k = lo; k < hi; ++k) {
    const double v = aval[k];
    bad_value |= !(std::fabs(v) < kInfinity) | (v == 0.0);
  }
  return out_of_range == 0 && down == 0 && bad_value == 0;
}

// Keeps the whole block in the row buffer without copying its terms, when
// the caller offers to lend its arrays and every row needs nothing but
// copying: the terms stay where they are (the variable numbers are made
// here unless they are the positions themselves), and only senses,
// right-hand sides and names are stored. False, with nothing changed and
// the owner still the caller's, when the block is not kept.
bool lend_block(Model& m, const ZMRmodulerows& b, int xfirst, std::string& name, std::size_t prefix_len) {
  if (b.release == nullptr || b.keptP == nullptr || xfirst < 0 || !rows_simple(b)) return false;
  Model::RowBuffer& buf = m.row_buffer;
  ElementState& cs = m.st(Kind::Constr);
  const int lo = b.beg[0], hi = b.beg[b.count];
  Model::RowBuffer::Lent lent;
  lent.after = buf.own_count();
  lent.count = b.count;
  lent.beg = b.beg;
  lent.val = b.aval + lo;
  if (xfirst == 0) {
    lent.ind = b.aind + lo;
  } else {
    lent.made_ind.resize(static_cast<std::size_t>(hi - lo));
    for (int k = lo; k < hi; ++k) lent.made_ind[static_cast<std::size_t>(k - lo)] = xfirst + b.aind[k];
    lent.ind = lent.made_ind.data();
  }
  // Everything that can fail grows before the owner is taken.
  const std::size_t more = static_cast<std::size_t>(b.count);
  grow_for(m.sense, more);
  grow_for(m.rhs, more);
  buf.lent.reserve(buf.lent.size() + 1);
  grow_constr_columns(cs, cs.total + b.count);
  try {
    lent.owner = std::shared_ptr<void>(b.owner, b.release);
  } catch (...) {
    *b.keptP = 1;  // the owner was released when the pointer could not be made
    throw;
  }
  *b.keptP = 1;
  buf.lent.push_back(std::move(lent));
  finish_rows(m, b, 0, b.count, name, prefix_len);
  return true;
}

int add_block(Model& m, const ZMRmodulerows& b, int& added) {
  if (b.count < 0 || b.ncols < 0) return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Negative count of rows");
  if (b.count == 0) return 0;
  if (b.beg == nullptr || b.sense == nullptr || b.rhs == nullptr) {
    return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No array of rows");
  }
  if (b.beg[0] < 0) return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid row start array");
  for (int i = 0; i < b.count; ++i) {
    if (b.beg[i + 1] < b.beg[i]) return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid row start array");
  }
  std::string name;
  std::size_t prefix_len = 0;
  if (b.prefix != nullptr) {
    name = b.prefix;
    name += '[';
    prefix_len = name.size();
  }
  // Generated names fit whatever the row number when the prefix leaves
  // room for any int; a longer prefix sends every row the single way.
  const bool names_fit = b.prefix == nullptr || prefix_len + 12 <= ZMR_MAX_NAMELEN;
  const int var_total = m.st(Kind::Var).total;
  const int xfirst = consecutive_columns(b, var_total);
  if (names_fit && lend_block(m, b, xfirst, name, prefix_len)) {
    added = b.count;
    return 0;
  }
  const std::size_t more = static_cast<std::size_t>(b.count);
  grow_for(m.row_buffer.beg, more);
  grow_for(m.sense, more);
  grow_for(m.rhs, more);
  {
    const std::size_t terms = static_cast<std::size_t>(b.beg[b.count] - b.beg[0]);
    grow_for(m.row_buffer.ind, terms);
    grow_for(m.row_buffer.val, terms);
  }
  Row row;
  std::vector<int>& ind = row.ind;
  std::vector<double>& val = row.val;
  int clean = b.clean;
  bool block_checked = false;
  for (int i = 0; i < b.count; ++i) {
    // The run of simple rows from here goes in at once.
    const int run_end = names_fit ? scan_run(m, b, i, var_total, xfirst) : i;
    // Before the first row that takes the single road, what the caller left
    // to the block as a whole: the refusal of a bad position (nothing of the
    // block added) and the choice to clean.
    if (run_end < b.count && !block_checked) {
      block_checked = true;
      if (b.check_positions != 0 && !positions_in_range(b)) {
        drop_run(m, b, i, run_end);
        added = -1;
        return ZMR_ERROR_INVALID_ARGUMENT;
      }
      if (clean < 0) clean = needs_clean(b) ? 1 : 0;
    }
    if (run_end > i) {
      commit_run(m, b, i, run_end, name, prefix_len);
      added = run_end;
      i = run_end;
      if (i == b.count) break;
    }
    const int start = b.beg[i], end = b.beg[i + 1];
    const int n = end - start;
    ind.resize(static_cast<std::size_t>(n));
    val.resize(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      const int col = b.aind[start + j];
      if (col < 0 || col >= b.ncols) return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Invalid column position");
      ind[j] = b.xind[col];
      val[j] = b.aval[start + j];
    }
    if (clean != 0 && !terms_already_normal(n, ind.data(), val.data())) normalise_terms(ind, val);
    const char* cname = nullptr;
    if (b.prefix != nullptr) {
      name.resize(prefix_len);
      name += std::to_string(b.first + i);
      name += ']';
      cname = name.c_str();
    } else if (b.names != nullptr) {
      cname = b.names[i];
    }
    const int code = add_row_from(m, row, b.sense[i], b.rhs[i], cname);
    if (code != 0) return code;
    added = i + 1;
  }
  return 0;
}

}  // namespace

}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRmodule_addrows(ZMRmodel* handle, const ZMRmodulerows* rows, int* addedP) {
  trace::record("ZMRmodule_addrows", "%d", rows == nullptr ? -1 : rows->count);
  if (addedP != nullptr) *addedP = 0;
  if (rows != nullptr && rows->keptP != nullptr) *rows->keptP = 0;
  return guarded_model(handle, [&](Model& m) {
    if (rows == nullptr || addedP == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No row block");
    return add_block(m, *rows, *addedP);
  });
}

}  // extern "C"
