// The per-parameter help texts that paramHelp prints. They are rendered from
// the library's own parameter table, so the minimum, maximum and default a
// help text shows are the very numbers the library enforces.
#pragma once

#include "tables/param_help.h"

#include <optional>
#include <string>
#include <string_view>

namespace zemlorpy::docs::param_help {

// The help text of the row keyed exactly by `name` (letter case included),
// or nothing when the parameter has no row.
inline std::optional<std::string> row_text(std::string_view name) {
  const libzemlor::param_help::Row* row = libzemlor::param_help::find_row(name);
  if (row == nullptr) return std::nullopt;
  return libzemlor::param_help::render(*row);
}

inline constexpr std::size_t row_count = libzemlor::param_help::kRowCount;

}  // namespace zemlorpy::docs::param_help
