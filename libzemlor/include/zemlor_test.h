/* Test support of the zemlor solver library: not part of the ZMR interface.
 *
 * The call trace records every ZMR call (name and a short text of its scalar
 * arguments) while switched on; it is off by default and costs one atomic
 * load per call when off.
 */
#ifndef ZEMLOR_TEST_H
#define ZEMLOR_TEST_H

#include "zemlor_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the trace and starts recording. */
ZMR_API void ZMRtest_trace_begin(void);
/* Stops recording; the records stay readable. */
ZMR_API void ZMRtest_trace_end(void);
/* All records, one per line: "ZMRname" or "ZMRname(args)". The text stays
 * valid until the next ZMRtest_trace_* call. */
ZMR_API const char* ZMRtest_trace_get(void);
/* Number of records of one function name. */
ZMR_API int ZMRtest_trace_count(const char* name);

/* Objects of an element kind (1 Var ... 5 GenConstr) including pending
 * additions, and whether anything is pending at all (-1 for a bad handle). */
ZMR_API int ZMRtest_total(ZMRmodel* model, int kind);
ZMR_API int ZMRtest_haspending(ZMRmodel* model);

/* Stores a solution as a solve would (Status OPTIMAL, SolCount 1, X of the
 * first n variables, ObjVal), so tests can check what discards it. */
ZMR_API int ZMRtest_setsolution(ZMRmodel* model, int n, const double* x, double objval);

/* A call on the model that sets *entered to 1 inside its body and returns
 * once *release is non-zero, so tests can start calls on other threads while
 * one is under way (10017 when the model is busy on another thread). */
ZMR_API int ZMRtest_holdcall(ZMRmodel* model, int* entered, int* release);

/* The next n solver runs of the process read as unsettled (HiGHS "unknown"),
 * so tests can follow what the library does with such an answer. */
ZMR_API void ZMRtest_unsettledruns(int n);

/* The next n solves on the SCIP engine fail as SCIP's own solve fails with
 * the return code `retcode` (a SCIP code, e.g. -6 for an LP error), so tests
 * can follow how the library reports an engine's failure. A negative n fails
 * the next -n solves after they ran, with the solutions they found. */
ZMR_API void ZMRtest_scipfailures(int n, int retcode);

/* The next n models loaded on the SCIP engine reach SCIP with 1 added to
 * the cost of their first column, so that its answers are wrong for the
 * model solved, and tests can follow what the library makes of them. */
ZMR_API void ZMRtest_scipwrongcosts(int n);

/* Opens a library as the library's run-time loaders do (RTLD_NOW |
 * RTLD_LOCAL), calling `between` (when given) with the path of the checked
 * file between its check and its load, so tests can replace the file there.
 * Writes the name the system loader knows the loaded library by, or the
 * refusal, into `text` (`size` bytes with the NUL); returns 0 when loaded,
 * 1 when refused. A library loaded stays loaded. */
ZMR_API int ZMRtest_openlibrary(const char* path, void (*between)(const char* checked), char* text, int size);

/* Convexity tests of quadratic forms made in the process so far (a re-solve
 * with an unchanged objective makes none). */
ZMR_API int ZMRtest_convexitytests(void);

/* The sums the check of an optimum reads a row with, over n terms
 * value[k] * x[index[k]]: out[0] the sum and out[1] the sum of the terms'
 * magnitudes with the processor's wide instructions, out[2] and out[3] the
 * same one term at a time; out[4] and out[5] the largest and the smallest
 * nonzero magnitude of the values (the smallest taken as 1 where all are
 * larger) with the wide instructions, out[6] and out[7] one at a time.
 * Returns 1 where the wide instructions ran, 0 where the processor has
 * none (out[0..1] and out[4..5] then repeat the others). */
ZMR_API int ZMRtest_plainsums(int n, const int* index, const double* value, int nx, const double* x,
                              double* out);

/* The library's verdict on the form sum val[k] * x[row[k]] * x[col[k]]:
 * 1 positive semidefinite, 0 not (-1 when out of memory). */
ZMR_API int ZMRtest_psd(int nterms, const int* row, const int* col, const double* val);

/* The delta from the problem built of `held` to the one built of `now`
 * (a copy of `held` changed since, so that their elements line up), for an
 * engine with the policy (appends, entry_floor, entry_share), made without
 * any engine: a JSON object with both built problems ("held", "now": their
 * columns' bounds, costs and types, rows' bounds and entries) and the
 * delta's fields. Writes at most `size` bytes with the NUL into `text`;
 * returns the length of the whole text (more than size - 1: cut), or -1
 * when a model cannot be built. */
ZMR_API int ZMRtest_delta(ZMRmodel* held, ZMRmodel* now, int appends, int entry_floor, int entry_share,
                          char* text, int size);

/* One step of the record of changes (the model's record of what changed
 * since a problem was built), made without any engine: updates the model,
 * builds its problem whole, and, when the model holds the problem of this
 * call's last step with the record started there, makes it this step's from
 * the record (as a re-solve does, for an engine with the policy (appends,
 * entry_floor, entry_share)) and compares the two byte for byte and the
 * record's delta with diff()'s. The problem built whole is then held for
 * the next step (a solve drops it). Writes a JSON object into `text` (at
 * most `size` bytes with the NUL): "built" (whether the whole build
 * succeeded), "record" (whether the record reached), and where it did,
 * "same" and "delta", the first field that differs ("" when none).
 * Returns the length of the whole text, or -1 for a bad handle. */
ZMR_API int ZMRtest_record(ZMRmodel* model, int entry_floor, int entry_share, char* text, int size);

#ifdef __cplusplus
}
#endif

#endif /* ZEMLOR_TEST_H */
