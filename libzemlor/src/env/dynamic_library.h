// Libraries opened at run time through our own declarations of their calls
// (the SCIP engine, the Redis client): what every loader does alike.
#pragma once

#include <dlfcn.h>

#include <string>

namespace libzemlor::dynamic_library {

// Opens the library `path` with the dlopen `flags`; nullptr with the reason
// in `why`. The system loader maps a library's segments and reads them
// through the mapping, so a file cut short ends the process with SIGBUS
// instead of an error: the file is opened once, checked through that
// descriptor, copied whole into a sealed memory file (a file of our own in
// a private folder where /proc or memory files are missing), checked again
// there (its header and every segment within its size), and that copy is
// handed to the loader, so a file replaced or rewritten in place after the
// check is never the one loaded. The libraries it needs from the folders
// its run path names (a wheel's companions) are checked and loaded the same
// way first, and must carry the name they are needed by, the one name the
// loader then knows them by. A bare name is looked for where the loader
// would look (the folders this library searches, then the system's library
// cache) and the file found is treated as above.
void* open(const std::string& path, int flags, std::string& why);

// Resolves one declared call into its slot; the first name missing is kept
// for the refusal text.
template <class Fn>
void resolve(void* handle, const char* name, Fn*& slot, std::string& missing) {
  slot = reinterpret_cast<Fn*>(dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

}  // namespace libzemlor::dynamic_library
