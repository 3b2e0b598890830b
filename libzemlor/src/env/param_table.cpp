/*
 * Turns the rows of params.def into one fixed table of parameter descriptions and lets callers
 * look rows up by number, id, name or help position. ParamValues keeps the settings in slots
 * indexed by row number, shared between holders until one writes through own(). A call by name
 * resolves the row with find_param; a setter then runs the matching check, and only an accepted
 * value reaches own(). Parameter files go line by line through set_from_text into those same
 * setters, and format_param_file writes out the settings that differ from their defaults, except
 * secrets.
 */
#include "param_table.h"

#include "file_io.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "name_index.h"

namespace libzemlor {
namespace {

// A default is a number for numeric rows and a string literal for string
// rows; the int overload keeps a literal 0 from reading as a null pointer.
struct DefaultValue {
  double number = 0.0;
  const char* text = "";
  constexpr DefaultValue(int v) : number(v) {}
  constexpr DefaultValue(double v) : number(v) {}
  constexpr DefaultValue(const char* s) : text(s) {}
};

struct RawParam {
  const char* name;
  ParamType type;
  double min;
  double max;
  DefaultValue def;
  const char* min_text;
  const char* max_text;
  const char* def_text;
  unsigned flags;
  bool help;
  const char* purpose;
  const char* notes;
};

// Names for the token pasting in ZMR_PARAM: INT in a row becomes type_INT, and NOHELP becomes
// help_NOHELP. A row with a tag that has no constant here does not compile.
constexpr ParamType type_INT = ParamType::Int;
constexpr ParamType type_DBL = ParamType::Double;
constexpr ParamType type_STR = ParamType::String;
constexpr bool help_HELP = true;
constexpr bool help_NOHELP = false;

// The # operator takes an argument before macro expansion, so a bound written as a macro appears
// in messages under that macro's name. For a string row the spelling of df would include the
// quotes, so Table uses the text of its DefaultValue there.
#define ZMR_PARAM(name, type, mn, mx, df, flags, help, purpose, notes) \
  RawParam{#name, type_##type, mn, mx, DefaultValue(df), #mn, #mx, #df, flags, help_##help, purpose, notes},
// A row's position here is its index everywhere: in Table::params, in the slots of ParamValues
// and, through param_info, as the value of its ParamId. Moving a row therefore means keeping
// ParamId in step.
constexpr RawParam raw_params[] = {
#include "params.def"
};

#define ZMR_PARAM_HELP(name) std::string_view(#name),
constexpr std::string_view help_order[] = {
#include "params_help_order.def"
};

constexpr int kParamCount = static_cast<int>(std::size(raw_params));
constexpr int kHelpCount = static_cast<int>(std::size(help_order));

constexpr int raw_index(std::string_view name) {
  for (int i = 0; i < kParamCount; ++i) {
    if (std::string_view(raw_params[i].name) == name) return i;
  }
  return -1;
}

// CaseFoldedIndex keeps the first row of a folded name and drops later ones, so of two names that
// differ only in case one could not be reached through find_param.
constexpr bool names_unique_ignoring_case() {
  for (int i = 0; i < kParamCount; ++i) {
    for (int j = i + 1; j < kParamCount; ++j) {
      if (equal_ignoring_case(raw_params[i].name, raw_params[j].name)) return false;
    }
  }
  return true;
}

// Every help row names a HELP parameter, once; every HELP parameter has a row.
constexpr bool help_order_matches_table() {
  // Equal counts, entries that name HELP rows and no repeated entry together make the match one to
  // one. With HELP rows A, B, C and entries A, B, A the counts agree, and the duplicate test is
  // what fails it.
  int help_rows = 0;
  for (const RawParam& p : raw_params) help_rows += p.help ? 1 : 0;
  if (help_rows != kHelpCount) return false;
  for (int i = 0; i < kHelpCount; ++i) {
    int at = raw_index(help_order[i]);
    if (at < 0 || !raw_params[at].help) return false;
    for (int j = 0; j < i; ++j) {
      if (help_order[j] == help_order[i]) return false;
    }
  }
  return true;
}

// String rows are skipped, as Table drops their bounds. ParamValues::reset stores defaults without
// a check, so this is where a default is held to its range.
constexpr bool defaults_within_range() {
  for (const RawParam& p : raw_params) {
    if (p.type == ParamType::String) continue;
    if (p.min > p.max || p.def.number < p.min || p.def.number > p.max) return false;
  }
  return true;
}

// The one place the number of parameters is written, so that a row added to
// or taken from params.def is a change made on purpose; the tests read the
// number from the library or from the table.
static_assert(kParamCount == 172, "params.def holds 172 rows: a row added or taken away changes this count");
static_assert(kHelpCount == 169, "the help table holds 169 rows");
static_assert(names_unique_ignoring_case(), "parameter names must differ apart from case");
static_assert(help_order_matches_table(), "help order and HELP rows must agree");
static_assert(defaults_within_range(), "every numeric default lies within its range");
static_assert(static_cast<int>(ParamId::Threads) + 1 == static_cast<int>(ParamId::Method),
              "Threads stands just before Method");

constexpr std::size_t kLongestName = longest_name(raw_params);

// help_rows points into params of the same object, so a copy would point back into the original;
// the deleted copy constructor of CaseFoldedIndex rules that out.
struct Table {
  std::array<ParamInfo, kParamCount> params{};
  std::array<const ParamInfo*, kHelpCount> help_rows{};
  CaseFoldedIndex<kParamCount, kLongestName> names{raw_params};

  Table() {
    for (int i = 0; i < kParamCount; ++i) {
      const RawParam& r = raw_params[i];
      const bool is_string = r.type == ParamType::String;
      // The values are positional and must follow the order in ParamInfo. String rows get neutral
      // numbers and empty bound texts. The last two are the row number and the help position,
      // which stays -1 for rows without help.
      params[i] = ParamInfo{
          r.name,
          r.type,
          is_string ? 0.0 : r.min,
          is_string ? 0.0 : r.max,
          is_string ? 0.0 : r.def.number,
          is_string ? r.def.text : "",
          is_string ? "" : r.min_text,
          is_string ? "" : r.max_text,
          is_string ? r.def.text : r.def_text,
          r.flags,
          r.purpose,
          r.notes,
          i,
          -1,
      };
    }
    for (int pos = 0; pos < kHelpCount; ++pos) {
      ParamInfo& info = params[raw_index(help_order[pos])];
      info.help_position = pos;
      help_rows[pos] = &info;
    }
  }
};

const Table& table() {
  static const Table instance;
  return instance;
}

const char* type_word(ParamType type) {
  switch (type) {
    case ParamType::Int:
      return "an integer";
    case ParamType::Double:
      return "a double";
    case ParamType::String:
      return "a string";
  }
  return "an unknown";
}

ParamResult unknown_parameter(std::string_view name) {
  return ParamResult::error(PARAM_ERROR_UNKNOWN_PARAMETER, "Unknown parameter '" + std::string(name) + "'");
}

ParamResult wrong_type(const ParamInfo& info, ParamType asked) {
  return ParamResult::error(PARAM_ERROR_INVALID_ARGUMENT, std::string("Parameter ") + info.name + " is " +
                                                              type_word(info.type) + " parameter, not " +
                                                              type_word(asked) + " one");
}

// Shortest text that reads back to the same double: 0.1 gives 0.1, and 3000000000 gives 3e+09.
// That takes at most 24 characters, so the buffer is large enough.
std::string format_number(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

std::string format_number(int value) { return std::to_string(value); }

// T is double even for an integer parameter when set_from_text refuses a number too large for int,
// so the message can still show it.
template <typename T>
ParamResult out_of_range(const ParamInfo& info, T value) {
  // A secret's value stays out of every text, even a numeric one.
  std::string shown = info.is_secret() ? std::string("The value") : "Value " + format_number(value);
  return ParamResult::error(PARAM_ERROR_VALUE_OUT_OF_RANGE, shown + " is out of range for parameter " +
                                                                info.name + " (minimum " + info.min_text +
                                                                ", maximum " + info.max_text + ")");
}

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// Parses the whole text as a double; a leading '+' is allowed.
bool parse_double(std::string_view text, double* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  double value = 0.0;
  // from_chars takes no '+' and leaves value untouched when it fails. The end pointer is tested
  // before the error code, so "1e999x" is refused as malformed, while "1e999" goes on to strtod
  // and becomes infinity.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Overflow and underflow: strtod gives the saturated value (an
    // infinity, which the library stores as its bound, or a tiny one).
    value = std::strtod(std::string(text).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

int param_count() { return kParamCount; }

const ParamInfo* param_at(int index) {
  if (index < 0 || index >= kParamCount) return nullptr;
  return &table().params[index];
}

// There is no range check: the enumerator's value must be a row number.
const ParamInfo& param_info(ParamId id) { return table().params[static_cast<int>(id)]; }

const ParamInfo* find_param(std::string_view name) {
  const Table& t = table();
  const int at = t.names.find(name);
  return at < 0 ? nullptr : &t.params[at];
}

int param_help_count() { return kHelpCount; }

const ParamInfo* param_help_row(int position) {
  if (position < 0 || position >= kHelpCount) return nullptr;
  return table().help_rows[position];
}

// ---------------------------------------------------------------------------
// ParamValues

ParamValues::ParamValues() { reset(); }

void ParamValues::reset() {
  // Built once and shared by every environment until it writes.
  static const std::shared_ptr<const Slots> defaults = [] {
    auto slots = std::make_shared<Slots>();
    // Both vectors cover every parameter, so a row number indexes either one whatever the type;
    // the one that does not fit the type holds 0.0 or an empty string.
    slots->numbers.resize(kParamCount);
    slots->strings.resize(kParamCount);
    for (const ParamInfo& info : table().params) {
      slots->numbers[info.index] = info.def;
      slots->strings[info.index] = info.str_default;
    }
    return slots;
  }();
  slots_ = defaults;
}

// Gives slots that this object alone holds, copying them first if they are shared. The static in
// reset keeps a reference, so the default slots never count as unshared and are never written. Use
// the returned reference at once: after slots_ is shared again, a write through it would reach the
// other holders too.
ParamValues::Slots& ParamValues::own() {
  if (slots_.use_count() != 1) {
    slots_ = std::make_shared<Slots>(*slots_);
  } else {
    // The last other holder let go with a release: its reads come before
    // the writes on this thread.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return const_cast<Slots&>(*slots_);
}

// A row of another type gives 0 here; the overload by name reports it as an error. Ints are stored
// as doubles, which hold every 32-bit value exactly.
int ParamValues::get_int(const ParamInfo& info) const {
  return info.type == ParamType::Int ? static_cast<int>(slots_->numbers[info.index]) : 0;
}

double ParamValues::get_double(const ParamInfo& info) const {
  return info.type == ParamType::Double ? slots_->numbers[info.index] : 0.0;
}

// The reference points into the slots, so a later set or reset on this object may leave it
// dangling; copy the text to keep it.
const std::string& ParamValues::get_string(const ParamInfo& info) const {
  static const std::string empty;
  return info.type == ParamType::String ? slots_->strings[info.index] : empty;
}

// A null out makes the call a test of name and type alone. On error *out is left as it was.
ParamResult ParamValues::get_int(std::string_view name, int* out) const {
  const ParamInfo* info = find_param(name);
  if (info == nullptr) return unknown_parameter(name);
  if (info->type != ParamType::Int) return wrong_type(*info, ParamType::Int);
  if (out != nullptr) *out = get_int(*info);
  return ParamResult::success();
}

ParamResult ParamValues::get_double(std::string_view name, double* out) const {
  const ParamInfo* info = find_param(name);
  if (info == nullptr) return unknown_parameter(name);
  if (info->type != ParamType::Double) return wrong_type(*info, ParamType::Double);
  if (out != nullptr) *out = get_double(*info);
  return ParamResult::success();
}

ParamResult ParamValues::get_string(std::string_view name, std::string* out) const {
  const ParamInfo* info = find_param(name);
  if (info == nullptr) return unknown_parameter(name);
  if (info->type != ParamType::String) return wrong_type(*info, ParamType::String);
  if (out != nullptr) *out = get_string(*info);
  return ParamResult::success();
}

ParamResult ParamValues::set_int(std::string_view name, int value) {
  const ParamInfo* info = find_param(name);
  if (info == nullptr) return unknown_parameter(name);
  return set_int(*info, value);
}

ParamResult ParamValues::set_double(std::string_view name, double value) {
  const ParamInfo* info = find_param(name);
  if (info == nullptr) return unknown_parameter(name);
  return set_double(*info, value);
}

ParamResult ParamValues::set_string(std::string_view name, std::string_view value) {
  const ParamInfo* info = find_param(name);
  if (info == nullptr) return unknown_parameter(name);
  return set_string(*info, value);
}

namespace {

double clamp_to_infinity(double value) {
  if (value >= PARAM_INFINITY) return PARAM_INFINITY;
  if (value <= -PARAM_INFINITY) return -PARAM_INFINITY;
  return value;
}

}  // namespace

ParamResult ParamValues::check_int(const ParamInfo& info, int value) {
  if (info.type != ParamType::Int) return wrong_type(info, ParamType::Int);
  if (value < info.int_min() || value > info.int_max()) return out_of_range(info, value);
  return ParamResult::success();
}

ParamResult ParamValues::check_double(const ParamInfo& info, double value) {
  if (info.type != ParamType::Double) return wrong_type(info, ParamType::Double);
  // NaN needs its own test: it compares false with both bounds and would pass the range check.
  if (std::isnan(value)) {
    return ParamResult::error(PARAM_ERROR_VALUE_OUT_OF_RANGE,
                              std::string("NaN is not a valid value for parameter ") + info.name);
  }
  // Clamped before the comparison, so an infinity is accepted by a row whose bound is
  // PARAM_INFINITY.
  value = clamp_to_infinity(value);
  if (value < info.min || value > info.max) return out_of_range(info, value);
  return ParamResult::success();
}

ParamResult ParamValues::check_string(const ParamInfo& info, std::string_view value) {
  if (info.type != ParamType::String) return wrong_type(info, ParamType::String);
  // A line break would let a written parameter file read back as other
  // settings, so such values are refused outright.
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    return ParamResult::error(PARAM_ERROR_INVALID_ARGUMENT, std::string("The value of parameter ") +
                                                                info.name + " must not contain a line break");
  }
  return ParamResult::success();
}

ParamResult ParamValues::set_int(const ParamInfo& info, int value) {
  ParamResult r = check_int(info, value);
  // own() comes after the check, so a refused value neither changes a setting nor copies shared
  // slots.
  if (r.ok()) own().numbers[info.index] = value;
  return r;
}

ParamResult ParamValues::set_double(const ParamInfo& info, double value) {
  ParamResult r = check_double(info, value);
  // Clamped again, because check_double worked on its own copy of value.
  if (r.ok()) own().numbers[info.index] = clamp_to_infinity(value);
  return r;
}

ParamResult ParamValues::set_string(const ParamInfo& info, std::string_view value) {
  ParamResult r = check_string(info, value);
  if (r.ok()) own().strings[info.index].assign(value);
  return r;
}

ParamResult ParamValues::set_from_text(const ParamInfo& info, std::string_view text) {
  switch (info.type) {
    case ParamType::String:
      return set_string(info, text);
    case ParamType::Double: {
      double value = 0.0;
      if (!parse_double(trim(text), &value)) {
        return ParamResult::error(PARAM_ERROR_INVALID_ARGUMENT,
                                  std::string("Invalid value for double parameter ") + info.name);
      }
      return set_double(info, value);
    }
    case ParamType::Int: {
      std::string_view t = trim(text);
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      int value = 0;
      // "100" is settled here. "1e3" stops at the 'e' and "3000000000" overflows, so both go on to
      // the double path, where the first becomes 1000 and the second is tested against the bounds
      // as a double.
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
      if (!t.empty() && ec == std::errc() && ptr == t.data() + t.size()) return set_int(info, value);
      // Integral decimals (1e3, 100.0) are accepted; anything beyond
      // the int range is out of range rather than malformed.
      double d = 0.0;
      // "2.5" fails the floor test and an empty text fails in parse_double. An infinity equals its
      // own floor, so it gets past here and meets the range test.
      if (!parse_double(t, &d) || std::isnan(d) || d != std::floor(d)) {
        return ParamResult::error(PARAM_ERROR_INVALID_ARGUMENT,
                                  std::string("Invalid value for integer parameter ") + info.name);
      }
      // The range test must come before the cast, because converting a double outside int's range
      // is undefined behaviour.
      if (d < info.min || d > info.max) return out_of_range(info, d);
      return set_int(info, static_cast<int>(d));
    }
  }
  return ParamResult::error(PARAM_ERROR_INVALID_ARGUMENT, "Invalid parameter type");
}

// Secrets are returned like other values, so a caller that prints or writes the text must look at
// is_secret first, as format_param_file does.
std::string ParamValues::value_text(const ParamInfo& info) const {
  switch (info.type) {
    case ParamType::Int:
      return format_number(get_int(info));
    case ParamType::Double:
      return format_number(get_double(info));
    case ParamType::String:
      return get_string(info);
  }
  return {};
}

// Compares values, not history: a parameter set explicitly to its default counts as default and is
// not written to a file.
bool ParamValues::is_default(const ParamInfo& info) const {
  if (info.type == ParamType::String) return slots_->strings[info.index] == info.str_default;
  return slots_->numbers[info.index] == info.def;
}

// ---------------------------------------------------------------------------
// Parameter files

namespace {

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the sequence length and cp starts as the payload bits of the lead byte. For E2 82 AC
    // they are 3 and 2; the two continuation bytes add six bits each, giving 0x82 and then 0x20AC.
    std::size_t n;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3, cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4, cp = c & 0x07u;
    } else {
      return false;
    }
    // Tested before the loop reads s[i + k], so a sequence cut off at the end is refused without
    // reading past it.
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // Smallest code point that needs n bytes, indexed by n. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Empty for blank and comment lines. Only a space or tab ends the name, so "Method=2" is one name
// with no value.
std::string_view param_line_name(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return {};
  return line.substr(0, line.find_first_of(" \t"));
}

ParamResult read_param_text(std::string_view text, std::string_view source_name, ParamValues& values) {
  // Settings go to a copy that replaces values only after the last line, so an error on any line
  // leaves values unchanged. Lines apply in order, so a repeated name keeps its last setting.
  ParamValues staged = values;
  int line_number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string_view name = param_line_name(line);
    // name starts at the front of the trimmed line, so its size is where the rest begins. Blanks
    // inside the value stay, and so does a '#': in "Method 2 # note" the value is "2 # note".
    const std::string_view value = trim(line.substr(name.size()));

    auto where = [&] {
      return " (file " + std::string(source_name) + ", line " + std::to_string(line_number) + ")";
    };
    // A value that is not text would be taken now and fail every later read.
    if (!valid_utf8(line)) {
      return ParamResult::error(PARAM_ERROR_FILE_READ, "Parameter file line is not valid UTF-8" + where());
    }
    const ParamInfo* info = find_param(name);
    if (info == nullptr) {
      return ParamResult::error(PARAM_ERROR_UNKNOWN_PARAMETER,
                                "Unknown parameter '" + std::string(name) + "'" + where());
    }
    // A name alone is accepted for a string parameter and sets it to empty text.
    if (value.empty() && info->type != ParamType::String) {
      return ParamResult::error(PARAM_ERROR_INVALID_ARGUMENT,
                                std::string("Missing value for parameter ") + info->name + where());
    }
    ParamResult r = staged.set_from_text(*info, value);
    if (!r.ok()) return ParamResult::error(r.code, r.message + where());
  }
  values = std::move(staged);
  return ParamResult::success();
}

ParamResult read_param_file(const std::string& path, ParamValues& values) {
  // The file reader's own limits apply: a device or pipe cannot make it read without end.
  std::string content, error;
  if (!files::read_file(path, files::Compression::None, content, error)) {
    return ParamResult::error(PARAM_ERROR_FILE_READ, error);
  }
  return read_param_text(content, path, values);
}

// Rows come out in table order as name, two blanks and value, the form read_param_text splits.
// Secrets are left out even when set, so reading the file back does not restore them.
std::string format_param_file(const ParamValues& values) {
  std::string out = "# Parameter settings that differ from their defaults\n";
  for (const ParamInfo& info : table().params) {
    if (info.is_secret() || values.is_default(info)) continue;
    out += info.name;
    out += "  ";
    out += values.value_text(info);
    out += '\n';
  }
  return out;
}

ParamResult write_param_file(const std::string& path, const ParamValues& values) {
  // Through a temporary file and a rename, so a failed write never leaves
  // a half-written file where a good one stood.
  std::string error;
  if (!files::write_file_atomic(path, files::Compression::None, format_param_file(values), error)) {
    return ParamResult::error(PARAM_ERROR_FILE_WRITE, error);
  }
  return ParamResult::success();
}

}  // namespace libzemlor
