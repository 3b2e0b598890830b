// The JSON solution text of a model (ZMRgetjsonsolution and .json files).
//
// Layout, one object:
//   {"SolutionInfo": {"Status": 2, "Runtime": 0.01, "Work": 0.01,
//                     "ObjVal": 3, "ObjBound": 3, "ObjBoundC": 3,
//                     "MIPGap": 0, "IterCount": 2, "BarIterCount": 0,
//                     "NodeCount": 0, "SolCount": 1},
//    "Vars": [{"VarName": "x", "X": 1}, ...],
//    "LinConstrs": [{"ConstrName": "c", "Slack": 0, "Pi": 1}, ...],
//    "QuadConstrs": [{"QCName": "q", "QCSlack": 0, "QCPi": 0}, ...]}
// SolutionInfo holds Status and SolCount always and every other field that
// is available. With JSONSolDetail 0, "Vars" lists the variables whose X is
// not zero, and there are no constraint lists; with 1 it lists every
// variable (with "RC" when duals exist) and adds the two constraint lists.
// Objects without a name appear under their generated name ("C3", "R0",
// "QC1"). Texts are escaped JSON strings and always valid UTF-8 (invalid
// bytes become U+FFFD); numbers are the shortest exact decimal form, and
// the library's infinity appears as 1e+100.
#include <charconv>
#include <cstring>

#include "attr_access.h"
#include "file_formats.h"
#include "file_io.h"

namespace libzemlor::files {
namespace {

void json_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else {
      std::size_t n = utf8_length(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(s, i, n);
        i += n;
      }
    }
  }
  out += '"';
}

void json_number(std::string& out, double v) {
  if (v == 0.0) v = 0.0;
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void key(std::string& out, const char* name, bool& first) {
  out += first ? "" : ", ";
  first = false;
  json_string(out, name);
  out += ": ";
}

std::string name_or_generated(const Model& m, Kind kind, int i, const char* prefix) {
  const std::string_view name = m.st(kind).names.str(static_cast<std::size_t>(i));
  return name.empty() ? generated_name(prefix, static_cast<std::size_t>(i)) : std::string(name);
}

}  // namespace

int json_solution(Model& m, std::string& out) {
  if (m.results.sol_count <= 0) {
    return m.fail(ZMR_ERROR_DATA_NOT_AVAILABLE, "No solution available for a JSON solution");
  }
  static const ParamInfo& detail_param = param_info(ParamId::JSONSolDetail);
  const int detail = m.env().params.get_int(detail_param);
  const int nv = m.st(Kind::Var).updated;
  TraceSilence silence;
  std::string saved_error = m.last_error;

  out += "{\"SolutionInfo\": {";
  bool first = true;
  key(out, "Status", first);
  out += std::to_string(m.results.status);
  static const AttrId kInfo[] = {AttrId::Runtime,   AttrId::Work,         AttrId::ObjVal,
                                 AttrId::ObjBound,  AttrId::ObjBoundC,    AttrId::MIPGap,
                                 AttrId::IterCount, AttrId::BarIterCount, AttrId::NodeCount};
  for (AttrId id : kInfo) {
    const AttrInfo& info = attr_info(id);
    double v = 0.0;
    int code;
    if (info.type == AttrType::Int) {
      int iv = 0;
      code = ZMRgetintattr(m.shell, info.name, &iv);
      v = iv;
    } else {
      code = ZMRgetdblattr(m.shell, info.name, &v);
    }
    if (code != 0) continue;
    key(out, info.name, first);
    json_number(out, v);
  }
  key(out, "SolCount", first);
  out += std::to_string(m.results.sol_count);
  out += "}";

  const AttrInfo& x = attr_info(AttrId::X);
  const AttrInfo& rc = attr_info(AttrId::RC);
  out += ", \"Vars\": [";
  bool first_var = true;
  for (int j = 0; j < nv; ++j) {
    double xv = 0.0;
    if (read_element_num(m, x, j, xv) != 0) continue;
    if (detail == 0 && xv == 0.0) continue;
    out += first_var ? "{" : ", {";
    first_var = false;
    bool f = true;
    key(out, "VarName", f);
    json_string(out, name_or_generated(m, Kind::Var, j, "C"));
    key(out, x.name, f);
    json_number(out, xv);
    double r;
    if (detail > 0 && read_element_num(m, rc, j, r) == 0) {
      key(out, rc.name, f);
      json_number(out, r);
    }
    out += "}";
  }
  out += "]";
  if (detail > 0) {
    struct List {
      const char* title;
      Kind kind;
      const char* name_key;
      const char* prefix;
      AttrId slack;
      AttrId dual;
    };
    static const List kLists[] = {
        {"LinConstrs", Kind::Constr, "ConstrName", "R", AttrId::Slack, AttrId::Pi},
        {"QuadConstrs", Kind::QConstr, "QCName", "QC", AttrId::QCSlack, AttrId::QCPi}};
    for (const List& l : kLists) {
      out += ", ";
      json_string(out, l.title);
      out += ": [";
      const int n = m.st(l.kind).updated;
      for (int i = 0; i < n; ++i) {
        out += i == 0 ? "{" : ", {";
        bool f = true;
        key(out, l.name_key, f);
        json_string(out, name_or_generated(m, l.kind, i, l.prefix));
        for (AttrId id : {l.slack, l.dual}) {
          const AttrInfo& attr = attr_info(id);
          double v;
          if (read_element_num(m, attr, i, v) == 0) {
            key(out, attr.name, f);
            json_number(out, v);
          }
        }
        out += "}";
      }
      out += "]";
    }
  }
  out += "}";
  // Unavailable fields are skipped, not errors: keep the model's text.
  m.last_error = std::move(saved_error);
  return 0;
}

}  // namespace libzemlor::files
