// QuadExpr: the quadratic expression record, its construction, term
// editing, normalising, products, operators, text forms and pickled state.
#include "docs/expr_docs.h"
#include "expr_impl.h"
#include "expr_lists.h"
#include "expr_record.h"
#include "names.h"
#include "runtime/classbuilder.h"
#include "runtime/function.h"
#include "runtime/module.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace zemlorpy::expr {

namespace {

// ---------------------------------------------------------------------------
// Record life cycle

PyObject* quad_tp_new(PyTypeObject* type, PyObject*, PyObject*) {
  // tp_alloc hands back zeroed memory in which no C++ constructor has run, so the shared pointer
  // is built by hand below before anything can assign to it. The record leaves here with no linear
  // part, store or link; quad_new or quad_construct_into must fill it before the other operations
  // can use it.
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  QuadExprObject* q = as_quad(self);
  q->lin = nullptr;
  std::construct_at(&q->terms);
  q->cont = nullptr;
  return self;
}

void quad_tp_dealloc(PyObject* self) {
  // Untracking comes first, so the collector can't walk into a record whose fields are being torn
  // down.
  PyObject_GC_UnTrack(self);
  QuadExprObject* q = as_quad(self);
  // The link is taken out of the record before the chain is released, so code run by that release
  // finds no half-freed chain here.
  PyObject* cont = q->cont;
  q->cont = nullptr;
  release_chain<QuadExprObject, is_quadexpr>(cont);
  Py_CLEAR(q->lin);
  // Pairs with the construct_at in quad_tp_new: tp_free gives back raw memory and would leave this
  // share of the store counted for good.
  std::destroy_at(&q->terms);
  Py_TYPE(self)->tp_free(self);
}

int quad_tp_traverse(PyObject* self, visitproc visit, void* arg) {
  QuadExprObject* q = as_quad(self);
  Py_VISIT(q->lin);
  Py_VISIT(q->cont);
  // The store owns one reference per listed variable, however many records share it. If two
  // sharing records both visited x, the collector would subtract two references where one exists,
  // so the variables are visited only by a sole owner.
  if (q->terms && q->terms.use_count() == 1) {
    for (PyObject* v : q->terms->vars1) Py_VISIT(v);
    for (PyObject* v : q->terms->vars2) Py_VISIT(v);
  }
  return 0;
}

int quad_tp_clear(PyObject* self) {
  QuadExprObject* q = as_quad(self);
  // Gives up this record's share only; another record holding the same store keeps its terms.
  q->terms.reset();
  Py_CLEAR(q->lin);
  Py_CLEAR(q->cont);
  return 0;
}

Ref alloc_quad() { return check(quad_tp_new(&QuadExprType, nullptr, nullptr)); }

void set_cont(PyObject* q, PyObject* cont) {
  // The new value gains its reference before the old one is dropped, so setting the link a record
  // already has can't free it. A null cont means no chain.
  Py_XINCREF(cont);
  Py_XSETREF(as_quad(q)->cont, cont);
}

void set_lin(PyObject* q, PyObject* lin) {
  Py_XINCREF(lin);
  Py_XSETREF(as_quad(q)->lin, lin);
}

std::shared_ptr<QuadTerms> copy_terms(const QuadTerms& src) {
  // The lists hold bare pointers, so copying them copies no ownership. The increments below give
  // the new store its own reference to each variable, once per position in each list.
  auto t = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
  t->coeffs = src.coeffs;
  t->vars1 = src.vars1;
  t->vars2 = src.vars2;
  for (PyObject* v : t->vars1) Py_INCREF(v);
  for (PyObject* v : t->vars2) Py_INCREF(v);
  return t;
}

// The linear part, which every operation needs.
PyObject* lin_of(PyObject* q) {
  // The result is borrowed from the record. A caller that replaces the linear part has to fetch it
  // again, as quad_flatten does after set_lin and call_clear.
  PyObject* lin = as_quad(q)->lin;
  if (lin == nullptr) raise(PyExc_AttributeError, "'NoneType' object has no attribute '_flatten'");
  return lin;
}

QuadTerms& terms_for_append(PyObject* q) {
  // A list restored as None from pickled state counts as missing even when the other two are
  // present, because a term needs a place in all three. The error is the one Python gives for
  // appending to None.
  QuadTerms* t = as_quad(q)->terms.get();
  if (t == nullptr || t->coeffs_none || t->vars1_none || t->vars2_none)
    raise(PyExc_AttributeError, "'NoneType' object has no attribute 'append'");
  return quad_terms(q);
}

void call_clear(PyObject* q);

}  // namespace

// ---------------------------------------------------------------------------
// Core operations

Ref quad_new() {
  // alloc_quad has already left the link null, so only the linear part and an empty store are
  // added.
  Ref q = alloc_quad();
  Ref lin = lin_new();
  set_lin(q.get(), lin.get());
  as_quad(q.get())->terms = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
  return q;
}

namespace {

// Every form sets the link: the copied chain or none.
void quad_construct_into(PyObject* self, PyObject* expr) {
  // Both new parts are built before self is written, so a failure while copying leaves self as it
  // was, and passing a record to its own __init__ works too.
  if (is_quadexpr(expr)) {
    QuadExprObject* src = as_quad(expr);
    Ref lin = lin_construct(src->lin != nullptr ? src->lin : Py_None, Py_None);
    auto terms = copy_terms(quad_terms(expr));
    set_lin(self, lin.get());
    as_quad(self)->terms = std::move(terms);
    // The chain is shared and not copied, which keeps copying cheap however long it is. That
    // relies on nobody changing a record through the link; quad_flatten only reads the chained
    // records.
    set_cont(self, src->cont);
    return;
  }
  // Everything that is not a quadratic record becomes the linear part, so lin_construct decides
  // what is accepted, None included.
  Ref lin = lin_construct(expr, Py_None);
  set_lin(self, lin.get());
  as_quad(self)->terms = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
  set_cont(self, nullptr);
}

void quad_clear_impl(PyObject* q) {
  // An exact LinExpr is cleared by a direct call; a subclass goes through the method lookup, so
  // its own clear takes effect.
  PyObject* lin = lin_of(q);
  if (Py_TYPE(lin) == &LinExprType)
    lin_clear(lin);
  else
    call_method(lin, ZSTR("clear"));
  // A new store is put in place and the old one is not emptied, since another record may share it.
  as_quad(q)->terms = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
  PyObject* cont = as_quad(q)->cont;
  as_quad(q)->cont = nullptr;
  release_chain<QuadExprObject, is_quadexpr>(cont);
}

void call_clear(PyObject* q) {
  // The subclass test belongs here and not in quad_clear_impl, which is itself the body of the
  // Python method clear. A subclass calling the inherited clear would otherwise be sent back to
  // its own override without end.
  if (Py_TYPE(q) == &QuadExprType)
    quad_clear_impl(q);
  else
    call_method(q, ZSTR("clear"));
}

void lin_flatten_any(PyObject* lin) {
  if (Py_TYPE(lin) == &LinExprType)
    lin_flatten(lin);
  else
    call_method(lin, ZSTR("_flatten"));
}

}  // namespace

Ref quad_construct(PyObject* expr) {
  // The Ref owns the unfinished record, so a refused expr frees it on the way out.
  Ref q = alloc_quad();
  quad_construct_into(q.get(), expr);
  return q;
}

void quad_flatten(PyObject* q) {
  // Folds a chain into one record. The tail holds the oldest terms, so the records are replayed
  // from the tail to the head: a head with 3*z*z linked to 2*x*y linked to x*x gives x*x, 2*x*y,
  // 3*z*z. Equal pairs are not merged here; quad_normalize does that.
  QuadExprObject* head = as_quad(q);
  if (head->cont != nullptr) {
    // The first record is a copy of this one (sharing the chain); the
    // walk is a loop so any chain length folds.
    Ref first = quad_construct(q);
    std::vector<Ref> records{first};
    for (PyObject* r = head->cont; r != nullptr; r = as_quad(r)->cont) {
      if (r == q) raise(PyExc_ValueError, "QuadExpr chain returns to itself");
      // Each record is held by its own reference, because clearing q below lets go of the chain.
      records.push_back(Ref::borrow(r));
      // A loop that doesn't pass through q would never reach null. At every 4096th record the
      // newest is compared with the earlier chained ones, which finds such a loop without a full
      // comparison at every step. Index 0 is left out as it is the private copy of q.
      if (records.size() % 4096 == 0) {
        for (std::size_t k = 1; k + 1 < records.size(); ++k)
          if (records[k].get() == r) raise(PyExc_ValueError, "QuadExpr chain returns to a visited record");
      }
    }
    // A fresh linear part first: a copy made by copy.copy may share the
    // old one, and clearing that in place would change the copy.
    Ref fresh = lin_new();
    set_lin(q, fresh.get());
    call_clear(q);
    // Fetched only after the clear, which replaces the store and may run a subclass's Python code.
    QuadTerms& dst = terms_for_append(q);
    PyObject* lin = lin_of(q);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      PyObject* r = it->get();
      QuadTerms& src = quad_terms(r);
      for (std::size_t k = 0; k < src.coeffs.size(); ++k)
        dst.append(src.coeffs[k], src.vars1[k], src.vars2[k]);
      PyObject* rlin = as_quad(r)->lin;
      if (rlin == nullptr) raise(PyExc_TypeError, "QuadExpr linear part is None");
      lin_add(lin, rlin, 1.0, nullptr);
    }
    // A subclass's clear may have left the link in place; without this the same terms would be
    // folded in again next time.
    set_cont(q, nullptr);
  }
  // Runs even when q has no chain, as the linear part can have one of its own.
  lin_flatten_any(lin_of(q));
}

void quad_add(PyObject* q, PyObject* expr, double mult, PyObject* mult_obj) {
  // Adds mult times expr to q in place. None adds nothing, linear kinds go to the linear part
  // alone, and a quadratic record adds to both parts. When mult_obj is given it stands in for mult
  // in the products.
  if (expr == Py_None) return;
  if (is_linexpr(expr) || is_var(expr) || is_scalar(expr)) {
    lin_add(lin_of(q), expr, mult, mult_obj);
    return;
  }
  if (!is_quadexpr(expr)) raise_invalid("Invalid argument to QuadExpr addition");
  Ref source = Ref::borrow(expr);
  if (as_quad(expr)->cont != nullptr) {
    // A chained source is folded in a copy, so the caller's operand is not rearranged by being
    // added.
    source = quad_construct(expr);
    quad_flatten(source.get());
  }
  PyObject* src_lin = lin_of(source.get());
  lin_add(lin_of(q), src_lin, mult, mult_obj);
  Ref m = mult_obj != nullptr ? Ref::borrow(mult_obj) : from_double(mult);
  quad_terms(source.get());
  std::shared_ptr<QuadTerms> keep = as_quad(source.get())->terms;  // products may run Python code
  std::vector<double> scaled = products(m.get(), keep->coeffs.data(), keep->coeffs.size());
  // Taken after the products, since Python code run by them could have replaced the store of q.
  QuadTerms& dst = terms_for_append(q);
  // The three lists can be restored one by one with different lengths, so only positions present
  // in all of them count. The bound is also fixed before the first append: adding a two-term
  // record to itself stops after two and ends with four terms.
  std::size_t n = std::min({scaled.size(), keep->vars1.size(), keep->vars2.size()});
  // Indexes: the source may be this very record.
  for (std::size_t k = 0; k < n; ++k) dst.append(scaled[k], keep->vars1[k], keep->vars2[k]);
}

void quad_mul(PyObject* q, PyObject* expr) {
  // Multiplies in place. Flattening first puts every term in the head record, which is the only
  // one the code below reads.
  quad_flatten(q);
  PyObject* lin = lin_of(q);
  std::shared_ptr<QuadTerms> keep = (quad_terms(q), as_quad(q)->terms);  // Python code may run below
  QuadTerms& t = *keep;
  if (is_scalar(expr)) {
    double m = to_double(expr);
    // True only for NaN, the one value that differs from itself.
    if (m != m) raise_invalid("Constant is Nan");
    // The new quadratic list is built before the linear part is scaled,
    // so a refused factor (a text, a Decimal) leaves the record as it was.
    std::vector<double> scaled = products(expr, t.coeffs.data(), t.coeffs.size());
    CoeffVec coeffs(scaled.begin(), scaled.end());
    lin_mul(lin, expr);
    // The scaled terms go into a new store, so a record sharing the old one keeps its
    // coefficients. The copied variable lists need references of their own.
    auto out = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
    out->coeffs = std::move(coeffs);
    out->vars1 = t.vars1;
    out->vars2 = t.vars2;
    for (PyObject* v : out->vars1) Py_INCREF(v);
    for (PyObject* v : out->vars2) Py_INCREF(v);
    as_quad(q)->terms = std::move(out);
    return;
  }
  // With quadratic terms present, a variable or linear factor would give terms of degree three,
  // which the record can't hold.
  if (!t.coeffs.empty()) raise_invalid("Invalid argument to QuadExpr multiplication");
  LinExprObject* L = as_lin(lin);
  if (is_var(expr)) {
    // Each linear term turns into a quadratic one and the constant into a linear one: (2*y + 3) *
    // x becomes 2*y*x + 3*x with constant 0.
    LinTerms& lt = lin_terms(lin);
    auto out = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
    for (std::size_t i = 0; i < lt.coeffs.size(); ++i) out->append(lt.coeffs[i], lt.vars[i], expr);
    double a = L->constant;
    auto newlin = std::allocate_shared<LinTerms>(PyAllocator<LinTerms>());
    // A zero constant adds no term, while the second test keeps a NaN constant visible as a
    // coefficient.
    if (a != 0.0 || a != a) newlin->append(a, expr);
    as_quad(q)->terms = std::move(out);
    L->terms = std::move(newlin);
    L->constant = 0.0;
    return;
  }
  if (!is_linexpr(expr)) raise_invalid("Invalid argument to QuadExpr multiplication");
  Ref m_src = Ref::borrow(expr);
  // As in quad_add, the folding is done on a copy so that the caller's expression stays as it is.
  if (as_lin(expr)->cont != nullptr) {
    m_src = lin_copy(expr);
    lin_flatten(m_src.get());
  }
  // Every value is read before anything is written: M may be L itself.
  LinTerms& lt = lin_terms(lin);
  LinTerms& mt = lin_terms(m_src.get());
  double a = L->constant;
  double b = as_lin(m_src.get())->constant;
  // Expands the product of two linear expressions. For (2*x + 3) * (4*y + 5) the double loop gives
  // 8*x*y, b times the left terms gives 10*x, a times the right terms gives 12*y, and a * b gives
  // the constant 15.
  auto out = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
  out->coeffs.reserve(lt.coeffs.size() * mt.coeffs.size());
  for (std::size_t i = 0; i < lt.coeffs.size(); ++i)
    for (std::size_t j = 0; j < mt.coeffs.size(); ++j)
      out->append(lt.coeffs[i] * mt.coeffs[j], lt.vars[i], mt.vars[j]);
  auto newlin = std::allocate_shared<LinTerms>(PyAllocator<LinTerms>());
  // A zero constant on one side would only add terms with coefficient 0, so the loop is skipped.
  if (b != 0.0)
    for (std::size_t i = 0; i < lt.coeffs.size(); ++i) newlin->append(b * lt.coeffs[i], lt.vars[i]);
  if (a != 0.0)
    for (std::size_t j = 0; j < mt.coeffs.size(); ++j) newlin->append(a * mt.coeffs[j], mt.vars[j]);
  as_quad(q)->terms = std::move(out);
  // This can free the old linear store, so lt and mt must not be used from here on; a and b were
  // copied earlier for that reason.
  L->terms = std::move(newlin);
  L->constant = a * b;
  PyObject* old = L->cont;
  L->cont = nullptr;
  Py_XDECREF(old);
}

void quad_normalize(PyObject* q) {
  // Merges terms with the same pair of variables and drops zero coefficients. 2*x*y, 4*x*x, 3*y*x
  // becomes 5*x*y, 4*x*x: a merged term stays at the position where its pair first appeared.
  quad_flatten(q);
  PyObject* lin = lin_of(q);
  if (Py_TYPE(lin) == &LinExprType)
    lin_normalize(lin);
  else
    call_method(lin, names::normalize());
  TermsSnapshot t = snapshot(quad_terms(q));
  std::size_t n = t.coeffs.size();
  // The hash depends on the order within the pair, so (x, y) and (y, x) are different keys. The
  // loop below must therefore order each pair before building its key.
  struct PairHash {
    std::size_t operator()(const std::pair<VarKey, VarKey>& p) const noexcept {
      VarKeyHash h;
      return h(p.first) * 1000003u ^ h(p.second);
    }
  };
  struct PairEq {
    bool operator()(const std::pair<VarKey, VarKey>& a, const std::pair<VarKey, VarKey>& b) const {
      return a.first == b.first && a.second == b.second;
    }
  };
  std::unordered_map<std::pair<VarKey, VarKey>, std::size_t, PairHash, PairEq> first;
  first.reserve(n);
  std::vector<double>& coeffs = t.coeffs;
  for (std::size_t k = 0; k < n; ++k) {
    // Pairs are ordered by stored index, so x*y and y*x meet.
    if (var_colno(t.vars1[k].get()) > var_colno(t.vars2[k].get())) std::swap(t.vars1[k], t.vars2[k]);
    auto key = std::pair{var_key(t.vars1[k].get()), var_key(t.vars2[k].get())};
    // The map gives the position of the first term with this pair. A repeat adds its coefficient
    // there and sets its own to zero, which marks it for dropping.
    auto [it, inserted] = first.try_emplace(key, k);
    if (!inserted) {
      coeffs[it->second] += coeffs[k];
      coeffs[k] = 0.0;
    }
  }
  auto out = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
  // Drops merged repeats, sums that cancelled out and terms that were zero from the start.
  for (std::size_t k = 0; k < n; ++k)
    if (coeffs[k] != 0.0) out->append(coeffs[k], t.vars1[k].get(), t.vars2[k].get());
  as_quad(q)->terms = std::move(out);
}

namespace {

void quad_remove(PyObject* q, PyObject* which) {
  // An integer removes the quadratic term at that position; a variable removes every term that
  // contains it, linear ones included. Flattening first makes positions refer to the whole
  // expression.
  quad_flatten(q);
  QuadTerms& t = quad_terms(q);
  if (PyLong_Check(which)) {
    Py_ssize_t i = deletion_index(which, t.size());
    // The pointers are saved and released only after all three erasures. Dropping a reference can
    // run other code, which must find lists of equal length.
    PyObject* v1 = t.vars1[static_cast<std::size_t>(i)];
    PyObject* v2 = t.vars2[static_cast<std::size_t>(i)];
    t.coeffs.erase(t.coeffs.begin() + i);
    t.vars1.erase(t.vars1.begin() + i);
    t.vars2.erase(t.vars2.begin() + i);
    Py_DECREF(v1);
    Py_DECREF(v2);
    return;
  }
  // Any other kind of argument is ignored without an error.
  if (!is_var(which)) return;
  TermsSnapshot snap = snapshot(t);
  auto out = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
  for (std::size_t k = 0; k < snap.coeffs.size(); ++k) {
    // One match is enough: removing x from 4*x*y + 5*z*z + 2*x drops the first term here and the
    // last in lin_remove, leaving 5*z*z.
    if (handles_same(snap.vars1[k].get(), which) || handles_same(snap.vars2[k].get(), which)) continue;
    out->append(snap.coeffs[k], snap.vars1[k].get(), snap.vars2[k].get());
  }
  as_quad(q)->terms = std::move(out);
  lin_remove(lin_of(q), which);
}

void quad_add_terms(PyObject* q, PyObject* coeffs, PyObject* vars, PyObject* vars2) {
  // Without a second variable list the terms are linear. The method is looked up on the object, so
  // a LinExpr subclass can supply its own addTerms.
  if (vars2 == Py_None) {
    Ref m = getattr(lin_of(q), ZSTR("addTerms"));
    call(m.get(), coeffs, vars);
    return;
  }
  // The single-term form: one coefficient and two variables, with no lists involved.
  if (is_var(vars) && is_var(vars2)) {
    double c = to_double(coeffs);
    if (not_finite(c)) raise_invalid("Coefficient is Nan or Inf");
    terms_for_append(q).append(c, vars, vars2);
    return;
  }
  Py_ssize_t n = check_size(PyObject_Size(coeffs));
  Py_ssize_t n1 = check_size(PyObject_Size(vars));
  if (n != n1) raise_invalid("Array lengths don't match");
  Py_ssize_t n2 = check_size(PyObject_Size(vars2));
  if (n != n2) raise_invalid("Array lengths don't match");
  if (n == 0) return;
  // Lists give fixed contents to check and then use. Iterating an object may yield a different
  // count than its reported length, so the sizes are compared again.
  Ref l1 = check(PySequence_List(vars));
  Ref l2 = check(PySequence_List(vars2));
  Ref lc = check(PySequence_List(coeffs));
  if (PyList_GET_SIZE(l1.get()) != n || PyList_GET_SIZE(l2.get()) != n || PyList_GET_SIZE(lc.get()) != n)
    raise_invalid("Array lengths don't match");
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!is_var(PyList_GET_ITEM(l1.get(), i))) raise_invalid("Second argument should be a list of Var");
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!is_var(PyList_GET_ITEM(l2.get(), i))) raise_invalid("Third argument should be a list of Var");
  // All coefficients are converted and tested before the first append, so one bad entry adds none
  // of the terms.
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) values.push_back(to_double(PyList_GET_ITEM(lc.get(), i)));
  for (double v : values)
    if (not_finite(v)) raise_invalid("Coefficient is Nan or Inf");
  // Fetched last because converting the coefficients can run Python code that replaces the store.
  QuadTerms& t = terms_for_append(q);
  for (Py_ssize_t i = 0; i < n; ++i)
    t.append(values[static_cast<std::size_t>(i)], PyList_GET_ITEM(l1.get(), i), PyList_GET_ITEM(l2.get(), i));
}

Ref quad_value(PyObject* q) {
  quad_flatten(q);
  // Starts from the linear part's value and adds coefficient times both variable values: with a
  // linear value of 5, the term 2*x*y at x = 3 and y = 4 gives 5 + 24 = 29.
  Ref base = call_method(lin_of(q), ZSTR("getValue"));
  double value = to_double(base.get());
  // Reading the attribute x can run Python code, so the loop works on a snapshot that such code
  // can't alter.
  TermsSnapshot t = snapshot(quad_terms(q));
  std::size_t n = t.coeffs.size();
  for (std::size_t k = 0; k < n; ++k) {
    Ref x1 = getattr(t.vars1[k].get(), ZSTR("x"));
    Ref x2 = getattr(t.vars2[k].get(), ZSTR("x"));
    value += (t.coeffs[k] * to_double(x1.get())) * to_double(x2.get());
  }
  return from_double(value);
}

// ---------------------------------------------------------------------------
// Text forms

std::string quad_pretty(PyObject* q) {
  if (Py_TYPE(q) == &QuadExprType)
    quad_flatten(q);
  else
    call_method(q, ZSTR("_flatten"));
  PyObject* lin = lin_of(q);
  std::string out;
  if (Py_TYPE(lin) == &LinExprType) {
    out = lin_pretty(lin);
  } else {
    Ref text = call_method(lin, ZSTR("_asprettystring"));
    out = utf8(text.get());
  }
  TermsSnapshot t = snapshot(quad_terms(q));
  // A record without quadratic terms reads just like its linear part, with no empty brackets.
  if (t.coeffs.empty()) return out;
  out += " + [ ";
  for (std::size_t i = 0; i < t.coeffs.size(); ++i) {
    if (i > 0) out += " + ";
    append_coeff_prefix(out, t.coeffs[i]);
    Ref a = var_text(t.vars1[i].get());
    Ref b = var_text(t.vars2[i].get());
    out += utf8(a.get());
    // The same variable twice is written as a square, and the second text is left out.
    if (handles_same(t.vars1[i].get(), t.vars2[i].get())) {
      out += " ^ 2";
    } else {
      out += " * ";
      out += utf8(b.get());
    }
  }
  out += " ]";
  return out;
}

Ref quad_text(PyObject* q) {
  // For a subclass the text comes from its own _asprettystring. The inherited method calls
  // quad_pretty directly, so the two don't call each other in a circle.
  if (Py_TYPE(q) == &QuadExprType) return str(quad_pretty(q));
  return call_method(q, ZSTR("_asprettystring"));
}

// ---------------------------------------------------------------------------
// Operators

bool accepted(PyObject* b) { return is_var(b) || is_linexpr(b) || is_quadexpr(b) || is_scalar(b); }

Ref quad_plus(PyObject* q, PyObject* b) {
  // NotImplemented lets Python try the other operand's method before it raises a TypeError.
  if (!accepted(b)) return not_implemented();
  Ref r = quad_construct(q);
  quad_add(r.get(), b, 1.0, nullptr);
  QuadTerms& t = quad_terms(r.get());
  // A long result is placed behind an empty head. The next addition copies only the short head and
  // shares the chain, so a sum built up in a loop doesn't copy all earlier terms at every step.
  // quad_flatten folds the chain when the terms are needed.
  if (t.size() >= kChainThreshold || lin_terms(lin_of(r.get())).size() >= kChainThreshold) {
    Ref head = quad_new();
    set_cont(head.get(), r.get());
    return head;
  }
  return r;
}

Ref quad_minus(PyObject* q, PyObject* b) {
  if (!accepted(b)) return not_implemented();
  Ref neg = minus_one_times(b);
  // Goes through Python's addition and not quad_plus, so a subclass with its own __add__ has its
  // say.
  return check(PyNumber_Add(q, neg.get()));
}

Ref quad_rminus(PyObject* q, PyObject* other) { return reflected_minus<accepted>(q, other); }

Ref quad_times(PyObject* q, PyObject* b) {
  if (!accepted(b)) return not_implemented();
  // quad_mul flattens and rewrites its argument, so it is given a copy and q keeps its value.
  Ref r = quad_construct(q);
  quad_mul(r.get(), b);
  return r;
}

PyObject* nb_add(PyObject* a, PyObject* b) { return binary_slot<is_quadexpr, quad_plus, quad_plus>(a, b); }
PyObject* nb_subtract(PyObject* a, PyObject* b) {
  return binary_slot<is_quadexpr, quad_minus, quad_rminus>(a, b);
}
PyObject* nb_multiply(PyObject* a, PyObject* b) {
  return binary_slot<is_quadexpr, quad_times, quad_times>(a, b);
}

PyObject* nb_true_divide(PyObject* a, PyObject* b) { return divide_slot<is_quadexpr, quad_times>(a, b); }

PyObject* nb_negative(PyObject* a) { return negative_slot<quad_times>(a); }

PyObject* nb_inplace_add(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref {
    if (!accepted(b)) return not_implemented();
    // Changes a itself, so other names bound to the same record see the sum. Unlike quad_plus, no
    // new head is made. The slot has to return a new reference, which is what borrowing a into a
    // Ref provides.
    quad_add(a, b, 1.0, nullptr);
    return Ref::borrow(a);
  });
}

PyObject* nb_inplace_subtract(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref {
    if (!accepted(b)) return not_implemented();
    quad_add(a, b, -1.0, nullptr);
    return Ref::borrow(a);
  });
}

PyObject* nb_inplace_multiply(PyObject* a, PyObject* b) {
  return guard([&]() -> Ref {
    if (!accepted(b)) return not_implemented();
    quad_mul(a, b);
    return Ref::borrow(a);
  });
}

PyNumberMethods quad_number = [] {
  // In-place division has no entry, so Python falls back to nb_true_divide for it and binds the
  // name to the result.
  PyNumberMethods n{};
  n.nb_add = nb_add;
  n.nb_subtract = nb_subtract;
  n.nb_multiply = nb_multiply;
  n.nb_true_divide = nb_true_divide;
  n.nb_negative = nb_negative;
  n.nb_inplace_add = nb_inplace_add;
  n.nb_inplace_subtract = nb_inplace_subtract;
  n.nb_inplace_multiply = nb_inplace_multiply;
  return n;
}();

int quad_tp_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"expr", nullptr};
  PyObject* expr = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:QuadExpr", const_cast<char**>(keywords), &expr)) return -1;
  return guard_int([&]() {
    // Calling __init__ on a record already in use replaces its linear part, terms and link.
    quad_construct_into(self, expr);
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Pickled state

ReduceMemo quad_memo;

PyObject* quad_reduce(PyObject* self, PyObject*) {
  return guard([&]() -> Ref {
    QuadExprObject* q = as_quad(self);
    QuadTerms* t = q->terms.get();
    Ref lin = Ref::borrow(q->lin != nullptr ? q->lin : Py_None);
    // A missing store or list is saved as None, which is distinct from an empty list and is
    // restored as such by replaced.
    Ref coeffs = (t == nullptr || t->coeffs_none) ? none() : double_list(t->coeffs);
    Ref cont = Ref::borrow(q->cont != nullptr ? q->cont : Py_None);
    Ref vars1 = (t == nullptr || t->vars1_none) ? none() : object_list(t->vars1);
    Ref vars2 = (t == nullptr || t->vars2_none) ? none() : object_list(t->vars2);
    Ref dict = instance_dict(self);
    // The order is fixed: quad_setstate_impl reads these five by position, 0 to 4, and the
    // instance dictionary at 5.
    Ref state = state_tuple({lin.get(), coeffs.get(), cont.get(), vars1.get(), vars2.get()}, dict);
    // Remembers these very list objects, so that a set-state call in the same process can tell
    // that it was handed the lists of this record.
    memo_remember(quad_memo, self, coeffs.get(), vars1.get(), vars2.get());
    bool set_state = dict || q->lin != nullptr || t != nullptr || q->cont != nullptr;
    // The number must be one of those accepted by make_unpickle_QuadExpr, so the two places change
    // together.
    return reduce_value(self, ZSTR("__pyx_unpickle_QuadExpr"), 0x26687d3, set_state, state.get());
  });
}

CoeffVec parse_coeffs(PyObject* list) {
  CoeffVec out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    // Held during the conversion, because Python code run by it could take the item out of the
    // list. The list size is read again on each pass for the same reason.
    Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    out.push_back(to_double(item.get()));
  }
  return out;
}

HandleVec parse_vars(PyObject* list) {
  HandleVec out;
  // All items are checked before any reference is taken, so a refused list leaves no counts
  // raised.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!is_var(item))
      raise_format(PyExc_TypeError, "Expected Var in the variable list, got %.200s", Py_TYPE(item)->tp_name);
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    Py_INCREF(item);
    out.push_back(item);
  }
  return out;
}

// A store with one list replaced and the others kept.
std::shared_ptr<QuadTerms> replaced(const QuadTerms* old, int which, PyObject* item) {
  auto t = std::allocate_shared<QuadTerms>(PyAllocator<QuadTerms>());
  if (old == nullptr) {
    // With no earlier store all three lists start as None, and the code below then fills in one.
    // Restoring a new record takes three calls, for which = 0, 1 and 2.
    t->coeffs_none = t->vars1_none = t->vars2_none = true;
  } else {
    t->coeffs = old->coeffs;
    t->coeffs_none = old->coeffs_none;
    t->vars1 = old->vars1;
    t->vars1_none = old->vars1_none;
    t->vars2 = old->vars2;
    t->vars2_none = old->vars2_none;
    for (PyObject* v : t->vars1) Py_INCREF(v);
    for (PyObject* v : t->vars2) Py_INCREF(v);
  }
  bool none_item = item == Py_None;
  if (which == 0) {
    t->coeffs = none_item ? CoeffVec{} : parse_coeffs(item);
    t->coeffs_none = none_item;
  } else {
    HandleVec& dst = which == 1 ? t->vars1 : t->vars2;
    // Parsed before the old handles are released: if an item is refused, the list in t still
    // matches the references it owns.
    HandleVec fresh = none_item ? HandleVec{} : parse_vars(item);
    for (PyObject* v : dst) Py_DECREF(v);
    dst = std::move(fresh);
    (which == 1 ? t->vars1_none : t->vars2_none) = none_item;
  }
  return t;
}

void quad_setstate_impl(PyObject* self, PyObject* state) {
  if (state == Py_None) raise(PyExc_TypeError, "'NoneType' object is not subscriptable");
  QuadExprObject* q = as_quad(self);
  TakenMemo taken = memo_take(quad_memo);
  auto item = [&](Py_ssize_t i) { return state_item(state, i); };
  auto replace_list = [&](int which, PyObject* list) {
    check_list_item(list);
    std::shared_ptr<QuadTerms> old = q->terms;  // alive while Python code converts the items
    q->terms = replaced(old.get(), which, list);
  };
  // Each item is checked and stored before the next is read, so an error at item 3 leaves items 0
  // to 2 already in place.
  PyObject* lin = item(0);
  check_record_item(lin, is_linexpr, "zemlorpy.LinExpr");
  set_lin(self, lin == Py_None ? nullptr : lin);
  PyObject* coeffs = item(1);
  replace_list(0, coeffs);
  PyObject* cont = item(2);
  check_record_item(cont, is_quadexpr, "zemlorpy.QuadExpr");
  set_cont(self, cont == Py_None ? nullptr : cont);
  PyObject* vars1 = item(3);
  replace_list(1, vars1);
  PyObject* vars2 = item(4);
  replace_list(2, vars2);
  restore_instance_dict(self, state, 5);
  // Compared by identity: the lists match only when the state came straight from quad_reduce in
  // this process, as with copy.copy.
  if (taken.record && coeffs == taken.lists[0].get() && vars1 == taken.lists[1].get() &&
      vars2 == taken.lists[2].get()) {
    const std::shared_ptr<QuadTerms>& src = as_quad(taken.record.get())->terms;
    // The lists may have been edited since they were made, so the contents are compared too. If
    // nothing differs, both records share one store and the second copy is freed.
    if (src && !src->coeffs_none && !src->vars1_none && !src->vars2_none && q->terms->coeffs == src->coeffs &&
        q->terms->vars1 == src->vars1 && q->terms->vars2 == src->vars2)
      q->terms = src;
  }
}

// Passed as a template argument to RecordSlots and the method helpers, which reach everything
// specific to this record type through these names.
struct QuadOps {
  using Object = QuadExprObject;
  static constexpr const char* type_name = "zemlorpy.QuadExpr";
  static constexpr const char* doc = docs::QuadExpr;
  static constexpr const char* repr_format = "<zemlor.QuadExpr: %U>";
  static bool is_record(PyObject* o) { return is_quadexpr(o); }
  static void flatten(PyObject* q) { quad_flatten(q); }
  static QuadTerms& terms(PyObject* q) { return quad_terms(q); }
  static void set_state(PyObject* self, PyObject* state) { quad_setstate_impl(self, state); }
  static Ref text(PyObject* q) { return quad_text(q); }
  static Ref rminus(PyObject* q, PyObject* other) { return quad_rminus(q, other); }
  static Ref times(PyObject* q, PyObject* other) { return quad_times(q, other); }
  static constexpr destructor dealloc = quad_tp_dealloc;
  static constexpr PyNumberMethods* number = &quad_number;
  static constexpr traverseproc traverse = quad_tp_traverse;
  static constexpr inquiry clear = quad_tp_clear;
  static constexpr initproc init = quad_tp_init;
  static constexpr newfunc make = quad_tp_new;
};

// ---------------------------------------------------------------------------
// Python-visible members

PyObject* self_quad(Call& c) { return RecordSlots<QuadOps>::self(c); }

Ref m_asprettystring(Call& c) { return str(quad_pretty(self_quad(c))); }
Ref m_add_constant(Call& c) {
  // No flattening is needed: the constant goes to the head's linear part and is summed with those
  // of the chain when it is folded.
  lin_add_constant(lin_of(self_quad(c)), c[1]);
  return none();
}
Ref m_add_terms(Call& c) {
  quad_add_terms(self_quad(c), c[1], c[2], c[3]);
  return none();
}
Ref m_size(Call& c) {
  PyObject* q = self_quad(c);
  // Folds the chain so that its terms count. Repeated pairs count separately until _normalize
  // merges them.
  quad_flatten(q);
  return from_long(quad_terms(q).size());
}
Ref m_get_lin_expr(Call& c) {
  PyObject* q = self_quad(c);
  quad_flatten(q);
  // Hands out the record's own linear part and not a copy, so changes made to it show up in this
  // expression.
  return Ref::borrow(lin_of(q));
}
Ref m_get_value(Call& c) { return quad_value(self_quad(c)); }
Ref m_copy(Call& c) { return quad_construct(self_quad(c)); }

}  // namespace

void quad_setstate_entry(PyObject* self, PyObject* state) { quad_setstate_impl(self, state); }

ZEMLORPY_TOPIC(quadexpr) {
  import_and_bind("math");
  PyTypeObject* t = &QuadExprType;
  add_type_method(t, {.name = "_asprettystring", .impl = m_asprettystring, .params = {"self"}});
  add_type_method(t, {.name = "_flatten", .impl = self_action<QuadOps, quad_flatten>, .params = {"self"}});
  add_type_method(t,
                  {.name = "_normalize", .impl = self_action<QuadOps, quad_normalize>, .params = {"self"}});
  add_type_method(t, {.name = "add",
                      .impl = add_method<QuadOps, quad_add>,
                      .params = {"self", "expr", "mult"},
                      .defaults = {from_double(1.0)},
                      .doc = docs::QuadExpr_add});
  add_type_method(t, {.name = "addConstant",
                      .impl = m_add_constant,
                      .params = {"self", "constant"},
                      .doc = docs::QuadExpr_addConstant});
  // With the default None for vars2, a call with two arguments adds linear terms.
  add_type_method(t, {.name = "addTerms",
                      .impl = m_add_terms,
                      .params = {"self", "coeffs", "vars", "vars2"},
                      .defaults = {none()},
                      .doc = docs::QuadExpr_addTerms});
  add_type_method(t,
                  {.name = "_mul", .impl = self_action_arg<QuadOps, quad_mul>, .params = {"self", "expr"}});
  add_type_method(t, {.name = "size", .impl = m_size, .params = {"self"}, .doc = docs::QuadExpr_size});
  add_type_method(
      t,
      {.name = "getLinExpr", .impl = m_get_lin_expr, .params = {"self"}, .doc = docs::QuadExpr_getLinExpr});
  add_type_method(t, {.name = "getCoeff",
                      .impl = term_item<QuadOps, &QuadTerms::coeffs, box_double>,
                      .params = {"self", "i"},
                      .doc = docs::QuadExpr_getCoeff});
  add_type_method(t, {.name = "getVar1",
                      .impl = term_item<QuadOps, &QuadTerms::vars1, box_object>,
                      .params = {"self", "i"},
                      .doc = docs::QuadExpr_getVar1});
  add_type_method(t, {.name = "getVar2",
                      .impl = term_item<QuadOps, &QuadTerms::vars2, box_object>,
                      .params = {"self", "i"},
                      .doc = docs::QuadExpr_getVar2});
  add_type_method(
      t, {.name = "getValue", .impl = m_get_value, .params = {"self"}, .doc = docs::QuadExpr_getValue});
  add_type_method(t, {.name = "remove",
                      .impl = self_action_arg<QuadOps, quad_remove>,
                      .params = {"self", "which"},
                      .doc = docs::QuadExpr_remove});
  // Bound to quad_clear_impl and not call_clear, which would look up the method again for a
  // subclass.
  add_type_method(t, {.name = "clear",
                      .impl = self_action<QuadOps, quad_clear_impl>,
                      .params = {"self"},
                      .doc = docs::QuadExpr_clear});
  add_type_method(t, {.name = "copy", .impl = m_copy, .params = {"self"}, .doc = docs::QuadExpr_copy});
}

}  // namespace zemlorpy::expr

namespace zemlorpy {

// There are two entries and no closing null entry, so code walking the array must stop at two.
PyMethodDef QuadExpr_pickling[2] = {
    {"__reduce__", expr::quad_reduce, METH_NOARGS, nullptr},
    {"__setstate__", expr::RecordSlots<expr::QuadOps>::setstate, METH_O, nullptr}};

PyTypeObject QuadExprType = expr::RecordSlots<expr::QuadOps>::type();

Ref make_unpickle_QuadExpr() {
  // The first number is the one quad_reduce writes. The field names in the message are in the
  // order of the state tuple.
  return expr::make_unpickle_function(
      "__pyx_unpickle_QuadExpr", &QuadExprType, {0x26687d3, 0x11b4970, 0xe61e4af},
      "Incompatible checksums (0x%x vs (0x26687d3, 0x11b4970, 0xe61e4af) = (_QuadExpr__linexpr, _coeffs, "
      "_continue, _vars1, _vars2))",
      expr::quad_setstate_entry);
}

}  // namespace zemlorpy
