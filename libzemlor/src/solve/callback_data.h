// The data of one callback invocation, handed to the user callback as
// `void *cbdata`. Filled by the solving code; expired (retired) when the
// invocation returns.
#pragma once

#include "handles.h"

namespace libzemlor {

struct CallbackData {
  int where = 0;
};

}  // namespace libzemlor
