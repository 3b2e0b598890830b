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
ZMR_API int ZMRoptimize(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRsingularvectors(ZMRmodel *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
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
ZMR_API int ZMRconverttofixed(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRcomputeIIS(ZMRmodel *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRfeasrelax(ZMRmodel *, int , int , double *, double *, double *, double *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRoptimizebatch(ZMRmodel *, char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetbatch(ZMRenv *, const char *, ZMRbatch **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRabortbatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRretrybatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRdiscardbatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRupdatebatch(ZMRbatch *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetbatchjsonsolution(ZMRbatch *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRwritebatchjsonsolution(ZMRbatch *, const char *) { return ZMR_ERROR_NOT_SUPPORTED; }
ZMR_API int ZMRgetjsonsolution(ZMRmodel *, char **) { return ZMR_ERROR_NOT_SUPPORTED; }

}  // extern "C"
