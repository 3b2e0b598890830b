// HiGHS's scheduler on the threads that solve: how many workers each run
// gets from the cores the process shares, when a thread's scheduler is
// restarted or given up, and the fresh start of a child made by fork.
//
// HiGHS keeps one scheduler per calling thread in thread-locals, started by
// the thread's first run with the thread count that run asks for and kept
// until it is reset on that thread (only there) or the thread ends. Left to
// itself, every thread that solves would keep a worker per core: 64 threads
// solving make some 450 OS threads, enough to meet a container's process
// limit, where HiGHS's failure to make a thread ends the process. So the
// process hands out the cores: a run takes the workers it asks for from
// what the runs in progress leave, a thread keeps its workers between runs
// only while it is the one thread that does (the others give theirs back
// at the end of each run, so that idle threads hold none), and workers the
// system refuses to make are done without.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "highs.h"
#include "parallel/HighsParallel.h"

namespace libzemlor::solve {

namespace {

// ---- HiGHS's record of this thread's scheduler ----

// HiGHS offers no call that forgets a thread's scheduler without stopping
// and joining its workers, which a forked child does not have. The two
// thread-locals where HiGHS holds it are reached through their private
// accessors: an explicit instantiation may name a private member, and hands
// it out through a friend found by argument-dependent lookup. A HiGHS whose
// record changes shape fails to compile here.
struct ExecutorHandleKey {
  using type = HighsTaskExecutor::ExecutorHandle& (*)();
  friend type accessor(ExecutorHandleKey);
};
struct WorkerDequeKey {
  using type = HighsSplitDeque*& (*)();
  friend type accessor(WorkerDequeKey);
};

template <class Key, typename Key::type Accessor>
struct Expose {
  friend typename Key::type accessor(Key) { return Accessor; }
};

template struct Expose<ExecutorHandleKey, &HighsTaskExecutor::threadLocalExecutorHandle>;
template struct Expose<WorkerDequeKey, &HighsTaskExecutor::threadLocalWorkerDeque>;

// Forgets the scheduler this thread's HiGHS record names, without touching
// it. In a forked child that scheduler is a copy of the parent's whose
// worker threads do not exist: its queues may hold tasks handed to them, so
// a run on it waits for ever, and stopping it joins threads that are not
// there. It is leaked on purpose: its thread objects are still joinable,
// and destroying one of those ends the process; its memory is the parent's
// copy, gone with the child.
void forget_highs_scheduler() noexcept {
  HighsTaskExecutor::ExecutorHandle& handle = accessor(ExecutorHandleKey{})();
  handle.ptr = nullptr;
  handle.isMain = false;
  accessor(WorkerDequeKey{})() = nullptr;
}

// ---- the process's workers ----

// The cores HiGHS finds (slow to count: once). No lock, so that a child
// forked while another thread counts never waits on it.
std::atomic<int> g_cores{0};

int cores() {
  int c = g_cores.load(std::memory_order_relaxed);
  if (c == 0) {
    c = std::max(1, static_cast<int>(highs::parallel::available_core_count()));
    g_cores.store(c, std::memory_order_relaxed);
  }
  return c;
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
  // Forked inside a run: the inherited scheduler is forgotten when the run
  // ends.
  bool inherited = false;
  // HiGHS's thread-locals of this thread have been made.
  bool touched = false;
};

// Trivially destructible, so that reading it in a fork handler registers
// nothing.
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

// Waits, for a while, until the system has taken thread `tid` of this
// process back: a joined thread still counts against the process limits
// for a moment after it wakes its joiner. Without /proc there is nothing to
// wait on.
void wait_until_gone(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid);
  for (int i = 0; i < 2000 && access(path.c_str(), F_OK) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// How many of `want` threads the system will make now. HiGHS makes its
// workers where nothing can catch a failure after the first (a thread it
// cannot make then ends the process), so they are made here first, all
// alive at once, and given up again. After a refusal, only half of what was
// made is counted on, since others may be making threads too.
int threads_the_system_makes(int want) {
  if (want <= 0) return 0;
  std::mutex mutex;
  std::condition_variable go;
  bool release = false;
  std::vector<pid_t> tids(static_cast<std::size_t>(want), 0);
  std::vector<std::thread> made;
  bool refused = false;
  try {
    made.reserve(tids.size());
    for (std::size_t i = 0; i < tids.size(); ++i) {
      made.emplace_back([&, i] {
        std::unique_lock<std::mutex> lock(mutex);
        tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
        go.wait(lock, [&] { return release; });
      });
    }
  } catch (const std::exception&) {
    refused = true;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  go.notify_all();
  for (std::thread& t : made) t.join();
  for (const pid_t tid : tids) {
    if (tid != 0) wait_until_gone(tid);
  }
  const int n = static_cast<int>(made.size());
  return refused ? n / 2 : n;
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

// In the child of a fork, on the thread that forked (the child's only
// thread). Nothing here waits on a lock that a thread of the parent may
// have held.
void start_child() noexcept {
  g_keeper.store(nullptr);
  g_running_extra.store(tl.depth > 0 ? tl.running_extra : 0);
  if (!tl.touched) return;
  if (tl.depth > 0) {
    // Forked from a callback inside a run, which goes on in the child on
    // the inherited scheduler; a new one can start only after it.
    tl.inherited = true;
    return;
  }
  forget_highs_scheduler();
  tl.workers = 0;
  tl.asked = 0;
}

std::atomic<bool> g_fork_handler{false};

}  // namespace

HighsRunThreads::HighsRunThreads(int threads) {
  if (!g_fork_handler.exchange(true)) pthread_atfork(nullptr, nullptr, start_child);
  if (tl.depth++ > 0) {
    // A run inside a run on this thread: the scheduler in use, or the one
    // the outer run is about to start.
    threads_ = tl.workers;
    return;
  }
  tl.touched = true;
  const int live = Highs_getThreadSchedulerNumThreads();
  if (live > 0 && live != tl.workers) drop_scheduler();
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
  const int made = threads_the_system_makes(taken);
  g_running_extra.fetch_sub(taken - made);
  tl.running_extra = made;
  tl.workers = made + 1;
  tl.asked = asked;
  threads_ = tl.workers;
}

HighsInt HighsRunThreads::run(void* highs, HighsInt (*step)(void*)) {
  try {
    return step(highs);
  } catch (const std::system_error&) {
    // HiGHS starts the scheduler before anything it catches itself: the
    // system refused its first worker (a refusal after the first ends the
    // process), so no scheduler was made. The run goes on serially.
    if (threads_ <= 1 || tl.depth > 1 || Highs_getThreadSchedulerNumThreads() > 0) throw;
    give_back_running();
    tl.workers = 1;
    threads_ = 1;
    Highs_setIntOptionValue(highs, "threads", 1);
    return step(highs);
  }
}

HighsRunThreads::~HighsRunThreads() {
  if (--tl.depth > 0) return;
  give_back_running();
  if (tl.inherited) {
    tl.inherited = false;
    forget_highs_scheduler();
    tl.workers = 0;
    tl.asked = 0;
  }
  // A scheduler without workers of its own costs no thread: kept, by any
  // thread.
  if (tl.workers <= 1) {
    leave_keeping();
  } else if (!keep_workers()) {
    drop_scheduler();
  }
}

}  // namespace libzemlor::solve
