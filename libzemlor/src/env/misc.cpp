// Memory handed to the caller, version and platform.
#include <cstdlib>

#include "trace.h"
#include "zemlor_c.h"

extern "C" {

// Takes only memory from the malloc family; null does nothing.
ZMR_API void ZMRfree(void* ptr) {
  libzemlor::trace::record("ZMRfree");
  std::free(ptr);
}

// Each out pointer may be null on its own.
ZMR_API void ZMRversion(int* majorP, int* minorP, int* technicalP) {
  libzemlor::trace::record("ZMRversion");
  if (majorP != nullptr) *majorP = ZMR_VERSION_MAJOR;
  if (minorP != nullptr) *minorP = ZMR_VERSION_MINOR;
  if (technicalP != nullptr) *technicalP = ZMR_VERSION_TECHNICAL;
}

// Points to a string literal, so the caller must not pass it to ZMRfree.
ZMR_API const char* ZMRplatform(void) {
  libzemlor::trace::record("ZMRplatform");
  return "linux64";
}

ZMR_API int ZMRisContainer(void) {
  libzemlor::trace::record("ZMRisContainer");
  return 0;
}

}  // extern "C"
