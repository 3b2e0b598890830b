// The buffer of linear rows added since they were last settled: adding a
// row appends its terms to two flat arrays (or a block lent by the module
// stays in the module's arrays), and the rows become records of their own
// at the next update (or before a row is appended directly).
#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "model.h"

namespace libzemlor {

namespace {

// Blocks from this size on are aligned to and advised as huge pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* bulk_allocate(std::size_t bytes, std::size_t align) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugePage) {
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, bytes) != 0) throw std::bad_alloc();
    // Advice only: a system without huge pages keeps ordinary ones.
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
  }
#endif
  return ::operator new(bytes, std::align_val_t{align});
}

void bulk_deallocate(void* p, std::size_t bytes, std::size_t align) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugePage) {
    std::free(p);
    return;
  }
#endif
  ::operator delete(p, bytes, std::align_val_t{align});
}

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
  const RowBuffer& buf = row_buffer;
  auto own_rows = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t b = buf.beg[k], e = buf.beg[k + 1];
      rows.push_back(Row{std::vector<int>(buf.ind.begin() + b, buf.ind.begin() + e),
                         std::vector<double>(buf.val.begin() + b, buf.val.begin() + e)});
    }
  };
  try {
    rows.reserve(before + n);
    std::size_t own = 0;
    for (const RowBuffer::Lent& l : buf.lent) {
      own_rows(own, l.after);
      own = l.after;
      for (int i = 0; i < l.count; ++i) {
        const std::size_t b = static_cast<std::size_t>(l.beg[i] - l.beg[0]);
        const std::size_t e = static_cast<std::size_t>(l.beg[i + 1] - l.beg[0]);
        rows.push_back(
            Row{std::vector<int>(l.ind + b, l.ind + e), std::vector<double>(l.val + b, l.val + e)});
      }
    }
    own_rows(own, buf.own_count());
  } catch (...) {
    rows.resize(before);
    throw;
  }
  row_buffer = RowBuffer{};
}

}  // namespace libzemlor
