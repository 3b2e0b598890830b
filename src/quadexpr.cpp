// Placeholder record until the quadratic expression lands.
#include "records.h"

#include "runtime/function.h"

namespace zemlorpy {

namespace {
// Nothing but the object header, so an instance carries no expression data.
struct QuadExprObject {
  PyObject_HEAD
};
PyObject* reduce(PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "QuadExpr cannot be pickled yet");
  return nullptr;
}
PyObject* setstate(PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "QuadExpr cannot be unpickled yet");
  return nullptr;
}
}  // namespace

// Both slots are real entries and no null sentinel follows, so a reader must stop by the count of
// two.
PyMethodDef QuadExpr_pickling[2] = {{"__reduce__", reduce, METH_NOARGS, nullptr},
                                   {"__setstate__", setstate, METH_O, nullptr}};

// PyType_Ready must run on the type before it is used.
PyTypeObject QuadExprType = [] {
  PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
  t.tp_name = "zemlorpy.QuadExpr";
  t.tp_basicsize = sizeof(QuadExprObject);
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_new = PyType_GenericNew;
  return t;
}();

// An empty Ref, not a callable: test it before use.
Ref make_unpickle_QuadExpr() { return Ref{}; }

}  // namespace zemlorpy
