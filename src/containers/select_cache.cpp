// The select cache of tupledict (see select_cache.h).
//
// An entry is kept per pattern: the matched key objects, owned (plain keys,
// which run no Python code when they go and hold no other objects), and the
// values, borrowed. A value is handed out again only while the tupledict
// has not changed since it was read, and the tupledict then still holds it:
// the cache needs no reference of its own, so it can neither keep a value
// alive nor keep a tupledict alive through a value that refers back to it.
// Changes are seen through the version tag before 3.12 (compared at each
// read) and through the dict watcher from 3.12 on (which empties the cache
// before the change is made); either way, the matched keys must also be the
// very objects kept, in the same order, so a changed key order or a changed
// selection index is never answered from the cache.
//
// Bound: only selections of at least min_matches keys are kept (below that,
// reading the values again costs no more than finding them), each entry
// counts its keys plus a fixed charge, and a cache holds at most twice as
// much as the tupledict has items (at least floor_bound): past that the
// least recently used entries go, down to three quarters. So a cache costs
// at most about 32 bytes per item of its tupledict (less than the dict's
// own entries and keys), and keeps a selection of every column of a
// two-field key set together with most of its rows. The values are kept
// from a pattern's first selection on: a model is usually built by
// selecting each pattern of a loop once per constraint family, and keeping
// only patterns selected twice would help only from the third pass.
#include "select_cache.h"

#include "runtime/dict_watch.h"
#include "runtime/compat.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

namespace zemlorpy::containers {

namespace {

constexpr Py_ssize_t min_matches = 8;
constexpr std::size_t pattern_charge = 8;
constexpr std::size_t floor_bound = 4096;

// A pattern as a map key; vals is owned by its entry.
struct Pattern {
  PyObject* vals;
  Py_hash_t hash;
};

struct PatternHash {
  std::size_t operator()(const Pattern& p) const noexcept { return static_cast<std::size_t>(p.hash); }
};

// Patterns are plain keys: their comparison runs no Python code.
struct PatternEq {
  bool operator()(const Pattern& a, const Pattern& b) const noexcept {
    if (a.vals == b.vals) return true;
    if (a.hash != b.hash) return false;
    int eq = PyObject_RichCompareBool(a.vals, b.vals, Py_EQ);
    if (eq < 0) {
      PyErr_Clear();
      return false;
    }
    return eq == 1;
  }
};

struct Entry {
  Ref vals;
  std::vector<Ref> keys;
  std::vector<PyObject*> values;  // borrowed, see above
  std::uint64_t used = 0;
};

}  // namespace

class SelectCache {
 public:
  Ref weakref;                     // to the tupledict; its callback drops the cache
  unsigned long long changes = 0;  // changes reported by the watcher
  unsigned long long version = 0;  // the version tag the entries were read at
  std::unordered_map<Pattern, Entry, PatternHash, PatternEq> entries;
  std::size_t held = 0;  // the charges of the entries
  std::uint64_t clock = 0;

  void clear() noexcept {
    entries.clear();
    held = 0;
  }

  // Drops the least recently used entries until at most target is held,
  // the most recent one always kept.
  void evict(std::size_t target) {
    std::vector<std::pair<std::uint64_t, Pattern>> by_use;
    by_use.reserve(entries.size());
    for (const auto& [pattern, entry] : entries) by_use.emplace_back(entry.used, pattern);
    std::sort(by_use.begin(), by_use.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i + 1 < by_use.size() && held > target; ++i) {
      auto it = entries.find(by_use[i].second);
      held -= it->second.keys.size() + pattern_charge;
      entries.erase(it);
    }
  }
};

namespace {

using Table = std::unordered_map<PyObject*, std::unique_ptr<SelectCache>>;

// Never destroyed: the interpreter may be gone when static objects are.
Table& caches() {
  static Table* table = std::make_unique<Table>().release();
  return *table;
}

// The watcher's report (dict_watch.h): runs before the change, and only
// releases plain keys and patterns, which runs no Python code.
void on_change(PyObject* dict) {
  Table& table = caches();
  if (table.empty()) return;
  auto found = table.find(dict);
  if (found == table.end()) return;
  ++found->second->changes;
  found->second->clear();
}

// The weak reference's callback: the tupledict is going.
PyObject* forget(PyObject* self, PyObject*) {
  void* td = PyLong_AsVoidPtr(self);
  if (td == nullptr && PyErr_Occurred()) return nullptr;
  Table& table = caches();
  auto found = table.find(static_cast<PyObject*>(td));
  if (found != table.end()) {
    std::unique_ptr<SelectCache> gone = std::move(found->second);
    table.erase(found);
  }
  Py_RETURN_NONE;
}

PyMethodDef forget_def = {"_drop_select_cache", forget, METH_O, nullptr};

}  // namespace

SelectCache* select_cache_find(PyObject* td) {
  Table& table = caches();
  auto found = table.find(td);
  return found == table.end() ? nullptr : found->second.get();
}

SelectCache* select_cache_of(PyObject* td) {
  if (SelectCache* cache = select_cache_find(td)) return cache;
  Ref id = check(PyLong_FromVoidPtr(td));
  Ref callback = check(PyCFunction_New(&forget_def, id.get()));
  Ref weakref = Ref::steal(PyWeakref_NewRef(td, callback.get()));
  if (!weakref) {
    PyErr_Clear();
    return nullptr;
  }
  auto cache = std::make_unique<SelectCache>();
  cache->weakref = std::move(weakref);
  cache->version = compat::dict_version(td);
  if (!watch_dict(td, on_change)) return nullptr;
  SelectCache* made = cache.get();
  caches().emplace(td, std::move(cache));
  return made;
}

Ref select_cache_get(SelectCache* cache, PyObject* td, PyObject* vals, PyObject* const* keys, Py_ssize_t n) {
  if (compat::dict_version(td) != cache->version) {
    cache->clear();
    cache->version = compat::dict_version(td);
    return Ref{};
  }
  if (cache->entries.empty()) return Ref{};
  Py_hash_t hash = PyObject_Hash(vals);
  if (hash == -1) {
    PyErr_Clear();
    return Ref{};
  }
  auto found = cache->entries.find(Pattern{vals, hash});
  if (found == cache->entries.end()) return Ref{};
  Entry& entry = found->second;
  if (entry.keys.size() != static_cast<std::size_t>(n)) return Ref{};
  for (Py_ssize_t i = 0; i < n; ++i)
    if (entry.keys[static_cast<std::size_t>(i)].get() != keys[i]) return Ref{};
  Ref out = check(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    PyList_SET_ITEM(out.get(), i, Py_NewRef(entry.values[static_cast<std::size_t>(i)]));
  entry.used = ++cache->clock;
  return out;
}

CacheMark select_cache_mark(SelectCache* cache, PyObject* td) {
  return {cache->changes, compat::dict_version(td)};
}

void select_cache_put(SelectCache* cache, PyObject* td, CacheMark mark, PyObject* vals, std::vector<Ref> keys,
                      PyObject* values) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(keys.size());
  if (n < min_matches || PyList_GET_SIZE(values) != n) return;
  if (cache->changes != mark.changes || compat::dict_version(td) != mark.version) return;
  if (cache->version != mark.version) {
    cache->clear();
    cache->version = mark.version;
  }
  const std::size_t bound = std::max(floor_bound, 2 * static_cast<std::size_t>(PyDict_GET_SIZE(td)));
  const std::size_t charge = keys.size() + pattern_charge;
  if (charge > bound) return;
  Py_hash_t hash = PyObject_Hash(vals);
  if (hash == -1) {
    PyErr_Clear();
    return;
  }
  Entry entry;
  entry.vals = Ref::borrow(vals);
  entry.keys = std::move(keys);
  entry.values.assign(PySequence_Fast_ITEMS(values), PySequence_Fast_ITEMS(values) + n);
  entry.used = ++cache->clock;
  // An entry for an equal pattern goes first: the map key points at the
  // pattern object its entry owns.
  if (auto old = cache->entries.find(Pattern{vals, hash}); old != cache->entries.end()) {
    cache->held -= old->second.keys.size() + pattern_charge;
    cache->entries.erase(old);
  }
  cache->entries.emplace(Pattern{vals, hash}, std::move(entry));
  cache->held += charge;
  if (cache->held > bound) cache->evict(bound / 4 * 3);
}

void select_cache_clear(PyObject* td) {
  if (SelectCache* cache = select_cache_find(td)) cache->clear();
}

}  // namespace zemlorpy::containers
