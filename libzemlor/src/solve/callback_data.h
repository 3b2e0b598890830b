// The data of one callback invocation, handed to the user callback as
// `void *cbdata`. Filled by the solving code and emptied when the invocation
// returns; the shell around it belongs to the model and serves its later
// invocations.
#pragma once

#include "handles.h"

namespace libzemlor {

struct CallbackData {
  int where = 0;
};

}  // namespace libzemlor
