// The attribute help text, the docstring of the attribute-name namespace
// (AttrConstClass). The listed names are written as the text writes them
// (several with a lower-case first letter); the namespace itself binds the
// library's spelling.
#pragma once

#include "docs/help_layout.h"

#include <span>
#include <string>

namespace zemlorpy::docs {

namespace attr_help_detail {

// Builds one long help string out of constant tables of name and description pairs. Each table
// holds the attributes of one kind of object, and a list of categories joins a heading to a table
// or to a fixed paragraph. A single function walks that list in order and appends to a growing
// string, so the order of rows and categories in the source is the order the reader sees. All the
// data is constant and has static storage, so the views taken of the tables stay valid for the
// whole run and the function shares no changing state. A new table shows up in the help only once
// a category refers to it.
inline constexpr HelpEntry general[] = {
    {"numConstrs", "Number of linear constraints"},
    {"numVars", "Number of variables"},
    {"numSOS", "Number of SOS constraints"},
    {"numQConstrs", "Number of quadratic constraints"},
    {"numGenConstrs", "Number of general constraints"},
    {"numNZs", "Number of non-zero coefficients in the linear constraints"},
    {"dNumNZs", "Number of non-zero linear constraint coefficients (as a double)"},
    {"numQNZs", "Number of non-zero quadratic objective terms"},
    {"numIntVars", "Number of integer variables (including binaries)"},
    {"numBinVars", "Number of binary variables"},
    {"modelName", "Model name"},
    {"modelSense", "Model sense: minimization (1) or maximization (-1)"},
    {"objCon", "Constant offset of the objective"},
    {"objVal", "Objective value of the current solution"},
    {"objBound", "Best known bound on the optimal objective"},
    {"poolObjBound", "Bound on the objective of undiscovered solutions in the pool"},
    {"poolObjVal", "Objective value of the selected solution in the pool"},
    {"MIPGap", "Current relative MIP optimality gap"},
    {"runtime", "Runtime of the most recent optimization (in seconds)"},
    {"work", "Work spent on the most recent optimization (in work units)"},
    {"Status", "Current model status (see help(ZMR) for the list of status codes)"},
    {"ConcurrentWinMethod", "Method that won a concurrent solve"},
    {"solCount", "Number of stored solutions"},
    {"iterCount", "Number of simplex iterations performed"},
    {"nodeCount", "Number of branch-and-bound nodes explored"},
    {"barIterCount", "Number of barrier iterations performed"},
    {"isMIP", "Model has discrete elements"},
    {"isQP", "Model has a quadratic objective"},
    {"isQCP", "Model has quadratic constraints"},
    {"isMultiObj", "Model has multiple objectives"},
    {"IISMinimal", "Whether the computed IIS is minimal"},
    {"kappa", "Estimated condition number of the optimal basis matrix"},
    {"maxCoeff", "Largest constraint matrix coefficient (in absolute value)"},
    {"minCoeff", "Smallest constraint matrix coefficient (in absolute value)"},
    {"maxBound", "Largest finite variable bound (in absolute value)"},
    {"minBound", "Smallest non-zero variable bound (in absolute value)"},
    {"maxObjCoeff", "Largest objective coefficient (in absolute value)"},
    {"minObjCoeff", "Smallest non-zero objective coefficient (in absolute value)"},
    {"maxRHS", "Largest linear right-hand side (in absolute value)"},
    {"minRHS", "Smallest non-zero linear right-hand side (in absolute value)"},
    {"maxQCRHS", "Largest quadratic right-hand side (in absolute value)"},
    {"minQCRHS", "Smallest non-zero quadratic right-hand side (in absolute value)"},
    {"maxQCCoeff", "Largest quadratic constraint coefficient (in absolute value)"},
    {"minQCCoeff", "Smallest quadratic constraint coefficient (in absolute value)"},
    {"maxQCLCoeff", "Largest linear coefficient of a quadratic constraint (in absolute value)"},
    {"minQCLCoeff", "Smallest linear coefficient of a quadratic constraint (in absolute value)"},
    {"maxQObjCoeff", "Largest quadratic objective coefficient (in absolute value)"},
    {"minQObjCoeff", "Smallest quadratic objective coefficient (in absolute value)"},
    {"farkasProof", "Magnitude of the infeasibility shown by the Farkas proof"},
    {"numStart", "Number of MIP starts"},
    {"fingerprint", "Fingerprint computed from the model data"},
};

// Bounds have three groups of rows here that should stay in step: the value (lb, ub), the IIS pair
// (IISLB reports, IISLBForce steers) and the sensitivity limits. SALBLow and SALBUp are both about
// the lower bound: Low and Up name the end of the range, not the bound.
inline constexpr HelpEntry variable[] = {
    {"lb", "Lower bound"},
    {"ub", "Upper bound"},
    {"obj", "Objective coefficient"},
    {"vType", "Variable type (ZMR.CONTINUOUS, ZMR.BINARY, ZMR.INTEGER, ZMR.SEMICONT, or ZMR.SEMIINT)"},
    {"varName", "Variable name"},
    {"x", "Solution value"},
    {"rc", "Reduced cost"},
    {"xn", "Solution value in the selected solution of the pool"},
    {"start", "MIP start value (ZMR.UNDEFINED leaves it unspecified)"},
    {"vBasis", "Basis status"},
    {"varHintVal", "Variable hint value"},
    {"varHintPri", "Priority of the variable hint"},
    {"branchPriority", "Branching priority"},
    {"partition", "Partition number used by the partition heuristic"},
    {"poolIgnore", "Ignore this variable when telling pool solutions apart"},
    {"IISLB", "Whether the lower bound belongs to the IIS"},
    {"IISUB", "Whether the upper bound belongs to the IIS"},
    {"IISLBForce", "Force the lower bound into or out of the IIS"},
    {"IISUBForce", "Force the upper bound into or out of the IIS"},
    {"SAObjLow", "Objective coefficient sensitivity: lower limit"},
    {"SAObjUp", "Objective coefficient sensitivity: upper limit"},
    {"SALBLow", "Lower bound sensitivity: lower limit"},
    {"SALBUp", "Lower bound sensitivity: upper limit"},
    {"SAUBLow", "Upper bound sensitivity: lower limit"},
    {"SAUBUp", "Upper bound sensitivity: upper limit"},
    {"unbdRay", "Unbounded ray"},
    {"pStart", "Simplex start vector (primal value)"},
    {"preFixVal", "Value of the variable when presolve fixes it"},
    {"varPreStat", "Status of the variable in the presolved model"},
    {"VTag", "Tag of the variable"},
};

// The category heading for this table uses constr.sense as its example, which is the first row;
// keep the two together when renaming or moving rows.
inline constexpr HelpEntry constraint[] = {
    {"sense", "Constraint sense"},
    {"rhs", "Right-hand side value"},
    {"constrName", "Constraint name"},
    {"pi", "Dual value"},
    {"slack", "Slack value"},
    {"cBasis", "Basis status"},
    {"lazy", "Lazy constraint level"},
    {"IISConstr", "Whether the constraint belongs to the IIS"},
    {"IISConstrForce", "Force the constraint into or out of the IIS"},
    {"SARHSLow", "Right-hand side sensitivity: lower limit"},
    {"SARHSUp", "Right-hand side sensitivity: upper limit"},
    {"farkasDual", "Farkas dual value of an infeasible model"},
    {"dStart", "Simplex start vector (dual value)"},
    {"CTag", "Tag of the constraint"},
};

// With two rows, the span in the category list gets length 2 from the array type, so adding a row
// needs no change elsewhere.
inline constexpr HelpEntry sos[] = {
    {"IISSOS", "Whether the SOS constraint belongs to the IIS"},
    {"IISSOSForce", "Force the SOS constraint into or out of the IIS"},
};

// Several rows mirror the linear table: QCpi goes with pi, QCslack with slack, IISQConstr with
// IISConstr. The basis, lazy, sensitivity, Farkas and start-vector rows of that table have no
// partner here.
inline constexpr HelpEntry quadratic[] = {
    {"QCsense", "Quadratic constraint sense"},
    {"QCrhs", "Quadratic constraint right-hand side"},
    {"QCname", "Quadratic constraint name"},
    {"IISQConstr", "Whether the quadratic constraint belongs to the IIS"},
    {"IISQConstrForce", "Force the quadratic constraint into or out of the IIS"},
    {"QCpi", "Dual value of the quadratic constraint"},
    {"QCslack", "Slack value of the quadratic constraint"},
    {"QCTag", "Tag of the quadratic constraint"},
};

// Holds what is listed for general constraints as a whole. Rows that concern only function
// constraints belong in the next table, which is printed under its own heading.
inline constexpr HelpEntry general_constraint[] = {
    {"GenConstrType", "Type of the general constraint (e.g., ZMR.GENCONSTR_MAX)"},
    {"GenConstrName", "General constraint name"},
    {"IISGenConstr", "Whether the general constraint belongs to the IIS"},
    {"IISGenConstrForce", "Force the general constraint into or out of the IIS"},
};

// Kept apart from the table above because its heading limits these rows to function constraints;
// merging the two would lose that limit in the printed text.
inline constexpr HelpEntry function_constraint[] = {
    {"FuncPieceError", "Error allowed for the piecewise-linear approximation"},
    {"FuncPieceLength", "Piece length of the piecewise-linear approximation"},
    {"FuncPieceRatio", "Placement of the piecewise-linear approximation"},
    {"FuncPieces", "Approximation method for the function"},
    {"FuncNonlinear", "Exact or piecewise-linear handling of the function"},
};

// The ObjN rows describe whichever objective is currently selected, so their meaning depends on a
// selection made beforehand. NumObj is the exception: it counts the objectives and refers to none
// in particular.
inline constexpr HelpEntry multi_objective[] = {
    {"ObjN", "Objective coefficients of the selected objective"},
    {"ObjNCon", "Constant term of the selected objective"},
    {"ObjNPriority", "Priority of the selected objective"},
    {"ObjNWeight", "Weight of the selected objective"},
    {"ObjNRelTol", "Relative tolerance of the selected objective"},
    {"ObjNAbsTol", "Absolute tolerance of the selected objective"},
    {"ObjNVal", "Value of the selected objective in the current solution"},
    {"ObjNName", "Name of the selected objective"},
    {"NumObj", "Number of objectives"},
};

// As with the objectives, the ScenN rows speak of the selected scenario, while NumScenarios is a
// plain count. The bound, objective and right-hand side rows describe changes made by the
// scenario, not complete replacement data.
inline constexpr HelpEntry multi_scenario[] = {
    {"ScenNLB", "Lower bound changes of the selected scenario"},
    {"ScenNUB", "Upper bound changes of the selected scenario"},
    {"ScenNObj", "Objective coefficient changes of the selected scenario"},
    {"ScenNRHS", "Right-hand side changes of the selected scenario"},
    {"ScenNName", "Name of the selected scenario"},
    {"ScenNX", "Solution value in the selected scenario"},
    {"ScenNObjBound", "Objective bound of the selected scenario"},
    {"ScenNObjVal", "Objective value of the selected scenario"},
    {"NumScenarios", "Number of scenarios"},
};

// BatchStatus sends the reader to help(ZMR) for its codes, as the Status row of the general table
// does; a change to where the codes are documented touches both rows.
inline constexpr HelpEntry batch[] = {
    {"BatchErrorCode", "Error code of a failed batch request"},
    {"BatchErrorMessage", "Error message of a failed batch request"},
    {"BatchID", "Identifier of the batch request"},
    {"BatchStatus", "Status of the batch request (see help(ZMR) for the list of status codes)"},
};

// One printed section. It owns nothing: the heading and note point to string literals and the span
// views one of the tables above, so copying a Category is cheap but a table must outlive it.
struct Category {
  // Printed as written after two blanks, so a closing colon has to be part of the text; the
  // function adds none.
  const char* heading;
  // May be empty, in which case the entry loop does nothing for this category.
  std::span<const HelpEntry> entries;
  // It is appended unchanged, so it must bring its own four-blank indentation and its final line
  // break; without that break the next heading would lose the empty line above it. If a category
  // had both, the note would come before the entries.
  const char* note;  // a paragraph in place of the entries, or nullptr
};

// Must stand after the tables, since each row converts an array to a span and the length is taken
// from the array type. The quality row passes {} as its span, so it prints only its heading and
// note.
inline constexpr Category categories[] = {
    {"General model attributes (e.g., model.numConstrs):", general, nullptr},
    {"Variable attributes (e.g., var.lb):", variable, nullptr},
    {"Constraint attributes (e.g., constr.sense):", constraint, nullptr},
    {"SOS (e.g., sos.IISSOS):", sos, nullptr},
    {"Quadratic constraint attributes (e.g., qc.sense):", quadratic, nullptr},
    {"GenConstr (e.g., genconstr.IISGenConstr):", general_constraint, nullptr},
    {"GenConstr (only for function constraints)", function_constraint, nullptr},
    {"Solution quality (e.g., model.constrVio):",
     {},
     "    Solution quality information is usually obtained through\n"
     "    Model.printQuality().  The library's reference documentation lists\n"
     "    every quality attribute.\n"},
    {"Multi-objectives", multi_objective, nullptr},
    {"Multi-scenarios", multi_scenario, nullptr},
    {"Batch Objects", batch, nullptr},
};

// Adjacent literals are joined by the compiler into one string, so each piece needs its own line
// break. The text ends in exactly one, and the break that starts the first heading then makes the
// empty line between them.
inline constexpr const char* opening =
    "  Zemlor attributes are used throughout the interface to query and modify\n"
    "  model properties.  You use them as you would use any other object\n"
    "  attribute (e.g., print(model.numConstrs)).  Some attributes can be\n"
    "  assigned (e.g., model.modelName = \"New\"), while others can only be\n"
    "  queried.  Changes are applied lazily: you see their effect only after\n"
    "  the next Model.update() or Model.optimize() call.\n"
    "\n"
    "  Capitalization is ignored in attribute names, so model.numConstrs and\n"
    "  model.NumConstrs are equivalent.\n"
    "\n"
    "  Zemlor attributes can be grouped into the following categories:\n";

}  // namespace attr_help_detail

// The whole text: it begins with a line break and ends with an empty line
// followed by two blanks.
inline std::string attr_help_text() {
  namespace d = attr_help_detail;
  // The string is built afresh on each call, so the work is repeated if the caller does not keep
  // the result.
  std::string out = "\n";
  out += d::opening;
  for (const d::Category& category : d::categories) {
    // The piece before ends its line, so this break yields an empty line and the two blanks indent
    // the heading. After the opening text, for example, the output runs on with an empty line and
    // then "  General model attributes".
    out += "\n  ";
    out += category.heading;
    out += '\n';
    // The null test is required: appending a null character pointer to a std::string is undefined
    // behaviour, and all categories but one have no note.
    if (category.note != nullptr) out += category.note;
    // The four blanks match the indentation written into the note, so entries and notes line up
    // under their headings. For the SOS category this runs twice, first with IISSOS and then with
    // IISSOSForce.
    for (const HelpEntry& entry : category.entries) append_entry(out, "    ", entry.name, entry.text);
  }
  // Added once after the loop, not per category, so the last section is closed in the same way as
  // a new heading would begin.
  out += "\n  ";
  // Returned by value, so the caller owns the text; a pointer taken from it with c_str() is good
  // only while that string lives.
  return out;
}

}  // namespace zemlorpy::docs
