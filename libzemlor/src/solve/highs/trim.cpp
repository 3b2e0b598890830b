// Dropped HiGHS instances: ended where HiGHS can end one, and their memory
// given back to the system. The allocator keeps what a freed instance held
// for the process's later use; after many kept solves are dropped (models
// deleted, reset) that is most of the heap, so once enough instance memory
// has been freed, or a large instance, it is trimmed, which costs a walk of
// the heap: never on every small instance.
#include <atomic>
#include <cstddef>
#include <new>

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

namespace {

void destroy(void* highs) {
  const std::size_t bytes = instance_bytes(highs);
  Highs_destroy(highs);
  instance_freed(bytes);
}

// Instances dropped inside a HiGHS run when no helper thread could be made
// to end them. A stack without a lock, so that a child forked while another
// thread pushes never waits on it; each remembers its process, since a
// child's copy of the parent's instance is never ended.
struct Late {
  void* highs;
  unsigned forks;  // forks() where it was dropped
  Late* next;
};
std::atomic<Late*> g_late{nullptr};

}  // namespace

void end_late_instances() noexcept {
  if (g_late.load(std::memory_order_relaxed) == nullptr || in_engine_run()) return;
  Late* late = g_late.exchange(nullptr);
  const unsigned here = forks();
  while (late != nullptr) {
    Late* next = late->next;
    if (late->forks == here) destroy(late->highs);
    delete late;
    late = next;
  }
}

void end_instance(void* highs) noexcept {
  try {
    outside_engine_run([highs] {
      destroy(highs);
      end_late_instances();
      return 0;
    });
    return;
  } catch (...) {
    // No thread to end it on now (ThreadRefused): ended later.
  }
  Late* late = new (std::nothrow) Late{highs, forks(), g_late.load()};
  if (late == nullptr) return;  // out of memory too: its memory stays taken
  while (!g_late.compare_exchange_weak(late->next, late)) {}
}

}  // namespace libzemlor::solve
