/* Entry points for the zemlorpy module only: not part of the ZMR interface.
 *
 * ZMRmodule_addrows adds a block of linear rows taken from compressed sparse
 * row arrays, each row exactly as ZMRclean2 (when `clean` is set) followed by
 * ZMRaddconstr would add it, in one call: the model is looked up once, its
 * row arrays grow once, and names made from a prefix are built inside. A
 * block whose rows need nothing but copying can be lent instead of copied.
 */
#ifndef ZEMLOR_MODULE_H
#define ZEMLOR_MODULE_H

#include "zemlor_c.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int first;          /* number of the block's first row in the caller's data, for prefix names */
  int count;          /* rows in the block */
  const int* beg;     /* count + 1 entries: the rows' starts in aind and aval */
  const int* aind;    /* column positions, each in [0, ncols) */
  const double* aval; /* coefficients */
  const int* xind;    /* ncols entries: the variable number of each column */
  int ncols;
  int clean;                /* merge repeated variables and drop zeros first, as ZMRclean2 does;
                               -1: as 1 unless the positions strictly increase in every row and the
                               variable numbers in xind strictly increase */
  const char* sense;        /* count senses */
  const double* rhs;        /* count right-hand sides */
  const char* prefix;       /* NULL, or each row is named prefix[first + i] */
  const char* const* names; /* NULL, or one name per row (NULL or "" for none) */
  int check_positions;      /* set: a block with any column position outside [0, ncols) adds no row;
                               the call returns 10003 with *addedP -1 and files no error text */
  /* The caller's offer to lend beg, aind and aval instead of having them
   * copied: with `release` and `keptP` set, the library may keep reading
   * the arrays for as long as the model has rows that read them (a large
   * block's rows go on reading them after the update) or until the model
   * is freed, and then calls release(owner) exactly once, from whatever
   * thread does so. It
   * sets *keptP to 1 when it took `owner` (even if it released it already),
   * else to 0, and the caller still owns it. Only a block whose rows all
   * need nothing but copying (no cleaning, no fault) and whose columns are
   * consecutive variables is kept. The caller must not change the arrays
   * while they are lent. */
  void (*release)(void* owner);
  void* owner;
  int* keptP;
} ZMRmodulerows;

/* Adds the rows in order and stops at the first one refused, with that
 * row's code and the error text filed on the model as ZMRaddconstr files it;
 * *addedP is the number of rows added. Decreasing row starts refuse the
 * block before any row is added; a row with a column position outside
 * [0, ncols) is refused in its turn (both 10003), or, with check_positions
 * set, the whole block before any row is added (*addedP -1). */
ZMR_API int ZMRmodule_addrows(ZMRmodel* model, const ZMRmodulerows* rows, int* addedP);

/* ZMRmodule_getdblattrs reads a double attribute of `len` elements as
 * ZMRgetdblattrlist reads it (the same checks, codes and error texts), with
 * two differences. With `ind` NULL it reads the elements first, first + 1,
 * ..., first + len - 1 (`first` is ignored otherwise). Each value read at or
 * beyond `infinity` comes back as the IEEE infinity of its sign, except a
 * value equal to `keep` (the caller's "undefined"), which comes back as it
 * is: the copy and the mapping are one pass over the values. */
ZMR_API int ZMRmodule_getdblattrs(ZMRmodel* model, const char* attrname, int len, const int* ind, int first,
                                  double infinity, double keep, double* values);

/* ZMRmodule_setdblattrs writes a double attribute of `len` elements as
 * ZMRsetdblattrlist writes it (the same checks, codes and error texts, and
 * nothing queued unless every index and value passes), with `ind` NULL
 * meaning the elements first, first + 1, ... as above, and each IEEE
 * infinity among the values written as `infinity` of its sign. */
ZMR_API int ZMRmodule_setdblattrs(ZMRmodel* model, const char* attrname, int len, const int* ind, int first,
                                  double infinity, const double* values);

/* ZMRmodule_dblattrnumber resolves the name of a double element attribute
 * once, for ZMRmodule_getdblattrelement: *numberP is its position in the
 * library's attribute table, the same for every model of the process. A
 * name ZMRgetdblattrelement would refuse is refused with the same code and
 * error text, filed on the model. */
ZMR_API int ZMRmodule_dblattrnumber(ZMRmodel* model, const char* attrname, int* numberP);

/* ZMRmodule_getdblattrelement reads one element of the attribute numbered
 * `number` (given by ZMRmodule_dblattrnumber) as ZMRgetdblattrelement reads
 * it by name: the same checks, codes and error texts, and the value as it
 * gives it. A number that names no double element attribute is refused
 * (10003). */
ZMR_API int ZMRmodule_getdblattrelement(ZMRmodel* model, int number, int element, double* valueP);

#ifdef __cplusplus
}
#endif

#endif /* ZEMLOR_MODULE_H */
