/* The library's own name tables and parameter help, for a binding that
 * builds its constant namespaces and help texts from them: not part of the
 * ZMR interface. Needs no environment; every text handed out is static for
 * the life of the process.
 */
#ifndef ZEMLOR_TABLES_H
#define ZEMLOR_TABLES_H

#include "zemlor_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter names in the library's table order; NULL out of range. */
ZMR_API int ZMRtables_numparams(void);
ZMR_API const char* ZMRtables_paramname(int i);

/* Attribute names: the model and element attributes in the library's
 * order, then the batch attributes; NULL out of range. */
ZMR_API int ZMRtables_numattrs(void);
ZMR_API const char* ZMRtables_attrname(int i);

/* The help text of the parameter spelt exactly `name` (letter case
 * included), or NULL when it has no help row. */
ZMR_API const char* ZMRtables_paramhelp(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* ZEMLOR_TABLES_H */
