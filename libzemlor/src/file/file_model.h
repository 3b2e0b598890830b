// The model as a reader sees it, between parsing and building, and the
// names a writer gives the objects of a model.
//
// Readers fill a FileModel (variables created by name on first sight, in
// the order they appear) and build_model turns it into a new model through
// the library's own add calls, so a file is checked exactly like a program
// that builds the same model; a refusal names the file line that caused it.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model.h"

namespace libzemlor::files {

struct FileVar {
  std::string ident;  // the name in the file
  double lb = 0.0;
  double ub = kInfinity;
  char type = 'C';
  bool lb_set = false;  // an explicit bound was read for this side
  bool ub_set = false;
  double obj = 0.0;
  std::size_t line = 0;
};

struct FileRow {
  std::string ident;
  std::vector<int> ind;
  std::vector<double> val;
  char sense = '<';
  double rhs = 0.0;
  // A range row lower <= expr <= upper (added with a range variable).
  bool range = false;
  double lower = 0.0;
  double upper = 0.0;
  std::size_t line = 0;
};

struct FileQConstr {
  std::string ident;
  std::vector<int> lind;
  std::vector<double> lval;
  std::vector<QTerm> q;  // no 1/2 factor
  char sense = '<';
  double rhs = 0.0;
  std::size_t line = 0;
};

struct FileSOS {
  int type = 1;
  std::vector<int> ind;
  std::vector<double> weight;
  std::size_t line = 0;
};

struct FileGenConstr {
  std::string ident;  // "" for none
  GenConstr gc;
  std::size_t line = 0;
};

struct FileObjective {
  int index = 0;
  bool has_name = false;
  Objective meta;        // priority, weight, tolerances, name, constant
  std::vector<int> ind;  // objectives 1..: the linear terms
  std::vector<double> val;
  std::size_t line = 0;
};

struct FilePwl {
  int var = -1;
  std::vector<double> x, y;
  std::size_t line = 0;
};

// Hash of texts that finds std::string keys from string_view probes, so a
// lookup allocates nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, int, TextHash, std::equal_to<>>;

// Kinds of the names that "@name" directives restore.
enum class NameKind { Var, Constr, QConstr, GenConstr };

struct FileModel {
  std::string name;
  bool has_name_directive = false;
  int sense = 1;
  double obj_con = 0.0;
  std::size_t obj_line = 0;     // where the objective is given, for errors
  std::size_t source_size = 0;  // bytes of the file text, to bound allocations
  std::vector<FileVar> vars;
  TextMap var_index;
  std::vector<QTerm> q;  // objective, no 1/2 factor
  std::vector<FileRow> rows;
  std::vector<FileQConstr> qconstrs;
  std::vector<FileSOS> sos;
  std::vector<FileGenConstr> genconstrs;
  std::vector<FileObjective> objectives;
  std::vector<FilePwl> pwl;
  // Real names of objects written under another name: (kind, ident) -> name.
  std::unordered_map<std::string, std::string> real_names[4];
  // Bounds a binary holds where the file gives others (binary_file_bounds),
  // by ident; a column of ours written as a general integer is a binary.
  std::unordered_map<std::string, std::pair<double, double>> held_bounds;
  // Free rows (a right-hand side of -inf for '>', +inf for '<') that MPS
  // writes as 'N' rows, whose entries other readers drop: sense by ident.
  std::unordered_map<std::string, char> free_rows;
  // Positions (first, last) of objects written without a name, by kind.
  std::vector<std::pair<std::size_t, std::size_t>> unnamed[4];

  // What a reader skipped or took in another sense, for the log: the
  // first kMaxWarnings with their lines, then only a count.
  static constexpr std::size_t kMaxWarnings = 10;
  std::vector<std::pair<std::size_t, std::string>> warnings;
  std::size_t warnings_unshown = 0;
  void warn(std::size_t line, std::string text);

  // The variable called `ident`, made on first sight.
  int var(std::string_view ident, std::size_t line);
  // The variable called `ident`, or -1.
  int find_var(std::string_view ident) const;
};

// Builds a new model in the environment `env` from `fm`. On failure returns
// the code and sets `error` (file and line named); `*out` stays NULL.
int build_model(ZMRenv* env, FileModel& fm, const std::string& path, ZMRmodel** out, std::string& error);

// Applies the "@name", "@model", "@unnamed", "@bounds" and "@free" directives of a comment line (without
// its comment mark); true when the line was one. `error` is set on a
// malformed directive.
bool read_directive(std::string_view text, FileModel& fm, std::string& error);

// The names a writer uses: each object's identifier in the file, unique
// within its namespace, and the directives that restore real names.
struct WriteNames {
  std::vector<std::string> var;
  std::vector<std::string> row;   // linear constraints
  std::vector<std::string> qrow;  // quadratic constraints
  std::vector<std::string> gen;   // general constraints ("" for none)
  std::string objective;          // the objective row's label
  std::string directives;         // "@name ..." lines without comment mark

  // `anonymous`: every name generated, no directives.
  WriteNames(const Model& m, bool anonymous);
};

// The bounds a binary holding [lb, ub] is written with: those it solves
// on, [0, 1] cut to the integers within its bounds (as the solve rounds
// them, to HiGHS's integrality tolerance), which other readers take
// whatever they make of a binary's bounds; 0.5 for both where no integer
// is left, which keeps it infeasible to every reader that takes it.
std::pair<double, double> binary_file_bounds(double lb, double ub);

// A row that bounds nothing: '>' -inf or '<' +inf.
inline bool free_row(char sense, double rhs) {
  return (sense == '>' && rhs <= -kInfinity) || (sense == '<' && rhs >= kInfinity);
}

// "@model" directive of the model's name (without comment mark).
std::string model_directive(const Model& m);

// The objects a model file cannot express: a broken general constraint.
// 0, or an error code with the text filed on the model.
int check_writable(Model& m);

// Text of a general constraint, PWL objective and objective line of the
// extension sections, and their parser (shared by LP and MPS).
void format_genconstr(std::string& out, const GenConstr& gc, const std::string& label,
                      const std::vector<std::string>& var);
void format_pwl(std::string& out, const std::string& var, const PwlObj& p);
void format_objective(std::string& out, int index, const Objective& o, const Model& m,
                      const std::vector<std::string>& var, bool anonymous);

// Writes the extension sections (general constraints, PWL objectives, the
// objectives beyond a plain first one) under the headings of the format.
struct ExtensionHeadings {
  const char* genconstrs;
  const char* pwl;
  const char* multiobj;
};
void format_extensions(std::string& out, const Model& m, int ng, const std::vector<std::string>& gen_names,
                       const std::vector<std::string>& var, bool anonymous,
                       const ExtensionHeadings& headings);

bool parse_genconstr(const std::vector<std::string_view>& t, std::size_t line, FileModel& fm,
                     std::string& error);
bool parse_pwl(const std::vector<std::string_view>& t, std::size_t line, FileModel& fm, std::string& error);
bool parse_objective(const std::vector<std::string_view>& t, std::size_t line, FileModel& fm,
                     std::string& error);

// Appends " + 3 x - y" style terms (blank separated) to `out`.
void format_terms(std::string& out, const std::vector<int>& ind, const std::vector<double>& val,
                  const std::vector<std::string>& var);

// "C12", "R3", "QC0", "GC7" ...: the names of the anonymised formats.
std::string generated_name(const char* prefix, std::size_t i);

}  // namespace libzemlor::files
