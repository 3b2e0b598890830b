// The Redis batch store: not in this build yet.
#include "batch_store.h"
#include "zemlor_c.h"

namespace libzemlor::batch {

int redis_store(const std::string&, const std::string&, int, std::unique_ptr<Store>&, std::string& why) {
  why = "Batches on a Redis server are not available in this build";
  return ZMR_ERROR_NETWORK;
}

std::unique_ptr<WorkQueue> redis_queue(const std::string&, const std::string&, int, std::string& why) {
  why = "Batches on a Redis server are not available in this build";
  return nullptr;
}

}  // namespace libzemlor::batch
