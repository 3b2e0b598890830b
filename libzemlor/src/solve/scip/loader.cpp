// Finding and opening the SCIP library at run time. The library ships in
// the pyscipopt wheel (pyscipopt.libs/, its file name carrying a hash that
// changes per release); we never import the Python package.
#include <dlfcn.h>
#include <glob.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "api.h"
#include "dynamic_library.h"

namespace libzemlor::scip {
namespace {

constexpr const char* kInstallHint = "install it with: pip install pyscipopt==6.3.0";

bool hidden() {
  const char* v = std::getenv("ZEMLOR_NO_SCIP");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// Candidate files in the order they are tried.
std::vector<std::string> candidates() {
  std::vector<std::string> out;
  if (const char* explicit_path = std::getenv("ZEMLOR_SCIP_LIB");
      explicit_path != nullptr && *explicit_path) {
    out.emplace_back(explicit_path);
    return out;
  }
  // Beside this library's folder (site-packages/zemlorpy.libs/): pip
  // installs both packages into one site-packages.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&candidates), &info) != 0 && info.dli_fname != nullptr) {
    std::string dir(info.dli_fname);
    std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    for (const char* pattern : {"/../pyscipopt.libs/libscip-*.so.10*", "/../pyscipopt.libs/libscip.so.10*"}) {
      glob_t g{};
      if (glob((dir + pattern).c_str(), 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
      }
      globfree(&g);
    }
  }
  // A site directory named by the module (pyscipopt installed elsewhere).
  if (const char* libs = std::getenv("ZEMLOR_SCIP_LIBS_DIR"); libs != nullptr && *libs) {
    glob_t g{};
    if (glob((std::string(libs) + "/libscip-*.so.10*").c_str(), 0, nullptr, &g) == 0) {
      for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    }
    globfree(&g);
  }
  out.emplace_back("libscip.so.10.0");
  return out;
}

struct Loaded {
  Api api;
  std::string why;
  bool ok = false;
};

// DEEPBIND keeps SCIP's own C++ runtime symbols from binding to those of
// HiGHS (both are loaded into one process). The address and thread
// sanitizers' runtimes refuse it (their interceptors must see every call, and
// they end the process with a one-line notice instead of opening the
// library): a sanitizer build opens SCIP without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDeepBind = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kDeepBind = 0;
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif

// Opens one file and resolves every declared call; false with the reason.
bool open_one(const std::string& path, Api& a, std::string& why) {
  // LOCAL keeps ours out of theirs.
  void* handle = dynamic_library::open(path, RTLD_NOW | RTLD_LOCAL | kDeepBind, why);
  if (handle == nullptr) return false;
  Api loaded;
  std::string missing;
#define ZEMLOR_SCIP_RESOLVE(ret, name, params) dynamic_library::resolve(handle, #name, loaded.name, missing);
  ZEMLOR_SCIP_FUNCTIONS(ZEMLOR_SCIP_RESOLVE)
#undef ZEMLOR_SCIP_RESOLVE
  if (!missing.empty()) {
    why = path + " lacks " + missing;
    dlclose(handle);
    return false;
  }
  loaded.major = loaded.SCIPmajorVersion();
  loaded.minor = loaded.SCIPminorVersion();
  loaded.tech = loaded.SCIPtechVersion();
  if (loaded.major != kMajorVersion || loaded.minor != kMinorVersion) {
    why = path + " is SCIP " + std::to_string(loaded.major) + "." + std::to_string(loaded.minor) +
          ", not the expected " + std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion);
    dlclose(handle);
    return false;
  }
  // The handle stays open for the life of the process: SCIP keeps global
  // state (message handlers, plugins) that must never be unmapped.
  loaded.path = path;
  a = loaded;
  return true;
}

const Loaded& load() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string reasons;
    for (const std::string& path : candidates()) {
      std::string why;
      if (open_one(path, loaded.api, why)) {
        loaded.ok = true;
        return;
      }
      if (!reasons.empty()) reasons += "; ";
      reasons += why;
    }
    loaded.why = "the SCIP engine was not found (" + reasons + "); " + kInstallHint;
  });
  return loaded;
}

}  // namespace

const Api* api(std::string& why) {
  if (hidden()) {
    why = std::string("the SCIP engine is hidden by ZEMLOR_NO_SCIP; ") + kInstallHint;
    return nullptr;
  }
  const Loaded& l = load();
  if (!l.ok) {
    why = l.why;
    return nullptr;
  }
  return &l.api;
}

const Api& loaded_api() { return load().api; }

}  // namespace libzemlor::scip
