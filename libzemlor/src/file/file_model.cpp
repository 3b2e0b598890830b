// Between parsing and the model: building a read model through the add
// calls, the names writers give objects, and the extension lines (general
// constraints, PWL objectives, multiple objectives) that LP and MPS share.
//
// Extension lines are blank-separated tokens:
//   [label:] z = MAX ( x , y ) [constant]      z = MIN ( ... ) [constant]
//   [label:] z = ABS ( x )     z = AND ( ... )   z = OR ( ... )
//   [label:] z = NORM ( x , y ) which           (which: 0, 1, 2 or inf)
//   [label:] b = 1 -> + 2 x - y <= 3            (indicator)
//   [label:] y = PWL ( x ) ( x0 , y0 ) ( x1 , y1 ) ...
//   [label:] y = POLY ( x ) p0 p1 ... [ { options } ]   (highest power first)
//   [label:] y = EXP ( x ) [ { options } ]      also LOG LOGISTIC SIN COS TAN
//   [label:] y = EXPA ( x ) a [ { options } ]   also LOGA POW
//   PWL objective:   x : ( x0 , y0 ) ( x1 , y1 ) ...
//   objective n:     n [name "text"] priority p weight w abstol a reltol r
//                    [constant c] [: + 3 x - y]     (terms for n >= 1 only)
// Directives in comments restore names that were written under another one,
// the model name, and the absence of a name (positions in file order):
//   @name V|R|Q|G ident "real name"      @model "model name"
//   @unnamed V|R|Q 0-9 12 15-20
// and the bounds a binary holds beyond the [0, 1] it is written with:
//   @bounds ident lb ub
#include "file_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "file_io.h"

namespace libzemlor::files {

// Returns the index of the variable written as ident, appending a new record on first sight. The
// index is the position in vars, which build_model later uses as the variable's number in the
// model, so records must not be reordered or removed. The line kept is that of the first mention.
int FileModel::var(std::string_view ident, std::size_t line) {
  auto it = var_index.find(ident);
  if (it != var_index.end()) return it->second;
  const int index = static_cast<int>(vars.size());
  var_index.emplace(std::string(ident), index);
  FileVar v;
  v.ident = std::string(ident);
  v.line = line;
  vars.push_back(std::move(v));
  return index;
}

// Keeps the first kMaxWarnings texts and just counts the rest, so a file with a fault on every
// line cannot fill memory with messages.
void FileModel::warn(std::size_t line, std::string text) {
  if (warnings.size() < kMaxWarnings) {
    warnings.emplace_back(line, std::move(text));
  } else {
    ++warnings_unshown;
  }
}

// Unlike var, this leaves the model as it is: an unknown name gives -1 instead of a new variable.
int FileModel::find_var(std::string_view ident) const {
  auto it = var_index.find(ident);
  return it == var_index.end() ? -1 : it->second;
}

// The number is the object's position, counted from 0: prefix "C" and i = 12 give "C12".
// Uniqueness is left to assign.
std::string generated_name(const char* prefix, std::size_t i) { return prefix + std::to_string(i); }

namespace {

struct KindName {
  int type;
  const char* word;
};

// Shared by writer and parser, so a word written is a word read back. The indicator has no entry,
// since its line has no kind word: parse_genconstr tells it by the number after the equals sign.
constexpr KindName kKinds[] = {
    {ZMR_GENCONSTR_MAX, "MAX"},
    {ZMR_GENCONSTR_MIN, "MIN"},
    {ZMR_GENCONSTR_ABS, "ABS"},
    {ZMR_GENCONSTR_AND, "AND"},
    {ZMR_GENCONSTR_OR, "OR"},
    {ZMR_GENCONSTR_NORM, "NORM"},
    {ZMR_GENCONSTR_PWL, "PWL"},
    {ZMR_GENCONSTR_POLY, "POLY"},
    {ZMR_GENCONSTR_EXP, "EXP"},
    {ZMR_GENCONSTR_EXPA, "EXPA"},
    {ZMR_GENCONSTR_LOG, "LOG"},
    {ZMR_GENCONSTR_LOGA, "LOGA"},
    {ZMR_GENCONSTR_POW, "POW"},
    {ZMR_GENCONSTR_SIN, "SIN"},
    {ZMR_GENCONSTR_COS, "COS"},
    {ZMR_GENCONSTR_TAN, "TAN"},
    {ZMR_GENCONSTR_LOGISTIC, "LOGISTIC"},
};

const char* kind_word(int type) {
  for (const KindName& k : kKinds) {
    if (k.type == type) return k.word;
  }
  return "?";
}

// Lower-case ASCII letters in the file are folded to upper case before comparing, so "max" and
// "Max" both match MAX. The lengths are compared first, because std::equal reads as many
// characters of the table word as w has. An unknown word gives -1.
int kind_of_word(std::string_view w) {
  for (const KindName& k : kKinds) {
    if (w.size() == std::strlen(k.word) && std::equal(w.begin(), w.end(), k.word, [](char a, char b) {
          return (a >= 'a' && a <= 'z' ? a - 32 : a) == b;
        })) {
      return k.type;
    }
  }
  return -1;
}

// The second half is a range test and leans on the numeric order of the constants: a new kind
// numbered between EXP and LOGISTIC would gain options without a change here.
bool has_options(int type) {
  return type == ZMR_GENCONSTR_POLY || (type >= ZMR_GENCONSTR_EXP && type <= ZMR_GENCONSTR_LOGISTIC);
}

// The kinds whose extra number sits in the constant field of GenConstr. It is mandatory in the
// file, where the constant of MAX and MIN may be left out.
bool has_a(int type) {
  return type == ZMR_GENCONSTR_EXPA || type == ZMR_GENCONSTR_LOGA || type == ZMR_GENCONSTR_POW;
}

// Option items of a stored options text, blank separated.
void format_options(std::string& out, const std::string& options) {
  // The text is cut at blanks, commas and tabs, and empty pieces are dropped, so "a=1, b=2"
  // becomes " { a=1 b=2 }". A text with no items writes no braces at all, which the parser accepts
  // as no options.
  std::vector<std::string> items;
  std::size_t pos = 0;
  while (pos < options.size()) {
    std::size_t end = options.find_first_of(" ,\t", pos);
    if (end == std::string::npos) end = options.size();
    if (end > pos) items.push_back(options.substr(pos, end - pos));
    pos = end + 1;
  }
  if (items.empty()) return;
  out += " {";
  for (const std::string& item : items) {
    out += ' ';
    out += item;
  }
  out += " }";
}

// Any character but '<' and '>' is written as an equality.
const char* sense_text(char s) { return s == '<' ? "<=" : s == '>' ? ">=" : "="; }

// A token cursor over one extension line.
struct Cursor {
  // The token list and the error text are held by reference, so both must outlive the cursor. The
  // views in the list point in turn into the text of the line.
  const std::vector<std::string_view>& t;
  std::size_t pos = 0;
  std::size_t line;
  std::string& error;

  bool done() const { return pos >= t.size(); }
  // Past the end this gives an empty view, so comparisons with a fixed token simply fail and need
  // no check of done() first.
  std::string_view peek() const { return done() ? std::string_view() : t[pos]; }
  // Returns false so that a parse step can record its message and give up in one return statement.
  bool fail(const std::string& text) {
    error = text;
    return false;
  }
  // For a token the grammar demands: a mismatch sets the error and stays where it is. accept below
  // is for optional tokens and leaves the error alone.
  bool take(std::string_view expected) {
    if (peek() != expected) {
      return fail("expected '" + std::string(expected) + "' but found '" + std::string(peek()) + "'");
    }
    ++pos;
    return true;
  }
  bool accept(std::string_view s) {
    if (peek() != s) return false;
    ++pos;
    return true;
  }
  bool num(double& v) {
    if (done() || !parse_number(peek(), v)) {
      return fail("expected a number but found '" + std::string(peek()) + "'");
    }
    ++pos;
    return true;
  }
  // Reads a variable and creates it in the file model if it is new. Punctuation and anything that
  // reads as a number are refused, since otherwise a missing operand, as in "MAX ( x , y ) = 3",
  // would quietly turn a sign or a constant into a variable.
  bool var(FileModel& fm, int& v) {
    if (done()) return fail("expected a variable name at the end of the line");
    std::string_view name = peek();
    static const std::string_view kPunct[] = {"(", ")",  "=",  ",", ":", "{",  "}",  "+",
                                              "-", "<=", ">=", "<", ">", "=<", "=>", "->"};
    double dummy;
    bool punct = std::find(std::begin(kPunct), std::end(kPunct), name) != std::end(kPunct);
    if (punct || parse_number(name, dummy)) {
      return fail("expected a variable name but found '" + std::string(name) + "'");
    }
    v = fm.var(name, line);
    ++pos;
    return true;
  }
  // "+ 3 x - y ..." until a token that is no sign; at least zero terms.
  bool terms(FileModel& fm, std::vector<int>& ind, std::vector<double>& val) {
    // The sign must be a token of its own, and a missing coefficient counts as 1: "+ 3 x - y"
    // gives the coefficients 3 and -1. Repeated variables are kept as separate entries, not
    // summed.
    while (peek() == "+" || peek() == "-") {
      double sign = peek() == "-" ? -1.0 : 1.0;
      ++pos;
      double coef = 1.0;
      double v;
      if (!done() && parse_number(peek(), v)) {
        coef = v;
        ++pos;
      }
      int var_index;
      if (!var(fm, var_index)) return false;
      ind.push_back(var_index);
      val.push_back(sign * coef);
    }
    return true;
  }
};

// The strict forms mean the same as the others: "<", "<=" and "=<" all give '<'. On false, out is
// left unchanged.
bool parse_sense(std::string_view s, char& out) {
  if (s == "<=" || s == "<" || s == "=<")
    out = '<';
  else if (s == ">=" || s == ">" || s == "=>")
    out = '>';
  else if (s == "=")
    out = '=';
  else
    return false;
  return true;
}

}  // namespace

// Writes what Cursor::terms reads: a sign apart from the number, and no number for a magnitude of
// 1. The values 2.5 and -1 on x and y give " + 2.5 x - y". Entries of ind are positions in var, so
// each must be below its size.
void format_terms(std::string& out, const std::vector<int>& ind, const std::vector<double>& val,
                  const std::vector<std::string>& var) {
  for (std::size_t k = 0; k < ind.size(); ++k) {
    double v = val[k];
    out += v < 0 ? " - " : " + ";
    if (std::fabs(v) != 1.0) {
      append_number(out, std::fabs(v));
      out += ' ';
    }
    out += var[static_cast<std::size_t>(ind[k])];
  }
}

// Writes one line in the form parse_genconstr reads back, so a change to the layout has to be made
// in both. var holds the identifiers used in the file, not the real names, and an empty label
// leaves the label out.
void format_genconstr(std::string& out, const GenConstr& gc, const std::string& label,
                      const std::vector<std::string>& var) {
  out += ' ';
  if (!label.empty()) {
    out += label;
    out += ": ";
  }
  auto name = [&](int v) -> const std::string& { return var[static_cast<std::size_t>(v)]; };
  // The indicator goes first and returns early because it shares nothing with the "KIND ( ... )"
  // layout. With no terms it becomes "b = 1 -> <= 3", which parses, as the terms may be empty.
  if (gc.type == ZMR_GENCONSTR_INDICATOR) {
    out += name(gc.x);
    out += " = ";
    out += gc.binval != 0 ? "1" : "0";
    out += " ->";
    format_terms(out, gc.vars, gc.coefs, var);
    out += ' ';
    out += sense_text(gc.sense);
    out += ' ';
    append_number(out, gc.constant);
    out += '\n';
    return;
  }
  // Kinds up to NORM keep their left side in res, the function kinds in y. The test depends on the
  // numeric order of the constants, and the parser makes the same test.
  const bool resultant = gc.type <= ZMR_GENCONSTR_NORM;
  out += name(resultant ? gc.res : gc.y);
  out += " = ";
  out += kind_word(gc.type);
  out += " (";
  if (gc.type == ZMR_GENCONSTR_ABS) {
    out += ' ';
    out += name(gc.x);
  } else if (resultant) {
    for (std::size_t k = 0; k < gc.vars.size(); ++k) {
      out += k == 0 ? " " : " , ";
      out += name(gc.vars[k]);
    }
  } else {
    out += ' ';
    out += name(gc.x);
  }
  out += " )";
  // MAX and MIN leave out a constant that cannot affect the result, minus or plus infinity.
  // parse_function_tail fills in the same values when the constant is absent, so the round trip
  // keeps them. NORM writes its constant in every case because the parser requires it.
  if ((gc.type == ZMR_GENCONSTR_MAX && gc.constant > -kInfinity) ||
      (gc.type == ZMR_GENCONSTR_MIN && gc.constant < kInfinity) || gc.type == ZMR_GENCONSTR_NORM) {
    out += ' ';
    append_number(out, gc.constant);
  }
  if (gc.type == ZMR_GENCONSTR_PWL) {
    for (std::size_t k = 0; k < gc.xs.size(); ++k) {
      out += " ( ";
      append_number(out, gc.xs[k]);
      out += " , ";
      append_number(out, gc.ys[k]);
      out += " )";
    }
  }
  if (gc.type == ZMR_GENCONSTR_POLY) {
    for (double c : gc.coefs) {
      out += ' ';
      append_number(out, c);
    }
  }
  if (has_a(gc.type)) {
    out += ' ';
    append_number(out, gc.constant);
  }
  if (has_options(gc.type)) format_options(out, gc.options);
  out += '\n';
}

void format_pwl(std::string& out, const std::string& var, const PwlObj& p) {
  out += ' ';
  out += var;
  out += " :";
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    out += " ( ";
    append_number(out, p.x[k]);
    out += " , ";
    append_number(out, p.y[k]);
    out += " )";
  }
  out += '\n';
}

// Each section is written with its heading only when it has content. The headings come from the
// caller, since the lines are the same in LP and MPS and the headings are not. gen_names needs at
// least ng entries, and an empty one gives a line without label.
void format_extensions(std::string& out, const Model& m, int ng, const std::vector<std::string>& gen_names,
                       const std::vector<std::string>& var, bool anonymous,
                       const ExtensionHeadings& headings) {
  if (ng > 0) {
    out += headings.genconstrs;
    out += '\n';
    for (int k = 0; k < ng; ++k) {
      format_genconstr(out, m.genconstrs[static_cast<std::size_t>(k)], gen_names[static_cast<std::size_t>(k)],
                       var);
    }
  }
  if (!m.pwl.empty()) {
    out += headings.pwl;
    out += '\n';
    for (const auto& [v, points] : m.pwl) format_pwl(out, var[static_cast<std::size_t>(v)], points);
  }
  // A single objective still needs the section when its priority, weight, tolerances or name
  // differ from a default Objective, as the main objective text has no place for them. In
  // anonymous mode the name alone is no reason to write it.
  const Objective& o0 = m.objectives.front();
  const Objective defaults;
  const bool meta0 = o0.priority != defaults.priority || o0.weight != defaults.weight ||
                     o0.abstol != defaults.abstol || o0.reltol != defaults.reltol ||
                     (!anonymous && !o0.name.empty());
  if (m.objectives.size() > 1 || meta0) {
    out += headings.multiobj;
    out += '\n';
    // All objectives are listed from 0 on, without gaps, because parse_objective demands exactly
    // that sequence.
    for (std::size_t k = 0; k < m.objectives.size(); ++k) {
      format_objective(out, static_cast<int>(k), m.objectives[k], m, var, anonymous);
    }
  }
}

void format_objective(std::string& out, int index, const Objective& o, const Model& m,
                      const std::vector<std::string>& var, bool anonymous) {
  out += ' ';
  out += std::to_string(index);
  if (!anonymous && !o.name.empty()) {
    out += " name ";
    out += quote(o.name);
  }
  out += " priority ";
  out += std::to_string(o.priority);
  out += " weight ";
  append_number(out, o.weight);
  out += " abstol ";
  append_number(out, o.abstol);
  out += " reltol ";
  append_number(out, o.reltol);
  // Objective 0 writes no constant and no terms here: the main objective of the file carries them,
  // and set_objectives takes them from there.
  if (index > 0) {
    out += " constant ";
    append_number(out, o.constant);
    std::vector<int> ind;
    std::vector<double> val;
    // The coefficient vector may be shorter than the variable list, and what lies beyond its end
    // counts as zero. The scan also stops at the updated variables, because those are the ones
    // names_of supplies names for.
    const int nv = m.st(Kind::Var).updated;
    const int ncoef = std::min(nv, static_cast<int>(o.coef.size()));
    for (int j = 0; j < ncoef; ++j) {
      if (o.coef[static_cast<std::size_t>(j)] != 0.0) {
        ind.push_back(j);
        val.push_back(o.coef[static_cast<std::size_t>(j)]);
      }
    }
    if (!ind.empty()) {
      out += " :";
      format_terms(out, ind, val, var);
    }
  }
  out += '\n';
}

namespace {

// Commas separate the items of an extension line only for the reader's eye.
std::vector<std::string_view> without_commas(const std::vector<std::string_view>& tokens) {
  std::vector<std::string_view> t;
  for (std::string_view s : tokens) {
    if (s != ",") t.push_back(s);
  }
  return t;
}

// "x = 1 -> terms sense constant", after the indicator value.
bool parse_indicator(Cursor& c, FileModel& fm, GenConstr& gc, int lhs, double binval) {
  gc.type = ZMR_GENCONSTR_INDICATOR;
  if (binval != 0.0 && binval != 1.0) return c.fail("the indicator value must be 0 or 1");
  gc.x = lhs;
  gc.binval = static_cast<int>(binval);
  if (!c.take("->") || !c.terms(fm, gc.vars, gc.coefs)) return false;
  if (c.done() || !parse_sense(c.peek(), gc.sense))
    return c.fail("expected a sense but found '" + std::string(c.peek()) + "'");
  ++c.pos;
  return c.num(gc.constant);
}

// The operands in parentheses: the variables of a resultant kind (one for
// ABS), else the argument x.
bool parse_operands(Cursor& c, FileModel& fm, GenConstr& gc) {
  if (!c.take("(")) return false;
  const bool resultant = gc.type <= ZMR_GENCONSTR_NORM;
  // The list runs to the closing parenthesis and may be empty here. If the line ends first, the
  // loop stops and the final take reports the missing ")".
  if (resultant && gc.type != ZMR_GENCONSTR_ABS) {
    while (!c.done() && c.peek() != ")") {
      int op;
      if (!c.var(fm, op)) return false;
      gc.vars.push_back(op);
    }
  } else if (!c.var(fm, gc.x)) {
    return false;
  }
  return c.take(")");
}

// What follows the operands: a constant (optional for MAX and MIN), the
// breakpoints of a PWL, the coefficients of a POLY, and options in braces.
bool parse_function_tail(Cursor& c, GenConstr& gc) {
  // The defaults that have no effect on a maximum or minimum are set first, and a constant on the
  // line then replaces them.
  if (gc.type == ZMR_GENCONSTR_MAX) gc.constant = -kInfinity;
  if (gc.type == ZMR_GENCONSTR_MIN) gc.constant = kInfinity;
  if (gc.type == ZMR_GENCONSTR_MAX || gc.type == ZMR_GENCONSTR_MIN) {
    if (!c.done() && !c.num(gc.constant)) return false;
  }
  if (gc.type == ZMR_GENCONSTR_NORM || has_a(gc.type)) {
    if (!c.num(gc.constant)) return false;
  }
  if (gc.type == ZMR_GENCONSTR_PWL) {
    while (c.accept("(")) {
      double px, py;
      if (!c.num(px) || !c.num(py) || !c.take(")")) return false;
      gc.xs.push_back(px);
      gc.ys.push_back(py);
    }
  }
  if (gc.type == ZMR_GENCONSTR_POLY) {
    // Coefficients run up to an opening brace or the end of the line, so any other token in
    // between is an error. They are stored in file order, highest power first.
    while (!c.done() && c.peek() != "{") {
      double p;
      if (!c.num(p)) return false;
      gc.coefs.push_back(p);
    }
  }
  if (has_options(gc.type) && c.accept("{")) {
    // Option tokens are joined with single blanks and not interpreted here. The commas between
    // them are already gone, and format_options splits the text at the same blanks when writing.
    while (!c.done() && c.peek() != "}") {
      if (!gc.options.empty()) gc.options += ' ';
      gc.options += c.peek();
      ++c.pos;
    }
    if (!c.take("}")) return false;
  }
  return true;
}

// "lhs = KIND ( operands ) tail": lhs is the resultant of MAX to NORM and
// the y of the function kinds.
bool parse_function_constr(Cursor& c, FileModel& fm, GenConstr& gc, int lhs) {
  // gc.type is negative for an unknown word. That must be caught before the comparisons with NORM
  // below, which a negative number would pass as a resultant kind.
  gc.type = kind_of_word(c.peek());
  if (gc.type < 0) return c.fail("unknown general constraint kind '" + std::string(c.peek()) + "'");
  ++c.pos;
  if (gc.type <= ZMR_GENCONSTR_NORM)
    gc.res = lhs;
  else
    gc.y = lhs;
  return parse_operands(c, fm, gc) && parse_function_tail(c, gc);
}

}  // namespace

// Parses a whole line into a local record and appends it to the file model after the last token
// has been accepted, so a refused line adds no constraint. Variables it mentioned before the fault
// do stay registered.
bool parse_genconstr(const std::vector<std::string_view>& tokens, std::size_t line, FileModel& fm,
                     std::string& error) {
  // The filtered list has to be a named local: the cursor keeps a reference to it.
  const std::vector<std::string_view> t = without_commas(tokens);
  Cursor c{t, 0, line, error};
  FileGenConstr f;
  f.line = line;
  // A label is a token with the colon attached, such as "c1:", which gives the identifier "c1". A
  // colon standing alone is not taken as a label, and without one the identifier stays empty.
  if (!t.empty() && t[0].size() > 1 && t[0].back() == ':') {
    f.ident = std::string(t[0].substr(0, t[0].size() - 1));
    c.pos = 1;
  }
  int lhs;
  if (!c.var(fm, lhs) || !c.take("=")) return false;
  double binval;
  // The token after the equals sign decides the form: a number means an indicator, as in "b = 1 ->
  // ...", and a word means a kind, as in "z = MAX ( ... )".
  if (!c.done() && parse_number(c.peek(), binval)) {
    ++c.pos;
    if (!parse_indicator(c, fm, f.gc, lhs, binval)) return false;
  } else if (!parse_function_constr(c, fm, f.gc, lhs)) {
    return false;
  }
  if (!c.done()) return c.fail("unexpected '" + std::string(c.peek()) + "' at the end of the line");
  fm.genconstrs.push_back(std::move(f));
  return true;
}

// The colon after the variable is a separate token here, unlike a label's. The points are kept in
// file order with no check of their x values, so refusing a bad sequence is left to ZMRsetpwlobj
// at build time.
bool parse_pwl(const std::vector<std::string_view>& tokens, std::size_t line, FileModel& fm,
               std::string& error) {
  const std::vector<std::string_view> t = without_commas(tokens);
  Cursor c{t, 0, line, error};
  FilePwl p;
  p.line = line;
  if (!c.var(fm, p.var) || !c.take(":")) return false;
  while (c.accept("(")) {
    double px, py;
    if (!c.num(px) || !c.num(py) || !c.take(")")) return false;
    p.x.push_back(px);
    p.y.push_back(py);
  }
  if (!c.done()) return c.fail("unexpected '" + std::string(c.peek()) + "' in a PWL objective");
  fm.pwl.push_back(std::move(p));
  return true;
}

bool parse_objective(const std::vector<std::string_view>& t, std::size_t line, FileModel& fm,
                     std::string& error) {
  Cursor c{t, 0, line, error};
  FileObjective o;
  o.line = line;
  double index;
  // The range is tested before the cast below, as a double too large for an int has no defined
  // conversion. The text set here replaces the general one from num.
  if (!c.num(index) || index < 0 || index > 1e6 || index != std::floor(index)) {
    return c.fail("expected an objective number");
  }
  o.index = static_cast<int>(index);
  // Objectives come in order 0, 1, 2 ...: a file cannot make the model
  // allocate objectives it does not list.
  if (o.index != static_cast<int>(fm.objectives.size())) {
    return c.fail("objective " + std::to_string(fm.objectives.size()) + " expected here");
  }
  // Fields may come in any order, may be left out, and a repeated one overwrites the earlier. The
  // colon ends them and starts the terms.
  while (!c.done() && c.peek() != ":") {
    std::string_view key = c.peek();
    ++c.pos;
    // The name is handled before the number is read, as it is the one field with a quoted text for
    // its value.
    if (key == "name") {
      if (c.done() || !unquote(c.peek(), o.meta.name)) return c.fail("expected a quoted name");
      o.has_name = true;
      ++c.pos;
      continue;
    }
    double v;
    if (!c.num(v)) return false;
    if (key == "priority") {
      // The limits lie just inside the range of a 32-bit int, 2147483647 at the top, so the cast
      // below is defined.
      if (v < -2e9 || v > 2e9 || v != std::floor(v)) return c.fail("priority must be an integer");
      o.meta.priority = static_cast<int>(v);
    } else if (key == "weight") {
      o.meta.weight = v;
    } else if (key == "abstol") {
      o.meta.abstol = v;
    } else if (key == "reltol") {
      o.meta.reltol = v;
    } else if (key == "constant") {
      o.meta.constant = v;
    } else {
      return c.fail("unknown objective field '" + std::string(key) + "'");
    }
  }
  if (c.accept(":") && !c.terms(fm, o.ind, o.val)) return false;
  if (!c.done()) return c.fail("unexpected '" + std::string(c.peek()) + "' in an objective");
  fm.objectives.push_back(std::move(o));
  return true;
}

// The result says whether the comment was a directive, not whether it was well formed. A malformed
// one returns true with error set, while false means an ordinary comment to be skipped. On success
// error is not touched, so the caller must clear it beforehand.
bool read_directive(std::string_view text, FileModel& fm, std::string& error) {
  if (text.empty() || text[0] != '@') return false;
  std::vector<std::string_view> t;
  if (!split_tokens(text, t) || t.empty()) {
    error = "malformed directive";
    return true;
  }
  if (t[0] == "@model") {
    if (t.size() != 2 || !unquote(t[1], fm.name)) error = "malformed @model directive";
    fm.has_name_directive = true;
    return true;
  }
  if (t[0] == "@unnamed") {
    static const char kLetters[] = "VRQG";
    // strchr also finds the terminating zero of kLetters, so a zero character has to be ruled out
    // explicitly or it would give an index past the last letter.
    if (t.size() < 2 || t[1].size() != 1 || t[1][0] == '\0' || std::strchr(kLetters, t[1][0]) == nullptr) {
      error = "malformed @unnamed directive";
      return true;
    }
    // The position of the letter in kLetters is the array index, and unnamed_marks indexes the
    // same array by NameKind. The letters must therefore stay in the order of that enum.
    auto& list = fm.unnamed[std::strchr(kLetters, t[1][0]) - kLetters];
    for (std::size_t k = 2; k < t.size(); ++k) {
      std::string_view item = t[k];
      std::size_t dash = item.find('-');
      std::size_t first = 0, last = 0;
      // Takes digits alone, at least one and at most ten, which keeps the value within a 64-bit
      // size_t.
      auto num = [](std::string_view s, std::size_t& out) {
        if (s.empty() || s.size() > 10) return false;
        out = 0;
        for (char c : s) {
          if (c < '0' || c > '9') return false;
          out = out * 10 + static_cast<std::size_t>(c - '0');
        }
        return true;
      };
      // A single position is stored as a range of one: "12" gives (12, 12) and "15-20" gives (15,
      // 20), both ends included. An item such as "-5" or "7-" fails on its empty half.
      bool ok = dash == std::string_view::npos
                    ? num(item, first) && (last = first, true)
                    : num(item.substr(0, dash), first) && num(item.substr(dash + 1), last);
      if (!ok || last < first) {
        error = "malformed @unnamed directive";
        return true;
      }
      // Positions are not compared with the number of objects, which may not be known while the
      // file is still being read. unnamed_marks clips them later.
      list.emplace_back(first, last);
    }
    return true;
  }
  if (t[0] == "@bounds") {
    double lb = 0.0, ub = 0.0;
    if (t.size() != 4 || !parse_number(t[2], lb) || !parse_number(t[3], ub)) {
      error = "malformed @bounds directive";
      return true;
    }
    // The key is the identifier as written in the file, which add_variables looks up, and not the
    // real name that a @name directive may give. A second directive for the same identifier
    // replaces the first.
    fm.held_bounds[std::string(t[1])] = {lb, ub};
    return true;
  }
  if (t[0] == "@free") {
    // Accepts the bare signs alone, not "<=" or ">=" as parse_sense would.
    if (t.size() != 3 || (t[2] != "<" && t[2] != ">")) {
      error = "malformed @free directive";
      return true;
    }
    fm.free_rows[std::string(t[1])] = t[2][0];
    return true;
  }
  if (t[0] == "@name") {
    static const char kLetters[] = "VRQG";
    std::string real;
    if (t.size() != 4 || t[1].size() != 1 || std::strchr(kLetters, t[1][0]) == nullptr || t[1][0] == '\0' ||
        !unquote(t[3], real)) {
      error = "malformed @name directive";
      return true;
    }
    std::size_t kind = static_cast<std::size_t>(std::strchr(kLetters, t[1][0]) - kLetters);
    // Indexed by the letter's position, which real_name reads as a NameKind. The quoted text may
    // hold what a plain identifier cannot, and it replaces the identifier when the model is built.
    fm.real_names[kind][std::string(t[2])] = std::move(real);
    return true;
  }
  return false;  // another comment that happens to start with '@'
}

// ---- names for writing ----

namespace {

// Gives each object an identifier unique within `used`: its own name when
// written as is, else a generated one (with '_' appended on a clash).
void assign(const std::vector<std::string_view>& names, const char* prefix, bool anonymous,
            std::unordered_set<std::string>& used, std::vector<std::string>& ids, std::string& directives,
            char letter, bool keep_empty) {
  // The order of the two passes matters. Names usable as they are claim their place first, so a
  // generated one has to give way: if object 0 has no name and object 1 is called "C0", object 1
  // keeps "C0" and object 0 becomes "C0_".
  const std::size_t n = names.size();
  ids.assign(n, std::string());
  std::vector<char> done(n, 0);
  if (!anonymous) {
    for (std::size_t i = 0; i < n; ++i) {
      // Of two objects with the same name the first keeps it. For the second the insertion fails,
      // so it gets a generated identifier and a @name directive in the next pass.
      if (safe_name(names[i]) && used.emplace(names[i]).second) {
        ids[i] = std::string(names[i]);
        done[i] = 1;
      }
    }
  }
  std::vector<std::size_t> unnamed;
  for (std::size_t i = 0; i < n; ++i) {
    if (done[i]) continue;
    const std::string_view name = names[i];
    // With keep_empty the identifier stays empty and no directive is needed, because the line is
    // written without a label. Other unnamed objects do get an identifier, and their position is
    // noted so that the reader can take it away again.
    if (name.empty() && !anonymous) {
      if (keep_empty) continue;
      unnamed.push_back(i);
    }
    std::string id = generated_name(prefix, i);
    while (!used.insert(id).second) id += '_';
    if (!anonymous && !name.empty()) {
      directives += "@name ";
      directives += letter;
      directives += ' ';
      directives += id;
      directives += ' ';
      directives += quote(name);
      directives += '\n';
    }
    ids[i] = std::move(id);
  }
  // Objects without a name, as ranges of positions: "@unnamed V 0-9 12".
  std::size_t line_start = directives.size();
  // Joins neighbouring positions into ranges: 0, 1, 2 and 5 become "0-2 5". Once a line has passed
  // 200 characters, the next range starts a new line with its own "@unnamed" and letter.
  for (std::size_t k = 0; k < unnamed.size();) {
    std::size_t e = k;
    while (e + 1 < unnamed.size() && unnamed[e + 1] == unnamed[e] + 1) ++e;
    if (k == 0 || directives.size() - line_start > 200) {
      if (k != 0) directives += '\n';
      line_start = directives.size();
      directives += "@unnamed ";
      directives += letter;
    }
    directives += ' ';
    directives += std::to_string(unnamed[k]);
    if (e > k) {
      directives += '-';
      directives += std::to_string(unnamed[e]);
    }
    k = e + 1;
  }
  if (!unnamed.empty()) directives += '\n';
}

std::vector<std::string_view> names_of(const Model& m, Kind kind) {
  // Covers the updated objects, not pending ones. The result holds views into the model's name
  // store, so it must be used before the names change.
  const ElementState& s = m.st(kind);
  std::vector<std::string_view> out(static_cast<std::size_t>(s.updated));
  for (int i = 0; i < s.updated; ++i)
    out[static_cast<std::size_t>(i)] = s.names.str(static_cast<std::size_t>(i));
  return out;
}

}  // namespace

// Settles all identifiers before anything is written and collects the directives on the way.
// Variables come first because the @bounds lines use their identifiers. Anonymous mode drops names
// and their directives but keeps @bounds, which concerns the model itself.
WriteNames::WriteNames(const Model& m, bool anonymous) {
  std::unordered_set<std::string> vars_used;
  assign(names_of(m, Kind::Var), "C", anonymous, vars_used, var, directives, 'V', false);
  // Binaries are written with the bounds they solve on, for other
  // readers (MPS writes one on less than [0, 1] as a general integer); the
  // bounds they hold, and the type, come back from a directive.
  for (std::size_t i = 0; i < var.size(); ++i) {
    if (m.vtype[i] != 'B' || (m.lb[i] == 0.0 && m.ub[i] == 1.0)) continue;
    directives += "@bounds " + var[i] + ' ';
    append_number(directives, m.lb[i]);
    directives += ' ';
    append_number(directives, m.ub[i]);
    directives += '\n';
  }

  // Linear and quadratic rows and the objective share one namespace.
  std::vector<std::string_view> rows = names_of(m, Kind::Constr);
  std::vector<std::string_view> qrows = names_of(m, Kind::QConstr);
  std::unordered_set<std::string> row_names;
  // Every row name is gathered before the objective's is chosen, so that the objective gives way
  // and not the row: with a row called "obj" the objective becomes "obj_". In anonymous mode no
  // row name is written, so none has to be avoided.
  if (!anonymous) {
    for (std::string_view s : rows) row_names.emplace(s);
    for (std::string_view s : qrows) row_names.emplace(s);
  }
  objective = "obj";
  while (row_names.count(objective) != 0) objective += '_';
  // Seeding the set with the objective's identifier keeps rows from taking it, and passing the
  // same set to both calls keeps linear and quadratic rows apart from each other.
  std::unordered_set<std::string> rows_used{objective};
  assign(rows, "R", anonymous, rows_used, row, directives, 'R', false);
  assign(qrows, "QC", anonymous, rows_used, qrow, directives, 'Q', false);
  std::unordered_set<std::string> gen_used;
  // General constraints have a name space of their own and may stay without a label, hence the
  // separate set and the true for keep_empty.
  assign(names_of(m, Kind::GenConstr), "GC", anonymous, gen_used, gen, directives, 'G', true);
}

// Rounds the bounds of a binary inward to whole numbers within [0, 1]: (0.3, 1) gives (1, 1) and
// (-5, 3) gives (0, 1). The tolerance keeps a bound such as 1e-9 from being rounded up to 1.
std::pair<double, double> binary_file_bounds(double lb, double ub) {
  constexpr double kTol = 1e-6;
  // (+ 0.0: no "-0" for a lower bound just above 0)
  const double lo = std::ceil(std::max(lb, 0.0) - kTol) + 0.0, hi = std::floor(std::min(ub, 1.0) + kTol);
  // No whole number is left, as for (0.2, 0.8), where lo is 1 and hi is 0. Crossed bounds are
  // avoided by writing both as 0.5, which still admits no integer value.
  if (lo > hi) return {0.5, 0.5};
  return {lo, hi};
}

std::string model_directive(const Model& m) { return "@model " + quote(m.model_name) + "\n"; }

// To be called before formatting: a constraint that has lost a variable has no valid position to
// look up in the name list. It stops at the first such constraint and records the error on the
// model.
int check_writable(Model& m) {
  const int ng = m.st(Kind::GenConstr).updated;
  for (int k = 0; k < ng; ++k) {
    if (m.genconstrs[static_cast<std::size_t>(k)].broken) {
      return m.fail(ZMR_ERROR_MODEL_MODIFICATION,
                    "General constraint " + std::to_string(k) +
                        " lost one of its variables; remove it before writing the model");
    }
  }
  return 0;
}

// ---- building ----

namespace {

// Owns the unfinished model. Any early return from build_model frees it through the destructor,
// and success clears the pointer to pass ownership on.
struct Builder {
  ZMRmodel* model = nullptr;
  const std::string& path;
  std::string& error;

  ~Builder() {
    if (model != nullptr) ZMRfreemodel(model);
  }
  // A refused add call: the model's text, placed at the file line.
  int fail(std::size_t line) {
    const char* text = ZMRgetmerrormsg(model);
    std::string why = text != nullptr ? text : "refused";
    error = line > 0 ? at_line(path, line, why) : "Unable to read file '" + path + "': " + why;
    return ZMR_ERROR_FILE_READ;
  }
};

// Returns a reference either to the stored name or to ident itself, so the result lives as long as
// the file model. add_variables relies on this when it collects character pointers.
const std::string& real_name(const FileModel& fm, NameKind kind, const std::string& ident) {
  const auto& map = fm.real_names[static_cast<int>(kind)];
  auto it = map.find(ident);
  return it == map.end() ? ident : it->second;
}

// An empty array is passed to the library as a null pointer with a count of 0.
int* ip(std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }
double* dp(std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

// Maps a parsed record to the add call of its kind. Resultant kinds pass res and their operands,
// function kinds pass the argument x before the result y. The name may be empty.
int add_genconstr(ZMRmodel* m, const char* name, GenConstr& g) {
  const int n = static_cast<int>(g.vars.size());
  switch (g.type) {
    case ZMR_GENCONSTR_MAX:
      return ZMRaddgenconstrMax(m, name, g.res, n, ip(g.vars), g.constant);
    case ZMR_GENCONSTR_MIN:
      return ZMRaddgenconstrMin(m, name, g.res, n, ip(g.vars), g.constant);
    case ZMR_GENCONSTR_ABS:
      return ZMRaddgenconstrAbs(m, name, g.res, g.x);
    case ZMR_GENCONSTR_AND:
      return ZMRaddgenconstrAnd(m, name, g.res, n, ip(g.vars));
    case ZMR_GENCONSTR_OR:
      return ZMRaddgenconstrOr(m, name, g.res, n, ip(g.vars));
    case ZMR_GENCONSTR_NORM:
      return ZMRaddgenconstrNorm(m, name, g.res, n, ip(g.vars), g.constant);
    case ZMR_GENCONSTR_INDICATOR:
      return ZMRaddgenconstrIndicator(m, name, g.x, g.binval, n, ip(g.vars), dp(g.coefs), g.sense,
                                      g.constant);
    case ZMR_GENCONSTR_PWL:
      if (g.xs.size() > static_cast<std::size_t>(ZMR_MAXINT)) return ZMR_ERROR_INVALID_ARGUMENT;
      return ZMRaddgenconstrPWL(m, name, g.x, g.y, static_cast<int>(g.xs.size()), dp(g.xs), dp(g.ys));
    case ZMR_GENCONSTR_POLY:
      return ZMRaddgenconstrPoly(m, name, g.x, g.y, static_cast<int>(g.coefs.size()), dp(g.coefs),
                                 g.options.c_str());
    case ZMR_GENCONSTR_EXP:
      return ZMRaddgenconstrExp(m, name, g.x, g.y, g.options.c_str());
    case ZMR_GENCONSTR_LOG:
      return ZMRaddgenconstrLog(m, name, g.x, g.y, g.options.c_str());
    case ZMR_GENCONSTR_LOGISTIC:
      return ZMRaddgenconstrLogistic(m, name, g.x, g.y, g.options.c_str());
    case ZMR_GENCONSTR_SIN:
      return ZMRaddgenconstrSin(m, name, g.x, g.y, g.options.c_str());
    case ZMR_GENCONSTR_COS:
      return ZMRaddgenconstrCos(m, name, g.x, g.y, g.options.c_str());
    case ZMR_GENCONSTR_TAN:
      return ZMRaddgenconstrTan(m, name, g.x, g.y, g.options.c_str());
    case ZMR_GENCONSTR_EXPA:
      return ZMRaddgenconstrExpA(m, name, g.x, g.y, g.options.c_str(), g.constant);
    case ZMR_GENCONSTR_LOGA:
      return ZMRaddgenconstrLogA(m, name, g.x, g.y, g.options.c_str(), g.constant);
    case ZMR_GENCONSTR_POW:
      return ZMRaddgenconstrPow(m, name, g.x, g.y, g.options.c_str(), g.constant);
    default:
      return ZMR_ERROR_INVALID_ARGUMENT;
  }
}

// Marks of the positions an "@unnamed" directive lists, over a difference
// array: linear in objects plus ranges, whatever the ranges overlap.
std::vector<char> unnamed_marks(const FileModel& fm, NameKind kind, std::size_t n) {
  std::vector<char> marks(n, 0);
  const auto& ranges = fm.unnamed[static_cast<int>(kind)];
  if (ranges.empty() || n == 0) return marks;
  // A range adds 1 at its first position and takes 1 away just after its last, and the running sum
  // tells how many ranges cover a position. For 0-2 and 2-3 over five objects the sums are 1, 1,
  // 2, 1, 0, so the first four are marked. The extra element takes the decrement of a range that
  // reaches the end.
  std::vector<long long> delta(n + 1, 0);
  for (auto [first, last] : ranges) {
    // A range beyond the last object is ignored and one that runs past it is cut, so a directive
    // cannot write outside the array.
    if (first >= n) continue;
    ++delta[first];
    --delta[std::min(last, n - 1) + 1];
  }
  long long depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    depth += delta[i];
    marks[i] = depth > 0 ? 1 : 0;
  }
  return marks;
}

bool too_many(std::size_t n) { return n > static_cast<std::size_t>(ZMR_MAXINT); }

// The model being built from a file, with what every step reads: the
// builder that frees a model left unfinished and places refusals, and
// the marks of the objects the writer left unnamed.
struct Building {
  // The marks below are computed from fm on construction, so the two references must be declared
  // first, and the number of variables and rows must not change afterwards.
  FileModel& fm;
  Builder& b;
  // Objects the writer marked as unnamed get their name back: none.
  std::vector<char> var_unnamed = unnamed_marks(fm, NameKind::Var, fm.vars.size());
  std::vector<char> row_unnamed = unnamed_marks(fm, NameKind::Constr, fm.rows.size());
  std::vector<char> qc_unnamed = unnamed_marks(fm, NameKind::QConstr, fm.qconstrs.size());
  ZMRmodel* m() const { return b.model; }
};

// An object with a lasting address, not a literal: the steps bind a reference to it, and
// add_variables keeps its character pointer until the add call.
const std::string no_name;

// Refuses what no model can hold before one is made.
int check_sizes(const FileModel& fm, const std::string& path, std::string& error) {
  if (fm.name.size() > ZMR_MAX_NAMELEN) {
    error = "Unable to read file '" + path + "': model name too long";
    return ZMR_ERROR_FILE_READ;
  }
  // The counts are later cast to int for the library, so anything above ZMR_MAXINT has to stop
  // here.
  if (too_many(fm.vars.size()) || too_many(fm.rows.size())) {
    error = "Unable to read file '" + path + "': too many objects";
    return ZMR_ERROR_FILE_READ;
  }
  return 0;
}

// The variables in one call, checked one by one first so that a refusal
// names its line.
int add_variables(Building& w) {
  FileModel& fm = w.fm;
  const std::size_t nv = fm.vars.size();
  std::vector<double> obj(nv), lb(nv), ub(nv);
  std::vector<char> vtype(nv);
  std::vector<char*> names(nv);
  for (std::size_t j = 0; j < nv; ++j) {
    FileVar& v = fm.vars[j];
    // Both branches are existing strings, so the reference makes no temporary and the pointer
    // stored in names below remains valid for the call after the loop.
    const std::string& name = w.var_unnamed[j] ? no_name : real_name(fm, NameKind::Var, v.ident);
    if (name.size() > ZMR_MAX_NAMELEN) {
      w.b.error = at_line(w.b.path, v.line, "name too long");
      return ZMR_ERROR_FILE_READ;
    }
    if (bad_coefficient(v.obj)) {
      w.b.error = at_line(w.b.path, v.line, "infinite objective coefficient of '" + v.ident + "'");
      return ZMR_ERROR_FILE_READ;
    }
    obj[j] = v.obj;
    lb[j] = v.lb;
    ub[j] = v.ub;
    // A binary with narrower bounds may have been written as an integer, so both types are looked
    // up. A directive restores the bounds held in the model and turns the type back into 'B'.
    if (v.type == 'B' || v.type == 'I') {
      auto held = fm.held_bounds.find(v.ident);
      if (held != fm.held_bounds.end()) {
        std::tie(lb[j], ub[j]) = held->second;
        v.type = 'B';
      }
    }
    vtype[j] = v.type;
    names[j] = const_cast<char*>(name.c_str());
  }
  // The variables are added without matrix entries, since the rows bring their own. One call
  // covers them all, so a refusal cannot be tied to one variable and is placed at the line of the
  // first.
  if (nv > 0 && ZMRaddvars(w.m(), static_cast<int>(nv), 0, nullptr, nullptr, nullptr, obj.data(), lb.data(),
                           ub.data(), vtype.data(), names.data()) != 0) {
    return w.b.fail(fm.vars.front().line);
  }
  return 0;
}

// The linear rows and ranges, then the update that makes them records.
int add_rows(Building& w) {
  FileModel& fm = w.fm;
  for (std::size_t i = 0; i < fm.rows.size(); ++i) {
    FileRow& r = fm.rows[i];
    const std::string& name = w.row_unnamed[i] ? no_name : real_name(fm, NameKind::Constr, r.ident);
    const int n = static_cast<int>(r.ind.size());
    // A range row passes its two limits and no sense, an ordinary row its sense and right side.
    // Rows are added one at a time so that a refusal can name the row's line.
    int code = r.range ? ZMRaddrangeconstr(w.m(), n, ip(r.ind), dp(r.val), r.lower, r.upper, name.c_str())
                       : ZMRaddconstr(w.m(), n, ip(r.ind), dp(r.val), r.sense, r.rhs, name.c_str());
    if (code != 0) return w.b.fail(r.line);
  }
  // The steps that follow need the rows as records, so the update cannot wait for the one at the
  // end of build_model. Its failure concerns the whole model and is reported without a line.
  if (ZMRupdatemodel(w.m()) != 0) return w.b.fail(0);
  return 0;
}

// Quadratic terms as the three arrays the library takes.
struct Triplets {
  // Entry k of the three arrays together is one term. Order and duplicates are kept as they were
  // in the file.
  std::vector<int> row, col;
  std::vector<double> val;
  explicit Triplets(const std::vector<QTerm>& terms) {
    for (const QTerm& t : terms) {
      row.push_back(t.row);
      col.push_back(t.col);
      val.push_back(t.val);
    }
  }
  int count() const { return static_cast<int>(val.size()); }
};

int add_qconstrs(Building& w) {
  FileModel& fm = w.fm;
  for (std::size_t i = 0; i < fm.qconstrs.size(); ++i) {
    FileQConstr& qc = fm.qconstrs[i];
    const std::string& name = w.qc_unnamed[i] ? no_name : real_name(fm, NameKind::QConstr, qc.ident);
    Triplets q(qc.q);
    int code = ZMRaddqconstr(w.m(), static_cast<int>(qc.lind.size()), ip(qc.lind), dp(qc.lval), q.count(),
                             ip(q.row), ip(q.col), dp(q.val), qc.sense, qc.rhs, name.c_str());
    if (code != 0) return w.b.fail(qc.line);
  }
  return 0;
}

int add_sos_sets(Building& w) {
  for (FileSOS& s : w.fm.sos) {
    int type = s.type;
    int beg = 0;
    // One set per call, so its members start at 0 and a refusal can be placed at the line of that
    // set.
    if (ZMRaddsos(w.m(), 1, static_cast<int>(s.ind.size()), &type, &beg, ip(s.ind), dp(s.weight)) != 0)
      return w.b.fail(s.line);
  }
  return 0;
}

int add_genconstrs(Building& w) {
  for (FileGenConstr& g : w.fm.genconstrs) {
    // No marks are consulted here, unlike for variables and rows: a general constraint without a
    // label already has an empty identifier, which real_name hands back unless a directive names
    // it.
    const std::string& name = real_name(w.fm, NameKind::GenConstr, g.ident);
    if (add_genconstr(w.m(), name.c_str(), g.gc) != 0) return w.b.fail(g.line);
  }
  return 0;
}

// The objective (its linear part from the variables' coefficients) and
// the further objectives of a multi-objective file.
int set_objectives(Building& w) {
  FileModel& fm = w.fm;
  const std::size_t nv = fm.vars.size();
  std::vector<int> ind;
  std::vector<double> val;
  // Gathers the linear part in sparse form. It is used twice, for the objective itself and again
  // for objective 0 in the loop at the end.
  for (std::size_t j = 0; j < nv; ++j) {
    if (fm.vars[j].obj != 0.0) {
      ind.push_back(static_cast<int>(j));
      val.push_back(fm.vars[j].obj);
    }
  }
  Triplets q(fm.q);
  if (ZMRsetobjective(w.m(), fm.sense, fm.obj_con, static_cast<int>(ind.size()), ip(ind), dp(val), q.count(),
                      ip(q.row), ip(q.col), dp(q.val)) != 0)
    return w.b.fail(fm.obj_line);
  // Each further objective with terms holds a dense coefficient vector:
  // bound their total by the size of the file.
  std::size_t dense = 0;
  for (const FileObjective& o : fm.objectives) {
    if (o.index > 0 && !o.ind.empty()) dense += nv;
  }
  // With 1000 variables and 20000 further objectives with terms, dense is 20 million. A file of
  // 1000000 bytes allows 18 million, so it is refused before the vectors are made. A total above
  // the limit implies at least one objective, so back() is valid.
  if (dense > 8 * fm.source_size + 10000000) {
    w.b.error = at_line(w.b.path, fm.objectives.back().line, "too many objectives for the size of the file");
    return ZMR_ERROR_FILE_READ;
  }
  // Objective 0 takes its constant and terms from the main objective, and from its own line just
  // the name, priority, weight and tolerances. The others use what their own line gives.
  for (FileObjective& o : fm.objectives) {
    const bool primary = o.index == 0;
    int code = ZMRsetobjectiven(w.m(), o.index, o.meta.priority, o.meta.weight, o.meta.abstol, o.meta.reltol,
                                o.meta.name.c_str(), primary ? fm.obj_con : o.meta.constant,
                                primary ? static_cast<int>(ind.size()) : static_cast<int>(o.ind.size()),
                                primary ? ip(ind) : ip(o.ind), primary ? dp(val) : dp(o.val));
    if (code != 0) return w.b.fail(o.line);
  }
  return 0;
}

int set_pwl_objectives(Building& w) {
  for (FilePwl& p : w.fm.pwl) {
    // p.var is a position in fm.vars. It is also the variable's number in the model, because
    // add_variables adds them in that order.
    if (ZMRsetpwlobj(w.m(), p.var, static_cast<int>(p.x.size()), dp(p.x), dp(p.y)) != 0)
      return w.b.fail(p.line);
  }
  return 0;
}

}  // namespace

// Turns a parsed file into a model through the public add calls, so the library's own checks apply
// to file input as well. *out stays null unless every step succeeds, and then the caller owns the
// model. The file model is changed on the way, as add_variables may alter a type.
int build_model(ZMRenv* env, FileModel& fm, const std::string& path, ZMRmodel** out, std::string& error) {
  TraceSilence silence;
  *out = nullptr;
  Builder b{nullptr, path, error};
  if (int code = check_sizes(fm, path, error)) return code;
  // Starts with no variables. If this fails there is no model to ask for a message, so the text
  // comes from the environment, and the library's own code is returned.
  if (int code =
          ZMRnewmodel(env, &b.model, fm.name.c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    const char* text = ZMRgeterrormsg(env);
    error = "Unable to read file '" + path + "': " + (text != nullptr ? text : "no model");
    return code;
  }
  Building w{fm, b};
  // In the order the library needs them: rows name variables, and
  // quadratic rows, sets and general constraints follow the updated rows.
  for (int (*step)(Building&) : {add_variables, add_rows, add_qconstrs, add_sos_sets, add_genconstrs,
                                 set_objectives, set_pwl_objectives}) {
    if (int code = step(w)) return code;
  }
  // Brings in what the steps after add_rows left pending, so the caller receives a model that is
  // up to date.
  if (ZMRupdatemodel(b.model) != 0) return b.fail(0);
  *out = b.model;
  // Ownership has passed to the caller. Without this the builder's destructor would free the model
  // that was just handed out.
  b.model = nullptr;
  return 0;
}

}  // namespace libzemlor::files
