// The routing of SCIP's and SoPlex's own console text to the log of the
// solve that runs them (console.h).
#include "console.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace libzemlor::scip {
namespace {

thread_local ConsoleScope* tl_scope = nullptr;
thread_local bool tl_paused = false;

ConsoleScope* taker() {
  ConsoleScope* scope = tl_scope;
  return scope != nullptr && !tl_paused && scope->takes_now() ? scope : nullptr;
}

// SCIP's error lines: a scope's text, the console's (SCIP's own default)
// elsewhere.
void on_error(void*, FILE*, const char* msg) {
  if (msg == nullptr) return;
  if (ConsoleScope* scope = taker()) {
    scope->take(msg, std::strlen(msg));
    return;
  }
  std::fputs(msg, stderr);
  std::fflush(stderr);
}

// A standard stream's buffer that hands a scope's text to it and passes
// every other write on to the stream's own buffer. It keeps no buffer of
// its own (every write reaches overflow or xsputn), so that threads share
// no state in it.
class RoutedBuffer final : public std::streambuf {
 public:
  explicit RoutedBuffer(std::streambuf* console) : console_(console) {}
  std::streambuf* console() const { return console_; }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    if (ConsoleScope* scope = taker()) {
      scope->take(&c, 1);
      return ch;
    }
    return console_ != nullptr ? console_->sputc(c) : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize n) override {
    if (ConsoleScope* scope = taker()) {
      scope->take(text, static_cast<std::size_t>(n));
      return n;
    }
    return console_ != nullptr ? console_->sputn(text, n) : 0;
  }

  int sync() override {
    if (taker() != nullptr || console_ == nullptr) return 0;
    return console_->pubsync();
  }

 private:
  std::streambuf* const console_;
};

// The routed standard streams, put back as they were when the library's
// statics go: the streams are flushed once more after that, at exit.
struct RoutedStreams {
  RoutedBuffer out{std::cout.rdbuf()};
  RoutedBuffer err{std::cerr.rdbuf()};
  RoutedStreams() {
    std::cout.rdbuf(&out);
    std::cerr.rdbuf(&err);
  }
  ~RoutedStreams() {
    std::cout.rdbuf(out.console());
    std::cerr.rdbuf(err.console());
  }
  RoutedStreams(const RoutedStreams&) = delete;
  RoutedStreams& operator=(const RoutedStreams&) = delete;
};

// Once per process, before the first SCIP call: the streams are swapped
// while no SCIP solve runs yet, and every thread outside a scope keeps
// writing to the console through them.
void route_console(const Api& a) {
  static std::once_flag once;
  std::call_once(once, [&a] {
    a.SCIPmessageSetErrorPrinting(on_error, nullptr);
    static RoutedStreams streams;
  });
}

}  // namespace

ConsoleScope::ConsoleScope(const Api& a, solve::Session& session)
    : session_(session), frame_(solve::current_session()), outer_(tl_scope) {
  route_console(a);
  tl_scope = this;
}

ConsoleScope::~ConsoleScope() {
  if (!partial_.empty()) take("\n", 1);
  tl_scope = outer_;
}

bool ConsoleScope::takes_now() const { return solve::current_session() == frame_; }

void ConsoleScope::take(const char* text, std::size_t size) {
  // Called from inside SCIP or a standard stream: nothing may unwind there,
  // and a lost line costs only its text.
  try {
    partial_.append(text, size);
    std::size_t pos = 0;
    for (std::size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', pos)) {
      deliver(partial_.substr(pos, end - pos + 1));
      pos = end + 1;
    }
    partial_.erase(0, pos);
  } catch (...) {
    partial_.clear();
  }
}

void ConsoleScope::deliver(std::string line) {
  ConsolePause pause;
  session_.log_text(line.c_str());
}

ConsolePause::ConsolePause() : saved_(tl_paused) { tl_paused = true; }

ConsolePause::~ConsolePause() { tl_paused = saved_; }

}  // namespace libzemlor::scip
