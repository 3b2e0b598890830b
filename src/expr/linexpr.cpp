// LinExpr: the linear expression record, its construction, term editing,
// normalising, operators, text forms and pickled state; and quicksum.
#include "docs/expr_docs.h"
#include "expr.h"
#include "expr_impl.h"
#include "expr_lists.h"
#include "expr_record.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "runtime/function.h"
#include "runtime/module.h"
#include "runtime/saved_error.h"

#include <structmember.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zemlorpy::expr {

namespace {

// ---------------------------------------------------------------------------
// Record life cycle

PyObject* lin_tp_new(PyTypeObject* type, PyObject*, PyObject*) {
  // tp_alloc returns zeroed memory but runs no C++ constructor, so the shared_ptr is constructed
  // in place. The store itself stays null until __init__, lin_new or another builder sets it,
  // which is why traversal, pickling and _dbgprint test for null.
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  LinExprObject* e = as_lin(self);
  e->constant = 0.0;
  std::construct_at(&e->terms);
  e->cont = nullptr;
  return self;
}

void lin_tp_dealloc(PyObject* self) {
  // Untracking comes first, so the collector cannot visit the record while the releases below run
  // other code and leave it half torn down.
  PyObject_GC_UnTrack(self);
  LinExprObject* e = as_lin(self);
  PyObject* cont = e->cont;
  e->cont = nullptr;
  release_chain<LinExprObject, is_linexpr>(cont);
  // tp_free returns raw memory only, so the shared_ptr must be destroyed by hand or its share of
  // the store would leak.
  std::destroy_at(&e->terms);
  Py_TYPE(self)->tp_free(self);
}

int lin_tp_traverse(PyObject* self, visitproc visit, void* arg) {
  LinExprObject* e = as_lin(self);
  // Each record owns a reference of its own to its link, so the link is visited even when the term
  // store is shared.
  Py_VISIT(e->cont);
  // A store shared with a copy is reported by neither holder: counting its
  // references twice would let the collector free live handles.
  if (e->terms && e->terms.use_count() == 1) {
    for (PyObject* v : e->terms->vars) Py_VISIT(v);
  }
  return 0;
}

// Gives up this record's share of the store, while a copy holding the same store keeps it.
// Py_CLEAR empties the field before releasing the link, so code run by that release finds no stale
// pointer.
int lin_tp_clear(PyObject* self) {
  LinExprObject* e = as_lin(self);
  e->terms.reset();
  Py_CLEAR(e->cont);
  return 0;
}

std::shared_ptr<LinTerms> new_terms() { return std::allocate_shared<LinTerms>(PyAllocator<LinTerms>()); }

// The store is still null on return; the caller must bind one before the terms are read. The type
// is fixed, so copying an instance of a subclass gives a plain LinExpr.
Ref alloc_lin() { return check(lin_tp_new(&LinExprType, nullptr, nullptr)); }

// The copy has room for one more term: a copy is usually made to be added to.
std::shared_ptr<LinTerms> copy_terms(const LinTerms& src) {
  auto t = std::allocate_shared<LinTerms>(PyAllocator<LinTerms>());
  // Reserving before assign keeps the spare slot: ten source terms leave room for at least eleven,
  // and the next append does not reallocate.
  t->coeffs.reserve(src.coeffs.size() + 1);
  t->vars.reserve(src.vars.size() + 1);
  t->coeffs.assign(src.coeffs.begin(), src.coeffs.end());
  t->vars.assign(src.vars.begin(), src.vars.end());
  // Each store owns one reference per entry of vars, so copied pointers have to be counted again.
  for (PyObject* v : t->vars) Py_INCREF(v);
  return t;
}

// The new link gains its reference before the old one loses its own, so passing the present link
// again does not free it in between. A null cont removes the link.
void set_cont(PyObject* e, PyObject* cont) {
  Py_XINCREF(cont);
  Py_XSETREF(as_lin(e)->cont, cont);
}

// ---------------------------------------------------------------------------
// Small helpers

bool is_text(PyObject* obj) { return PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj); }

// `value == 0.0` (or 1.0) under Python equality for a value that passed
// the scalar test: texts never equal a float.
bool scalar_equals(PyObject* value, double target) {
  if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value) == target;
  if (is_text(value)) return false;
  if (PyLong_Check(value) || PyFloat_Check(value)) return to_double(value) == target;
  // Any other type decides through its own equality with a float, which may run Python code or
  // raise.
  Ref t = from_double(target);
  return check_rc(PyObject_RichCompareBool(value, t.get(), Py_EQ)) == 1;
}

// math.isnan(v) or math.isinf(v) on the value itself (real numbers only).
bool real_not_finite(PyObject* v) {
  double d = PyFloat_AsDouble(v);
  // -1.0 is both a possible value and the error mark, so only the error indicator tells them
  // apart.
  if (d == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
  return not_finite(d);
}

}  // namespace

// ---------------------------------------------------------------------------
// Core operations

Ref lin_new() {
  Ref e = alloc_lin();
  as_lin(e.get())->terms = new_terms();
  return e;
}

Ref lin_from_term(double coeff, PyObject* var) {
  Ref e = lin_new();
  as_lin(e.get())->terms->append(coeff, var);
  return e;
}

// Copies the head's terms and shares the rest of the chain by its link, so the cost depends on the
// head alone: two terms over a tail of 500 copy two. This relies on lin_flatten only reading the
// tails.
Ref lin_copy(PyObject* src) {
  LinExprObject* s = as_lin(src);
  Ref e = alloc_lin();
  LinExprObject* d = as_lin(e.get());
  d->constant = s->constant;
  d->terms = copy_terms(lin_terms(src));
  set_cont(e.get(), s->cont);
  return e;
}

void lin_clear(PyObject* e) {
  LinExprObject* r = as_lin(e);
  r->constant = 0.0;
  // A new store is bound instead of emptying the old one, so a copy that shares the old one keeps
  // its terms.
  r->terms = new_terms();
  PyObject* cont = r->cont;
  // The record is unlinked before the chain is released, because that release may run code that
  // looks at this record again.
  r->cont = nullptr;
  release_chain<LinExprObject, is_linexpr>(cont);
}

// Folds the whole chain into the head and drops the link. A head 3 y over a tail 2 x + 1 becomes 2
// x + 3 y with constant 1. Methods that read all terms or the full constant call this first;
// without a link it returns at once.
void lin_flatten(PyObject* e) {
  LinExprObject* head = as_lin(e);
  if (head->cont == nullptr) return;
  // The head's own terms are the newest; the chain is walked with a loop
  // and folded oldest first. Tails are only read, so copies sharing them
  // keep their value.
  std::vector<PyObject*> records{e};
  for (PyObject* r = head->cont; r != nullptr; r = as_lin(r)->cont) {
    // Catches a loop that leads back to the head. A head linked straight to itself is caught on
    // the second pass, since the first still has only one record listed.
    if (records.size() > 1 && r == e) raise(PyExc_ValueError, "LinExpr chain returns to itself");
    records.push_back(r);
    // This search is for loops that bypass the head. It compares the newest record with all
    // earlier ones only at multiples of 4096, so a shorter chain never pays for it and an endless
    // one still meets it.
    if (records.size() % 4096 == 0) {
      // A chain from a hand-made state may loop; detect it before the
      // fold grows without end.
      for (std::size_t k = 0; k + 1 < records.size(); ++k)
        if (records[k] == r) raise(PyExc_ValueError, "LinExpr chain returns to a visited record");
    }
  }
  // records holds bare pointers, so the chain needs an owner of its own until the fold is over.
  Ref keep_cont = Ref::borrow(head->cont);
  auto terms = new_terms();
  std::size_t total = 0;
  // The sizes are summed first so that the appends below never reallocate.
  for (PyObject* r : records) total += lin_terms(r).coeffs.size();
  terms->coeffs.reserve(total);
  terms->vars.reserve(total);
  double constant = 0.0;
  // The walk listed the records newest first; going backwards restores the order in which the
  // terms were added.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    LinTerms& t = lin_terms(*it);
    constant += as_lin(*it)->constant;
    terms->coeffs.insert(terms->coeffs.end(), t.coeffs.begin(), t.coeffs.end());
    for (PyObject* v : t.vars) {
      Py_INCREF(v);
      terms->vars.push_back(v);
    }
  }
  // The head changes only from here on, so an exception raised during the fold leaves it with its
  // old terms and link.
  head->constant = constant;
  head->terms = std::move(terms);
  PyObject* cont = head->cont;
  head->cont = nullptr;
  Py_DECREF(cont);  // keep_cont still holds the chain until we return
}

// Counts the terms of the whole chain. Repeated variables count separately: x added twice gives 2
// until lin_normalize merges them.
Py_ssize_t lin_size(PyObject* e) {
  lin_flatten(e);
  return lin_terms(e).size();
}

// Only NaN is refused; an infinite constant is accepted. The amount goes into the head alone,
// which is enough because lin_flatten adds up the constants of all records.
void lin_add_constant(PyObject* e, PyObject* constant) {
  double d = to_double(constant);
  if (d != d) raise_invalid("Constant is Nan");
  as_lin(e)->constant += d;
}

namespace {

// Room in dst for n more terms. A large addition gets exactly its room
// instead of the doubling that push_back would make (a copy of the old
// terms beside twice their room); small ones keep the amortised doubling.
void reserve_for(LinTerms& dst, std::size_t n) {
  // With 100 terms and capacity 128, adding 500 needs 600, more than the doubled 200, so exactly
  // 600 is reserved. Adding 40 needs 140, and the doubled 200 wins.
  const std::size_t need = dst.coeffs.size() + n;
  if (need <= dst.coeffs.capacity() && need <= dst.vars.capacity()) return;
  const std::size_t room = std::max(need, 2 * dst.coeffs.size());
  dst.coeffs.reserve(room);
  dst.vars.reserve(room);
}

}  // namespace

// Adds arg times a multiplier to e in place. When mult_obj is null the multiplier is mult,
// otherwise it is mult_obj and mult is ignored. The tests go from variable to expression, plain
// number and other scalar; anything else raises.
void lin_add(PyObject* e, PyObject* arg, double mult, PyObject* mult_obj) {
  // An expression of the record type itself is never a Var: one compare
  // instead of a walk of its class's bases.
  bool exact = Py_IS_TYPE(arg, &LinExprType);
  if (!exact && is_var(arg)) {
    double m = mult_obj != nullptr ? to_double(mult_obj) : mult;
    if (not_finite(m)) raise_invalid("Coefficient is Nan or Inf");
    lin_terms_for_append(e).append(m, arg);
    return;
  }
  if (exact || is_linexpr(arg)) {
    Ref source = Ref::borrow(arg);
    // A chained source is folded in a copy, so adding an expression does not change the argument's
    // own structure.
    if (as_lin(arg)->cont != nullptr) {
      source = lin_copy(arg);
      lin_flatten(source.get());
    }
    if (mult_obj == nullptr || plain_number(mult_obj)) {
      // Plain numbers: no Python code runs, so the terms are read in place.
      double m = mult_obj == nullptr ? mult : to_double(mult_obj);
      // dst is obtained before src: when arg is e itself, both must refer to the store that is
      // current after this call.
      LinTerms& dst = lin_terms_for_append(e);
      LinTerms& src = lin_terms(source.get());
      // The constant changes before the products are formed, as documented.
      as_lin(e)->constant += m * as_lin(source.get())->constant;
      // The count is fixed before the loops because adding e to itself makes the source grow while
      // it is read. For e = 2 x + 1 and multiplier 3, the constant becomes 1 + 3 = 4 and the
      // coefficients 2 and 6.
      std::size_t n = src.coeffs.size();
      reserve_for(dst, n);
      // Indexes, not iterators: the source may be the destination itself.
      for (std::size_t i = 0; i < n; ++i) dst.coeffs.push_back(m * src.coeffs[i]);
      for (std::size_t i = 0; i < n; ++i) {
        PyObject* v = src.vars[i];
        Py_INCREF(v);
        dst.vars.push_back(v);
      }
      return;
    }
    // The remaining multipliers are Python objects with arithmetic of their own, so the scaling
    // goes through products() and the stores must be guarded against changes made meanwhile.
    Ref m = mult_obj != nullptr ? Ref::borrow(mult_obj) : from_double(mult);
    lin_terms_for_append(e);
    double src_constant = as_lin(source.get())->constant;
    // The constant changes before the products are formed, as documented.
    as_lin(e)->constant += products(m.get(), &src_constant, 1)[0];
    std::shared_ptr<LinTerms> keep = as_lin(source.get())->terms;  // products may run Python code
    LinTerms& src = lin_terms(source.get());
    std::vector<double> scaled = products(m.get(), src.coeffs.data(), src.coeffs.size());
    // The destination is fetched again, since Python code run by products() may have replaced the
    // store of e.
    LinTerms& dst = lin_terms_for_append(e);
    // The two lengths can differ if the source changed during the products; taking the shorter
    // keeps each coefficient paired with its variable.
    std::size_t n = std::min(scaled.size(), keep->vars.size());
    dst.coeffs.insert(dst.coeffs.end(), scaled.begin(), scaled.begin() + static_cast<std::ptrdiff_t>(n));
    // Indexes, not iterators: the source may be the destination itself.
    for (std::size_t i = 0; i < n; ++i) {
      PyObject* v = keep->vars[i];
      Py_INCREF(v);
      dst.vars.push_back(v);
    }
    return;
  }
  // Exact floats and ints skip the Python multiplication. The product can be NaN even when neither
  // factor is, as with 0.0 times infinity, so the result is what gets tested.
  if (mult_obj == nullptr && (PyFloat_CheckExact(arg) || PyLong_CheckExact(arg)) && is_scalar(arg)) {
    double d = mult * to_double(arg);
    if (d != d) raise_invalid("Constant is Nan");
    as_lin(e)->constant += d;
    return;
  }
  if (is_scalar(arg)) {
    Ref m = mult_obj != nullptr ? Ref::borrow(mult_obj) : from_double(mult);
    // Python multiplication lets the scalar's own type form the product; lin_add_constant then
    // converts it and refuses NaN.
    Ref product = check(PyNumber_Multiply(m.get(), arg));
    lin_add_constant(e, product.get());
    return;
  }
  Ref type_text = check(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(arg))));
  Ref text =
      check(PyUnicode_FromFormat("Unsupported type (%U) for LinExpr addition argument", type_text.get()));
  raise_zemlor(ZMR_ERROR_INVALID_ARGUMENT, text.get());
}

void lin_mul(PyObject* e, PyObject* arg) {
  if (!is_scalar(arg)) raise_invalid("Invalid argument to LinExpr multiplication");
  // A factor of one returns before the fold, so the chain and the store stay exactly as they are.
  if (scalar_equals(arg, 1.0)) return;
  double m = to_double(arg);
  // The factor is checked before anything changes. lin_imul depends on this: after a refusal it
  // still uses e for the multiplication into a new object.
  if (not_finite(m)) raise_invalid("Multiplier is Nan or Inf");
  lin_flatten(e);
  LinExprObject* r = as_lin(e);
  LinTerms& old = lin_terms(e);
  r->constant *= m;
  // A new coefficient list is bound; the variable list stays.
  auto t = new_terms();
  t->coeffs.reserve(old.coeffs.size());
  for (double c : old.coeffs) t->coeffs.push_back(m * c);
  t->vars = old.vars;
  for (PyObject* v : t->vars) Py_INCREF(v);
  // old refers into the store that this assignment may free, so it must not be read afterwards.
  r->terms = std::move(t);
}

// Merges repeated variables into their first occurrence and drops zero terms, keeping the order.
// For 2 x + 3 y - 2 x the coefficients go from 2, 3, -2 to 0, 3, 0, and only 3 y is left.
void lin_normalize(PyObject* e) {
  lin_flatten(e);
  // The snapshot holds its own references to the variables, so the loops do not depend on the
  // record's store staying the same.
  TermsSnapshot t = snapshot(lin_terms(e));
  std::size_t n = t.coeffs.size();
  std::unordered_map<VarKey, std::size_t, VarKeyHash> first;
  first.reserve(n);
  std::vector<double>& coeffs = t.coeffs;
  for (std::size_t k = 0; k < n; ++k) {
    // The map gives each variable the index of its first term. try_emplace leaves an existing
    // entry alone, so it->second still points there when the variable comes up again.
    auto [it, inserted] = first.try_emplace(var_key(t.vars1[k].get()), k);
    if (!inserted) {
      coeffs[it->second] += coeffs[k];
      coeffs[k] = 0.0;
    }
  }
  auto out = new_terms();
  for (std::size_t k = 0; k < n; ++k) {
    // Zeros are either merged duplicates, sums that cancelled or terms that were zero from the
    // start; all go the same way. A NaN compares unequal to zero and is kept.
    if (coeffs[k] != 0.0) out->append(coeffs[k], t.vars1[k].get());
  }
  as_lin(e)->terms = std::move(out);
}

// Tells whether two handles stand for the same variable. b may be any object, while a must already
// be a variable handle.
bool handles_same(PyObject* a, PyObject* b) {
  if (!is_var(b)) return false;
  if (a == b) return true;
  // Compare the two fields first so that the common "different" answer
  // needs no instance dictionary.
  for (PyObject* name : {names::cmodel(), names::colno()}) {
    Ref fa = handle_field_opt(a, name);
    Ref fb = handle_field_opt(b, name);
    // A field present on one handle and absent on the other settles it as different; absent on
    // both, the next comparison decides.
    if (static_cast<bool>(fa) != static_cast<bool>(fb)) return false;
    if (fa && !check_rc(PyObject_RichCompareBool(fa.get(), fb.get(), Py_EQ))) return false;
  }
  // Equal model and column fields are not enough: the complete instance dictionaries must be equal
  // as well.
  Ref da = getattr(a, ZSTR("__dict__"));
  Ref db = getattr(b, ZSTR("__dict__"));
  return check_rc(PyObject_RichCompareBool(da.get(), db.get(), Py_EQ)) == 1;
}

// An int removes the term at that position of the folded list, a variable removes every term that
// holds it, and any other object is ignored without an error. A bool is an int here, so True
// removes position 1.
void lin_remove(PyObject* e, PyObject* which) {
  lin_flatten(e);
  LinTerms& t = lin_terms(e);
  if (PyLong_Check(which)) {
    PyObject* removed = nullptr;
    Py_ssize_t n = t.size();
    Py_ssize_t i = PyNumber_AsSsize_t(which, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) throw PyErrorSet{};
    // Negative positions count from the end: with three terms, -1 becomes 2, while -4 becomes -1
    // and raises.
    if (i < 0) i += n;
    if (i < 0 || i >= n) raise(PyExc_IndexError, "list assignment index out of range");
    removed = t.vars[static_cast<std::size_t>(i)];
    t.vars.erase(t.vars.begin() + i);
    t.coeffs.erase(t.coeffs.begin() + i);
    // The handle is released last, when both lists have equal length again, because the release
    // may run code that reads this record.
    Py_DECREF(removed);
    return;
  }
  if (!is_var(which)) return;
  TermsSnapshot snap = snapshot(t);
  auto out = new_terms();
  for (std::size_t k = 0; k < snap.coeffs.size(); ++k) {
    if (!handles_same(snap.vars1[k].get(), which)) out->append(snap.coeffs[k], snap.vars1[k].get());
  }
  // The kept terms go into a new store that is bound at the end, so an error in a comparison
  // leaves the record's terms unchanged.
  as_lin(e)->terms = std::move(out);
}

Ref lin_construct_into(PyObject* self, PyObject* arg1, PyObject* arg2);

namespace {

// A plain int coefficient as the float conversion gives it; false when it
// is too large for a float (the general reading raises that in its turn).
[[gnu::noinline]] bool plain_int(PyObject* c, double& out) {
  out = PyLong_AsDouble(c);
  if (out == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// LinExpr(coeffs, vars) in its common form: lists or tuples of plain floats
// or ints, and of Var handles of the class itself. Both are read in one pass
// that runs no Python code; at anything else (another element type, a
// coefficient that is not finite or does not convert, lengths that differ)
// it gives up with nothing changed, and the general reading runs from the
// start with its errors in their usual order. Empty when it gave up.
std::shared_ptr<LinTerms> plain_terms(PyObject* coeffs, PyObject* vars) {
  if (!(PyList_CheckExact(coeffs) || PyTuple_CheckExact(coeffs)) ||
      !(PyList_CheckExact(vars) || PyTuple_CheckExact(vars)) || var_class == nullptr)
    return nullptr;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(coeffs);
  if (n != PySequence_Fast_GET_SIZE(vars)) return nullptr;
  PyObject* const* cs = PySequence_Fast_ITEMS(coeffs);
  PyObject* const* vs = PySequence_Fast_ITEMS(vars);
  const auto* var_type = reinterpret_cast<PyTypeObject*>(var_class);
  auto terms = new_terms();
  terms->coeffs.resize(static_cast<std::size_t>(n));
  // The pointers are copied before any reference is counted. From here on, each way out must
  // either have counted all n of them or clear the list.
  terms->vars.assign(vs, vs + n);  // references taken below, one by one
  double* out = terms->coeffs.data();
  // The elements are objects scattered over the heap: fetching them well
  // ahead keeps the loop from waiting on each one.
  constexpr Py_ssize_t ahead = 32;
  bool finite = true;
  Py_ssize_t i = 0;
  for (; i < n; ++i) {
    if (i + ahead < n) {
      __builtin_prefetch(cs[i + ahead]);
      __builtin_prefetch(vs[i + ahead], 1);
    }
    PyObject* c = cs[i];
    PyObject* v = vs[i];
    // The type must match exactly; a handle of a subclass goes to the general reading, which
    // accepts it through is_var.
    if (Py_TYPE(v) != var_type) break;
    double d;
    if (PyFloat_CheckExact(c))
      d = PyFloat_AS_DOUBLE(c);
    else if (!PyLong_CheckExact(c) || !plain_int(c, d))
      break;
    // Infinite and NaN values are only noted here instead of ending the loop, and the note is
    // examined once after it.
    finite &= !not_finite(d);
    out[i] = d;
    // Counted only after both elements passed, so when the loop breaks at i exactly the handles
    // before i hold a new reference.
    Py_INCREF(v);
  }
  if (i == n && finite) return terms;
  // Only the first i handles were taken.
  for (Py_ssize_t k = 0; k < i; ++k) Py_DECREF(vs[k]);
  // Emptied so that destroying the store does not release references that have already been given
  // back or were never taken.
  terms->vars.clear();
  return nullptr;
}

}  // namespace

Ref lin_construct(PyObject* arg1, PyObject* arg2) {
  Ref e = alloc_lin();
  lin_construct_into(e.get(), arg1, arg2);
  return e;
}

// Every form rebinds the lists, the constant and the link, so running the
// constructor again never keeps an old chain inside the new value.
Ref lin_construct_into(PyObject* self, PyObject* arg1, PyObject* arg2) {
  LinExprObject* r = as_lin(self);
  if (arg2 == Py_None) {
    // With one argument, an expression is copied, None and zero give an empty expression, a
    // variable becomes one term, an iterable is read as (coefficient, variable) pairs, and what is
    // left must be a number.
    if (is_linexpr(arg1)) {
      LinExprObject* s = as_lin(arg1);
      // The source is copied before self is touched, so arg1 may be self.
      auto terms = copy_terms(lin_terms(arg1));
      r->constant = s->constant;
      r->terms = std::move(terms);
      set_cont(self, s->cont);
      return none();
    }
    // self is reset before the argument is examined, so an error further down leaves an empty
    // expression and not the former value.
    r->constant = 0.0;
    r->terms = new_terms();
    set_cont(self, nullptr);
    if (arg1 == Py_None) return none();
    if (is_scalar(arg1) && scalar_equals(arg1, 0.0)) return none();
    if (is_var(arg1)) {
      lin_add(self, arg1, 1.0, nullptr);
      return none();
    }
    if (is_iterable(arg1)) {
      Ref it = check(PyObject_GetIter(arg1));
      auto terms = new_terms();
      // PyIter_Next returns null both at the end and on an error, hence the test of the error
      // indicator after the loop.
      while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
        Ref one = from_long(1);
        Ref zero = from_long(0);
        // Item 1 is examined before item 0, so a pair that is wrong in both places reports the
        // variable.
        Ref second = check(PyObject_GetItem(item.get(), one.get()));
        if (!is_var(second.get())) raise_invalid("Second tuple member should be a Var");
        Ref first = check(PyObject_GetItem(item.get(), zero.get()));
        if (real_not_finite(first.get())) raise_invalid("Coefficient is Nan or Inf");
        terms->append(to_double(first.get()), second.get());
      }
      if (PyErr_Occurred()) throw PyErrorSet{};
      // The pairs are gathered in a separate store and bound only once all were accepted, so no
      // partial sum appears in self.
      r->terms = std::move(terms);
      return none();
    }
    // This conversion only rejects values that are not numbers and NaN; the value itself is added
    // by lin_add, which applies its own type tests.
    double d = PyFloat_AsDouble(arg1);
    if (d == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
    if (d != d) raise_invalid("Constant is Nan");
    lin_add(self, arg1, 1.0, nullptr);
    return none();
  }
  if (is_var(arg2)) {
    // The coefficient is converted before self changes, so a failed conversion leaves the old
    // value in place.
    double c = to_double(arg1);
    auto terms = new_terms();
    terms->append(c, arg2);
    r->constant = 0.0;
    r->terms = std::move(terms);
    set_cont(self, nullptr);
    return none();
  }
  if (auto terms = plain_terms(arg1, arg2)) {
    r->constant = 0.0;
    r->terms = std::move(terms);
    set_cont(self, nullptr);
    return none();
  }
  // Reached when the fast reading gave up. Comparing the reported sizes first refuses unequal
  // lengths before any element is converted.
  Py_ssize_t n1 = check_size(PyObject_Size(arg1));
  Py_ssize_t n2 = check_size(PyObject_Size(arg2));
  if (n1 != n2) raise_invalid("Linear expression arguments of different length");
  auto terms = new_terms();
  terms->coeffs.reserve(static_cast<std::size_t>(n1));
  terms->vars.reserve(static_cast<std::size_t>(n1));
  // Lists and tuples are read in place; any other collection through its
  // iterator.
  // The elements are objects scattered over the heap: fetching a few ahead
  // keeps the loops from waiting on each one.
  constexpr Py_ssize_t ahead = 8;
  {
    Ref seq = check(PySequence_Fast(arg1, "coefficients must be iterable"));
    PyObject** items = PySequence_Fast_ITEMS(seq.get());
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i + ahead < n) __builtin_prefetch(items[i + ahead]);
      PyObject* c = items[i];
      terms->coeffs.push_back(PyFloat_CheckExact(c) ? PyFloat_AS_DOUBLE(c) : to_double(c));
    }
  }
  // A separate pass, so that a coefficient that cannot be converted is reported ahead of an
  // infinite one that stands earlier in the list.
  for (double c : terms->coeffs)
    if (not_finite(c)) raise_invalid("Coefficient is Nan or Inf");
  {
    Ref seq = check(PySequence_Fast(arg2, "variables must be iterable"));
    PyObject** items = PySequence_Fast_ITEMS(seq.get());
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i + ahead < n) __builtin_prefetch(items[i + ahead], 1);
      PyObject* v = items[i];
      if (!is_var(v)) raise_invalid("Second argument should be a list of Var");
      Py_INCREF(v);
      terms->vars.push_back(v);
    }
  }
  // The lengths are compared again because iterating a collection may yield a different number of
  // items than its len() promised.
  if (terms->vars.size() != terms->coeffs.size())
    raise_invalid("Linear expression arguments of different length");
  // self is rebound only after every check has passed, so refused lists leave the previous
  // expression untouched.
  r->constant = 0.0;
  r->terms = std::move(terms);
  set_cont(self, nullptr);
  return none();
}

namespace {

// The accepted operands of the arithmetic operators.
bool accepted(PyObject* b) { return is_var(b) || is_linexpr(b) || is_scalar(b); }

// Also serves b + a, with the record always as the first parameter: 3 + e is worked out as e + 3.
// a is never changed, since the addition goes into a copy.
Ref lin_plus(PyObject* a, PyObject* b) {
  if (!accepted(b)) return not_implemented();
  Ref r = lin_copy(a);
  lin_add(r.get(), b, 1.0, nullptr);
  // Without this step a long sum built with + would copy all earlier terms at each addition. With
  // it, only the head is copied, and lin_flatten joins the parts when the value is read.
  if (lin_terms(r.get()).size() >= kChainThreshold) {
    // The full record becomes the tail of a new empty head, so the next
    // `+` copies nothing of it.
    Ref head = lin_new();
    // set_cont takes a reference of its own, so the full record outlives the local r.
    set_cont(head.get(), r.get());
    return head;
  }
  return r;
}

Ref lin_minus(PyObject* a, PyObject* b) {
  if (!accepted(b)) return not_implemented();
  if (is_var(b)) {
    // -1 * b is the one-term expression -1.0 b; adding it appends that term.
    Ref r = lin_copy(a);
    lin_terms_for_append(r.get()).append(-1.0, b);
    if (lin_terms(r.get()).size() >= kChainThreshold) {
      Ref head = lin_new();
      set_cont(head.get(), r.get());
      return head;
    }
    return r;
  }
  // Expressions and scalars are negated into a new object and added through the Python operator,
  // so an addition defined by a subclass of either operand takes part.
  Ref neg = minus_one_times(b);
  return check(PyNumber_Add(a, neg.get()));
}

Ref lin_rminus(PyObject* a, PyObject* other) { return reflected_minus<accepted>(a, other); }

// Multiplies by a scalar, a variable or another expression and always returns a new object. The
// result is linear if either side has no terms, and quadratic when both have some.
Ref lin_times(PyObject* a, PyObject* b) {
  if (!accepted(b)) return not_implemented();
  // lin_size also folds a, and the code below relies on that when it reads a's terms and constant
  // directly. Without terms a is just a number: for a = 3 and b = x the result is 3 x.
  if (lin_size(a) == 0) {
    Ref r = lin_construct(b, Py_None);
    Ref c = from_double(as_lin(a)->constant);
    lin_mul(r.get(), c.get());
    return r;
  }
  // The same shortcut with the roles exchanged; here b is folded as a side effect.
  if (is_linexpr(b) && lin_size(b) == 0) {
    Ref r = lin_copy(a);
    Ref c = from_double(as_lin(b)->constant);
    lin_mul(r.get(), c.get());
    return r;
  }
  if (is_var(b)) {
    // QuadExpr(a) times a variable, built directly: each term c x becomes
    // c x b, and a constant k becomes the linear term k b.
    LinTerms& t = lin_terms(a);
    Ref q = quad_new();
    QuadTerms& qt = *as_quad(q.get())->terms;
    qt.coeffs.reserve(t.coeffs.size());
    qt.vars1.reserve(t.coeffs.size());
    qt.vars2.reserve(t.coeffs.size());
    for (std::size_t i = 0; i < t.coeffs.size(); ++i) qt.append(t.coeffs[i], t.vars[i], b);
    double k = as_lin(a)->constant;
    // A zero constant adds no term. The second test lets NaN through, which would otherwise depend
    // on the first comparison alone.
    if (k != 0.0 || k != k) as_lin(as_quad(q.get())->lin)->terms->append(k, b);
    return q;
  }
  if (is_linexpr(b)) {
    // The quadratic expression is constructed from a and then multiplied in place, so a and b keep
    // their values.
    Ref q = quad_construct(a);
    quad_mul(q.get(), b);
    return q;
  }
  Ref r = lin_copy(a);
  lin_mul(r.get(), b);
  return r;
}

}  // namespace

// Division is multiplication by the reciprocal: e / 4 calls times(e, 0.25). The last digit can
// therefore differ from dividing each coefficient, as 1.0 / 3.0 is already rounded.
Ref divide_record(PyObject* a, PyObject* b, Ref (*times)(PyObject*, PyObject*)) {
  double d = 0.0;
  if (PyFloat_CheckExact(b)) {
    d = PyFloat_AS_DOUBLE(b);
  } else {
    PyObject* f = PyNumber_Float(b);
    if (f == nullptr) {
      // Raised while the conversion error is handled, so it becomes the
      // context of the module's error.
      raise_in_context([] { raise_invalid("Divisor must be a constant"); });
    }
    d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
  }
  // Tested by hand because a C++ division of doubles by zero gives infinity and raises nothing.
  if (d == 0.0) raise(PyExc_ZeroDivisionError, "float division");
  Ref factor = from_double(1.0 / d);
  return times(a, factor.get());
}

namespace {

// Squaring is the only power; other exponents and the three-argument pow() answer NotImplemented,
// which Python turns into a TypeError. An expression without terms stays linear: the constant 3
// gives the constant 9 through the shortcut in lin_times.
Ref lin_pow(PyObject* a, PyObject* exponent, PyObject* modulo) {
  if (modulo != Py_None) return not_implemented();
  if (!is_two(exponent)) return not_implemented();
  return lin_times(a, a);
}

PyObject* nb_add(PyObject* a, PyObject* b) { return binary_slot<is_linexpr, lin_plus, lin_plus>(a, b); }

// Subtraction is not symmetric, so unlike + and * it needs a separate function for a record on the
// right.
PyObject* nb_subtract(PyObject* a, PyObject* b) {
  return binary_slot<is_linexpr, lin_minus, lin_rminus>(a, b);
}

PyObject* nb_multiply(PyObject* a, PyObject* b) {
  return binary_slot<is_linexpr, lin_times, lin_times>(a, b);
}

PyObject* nb_true_divide(PyObject* a, PyObject* b) { return divide_slot<is_linexpr, lin_times>(a, b); }

// Python also calls this slot when the record is the exponent, so the left operand is tested and 2
// ** e is declined.
PyObject* nb_power(PyObject* a, PyObject* b, PyObject* m) {
  return guard([&]() -> Ref {
    if (is_linexpr(a)) return lin_pow(a, b, m);
    return not_implemented();
  });
}

PyObject* nb_negative(PyObject* a) { return negative_slot<lin_times>(a); }

// The in-place slots are looked up on the left operand's type, so a is already a LinExpr and no
// side has to be chosen.
PyObject* nb_inplace_add(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref { return lin_iadd(a, b); });
}
PyObject* nb_inplace_subtract(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref { return lin_isub(a, b); });
}
PyObject* nb_inplace_multiply(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref { return lin_imul(a, b); });
}

// Slots left null are operations the type does not have. The in-place division slot is among them,
// so e /= 2 falls back on nb_true_divide and binds the name to a new object.
PyNumberMethods lin_number = [] {
  PyNumberMethods n{};
  n.nb_add = nb_add;
  n.nb_subtract = nb_subtract;
  n.nb_multiply = nb_multiply;
  n.nb_true_divide = nb_true_divide;
  n.nb_power = nb_power;
  n.nb_negative = nb_negative;
  n.nb_inplace_add = nb_inplace_add;
  n.nb_inplace_subtract = nb_inplace_subtract;
  n.nb_inplace_multiply = nb_inplace_multiply;
  return n;
}();

}  // namespace

Ref lin_iadd(PyObject* e, PyObject* other) {
  // The exact type is tested first because it spares the common case the walk through is_var;
  // instances of subclasses are caught further down.
  if (Py_IS_TYPE(other, &LinExprType)) {
    lin_add(e, other, 1.0, nullptr);
    return Ref::borrow(e);
  }
  if (is_var(other)) {
    lin_terms_for_append(e).append(1.0, other);
    return Ref::borrow(e);
  }
  if (is_linexpr(other) || is_scalar(other)) {
    lin_add(e, other, 1.0, nullptr);
    return Ref::borrow(e);
  }
  // NotImplemented makes Python try the ordinary addition next, including the right operand's own,
  // so += can still succeed with a new object of another type.
  return not_implemented();
}

Ref lin_isub(PyObject* e, PyObject* other) {
  if (!accepted(other)) return not_implemented();
  // Subtracting adds negated terms and cancels nothing by itself: e -= e on 2 x + 1 gives constant
  // 0 and the coefficients 2 and -2 until lin_normalize runs.
  lin_add(e, other, -1.0, nullptr);
  return Ref::borrow(e);
}

// A number scales e itself. A variable or an expression takes the last line and yields a new
// object, so after e *= x the name refers to something else while other holders of e see no
// change.
Ref lin_imul(PyObject* e, PyObject* other) {
  if (!accepted(other)) return not_implemented();
  double v = 0.0;
  if (try_double(other, v)) {
    Ref f = from_double(v);
    try {
      lin_mul(e, f.get());
      return Ref::borrow(e);
    } catch (const PyErrorSet&) {
      // A refused factor is multiplied into a new object instead.
      swallow_exception();
    }
  }
  return lin_times(e, other);
}

// ---------------------------------------------------------------------------
// Text forms

// The text of one variable: its name when live, else its own text form.
Ref var_text(PyObject* var) {
  Ref safe = call_method(var, ZSTR("_safename"));
  Ref seq = check(PySequence_Tuple(safe.get()));
  Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
  // The messages follow those of Python's tuple unpacking: two items give "not enough values to
  // unpack (expected 3, got 2)".
  if (n != 3) {
    if (n > 3) raise(PyExc_ValueError, "too many values to unpack (expected 3)");
    raise_format(PyExc_ValueError, "not enough values to unpack (expected 3, got %zd)", n);
  }
  // The first item is used as the name only when both of the other two are false; otherwise the
  // handle's repr stands in.
  bool flagged = check_rc(PyObject_IsTrue(PyTuple_GET_ITEM(seq.get(), 1))) == 1 ||
                 check_rc(PyObject_IsTrue(PyTuple_GET_ITEM(seq.get(), 2))) == 1;
  if (flagged) return check(PyObject_Repr(var));
  return check(PyObject_Str(PyTuple_GET_ITEM(seq.get(), 0)));
}

namespace {

void append_text(std::string& out, PyObject* text) { out += utf8(text); }

// Python's str of a float gives the shortest text that reads back to the same value, so 0.1 prints
// as 0.1 and 2 as 2.0.
void append_double(std::string& out, double d) {
  Ref f = from_double(d);
  Ref t = check(PyObject_Str(f.get()));
  append_text(out, t.get());
}

}  // namespace

// A coefficient of one is left out; 2.5 gives "2.5 " with the trailing space and -1 gives "-1.0 ".
void append_coeff_prefix(std::string& out, double c) {
  if (c == 1.0) return;
  append_double(out, c);
  out += ' ';
}

namespace {

// A subclass may override _flatten in Python, so only the exact type takes the direct call.
void flatten_by_method(PyObject* e) {
  if (Py_TYPE(e) == &LinExprType)
    lin_flatten(e);
  else
    call_method(e, ZSTR("_flatten"));
}

}  // namespace

// Constant first, then the terms joined by " + " whatever their sign: 1.5 + 2 x - y becomes "1.5 +
// 2.0 x + -1.0 y".
std::string lin_pretty(PyObject* e) {
  flatten_by_method(e);
  // var_text calls Python methods, so the loop reads a snapshot that such code cannot change.
  TermsSnapshot t = snapshot(lin_terms(e));
  double constant = as_lin(e)->constant;
  std::string out;
  // A zero constant is shown only when there are no terms at all. The second comparison is true
  // for NaN alone, so a NaN constant is printed.
  if (constant != 0.0 || constant != constant) {
    append_double(out, constant);
  } else if (t.coeffs.empty()) {
    out = "0.0";
  }
  bool has_constant = constant != 0.0 || constant != constant;
  for (std::size_t i = 0; i < t.coeffs.size(); ++i) {
    if (i > 0 || has_constant) out += " + ";
    append_coeff_prefix(out, t.coeffs[i]);
    Ref vt = var_text(t.vars1[i].get());
    append_text(out, vt.get());
  }
  return out;
}

// str() and repr() both come here, so a subclass that overrides _asprettystring changes both.
Ref lin_text(PyObject* e) {
  if (Py_TYPE(e) == &LinExprType) return str(lin_pretty(e));
  return call_method(e, ZSTR("_asprettystring"));
}

// Adds the constant and each coefficient times its variable's x attribute: 1 + 2 x + 3 y with x =
// 4 and y = 5 gives 24. Reading the attribute may run Python code, hence the snapshot.
Ref lin_value(PyObject* e) {
  lin_flatten(e);
  double value = as_lin(e)->constant;
  TermsSnapshot t = snapshot(lin_terms(e));
  std::size_t n = t.coeffs.size();
  for (std::size_t i = 0; i < n; ++i) {
    Ref x = getattr(t.vars1[i].get(), ZSTR("x"));
    value += t.coeffs[i] * to_double(x.get());
  }
  return from_double(value);
}

namespace {

int lin_tp_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"arg1", "arg2", nullptr};
  PyObject* arg1 = nullptr;
  PyObject* arg2 = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO:LinExpr", const_cast<char**>(keywords), &arg1, &arg2))
    return -1;
  return guard_int([&]() {
    // Declared outside the branch because arg1 only borrows the object and it must last through
    // the construction.
    Ref zero;
    if (arg1 == nullptr) {
      zero = from_double(0.0);
      arg1 = zero.get();
    }
    lin_construct_into(self, arg1, arg2);
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Pickled state

ReduceMemo lin_memo;

PyObject* lin_reduce(PyObject* self, PyObject*) {
  return guard([&]() -> Ref {
    LinExprObject* e = as_lin(self);
    LinTerms* t = e->terms.get();
    // A missing store and a list marked as None are both written as None, which keeps them apart
    // from an empty list.
    Ref coeffs = (t == nullptr || t->coeffs_none) ? none() : double_list(t->coeffs);
    Ref vars = (t == nullptr || t->vars_none) ? none() : object_list(t->vars);
    Ref constant = from_double(e->constant);
    Ref cont = Ref::borrow(e->cont != nullptr ? e->cont : Py_None);
    Ref dict = instance_dict(self);
    // The order here must match the indexes that lin_setstate_impl reads: coefficients, constant,
    // link, variables, and then the instance dictionary at 4.
    Ref state = state_tuple({coeffs.get(), constant.get(), cont.get(), vars.get()}, dict);
    // Notes which lists were handed out, so that a __setstate__ that follows can recognise them
    // and share this record's store.
    memo_remember(lin_memo, self, coeffs.get(), vars.get(), nullptr);
    bool set_state = dict || t != nullptr || e->cont != nullptr;
    // The number has to stay among those that make_unpickle_LinExpr accepts, or newly written
    // pickles would be refused on loading.
    return reduce_value(self, ZSTR("__pyx_unpickle_LinExpr"), 0xdfd0361, set_state, state.get());
  });
}

CoeffVec parse_coeff_list(PyObject* list) {
  CoeffVec out;
  Py_ssize_t n = PyList_GET_SIZE(list);
  out.reserve(static_cast<std::size_t>(n));
  // The size is read on each pass and the item is held by a reference, because to_double may run
  // Python code that shortens the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    out.push_back(to_double(item.get()));
  }
  return out;
}

std::vector<Ref> parse_var_list(PyObject* list) {
  // Owning references are collected here, so an item of the wrong type releases those already
  // taken when it raises.
  std::vector<Ref> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!is_var(item))
      raise_format(PyExc_TypeError, "Expected Var in the variable list, got %.200s", Py_TYPE(item)->tp_name);
    out.push_back(Ref::borrow(item));
  }
  return out;
}

// A store whose one list is replaced and whose other list is kept.
std::shared_ptr<LinTerms> with_coeffs(const LinTerms* old, PyObject* item) {
  // The old store is left alone, since a copy may share it; the kept list is duplicated into the
  // new one.
  auto t = new_terms();
  if (item == Py_None)
    t->coeffs_none = true;
  else
    t->coeffs = parse_coeff_list(item);
  if (old == nullptr || old->vars_none) {
    // The flag means that the attribute is None, which differs from an empty list and is preserved
    // when pickled again.
    t->vars_none = true;
  } else {
    t->vars = old->vars;
    for (PyObject* v : t->vars) Py_INCREF(v);
  }
  return t;
}

std::shared_ptr<LinTerms> with_vars(const LinTerms* old, PyObject* item) {
  auto t = new_terms();
  if (old == nullptr || old->coeffs_none)
    t->coeffs_none = true;
  else
    t->coeffs = old->coeffs;
  if (item == Py_None) {
    t->vars_none = true;
  } else {
    // release() hands each reference over to the store, so the count is not raised a second time.
    for (Ref& v : parse_var_list(item)) t->vars.push_back(v.release());
  }
  return t;
}

void lin_setstate_impl(PyObject* self, PyObject* state) {
  if (state == Py_None) raise(PyExc_TypeError, "'NoneType' object is not subscriptable");
  LinExprObject* e = as_lin(self);
  // Taken out of the memo at the very start, before the conversions below can run Python code that
  // pickles another record.
  TakenMemo taken = memo_take(lin_memo);
  auto item = [&](Py_ssize_t i) { return state_item(state, i); };
  PyObject* coeffs = item(0);
  check_list_item(coeffs);
  std::shared_ptr<LinTerms> old = e->terms;  // alive while Python code converts the items
  e->terms = with_coeffs(old.get(), coeffs);
  e->constant = to_double(item(1));
  PyObject* cont = item(2);
  check_record_item(cont, is_linexpr, "zemlorpy.LinExpr");
  set_cont(self, cont == Py_None ? nullptr : cont);
  PyObject* vars = item(3);
  check_list_item(vars);
  // e->terms was replaced above, so it is read again; with_vars must carry over the coefficients
  // just restored.
  old = e->terms;
  e->terms = with_vars(old.get(), vars);
  restore_instance_dict(self, state, 4);
  // The lists of a copy.copy come straight from the source's __reduce__:
  // share the source's store when they are unchanged.
  if (taken.record && coeffs == taken.lists[0].get() && vars == taken.lists[1].get()) {
    const std::shared_ptr<LinTerms>& src = as_lin(taken.record.get())->terms;
    if (src && !src->coeffs_none && !src->vars_none && e->terms->coeffs == src->coeffs &&
        e->terms->vars == src->vars)
      e->terms = src;
  }
}

// Hands the LinExpr functions to the RecordSlots templates, which build the type object and the
// shared slots from these names.
struct LinOps {
  using Object = LinExprObject;
  static constexpr const char* type_name = "zemlorpy.LinExpr";
  static constexpr const char* doc = docs::LinExpr;
  static constexpr const char* repr_format = "<zemlor.LinExpr: %U>";
  static bool is_record(PyObject* o) { return is_linexpr(o); }
  static void flatten(PyObject* e) { lin_flatten(e); }
  static LinTerms& terms(PyObject* e) { return lin_terms(e); }
  static void set_state(PyObject* self, PyObject* state) { lin_setstate_impl(self, state); }
  static Ref text(PyObject* e) { return lin_text(e); }
  static Ref rminus(PyObject* e, PyObject* other) { return lin_rminus(e, other); }
  static Ref times(PyObject* e, PyObject* other) { return lin_times(e, other); }
  static constexpr destructor dealloc = lin_tp_dealloc;
  static constexpr PyNumberMethods* number = &lin_number;
  static constexpr traverseproc traverse = lin_tp_traverse;
  static constexpr inquiry clear = lin_tp_clear;
  static constexpr initproc init = lin_tp_init;
  static constexpr newfunc make = lin_tp_new;
};

}  // namespace

void lin_setstate_entry(PyObject* self, PyObject* state) { lin_setstate_impl(self, state); }

}  // namespace zemlorpy::expr

namespace zemlorpy {

// There is no null entry at the end, so whoever reads this table has to go by its length of two.
PyMethodDef LinExpr_pickling[2] = {
    {"__reduce__", expr::lin_reduce, METH_NOARGS, nullptr},
    {"__setstate__", expr::RecordSlots<expr::LinOps>::setstate, METH_O, nullptr}};

PyTypeObject LinExprType = expr::RecordSlots<expr::LinOps>::type();

// The accepted numbers appear both in the list and in the message text, so the two must be changed
// together. lin_reduce writes the first.
Ref make_unpickle_LinExpr() {
  return expr::make_unpickle_function(
      "__pyx_unpickle_LinExpr", &LinExprType, {0xdfd0361, 0xb50ec08, 0x48e5078},
      "Incompatible checksums (0x%x vs (0xdfd0361, 0xb50ec08, 0x48e5078) = (_coeffs, _constant, "
      "_continue, _vars))",
      expr::lin_setstate_entry);
}

}  // namespace zemlorpy

// ---------------------------------------------------------------------------
// Python-visible members, bound into the type by the topic below.

namespace zemlorpy::expr {

namespace {

PyObject* self_lin(Call& c) { return RecordSlots<LinOps>::self(c); }

Ref m_asprettystring(Call& c) { return str(lin_pretty(self_lin(c))); }

// Prints the chain as it is, one line per record and without folding it, so that its structure
// stays visible.
Ref m_dbgprint(Call& c) {
  PyObject* self = self_lin(c);
  LinExprObject* e = as_lin(self);
  auto line = [](PyObject* r) {
    LinTerms* t = as_lin(r)->terms.get();
    if (t == nullptr || t->vars_none) raise(PyExc_TypeError, "object of type 'NoneType' has no len()");
    Ref constant = from_double(as_lin(r)->constant);
    // The "f" format gives six decimals, so a constant of 1.5 shows as 1.500000.
    Ref spec = str("f");
    Ref text = check(PyObject_Format(constant.get(), spec.get()));
    return std::pair{static_cast<Py_ssize_t>(t->vars.size()), text};
  };
  auto [n0, c0] = line(self);
  std::string out = "<DBGLinExpr len=" + std::to_string(n0) + " const=" + std::string(utf8(c0.get()));
  if (e->cont == nullptr) {
    out += ">";
  } else {
    // self is in the set from the start, so a loop is noticed at its first repeated record,
    // whether or not it passes through the head.
    std::unordered_set<PyObject*> seen{self};
    for (PyObject* r = e->cont; r != nullptr; r = as_lin(r)->cont) {
      if (!seen.insert(r).second) raise(PyExc_ValueError, "LinExpr chain returns to a visited record");
      auto [n, ct] = line(r);
      out += "\n  |  <DBGLinExpr " + std::to_string(n) + " const=" + std::string(utf8(ct.get())) + ">";
    }
    out += " >";
  }
  Ref text = str(out);
  call(builtin("print"), text.get());
  return none();
}

// True only while a link exists; each method that folds the expression, size() among them, makes
// it false.
Ref m_is_nested(Call& c) { return py_bool(as_lin(self_lin(c))->cont != nullptr); }

Ref m_add_terms(Call& c) {
  PyObject* self = self_lin(c);
  PyObject* newcoeffs = c[1];
  PyObject* newvars = c[2];
  // With a single variable, newcoeffs is read as one number and not as a sequence.
  if (is_var(newvars)) {
    double v = to_double(newcoeffs);
    if (not_finite(v)) raise_invalid("Coefficient is Nan or Inf");
    lin_terms_for_append(self).append(v, newvars);
    return none();
  }
  if (!is_iterable(newcoeffs) || !is_iterable(newvars)) raise_invalid("Unrecognized arguments");
  // Both arguments are copied into lists, so one-pass iterators work and the lengths can be
  // compared.
  Ref vars = check(PySequence_List(newvars));
  Ref coeffs = check(PySequence_List(newcoeffs));
  Py_ssize_t n = PyList_GET_SIZE(vars.get());
  if (n != PyList_GET_SIZE(coeffs.get())) raise_invalid("Array lengths don't match");
  if (n == 0) return none();
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!is_var(PyList_GET_ITEM(vars.get(), i))) raise_invalid("Second argument should be a list of Var");
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* f = PyNumber_Float(PyList_GET_ITEM(coeffs.get(), i));
    if (f == nullptr) {
      // The conversion error is dropped and the module's own error raised instead, whatever went
      // wrong with the element.
      PyErr_Clear();
      raise_invalid("First argument should be a list of floats");
    }
    values.push_back(PyFloat_AS_DOUBLE(f));
    Py_DECREF(f);
  }
  for (double v : values)
    if (not_finite(v)) raise_invalid("Coefficient is Nan or Inf");
  // Every length, type and value has been checked by now, so a refused call adds no terms at all.
  LinTerms& t = lin_terms_for_append(self);
  for (Py_ssize_t i = 0; i < n; ++i)
    t.append(values[static_cast<std::size_t>(i)], PyList_GET_ITEM(vars.get(), i));
  return none();
}

Ref m_size(Call& c) { return from_long(lin_size(self_lin(c))); }

// The constant may be spread over several records, so the chain is folded before it is read.
Ref m_get_constant(Call& c) {
  PyObject* self = self_lin(c);
  lin_flatten(self);
  return from_double(as_lin(self)->constant);
}

Ref m_get_value(Call& c) { return lin_value(self_lin(c)); }

Ref m_copy(Call& c) { return lin_copy(self_lin(c)); }

// quicksum(list): one accumulator, every item added in place.
Ref quicksum_impl(Call& c) {
  PyObject* items = c[0];
  if (is_tupledict(items)) {
    // The warning call returns a negative value when warnings are set to raise, and that exception
    // must then be passed on.
    if (PyErr_WarnEx(PyExc_DeprecationWarning,
                     "Calling quicksum on a tupledict is deprecated, use .sum() instead.", 1) < 0)
      throw PyErrorSet{};
    Ref values = call_method(items, ZSTR("values"));
    Ref qs = global("quicksum");
    // Starts again with the plain values, so the summing below exists only once.
    return call(qs.get(), values.get());
  }
  if (is_matrix_object(items)) {
    Ref sum = getattr(items, ZSTR("sum"));
    Ref args = check(PyTuple_New(0));
    Ref kw = check(PyDict_New());
    Ref zero = from_long(0);
    check_rc(PyDict_SetItem(kw.get(), ZSTR("axis"), zero.get()));
    // Matrix objects are summed along their first axis by their own sum method and do not pass
    // through the accumulator.
    return check(PyObject_Call(sum.get(), args.get(), kw.get()));
  }
  // Adding in place puts all terms into one store, so no partial sum is copied per item. An empty
  // iterable gives an empty LinExpr with constant 0.
  Ref acc = lin_new();
  Ref it = check(PyObject_GetIter(items));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    // The direct call works only while the accumulator is a plain LinExpr. An item it declines
    // goes through Python's +=, which may return another type; the items after that then all take
    // the slower route.
    if (Py_TYPE(acc.get()) == &LinExprType) {
      Ref r = lin_iadd(acc.get(), item.get());
      if (!is_not_implemented(r)) continue;
    }
    acc = check(PyNumber_InPlaceAdd(acc.get(), item.get()));
  }
  // The loop ends on null for both exhaustion and failure, so an error from the iterator is raised
  // here instead of returning a partial sum.
  if (PyErr_Occurred()) throw PyErrorSet{};
  return acc;
}

}  // namespace

ZEMLORPY_TOPIC(linexpr) {
  import_and_bind("math");
  PyTypeObject* t = &LinExprType;
  add_type_method(t, {.name = "_asprettystring", .impl = m_asprettystring, .params = {"self"}});
  add_type_method(t, {.name = "_dbgprint", .impl = m_dbgprint, .params = {"self"}});
  add_type_method(t, {.name = "_is_nested", .impl = m_is_nested, .params = {"self"}});
  // Keep this name as it is: flatten_by_method calls _flatten by name on instances of subclasses,
  // just as lin_text does with _asprettystring.
  add_type_method(t, {.name = "_flatten", .impl = self_action<LinOps, lin_flatten>, .params = {"self"}});
  add_type_method(t, {.name = "_normalize", .impl = self_action<LinOps, lin_normalize>, .params = {"self"}});
  // The default is a float on purpose of the call path: add_method passes an exact float as a
  // plain double with a null multiplier object, which spares lin_add the Python arithmetic.
  add_type_method(t, {.name = "add",
                      .impl = add_method<LinOps, lin_add>,
                      .params = {"self", "arg1", "mult"},
                      .defaults = {from_double(1.0)},
                      .doc = docs::LinExpr_add});
  add_type_method(t, {.name = "addConstant",
                      .impl = self_action_arg<LinOps, lin_add_constant>,
                      .params = {"self", "constant"},
                      .doc = docs::LinExpr_addConstant});
  add_type_method(t, {.name = "addTerms",
                      .impl = m_add_terms,
                      .params = {"self", "newcoeffs", "newvars"},
                      .doc = docs::LinExpr_addTerms});
  add_type_method(t, {.name = "_mul", .impl = self_action_arg<LinOps, lin_mul>, .params = {"self", "arg1"}});
  add_type_method(t, {.name = "size", .impl = m_size, .params = {"self"}, .doc = docs::LinExpr_size});
  add_type_method(
      t,
      {.name = "getConstant", .impl = m_get_constant, .params = {"self"}, .doc = docs::LinExpr_getConstant});
  // getCoeff and getVar share term_item and differ only in the list they read. It folds the chain
  // first, so positions count over the whole expression, and negative positions and slices work as
  // on a Python list.
  add_type_method(t, {.name = "getCoeff",
                      .impl = term_item<LinOps, &LinTerms::coeffs, box_double>,
                      .params = {"self", "i"},
                      .doc = docs::LinExpr_getCoeff});
  add_type_method(t, {.name = "getVar",
                      .impl = term_item<LinOps, &LinTerms::vars, box_object>,
                      .params = {"self", "i"},
                      .doc = docs::LinExpr_getVar});
  add_type_method(
      t, {.name = "getValue", .impl = m_get_value, .params = {"self"}, .doc = docs::LinExpr_getValue});
  add_type_method(t, {.name = "remove",
                      .impl = self_action_arg<LinOps, lin_remove>,
                      .params = {"self", "which"},
                      .doc = docs::LinExpr_remove});
  add_type_method(t, {.name = "clear",
                      .impl = self_action<LinOps, lin_clear>,
                      .params = {"self"},
                      .doc = docs::LinExpr_clear});
  add_type_method(t, {.name = "copy", .impl = m_copy, .params = {"self"}, .doc = docs::LinExpr_copy});

  // quicksum belongs with the module-level functions; it is bound here
  // until the topic that holds them takes it over.
  Ref qs =
      make_function({.name = "quicksum", .impl = quicksum_impl, .params = {"list"}, .doc = docs::quicksum});
  // quicksum_impl finds itself under this global name when it is given a tupledict, so the binding
  // must keep it.
  bind("quicksum", qs.get());
}

}  // namespace zemlorpy::expr
