// Finding and opening the Redis client library at run time.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "dynamic_library.h"
#include "hiredis_api.h"

namespace libzemlor::batch::hiredis {
namespace {

// Fills a table of function pointers from the Redis client library on first use and gives later
// callers the same table or the same failure text. load() does the work under a once flag; api()
// reports a failure through a string, loaded_api() by throwing. A failed open is remembered too,
// so a package installed afterwards is noticed only by a new process.
constexpr const char* kInstallHint =
    "install the Debian package libhiredis0.14 (apt-get install libhiredis0.14, or libhiredis-dev)";

struct Loaded {
  Api api;
  std::string why;
  bool ok = false;
};

// ZEMLOR_HIREDIS_LIB names another file with the same binary interface.
std::string library_file() {
  const char* given = std::getenv("ZEMLOR_HIREDIS_LIB");
  return given != nullptr && given[0] != '\0' ? given : kSoname;
}

const Loaded& load() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string path = library_file();
    std::string why;
    void* handle = dynamic_library::open(path, RTLD_NOW | RTLD_LOCAL, why);
    if (handle == nullptr) {
      loaded.why = "Batches on a Redis server need the Redis client library " + std::string(kSoname) + " (" +
                   why + "); " + kInstallHint;
      return;
    }
    // Filled locally and published only when complete, so a table with some pointers still null
    // never reaches a caller.
    Api a;
    std::string missing;
#define ZEMLOR_HIREDIS_RESOLVE(ret, name, params) dynamic_library::resolve(handle, #name, a.name, missing);
    ZEMLOR_HIREDIS_FUNCTIONS(ZEMLOR_HIREDIS_RESOLVE)
#undef ZEMLOR_HIREDIS_RESOLVE
    if (!missing.empty()) {
      loaded.why = "The Redis client library " + path + " lacks " + missing + "; " + kInstallHint;
      // No pointer into the library has left this function yet, so it can be closed here.
      dlclose(handle);
      return;
    }
    // Open for the life of the process: pooled connections outlive any one
    // store.
    loaded.api = a;
    loaded.ok = true;
  });
  return loaded;
}

}  // namespace

const Api* api(std::string& why) {
  const Loaded& l = load();
  if (!l.ok) {
    why = l.why;
    return nullptr;
  }
  return &l.api;
}

const Api& loaded_api() {
  const Loaded& l = load();
  // The forwarding templates in hiredis_api.h come through here on each call, so this throw can
  // surface at any Redis call.
  if (!l.ok) throw std::runtime_error(l.why);
  return l.api;
}

}  // namespace libzemlor::batch::hiredis
