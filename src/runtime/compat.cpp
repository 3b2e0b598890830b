#include "runtime/compat.h"

#include "runtime/ref.h"

#include <frameobject.h>

namespace zemlorpy::compat {

void traceback_add(const char* function, const char* file, int line) {
#if PY_VERSION_HEX < 0x030D0000
  _PyTraceback_Add(function, file, line);
#else
  // A frame of an empty code object whose first line is `line`: its
  // traceback entry shows that line. Building it may run Python code (the
  // file-name codec), which must not see the pending exception.
  PyObject* pending = PyErr_GetRaisedException();
  Ref globals = Ref::steal(PyDict_New());
  Ref code = globals ? Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, function, line))) : Ref{};
  Ref frame =
      code ? Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
                 PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)))
           : Ref{};
  if (!frame) {
    // The entry is lost, never the exception it would have described.
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    return;
  }
  PyErr_SetRaisedException(pending);
  PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
#endif
}

PyTypeObject* calculate_metaclass(PyTypeObject* meta, PyObject* bases) {
  PyTypeObject* winner = meta;
  const Py_ssize_t n = PyTuple_GET_SIZE(bases);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyTypeObject* candidate = Py_TYPE(PyTuple_GET_ITEM(bases, i));
    if (PyType_IsSubtype(winner, candidate)) continue;
    if (PyType_IsSubtype(candidate, winner)) {
      winner = candidate;
      continue;
    }
    PyErr_SetString(PyExc_TypeError,
                    "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
                    "subclass of the metaclasses of all its bases");
    return nullptr;
  }
  return winner;
}

}  // namespace zemlorpy::compat
