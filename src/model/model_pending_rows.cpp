// Blocks of linear constraint rows whose handles are made on first use.
#include "model_pending_rows.h"

#include "mhandle.h"
#include "model_build.h"
#include "names.h"

#include <utility>
#include <vector>

namespace zemlorpy::model {

namespace {

using Blocks = std::vector<std::shared_ptr<RowRange>>;

// A capsule stores this pointer without copying the text, so it must outlive every capsule; a
// string literal does. The same name has to be given when the capsule is checked and opened.
constexpr const char* kBlocksTag = "zemlorpy.pendingrows";

// Runs when the last reference to the capsule goes. Ranges shared with a matrix handle outlive the
// vector through their shared pointers.
void free_blocks(PyObject* capsule) {
  // Taken back by a unique pointer, which releases it here.
  std::unique_ptr<Blocks> owned(static_cast<Blocks*>(PyCapsule_GetPointer(capsule, kBlocksTag)));
}

// Spelled as Python mangles __pendingconstrs inside a class Model, and used directly as a key of
// the instance dictionary.
PyObject* blocks_field() { return ZSTR("_Model__pendingconstrs"); }

// The model's blocks, with their capsule held while they are used; null
// blocks when the model has none.
struct HeldBlocks {
  // This reference keeps the vector alive even if the dictionary entry is removed while blocks is
  // in use.
  Ref capsule;
  Blocks* blocks = nullptr;
};

HeldBlocks blocks_of(PyObject* self) {
  HeldBlocks out;
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  PyObject* found = PyDict_GetItemWithError(dict.get(), blocks_field());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw_pending();
    return out;
  }
  // A foreign object under this key counts as no blocks, so the pointer is never taken from a
  // capsule of another kind.
  if (!PyCapsule_IsValid(found, kBlocksTag)) return out;
  out.capsule = Ref::borrow(found);
  out.blocks = static_cast<Blocks*>(PyCapsule_GetPointer(found, kBlocksTag));
  return out;
}

void drop_blocks_field(PyObject* self) {
  Ref dict = check(PyObject_GenericGetDict(self, nullptr));
  if (PyDict_DelItem(dict.get(), blocks_field()) != 0) {
    // An entry that is already gone is fine; other errors propagate.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_pending();
    PyErr_Clear();
  }
}

// The model's constraint list as stored, without appending the blocks.
Ref stored_list(PyObject* self) { return check(PyObject_GenericGetAttr(self, names::model_constrs())); }

// Appends the handles of a one-dimensional object array to the list.
void append_handles(PyObject* self, PyObject* list, PyObject* handles) {
  if (PyList_CheckExact(list)) {
    matrix::ArrayBuffer buf(handles, false);
    buf.for_each([&](char* p) { check_rc(PyList_Append(list, *reinterpret_cast<PyObject**>(p))); });
    return;
  }
  // Anything but an exact list is extended with Python's own += protocol, which may answer with a
  // new object that then has to be stored back.
  Ref items = check(PySequence_List(handles));
  Ref grown = check(PyNumber_InPlaceAdd(list, items.get()));
  if (grown.get() != list) check_rc(PyObject_GenericSetAttr(self, names::model_constrs(), grown.get()));
}

}  // namespace

RowRange::RowRange(Ref handle_class, Ref capsule, long long first, Py_ssize_t count)
    : cls_(std::move(handle_class)), capsule_(std::move(capsule)), first_(first), count_(count) {}

void RowRange::detach() {
  capsule_ = none();
  first_ = -1;
}

PyObject* RowRange::handles() {
  if (handles_) return handles_.get();
  build::GcPause gc_pause;
  Ref np = matrix::numpy();
  Ref n = from_long(static_cast<long long>(count_));
  Ref out = matrix::empty_objects(np.get(), n.get());
  build::HandleMaker make(cls_.get(), names::rowno());
  {
    matrix::ArrayBuffer buf(out.get(), true);
    long long i = 0;
    buf.for_each([&](char* p) {
      // With first_ 10 and count 3 the rows get 10, 11 and 12; with a negative first_ each one
      // gets -1.
      Ref h = make(capsule_.get(), first_ < 0 ? -1 : first_ + i++);
      matrix::store_object(p, h.get());
    });
  }
  // Stored only once the array is full, so a failure above leaves the range unmade and a later
  // call starts again.
  handles_ = std::move(out);
  return handles_.get();
}

bool is_constr_list(PyObject* name) {
  PyObject* own = names::model_constrs();
  if (name == own) return true;
  return PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == PyUnicode_GET_LENGTH(own) &&
         PyUnicode_Compare(name, own) == 0;
}

void add_pending_rows(PyObject* self, std::shared_ptr<RowRange> range) {
  HeldBlocks held = blocks_of(self);
  if (held.blocks == nullptr) {
    auto blocks = std::make_unique<Blocks>();
    Ref capsule = check(PyCapsule_New(blocks.get(), kBlocksTag, &free_blocks));
    // Until the capsule exists the unique pointer owns the vector; from here free_blocks does, so
    // releasing earlier would leak on failure.
    blocks.release();
    Ref dict = check(PyObject_GenericGetDict(self, nullptr));
    check_rc(PyDict_SetItem(dict.get(), blocks_field(), capsule.get()));
    held = blocks_of(self);
  }
  held.blocks->push_back(std::move(range));
}

Py_ssize_t pending_row_count(PyObject* self) {
  HeldBlocks held = blocks_of(self);
  Py_ssize_t n = 0;
  if (held.blocks != nullptr)
    for (const auto& r : *held.blocks) n += r->count();
  return n;
}

void flush_pending_rows(PyObject* self) {
  HeldBlocks held = blocks_of(self);
  if (held.blocks == nullptr) return;
  Blocks& blocks = *held.blocks;
  if (!blocks.empty()) {
    // The generic read matters: going through field() would call for a flush again in the middle
    // of this one.
    Ref list = stored_list(self);
    // One block at a time leaves the list whole and the rest pending if
    // making handles fails.
    while (!blocks.empty()) {
      // Copying the pointer keeps the range alive while its handles are made and appended.
      std::shared_ptr<RowRange> r = blocks.front();
      append_handles(self, list.get(), r->handles());
      blocks.erase(blocks.begin());
    }
  }
  drop_blocks_field(self);
}

void detach_pending_rows(PyObject* self) {
  HeldBlocks held = blocks_of(self);
  if (held.blocks == nullptr) return;
  // The blocks are taken out and the field dropped before anything that may fail, so none stays
  // pending even after an error below.
  Blocks blocks = std::move(*held.blocks);
  held.blocks->clear();
  drop_blocks_field(self);
  Ref list = stored_list(self);
  for (const auto& r : blocks) {
    if (r->made() && list.get() != Py_None) {
      append_handles(self, list.get(), r->handles());
    } else {
      r->detach();
    }
  }
}

void number_pending_rows(PyObject* self, Py_ssize_t base, Py_ssize_t live,
                         const std::function<void(PyObject*, Py_ssize_t)>& renumber) {
  HeldBlocks held = blocks_of(self);
  if (held.blocks == nullptr) return;
  const Blocks blocks = *held.blocks;
  Py_ssize_t pos = base;
  for (const auto& r : blocks) {
    const Py_ssize_t first = pos;
    pos += r->count();
    // Blocks wholly below live keep their numbers. With base 5, live 8 and blocks of 3 and 2 rows,
    // the first ends at 8 and is skipped, while the second gets 8 as its first number.
    if (pos <= live) continue;
    if (!r->made() && first >= live) {
      r->set_first(first);
      continue;
    }
    // Handles exist (or the block straddles the live count): each is
    // numbered as one in the list would be.
    std::vector<Ref> handles = matrix::elements(r->handles());
    for (std::size_t i = 0; i < handles.size(); ++i) {
      const Py_ssize_t at = first + static_cast<Py_ssize_t>(i);
      // In a block that straddles the count, the leading handles are left alone: with first 5,
      // live 7 and 4 rows, only positions 7 and 8 are renumbered.
      if (at >= live) renumber(handles[i].get(), at);
    }
  }
}

}  // namespace zemlorpy::model
