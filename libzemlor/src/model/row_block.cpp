// ZMRmodule_addrows: the module's block of linear rows from compressed
// sparse row arrays. Each row is checked and added exactly as ZMRaddconstr
// adds it; the model lookup, the growth of the row buffer and the scratch
// for one row's terms are paid once for the block.
#include <algorithm>
#include <string>
#include <vector>

#include "entry.h"
#include "model.h"
#include "row_terms.h"
#include "trace.h"
#include "zemlor_module.h"

namespace libzemlor {

namespace {

template <class T>
void grow_for(std::vector<T>& v, std::size_t more) {
  const std::size_t need = v.size() + more;
  if (v.capacity() < need) v.reserve(std::max(need, 2 * v.capacity()));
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
  for (int i = 0; i < b.count; ++i) {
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
