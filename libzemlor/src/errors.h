// Error texts shared by the entry points.
#pragma once

namespace libzemlor {

// Answer for error-text calls on a NULL or freed handle: static, never NULL.
inline constexpr const char *kNoEnvText = "No environment (NULL or freed environment handle)";
inline constexpr const char *kNoModelText = "No model (NULL or freed model handle)";

}  // namespace libzemlor
