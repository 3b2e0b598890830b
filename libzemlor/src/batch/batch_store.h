// The batch service behind the ZMR batch calls: a store of jobs addressed by
// identifier, with two back ends. The local store keeps jobs in a private
// directory and starts worker processes on this machine; the Redis store
// keeps them on a Redis server whose stream any number of workers serve.
//
// A job moves SUBMITTED -> COMPLETED or FAILED in a worker; abort moves it
// to ABORTED, retry back to SUBMITTED with a new generation, so that a
// worker still busy with the old generation can tell its result is stale.
// Results are written only while the job is SUBMITTED in the generation the
// worker took, which is what keeps a job that two workers ended up solving
// (one of them presumed dead) from getting two results.
#pragma once

#include <memory>
#include <string>

#include "param_table.h"

namespace libzemlor::batch {

// A job whose worker died this many times ends FAILED.
inline constexpr int kMaxAttempts = 3;

struct JobState {
  int status = 1;  // BATCH_CREATED
  int error_code = 0;
  std::string error_message;
  long long generation = 1;
  int attempts = 0;
};

// Calls answer 0 or a ZMR error code with its text in `why`. An identifier
// the store never had gives ZMR_ERROR_INVALID_ARGUMENT, a discarded one
// ZMR_ERROR_DATA_NOT_AVAILABLE.
class Store {
 public:
  virtual ~Store() = default;
  // A new SUBMITTED job from the model (LP text) and its parameters (PRM
  // text); a worker is on its way when this returns.
  virtual int submit(const std::string& id, const std::string& model, const std::string& params,
                     std::string& why) = 0;
  virtual int state(const std::string& id, JobState& out, std::string& why) = 0;
  // SUBMITTED (or CREATED) -> ABORTED; a running solve is stopped.
  virtual int abort(const std::string& id, std::string& why) = 0;
  // FAILED or ABORTED -> SUBMITTED.
  virtual int retry(const std::string& id, std::string& why) = 0;
  // Removes input and output; later queries give ZMR_ERROR_DATA_NOT_AVAILABLE.
  virtual int discard(const std::string& id, std::string& why) = 0;
  // The JSON solution of a COMPLETED job.
  virtual int solution(const std::string& id, std::string& json, std::string& why) = 0;
};

// The store an environment's parameters name: a Redis server when
// RemoteManager holds a redis:// address, else the local directory. Either
// hands out only sane states (below) with UTF-8 messages: a damaged record
// is reported as damaged, whatever back end keeps it.
int open_store(const ParamValues& params, std::unique_ptr<Store>& out, std::string& why);

// A state whose status is a batch status code and whose counts are in range.
bool sane_state(const JobState& state);
// The refusal of a job whose stored state (`record` "status record") or
// solution ("solution record") cannot be read or is not sane.
int damaged_job(const std::string& id, std::string& why, const char* record);

// Identifiers come from outside (another process, the user): only short
// lower-case hexadecimal texts are taken, before any key or path is formed.
bool valid_id(const char* id);
std::string new_id();

// The text shared by both back ends for a refused status change.
std::string status_change_refused(const char* what, const std::string& id, int status);

// Whole-file text reads and writes; a write goes through a temporary file
// and a rename, so a reader never sees half of it. A failed write leaves
// nothing and gives its reason, the system's error text, in `error`.
bool read_text(const std::string& path, std::string& out);
bool write_text(const std::string& path, const std::string& text, std::string* error = nullptr);
// TMPDIR, or /tmp.
std::string temp_root();

// ---- the worker's side ----

struct Job {
  std::string id;
  long long generation = 0;
  int attempts = 0;
  std::string model;   // LP text
  std::string params;  // PRM text
  std::string token;   // the back end's receipt for the taken job
};

struct JobResult {
  int status = 4;  // BATCH_FAILED
  int error_code = 0;
  std::string error_message;
  std::string json;
};

// Watches one taken job from the thread that does not solve it.
class JobWatch {
 public:
  virtual ~JobWatch() = default;
  // False once the job was aborted, discarded or resubmitted.
  virtual bool wanted() = 0;
  // Renews the claim on the job during a long solve.
  virtual void keep() {}
};

// Failures of the queue itself (a lost server) unwind as std::runtime_error.
class WorkQueue {
 public:
  virtual ~WorkQueue() = default;
  // The next job, waiting at most `wait_ms`; false when none came.
  virtual bool take(Job& job, int wait_ms) = 0;
  virtual std::unique_ptr<JobWatch> watch(const Job& job) = 0;
  // Stores the result if the job is still SUBMITTED in the taken generation,
  // and lets go of the job either way.
  virtual void finish(const Job& job, const JobResult& result) = 0;
  // After an idle period: true when the worker may stop. The local queue
  // gives up its worker slot here, atomically with seeing no work.
  virtual bool stop_when_idle() { return false; }
};

// The queues of the two back ends, for the worker program. Null with the
// reason in `why` when the queue cannot be served (an empty `why` for a
// local worker that finds every worker slot taken).
std::unique_ptr<WorkQueue> local_queue(const std::string& dir, int slot_fd, std::string& why);
std::unique_ptr<WorkQueue> redis_queue(const std::string& url, const std::string& password, int visibility_ms,
                                       std::string& why);

// The stores behind open_store.
int local_store(std::unique_ptr<Store>& out, std::string& why);
int redis_store(const std::string& url, const std::string& password, int timeout_seconds,
                std::unique_ptr<Store>& out, std::string& why);

// Whether a RemoteManager value is an address the batch service can use.
bool redis_address_ok(const std::string& url, std::string& why);

// Solves a job in a fresh environment; `watch` is polled meanwhile and a
// solve it no longer wants is stopped.
JobResult run_job(const Job& job, JobWatch& watch);

// A line of the worker's log (its standard error), with its process id.
void worker_log(const std::string& text);

// The worker program's main loop (zemlor-worker).
int worker_main(int argc, char** argv);

}  // namespace libzemlor::batch
