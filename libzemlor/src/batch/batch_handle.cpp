/*
 * Ends a batch: deleting it also retires the environment it owns, if any.
 */
#include "batch.h"
#include "env.h"

namespace libzemlor {

Batch::~Batch() {
  if (env_shell != nullptr) registry::retire(env_shell);
}

void BatchDeleter::operator()(Batch* batch) const { std::default_delete<Batch>()(batch); }

}  // namespace libzemlor
