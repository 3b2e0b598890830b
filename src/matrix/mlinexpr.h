// What MVar takes from MLinExpr: its operators turn the variable into an
// expression and apply the expression's own rules.
#pragma once

#include "runtime/py.h"

namespace zemlorpy::matrix {

Ref mvar_toexpr(PyObject* self);
Ref mvar_add(PyObject* self, PyObject* other);
Ref mvar_radd(PyObject* self, PyObject* other);
Ref mvar_sub(PyObject* self, PyObject* other);
Ref mvar_rsub(PyObject* self, PyObject* other);
Ref mvar_neg(PyObject* self);
Ref mvar_mul(PyObject* self, PyObject* other);
Ref mvar_rmul(PyObject* self, PyObject* other);
Ref mvar_pow(PyObject* self, PyObject* other);
Ref mvar_truediv(PyObject* self, PyObject* other);
Ref mvar_matmul(PyObject* self, PyObject* other);
Ref mvar_rmatmul(PyObject* self, PyObject* other);
Ref mvar_sum(PyObject* self, PyObject* axis);
// Data given per column laid out in the variable's shape.
Ref mvar_indexed_data(PyObject* self, PyObject* a, PyObject* dtype);
// TempConstr(self, sense, rhs).
Ref mvar_compare(PyObject* self, const char* sense, PyObject* rhs);

}  // namespace zemlorpy::matrix
