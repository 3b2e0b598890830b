// The shared utilities: the scalar test, expression coercion, handle index
// extraction, and the few conversions that the attribute machinery and the
// model share with the other topics. The module-level functions over them
// are bound by matrix/util_functions.cpp.
#pragma once

#include "runtime/py.h"
#include "runtime/zemlor_error.h"

namespace zemlorpy {

// float(value) succeeds (any Exception from the conversion means no; other
// BaseExceptions such as KeyboardInterrupt propagate). One definition serves
// the whole module: the expressions' helpers define it (expr.h).
bool is_scalar(PyObject* value);

// The objective coercion: a new, normalised LinExpr or QuadExpr.
Ref simple_expr(PyObject* arg);

// A Python integer, or any object with __int__, as a C int: the conversion
// the library's index and integer arrays take. TypeError "an integer is
// required" without __int__, OverflowError "value too large to convert to
// int" outside the 32-bit range.
int to_c_int(PyObject* value);

// A count or index as the library's 32-bit int: OverflowError "value too
// large to convert to int" outside that range; the PyObject* form first
// takes the integer as int() of an index would (__index__).
int to_int32(long long value);
int to_int32(PyObject* value);

// isinstance(obj, collections.abc.Iterable).
bool is_iterable(PyObject* obj);

// obj.shape, for an array, a sparse matrix or a matrix handle.
inline Ref shape_of(PyObject* obj) { return getattr(obj, ZSTR("shape")); }

// isinstance against the module's matrix classes as bound when the test
// runs (is_instance_of_global, the class kept between calls).
bool is_mvar(PyObject* obj);
bool is_mlinexpr(PyObject* obj);
bool is_mquadexpr(PyObject* obj);

// Refuses complex data with TypeError naming `what`: a Python or NumPy
// complex number, or a NumPy array or SciPy matrix of complex dtype. NumPy's
// cast to float64 would only warn and drop the imaginary parts. Anything
// else passes; its conversion to float reports its own errors.
void refuse_complex(PyObject* value, const char* what);

// A constant of the ZMR namespace, read at the time of the call.
Ref zmr_constant(PyObject* name);

// The handle's element number (its __cindex__() as a C++ integer).
long long cindex_of(PyObject* handle);

// _extract_varlike_cindex / _extract_constrlike_cindex; model may be None.
long long extract_varlike_cindex(PyObject* source, PyObject* model);
long long extract_constrlike_cindex(PyObject* source, PyObject* model);

}  // namespace zemlorpy
