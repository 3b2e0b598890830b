// The Redis batch store: jobs are hashes, the queue is a stream read by the
// consumer group of the workers, on any number of machines.
//
//   zemlor:batch:job:<id>        status, code, message, gen, attempts,
//                                model, params, solution
//   zemlor:batch:discarded:<id>  what is left of a discarded job (expires)
//   zemlor:batch:queue           one entry (id, gen) per submission
//
// A worker that dies mid-job leaves its entry pending in the group; another
// worker claims it once it has been idle longer than the visibility
// timeout. Every change of a job is one Lua script, so it is atomic on the
// server, and a result is stored only while the job is SUBMITTED in the
// generation the worker took. A connection loads each script once and then
// names it by its digest.
//
// Round trips of a worker per job: the read of the stream, the claim, the
// finish, and the watch's status read every 100 ms of the solve; entries of
// dead workers are looked for when the worker is idle and otherwise at most
// four times per visibility timeout.
#include "batch_store.h"
#include "hiredis_api.h"
#include "zemlor_c.h"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace libzemlor::batch {

namespace {

constexpr const char* kQueue = "zemlor:batch:queue";
constexpr const char* kGroup = "workers";
constexpr int kDiscardedSeconds = 30 * 24 * 3600;

std::string job_key(const std::string& id) { return "zemlor:batch:job:" + id; }
std::string discarded_key(const std::string& id) { return "zemlor:batch:discarded:" + id; }

// Each returns 0 for done, -1 for an unknown job, -2 for a discarded one,
// or the status that refuses the change.
constexpr const char* kSubmit = R"LUA(
pcall(redis.call, 'XGROUP', 'CREATE', KEYS[2], 'workers', '0', 'MKSTREAM')
redis.call('HSET', KEYS[1], 'status', 2, 'code', 0, 'message', '', 'gen', 1, 'attempts', 0,
           'model', ARGV[2], 'params', ARGV[3])
redis.call('XADD', KEYS[2], '*', 'id', ARGV[1], 'gen', 1)
return 0
)LUA";

constexpr const char* kAbort = R"LUA(
local s = redis.call('HGET', KEYS[1], 'status')
if not s then
  if redis.call('EXISTS', KEYS[2]) == 1 then return -2 end
  return -1
end
s = tonumber(s)
if s == 3 then return 0 end
if s ~= 1 and s ~= 2 then return s end
redis.call('HSET', KEYS[1], 'status', 3)
return 0
)LUA";

constexpr const char* kRetry = R"LUA(
local s = redis.call('HGET', KEYS[1], 'status')
if not s then
  if redis.call('EXISTS', KEYS[2]) == 1 then return -2 end
  return -1
end
s = tonumber(s)
if s == 2 then return 0 end
if s ~= 3 and s ~= 4 then return s end
local g = redis.call('HINCRBY', KEYS[1], 'gen', 1)
redis.call('HSET', KEYS[1], 'status', 2, 'code', 0, 'message', '', 'attempts', 0)
redis.call('HDEL', KEYS[1], 'solution')
pcall(redis.call, 'XGROUP', 'CREATE', KEYS[3], 'workers', '0', 'MKSTREAM')
redis.call('XADD', KEYS[3], '*', 'id', ARGV[1], 'gen', g)
return 0
)LUA";

constexpr const char* kDiscard = R"LUA(
if redis.call('EXISTS', KEYS[1]) == 0 then
  if redis.call('EXISTS', KEYS[2]) == 1 then return -2 end
  return -1
end
redis.call('DEL', KEYS[1])
redis.call('SET', KEYS[2], '1', 'EX', ARGV[1])
return 0
)LUA";

// The worker's claim: the job's data and its attempt count, or nil when
// the entry is stale (aborted, discarded, resubmitted, already done).
constexpr const char* kClaim = R"LUA(
local s = redis.call('HMGET', KEYS[1], 'status', 'gen')
if not s[1] or tonumber(s[1]) ~= 2 or s[2] ~= ARGV[1] then return false end
local a = redis.call('HINCRBY', KEYS[1], 'attempts', 1)
local d = redis.call('HMGET', KEYS[1], 'model', 'params')
return {a, d[1], d[2]}
)LUA";

constexpr const char* kFinish = R"LUA(
local s = redis.call('HMGET', KEYS[1], 'status', 'gen')
if s[1] and tonumber(s[1]) == 2 and s[2] == ARGV[1] then
  redis.call('HSET', KEYS[1], 'status', ARGV[2], 'code', ARGV[3], 'message', ARGV[4])
  if ARGV[2] == '5' then redis.call('HSET', KEYS[1], 'solution', ARGV[5]) end
end
redis.call('XACK', KEYS[2], 'workers', ARGV[6])
redis.call('XDEL', KEYS[2], ARGV[6])
return 0
)LUA";

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

struct ContextFree {
  void operator()(redisContext* c) const { redisFree(c); }
};

struct Address {
  std::string host;
  int port = 6379;
  int db = 0;
};

// redis://host[:port][/db]; the password never comes from the address.
bool parse_address(const std::string& url, Address& a, std::string& why) {
  if (url.rfind("redis://", 0) != 0 && url.rfind("rediss://", 0) != 0) {
    why = "RemoteManager must be a redis://host:port[/db] address";
    return false;
  }
  if (url.rfind("rediss://", 0) == 0) {
    why = "TLS connections (rediss://) are not supported by this build's Redis client";
    return false;
  }
  std::string rest = url.substr(8);
  std::string::size_type slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  if (slash != std::string::npos && slash + 1 < rest.size()) {
    const std::string db = rest.substr(slash + 1);
    char* end = nullptr;
    long n = std::strtol(db.c_str(), &end, 10);
    if (end == db.c_str() || *end != '\0' || n < 0 || n > 1000000) {
      why = "Malformed database number in the RemoteManager address";
      return false;
    }
    a.db = static_cast<int>(n);
  }
  if (hostport.find('@') != std::string::npos) {
    why = "The RemoteManager address carries no password: set ServerPassword";
    return false;
  }
  std::string::size_type colon = hostport.rfind(':');
  a.host = hostport.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string port = hostport.substr(colon + 1);
    char* end = nullptr;
    long n = std::strtol(port.c_str(), &end, 10);
    if (end == port.c_str() || *end != '\0' || n <= 0 || n > 65535) {
      why = "Malformed port in the RemoteManager address";
      return false;
    }
    a.port = static_cast<int>(n);
  }
  if (a.host.empty()) {
    why = "No host in the RemoteManager address";
    return false;
  }
  return true;
}

timeval seconds(double s) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(s);
  tv.tv_usec = static_cast<suseconds_t>((s - static_cast<double>(tv.tv_sec)) * 1e6);
  return tv;
}

// One connection. Failures unwind as std::runtime_error with a text fit for
// the user: it names the server, never the password.
class Connection {
 public:
  Connection(const std::string& url, const std::string& password, double timeout_s, double command_timeout_s)
      : command_timeout_s_(command_timeout_s) {
    std::string why;
    if (!parse_address(url, address_, why)) throw std::invalid_argument(why);
    ctx_.reset(redisConnectWithTimeout(address_.host.c_str(), address_.port, seconds(timeout_s)));
    if (!ctx_ || ctx_->err) {
      throw std::runtime_error("Unable to reach the batch server " + where() + ": " +
                               (ctx_ ? ctx_->errstr : "out of memory"));
    }
    if (command_timeout_s > 0) redisSetTimeout(ctx_.get(), seconds(command_timeout_s));
    if (!password.empty()) {
      Reply r = command({"AUTH", password}, true);
      if (r->type == REDIS_REPLY_ERROR)
        throw std::runtime_error("The batch server " + where() + " refused the password");
    }
    if (address_.db != 0) command({"SELECT", std::to_string(address_.db)});
  }

  // A command whose arguments may hold any bytes. A server error reply
  // unwinds unless `errors_ok`.
  Reply command(const std::vector<std::string>& args, bool errors_ok = false) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    Reply r(static_cast<redisReply*>(
        redisCommandArgv(ctx_.get(), static_cast<int>(argv.size()), argv.data(), lens.data())));
    if (!r) throw std::runtime_error(failure(errno));
    if (r->type == REDIS_REPLY_ERROR && !errors_ok) {
      throw std::runtime_error("The batch server " + where() + " answered: " + std::string(r->str, r->len));
    }
    return r;
  }

  // Runs one of the scripts above by its digest, loading it on this
  // connection first (and again when the server has forgotten it, after a
  // restart or SCRIPT FLUSH): the body goes over the wire once.
  Reply script(const char* body, const std::vector<std::string>& keys, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"EVALSHA", digest(body, false), std::to_string(keys.size())};
    all.insert(all.end(), keys.begin(), keys.end());
    all.insert(all.end(), args.begin(), args.end());
    Reply r = command(all, true);
    if (r->type == REDIS_REPLY_ERROR && std::string_view(r->str, r->len).rfind("NOSCRIPT", 0) == 0) {
      all[1] = digest(body, true);
      r = command(all, true);
    }
    if (r->type == REDIS_REPLY_ERROR) {
      throw std::runtime_error("The batch server " + where() + " answered: " + std::string(r->str, r->len));
    }
    return r;
  }

  std::string where() const { return address_.host + ":" + std::to_string(address_.port); }

  // The text of a command that got no reply; `err` is errno right after it.
  // The client reports a reply that did not come within the command
  // timeout as an I/O error of EAGAIN ("Resource temporarily unavailable"),
  // which tells a user nothing of what happened or where.
  std::string failure(int err) const {
    const bool timed_out =
        ctx_->err == REDIS_ERR_IO &&
        (err == EAGAIN || err == EWOULDBLOCK || std::string_view(ctx_->errstr) == std::strerror(EAGAIN));
    if (timed_out && command_timeout_s_ > 0) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", command_timeout_s_);
      return "The batch server " + where() + " did not answer within " + seconds +
             (command_timeout_s_ == 1 ? " second" : " seconds");
    }
    return "Lost the connection to the batch server " + where() + ": " + ctx_->errstr;
  }

  // Whether the server has closed this idle connection (or sent on it what
  // nobody asked for): a look at the socket, without a round trip.
  bool closed_by_server() const {
    pollfd p{ctx_->fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
  }

  // Whether the server still answers on this connection.
  bool alive() {
    Reply r(static_cast<redisReply*>(redisCommand(ctx_.get(), "PING")));
    return r && r->type == REDIS_REPLY_STATUS;
  }

  // Lets the connection go without closing its socket, which another
  // process owns.
  void abandon() {
    if (ctx_) ctx_->fd = -1;
    redisFree(ctx_.release());
  }

 private:
  // The digest of a script loaded on this connection.
  std::string digest(const char* body, bool reload) {
    auto it = digests_.find(body);
    if (it != digests_.end() && !reload) return it->second;
    Reply r = command({"SCRIPT", "LOAD", body});
    if (r->type != REDIS_REPLY_STRING) {
      throw std::runtime_error("The batch server " + where() + " did not load a script");
    }
    return digests_[body] = std::string(r->str, r->len);
  }

  Address address_;
  double command_timeout_s_;
  std::unique_ptr<redisContext, ContextFree> ctx_;
  std::map<const char*, std::string> digests_;  // by script body
};

std::string text(const redisReply* r) {
  return r != nullptr && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)
             ? std::string(r->str, r->len)
             : std::string();
}

long long number(const redisReply* r) {
  if (r == nullptr) return 0;
  if (r->type == REDIS_REPLY_INTEGER) return r->integer;
  if (r->type == REDIS_REPLY_STRING) return std::atoll(std::string(r->str, r->len).c_str());
  return 0;
}

// Connections kept between calls, by server and login: a program that
// polls its requests would otherwise connect, log in and select its
// database on every call. A connection goes back only after calls that
// left it healthy, is checked before it is lent again (its socket when it
// came back moments ago, else with PING), and one made before a fork is
// never lent in the child (the two would share a socket).
class ConnectionPool {
 public:
  static ConnectionPool& instance() {
    // Never destroyed: stores may be released while the process exits.
    static auto* pool = new ConnectionPool;
    return *pool;
  }

  std::unique_ptr<Connection> take(const std::string& key) {
    Idle idle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      forget_after_fork();
      auto it = idle_.find(key);
      if (it == idle_.end()) return nullptr;
      idle = std::move(it->second);
      idle_.erase(it);
    }
    std::unique_ptr<Connection>& c = idle.connection;
    // A program polling its requests takes a connection back moments after
    // it gave it: a look at its socket then tells a server that went away,
    // without the round trip of a PING before every call.
    if (std::chrono::steady_clock::now() - idle.since < kRecent) {
      return c->closed_by_server() ? nullptr : std::move(c);
    }
    return c->alive() ? std::move(c) : nullptr;
  }

  void give(const std::string& key, std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mu_);
    forget_after_fork();
    if (idle_.count(key) < kPerServer)
      idle_.emplace(key, Idle{std::move(c), std::chrono::steady_clock::now()});
  }

 private:
  static constexpr std::size_t kPerServer = 4;
  static constexpr std::chrono::seconds kRecent{2};

  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };

  void forget_after_fork() {
    if (pid_ == getpid()) return;
    // The parent still uses these sockets: the child only lets them go.
    for (auto& entry : idle_) entry.second.connection->abandon();
    idle_.clear();
    pid_ = getpid();
  }

  std::mutex mu_;
  pid_t pid_ = getpid();
  std::multimap<std::string, Idle> idle_;
};

class RedisStore : public Store {
 public:
  RedisStore(std::unique_ptr<Connection> c, std::string pool_key)
      : c_(std::move(c)), key_(std::move(pool_key)) {}
  ~RedisStore() override {
    if (healthy_ && c_) ConnectionPool::instance().give(key_, std::move(c_));
  }
  RedisStore(const RedisStore&) = delete;
  RedisStore& operator=(const RedisStore&) = delete;

  int submit(const std::string& id, const std::string& model, const std::string& params,
             std::string& why) override {
    return guarded(why, [&] {
      c_->script(kSubmit, {job_key(id), kQueue}, {id, model, params});
      return 0;
    });
  }

  int state(const std::string& id, JobState& out, std::string& why) override {
    return guarded(why, [&] {
      Reply r = c_->command({"HMGET", job_key(id), "status", "code", "message", "gen", "attempts"});
      if (r->type != REDIS_REPLY_ARRAY || r->elements != 5 || r->element[0]->type == REDIS_REPLY_NIL) {
        return missing(id, why);
      }
      out.status = static_cast<int>(number(r->element[0]));
      out.error_code = static_cast<int>(number(r->element[1]));
      out.error_message = text(r->element[2]);
      out.generation = number(r->element[3]);
      out.attempts = static_cast<int>(number(r->element[4]));
      return 0;
    });
  }

  int abort(const std::string& id, std::string& why) override {
    return change(kAbort, "abort", id, {job_key(id), discarded_key(id)}, {}, why);
  }

  int retry(const std::string& id, std::string& why) override {
    return change(kRetry, "retry", id, {job_key(id), discarded_key(id), kQueue}, {id}, why);
  }

  int discard(const std::string& id, std::string& why) override {
    return change(kDiscard, "discard", id, {job_key(id), discarded_key(id)},
                  {std::to_string(kDiscardedSeconds)}, why);
  }

  int solution(const std::string& id, std::string& json, std::string& why) override {
    return guarded(why, [&] {
      Reply r = c_->command({"HMGET", job_key(id), "status", "solution"});
      if (r->type != REDIS_REPLY_ARRAY || r->elements != 2 || r->element[0]->type == REDIS_REPLY_NIL) {
        return missing(id, why);
      }
      const int status = static_cast<int>(number(r->element[0]));
      if (status != ZMR_BATCH_COMPLETED || r->element[1]->type != REDIS_REPLY_STRING) {
        why = "Batch " + id + " has no solution (status " + std::to_string(status) + ")";
        return ZMR_ERROR_DATA_NOT_AVAILABLE;
      }
      json = text(r->element[1]);
      return 0;
    });
  }

 private:
  template <class F>
  int guarded(std::string& why, F&& f) {
    try {
      return f();
    } catch (const std::runtime_error& e) {
      healthy_ = false;
      why = e.what();
      return ZMR_ERROR_NETWORK;
    }
  }

  int missing(const std::string& id, std::string& why) {
    Reply r = c_->command({"EXISTS", discarded_key(id)});
    if (number(r.get()) == 1) {
      why = "Batch " + id + " has been discarded";
      return ZMR_ERROR_DATA_NOT_AVAILABLE;
    }
    why = "No batch request " + id;
    return ZMR_ERROR_INVALID_ARGUMENT;
  }

  int change(const char* body, const char* what, const std::string& id, const std::vector<std::string>& keys,
             const std::vector<std::string>& args, std::string& why) {
    return guarded(why, [&] {
      Reply r = c_->script(body, keys, args);
      long long outcome = number(r.get());
      if (outcome == 0) return 0;
      if (outcome == -2) {
        why = "Batch " + id + " has been discarded";
        return ZMR_ERROR_DATA_NOT_AVAILABLE;
      }
      if (outcome == -1) {
        why = "No batch request " + id;
        return ZMR_ERROR_INVALID_ARGUMENT;
      }
      why = status_change_refused(what, id, static_cast<int>(outcome));
      return ZMR_ERROR_INVALID_ARGUMENT;
    });
  }

  std::unique_ptr<Connection> c_;
  std::string key_;
  bool healthy_ = true;
};

struct Settings {
  std::string url, password;
  int visibility_ms;
};

std::string consumer_name() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::string(host) + "-" + std::to_string(getpid());
}

// The watch of one job reads through the worker's second connection, which
// it hands back when the job ends unless a call on it failed: a worker
// connects once, not once per job.
class RedisWatch : public JobWatch {
 public:
  RedisWatch(std::unique_ptr<Connection> c, std::unique_ptr<Connection>& home, const Settings& s,
             const Job& job, std::string consumer)
      : c_(std::move(c)),
        home_(home),
        job_(job),
        consumer_(std::move(consumer)),
        renew_every_(std::chrono::milliseconds(std::max(100, s.visibility_ms / 3))) {}
  // The watcher thread has ended when the watch is destroyed.
  ~RedisWatch() override {
    if (healthy_) home_ = std::move(c_);
  }
  RedisWatch(const RedisWatch&) = delete;
  RedisWatch& operator=(const RedisWatch&) = delete;

  bool wanted() override {
    return guarded([&] {
      Reply r = c_->command({"HMGET", job_key(job_.id), "status", "gen"});
      return r->type == REDIS_REPLY_ARRAY && r->elements == 2 &&
             number(r->element[0]) == ZMR_BATCH_SUBMITTED && number(r->element[1]) == job_.generation;
    });
  }

  // Claiming the entry again resets its idle time, so a long solve is not
  // taken for a dead worker's.
  void keep() override {
    auto now = std::chrono::steady_clock::now();
    if (now - last_renewal_ < renew_every_) return;
    last_renewal_ = now;
    guarded([&] { c_->command({"XCLAIM", kQueue, kGroup, consumer_, "0", job_.token, "JUSTID"}); });
  }

 private:
  template <class F>
  std::invoke_result_t<F&> guarded(F&& f) {
    try {
      return f();
    } catch (...) {
      healthy_ = false;
      throw;
    }
  }

  std::unique_ptr<Connection> c_;
  std::unique_ptr<Connection>& home_;
  bool healthy_ = true;
  Job job_;
  std::string consumer_;
  std::chrono::milliseconds renew_every_;
  std::chrono::steady_clock::time_point last_renewal_ = std::chrono::steady_clock::now();
};

class RedisQueue : public WorkQueue {
 public:
  explicit RedisQueue(Settings s)
      : s_(std::move(s)),
        consumer_(consumer_name()),
        reclaim_every_(std::chrono::milliseconds(std::max(25, s_.visibility_ms / 4))) {}

  // Any failure drops the connection, so the next call makes a new one
  // (the server may have restarted meanwhile).
  bool take(Job& job, int wait_ms) override {
    try {
      idle_ = !take_once(job, wait_ms);
      return !idle_;
    } catch (...) {
      c_.reset();
      throw;
    }
  }

  std::unique_ptr<JobWatch> watch(const Job& job) override {
    std::unique_ptr<Connection> c = std::move(watch_c_);
    if (!c) c = std::make_unique<Connection>(s_.url, s_.password, 5.0, 10.0);
    return std::make_unique<RedisWatch>(std::move(c), watch_c_, s_, job, consumer_);
  }

  void finish(const Job& job, const JobResult& result) override {
    try {
      connection(0).script(kFinish, {job_key(job.id), kQueue},
                           {std::to_string(job.generation), std::to_string(result.status),
                            std::to_string(result.error_code), result.error_message, result.json, job.token});
    } catch (...) {
      c_.reset();
      throw;
    }
  }

 private:
  bool take_once(Job& job, int wait_ms) {
    Connection& c = connection(wait_ms);
    // First the entries of workers that stopped answering, then new ones.
    // An entry is theirs to take only after a visibility timeout: a worker
    // that goes from job to job looks a few times per timeout, an idle one
    // on every call.
    const auto now = std::chrono::steady_clock::now();
    Reply r;
    const redisReply* entry = nullptr;
    if (idle_ || now - last_reclaim_ >= reclaim_every_) {
      last_reclaim_ = now;
      r = c.command(
          {"XAUTOCLAIM", kQueue, kGroup, consumer_, std::to_string(s_.visibility_ms), "0-0", "COUNT", "1"});
      if (r->type == REDIS_REPLY_ARRAY && r->elements >= 2 && r->element[1]->type == REDIS_REPLY_ARRAY &&
          r->element[1]->elements > 0) {
        entry = r->element[1]->element[0];
      }
    }
    Reply fresh;
    if (entry == nullptr) {
      fresh = c.command({"XREADGROUP", "GROUP", kGroup, consumer_, "COUNT", "1", "BLOCK",
                         std::to_string(wait_ms), "STREAMS", kQueue, ">"});
      if (fresh->type != REDIS_REPLY_ARRAY || fresh->elements == 0) return false;
      const redisReply* stream = fresh->element[0];
      if (stream->type != REDIS_REPLY_ARRAY || stream->elements < 2 || stream->element[1]->elements == 0) {
        return false;
      }
      entry = stream->element[1]->element[0];
    }
    // An entry: [entry id, [field, value, ...]]; a deleted one has no fields.
    if (entry->type != REDIS_REPLY_ARRAY || entry->elements < 2) return false;
    const std::string token = text(entry->element[0]);
    std::string id;
    long long generation = 0;
    const redisReply* fields = entry->element[1];
    for (std::size_t k = 0; fields->type == REDIS_REPLY_ARRAY && k + 1 < fields->elements; k += 2) {
      const std::string name = text(fields->element[k]);
      if (name == "id") id = text(fields->element[k + 1]);
      if (name == "gen") generation = number(fields->element[k + 1]);
    }
    Reply claim;
    if (valid_id(id.c_str())) claim = c.script(kClaim, {job_key(id)}, {std::to_string(generation)});
    if (!claim || claim->type != REDIS_REPLY_ARRAY || claim->elements != 3) {
      // Stale or foreign: nothing to solve.
      c.command({"XACK", kQueue, kGroup, token});
      c.command({"XDEL", kQueue, token});
      return false;
    }
    job = Job{id,
              generation,
              static_cast<int>(number(claim->element[0])),
              text(claim->element[1]),
              text(claim->element[2]),
              token};
    return true;
  }

  // The connection, made again after a failure; a blocking read must end
  // before the command timeout does.
  Connection& connection(int wait_ms) {
    try {
      if (!c_) {
        c_ = std::make_unique<Connection>(s_.url, s_.password, 5.0, 30.0 + wait_ms / 1000.0);
        c_->command({"XGROUP", "CREATE", kQueue, kGroup, "0", "MKSTREAM"}, true);
      }
      return *c_;
    } catch (...) {
      c_.reset();
      throw;
    }
  }

  Settings s_;
  std::string consumer_;
  std::unique_ptr<Connection> c_;
  std::unique_ptr<Connection> watch_c_;  // lent to the watch of each job
  std::chrono::milliseconds reclaim_every_;
  std::chrono::steady_clock::time_point last_reclaim_{};
  bool idle_ = true;  // the last take found no job
};

}  // namespace

int redis_store(const std::string& url, const std::string& password, int timeout_seconds,
                std::unique_ptr<Store>& out, std::string& why) {
  // A server that does not answer gives an error, never a hang.
  const double timeout = timeout_seconds > 0 ? timeout_seconds : 60.0;
  if (hiredis::api(why) == nullptr) return ZMR_ERROR_NETWORK;
  try {
    std::string key = url;
    key.append(1, '\0').append(password).append(1, '\0').append(std::to_string(timeout));
    std::unique_ptr<Connection> c = ConnectionPool::instance().take(key);
    if (!c) c = std::make_unique<Connection>(url, password, timeout, timeout);
    out = std::make_unique<RedisStore>(std::move(c), std::move(key));
    return 0;
  } catch (const std::invalid_argument& e) {
    why = e.what();
  } catch (const std::runtime_error& e) {
    why = e.what();
  }
  return ZMR_ERROR_NETWORK;
}

std::unique_ptr<WorkQueue> redis_queue(const std::string& url, const std::string& password, int visibility_ms,
                                       std::string& why) {
  Address a;
  if (!parse_address(url, a, why) || hiredis::api(why) == nullptr) return nullptr;
  return std::make_unique<RedisQueue>(Settings{url, password, std::max(100, visibility_ms)});
}

bool redis_address_ok(const std::string& url, std::string& why) {
  Address a;
  return parse_address(url, a, why) && hiredis::api(why) != nullptr;
}

}  // namespace libzemlor::batch
