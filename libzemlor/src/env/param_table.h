// The solver parameters: the static table built from tables/params.def and
// the per-environment store of current values, with parameter files.
//
// Everything here is plain C++; the ZMR...param... C calls are thin wrappers
// that turn ParamResult into a return code and an error text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table_ids.h"
#include "zemlor_c.h"

namespace libzemlor {

// The codes the C interface reports; the values are the library's error codes.
inline constexpr int PARAM_OK = 0;
inline constexpr int PARAM_ERROR_NULL_ARGUMENT = ZMR_ERROR_NULL_ARGUMENT;
inline constexpr int PARAM_ERROR_INVALID_ARGUMENT =
    ZMR_ERROR_INVALID_ARGUMENT;  // wrong type, unparsable value
inline constexpr int PARAM_ERROR_UNKNOWN_PARAMETER = ZMR_ERROR_UNKNOWN_PARAMETER;
inline constexpr int PARAM_ERROR_VALUE_OUT_OF_RANGE = ZMR_ERROR_VALUE_OUT_OF_RANGE;
inline constexpr int PARAM_ERROR_FILE_READ = ZMR_ERROR_FILE_READ;
inline constexpr int PARAM_ERROR_FILE_WRITE = ZMR_ERROR_FILE_WRITE;

// Type codes as ZMRgetparamtype reports them.
enum class ParamType : int { Int = 1, Double = 2, String = 3 };

// Flag bits as ZMRgetparamflags reports them.
inline constexpr unsigned PARAM_FLAG_NOT_IN_CHANGE_LIST = 0x10;
// A secret: its value is never written to files, logs or error texts.
inline constexpr unsigned PARAM_FLAG_SECRET = 0x20;

// The library's infinity; doubles at or beyond it are stored as +-1e100.
inline constexpr double PARAM_INFINITY = ZMR_INFINITY;

struct ParamInfo {
  const char* name;  // library spelling, static for the process
  ParamType type;
  // Numeric range and default. Integer parameters hold exact ints here; all
  // three are 0 for string parameters.
  double min;
  double max;
  double def;
  const char* str_default;  // default of a string parameter, "" otherwise
  // The table's own spelling of min, max and default ("1e100", "-1",
  // "1e-4"), so that help texts print the numbers exactly as written.
  const char* min_text;
  const char* max_text;
  const char* def_text;
  unsigned flags;
  // Help texts, lines separated by '\n' (see tables/params.def).
  const char* purpose;
  const char* notes;  // "" when the row has no NOTES section
  int index;          // position in the table (ZMRgetparamname order)
  int help_position;  // row of the help table, -1 when it has no row
  // What an engine makes of a parameter is that engine's own table
  // (tables/params_<engine>.def), read in its folder of solve/.

  bool has_help() const { return help_position >= 0; }
  bool is_secret() const { return (flags & PARAM_FLAG_SECRET) != 0; }
  int int_min() const { return static_cast<int>(min); }
  int int_max() const { return static_cast<int>(max); }
  int int_default() const { return static_cast<int>(def); }
};

// Number of parameters and access by table index; nullptr out of range.
int param_count();
const ParamInfo* param_at(int index);

// Exact name, matched without regard to case; nullptr for an unknown name.
// Never matches patterns.
const ParamInfo* find_param(std::string_view name);

// The parameter the library itself reads: by id, so a typo fails to compile.
const ParamInfo& param_info(ParamId id);

// The help table in its own order; nullptr out of range.
int param_help_count();
const ParamInfo* param_help_row(int position);

// Outcome of a parameter operation: code 0, or an error code with a text
// that never contains the value of a secret parameter.
struct ParamResult {
  int code = PARAM_OK;
  std::string message;

  bool ok() const { return code == PARAM_OK; }
  static ParamResult success() { return {}; }
  static ParamResult error(int code, std::string message) { return ParamResult{code, std::move(message)}; }
};

// The current values of every parameter of one environment. Copyable: a
// model's environment starts as a copy of its creator's values. Copies share
// one store until either writes, so a model made per solve costs a reference
// count, yet a write on one copy never reaches another.
class ParamValues {
 public:
  ParamValues();  // every parameter at its default

  // Typed reads by table entry; an entry of another type reads as 0 or "".
  int get_int(const ParamInfo& info) const;
  double get_double(const ParamInfo& info) const;
  const std::string& get_string(const ParamInfo& info) const;

  // Typed reads by name: unknown name 10007, type mismatch 10003; on
  // failure *out is left untouched. `out` may be nullptr.
  ParamResult get_int(std::string_view name, int* out) const;
  ParamResult get_double(std::string_view name, double* out) const;
  ParamResult get_string(std::string_view name, std::string* out) const;

  // Typed writes. Unknown name 10007, wrong type 10003, outside
  // [min, max] or NaN 10008, a string holding a line break 10003 (it would
  // break the parameter-file format). Doubles at or beyond +-1e100 (IEEE
  // infinity included) are stored as +-1e100 before the range test. A
  // refused write changes nothing. "DEFAULT" is the caller's business.
  ParamResult set_int(std::string_view name, int value);
  ParamResult set_double(std::string_view name, double value);
  ParamResult set_string(std::string_view name, std::string_view value);
  ParamResult set_int(const ParamInfo& info, int value);
  ParamResult set_double(const ParamInfo& info, double value);
  ParamResult set_string(const ParamInfo& info, std::string_view value);

  // The checks of the typed writes without the write: lets a caller with
  // side effects (opening a new LogFile) refuse a value before acting on it.
  static ParamResult check_int(const ParamInfo& info, int value);
  static ParamResult check_double(const ParamInfo& info, double value);
  static ParamResult check_string(const ParamInfo& info, std::string_view value);

  // Sets a parameter from its text form as a parameter file writes it:
  // integers as decimal integers (an integral decimal such as 1e3 too),
  // doubles as decimal numbers or inf/-inf, strings verbatim.
  ParamResult set_from_text(const ParamInfo& info, std::string_view text);

  // The text form of the current value as a parameter file writes it;
  // doubles round-trip exactly.
  std::string value_text(const ParamInfo& info) const;

  bool is_default(const ParamInfo& info) const;
  // Every parameter holds the same value in both.
  bool same_as(const ParamValues& other) const {
    return slots_ == other.slots_ ||
           (slots_->numbers == other.slots_->numbers && slots_->strings == other.slots_->strings);
  }
  void reset();  // every parameter back to its default

 private:
  // One slot per table entry: numeric values in `numbers`, strings in
  // `strings` (both indexed by ParamInfo::index).
  struct Slots {
    std::vector<double> numbers;
    std::vector<std::string> strings;
  };
  // The store for a write: this copy's own, made when it was shared.
  Slots& own();

  std::shared_ptr<const Slots> slots_;
};

// Parameter files: one "name value" pair per line, '#' at the start of a line
// and blank lines ignored, names without regard to case, the value being the
// rest of the line trimmed.
//
// The whole text is parsed and checked before anything is applied, so a
// refused file leaves `values` unchanged. Errors name the source and line:
// unknown name 10007, bad value 10003/10008, missing or unreadable file 10012.
// To validate side effects first (a new LogFile), pass a copy and commit it.
ParamResult read_param_text(std::string_view text, std::string_view source_name, ParamValues& values);
// The name that one line of a parameter file sets, as read_param_text takes
// it (empty for a blank or comment line): whoever must know which parameter
// a line sets asks this, so that no spelling the reader accepts escapes it.
std::string_view param_line_name(std::string_view line);
ParamResult read_param_file(const std::string& path, ParamValues& values);

// One line per non-default parameter in table order, never a secret one,
// after a comment header. Unwritable path 10013.
std::string format_param_file(const ParamValues& values);
ParamResult write_param_file(const std::string& path, const ParamValues& values);

}  // namespace libzemlor
