// Owned references to Python objects.
//
// Every PyObject* that the module keeps beyond one expression sits in a Ref,
// so that each path out of a function releases what it took without any
// explicit Py_DECREF.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace zemlorpy {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~Ref() { Py_XDECREF(p_); }

  Ref& operator=(const Ref& other) noexcept {
    Ref tmp(other);
    swap(tmp);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref tmp(std::move(other));
    swap(tmp);
    return *this;
  }

  // Takes over a new reference (may be NULL).
  static Ref steal(PyObject* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference to a borrowed pointer (may be NULL).
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return steal(p);
  }

  PyObject* get() const noexcept { return p_; }
  PyObject* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Hands the reference to the caller (for returning to the interpreter).
  [[nodiscard]] PyObject* release() noexcept {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() noexcept {
    PyObject* p = p_;
    p_ = nullptr;
    Py_XDECREF(p);
  }
  void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

 private:
  PyObject* p_ = nullptr;
};

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref py_bool(bool b) { return Ref::borrow(b ? Py_True : Py_False); }

}  // namespace zemlorpy
