// Linear constraint handles of a block of rows added in one call (addMConstr
// and the compact road of matrix constraints), made the first time anything
// reads them. Making a million handles costs more than adding the rows, and
// most models never look at them; until they are made, a block is a range
// of row numbers shared by the model and the matrix handle that returned
// it, and both make the very same handle objects from it.
//
// The model keeps its blocks behind its constraint list, in order: every
// read or replacement of the list through field()/set_field() appends them
// first, so the list is whole wherever it is read. update() numbers blocks
// without making their handles.
#pragma once

#include "mconstr.h"
#include "runtime/py.h"

#include <functional>
#include <memory>

namespace zemlorpy::model {

class RowRange final : public matrix::PendingRows {
 public:
  // Handles Class(capsule, first + i) for i < count; first is -1 for rows
  // that await an update.
  RowRange(Ref handle_class, Ref capsule, long long first, Py_ssize_t count);

  Py_ssize_t count() const { return count_; }
  // The model's capsule the handles hold (None once detached).
  PyObject* capsule() const override { return capsule_.get(); }
  bool made() const { return static_cast<bool>(handles_); }
  // The number the block's first row takes (only before its handles exist).
  void set_first(long long first) { first_ = first; }
  // The model was freed: handles made from now on hold None and -1, as the
  // model's own handles were left.
  void detach();
  // The handles as a one-dimensional object array, made at the first call.
  PyObject* handles() override;

 private:
  Ref cls_;
  Ref capsule_;
  long long first_;
  Py_ssize_t count_;
  Ref handles_;
};

// Whether a field name is the model's constraint list.
bool is_constr_list(PyObject* name);

// Appends a block behind the model's constraint list.
void add_pending_rows(PyObject* self, std::shared_ptr<RowRange> range);
// The number of rows in blocks not yet in the list.
Py_ssize_t pending_row_count(PyObject* self);
// Appends the handles of every block to the list (making them when needed).
void flush_pending_rows(PyObject* self);
// dispose(): blocks with handles go to the list (which dispose then
// empties), the others are detached; none stays pending.
void detach_pending_rows(PyObject* self);
// update(): numbers every block whose first position is at least live,
// positions counted from base (the length of the list). Blocks with handles
// have each handle renumbered through renumber(handle, position).
void number_pending_rows(PyObject* self, Py_ssize_t base, Py_ssize_t live,
                         const std::function<void(PyObject*, Py_ssize_t)>& renumber);

}  // namespace zemlorpy::model
