// What both batch back ends share: identifiers, whole-file texts, the
// choice of store, and the worker side: solving one job and the worker
// program's loop.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "batch_store.h"
#include "env.h"
#include "file_io.h"
#include "threads.h"
#include "zemlor_c.h"
#include "zemlor_worker.h"

namespace libzemlor::batch {

namespace {

constexpr std::size_t kMaxIdLength = 64;

// Removes a job's scratch directory and its files on every path out.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = temp_root() + "/zemlor-job-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    for (const char* name : {"/model.lp", "/job.prm"}) std::remove((path_ + name).c_str());
    rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ModelFree {
  void operator()(ZMRmodel* m) const { ZMRfreemodel(m); }
};
struct EnvFree {
  void operator()(ZMRenv* e) const { ZMRfreeenv(e); }
};

// The parameters that name a file or directory. A job comes from whoever
// may submit (through Redis, from another machine): a worker opens no path
// a job names, so a job's own settings of these are dropped.
constexpr ParamId kPathParams[] = {ParamId::LogFile, ParamId::ResultFile, ParamId::SolFiles,
                                   ParamId::NodefileDir};

// The job's parameter text without its lines that set a path parameter;
// each dropped setting is told in the worker's log.
std::string without_path_params(const Job& job) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < job.params.size()) {
    std::size_t end = job.params.find('\n', pos);
    if (end == std::string::npos) end = job.params.size();
    const std::string_view line(job.params.data() + pos, end - pos);
    pos = end + 1;
    // The reader's own reading of the line: a spelling the filter took
    // another way (a blank the filter does not skip) would set the path.
    const ParamInfo* info = find_param(param_line_name(line));
    bool path = false;
    for (ParamId id : kPathParams) path = path || info == &param_info(id);
    if (path) {
      worker_log("batch " + job.id + ": the job's setting of " + info->name +
                 " is ignored (a worker opens no file that a job names)");
      continue;
    }
    kept.append(line);
    kept += '\n';
  }
  return kept;
}

JobResult failed(int code, std::string text) {
  JobResult r;
  r.status = ZMR_BATCH_FAILED;
  r.error_code = code;
  r.error_message = std::move(text);
  return r;
}

}  // namespace

namespace {

// The text with every byte that is not part of well-formed UTF-8 replaced
// by U+FFFD: callers decode stored messages as UTF-8.
std::string utf8_or_replaced(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = files::utf8_length(text, i);
    if (n != 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Whether `text` is one JSON object (RFC 8259) of well-formed UTF-8, as a
// worker stores a solution: a record damaged on disk or in transit is told
// apart from a solution before the caller is handed either.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view text) : s_(text) {}
  bool object_only() {
    blanks();
    if (at_end() || s_[i_] != '{' || !value(0)) return false;
    blanks();
    return at_end();
  }

 private:
  // Far deeper than any solution; bounds the recursion on hostile input.
  static constexpr int kMaxDepth = 64;

  bool at_end() const { return i_ >= s_.size(); }
  void blanks() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    blanks();
    if (at_end() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool digits() {
    const std::size_t from = i_;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }
  bool number() {
    if (s_[i_] == '-') ++i_;
    if (!at_end() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (!at_end() && s_[i_] == '.' && (++i_, !digits())) return false;
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }
  bool string() {
    ++i_;  // the opening quote
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k, ++i_) {
            if (at_end() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
          }
        } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
          return false;
        }
        continue;
      }
      const std::size_t n = files::utf8_length(s_, i_);
      if (n == 0) return false;
      i_ += n;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool value(int depth) {
    blanks();
    if (at_end() || depth > kMaxDepth) return false;
    switch (s_[i_]) {
      case '{':
        ++i_;
        if (eat('}')) return true;
        do {
          blanks();
          if (at_end() || s_[i_] != '"' || !string() || !eat(':') || !value(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      case '[':
        ++i_;
        if (eat(']')) return true;
        do {
          if (!value(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// What a back end hands out, checked: a state or a solution from a damaged
// record never reaches the caller as if it were a job's.
class CheckedStore : public Store {
 public:
  explicit CheckedStore(std::unique_ptr<Store> inner) : inner_(std::move(inner)) {}
  int submit(const std::string& id, const std::string& model, const std::string& params,
             std::string& why) override {
    return inner_->submit(id, model, params, why);
  }
  int state(const std::string& id, JobState& out, std::string& why) override {
    JobState st;
    if (int code = inner_->state(id, st, why)) return code;
    if (!sane_state(st)) return damaged_job(id, why, "status record");
    st.error_message = utf8_or_replaced(st.error_message);
    out = std::move(st);
    return 0;
  }
  int abort(const std::string& id, std::string& why) override { return inner_->abort(id, why); }
  int retry(const std::string& id, std::string& why) override { return inner_->retry(id, why); }
  int discard(const std::string& id, std::string& why) override { return inner_->discard(id, why); }
  int solution(const std::string& id, std::string& json, std::string& why) override {
    std::string text;
    if (int code = inner_->solution(id, text, why)) return code;
    if (!JsonCheck(text).object_only()) return damaged_job(id, why, "solution record");
    json = std::move(text);
    return 0;
  }

 private:
  std::unique_ptr<Store> inner_;
};

int back_end(const ParamValues& params, std::unique_ptr<Store>& out, std::string& why) {
  const std::string& url = params.get_string(param_info(ParamId::RemoteManager));
  if (url.empty()) return local_store(out, why);
  if (url.rfind("redis://", 0) == 0 || url.rfind("rediss://", 0) == 0) {
    return redis_store(url, params.get_string(param_info(ParamId::ServerPassword)),
                       params.get_int(param_info(ParamId::ServerTimeout)), out, why);
  }
  why = "The batch service needs a redis:// address in RemoteManager";
  return ZMR_ERROR_NETWORK;
}

}  // namespace

int open_store(const ParamValues& params, std::unique_ptr<Store>& out, std::string& why) {
  std::unique_ptr<Store> store;
  if (int code = back_end(params, store, why)) return code;
  out = std::make_unique<CheckedStore>(std::move(store));
  return 0;
}

bool sane_state(const JobState& state) {
  return state.status >= ZMR_BATCH_CREATED && state.status <= ZMR_BATCH_COMPLETED && state.error_code >= 0 &&
         state.generation >= 1 && state.attempts >= 0;
}

int damaged_job(const std::string& id, std::string& why, const char* record) {
  why = "Batch " + id + " is damaged: its " + record + " cannot be read";
  return ZMR_ERROR_FILE_READ;
}

bool valid_id(const char* id) {
  if (id == nullptr) return false;
  std::size_t n = std::strlen(id);
  if (n == 0 || n > kMaxIdLength) return false;
  for (std::size_t k = 0; k < n; ++k) {
    char c = id[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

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

std::string status_change_refused(const char* what, const std::string& id, int status) {
  return std::string("Cannot ") + what + " batch " + id + " in status " + std::to_string(status);
}

bool read_text(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return !in.bad();
}

bool write_text(const std::string& path, const std::string& text, std::string* error) {
  // A temporary file of its own that is removed on failure: a fixed name
  // would be left behind, and shared by two writers.
  std::string reason;
  const bool written = files::write_file_atomic(path, files::Compression::None, text, reason);
  if (!written && error != nullptr) *error = std::move(reason);
  return written;
}

std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

JobResult run_job(const Job& job, JobWatch& watch) {
  ScratchDir scratch;
  if (scratch.path().empty()) return failed(ZMR_ERROR_FILE_WRITE, "Unable to make a scratch directory");
  const std::string lp = scratch.path() + "/model.lp";
  const std::string prm = scratch.path() + "/job.prm";
  if (!write_text(lp, job.model) || !write_text(prm, without_path_params(job))) {
    return failed(ZMR_ERROR_FILE_WRITE, "Unable to write the job's model");
  }
  ZMRenv* raw_env = nullptr;
  int code = ZMRemptyenvadvinternal(&raw_env, 0, ZMR_VERSION_MAJOR, ZMR_VERSION_MINOR, ZMR_VERSION_TECHNICAL,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::unique_ptr<ZMRenv, EnvFree> env(raw_env);
  // A job runs unattended: its log goes nowhere.
  if (code == 0) code = ZMRsetintparam(env.get(), param_info(ParamId::OutputFlag).name, 0);
  if (code == 0) code = ZMRstartenv(env.get());
  if (code != 0) return failed(code, ZMRgeterrormsg(env.get()));
  ZMRmodel* raw_model = nullptr;
  code = ZMRreadmodel(env.get(), lp.c_str(), &raw_model);
  std::unique_ptr<ZMRmodel, ModelFree> model(raw_model);
  if (code != 0) return failed(code, ZMRgeterrormsg(env.get()));
  code = ZMRread(model.get(), prm.c_str());
  if (code == 0) code = ZMRsetintparam(ZMRgetenv(model.get()), param_info(ParamId::OutputFlag).name, 0);
  // Batches gain their speed from workers solving side by side, as many as
  // the machine has cores: a job that leaves the thread count to the solver
  // gets one thread, instead of a pool per worker whose idle threads keep
  // spinning on the cores the other workers solve on.
  int threads = 0;
  if (code == 0)
    code = ZMRgetintparaminfo(ZMRgetenv(model.get()), param_info(ParamId::Threads).name, &threads, nullptr,
                              nullptr, nullptr);
  if (code == 0 && threads == 0)
    code = ZMRsetintparam(ZMRgetenv(model.get()), param_info(ParamId::Threads).name, 1);
  if (code != 0) return failed(code, ZMRgetmerrormsg(model.get()));

  // The watcher asks whether the job is still wanted while the solve runs,
  // stops a solve nobody wants and keeps the claim on the job fresh.
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::atomic<bool> unwanted{false};
  std::thread watcher;
  const int no_thread = start_thread(watcher, [&] {
    std::unique_lock lock(mutex);
    while (!done) {
      wake.wait_for(lock, std::chrono::milliseconds(100));
      if (done) break;
      lock.unlock();
      try {
        watch.keep();
        if (!watch.wanted()) {
          unwanted = true;
          ZMRterminate(model.get());
        }
      } catch (const std::exception&) {
        // A lost queue connection leaves the decision to finish().
      }
      lock.lock();
    }
  });
  if (no_thread != 0) return failed(ZMR_ERROR_OUT_OF_MEMORY, thread_refusal_text(no_thread));
  // A test and diagnosis aid: hold each job before solving it, so that
  // aborting or killing a worker in mid-job can be shown at will.
  if (const char* hold = std::getenv("ZEMLOR_WORKER_HOLD_MS")) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(hold));
    while (!unwanted && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!unwanted) code = ZMRoptimize(model.get());
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_all();
  watcher.join();
  if (unwanted) return failed(ZMR_ERROR_CALLBACK, "The job was withdrawn while it was solved");
  if (code != 0) return failed(code, ZMRgetmerrormsg(model.get()));
  char* json = nullptr;
  code = ZMRgetjsonsolution(model.get(), &json);
  if (code != 0) return failed(code, ZMRgetmerrormsg(model.get()));
  JobResult result;
  result.status = ZMR_BATCH_COMPLETED;
  result.json = json;
  ZMRfree(json);
  return result;
}

}  // namespace libzemlor::batch

extern "C" ZMR_API int ZMRbatchworker(int argc, char** argv) {
  try {
    return libzemlor::batch::worker_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zemlor-worker: %s\n", e.what());
    return 1;
  }
}
