// The optimization status codes and the error codes, shared by their own
// namespaces (StatusConstClass, ErrorConstClass) and the constants namespace
// ZMR, which repeats them (the error codes with the prefix ERROR_). The
// library's codes come from its list (zemlor_codes.def); the module adds its
// own error codes, which the library never returns.
#pragma once

#include <zemlor_c.h>

#include <string_view>

namespace zemlorpy::codes {

struct Code {
  const char* name;
  int value;
};

// The module's own error codes.
inline constexpr int kNotInModel = 20001;
inline constexpr int kFailedToCreateModel = 20002;
inline constexpr int kInternal = 20003;

inline constexpr Code status[] = {
#define ZMR_STATUS_CODE(name) {#name, ZMR_##name},
#include <zemlor_codes.def>
};

struct ErrorCode {
  const char* name;
  int value;
  bool in_error_namespace;
};

// SECURITY exists only as ZMR.ERROR_SECURITY; the error-code namespace has
// no entry for it.
constexpr bool in_error_namespace(std::string_view name) { return name != "SECURITY"; }

inline constexpr ErrorCode errors[] = {
#define ZMR_ERROR_CODE(name) {#name, ZMR_ERROR_##name, in_error_namespace(#name)},
#include <zemlor_codes.def>
    {"NOT_IN_MODEL", kNotInModel, true},
    {"FAILED_TO_CREATE_MODEL", kFailedToCreateModel, true},
    {"INTERNAL", kInternal, true},
};

}  // namespace zemlorpy::codes
