// What other topics use of the handles and scalar expressions: kind tests,
// building a LinExpr from arrays, and reading an expression's terms as the
// index and value arrays that the library takes.
#pragma once

#include "runtime/py.h"

#include <cstddef>
#include <vector>

namespace zemlorpy {

// Instance tests (subclasses included). False until the class exists.
bool is_var(PyObject* obj);
bool is_constr(PyObject* obj);
bool is_linexpr(PyObject* obj);
bool is_quadexpr(PyObject* obj);
bool is_tempconstr(PyObject* obj);
bool is_genexpr(PyObject* obj);

// The module's scalar test (_isscalar): the float conversion succeeds.
bool is_scalar(PyObject* obj);

// A handle's decoded index (__cindex__) and its model capsule (borrowed
// from the handle; None once detached). Read from the instance dict.
long long handle_index(PyObject* handle);
PyObject* handle_model(PyObject* handle);  // new reference
// The decoded number of a variable read without running any Python code:
// true only for a handle of the class Var itself (no descriptor on the
// class for its fields) holding `capsule` and an exact int index.
bool plain_var_number(PyObject* var, PyObject* capsule, long long& number);

// A new handle of the exact class, as Var(cmodel, index) would make it
// (without the call's argument parsing). kind is the _typeenum code:
// 1 Var, 2 Constr, 3 SOS, 4 QConstr, 5 GenConstr.
Ref make_handle(int kind, PyObject* cmodel, long long index);

// A new exact LinExpr: constant + sum coeffs[i] * vars[i], terms in order.
Ref make_linexpr(double constant, const double* coeffs, PyObject* const* vars, std::size_t n);
// Room for n more terms in a LinExpr that only the caller holds (one just
// made by make_linexpr), and one more term c * var appended to it, so that
// a sum is built in the record itself instead of copied into it.
void linexpr_reserve(PyObject* e, std::size_t n);
void linexpr_push(PyObject* e, double c, PyObject* var);
// A new exact QuadExpr with an empty linear part plus the given terms.
Ref make_quadexpr(const double* coeffs, PyObject* const* vars1, PyObject* const* vars2, std::size_t n);
// TempConstr(lhs, sense, rhs) with the constructor's rules.
Ref make_tempconstr(PyObject* lhs, PyObject* sense, PyObject* rhs);

// The terms of an expression, after folding its chain (the record is
// flattened in place). The variables are borrowed from the record: use
// them before the record changes.
struct LinearTerms {
  double constant = 0.0;
  std::vector<double> coeffs;
  std::vector<PyObject*> vars;
};
struct QuadraticTerms {
  LinearTerms linear;
  std::vector<double> coeffs;
  std::vector<PyObject*> vars1;
  std::vector<PyObject*> vars2;
};
void read_linexpr(PyObject* e, LinearTerms& out);
// The same terms without a copy: views of the record's own arrays, valid
// until the record changes (any Python code may change it).
struct LinearView {
  double constant = 0.0;
  std::size_t size = 0;
  const double* coeffs = nullptr;
  PyObject* const* vars = nullptr;
};
LinearView view_linexpr(PyObject* e);
void read_quadexpr(PyObject* q, QuadraticTerms& out);

// Column indexes (decoded __cindex__) of a list of variables; a negative
// value marks a variable without a live number.
std::vector<long long> column_indexes(const std::vector<PyObject*>& vars);

// _normalize of either record: merge duplicate terms, drop zeros.
void normalize_expression(PyObject* e);

// The terms of a Column (call its _normalize first where the builder wants
// merged terms). Its two attributes may have been reassigned: they must be
// lists of equal length holding numbers and Constr handles, else TypeError
// or ValueError. The handles are borrowed from the column's list.
void read_column(PyObject* column, std::vector<double>& coeffs, std::vector<PyObject*>& constrs);

}  // namespace zemlorpy
