// Notice of the changes of a dict, for a cache that holds what the dict
// held. From 3.12 on, the interpreter reports every change of a watched
// dict to a watcher, registered once per interpreter on first use; before
// 3.12, every change gives the dict a new version tag, which the cache
// compares when it is read (compat::dict_version).
#pragma once

#include "runtime/py.h"

namespace zemlorpy {

// Called before each change of a watched dict and at its end, with the
// dict. It must not run Python code nor change any dict.
using DictChanged = void (*)(PyObject* dict);

// Reports the changes of dict to on_change from now on (3.12 and later;
// the module has one such function). False when the interpreter has no
// watcher left for the module: the caller then keeps no cache. Before 3.12
// there is nothing to start, and the answer is true.
bool watch_dict(PyObject* dict, DictChanged on_change);

// A number that changes with every change of dict and that no other state
// of any dict has had, or 0 when none can be had. Before 3.12 the dict's
// version tag; from 3.12 on a count of the changes of every dict the module
// watches (dict among them from now on, its end counted as a change).
unsigned long long dict_stamp(PyObject* dict);

// dict_stamp for a dict that dict_stamp was given before, without starting
// anything: equal to the stamp given then only if the dict is that same
// dict, unchanged (from 3.12 on the end of the dict stamped was counted).
unsigned long long dict_stamp_again(PyObject* dict);

}  // namespace zemlorpy
