// MPS files: free MPS writer; free and fixed MPS reader.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "file_formats.h"
#include "file_io.h"

namespace libzemlor::files {
namespace {

// Fields sit in the fixed-MPS columns when they fit: some readers take a
// free-MPS line whose blanks fall on those columns for fixed MPS.
void pad(std::string& out, const std::string& text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void value(std::string& out, double v, bool exact = false) {
  std::string t;
  if (exact) {
    append_exact(t, v);
  } else {
    append_number(t, v);
  }
  if (t.size() < 12) out.append(12 - t.size(), ' ');
  out += t;
}

void field(std::string& out, const std::string& a, const std::string& b, double v, bool exact = false) {
  out += "    ";
  pad(out, a, 8);
  out += "  ";
  pad(out, b, 8);
  out += "  ";
  value(out, v, exact);
  out += '\n';
}

void bound(std::string& out, const char* type, const std::string& col) {
  out += ' ';
  out += type;
  out += " BND       ";
  out += col;
  out += '\n';
}

void bound(std::string& out, const char* type, const std::string& col, double v) {
  out += ' ';
  out += type;
  out += " BND       ";
  pad(out, col, 8);
  out += "  ";
  value(out, v);
  out += '\n';
}

void comment_lines(std::string& out, const std::string& directives) {
  std::size_t pos = 0;
  while (pos < directives.size()) {
    std::size_t end = directives.find('\n', pos);
    out += '*';
    out.append(directives, pos, end - pos + 1);
    pos = end + 1;
  }
}

// One model written as free MPS, a section at a time, into `out`.
class MpsWriter {
 public:
  MpsWriter(const Model& m, const WriteNames& names, std::string& out)
      : m_(m),
        names_(names),
        var_(names.var),
        out_(out),
        nv_(m.st(Kind::Var).updated),
        nc_(m.st(Kind::Constr).updated),
        nq_(m.st(Kind::QConstr).updated) {}

  void header(bool anonymous) {
    out_ += "* MPS format - written by the zemlor library\n";
    // Some readers take a NAME line without a name for fixed MPS: a name
    // that cannot stand there is replaced and restored by a directive.
    const bool plain_name = !anonymous && safe_name(m_.model_name);
    if (!anonymous && !plain_name) {
      out_ += '*';
      out_ += model_directive(m_);
    }
    comment_lines(out_, names_.directives);
    // Free rows, written as 'N' rows (rows()), which other readers drop.
    for (int r = 0; r < nc_; ++r) {
      const char sense = m_.sense[at(r)];
      if (!free_row(sense, m_.rhs[at(r)])) continue;
      out_ += "*@free ";
      out_ += names_.row[at(r)];
      out_ += sense == '<' ? " <\n" : " >\n";
    }
    out_ += "NAME          ";
    out_ += plain_name ? m_.model_name : std::string("model");
    out_ += '\n';
    if (m_.model_sense == -1) out_ += "OBJSENSE\n    MAX\n";
  }

  void rows() {
    out_ += "ROWS\n N  ";
    out_ += names_.objective;
    out_ += '\n';
    // A free row as an 'N' row: no reader takes an infinite right-hand
    // side, and all of them take an 'N' row after the objective for a row
    // that bounds nothing, which they drop (ours keeps it: "@free").
    for (int r = 0; r < nc_; ++r) {
      const char sense = m_.sense[at(r)];
      row_line(free_row(sense, m_.rhs[at(r)]) ? 'N' : sense, names_.row[at(r)]);
    }
    for (int k = 0; k < nq_; ++k) row_line(m_.qconstrs[at(k)].sense, names_.qrow[at(k)]);
  }

  void columns() {
    const auto cols = column_entries();
    out_ += "COLUMNS\n";
    bool in_marker = false;
    int marker = 0;
    for (int j = 0; j < nv_; ++j) {
      const std::size_t i = at(j);
      const char t = m_.vtype[i];
      const bool integral = t == 'I' || t == 'B' || t == 'N';
      if (integral != in_marker) {
        marker_line(marker++, integral);
        in_marker = integral;
      }
      if (m_.obj[i] != 0.0 || cols[i].empty()) field(out_, var_[i], names_.objective, m_.obj[i]);
      for (const Entry& e : cols[i]) field(out_, var_[i], *e.row, e.val);
    }
    if (in_marker) marker_line(marker, false);
  }

  void rhs() {
    out_ += "RHS\n";
    if (m_.obj_con != 0.0) field(out_, "RHS", names_.objective, -m_.obj_con);
    for (int r = 0; r < nc_; ++r) {
      double v = m_.rhs[at(r)];
      if (v != 0.0 && !free_row(m_.sense[at(r)], v)) field(out_, "RHS", names_.row[at(r)], v);
    }
    for (int k = 0; k < nq_; ++k) {
      double v = m_.qconstrs[at(k)].rhs;
      if (v != 0.0) field(out_, "RHS", names_.qrow[at(k)], v);
    }
  }

  void bounds() {
    out_ += "BOUNDS\n";
    for (int j = 0; j < nv_; ++j) {
      const std::size_t i = at(j);
      switch (m_.vtype[i]) {
        case 'B':
          binary_bounds(m_.lb[i], m_.ub[i], var_[i]);
          break;
        case 'S':
        case 'N':
          semi_bounds(m_.lb[i], m_.ub[i], var_[i]);
          break;
        default:
          plain_bounds(m_.lb[i], m_.ub[i], var_[i]);
          // An integer column between markers with no upper bound is a
          // binary to some readers: PL says the bound is infinite.
          if (m_.vtype[i] == 'I' && m_.lb[i] > -kInfinity && m_.ub[i] >= kInfinity)
            bound(out_, "PL", var_[i]);
      }
    }
  }

  void sos() {
    const int ns = m_.st(Kind::SOS).updated;
    if (ns == 0) return;
    out_ += "SOS\n";
    for (int k = 0; k < ns; ++k) {
      const SOS& s = m_.sos[at(k)];
      out_ += s.type == 1 ? " S1 SOS  " : " S2 SOS  ";
      out_ += generated_name("SOS", at(k));
      out_ += '\n';
      for (std::size_t t = 0; t < s.ind.size(); ++t) {
        out_ += "    ";
        out_ += var_[at(s.ind[t])];
        out_ += "  ";
        append_number(out_, s.weight[t]);
        out_ += '\n';
      }
    }
  }

  void quadratic() {
    if (!m_.q.empty()) {
      // QUADOBJ holds one triangle of Q in objective = c'x + 1/2 x'Qx.
      out_ += "QUADOBJ\n";
      for (const QTerm& t : m_.q)
        field(out_, var_[at(t.row)], var_[at(t.col)], t.row == t.col ? 2.0 * t.val : t.val, true);
    }
    for (int k = 0; k < nq_; ++k) {
      // QCMATRIX holds the whole symmetric matrix, without a 1/2 factor.
      out_ += "QCMATRIX   ";
      out_ += names_.qrow[at(k)];
      out_ += '\n';
      for (const QTerm& t : m_.qconstrs[at(k)].q) {
        const std::string& a = var_[at(t.row)];
        const std::string& b = var_[at(t.col)];
        if (t.row == t.col) {
          field(out_, a, b, t.val);
        } else {
          field(out_, a, b, t.val / 2.0);
          field(out_, b, a, t.val / 2.0);
        }
      }
    }
  }

 private:
  struct Entry {
    const std::string* row;
    double val;
  };

  static std::size_t at(int k) { return static_cast<std::size_t>(k); }

  void row_line(char sense, const std::string& name) {
    out_ += sense == '<' ? " L  " : sense == '>' ? " G  " : sense == 'N' ? " N  " : " E  ";
    out_ += name;
    out_ += '\n';
  }

  void marker_line(int marker, bool integral) {
    out_ += "    MARKER";
    out_ += std::to_string(marker);
    out_ += integral ? "  'MARKER'  'INTORG'\n" : "  'MARKER'  'INTEND'\n";
  }

  // Column entries of the linear rows and the linear parts of the
  // quadratic rows, by column.
  std::vector<std::vector<Entry>> column_entries() const {
    std::vector<std::vector<Entry>> cols(at(nv_));
    for (int r = 0; r < nc_; ++r) {
      const StoredRow& row = m_.rows[at(r)];
      for (std::size_t k = 0; k < row.ind.size(); ++k)
        cols[at(row.ind[k])].push_back({&names_.row[at(r)], row.val[k]});
    }
    for (int q = 0; q < nq_; ++q) {
      const QConstr& qc = m_.qconstrs[at(q)];
      for (std::size_t k = 0; k < qc.lind.size(); ++k)
        cols[at(qc.lind[k])].push_back({&names_.qrow[at(q)], qc.lval[k]});
    }
    return cols;
  }

  void lower_bound(double lb, const std::string& c) {
    if (lb != 0.0) lb <= -kInfinity ? bound(out_, "MI", c) : bound(out_, "LO", c, lb);
  }

  void binary_bounds(double lb, double ub, const std::string& c) {
    // A binary is written with the bounds it solves on: "UP inf" after BV
    // is an error or a general integer to other readers. BV takes no
    // other bound: a fixing after it is dropped by some readers and
    // stops others, "UP 0.5" is a repeated bound to others again. A binary
    // on less than [0, 1] is a general integer there (it stands between
    // the markers), fixed; ours reads it back from the "@bounds" directive.
    const auto [lo, hi] = binary_file_bounds(lb, ub);
    if (lo == 0.0 && hi == 1.0) {
      bound(out_, "BV", c);
    } else {
      bound(out_, "FX", c, lo);
    }
  }

  void semi_bounds(double lb, double ub, const std::string& c) {
    lower_bound(lb, c);
    bound(out_, "SC", c, ub);
  }

  void plain_bounds(double lb, double ub, const std::string& c) {
    if (lb <= -kInfinity && ub >= kInfinity) {
      bound(out_, "FR", c);
      return;
    }
    if (lb == ub) {
      bound(out_, "FX", c, lb);
      return;
    }
    if (lb <= -kInfinity) {
      bound(out_, "MI", c);
    } else if (lb != 0.0 || ub < 0.0) {
      // An explicit lower bound: a negative upper bound alone means a free
      // lower bound to some readers.
      bound(out_, "LO", c, lb);
    }
    if (ub < kInfinity) bound(out_, "UP", c, ub);
  }

  const Model& m_;
  const WriteNames& names_;
  const std::vector<std::string>& var_;
  std::string& out_;
  const int nv_;
  const int nc_;
  const int nq_;
};

}  // namespace

std::string write_mps(const Model& m, bool anonymous) {
  WriteNames names(m, anonymous);
  std::string out;
  out.reserve(static_cast<std::size_t>(m.st(Kind::Var).updated) * 40 + m.num_nz() * 32 + 256);
  MpsWriter w(m, names, out);
  w.header(anonymous);
  w.rows();
  w.columns();
  w.rhs();
  w.bounds();
  w.sos();
  w.quadratic();
  format_extensions(out, m, m.st(Kind::GenConstr).updated, names.gen, names.var, anonymous,
                    {"GENCONSTRS", "PWLOBJ", "MULTIOBJ"});
  out += "ENDATA\n";
  return out;
}

// ---- reader ----

namespace {

enum class Sec {
  None,
  Name,
  ObjSense,
  Rows,
  Columns,
  Rhs,
  Ranges,
  Bounds,
  Sos,
  QuadObj,
  QSection,
  QMatrix,
  QCMatrix,
  GenConstrs,
  PwlObj,
  MultiObj,
  End
};

Sec section_word(std::string_view w) {
  static const std::pair<const char*, Sec> kWords[] = {
      {"NAME", Sec::Name},         {"OBJSENSE", Sec::ObjSense},
      {"OBJSENS", Sec::ObjSense},  {"ROWS", Sec::Rows},
      {"COLUMNS", Sec::Columns},   {"RHS", Sec::Rhs},
      {"RANGES", Sec::Ranges},     {"BOUNDS", Sec::Bounds},
      {"SOS", Sec::Sos},           {"QUADOBJ", Sec::QuadObj},
      {"QMATRIX", Sec::QMatrix},   {"QSECTION", Sec::QSection},
      {"QCMATRIX", Sec::QCMatrix}, {"GENCONSTRS", Sec::GenConstrs},
      {"PWLOBJ", Sec::PwlObj},     {"MULTIOBJ", Sec::MultiObj},
      {"ENDATA", Sec::End},
  };
  for (const auto& [k, s] : kWords) {
    if (w == k) return s;
  }
  return Sec::None;
}

std::string_view trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\v\f");
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r\v\f");
  return s.substr(a, b - a + 1);
}

// Fields of a fixed-format data line by column, empty ones dropped. A '$'
// where field 3 or 5 begins (columns 15 and 40) starts a comment, unless
// `declared(field index, text)` takes the field for a declared name.
// `blank_name` tells whether field 2 is empty while later fields are not:
// old files leave a column's name out on the lines after its first.
template <class Declared>
void fixed_fields(std::string_view line, std::vector<std::string_view>& out, bool& blank_name,
                  const Declared& declared) {
  static const std::size_t kStart[] = {1, 4, 14, 24, 39, 49};
  static const std::size_t kEnd[] = {3, 12, 22, 36, 47, 61};
  out.clear();
  for (std::size_t field : {2, 4}) {
    const std::size_t at = kStart[field];
    if (at < line.size() && line[at] == '$' &&
        !declared(field, trim(line.substr(at, std::min(kEnd[field], line.size()) - at)))) {
      line = line.substr(0, at);
      break;
    }
  }
  blank_name = line.size() > kStart[2] && trim(line.substr(kStart[1], kEnd[1] - kStart[1])).empty() &&
               !trim(line.substr(kStart[2])).empty();
  for (int f = 0; f < 6; ++f) {
    if (kStart[f] >= line.size()) break;
    std::size_t end = f == 5 ? line.size() : std::min(kEnd[f], line.size());
    std::string_view v = trim(line.substr(kStart[f], end - kStart[f]));
    if (!v.empty()) out.push_back(v);
  }
}

struct RowInfo {
  char type;  // 'N', 'L', 'G', 'E'
  std::vector<int> ind;
  std::vector<double> val;
  double rhs = 0.0;
  bool has_rhs = false;
  bool has_range = false;
  double range = 0.0;
  bool quadratic = false;
  std::vector<QTerm> q;
  std::size_t line = 0;
};

// Bound types that carry a value and those that stand alone (SC and SI may do either).
bool valued_bound(std::string_view type) {
  return type == "UP" || type == "LO" || type == "FX" || type == "LI" || type == "UI";
}

bool bare_bound(std::string_view type) {
  return type == "FR" || type == "MI" || type == "PL" || type == "BV";
}

// Applies a bound of a known type; `x` is 0 when the line gave no value.
void set_bound(FileVar& v, std::string_view type, double x, bool has_value) {
  if (type == "UP" || type == "UI") {
    if (x < 0.0 && !v.lb_set && v.lb == 0.0) v.lb = -kInfinity;
    v.ub = x;
    v.ub_set = true;
    if (type == "UI" && v.type == 'C') v.type = 'I';
  } else if (type == "LO" || type == "LI") {
    v.lb = x;
    v.lb_set = true;
    if (type == "LI" && v.type == 'C') v.type = 'I';
  } else if (type == "FX") {
    v.lb = v.ub = x;
    v.lb_set = v.ub_set = true;
  } else if (type == "FR") {
    v.lb = -kInfinity;
    v.ub = kInfinity;
    v.lb_set = v.ub_set = true;
  } else if (type == "MI") {
    v.lb = -kInfinity;
    v.lb_set = true;
  } else if (type == "PL") {
    v.ub = kInfinity;
    v.ub_set = true;
  } else if (type == "BV") {
    v.type = 'B';
    v.lb = 0.0;
    v.ub = 1.0;
    v.lb_set = v.ub_set = true;
  } else {  // SC, or SI: semi-integer
    v.type = v.type == 'I' || type == "SI" ? 'N' : 'S';
    v.ub = has_value ? x : kInfinity;
    v.ub_set = true;
  }
}

// Entries a file gives twice. Other readers differ: HiGHS keeps the first
// with a warning, glpsol refuses the file, cbc (allowed to go on) sums
// COLUMNS entries and objective constants, keeps the first RHS and RANGES
// value and the last bound. Where HiGHS and cbc agree their value is taken,
// elsewhere the reading stays what it was; one warning for the file says so.
enum class Repeat { Columns, Rhs, ObjectiveRhs, Ranges, Bounds, kCount };

struct Repeats {
  std::size_t count[static_cast<int>(Repeat::kCount)] = {};
  std::size_t total = 0;
  std::size_t first_line = 0;
  std::string first;  // what the first repeated entry names

  // True for the first repeat of the file: its description is then wanted.
  bool add(Repeat kind, std::size_t line) {
    ++count[static_cast<int>(kind)];
    if (total++ != 0) return false;
    first_line = line;
    return true;
  }

  std::string text() const {
    static const char* const kHow[] = {
        " in COLUMNS, summed (other readers differ)",
        " in RHS, the first kept",
        " in RHS for the objective, the last kept (other readers differ)",
        " in RANGES, the first kept",
        " in BOUNDS, the last kept (other readers differ)",
    };
    std::string out = std::to_string(total) + (total == 1 ? " repeated entry" : " repeated entries") +
                      ", the first " + first + ":";
    const char* sep = " ";
    for (int k = 0; k < static_cast<int>(Repeat::kCount); ++k) {
      if (count[k] == 0) continue;
      out += sep;
      out += std::to_string(count[k]);
      out += kHow[k];
      sep = "; ";
    }
    return out;
  }
};

struct MpsReader {
  const std::string& path;
  FileModel& fm;
  std::string& error;
  bool fixed;

  MpsReader(const std::string& path_, FileModel& fm_, std::string& error_, bool fixed_)
      : path(path_), fm(fm_), error(error_), fixed(fixed_) {}

  std::vector<std::string> row_names;
  std::vector<RowInfo> rows;
  std::unordered_map<std::string, int> row_index;
  std::string objective;  // name of the objective row
  bool have_objective = false;

  // Where the reader stands: the section, the line, and what earlier lines
  // of the section opened (an integer block, a quadratic row).
  Sec sec = Sec::None;
  std::size_t line_no = 0;
  bool integer_block = false;
  int current_qc = -1;
  int last_col = -1;                // the column of the previous COLUMNS line
  std::vector<std::string_view> f;  // fields of the current data line
  bool blank_name = false;          // fixed format: field 2 left blank
  std::string_view dollar_name;     // a field of the line taken for a declared name
  std::string why;

  // Repeated entries. While every column's lines stand together a repeated
  // COLUMNS entry is the last one of its row; once a column comes back after
  // another, the (row, column) pairs are kept in a set.
  Repeats repeats;
  bool columns_scattered = false;
  std::unordered_set<std::uint64_t> entry_pairs;
  std::vector<char> objective_given;       // by column
  std::vector<unsigned char> bound_sides;  // by column: 1 lower, 2 upper
  bool objective_rhs_given = false;

  bool fail(std::size_t line, const std::string& msg) {
    error = at_line(path, line, msg);
    return false;
  }

  // A line whose fields do not fit its section. Where a '$' field was taken
  // for a declared name, the writer may have meant a comment: say which.
  bool malformed(const std::string& msg) {
    if (dollar_name.empty()) return fail(line_no, msg);
    return fail(line_no, msg + " ('" + std::string(dollar_name) +
                             "' is read as the declared name, not as the start of a comment)");
  }

  // Whether the section's lines name rows or columns in their later fields.
  bool rows_named() const { return sec == Sec::Columns || sec == Sec::Rhs || sec == Sec::Ranges; }
  bool columns_named() const {
    return sec == Sec::Bounds || sec == Sec::QuadObj || sec == Sec::QSection || sec == Sec::QMatrix ||
           sec == Sec::QCMatrix;
  }
  // A name that ROWS, or COLUMNS, declared before this line.
  bool declared(std::string_view name) const {
    return rows_named() ? row(name) != -1 : columns_named() && fm.find_var(name) >= 0;
  }
  void cut_comment();
  void split_fixed(std::string_view line);

  // -2: objective row, -1: unknown, -3: another free row.
  int row(std::string_view name) const {
    if (have_objective && name == objective) return -2;
    auto it = row_index.find(std::string(name));
    if (it == row_index.end()) return -1;
    return rows[static_cast<std::size_t>(it->second)].type == 'N' ? -3 : it->second;
  }

  bool number(std::string_view t, double& v, std::size_t line) {
    if (!parse_number(t, v)) return fail(line, "invalid number '" + std::string(t) + "'");
    return true;
  }

  bool entry(std::string_view row_name, std::string_view value, int col, std::size_t line) {
    double v;
    if (!number(value, v, line)) return false;
    int r = row(row_name);
    if (r == -1) {
      // Skipped, the entry would leave another model than the file's (a
      // misspelt row name): refused, as in RHS and BOUNDS.
      return fail(line, "column '" + fm.vars[static_cast<std::size_t>(col)].ident +
                            "' has an entry in row '" + std::string(row_name) +
                            "', which ROWS does not declare");
    }
    // Another 'N' row: its entries are kept for a free row of ours ("@free").
    if (r == -3) {
      if (fm.free_rows.count(std::string(row_name)) == 0) return true;
      r = row_index.find(std::string(row_name))->second;
    }
    const std::size_t c = static_cast<std::size_t>(col);
    if (r == -2) {
      if (objective_given.size() <= c) objective_given.resize(fm.vars.size());
      if (objective_given[c] != 0) repeated_entry(row_name, col, line);
      objective_given[c] = 1;
      fm.vars[c].obj += v;
      return true;
    }
    RowInfo& info = rows[static_cast<std::size_t>(r)];
    const bool again = columns_scattered ? !entry_pairs.insert(pair_key(r, col)).second
                                         : !info.ind.empty() && info.ind.back() == col;
    if (again) repeated_entry(row_name, col, line);
    info.ind.push_back(col);
    info.val.push_back(v);
    return true;
  }

  static std::uint64_t pair_key(int r, int col) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(r)) << 32 | static_cast<std::uint32_t>(col);
  }

  // A column read again after another: from now on every entry is checked
  // against the pairs read so far.
  void columns_scatter() {
    columns_scattered = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (int col : rows[r].ind) entry_pairs.insert(pair_key(static_cast<int>(r), col));
    }
  }

  void repeated_entry(std::string_view row_name, int col, std::size_t line) {
    if (repeats.add(Repeat::Columns, line)) {
      repeats.first = "column '" + fm.vars[static_cast<std::size_t>(col)].ident + "' in row '" +
                      std::string(row_name) + "'";
    }
  }

  void repeated_row(Repeat kind, std::string_view row_name, const char* section, std::size_t line) {
    if (repeats.add(kind, line)) repeats.first = "row '" + std::string(row_name) + "' in " + section;
  }

  // A row's RHS or RANGES value: the first one given stands.
  void first_value(int r, bool RowInfo::* given, double RowInfo::* value, double v, Repeat kind,
                   std::string_view row_name, std::size_t line) {
    RowInfo& info = rows[static_cast<std::size_t>(r)];
    if (info.*given) {
      repeated_row(kind, row_name, kind == Repeat::Ranges ? "RANGES" : "RHS", line);
      return;
    }
    info.*given = true;
    info.*value = v;
  }

  bool rhs_entry(std::string_view row_name, std::string_view value, std::size_t line) {
    double v;
    if (!number(value, v, line)) return false;
    int r = row(row_name);
    if (r == -1) return fail(line, "unknown row '" + std::string(row_name) + "'");
    if (r == -3) return true;
    if (r == -2) {
      if (objective_rhs_given) repeated_row(Repeat::ObjectiveRhs, row_name, "RHS", line);
      objective_rhs_given = true;
      fm.obj_con = -v;
      return true;
    }
    first_value(r, &RowInfo::has_rhs, &RowInfo::rhs, v, Repeat::Rhs, row_name, line);
    return true;
  }

  bool range_entry(std::string_view row_name, std::string_view value, std::size_t line) {
    double v;
    if (!number(value, v, line)) return false;
    int r = row(row_name);
    if (r == -1 || r == -2) return fail(line, "no range for row '" + std::string(row_name) + "'");
    if (r == -3) return true;
    first_value(r, &RowInfo::has_range, &RowInfo::range, v, Repeat::Ranges, row_name, line);
    return true;
  }

  int column(std::string_view name, std::size_t line, bool create) {
    if (create) return fm.var(name, line);
    return fm.find_var(name);
  }

  bool parse(const std::string& text);
  bool section_line(std::string_view line);
  bool quadratic_header(std::string_view line, const std::vector<std::string_view>& head);
  bool objective_sense(std::string_view word);
  bool data_line(std::string_view line);
  bool extension_line(std::string_view line);
  bool rows_line();
  bool columns_line();
  bool rhs_line();
  bool bounds_line();
  bool sos_line();
  bool quadratic_line();
  void repeated_bound(int col, std::string_view type);
  void marker_integers_unbounded();
  bool finish();
};

// Integer columns of marker blocks that no bound names are read on
// [0, infinity), as files written by earlier versions rely on; other
// readers take them for binaries, so a file meant for those reads as
// another model here: one warning says so, whatever their number.
void MpsReader::marker_integers_unbounded() {
  std::size_t count = 0;
  const FileVar* first = nullptr;
  for (const FileVar& v : fm.vars) {
    if (v.type != 'I' || v.lb_set || v.ub_set) continue;
    if (count++ == 0) first = &v;
  }
  if (count == 0) return;
  fm.warn(first->line, std::to_string(count) + (count == 1 ? " integer column" : " integer columns") +
                           " between markers without bounds, the first '" + first->ident +
                           "', read on [0, infinity): other readers take such columns as binaries");
}

bool MpsReader::parse(const std::string& text) {
  std::size_t pos = 0;
  std::string_view line;
  while (next_line(text, pos, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == '*') {
      why.clear();
      if (read_directive(line.substr(1), fm, why) && !why.empty()) return fail(line_no, why);
      continue;
    }
    if (trim(line).empty()) continue;
    const bool section = line[0] != ' ' && line[0] != '\t';
    if (!(section ? section_line(line) : data_line(line))) return false;
    if (sec == Sec::End) return finish();
  }
  return fail(line_no, "missing ENDATA");
}

// A line that starts in the first column opens a section; some carry a value.
bool MpsReader::section_line(std::string_view line) {
  std::vector<std::string_view> head;
  if (!split_tokens(line, head) || head.empty()) return fail(line_no, "malformed section line");
  Sec s = section_word(head[0]);
  if (s == Sec::None) return fail(line_no, "unknown section '" + std::string(head[0]) + "'");
  sec = s;
  switch (s) {
    case Sec::Name:
      if (!fm.has_name_directive) fm.name = std::string(trim(line.substr(4)));
      return true;
    case Sec::ObjSense:
      return head.size() < 2 || objective_sense(head[1]);
    case Sec::QSection:
    case Sec::QMatrix:
      return head.size() < 2 || quadratic_header(line, head);
    case Sec::QCMatrix:
      return quadratic_header(line, head);
    default:
      return true;
  }
}

// QCMATRIX names the row whose quadratic terms follow; QSECTION and QMATRIX
// may name the objective.
bool MpsReader::quadratic_header(std::string_view line, const std::vector<std::string_view>& head) {
  std::string_view name =
      fixed ? trim(line.substr(head[0].size())) : (head.size() > 1 ? head[1] : std::string_view());
  if (sec != Sec::QCMatrix) {
    if (row(name) != -2) return fail(line_no, std::string(head[0]) + " is read for the objective only");
    return true;
  }
  int r = row(name);
  if (r < 0) return fail(line_no, "QCMATRIX of an unknown row '" + std::string(name) + "'");
  current_qc = r;
  rows[static_cast<std::size_t>(r)].quadratic = true;
  return true;
}

bool MpsReader::objective_sense(std::string_view word) {
  if (word == "MAX" || word == "MAXIMIZE") {
    fm.sense = -1;
  } else if (word == "MIN" || word == "MINIMIZE") {
    fm.sense = 1;
  } else {
    return fail(line_no, "unknown objective sense '" + std::string(word) + "'");
  }
  return true;
}

// In free MPS a comment begins with a token that begins with '$', after
// the fields a line needs (its first name; its type and a name in ROWS and
// BOUNDS). A '$' token where the line may still hold a row or column name
// is that name when ROWS or COLUMNS declared it (names are declared before
// they are used); a line that holds every field it may have ends there.
void MpsReader::cut_comment() {
  std::size_t most = 0;  // the fields a line of the section may have
  switch (sec) {
    case Sec::Rows:
      most = 2;
      break;
    case Sec::Columns:
    case Sec::Rhs:
    case Sec::Ranges:
      most = 5;
      break;
    case Sec::Bounds:
      most = bare_bound(f[0]) ? 3 : 4;
      break;
    case Sec::QuadObj:
    case Sec::QSection:
    case Sec::QMatrix:
    case Sec::QCMatrix:
      most = 3;
      break;
    default:
      break;
  }
  for (std::size_t k = sec == Sec::Rows || sec == Sec::Bounds ? 2 : 1; k < f.size(); ++k) {
    if (f[k][0] != '$') continue;
    if (k < most && declared(f[k])) {
      dollar_name = f[k];
      continue;
    }
    f.resize(k);
    return;
  }
}

// Fixed MPS: a '$' where field 3 or 5 begins is a declared name where the
// section names a row or column there, else a comment.
void MpsReader::split_fixed(std::string_view line) {
  fixed_fields(line, f, blank_name, [this](std::size_t field, std::string_view text) {
    const bool name_field = field == 2 ? rows_named() || columns_named() : rows_named();
    if (!name_field || !declared(text)) return false;
    dollar_name = text;
    return true;
  });
}

bool MpsReader::data_line(std::string_view line) {
  if (sec == Sec::GenConstrs || sec == Sec::PwlObj || sec == Sec::MultiObj) return extension_line(line);
  dollar_name = {};
  if (fixed) {
    split_fixed(line);
  } else if (!split_tokens(line, f)) {
    return fail(line_no, "unterminated quoted text");
  } else if (sec != Sec::Sos && !f.empty()) {
    cut_comment();
  }
  if (f.empty()) return true;
  switch (sec) {
    case Sec::None:
    case Sec::Name:
      return fail(line_no, "data before the ROWS section");
    case Sec::ObjSense:
      return objective_sense(f[0]);
    case Sec::Rows:
      return rows_line();
    case Sec::Columns:
      return columns_line();
    case Sec::Rhs:
    case Sec::Ranges:
      return rhs_line();
    case Sec::Bounds:
      return bounds_line();
    case Sec::Sos:
      return sos_line();
    case Sec::QuadObj:
    case Sec::QSection:
    case Sec::QMatrix:
    case Sec::QCMatrix:
      return quadratic_line();
    default:
      return true;
  }
}

// Extension sections take free fields with quoted texts in either format.
bool MpsReader::extension_line(std::string_view line) {
  if (!split_tokens(line, f)) return fail(line_no, "unterminated quoted text");
  if (f.empty()) return true;
  bool ok = sec == Sec::GenConstrs ? parse_genconstr(f, line_no, fm, why)
            : sec == Sec::PwlObj   ? parse_pwl(f, line_no, fm, why)
                                   : parse_objective(f, line_no, fm, why);
  return ok || fail(line_no, why);
}

// The first free row is the objective; later ones are kept and ignored.
bool MpsReader::rows_line() {
  if (f.size() != 2 || f[0].size() != 1 || std::strchr("NLGE", f[0][0]) == nullptr) {
    return fail(line_no, "expected a row type (N, L, G, E) and a name");
  }
  char type = f[0][0];
  std::string name(f[1]);
  if (type == 'N' && !have_objective) {
    objective = name;
    have_objective = true;
    fm.obj_line = line_no;
    return true;
  }
  if (row_index.count(name) != 0 || (have_objective && name == objective)) {
    return fail(line_no, "duplicate row '" + name + "'");
  }
  row_index.emplace(name, static_cast<int>(rows.size()));
  RowInfo info;
  info.type = type;
  info.line = line_no;
  rows.push_back(std::move(info));
  row_names.push_back(std::move(name));
  return true;
}

bool MpsReader::columns_line() {
  if (f.size() >= 3 && (f[1] == "'MARKER'")) {
    if (f[2] == "'INTORG'") {
      integer_block = true;
    } else if (f[2] == "'INTEND'") {
      integer_block = false;
    } else {
      return fail(line_no, "unknown marker '" + std::string(f[2]) + "'");
    }
    return true;
  }
  // A fixed-format line without a name goes on with the previous column.
  const std::size_t first = fixed && blank_name ? 0 : 1;
  if (f.size() != first + 2 && f.size() != first + 4) {
    return malformed("expected a column, row and value");
  }
  if (first == 0 && last_col < 0) {
    return fail(line_no, "a line without a column name before the first column");
  }
  const std::size_t known = fm.vars.size();
  const int col = first == 0 ? last_col : column(f[0], line_no, true);
  if (col != last_col && static_cast<std::size_t>(col) < known && !columns_scattered) columns_scatter();
  last_col = col;
  if (integer_block) fm.vars[static_cast<std::size_t>(col)].type = 'I';
  for (std::size_t k = first; k < f.size(); k += 2) {
    if (!entry(f[k], f[k + 1], col, line_no)) return false;
  }
  return true;
}

// RHS and RANGES lines: an optional set name, then one or two row-value pairs.
bool MpsReader::rhs_line() {
  std::size_t start = f.size() % 2 == 1 ? 1 : 0;
  const bool name_last = !dollar_name.empty() && f.back().data() == dollar_name.data();
  if (f.size() < 2 || f.size() > 5 || name_last) return malformed("expected a row and a value");
  for (std::size_t k = start; k + 1 < f.size(); k += 2) {
    bool ok = sec == Sec::Rhs ? rhs_entry(f[k], f[k + 1], line_no) : range_entry(f[k], f[k + 1], line_no);
    if (!ok) return false;
  }
  return true;
}

bool MpsReader::bounds_line() {
  std::string_view type = f[0];
  const bool valued = valued_bound(type);
  if (!valued && !bare_bound(type) && type != "SC" && type != "SI") {
    return fail(line_no, "unknown bound type '" + std::string(type) + "'");
  }
  // The bound set's name may be missing; a bare bound has no value and an
  // SC bound may go either way.
  std::string_view col_name, value;
  if (f.size() == 4) {
    col_name = f[2];
    value = f[3];
  } else if (f.size() == 3) {
    double dummy;
    if (valued || (fm.find_var(f[1]) >= 0 && parse_number(f[2], dummy))) {
      col_name = f[1];
      value = f[2];
    } else {
      col_name = f[2];
    }
  } else if (f.size() == 2 && !valued) {
    col_name = f[1];
  } else {
    return malformed("malformed bound");
  }
  int col = column(col_name, line_no, false);
  if (col < 0) return malformed("bound of an unknown column '" + std::string(col_name) + "'");
  double x = 0.0;
  if (!value.empty() && !number(value, x, line_no)) return false;
  repeated_bound(col, type);
  set_bound(fm.vars[static_cast<std::size_t>(col)], type, x, !value.empty());
  return true;
}

// A side of a column's bounds given by a second line. BV gives a binary's
// default bounds, which a later line may change (our writer's form).
void MpsReader::repeated_bound(int col, std::string_view type) {
  const unsigned char sides = type == "BV"                                   ? 0
                              : type == "FX" || type == "FR"                 ? 3
                              : type == "LO" || type == "LI" || type == "MI" ? 1
                                                                             : 2;
  if (bound_sides.size() < fm.vars.size()) bound_sides.resize(fm.vars.size());
  unsigned char& given = bound_sides[static_cast<std::size_t>(col)];
  if ((given & sides) != 0 && repeats.add(Repeat::Bounds, line_no)) {
    repeats.first = std::string((given & sides & 1) != 0 ? "lower" : "upper") + " bound of column '" +
                    fm.vars[static_cast<std::size_t>(col)].ident + "'";
  }
  given |= sides;
}

// An 'S1' or 'S2' header opens a set; the member lines that follow fill it.
bool MpsReader::sos_line() {
  if (f[0] == "S1" || f[0] == "S2") {
    FileSOS s;
    s.type = f[0] == "S1" ? 1 : 2;
    s.line = line_no;
    fm.sos.push_back(std::move(s));
    return true;
  }
  if (fm.sos.empty()) return fail(line_no, "SOS member before an 'S1' or 'S2' header");
  std::string_view col_name = f[0], value;
  if (f.size() == 2) {
    value = f[1];
  } else if (f.size() == 3) {
    col_name = f[1];
    value = f[2];
  } else {
    return fail(line_no, "expected an SOS member and its weight");
  }
  int col = column(col_name, line_no, false);
  if (col < 0) return fail(line_no, "SOS member is an unknown column '" + std::string(col_name) + "'");
  double w;
  if (!number(value, w, line_no)) return false;
  fm.sos.back().ind.push_back(col);
  fm.sos.back().weight.push_back(w);
  return true;
}

// QUADOBJ and QSECTION list one triangle of Q in 1/2 x'Qx (an off-diagonal
// entry stands for its mirror too), QMATRIX the whole matrix (every entry
// halved), QCMATRIX the whole matrix without the 1/2.
bool MpsReader::quadratic_line() {
  if (f.size() != 3) return malformed("expected two columns and a value");
  int a = column(f[0], line_no, false), b = column(f[1], line_no, false);
  if (a < 0 || b < 0) return fail(line_no, "quadratic term of an unknown column");
  double v;
  if (!number(f[2], v, line_no)) return false;
  if (sec == Sec::QuadObj || sec == Sec::QSection) {
    fm.q.push_back(QTerm{a, b, a == b ? v / 2.0 : v});
  } else if (sec == Sec::QMatrix) {
    fm.q.push_back(QTerm{a, b, v / 2.0});
  } else {
    rows[static_cast<std::size_t>(current_qc)].q.push_back(QTerm{a, b, v});
  }
  return true;
}

bool MpsReader::finish() {
  marker_integers_unbounded();
  if (repeats.total != 0) fm.warn(repeats.first_line, repeats.text());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    RowInfo& info = rows[r];
    char sense = info.type == 'L' ? '<' : info.type == 'G' ? '>' : '=';
    if (info.type == 'N') {
      // Other free rows are dropped, as other readers drop them.
      auto free = fm.free_rows.find(row_names[r]);
      if (free == fm.free_rows.end() || info.quadratic) continue;
      sense = free->second;
      info.rhs = sense == '<' ? kInfinity : -kInfinity;
      info.has_range = false;
    }
    if (info.quadratic) {
      if (info.has_range) return fail(info.line, "a quadratic row cannot have a range");
      FileQConstr qc;
      qc.ident = row_names[r];
      qc.lind = std::move(info.ind);
      qc.lval = std::move(info.val);
      qc.q = std::move(info.q);
      qc.sense = sense;
      qc.rhs = info.rhs;
      qc.line = info.line;
      fm.qconstrs.push_back(std::move(qc));
      continue;
    }
    FileRow row;
    row.ident = row_names[r];
    row.ind = std::move(info.ind);
    row.val = std::move(info.val);
    row.sense = sense;
    row.rhs = info.rhs;
    row.line = info.line;
    if (info.has_range) {
      const double R = info.range;
      const double b = info.rhs;
      row.range = true;
      if (sense == '<') {
        row.lower = b - std::fabs(R);
        row.upper = b;
      } else if (sense == '>') {
        row.lower = b;
        row.upper = b + std::fabs(R);
      } else if (R >= 0.0) {
        row.lower = b;
        row.upper = b + R;
      } else {
        row.lower = b + R;
        row.upper = b;
      }
    }
    fm.rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace

bool read_mps(const std::string& text, const std::string& path, FileModel& fm, std::string& error) {
  const std::size_t source_size = fm.source_size;
  if (std::size_t nul = nul_line(text)) {
    error = at_line(path, nul, "NUL byte in the file");
    return false;
  }
  // Free MPS first; a file it cannot read may be fixed MPS, whose names may
  // hold blanks ("X 1 2" read as column X with an entry in a row "1" that
  // ROWS does not declare): the fixed reading then decides.
  FileModel free_model;
  free_model.source_size = source_size;
  MpsReader free_reader{path, free_model, error, false};
  if (free_reader.parse(text)) {
    fm = std::move(free_model);
    return true;
  }
  // Fixed MPS: names may hold blanks, fields sit in fixed columns.
  FileModel fixed_model;
  fixed_model.source_size = source_size;
  std::string fixed_error;
  MpsReader fixed_reader{path, fixed_model, fixed_error, true};
  if (fixed_reader.parse(text)) {
    fm = std::move(fixed_model);
    error.clear();
    return true;
  }
  // The reading that came further tells best what the file lacks.
  if (fixed_reader.line_no > free_reader.line_no) error = std::move(fixed_error);
  return false;
}

}  // namespace libzemlor::files
