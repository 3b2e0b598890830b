/* The C interface of the zemlor solver library (libzemlor110).
 *
 * Conventions shared by every call:
 * - Handles (ZMRenv, ZMRmodel, ZMRbatch, callback data) are opaque. A NULL or
 *   freed handle is answered with ZMR_ERROR_NULL_ARGUMENT, never a crash.
 * - Calls return 0 on success and an error code otherwise, unless the
 *   declaration says it returns a pointer, a count or a type.
 * - Out-pointers may be NULL (then skipped); on failure they are left alone.
 * - Arrays and texts passed in are copied; texts handed out stay the
 *   library's unless a call says they are released with ZMRfree.
 * - A value >= ZMR_INFINITY is +infinite, <= -ZMR_INFINITY is -infinite.
 */
#ifndef ZEMLOR_C_H
#define ZEMLOR_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZMR_API __declspec(dllexport)
#else
/* With GCC and Clang this keeps a function exported even when the library is built with hidden
   default visibility. A new interface function needs ZMR_API on its declaration, or callers may
   fail to link to it in such a build. */
#define ZMR_API __attribute__((visibility("default")))
#endif

/* Version */
#define ZMR_VERSION_MAJOR 11
#define ZMR_VERSION_MINOR 0
/* Together the three numbers read 11.0.3. They are fixed when a caller is compiled, while
   ZMRversion reports the numbers of the library loaded at run time, so comparing the two shows a
   header and library that do not belong together. */
#define ZMR_VERSION_TECHNICAL 3

/* Numeric limits */
#define ZMR_INFINITY 1e100
/* Lies above ZMR_INFINITY, so a test for >= ZMR_INFINITY also catches it. Code that maps
   infinities must compare with this value first, which is why ZMRmodule_getdblattrs takes a
   separate `keep` value. */
#define ZMR_UNDEFINED 1e101
/* A bound of ZMRaddrangeconstr at or beyond +-ZMR_RANGE_UNBOUNDED leaves
 * that side of the range open. */
#define ZMR_RANGE_UNBOUNDED 1e25
/* Stays below the largest 32-bit int, 2147483647, and so fits every int argument of this
   interface. */
#define ZMR_MAXINT 2000000000
#define ZMR_MAX_NAMELEN 255
/* Does not count the closing NUL: the batchid buffer of ZMRoptimizebatch must hold ZMR_MAX_STRLEN
   + 1, that is 513 bytes. */
#define ZMR_MAX_STRLEN 512
#define ZMR_MAX_TAGLEN 10240
#define ZMR_MAX_CONCURRENT 64

/* Error codes */
#define ZMR_ERROR_OUT_OF_MEMORY 10001
#define ZMR_ERROR_NULL_ARGUMENT 10002
/* The row loader of zemlor_module.h also returns this code for decreasing row starts and for
   column positions outside [0, ncols). */
#define ZMR_ERROR_INVALID_ARGUMENT 10003
#define ZMR_ERROR_UNKNOWN_ATTRIBUTE 10004
#define ZMR_ERROR_DATA_NOT_AVAILABLE 10005
#define ZMR_ERROR_INDEX_OUT_OF_RANGE 10006
#define ZMR_ERROR_UNKNOWN_PARAMETER 10007
#define ZMR_ERROR_VALUE_OUT_OF_RANGE 10008
/* The codes jump from 10008 to 10011 here, so a table indexed by code - 10001 needs empty places
   for 10009 and 10010. */
#define ZMR_ERROR_CALLBACK 10011
#define ZMR_ERROR_FILE_READ 10012
#define ZMR_ERROR_FILE_WRITE 10013
#define ZMR_ERROR_NUMERIC 10014
#define ZMR_ERROR_IIS_NOT_INFEASIBLE 10015
#define ZMR_ERROR_NOT_FOR_MIP 10016
/* Also the answer when a model is busy with a call on another thread, as ZMRtest_holdcall lets
   tests provoke. */
#define ZMR_ERROR_OPTIMIZATION_IN_PROGRESS 10017
#define ZMR_ERROR_DUPLICATES 10018
#define ZMR_ERROR_NODEFILE 10019
#define ZMR_ERROR_Q_NOT_PSD 10020
#define ZMR_ERROR_QCP_EQUALITY_CONSTRAINT 10021
#define ZMR_ERROR_NETWORK 10022
#define ZMR_ERROR_JOB_REJECTED 10023
#define ZMR_ERROR_NOT_SUPPORTED 10024
#define ZMR_ERROR_EXCEED_2B_NONZEROS 10025
#define ZMR_ERROR_INVALID_PIECEWISE_OBJ 10026
#define ZMR_ERROR_UPDATEMODE_CHANGE 10027
#define ZMR_ERROR_HOSTED_SERVICE 10028
#define ZMR_ERROR_MODEL_MODIFICATION 10029
#define ZMR_ERROR_REMOTE_WORKER 10030
#define ZMR_ERROR_TUNE_MODEL_TYPES 10031
#define ZMR_ERROR_SECURITY 10032
/* Lies outside the 10001 to 10032 run of the other codes, so a range check or lookup table built
   for that run misses it. */
#define ZMR_ERROR_INTERNAL 20003

/* Attribute and parameter data types */
#define ZMR_CHAR 0
#define ZMR_INT 1
#define ZMR_DOUBLE 2
#define ZMR_STRING 3

/* Attribute element kinds */
#define ZMR_ELEM_MODEL 0
/* ZMRtest_total takes these same numbers, 1 for variables up to 5 for general constraints, so
   renumbering them would change what it counts. */
#define ZMR_ELEM_VAR 1
#define ZMR_ELEM_CONSTR 2
#define ZMR_ELEM_SOS 3
#define ZMR_ELEM_QCONSTR 4
#define ZMR_ELEM_GENCONSTR 5

/* Parameter flag bits */
#define ZMR_PARAMFLAG_NOCHANGELIST 0x10
/* The flags are single bits and can be set together (0x10 | 0x20 = 0x30), so test them with & and
   not with ==. */
#define ZMR_PARAMFLAG_SECRET 0x20

/* Optimization status */
#define ZMR_LOADED 1
#define ZMR_OPTIMAL 2
#define ZMR_INFEASIBLE 3
/* The model is known to be infeasible or unbounded, but not which of the two. Code that handles
   ZMR_INFEASIBLE and ZMR_UNBOUNDED needs a case for this one as well. */
#define ZMR_INF_OR_UNBD 4
#define ZMR_UNBOUNDED 5
#define ZMR_CUTOFF 6
#define ZMR_ITERATION_LIMIT 7
#define ZMR_NODE_LIMIT 8
#define ZMR_TIME_LIMIT 9
#define ZMR_SOLUTION_LIMIT 10
#define ZMR_INTERRUPTED 11
/* A state of the solve, not to be confused with ZMR_ERROR_NUMERIC (10014), which is a return code
   of a call. */
#define ZMR_NUMERIC 12
#define ZMR_SUBOPTIMAL 13
#define ZMR_INPROGRESS 14
#define ZMR_USER_OBJ_LIMIT 15
#define ZMR_WORK_LIMIT 16
#define ZMR_MEM_LIMIT 17

/* Batch status */
#define ZMR_BATCH_CREATED 1
#define ZMR_BATCH_SUBMITTED 2
#define ZMR_BATCH_ABORTED 3
#define ZMR_BATCH_FAILED 4
#define ZMR_BATCH_COMPLETED 5

/* Basis status */
#define ZMR_BASIC 0
/* Basic is the only zero among the four statuses and the others are negative, so a plain truth
   test reads a basic element as false and any nonbasic or superbasic one as true. */
#define ZMR_NONBASIC_LOWER (-1)
#define ZMR_NONBASIC_UPPER (-2)
#define ZMR_SUPERBASIC (-3)

/* Senses, variable types, objective senses */
#define ZMR_LESS_EQUAL '<'
#define ZMR_GREATER_EQUAL '>'
/* There is no sense for a row bounded on both sides: such a row goes through ZMRaddrangeconstr,
   which takes two bounds in place of a sense. */
#define ZMR_EQUAL '='
#define ZMR_CONTINUOUS 'C'
#define ZMR_BINARY 'B'
#define ZMR_INTEGER 'I'
/* A semi-continuous variable is either zero or within its bounds. With bounds 5 and 10 it may be 0
   or 7, but not 3. ZMR_SEMIINT adds that the value must be whole. */
#define ZMR_SEMICONT 'S'
#define ZMR_SEMIINT 'N'
#define ZMR_MINIMIZE 1
/* The sign lets one comparison serve both directions: multiply objectives by the sense and smaller
   is better. Under maximization 10 and 12 become -10 and -12, and 12 wins. */
#define ZMR_MAXIMIZE (-1)

/* SOS types */
#define ZMR_SOS_TYPE1 1
/* Type 1 allows at most one nonzero member. Type 2 allows at most two, and they must be neighbours
   in the order given by the weights, so the weights matter and not just the membership. */
#define ZMR_SOS_TYPE2 2

/* General-constraint types */
#define ZMR_GENCONSTR_MAX 0
#define ZMR_GENCONSTR_MIN 1
#define ZMR_GENCONSTR_ABS 2
#define ZMR_GENCONSTR_AND 3
#define ZMR_GENCONSTR_OR 4
#define ZMR_GENCONSTR_NORM 5
#define ZMR_GENCONSTR_INDICATOR 6
#define ZMR_GENCONSTR_PWL 7
#define ZMR_GENCONSTR_POLY 8
#define ZMR_GENCONSTR_EXP 9
#define ZMR_GENCONSTR_EXPA 10
#define ZMR_GENCONSTR_LOG 11
#define ZMR_GENCONSTR_LOGA 12
#define ZMR_GENCONSTR_POW 13
#define ZMR_GENCONSTR_SIN 14
#define ZMR_GENCONSTR_COS 15
#define ZMR_GENCONSTR_TAN 16
/* The numbers do not follow the order of the ZMRaddgenconstr declarations: logistic is 17, yet its
   add call stands right after the one for ZMR_GENCONSTR_LOG, which is 11. Do not derive a code
   from a declaration's place. */
#define ZMR_GENCONSTR_LOGISTIC 17

/* Feasibility-relaxation objective types */
#define ZMR_FEASRELAX_LINEAR 0
#define ZMR_FEASRELAX_QUADRATIC 1
/* The types differ in how violations count. With unit penalties and violations of 1 and 3, linear
   gives 1 + 3 = 4, quadratic gives 1 + 9 = 10, and cardinality gives 2, the number of violated
   bounds and rows. */
#define ZMR_FEASRELAX_CARDINALITY 2

/* Callback where codes */
#define ZMR_CB_POLLING 0
#define ZMR_CB_PRESOLVE 1
#define ZMR_CB_SIMPLEX 2
#define ZMR_CB_MIP 3
#define ZMR_CB_MIPSOL 4
#define ZMR_CB_MIPNODE 5
#define ZMR_CB_MESSAGE 6
#define ZMR_CB_BARRIER 7
#define ZMR_CB_MULTIOBJ 8
#define ZMR_CB_IIS 9

/* Callback what codes */
#define ZMR_CB_PRE_COLDEL 1000
/* The thousands digit of a what code names its group, which matches the where codes: 1001 / 1000 =
   1 is ZMR_CB_PRESOLVE and 4002 / 1000 = 4 is ZMR_CB_MIPSOL. A new code should keep to this
   pattern. */
#define ZMR_CB_PRE_ROWDEL 1001
#define ZMR_CB_PRE_SENCHG 1002
#define ZMR_CB_PRE_BNDCHG 1003
#define ZMR_CB_PRE_COECHG 1004
#define ZMR_CB_SPX_ITRCNT 2000
#define ZMR_CB_SPX_OBJVAL 2001
#define ZMR_CB_SPX_PRIMINF 2002
#define ZMR_CB_SPX_DUALINF 2003
#define ZMR_CB_SPX_ISPERT 2004
#define ZMR_CB_MIP_OBJBST 3000
#define ZMR_CB_MIP_OBJBND 3001
#define ZMR_CB_MIP_NODCNT 3002
#define ZMR_CB_MIP_SOLCNT 3003
#define ZMR_CB_MIP_CUTCNT 3004
#define ZMR_CB_MIP_NODLFT 3005
#define ZMR_CB_MIP_ITRCNT 3006
#define ZMR_CB_MIP_OPENSCENARIOS 3007
#define ZMR_CB_MIP_PHASE 3008
#define ZMR_CB_MIPSOL_SOL 4001
#define ZMR_CB_MIPSOL_OBJ 4002
/* The same suffix sits at different offsets in different groups, so a code cannot be carried over
   by adding thousands: ZMR_CB_MIP_OBJBND is 3001, but 3001 + 2000 = 5001 is ZMR_CB_MIPNODE_STATUS,
   while ZMR_CB_MIPNODE_OBJBND is 5004. */
#define ZMR_CB_MIPSOL_OBJBST 4003
#define ZMR_CB_MIPSOL_OBJBND 4004
#define ZMR_CB_MIPSOL_NODCNT 4005
#define ZMR_CB_MIPSOL_SOLCNT 4006
#define ZMR_CB_MIPSOL_OPENSCENARIOS 4007
#define ZMR_CB_MIPSOL_PHASE 4008
#define ZMR_CB_MIPNODE_STATUS 5001
#define ZMR_CB_MIPNODE_REL 5002
#define ZMR_CB_MIPNODE_OBJBST 5003
#define ZMR_CB_MIPNODE_OBJBND 5004
#define ZMR_CB_MIPNODE_NODCNT 5005
#define ZMR_CB_MIPNODE_SOLCNT 5006
#define ZMR_CB_MIPNODE_BRVAR 5007
#define ZMR_CB_MIPNODE_OPENSCENARIOS 5008
#define ZMR_CB_MIPNODE_PHASE 5009
#define ZMR_CB_MSG_STRING 6001
/* This code and ZMR_CB_WORK share the 6000 group with the message text although they are not
   message data. Dividing them by 1000 gives 6, which should not be taken as proof of where they
   may be read. */
#define ZMR_CB_RUNTIME 6002
#define ZMR_CB_WORK 6003
#define ZMR_CB_BARRIER_ITRCNT 7001
#define ZMR_CB_BARRIER_PRIMOBJ 7002
#define ZMR_CB_BARRIER_DUALOBJ 7003
#define ZMR_CB_BARRIER_PRIMINF 7004
#define ZMR_CB_BARRIER_DUALINF 7005
#define ZMR_CB_BARRIER_COMPL 7006
#define ZMR_CB_MULTIOBJ_OBJCNT 8001
#define ZMR_CB_MULTIOBJ_SOLCNT 8002
#define ZMR_CB_MULTIOBJ_SOL 8003
#define ZMR_CB_IIS_CONSTRMIN 9001
#define ZMR_CB_IIS_CONSTRMAX 9002
#define ZMR_CB_IIS_CONSTRGUESS 9003
#define ZMR_CB_IIS_BOUNDMIN 9004
#define ZMR_CB_IIS_BOUNDMAX 9005
#define ZMR_CB_IIS_BOUNDGUESS 9006

/* MIP phases */
#define ZMR_PHASE_MIP_NOREL 0
#define ZMR_PHASE_MIP_SEARCH 1
#define ZMR_PHASE_MIP_IMPROVE 2

/* The structs are only declared here, so callers can hold pointers to them but cannot copy them,
   take their size or reach a field. Their layout can therefore change without breaking compiled
   callers. */
typedef struct ZMRenv ZMRenv;
typedef struct ZMRmodel ZMRmodel;
typedef struct ZMRbatch ZMRbatch;

/* The same type as the `cb` parameter spelled out in ZMRsetlogcallbackfuncenv and
   ZMRsetlogcallbackfunc, so a variable of this type can be passed to either. If one signature
   changes, the others must change with it. */
typedef int (*ZMRlogcallback)(char* msg, void* usrdata);
/* The callback passes `cbdata` and `where` on to ZMRcbget to read data. `where` decides which
   group of what codes applies. */
typedef int (*ZMRcallback)(ZMRmodel* model, void* cbdata, int where, void* usrdata);

/* ---- A. Environments, errors and log (9) ---- */
ZMR_API int ZMRemptyenvadvinternal(ZMRenv** envP, int apitype, int major, int minor, int technical, void* p6,
                                   void* p7, void* p8, void* p9, void* p10, void* p11, void* p12);
ZMR_API int ZMRstartenv(ZMRenv* env);
ZMR_API int ZMRfreeenv(ZMRenv* env);
/* `usrdata` is a bare pointer without a size, so what it points to cannot be copied as arrays and
   texts are. The caller must keep that object alive for as long as the callback may run. */
ZMR_API int ZMRsetlogcallbackfuncenv(ZMRenv* env, int (*cb)(char* msg, void* usrdata), void* usrdata);
ZMR_API int ZMRsetlogcallbackfunc(ZMRmodel* model, int (*cb)(char* msg, void* usrdata), void* usrdata);
ZMR_API int ZMRmsg(ZMRenv* env, const char* message);
ZMR_API int ZMRgetcommstats(ZMRenv* env, double* recvtime, double* recvbytes, double* recvmsgs,
                            double* sendtime, double* sendbytes, double* sendmsgs);
ZMR_API const char* ZMRgeterrormsg(ZMRenv* env);
/* The row, attribute and element calls of zemlor_module.h file their error texts on the model, so
   this is where to read them. One refusal files none: ZMRmodule_addrows answering with *addedP -1,
   after which the text here does not describe that refusal. */
ZMR_API const char* ZMRgetmerrormsg(ZMRmodel* model);

/* ---- B. Parameters (14) ---- */
ZMR_API int ZMRgetnumparams(ZMRenv* env);
ZMR_API int ZMRgetparamname(ZMRenv* env, int i, char** nameP);
ZMR_API int ZMRgetparamtype(ZMRenv* env, const char* paramname);
ZMR_API int ZMRgetparamflags(ZMRenv* env, const char* paramname, int* flagsP);
/* There is no separate getter for an integer parameter's value: pass NULL for the limits and the
   default to read the value alone. Reading minP and maxP first shows what ZMRsetintparam can be
   given. */
ZMR_API int ZMRgetintparaminfo(ZMRenv* env, const char* paramname, int* valueP, int* minP, int* maxP,
                               int* defaultP);
ZMR_API int ZMRgetdblparaminfo(ZMRenv* env, const char* paramname, double* valueP, double* minP, double* maxP,
                               double* defaultP);
/* Neither buffer comes with a size, so the caller must make both large enough for the texts.
   ZMRgetlongstrparam takes the buffer size and hands back a length instead. */
ZMR_API int ZMRgetstrparaminfo(ZMRenv* env, const char* paramname, char* value, char* defvalue);
ZMR_API int ZMRgetlongstrparam(ZMRenv* env, const char* paramname, char* buf, int bufsize, int* lenP);
ZMR_API int ZMRsetintparam(ZMRenv* env, const char* paramname, int value);
ZMR_API int ZMRsetdblparam(ZMRenv* env, const char* paramname, double value);
ZMR_API int ZMRsetstrparam(ZMRenv* env, const char* paramname, const char* value);
ZMR_API int ZMRresetparams(ZMRenv* env);
ZMR_API int ZMRreadparams(ZMRenv* env, const char* filename);
ZMR_API int ZMRwriteparams(ZMRenv* env, const char* filename);

/* ---- C. Tuning (5) ---- */
ZMR_API int ZMRtunemodels(ZMRenv* env, int nummodels, ZMRmodel** models);
/* Returns the handle itself and not an error code, so the usual test is reversed: 0 means success
   for most calls, but a null pointer here means there is no environment. */
ZMR_API ZMRenv* ZMRgettuneenv(ZMRenv* env, int num);
ZMR_API int ZMRdiscardtuneenvs(ZMRenv* env);
ZMR_API int ZMRtunemodel(ZMRmodel* model);
ZMR_API int ZMRgettuneresult(ZMRmodel* model, int i);

/* ---- D. Models, update and files (15) ---- */
ZMR_API int ZMRnewmodel(ZMRenv* env, ZMRmodel** modelP, const char* Pname, int numvars, double* obj,
                        double* lb, double* ub, char* vtype, char** varnames);
ZMR_API ZMRenv* ZMRgetenv(ZMRmodel* model);
/* Additions and attribute writes are queued on the model, and this call applies them. Until then
   they count as pending, which ZMRtest_haspending reports and ZMRtest_total includes in its
   counts. */
ZMR_API int ZMRupdatemodel(ZMRmodel* model);
ZMR_API int ZMRfreemodel(ZMRmodel* model);
ZMR_API int ZMRreset(ZMRmodel* model, int clearall);
ZMR_API int ZMRdelvars(ZMRmodel* model, int numdel, int* ind);
ZMR_API int ZMRdelconstrs(ZMRmodel* model, int numdel, int* ind);
ZMR_API int ZMRdelsos(ZMRmodel* model, int numdel, int* ind);
ZMR_API int ZMRdelqconstrs(ZMRmodel* model, int numdel, int* ind);
ZMR_API int ZMRdelgenconstrs(ZMRmodel* model, int numdel, int* ind);
/* Hands back a new model through modelP, which the caller frees with ZMRfreemodel. ZMRread instead
   works on a model that already exists. */
ZMR_API int ZMRreadmodel(ZMRenv* env, const char* filename, ZMRmodel** modelP);
ZMR_API int ZMRread(ZMRmodel* model, const char* filename);
ZMR_API int ZMRwrite(ZMRmodel* model, const char* filename);
ZMR_API int ZMRismodelfile(const char* filename);
ZMR_API int ZMRisattrfile(const char* filename);

/* ---- E. Variables, linear and quadratic constraints, objectives (11) ---- */
ZMR_API int ZMRaddvar(ZMRmodel* model, int numnz, int* vind, double* vval, double obj, double lb, double ub,
                      char vtype, const char* varname);
/* The entries of all new columns lie end to end in vind and vval, and vbeg gives each column's
   start. With numvars 2, numnz 3 and vbeg {0, 2}, the first variable takes entries 0 and 1 and the
   second takes entry 2. numnz closes the last column, where ZMRmodulerows uses an extra entry in
   beg. */
ZMR_API int ZMRaddvars(ZMRmodel* model, int numvars, int numnz, int* vbeg, int* vind, double* vval,
                       double* obj, double* lb, double* ub, char* vtype, char** varnames);
/* ZMRmodule_addrows promises the same result per row as this call, including the code and error
   text of a refused row. A change in the checks here must be carried over to it. */
ZMR_API int ZMRaddconstr(ZMRmodel* model, int numnz, int* cind, double* cval, char sense, double rhs,
                         const char* constrname);
/* The open-side limit is far below ZMR_INFINITY: a lower bound of -1e30 with an upper bound of 5
   leaves only the upper side, though 1e30 counts as finite under the general convention. */
ZMR_API int ZMRaddrangeconstr(ZMRmodel* model, int numnz, int* cind, double* cval, double lower, double upper,
                              const char* constrname);
/* The quadratic part is a list of triples: entry k stands for qval[k] * x[qrow[k]] * x[qcol[k]].
   The triple (0, 1, 2.0) therefore means 2 * x0 * x1, with no second entry needed for the mirrored
   pair. */
ZMR_API int ZMRaddqconstr(ZMRmodel* model, int numlnz, int* lind, double* lval, int numqnz, int* qrow,
                          int* qcol, double* qval, char sense, double rhs, const char* QCname);
/* Merges repeated indexes and drops zeros in the caller's own arrays, then stores the new length
   in *lenP. Indexes {3, 1, 3} with values {2, 0, 5} become the single entry 3 with value 7, and
   *lenP goes from 3 to 1. */
ZMR_API int ZMRclean2(int* lenP, int* ind, double* val);
/* Does for pairs what ZMRclean2 does for single indexes: two entries are repeats only when both
   ind0 and ind1 agree, as suits quadratic terms. */
ZMR_API int ZMRclean3(int* lenP, int* ind0, int* ind1, double* val);
ZMR_API int ZMRsetobjective(ZMRmodel* model, int sense, double constant, int lnz, int* lind, double* lval,
                            int qnz, int* qrow, int* qcol, double* qval);
/* Takes linear terms only, and no sense, unlike ZMRsetobjective. `index` picks which of the
   model's several objectives is set. */
ZMR_API int ZMRsetobjectiven(ZMRmodel* model, int index, int priority, double weight, double abstol,
                             double reltol, const char* name, double constant, int lnz, int* lind,
                             double* lval);
ZMR_API int ZMRsetpwlobj(ZMRmodel* model, int var, int npoints, double* x, double* y);
ZMR_API int ZMRchgcoeffs(ZMRmodel* model, int numchgs, int* cind, int* vind, double* val);

/* ---- F. SOS and general constraints (37) ---- */
ZMR_API int ZMRaddsos(ZMRmodel* model, int numsos, int nummembers, int* types, int* beg, int* ind,
                      double* weight);
/* The constant takes part as one more operand: variables at 3 and 7 with constant 5 give 7, and
   with constant 9 give 9. Passing -ZMR_INFINITY keeps it from ever deciding the result; for
   ZMRaddgenconstrMin the neutral value is +ZMR_INFINITY. */
ZMR_API int ZMRaddgenconstrMax(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars,
                               double constant);
ZMR_API int ZMRaddgenconstrMin(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars,
                               double constant);
ZMR_API int ZMRaddgenconstrAbs(ZMRmodel* model, const char* name, int resvar, int argvar);
ZMR_API int ZMRaddgenconstrAnd(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars);
ZMR_API int ZMRaddgenconstrOr(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars);
ZMR_API int ZMRaddgenconstrNorm(ZMRmodel* model, const char* name, int resvar, int nvars, const int* vars,
                                double which);
/* The linear row has to hold only while binvar equals binval. With binval 1 and the row x <= 10, a
   solution with binvar 0 may have x = 50. */
ZMR_API int ZMRaddgenconstrIndicator(ZMRmodel* model, const char* name, int binvar, int binval, int nvars,
                                     const int* ind, const double* val, char sense, double rhs);
ZMR_API int ZMRaddgenconstrPWL(ZMRmodel* model, const char* name, int xvar, int yvar, int npts,
                               const double* x, const double* y);
ZMR_API int ZMRaddgenconstrPoly(ZMRmodel* model, const char* name, int xvar, int yvar, int plen,
                                const double* p, const char* options);
ZMR_API int ZMRaddgenconstrExp(ZMRmodel* model, const char* name, int xvar, int yvar, const char* options);
ZMR_API int ZMRaddgenconstrLog(ZMRmodel* model, const char* name, int xvar, int yvar, const char* options);
ZMR_API int ZMRaddgenconstrLogistic(ZMRmodel* model, const char* name, int xvar, int yvar,
                                    const char* options);
ZMR_API int ZMRaddgenconstrSin(ZMRmodel* model, const char* name, int xvar, int yvar, const char* options);
ZMR_API int ZMRaddgenconstrCos(ZMRmodel* model, const char* name, int xvar, int yvar, const char* options);
ZMR_API int ZMRaddgenconstrTan(ZMRmodel* model, const char* name, int xvar, int yvar, const char* options);
ZMR_API int ZMRaddgenconstrExpA(ZMRmodel* model, const char* name, int xvar, int yvar, const char* options,
                                double a);
ZMR_API int ZMRaddgenconstrLogA(ZMRmodel* model, const char* name, int xvar, int yvar, const char* options,
                                double a);
ZMR_API int ZMRaddgenconstrPow(ZMRmodel* model, const char* name, int xvar, int yvar, const char* options,
                               double a);
/* No array size is passed, so the caller needs room before asking for the members. As out-pointers
   may be NULL, call once with `vars` NULL to learn *nvarsP, allocate that many ints, and call
   again. */
ZMR_API int ZMRgetgenconstrMax(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                               double* constantP);
ZMR_API int ZMRgetgenconstrMin(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                               double* constantP);
ZMR_API int ZMRgetgenconstrAbs(ZMRmodel* model, int id, int* resvarP, int* argvarP);
ZMR_API int ZMRgetgenconstrAnd(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars);
ZMR_API int ZMRgetgenconstrOr(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars);
ZMR_API int ZMRgetgenconstrNorm(ZMRmodel* model, int id, int* resvarP, int* nvarsP, int* vars,
                                double* whichP);
/* One count covers both arrays: `ind` and `val` each need *nvarsP entries. */
ZMR_API int ZMRgetgenconstrIndicator(ZMRmodel* model, int id, int* binvarP, int* binvalP, int* nvarsP,
                                     int* ind, double* val, char* senseP, double* rhsP);
ZMR_API int ZMRgetgenconstrPWL(ZMRmodel* model, int id, int* xvarP, int* yvarP, int* nptsP, double* x,
                               double* y);
ZMR_API int ZMRgetgenconstrPoly(ZMRmodel* model, int id, int* xvarP, int* yvarP, int* plenP, double* p);
ZMR_API int ZMRgetgenconstrExp(ZMRmodel* model, int id, int* xvarP, int* yvarP);
ZMR_API int ZMRgetgenconstrLog(ZMRmodel* model, int id, int* xvarP, int* yvarP);
ZMR_API int ZMRgetgenconstrLogistic(ZMRmodel* model, int id, int* xvarP, int* yvarP);
ZMR_API int ZMRgetgenconstrSin(ZMRmodel* model, int id, int* xvarP, int* yvarP);
ZMR_API int ZMRgetgenconstrCos(ZMRmodel* model, int id, int* xvarP, int* yvarP);
ZMR_API int ZMRgetgenconstrTan(ZMRmodel* model, int id, int* xvarP, int* yvarP);
ZMR_API int ZMRgetgenconstrExpA(ZMRmodel* model, int id, int* xvarP, int* yvarP, double* aP);
ZMR_API int ZMRgetgenconstrLogA(ZMRmodel* model, int id, int* xvarP, int* yvarP, double* aP);
ZMR_API int ZMRgetgenconstrPow(ZMRmodel* model, int id, int* xvarP, int* yvarP, double* aP);

/* ---- G. Attributes (27) ---- */
ZMR_API int ZMRgetattrinfo(ZMRmodel* model, const char* attrname, int* datatypeP, int* attrsizeP,
                           int* settableP);
ZMR_API int ZMRgetnumattributes(ZMRmodel* model);
ZMR_API int ZMRgetattrname(ZMRmodel* model, int index, char** nameP);
ZMR_API int ZMRgetintattr(ZMRmodel* model, const char* attrname, int* valueP);
ZMR_API int ZMRgetdblattr(ZMRmodel* model, const char* attrname, double* valueP);
ZMR_API int ZMRgetstrattr(ZMRmodel* model, const char* attrname, char** valueP);
ZMR_API int ZMRsetintattr(ZMRmodel* model, const char* attrname, int newvalue);
ZMR_API int ZMRsetdblattr(ZMRmodel* model, const char* attrname, double newvalue);
ZMR_API int ZMRsetstrattr(ZMRmodel* model, const char* attrname, const char* newvalue);
/* Character attributes have only element and list calls; there is no call for a character
   attribute of the whole model, as there is for int, double and string. */
ZMR_API int ZMRgetcharattrelement(ZMRmodel* model, const char* attrname, int element, char* valueP);
ZMR_API int ZMRgetintattrelement(ZMRmodel* model, const char* attrname, int element, int* valueP);
ZMR_API int ZMRgetdblattrelement(ZMRmodel* model, const char* attrname, int element, double* valueP);
ZMR_API int ZMRgetstrattrelement(ZMRmodel* model, const char* attrname, int element, char** valueP);
ZMR_API int ZMRsetcharattrelement(ZMRmodel* model, const char* attrname, int element, char newvalue);
ZMR_API int ZMRsetintattrelement(ZMRmodel* model, const char* attrname, int element, int newvalue);
ZMR_API int ZMRsetdblattrelement(ZMRmodel* model, const char* attrname, int element, double newvalue);
ZMR_API int ZMRsetstrattrelement(ZMRmodel* model, const char* attrname, int element, const char* newvalue);
ZMR_API int ZMRgetcharattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, char* values);
ZMR_API int ZMRgetintattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, int* values);
/* Infinite values come back in the library's own form, at or beyond ZMR_INFINITY.
   ZMRmodule_getdblattrs makes the same checks but turns them into IEEE infinities. */
ZMR_API int ZMRgetdblattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, double* values);
/* Fills `values` with `len` pointers and not with characters. The texts stay the library's, so the
   caller provides and frees only the pointer array. */
ZMR_API int ZMRgetstrattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, char** values);
ZMR_API int ZMRsetcharattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, char* values);
ZMR_API int ZMRsetintattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, int* values);
/* Either the whole list is queued or nothing is: one bad index or value refuses the call, and the
   good entries before it are not written. */
ZMR_API int ZMRsetdblattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, double* values);
ZMR_API int ZMRsetstrattrlist(ZMRmodel* model, const char* attrname, int len, int* ind, char** values);
ZMR_API int ZMRprefetchattr(ZMRmodel* model, const char* attrname);
ZMR_API int ZMRisattravailable(ZMRmodel* model, const char* attrname);

/* ---- H. Solving, status, termination, auxiliary environments (8) ---- */
ZMR_API int ZMRoptimize(ZMRmodel* model);
ZMR_API int ZMRsetsignal(ZMRmodel* model);
ZMR_API int ZMRterminate(ZMRmodel* model);
/* For process exit: asks every running solve to stop, makes solves started
   later stop at once, and waits up to `seconds` for them to end. Returns the
   number still running. */
ZMR_API int ZMRstopallsolves(double seconds);
ZMR_API int ZMRsingularvectors(ZMRmodel* model, double* u, double* v);
ZMR_API ZMRenv* ZMRgetconcurrentenv(ZMRmodel* model, int num);
ZMR_API ZMRenv* ZMRgetmultiobjenv(ZMRmodel* model, int num);
ZMR_API int ZMRdiscardconcurrentenvs(ZMRmodel* model);
ZMR_API int ZMRdiscardmultiobjenvs(ZMRmodel* model);

/* ---- I. Callbacks (8) ---- */
ZMR_API int ZMRsetcallbackfunc(ZMRmodel* model,
                               int (*cb)(ZMRmodel* model, void* cbdata, int where, void* usrdata),
                               void* usrdata);
/* Tells the type and size of the data behind a what code, so a caller can prepare the right buffer
   before ZMRcbget writes to it. */
ZMR_API int ZMRgetcbwhatinfo(void* cbdata, int what, int* typeP, int* sizeP);
/* resultP is untyped, so the compiler cannot catch a mismatch: the caller must pass a pointer to
   the type and length that `what` calls for. `where` is the value the callback itself was given. */
ZMR_API int ZMRcbget(void* cbdata, int where, int what, void* resultP);
ZMR_API int ZMRcbsolution(void* cbdata, const double* solution, double* objvalP);
ZMR_API int ZMRcbproceed(void* cbdata);
ZMR_API int ZMRcbstoponemultiobj(ZMRmodel* model, void* cbdata, int objnum);
ZMR_API int ZMRcbcut(void* cbdata, int cutlen, const int* cutind, const double* cutval, char cutsense,
                     double cutrhs);
/* A lazy constraint is part of the problem and may rule out whole-number solutions that satisfy
   the other rows. A cut given to ZMRcbcut should only trim fractional points, so a row the model
   needs belongs here. */
ZMR_API int ZMRcblazy(void* cbdata, int lazylen, const int* lazyind, const double* lazyval, char lazysense,
                      double lazyrhs);

/* ---- J. Derived models, IIS, feasibility relaxation (11) ---- */
ZMR_API int ZMRrelaxmodel(ZMRmodel* model, ZMRmodel** relaxedP);
/* Leaves the result in a new model that the caller frees with ZMRfreemodel. ZMRconverttofixed has
   no out-pointer and works on the model it is given. */
ZMR_API int ZMRfixmodel(ZMRmodel* model, ZMRmodel** fixedP);
ZMR_API int ZMRpresolvemodel(ZMRmodel* model, ZMRmodel** presolvedP);
ZMR_API int ZMRdualmodel(ZMRmodel* model, ZMRmodel** dualP);
ZMR_API int ZMRfeasibility(ZMRmodel* model, ZMRmodel** feasP);
ZMR_API int ZMRlinearizemodel(ZMRmodel* model, ZMRmodel** linearizedP);
ZMR_API int ZMRsinglescenariomodel(ZMRmodel* model, ZMRmodel** singleP);
ZMR_API int ZMRcopymodeltoenv(ZMRmodel* model, ZMRenv* targetenv, ZMRmodel** copyP);
ZMR_API int ZMRconverttofixed(ZMRmodel* model);
ZMR_API int ZMRcomputeIIS(ZMRmodel* model);
/* Hands back only a number and no new model, so the relaxation is made on the model passed in.
   Take a copy first if the original is still needed. */
ZMR_API int ZMRfeasrelax(ZMRmodel* model, int relaxobjtype, int minrelax, double* lbpen, double* ubpen,
                         double* rhspen, double* feasobjP);

/* ---- K. Batches (15) ---- */
/* batchid: a caller buffer of ZMR_MAX_STRLEN + 1 bytes. */
ZMR_API int ZMRoptimizebatch(ZMRmodel* model, char* batchid);
/* Takes the id that ZMRoptimizebatch wrote into its buffer, so a batch can be picked up from the
   text alone, without the model. The handle is released with ZMRfreebatch. */
ZMR_API int ZMRgetbatch(ZMRenv* env, const char* batchid, ZMRbatch** batchP);
ZMR_API ZMRenv* ZMRgetbatchenv(ZMRbatch* batch);
ZMR_API int ZMRfreebatch(ZMRbatch* batch);
ZMR_API int ZMRgetbatchattrflags(ZMRbatch* batch, const char* attrname, int* flagsP);
ZMR_API int ZMRgetbatchintattr(ZMRbatch* batch, const char* attrname, int* valueP);
ZMR_API int ZMRgetbatchstrattr(ZMRbatch* batch, const char* attrname, char** valueP);
/* Takes an environment and not a batch, so the attribute names can be listed before any batch
   exists. */
ZMR_API int ZMRgetnumbatchattributes(ZMRenv* env);
ZMR_API int ZMRgetbatchattrname(ZMRenv* env, int index, char** nameP);
ZMR_API int ZMRabortbatch(ZMRbatch* batch);
ZMR_API int ZMRretrybatch(ZMRbatch* batch);
ZMR_API int ZMRdiscardbatch(ZMRbatch* batch);
ZMR_API int ZMRupdatebatch(ZMRbatch* batch);
ZMR_API int ZMRgetbatchjsonsolution(ZMRbatch* batch, char** jsonP);
ZMR_API int ZMRwritebatchjsonsolution(ZMRbatch* batch, const char* filename);

/* ---- L. Queries of model data (11) ---- */
ZMR_API int ZMRXgetconstrs(ZMRmodel* model, size_t* numnzP, size_t* beg, int* ind, double* val, int start,
                           int len);
/* Counts and starts are size_t, so this form can describe more than the 2147483647 nonzeros an int
   can count. ZMRgetconstrs does the same job for rows with int starts and cannot. */
ZMR_API int ZMRXgetvars(ZMRmodel* model, size_t* numnzP, size_t* beg, int* ind, double* val, int start,
                        int len);
ZMR_API int ZMRgetconstrs(ZMRmodel* model, int* numnzP, int* beg, int* ind, double* val, int start, int len);
/* Linear and quadratic terms have separate counts. Call with the arrays NULL to get both, then
   size lind and lval by *numlnzP and the three quadratic arrays by *numqnzP. */
ZMR_API int ZMRgetqconstr(ZMRmodel* model, int qconstr, int* numlnzP, int* lind, double* lval, int* numqnzP,
                          int* qrow, int* qcol, double* qval);
ZMR_API int ZMRgetcoeff(ZMRmodel* model, int constr, int var, double* valP);
ZMR_API int ZMRgetq(ZMRmodel* model, int* numqnzP, int* qrow, int* qcol, double* qval);
ZMR_API int ZMRgetpwlobj(ZMRmodel* model, int var, int* npointsP, double* x, double* y);
ZMR_API int ZMRgetvarbyname(ZMRmodel* model, const char* name, int* indexP);
ZMR_API int ZMRgetconstrbyname(ZMRmodel* model, const char* name, int* indexP);
ZMR_API int ZMRgetsos(ZMRmodel* model, int* nummembersP, int* sostype, int* beg, int* ind, double* weight,
                      int start, int len);
ZMR_API int ZMRgetjsonsolution(ZMRmodel* model, char** bufferP);

/* ---- M. Memory and miscellaneous (4) ---- */
ZMR_API void ZMRfree(void* ptr);
ZMR_API void ZMRversion(int* majorP, int* minorP, int* technicalP);
ZMR_API const char* ZMRplatform(void);
ZMR_API int ZMRisContainer(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEMLOR_C_H */
