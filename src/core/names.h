// The private field and method names that several topics share, one
// interned text each: a field is spelt in this file only, and the topics
// that read it name the same object.
#pragma once

#include "runtime/py.h"

namespace zemlorpy::names {

#define ZEMLORPY_PRIVATE_NAME(ident, text)                              \
  inline PyObject* ident() {                                            \
    static PyObject* const interned = ::zemlorpy::intern_forever(text); \
    return interned;                                                    \
  }

// Fields of a Model and of the handles and Env objects.
ZEMLORPY_PRIVATE_NAME(cmodel, "_cmodel")  // the model's capsule; None once disposed
ZEMLORPY_PRIVATE_NAME(cenv, "_cenv")      // the Env's capsule; None once disposed
ZEMLORPY_PRIVATE_NAME(env, "_env")
ZEMLORPY_PRIVATE_NAME(callback, "_callback")
ZEMLORPY_PRIVATE_NAME(model_constrs, "_Model__constrs")
ZEMLORPY_PRIVATE_NAME(colno, "_colno")
ZEMLORPY_PRIVATE_NAME(rowno, "_rowno")
ZEMLORPY_PRIVATE_NAME(qconstrno, "_qconstrno")
ZEMLORPY_PRIVATE_NAME(sosno, "_sosno")
ZEMLORPY_PRIVATE_NAME(genconstrno, "_genconstrno")

// Fields of a TempConstr and of a Column.
ZEMLORPY_PRIVATE_NAME(lhs, "_lhs")
ZEMLORPY_PRIVATE_NAME(sense, "_sense")
ZEMLORPY_PRIVATE_NAME(rhs, "_rhs")
ZEMLORPY_PRIVATE_NAME(coeffs, "_coeffs")
ZEMLORPY_PRIVATE_NAME(constrs, "_constrs")

// Private methods and module-level names.
ZEMLORPY_PRIVATE_NAME(normalize, "_normalize")
ZEMLORPY_PRIVATE_NAME(getdefaultenv, "_getdefaultenv")
ZEMLORPY_PRIVATE_NAME(interactive, "_zemlor__interactive")
ZEMLORPY_PRIVATE_NAME(paramlist, "_paramlist")
ZEMLORPY_PRIVATE_NAME(get_param_info, "_getParamInfo")

#undef ZEMLORPY_PRIVATE_NAME

}  // namespace zemlorpy::names
