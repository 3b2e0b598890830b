// Libraries opened at run time through our own declarations of their calls
// (the SCIP engine, the Redis client): what every loader does alike.
#pragma once

#include <dlfcn.h>

#include <string>

namespace libzemlor::dynamic_library {

// Opens `path` with `flags`; nullptr with the loader's reason in `why`.
inline void* open(const std::string& path, int flags, std::string& why) {
  void* handle = dlopen(path.c_str(), flags);
  if (handle == nullptr) {
    const char* e = dlerror();
    why = e != nullptr ? e : path + ": cannot be opened";
  }
  return handle;
}

// Resolves one declared call into its slot; the first name missing is kept
// for the refusal text.
template <class Fn>
void resolve(void* handle, const char* name, Fn*& slot, std::string& missing) {
  slot = reinterpret_cast<Fn*>(dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

}  // namespace libzemlor::dynamic_library
