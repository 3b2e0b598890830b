// Pausing the cyclic collector around a call that makes many objects.
#pragma once

#include <Python.h>

namespace zemlorpy {

// Keeps the cyclic collector from scanning the growing heap again and again
// while a call makes many objects that cannot form cycles. The collector's
// state is process-wide: it is switched back on, on every path out, only
// when this pause switched it off, so nested pauses and a collector the
// program keeps off are left as they were.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace zemlorpy
