// One way to raise and propagate Python errors from C++.
//
// Code of the module throws PyErrorSet once a Python exception is pending;
// the boundary where the interpreter calls in (function objects, type slots,
// the start-up) catches it and returns the interpreter's error value. C++
// exceptions of other kinds are turned into Python exceptions at the same
// boundary, so none ever unwinds through the interpreter.
#pragma once

#include "runtime/ref.h"

#include <exception>
#include <new>
#include <stdexcept>

namespace zemlorpy {

// Thrown when a Python exception has been set and the caller must unwind.
struct PyErrorSet {};

[[noreturn]] inline void throw_pending() { throw PyErrorSet{}; }

[[noreturn]] inline void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw PyErrorSet{};
}

[[noreturn]] void raise_format(PyObject* type, const char* format, ...);

// Raises with an already built exception argument (any object).
[[noreturn]] inline void raise_object(PyObject* type, PyObject* value) {
  PyErr_SetObject(type, value);
  throw PyErrorSet{};
}

// A new reference from the C API, or unwinding when it is NULL.
inline Ref check(PyObject* p) {
  if (p == nullptr) throw PyErrorSet{};
  return Ref::steal(p);
}

// An int result of the C API where -1 means failure.
inline int check_rc(int rc) {
  if (rc == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return rc;
}

// A Py_ssize_t result where -1 means failure.
inline Py_ssize_t check_size(Py_ssize_t n) {
  if (n == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return n;
}

// Converts whatever escaped into a pending Python exception.
void set_from_current_exception() noexcept;

// Runs body and converts a C++ failure into the interpreter's error value.
// body returns a Ref (new reference); the result is NULL on failure.
template <class Body>
PyObject* guard(Body&& body) noexcept {
  try {
    return body().release();
  } catch (...) {
    set_from_current_exception();
    return nullptr;
  }
}

// Same for slots that return an int (0 ok, -1 failure).
template <class Body>
int guard_int(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_from_current_exception();
    return -1;
  }
}

}  // namespace zemlorpy
