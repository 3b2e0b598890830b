// HiGHS's extras library (HiPO's, over the system's OpenBLAS), loaded once
// before HiGHS would load it itself, so that the OpenBLAS it pulls in
// starts no threads of its own. HiGHS as patched here loads it only for a
// solver that uses it, and the library loads it first, before a run that
// may (run.cpp): a solve that uses no barrier loads neither library nor
// OpenBLAS (a dlopen of some 36 MB and its relocation). HiGHS as released
// loads it at its first "solver" option or log header, and the library
// then loads it as the first instance is made (highs.h).
//
// OpenBLAS sizes its pool of threads when it loads, from the cores the
// loading thread may run on, and its idle threads spin in sched_yield for a
// while after every parallel call and after the load: a solve at Threads 1
// would keep every core busy. HiPO runs OpenBLAS serially in any case (HiGHS
// sets it to one thread before each HiPO run), so a pool is never needed.
// Pinning the loading thread to one core for the load alone makes OpenBLAS
// start with none, and leaves the other threads of the process, the
// environment and any other BLAS (NumPy's, under another soname) as they
// were.

#include <dlfcn.h>
#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "highs.h"

namespace libzemlor::solve {
namespace {

// The affinity of the calling thread, in a set large enough for the
// machine's CPU numbers; empty when the system does not tell it.
std::vector<cpu_set_t> thread_affinity() {
  for (std::size_t sets = 1; sets <= 1024; sets *= 2) {
    std::vector<cpu_set_t> mask(sets);
    if (sched_getaffinity(0, sets * sizeof(cpu_set_t), mask.data()) == 0) return mask;
    if (errno != EINVAL) break;
  }
  return {};
}

// Runs `load` with the calling thread on one of its cores, then gives the
// thread back the cores it had; runs it as it is when the thread cannot be
// pinned.
template <typename Load>
void on_one_core(Load load) {
  std::vector<cpu_set_t> saved = thread_affinity();
  const std::size_t bytes = saved.size() * sizeof(cpu_set_t);
  int first = -1;
  for (std::size_t cpu = 0; first < 0 && cpu < bytes * 8; ++cpu)
    if (CPU_ISSET_S(cpu, bytes, saved.data())) first = static_cast<int>(cpu);
  bool pinned = false;
  if (first >= 0) {
    std::vector<cpu_set_t> one(saved.size());
    CPU_ZERO_S(bytes, one.data());
    CPU_SET_S(static_cast<std::size_t>(first), bytes, one.data());
    pinned = sched_setaffinity(0, bytes, one.data()) == 0;
  }
  load();
  if (pinned) sched_setaffinity(0, bytes, saved.data());
}

bool load_extras() {
  bool available = false;
  on_one_core([&available] { available = Highs_initializeExtras(nullptr, 1) == kHighsStatusOk; });
  // Where the pin was refused, or OpenBLAS was already loaded, its pool is
  // at least held to one thread, so that no later call wakes it. The
  // symbol is looked up among the extras library's own dependencies: the
  // OpenBLAS HiGHS uses, never another one loaded in the process.
  void* extras = dlopen("libhighs_extras.so", RTLD_LAZY | RTLD_NOLOAD);
  if (extras == nullptr) return available;
  using SetThreads = void (*)(int);
  if (auto set_threads = reinterpret_cast<SetThreads>(dlsym(extras, "openblas_set_num_threads")))
    set_threads(1);
  dlclose(extras);
  return available;
}

}  // namespace

bool load_highs_extras() {
  static const bool available = load_extras();
  return available;
}

}  // namespace libzemlor::solve
