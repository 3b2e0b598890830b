// The test-only call trace: off by default, one atomic load per call when off.
#pragma once

#include <atomic>

namespace libzemlor::trace {

extern std::atomic<bool> enabled;

void record_on(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

inline void record(const char* name) {
  if (enabled.load(std::memory_order_relaxed)) record_on(name, nullptr);
}

template <class... Args>
inline void record(const char* name, const char* format, Args... args) {
  if (enabled.load(std::memory_order_relaxed)) record_on(name, format, args...);
}

}  // namespace libzemlor::trace
