#include "version_check.h"

#include <cstdio>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int version_check_message(const char* built, const char* running, const char* module_name,
                                     char* out, std::size_t size) {
  bool same = true;
  for (int i = 0; i < 4; ++i) {
    if (built[i] == '\0') {
      // The built text ended: 3.8 matches 3.8.10 but not 3.80.
      same = !is_digit(running[i]);
      break;
    }
    if (running[i] != built[i]) {
      same = false;
      break;
    }
  }
  if (same) return 0;

  // The running version's short form: digits and the first full stop, at
  // most four characters (3.10.4 gives 3.10).
  char short_text[5] = {0};
  bool seen_dot = false;
  for (int i = 0; i < 4; ++i) {
    char c = running[i];
    if (c == '.') {
      if (seen_dot) break;
      seen_dot = true;
    } else if (!is_digit(c)) {
      break;
    }
    short_text[i] = c;
  }
  std::snprintf(out, size, "compile time version %s of module '%.100s' does not match runtime version %s",
                built, module_name, short_text);
  return 1;
}
