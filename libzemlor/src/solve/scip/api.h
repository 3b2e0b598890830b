// Our own declarations of the SCIP calls the second engine uses. SCIP comes
// as a shared library inside another package's wheel, without headers: the
// library is opened at run time and every call goes through the pointer
// table below. The types are opaque and the enum values are those of the
// one major version the loader accepts (checked when it is opened).
#pragma once

// SCIP has no headers of its own to keep out of the neutral core's include
// path: every header of this folder includes this one, which only the SCIP
// engine's target may compile.
#if !defined(ZEMLOR_ENGINE_SCIP)
#error "solve/scip/ is the SCIP engine's own: the rest of the library reaches it through solve/engine.h"
#endif

#include <cstdint>
#include <cstdio>
#include <string>

namespace libzemlor::scip {

// These declarations carry a model into SCIP and its progress and answers back out, without any
// SCIP header. The opaque structs are handles: SCIP fills in a pointer to one, and later calls
// pass that pointer back. The constants are the numbers that cross the boundary in both
// directions, and the function list turns into the members of Api, through which calls are made.
// Since the compiler has no SCIP header to compare with, a wrong number or parameter type here
// compiles and goes wrong only at run time.
struct Scip;
// Reference counted: SCIPaddVar takes a reference of its own, so the creator still gives up its
// own one with SCIPreleaseVar, which also nulls the pointer. During the solve SCIP works on
// transformed copies, which SCIPgetTransformedVar finds from the original.
struct Var;
// Counted like Var: after SCIPaddCons the problem holds the constraint, and the creator's
// reference still has to go through SCIPreleaseCons.
struct Cons;
// A node of an expression tree. A sum, product or power holds its own references to its children,
// so the creator releases each child as well as the root.
struct Expr;
// SCIPaddSolFree and SCIPtrySolFree free the solution whether or not they accept it, hence the
// Sol** parameter: the handle must not be used afterwards, and the last Bool* tells whether it was
// taken.
struct Sol;
// Appears only as the creator argument of new solutions; SCIP accepts null there for a solution
// that no heuristic found.
struct Heur;
// Counted too: SCIPsetMessagehdlr makes the Scip instance hold the handler, so its creator
// releases its own reference separately.
struct MessageHdlr;
// Events can be caught only once the transformed problem exists, which is why SCIPcatchEvent
// belongs in the init callback set by SCIPsetEventhdlrInit and not right after the handler is
// included.
struct EventHdlr;
struct Event;
// Ties the enforcement, check, lock and separation callbacks together; they get back to their own
// data through SCIPconshdlrGetData.
struct Conshdlr;
// A cut is built in steps: an empty row with its two sides, one SCIPaddVarToRow for each term,
// then SCIPaddRow, whose Bool* reports that the row makes the node infeasible, and finally
// SCIPreleaseRow.
struct Row;
// SCIPnodeGetParentBranchings takes the capacity of the caller's arrays as its last argument. If
// the count it reports is larger than that, the arrays must grow and the call be repeated.
struct Node;

using Bool = unsigned int;
using Real = double;
using Longint = long long;
using EventType = std::uint64_t;
using Retcode = int;

// Success is 1, not 0: zero is SCIP's general error. Compare with kOkay, because a plain truth
// test would also take negative codes such as -6 for success.
inline constexpr Retcode kOkay = 1;
inline constexpr Retcode kNoMemory = -1;
// A failure inside the LP solver, distinct from an LP that is merely infeasible or unbounded.
inline constexpr Retcode kLpError = -6;
// The enum values and parameter lists in this header hold for this major version. Changing it
// means checking each of them again by hand.
inline constexpr int kMajorVersion = 10;
inline constexpr int kMinorVersion = 0;

// The gap at 2 is SCIP's own: the value stood for implicit integers, so continuous is 3 and the
// numbers must not be closed up.
enum VarType : int { kBinary = 0, kInteger = 1, kContinuous = 3 };
// The sign is the factor that turns the objective into a minimization: maximizing 5x is minimizing
// -5x.
enum ObjSense : int { kMaximize = -1, kMinimize = 1 };
// The verbosity of SCIP's progress lines.
inline constexpr int kVerbHigh = 4;

// Solve statuses.
enum Status : int {
  // Also what SCIP reports before a solve has reached any conclusion.
  kStatusUnknown = 0,
  kStatusOptimal = 1,
  kStatusInfeasible = 2,
  kStatusUnbounded = 3,
  // Presolving can prove that a model has no finite optimum without telling which of the two cases
  // holds.
  kStatusInfOrUnbd = 4,
  // The status after SCIPinterruptSolve has taken effect. The solve stops at SCIP's next check,
  // not inside the call.
  kStatusUserInterrupt = 10,
  // From here on the solve stopped at a limit. Such a status does not say whether a solution
  // exists; SCIPgetNSols does.
  kStatusNodeLimit = 20,
  // Counts nodes over all restarts, where kStatusNodeLimit looks at the current run alone.
  kStatusTotalNodeLimit = 21,
  // Counts nodes processed since the last improvement of the best solution.
  kStatusStallNodeLimit = 22,
  kStatusTimeLimit = 23,
  kStatusMemLimit = 24,
  // The gap between the primal and dual bounds fell to the limit set, so there is a solution but
  // not necessarily a proven optimum.
  kStatusGapLimit = 25,
  kStatusPrimalLimit = 26,
  kStatusDualLimit = 27,
  // Counts the solutions found, while kStatusBestSolLimit counts improvements of the best one.
  kStatusSolLimit = 28,
  kStatusBestSolLimit = 29,
  kStatusRestartLimit = 30,
};

// Event bits.
inline constexpr EventType kEventNodeFocused = 0x80000;
// A mask of three bits, 0x100000 + 0x200000 + 0x400000, for a node that ended feasible, infeasible
// or branched. An event carries just one of them, so test with & and not with ==: 0x400000 &
// 0x700000 is nonzero, though the two differ.
inline constexpr EventType kEventNodeSolved = 0x700000;
inline constexpr EventType kEventLpSolved = 0x4000000;
// A feasible solution that does not improve on the best one. SCIP raises either this or
// kEventBestSolFound for a solution, so catching both takes the two bits or'ed together,
// 0x18000000.
inline constexpr EventType kEventPoorSolFound = 0x8000000;
inline constexpr EventType kEventBestSolFound = 0x10000000;

using MessageFn = void (*)(MessageHdlr* hdlr, FILE* file, const char* msg);
using MessageFreeFn = Retcode (*)(MessageHdlr* hdlr);
using ErrorPrintingFn = void (*)(void* data, FILE* file, const char* msg);
using EventExecFn = Retcode (*)(Scip* scip, EventHdlr* hdlr, Event* event, void* eventdata);
using EventInitFn = Retcode (*)(Scip* scip, EventHdlr* hdlr);
using OwnerCreateFn = void*;  // never used: always null
using EnfoLpFn = Retcode (*)(Scip*, Conshdlr*, Cons**, int nconss, int nuseful, Bool solinfeasible,
                             int* result);
using EnfoPsFn = Retcode (*)(Scip*, Conshdlr*, Cons**, int nconss, int nuseful, Bool solinfeasible,
                             Bool objinfeasible, int* result);
using CheckFn = Retcode (*)(Scip*, Conshdlr*, Cons**, int nconss, Sol* sol, Bool checkintegrality,
                            Bool checklprows, Bool printreason, Bool completely, int* result);
using LockFn = Retcode (*)(Scip*, Conshdlr*, Cons* cons, int locktype, int nlockspos, int nlocksneg);
using SepaLpFn = Retcode (*)(Scip*, Conshdlr*, Cons**, int nconss, int nuseful, int* result);
using SepaSolFn = Retcode (*)(Scip*, Conshdlr*, Cons**, int nconss, int nuseful, Sol* sol, int* result);

// Results of constraint-handler callbacks.
enum Result : int {
  // SCIP numbers further results in the gaps of this list; these values are written through the
  // callbacks' int* result.
  kResultDidNotRun = 1,
  kResultDidNotFind = 3,
  // A CheckFn may answer only with this or kResultInfeasible; the values that change the node or
  // the LP belong to enforcement and separation.
  kResultFeasible = 4,
  // Rejects the solution without resolving it, leaving SCIP to branch or go on by itself.
  kResultInfeasible = 5,
  // The current node holds no solution worth finding and is pruned, so a wrong answer here loses
  // solutions for good.
  kResultCutoff = 7,
  // A cut was added, so SCIP solves the LP again before it goes on.
  kResultSeparated = 8,
  // The callback has created child nodes itself, for instance with SCIPbranchVar.
  kResultBranched = 13,
  // Lets enforcement of a pseudo solution, which comes without a solved LP, ask for that LP.
  kResultSolveLp = 14,
};
// Compared with SCIPgetLPSolstat: values read as the LP's solution mean an optimum only under this
// status.
inline constexpr int kLpSolstatOptimal = 1;
// SCIP's stages are numbered in the order they are passed through, so this one comes just before
// kStageSolving, while the solving data are still being set up.
inline constexpr int kStageInitSolve = 8;
inline constexpr int kStageSolving = 9;

// Every SCIP function we call: X(return type, name, parameter list). The
// list generates the pointer table and the loading loop, so a call added
// here is resolved (and checked) with all the others.
#define ZEMLOR_SCIP_FUNCTIONS(X)                                                                            \
  X(int, SCIPmajorVersion, ())                                                                              \
  X(int, SCIPminorVersion, ())                                                                              \
  X(int, SCIPtechVersion, ())                                                                               \
  X(Retcode, SCIPcreate, (Scip**))                                                                          \
  X(Retcode, SCIPfree, (Scip**))                                                                            \
  X(Retcode, SCIPincludeDefaultPlugins, (Scip*))                                                            \
  X(Retcode, SCIPcreateProbBasic, (Scip*, const char*))                                                     \
  X(Retcode, SCIPsetObjsense, (Scip*, int))                                                                 \
  X(Retcode, SCIPaddOrigObjoffset, (Scip*, Real))                                                           \
  X(Real, SCIPinfinity, (Scip*))                                                                            \
  X(Retcode, SCIPcreateVarBasic, (Scip*, Var**, const char*, Real, Real, Real, int))                        \
  X(Retcode, SCIPaddVar, (Scip*, Var*))                                                                     \
  X(Retcode, SCIPchgVarObj, (Scip*, Var*, Real))                                                            \
  X(Retcode, SCIPreleaseVar, (Scip*, Var**))                                                                \
  X(Retcode, SCIPcreateConsBasicLinear, (Scip*, Cons**, const char*, int, Var**, Real*, Real, Real))        \
  X(Retcode, SCIPcreateConsBasicQuadraticNonlinear,                                                         \
    (Scip*, Cons**, const char*, int, Var**, Real*, int, Var**, Var**, Real*, Real, Real))                  \
  X(Retcode, SCIPcreateConsBasicNonlinear, (Scip*, Cons**, const char*, Expr*, Real, Real))                 \
  X(Retcode, SCIPcreateConsBasicSOS1, (Scip*, Cons**, const char*, int, Var**, Real*))                      \
  X(Retcode, SCIPcreateConsBasicSOS2, (Scip*, Cons**, const char*, int, Var**, Real*))                      \
  X(Retcode, SCIPcreateConsBasicIndicator, (Scip*, Cons**, const char*, Var*, int, Var**, Real*, Real))     \
  X(Retcode, SCIPgetNegatedVar, (Scip*, Var*, Var**))                                                       \
  X(Retcode, SCIPaddCons, (Scip*, Cons*))                                                                   \
  X(Retcode, SCIPreleaseCons, (Scip*, Cons**))                                                              \
  X(Retcode, SCIPcreateExprVar, (Scip*, Expr**, Var*, OwnerCreateFn, void*))                                \
  X(Retcode, SCIPcreateExprValue, (Scip*, Expr**, Real, OwnerCreateFn, void*))                              \
  X(Retcode, SCIPcreateExprSum, (Scip*, Expr**, int, Expr**, Real*, Real, OwnerCreateFn, void*))            \
  X(Retcode, SCIPcreateExprProduct, (Scip*, Expr**, int, Expr**, Real, OwnerCreateFn, void*))               \
  X(Retcode, SCIPcreateExprPow, (Scip*, Expr**, Expr*, Real, OwnerCreateFn, void*))                         \
  X(Retcode, SCIPcreateExprExp, (Scip*, Expr**, Expr*, OwnerCreateFn, void*))                               \
  X(Retcode, SCIPcreateExprLog, (Scip*, Expr**, Expr*, OwnerCreateFn, void*))                               \
  X(Retcode, SCIPcreateExprSin, (Scip*, Expr**, Expr*, OwnerCreateFn, void*))                               \
  X(Retcode, SCIPcreateExprCos, (Scip*, Expr**, Expr*, OwnerCreateFn, void*))                               \
  X(Retcode, SCIPreleaseExpr, (Scip*, Expr**))                                                              \
  X(Retcode, SCIPsetRealParam, (Scip*, const char*, Real))                                                  \
  X(Retcode, SCIPsetIntParam, (Scip*, const char*, int))                                                    \
  X(Retcode, SCIPsetLongintParam, (Scip*, const char*, Longint))                                            \
  X(Retcode, SCIPsetBoolParam, (Scip*, const char*, Bool))                                                  \
  X(Retcode, SCIPsetCharParam, (Scip*, const char*, char))                                                  \
  X(Retcode, SCIPsetObjlimit, (Scip*, Real))                                                                \
  X(Retcode, SCIPsolve, (Scip*))                                                                            \
  X(int, SCIPgetStatus, (Scip*))                                                                            \
  X(Sol*, SCIPgetBestSol, (Scip*))                                                                          \
  X(int, SCIPgetNSols, (Scip*))                                                                             \
  X(Sol**, SCIPgetSols, (Scip*))                                                                            \
  X(Longint, SCIPgetNSolsFound, (Scip*))                                                                    \
  X(Real, SCIPgetSolVal, (Scip*, Sol*, Var*))                                                               \
  X(Real, SCIPgetSolOrigObj, (Scip*, Sol*))                                                                 \
  X(Retcode, SCIPcreateOrigSol, (Scip*, Sol**, Heur*))                                                      \
  X(Retcode, SCIPsetSolVal, (Scip*, Sol*, Var*, Real))                                                      \
  X(Retcode, SCIPaddSolFree, (Scip*, Sol**, Bool*))                                                         \
  X(Real, SCIPgetPrimalbound, (Scip*))                                                                      \
  X(Real, SCIPgetDualbound, (Scip*))                                                                        \
  X(Real, SCIPgetGap, (Scip*))                                                                              \
  X(Longint, SCIPgetNTotalNodes, (Scip*))                                                                   \
  X(Longint, SCIPgetNLPIterations, (Scip*))                                                                 \
  X(int, SCIPgetNNodesLeft, (Scip*))                                                                        \
  X(int, SCIPgetNCutsApplied, (Scip*))                                                                      \
  X(Retcode, SCIPinterruptSolve, (Scip*))                                                                   \
  X(Retcode, SCIPmessagehdlrCreate,                                                                         \
    (MessageHdlr**, Bool, const char*, Bool, MessageFn, MessageFn, MessageFn, MessageFreeFn, void*))        \
  X(void*, SCIPmessagehdlrGetData, (MessageHdlr*))                                                          \
  X(Retcode, SCIPmessagehdlrRelease, (MessageHdlr**))                                                       \
  X(Retcode, SCIPsetMessagehdlr, (Scip*, MessageHdlr*))                                                     \
  X(void, SCIPmessageSetErrorPrinting, (ErrorPrintingFn, void*))                                            \
  X(Retcode, SCIPprintDisplayLine, (Scip*, FILE*, int, Bool))                                               \
  X(Retcode, SCIPincludeEventhdlrBasic, (Scip*, EventHdlr**, const char*, const char*, EventExecFn, void*)) \
  X(Retcode, SCIPsetEventhdlrInit, (Scip*, EventHdlr*, EventInitFn))                                        \
  X(void*, SCIPeventhdlrGetData, (EventHdlr*))                                                              \
  X(Retcode, SCIPcatchEvent, (Scip*, EventType, EventHdlr*, void*, int*))                                   \
  X(EventType, SCIPeventGetType, (Event*))                                                                  \
  X(Sol*, SCIPeventGetSol, (Event*))                                                                        \
  X(Retcode, SCIPincludeConshdlrBasic,                                                                      \
    (Scip*, Conshdlr**, const char*, const char*, int, int, int, Bool, EnfoLpFn, EnfoPsFn, CheckFn, LockFn, \
     void*))                                                                                                \
  X(Retcode, SCIPsetConshdlrSepa, (Scip*, Conshdlr*, SepaLpFn, SepaSolFn, int, int, Bool))                  \
  X(void*, SCIPconshdlrGetData, (Conshdlr*))                                                                \
  X(Retcode, SCIPcreateEmptyRowConshdlr,                                                                    \
    (Scip*, Row**, Conshdlr*, const char*, Real, Real, Bool, Bool, Bool))                                   \
  X(Retcode, SCIPaddVarToRow, (Scip*, Row*, Var*, Real))                                                    \
  X(Retcode, SCIPaddRow, (Scip*, Row*, Bool, Bool*))                                                        \
  X(Retcode, SCIPreleaseRow, (Scip*, Row**))                                                                \
  X(int, SCIPgetLPSolstat, (Scip*))                                                                         \
  X(Retcode, SCIPgetTransformedVar, (Scip*, Var*, Var**))                                                   \
  X(Retcode, SCIPaddVarLocksType, (Scip*, Var*, int, int, int))                                             \
  X(Longint, SCIPgetNNodes, (Scip*))                                                                        \
  X(Node*, SCIPgetCurrentNode, (Scip*))                                                                     \
  X(void, SCIPnodeGetParentBranchings, (Node*, Var**, Real*, int*, int*, int))                              \
  X(Retcode, SCIPcreateSol, (Scip*, Sol**, Heur*))                                                          \
  X(Retcode, SCIPtrySolFree, (Scip*, Sol**, Bool, Bool, Bool, Bool, Bool, Bool*))                           \
  X(Retcode, SCIPgetPseudoBranchCands, (Scip*, Var***, int*, int*))                                         \
  X(Retcode, SCIPbranchVar, (Scip*, Var*, Node**, Node**, Node**))                                          \
  X(int, SCIPgetNContVars, (Scip*))                                                                         \
  X(Real, SCIPgetCutoffbound, (Scip*))                                                                      \
  X(Retcode, SCIPupdateCutoffbound, (Scip*, Real))                                                          \
  X(Real, SCIPtransformObj, (Scip*, Real))                                                                  \
  X(int, SCIPgetStage, (Scip*))

// The pointer table itself. Each member bears the name of the C function, so a call reads like
// SCIP's own, as in a.SCIPmessageSetErrorPrinting(...).
struct Api {
// X(int, SCIPgetStage, (Scip*)) becomes int(*SCIPgetStage)(Scip*) = nullptr. The parameter list
// keeps its parentheses in the list above so that its commas do not split it into several macro
// arguments.
#define ZEMLOR_SCIP_POINTER(ret, name, params) ret(*name) params = nullptr;
  // The members start out null, and calling one before it is filled in is undefined.
  ZEMLOR_SCIP_FUNCTIONS(ZEMLOR_SCIP_POINTER)
#undef ZEMLOR_SCIP_POINTER
  std::string path;  // the file it was loaded from
  int major = 0, minor = 0, tech = 0;
};

// The loaded engine, opened on first use; nullptr when it cannot be used,
// with the reason (and how to install it) in `why`. Hidden while the
// environment variable ZEMLOR_NO_SCIP is set to a non-empty value other
// than "0", so that tests can see the library without it.
const Api* api(std::string& why);

// The engine already loaded, for SCIP's callbacks into us: they run inside a
// solve that api() allowed, whatever the environment says meanwhile.
const Api& loaded_api();

}  // namespace libzemlor::scip
