// LP files: writer and reader.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "file_formats.h"
#include "file_io.h"

namespace libzemlor::files {
namespace {

// Appends text, starting a new line before a term when the line grows long
// (LP expressions may continue on the next line).
struct LineWriter {
  std::string& out;
  // Offset in out where the current line is taken to begin. The constructor sets it to the end of
  // out, so a label written before the LineWriter is not counted.
  std::size_t line_start;

  explicit LineWriter(std::string& o) : out(o), line_start(o.size()) {}
  void term(const std::string& text) {
    // The length is tested before the term is added, so a line may pass 200 by one whole term.
    // Breaks fall only between terms, which keeps a number or a name in one piece.
    if (out.size() - line_start > 200) {
      out += "\n  ";
      // Steps back over the newline and the two blanks just added, so they count towards the new
      // line.
      line_start = out.size() - 3;
    }
    out += text;
  }
  void newline() {
    out += '\n';
    line_start = out.size();
  }
};

std::string term_text(double v, const std::string& name, bool keep_zero) {
  // The sign is always written apart from the magnitude, so terms can simply be strung together:
  // -2.5 and x give " - 2.5 x", while 1 and x give " + x" with the coefficient left out.
  std::string t = v < 0 ? " - " : " + ";
  double a = std::fabs(v);
  if (a != 1.0 || (keep_zero && a == 0.0)) {
    append_number(t, a);
    t += ' ';
  }
  t += name;
  return t;
}

void quad_terms(LineWriter& w, const std::vector<QTerm>& q, double factor,
                const std::vector<std::string>& var) {
  // The bracket itself carries a plus sign, as the reader wants a sign before every term but the
  // first. A negative coefficient keeps its sign inside the bracket.
  w.term(" + [");
  for (std::size_t k = 0; k < q.size(); ++k) {
    const QTerm& t = q[k];
    // The factor must match what follows the bracket: 2 for the objective, where "/ 2" comes after
    // it, and 1 for constraints, which have no divisor. A stored 1.5 on x and y with factor 2
    // gives " [ 3 x * y ]".
    double v = t.val * factor;
    std::string s = v < 0 ? " - " : (k == 0 ? " " : " + ");
    if (std::fabs(v) != 1.0) {
      append_exact(s, std::fabs(v));
      s += ' ';
    }
    s += var[static_cast<std::size_t>(t.row)];
    if (t.row == t.col) {
      // "x^2" without blanks: some readers take no other form of a square.
      s += "^2";
    } else {
      s += " * ";
      s += var[static_cast<std::size_t>(t.col)];
    }
    w.term(s);
  }
  w.term(" ]");
}

const char* sense_text(char s) { return s == '<' ? "<=" : s == '>' ? ">=" : "="; }

// `def_ub`: the upper bound a reader assumes when none is written.
void bound_line(std::string& out, const std::string& name, double lb, double ub, double def_ub) {
  out += ' ';
  // The order of the cases matters: a free variable must be caught before the one-sided form
  // below, which would write its infinite lower bound as a number.
  if (lb <= -kInfinity && ub >= kInfinity) {
    out += name;
    out += " free\n";
    return;
  }
  if (lb == ub) {
    out += name;
    out += " = ";
    append_number(out, lb);
    out += '\n';
    return;
  }
  // The upper bound may be left out only if the reader will assume infinity. For a binary, def_ub
  // is 1, so the line goes on to the two-sided form and names the upper bound.
  if (ub >= kInfinity && def_ub >= kInfinity) {
    out += name;
    out += " >= ";
    append_number(out, lb);
    out += '\n';
    return;
  }
  // Both ends are written, even when the lower one is the default: lb 0 and ub 4 give " 0 <= x <=
  // 4".
  append_number(out, lb);
  out += " <= ";
  out += name;
  out += " <= ";
  append_number(out, ub);
  out += '\n';
}

// The comment lines first: the writer, the model's name and the names the
// writer had to change.
void write_header(std::string& out, const Model& m, const WriteNames& names, bool anonymous) {
  out += "\\ LP format - written by the zemlor library\n";
  if (!anonymous && !m.model_name.empty()) out += "\\" + model_directive(m);
  const std::string& d = names.directives;
  std::size_t pos = 0;
  // Steps from newline to newline and puts a backslash before each directive, so every directive
  // in the text has to end with a newline.
  while (pos < d.size()) {
    std::size_t end = d.find('\n', pos);
    out += '\\';
    out.append(d, pos, end - pos + 1);
    pos = end + 1;
  }
}

// The sense and the objective, its quadratic part written doubled over 2.
void write_objective(std::string& out, const Model& m, const WriteNames& names, int nv) {
  const auto& var = names.var;
  out += m.model_sense == -1 ? "Maximize\n" : "Minimize\n";
  out += ' ';
  out += names.objective;
  out += ':';
  LineWriter w(out);
  for (int j = 0; j < nv; ++j) {
    w.term(term_text(m.obj[static_cast<std::size_t>(j)], var[static_cast<std::size_t>(j)], true));
  }
  if (!m.q.empty()) {
    // The doubled coefficients and the "/ 2" belong together. A stored 1.5 on x squared is written
    // "[ 3 x^2 ] / 2", and quad() divides 3 by 2 to get 1.5 back.
    quad_terms(w, m.q, 2.0, var);
    w.term(" / 2");
  }
  // The constant stands as a bare number among the terms, which expression() adds up apart from
  // the coefficients.
  if (m.obj_con != 0.0) {
    std::string c = m.obj_con < 0 ? " - " : " + ";
    append_number(c, std::fabs(m.obj_con));
    w.term(c);
  }
  w.newline();
}

// A free row's lines, as comments that our reader takes for text: other
// readers take no infinite right-hand side, and drop a row that bounds
// nothing when they take it.
void comment_out(std::string& out, std::size_t from) {
  // The row is already in out and may span several lines when LineWriter broke it. Each of those
  // lines gets its own "\\@row" mark, or the reader would take a continuation for an ordinary
  // statement.
  std::string text = out.substr(from);
  out.resize(from);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    out += "\\@row";
    out.append(text, pos, end - pos + 1);
    pos = end + 1;
  }
}

void write_rows(std::string& out, const Model& m, const WriteNames& names, int nv, int nc) {
  const auto& var = names.var;
  for (int r = 0; r < nc; ++r) {
    const StoredRow& row = m.rows[static_cast<std::size_t>(r)];
    // Kept so that comment_out can find the whole row again, label included.
    const std::size_t start = out.size();
    out += ' ';
    out += names.row[static_cast<std::size_t>(r)];
    out += ':';
    LineWriter w(out);
    for (std::size_t k = 0; k < row.ind.size(); ++k) {
      w.term(term_text(row.val[k], var[static_cast<std::size_t>(row.ind[k])], false));
    }
    // An empty row still needs a left-hand side; "0 >= 1" alone would
    // read as the start of a range.
    if (row.ind.empty()) w.term(nv > 0 ? " 0 " + var[0] : " 0 + 0");
    std::string tail = " ";
    tail += sense_text(m.sense[static_cast<std::size_t>(r)]);
    tail += ' ';
    append_number(tail, m.rhs[static_cast<std::size_t>(r)]);
    w.term(tail);
    w.newline();
    // This must follow newline(), because comment_out looks for a newline at the end of each line
    // it marks.
    if (free_row(m.sense[static_cast<std::size_t>(r)], m.rhs[static_cast<std::size_t>(r)]))
      comment_out(out, start);
  }
}

void write_qconstrs(std::string& out, const Model& m, const WriteNames& names, int nq) {
  const auto& var = names.var;
  for (int k = 0; k < nq; ++k) {
    const QConstr& qc = m.qconstrs[static_cast<std::size_t>(k)];
    out += ' ';
    out += names.qrow[static_cast<std::size_t>(k)];
    out += ':';
    LineWriter w(out);
    for (std::size_t t = 0; t < qc.lind.size(); ++t) {
      w.term(term_text(qc.lval[t], var[static_cast<std::size_t>(qc.lind[t])], false));
    }
    // Factor 1 and no divisor: quad() refuses a "/" after the bracket of a constraint.
    quad_terms(w, qc.q, 1.0, var);
    std::string tail = " ";
    tail += sense_text(qc.sense);
    tail += ' ';
    append_number(tail, qc.rhs);
    w.term(tail);
    w.newline();
  }
}

// Only the bounds a reader would not assume: [0, inf), or [0, 1] for a
// binary variable.
void write_bounds(std::string& out, const Model& m, const std::vector<std::string>& var, int nv) {
  out += "Bounds\n";
  for (int j = 0; j < nv; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    const bool binary = m.vtype[i] == 'B';
    const double def_ub = binary ? 1.0 : kInfinity;
    // A binary is written with the bounds it solves on: other readers take
    // wider bounds under Binaries as a general integer's, and refuse
    // fractional ones.
    const auto [lb, ub] = binary ? binary_file_bounds(m.lb[i], m.ub[i]) : std::make_pair(m.lb[i], m.ub[i]);
    // A continuous variable on [0, inf) and a binary on [0, 1] get no line. A binary fixed at 1
    // does, as "x = 1", since the reader would otherwise give it [0, 1].
    if (lb == 0.0 && ub == def_ub) continue;
    bound_line(out, var[i], lb, ub, def_ub);
  }
}

// A section listing the variables whose type passes pred, written only
// when there is one.
template <class Pred>
void write_type_list(std::string& out, const Model& m, const std::vector<std::string>& var, int nv,
                     const char* header, Pred pred) {
  bool any = false;
  std::size_t line_start = out.size();
  for (int j = 0; j < nv; ++j) {
    if (!pred(m.vtype[static_cast<std::size_t>(j)])) continue;
    // The header waits for the first match, so an empty section leaves no trace. It brings its own
    // newline, hence the new line_start.
    if (!any) {
      out += header;
      line_start = out.size();
      any = true;
    }
    if (out.size() - line_start > 200) {
      out += '\n';
      line_start = out.size();
    }
    out += ' ';
    out += var[static_cast<std::size_t>(j)];
  }
  if (any) out += '\n';
}

void write_types(std::string& out, const Model& m, const std::vector<std::string>& var, int nv) {
  // A semi-integer variable ('N') is listed both as general and as
  // semi-continuous.
  write_type_list(out, m, var, nv, "Generals\n", [](char t) { return t == 'I' || t == 'N'; });
  write_type_list(out, m, var, nv, "Binaries\n", [](char t) { return t == 'B'; });
  write_type_list(out, m, var, nv, "Semi-Continuous\n", [](char t) { return t == 'S' || t == 'N'; });
}

void write_sos(std::string& out, const Model& m, const std::vector<std::string>& var, int ns) {
  if (ns == 0) return;
  out += "SOS\n";
  for (int k = 0; k < ns; ++k) {
    const SOS& s = m.sos[static_cast<std::size_t>(k)];
    out += ' ';
    // Sets are written under a name made from their index, and the "S1::" or "S2::" after it tells
    // the reader which kind follows.
    out += generated_name("SOS", static_cast<std::size_t>(k));
    out += s.type == 1 ? ": S1::" : ": S2::";
    LineWriter w(out);
    for (std::size_t t = 0; t < s.ind.size(); ++t) {
      std::string item = " " + var[static_cast<std::size_t>(s.ind[t])] + ":";
      append_number(item, s.weight[t]);
      w.term(item);
    }
    w.newline();
  }
}

}  // namespace

std::string write_lp(const Model& m, bool anonymous) {
  WriteNames names(m, anonymous);
  // These counts cover the objects in place since the last update, which is why write_model_file
  // updates the model before it calls here.
  const int nv = m.st(Kind::Var).updated;
  const int nc = m.st(Kind::Constr).updated;
  const int nq = m.st(Kind::QConstr).updated;
  const int ns = m.st(Kind::SOS).updated;
  const int ng = m.st(Kind::GenConstr).updated;
  std::string out;
  // Only a guess at the size, to save regrowing the string; a wrong one costs time and not
  // correctness.
  out.reserve(static_cast<std::size_t>(nv) * 24 + static_cast<std::size_t>(m.num_nz()) * 16 + 256);
  write_header(out, m, names, anonymous);
  // The objective has to be the first section, as open_section refuses a file that starts with
  // another. It also lists every variable in order, which fixes their numbering when the file is
  // read back.
  write_objective(out, m, names, nv);
  out += "Subject To\n";
  write_rows(out, m, names, nv, nc);
  write_qconstrs(out, m, names, nq);
  write_bounds(out, m, names.var, nv);
  write_types(out, m, names.var, nv);
  write_sos(out, m, names.var, ns);
  format_extensions(out, m, ng, names.gen, names.var, anonymous, {"GenConstrs", "PWLObj", "MultiObj"});
  out += "End\n";
  return out;
}

// ---- reader ----

namespace {

// None has two uses: the state before the first section opens, and the answer "not a keyword" of
// the functions that look for one.
enum class Section {
  None,
  Objective,
  Constraints,
  Bounds,
  Generals,
  Binaries,
  Semis,
  SOS,
  GenConstrs,
  PwlObj,
  MultiObj,
  End
};

enum class Tok { Num, Name, Op };

// text is a view into the file's text and not a copy, so tokens are good only while that text
// lives. num has a meaning for Tok::Num alone.
struct Token {
  Tok kind;
  std::string_view text;
  double num = 0.0;
  std::size_t line;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// strchr also finds the closing zero of its string, so a NUL character has to be ruled out by
// hand.
bool is_op_char(char c) { return std::strchr("+-*^/[]:<>=", c) != nullptr && c != '\0'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only w is folded to lower case, so k must already be given in lower case.
bool word_is(std::string_view w, std::string_view k) {
  if (w.size() != k.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (lower(w[i]) != k[i]) return false;
  }
  return true;
}

// The section a one-word keyword opens, or None.
Section section_word(std::string_view w) {
  static const std::pair<const char*, Section> kWords[] = {
      {"minimize", Section::Objective},
      {"minimise", Section::Objective},
      {"minimum", Section::Objective},
      {"min", Section::Objective},
      {"maximize", Section::Objective},
      {"maximise", Section::Objective},
      {"maximum", Section::Objective},
      {"max", Section::Objective},
      {"st", Section::Constraints},
      {"s.t.", Section::Constraints},
      {"st.", Section::Constraints},
      {"bounds", Section::Bounds},
      {"bound", Section::Bounds},
      {"generals", Section::Generals},
      {"general", Section::Generals},
      {"gen", Section::Generals},
      {"integers", Section::Generals},
      {"integer", Section::Generals},
      {"binaries", Section::Binaries},
      {"binary", Section::Binaries},
      {"bin", Section::Binaries},
      {"semi-continuous", Section::Semis},
      {"semis", Section::Semis},
      {"semi", Section::Semis},
      {"sos", Section::SOS},
      {"genconstrs", Section::GenConstrs},
      {"pwlobj", Section::PwlObj},
      {"multiobj", Section::MultiObj},
      {"end", Section::End},
  };
  for (const auto& [k, s] : kWords) {
    if (word_is(w, k)) return s;
  }
  return Section::None;
}

// The objective sense of a Minimize/Maximize keyword: "max..." has an 'a'.
int sense_of(std::string_view keyword) { return keyword.size() > 1 && lower(keyword[1]) == 'a' ? -1 : 1; }

// The lines of these sections are kept whole instead of being cut into tokens by lex, since they
// may hold quoted texts.
bool is_extension(Section s) {
  return s == Section::GenConstrs || s == Section::PwlObj || s == Section::MultiObj;
}

// The section a line starts, and the offset of the text after the keyword
// (for the extension sections, whose lines are not tokenised).
Section section_of(std::string_view line, std::size_t& rest) {
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  std::size_t j = i;
  while (j < line.size() && !is_space(line[j]) && line[j] != ':') ++j;
  // A first word that runs into a colon, as in "max: ...", is a name and opens nothing.
  if (j < line.size() && line[j] == ':') return Section::None;  // a label
  std::string_view w = line.substr(i, j - i);
  // Set even when no section is found; callers use it only after a result other than None.
  rest = j;
  Section s = section_word(w);
  if (s != Section::None) return s;
  // Two-word headers: "subject to", "such that".
  if (word_is(w, "subject") || word_is(w, "such")) {
    // Any run of blanks may stand between the two words, but both must be on this line. rest then
    // points behind the second one.
    std::size_t a = j;
    while (a < line.size() && is_space(line[a])) ++a;
    std::size_t b = a;
    while (b < line.size() && !is_space(line[b])) ++b;
    std::string_view second = line.substr(a, b - a);
    if ((word_is(w, "subject") && word_is(second, "to")) || (word_is(w, "such") && word_is(second, "that"))) {
      rest = b;
      return Section::Constraints;
    }
  }
  return Section::None;
}

// The first backslash outside a quoted text.
std::size_t comment_start(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Inside quotes a backslash takes the next character with it, so an escaped quote does not end
    // the text. Only a backslash after the closing quote starts a comment.
    if (quoted && line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '\\') {
      return i;
    }
  }
  return std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_number(std::string_view text, std::size_t i) {
  // A dot counts only with a digit behind it: ".5" is a number, while ".x" goes on to be read as a
  // name.
  return is_digit(text[i]) || (text[i] == '.' && i + 1 < text.size() && is_digit(text[i + 1]));
}

// The end of the number that starts at i: digits, a fraction, and an
// exponent when digits follow its mark.
std::size_t number_end(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  while (i < n && is_digit(text[i])) ++i;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i;
  }
  // Fortran writers mark the exponent with 'D' ("1.0D3").
  if (i < n && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    // Looks ahead with k and moves i only when a digit follows. "2e3" is one number, but in "2ex"
    // the number ends after 2 and "ex" is left for the next token, a variable with coefficient 2.
    std::size_t k = i + 1;
    if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < n && is_digit(text[k])) {
      while (k < n && is_digit(text[k])) ++k;
      i = k;
    }
  }
  return i;
}

// The length of the operator at i: two characters for "<=", ">=", "=<",
// "=>" and "->".
std::size_t operator_length(std::string_view text, std::size_t i) {
  // The last character has no partner, and reading one would go past the end of the text.
  if (i + 1 >= text.size()) return 1;
  const char c = text[i], d = text[i + 1];
  const bool pair = (c == '<' && d == '=') || (c == '>' && d == '=') ||
                    (c == '=' && (d == '<' || d == '>')) || (c == '-' && d == '>');
  return pair ? 2 : 1;
}

// Digits and dots may occur inside a name, but an operator character ends it. lex calls this only
// on a character that is neither blank nor operator, so at least one character is consumed and its
// loop moves on.
std::size_t name_end(std::string_view text, std::size_t i) {
  while (i < text.size() && !is_space(text[i]) && !is_op_char(text[i])) ++i;
  return i;
}

bool lex(std::string_view text, std::size_t line, std::vector<Token>& out, std::string& error) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
    } else if (starts_number(text, i)) {
      const std::size_t end = number_end(text, i);
      Token t{Tok::Num, text.substr(i, end - i), 0.0, line};
      // On failure the tokens found before the bad number stay in out. statement_line relies on
      // them, since a keyword among them may hand the rest of the line to a section that is not
      // tokenised.
      if (!parse_number(t.text, t.num)) {
        error = "invalid number '" + std::string(t.text) + "'";
        return false;
      }
      out.push_back(t);
      i = end;
    } else if (is_op_char(text[i])) {
      const std::size_t len = operator_length(text, i);
      out.push_back(Token{Tok::Op, text.substr(i, len), 0.0, line});
      i += len;
    } else {
      const std::size_t end = name_end(text, i);
      out.push_back(Token{Tok::Name, text.substr(i, end - i), 0.0, line});
      i = end;
    }
  }
  return true;
}

// The section that the keyword at t[k] opens, wherever it stands on its
// line (sections and statements may share lines), or None; a keyword
// followed by ':' is a label. `used`: the tokens the keyword spans.
Section keyword_at(const std::vector<Token>& t, std::size_t k, std::size_t& used) {
  auto op = [&](std::size_t i, std::string_view s) {
    return i < t.size() && t[i].kind == Tok::Op && t[i].text == s;
  };
  auto name = [&](std::size_t i, std::string_view w) {
    return i < t.size() && t[i].kind == Tok::Name && word_is(t[i].text, w);
  };
  // The quick test below knows the keywords only by first letter and by a length of at most 15,
  // that of "semi-continuous". A keyword added to section_word with another first letter or more
  // characters needs this test widened, or it goes unseen here.
  const std::string_view w = t[k].text;
  // Most names are no keyword: every keyword starts with one of these.
  if (t[k].kind != Tok::Name || w.size() > 15 || std::strchr("bBeEgGiImMpPsS", w[0]) == nullptr ||
      op(k + 1, ":")) {
    return Section::None;
  }
  // Set before the lookup, so it is also 1 when the name turns out to be no keyword. The early
  // return above leaves it untouched.
  used = 1;
  if ((word_is(w, "subject") && name(k + 1, "to")) || (word_is(w, "such") && name(k + 1, "that"))) {
    used = 2;
    return Section::Constraints;
  }
  // '-' is an operator to the lexer: "semi-continuous" comes as three tokens.
  if (word_is(w, "semi") && op(k + 1, "-") && name(k + 2, "continuous")) {
    used = 3;
    return Section::Semis;
  }
  // A lone "semi" reaches this point when "-continuous" does not follow, and is a keyword of its
  // own.
  return section_word(w);
}

struct Parser {
  // The parser walks the tokens of one section; pos is the next one to read. Methods that return
  // bool leave the reason in error, and pos near the place where they gave up, which line() turns
  // into a line number.
  const std::vector<Token>& t;
  FileModel& fm;
  std::string& error;
  std::size_t pos = 0;

  bool done() const { return pos >= t.size(); }
  // Gives null past the end, so each look ahead must be tested before use.
  const Token* peek(std::size_t ahead = 0) const {
    return pos + ahead < t.size() ? &t[pos + ahead] : nullptr;
  }
  bool is_op(std::string_view s, std::size_t ahead = 0) const {
    const Token* k = peek(ahead);
    return k != nullptr && k->kind == Tok::Op && k->text == s;
  }
  // At the end of the tokens the last one's line is reported, since that is where something was
  // missed.
  std::size_t line() const { return done() ? (t.empty() ? 0 : t.back().line) : t[pos].line; }
  bool fail(const std::string& text) {
    error = text;
    return false;
  }
  bool is_sense(std::size_t ahead = 0) const {
    const Token* k = peek(ahead);
    return k != nullptr && k->kind == Tok::Op &&
           (k->text == "<=" || k->text == ">=" || k->text == "=" || k->text == "<" || k->text == ">" ||
            k->text == "=<" || k->text == "=>");
  }
  char take_sense() {
    // Call only when is_sense() holds. The seven spellings come down to three characters, and "<"
    // means the same as "<=".
    std::string_view s = t[pos++].text;
    return s[0] == '<' || s == "=<" ? '<' : s[0] == '>' || s == "=>" ? '>' : '=';
  }
  // Keeps "inf" and "infinity", in upper or lower case, from being taken for a variable in
  // expressions and bounds.
  bool is_inf_name(const Token* k) const {
    return k != nullptr && k->kind == Tok::Name && (word_is(k->text, "inf") || word_is(k->text, "infinity"));
  }
  // A signed number or infinity.
  bool value(double& v) {
    // The sign is a token of its own, so "-5" and "- 5" read alike. Only one sign is taken, and it
    // stays consumed if no number follows; a caller that is just trying must put pos back itself.
    double sign = 1.0;
    if (is_op("+") || is_op("-")) {
      sign = is_op("-") ? -1.0 : 1.0;
      ++pos;
    }
    const Token* k = peek();
    if (k != nullptr && k->kind == Tok::Num) {
      v = sign * k->num;
      ++pos;
      return true;
    }
    if (is_inf_name(k)) {
      v = sign * kInfinity;
      ++pos;
      return true;
    }
    return fail("expected a number");
  }
  // "name :" at the current position.
  bool label(std::string& out) {
    const Token* k = peek();
    // Two tokens are needed to tell a label from a variable. Without the colon nothing is consumed
    // and out keeps its value.
    if (k != nullptr && k->kind == Tok::Name && is_op(":", 1)) {
      out = std::string(k->text);
      pos += 2;
      return true;
    }
    return false;
  }
  // One "[ ... ]" block of quadratic terms, optionally "/ d".
  bool quad(std::vector<QTerm>& q, double sign, bool allow_div) {
    ++pos;  // '['
    // q may already hold terms of an earlier bracket; the divisor at the end must reach only those
    // added from here on.
    std::size_t first = q.size();
    bool first_term = true;
    while (!is_op("]")) {
      if (done()) return fail("missing ']'");
      double s = 1.0;
      if (is_op("+") || is_op("-")) {
        s = is_op("-") ? -1.0 : 1.0;
        ++pos;
      } else if (!first_term) {
        return fail("expected '+' or '-' between quadratic terms");
      }
      first_term = false;
      double coef = 1.0;
      if (peek() != nullptr && peek()->kind == Tok::Num) coef = t[pos++].num;
      const Token* a = peek();
      if (a == nullptr || a->kind != Tok::Name) return fail("expected a variable in a quadratic term");
      ++pos;
      int i = fm.var(a->text, a->line);
      // Stays equal to i for a square; the two product forms below replace it with the second
      // variable.
      int j = i;
      if (is_op("^")) {
        ++pos;
        if (peek() == nullptr || peek()->kind != Tok::Num || peek()->num != 2.0) {
          return fail("only squares ('^ 2') are allowed");
        }
        ++pos;
      } else if (is_op("*")) {
        ++pos;
        const Token* b = peek();
        if (b == nullptr || b->kind != Tok::Name) return fail("expected a variable after '*'");
        ++pos;
        j = fm.var(b->text, b->line);
      } else if (peek() != nullptr && peek()->kind == Tok::Name && !is_inf_name(peek())) {
        // "x y": a product written without '*', as some writers do.
        const Token* b = peek();
        ++pos;
        j = fm.var(b->text, b->line);
      } else {
        return fail("expected '^ 2', '* variable' or a variable in a quadratic term");
      }
      // Combines the sign before the bracket, the sign of the term and its number: "- [ 2 x * y ]"
      // stores -2.
      q.push_back(QTerm{i, j, sign * s * coef});
    }
    ++pos;  // ']'
    if (is_op("/")) {
      // Only the objective allows a divisor, in keeping with the way the writer halves it there
      // and nowhere else.
      if (!allow_div) return fail("unexpected '/'");
      ++pos;
      const Token* d = peek();
      if (d == nullptr || d->kind != Tok::Num || d->num == 0.0) return fail("expected a divisor");
      ++pos;
      for (std::size_t k = first; k < q.size(); ++k) q[k].val /= d->num;
    }
    return true;
  }
  // A linear (and quadratic) expression up to a sense or the end.
  bool expression(std::vector<int>& ind, std::vector<double>& val, std::vector<QTerm>* q, double& constant,
                  bool objective, bool& saw_bracket) {
    // The first term may go without a sign; later ones must have one. Stops in front of a sense,
    // "->" or the next label, and leaves it to the caller to judge whether that is a proper end.
    bool first = true;
    while (!done() && !is_sense() && !is_op("->")) {
      // A label starts the next item in sections that hold several.
      if (!objective && peek()->kind == Tok::Name && is_op(":", 1)) break;
      double sign = 1.0;
      bool had_sign = false;
      while (is_op("+") || is_op("-")) {
        // Signs may pile up and each minus flips the result, so "- - x" is plus x.
        if (is_op("-")) sign = -sign;
        had_sign = true;
        ++pos;
      }
      // Without this, two terms with a forgotten sign between them would pass as a sum.
      if (!first && !had_sign) return fail("expected '+' or '-' before a term");
      first = false;
      if (is_op("[")) {
        if (q == nullptr) return fail("quadratic terms are not allowed here");
        // Noted apart from the terms, so an expression with an empty bracket still counts as
        // quadratic.
        saw_bracket = true;
        if (!quad(*q, sign, objective)) return false;
        continue;
      }
      const Token* k = peek();
      if (k == nullptr) return fail("expression ends after a sign");
      if (k->kind == Tok::Num) {
        double coef = k->num;
        ++pos;
        const Token* v = peek();
        // A number is a coefficient only if a variable follows. A name with a colon behind it is
        // the label of the next statement, and the number before it is then a constant.
        if (v != nullptr && v->kind == Tok::Name && !is_op(":", 1) && !is_inf_name(v)) {
          ++pos;
          ind.push_back(fm.var(v->text, v->line));
          val.push_back(sign * coef);
        } else if (v != nullptr && v->kind == Tok::Op && v->text == "[") {
          if (q == nullptr) return fail("quadratic terms are not allowed here");
          saw_bracket = true;
          // "2 [ ... ]": a factor in front of a bracket.
          std::size_t before = q->size();
          if (!quad(*q, sign, objective)) return false;
          // Applied after quad() has dealt with any divisor, and only to the new terms: "2 [ 3 x^2
          // ] / 2" gives 1.5 and then 3.
          for (std::size_t i = before; i < q->size(); ++i) (*q)[i].val *= coef;
        } else {
          // Constants are summed here; the caller moves them to the right-hand side or into the
          // objective constant.
          constant += sign * coef;
        }
        continue;
      }
      if (k->kind == Tok::Name) {
        if (is_inf_name(k)) return fail("infinite term in an expression");
        ++pos;
        ind.push_back(fm.var(k->text, k->line));
        val.push_back(sign);
        continue;
      }
      return fail("unexpected '" + std::string(k->text) + "'");
    }
    return true;
  }

  bool objective(int sense) {
    fm.sense = sense;
    std::string name;
    // The objective may have a label, which is consumed so that it is not read as a term; the name
    // is not kept.
    label(name);
    std::vector<int> ind;
    std::vector<double> val;
    double constant = 0.0;
    bool bracket = false;
    if (!expression(ind, val, &fm.q, constant, true, bracket)) return false;
    if (!done()) return fail("unexpected '" + std::string(peek()->text) + "' in the objective");
    // Adds rather than assigns, since expression() does not merge repeated variables: "x + 2 x"
    // must end up as 3.
    for (std::size_t k = 0; k < ind.size(); ++k) fm.vars[static_cast<std::size_t>(ind[k])].obj += val[k];
    fm.obj_con += constant;
    return true;
  }

  bool constraint() {
    // Taken before anything is consumed, so that messages about a row spread over several lines
    // can point at its start.
    std::size_t line0 = line();
    std::string name;
    label(name);
    // "lower <= expr <= upper" (a range row).
    bool ranged = false;
    double lower = 0.0;
    char lower_sense = '<';
    {
      std::size_t save = pos;
      double v;
      std::string saved_error = error;
      // Tries "number sense" first. For "3 <= x + y <= 9" it holds and the row is a range; for "3
      // x <= 9" no sense follows the 3, so the attempt is undone and the 3 becomes a coefficient.
      if ((peek() != nullptr &&
           (peek()->kind == Tok::Num || is_inf_name(peek()) || is_op("-") || is_op("+"))) &&
          value(v) && is_sense()) {
        ranged = true;
        lower = v;
        lower_sense = take_sense();
      } else {
        // value() may have consumed a sign and set an error, as with "- x + y >= 1", so both are
        // put back.
        pos = save;
        error = saved_error;
      }
    }
    std::vector<int> ind;
    std::vector<double> val;
    std::vector<QTerm> q;
    double constant = 0.0;
    bool bracket = false;
    if (!expression(ind, val, &q, constant, false, bracket)) return false;
    if (!is_sense()) return fail("expected a sense ('<=', '>=' or '=')");
    char sense = take_sense();
    double rhs;
    if (!value(rhs)) return false;
    if (!ranged && is_op("->")) {
      // Indicator "b = 1 -> constraint".
      ++pos;
      // The part before "->" was parsed as an ordinary row, so its shape is checked afterwards:
      // one variable with coefficient 1, the sense '=' and a right-hand side of 0 or 1.
      if (ind.size() != 1 || val[0] != 1.0 || sense != '=' || !q.empty() || constant != 0.0 ||
          (rhs != 0.0 && rhs != 1.0)) {
        return fail("an indicator condition is 'binary = 0' or 'binary = 1'");
      }
      FileGenConstr g;
      g.ident = name;
      g.line = line0;
      g.gc.type = ZMR_GENCONSTR_INDICATOR;
      g.gc.x = ind[0];
      g.gc.binval = static_cast<int>(rhs);
      double c2 = 0.0;
      bool b2 = false;
      // With null for the quadratic terms, expression() refuses a bracket after the arrow.
      if (!expression(g.gc.vars, g.gc.coefs, nullptr, c2, false, b2)) return false;
      if (!is_sense()) return fail("expected a sense in the indicator constraint");
      g.gc.sense = take_sense();
      if (!value(g.gc.constant)) return false;
      // Moves the constant to the right: "b = 1 -> x + 2 <= 5" is stored as x <= 3.
      g.gc.constant -= c2;
      fm.genconstrs.push_back(std::move(g));
      return true;
    }
    // The same move for plain rows, quadratic rows and the second number of a range; the first
    // number of a range follows below.
    rhs -= constant;
    if (ranged) {
      if (bracket) return fail("a quadratic constraint cannot be ranged");
      // Both senses must point the same way for the two numbers to enclose the expression.
      // Equality is ruled out since it has no second side.
      if (lower_sense != sense || sense == '=') return fail("a range needs two senses of the same direction");
      FileRow r;
      r.ident = name;
      r.ind = std::move(ind);
      r.val = std::move(val);
      r.line = line0;
      r.range = true;
      lower -= constant;
      // With '<' the first number is the lower end, with '>' the upper one. "9 >= x + 1 >= 2"
      // gives lower = 8 and rhs = 1 after the constant is moved, stored as 1 to 8.
      if (sense == '<') {
        r.lower = lower;
        r.upper = rhs;
      } else {
        r.lower = rhs;
        r.upper = lower;
      }
      // Values beyond the library's infinity are brought back to exactly that value.
      if (r.lower <= -kInfinity) r.lower = -kInfinity;
      if (r.upper >= kInfinity) r.upper = kInfinity;
      fm.rows.push_back(std::move(r));
      return true;
    }
    // Tests the bracket and not q, so the way a row is written decides its kind even if the
    // bracket is empty.
    if (bracket) {
      FileQConstr qc;
      qc.ident = name;
      qc.lind = std::move(ind);
      qc.lval = std::move(val);
      qc.q = std::move(q);
      qc.sense = sense;
      qc.rhs = rhs;
      qc.line = line0;
      fm.qconstrs.push_back(std::move(qc));
      return true;
    }
    FileRow r;
    r.ident = name;
    r.ind = std::move(ind);
    r.val = std::move(val);
    r.sense = sense;
    r.rhs = rhs;
    r.line = line0;
    fm.rows.push_back(std::move(r));
    return true;
  }

  bool constraints() {
    // Rows need no separator: each ends after its right-hand side, or after the constraint behind
    // "->", and the next begins there, so several may share a line. constraint() consumes tokens
    // or fails, so the loop ends.
    while (!done()) {
      if (!constraint()) return false;
    }
    return true;
  }

  void set_lb(int j, double v) {
    FileVar& x = fm.vars[static_cast<std::size_t>(j)];
    x.lb = v;
    // Tells a bound given in the file from a default of the same value; default_binary_bounds
    // depends on it.
    x.lb_set = true;
  }
  void set_ub(int j, double v) {
    FileVar& x = fm.vars[static_cast<std::size_t>(j)];
    x.ub = v;
    x.ub_set = true;
  }
  void apply(int j, char sense, double v, bool var_on_left) {
    if (sense == '=') {
      set_lb(j, v);
      // The comparison below covers both ways of writing a bound. "x <= 4" and "4 >= x" set the
      // upper bound, "x >= 4" and "4 <= x" the lower one.
      set_ub(j, v);
    } else if ((sense == '<') == var_on_left) {
      set_ub(j, v);
    } else {
      set_lb(j, v);
    }
  }

  bool bounds() {
    while (!done()) {
      const Token* k = peek();
      // A line that starts with a variable is "x sense number" or "x free"; otherwise it must
      // start with a number or infinity. Bounds given later replace earlier ones.
      if (k->kind == Tok::Name && !is_inf_name(k)) {
        ++pos;
        int j = fm.var(k->text, k->line);
        const Token* f = peek();
        if (f != nullptr && f->kind == Tok::Name && word_is(f->text, "free")) {
          ++pos;
          set_lb(j, -kInfinity);
          set_ub(j, kInfinity);
          continue;
        }
        if (!is_sense()) return fail("expected a sense or 'free' after '" + std::string(k->text) + "'");
        char s = take_sense();
        double v;
        if (!value(v)) return false;
        apply(j, s, v, true);
        continue;
      }
      double v;
      if (!value(v)) return false;
      if (!is_sense()) return fail("expected a sense in a bound");
      char s1 = take_sense();
      const Token* x = peek();
      if (x == nullptr || x->kind != Tok::Name || is_inf_name(x))
        return fail("expected a variable in a bound");
      ++pos;
      int j = fm.var(x->text, x->line);
      apply(j, s1, v, false);
      // The second half is optional. In "1 <= x <= 5" the 1 was applied with x on its right, and
      // the 5 is applied now with x on its left.
      if (is_sense()) {
        char s2 = take_sense();
        double w;
        if (!value(w)) return false;
        apply(j, s2, w, true);
      }
    }
    return true;
  }

  bool names(char type) {
    while (!done()) {
      const Token* k = peek();
      if (k->kind != Tok::Name) return fail("expected a variable name");
      ++pos;
      FileVar& v = fm.vars[static_cast<std::size_t>(fm.var(k->text, k->line))];
      if (type == 'S') {
        // Generals and Semi-Continuous may come in either order: the second listing finds the type
        // left by the first and makes it 'N'.
        v.type = v.type == 'I' ? 'N' : 'S';
      } else if (type == 'I') {
        // A variable already listed as binary stays binary when Generals names it too.
        v.type = v.type == 'S' ? 'N' : (v.type == 'B' ? 'B' : 'I');
      } else {
        v.type = 'B';
      }
    }
    return true;
  }

  bool sos() {
    while (!done()) {
      FileSOS s;
      s.line = line();
      std::string name;
      // "[name:] S1:: member:weight ..."
      if (peek()->kind == Tok::Name && is_op(":", 1) && !(is_op(":", 2))) label(name);
      const Token* k = peek();
      // "S1::" arrives as a name and two single colons, because operator_length does not pair
      // them. This is also what tells it from a label, which has one.
      if (k == nullptr || k->kind != Tok::Name || !(word_is(k->text, "s1") || word_is(k->text, "s2")) ||
          !is_op(":", 1) || !is_op(":", 2)) {
        return fail("expected 'S1::' or 'S2::'");
      }
      s.type = word_is(k->text, "s1") ? 1 : 2;
      pos += 3;
      while (!done()) {
        const Token* m = peek();
        // Looks ahead without consuming: the next set's label, as in "s2: S1::", starts like a
        // member and is known only by having no number after the colon. Breaking here leaves it
        // for the outer loop.
        if (m->kind != Tok::Name || !is_op(":", 1)) break;
        // "member:weight"; anything else after a label is the next set.
        std::size_t at = 2;
        double sign = 1.0;
        if (is_op("-", 2) || is_op("+", 2)) {
          sign = is_op("-", 2) ? -1.0 : 1.0;
          at = 3;
        }
        const Token* w = peek(at);
        if (w == nullptr || w->kind != Tok::Num) break;
        // Three tokens for "x:3" and four for "x:-3", as the sign is a token of its own.
        pos += at + 1;
        s.ind.push_back(fm.var(m->text, m->line));
        s.weight.push_back(sign * w->num);
      }
      fm.sos.push_back(std::move(s));
    }
    return true;
  }
};

// Other writers name the model in a comment: "\Problem name: m".
void read_problem_name(std::string_view comment, FileModel& fm) {
  static constexpr std::string_view kProblem = "Problem name:";
  std::size_t at = comment.find_first_not_of(" \t");
  // A name given by our own directive wins over this form, whichever of the two comes first in the
  // file.
  if (fm.has_name_directive || at == std::string_view::npos ||
      comment.substr(at, kProblem.size()) != kProblem)
    return;
  std::string_view rest = comment.substr(at + kProblem.size());
  std::size_t a = rest.find_first_not_of(" \t\r");
  std::size_t b = rest.find_last_not_of(" \t\r");
  fm.name = a == std::string_view::npos ? std::string() : std::string(rest.substr(a, b - a + 1));
}

// One for each time a section is opened, so a section may appear more than once. sense matters
// only to the objective.
struct LpPart {
  Section section;
  int sense;
  std::vector<Token> tokens;
};

// A line of an extension section, parsed after the standard sections.
struct ExtLine {
  Section section;
  std::size_t line;
  std::string_view text;
};

// The first pass over an LP text: its lines cut into the tokens of each
// standard section and the lines of the extension sections, with the
// directives of its comments read into the file model.
class LpSections {
 public:
  LpSections(const std::string& path, FileModel& fm, std::string& error)
      : path_(path), fm_(fm), error_(error) {}

  bool read(const std::string& text) {
    // nul_line gives a line number, with 0 for none, so the result serves as both the test and the
    // place to report.
    if (std::size_t nul = nul_line(text)) return fail_at(nul, "NUL byte in the file");
    std::size_t pos = 0;
    std::string_view line;
    // Reading stops at End, and what comes after it is not looked at. Lines are counted from 1.
    while (!saw_end_ && next_line(text, pos, line)) {
      ++line_no_;
      if (!read_line(line)) return false;
    }
    if (parts.empty() || parts.front().section != Section::Objective)
      return fail_at(line_no_, "no objective section (Minimize or Maximize)");
    // Every writer ends the file with 'End': without it the file may have
    // been cut at a line end, and what is left would read as a different
    // model.
    if (!saw_end_) return fail_at(line_no_, "the 'End' line is missing: the file may be cut short");
    return true;
  }

  std::vector<LpPart> parts;
  std::vector<ExtLine> ext_lines;

 private:
  bool fail_at(std::size_t line, const std::string& msg) {
    error_ = at_line(path_, line, msg);
    return false;
  }

  bool open_section(Section s, std::string_view word) {
    if (parts.empty() && s != Section::Objective)
      return fail_at(line_no_, "the objective section (Minimize or Maximize) must come first");
    current_ = s;
    if (s == Section::Objective) {
      fm_.obj_line = line_no_;
      sense_ = sense_of(word);
    }
    if (s == Section::End) {
      saw_end_ = true;
    } else {
      // Extension sections get a part too, although it stays empty. That keeps parts.back() in
      // step with current_, which statement_line counts on when it adds tokens.
      parts.push_back(LpPart{s, sense_, {}});
    }
    return true;
  }

  bool read_line(std::string_view line) {
    // The comment goes first, and how it is found depends on the section the previous lines left
    // open.
    if (!strip_comment(line)) return false;
    if (is_extension(current_)) {
      bool taken = false;
      if (!extension_line(line, taken)) return false;
      if (taken) return true;
    }
    return statement_line(line);
  }

  // Cuts the comment off the line, reading its directive.
  bool strip_comment(std::string_view& line) {
    // Extension lines may hold quoted texts with backslash escapes.
    std::size_t cut = is_extension(current_) ? comment_start(line) : line.find('\\');
    if (cut == std::string_view::npos) return true;
    std::string_view comment = line.substr(cut + 1);
    if (!why_.empty()) why_.clear();
    // A free row written by us: its text is the comment's.
    static constexpr std::string_view kRow = "@row";
    // Only inside the constraints, and only when nothing but blanks stands before the backslash,
    // is the comment's text handed on as the line itself. The row then passes through the same
    // parser as the others.
    if (current_ == Section::Constraints && comment.substr(0, kRow.size()) == kRow &&
        line.substr(0, cut).find_first_not_of(" \t\r") == std::string_view::npos) {
      line = comment.substr(kRow.size());
      return true;
    }
    // A directive that is recognised but malformed stops the read. Other comments pass, after a
    // look for a model name.
    if (read_directive(comment, fm_, why_) && !why_.empty()) return fail_at(line_no_, why_);
    read_problem_name(comment, fm_);
    line = line.substr(0, cut);
    return true;
  }

  // Statements of the extension sections hold one line each and are parsed
  // after the standard sections, which number the variables; only a line's
  // first word may open the next section. `taken`: nothing of the line is
  // left for the standard sections.
  bool extension_line(std::string_view& line, bool& taken) {
    std::size_t rest = 0;
    Section s = section_of(line, rest);
    if (s == Section::None) {
      ext_lines.push_back(ExtLine{current_, line_no_, line});
      taken = true;
      return true;
    }
    std::string_view word = line.substr(0, rest);
    // sense_of looks at the second letter, so blanks before the keyword must be cut off. The min
    // covers the case where find_first_not_of finds nothing.
    if (!open_section(s, word.substr(std::min(word.size(), word.find_first_not_of(" \t\r\v\f")))))
      return false;
    // What follows the keyword belongs to the new section. If that is a standard one, taken stays
    // false and read_line passes this rest to statement_line.
    line = line.substr(rest);
    if (saw_end_) {
      taken = true;
    } else if (is_extension(current_)) {
      ext_lines.push_back(ExtLine{current_, line_no_, line});
      taken = true;
    }
    return true;
  }

  bool has_keyword() const {
    std::size_t span = 0;
    for (std::size_t k = 0; k < tokens_.size(); ++k)
      if (keyword_at(tokens_, k, span) != Section::None) return true;
    return false;
  }

  // Keywords open sections wherever they stand, so sections and statements
  // may share lines.
  bool statement_line(std::string_view line) {
    tokens_.clear();
    const bool lexed = lex(line, line_no_, tokens_, why_);
    // The common case: a line without keywords goes in one step to the open section. Otherwise the
    // tokens are taken one at a time, as a keyword in the middle sends those after it elsewhere.
    if (lexed && current_ != Section::None && !has_keyword()) {
      std::vector<Token>& sink = parts.back().tokens;
      sink.insert(sink.end(), tokens_.begin(), tokens_.end());
      return true;
    }
    bool rest_taken = false;  // by an extension section or the end
    for (std::size_t k = 0; k < tokens_.size() && !rest_taken; ++k) {
      std::size_t used = 0;
      Section s = keyword_at(tokens_, k, used);
      if (s == Section::None) {
        if (current_ == Section::None) return fail_at(line_no_, "text before the objective section");
        // A section other than None means that open_section has added a part, so back() exists.
        parts.back().tokens.push_back(tokens_[k]);
        continue;
      }
      if (!open_section(s, tokens_[k].text)) return false;
      // Leaves k on the last token of the keyword: "subject to" has used = 2 and moves on by one.
      // The loop's own step then goes past it.
      k += used - 1;
      if (saw_end_) {
        rest_taken = true;
      } else if (is_extension(current_)) {
        const std::string_view last = tokens_[k].text;
        ext_lines.push_back(
            ExtLine{current_, line_no_,
                    line.substr(static_cast<std::size_t>(last.data() + last.size() - line.data()))});
        rest_taken = true;
      }
    }
    // A bad number counts only if its text was meant for a standard section. After End or an
    // extension keyword the rest of the line need not consist of valid tokens.
    if (!lexed && !rest_taken) return fail_at(line_no_, why_);
    return true;
  }

  const std::string& path_;
  FileModel& fm_;
  std::string& error_;
  Section current_ = Section::None;
  int sense_ = 1;
  bool saw_end_ = false;
  std::size_t line_no_ = 0;
  // Reason from a helper that knows no line number; fail_at adds the path and the line.
  std::string why_;
  std::vector<Token> tokens_;  // of the current line
};

bool parse_part(Parser& p, const LpPart& part) {
  switch (part.section) {
    case Section::Objective:
      return p.objective(part.sense);
    case Section::Constraints:
      return p.constraints();
    case Section::Bounds:
      return p.bounds();
    case Section::Generals:
      return p.names('I');
    case Section::Binaries:
      return p.names('B');
    case Section::Semis:
      return p.names('S');
    case Section::SOS:
      return p.sos();
    default:
      // Reached by the empty parts that open_section adds for the extension sections, whose lines
      // are parsed later.
      return true;
  }
}

bool parse_extension_line(const std::vector<std::string_view>& ext, const ExtLine& e, FileModel& fm,
                          std::string& why) {
  if (e.section == Section::GenConstrs) return parse_genconstr(ext, e.line, fm, why);
  if (e.section == Section::PwlObj) return parse_pwl(ext, e.line, fm, why);
  return parse_objective(ext, e.line, fm, why);
}

// A binary's bounds not given in the file are those of its type.
void default_binary_bounds(FileModel& fm) {
  // Runs after every section, because Bounds and Binaries may come in either order. With "x <= 0"
  // under Bounds, a binary x keeps 0 as its upper bound and gets 0 as its lower one.
  for (FileVar& v : fm.vars) {
    if (v.type != 'B') continue;
    if (!v.lb_set) v.lb = 0.0;
    if (!v.ub_set) v.ub = 1.0;
  }
}

}  // namespace

bool read_lp(const std::string& text, const std::string& path, FileModel& fm, std::string& error) {
  // The first pass only sorts text into sections and reads directives; the parsing follows below.
  // Its tokens and lines are views into text, which lives until this function returns.
  LpSections sections(path, fm, error);
  if (!sections.read(text)) return false;
  std::string why;
  auto fail_at = [&](std::size_t line) {
    error = at_line(path, line, why);
    return false;
  };
  // Parts are parsed in file order into the same fm, with a new Parser for each. On failure fm is
  // left partly filled, and read_model_file does not go on to build from it.
  for (LpPart& part : sections.parts) {
    Parser p{part.tokens, fm, why};
    if (!parse_part(p, part)) return fail_at(p.line());
  }
  std::vector<std::string_view> ext;
  // These lines come after the standard sections wherever they stood in the file, so the variables
  // they name are already numbered.
  for (const ExtLine& e : sections.ext_lines) {
    if (!split_tokens(e.text, ext)) {
      why = "unterminated quoted text";
      return fail_at(e.line);
    }
    // Blank lines, and the empty rest behind a section keyword, give no tokens and are skipped.
    if (!ext.empty() && !parse_extension_line(ext, e, fm, why)) return fail_at(e.line);
  }
  default_binary_bounds(fm);
  return true;
}

}  // namespace libzemlor::files
