// Fallback trampolines. The callback and log topic files define the real
// ones; these weak definitions only keep the exported table complete in a
// build that lacks them (and the log trampoline's report to the model layer
// a no-op).
#include "trampolines.h"

namespace zemlorpy {

__attribute__((weak)) int callbackstub(void*, void*, int, void*) { return 0; }
__attribute__((weak)) int logcallbackstub(char*, void*) { return 0; }
__attribute__((weak)) bool keep_log_interrupt_of() { return false; }

}  // namespace zemlorpy
