// A generator object for members written in C++ that hand back a generator.
//
// Such a member runs nothing when it is called; the generator's first step
// (a warning, an ordering of the items) runs when the first item is
// requested, as the body of a Python generator function would, and the
// object answers send, throw and close as a generator does.
#pragma once

#include "runtime/function.h"

namespace zemlorpy {

struct GenSteps {
  // Runs at the first request; returns the iterator of the underlying items.
  Ref (*start)(PyObject* owner, PyObject* vals);
  // Turns one underlying item into the yielded value (nullptr: the item).
  Ref (*produce)(PyObject* owner, PyObject* item);
};

// A generator named after the member function of the running call, over
// `owner` and `vals` (may be nullptr), both handed to the steps.
Ref make_generator(Call& c, PyObject* owner, PyObject* vals, const GenSteps& steps);

}  // namespace zemlorpy
