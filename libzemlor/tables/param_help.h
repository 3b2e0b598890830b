// The parameter help rows, rendered from params.def: header-only and free of
// any library state, so the module can print help texts whose numbers come
// from the very rows the library's parameter table is built from.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace libzemlor::param_help {

struct Row {
  std::string_view name;
  std::string_view type_word;  // "Integer", "Double" or "String"
  bool is_string;
  // Numbers exactly as params.def writes them; for a string row only
  // `def_text` is used and holds the default text itself.
  std::string_view min_text;
  std::string_view max_text;
  std::string_view def_text;
  std::string_view purpose;  // lines separated by '\n', paragraphs by "\n\n"
  std::string_view notes;    // empty when the row has no NOTES section
};

namespace detail {

struct Entry {
  Row row;
  bool help;
};

// A string row's default is the literal itself; numeric rows stringize the
// argument. The overloads tell the two apart without any runtime type.
constexpr std::string_view default_text(const char* literal, std::string_view) { return literal; }
constexpr std::string_view default_text(double, std::string_view spelled) { return spelled; }
constexpr std::string_view default_text(int, std::string_view spelled) { return spelled; }

constexpr std::string_view kTypeWord_INT = "Integer";
constexpr std::string_view kTypeWord_DBL = "Double";
constexpr std::string_view kTypeWord_STR = "String";
constexpr bool kIsString_INT = false;
constexpr bool kIsString_DBL = false;
constexpr bool kIsString_STR = true;
constexpr bool kHelp_HELP = true;
constexpr bool kHelp_NOHELP = false;

#define ZMR_PARAM(name, type, mn, mx, df, flags, help, purpose, notes)                                   \
  Entry{Row{#name, kTypeWord_##type, kIsString_##type, #mn, #mx, default_text(df, #df), purpose, notes}, \
        kHelp_##help},
inline constexpr Entry kEntries[] = {
#include "params.def"
};

#define ZMR_PARAM_HELP(name) std::string_view(#name),
inline constexpr std::string_view kOrder[] = {
#include "params_help_order.def"
};

constexpr const Row* entry_row(std::string_view name) {
  for (const Entry& e : kEntries) {
    if (e.help && e.row.name == name) return &e.row;
  }
  return nullptr;
}

}  // namespace detail

// Number of help rows and the rows in help-table order.
inline constexpr std::size_t kRowCount = std::size(detail::kOrder);

constexpr const Row* row_at(std::size_t position) {
  return position < kRowCount ? detail::entry_row(detail::kOrder[position]) : nullptr;
}

// The row of exactly `name` (letter case included), or nullptr: the help
// table is keyed by the library's spelling.
constexpr const Row* find_row(std::string_view name) { return detail::entry_row(name); }

// The help text of one row: a leading newline; sections "PARAMETER NAME:",
// "TYPE:", "PURPOSE:", "VALUES:" and, when present, "NOTES:", each a heading
// indented two spaces with its lines indented four, an empty line between
// sections; a trailing newline and two spaces. In VALUES, a number that is
// not negative gets one extra space when another of the three is negative,
// so the digits line up.
inline std::string render(const Row& row) {
  std::string out = "\n";
  auto section = [&out](std::string_view heading, std::string_view body, bool first) {
    if (!first) out += '\n';
    out += "  ";
    out += heading;
    out += '\n';
    while (true) {
      std::size_t end = body.find('\n');
      std::string_view line = body.substr(0, end);
      if (!line.empty()) {
        out += "    ";
        out += line;
      }
      out += '\n';
      if (end == std::string_view::npos) break;
      body.remove_prefix(end + 1);
    }
  };
  section("PARAMETER NAME:", row.name, true);
  section("TYPE:", row.type_word, false);
  section("PURPOSE:", row.purpose, false);
  std::string values;
  if (row.is_string) {
    values = "Default : \"" + std::string(row.def_text) + "\"";
  } else {
    const std::array<std::string_view, 3> numbers{row.min_text, row.max_text, row.def_text};
    const std::array<std::string_view, 3> labels{"Minimum : ", "Maximum : ", "Default : "};
    bool any_negative = false;
    for (std::string_view n : numbers) any_negative = any_negative || n.front() == '-';
    for (std::size_t i = 0; i < 3; ++i) {
      if (i > 0) values += '\n';
      values += labels[i];
      if (any_negative && numbers[i].front() != '-') values += ' ';
      values += numbers[i];
    }
  }
  section("VALUES:", values, false);
  if (!row.notes.empty()) section("NOTES:", row.notes, false);
  out += "  ";
  return out;
}

}  // namespace libzemlor::param_help
