// Column: coefficient and constraint pairs from which a variable is made
// column-wise. Its two lists are ordinary instance attributes.
#include "docs/expr_docs.h"
#include "expr_impl.h"
#include "runtime/classbuilder.h"
#include "runtime/compat.h"
#include "runtime/module.h"

namespace zemlorpy::expr {

namespace {

Ref coeffs_of(PyObject* self) { return getattr(self, ZSTR("_coeffs")); }
Ref constrs_of(PyObject* self) { return getattr(self, ZSTR("_constrs")); }

// Rebinds both attributes to the given lists instead of changing the old ones, so a list fetched
// earlier keeps its contents.
void set_lists(PyObject* self, PyObject* coeffs, PyObject* constrs) {
  setattr(self, ZSTR("_coeffs"), coeffs);
  setattr(self, ZSTR("_constrs"), constrs);
}

Ref float_list(PyObject* iterable) {
  Ref out = check(PyList_New(0));
  Ref it = check(PyObject_GetIter(iterable));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    Ref f = check(PyNumber_Float(item.get()));
    check_rc(PyList_Append(out.get(), f.get()));
  }
  // PyIter_Next returns null both at the end and on an error, so only the pending exception tells
  // a finished list from a broken one.
  if (PyErr_Occurred()) throw PyErrorSet{};
  return out;
}

// An empty iterable passes, which lets two empty lists through pair_values.
bool all_constrs(PyObject* iterable) {
  Ref it = check(PyObject_GetIter(iterable));
  while (Ref item = Ref::steal(PyIter_Next(it.get())))
    if (!is_constr(item.get())) return false;
  if (PyErr_Occurred()) throw PyErrorSet{};
  return true;
}

void extend(PyObject* list, PyObject* iterable) { check_rc(compat::list_extend(list, iterable)); }

// Converts the coefficient before touching either list, so a value that float() refuses leaves the
// pairs as they were.
void append_single(PyObject* self, PyObject* coeff, PyObject* constr) {
  Ref f = check(PyNumber_Float(coeff));
  Ref coeffs = coeffs_of(self);
  Ref constrs = constrs_of(self);
  check_rc(PyList_Append(coeffs.get(), f.get()));
  check_rc(PyList_Append(constrs.get(), constr));
}

Ref type_text(PyObject* obj) { return check(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(obj)))); }

// The coefficients of two iterables of pairs, as floats, once both are
// equally long and the second holds constraints only.
Ref pair_values(PyObject* coeffs, PyObject* constrs, const char* not_constrs) {
  // Asking for the size first refuses a generator, which has none. The iterables must also stand
  // repeated walks: all_constrs goes through the constraints once and the caller's extend goes
  // through them again.
  Py_ssize_t n1 = check_size(PyObject_Size(coeffs));
  Py_ssize_t n2 = check_size(PyObject_Size(constrs));
  if (n1 != n2) raise_invalid("Array lengths don't match");
  if (!all_constrs(constrs)) raise_invalid(not_constrs);
  return float_list(coeffs);
}

Ref col_init(Call& c) {
  PyObject* self = c[0];
  PyObject* coeffs = c[1];
  PyObject* constrs = c[2];
  Ref a = check(PyList_New(0));
  Ref b = check(PyList_New(0));
  // The empty lists are installed before the arguments are examined, so an __init__ run again
  // drops the old pairs even when it then raises. The extends below fill these same two lists
  // through a and b.
  set_lists(self, a.get(), b.get());
  if (coeffs == Py_None && constrs == Py_None) return none();
  if (is_iterable(coeffs) && is_iterable(constrs)) {
    // Checks and converts everything before the first extend, so a bad entry cannot leave
    // coefficients without their constraints.
    Ref values = pair_values(coeffs, constrs, "Only linear constraints allowed");
    extend(a.get(), values.get());
    extend(b.get(), constrs);
    return none();
  }
  if (is_constr(constrs)) {
    append_single(self, coeffs, constrs);
    return none();
  }
  Ref t1 = type_text(coeffs);
  Ref t2 = type_text(constrs);
  Ref text = check(PyUnicode_FromFormat("No constructor available for Column(%U, %U)", t1.get(), t2.get()));
  raise_invalid(text.get());
}

// Joins the pieces at the end. Each pair adds a blank after its name too, so 3.0 on a constraint
// named c0 gives "<zemlor.Column: 3.0 c0 >". The names are read through getAttr, whose errors pass
// to the caller.
Ref col_repr(Call& c) {
  PyObject* self = c[0];
  Ref coeffs = coeffs_of(self);
  Ref constrs = constrs_of(self);
  Ref pieces = check(PyList_New(0));
  Ref prefix = str("<zemlor.Column: ");
  check_rc(PyList_Append(pieces.get(), prefix.get()));
  Ref blank = str(" ");
  Py_ssize_t n = check_size(PyObject_Size(coeffs.get()));
  for (Py_ssize_t k = 0; k < n; ++k) {
    Ref coeff = check(PySequence_GetItem(coeffs.get(), k));
    Ref coeff_text = check(PyObject_Str(coeff.get()));
    Ref constr = check(PySequence_GetItem(constrs.get(), k));
    Ref name_attr = str("ConstrName");
    Ref name = call_method(constr.get(), ZSTR("getAttr"), name_attr.get());
    Ref name_text = check(PyObject_Str(name.get()));
    for (PyObject* p : {coeff_text.get(), blank.get(), name_text.get(), blank.get()})
      check_rc(PyList_Append(pieces.get(), p));
  }
  Ref close = str(">");
  check_rc(PyList_Append(pieces.get(), close.get()));
  Ref empty = str("");
  return check(PyUnicode_Join(empty.get(), pieces.get()));
}

// Merges repeated constraints into their first position, then drops zero coefficients, keeping the
// order of first appearance. For constraints c, d, c, d with 1.0, 2.0, 3.0, -2.0, the first pass
// leaves 4.0, 0.0, 0, 0 and the second keeps only c with 4.0.
Ref col_normalize(Call& c) {
  PyObject* self = c[0];
  Ref coeffs = coeffs_of(self);
  Ref constrs = constrs_of(self);
  if (!PyList_Check(coeffs.get()) || !PyList_Check(constrs.get()))
    raise(PyExc_TypeError, "Column lists must be lists");
  Py_ssize_t n = PyList_GET_SIZE(coeffs.get());
  if (PyList_GET_SIZE(constrs.get()) != n)
    raise(PyExc_ValueError, "Column coefficient and constraint lists differ in length");
  // Keyed by the handle object: constraint handles compare by identity.
  Ref first = check(PyDict_New());
  Ref zero = from_long(0);
  // User code runs below (coefficient addition and comparison) and may
  // change the lists, so every item is taken with a bounds check and held.
  auto item = [](PyObject* list, Py_ssize_t i) { return check(PySequence_GetItem(list, i)); };
  for (Py_ssize_t k = 0; k < n; ++k) {
    Ref constr = item(constrs.get(), k);
    Ref key = check(PyLong_FromVoidPtr(constr.get()));
    // The result is borrowed, and null without a pending exception means that this constraint
    // appears for the first time, so its position is recorded and its coefficient stays in place.
    PyObject* j = PyDict_GetItemWithError(first.get(), key.get());
    if (j == nullptr) {
      if (PyErr_Occurred()) throw PyErrorSet{};
      Ref pos = from_long(k);
      check_rc(PyDict_SetItem(first.get(), key.get(), pos.get()));
      continue;
    }
    Py_ssize_t jj = PyLong_AsSsize_t(j);
    Ref a = item(coeffs.get(), jj);
    Ref b = item(coeffs.get(), k);
    Ref sum = check(PyNumber_Add(a.get(), b.get()));
    // PyList_SetItem takes over the reference it is given, even when it fails, hence release()
    // here and the new reference to zero below. It also checks the index, so a list shortened by
    // the addition raises IndexError.
    check_rc(PyList_SetItem(coeffs.get(), jj, sum.release()));
    // The amount now counts at position jj, and leaving it here as well would add it twice. The
    // zero makes the second pass skip this pair.
    check_rc(PyList_SetItem(coeffs.get(), k, Py_NewRef(zero.get())));
  }
  Ref new_constrs = check(PyList_New(0));
  Ref new_coeffs = check(PyList_New(0));
  for (Py_ssize_t k = 0; k < n; ++k) {
    Ref coeff = item(coeffs.get(), k);
    // Tests the merged value, so terms that cancel go as well as coefficients that were zero from
    // the start. A NaN differs from zero and is kept.
    if (check_rc(PyObject_RichCompareBool(coeff.get(), zero.get(), Py_NE)) == 1) {
      Ref constr = item(constrs.get(), k);
      check_rc(PyList_Append(new_constrs.get(), constr.get()));
      check_rc(PyList_Append(new_coeffs.get(), coeff.get()));
    }
  }
  setattr(self, ZSTR("_constrs"), new_constrs.get());
  setattr(self, ZSTR("_coeffs"), new_coeffs.get());
  return none();
}

Ref col_add_terms(Call& c) {
  PyObject* self = c[0];
  PyObject* coeffs = c[1];
  PyObject* constrs = c[2];
  // A single constraint takes a single coefficient: a list in its place fails in the float
  // conversion of append_single.
  if (is_constr(constrs)) {
    append_single(self, coeffs, constrs);
    return none();
  }
  if (is_iterable(coeffs) && is_iterable(constrs)) {
    // The column's own lists are fetched and extended only once the whole input has passed, so a
    // refused call adds nothing.
    Ref values = pair_values(coeffs, constrs, "Second argument should be a list of Constr");
    Ref own_coeffs = coeffs_of(self);
    Ref own_constrs = constrs_of(self);
    extend(own_coeffs.get(), values.get());
    extend(own_constrs.get(), constrs);
    return none();
  }
  Ref t = type_text(constrs);
  Ref text = check(PyUnicode_FromFormat("Unsupported data type (%U) for constraint argument", t.get()));
  raise_invalid(text.get());
}

// Counts pairs as stored: a constraint added twice counts twice until _normalize merges it.
Ref col_size(Call& c) {
  Ref coeffs = coeffs_of(c[0]);
  return from_long(check_size(PyObject_Size(coeffs.get())));
}

// The list itself interprets the index, so -1 gives the last coefficient and an index out of range
// raises IndexError.
Ref col_get_coeff(Call& c) {
  Ref coeffs = coeffs_of(c[0]);
  return check(PyObject_GetItem(coeffs.get(), c[1]));
}

Ref col_get_constr(Call& c) {
  Ref constrs = constrs_of(c[0]);
  return check(PyObject_GetItem(constrs.get(), c[1]));
}

// An integer removes the pair at that position, and a constraint removes every pair that holds it.
// Anything else is ignored without an error.
Ref col_remove(Call& c) {
  PyObject* self = c[0];
  PyObject* which = c[1];
  if (PyLong_Check(which)) {
    Ref constrs = constrs_of(self);
    Ref coeffs = coeffs_of(self);
    // An index out of range raises here, before the coefficients are touched, so the two lists
    // stay in step.
    check_rc(PyObject_DelItem(constrs.get(), which));
    check_rc(PyObject_DelItem(coeffs.get(), which));
    return none();
  }
  if (!is_constr(which)) return none();
  Ref constrs = constrs_of(self);
  Ref coeffs = coeffs_of(self);
  Ref kept_coeffs = check(PyList_New(0));
  Ref kept_constrs = check(PyList_New(0));
  Py_ssize_t n = check_size(PyObject_Size(constrs.get()));
  for (Py_ssize_t k = 0; k < n; ++k) {
    Ref constr = check(PySequence_GetItem(constrs.get(), k));
    if (check_rc(PyObject_RichCompareBool(constr.get(), which, Py_NE)) != 1) continue;
    Ref coeff = check(PySequence_GetItem(coeffs.get(), k));
    check_rc(PyList_Append(kept_coeffs.get(), coeff.get()));
    check_rc(PyList_Append(kept_constrs.get(), constr.get()));
  }
  // The kept pairs replace the old lists only after the whole walk, so an error on the way leaves
  // the column unchanged.
  set_lists(self, kept_coeffs.get(), kept_constrs.get());
  return none();
}

// Installs fresh lists instead of emptying the present ones, so code that still holds an old list
// keeps its pairs.
Ref col_clear(Call& c) {
  Ref a = check(PyList_New(0));
  Ref b = check(PyList_New(0));
  set_lists(c[0], a.get(), b.get());
  return none();
}

// Goes through the constructor, which copies the pairs into lists of its own: later changes to
// either column's lists do not reach the other, while the constraint handles are shared. Lists of
// unequal length are refused there.
Ref col_copy(Call& c) {
  Ref cls = global("Column");
  Ref coeffs = coeffs_of(c[0]);
  Ref constrs = constrs_of(c[0]);
  return call(cls.get(), coeffs.get(), constrs.get());
}

}  // namespace

ZEMLORPY_TOPIC(column) {
  ClassBuilder cls("Column", {}, docs::Column);
  // With both defaults left as None, col_init makes an empty column.
  cls.method({.name = "__init__",
              .impl = col_init,
              .params = {"self", "coeffs", "constrs"},
              .defaults = {none(), none()}});
  cls.method({.name = "__repr__", .impl = col_repr, .params = {"self"}});
  cls.method({.name = "_normalize", .impl = col_normalize, .params = {"self"}});
  cls.method({.name = "addTerms",
              .impl = col_add_terms,
              .params = {"self", "coeffs", "constrs"},
              .doc = docs::Column_addTerms});
  cls.method({.name = "size", .impl = col_size, .params = {"self"}, .doc = docs::Column_size});
  cls.method(
      {.name = "getCoeff", .impl = col_get_coeff, .params = {"self", "i"}, .doc = docs::Column_getCoeff});
  cls.method(
      {.name = "getConstr", .impl = col_get_constr, .params = {"self", "i"}, .doc = docs::Column_getConstr});
  cls.method({.name = "remove", .impl = col_remove, .params = {"self", "which"}, .doc = docs::Column_remove});
  cls.method({.name = "clear", .impl = col_clear, .params = {"self"}, .doc = docs::Column_clear});
  cls.method({.name = "copy", .impl = col_copy, .params = {"self"}, .doc = docs::Column_copy});
  cls.build();
}

}  // namespace zemlorpy::expr
