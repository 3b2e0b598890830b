// The start-up's check of the running interpreter against the version the
// module was compiled for.
#pragma once

#include <cstddef>

extern "C" {

// Compares the built version text ("3.11") with the running interpreter's
// version string position by position over at most four positions. On a
// mismatch writes the warning text into out and returns 1; returns 0 when
// they match. Exported so that tests can exercise other version strings.
__attribute__((visibility("default"))) int version_check_message(const char* built, const char* running,
                                                                 const char* module_name, char* out,
                                                                 std::size_t size);
}
