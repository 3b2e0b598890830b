// The two C-callable trampolines the module hands to the solver library and
// publishes in its exported function table.
#pragma once

namespace zemlorpy {

// The user-callback trampoline: the library calls it during a solve.
int callbackstub(void* model, void* cbdata, int where, void* usrdata);
// The log-callback trampoline: the library calls it with each log text.
int logcallbackstub(char* msg, void* logdata);

}  // namespace zemlorpy
