// The two expression record types. They are statically defined; the
// start-up readies them, binds them and installs their pickling pair.
#pragma once

#include "runtime/ref.h"

namespace zemlorpy {

extern PyTypeObject LinExprType;
extern PyTypeObject QuadExprType;

// The pickling pair of each record type: its own reduce method (METH_NOARGS)
// and its own set-state method (METH_O).
extern PyMethodDef LinExpr_pickling[2];
extern PyMethodDef QuadExpr_pickling[2];

// Module-level functions that rebuild pickled records; bound by the closing
// statements of the start-up under __pyx_unpickle_LinExpr and
// __pyx_unpickle_QuadExpr.
Ref make_unpickle_LinExpr();
Ref make_unpickle_QuadExpr();

}  // namespace zemlorpy
