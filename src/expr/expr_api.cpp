// The C++ interface of expr.h over the records and handles.
#include "expr.h"

#include "expr_handles.h"
#include "expr_impl.h"
#include "names.h"

namespace zemlorpy {

// Gives other topics plain functions over the handles and expression records, many of them thin
// calls into the expr namespace. Arrays go in through make_linexpr and make_quadexpr, whose new
// records hold their own references to the variables. They come out through the read and view
// functions, which fold a record's chain first and then hand out borrowed variables. Python errors
// normally leave as a C++ exception; plain_var_number instead answers false when the index does
// not convert.
bool is_var(PyObject* obj) { return expr::is_var(obj); }
bool is_constr(PyObject* obj) { return expr::is_constr(obj); }
bool is_linexpr(PyObject* obj) { return expr::is_linexpr(obj); }
bool is_quadexpr(PyObject* obj) { return expr::is_quadexpr(obj); }
bool is_tempconstr(PyObject* obj) { return expr::is_instance(obj, expr::tempconstr_class); }
bool is_genexpr(PyObject* obj) { return expr::is_instance(obj, expr::genexpr_class); }
bool is_scalar(PyObject* obj) { return expr::is_scalar(obj); }

long long handle_index(PyObject* handle) { return expr::decode_index(expr::var_colno(handle)); }

PyObject* handle_model(PyObject* handle) { return expr::handle_field(handle, names::cmodel()).release(); }

// Number is written only on success, so a caller can fall back to the general path after false.
// The class is compared exactly, since a subclass could intercept the field reads.
bool plain_var_number(PyObject* var, PyObject* capsule, long long& number) {
  if (expr::var_class == nullptr || reinterpret_cast<PyObject*>(Py_TYPE(var)) != expr::var_class)
    return false;
  if (expr::type_defines(expr::var_class, names::cmodel()) ||
      expr::type_defines(expr::var_class, names::colno()))
    return false;
  Ref model = generic_getattr_opt(var, names::cmodel());
  // Identity with the capsule proves that the variable belongs to the caller's model; a detached
  // handle holds None here and fails the test.
  if (model.get() != capsule) return false;
  Ref index = generic_getattr_opt(var, names::colno());
  if (!index || !PyLong_CheckExact(index.get())) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // A stored -1 is a legal value, so it counts as a failure only when an error is also pending.
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  number = expr::decode_index(v);
  return true;
}

// Creates the object through the base object constructor, so the class's own __init__ does not
// run, and then sets the two fields with the generic setter, which bypasses a __setattr__ of the
// class.
Ref make_handle(int kind, PyObject* cmodel, long long index) {
  struct Entry {
    PyObject* cls;
    PyObject* field;
  };
  // The order must follow the kind codes, as the row is picked by kind - 1: kind 2 takes row 1,
  // constr_class with the rowno field.
  const Entry table[] = {{expr::var_class, names::colno()},
                         {expr::constr_class, names::rowno()},
                         {expr::sos_class, names::sosno()},
                         {expr::qconstr_class, names::qconstrno()},
                         {expr::genconstr_class, names::genconstrno()}};
  if (kind < 1 || kind > 5 || table[kind - 1].cls == nullptr)
    raise_format(PyExc_SystemError, "no handle class for kind %d", kind);
  const Entry& e = table[kind - 1];
  static PyObject* const no_args = PyTuple_New(0);
  Ref h = check(PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject*>(e.cls), no_args, nullptr));
  Ref i = from_long(index);
  check_rc(PyObject_GenericSetAttr(h.get(), names::cmodel(), cmodel));
  check_rc(PyObject_GenericSetAttr(h.get(), e.field, i.get()));
  return h;
}

Ref make_linexpr(double constant, const double* coeffs, PyObject* const* vars, std::size_t n) {
  Ref e = expr::lin_new();
  auto* r = expr::as_lin(e.get());
  r->constant = constant;
  r->terms->coeffs.assign(coeffs, coeffs + n);
  // Room is reserved before the loop so that push_back cannot fail between taking a reference and
  // storing it.
  r->terms->vars.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Py_INCREF(vars[i]);
    r->terms->vars.push_back(vars[i]);
  }
  return e;
}

void linexpr_reserve(PyObject* e, std::size_t n) {
  expr::LinTerms& t = *expr::as_lin(e)->terms;
  t.coeffs.reserve(t.coeffs.size() + n);
  t.vars.reserve(t.vars.size() + n);
}

// Growth at least doubles the room: an empty record gets space for 8 terms, and a full one of 8
// terms gets space for 16, so long sums are not copied at each term.
void linexpr_push(PyObject* e, double c, PyObject* var) {
  expr::LinTerms& t = *expr::as_lin(e)->terms;
  // Both arrays have room before either grows: a failure changes nothing.
  if (t.coeffs.size() == t.coeffs.capacity() || t.vars.size() == t.vars.capacity())
    linexpr_reserve(e, t.coeffs.size() < 8 ? 8 : t.coeffs.size());
  t.append(c, var);
}

Ref make_quadexpr(const double* coeffs, PyObject* const* vars1, PyObject* const* vars2, std::size_t n) {
  Ref q = expr::quad_new();
  expr::QuadTerms& t = *expr::as_quad(q.get())->terms;
  for (std::size_t i = 0; i < n; ++i) t.append(coeffs[i], vars1[i], vars2[i]);
  return q;
}

Ref make_tempconstr(PyObject* lhs, PyObject* sense, PyObject* rhs) {
  return expr::make_tempconstr(lhs, sense, rhs);
}

// Folding must come first, because older terms of the sum may still sit in the cont chain, which
// lin_terms does not look at.
void read_linexpr(PyObject* e, LinearTerms& out) {
  expr::lin_flatten(e);
  expr::LinTerms& t = expr::lin_terms(e);
  out.constant = expr::as_lin(e)->constant;
  out.coeffs.assign(t.coeffs.begin(), t.coeffs.end());
  out.vars.assign(t.vars.begin(), t.vars.end());
}

LinearView view_linexpr(PyObject* e) {
  expr::lin_flatten(e);
  const expr::LinTerms& t = expr::lin_terms(e);
  // The values follow the field order of LinearView. The pointers refer to the vectors' own
  // storage, so an append that reallocates leaves them dangling.
  return {expr::as_lin(e)->constant, t.coeffs.size(), t.coeffs.data(), t.vars.data()};
}

void read_quadexpr(PyObject* q, QuadraticTerms& out) {
  expr::quad_flatten(q);
  expr::QuadTerms& t = expr::quad_terms(q);
  PyObject* lin = expr::as_quad(q)->lin;
  // Checked before out is touched; a restored or unconstructed record can lack its linear part.
  if (lin == nullptr) raise(PyExc_TypeError, "QuadExpr has no linear part");
  read_linexpr(lin, out.linear);
  out.coeffs.assign(t.coeffs.begin(), t.coeffs.end());
  out.vars1.assign(t.vars1.begin(), t.vars1.end());
  out.vars2.assign(t.vars2.begin(), t.vars2.end());
}

// Keeps the order and the duplicates of vars, so out[i] belongs to vars[i].
std::vector<long long> column_indexes(const std::vector<PyObject*>& vars) {
  std::vector<long long> out;
  out.reserve(vars.size());
  for (PyObject* v : vars) out.push_back(expr::decode_index(expr::var_colno(v)));
  return out;
}

void normalize_expression(PyObject* e) {
  if (expr::is_quadexpr(e))
    expr::quad_normalize(e);
  else if (expr::is_linexpr(e))
    expr::lin_normalize(e);
  else
    raise(PyExc_TypeError, "expected a LinExpr or QuadExpr");
}

// Both vectors are cleared before filling, so after an error they may hold only part of the
// column.
void read_column(PyObject* column, std::vector<double>& coeffs, std::vector<PyObject*>& constrs) {
  Ref c = getattr(column, names::coeffs());
  Ref k = getattr(column, names::constrs());
  if (!PyList_Check(c.get()) || !PyList_Check(k.get()))
    raise(PyExc_TypeError, "Column._coeffs and Column._constrs must be lists");
  Py_ssize_t n = PyList_GET_SIZE(c.get());
  if (PyList_GET_SIZE(k.get()) != n)
    raise(PyExc_ValueError, "Column coefficient and constraint lists differ in length");
  coeffs.clear();
  constrs.clear();
  // Coefficients first: their float conversion may run Python code, and
  // the handles are borrowed only after it has run.
  for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(c.get()); ++i) {
    // An own reference keeps the item alive even if its float conversion removes it from the list.
    Ref item = Ref::borrow(PyList_GET_ITEM(c.get(), i));
    coeffs.push_back(expr::to_double(item.get()));
  }
  // The loop stops early when the list shrinks, so a shortfall from n shows up here instead of as
  // a read past the end.
  if (static_cast<Py_ssize_t>(coeffs.size()) != n)
    raise(PyExc_ValueError, "Column coefficient list changed while it was read");
  if (PyList_GET_SIZE(k.get()) != n)
    raise(PyExc_ValueError, "Column constraint list changed while it was read");
  // Only type tests run in this loop, no Python conversion, so the length checked above stays true
  // to its end.
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* constr = PyList_GET_ITEM(k.get(), i);
    if (!expr::is_constr(constr)) raise_format(PyExc_TypeError, "Column term %zd is not a Constr", i);
    constrs.push_back(constr);
  }
}

}  // namespace zemlorpy
