// HiGHS's scheduler on the threads that solve: how many workers each run
// gets from the cores the process shares, when a thread's scheduler is
// restarted or given up, and the fresh start of a child made by fork.
//
// HiGHS keeps one scheduler per calling thread in thread-locals, started by
// the thread's first run with the thread count that run asks for and kept
// until it is reset on that thread (only there) or the thread ends. Left to
// itself, every thread that solves would keep a worker per core: 64 threads
// solving make some 450 OS threads, enough to meet a container's process
// limit, where a run gets fewer workers than it asked for. So the
// process hands out the cores: a run takes the workers it asks for from
// what the runs in progress leave, a thread keeps its workers between runs
// only while it is the one thread that does (the others give theirs back
// at the end of each run, so that idle threads hold none), the count of
// cores follows the CPUs the thread may run on at each run, and workers the
// system refuses to make are done without (HiGHS's scheduler as patched by
// scripts/highs-scheduler.patch).
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "highs.h"
#include "parallel/HighsParallel.h"

namespace libzemlor::solve {

namespace {

// ---- HiGHS's record of this thread's scheduler ----

// HiGHS as released can neither forget a thread's scheduler without
// stopping and joining its workers, which a forked child does not have, nor
// start one with fewer workers than asked when the system refuses a thread
// (the refusal ends the process). The HiGHS that scripts/build-highs.sh
// builds carries a patch that does both through public calls
// (scripts/highs-scheduler.patch); a HiGHS named by HIGHS_ROOT may not
// (cmake/highs.cmake says so at configure time). Without it, HiGHS makes
// its workers itself, a thread keeps no workers between runs (a child
// forked outside a run then inherits a scheduler of its thread alone,
// which it can use as it is), and a thread whose run a child was forked in
// refuses further runs.
#ifdef ZEMLOR_HIGHS_SCHEDULER_PATCH
constexpr bool kSchedulerPatch = true;
#else
constexpr bool kSchedulerPatch = false;
#endif

// Forgets the scheduler this thread's HiGHS record names, without touching
// it; false where HiGHS cannot. In a forked child that scheduler is a copy
// of the parent's whose worker threads do not exist: its queues may hold
// tasks handed to them, so a run on it waits for ever, and stopping it
// joins threads that are not there. It is leaked on purpose: its memory is
// the parent's copy, gone with the child.
bool forget_highs_scheduler() noexcept {
#ifdef ZEMLOR_HIGHS_SCHEDULER_PATCH
  HighsTaskExecutor::forgetAfterFork();
  return true;
#else
  return false;
#endif
}

// ---- the process's workers ----

// The physical core of each CPU, as HiGHS counts cores (hardware threads
// of one core count once). Read once, since reading it is slow; the mask
// of CPUs the thread may run on is read at each run, so that a process
// narrowed by sched_setaffinity gets that many workers from then on.
struct Topology {
  std::vector<int> core_of;  // per CPU, an index among the cores
  int count = 0;             // distinct cores; 0 where the system does not say
};

Topology read_topology() {
  Topology t;
  const long cpus = sysconf(_SC_NPROCESSORS_CONF);
  t.core_of.assign(static_cast<std::size_t>(cpus < 1 ? CPU_SETSIZE : cpus), -1);
  std::map<std::pair<int, int>, int> index;
  for (std::size_t cpu = 0; cpu < t.core_of.size(); ++cpu) {
    const std::string prefix = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::ifstream package_file(prefix + "physical_package_id");
    std::ifstream core_file(prefix + "core_id");
    int package = 0, core = 0;
    if (!(package_file >> package) || !(core_file >> core)) return t;
    t.core_of[cpu] =
        index.emplace(std::make_pair(package, core), static_cast<int>(index.size())).first->second;
  }
  t.count = static_cast<int>(index.size());
  return t;
}

// No lock, so that a child forked while another thread reads it never
// waits on it: threads that read it at once each make one, and the first
// one published is kept.
std::atomic<const Topology*> g_topology{nullptr};

const Topology& topology() {
  if (const Topology* t = g_topology.load(std::memory_order_acquire)) return *t;
  auto made = std::make_unique<Topology>(read_topology());
  const Topology* none = nullptr;
  if (g_topology.compare_exchange_strong(none, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *none;
}

// The cores this thread may run on now.
int cores() {
  const Topology& t = topology();
  const std::size_t cpus = t.core_of.size();
  const std::size_t size = CPU_ALLOC_SIZE(cpus);
  std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(cpus), [](cpu_set_t* m) { CPU_FREE(m); });
  if (!mask || sched_getaffinity(0, size, mask.get()) != 0) {
    return std::max(1, static_cast<int>((std::thread::hardware_concurrency() + 1) / 2));
  }
  // Without the topology, two hardware threads a core, as HiGHS assumes.
  if (t.count == 0) return std::max(1, (CPU_COUNT_S(size, mask.get()) + 1) / 2);
  std::vector<char> seen(static_cast<std::size_t>(t.count), 0);
  int count = 0;
  for (std::size_t cpu = 0; cpu < cpus; ++cpu) {
    if (!CPU_ISSET_S(cpu, size, mask.get())) continue;
    char& core = seen[static_cast<std::size_t>(t.core_of[cpu])];
    count += core == 0 ? 1 : 0;
    core = 1;
  }
  return std::max(1, count);
}

// Workers of the runs in progress beyond their own threads. They share the
// cores less the thread of the run that takes them.
std::atomic<int> g_running_extra{0};

// What this thread's scheduler is.
struct ThreadScheduler {
  // Workers of this thread's scheduler, started or to be started by the
  // next run (the solving thread is one of them); 0 for none.
  int workers = 0;
  // The workers its runs asked for when it was made.
  int asked = 0;
  // HiGHS runs in progress on this thread: only the outermost one may
  // restart the scheduler, which the inner ones take as it is.
  int depth = 0;
  // Workers beyond its own thread that the outermost run counts in
  // g_running_extra.
  int running_extra = 0;
  // forks() when the outermost run began: a child forked inside the run
  // sees another count, and leaves the run as its callback returns.
  unsigned run_forks = 0;
  // forks() when this state was last known to be this process's own: in a
  // child, the forking thread's state is the parent's copy.
  unsigned forks = 0;
  // HiGHS's thread-locals of this thread have been made.
  bool touched = false;
  // The thread holds the parent's scheduler with its workers, which HiGHS
  // without the patch cannot forget: it runs HiGHS no more.
  bool stale = false;
};

thread_local ThreadScheduler tl;

// The one thread that keeps its scheduler's workers between runs, nullptr
// for none: a thread that solves alone, again and again, does not restart
// them for each run.
std::atomic<const ThreadScheduler*> g_keeper{nullptr};

// A thread that keeps workers gives its place up when it ends (HiGHS then
// stops its workers).
struct KeeperExit {
  bool armed = false;
  ~KeeperExit() {
    const ThreadScheduler* self = &tl;
    if (armed) g_keeper.compare_exchange_strong(self, nullptr);
  }
};
thread_local KeeperExit tl_keeper_exit;

// Whether this thread keeps its workers after a run: it becomes the keeper
// when there is none.
bool keep_workers() {
  const ThreadScheduler* none = nullptr;
  if (g_keeper.load() != &tl && !g_keeper.compare_exchange_strong(none, &tl)) return false;
  tl_keeper_exit.armed = true;
  return true;
}

void leave_keeping() {
  const ThreadScheduler* self = &tl;
  g_keeper.compare_exchange_strong(self, nullptr);
}

// Up to `want` workers beyond the run's own thread, from what the runs in
// progress leave of the cores; a run with none in progress beside it gets
// all it asks for, more than the cores if Threads says so.
int take_workers(int want) {
  const int budget = cores() - 1;
  int used = g_running_extra.load();
  for (;;) {
    const int grant = used <= 0 ? want : std::clamp(budget - used, 0, want);
    if (grant == 0) return 0;
    if (g_running_extra.compare_exchange_weak(used, used + grant)) return grant;
  }
}

// Starts this thread's scheduler (it has none) with up to `extra` workers
// beyond the thread, and answers how many it got. With the patch, HiGHS
// makes each worker or does without the ones the system refuses, so that
// nothing is made between the count and the run.
int start_scheduler(int extra) {
  if (extra <= 0) return 0;
  highs::parallel::initialize_scheduler(extra + 1);
  return std::max(0, static_cast<int>(Highs_getThreadSchedulerNumThreads()) - 1);
}

void give_back_running() {
  g_running_extra.fetch_sub(tl.running_extra);
  tl.running_extra = 0;
}

// Stops this thread's scheduler and joins its workers.
void drop_scheduler() {
  if (Highs_getThreadSchedulerNumThreads() > 0) Highs_resetThreadScheduler(1);
  tl.workers = 0;
  tl.asked = 0;
}

// forks() when the process-wide counts were last this process's own.
std::atomic<unsigned> g_forks{0};

// The fresh start of a child made by fork, at its first run (or the end of
// the run it was forked in): the keeper and the workers in use are the
// parent's, on threads the child does not have. Nothing here waits on a
// lock that a thread of the parent may have held.
void start_child_process() {
  unsigned seen = g_forks.load();
  const unsigned now = forks();
  if (seen == now || !g_forks.compare_exchange_strong(seen, now)) return;
  g_keeper.store(nullptr);
  g_running_extra.store(0);
}

// Forgets this thread's scheduler where it is a copy of the parent's (on
// the thread that forked; HiGHS's thread-locals of a thread made in the
// child are new).
void start_child_thread() {
  if (tl.forks == forks()) return;
  tl.forks = forks();
  if (!tl.touched) return;
  if (forget_highs_scheduler()) {
    tl.workers = 0;
    tl.asked = 0;
  } else if (tl.workers > 1) {
    tl.stale = true;
  }
  // Else a scheduler of the thread alone, which serves as it is.
}

// Instances whose run a forked child left (HighsRunThreads::run): the
// parent's copies, never touched again. A child has at most its forking
// thread's runs in progress to leave; more than this many are not kept.
constexpr int kMaxAbandoned = 8;
std::atomic<void*> g_abandoned[kMaxAbandoned] = {};

void abandon(void* highs) {
  for (std::atomic<void*>& slot : g_abandoned) {
    void* none = nullptr;
    if (slot.compare_exchange_strong(none, highs)) return;
  }
}

// This thread's exit from its innermost run, for a child forked in it.
thread_local std::jmp_buf* tl_exit = nullptr;

}  // namespace

bool abandoned(void* highs) {
  if (g_abandoned[0].load(std::memory_order_relaxed) == nullptr) return false;
  for (const std::atomic<void*>& slot : g_abandoned) {
    if (slot.load() == highs) return true;
  }
  return false;
}

bool forked_in_run() { return tl.depth > 0 && tl.run_forks != forks(); }

void leave_forked_run() {
  if (tl_exit != nullptr) std::longjmp(*tl_exit, 1);
}

HighsRunThreads::HighsRunThreads(int threads) {
  if (tl.depth++ > 0) {
    // A run inside a run on this thread: the scheduler in use, or the one
    // the outer run is about to start.
    threads_ = tl.workers;
    return;
  }
  start_child_process();
  start_child_thread();
  if (tl.stale) {
    --tl.depth;
    throw std::runtime_error(
        "this thread cannot run HiGHS again: the process was forked inside one of its runs, and the HiGHS "
        "it is built with lacks the scheduler patch (scripts/highs-scheduler.patch) that would let it start "
        "afresh; solve on another thread");
  }
  tl.run_forks = tl.forks;
  tl.touched = true;
  const int live = Highs_getThreadSchedulerNumThreads();
  if (live > 0 && live != tl.workers) drop_scheduler();
  if (threads == kSerial) {
    // Nothing of the run goes to workers: the thread's scheduler serves
    // as it is, and without one HiGHS makes one of the thread alone, so
    // that no worker is made, woken or counted among the cores in use.
    tl.running_extra = 0;
    if (tl.workers == 0) {
      tl.workers = 1;
      tl.asked = 1;
    }
    threads_ = tl.workers;
    return;
  }
  const int asked = threads > 0 ? threads : cores();
  if (tl.workers > 0 && (threads < 0 || asked == tl.asked)) {
    // Kept from an earlier run: its workers exist, so they run whatever
    // the runs beside it hold, unless it got fewer than it asked for and
    // the cores now have room for more.
    const bool grow = threads >= 0 && tl.workers < asked && g_running_extra.load() < cores() - 1;
    if (!grow) {
      tl.running_extra = tl.workers - 1;
      g_running_extra.fetch_add(tl.running_extra);
      threads_ = tl.workers;
      return;
    }
  }
  if (tl.workers > 0) drop_scheduler();
  const int taken = take_workers(asked - 1);
  int made = 0;
  try {
    made = start_scheduler(taken);
  } catch (...) {
    g_running_extra.fetch_sub(taken);
    --tl.depth;
    throw;
  }
  g_running_extra.fetch_sub(taken - made);
  tl.running_extra = made;
  tl.workers = made + 1;
  tl.asked = asked;
  threads_ = tl.workers;
}

HighsInt HighsRunThreads::run(void* highs, HighsInt (*step)(void*)) {
  std::jmp_buf exit;
  std::jmp_buf* const outer = std::exchange(tl_exit, &exit);
  if (setjmp(exit) != 0) {
    // Back from a callback in a child forked inside it (leave_forked_run).
    // HiGHS's frames of the run are abandoned, never unwound: their
    // destructors would wait on the workers, and the instance and
    // scheduler they used are the parent's copies, never touched again.
    // The run ends as interrupted.
    tl_exit = outer;
    abandon(highs);
    return kHighsStatusWarning;
  }
  const HighsInt status = step(highs);
  tl_exit = outer;
  return status;
}

HighsRunThreads::~HighsRunThreads() {
  if (--tl.depth > 0) return;
  if (tl.run_forks != forks()) {
    // Forked inside the run: its workers and scheduler are the parent's.
    start_child_process();
    tl.running_extra = 0;
    tl.forks = tl.run_forks;
    start_child_thread();
  }
  give_back_running();
  // A scheduler without workers of its own costs no thread: kept, by any
  // thread; one with workers only where HiGHS can forget it in a child.
  if (tl.workers <= 1 || tl.stale) {
    leave_keeping();
  } else if (!kSchedulerPatch || !keep_workers()) {
    drop_scheduler();
  }
}

}  // namespace libzemlor::solve
