// The process's one record of forks, and the end of a child forked on a
// helper thread.
#include "threads.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace libzemlor {

namespace {

std::atomic<unsigned> g_forks{0};

void count_fork() noexcept { g_forks.fetch_add(1, std::memory_order_relaxed); }

// In place from the library's load on: a fork before the first solve is a
// fork like any other.
[[maybe_unused]] const int g_fork_counter = pthread_atfork(nullptr, nullptr, count_fork);

}  // namespace

unsigned forks() noexcept { return g_forks.load(std::memory_order_relaxed); }

void end_forked_helper() noexcept {
  static const char kText[] =
      "zemlor: a process forked inside a callback of a solve that runs inside another solve's "
      "callback cannot go on once its callback returns: the code that waits for that solve stayed in "
      "the parent process. End such a child inside its callback (os._exit).\n";
  const char* at = kText;
  std::size_t left = sizeof(kText) - 1;
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, at, left);
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(kForkedHelperExit);
}

}  // namespace libzemlor
