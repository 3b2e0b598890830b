// The parameter help text, the docstring of the parameter-name namespace
// (ParamConstClass) and, in its second variant, of the parameter proxy
// (ParamClass). Both variants come from the one table below, so the two
// can differ only where they are meant to.
#pragma once

#include "docs/help_layout.h"

#include <span>
#include <string>

namespace zemlorpy::docs {

// Builds the overview of solver parameters as one string, in a variant for the parameter names and
// one for the parameter proxy. The wording lives in constant tables: each entry pairs a name with
// a phrase, each category pairs a heading with a view of its entries, and the category list fixes
// the printing order. param_help_text() walks that list, leaves out entries meant for the other
// variant, and hands the rest to append_entry. The variants differ in the opening paragraph, in
// the naming paragraph that the proxy lacks, and in the category where IntegralityFocus appears.
enum class ParamHelpVariant { names, proxy };

// Where an entry appears: IntegralityFocus stands in a different category
// in each variant.
enum class ParamHelpShown { both, names_only, proxy_only };

// An aggregate, so the tables can list entries in braces. The order of the fields matters: two
// strings fill name and text, and a third value, where present, sets shown.
struct ParamHelpEntry {
  // Printed exactly as typed. Nothing here compares it with the parameters the library knows, so a
  // misspelt name would go straight into the help text.
  const char* name;
  // A short phrase without a final period or line break, since append_entry receives it as one
  // piece to lay out.
  const char* text;
  // The default keeps ordinary rows down to two strings. Only a row that must be hidden in one
  // variant names a value here.
  ParamHelpShown shown = ParamHelpShown::both;
};

// Stores no entries itself, which lets tables of different lengths stand in one array of
// categories.
struct ParamHelpCategory {
  const char* heading;
  // A span refers to its array without owning it. That holds here because the tables are constants
  // that live as long as the program; a span over a local array would dangle. The length comes
  // from the array type, so the termination table gives a span of 11 without a count to maintain.
  std::span<const ParamHelpEntry> entries;
};

namespace param_help_detail {

// Rows are printed in the order they stand in, with no sorting and no check for duplicates. A
// parameter added to two tables without a shown value would therefore be printed twice.
inline constexpr ParamHelpEntry termination[] = {
    {"BarIterLimit", "Barrier iteration limit"},
    {"BestBdStop", "Stop once the best bound reaches this value"},
    {"BestObjStop", "Stop once a solution this good has been found"},
    {"Cutoff", "Objective cutoff: solutions worse than this are ignored"},
    {"IterationLimit", "Simplex iteration limit"},
    {"MemLimit", "Memory limit (in GB); exceeding it is an error"},
    {"NodeLimit", "MIP node limit"},
    {"SoftMemLimit", "Soft memory limit (in GB); ends the optimize() call"},
    {"SolutionLimit", "Limit on the number of feasible MIP solutions found"},
    {"TimeLimit", "Time limit (in seconds)"},
    {"WorkLimit", "Work limit (in deterministic work units)"},
};

// The two MIP gaps here concern the optimality of the solve; the similarly named gaps of the
// solution pool are kept in the pool table under their own heading.
inline constexpr ParamHelpEntry tolerances[] = {
    {"BarConvTol", "Barrier convergence tolerance"},
    {"BarQCPConvTol", "Barrier convergence tolerance for QCP models"},
    {"FeasibilityTol", "Primal feasibility tolerance"},
    {"IntFeasTol", "Integer feasibility tolerance"},
    {"MarkowitzTol", "Threshold pivoting tolerance of the factorization"},
    {"MIPGap", "Relative MIP optimality gap"},
    {"MIPGapAbs", "Absolute MIP optimality gap"},
    {"OptimalityTol", "Dual feasibility tolerance"},
    {"PSDTol", "Positive semi-definite tolerance"},
};

inline constexpr ParamHelpEntry simplex[] = {
    {"InfUnbdInfo", "Compute a certificate for infeasible or unbounded models"},
    {"LPWarmStart", "Warm start usage in simplex"},
    {"NetworkAlg", "Network simplex algorithm"},
    {"NormAdjust", "Simplex pricing norm"},
    {"ObjScale", "Objective coefficient scaling"},
    {"PerturbValue", "Simplex perturbation magnitude"},
    {"Quad", "Quad precision computation in simplex"},
    {"ScaleFlag", "Model scaling"},
    {"Sifting", "Sifting within dual simplex"},
    {"SiftMethod", "Algorithm used to solve sifting subproblems"},
    {"SimplexPricing", "Simplex variable pricing strategy"},
    {"SolutionTarget", "Kind of solution a linear program must end with"},
};

inline constexpr ParamHelpEntry barrier[] = {
    {"BarCorrectors", "Central correction limit"},
    {"BarHomogeneous", "Barrier homogeneous algorithm"},
    {"BarOrder", "Barrier ordering algorithm"},
    {"Crossover", "Barrier crossover strategy"},
    {"CrossoverBasis", "Crossover initial basis construction strategy"},
    {"QCPDual", "Compute dual values for quadratically constrained models"},
};

// Contains the first of the two IntegralityFocus rows. It is marked names_only, so of the 31 rows
// here the names variant prints 31 and the proxy variant 30.
inline constexpr ParamHelpEntry mip[] = {
    {"BranchDir", "Branch direction preference"},
    {"ConcurrentMIP", "Number of concurrent MIP searches"},
    {"ConcurrentJobs", "Number of concurrent jobs"},
    {"DegenMoves", "Degenerate simplex moves"},
    {"Heuristics", "Fraction of time spent in MIP heuristics"},
    {"ImproveStartGap", "Gap at which to switch to solution improvement"},
    {"ImproveStartNodes", "Node count at which to switch to solution improvement"},
    {"ImproveStartTime", "Time at which to switch to solution improvement"},
    {"IntegralityFocus", "Set integrality focus", ParamHelpShown::names_only},
    {"MinRelNodes", "Minimum relaxation heuristic control"},
    {"MIPFocus", "Set the focus of the MIP solver"},
    {"MIQCPMethod", "Method used to solve MIQCP models"},
    {"NLPHeur", "Nonlinear heuristic control"},
    {"NodefileDir", "Directory for MIP node files"},
    {"NodefileStart", "Memory used (in GB) before MIP nodes are written to disk"},
    {"NodeMethod", "Method used to solve MIP node relaxations"},
    {"NonConvex", "Control how to deal with non-convex quadratic programs"},
    {"NoRelHeurTime", "Time spent in the no-relaxation heuristic"},
    {"NoRelHeurWork", "Work spent in the no-relaxation heuristic"},
    {"OBBT", "Optimality-based bound tightening"},
    {"PartitionPlace", "Where the partition heuristic runs"},
    {"PumpPasses", "Feasibility pump heuristic control"},
    {"RINS", "RINS heuristic frequency"},
    {"SolFiles", "Location to store intermediate solution files"},
    {"SolutionNumber", "Sub-optimal MIP solution retrieval"},
    {"StartNodeLimit", "Node limit for completing a partial MIP start"},
    {"StartNumber", "Index of the MIP start being set or queried"},
    {"SubMIPNodes", "Nodes explored by sub-MIP heuristics"},
    {"Symmetry", "Symmetry detection"},
    {"VarBranch", "Branch variable selection strategy"},
    {"ZeroObjNodes", "Zero objective heuristic control"},
};

inline constexpr ParamHelpEntry presolve[] = {
    {"AggFill", "Allowed fill during presolve aggregation"},
    {"Aggregate", "Presolve aggregation control"},
    {"DualReductions", "Disable dual reductions"},
    {"PreCrush", "Presolve constraint option"},
    {"PreDepRow", "Presolve dependent row reduction"},
    {"PreDual", "Presolve dualization"},
    {"PreMIQCPForm", "Format of presolved MIQCP model"},
    {"PrePasses", "Presolve pass limit"},
    {"PreQLinearize", "Presolve Q matrix linearization"},
    {"Presolve", "Presolve level"},
    {"PreSOS1BigM", "Threshold for SOS1-to-binary reformulation"},
    {"PreSOS1Encoding", "Encoding used for SOS1 reformulation"},
    {"PreSOS2BigM", "Threshold for SOS2-to-binary reformulation"},
    {"PreSOS2Encoding", "Encoding used for SOS2 reformulation"},
    {"PreSparsify", "Presolve sparsify reduction"},
};

inline constexpr ParamHelpEntry tuning[] = {
    {"TuneCriterion", "Tuning criterion"},
    {"TuneJobs", "Distributed tuning job count"},
    {"TuneDynamicJobs", "Dynamic distributed tuning job count"},
    {"TuneOutput", "Tuning output level"},
    {"TuneResults", "Number of improved parameter sets returned"},
    {"TuneTimeLimit", "Time limit for tuning"},
    {"TuneTrials", "Perform multiple runs on each parameter set"},
    {"TuneCleanup", "Fraction of tuning time spent removing unneeded changes"},
    {"TuneTargetMIPGap", "A target gap to be reached"},
    {"TuneTargetTime", "A target runtime to be reached"},
    {"TuneMetric", "Metric that combines the results over several models"},
};

inline constexpr ParamHelpEntry pool[] = {
    {"PoolGap", "Relative gap for solutions in the pool"},
    {"PoolGapAbs", "Absolute gap for solutions in the pool"},
    {"PoolSearchMode", "Choose the approach used to find additional solutions"},
    {"PoolSolutions", "Number of solutions to keep in the pool"},
};

// The order is not strictly alphabetical, as LiftProjectCuts follows PSDCuts. Since the printed
// text keeps this order, sorting the rows would change the help output.
inline constexpr ParamHelpEntry cuts[] = {
    {"BQPCuts", "Boolean quadric polytope cut generation"},
    {"CliqueCuts", "Clique cut generation"},
    {"CoverCuts", "Cover cut generation"},
    {"CutAggPasses", "Constraint aggregation passes during cut generation"},
    {"CutPasses", "Root cutting plane pass limit"},
    {"Cuts", "Global cut generation control"},
    {"FlowCoverCuts", "Flow cover cut generation"},
    {"FlowPathCuts", "Flow path cut generation"},
    {"GomoryPasses", "Root Gomory cut pass limit"},
    {"GUBCoverCuts", "GUB cover cut generation"},
    {"ImpliedCuts", "Implied bound cut generation"},
    {"InfProofCuts", "Infeasibility proof cut generation"},
    {"MIPSepCuts", "MIP separation cut generation"},
    {"MIRCuts", "MIR cut generation"},
    {"ModKCuts", "Mod-k cut generation"},
    {"NetworkCuts", "Network cut generation"},
    {"ProjImpliedCuts", "Projected implied bound cut generation"},
    {"PSDCuts", "Positive semi-definite cut generation"},
    {"LiftProjectCuts", "Lift-and-project cut generation"},
    {"MixingCuts", "Mixing cut generation"},
    {"RelaxLiftCuts", "Relax-and-lift cut generation"},
    {"RLTCuts", "Reformulation-linearization cut generation"},
    {"StrongCGCuts", "Strong Chvatal-Gomory cut generation"},
    {"SubMIPCuts", "Sub-MIP cut generation"},
    {"ZeroHalfCuts", "Zero-half cut generation"},
};

inline constexpr ParamHelpEntry distributed[] = {
    {"WorkerPassword", "Password for distributed worker machines"},
    {"WorkerPool", "Addresses of distributed worker machines"},
};

// An array even for a single row, because the category needs a contiguous range to view. It is
// printed as a heading followed by one entry.
inline constexpr ParamHelpEntry hosted[] = {
    {"ServicePool", "Machine pool of the hosted optimization service"},
};

inline constexpr ParamHelpEntry remote[] = {
    {"RemoteAppName", "Application name reported to the remote server"},
    {"RemoteBatchMode", "Submit remote jobs as batches"},
    {"RemoteClientLog", "Logging level of the remote client"},
    {"RemoteGroup", "Group of remote machines that may run the job"},
    {"RemoteIdleTimeout", "Idle time (in seconds) before a remote session closes"},
    {"RemoteManager", "Address of the remote cluster manager"},
    {"RemotePriority", "Priority of the job in the remote queue"},
    {"RemoteQueueTimeout", "Time (in seconds) a job may wait in the remote queue"},
    {"RemoteRouter", "Address of the router in front of the remote server"},
    {"RemoteTLSInsecure", "Relaxed certificate checks on remote connections"},
    {"RemoteServer", "Address of the remote optimization server"},
    {"ServerPassword", "Password for the remote optimization server"},
    {"ServerTimeout", "Network timeout (in seconds) of the remote server"},
    {"UserName", "User name for the remote service"},
};

// Contains the second IntegralityFocus row, marked proxy_only, so the proxy variant prints 29 rows
// here and the names variant 28. The two rows must keep opposite marks: with both on the default,
// each variant would list the parameter twice, and with equal marks one variant would lose it.
inline constexpr ParamHelpEntry other[] = {
    {"Disconnected", "Disconnected component strategy"},
    {"DisplayInterval", "Frequency at which log lines are printed (in seconds)"},
    {"FeasRelaxBigM", "Big-M value for feasibility relaxations"},
    {"FuncMaxVal", "Maximum value of the variables of function constraints"},
    {"FuncNonlinear", "Exact or piecewise-linear handling of function constraints"},
    {"FuncPieceError", "Approximation error allowed for function constraints"},
    {"FuncPieceLength", "Piece length for approximating function constraints"},
    {"FuncPieceRatio", "Placement of the approximation of function constraints"},
    {"FuncPieces", "Approximation method for function constraints"},
    {"IgnoreNames", "Do not keep the names of variables and constraints"},
    {"IISMethod", "IIS method"},
    {"IntegralityFocus", "Set integrality focus", ParamHelpShown::proxy_only},
    {"JSONSolDetail", "Level of detail of JSON solutions"},
    {"LazyConstraints", "Programs that add lazy constraints must set this to 1"},
    {"LogFile", "Log file name"},
    {"LogToConsole", "Console logging"},
    {"Method", "Algorithm used to solve continuous models"},
    {"ConcurrentMethod", "Algorithms run by the concurrent method"},
    {"NumericFocus", "Set the numerical focus"},
    {"MultiObjMethod", "Method used for multi-objective solves"},
    {"MultiObjPre", "Presolve for multi-objective models"},
    {"ObjNumber", "Objective selection for multi-objective attributes"},
    {"OutputFlag", "Solver output control"},
    {"Record", "Record library calls for later replay"},
    {"ResultFile", "Result file written at the end of an optimization"},
    {"ScenarioNumber", "Scenario selection for multi-scenario attributes"},
    {"Seed", "Modify the random number seed"},
    {"Threads", "Number of parallel threads to use"},
    {"UpdateMode", "Change the behavior of lazy updates"},
};

// A table reaches the help text only through a row here, so a new table without one compiles but
// is not printed. The order of the 13 rows is the order of the sections, and each array converts
// to a span on its own.
inline constexpr ParamHelpCategory categories[] = {
    {"Termination: affect the termination of an optimize() call", termination},
    {"Tolerances: control the allowable feasibility or optimality violations", tolerances},
    {"Simplex: affect the simplex algorithms", simplex},
    {"Barrier: affect the barrier algorithms", barrier},
    {"MIP: affect the MIP algorithms", mip},
    {"Presolve: affect the presolve algorithms", presolve},
    {"Tuning: affect the operation of the tuning tool", tuning},
    {"Multiple solutions: determines how the MIP search looks for solutions", pool},
    {"MIP cuts: affect the generation of MIP cutting planes", cuts},
    {"Distributed algorithms: used for distributed optimization", distributed},
    {"Hosted service: used for optimization on a hosted service", hosted},
    {"Remote service: used for optimization through a remote service", remote},
    {"Other:", other},
};

// Points readers to setParam() and getParamInfo(), since the names variant documents names and not
// an object that holds values. It ends with a line break, which the code that adds the next
// paragraph relies on.
inline constexpr const char* opening_names =
    "  Zemlor parameters are used to control the optimization process.  All\n"
    "  parameters have default values.  You change a value with the setParam()\n"
    "  function, and retrieve current values with the Model.getParamInfo()\n"
    "  method.\n";

// Replaces the function calls of the other opening with attribute access on model.Params. The
// empty line before the two sample statements is part of the literal.
inline constexpr const char* opening_proxy =
    "  Zemlor parameters are used to control the optimization process.  All\n"
    "  parameters have default values, which can be queried or modified\n"
    "  through the Model.Params class:\n"
    "\n"
    "    limit = model.Params.nodeLimit\n"
    "    model.Params.MIPGap = 0.0\n";

// Used in the names variant only, because it explains how to refer to a parameter through
// ZMR.Param or a string.
inline constexpr const char* naming =
    "  A parameter can be named through the parameter-name namespace of ZMR\n"
    "  (e.g., ZMR.Param.TimeLimit) or by its name as a string (\"TimeLimit\").\n"
    "  The wildcards \"*\" and \"?\" may be used in parameter names, and\n"
    "  capitalization is ignored.\n";

// Shared by both variants. The quotes around NodeLimit are escaped because this is an ordinary
// literal and not a raw one.
inline constexpr const char* closing =
    "  Use paramHelp('paramname') to see details of any parameter\n"
    "  (e.g., paramHelp(\"NodeLimit\")).  Wildcards are also accepted for\n"
    "  paramHelp().\n";

}  // namespace param_help_detail

// The whole help text of one variant: it begins with a line break and ends
// with a line break followed by two blanks.
inline std::string param_help_text(ParamHelpVariant variant) {
  namespace d = param_help_detail;
  // Decides the three points where the variants part: the opening, the row filter and the naming
  // paragraph. A third enumerator would be treated as the proxy unless these tests were extended.
  const bool names = variant == ParamHelpVariant::names;
  std::string out = "\n";
  out += names ? d::opening_names : d::opening_proxy;
  // The opening already ends its own line, so the leading break here produces an empty line
  // between the paragraphs.
  out += "\n  Parameters fall into the following categories:\n";
  for (const ParamHelpCategory& category : d::categories) {
    // Breaks first and then indents by two blanks. For the first category this follows
    // "categories:" and its line break, which leaves an empty line above the heading.
    out += "\n  ";
    // The heading is written before any row is tested, so a category whose rows were all hidden in
    // one variant would still show its bare heading there.
    out += category.heading;
    out += '\n';
    for (const ParamHelpEntry& entry : category.entries) {
      // Skips rows reserved for the other variant. For names the unwanted mark is proxy_only, so
      // IntegralityFocus is kept under MIP and dropped under Other; for the proxy it is the
      // reverse. Rows marked both match neither value and pass in either case.
      if (entry.shown == (names ? ParamHelpShown::proxy_only : ParamHelpShown::names_only)) continue;
      // The four blanks set the rows two deeper than their heading.
      append_entry(out, "    ", entry.name, entry.text);
    }
  }
  // The paragraph brings its own leading break, so leaving it out for the proxy does not leave a
  // doubled gap before the closing.
  if (names) {
    out += '\n';
    out += d::naming;
  }
  out += '\n';
  out += d::closing;
  // Adds the two blanks after the line break that ends the closing paragraph.
  out += "  ";
  // The text is built anew on each call and belongs to the caller. Code that passes c_str() on to
  // something that keeps the pointer must keep the string alive as well.
  return out;
}

}  // namespace zemlorpy::docs
