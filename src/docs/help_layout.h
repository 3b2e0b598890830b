// The layout shared by the help texts of the constant namespaces: entries of
// the form "name: description", wrapped so that a long description goes on
// under its own first word.
#pragma once

#include <string>
#include <string_view>

namespace zemlorpy::docs {

// No help line grows past this many characters unless a single word does.
inline constexpr std::size_t kHelpWidth = 78;

struct HelpEntry {
  const char* name;
  const char* text;
};

// Appends one entry line (and its continuation lines) ending in '\n'.
inline void append_entry(std::string& out, std::string_view indent, std::string_view name,
                         std::string_view text) {
  std::string line(indent);
  line += name;
  line += ':';
  const std::size_t hang = line.size() + 1;
  bool first_word = true;
  while (!text.empty()) {
    std::size_t end = text.find(' ');
    std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!first_word && line.size() + 1 + word.size() > kHelpWidth) {
      out += line;
      out += '\n';
      line.assign(hang - 1, ' ');
    }
    line += ' ';
    line += word;
    first_word = false;
  }
  out += line;
  out += '\n';
}

}  // namespace zemlorpy::docs
