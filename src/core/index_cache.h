// The stored index fields of large groups of handles, remembered between
// attribute reads. Reading each handle's field means a visit to every
// handle, scattered over the heap; comparing the group with the one
// remembered is a walk over one array of pointers. Handles made one after
// the other mostly lie at equal steps in memory, so a group is remembered
// as runs of addresses where it can be, and only the caller's pointers are
// read.
//
// A remembered group holds its handles (so none of them can be freed and
// its address taken by another), and is trusted only while nothing has
// changed any handle's number or model since: every such change calls
// handles_changed() (an update that applies removals or moves a handle,
// a removal, disposal, a model's __init__, and an underscore field written
// through a handle's assignment hook). An update that moves no handle
// keeps what is remembered.
#pragma once

#include "runtime/py.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace zemlorpy::index_cache {

// Groups smaller than this are read directly: remembering them would only
// push the large ones out.
inline constexpr std::size_t min_group = 1024;

// Forgets every remembered group.
void handles_changed();

// Forgets every remembered group when made and again when left, however it
// is left: for a stretch of code that renumbers handles.
struct ChangingHandles {
  ChangingHandles() { handles_changed(); }
  ~ChangingHandles() { handles_changed(); }
  ChangingHandles(const ChangingHandles&) = delete;
  ChangingHandles& operator=(const ChangingHandles&) = delete;
};

// The index fields remembered for exactly these handles, in this order,
// under the same tag; empty when the group is not remembered or something
// changed since. The tag names what the caller checked besides the numbers
// (a model whose own handles they all are), or is null.
std::shared_ptr<const std::vector<long long>> find(PyObject* const* handles, std::size_t n,
                                                   const void* tag = nullptr);

// Whether exactly these handles, in this order, are a group remembered by
// remember_numbered, and its first number (-1: every one awaits its update).
bool find_numbered(PyObject* const* handles, std::size_t n, long long& first);

// A tuple of n empty places for the handles of a group about to be read,
// or empty when a group of n is not remembered. The reader puts each
// handle into it as it reads it (a new reference), so that the group
// remembered is exactly the handles read, whatever code their reads ran.
Ref new_group(std::size_t n);

// Remembers the index fields just read from the handles of group (made by
// new_group, every place filled). The caller read each from a handle of its
// kind's own class (no subclass, whose field might be computed).
void remember(Ref group, std::shared_ptr<const std::vector<long long>> indices, const void* tag = nullptr);

// Remembers the handles of a list the caller just made and hands over
// (nobody else holds it, so it cannot change): numbered first, first + 1,
// ... in order, or all -1 (awaiting their update) when first is negative.
// The caller made each of them of its kind's own class with exactly that
// index field, and with `owner` (the model's capsule) as their model when
// it is given. Their numbers are laid out on the first read that asks.
void remember_numbered(Ref handles, long long first, const void* owner = nullptr);

// The number of one handle of a numbered group remembered with this owner,
// found from its address alone, without a visit to the handle: the group
// holds its handles, so no other object can live at their addresses.
// False when no such group holds it.
bool number_of(PyObject* handle, const void* owner, long long& number);

}  // namespace zemlorpy::index_cache
