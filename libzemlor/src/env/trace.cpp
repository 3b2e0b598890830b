/*
 * Keeps one text line per traced call while the switch is on, for tests to read back. The record
 * templates in trace.h test the switch before calling in here, and one mutex guards the list and
 * the joined text. Beginning a trace empties the list; ending it leaves the lines readable.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "zemlor_test.h"

namespace libzemlor::trace {

std::atomic<bool> enabled{false};

namespace {
std::mutex trace_mutex;
std::vector<std::string> records;
std::string joined;
}  // namespace

void record_on(const char* name, const char* format, ...) {
  std::string line(name);
  if (format != nullptr) {
    // Arguments longer than 511 characters are cut off.
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    line += '(';
    line += buf;
    line += ')';
  }
  std::lock_guard lock(trace_mutex);
  records.push_back(std::move(line));
}

}  // namespace libzemlor::trace

using namespace libzemlor::trace;

extern "C" {

ZMR_API void ZMRtest_trace_begin(void) {
  std::lock_guard lock(trace_mutex);
  records.clear();
  enabled.store(true);
}

ZMR_API void ZMRtest_trace_end(void) { enabled.store(false); }

ZMR_API const char* ZMRtest_trace_get(void) {
  std::lock_guard lock(trace_mutex);
  joined.clear();
  for (const std::string& r : records) {
    joined += r;
    joined += '\n';
  }
  return joined.c_str();
}

ZMR_API int ZMRtest_trace_count(const char* name) {
  if (name == nullptr) return 0;
  std::string prefix(name);
  std::lock_guard lock(trace_mutex);
  int n = 0;
  for (const std::string& r : records) {
    // The name must end the line or meet its '(': "f" counts "f" and "f(1)" but not "fg(1)".
    if (r.compare(0, prefix.size(), prefix) == 0 && (r.size() == prefix.size() || r[prefix.size()] == '(')) {
      ++n;
    }
  }
  return n;
}

}  // extern "C"
