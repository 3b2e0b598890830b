// Data files of a model: one "name value" line per object, "#" comments.
//
//   .mst  MIP start: "x 1.5" per variable; written from the current
//         solution, read into Start.
//   .sol  solution: the same lines as .mst after a header naming the
//         objective value; read as a MIP start.
//   .hnt  hints: "x value priority"; VarHintVal and VarHintPri.
//   .ord  branching priorities: "x priority"; BranchPriority.
//   .bas  basis: "V x status" and "C c status" lines, status one of
//         basic, lower, upper, superbasic (VBasis/CBasis 0, -1, -2, -3).
//
// A name is written as it is unless it is empty, holds blanks or control
// characters, or starts with '"' or '#': then it is a quoted string with
// escapes. A variable without a name is written "C<n>" and such a name is
// also matched by number when no variable carries it. Lines naming no
// object of the model are skipped; malformed lines refuse the whole file.
// Values are queued like attribute writes and show after the next update.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "attr_access.h"
#include "file_formats.h"
#include "file_io.h"

namespace libzemlor::files {
namespace {

bool plain(const std::string& name) {
  if (name.empty() || name[0] == '"' || name[0] == '#') return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string data_name(const Model& m, Kind kind, int i) {
  const std::string name(m.st(kind).names.str(static_cast<std::size_t>(i)));
  if (name.empty()) return generated_name(kind == Kind::Var ? "C" : "R", static_cast<std::size_t>(i));
  return plain(name) ? name : quote(name);
}

// Looks objects of one kind up by name in the updated model.
class NameLookup {
 public:
  NameLookup(const Model& m, Kind kind) : m_(m), kind_(kind) {
    const ElementState& s = m.st(kind);
    for (int i = 0; i < s.updated; ++i)
      map_.try_emplace(std::string(s.names.str(static_cast<std::size_t>(i))), i);
  }
  int find(const std::string& name) const {
    auto it = map_.find(name);
    if (it != map_.end() && !name.empty()) return it->second;
    // "C12"/"R3": the generated name of an unnamed object.
    const char* prefix = kind_ == Kind::Var ? "C" : "R";
    if (name.size() < 2 || name[0] != prefix[0] || name.size() > 11) return -1;
    long long n = 0;
    for (std::size_t k = 1; k < name.size(); ++k) {
      if (name[k] < '0' || name[k] > '9') return -1;
      n = n * 10 + (name[k] - '0');
    }
    if (n >= m_.st(kind_).updated) return -1;
    int i = static_cast<int>(n);
    return m_.st(kind_).names.str(static_cast<std::size_t>(i)).empty() ? i : -1;
  }

 private:
  const Model& m_;
  Kind kind_;
  std::unordered_map<std::string, int> map_;
};

const char* kStatus[] = {"basic", "lower", "upper", "superbasic"};

int queue_write(Model& m, AttrId attr, std::vector<int> ind, std::vector<double> vals) {
  if (ind.empty()) return 0;
  OpElemWrite op{&attr_info(attr), 0, std::move(ind), std::move(vals), {}};
  m.ops.emplace_back(std::move(op));
  m.pending = true;
  return 0;
}

int no_data(Model& m, const char* what) {
  return m.fail(ZMR_ERROR_DATA_NOT_AVAILABLE, std::string("No ") + what + " available to write");
}

}  // namespace

int write_data(Model& m, Format format, std::string& out) {
  const int nv = m.st(Kind::Var).updated;
  const AttrInfo& x = attr_info(AttrId::X);
  switch (format) {
    case Format::Mst:
    case Format::Sol: {
      if (m.results.sol_count <= 0)
        return no_data(m, format == Format::Mst ? "solution for a MIP start" : "solution");
      std::vector<double> values(static_cast<std::size_t>(nv));
      for (int j = 0; j < nv; ++j) {
        if (read_element_num(m, x, j, values[static_cast<std::size_t>(j)]) != 0) {
          return no_data(m, "solution");
        }
      }
      if (format == Format::Mst) {
        out += "# MIP start\n";
      } else {
        double obj = 0.0;
        auto it = m.results.scalar.find(attr_index(AttrId::ObjVal));
        if (it != m.results.scalar.end()) obj = it->second;
        out += "# Solution for model ";
        out += quote(m.model_name);
        out += "\n# Objective value = ";
        append_number(out, obj);
        out += '\n';
      }
      for (int j = 0; j < nv; ++j) {
        out += data_name(m, Kind::Var, j);
        out += ' ';
        append_number(out, values[static_cast<std::size_t>(j)]);
        out += '\n';
      }
      return 0;
    }
    case Format::Hnt: {
      const AttrInfo& val = attr_info(AttrId::VarHintVal);
      const AttrInfo& pri = attr_info(AttrId::VarHintPri);
      out += "# Variable hints: name, value, priority\n";
      for (int j = 0; j < nv; ++j) {
        double v = kUndefined, p = 0.0;
        read_element_num(m, val, j, v);
        read_element_num(m, pri, j, p);
        if (v == kUndefined) continue;
        out += data_name(m, Kind::Var, j);
        out += ' ';
        append_number(out, v);
        out += ' ';
        out += std::to_string(static_cast<long long>(p));
        out += '\n';
      }
      return 0;
    }
    case Format::Ord: {
      const AttrInfo& pri = attr_info(AttrId::BranchPriority);
      out += "# Branching priorities\n";
      for (int j = 0; j < nv; ++j) {
        double p = 0.0;
        read_element_num(m, pri, j, p);
        if (p == 0.0) continue;
        out += data_name(m, Kind::Var, j);
        out += ' ';
        out += std::to_string(static_cast<long long>(p));
        out += '\n';
      }
      return 0;
    }
    case Format::Bas: {
      const int nc = m.st(Kind::Constr).updated;
      const AttrInfo& vb = attr_info(AttrId::VBasis);
      const AttrInfo& cb = attr_info(AttrId::CBasis);
      std::string body;
      for (int pass = 0; pass < 2; ++pass) {
        const int n = pass == 0 ? nv : nc;
        const AttrInfo& info = pass == 0 ? vb : cb;
        for (int i = 0; i < n; ++i) {
          double s = 0.0;
          if (read_element_num(m, info, i, s) != 0) return no_data(m, "basis");
          int code = static_cast<int>(s);
          if (code > 0 || code < -3) return no_data(m, "valid basis");
          body += pass == 0 ? "V " : "C ";
          body += data_name(m, pass == 0 ? Kind::Var : Kind::Constr, i);
          body += ' ';
          body += kStatus[-code];
          body += '\n';
        }
      }
      if (nv + nc == 0) return no_data(m, "basis");
      out += "# Basis: V or C, name, status (basic, lower, upper, superbasic)\n";
      out += body;
      return 0;
    }
    default:
      return m.fail(ZMR_ERROR_INVALID_ARGUMENT, "Unknown file type");
  }
}

namespace {

// Splits "name rest..." where the name may be a quoted string.
bool split_name(std::string_view line, std::string& name, std::vector<std::string_view>& rest,
                std::string& why) {
  std::vector<std::string_view> t;
  if (!split_tokens(line, t) || t.empty()) {
    why = "unterminated quoted name";
    return false;
  }
  if (t[0].front() == '"') {
    if (!unquote(t[0], name)) {
      why = "malformed quoted name";
      return false;
    }
  } else {
    name = std::string(t[0]);
  }
  rest.assign(t.begin() + 1, t.end());
  return true;
}

// The basis status of a word: its name, or its code written as a number;
// 1 (no status) for a word that is neither.
int basis_code(std::string_view word) {
  int code = -1;
  for (int k = 0; k < 4; ++k) {
    if (word == kStatus[k]) code = -k;
  }
  if (code != -1 || word == "lower") return code;
  double v;
  if (!parse_number(word, v) || v > 0 || v < -3 || v != static_cast<int>(v)) return 1;
  return static_cast<int>(v);
}

// One data file read line by line into the element values it sets; names
// the model does not have are passed over.
class DataReader {
 public:
  DataReader(Model& m, Format format, const std::string& path)
      : m_(m), format_(format), path_(path), vars_(m, Kind::Var) {}

  int read(const std::string& text) {
    std::size_t pos = 0;
    std::string_view line;
    while (next_line(text, pos, line)) {
      ++line_no_;
      std::size_t first = line.find_first_not_of(" \t\r\v\f");
      if (first == std::string_view::npos || line[first] == '#') continue;
      line = line.substr(first);
      const int rc = format_ == Format::Bas ? basis_line(line) : value_line(line);
      if (rc != 0) return rc;
    }
    return queue();
  }

 private:
  int bad(const std::string& msg) { return m_.fail(ZMR_ERROR_FILE_READ, at_line(path_, line_no_, msg)); }

  // "V name status" or "C name status".
  int basis_line(std::string_view line) {
    if (line.size() < 2 || (line[0] != 'V' && line[0] != 'C') || (line[1] != ' ' && line[1] != '\t'))
      return bad("expected 'V' or 'C', a name and a status");
    bool is_var = line[0] == 'V';
    if (!split_name(line.substr(2), name_, rest_, why_)) return bad(why_);
    if (rest_.size() != 1) return bad("expected a name and a status");
    const int code = basis_code(rest_[0]);
    if (code > 0) return bad("unknown basis status '" + std::string(rest_[0]) + "'");
    if (is_var) {
      int j = vars_.find(name_);
      if (j < 0) return 0;
      ind_.push_back(j);
      vals_.push_back(code);
    } else {
      if (!constrs_) constrs_ = std::make_unique<NameLookup>(m_, Kind::Constr);
      int r = constrs_->find(name_);
      if (r < 0) return 0;
      cind_.push_back(r);
      cvals_.push_back(code);
    }
    return 0;
  }

  // "name value" (MST, SOL, ORD) or "name value priority" (HNT, whose
  // priority may be left out).
  int value_line(std::string_view line) {
    if (!split_name(line, name_, rest_, why_)) return bad(why_);
    const std::size_t want = format_ == Format::Hnt ? 2 : 1;
    if (rest_.size() != want && !(format_ == Format::Hnt && rest_.size() == 1))
      return bad("expected a name and " + std::string(want == 2 ? "a value and a priority" : "a value"));
    double v;
    if (!parse_number(rest_[0], v)) return bad("invalid number '" + std::string(rest_[0]) + "'");
    double p = 0.0;
    if (rest_.size() == 2 && !parse_number(rest_[1], p))
      return bad("invalid number '" + std::string(rest_[1]) + "'");
    if (format_ == Format::Ord || format_ == Format::Hnt) {
      double pr = format_ == Format::Ord ? v : p;
      if (pr < -2e9 || pr > 2e9 || pr != std::floor(pr)) return bad("a priority must be an integer");
    }
    int j = vars_.find(name_);
    if (j < 0) return 0;
    ind_.push_back(j);
    // As an attribute write would: beyond 1e100 is infinite, and 1e101
    // stays UNDEFINED.
    vals_.push_back(v == kUndefined ? v : clamp_infinite(v));
    if (format_ == Format::Hnt) {
      ind2_.push_back(j);
      vals2_.push_back(p);
    }
    return 0;
  }

  int queue() {
    switch (format_) {
      case Format::Mst:
      case Format::Sol:
        return queue_write(m_, AttrId::Start, std::move(ind_), std::move(vals_));
      case Format::Ord:
        return queue_write(m_, AttrId::BranchPriority, std::move(ind_), std::move(vals_));
      case Format::Hnt:
        queue_write(m_, AttrId::VarHintVal, std::move(ind_), std::move(vals_));
        return queue_write(m_, AttrId::VarHintPri, std::move(ind2_), std::move(vals2_));
      case Format::Bas:
        queue_write(m_, AttrId::VBasis, std::move(ind_), std::move(vals_));
        return queue_write(m_, AttrId::CBasis, std::move(cind_), std::move(cvals_));
      default:
        return m_.fail(ZMR_ERROR_INVALID_ARGUMENT, "Unknown file type");
    }
  }

  Model& m_;
  const Format format_;
  const std::string& path_;
  NameLookup vars_;
  std::unique_ptr<NameLookup> constrs_;
  std::size_t line_no_ = 0;
  std::string name_, why_;
  std::vector<std::string_view> rest_;
  std::vector<int> ind_, ind2_, cind_;
  std::vector<double> vals_, vals2_, cvals_;
};

}  // namespace

int read_data(Model& m, Format format, const std::string& text, const std::string& path) {
  return DataReader(m, format, path).read(text);
}

}  // namespace libzemlor::files
