// The local batch store: jobs in a directory of this user, closed to
// others, served by worker processes that the store starts on demand.
//
//   .lock              the queue lock (flock), held for every change
//   <id>.lp, <id>.prm  the job's model and parameters
//   <id>.status        "status code generation attempts message"
//   <id>.json          the solution of a completed job
//   <id>.run           locked by the worker solving the job; the kernel
//                      drops the lock when that worker dies, which is what
//                      hands the job to the next worker
//   pending/<id>       the queue: jobs waiting or being solved
//   discarded/<id>     what is left of a discarded job, for 30 days
//   workers/<k>        worker slots, each locked by a live worker
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "batch_store.h"
#include "zemlor_c.h"

namespace libzemlor::batch {

namespace {

// An open file descriptor, closed on every path out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Fd open_lock_file(const std::string& path) {
  return Fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// Holds the queue lock for the lifetime of the object.
class QueueLock {
 public:
  explicit QueueLock(const std::string& dir) : fd_(open_lock_file(dir + "/.lock")) {
    if (fd_.get() >= 0) flock(fd_.get(), LOCK_EX);
  }
  ~QueueLock() {
    if (fd_.get() >= 0) flock(fd_.get(), LOCK_UN);
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  Fd fd_;
};

std::string private_dir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "Unable to create the batch directory '" + dir + "': " + std::strerror(errno);
  }
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return "The batch directory '" + dir + "' is not a private directory of this user";
  }
  return {};
}

// The store directory and its parts, made private; empty text on success.
std::string store_dir(std::string& dir) {
  dir = temp_root() + "/zemlor-batch-" + std::to_string(static_cast<unsigned long>(getuid()));
  for (const std::string& d : {dir, dir + "/pending", dir + "/discarded", dir + "/workers"}) {
    std::string why = private_dir(d);
    if (!why.empty()) return why;
  }
  return {};
}

std::string job_path(const std::string& dir, const std::string& id, const char* suffix) {
  return dir + "/" + id + suffix;
}

bool exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool touch(const std::string& path) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  return fd.get() >= 0;
}

// A removal that found nothing to remove is no failure.
bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0 || errno == ENOENT; }

// A discarded job's marker answers "has been discarded" for as long as a
// Redis marker does; after that the identifier is unknown again.
constexpr time_t kDiscardedKeepSeconds = 30L * 24 * 3600;

// Removes the markers older than that. Under the queue lock.
void prune_discarded(const std::string& dir) {
  const std::string markers = dir + "/discarded";
  DIR* d = opendir(markers.c_str());
  if (d == nullptr) return;
  const time_t cutoff = time(nullptr) - kDiscardedKeepSeconds;
  while (dirent* e = readdir(d)) {
    if (!valid_id(e->d_name)) continue;
    const std::string path = markers + "/" + e->d_name;
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && st.st_mtime < cutoff) std::remove(path.c_str());
  }
  closedir(d);
}

enum class Record { loaded, missing, damaged };

// The status record as "status code generation attempts message"; anything
// else, a status outside the batch status codes included, is a damaged record.
bool parse_state(const std::string& text, JobState& state) {
  std::istringstream in(text);
  in >> state.status >> state.error_code >> state.generation >> state.attempts;
  if (!in || !sane_state(state)) return false;
  std::getline(in >> std::ws, state.error_message);
  return true;
}

Record load_state(const std::string& dir, const std::string& id, JobState& state) {
  const std::string path = job_path(dir, id, ".status");
  std::string text;
  if (!read_text(path, text)) return exists(path) ? Record::damaged : Record::missing;
  return parse_state(text, state) ? Record::loaded : Record::damaged;
}

bool loaded(const std::string& dir, const std::string& id, JobState& state) {
  return load_state(dir, id, state) == Record::loaded;
}

std::string state_text(const JobState& state) {
  std::string message = state.error_message;
  std::replace(message.begin(), message.end(), '\n', ' ');
  return std::to_string(state.status) + " " + std::to_string(state.error_code) + " " +
         std::to_string(state.generation) + " " + std::to_string(state.attempts) + " " + message + "\n";
}

bool save_state(const std::string& dir, const std::string& id, const JobState& state) {
  return write_text(job_path(dir, id, ".status"), state_text(state));
}

// Ends a job FAILED when its record cannot be replaced (a full disk leaves
// no room for the new file): the text is written over the old record in
// place, in the blocks the record already has. Under the queue lock.
bool fail_in_place(const std::string& dir, const std::string& id, JobState st, int code,
                   std::string message) {
  st.status = ZMR_BATCH_FAILED;
  st.error_code = code;
  st.error_message = std::move(message);
  if (save_state(dir, id, st)) return true;
  const std::string text = state_text(st);
  Fd fd(open(job_path(dir, id, ".status").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  return fd.get() >= 0 &&
         pwrite(fd.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
         ftruncate(fd.get(), static_cast<off_t>(text.size())) == 0;
}

std::vector<std::string> pending_ids(const std::string& dir) {
  std::vector<std::string> ids;
  DIR* d = opendir((dir + "/pending").c_str());
  if (d == nullptr) return ids;
  while (dirent* e = readdir(d)) {
    if (valid_id(e->d_name)) ids.emplace_back(e->d_name);
  }
  closedir(d);
  return ids;
}

int worker_limit() {
  if (const char* text = std::getenv("ZEMLOR_BATCH_WORKERS")) {
    int n = std::atoi(text);
    if (n > 0) return std::min(n, 256);
  }
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<int>(std::min(cores, 256L)) : 1;
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The worker program: ZEMLOR_WORKER, else beside this library or in the
// scripts directory of the environment it is installed in, else on PATH.
std::string worker_program() {
  if (const char* given = std::getenv("ZEMLOR_WORKER"); given != nullptr && given[0] != '\0') {
    return executable(given) ? given : std::string();
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&worker_program), &info) != 0 && info.dli_fname != nullptr) {
    std::string lib = info.dli_fname;
    std::string libdir = lib.substr(0, lib.rfind('/') == std::string::npos ? 0 : lib.rfind('/'));
    for (const std::string& candidate :
         {libdir + "/zemlor-worker", libdir + "/../../../../bin/zemlor-worker"}) {
      if (executable(candidate)) return candidate;
    }
  }
  if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    std::string d;
    while (std::getline(dirs, d, ':')) {
      if (!d.empty() && executable(d + "/zemlor-worker")) return d + "/zemlor-worker";
    }
  }
  return {};
}

// The workers' shared log is kept to two generations: once it passes the
// limit it becomes workers.log.1 (replacing the older one), so a store that
// serves jobs for months does not fill its disk. Workers still writing to
// the old file keep writing there. Called under the queue lock.
void rotate_log(const std::string& path) {
  constexpr off_t kLimit = 4 << 20;
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kLimit) return;
  rename(path.c_str(), (path + ".1").c_str());
}

// Starts a detached worker that inherits `slot` (locked by us, and from now
// on by the worker alone). Double fork: the worker is nobody's child here,
// so no zombie is left when it exits.
void spawn_worker(const std::string& program, const std::string& dir, int slot) {
  std::string idle;
  if (const char* text = std::getenv("ZEMLOR_WORKER_IDLE")) idle = text;
  // Everything the children need is made before fork.
  std::vector<std::string> args = {program, "--local", dir, "--slot-fd", "3"};
  if (!idle.empty()) {
    args.push_back("--idle");
    args.push_back(idle);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log_path = dir + "/workers.log";
  rotate_log(log_path);
  Fd log(open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  Fd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    // Only the slot and the log survive exec: no pipe of the submitting
    // process stays open in a worker that outlives it.
    int out = log.get() >= 0 ? log.get() : open("/dev/null", O_WRONLY);
    if (null_in.get() >= 0) dup2(null_in.get(), 0);
    dup2(out, 1);
    dup2(out, 2);
    // dup2 onto itself would leave close-on-exec set.
    if (slot == 3) {
      fcntl(3, F_SETFD, 0);
    } else if (dup2(slot, 3) < 0) {
      _exit(127);
    }
    close_range(4, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

// Under the queue lock: as many workers as jobs are waiting or running, at
// most worker_limit(). A slot that can be locked has no worker.
std::string ensure_workers(const std::string& dir) {
  const int limit = worker_limit();
  const int want = std::min(static_cast<int>(pending_ids(dir).size()), limit);
  int live = 0;
  std::vector<Fd> free_slots;
  for (int k = 0; k < limit; ++k) {
    Fd fd = open_lock_file(dir + "/workers/" + std::to_string(k));
    if (fd.get() < 0) continue;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      free_slots.push_back(std::move(fd));
    } else {
      ++live;
    }
  }
  if (live >= want) return {};
  const std::string program = worker_program();
  if (program.empty()) {
    return "The batch worker program zemlor-worker was not found (install zemlorpy or set ZEMLOR_WORKER)";
  }
  for (Fd& slot : free_slots) {
    if (live >= want) break;
    spawn_worker(program, dir, slot.get());
    ++live;
  }
  return {};
}

int missing_job(const std::string& dir, const std::string& id, std::string& why) {
  if (exists(dir + "/discarded/" + id)) {
    why = "Batch " + id + " has been discarded";
    return ZMR_ERROR_DATA_NOT_AVAILABLE;
  }
  why = "No batch request " + id;
  return ZMR_ERROR_INVALID_ARGUMENT;
}

int not_recorded(const std::string& id, std::string& why) {
  why = "Unable to record the state of batch " + id;
  return ZMR_ERROR_FILE_WRITE;
}

class LocalStore : public Store {
 public:
  explicit LocalStore(std::string dir) : dir_(std::move(dir)) {}

  int submit(const std::string& id, const std::string& model, const std::string& params,
             std::string& why) override {
    // Refused before anything is stored: a job no worker can reach would
    // wait for ever.
    if (worker_program().empty()) {
      why = "The batch worker program zemlor-worker was not found (install zemlorpy or set ZEMLOR_WORKER)";
      return ZMR_ERROR_NOT_SUPPORTED;
    }
    QueueLock lock(dir_);
    JobState state;
    state.status = ZMR_BATCH_SUBMITTED;
    const std::string pending = dir_ + "/pending/" + id;
    std::string failure;
    bool recorded = write_text(job_path(dir_, id, ".lp"), model, &failure) &&
                    write_text(job_path(dir_, id, ".prm"), params, &failure) &&
                    write_text(job_path(dir_, id, ".status"), state_text(state), &failure);
    if (recorded && !touch(pending)) {
      failure = "Unable to create '" + pending + "': " + std::strerror(errno);
      recorded = false;
    }
    if (!recorded) {
      // A refused request leaves nothing behind: parts of it would be a
      // job nobody can address, kept until the disk is cleaned by hand.
      for (const char* suffix : {".lp", ".prm", ".status"}) remove_file(job_path(dir_, id, suffix));
      remove_file(pending);
      why = "Unable to record the batch request in '" + dir_ + "' (" + failure + ")";
      return ZMR_ERROR_FILE_WRITE;
    }
    why = ensure_workers(dir_);
    return why.empty() ? 0 : ZMR_ERROR_NOT_SUPPORTED;
  }

  int state(const std::string& id, JobState& out, std::string& why) override {
    QueueLock lock(dir_);
    if (int code = load(id, out, why)) return code;
    // A waiting job whose worker died has none until someone looks: the
    // reader starts one (and never solves anything itself).
    if (out.status == ZMR_BATCH_SUBMITTED) ensure_workers(dir_);
    return 0;
  }

  int abort(const std::string& id, std::string& why) override {
    QueueLock lock(dir_);
    JobState st;
    if (int code = load(id, st, why)) return code;
    if (st.status == ZMR_BATCH_ABORTED) return 0;
    if (st.status != ZMR_BATCH_SUBMITTED && st.status != ZMR_BATCH_CREATED) {
      why = status_change_refused("abort", id, st.status);
      return ZMR_ERROR_INVALID_ARGUMENT;
    }
    st.status = ZMR_BATCH_ABORTED;
    if (!save_state(dir_, id, st)) return not_recorded(id, why);
    std::remove((dir_ + "/pending/" + id).c_str());
    return 0;
  }

  int retry(const std::string& id, std::string& why) override {
    QueueLock lock(dir_);
    JobState st;
    if (int code = load(id, st, why)) return code;
    if (st.status == ZMR_BATCH_SUBMITTED) return 0;
    if (st.status != ZMR_BATCH_ABORTED && st.status != ZMR_BATCH_FAILED) {
      why = status_change_refused("retry", id, st.status);
      return ZMR_ERROR_INVALID_ARGUMENT;
    }
    st = JobState{ZMR_BATCH_SUBMITTED, 0, {}, st.generation + 1, 0};
    if (!save_state(dir_, id, st) || !touch(dir_ + "/pending/" + id)) return not_recorded(id, why);
    why = ensure_workers(dir_);
    return why.empty() ? 0 : ZMR_ERROR_NOT_SUPPORTED;
  }

  int discard(const std::string& id, std::string& why) override {
    QueueLock lock(dir_);
    JobState st;
    // A damaged job can still be discarded: that is how its owner is rid of it.
    Record record = load_state(dir_, id, st);
    if (record == Record::missing) return missing_job(dir_, id, why);
    prune_discarded(dir_);
    // The marker first: a crash in between leaves a discarded job, not an
    // unknown one. The status record goes last, so that a removal that
    // fails leaves a job that is still known, and reported as not discarded.
    bool removed = touch(dir_ + "/discarded/" + id) && remove_file(dir_ + "/pending/" + id);
    for (const char* suffix : {".json", ".lp", ".prm", ".run", ".status"}) {
      removed = removed && remove_file(job_path(dir_, id, suffix));
    }
    if (!removed) {
      why = "Unable to discard batch " + id + " in '" + dir_ + "': " + std::strerror(errno);
      return ZMR_ERROR_FILE_WRITE;
    }
    return 0;
  }

  int solution(const std::string& id, std::string& json, std::string& why) override {
    QueueLock lock(dir_);
    JobState st;
    if (int code = load(id, st, why)) return code;
    if (st.status != ZMR_BATCH_COMPLETED || !read_text(job_path(dir_, id, ".json"), json)) {
      why = "Batch " + id + " has no solution (status " + std::to_string(st.status) + ")";
      return ZMR_ERROR_DATA_NOT_AVAILABLE;
    }
    return 0;
  }

 private:
  int load(const std::string& id, JobState& out, std::string& why) {
    switch (load_state(dir_, id, out)) {
      case Record::loaded:
        return 0;
      case Record::damaged:
        return damaged_job(id, why, "status record");
      case Record::missing:
        break;
    }
    return missing_job(dir_, id, why);
  }

  std::string dir_;
};

class LocalWatch : public JobWatch {
 public:
  LocalWatch(std::string dir, const Job& job)
      : dir_(std::move(dir)), id_(job.id), generation_(job.generation) {}
  bool wanted() override {
    // Read without the queue lock: status files are replaced whole.
    JobState st;
    return loaded(dir_, id_, st) && st.status == ZMR_BATCH_SUBMITTED && st.generation == generation_;
  }

 private:
  std::string dir_, id_;
  long long generation_;
};

class LocalQueue : public WorkQueue {
 public:
  LocalQueue(std::string dir, Fd slot) : dir_(std::move(dir)), slot_(std::move(slot)) {}

  bool take(Job& job, int wait_ms) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    do {
      {
        QueueLock lock(dir_);
        if (take_locked(job)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::unique_ptr<JobWatch> watch(const Job& job) override { return std::make_unique<LocalWatch>(dir_, job); }

  void finish(const Job& job, const JobResult& result) override {
    QueueLock lock(dir_);
    JobState st;
    if (loaded(dir_, job.id, st) && st.status == ZMR_BATCH_SUBMITTED && st.generation == job.generation) {
      bool stored =
          result.status != ZMR_BATCH_COMPLETED || write_text(job_path(dir_, job.id, ".json"), result.json);
      st.status = stored ? result.status : ZMR_BATCH_FAILED;
      st.error_code = stored ? result.error_code : ZMR_ERROR_FILE_WRITE;
      st.error_message = stored ? result.error_message : "Unable to store the solution of batch " + job.id;
      if (save_state(dir_, job.id, st) || fail_in_place(dir_, job.id, st, ZMR_ERROR_FILE_WRITE,
                                                        "Unable to store the result of batch " + job.id)) {
        std::remove((dir_ + "/pending/" + job.id).c_str());
      } else {
        give_up(job.id);
      }
    }
    std::remove(job_path(dir_, job.id, ".run").c_str());
    run_.reset();
  }

  bool stop_when_idle() override {
    QueueLock lock(dir_);
    for (const std::string& id : pending_ids(dir_)) {
      JobState st;
      if (unrecordable_.count(id) == 0 && loaded(dir_, id, st) && st.status == ZMR_BATCH_SUBMITTED &&
          !running(id)) {
        return false;
      }
    }
    // Given up under the queue lock: a submission after this sees the slot
    // free and starts a worker.
    slot_.reset();
    return true;
  }

 private:
  bool running(const std::string& id) {
    Fd fd(open(job_path(dir_, id, ".run").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return false;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
    flock(fd.get(), LOCK_UN);
    return false;
  }

  // This worker stops waiting for a job it can do nothing for, so that it
  // leaves when idle instead of waiting for ever; a worker started later
  // tries again.
  void give_up(const std::string& id) {
    unrecordable_.insert(id);
    worker_log("batch " + id + " cannot be taken: its files in '" + dir_ + "' cannot be written");
  }

  // A job whose taking cannot be recorded (a full disk) ends FAILED, so
  // that its owner sees why.
  void refuse(const std::string& id, const JobState& st) {
    if (fail_in_place(dir_, id, st, ZMR_ERROR_FILE_WRITE,
                      "Unable to record the state of batch " + id + " in '" + dir_ + "' to solve it")) {
      std::remove((dir_ + "/pending/" + id).c_str());
    } else {
      give_up(id);
    }
  }

  bool take_locked(Job& job) {
    for (const std::string& id : pending_ids(dir_)) {
      if (unrecordable_.count(id) != 0) continue;
      JobState st;
      if (!loaded(dir_, id, st) || st.status != ZMR_BATCH_SUBMITTED) {
        std::remove((dir_ + "/pending/" + id).c_str());
        continue;
      }
      Fd run = open_lock_file(job_path(dir_, id, ".run"));
      if (run.get() < 0) {
        give_up(id);
        continue;
      }
      if (flock(run.get(), LOCK_EX | LOCK_NB) != 0) continue;  // another worker's
      // Counted before solving: a job that kills its workers ends FAILED
      // instead of taking every worker down in turn.
      JobState taken = st;
      taken.attempts += 1;
      if (!save_state(dir_, id, taken)) {
        refuse(id, st);
        continue;
      }
      st = taken;
      job = Job{id, st.generation, st.attempts, {}, {}, {}};
      if (!read_text(job_path(dir_, id, ".lp"), job.model) ||
          !read_text(job_path(dir_, id, ".prm"), job.params)) {
        job.model.clear();  // run_job reports the unreadable model as a failure
      }
      run_ = std::move(run);
      return true;
    }
    return false;
  }

  std::string dir_;
  Fd slot_;
  Fd run_;
  std::set<std::string> unrecordable_;
};

}  // namespace

int local_store(std::unique_ptr<Store>& out, std::string& why) {
  std::string dir;
  why = store_dir(dir);
  if (!why.empty()) return ZMR_ERROR_FILE_WRITE;
  out = std::make_unique<LocalStore>(dir);
  return 0;
}

std::unique_ptr<WorkQueue> local_queue(const std::string& given_dir, int slot_fd, std::string& why) {
  std::string dir = given_dir;
  why = dir.empty() ? store_dir(dir) : private_dir(dir);
  if (!why.empty()) return nullptr;
  Fd slot(slot_fd);
  if (slot.get() < 0) {
    // Started by hand: take a free slot, or leave the work to the others.
    for (int k = 0; k < worker_limit() && slot.get() < 0; ++k) {
      Fd fd = open_lock_file(dir + "/workers/" + std::to_string(k));
      if (fd.get() >= 0 && flock(fd.get(), LOCK_EX | LOCK_NB) == 0) slot = std::move(fd);
    }
    if (slot.get() < 0) return nullptr;
  } else {
    fcntl(slot.get(), F_SETFD, FD_CLOEXEC);
  }
  // The slot names the worker: its process id, for whoever must stop it.
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(slot.get(), 0) == 0) {
    ssize_t ignored = pwrite(slot.get(), pid.data(), pid.size(), 0);
    (void)ignored;
  }
  return std::make_unique<LocalQueue>(dir, std::move(slot));
}

}  // namespace libzemlor::batch
