// The worker program's loop: take a job, solve it, store the result; until
// told to stop or, when an idle limit is given, until the queue has been
// idle that long. Command line:
//   zemlor-worker [--manager redis://host:port[/db]] [--idle SECONDS]
//                 [--visibility SECONDS] [--local DIR] [--slot-fd N]
// Without --manager the worker serves the local store of this user. The
// Redis password comes from the environment variable ZEMLOR_SERVER_PASSWORD,
// never from the command line, where other users could read it.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "batch_store.h"
#include "zemlor_c.h"

namespace libzemlor::batch {

namespace {

std::atomic<bool> stop_requested{false};

void on_stop_signal(int) { stop_requested = true; }

struct Options {
  std::string manager;
  std::string local_dir;
  int slot_fd = -1;
  double idle_seconds = 0.0;  // 0: serve until stopped
  double visibility_seconds = 30.0;
};

Options parse(int argc, char** argv) {
  Options o;
  bool idle_given = false;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) throw std::runtime_error("missing value after " + arg);
      return argv[++k];
    };
    if (arg == "--manager") {
      o.manager = value();
    } else if (arg == "--local") {
      o.local_dir = value();
    } else if (arg == "--slot-fd") {
      o.slot_fd = std::atoi(value().c_str());
    } else if (arg == "--idle") {
      o.idle_seconds = std::atof(value().c_str());
      idle_given = true;
    } else if (arg == "--visibility") {
      o.visibility_seconds = std::atof(value().c_str());
    } else if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: zemlor-worker [--manager redis://host:port[/db]] [--idle SECONDS]\n"
          "                     [--visibility SECONDS]\n"
          "Solves batch requests. Without --manager it serves this user's local\n"
          "store; the Redis password is read from ZEMLOR_SERVER_PASSWORD.\n");
      std::exit(0);
    } else {
      throw std::runtime_error("unknown argument " + arg);
    }
  }
  // Local workers are started on demand and leave when there is no work.
  if (o.manager.empty() && !idle_given) o.idle_seconds = 10.0;
  return o;
}

}  // namespace

void worker_log(const std::string& text) {
  std::fprintf(stderr, "zemlor-worker[%d]: %s\n", getpid(), text.c_str());
}

int worker_main(int argc, char** argv) {
  Options o = parse(argc, argv);
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A worker whose output went to a closed pipe keeps working.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<WorkQueue> queue;
  std::string why;
  if (!o.manager.empty()) {
    const char* password = std::getenv("ZEMLOR_SERVER_PASSWORD");
    queue = redis_queue(o.manager, password != nullptr ? password : "",
                        static_cast<int>(o.visibility_seconds * 1000), why);
  } else {
    queue = local_queue(o.local_dir, o.slot_fd, why);
  }
  if (!queue) {
    worker_log(why);
    return why.empty() ? 0 : 1;  // empty: no free worker slot, nothing to do
  }
  using clock = std::chrono::steady_clock;
  auto last_work = clock::now();
  while (!stop_requested) {
    Job job;
    bool got = false;
    try {
      got = queue->take(job, 200);
    } catch (const std::exception& e) {
      // A lost server is waited for: the jobs are still there when it is back.
      worker_log(e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    if (!got) {
      std::chrono::duration<double> idle = clock::now() - last_work;
      if (o.idle_seconds > 0 && idle.count() >= o.idle_seconds && queue->stop_when_idle()) break;
      continue;
    }
    JobResult result;
    if (job.attempts > kMaxAttempts) {
      result.status = ZMR_BATCH_FAILED;
      result.error_code = ZMR_ERROR_REMOTE_WORKER;
      result.error_message = "The job was taken " + std::to_string(kMaxAttempts) +
                             " times by workers that stopped while solving it";
    } else {
      try {
        std::unique_ptr<JobWatch> watch = queue->watch(job);
        result = run_job(job, *watch);
      } catch (const std::exception& e) {
        result.status = ZMR_BATCH_FAILED;
        result.error_code = ZMR_ERROR_REMOTE_WORKER;
        result.error_message = e.what();
      }
    }
    try {
      queue->finish(job, result);
    } catch (const std::exception& e) {
      // Not stored: the job is taken again once its claim runs out.
      worker_log(e.what());
    }
    last_work = clock::now();
  }
  return 0;
}

}  // namespace libzemlor::batch
