// Our own declarations of the Redis client calls the Redis batch store uses.
// The client library (hiredis) is opened at run time, as the SCIP engine
// is: a build made without it still serves Redis where the machine has it,
// and a machine without it loses only the Redis store, with an error that
// names the package to install. Only the soname whose binary interface is
// declared here (libhiredis.so.0.14) is opened: the layout of its reply and
// context records changed in later major versions.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <string>

namespace libzemlor::batch {

namespace hiredis {

// A reply, as the library allocates it; freed with freeReplyObject.
struct Reply {
  int type;
  long long integer;
  std::size_t len;
  char* str;
  std::size_t elements;
  Reply** element;
};

// The head of a connection: only these leading members are read (the
// library allocates the record and owns the rest of it).
struct Context {
  int err;
  char errstr[128];
  int fd;
};

inline constexpr const char* kSoname = "libhiredis.so.0.14";

// Every call the store makes: return type, name, parameter list.
#define ZEMLOR_HIREDIS_FUNCTIONS(X)                                                                   \
  X(hiredis::Context*, redisConnectWithTimeout, (const char* ip, int port, const struct timeval tv))  \
  X(int, redisSetTimeout, (hiredis::Context * c, const struct timeval tv))                            \
  X(void*, redisCommandArgv, (hiredis::Context * c, int argc, const char** argv, const size_t* lens)) \
  X(void*, redisCommand, (hiredis::Context * c, const char* format, ...))                             \
  X(void, freeReplyObject, (void* reply))                                                             \
  X(void, redisFree, (hiredis::Context * c))

struct Api {
#define ZEMLOR_HIREDIS_POINTER(ret, name, params) ret(*name) params = nullptr;
  ZEMLOR_HIREDIS_FUNCTIONS(ZEMLOR_HIREDIS_POINTER)
#undef ZEMLOR_HIREDIS_POINTER
};

// The loaded table, or null with the reason (naming the package to
// install) in `why`. The library is opened once per process.
const Api* api(std::string& why);

// The loaded table; unwinds as std::runtime_error with the same reason
// when the library is missing, so no call is ever made through a null
// pointer.
const Api& loaded_api();

}  // namespace hiredis

// The names the store's code uses, each call going through the table.
using redisReply = hiredis::Reply;
using redisContext = hiredis::Context;

inline constexpr int REDIS_REPLY_STRING = 1;
inline constexpr int REDIS_REPLY_ARRAY = 2;
inline constexpr int REDIS_REPLY_INTEGER = 3;
inline constexpr int REDIS_REPLY_NIL = 4;
inline constexpr int REDIS_REPLY_STATUS = 5;
inline constexpr int REDIS_REPLY_ERROR = 6;

// Context::err of a failed read or write on the socket (errno in errstr).
inline constexpr int REDIS_ERR_IO = 1;

#define ZEMLOR_HIREDIS_FORWARD(ret, name, params) \
  template <class... Args>                        \
  inline ret name(Args... args) {                 \
    return hiredis::loaded_api().name(args...);   \
  }
ZEMLOR_HIREDIS_FUNCTIONS(ZEMLOR_HIREDIS_FORWARD)
#undef ZEMLOR_HIREDIS_FORWARD

}  // namespace libzemlor::batch
