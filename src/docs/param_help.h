// The per-parameter help texts that paramHelp prints. The library renders
// them from its own parameter table, so the minimum, maximum and default a
// help text shows are the very numbers the library enforces.
#pragma once

#include <zemlor_tables.h>

#include <optional>
#include <string>
#include <string_view>

namespace zemlorpy::docs::param_help {

// The help text of the row keyed exactly by `name` (letter case included),
// or nothing when the parameter has no row.
inline std::optional<std::string> row_text(std::string_view name) {
  const std::string key(name);
  const char* text = ZMRtables_paramhelp(key.c_str());
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace zemlorpy::docs::param_help
