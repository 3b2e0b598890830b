// A fallback for every entry point: weak definitions that answer "not
// supported" (or NULL, or a count of 0). The real definition of a call, in
// the file of its concern, is strong and replaces the fallback at link time,
// so the library always offers the whole interface while parts are built.
#include "zemlor_c.h"

// The weak attribute (GCC and Clang) lets a strong definition of the same symbol in another linked
// object win without a duplicate-symbol error. The strong one must really be linked in: if it sits
// in a static archive, a weak definition already present does not make the linker fetch that
// archive member, and the fallback stays.
#define ZMR_FALLBACK ZMR_API __attribute__((weak))

extern "C" {

// C linkage leaves parameter types out of the symbol name, so a strong definition with a different
// parameter list would still replace its fallback at link time. A signature must therefore be
// changed in both places. The parameters are unnamed because no fallback reads its arguments; this
// one leaves the caller's ZMRenv pointer as it was.
ZMR_FALLBACK int ZMRemptyenvadvinternal(ZMRenv **, int, int, int, int, void *, void *, void *, void *, void *, void *, void *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRstartenv(ZMRenv *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRfreeenv(ZMRenv *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The handler is a plain function pointer paired with a user pointer. Neither is stored here, so a
// program must not expect log output through it after this error; the model variant below behaves
// the same.
ZMR_FALLBACK int ZMRsetlogcallbackfuncenv(ZMRenv *, int (*)(char *, void *), void *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetlogcallbackfunc(ZMRmodel *, int (*)(char *, void *), void *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRmsg(ZMRenv *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The six double outputs are not written. A caller that ignores the return code would read
// whatever its variables held before.
ZMR_FALLBACK int ZMRgetcommstats(ZMRenv *, double *, double *, double *, double *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
// A call that returns a pointer has no room for an error code, so the fallback returns null. Code
// that fetches the text after another call has failed must test for null before printing it.
ZMR_FALLBACK const char * ZMRgeterrormsg(ZMRenv *) { return nullptr; }
ZMR_FALLBACK const char * ZMRgetmerrormsg(ZMRmodel *) { return nullptr; }
// Zero keeps a loop over the parameter indices from starting, so it does not reach
// ZMRgetparamname. Supply the real versions of the two together: with a real count of 5 and the
// fallback name call, the loop would fail at index 0.
ZMR_FALLBACK int ZMRgetnumparams(ZMRenv *) { return 0; }
ZMR_FALLBACK int ZMRgetparamname(ZMRenv *, int, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
// There is no output parameter, so the return value is the answer itself. The fallback gives -1
// here instead of ZMR_ERROR_NOT_SUPPORTED, and callers have to test for that value.
ZMR_FALLBACK int ZMRgetparamtype(ZMRenv *, const char *) { return -1; }
ZMR_FALLBACK int ZMRgetparamflags(ZMRenv *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The four outputs stay untouched, as they do in the double variant. In the string variant the two
// character buffers are not even terminated, so they must not be read as strings after the error.
ZMR_FALLBACK int ZMRgetintparaminfo(ZMRenv *, const char *, int *, int *, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetdblparaminfo(ZMRenv *, const char *, double *, double *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetstrparaminfo(ZMRenv *, const char *, char *, char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetlongstrparam(ZMRenv *, const char *, char *, int, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The setters return the error because nothing is stored: a program that checks the code learns
// that its setting has no effect.
ZMR_FALLBACK int ZMRsetintparam(ZMRenv *, const char *, int) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetdblparam(ZMRenv *, const char *, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetstrparam(ZMRenv *, const char *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRresetparams(ZMRenv *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRreadparams(ZMRenv *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRwriteparams(ZMRenv *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The strong definition is in solve/tune.cpp, as are those of ZMRtunemodel and ZMRgettuneresult.
// The three belong together: the tuning calls fill a result table private to that file and
// ZMRgettuneresult reads it, so moving one of them elsewhere would cut it off from the table.
ZMR_FALLBACK int ZMRtunemodels(ZMRenv *, int, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK ZMRenv * ZMRgettuneenv(ZMRenv *, int) { return nullptr; }
ZMR_FALLBACK int ZMRdiscardtuneenvs(ZMRenv *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRtunemodel(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgettuneresult(ZMRmodel *, int) { return ZMR_ERROR_NOT_SUPPORTED; }
// No model is created and the ZMRmodel pointer behind the second argument is not set. A caller
// that goes on after the error would pass an uninitialised or stale handle to the next call.
ZMR_FALLBACK int ZMRnewmodel(ZMRenv *, ZMRmodel **, const char *, int, double *, double *, double *, char *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK ZMRenv * ZMRgetenv(ZMRmodel *) { return nullptr; }
ZMR_FALLBACK int ZMRupdatemodel(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRfreemodel(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRreset(ZMRmodel *, int) { return ZMR_ERROR_NOT_SUPPORTED; }
// The five deletion calls share one shape, a count and an index array. The array is not read, so a
// null one gives the same answer as a valid one.
ZMR_FALLBACK int ZMRdelvars(ZMRmodel *, int, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRdelconstrs(ZMRmodel *, int, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRdelsos(ZMRmodel *, int, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRdelqconstrs(ZMRmodel *, int, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRdelgenconstrs(ZMRmodel *, int, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The handle is not checked either: a null model gets ZMR_ERROR_NOT_SUPPORTED here, whereas a real
// definition such as ZMRterminate answers an unknown handle with ZMR_ERROR_NULL_ARGUMENT.
ZMR_FALLBACK int ZMRaddvar(ZMRmodel *, int, int *, double *, double, double, double, char, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddvars(ZMRmodel *, int, int, int *, int *, double *, double *, double *, double *, char *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddconstr(ZMRmodel *, int, int *, double *, char, double, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddrangeconstr(ZMRmodel *, int, int *, double *, double, double, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddqconstr(ZMRmodel *, int, int *, double *, int, int *, int *, double *, char, double, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
// These two take no model or environment, so there is no object on which an error text could be
// kept and the return code is the only signal. The data behind the pointers keeps its contents.
ZMR_FALLBACK int ZMRclean2(int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRclean3(int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetobjective(ZMRmodel *, int, double, int, int *, double *, int, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetobjectiven(ZMRmodel *, int, int, double, double, double, const char *, double, int, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetpwlobj(ZMRmodel *, int, int, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRchgcoeffs(ZMRmodel *, int, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddsos(ZMRmodel *, int, int, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
// Each kind of general constraint has its own symbol, so a real version of one kind replaces its
// fallback without touching the others.
ZMR_FALLBACK int ZMRaddgenconstrMax(ZMRmodel *, const char *, int, int, const int *, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrMin(ZMRmodel *, const char *, int, int, const int *, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrAbs(ZMRmodel *, const char *, int, int) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrAnd(ZMRmodel *, const char *, int, int, const int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrOr(ZMRmodel *, const char *, int, int, const int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrNorm(ZMRmodel *, const char *, int, int, const int *, double) { return ZMR_ERROR_NOT_SUPPORTED; }
// The parameter types differ from kind to kind, here with a char and a double at the end. As the
// symbol carries no types, the linker does not notice when their order differs between this list
// and the real definition.
ZMR_FALLBACK int ZMRaddgenconstrIndicator(ZMRmodel *, const char *, int, int, int, const int *, const double *, char, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrPWL(ZMRmodel *, const char *, int, int, int, const double *, const double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrPoly(ZMRmodel *, const char *, int, int, int, const double *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrExp(ZMRmodel *, const char *, int, int, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrLog(ZMRmodel *, const char *, int, int, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrLogistic(ZMRmodel *, const char *, int, int, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrSin(ZMRmodel *, const char *, int, int, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrCos(ZMRmodel *, const char *, int, int, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrTan(ZMRmodel *, const char *, int, int, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrExpA(ZMRmodel *, const char *, int, int, const char *, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrLogA(ZMRmodel *, const char *, int, int, const char *, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRaddgenconstrPow(ZMRmodel *, const char *, int, int, const char *, double) { return ZMR_ERROR_NOT_SUPPORTED; }
// The readers mirror the ZMRaddgenconstr calls kind by kind, in the same order. A new kind needs
// an entry in both groups, or the library lacks a symbol until its real definition exists.
ZMR_FALLBACK int ZMRgetgenconstrMax(ZMRmodel *, int, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrMin(ZMRmodel *, int, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrAbs(ZMRmodel *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrAnd(ZMRmodel *, int, int *, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrOr(ZMRmodel *, int, int *, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrNorm(ZMRmodel *, int, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrIndicator(ZMRmodel *, int, int *, int *, int *, int *, double *, char *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrPWL(ZMRmodel *, int, int *, int *, int *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrPoly(ZMRmodel *, int, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrExp(ZMRmodel *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrLog(ZMRmodel *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrLogistic(ZMRmodel *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrSin(ZMRmodel *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrCos(ZMRmodel *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrTan(ZMRmodel *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrExpA(ZMRmodel *, int, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrLogA(ZMRmodel *, int, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetgenconstrPow(ZMRmodel *, int, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetattrinfo(ZMRmodel *, const char *, int *, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
// 0 is also a legitimate count, so this value alone cannot tell a caller that it reached a
// fallback; ZMRgetattrname does report the error.
ZMR_FALLBACK int ZMRgetnumattributes(ZMRmodel *) { return 0; }
ZMR_FALLBACK int ZMRgetattrname(ZMRmodel *, int, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
// The attribute name is not looked up, so a misspelt name and a valid one get the same answer.
ZMR_FALLBACK int ZMRgetintattr(ZMRmodel *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetdblattr(ZMRmodel *, const char *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The string form hands its result back through a char pointer. That pointer stays unset and must
// not be dereferenced after the error.
ZMR_FALLBACK int ZMRgetstrattr(ZMRmodel *, const char *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetintattr(ZMRmodel *, const char *, int) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetdblattr(ZMRmodel *, const char *, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetstrattr(ZMRmodel *, const char *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The element forms add an index and also come in a char version, which the scalar forms above
// lack. The index is not range-checked here: -1 and 0 get the same code.
ZMR_FALLBACK int ZMRgetcharattrelement(ZMRmodel *, const char *, int, char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetintattrelement(ZMRmodel *, const char *, int, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetdblattrelement(ZMRmodel *, const char *, int, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetstrattrelement(ZMRmodel *, const char *, int, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetcharattrelement(ZMRmodel *, const char *, int, char) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetintattrelement(ZMRmodel *, const char *, int, int) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetdblattrelement(ZMRmodel *, const char *, int, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetstrattrelement(ZMRmodel *, const char *, int, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The list forms take a count, an index array and a value array. On a get the value array is not
// filled, not even in part, so there is no usable prefix.
ZMR_FALLBACK int ZMRgetcharattrlist(ZMRmodel *, const char *, int, int *, char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetintattrlist(ZMRmodel *, const char *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetdblattrlist(ZMRmodel *, const char *, int, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetstrattrlist(ZMRmodel *, const char *, int, int *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetcharattrlist(ZMRmodel *, const char *, int, int *, char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetintattrlist(ZMRmodel *, const char *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetdblattrlist(ZMRmodel *, const char *, int, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsetstrattrlist(ZMRmodel *, const char *, int, int *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRprefetchattr(ZMRmodel *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRisattravailable(ZMRmodel *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
// No solve has run when this returns, so a solution read afterwards does not come from this call.
ZMR_FALLBACK int ZMRoptimize(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The strong versions of this call and ZMRterminate are in solve_control.cpp. Once linked, they
// give 0 for a known handle and ZMR_ERROR_NULL_ARGUMENT for an unknown one.
ZMR_FALLBACK int ZMRsetsignal(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRterminate(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsingularvectors(ZMRmodel *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The real versions in solve_control.cpp also return null, for an unknown handle or an index out
// of range, so callers need the same null check with or without the fallback.
ZMR_FALLBACK ZMRenv * ZMRgetconcurrentenv(ZMRmodel *, int) { return nullptr; }
ZMR_FALLBACK ZMRenv * ZMRgetmultiobjenv(ZMRmodel *, int) { return nullptr; }
// A clean-up path that treats a non-zero code as fatal stops here, even though the fallback
// getters above created nothing to discard.
ZMR_FALLBACK int ZMRdiscardconcurrentenvs(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRdiscardmultiobjenvs(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The callback type is written without parameter names but is the same type as in
// solve_control.cpp; names play no part in matching.
ZMR_FALLBACK int ZMRsetcallbackfunc(ZMRmodel *, int (*)(ZMRmodel *, void *, int, void *), void *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The opaque void pointer is not dereferenced by the fallbacks of this group, so a null or stale
// one gives the same code as a live one.
ZMR_FALLBACK int ZMRgetcbwhatinfo(void *, int, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRcbget(void *, int, int, void *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRcbsolution(void *, const double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRcbproceed(void *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRcbstoponemultiobj(ZMRmodel *, void *, int) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRcbcut(void *, int, const int *, const double *, char, double) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRcblazy(void *, int, const int *, const double *, char, double) { return ZMR_ERROR_NOT_SUPPORTED; }
// From here to ZMRcopymodeltoenv the new model would come back through the last argument. It is
// not set, so there is nothing to free after the error, and passing the variable to ZMRfreemodel
// would hand over whatever it held before.
ZMR_FALLBACK int ZMRrelaxmodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRfixmodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRpresolvemodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRdualmodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRfeasibility(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRlinearizemodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRsinglescenariomodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRcopymodeltoenv(ZMRmodel *, ZMRenv *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRconverttofixed(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRcomputeIIS(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRfeasrelax(ZMRmodel *, int, int, double *, double *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The char buffer is not written, so it holds no terminated string unless the caller put one
// there.
ZMR_FALLBACK int ZMRoptimizebatch(ZMRmodel *, char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetbatch(ZMRenv *, const char *, ZMRbatch **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK ZMRenv * ZMRgetbatchenv(ZMRbatch *) { return nullptr; }
ZMR_FALLBACK int ZMRfreebatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetbatchattrflags(ZMRbatch *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetbatchintattr(ZMRbatch *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetbatchstrattr(ZMRbatch *, const char *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
// The same rule as for the other two counts: 0 ends an enumeration before it calls
// ZMRgetbatchattrname.
ZMR_FALLBACK int ZMRgetnumbatchattributes(ZMRenv *) { return 0; }
ZMR_FALLBACK int ZMRgetbatchattrname(ZMRenv *, int, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRabortbatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRretrybatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRdiscardbatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRupdatebatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetbatchjsonsolution(ZMRbatch *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRwritebatchjsonsolution(ZMRbatch *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The ZMRX form uses size_t for the first two outputs where ZMRgetconstrs below uses int;
// ZMRXgetvars has no int twin in this list. size_t has to come in through zemlor_c.h, the only
// header included here.
ZMR_FALLBACK int ZMRXgetconstrs(ZMRmodel *, size_t *, size_t *, int *, double *, int, int) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRXgetvars(ZMRmodel *, size_t *, size_t *, int *, double *, int, int) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetconstrs(ZMRmodel *, int *, int *, int *, double *, int, int) { return ZMR_ERROR_NOT_SUPPORTED; }
// A caller that first asks for sizes and then allocates must stop at the error, since the outputs
// it would allocate by are still unset.
ZMR_FALLBACK int ZMRgetqconstr(ZMRmodel *, int, int *, int *, double *, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetcoeff(ZMRmodel *, int, int, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetq(ZMRmodel *, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetpwlobj(ZMRmodel *, int, int *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
// The index output is not set to -1 or another marker, so only the return code tells that no
// lookup took place.
ZMR_FALLBACK int ZMRgetvarbyname(ZMRmodel *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetconstrbyname(ZMRmodel *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_FALLBACK int ZMRgetsos(ZMRmodel *, int *, int *, int *, int *, double *, int, int) { return ZMR_ERROR_NOT_SUPPORTED; }
// A void call cannot report an error, so the body is empty and the pointer is left alone. Memory
// handed out by a real call needs the real ZMRfree, or it stays allocated.
ZMR_FALLBACK void ZMRfree(void *) {}
// The three ints keep their old values. A caller that sets them to a marker such as -1 beforehand
// can tell that no version was reported.
ZMR_FALLBACK void ZMRversion(int *, int *, int *) {}
ZMR_FALLBACK const char * ZMRplatform(void) { return nullptr; }
ZMR_FALLBACK int ZMRisContainer(void) { return ZMR_ERROR_NOT_SUPPORTED; }

}  // extern "C"
