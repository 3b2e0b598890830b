/*
 * Builds a ZemlorError instance and raises it: the overloads taking a plain code convert their
 * arguments to Python objects and end in raise_zemlor_object, which calls the class.
 */
#include "runtime/zemlor_error.h"

#include "runtime/module.h"

namespace zemlorpy {

void raise_zemlor_object(PyObject* code, PyObject* argument) {
  Ref exc = call(global(ZSTR("ZemlorError")).get(), code, argument);
  raise_object(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
}

void raise_zemlor(long code, PyObject* argument) {
  Ref code_obj = from_long(code);
  raise_zemlor_object(code_obj.get(), argument);
}

void raise_zemlor(long code, const char* text) {
  Ref text_obj = str(text);
  raise_zemlor(code, text_obj.get());
}

}  // namespace zemlorpy
