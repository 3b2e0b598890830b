// The rows of a compressed-row matrix over a list of columns, as the
// library's block call reads them: the arrays coerced to the types it
// takes, typed views of them held for one call, and the checks and the
// canonical-form test run over them before the first row is sent. SciPy
// does not guarantee the positions it stores, so every one is checked.
#pragma once

#include "runtime/py.h"

#include <cstdint>
#include <vector>

namespace zemlorpy::matrix {

// numpy.require(value, dtype, requirements=["C"]).
Ref require_c_array(PyObject* np, PyObject* value, PyObject* dtype);
// The element code of a buffer's format without its byte-order mark when
// that mark names this machine's order ("d" for native float64); a format
// of another order keeps its mark and so matches no plain code.
const char* element_code(const Py_buffer& view);
// numpy.issubdtype(arr.dtype, numpy.integer), told from the buffer of a
// plain ndarray without calling into NumPy's Python code.
bool integer_array(PyObject* np, PyObject* arr);
// arr.dtype == numpy.float64, told the same way.
bool float64_array(PyObject* np, PyObject* arr);
// Refuses an array of more or fewer than one dimension.
void require_one_dim(PyObject* arr);
// A one-dimensional sparse index array as 32-bit integers, refused when a
// value does not fit: nothing is narrowed silently.
Ref index_array_int32(PyObject* np, PyObject* arr);

// Typed views of a block of rows: `beg` holds rows + 1 starts into `ind`
// and `val`; `ind` holds positions into `cols`, the column numbers.
struct CsrView {
  int rows = 0;
  const std::int32_t* beg = nullptr;
  const std::int32_t* ind = nullptr;
  const double* val = nullptr;
  Py_ssize_t nnz_ind = 0;
  Py_ssize_t nnz_val = 0;
  const std::int32_t* cols = nullptr;
  Py_ssize_t ncols = 0;
};

// Refuses row starts of the wrong count, decreasing starts (naming the
// first such row) and starts outside the position and value arrays.
void check_row_starts(const CsrView& a, Py_ssize_t beg_count);

// Whether the positions strictly increase within every row (the canonical
// form); refuses a position outside the column list. Run after
// check_row_starts.
bool csr_canonical(const CsrView& a);

bool strictly_increasing(const std::int32_t* v, Py_ssize_t n);

// The columns that `nnz` stored positions name, ascending and each once,
// put in `out` when they are few beside the `ncols` columns (a row or a few
// rows of a long variable vector), so that a block of rows can be sent over
// those columns alone and cost what its terms cost. False otherwise, and
// when a position lies outside [0, ncols) (the block's own checks then
// refuse it).
bool few_used_columns(const std::int32_t* ind, Py_ssize_t nnz, Py_ssize_t ncols,
                      std::vector<std::int32_t>& out);

// A new one-dimensional MVar over the variables of x at the given
// positions; empty when x is not exactly of the module's MVar class (a
// subclass may read its variables its own way).
Ref mvar_at(PyObject* np, PyObject* x, const std::vector<std::int32_t>& positions);

}  // namespace zemlorpy::matrix
