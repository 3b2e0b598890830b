// Error texts and answers shared by the entry points.
#pragma once

#include <string>

#include "zemlor_c.h"

namespace libzemlor {

// Answer for error-text calls on a NULL or freed handle: static, never NULL.
inline constexpr const char* kNoEnvText = "No environment (NULL or freed environment handle)";
inline constexpr const char* kNoModelText = "No model (NULL or freed model handle)";

// Answers a call for the name of a table's row number `index` (`row`: the
// row, or NULL when there is none or `owner` is NULL): its static name; else
// a NULL name with 10002 for an unusable handle, or 10006 with "<what> index
// N out of range" filed on the owner.
template <class Owner, class Row>
int answer_row_name(Owner* owner, const Row* row, const char* what, int index, char** nameP) {
  if (row == nullptr) {
    if (nameP != nullptr) *nameP = nullptr;
    if (owner == nullptr) return ZMR_ERROR_NULL_ARGUMENT;
    return owner->fail(ZMR_ERROR_INDEX_OUT_OF_RANGE,
                       std::string(what) + " index " + std::to_string(index) + " out of range");
  }
  if (nameP != nullptr) *nameP = const_cast<char*>(row->name);
  return 0;
}

}  // namespace libzemlor
