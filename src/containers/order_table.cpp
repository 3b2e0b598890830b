// The compact order table of tupledict (see order_table.h).
#include "order_table.h"

#include <bit>
#include <cstdint>
#include <new>
#include <vector>

namespace zemlorpy::containers {

namespace {

struct Body {
  std::vector<PyObject*> keys;       // owned; key i has the number i
  std::vector<Py_hash_t> hashes;     // hashes[i] of keys[i], at least for those in slots
  std::vector<std::uint64_t> slots;  // open addressing, see slot_value
  std::size_t indexed = 0;           // the first entries, which the slots hold
  std::uint64_t changes = 0;         // bumped by every append
};

struct TableObject {
  PyObject_HEAD Body body;
};

constexpr std::size_t max_entries = 0x7ffffffe;

void table_dealloc(PyObject* self) {
  Body& b = reinterpret_cast<TableObject*>(self)->body;
  std::vector<PyObject*> keys;
  keys.swap(b.keys);
  b.~Body();
  // Plain keys run no Python code when they go.
  for (PyObject* k : keys) Py_DECREF(k);
  PyObject_Free(self);
}

PyTypeObject TableType = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "zemlorpy.tupledict_order";
  t.tp_basicsize = sizeof(TableObject);
  t.tp_dealloc = table_dealloc;
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  return t;
}();

Body& body_of(PyObject* table) { return reinterpret_cast<TableObject*>(table)->body; }

Ref new_table() {
  if (!(TableType.tp_flags & Py_TPFLAGS_READY)) check_rc(PyType_Ready(&TableType));
  auto* t = PyObject_New(TableObject, &TableType);
  if (t == nullptr) throw PyErrorSet{};
  new (&t->body) Body();
  return Ref::steal(reinterpret_cast<PyObject*>(t));
}

bool plain_scalar(PyObject* o) {
  return o == Py_None || PyLong_CheckExact(o) || PyBool_Check(o) || PyFloat_CheckExact(o) ||
         PyUnicode_CheckExact(o);
}

bool plain_at(PyObject* key, int depth) {
  if (plain_scalar(key)) return true;
  if (!PyTuple_CheckExact(key) || depth > 8) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i)
    if (!plain_at(PyTuple_GET_ITEM(key, i), depth + 1)) return false;
  return true;
}

// A slot holds the entry's position + 1 in its low half (0: free) and the
// top 32 bits of a spread of its hash in the high half: a probe passes
// other entries without reading their keys, and the slot a lookup starts
// at is the top bits of that same half. Slots are found by linear probing:
// a probe mostly stays within one cache line.
std::uint32_t tag_of(Py_hash_t hash) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> 32);
}

std::uint64_t slot_value(std::uint32_t tag, std::size_t position) {
  return (static_cast<std::uint64_t>(tag) << 32) | static_cast<std::uint64_t>(position + 1);
}

// At most 2^32 slots (max_entries keeps the table below that).
struct Probe {
  std::size_t mask, i;
  Probe(std::size_t capacity, std::uint32_t tag)
      : mask(capacity - 1), i(static_cast<std::size_t>(tag) >> (32 - std::countr_zero(capacity))) {}
  void next() { i = (i + 1) & mask; }
};

void place(std::vector<std::uint64_t>& slots, std::uint32_t tag, std::size_t position) {
  Probe p(slots.size(), tag);
  while (slots[p.i] != 0) p.next();
  slots[p.i] = slot_value(tag, position);
}

// Slots for at most two thirds full, every entry placed again; the old
// slots stay until the new ones are complete. An entry's place follows
// from its slot alone, and in the old slots' order: the new slots are
// written nearly in sequence, and no key or hash is read.
void rebuild_slots(Body& b, std::size_t entries) {
  std::size_t capacity = 8;
  while (capacity * 2 < entries * 3) capacity *= 2;
  std::vector<std::uint64_t> slots(capacity, 0);
  if (b.slots.empty()) {
    for (std::size_t i = 0; i < b.keys.size(); ++i) place(slots, tag_of(b.hashes[i]), i);
    b.indexed = b.keys.size();
  } else {
    for (std::uint64_t s : b.slots)
      if (s != 0) place(slots, static_cast<std::uint32_t>(s >> 32), static_cast<std::uint32_t>(s) - 1);
  }
  b.slots.swap(slots);
}

// The hashes and slots, made at the first look-up; entries pushed without
// a look-up since join them here. The keys are plain, so hashing them runs
// no Python code.
void ensure_slots(Body& b) {
  if (!b.slots.empty() && b.indexed == b.keys.size()) return;
  b.hashes.reserve(b.keys.size());
  for (std::size_t i = b.hashes.size(); i < b.keys.size(); ++i) {
    Py_hash_t h = PyObject_Hash(b.keys[i]);
    if (h == -1) throw PyErrorSet{};
    b.hashes.push_back(h);
  }
  if (b.slots.empty() || (b.keys.size() + 1) * 3 > b.slots.size() * 2) rebuild_slots(b, b.keys.size() + 1);
  for (std::size_t i = b.indexed; i < b.keys.size(); ++i) place(b.slots, tag_of(b.hashes[i]), i);
  b.indexed = b.keys.size();
}

// The position of key (hash given), or -1; with the slot where it would go.
Py_ssize_t probe(PyObject* table, PyObject* key, Py_hash_t hash, std::size_t* free_slot) {
  Body& b = body_of(table);
  for (;;) {
    ensure_slots(b);
    const std::uint64_t changes = b.changes;
    const std::uint32_t tag = tag_of(hash);
    Probe p(b.slots.size(), tag);
    bool restart = false;
    for (;;) {
      const std::uint64_t s = b.slots[p.i];
      if (s == 0) {
        if (free_slot != nullptr) *free_slot = p.i;
        return -1;
      }
      if (static_cast<std::uint32_t>(s >> 32) != tag) {
        p.next();
        continue;
      }
      const std::size_t at = static_cast<std::uint32_t>(s) - 1;
      PyObject* stored = b.keys[at];
      if (stored == key) return static_cast<Py_ssize_t>(at);
      if (b.hashes[at] == hash) {
        Ref held = Ref::borrow(stored);
        int eq = PyObject_RichCompareBool(held.get(), key, Py_EQ);
        if (eq < 0) throw PyErrorSet{};
        if (b.changes != changes || b.slots.empty()) {
          restart = true;
          break;
        }
        if (eq == 1) return static_cast<Py_ssize_t>(at);
      }
      p.next();
    }
    if (!restart) return -1;
  }
}

// Room for one more entry, grown geometrically, so that the push after it
// cannot fail.
template <class T>
void grow_for_one(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(v.size() < 8 ? 16 : v.size() * 2);
}

}  // namespace

bool is_order_table(PyObject* o) { return Py_TYPE(o) == &TableType; }

bool plain_key(PyObject* key) { return plain_at(key, 0); }

Ref order_table_of(PyObject* seq) {
  Ref table = new_table();
  Body& b = body_of(table.get());
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  b.keys.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) b.keys.push_back(Py_NewRef(PySequence_Fast_GET_ITEM(seq, i)));
  return table;
}

Py_ssize_t order_table_size(PyObject* table) { return static_cast<Py_ssize_t>(body_of(table).keys.size()); }

PyObject* order_table_key(PyObject* table, Py_ssize_t i) {
  return body_of(table).keys[static_cast<std::size_t>(i)];
}

Append order_table_append(PyObject* table, PyObject* key, Py_hash_t hash) {
  std::size_t slot = 0;
  if (probe(table, key, hash, &slot) >= 0) return Append::present;
  Body& b = body_of(table);
  const std::size_t position = b.keys.size();
  if (position >= max_entries) return Append::full;
  // Everything that may fail comes before the first change.
  if ((position + 2) * 3 > b.slots.size() * 2) {
    rebuild_slots(b, position + 2);
    Probe p(b.slots.size(), tag_of(hash));
    while (b.slots[p.i] != 0) p.next();
    slot = p.i;
  }
  grow_for_one(b.keys);
  grow_for_one(b.hashes);
  b.keys.push_back(Py_NewRef(key));
  b.hashes.push_back(hash);
  b.slots[slot] = slot_value(tag_of(hash), position);
  b.indexed = b.keys.size();
  ++b.changes;
  return Append::added;
}

Append order_table_push(PyObject* table, PyObject* key) {
  Body& b = body_of(table);
  if (b.keys.size() >= max_entries) return Append::full;
  grow_for_one(b.keys);
  b.keys.push_back(Py_NewRef(key));
  ++b.changes;
  return Append::added;
}

void order_table_prefetch(PyObject* table, Py_hash_t hash) {
  const Body& b = body_of(table);
  if (b.slots.empty()) return;
  Probe p(b.slots.size(), tag_of(hash));
  __builtin_prefetch(b.slots.data() + p.i);
}

Py_ssize_t order_table_find(PyObject* table, PyObject* key) {
  Ref held = Ref::borrow(table);
  Py_hash_t hash = PyObject_Hash(key);
  if (hash == -1) throw PyErrorSet{};
  return probe(held.get(), key, hash, nullptr);
}

Ref order_table_dict(PyObject* table) {
  Ref held = Ref::borrow(table);
  Ref out = check(PyDict_New());
  const Body& b = body_of(held.get());
  for (std::size_t i = 0; i < b.keys.size(); ++i) {
    Ref number = from_long(static_cast<long long>(i));
    check_rc(PyDict_SetItem(out.get(), b.keys[i], number.get()));
  }
  return out;
}

}  // namespace zemlorpy::containers
