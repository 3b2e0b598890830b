// What the source files of MLinExpr share: the readers of the two forms,
// the NumPy and SciPy helpers, and the member bodies that mlinexpr.cpp
// registers in the class's order while other files define them.
#pragma once

#include "runtime/function.h"
#include "runtime/py.h"

namespace zemlorpy::matrix::mle {

Ref sparse();
Ref np_fn(PyObject* np, const char* name);
Ref mle_class();
bool is_sparse(PyObject* o);
Ref field(PyObject* self, const char* name);
bool compact(PyObject* self);
// The part list of a compact expression, each part checked to be a pair
// (csr_matrix, one-dimensional MVar) of matching extents.
Ref checked_parts(PyObject* self);
bool keep_compact(PyObject* cls_or_self);
Ref shape_of(PyObject* self);
Py_ssize_t size_of(PyObject* self);
bool allows_compact(PyObject* shape);
void require(bool ok);
Ref new_compact(PyObject* cls, PyObject* parts, PyObject* b);
Ref new_full(PyObject* cls, PyObject* learr);
Ref as_object_array(PyObject* np, PyObject* value);
Ref float_array(PyObject* np, PyObject* value);
Ref csr(PyObject* sp, PyObject* np, PyObject* a);
Ref make_part(PyObject* A, PyObject* x);
// Makes every part's matrix (item `slot` of each part in the list named
// list_name) this expression's own, copying the shared ones, before a write
// into its arrays.
void own_part_matrices(PyObject* self, PyObject* list_name, Py_ssize_t slot);
Ref int64_array(PyObject* np, PyObject* a);
Ref f64_c(PyObject* np, PyObject* a);
Ref full_result(PyObject* np, PyObject* value);
Ref broadcast_shape(PyObject* np, PyObject* a, PyObject* b);
Ref np_call(PyObject* np, const char* name, PyObject* a);
Ref mquad_class();
Ref new_mquad_full(PyObject* qearr, PyObject* learr);
Ref new_mquad_compact(PyObject* quadparts, PyObject* ndle);
Ref mquad_zeros(PyObject* shape);
bool mquad_allows_compact(PyObject* shape);
Ref matmul_shape(PyObject* left, PyObject* right);
bool has_zero(PyObject* shape);
long long extent(PyObject* shape, Py_ssize_t i);
Ref shape_attr(PyObject* o);
void warn_chained(PyObject* left_shape, PyObject* right_shape);
Py_ssize_t parts_len(PyObject* self);
Ref to_full_of(PyObject* self);
void convert_to_full(PyObject* self);
[[noreturn]] void cannot_convert(PyObject* value);
Ref repeat_rows(PyObject* np, PyObject* sp, PyObject* A, PyObject* n);
Ref m_split_lin_quad(Call& c);
Ref m_mul_full_mlinexpr_mvar(Call& c);
Ref m_mul(Call& c);
Ref m_imul(Call& c);
Ref m_mul_compact_ndarray(Call& c);
Ref m_imul_compact_ndarray(Call& c);
Ref m_imul_compact_scalar(Call& c);
Ref m_imul_compact_spmatrix(Call& c);
Ref m_imul_full_spmatrix(Call& c);
Ref m_imul_scalar(Call& c);
Ref spread_to(PyObject* np, PyObject* value, PyObject* shape);
Ref m_imul_ndarray(Call& c);
Ref m_mul_ndarray_numpy(Call& c);
Ref m_rmul(Call& c);
Ref m_truediv(Call& c);
Ref m_itruediv(Call& c);
Ref m_matmul(Call& c);
Ref m_rmatmul(Call& c);
Ref m_matmul_full_spmatrix_or_ndarray(Call& c);
Ref m_rmatmul_full_spmatrix_or_ndarray(Call& c);
Ref m_matmul_full_mvar(Call& c);
Ref m_rmatmul_full_mvar(Call& c);
Ref m_matmul_full_mlinexpr(Call& c);
Ref m_matmul_compact_mvar(Call& c);
Ref m_rmatmul_compact_mvar(Call& c);
Ref m_matmul_compact_mlinexpr(Call& c);
Ref m_matmul_compact_mlinexpr_compact(Call& c);
Ref m_matmul_compact_spmatrix_or_ndarray(Call& c);
Ref m_rmatmul_compact_spmatrix_or_ndarray(Call& c);

}  // namespace zemlorpy::matrix::mle
