// A pending Python exception set aside, so that code which must call into
// the interpreter (clean-up, reporting, raising another error in its place)
// neither loses it nor runs with it still pending.
#pragma once

#include "runtime/error.h"

#include <utility>

namespace zemlorpy {

// Takes the pending exception, if any, out of the interpreter: normalised,
// with its traceback attached. It is dropped with the holder unless
// restore() makes it pending again.
class SavedError {
 public:
  SavedError() noexcept : exc_(take_pending()) {}
  SavedError(SavedError&&) noexcept = default;
  SavedError& operator=(SavedError&&) noexcept = default;

  explicit operator bool() const noexcept { return bool(exc_); }
  PyObject* get() const noexcept { return exc_.get(); }
  Ref take() noexcept { return std::move(exc_); }

  // Makes it the pending exception again (clearing any other); the holder
  // is then empty. An empty holder leaves nothing pending.
  void restore() noexcept { set_pending(exc_.release()); }
  // The same, keeping it held: for reports that each consume the pending
  // exception.
  void restore_copy() const noexcept { set_pending(Py_XNewRef(exc_.get())); }

  // Prints it with its traceback to sys.stderr, leaving it held.
  void display() const noexcept {
    if (!exc_) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_DisplayException(exc_.get());
#else
    Ref traceback = Ref::steal(PyException_GetTraceback(exc_.get()));
    PyErr_Display(reinterpret_cast<PyObject*>(Py_TYPE(exc_.get())), exc_.get(), traceback.get());
#endif
  }

 private:
  static Ref take_pending() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return Ref{};
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref owned_type = Ref::steal(type);
    Ref owned_traceback = Ref::steal(traceback);
    if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
    return Ref::steal(value);
#endif
  }

  // Steals `exc`; nullptr clears the indicator.
  static void set_pending(PyObject* exc) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc);
#else
    if (exc == nullptr) return PyErr_Clear();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc, PyException_GetTraceback(exc));
#endif
  }

  Ref exc_;
};

// Runs clean-up that may call into the interpreter while an exception is
// pending: the pending exception is set aside and put back afterwards, and
// whatever the clean-up itself raises is dropped.
template <class Cleanup>
void keeping_pending(Cleanup&& cleanup) noexcept {
  SavedError pending;
  try {
    cleanup();
  } catch (...) {}
  PyErr_Clear();
  pending.restore();
}

// Raises through `raise_new` (which sets an exception and throws
// PyErrorSet) as a raise inside an except block does: the exception
// pending now becomes the new one's __context__.
template <class Raise>
[[noreturn]] void raise_in_context(Raise&& raise_new) {
  SavedError cause;
  try {
    raise_new();
  } catch (const PyErrorSet&) {
    SavedError raised;
    if (raised && cause) PyException_SetContext(raised.get(), cause.take().release());
    raised.restore();
    throw;
  }
  cause.restore();
  throw PyErrorSet{};
}

}  // namespace zemlorpy
