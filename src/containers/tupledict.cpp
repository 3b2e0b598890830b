// tupledict: a dict whose keys can be read back as a tuplelist in a fixed
// key order and selected with wildcard patterns, summed and multiplied.
#include "containers.h"
#include "docs/containers_docs.h"
#include "expr.h"
#include "runtime/dict_watch.h"
#include "order_table.h"
#include "select_cache.h"
#include "runtime/classbuilder.h"
#include "runtime/compat.h"
#include "runtime/generator.h"
#include "runtime/module.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace zemlorpy::containers {

namespace {

PyObject* n_wild() { return ZSTR("wild"); }
PyObject* n_pos() { return ZSTR("_tupledict__pos"); }
PyObject* n_keys() { return ZSTR("_tupledict__keys"); }
PyObject* n_legacy() { return ZSTR("_legacy_tupledict_behavior"); }

// The unpickler makes an instance without the constructor and assigns its
// items before it restores the attributes: a missing attribute reads as the
// constructor leaves it, so the default object reduction restores a
// tupledict (its subclasses included).
Ref state_or(PyObject* self, PyObject* name, PyObject* missing) {
  Ref value = getattr_opt(self, name);
  return value ? value : Ref::borrow(missing);
}

// ---------------------------------------------------------------------------
// The order table

// The order numbers may stand in the instance dictionary in compact form
// (order_table.h) while the instance is a tupledict itself whose attribute
// access is still td_getattro: that hook turns the table into the order
// dict before anyone outside this file reads the attribute. A subclass (and
// tupledict once its attribute access is reassigned) keeps the plain dict.
PyObject* td_getattro(PyObject* self, PyObject* name);

bool compact_allowed(PyObject* self) { return Py_TYPE(self)->tp_getattro == td_getattro; }

// The attribute as stored: a compact table is handed over as it is.
Ref raw_attr(PyObject* self, PyObject* name) {
  return compact_allowed(self) ? generic_getattr_opt(self, name) : getattr_opt(self, name);
}

Ref raw_pos(PyObject* self) { return raw_attr(self, n_pos()); }

// Puts the order dict in place of a compact table; returns what is stored.
Ref materialize(PyObject* self) {
  Ref pos = raw_pos(self);
  if (!pos || !is_order_table(pos.get())) return pos;
  Ref table = order_table_dict(pos.get());
  check_rc(PyObject_GenericSetAttr(self, n_pos(), table.get()));
  return table;
}

// Names whose reading may show the order table (by itself or inside the
// instance dictionary).
bool shows_order(PyObject* name) {
  if (name == n_pos() || name == ZSTR("__dict__")) return true;
  if (!PyUnicode_Check(name)) return false;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
  if (n != PyUnicode_GET_LENGTH(n_pos()) && n != 8) return false;
  return PyUnicode_Compare(name, n_pos()) == 0 || PyUnicode_Compare(name, ZSTR("__dict__")) == 0;
}

PyObject* td_getattro(PyObject* self, PyObject* name) {
  if (shows_order(name)) {
    try {
      materialize(self);
    } catch (...) {
      set_from_current_exception();
      return nullptr;
    }
  }
  return PyObject_GenericGetAttr(self, name);
}

// A new class would read the attributes with its own access: the order
// dict is put in place before the class changes.
int td_setattro(PyObject* self, PyObject* name, PyObject* value) {
  PyObject* cls = ZSTR("__class__");
  if (name == cls ||
      (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == 9 && PyUnicode_Compare(name, cls) == 0)) {
    try {
      materialize(self);
    } catch (...) {
      set_from_current_exception();
      return -1;
    }
  }
  return PyObject_GenericSetAttr(self, name, value);
}

// ---------------------------------------------------------------------------
// Key order

// The dict's own method (a descriptor of the built-in dict).
PyObject* dict_own(PyObject* name) {
  PyObject* d = PyDict_GetItemWithError(compat::type_dict(&PyDict_Type), name);
  if (d == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, name);
    throw PyErrorSet{};
  }
  return d;
}

// dict.<name>(self, *args, **kwargs).
Ref call_dict_own(PyObject* name, PyObject* self, PyObject* args, PyObject* kwargs) {
  Py_ssize_t n = PyTuple_GET_SIZE(args);
  Ref full = check(PyTuple_New(n + 1));
  Py_INCREF(self);
  PyTuple_SET_ITEM(full.get(), 0, self);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* a = PyTuple_GET_ITEM(args, i);
    Py_INCREF(a);
    PyTuple_SET_ITEM(full.get(), i + 1, a);
  }
  PyObject* kw = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0 ? kwargs : nullptr;
  return check(PyObject_Call(dict_own(name), full.get(), kw));
}

void td_clean(PyObject* self) { setattr(self, n_keys(), Py_None); }

void permute_by_rank(PyObject* keys, const std::vector<Py_ssize_t>& rank);

// Sorts a fresh key tuplelist by order number, keys without one after
// every numbered key, ties in insertion order. Items are only permuted in
// place: the list is private to the caller and no Python code runs while
// its slots move.
void sort_by_order(PyObject* keys, PyObject* pos) {
  const Py_ssize_t n = PyList_GET_SIZE(keys);
  if (n < 2 || pos == nullptr) return;
  if (is_order_table(pos)) {
    const Py_ssize_t size = order_table_size(pos);
    // While the dict and the table list the same key objects, key i has
    // the number i (and the order is the dict's); the rest are looked up.
    Py_ssize_t i = 0;
    while (i < n && i < size && order_table_key(pos, i) == PyList_GET_ITEM(keys, i)) ++i;
    if (i == n) return;
    std::vector<Py_ssize_t> rank(static_cast<std::size_t>(n));
    std::iota(rank.begin(), rank.begin() + i, 0);
    for (; i < n; ++i) {
      Ref key = Ref::borrow(PyList_GET_ITEM(keys, i));
      Py_ssize_t r = order_table_find(pos, key.get());
      rank[static_cast<std::size_t>(i)] = r < 0 ? size + 1 : r;
    }
    permute_by_rank(keys, rank);
    return;
  }
  const Py_ssize_t unnumbered = check_size(PyObject_Size(pos)) + 1;
  std::vector<Py_ssize_t> rank(static_cast<std::size_t>(n));
  Py_ssize_t i = 0;
  if (PyDict_CheckExact(pos)) {
    // The order table usually holds the keys in the dict's own order, as
    // the same objects (numbered as they were assigned, or by setord with
    // the key sequence they were made from): while the two walks meet the
    // same key object, its number is the table entry at hand, and no key
    // is hashed. The first difference hands the rest to the look-ups.
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* number = nullptr;
    // Only plain integers are read here: nothing runs that could change
    // the table during its walk.
    while (i < n && PyDict_Next(pos, &at, &key, &number) && key == PyList_GET_ITEM(keys, i) &&
           PyLong_CheckExact(number)) {
      Py_ssize_t r = PyLong_AsSsize_t(number);
      if (r == -1 && PyErr_Occurred()) {
        // Too large: the look-up below raises as it always did.
        PyErr_Clear();
        break;
      }
      rank[static_cast<std::size_t>(i++)] = r;
    }
  }
  for (; i < n; ++i) {
    PyObject* key = PyList_GET_ITEM(keys, i);
    Ref number;
    if (PyDict_Check(pos)) {
      number = Ref::borrow(PyDict_GetItemWithError(pos, key));
      if (!number && PyErr_Occurred()) throw PyErrorSet{};
    } else {
      number = Ref::steal(PyObject_GetItem(pos, key));
      if (!number) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PyErrorSet{};
        PyErr_Clear();
      }
    }
    Py_ssize_t r = unnumbered;
    if (number) {
      r = PyNumber_AsSsize_t(number.get(), PyExc_OverflowError);
      if (r == -1 && PyErr_Occurred()) throw PyErrorSet{};
    }
    rank[static_cast<std::size_t>(i)] = r;
  }
  permute_by_rank(keys, rank);
}

// Sorts keys by rank, stable; the list is private to the caller.
void permute_by_rank(PyObject* keys, const std::vector<Py_ssize_t>& rank) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(rank.size());
  if (n != PyList_GET_SIZE(keys)) raise(PyExc_RuntimeError, "key list changed while sorted");
  if (std::is_sorted(rank.begin(), rank.end())) return;
  std::vector<Py_ssize_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](Py_ssize_t a, Py_ssize_t b) {
    return rank[static_cast<std::size_t>(a)] < rank[static_cast<std::size_t>(b)];
  });
  std::vector<PyObject*> items(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) items[static_cast<std::size_t>(i)] = PyList_GET_ITEM(keys, i);
  for (Py_ssize_t i = 0; i < n; ++i)
    PyList_SET_ITEM(keys, i, items[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])]);
}

Ref keys_internal(PyObject* self) {
  Ref cached = state_or(self, n_keys(), Py_None);
  if (truthy(cached.get())) return cached;
  Ref plain = check(PyDict_Keys(self));
  Ref wild = state_or(self, n_wild(), ZSTR("*"));
  Ref keys = new_tuplelist(plain.get(), wild.get());
  if (!PyList_Check(keys.get())) raise(PyExc_TypeError, "tuplelist must be a list");
  Ref pos = raw_pos(self);
  sort_by_order(keys.get(), pos.get());
  setattr(self, n_keys(), keys.get());
  return keys;
}

// The keys that match the pattern, in key order (alternatives in turn).
Ref matching_keys(PyObject* self, PyObject* vals) {
  Ref keys = keys_internal(self);
  return tuplelist_select(keys.get(), vals);
}

// The same keys for a caller that only walks them: no sub-list is made
// for a pattern that the selection index answers directly.
Matches matches_of(PyObject* self, PyObject* vals) {
  Ref keys = keys_internal(self);
  return tuplelist_matches(keys.get(), vals);
}

Ref value_of(PyObject* self, PyObject* key) { return check(PyObject_GetItem(self, key)); }

Ref pair_of(PyObject* self, PyObject* key) {
  Ref value = value_of(self, key);
  return tuple({key, value.get()});
}

bool legacy(Call& c) {
  Ref cls = c.func->klass != nullptr ? Ref::borrow(c.func->klass) : global(ZSTR("tupledict"));
  Ref flag = getattr(cls.get(), n_legacy());
  return truthy(flag.get());
}

void warn(const char* text) { check_rc(PyErr_WarnEx(PyExc_DeprecationWarning, text, 1)); }

// ---------------------------------------------------------------------------
// Generator steps

Ref start_select(PyObject* owner, PyObject* vals) {
  Ref keys = matching_keys(owner, vals);
  return check(PyObject_GetIter(keys.get()));
}
Ref start_iteritems(PyObject* owner, PyObject* vals) {
  warn("tupledict.iteritems() is deprecated, use .items() instead");
  return start_select(owner, vals);
}
Ref start_keys(PyObject* owner, PyObject*) {
  Ref keys = call_method(owner, ZSTR("keys"));
  return check(PyObject_GetIter(keys.get()));
}
Ref start_iterkeys(PyObject* owner, PyObject*) {
  warn("tupledict.iterkeys() is deprecated, use .keys() instead");
  return start_keys(owner, nullptr);
}
Ref start_itervalues(PyObject* owner, PyObject*) {
  warn("tupledict.itervalues() is deprecated, use .values() instead");
  return start_keys(owner, nullptr);
}

const GenSteps iteritems_steps{start_iteritems, pair_of};
const GenSteps iteritems_internal_steps{start_select, pair_of};
const GenSteps iterkeys_steps{start_iterkeys, nullptr};
const GenSteps itervalues_steps{start_itervalues, value_of};
const GenSteps iter_steps{start_keys, nullptr};

// ---------------------------------------------------------------------------
// Sums

// The sums are quicksum of their terms, quicksum being looked up when
// called (the expressions may be bound after this file, and a caller may
// bind another). With the module's own quicksum, a run of terms that are
// a variable, or a plain number times a variable of the class Var itself,
// goes straight into the term arrays of the result: quicksum would only
// append each such term, after a product had made a LinExpr for it. The
// first other term hands the run made so far, as one LinExpr, and every
// later term to quicksum, which so sees the terms in the same order.
class TermSum {
 public:
  TermSum() : quicksum_(global(ZSTR("quicksum"))) {
    if (!is_function(quicksum_.get())) return;
    auto* f = reinterpret_cast<FunctionObject*>(quicksum_.get());
    if (!named(f->name, "quicksum") || !named(f->module, "zemlorpy")) return;
    PyObject* ns = module_dict();
    if (ns == nullptr) return;
    var_ = Ref::borrow(PyDict_GetItemWithError(ns, ZSTR("Var")));
    if (PyErr_Occurred()) throw PyErrorSet{};
    direct_ = var_ && PyType_Check(var_.get());
  }
  TermSum(const TermSum&) = delete;
  TermSum& operator=(const TermSum&) = delete;

  // Room for up to n terms at once: a sum over a known number of matches
  // then holds its terms once, without the growth of its arrays on the way.
  void reserve(Py_ssize_t n) {
    if (n <= 0 || !direct_) return;
    linexpr_reserve(run().get(), static_cast<std::size_t>(n));
  }

  // A term of sum: the value itself.
  void add(PyObject* value) {
    if (rest_ || !direct_ || !is_var(value)) return add_other(value);
    push(1.0, value);
  }

  // A term of prod: coeff * value, the coefficient the left operand.
  void add(PyObject* coeff, PyObject* value) {
    double c = 0.0;
    if (rest_ || !direct_ || Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(var_.get()) ||
        !plain_number(coeff, c)) {
      Ref term = check(PyNumber_Multiply(coeff, value));
      return add_other(term.get());
    }
    push(c, value);
  }

  Ref finish() {
    if (!rest_) {
      if (direct_) return run();
      rest_ = check(PyList_New(0));
    }
    return call(quicksum_.get(), rest_.get());
  }

 private:
  static bool named(PyObject* text, const char* name) {
    return text != nullptr && PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, name) == 0;
  }

  // A float, or an int that converts: what the product would take as the
  // coefficient. Anything else (a huge int, bool, numpy scalar) goes
  // through the product.
  static bool plain_number(PyObject* coeff, double& out) {
    if (PyFloat_CheckExact(coeff)) {
      out = PyFloat_AS_DOUBLE(coeff);
      return true;
    }
    if (!PyLong_CheckExact(coeff)) return false;
    out = PyLong_AsDouble(coeff);
    if (out == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return true;
  }

  // The LinExpr of the direct run, which the terms go straight into (the
  // result itself when every term is direct: no copy of its arrays).
  const Ref& run() {
    if (!run_) run_ = make_linexpr(0.0, nullptr, nullptr, 0);
    return run_;
  }

  void push(double coeff, PyObject* var) { linexpr_push(run().get(), coeff, var); }

  void add_other(PyObject* term) {
    if (!rest_) {
      rest_ = check(PyList_New(0));
      if (run_ && lin_has_terms(run_.get())) check_rc(PyList_Append(rest_.get(), run_.get()));
      run_ = Ref{};
    }
    check_rc(PyList_Append(rest_.get(), term));
  }

  static bool lin_has_terms(PyObject* e) { return view_linexpr(e).size > 0; }

  Ref quicksum_;
  Ref var_;
  bool direct_ = false;
  Ref run_;   // the direct terms so far
  Ref rest_;  // the terms for quicksum, once one is not direct
};

// self[key] for a key that the caller hashed: the dict's own look-up
// unless a subclass changed item access; a missing key goes the long way
// (KeyError, or the subclass's __missing__).
Ref value_known_hash(PyObject* self, PyObject* key, Py_hash_t hash) {
  if (Py_TYPE(self)->tp_as_mapping->mp_subscript == PyDict_Type.tp_as_mapping->mp_subscript) {
    PyObject* found = compat::dict_get_known_hash(self, key, hash);
    if (found != nullptr) return Ref::borrow(found);
    if (PyErr_Occurred()) throw PyErrorSet{};
  }
  return value_of(self, key);
}

// d[k] * self[k] terms over the matching keys that d has a coefficient for.
Ref prod_over_keys(PyObject* self, PyObject* d, PyObject* vals) {
  Matches keys = matches_of(self, vals);
  TermSum sum;
  if (PyList_Check(keys.items.get())) sum.reserve(PyList_GET_SIZE(keys.items.get()));
  const bool plain = PyDict_CheckExact(d);
  for_each_match(keys, [&](PyObject* key) {
    if (!plain) {
      if (check_rc(PySequence_Contains(d, key)) == 0) return;
      Ref value = value_of(self, key);
      Ref coeff = check(PyObject_GetItem(d, key));
      sum.add(coeff.get(), value.get());
      return;
    }
    // One hash for both look-ups; in a plain dict, membership and the
    // coefficient are one probe.
    Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) throw PyErrorSet{};
    Ref coeff = Ref::borrow(compat::dict_get_known_hash(d, key, hash));
    if (!coeff) {
      if (PyErr_Occurred()) throw PyErrorSet{};
      return;
    }
    Ref value = value_known_hash(self, key, hash);
    sum.add(coeff.get(), value.get());
  });
  return sum.finish();
}

// c * self[k] terms over the coefficient dict, which is the smaller side.
Ref prod_over_coeffs(PyObject* self, PyObject* d) {
  TermSum sum;
  auto term = [&](PyObject* key, PyObject* coeff) {
    if (check_rc(PyDict_Contains(self, key)) == 0) return;
    Ref value = value_of(self, key);
    sum.add(coeff, value.get());
  };
  if (PyDict_CheckExact(d)) {
    // Its storage walked directly, with the changes a products' code may
    // make refused as the dict's own iteration refuses them.
    const Py_ssize_t size = PyDict_GET_SIZE(d);
    sum.reserve(size);
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* coeff = nullptr;
    while (PyDict_Next(d, &at, &key, &coeff)) {
      Ref k = Ref::borrow(key);
      Ref c = Ref::borrow(coeff);
      term(k.get(), c.get());
      if (PyDict_GET_SIZE(d) != size) raise(PyExc_RuntimeError, "dictionary changed size during iteration");
    }
    return sum.finish();
  }
  Ref items = call_method(d, ZSTR("items"));
  for_each_item(items.get(), [&](PyObject* pair) {
    Ref fast = check(PySequence_Fast(pair, "dict items must be pairs"));
    if (PySequence_Fast_GET_SIZE(fast.get()) != 2) raise(PyExc_ValueError, "dict items must be pairs");
    term(PySequence_Fast_GET_ITEM(fast.get(), 0), PySequence_Fast_GET_ITEM(fast.get(), 1));
  });
  return sum.finish();
}

// The list form pairs position i with the integer key i.
Ref prod_over_positions(PyObject* self, PyObject* d) {
  TermSum sum;
  Py_ssize_t i = 0;
  for_each_item(d, [&](PyObject* coeff) {
    Ref position = from_long(i++);
    if (check_rc(PyDict_Contains(self, position.get())) == 0) return;
    Ref value = value_of(self, position.get());
    sum.add(coeff, value.get());
  });
  return sum.finish();
}

// ---------------------------------------------------------------------------
// Members

Ref td_init(Call& c) {
  PyObject* self = c[0];
  PyObject* kwargs = PyDict_GET_SIZE(c[2]) > 0 ? c[2] : nullptr;
  check_rc(PyDict_Type.tp_init(self, c[1], kwargs));
  setattr(self, n_wild(), ZSTR("*"));
  Ref empty = check(PyTuple_New(0));
  Ref pos = compact_allowed(self) ? order_table_of(empty.get()) : check(PyDict_New());
  setattr(self, n_pos(), pos.get());
  td_clean(self);
  return none();
}

Ref td_clean_member(Call& c) {
  td_clean(c[0]);
  return none();
}

// The compact table for setord(ord) when ord lists the dict's own key
// objects in the dict's order (what the indexed builders hand over): they
// are then distinct, and the table needs no look-up to be made. An empty
// Ref otherwise.
Ref compact_order(PyObject* self, PyObject* ord) {
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(ord);
  if (n != PyDict_GET_SIZE(self)) return Ref{};
  Py_ssize_t at = 0, i = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(self, &at, &key, &value)) {
    if (i >= n || PySequence_Fast_GET_ITEM(ord, i) != key || !plain_key(key)) return Ref{};
    ++i;
  }
  if (i != n) return Ref{};
  return order_table_of(ord);
}

// Replaces the order numbers whole once the new table is complete. It also
// drops a key tuplelist built before, so the new order shows at once.
Ref td_setord(Call& c) {
  PyObject* self = c[0];
  PyObject* ord = c[1];
  const Py_ssize_t n = check_size(PyObject_Size(ord));
  const bool direct = (PyList_Check(ord) && Py_TYPE(ord)->tp_as_mapping->mp_subscript ==
                                                PyList_Type.tp_as_mapping->mp_subscript) ||
                      PyTuple_CheckExact(ord);
  if (direct && compact_allowed(self) && n == PySequence_Fast_GET_SIZE(ord)) {
    if (Ref table = compact_order(self, ord)) {
      setattr(self, n_pos(), table.get());
      td_clean(self);
      return none();
    }
  }
  Ref table = check(PyDict_New());
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref position = from_long(i);
    Ref item;
    if (direct) {
      if (i >= PySequence_Fast_GET_SIZE(ord)) raise(PyExc_IndexError, "list index out of range");
      item = Ref::borrow(PySequence_Fast_GET_ITEM(ord, i));
    } else {
      item = check(PyObject_GetItem(ord, position.get()));
    }
    check_rc(PyDict_SetItem(table.get(), item.get(), position.get()));
  }
  setattr(self, n_pos(), table.get());
  td_clean(self);
  return none();
}

Ref td_iteritems(Call& c) { return make_generator(c, c[0], c[1], iteritems_steps); }
Ref td_iterkeys(Call& c) { return make_generator(c, c[0], nullptr, iterkeys_steps); }
Ref td_itervalues(Call& c) { return make_generator(c, c[0], nullptr, itervalues_steps); }
Ref td_iter(Call& c) { return make_generator(c, c[0], nullptr, iter_steps); }
Ref td_iteritems_internal(Call& c) { return make_generator(c, c[0], c[1], iteritems_internal_steps); }

Ref td_keys(Call& c) {
  PyObject* self = c[0];
  if (legacy(c)) {
    warn("Python2 legacy behaviour for tupledict is deprecated.");
    return keys_internal(self);
  }
  Ref parent = super_of(c, self);
  return call_method(parent.get(), ZSTR("keys"));
}

// The legacy views: a list made from the keys in order by `element`.
template <class Element>
Ref legacy_list(PyObject* self, Element element) {
  Ref keys = keys_internal(self);
  Ref out = check(PyList_New(0));
  for_each_item(keys.get(), [&](PyObject* key) {
    Ref item = element(self, key);
    check_rc(PyList_Append(out.get(), item.get()));
  });
  return out;
}

Ref td_values(Call& c) {
  PyObject* self = c[0];
  if (legacy(c)) {
    warn("Python2 legacy behaviour for tupledict is deprecated.");
    return legacy_list(self, value_of);
  }
  Ref parent = super_of(c, self);
  return call_method(parent.get(), ZSTR("values"));
}

Ref td_items(Call& c) {
  PyObject* self = c[0];
  if (legacy(c)) {
    warn("Python2 legacy behaviour for tupledict is deprecated.");
    return legacy_list(self, pair_of);
  }
  Ref parent = super_of(c, self);
  return call_method(parent.get(), ZSTR("items"));
}

Ref td_keys_internal(Call& c) { return keys_internal(c[0]); }

Ref td_subset(Call& c) {
  PyObject* self = c[0];
  PyObject* vals = c[1];
  Ref keys = matching_keys(self, vals);
  Ref pairs = check(PyList_New(0));
  for_each_item(keys.get(), [&](PyObject* key) {
    Ref pair = pair_of(self, key);
    check_rc(PyList_Append(pairs.get(), pair.get()));
  });
  Ref cls = global(ZSTR("tupledict"));
  Ref result = call(cls.get(), pairs.get());
  // Selected once more: answered from the index the first selection built.
  Ref order = matching_keys(self, vals);
  call_method(result.get(), ZSTR("setord"), order.get());
  Ref wild = state_or(self, n_wild(), ZSTR("*"));
  setattr(result.get(), n_wild(), wild.get());
  return result;
}

// select over plain keys of a tupledict whose item access is the dict's
// own: the values come from the dict's storage with no Python code run
// between reading them and keeping them for the next selection of the same
// pattern (select_cache.h). An empty Ref when the selection does not
// qualify (or a key is missing); the caller then goes the long way.
Ref select_plain(PyObject* self, PyObject* vals, const Matches& matches) {
  PyObject* items = matches.items.get();
  if (matches.one || Py_TYPE(self)->tp_as_mapping->mp_subscript != PyDict_Type.tp_as_mapping->mp_subscript ||
      !PyList_Check(items) || Py_TYPE(items)->tp_iter != PyList_Type.tp_iter)
    return Ref{};
  const Py_ssize_t n = PyList_GET_SIZE(items);
  if (n < 8 || !plain_key(vals)) return Ref{};
  SelectCache* cache = select_cache_of(self);
  if (cache == nullptr) return Ref{};
  if (Ref hit = select_cache_get(cache, self, vals, PySequence_Fast_ITEMS(items), n)) return hit;
  // The matches are held while their values are read: a key whose
  // equality runs Python code (one stored in the dict) cannot pull them away.
  std::vector<Ref> keys;
  keys.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* key = PyList_GET_ITEM(items, i);
    if (!plain_key(key)) return Ref{};
    keys.push_back(Ref::borrow(key));
  }
  const CacheMark mark = select_cache_mark(cache, self);
  Ref out = check(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* value = PyDict_GetItemWithError(self, keys[static_cast<std::size_t>(i)].get());
    if (value == nullptr) {
      if (PyErr_Occurred()) throw PyErrorSet{};
      return Ref{};
    }
    PyList_SET_ITEM(out.get(), i, Py_NewRef(value));
  }
  select_cache_put(cache, self, mark, vals, std::move(keys), out.get());
  return out;
}

Ref td_select(Call& c) {
  PyObject* self = c[0];
  Matches keys = matches_of(self, c[1]);
  if (Ref plain = select_plain(self, c[1], keys)) return plain;
  Ref out = check(PyList_New(0));
  for_each_match(keys, [&](PyObject* key) {
    Ref value = value_of(self, key);
    check_rc(PyList_Append(out.get(), value.get()));
  });
  return out;
}

Ref td_sum(Call& c) {
  PyObject* self = c[0];
  Matches keys = matches_of(self, c[1]);
  TermSum sum;
  if (PyList_Check(keys.items.get())) sum.reserve(PyList_GET_SIZE(keys.items.get()));
  for_each_match(keys, [&](PyObject* key) {
    Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) throw PyErrorSet{};
    Ref value = value_known_hash(self, key, hash);
    sum.add(value.get());
  });
  return sum.finish();
}

Ref td_prod(Call& c) {
  PyObject* self = c[0];
  PyObject* d = c[1];
  PyObject* vals = c[2];
  const bool patterned = PyTuple_GET_SIZE(vals) > 0;
  if (PyDict_Check(d)) {
    if (!patterned && check_size(PyObject_Size(d)) < PyDict_GET_SIZE(self)) return prod_over_coeffs(self, d);
    return prod_over_keys(self, d, vals);
  }
  if (PyList_Check(d) && !patterned) {
    try {
      return prod_over_positions(self, d);
    } catch (const PyErrorSet&) {
      // Any failure of the list form, but not an interrupt or exit.
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
      PyErr_Clear();
      raise(PyExc_TypeError, "Invalid tupledict.prod argument");
    }
  }
  raise(PyExc_TypeError, "tupledict.prod requires a dictionary");
}

// Storing None over None changes nothing: most assignments follow one
// another without a key tuplelist built in between.
void drop_keys(PyObject* self) {
  Ref keys = raw_attr(self, n_keys());
  if (!keys || keys.get() != Py_None) td_clean(self);
}

// The instance dictionary of a tupledict itself when its class defines
// neither state name (so the generic access would read them from there);
// an empty Ref otherwise. The answer for the class is kept while the class
// keeps its version tag: every assignment to it gives it another.
Ref instance_attrs(PyObject* self) {
  if (!compact_allowed(self)) return Ref{};
  static unsigned int defines_neither = 0;
  PyTypeObject* type = Py_TYPE(self);
  const unsigned int version = compat::type_version(type);
  if (version == 0 || version != defines_neither) {
    PyObject* own = compat::type_dict(type);
    for (PyObject* name : {n_pos(), n_keys()}) {
      if (PyDict_GetItemWithError(own, name) != nullptr) return Ref{};
      if (PyErr_Occurred()) throw PyErrorSet{};
    }
    defines_neither = version;
  }
  return check(PyObject_GenericGetDict(self, nullptr));
}

// attrs[name], or an empty Ref.
Ref item_of(PyObject* attrs, PyObject* name) {
  PyObject* v = PyDict_GetItemWithError(attrs, name);
  if (v == nullptr && PyErr_Occurred()) throw PyErrorSet{};
  return Ref::borrow(v);
}

// The order-number bookkeeping of item assignment, after the dict's own
// assignment: the key gets the number of entries the table has, so a new
// key goes last and a key assigned again moves behind every key numbered
// before. hash is the key's hash when the caller has it, else -1.
void number_key(PyObject* self, PyObject* key, Py_hash_t hash) {
  // Filling a tupledict reads its state from the instance dictionary
  // directly where that is what the attribute access would read.
  Ref attrs = instance_attrs(self);
  if (attrs && !PyDict_CheckExact(attrs.get())) attrs.reset();
  Ref pos = attrs ? item_of(attrs.get(), n_pos()) : raw_pos(self);
  if (pos && is_order_table(pos.get())) {
    // A new key joins the compact table; a key numbered again (or one the
    // table cannot hold) turns the table into the order dict first.
    if (hash != -1 && plain_key(key) && order_table_append(pos.get(), key, hash) == Append::added) {
      // No Python code ran since attrs was read.
      Ref keys = attrs ? item_of(attrs.get(), n_keys()) : raw_attr(self, n_keys());
      if (!keys || keys.get() != Py_None) td_clean(self);
      return;
    }
    pos = materialize(self);
  }
  if (!pos) {
    pos = check(PyDict_New());
    setattr(self, n_pos(), pos.get());
  }
  if (hash != -1 && PyDict_CheckExact(pos.get())) {
    Ref number = from_long(PyDict_GET_SIZE(pos.get()));
    check_rc(compat::dict_set_known_hash(pos.get(), key, number.get(), hash));
  } else {
    Ref number = from_long(check_size(PyObject_Size(pos.get())));
    check_rc(PyObject_SetItem(pos.get(), key, number.get()));
  }
  drop_keys(self);
}

// The order state that item assignment last found in an instance
// dictionary, kept while that dictionary is unchanged (dict_stamp): it then
// still holds the compact table under the order name and None under the
// key-list name, so the table, borrowed here, is alive.
struct OrderMemo {
  PyObject* attrs = nullptr;
  unsigned long long stamp = 0;
  PyObject* table = nullptr;
};
OrderMemo order_memo;

// The compact table (borrowed) when the instance dictionary attrs holds
// one and no key tuplelist is built; null otherwise. Runs no Python code.
PyObject* compact_table(PyObject* attrs) {
  const unsigned long long stamp = dict_stamp(attrs);
  if (stamp != 0 && order_memo.attrs == attrs && order_memo.stamp == stamp) return order_memo.table;
  PyObject* pos = PyDict_GetItemWithError(attrs, n_pos());
  if (pos == nullptr || !is_order_table(pos)) return nullptr;
  PyObject* keys = PyDict_GetItemWithError(attrs, n_keys());
  if (keys != Py_None) return nullptr;
  if (stamp != 0) order_memo = {attrs, stamp, pos};
  return pos;
}

// What item assignment knows of the tupledict it filled last, while
// neither that dict nor its instance dictionary has changed since
// (dict_stamp): the instance dictionary holds the compact table and no key
// tuplelist, every key of the dict is plain, and every key of the table is
// a key of the dict. Borrowed, as in OrderMemo. It is first known when the
// first key goes into an empty tupledict with an empty table.
struct FillMemo {
  PyObject* td = nullptr;
  PyObject* attrs = nullptr;
  PyObject* table = nullptr;
  unsigned long long td_stamp = 0, attrs_stamp = 0;
};
FillMemo fill_memo;

bool fill_memo_holds(PyObject* self, PyObject* attrs) {
  return fill_memo.td == self && fill_memo.attrs == attrs && fill_memo.td_stamp != 0 &&
         dict_stamp_again(self) == fill_memo.td_stamp && dict_stamp_again(attrs) == fill_memo.attrs_stamp;
}

void remember_fill(PyObject* self, PyObject* attrs, PyObject* table) {
  fill_memo = {self, attrs, table, dict_stamp(self), dict_stamp(attrs)};
  if (fill_memo.attrs_stamp == 0) fill_memo.td_stamp = 0;
}

// The fill memo once more after a key joined (the dicts were stamped).
void remember_fill_again() {
  fill_memo.td_stamp = dict_stamp_again(fill_memo.td);
  fill_memo.attrs_stamp = dict_stamp_again(fill_memo.attrs);
}

// self[key] = value: the key hashed once for the dict and the order table.
// A plain key joining the compact table takes a short road:
// - while the fill memo holds, a key the dict did not have cannot be in
//   the table, so it joins the table without a look-up there; and with
//   only plain keys in the dict, the store runs no Python code unless it
//   replaces a value (then the dict kept its size);
// - otherwise the state is read once before the dict's store (the table's
//   slot is fetched while the dict stores), and found the same after it
//   unless the store ran Python code that changed it.
// Anything else goes through number_key.
void assign_item(PyObject* self, PyObject* key, PyObject* value) {
  Py_hash_t hash = PyObject_Hash(key);
  if (hash == -1) throw PyErrorSet{};
  Ref attrs;
  if (plain_key(key)) {
    attrs = instance_attrs(self);
    if (attrs && !PyDict_CheckExact(attrs.get())) attrs.reset();
  }
  if (attrs && fill_memo_holds(self, attrs.get())) {
    const Py_ssize_t before = PyDict_GET_SIZE(self);
    check_rc(compat::dict_set_known_hash(self, key, value, hash));
    if (PyDict_GET_SIZE(self) == before + 1 && order_table_push(fill_memo.table, key) == Append::added) {
      remember_fill_again();
      return;
    }
    number_key(self, key, hash);
    return;
  }
  PyObject* table = nullptr;
  if (attrs) {
    table = compact_table(attrs.get());
    if (table == nullptr && PyErr_Occurred()) throw PyErrorSet{};
  }
  if (table != nullptr) order_table_prefetch(table, hash);
  const bool was_empty = PyDict_GET_SIZE(self) == 0;
  check_rc(compat::dict_set_known_hash(self, key, value, hash));
  if (table != nullptr) {
    Ref now = instance_attrs(self);
    if (now.get() == attrs.get() && compact_table(attrs.get()) == table &&
        order_table_append(table, key, hash) == Append::added) {
      if (was_empty && PyDict_GET_SIZE(self) == 1 && order_table_size(table) == 1)
        remember_fill(self, attrs.get(), table);
      return;
    }
    if (PyErr_Occurred()) throw PyErrorSet{};
  }
  number_key(self, key, hash);
}

void delete_item(PyObject* self, PyObject* key) {
  check_rc(PyDict_DelItem(self, key));
  td_clean(self);
}

// The item-assignment slot of the class tupledict itself. The interpreter
// gives a class that defines __setitem__ and __delitem__ in Python terms a
// slot that looks the method up and calls it with its arguments packed;
// this one does the same work directly. A subclass gets the generic slot
// again (its own methods, or these through it), and so does tupledict
// once either method is reassigned on it.
int td_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  return guard_int([&]() {
    if (value == nullptr)
      delete_item(self, key);
    else
      assign_item(self, key, value);
    return 0;
  });
}

// The storage operations run the dict's own operation first, so a failing
// one leaves the order numbers and the key tuplelist as they were.
Ref td_delitem(Call& c) {
  PyObject* self = c[0];
  PyObject* args = c[1];
  if (PyTuple_GET_SIZE(args) == 1 && PyDict_GET_SIZE(c[2]) == 0) {
    delete_item(self, PyTuple_GET_ITEM(args, 0));
    return none();
  }
  call_dict_own(ZSTR("__delitem__"), self, args, c[2]);
  td_clean(self);
  return none();
}

Ref td_setitem(Call& c) {
  PyObject* self = c[0];
  PyObject* args = c[1];
  if (PyTuple_GET_SIZE(args) == 2 && PyDict_GET_SIZE(c[2]) == 0) {
    assign_item(self, PyTuple_GET_ITEM(args, 0), PyTuple_GET_ITEM(args, 1));
    return none();
  }
  call_dict_own(ZSTR("__setitem__"), self, args, c[2]);
  number_key(self, PyTuple_GET_ITEM(args, 0), -1);
  return none();
}

Ref td_clear(Call& c) {
  call_dict_own(ZSTR("clear"), c[0], c[1], c[2]);
  select_cache_clear(c[0]);
  td_clean(c[0]);
  return none();
}

Ref td_pop(Call& c) {
  Ref value = call_dict_own(ZSTR("pop"), c[0], c[1], nullptr);
  td_clean(c[0]);
  return value;
}

Ref td_popitem(Call& c) {
  Ref pair = call_dict_own(ZSTR("popitem"), c[0], c[1], nullptr);
  td_clean(c[0]);
  return pair;
}

Ref td_update(Call& c) {
  call_dict_own(ZSTR("update"), c[0], c[1], nullptr);
  td_clean(c[0]);
  return none();
}

// Pickle and the copy module. The default reduction would not do for
// copies: the copy module restores the attributes before the items, and
// item assignment then numbers every key again, so a copy lost the key
// order and a shallow copy renumbered the order table it shared with the
// original. Here the items are restored as a plain dict restores them
// (nothing numbered) and the attributes follow with an order table of the
// copy's own; the key tuplelist is a cache and is rebuilt on demand.
Ref td_reduce(Call& c) {
  PyObject* self = c[0];
  // The dict's own items, read from its storage: no override runs.
  Ref items = check(PyDict_New());
  Py_ssize_t at = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(self, &at, &key, &value)) check_rc(PyDict_SetItem(items.get(), key, value));
  Ref state = Ref::borrow(Py_None);
  if (Ref attrs = raw_attr(self, ZSTR("__dict__")); attrs && PyDict_Check(attrs.get())) {
    state = check(PyDict_Copy(attrs.get()));
    PyObject* pos = PyDict_GetItemWithError(state.get(), n_pos());
    if (pos == nullptr && PyErr_Occurred()) throw PyErrorSet{};
    if (pos != nullptr && is_order_table(pos)) {
      Ref own = order_table_dict(pos);
      check_rc(PyDict_SetItem(state.get(), n_pos(), own.get()));
    } else if (pos != nullptr && PyDict_Check(pos)) {
      Ref own = check(PyDict_Copy(pos));
      check_rc(PyDict_SetItem(state.get(), n_pos(), own.get()));
    }
    check_rc(PyDict_SetItem(state.get(), n_keys(), Py_None));
  }
  return reconstruct(self, reinterpret_cast<PyObject*>(&PyDict_Type), items.get(), state.get());
}

// The dict lists __getitem__ and __contains__ as methods beside its slots,
// and the interpreter hands a subclass that inherits such a method the
// generic slot, which finds the method and calls it: every d[k] and k in d
// of a tupledict took that detour. tupledict keeps the dict's own two
// operations, so its slots are the dict's own, and item assignment and
// deletion get td_ass_subscript. A subclass is set up anew by the
// interpreter, and any later assignment of these methods on tupledict
// recomputes the slot. Attribute access gets td_getattro and td_setattro,
// which keep a compact order table out of sight (see above); a subclass
// gets the generic access again, and so never holds a compact table.
void install_slots(PyTypeObject* type) {
  type->tp_as_mapping->mp_subscript = PyDict_Type.tp_as_mapping->mp_subscript;
  type->tp_as_sequence->sq_contains = PyDict_Type.tp_as_sequence->sq_contains;
  type->tp_as_mapping->mp_ass_subscript = td_ass_subscript;
  type->tp_getattro = td_getattro;
  type->tp_setattro = td_setattro;
  PyType_Modified(type);
}

}  // namespace

ZEMLORPY_TOPIC(tupledict) {
  import_and_bind("warnings");
  ClassBuilder cls("tupledict", {reinterpret_cast<PyObject*>(&PyDict_Type)}, docs::tupledict);
  cls.data("_legacy_tupledict_behavior", Py_False);
  cls.method({.name = "__init__", .impl = td_init, .params = {"self"}, .varargs = "args", .varkw = "kwargs"});
  cls.method({.name = "clean", .impl = td_clean_member, .params = {"self"}, .doc = docs::tupledict_clean});
  cls.method({.name = "setord", .impl = td_setord, .params = {"self", "ord"}, .doc = docs::tupledict_setord});
  cls.method({.name = "iteritems",
              .impl = td_iteritems,
              .params = {"self"},
              .varargs = "vals",
              .doc = docs::tupledict_iteritems});
  cls.method({.name = "iterkeys", .impl = td_iterkeys, .params = {"self"}, .doc = docs::tupledict_iterkeys});
  cls.method(
      {.name = "itervalues", .impl = td_itervalues, .params = {"self"}, .doc = docs::tupledict_itervalues});
  cls.method({.name = "keys", .impl = td_keys, .params = {"self"}, .doc = docs::tupledict_keys});
  cls.method({.name = "values", .impl = td_values, .params = {"self"}, .doc = docs::tupledict_values});
  cls.method({.name = "items", .impl = td_items, .params = {"self"}, .doc = docs::tupledict_items});
  cls.method({.name = "__iter__", .impl = td_iter, .params = {"self"}});
  cls.method({.name = "_keys_internal", .impl = td_keys_internal, .params = {"self"}});
  cls.method(
      {.name = "_iteritems_internal", .impl = td_iteritems_internal, .params = {"self"}, .varargs = "vals"});
  cls.method({.name = "subset",
              .impl = td_subset,
              .params = {"self"},
              .varargs = "vals",
              .doc = docs::tupledict_subset});
  cls.method({.name = "select",
              .impl = td_select,
              .params = {"self"},
              .varargs = "vals",
              .doc = docs::tupledict_select});
  cls.method(
      {.name = "sum", .impl = td_sum, .params = {"self"}, .varargs = "vals", .doc = docs::tupledict_sum});
  cls.method({.name = "prod",
              .impl = td_prod,
              .params = {"self", "d"},
              .varargs = "vals",
              .doc = docs::tupledict_prod});
  cls.method(
      {.name = "__delitem__", .impl = td_delitem, .params = {"self"}, .varargs = "args", .varkw = "kwargs"});
  cls.method(
      {.name = "__setitem__", .impl = td_setitem, .params = {"self"}, .varargs = "args", .varkw = "kwargs"});
  cls.method({.name = "clear",
              .impl = td_clear,
              .params = {"self"},
              .varargs = "args",
              .varkw = "kwargs",
              .doc = docs::tupledict_clear});
  cls.method(
      {.name = "pop", .impl = td_pop, .params = {"self"}, .varargs = "args", .doc = docs::tupledict_pop});
  cls.method({.name = "popitem",
              .impl = td_popitem,
              .params = {"self"},
              .varargs = "args",
              .doc = docs::tupledict_popitem});
  cls.method({.name = "update",
              .impl = td_update,
              .params = {"self"},
              .varargs = "args",
              .doc = docs::tupledict_update});
  Ref klass = cls.build();
  install_slots(reinterpret_cast<PyTypeObject*>(klass.get()));
  // Registered, not bound: the module namespace keeps its names.
  register_reduction(klass.get(), "_reduce_tupledict", td_reduce);
}

}  // namespace zemlorpy::containers
