// A batch request handle. The batch service itself belongs to the batch
// work; the core only needs the record to exist so handles can be managed.
#pragma once

#include <string>

#include "handles.h"

namespace libzemlor {

struct Batch {
  ZMRenv* env_shell = nullptr;  // the batch's own environment, freed with it
  std::string id;
  int status = 1;  // CREATED
  int error_code = 0;
  std::string error_message;
  ~Batch();
};

// Files an error of a batch call on the batch's own environment (if it is
// still live) and returns `code`.
int batch_fail(Batch& batch, int code, std::string text);

}  // namespace libzemlor
