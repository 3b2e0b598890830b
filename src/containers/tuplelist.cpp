// tuplelist: a list of equal-length tuples, or of scalars, that answers
// wildcard selections from indexes it builds on first use and keeps until
// the list changes.
#include "containers.h"
#include "docs/containers_docs.h"
#include "runtime/classbuilder.h"
#include "runtime/compat.h"
#include "runtime/module.h"

#include <algorithm>
#include <vector>

namespace zemlorpy::containers {

namespace {

// The instance state, under the interpreter's mangled names: every access
// goes through the object's attributes, so a user may inspect them.
PyObject* n_wild() { return ZSTR("_tuplelist__wild"); }
PyObject* n_scalar() { return ZSTR("_tuplelist__scalar"); }
PyObject* n_tuplelen() { return ZSTR("_tuplelist__tuplelen"); }
PyObject* n_index() { return ZSTR("_tuplelist__index"); }
PyObject* n_contents() { return ZSTR("_tuplelist__contents"); }
PyObject* n_prev() { return ZSTR("_tuplelist__prev"); }
PyObject* n_next() { return ZSTR("_tuplelist__next"); }
PyObject* n_prevc() { return ZSTR("_tuplelist__prevc"); }
PyObject* n_nextc() { return ZSTR("_tuplelist__nextc"); }

// The list's own method (a descriptor of the built-in list), so that an
// override never calls back into itself.
PyObject* list_own(PyObject* name) {
  PyObject* d = PyDict_GetItemWithError(compat::type_dict(&PyList_Type), name);
  if (d == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, name);
    throw PyErrorSet{};
  }
  return d;
}

// The list's own item and slice assignment (value) or deletion (nullptr).
void list_assign(PyObject* self, PyObject* index, PyObject* value) {
  check_rc(PyList_Type.tp_as_mapping->mp_ass_subscript(self, index, value));
}

// The unpickler and the copy module make an instance without the
// constructor and may hand it its items (through append or extend) before
// its attributes: a missing attribute reads as the constructor leaves it,
// so the default object reduction restores a tuplelist.
Ref state_or(PyObject* self, PyObject* name, PyObject* missing) {
  Ref value = getattr_opt(self, name);
  return value ? value : Ref::borrow(missing);
}
Ref wild_of(PyObject* self) { return state_or(self, n_wild(), ZSTR("*")); }
Ref scalar_of(PyObject* self) { return state_or(self, n_scalar(), Py_None); }
Ref tuplelen_of(PyObject* self) { return state_or(self, n_tuplelen(), Py_None); }

// The table of selection indexes, made when missing.
Ref index_table(PyObject* self) {
  Ref table = getattr_opt(self, n_index());
  if (table) return table;
  table = check(PyDict_New());
  setattr(self, n_index(), table.get());
  return table;
}

bool error_is(PyObject* type) { return PyErr_ExceptionMatches(type) != 0; }

// ---------------------------------------------------------------------------
// Kind record and caches

// x[0] of the batch about to be added; IndexError when it is empty.
Ref first_of(PyObject* x) {
  if (PyList_CheckExact(x) && PyList_GET_SIZE(x) == 0) raise(PyExc_IndexError, "list index out of range");
  Ref zero = from_long(0);
  return check(PyObject_GetItem(x, zero.get()));
}

// recorded != value, with the interpreter's comparison for odd records.
bool differs(PyObject* recorded, PyObject* value) {
  if (PyBool_Check(recorded) && PyBool_Check(value)) return recorded != value;
  if (PyLong_CheckExact(recorded) && PyLong_CheckExact(value))
    return PyObject_RichCompareBool(recorded, value, Py_NE) == 1;
  Ref ne = check(PyObject_RichCompare(recorded, value, Py_NE));
  return truthy(ne.get());
}

void add_check_body(PyObject* self, PyObject* x) {
  Ref scalar = scalar_of(self);
  if (scalar.get() == Py_None) {
    Ref first = first_of(x);
    scalar = py_bool(!PyTuple_CheckExact(first.get()));
    setattr(self, n_scalar(), scalar.get());
  }
  for_each_item(x, [&](PyObject* item) {
    if (differs(scalar.get(), PyTuple_CheckExact(item) ? Py_False : Py_True))
      raise(PyExc_ValueError, "Cannot mix scalar and tuple values in a tuplelist");
  });
  if (truthy(scalar.get())) return;
  Ref length = tuplelen_of(self);
  if (length.get() == Py_None) {
    Ref first = first_of(x);
    length = from_long(check_size(PyObject_Size(first.get())));
    setattr(self, n_tuplelen(), length.get());
  }
  // The recorded length is compared natively when it is a plain integer.
  Py_ssize_t expected = -1;
  if (PyLong_CheckExact(length.get())) {
    expected = PyLong_AsSsize_t(length.get());
    if (expected == -1 && PyErr_Occurred()) PyErr_Clear();
  }
  for_each_item(x, [&](PyObject* item) {
    Py_ssize_t n = PyTuple_CheckExact(item) ? PyTuple_GET_SIZE(item) : check_size(PyObject_Size(item));
    bool other = false;
    if (expected >= 0) {
      other = n != expected;
    } else {
      Ref size = from_long(n);
      other = differs(length.get(), size.get());
    }
    if (other) raise(PyExc_ValueError, "All tuples in a tuplelist must be the same length");
  });
}

// Fixes the kind and tuple length with the first item of the first batch
// and refuses a batch that breaks them, before anything is added. An
// IndexError (an empty batch) ends the check quietly.
void add_check(PyObject* self, PyObject* x) {
  try {
    add_check_body(self, x);
  } catch (const PyErrorSet&) {
    if (!error_is(PyExc_IndexError)) throw;
    PyErr_Clear();
  }
}

void add_check_one(PyObject* self, PyObject* item) {
  Ref batch = check(PyList_New(1));
  Py_INCREF(item);
  PyList_SET_ITEM(batch.get(), 0, item);
  add_check(self, batch.get());
}

// Forgets the kind once the list is empty, so the next item may be of the
// other kind.
void del_check(PyObject* self) {
  if (truthy(self)) return;
  setattr(self, n_scalar(), Py_None);
  setattr(self, n_tuplelen(), Py_None);
}

// New empty caches: results handed out earlier keep their items.
void clean(PyObject* self) {
  Ref index = check(PyDict_New());
  setattr(self, n_index(), index.get());
  setattr(self, n_contents(), Py_None);
  for (PyObject* name : {n_prev(), n_next(), n_prevc(), n_nextc()}) {
    Ref map = check(PyDict_New());
    setattr(self, name, map.get());
  }
}

void extend_impl(PyObject* self, PyObject* data) {
  Ref items = PyList_Check(data) ? Ref::borrow(data) : check(PySequence_List(data));
  add_check(self, items.get());
  clean(self);
  call(list_own(ZSTR("extend")), self, items.get());
}

// ---------------------------------------------------------------------------
// Selection

// Field p of an item, or an empty Ref when the item is too short (such an
// item is left out of the index over p).
Ref field_of(PyObject* item, Py_ssize_t p) {
  if (PyTuple_CheckExact(item)) {
    if (p < PyTuple_GET_SIZE(item)) return Ref::borrow(PyTuple_GET_ITEM(item, p));
    return Ref{};
  }
  Ref position = from_long(p);
  PyObject* value = PyObject_GetItem(item, position.get());
  if (value == nullptr) {
    if (!error_is(PyExc_IndexError)) throw PyErrorSet{};
    PyErr_Clear();
    return Ref{};
  }
  return Ref::steal(value);
}

// The key value of an item over the constrained positions: the field itself
// for one position, the tuple of the fields for several.
Ref key_of(PyObject* item, const std::vector<Py_ssize_t>& pat) {
  if (pat.size() == 1) return field_of(item, pat[0]);
  Ref key = check(PyTuple_New(static_cast<Py_ssize_t>(pat.size())));
  for (std::size_t i = 0; i < pat.size(); ++i) {
    Ref f = field_of(item, pat[i]);
    if (!f) return Ref{};
    PyTuple_SET_ITEM(key.get(), static_cast<Py_ssize_t>(i), f.release());
  }
  return key;
}

// True when the key value over pat is the item itself: a tuple whose
// fields are exactly the constrained positions (so no key tuple is made).
bool whole_item_key(PyObject* item, const std::vector<Py_ssize_t>& pat) {
  return pat.size() >= 2 && PyTuple_CheckExact(item) &&
         PyTuple_GET_SIZE(item) == static_cast<Py_ssize_t>(pat.size()) &&
         pat.back() == static_cast<Py_ssize_t>(pat.size()) - 1;
}

// One pass over the list: key value to the items that have it, in list
// order. A key value held by one tuple item maps to that tuple, otherwise
// to a plain list of the items; either becomes a tuplelist when a selection
// first hands it out (lookup below). So an index over every field of a
// million keys makes no key tuples and no lists until it is used.
Ref build_index(PyObject* self, const std::vector<Py_ssize_t>& pat, bool scalar) {
  Ref index = check(PyDict_New());
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(self, i));
    Ref key = scalar || whole_item_key(item.get(), pat) ? item : key_of(item.get(), pat);
    if (!key) continue;
    Py_hash_t hash = PyObject_Hash(key.get());
    if (hash == -1) throw PyErrorSet{};
    PyObject* bucket = compat::dict_get_known_hash(index.get(), key.get(), hash);
    if (bucket == nullptr && PyErr_Occurred()) throw PyErrorSet{};
    if (bucket != nullptr && PyList_CheckExact(bucket)) {
      check_rc(PyList_Append(bucket, item.get()));
      continue;
    }
    Ref value;
    if (bucket != nullptr) {
      value = check(PyList_New(2));
      PyList_SET_ITEM(value.get(), 0, Py_NewRef(bucket));
      PyList_SET_ITEM(value.get(), 1, Ref(item).release());
    } else if (PyTuple_CheckExact(item.get())) {
      value = item;
    } else {
      value = check(PyList_New(1));
      PyList_SET_ITEM(value.get(), 0, Ref(item).release());
    }
    check_rc(compat::dict_set_known_hash(index.get(), key.get(), value.get(), hash));
  }
  return index;
}

// What the index holds under key, as it holds it: a tuplelist, or the
// plain list or the single tuple item of a bucket not yet handed out; an
// empty Ref when nothing has the key value.
Ref held_under(PyObject* index, PyObject* key) {
  if (PyDict_CheckExact(index)) {
    PyObject* found = PyDict_GetItemWithError(index, key);
    if (found == nullptr && PyErr_Occurred()) throw PyErrorSet{};
    return Ref::borrow(found);
  }
  Ref held = Ref::steal(PyObject_GetItem(index, key));
  if (!held) {
    if (!error_is(PyExc_KeyError) && !error_is(PyExc_IndexError)) throw PyErrorSet{};
    PyErr_Clear();
  }
  return held;
}

// The sub-list stored under key: the same tuplelist on every call until
// the next clean; a new empty tuplelist when nothing has the key value.
Ref lookup(PyObject* index, PyObject* key) {
  Ref held = held_under(index, key);
  if (!held) return empty_tuplelist();
  Ref items;
  if (PyList_CheckExact(held.get())) {
    items = held;
  } else if (PyTuple_CheckExact(held.get())) {
    items = check(PyList_New(1));
    PyList_SET_ITEM(items.get(), 0, Ref(held).release());
  } else {
    return held;
  }
  Ref sub = new_tuplelist(items.get());
  check_rc(PyObject_SetItem(index, key, sub.get()));
  return sub;
}

// The matches as the index holds them, for a caller that only reads them.
Matches peek(PyObject* index, PyObject* key) {
  Ref held = held_under(index, key);
  if (!held) return {check(PyTuple_New(0)), false};
  const bool one = PyTuple_CheckExact(held.get());
  return {held, one};
}

// vals with item k replaced, as a tuple for the recursive selection.
Ref replaced(PyObject* vals, Py_ssize_t k, PyObject* value) {
  Py_ssize_t n = PyTuple_GET_SIZE(vals);
  Ref out = check(PyTuple_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = i == k ? value : PyTuple_GET_ITEM(vals, i);
    Py_INCREF(v);
    PyTuple_SET_ITEM(out.get(), i, v);
  }
  return out;
}

// True unless iter(v) is bound to fail at once with TypeError; saves
// raising and clearing an exception for every plain value.
bool may_iterate(PyObject* v) { return Py_TYPE(v)->tp_iter != nullptr || PySequence_Check(v); }

Ref select_impl(PyObject* self, PyObject* vals, Matches* peeked = nullptr);

// One alternatives value at position k: the selections for each of its
// items in turn, concatenated.
Ref expand(PyObject* self, PyObject* vals, Py_ssize_t k, PyObject* alternatives) {
  Ref result = empty_tuplelist();
  Ref it = check(PyObject_GetIter(alternatives));
  for (;;) {
    Ref choice = Ref::steal(PyIter_Next(it.get()));
    if (!choice) break;
    Ref sub_vals = replaced(vals, k, choice.get());
    Ref sub = select_impl(self, sub_vals.get());
    extend_impl(result.get(), sub.get());
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
  return result;
}

// select(*vals). With peeked set, a direct look-up leaves the bucket as
// the index holds it and reports it there (the result is then empty):
// nothing is made for a caller that only walks the matches.
Ref select_impl(PyObject* self, PyObject* vals, Matches* peeked) {
  const Py_ssize_t nvals = PyTuple_GET_SIZE(vals);

  // Alternatives: the first value that iterates (strings never do) is
  // expanded here; IndexError and TypeError abandon the attempt, so a
  // selection with too many values reaches the check below.
  for (Py_ssize_t k = 0; k < nvals; ++k) {
    PyObject* v = PyTuple_GET_ITEM(vals, k);
    if (PyUnicode_Check(v) || !may_iterate(v)) continue;
    try {
      return expand(self, vals, k, v);
    } catch (const PyErrorSet&) {
      if (!error_is(PyExc_IndexError) && !error_is(PyExc_TypeError)) throw;
      PyErr_Clear();
    }
  }

  Ref wild = wild_of(self);
  std::vector<Py_ssize_t> pat;
  for (Py_ssize_t i = 0; i < nvals; ++i) {
    Ref ne = check(PyObject_RichCompare(PyTuple_GET_ITEM(vals, i), wild.get(), Py_NE));
    if (truthy(ne.get())) pat.push_back(i);
  }

  Ref scalar_record = scalar_of(self);
  const bool scalar = truthy(scalar_record.get());
  if (scalar) {
    if (nvals > 1) raise(PyExc_IndexError, "Too many indices for tuplelist with scalar keys");
  } else if (PyList_GET_SIZE(self) > 0) {
    Ref first = Ref::borrow(PyList_GET_ITEM(self, 0));
    Py_ssize_t fields = check_size(PyObject_Size(first.get()));
    if (fields < nvals)
      raise_format(PyExc_IndexError, "Too many indices for tuplelist with %zd-tuple keys", fields);
  }
  if (pat.empty()) return Ref::borrow(self);

  Ref pat_key = check(PyTuple_New(static_cast<Py_ssize_t>(pat.size())));
  for (std::size_t i = 0; i < pat.size(); ++i)
    PyTuple_SET_ITEM(pat_key.get(), static_cast<Py_ssize_t>(i), from_long(pat[i]).release());

  Ref indexes = index_table(self);
  Ref index;
  if (PyDict_CheckExact(indexes.get())) {
    index = Ref::borrow(PyDict_GetItemWithError(indexes.get(), pat_key.get()));
    if (!index && PyErr_Occurred()) throw PyErrorSet{};
  } else {
    index = Ref::steal(PyObject_GetItem(indexes.get(), pat_key.get()));
    if (!index) {
      if (!error_is(PyExc_KeyError)) throw PyErrorSet{};
      PyErr_Clear();
    }
  }
  if (!index) {
    index = build_index(self, pat, scalar);
    check_rc(PyObject_SetItem(indexes.get(), pat_key.get(), index.get()));
  }

  Ref key = scalar                      ? Ref::borrow(PyTuple_GET_ITEM(vals, 0))
            : whole_item_key(vals, pat) ? Ref::borrow(vals)
                                        : key_of(vals, pat);
  if (peeked != nullptr) {
    *peeked = peek(index.get(), key.get());
    return Ref{};
  }
  return lookup(index.get(), key.get());
}

// ---------------------------------------------------------------------------
// Neighbours

enum class Side { prev, next, prevc, nextc };

// The neighbour map of one side, built over the current items; a repeated
// key means the walk is ambiguous and the map is refused.
Ref neighbour(PyObject* self, PyObject* v, PyObject* field, Side side) {
  Ref map = state_or(self, field, Py_None);
  if (!(PyDict_Check(map.get()) && PyDict_GET_SIZE(map.get()) > 0)) {
    Ref items = check(PyList_GetSlice(self, 0, PyList_GET_SIZE(self)));
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    auto item = [&](Py_ssize_t k) { return PyList_GET_ITEM(items.get(), k); };
    Ref built = check(PyDict_New());
    auto put = [&](Py_ssize_t from, Py_ssize_t to) {
      check_rc(PyDict_SetItem(built.get(), item(from), item(to)));
    };
    Py_ssize_t expected = 0;
    if (n > 0) {
      switch (side) {
        case Side::prev:
          for (Py_ssize_t k = 0; k + 1 < n; ++k) put(k + 1, k);
          expected = n - 1;
          break;
        case Side::next:
          for (Py_ssize_t k = 0; k + 1 < n; ++k) put(k, k + 1);
          expected = n - 1;
          break;
        case Side::prevc:
          put(0, n - 1);
          for (Py_ssize_t k = 1; k < n; ++k) put(k, k - 1);
          expected = n;
          break;
        case Side::nextc:
          for (Py_ssize_t k = 0; k + 1 < n; ++k) put(k, k + 1);
          put(n - 1, 0);
          expected = n;
          break;
      }
      if (PyDict_GET_SIZE(built.get()) != expected) raise(PyExc_KeyError, "Duplicate values in tupledict");
    }
    setattr(self, field, built.get());
    map = built;
  }
  return check(PyObject_GetItem(map.get(), v));
}

// ---------------------------------------------------------------------------
// Text form

Ref spaces(Py_ssize_t n) {
  Ref blank = str(" ");
  return check(PySequence_Repeat(blank.get(), n));
}

Ref table_repr(PyObject* self) {
  Ref items = check(PyList_GetSlice(self, 0, PyList_GET_SIZE(self)));
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  Ref tuplelen = tuplelen_of(self);

  // The string conversion of every value, row by row, and the column
  // widths over the positions that every item has (as zip sees them).
  std::vector<std::vector<Ref>> rows(static_cast<std::size_t>(n));
  Py_ssize_t columns = -1;
  for (Py_ssize_t r = 0; r < n; ++r) {
    Ref fast = check(PySequence_Fast(PyList_GET_ITEM(items.get(), r), "tuplelist item"));
    Py_ssize_t m = PySequence_Fast_GET_SIZE(fast.get());
    columns = columns < 0 ? m : std::min(columns, m);
    auto& row = rows[static_cast<std::size_t>(r)];
    for (Py_ssize_t j = 0; j < m; ++j)
      row.push_back(check(PyObject_Str(PySequence_Fast_GET_ITEM(fast.get(), j))));
  }
  if (columns < 0) columns = 0;
  std::vector<Py_ssize_t> width(static_cast<std::size_t>(columns), 0);
  for (auto& row : rows)
    for (Py_ssize_t j = 0; j < columns; ++j)
      width[static_cast<std::size_t>(j)] =
          std::max(width[static_cast<std::size_t>(j)],
                   PyUnicode_GET_LENGTH(row[static_cast<std::size_t>(j)].get()) + 1);

  Ref pieces = check(PyList_New(0));
  auto add = [&](PyObject* piece) { check_rc(PyList_Append(pieces.get(), piece)); };
  Ref header =
      check(PyUnicode_FromFormat("<zemlor.tuplelist (%zd tuples, %S values each):\n", n, tuplelen.get()));
  add(header.get());
  Ref open = str(" ( ");
  Ref comma = str(", ");
  Ref close = str(")\n");
  for (auto& row : rows) {
    add(open.get());
    for (Py_ssize_t j = 0; j < columns; ++j) {
      if (j > 0) add(comma.get());
      PyObject* text = row[static_cast<std::size_t>(j)].get();
      add(text);
      Ref pad = spaces(width[static_cast<std::size_t>(j)] - PyUnicode_GET_LENGTH(text));
      add(pad.get());
    }
    add(close.get());
  }
  Ref end = str(">");
  add(end.get());
  Ref nothing = str("");
  return check(PyUnicode_Join(nothing.get(), pieces.get()));
}

// ---------------------------------------------------------------------------
// Members

Ref tl_repl(Call& c) {
  Ref out = check(PySequence_List(c[0]));
  check_rc(PyObject_SetItem(out.get(), c[1], c[2]));
  return out;
}

Ref tl_init(Call& c) {
  PyObject* self = c[0];
  Ref noargs = check(PyTuple_New(0));
  check_rc(PyList_Type.tp_init(self, noargs.get(), nullptr));
  setattr(self, n_wild(), c[2]);
  del_check(self);
  // Found on the object, as a subclass may extend differently; the
  // argument itself is never changed (it may be the shared default).
  call_method(self, ZSTR("extend"), c[1]);
  return none();
}

Ref tl_prev(Call& c) { return neighbour(c[0], c[1], n_prev(), Side::prev); }
Ref tl_prevc(Call& c) { return neighbour(c[0], c[1], n_prevc(), Side::prevc); }
Ref tl_next(Call& c) { return neighbour(c[0], c[1], n_next(), Side::next); }
Ref tl_nextc(Call& c) { return neighbour(c[0], c[1], n_nextc(), Side::nextc); }

Ref tl_scalardelcheck(Call& c) {
  del_check(c[0]);
  return none();
}

Ref tl_scalaraddcheck(Call& c) {
  add_check(c[0], c[1]);
  return none();
}

Ref tl_repr(Call& c) {
  PyObject* self = c[0];
  Ref scalar = scalar_of(self);
  if (PyList_GET_SIZE(self) == 0 || scalar.get() != Py_False) return check(PyList_Type.tp_repr(self));
  return table_repr(self);
}

Ref tl_clean(Call& c) {
  clean(c[0]);
  return none();
}

Ref tl_select(Call& c) { return select_impl(c[0], c[1]); }

Ref tl_contains(Call& c) {
  PyObject* self = c[0];
  Ref contents = state_or(self, n_contents(), Py_None);
  if (contents.get() == Py_None) {
    contents = check(PyDict_New());
    for_each_item(self, [&](PyObject* item) { check_rc(PyDict_SetItem(contents.get(), item, Py_True)); });
    setattr(self, n_contents(), contents.get());
  }
  if (PyDict_CheckExact(contents.get())) {
    PyObject* found = PyDict_GetItemWithError(contents.get(), c[1]);
    if (found == nullptr && PyErr_Occurred()) throw PyErrorSet{};
    return Ref::borrow(found != nullptr ? found : Py_False);
  }
  return call_method(contents.get(), ZSTR("get"), c[1], Py_False);
}

// The index builder as a method: any key getter, full tuplelists as values.
Ref tl_makeindex(Call& c) {
  PyObject* self = c[0];
  PyObject* getkey = c[1];
  Ref index = check(PyDict_New());
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(self, i));
    Ref key = Ref::steal(PyObject_CallOneArg(getkey, item.get()));
    if (!key) {
      if (!error_is(PyExc_IndexError)) throw PyErrorSet{};
      PyErr_Clear();
      continue;
    }
    Ref bucket = Ref::borrow(PyDict_GetItemWithError(index.get(), key.get()));
    if (bucket) {
      call_method(bucket.get(), ZSTR("append"), item.get());
      continue;
    }
    if (PyErr_Occurred()) throw PyErrorSet{};
    Ref one = check(PyList_New(1));
    PyList_SET_ITEM(one.get(), 0, Ref(item).release());
    Ref sub = new_tuplelist(one.get());
    check_rc(PyDict_SetItem(index.get(), key.get(), sub.get()));
  }
  return index;
}

Ref tl_append(Call& c) {
  add_check_one(c[0], c[1]);
  clean(c[0]);
  check_rc(PyList_Append(c[0], c[1]));
  return none();
}

Ref tl_extend(Call& c) {
  extend_impl(c[0], c[1]);
  return none();
}

Ref tl_insert(Call& c) {
  add_check_one(c[0], c[2]);
  clean(c[0]);
  call(list_own(ZSTR("insert")), c[0], c[1], c[2]);
  return none();
}

Ref tl_pop(Call& c) {
  Ref item = call(list_own(ZSTR("pop")), c[0], c[1]);
  del_check(c[0]);
  clean(c[0]);
  return item;
}

Ref tl_remove(Call& c) {
  call(list_own(ZSTR("remove")), c[0], c[1]);
  del_check(c[0]);
  clean(c[0]);
  return none();
}

Ref tl_delitem(Call& c) {
  list_assign(c[0], c[1], nullptr);
  del_check(c[0]);
  clean(c[0]);
  return none();
}

Ref tl_delslice(Call& c) {
  Ref bounds = check(PySlice_New(c[1], c[2], nullptr));
  list_assign(c[0], bounds.get(), nullptr);
  del_check(c[0]);
  clean(c[0]);
  return none();
}

Ref tl_add(Call& c) {
  Ref mine = check(PySequence_List(c[0]));
  Ref theirs = check(PySequence_List(c[1]));
  Ref both = check(PySequence_Concat(mine.get(), theirs.get()));
  Ref wild = wild_of(c[0]);
  return new_tuplelist(both.get(), wild.get());
}

Ref tl_iadd(Call& c) {
  call_method(c[0], ZSTR("extend"), c[1]);
  return Ref::borrow(c[0]);
}

Ref tl_getslice(Call& c) {
  Ref bounds = check(PySlice_New(c[1], c[2], nullptr));
  Ref part = check(PyList_Type.tp_as_mapping->mp_subscript(c[0], bounds.get()));
  Ref wild = wild_of(c[0]);
  return new_tuplelist(part.get(), wild.get());
}

// The list operations below change items without the add check; each ends
// with clean so that no selection, membership test or neighbour query
// answers from items that are gone.
Ref tl_setitem(Call& c) {
  list_assign(c[0], c[1], c[2]);
  clean(c[0]);
  return none();
}

Ref tl_sort(Call& c) {
  Ref self_only = tuple({c[0]});
  Ref options = check(PyDict_New());
  check_rc(PyDict_SetItem(options.get(), ZSTR("key"), c[1]));
  check_rc(PyDict_SetItem(options.get(), ZSTR("reverse"), c[2]));
  check(PyObject_Call(list_own(ZSTR("sort")), self_only.get(), options.get()));
  clean(c[0]);
  return none();
}

Ref tl_reverse(Call& c) {
  check_rc(PyList_Reverse(c[0]));
  clean(c[0]);
  return none();
}

Ref tl_clear(Call& c) {
  call(list_own(ZSTR("clear")), c[0]);
  clean(c[0]);
  return none();
}

Ref tl_imul(Call& c) {
  Ref result = call(list_own(ZSTR("__imul__")), c[0], c[1]);
  if (result.get() == Py_NotImplemented) return result;
  clean(c[0]);
  return result;
}

Ref isstr(Call& c) { return py_bool(PyUnicode_Check(c[0])); }

// Pickle and the copy module: the items as a plain list, restored without
// the add check (item assignment may have stored items that it would
// refuse), and the attributes with new empty caches. The default
// reduction would carry every selection index along and make a copy
// append, check and clean item by item.
Ref tl_reduce(Call& c) {
  PyObject* self = c[0];
  Ref items = check(PyList_GetSlice(self, 0, PyList_GET_SIZE(self)));
  Ref state = Ref::borrow(Py_None);
  if (Ref attrs = getattr_opt(self, ZSTR("__dict__")); attrs && PyDict_Check(attrs.get())) {
    state = check(PyDict_Copy(attrs.get()));
    Ref index = check(PyDict_New());
    check_rc(PyDict_SetItem(state.get(), n_index(), index.get()));
    check_rc(PyDict_SetItem(state.get(), n_contents(), Py_None));
    for (PyObject* name : {n_prev(), n_next(), n_prevc(), n_nextc()}) {
      Ref map = check(PyDict_New());
      check_rc(PyDict_SetItem(state.get(), name, map.get()));
    }
  }
  return reconstruct(self, reinterpret_cast<PyObject*>(&PyList_Type), items.get(), state.get());
}

}  // namespace

void register_reduction(PyObject* cls, const char* name, Impl impl) {
  Ref copyreg = check(PyImport_ImportModule("copyreg"));
  Ref reduce = make_function({.name = name, .impl = impl, .params = {"self"}});
  call_method(copyreg.get(), ZSTR("pickle"), cls, reduce.get());
}

Ref reconstruct(PyObject* self, PyObject* base, PyObject* items, PyObject* state) {
  Ref copyreg = check(PyImport_ImportModule("copyreg"));
  Ref rebuild = getattr(copyreg.get(), ZSTR("_reconstructor"));
  Ref args = tuple({reinterpret_cast<PyObject*>(Py_TYPE(self)), base, items});
  return tuple({rebuild.get(), args.get(), state});
}

Ref new_tuplelist(PyObject* data, PyObject* wild) {
  Ref cls = global(ZSTR("tuplelist"));
  return wild != nullptr ? call(cls.get(), data, wild) : call(cls.get(), data);
}

Ref empty_tuplelist() {
  Ref nothing = check(PyList_New(0));
  return new_tuplelist(nothing.get());
}

Ref tuplelist_select(PyObject* self, PyObject* vals) { return select_impl(self, vals); }

Matches tuplelist_matches(PyObject* self, PyObject* vals) {
  Matches found;
  Ref selected = select_impl(self, vals, &found);
  if (selected) found = {selected, false};
  return found;
}

ZEMLORPY_TOPIC(tuplelist) {
  import_and_bind("operator");
  Ref is_str = make_function({.name = "_isstr", .impl = isstr, .params = {"x"}});
  bind("_isstr", is_str.get());

  ClassBuilder cls("tuplelist", {reinterpret_cast<PyObject*>(&PyList_Type)}, docs::tuplelist);
  cls.staticmethod({.name = "__repl", .impl = tl_repl, .params = {"x", "k", "v"}});
  cls.method({.name = "__init__",
              .impl = tl_init,
              .params = {"self", "data", "wild"},
              .defaults = {check(PyList_New(0)), str("*")}});
  cls.method({.name = "prev", .impl = tl_prev, .params = {"self", "v"}, .doc = docs::tuplelist_prev});
  cls.method({.name = "prevc", .impl = tl_prevc, .params = {"self", "v"}, .doc = docs::tuplelist_prevc});
  cls.method({.name = "next", .impl = tl_next, .params = {"self", "v"}, .doc = docs::tuplelist_next});
  cls.method({.name = "nextc", .impl = tl_nextc, .params = {"self", "v"}, .doc = docs::tuplelist_nextc});
  cls.method({.name = "__scalardelcheck", .impl = tl_scalardelcheck, .params = {"self"}});
  cls.method({.name = "__scalaraddcheck", .impl = tl_scalaraddcheck, .params = {"self", "x"}});
  cls.method({.name = "__repr__", .impl = tl_repr, .params = {"self"}});
  cls.method({.name = "clean", .impl = tl_clean, .params = {"self"}, .doc = docs::tuplelist_clean});
  cls.method({.name = "select",
              .impl = tl_select,
              .params = {"self"},
              .varargs = "vals",
              .doc = docs::tuplelist_select});
  cls.method({.name = "__contains__",
              .impl = tl_contains,
              .params = {"self", "val"},
              .doc = docs::tuplelist_contains});
  cls.method({.name = "__makeindex", .impl = tl_makeindex, .params = {"self", "getkey"}});
  cls.method({.name = "append", .impl = tl_append, .params = {"self", "x"}, .doc = docs::tuplelist_append});
  cls.method({.name = "extend", .impl = tl_extend, .params = {"self", "L"}, .doc = docs::tuplelist_extend});
  cls.method(
      {.name = "insert", .impl = tl_insert, .params = {"self", "i", "x"}, .doc = docs::tuplelist_insert});
  cls.method({.name = "pop",
              .impl = tl_pop,
              .params = {"self", "i"},
              .defaults = {from_long(-1)},
              .doc = docs::tuplelist_pop});
  cls.method({.name = "remove", .impl = tl_remove, .params = {"self", "x"}, .doc = docs::tuplelist_remove});
  cls.method({.name = "__delitem__", .impl = tl_delitem, .params = {"self", "i"}});
  cls.method({.name = "__delslice__", .impl = tl_delslice, .params = {"self", "i", "j"}});
  cls.method({.name = "__add__", .impl = tl_add, .params = {"self", "other"}});
  cls.method({.name = "__iadd__", .impl = tl_iadd, .params = {"self", "other"}});
  cls.method({.name = "__getslice__", .impl = tl_getslice, .params = {"self", "b", "c"}});
  cls.method({.name = "__setitem__", .impl = tl_setitem, .params = {"self", "i", "x"}});
  cls.method({.name = "sort",
              .impl = tl_sort,
              .params = {"self"},
              .kwonly = {"key", "reverse"},
              .kwdefaults = {{"key", none()}, {"reverse", py_bool(false)}},
              .doc = docs::tuplelist_sort});
  cls.method({.name = "reverse", .impl = tl_reverse, .params = {"self"}, .doc = docs::tuplelist_reverse});
  cls.method({.name = "clear", .impl = tl_clear, .params = {"self"}, .doc = docs::tuplelist_clear});
  cls.method({.name = "__imul__", .impl = tl_imul, .params = {"self", "n"}});
  Ref klass = cls.build();
  // Registered, not bound: the module namespace keeps its names.
  register_reduction(klass.get(), "_reduce_tuplelist", tl_reduce);
}

}  // namespace zemlorpy::containers
