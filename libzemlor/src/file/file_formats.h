// The model file formats (LP and MPS) and the data files of a model.
#pragma once

#include <string>

#include "file_io.h"
#include "file_model.h"

namespace libzemlor::files {

// LP: the common CPLEX-style format plus our extension sections
// (GenConstrs, PWLObj, MultiObj) and "\@" directive comments; a free row
// ('>' -inf, '<' +inf) is written as a "\@row" comment whose text our
// reader takes for the row's, as no other reader takes an infinite
// right-hand side. Variables are
// listed in the objective in their order (zero coefficients included), so
// every reader numbers them as we do. A file is read only up to its End
// line, and refused without one (it may have been cut short).
std::string write_lp(const Model& m, bool anonymous);
bool read_lp(const std::string& text, const std::string& path, FileModel& fm, std::string& error);

// MPS: free MPS is written; free and fixed MPS are read. QUADOBJ (and
// QSECTION when read) carries one triangle of Q in the usual 1/2 x'Qx,
// QMATRIX the full matrix, QCMATRIX the full matrix without 1/2; extension
// sections GENCONSTRS, PWLOBJ, MULTIOBJ and "*@" directives. A free row is
// an 'N' row after the objective, which other readers drop and ours keeps
// where an "@free" directive names it (other 'N' rows are dropped). A COLUMNS
// entry in a row that ROWS does not declare is skipped with a warning.
std::string write_mps(const Model& m, bool anonymous);
bool read_mps(const std::string& text, const std::string& path, FileModel& fm, std::string& error);

// Data files, "name value" lines with "#" comments (see file_data.cpp).
// Writers return 0 or a code with the text filed on the model; readers
// queue their attribute writes like any other change.
int write_data(Model& m, Format format, std::string& content);
int read_data(Model& m, Format format, const std::string& text, const std::string& path);

// The JSON solution text of a model (layout documented in file_json.cpp).
int json_solution(Model& m, std::string& out);

}  // namespace libzemlor::files
