// Raising the module's own exception, ZemlorError(code, argument).
//
// The class is looked up in the module namespace when the error is raised,
// so a failure during start-up (before the class exists) still unwinds, as
// a NameError.
#pragma once

#include "runtime/py.h"

namespace zemlorpy {

// Raises ZemlorError(code, argument): `argument` is a text, or the object
// (Env, Model, Batch, handle) whose last library error text the exception
// fetches.
[[noreturn]] void raise_zemlor_object(PyObject* code, PyObject* argument);
[[noreturn]] void raise_zemlor(long code, PyObject* argument);
[[noreturn]] void raise_zemlor(long code, const char* text);

}  // namespace zemlorpy
