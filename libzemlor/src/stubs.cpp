// Entry points whose behaviour belongs to later work (solving, files, batches,
// callbacks, derived models): each exists and answers "not supported" so the
// module links against the whole interface. Remove a stub when its call lands.
#include "zemlor_c.h"

extern "C" {

ZMR_API int ZMRtunemodels(ZMRenv *, int , ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRtunemodel(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgettuneresult(ZMRmodel *, int ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRreadmodel(ZMRenv *, const char *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRread(ZMRmodel *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRwrite(ZMRmodel *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRismodelfile(const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRisattrfile(const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddsos(ZMRmodel *, int , int , int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrMax(ZMRmodel *, const char *, int , int , const int *, double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrMin(ZMRmodel *, const char *, int , int , const int *, double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrAbs(ZMRmodel *, const char *, int , int ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrAnd(ZMRmodel *, const char *, int , int , const int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrOr(ZMRmodel *, const char *, int , int , const int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrNorm(ZMRmodel *, const char *, int , int , const int *, double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrIndicator(ZMRmodel *, const char *, int , int , int , const int *, const double *, char , double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrPWL(ZMRmodel *, const char *, int , int , int , const double *, const double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrPoly(ZMRmodel *, const char *, int , int , int , const double *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrExp(ZMRmodel *, const char *, int , int , const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrLog(ZMRmodel *, const char *, int , int , const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrLogistic(ZMRmodel *, const char *, int , int , const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrSin(ZMRmodel *, const char *, int , int , const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrCos(ZMRmodel *, const char *, int , int , const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrTan(ZMRmodel *, const char *, int , int , const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrExpA(ZMRmodel *, const char *, int , int , const char *, double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrLogA(ZMRmodel *, const char *, int , int , const char *, double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRaddgenconstrPow(ZMRmodel *, const char *, int , int , const char *, double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrMax(ZMRmodel *, int , int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrMin(ZMRmodel *, int , int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrAbs(ZMRmodel *, int , int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrAnd(ZMRmodel *, int , int *, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrOr(ZMRmodel *, int , int *, int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrNorm(ZMRmodel *, int , int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrIndicator(ZMRmodel *, int , int *, int *, int *, int *, double *, char *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrPWL(ZMRmodel *, int , int *, int *, int *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrPoly(ZMRmodel *, int , int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrExp(ZMRmodel *, int , int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrLog(ZMRmodel *, int , int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrLogistic(ZMRmodel *, int , int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrSin(ZMRmodel *, int , int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrCos(ZMRmodel *, int , int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrTan(ZMRmodel *, int , int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrExpA(ZMRmodel *, int , int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrLogA(ZMRmodel *, int , int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetgenconstrPow(ZMRmodel *, int , int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRoptimize(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRsetsignal(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRterminate(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRsingularvectors(ZMRmodel *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API ZMRenv * ZMRgetconcurrentenv(ZMRmodel *, int ) { return nullptr; }
ZMR_API ZMRenv * ZMRgetmultiobjenv(ZMRmodel *, int ) { return nullptr; }
ZMR_API int ZMRdiscardconcurrentenvs(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRdiscardmultiobjenvs(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRsetcallbackfunc(ZMRmodel *, int (*cb)(ZMRmodel *, void *, int , void *usrdata), void *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetcbwhatinfo(void *, int , int *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcbget(void *, int , int , void *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcbsolution(void *, const double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcbproceed(void *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcbstoponemultiobj(ZMRmodel *, void *, int ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcbcut(void *, int , const int *, const double *, char , double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcblazy(void *, int , const int *, const double *, char , double ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRrelaxmodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRfixmodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRpresolvemodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRdualmodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRfeasibility(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRlinearizemodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRsinglescenariomodel(ZMRmodel *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcopymodeltoenv(ZMRmodel *, ZMRenv *, ZMRmodel **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRconverttofixed(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcomputeIIS(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRfeasrelax(ZMRmodel *, int , int , double *, double *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRoptimizebatch(ZMRmodel *, char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetbatch(ZMRenv *, const char *, ZMRbatch **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API ZMRenv * ZMRgetbatchenv(ZMRbatch *) { return nullptr; }
ZMR_API int ZMRfreebatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetbatchattrflags(ZMRbatch *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetbatchintattr(ZMRbatch *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetbatchstrattr(ZMRbatch *, const char *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetnumbatchattributes(ZMRenv *) { return 0; }
ZMR_API int ZMRgetbatchattrname(ZMRenv *, int , char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRabortbatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRretrybatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRdiscardbatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRupdatebatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetbatchjsonsolution(ZMRbatch *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRwritebatchjsonsolution(ZMRbatch *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRXgetconstrs(ZMRmodel *, size_t *, size_t *, int *, double *, int , int ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRXgetvars(ZMRmodel *, size_t *, size_t *, int *, double *, int , int ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetconstrs(ZMRmodel *, int *, int *, int *, double *, int , int ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetqconstr(ZMRmodel *, int , int *, int *, double *, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetcoeff(ZMRmodel *, int , int , double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetq(ZMRmodel *, int *, int *, int *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetpwlobj(ZMRmodel *, int , int *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetvarbyname(ZMRmodel *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetconstrbyname(ZMRmodel *, const char *, int *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetsos(ZMRmodel *, int *, int *, int *, int *, double *, int , int ) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetjsonsolution(ZMRmodel *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }

}  // extern "C"
