// SciPy sparse matrices of the small parts that one row of a matrix
// expression makes (x @ Q, a row of A copied, Q as COO), made from arrays
// built here without the checks of SciPy's constructors: each checked
// construction costs tens of microseconds, several times what the row's
// own numbers cost. The matrices are the same objects the constructors
// make (the same class and the same fields); where SciPy lays its matrices
// out otherwise, or a matrix is not the plain float64 form these read,
// every helper answers an empty Ref and the caller takes the checked road.
#pragma once

#include "runtime/py.h"

namespace zemlorpy::matrix {

// A copy of A, an exact csr_matrix of float64 values with int32 or int64
// indices, as csr_matrix(A, dtype=float64, copy=True) makes it.
Ref csr_copy_fast(PyObject* np, PyObject* sp, PyObject* A);

// A.T of such an A as a csr_matrix with sorted indices, new arrays: what
// csr_matrix(A.T, dtype=float64, copy=True) then sort_indices() give.
Ref csr_transpose_fast(PyObject* np, PyObject* sp, PyObject* A);

// coo_matrix(A, copy=True) of such an A: its entries in row order.
Ref coo_of_csr_fast(PyObject* np, PyObject* sp, PyObject* A);

// csr_matrix(a, dtype=float64) of a two-dimensional C-ordered float64
// ndarray a: its nonzero values in row order.
Ref csr_of_dense_fast(PyObject* np, PyObject* sp, PyObject* a);

// Q itself when it is an exact coo_matrix of float64 values at 32- or
// 64-bit integer positions: what
// coo_matrix(Q, dtype=float64, copy=False) would read, for a caller that
// only reads its entries (and checks their positions itself).
Ref coo_as_is(PyObject* sp, PyObject* Q);

}  // namespace zemlorpy::matrix
