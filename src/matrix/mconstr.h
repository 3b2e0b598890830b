// MConstr objects whose element array is made on first use: returned for
// blocks of rows added in one call, whose handles the model makes when
// anything first reads them (see model_pending_rows.h).
#pragma once

#include "runtime/py.h"

#include <memory>

namespace zemlorpy::matrix {

// The handles of a block of rows, made at the first call for them.
class PendingRows {
 public:
  virtual ~PendingRows() = default;
  // The model's capsule the handles hold.
  virtual PyObject* capsule() const = 0;
  // The handles as a one-dimensional object array, the same at every call.
  virtual PyObject* handles() = 0;
};

// Whether cls is the module's own MConstr class (a subclass could run code
// of its own while its objects are made).
bool is_own_mconstr_class(PyObject* cls);
// A new MConstr over the block's handles in the given shape (null: the
// block's one dimension), its element array made when first read.
Ref pending_mconstr(std::shared_ptr<PendingRows> rows, PyObject* shape);
// The block behind an MConstr whose element array is not made yet, or null.
std::shared_ptr<PendingRows> pending_mconstr_rows(PyObject* mc);

}  // namespace zemlorpy::matrix
