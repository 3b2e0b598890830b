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
#if defined(__GLIBC__)
#include <malloc.h>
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

void return_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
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

namespace {

// Below this many rows a settled buffer is copied into rows of their own;
// from it on the rows borrow the buffer's terms, which the model keeps.
constexpr std::size_t kBorrowFrom = 4096;

using FlatInd = std::vector<int, BulkAllocator<int>>;
using FlatVal = std::vector<double, BulkAllocator<double>>;

// The flat arrays of a settled buffer, moved whole, or copied without the
// room the buffer grew into (in ordinary memory: bulk memory rounds up to
// huge pages).
struct FlatTerms {
  FlatInd ind;
  FlatVal val;
};
struct ExactTerms {
  std::vector<int> ind;
  std::vector<double> val;
};

// Appends `count` rows whose terms start at beg[i] - beg[0] in ind and val.
template <class Start>
void place_rows(StoredRows& rows, std::size_t count, const Start* beg, const int* ind, const double* val,
                bool borrow) {
  const Start b0 = beg[0];
  if (borrow) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t b = static_cast<std::size_t>(beg[k] - b0),
                        n = static_cast<std::size_t>(beg[k + 1] - beg[k]);
      rows.push_back(StoredRow{Terms<int>::borrowed(ind + b, n), Terms<double>::borrowed(val + b, n)});
    }
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t b = static_cast<std::size_t>(beg[k] - b0),
                      e = static_cast<std::size_t>(beg[k + 1] - b0);
    rows.push_back(StoredRow{Terms<int>(ind + b, ind + e), Terms<double>(val + b, val + e)});
  }
}

}  // namespace

void Model::settle_rows() {
  const std::size_t n = row_buffer.count();
  if (n == 0) return;
  const std::size_t before = rows.size();
  RowBuffer& buf = row_buffer;
  const bool borrow = n >= kBorrowFrom;
  const std::size_t blocks_before = row_blocks.size();
  try {
    if (rows.capacity() < before + n) rows.reserve(std::max(before + n, before + before / 2));
    // Everything the rows will borrow from is kept before the first row
    // borrows it.
    const int* own_ind = buf.ind.data();
    const double* own_val = buf.val.data();
    if (borrow) {
      // The holders come first, while nothing has moved; then nothing
      // more can fail.
      std::vector<std::shared_ptr<FlatInd>> made(buf.lent.size());
      for (std::size_t k = 0; k < made.size(); ++k)
        if (!buf.lent[k].made_ind.empty()) made[k] = std::make_shared<FlatInd>();
      // The rows keep these arrays as long as they live: a buffer that
      // grew by doubling gives up its spare room once, in one copy.
      std::shared_ptr<FlatTerms> moved;
      std::shared_ptr<ExactTerms> copied;
      if (buf.own_count() > 0) {
        if (buf.ind.capacity() - buf.ind.size() > buf.ind.size() / 8) {
          copied = std::make_shared<ExactTerms>();
          copied->ind.assign(buf.ind.begin(), buf.ind.end());
          copied->val.assign(buf.val.begin(), buf.val.end());
          own_ind = copied->ind.data();
          own_val = copied->val.data();
        } else {
          moved = std::make_shared<FlatTerms>();
        }
      }
      row_blocks.reserve(row_blocks.size() + 1 + 2 * buf.lent.size());
      if (copied) row_blocks.push_back(std::move(copied));
      if (moved) {
        // Moved arrays keep their memory where the rows will read it.
        moved->ind = std::move(buf.ind);
        moved->val = std::move(buf.val);
        own_ind = moved->ind.data();
        own_val = moved->val.data();
        row_blocks.push_back(std::move(moved));
      }
      for (std::size_t k = 0; k < made.size(); ++k) {
        row_blocks.push_back(buf.lent[k].owner);
        if (made[k]) {
          *made[k] = std::move(buf.lent[k].made_ind);
          row_blocks.push_back(std::move(made[k]));
        }
      }
    }
    std::size_t own = 0;
    for (const RowBuffer::Lent& l : buf.lent) {
      place_rows(rows, l.after - own, buf.beg.data() + own, own_ind + buf.beg[own], own_val + buf.beg[own],
                 borrow);
      own = l.after;
      place_rows(rows, static_cast<std::size_t>(l.count), l.beg, l.ind, l.val, borrow);
    }
    place_rows(rows, buf.own_count() - own, buf.beg.data() + own, own_ind + buf.beg[own],
               own_val + buf.beg[own], borrow);
  } catch (...) {
    // Borrowed rows are placed only once nothing can fail any more: a
    // failure leaves the buffer whole, and drops the rows copied so far.
    rows.resize(before);
    row_blocks.resize(blocks_before);
    throw;
  }
  row_buffer = RowBuffer{};
}

}  // namespace libzemlor
