// What SCIP and its LP solver would write to the console themselves: SCIP's
// error lines (printed through one process-wide function, beside the message
// handler of each instance) and SoPlex's warnings (written to the C++
// standard streams; SCIP offers no switch for them, and asks SoPlex for
// tolerances below what it takes when its LP retries with tighter ones).
// While a ConsoleScope lives on a thread, such text written on that thread
// goes to its session's log line by line, where OutputFlag decides as for
// any other line; other threads, and a user's callback running inside the
// scope, keep the console as it was.
#pragma once

#include <cstddef>
#include <string>

#include "api.h"
#include "solve.h"

namespace libzemlor::scip {

class ConsoleScope {
 public:
  // `a` is the engine whose error printing is routed (once per process).
  ConsoleScope(const Api& a, solve::Session& session);
  ~ConsoleScope();
  ConsoleScope(const ConsoleScope&) = delete;
  ConsoleScope& operator=(const ConsoleScope&) = delete;

  // Takes console text written on this thread (called by the routing).
  void take(const char* text, std::size_t size);
  // Whether text written now on this thread is the engine's: not while a
  // user's callback of another frame runs, nor while the scope delivers.
  bool takes_now() const;

 private:
  void deliver(std::string line);

  solve::Session& session_;
  solve::Session* frame_;  // the callback frame the scope began in
  std::string partial_;    // the unfinished last line
  ConsoleScope* outer_;
};

// Lets console text written on this thread reach the console while it
// lives: around our own code that SCIP calls back (its log lines go to the
// session, whose log writer may write to the console itself).
class ConsolePause {
 public:
  ConsolePause();
  ~ConsolePause();
  ConsolePause(const ConsolePause&) = delete;
  ConsolePause& operator=(const ConsolePause&) = delete;

 private:
  bool saved_;
};

}  // namespace libzemlor::scip
