// The values that tupledict.select gave for a pattern, handed out again
// while neither the tupledict nor the keys that the pattern matched have
// changed (see select_cache.cpp).
#pragma once

#include "runtime/py.h"

#include <vector>

namespace zemlorpy::containers {

// The cache of one tupledict, made at its first cached selection and
// dropped when the tupledict goes.
class SelectCache;

// The cache of td, made when missing; null when the interpreter cannot
// report the changes of td (no watcher left, no weak reference).
SelectCache* select_cache_of(PyObject* td);

// The cache of td if it has one, else null.
SelectCache* select_cache_find(PyObject* td);

// A new list of the values that the cache holds for the pattern vals over
// exactly the n key objects at keys, in this order, or an empty Ref. vals
// is a plain key (plain_key), so comparing patterns runs no Python code.
Ref select_cache_get(SelectCache* cache, PyObject* td, PyObject* vals, PyObject* const* keys, Py_ssize_t n);

// What the changes of td have reached; taken before the values are read.
struct CacheMark {
  unsigned long long changes, version;
};
CacheMark select_cache_mark(SelectCache* cache, PyObject* td);

// Keeps values (a list, values[i] = td[keys[i]], read since mark was taken)
// for the pattern, unless td changed since mark. The cache holds the keys;
// the values stay owned by td, which the cache is dropped with.
void select_cache_put(SelectCache* cache, PyObject* td, CacheMark mark, PyObject* vals, std::vector<Ref> keys,
                      PyObject* values);

// Drops what the cache of td holds (td is being emptied).
void select_cache_clear(PyObject* td);

}  // namespace zemlorpy::containers
