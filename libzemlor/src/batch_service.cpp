// Batch requests without a remote service: a persistent local queue in a
// private directory. Submission stores a snapshot of the updated model and
// its parameters with status SUBMITTED; ZMRupdatebatch processes a submitted
// job (read, solve, JSON solution) and records COMPLETED or FAILED, which
// leaves abort a window. Identifiers are random 128-bit hex texts, and only
// texts of exactly that form are accepted, so no identifier steers a path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <sstream>

#include "batch.h"
#include "entry.h"
#include "env.h"
#include "model.h"
#include "trace.h"

namespace libzemlor {
namespace {

// Keeps each job as files that share its identifier: .lp and .prm for the model and parameters,
// .json for the solution and .status for the state. The .status file decides: a job can be found
// only while it exists, and a Batch object holds a copy that refresh() renews. Calls on a batch
// handle go through front() for the handle and directory, take a QueueLock, refresh, and only then
// act on the status. ZMRoptimizebatch creates jobs, ZMRgetbatch attaches a handle by identifier,
// and ZMRupdatebatch solves inside the call with the lock held.
constexpr std::size_t kIdLength = 32;

// Accepts just what new_id() produces: 32 digits in lower case. Null, another length or an
// upper-case digit gives false.
bool valid_id(const char* id) {
  if (id == nullptr || std::strlen(id) != kIdLength) return false;
  for (std::size_t k = 0; k < kIdLength; ++k) {
    char c = id[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Four random words of eight hex digits each make the 32 characters of kIdLength. The lowest digit
// of a word comes first: 0x1a becomes a1000000.
std::string new_id() {
  std::random_device device;
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int k = 0; k < 4; ++k) {
    unsigned int word = device();
    for (int nibble = 0; nibble < 8; ++nibble) {
      id.push_back(kHex[word & 0xf]);
      word >>= 4;
    }
  }
  return id;
}

// The queue directory, created private; empty text on success, else why
// it cannot be used (it must be a real directory of ours, closed to others).
std::string queue_dir(std::string& dir) {
  const char* tmp = std::getenv("TMPDIR");
  // With TMPDIR=/var/tmp and user 1000 this gives /var/tmp/zemlor-batch-1000; an unset or empty
  // TMPDIR falls back to /tmp.
  dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zemlor-batch-" +
        std::to_string(static_cast<unsigned long>(getuid()));
  // A directory that exists already is no error here; the checks below decide whether it may be
  // used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "Unable to create the batch directory '" + dir + "': " + std::strerror(errno);
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the directory's place is refused even when
  // it points to a good directory. The mask rejects any right for group or others: mode 0700
  // passes, 0750 leaves 050 and is refused.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return "The batch directory '" + dir + "' is not a private directory of this user";
  }
  return {};
}

// Holds the queue's lock file locked for the lifetime of the object.
class QueueLock {
 public:
  // The directory must exist, so queue_dir() comes first. The constructor waits while another
  // holder has the lock. A flock lock belongs to the opened file, not to the process, so a second
  // QueueLock on the same directory taken while the first is alive blocks even within one thread:
  // helpers such as refresh() and json_of() therefore leave locking to their callers.
  explicit QueueLock(const std::string& dir) {
    fd_ = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~QueueLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

 private:
  int fd_ = -1;
};

std::string job_path(const std::string& dir, const std::string& id, const char* suffix) {
  return dir + "/" + id + suffix;
}

bool read_text(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return true;
}

// Writes through a temporary file and a rename, so a reader never sees half.
bool write_text(const std::string& path, const std::string& text) {
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces an existing target in one step. The inner block closes the stream before the rename.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The state of a job on disk: status, error code and error text.
struct JobState {
  int status = ZMR_BATCH_CREATED;
  int error_code = 0;
  std::string error_message;
};

// False when there is no .status file, which is how an unknown or discarded job shows itself.
bool load_state(const std::string& dir, const std::string& id, JobState& state) {
  std::string text;
  if (!read_text(job_path(dir, id, ".status"), text)) return false;
  std::istringstream in(text);
  in >> state.status >> state.error_code;
  // The message is the rest of one line. Without a message the file holds, say, "3 0 " and a
  // newline: std::ws runs to the end, getline then fails and leaves the text empty, and the eof
  // test below still counts that as a good read.
  std::getline(in >> std::ws, state.error_message);
  return static_cast<bool>(in) || in.eof();
}

// One line of status, error code and message, in the order load_state() reads them.
bool save_state(const std::string& dir, const std::string& id, const JobState& state) {
  return write_text(job_path(dir, id, ".status"), std::to_string(state.status) + " " +
                                                      std::to_string(state.error_code) + " " +
                                                      state.error_message + "\n");
}

// The batch's local copy of its job state; a discarded job has none.
int refresh(Batch& batch, const std::string& dir) {
  // Read into a local first, so that a missing job leaves the batch's fields as they were. Callers
  // hold the queue lock.
  JobState state;
  if (!load_state(dir, batch.id, state)) {
    return batch_fail(batch, ZMR_ERROR_DATA_NOT_AVAILABLE,
                      "No data for batch " + batch.id + " (discarded or never submitted)");
  }
  batch.status = state.status;
  batch.error_code = state.error_code;
  batch.error_message = state.error_message;
  return 0;
}

// A null batch means the call must end and return code; otherwise dir has passed the checks of
// queue_dir().
struct Front {
  Batch* batch = nullptr;
  std::string dir;
  int code = 0;
};

Front front(ZMRbatch* handle) {
  Front f;
  f.batch = registry::find_batch(handle);
  if (f.batch == nullptr) {
    // An unknown handle leads to no environment that could hold a message, so only the code is
    // returned.
    f.code = ZMR_ERROR_NULL_ARGUMENT;
    return f;
  }
  std::string why = queue_dir(f.dir);
  if (!why.empty()) {
    f.code = batch_fail(*f.batch, ZMR_ERROR_FILE_READ, why);
    // Cleared so that callers need a single test for both kinds of failure; the message is already
    // in the batch's environment.
    f.batch = nullptr;
  }
  return f;
}

// Solves a submitted job: its snapshot and parameters are read into a model
// of the batch's environment, solved, and the JSON solution stored.
JobState process(Batch& batch, const std::string& dir) {
  JobState state;
  // FAILED until every step has returned 0, so an early return needs to add only the code and the
  // text. The caller writes the returned state to disk.
  state.status = ZMR_BATCH_FAILED;
  ZMRmodel* model = nullptr;
  const std::string snapshot = job_path(dir, batch.id, ".lp");
  int code = ZMRreadmodel(batch.env_shell, snapshot.c_str(), &model);
  if (code != 0) {
    state.error_code = code;
    // There is no model yet, so the message comes from the environment; later failures take it
    // from the model.
    state.error_message = ZMRgeterrormsg(batch.env_shell);
    return state;
  }
  const std::string params = job_path(dir, batch.id, ".prm");
  // From here each step runs only if code is still 0, so the first failure is the one recorded and
  // control still reaches ZMRfreemodel below.
  code = ZMRread(model, params.c_str());
  // A job runs unattended: its log goes nowhere.
  if (code == 0) code = ZMRsetintparam(ZMRgetenv(model), "OutputFlag", 0);
  if (code == 0) code = ZMRoptimize(model);
  char* json = nullptr;
  if (code == 0) code = ZMRgetjsonsolution(model, &json);
  if (code == 0) {
    std::string text(json);
    ZMRfree(json);
    // The solution is stored before the caller records COMPLETED, so a job never shows that status
    // ahead of its .json file.
    if (!write_text(job_path(dir, batch.id, ".json"), text)) {
      code = ZMR_ERROR_FILE_WRITE;
      state.error_message = "Unable to store the solution of batch " + batch.id;
    }
  } else if (state.error_message.empty()) {
    // Copied before the model that holds the message is freed.
    state.error_message = ZMRgetmerrormsg(model);
  }
  ZMRfreemodel(model);
  if (code == 0) {
    state.status = ZMR_BATCH_COMPLETED;
  } else {
    state.error_code = code;
  }
  return state;
}

// Fetches the stored solution for both JSON calls. The status is refreshed from disk first, so a
// job completed through another handle is seen here without a ZMRupdatebatch on this one. Any
// status but COMPLETED is an error, and its number goes into the message.
int json_of(Batch& batch, const std::string& dir, std::string& text) {
  if (int code = refresh(batch, dir)) return code;
  if (batch.status != ZMR_BATCH_COMPLETED || !read_text(job_path(dir, batch.id, ".json"), text)) {
    return batch_fail(batch, ZMR_ERROR_DATA_NOT_AVAILABLE,
                      "Batch " + batch.id + " has no solution (status " + std::to_string(batch.status) + ")");
  }
  return 0;
}

}  // namespace

// Stores the text as the last error of the batch's environment and hands the code back, so callers
// can fail in one return statement. If that environment is no longer registered the text is
// dropped and the code still returned.
int batch_fail(Batch& batch, int code, std::string text) {
  if (Env* env = registry::find_env(batch.env_shell)) env->last_error = std::move(text);
  return code;
}

}  // namespace libzemlor

using namespace libzemlor;

extern "C" {

ZMR_API int ZMRoptimizebatch(ZMRmodel* handle, char* batchid) {
  trace::record("ZMRoptimizebatch");
  return guarded_model(handle, [&](Model& m) -> int {
    int code = 0;
    if (batchid == nullptr) return m.fail(ZMR_ERROR_NULL_ARGUMENT, "No buffer for the batch identifier");
    // Pending changes are applied first, so that the snapshot contains them.
    if ((code = m.update()) != 0) return code;
    try {
      std::string dir;
      std::string why = queue_dir(dir);
      if (!why.empty()) return m.fail(ZMR_ERROR_FILE_WRITE, why);
      const std::string id = new_id();
      QueueLock lock(dir);
      // The snapshot and the model's parameters, then the status that
      // makes the job visible.
      if ((code = ZMRwrite(handle, job_path(dir, id, ".lp").c_str())) != 0) return code;
      if ((code = ZMRwrite(handle, job_path(dir, id, ".prm").c_str())) != 0) return code;
      // Written last: ZMRgetbatch finds a job by its .status file, so no job is visible before
      // both of its input files are complete.
      JobState state;
      state.status = ZMR_BATCH_SUBMITTED;
      if (!save_state(dir, id, state)) {
        return m.fail(ZMR_ERROR_FILE_WRITE, "Unable to record the batch request in '" + dir + "'");
      }
      // The caller's buffer needs 33 bytes, 32 digits and the closing NUL. It is written only
      // after the job is recorded, so a failed call leaves it untouched.
      std::memcpy(batchid, id.c_str(), id.size() + 1);
      return 0;
    } catch (const std::bad_alloc&) {
      return m.fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
    }
  });
}

ZMR_API int ZMRgetbatch(ZMRenv* envh, const char* batchid, ZMRbatch** batchP) {
  trace::record("ZMRgetbatch", "%s", batchid);
  // Cleared before any check, so that a failed call leaves null rather than an old handle.
  if (batchP != nullptr) *batchP = nullptr;
  Env* env = registry::find_env(envh);
  if (env == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
  if (batchP == nullptr) return env->fail(ZMR_ERROR_NULL_ARGUMENT, "No batch output pointer");
  if (!valid_id(batchid)) {
    return env->fail(ZMR_ERROR_INVALID_ARGUMENT,
                     "Malformed batch identifier (expected 32 hexadecimal digits)");
  }
  try {
    std::string dir;
    std::string why = queue_dir(dir);
    if (!why.empty()) return env->fail(ZMR_ERROR_FILE_READ, why);
    JobState state;
    {
      // Held just for the read; building the handle below does not touch the queue.
      QueueLock lock(dir);
      if (!load_state(dir, batchid, state)) {
        return env->fail(ZMR_ERROR_INVALID_ARGUMENT, std::string("No batch request ") + batchid);
      }
    }
    // Rewrapped because the registry's owner type uses BatchDeleter, not the default deleter of
    // make_unique. The wrapper also cleans up if a later step throws.
    std::unique_ptr<Batch, BatchDeleter> batch(std::make_unique<Batch>().release());
    // The batch gets an environment of its own: process() reads the job's model into it, and
    // batch_fail() leaves its messages there, not in the environment passed to this call.
    batch->env_shell = env->clone(EnvRole::Batch);
    batch->id = batchid;
    batch->status = state.status;
    batch->error_code = state.error_code;
    batch->error_message = state.error_message;
    *batchP = registry::add_batch(std::move(batch));
    return 0;
  } catch (const std::bad_alloc&) {
    return env->fail(ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

ZMR_API int ZMRupdatebatch(ZMRbatch* handle) {
  trace::record("ZMRupdatebatch");
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  try {
    QueueLock lock(f.dir);
    if (int code = refresh(*f.batch, f.dir)) return code;
    // Completed, failed and aborted jobs are left alone, so calling this again after a solve
    // returns 0 without solving twice.
    if (f.batch->status != ZMR_BATCH_SUBMITTED) return 0;
    // The lock stays held through the solve. An abort from another process waits for it and then
    // finds COMPLETED or FAILED, which it refuses.
    JobState state = process(*f.batch, f.dir);
    if (!save_state(f.dir, f.batch->id, state)) {
      return batch_fail(*f.batch, ZMR_ERROR_FILE_WRITE, "Unable to record the state of batch " + f.batch->id);
    }
    // Returns 0 for a job that failed as well: the solve's own error is in the batch's status,
    // error_code and error_message, not in this return value.
    return refresh(*f.batch, f.dir);
  } catch (const std::bad_alloc&) {
    return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

namespace {

// A status change allowed only from the states in `from`.
int change_status(ZMRbatch* handle, std::initializer_list<int> from, int to, const char* what) {
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  QueueLock lock(f.dir);
  if (int code = refresh(*f.batch, f.dir)) return code;
  // Asking for the state the job already has succeeds without a write, so repeating an abort or a
  // retry is no error.
  if (f.batch->status == to) return 0;
  bool allowed = false;
  for (int s : from) allowed = allowed || f.batch->status == s;
  if (!allowed) {
    return batch_fail(*f.batch, ZMR_ERROR_INVALID_ARGUMENT,
                      std::string("Cannot ") + what + " batch " + f.batch->id + " in status " +
                          std::to_string(f.batch->status));
  }
  // A fresh state also clears the error code and text, so a retried job no longer shows its
  // earlier failure.
  JobState state;
  state.status = to;
  if (!save_state(f.dir, f.batch->id, state)) {
    return batch_fail(*f.batch, ZMR_ERROR_FILE_WRITE, "Unable to record the state of batch " + f.batch->id);
  }
  return refresh(*f.batch, f.dir);
}

}  // namespace

ZMR_API int ZMRabortbatch(ZMRbatch* handle) {
  trace::record("ZMRabortbatch");
  return change_status(handle, {ZMR_BATCH_CREATED, ZMR_BATCH_SUBMITTED}, ZMR_BATCH_ABORTED, "abort");
}

ZMR_API int ZMRretrybatch(ZMRbatch* handle) {
  trace::record("ZMRretrybatch");
  // Only puts the job back in the queue; the solve happens at the next ZMRupdatebatch. The .lp and
  // .prm files are still there, since only a discard removes them.
  return change_status(handle, {ZMR_BATCH_ABORTED, ZMR_BATCH_FAILED}, ZMR_BATCH_SUBMITTED, "retry");
}

ZMR_API int ZMRdiscardbatch(ZMRbatch* handle) {
  trace::record("ZMRdiscardbatch");
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  QueueLock lock(f.dir);
  if (int code = refresh(*f.batch, f.dir)) return code;
  // The .status file goes last: if the process ends part way, the job can still be found and
  // discarded again. Files that do not exist, such as .json for an unsolved job, are passed over.
  for (const char* suffix : {".json", ".lp", ".prm", ".status"}) {
    std::remove(job_path(f.dir, f.batch->id, suffix).c_str());
  }
  // The handle itself stays registered; later calls on it that refresh report that there is no
  // data.
  return 0;
}

ZMR_API int ZMRgetbatchjsonsolution(ZMRbatch* handle, char** jsonP) {
  trace::record("ZMRgetbatchjsonsolution");
  if (jsonP != nullptr) *jsonP = nullptr;
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  if (jsonP == nullptr) return batch_fail(*f.batch, ZMR_ERROR_NULL_ARGUMENT, "No output pointer");
  try {
    QueueLock lock(f.dir);
    std::string text;
    if (int code = json_of(*f.batch, f.dir, text)) return code;
    // Comes from malloc and passes to the caller on success; the extra byte takes the NUL that
    // c_str() supplies.
    char* buf = static_cast<char*>(std::malloc(text.size() + 1));
    if (buf == nullptr) return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
    std::memcpy(buf, text.c_str(), text.size() + 1);
    *jsonP = buf;
    return 0;
  } catch (const std::bad_alloc&) {
    return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

ZMR_API int ZMRwritebatchjsonsolution(ZMRbatch* handle, const char* filename) {
  trace::record("ZMRwritebatchjsonsolution", "%s", filename);
  Front f = front(handle);
  if (f.batch == nullptr) return f.code;
  if (filename == nullptr) return batch_fail(*f.batch, ZMR_ERROR_NULL_ARGUMENT, "No file name");
  try {
    QueueLock lock(f.dir);
    std::string text;
    if (int code = json_of(*f.batch, f.dir, text)) return code;
    // Goes through a temporary file and a rename like the queue's own files, so an existing file
    // of this name is kept if writing the new text fails.
    if (!write_text(filename, text)) {
      return batch_fail(*f.batch, ZMR_ERROR_FILE_WRITE, std::string("Unable to write '") + filename + "'");
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return batch_fail(*f.batch, ZMR_ERROR_OUT_OF_MEMORY, "Out of memory");
  }
}

}  // extern "C"
