// Memory of dropped HiGHS instances given back to the system. The allocator
// keeps what a freed instance held for the process's later use; after many
// kept solves are dropped (models deleted, reset) that is most of the heap,
// so once enough instance memory has been freed, or a large instance, it is
// trimmed, which costs a walk of the heap: never on every small instance.
#include <atomic>
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "highs.h"

namespace libzemlor::solve {

namespace {

// What an instance holds beyond its problem (options, solver workspace),
// and per row, column and nonzero of its problem, as measured on small and
// large LPs (about 170 KB and 170 bytes).
constexpr std::size_t kInstanceBase = 170u << 10;
constexpr std::size_t kPerElement = 170;
// Freed instance memory between two trims, and the size of an instance
// whose memory goes back at once.
constexpr std::size_t kTrimEvery = 64u << 20;
constexpr std::size_t kLargeInstance = 16u << 20;

std::atomic<std::size_t> freed_since_trim{0};

}  // namespace

std::size_t instance_bytes(void* highs) {
  const auto elements = static_cast<std::size_t>(Highs_getNumCol(highs)) +
                        static_cast<std::size_t>(Highs_getNumRow(highs)) +
                        static_cast<std::size_t>(Highs_getNumNz(highs));
  return kInstanceBase + kPerElement * elements;
}

void instance_freed(std::size_t bytes) {
  if (bytes < kLargeInstance) {
    if (freed_since_trim.fetch_add(bytes) + bytes < kTrimEvery) return;
    // One thread of those that crossed the mark trims.
    if (freed_since_trim.exchange(0) < kTrimEvery) return;
  } else {
    freed_since_trim.store(0);
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace libzemlor::solve
