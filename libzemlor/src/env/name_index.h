// Case-insensitive lookup in the library's static name tables (attributes,
// parameters). The names are ASCII, so upper-casing ASCII letters is enough.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace libzemlor {

constexpr char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  }
  return true;
}

// The longest `name` among a table's rows, so that lookups of longer texts
// are refused without hashing.
template <typename Row, std::size_t N>
constexpr std::size_t longest_name(const Row (&rows)[N]) {
  std::size_t n = 0;
  for (const Row& r : rows) n = std::string_view(r.name).size() > n ? std::string_view(r.name).size() : n;
  return n;
}

// Maps the upper-cased names of a table's N rows to their row numbers. The
// keys view the stored upper-cased names, so an index is never copied.
template <std::size_t N, std::size_t Longest>
class CaseFoldedIndex {
 public:
  template <typename Row>
  explicit CaseFoldedIndex(const Row (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      std::string upper(rows[i].name);
      for (char& c : upper) c = upper_ascii(c);
      upper_names_[i] = std::move(upper);
    }
    for (std::size_t i = 0; i < N; ++i) by_upper_name_.emplace(upper_names_[i], static_cast<int>(i));
  }
  CaseFoldedIndex(const CaseFoldedIndex&) = delete;
  CaseFoldedIndex& operator=(const CaseFoldedIndex&) = delete;

  // Row number of `name` apart from case; -1 when no row has it.
  int find(std::string_view name) const {
    if (name.empty() || name.size() > Longest) return -1;
    char upper[Longest];
    for (std::size_t i = 0; i < name.size(); ++i) upper[i] = upper_ascii(name[i]);
    auto it = by_upper_name_.find(std::string_view(upper, name.size()));
    return it == by_upper_name_.end() ? -1 : it->second;
  }

 private:
  std::array<std::string, N> upper_names_;
  std::unordered_map<std::string_view, int> by_upper_name_;
};

}  // namespace libzemlor
