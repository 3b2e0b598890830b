// MConstr objects whose element array is made on first use: returned for
// blocks of rows added in one call (see model_pending_rows.h).
#pragma once

#include "model_pending_rows.h"
#include "runtime/py.h"

#include <memory>

namespace zemlorpy::matrix {

// Whether cls is the module's own MConstr class (a subclass could run code
// of its own while its objects are made).
bool is_own_mconstr_class(PyObject* cls);
// A new MConstr over the block's handles in the given shape (null: the
// block's one dimension), its element array made when first read.
Ref pending_mconstr(std::shared_ptr<model::RowRange> range, PyObject* shape);
// The block behind an MConstr whose element array is not made yet, or null.
std::shared_ptr<model::RowRange> pending_mconstr_range(PyObject* mc);

}  // namespace zemlorpy::matrix
