// ZMRmodule_addrows: the module's block of linear rows from compressed
// sparse row arrays. Each row is checked and added exactly as ZMRaddconstr
// adds it; the model lookup, the growth of the row buffer and the scratch
// for one row's terms are paid once for the block, and runs of rows that
// need nothing but copying go into the buffer in one pass.
#include <algorithm>
#include <cmath>
#include <cstring>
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

// A row that needs nothing but copying: column positions and variable
// numbers in range, values finite and nonzero, numbers strictly increasing,
// a valid sense and a right-hand side that is not NaN. Any other row takes
// the road of a single row, which reports its fault or normalises it.
bool simple_row(const ZMRmodulerows& b, int i, int var_total) {
  int prev = -1;
  for (int k = b.beg[i], end = b.beg[i + 1]; k < end; ++k) {
    const int col = b.aind[k];
    if (col < 0 || col >= b.ncols) return false;
    const int index = b.xind[col];
    const double v = b.aval[k];
    if (index <= prev || index >= var_total || !(std::fabs(v) < kInfinity) || v == 0.0) return false;
    prev = index;
  }
  const char s = b.sense[i];
  return (s == '<' || s == '>' || s == '=') && !std::isnan(b.rhs[i]);
}

bool name_fits(const char* name) { return name == nullptr || std::strlen(name) <= ZMR_MAX_NAMELEN; }

// Rows [i0, i1), all simple, appended to the row buffer in one pass over
// each array. The buffers were reserved for the whole block, so only the
// name and attribute columns can fail, and they grow first.
void append_simple_rows(Model& m, const ZMRmodulerows& b, int i0, int i1, std::string& name,
                        std::size_t prefix_len) {
  ElementState& cs = m.st(Kind::Constr);
  const int at = cs.total;
  const int total = at + (i1 - i0);
  cs.names.resize(static_cast<std::size_t>(total));
  for (auto& [index, column] : cs.extra) column.resize(static_cast<std::size_t>(total));
  Model::RowBuffer& buf = m.row_buffer;
  const int t0 = b.beg[i0], t1 = b.beg[i1];
  const std::size_t base = buf.ind.size() - static_cast<std::size_t>(t0);
  for (int k = t0; k < t1; ++k) buf.ind.push_back(b.xind[b.aind[k]]);
  buf.val.insert(buf.val.end(), b.aval + t0, b.aval + t1);
  for (int i = i0; i < i1; ++i) {
    buf.beg.push_back(base + static_cast<std::size_t>(b.beg[i + 1]));
    m.sense.push_back(b.sense[i]);
    m.rhs.push_back(clamp_infinite(b.rhs[i]));
  }
  cs.total = total;
  m.pending = true;
  if (b.prefix != nullptr) {
    for (int i = i0; i < i1; ++i) {
      name.resize(prefix_len);
      name += std::to_string(b.first + i);
      name += ']';
      set_name(cs, at + (i - i0), name.c_str());
    }
  } else if (b.names != nullptr) {
    for (int i = i0; i < i1; ++i) set_name(cs, at + (i - i0), b.names[i]);
  }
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
  for (int i = 0; i < b.count; ++i) {
    // The run of simple rows from here goes in at once.
    int run_end = i;
    if (names_fit) {
      while (run_end < b.count && simple_row(b, run_end, var_total) &&
             (b.names == nullptr || name_fits(b.names[run_end])))
        ++run_end;
    }
    if (run_end > i) {
      append_simple_rows(m, b, i, run_end, name, prefix_len);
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
    if (b.clean != 0 && !terms_already_normal(n, ind.data(), val.data())) normalise_terms(ind, val);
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
  return guarded_model(handle, [&](Model& m) {
    if (rows == nullptr || addedP == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No row block");
    return add_block(m, *rows, *addedP);
  });
}

}  // extern "C"
