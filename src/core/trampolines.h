// The two C-callable trampolines the module hands to the solver library and
// publishes in its exported function table.
#pragma once

namespace zemlorpy {

// The user-callback trampoline: the library calls it during a solve.
int callbackstub(void* model, void* cbdata, int where, void* usrdata);
// The log-callback trampoline: the library calls it with each log text.
int logcallbackstub(char* msg, void* logdata);

// The log trampoline's report of a KeyboardInterrupt (pending) raised by the
// log writer: true when a solve the module runs took it, which then stops
// and raises the exception once it has ended; false, with the exception
// still pending, when no solve runs. The model layer defines it.
bool keep_log_interrupt_of();

}  // namespace zemlorpy
