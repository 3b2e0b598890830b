// The buffer of linear rows added since they were last settled: adding a
// row appends its terms to two flat arrays, and the rows become records of
// their own at the next update (or before a row is appended directly).
#include <algorithm>

#include "model.h"

namespace libzemlor {

int Model::append_row_terms(int n, const int* ind, const double* val, char row_sense, double row_rhs) {
  ElementState& cs = st(Kind::Constr);
  const int at = cs.total;
  RowBuffer& b = row_buffer;
  const std::size_t terms = b.ind.size(), starts = b.beg.size();
  try {
    b.ind.insert(b.ind.end(), ind, ind + n);
    b.val.insert(b.val.end(), val, val + n);
    b.beg.push_back(b.ind.size());
    sense.push_back(row_sense);
    rhs.push_back(row_rhs);
  } catch (...) {
    // Nothing of the row stays behind.
    b.ind.resize(terms);
    b.val.resize(terms);
    b.beg.resize(starts);
    sense.resize(static_cast<std::size_t>(at));
    rhs.resize(static_cast<std::size_t>(at));
    throw;
  }
  cs.total = at + 1;
  cs.names.resize(cs.total);
  for (auto& [index, column] : cs.extra) column.resize(cs.total);
  pending = true;
  return at;
}

void Model::settle_rows() {
  const std::size_t n = row_buffer.count();
  if (n == 0) return;
  const std::size_t before = rows.size();
  try {
    rows.reserve(before + n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t b = row_buffer.beg[k], e = row_buffer.beg[k + 1];
      rows.push_back(Row{std::vector<int>(row_buffer.ind.begin() + b, row_buffer.ind.begin() + e),
                         std::vector<double>(row_buffer.val.begin() + b, row_buffer.val.begin() + e)});
    }
  } catch (...) {
    rows.resize(before);
    throw;
  }
  row_buffer = RowBuffer{};
}

}  // namespace libzemlor
