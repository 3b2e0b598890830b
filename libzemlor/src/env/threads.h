// The threads the library makes. The system may refuse one (a process or
// cgroup limit on tasks): the refusal becomes an error of the call that
// wanted the thread, never an exception through a C entry point, out of a
// destructor or out of a thread's body.
#pragma once

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace libzemlor {

// "could not start a thread: " and the system's reason.
inline std::string thread_refusal_text(int error) {
  return "could not start a thread: " + std::generic_category().message(error);
}

// The system made no thread for a call that needs one; the entry points
// answer it as out of memory, with its text.
class ThreadRefused : public std::runtime_error {
 public:
  explicit ThreadRefused(int error) : std::runtime_error(thread_refusal_text(error)) {}
};

// Starts `body` on `thread`: 0, or the system's error number when no thread
// was made (then `body` never runs).
template <class Body>
int start_thread(std::thread& thread, Body&& body) noexcept {
  try {
    thread = std::thread(std::forward<Body>(body));
    return 0;
  } catch (const std::system_error& e) {
    return e.code().value() != 0 ? e.code().value() : EAGAIN;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (...) {
    return EAGAIN;
  }
}

// The forks the process is removed from its first ancestor that loaded the
// library: 0 there, and one more in each child made by fork. The library's
// one test of a fork: a value kept and compared later.
unsigned forks() noexcept;

// True on a thread of run_on_helper_thread while it runs its body.
inline thread_local bool tl_helper_thread = false;

// Ends a child forked on a helper thread, where the helper's caller, waiting
// for it, stayed in the parent: nothing in the child can go on from here.
// Said on the error stream, with this status, never silently.
inline constexpr int kForkedHelperExit = 70;
[[noreturn]] void end_forked_helper() noexcept;

// Runs `body` on a thread of its own and waits for it: the thread the call
// runs on cannot run it (it is inside an engine's run). ThreadRefused when
// no thread can be made; an exception of `body` is thrown here, on the
// caller's thread, never out of the thread's body.
template <class Body>
void run_on_helper_thread(Body&& body) {
  std::exception_ptr failure;
  std::thread helper;
  const unsigned parent = forks();
  const int error = start_thread(helper, [&body, &failure, parent]() noexcept {
    tl_helper_thread = true;
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
    if (forks() != parent) end_forked_helper();
  });
  if (error != 0) throw ThreadRefused(error);
  helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace libzemlor
