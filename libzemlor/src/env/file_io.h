// Files on disk for the model and data formats: suffix classification,
// whole-file reads with gzip/bzip2 decompression, atomic writes, and the
// small text helpers (numbers, names, quoted strings) every format shares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "trace.h"

namespace libzemlor::files {

enum class Format { Unknown, Lp, Mps, Rlp, Rew, Mst, Bas, Prm, Sol, Hnt, Ord, Json };
enum class Compression { None, Gzip, Bzip2 };

struct FileName {
  Format format = Format::Unknown;
  Compression compression = Compression::None;

  bool is_model() const {
    return format == Format::Lp || format == Format::Mps || format == Format::Rlp || format == Format::Rew;
  }
  // LP syntax (.lp, .rlp) rather than MPS (.mps, .rew).
  bool is_lp() const { return format == Format::Lp || format == Format::Rlp; }
  // Written with generated names only (.rlp, .rew).
  bool anonymous() const { return format == Format::Rlp || format == Format::Rew; }
};

// The next line of a text from `pos` on, without its '\n', and `pos` moved
// past it; false at the end of the text.
inline bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
  if (pos >= text.size()) return false;
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  line = text.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

// Classifies by suffix, case-insensitively: "model.mps.gz" is MPS, gzip.
// Only model files may carry a compression suffix.
FileName classify(std::string_view path);

// Reads the whole file, decompressed by its compression. On failure returns
// false with a text naming the file.
bool read_file(const std::string& path, Compression compression, std::string& out, std::string& error);

// Writes `content` (compressed as asked) to a temporary file beside `path`
// and renames it over `path`, so a failed write never leaves a half-written
// file where a good one stood. False with a text on failure.
bool write_file_atomic(const std::string& path, Compression compression, const std::string& content,
                       std::string& error);

// Shortest text that reads back to the same double; +-1e100 and beyond are
// written "inf"/"-inf".
std::string number(double v);
void append_number(std::string& out, double v);

// The same without the infinity words: for coefficients, which can exceed
// 1e100 only as the doubled quadratic terms of an LP objective or QUADOBJ.
void append_exact(std::string& out, double v);

// Parses a whole token as a number: decimal with optional sign, fraction
// and exponent, or inf/infinity (any case, optional sign; read as 1e100).
// NaN, hex forms and trailing garbage are refused. Values are kept exactly,
// so our own files read back unchanged; the add calls treat bounds at or
// beyond 1e100 as infinite and refuse such coefficients.
bool parse_number(std::string_view token, double& out);

// Names written as they are in LP and MPS files: letters, digits and
// _ . # % & ! ? @ ~ | only (no blanks, no operator or quote characters), not
// starting with a digit or dot, not a keyword of either format, unique in
// their namespace, at most 255 bytes. Every other name (and a missing one)
// is written under a generated name ("C3", "R0", ...) plus a directive
// comment that our readers use to restore it; other tools see the
// generated name.
bool safe_name(std::string_view name);

// A quoted string with C-like escapes (\\, \", \xHH for control bytes),
// for names and texts in directives and extension sections.
std::string quote(std::string_view text);
// Reads a quoted string back; false when malformed.
bool unquote(std::string_view token, std::string& out);

// Splits a line into blank-separated tokens; a token that starts with a
// double quote runs to the matching closing quote (escapes honoured).
// False when a quote is unterminated.
bool split_tokens(std::string_view line, std::vector<std::string_view>& tokens);

// The line (from 1) of the first NUL byte of a text file, or 0: a name cut
// there would print as another name.
std::size_t nul_line(std::string_view text);

// The length of the well-formed UTF-8 sequence at s[i] (no overlong form,
// surrogate or code point past U+10FFFF), or 0 when there is none.
std::size_t utf8_length(std::string_view s, std::size_t i);

// "<path>, line <n>: <text>" for parse errors.
std::string at_line(const std::string& path, std::size_t line, const std::string& text);

// Calls made by the file code on behalf of one ZMR call are not recorded in
// the test trace: the trace shows the calls the module made.
class TraceSilence {
 public:
  TraceSilence() : was_(trace::enabled.exchange(false)) {}
  ~TraceSilence() {
    if (was_) trace::enabled.store(true);
  }
  TraceSilence(const TraceSilence&) = delete;
  TraceSilence& operator=(const TraceSilence&) = delete;

 private:
  bool was_;
};

}  // namespace libzemlor::files
