// Index fields of large handle groups, remembered between attribute reads.
#include "index_cache.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace zemlorpy::index_cache {

namespace {

// Handles made one after the other mostly lie at equal steps in memory: a
// run of count addresses start, start + step, ... (the step as an unsigned
// difference, so that it may go down).
struct Run {
  std::uintptr_t start;
  std::uintptr_t step;
  std::size_t count;
};

// A run by the addresses it covers, for finding one handle's place:
// addresses lo to hi at `step` apart, the first of them at position `pos`
// of the group when `up`, the last of them otherwise.
struct Span {
  std::uintptr_t lo;
  std::uintptr_t hi;
  std::uintptr_t step;
  std::size_t pos;
  std::size_t count;
  bool up;
};

struct Group {
  // A tuple or list holding the handles (strong references, never freed at
  // exit: the interpreter may be gone by then), or null while the group
  // holds its handles through its runs (see `held`).
  PyObject* handles = nullptr;
  // Set when the group holds one reference to each handle of its runs
  // itself, without a list: a numbered group of a million variables then
  // costs a few runs instead of a list of eight megabytes.
  bool held = false;
  std::size_t count = 0;
  // Their addresses as runs, when they make few enough of them; empty
  // otherwise. Comparing with the runs reads only the caller's pointers.
  std::vector<Run> runs;
  // Null for a numbered group until a read asks for them.
  std::shared_ptr<const std::vector<long long>> indices;
  bool numbered = false;  // by remember_numbered: first, first + 1, ...
  long long first = 0;
  const void* tag = nullptr;
  // The model all the handles of a numbered group were made for, if known.
  const void* owner = nullptr;
  // The runs ordered by address, made on the first number_of that asks.
  std::vector<Span> spans;
  std::size_t last_span = 0;
  unsigned long long last_use = 0;
};

std::array<Group, 4> groups;
unsigned long long uses = 0;
bool any_remembered = false;

std::uintptr_t address(PyObject* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The addresses of the n handles as runs, or nothing when there would be
// so many runs that comparing with them would gain little.
std::vector<Run> runs_of(PyObject* const* items, std::size_t n) {
  std::vector<Run> runs;
  const std::size_t most = n / 16;
  for (std::size_t i = 0; i < n;) {
    Run r{address(items[i]), 0, 1};
    if (i + 1 < n) {
      r.step = address(items[i + 1]) - r.start;
      r.count = 2;
      while (i + r.count < n && address(items[i + r.count]) - address(items[i + r.count - 1]) == r.step)
        ++r.count;
    }
    if (runs.size() == most) return {};
    runs.push_back(r);
    i += r.count;
  }
  return runs;
}

bool in_use(const Group& g) { return g.handles != nullptr || g.held; }

bool same_handles(const Group& g, PyObject* const* handles, std::size_t n) {
  if (!in_use(g) || g.count != n) return false;
  if (g.runs.empty())
    return std::memcmp(PySequence_Fast_ITEMS(g.handles), handles, n * sizeof(PyObject*)) == 0;
  // Differences are gathered without an early exit, so the pass over each
  // run runs over whole vectors.
  PyObject* const* p = handles;
  for (const Run& r : g.runs) {
    std::uintptr_t expected = r.start;
    std::uintptr_t differ = 0;
    for (std::size_t k = 0; k < r.count; ++k, expected += r.step) differ |= address(p[k]) ^ expected;
    if (differ != 0) return false;
    p += r.count;
  }
  return true;
}

// The numbers of a numbered group, laid out once.
void lay_out(Group& g) {
  if (g.indices != nullptr) return;
  const std::size_t n = g.count;
  auto indices = std::make_shared<std::vector<long long>>(n, -1LL);
  if (g.first >= 0)
    for (std::size_t i = 0; i < n; ++i) (*indices)[i] = g.first + static_cast<long long>(i);
  g.indices = std::move(indices);
}

// Empties a slot before releasing what it held: releasing handles may run
// code that reads attributes again and comes back here.
void clear(Group& g) {
  PyObject* held = g.handles;
  std::vector<Run> held_runs;
  if (g.held) held_runs.swap(g.runs);
  g.handles = nullptr;
  g.held = false;
  g.count = 0;
  g.runs = {};
  g.indices.reset();
  g.tag = nullptr;
  g.owner = nullptr;
  g.spans = {};
  g.last_span = 0;
  g.numbered = false;
  g.first = 0;
  g.last_use = 0;
  Py_XDECREF(held);
  for (const Run& r : held_runs) {
    std::uintptr_t a = r.start;
    for (std::size_t k = 0; k < r.count; ++k, a += r.step) Py_DECREF(reinterpret_cast<PyObject*>(a));
  }
}

}  // namespace

void handles_changed() {
  if (!any_remembered) return;
  any_remembered = false;
  for (Group& g : groups) clear(g);
}

std::shared_ptr<const std::vector<long long>> find(PyObject* const* handles, std::size_t n, const void* tag) {
  if (!any_remembered || n < min_group) return nullptr;
  for (Group& g : groups) {
    if (g.tag != tag || !same_handles(g, handles, n)) continue;
    g.last_use = ++uses;
    lay_out(g);
    return g.indices;
  }
  return nullptr;
}

bool find_numbered(PyObject* const* handles, std::size_t n, long long& first) {
  if (!any_remembered || n < min_group) return false;
  for (Group& g : groups) {
    if (!g.numbered || g.tag != nullptr || !same_handles(g, handles, n)) continue;
    g.last_use = ++uses;
    first = g.first;
    return true;
  }
  return false;
}

Ref new_group(std::size_t n) {
  if (n < min_group || n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return Ref{};
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(n));
  if (tuple == nullptr) {
    // Remembering is an optimisation: a failure to make room leaves the
    // read as it was.
    PyErr_Clear();
    return Ref{};
  }
  return Ref::steal(tuple);
}

namespace {

// A free slot, or the one used longest ago, emptied.
Group& free_slot() {
  Group* slot = &groups[0];
  for (Group& g : groups)
    if (!in_use(g) || g.last_use < slot->last_use) slot = &g;
  clear(*slot);
  // The slot may have been taken again while its old handles went.
  if (in_use(*slot)) clear(*slot);
  return *slot;
}

}  // namespace

void remember(Ref group, std::shared_ptr<const std::vector<long long>> indices, const void* tag) {
  if (!group || indices == nullptr) return;
  const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(group.get()));
  if (indices->size() != n) return;
  for (std::size_t i = 0; i < n; ++i)
    if (PyTuple_GET_ITEM(group.get(), static_cast<Py_ssize_t>(i)) == nullptr) return;
  std::vector<Run> runs = runs_of(&PyTuple_GET_ITEM(group.get(), 0), n);
  Group& slot = free_slot();
  slot.handles = group.release();
  slot.count = n;
  slot.runs = std::move(runs);
  slot.indices = std::move(indices);
  slot.tag = tag;
  slot.last_use = ++uses;
  any_remembered = true;
}

void remember_numbered(Ref handles, long long first, const void* owner) {
  // Held by anyone else, the list might change under the remembered numbers.
  if (!handles || Py_REFCNT(handles.get()) != 1) return;
  if (!PyList_CheckExact(handles.get()) && !PyTuple_CheckExact(handles.get())) return;
  const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(handles.get()));
  if (n < min_group) return;
  for (std::size_t i = 0; i < n; ++i)
    if (PySequence_Fast_ITEMS(handles.get())[i] == nullptr) return;
  std::vector<Run> runs = runs_of(PySequence_Fast_ITEMS(handles.get()), n);
  Group& slot = free_slot();
  if (runs.empty()) {
    slot.handles = handles.release();
  } else {
    // The runs name every handle: each is held once, and the list goes.
    for (std::size_t i = 0; i < n; ++i) Py_INCREF(PySequence_Fast_ITEMS(handles.get())[i]);
    slot.held = true;
    handles = Ref{};
  }
  slot.count = n;
  slot.runs = std::move(runs);
  slot.numbered = true;
  slot.first = first < 0 ? -1 : first;
  slot.owner = owner;
  slot.last_use = ++uses;
  any_remembered = true;
}

namespace {

void make_spans(Group& g) {
  std::size_t pos = 0;
  g.spans.reserve(g.runs.size());
  for (const Run& r : g.runs) {
    const std::uintptr_t last = r.start + r.step * (r.count - 1);
    // A step that wraps round as an unsigned difference goes down.
    const bool up = r.count == 1 || static_cast<std::intptr_t>(r.step) > 0;
    const std::uintptr_t step = up ? r.step : std::uintptr_t{0} - r.step;
    g.spans.push_back({up ? r.start : last, up ? last : r.start, step, pos, r.count, up});
    pos += r.count;
  }
  std::sort(g.spans.begin(), g.spans.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
}

// The position of address a in span s, when s holds it.
bool position_in(const Span& s, std::uintptr_t a, std::size_t& pos) {
  if (a < s.lo || a > s.hi) return false;
  const std::uintptr_t off = a - s.lo;
  if (s.count > 1 && off % s.step != 0) return false;
  const std::size_t k = s.count > 1 ? static_cast<std::size_t>(off / s.step) : 0;
  pos = s.up ? s.pos + k : s.pos + (s.count - 1 - k);
  return true;
}

}  // namespace

bool number_of(PyObject* handle, const void* owner, long long& number) {
  if (!any_remembered || owner == nullptr) return false;
  const std::uintptr_t a = address(handle);
  for (Group& g : groups) {
    if (!g.numbered || g.owner != owner || !in_use(g) || g.runs.empty()) continue;
    if (g.spans.empty()) make_spans(g);
    std::size_t pos = 0;
    // Terms of one expression mostly come from one run.
    bool found = position_in(g.spans[g.last_span], a, pos);
    if (!found) {
      auto it = std::upper_bound(g.spans.begin(), g.spans.end(), a,
                                 [](std::uintptr_t v, const Span& s) { return v < s.lo; });
      if (it == g.spans.begin()) continue;
      --it;
      found = position_in(*it, a, pos);
      if (found) g.last_span = static_cast<std::size_t>(it - g.spans.begin());
    }
    if (!found) continue;
    number = g.first < 0 ? -1 : g.first + static_cast<long long>(pos);
    return true;
  }
  return false;
}

}  // namespace zemlorpy::index_cache
