// The attribute machinery: reading and writing solver attributes by name for
// a model, one modelling object, or many objects in one library call. The
// module-level functions (_getattr, _setattr, ...) are thin wrappers around
// these; other topics call them directly.
#pragma once

#include "runtime/py.h"

#include <cstdint>
#include <vector>

typedef struct ZMRmodel ZMRmodel;

namespace zemlorpy::attr {

// What the library says of an attribute name.
struct Info {
  int type;      // 0 character, 1 integer, 2 double, 3 string
  int size;      // element kind: 0 model, 1 Var, 2 Constr, 3 SOS, 4 QConstr, 5 GenConstr
  int settable;  // 0 when read-only
};

// _getattrinfo: AttributeError "'zemlorpy.<type>' object has no attribute
// '<name>'" for a name the library does not know.
Info info(PyObject* obj, PyObject* attrname);

// That no-such-attribute error for obj (its _typename) and the name.
[[noreturn]] void raise_no_such_attribute(PyObject* obj, PyObject* attrname);

// The module's own _getattr function (held for good once bound); a caller
// that reads attributes directly does so only while the module still binds
// this one.
extern PyObject* bound_getattr;
// The same for _setattr, for writers that set attributes directly.
extern PyObject* bound_setattr;

// _getattr / _setattr: one model attribute, or one element of a handle.
Ref get(PyObject* obj, PyObject* attrname);
void set(PyObject* obj, PyObject* attrname, PyObject* newval);
// get() for a handle whose model and live element number the caller has
// already read: the name is checked against the library and the element
// kind (1 Var to 5 GenConstr) as get() checks them.
Ref get_element(PyObject* obj, PyObject* attrname, ZMRmodel* model, int element_kind, int element);
// set() for such a handle, with the same checks, errors and write.
void set_element(PyObject* obj, PyObject* attrname, ZMRmodel* model, int element_kind, int element,
                 PyObject* newval);

// _gettypedattrlist / _settypedattrlist: the element numbers and values are
// taken as they are; the callers make the kind and ownership checks.
Ref get_list(PyObject* obj, PyObject* attrname, PyObject* attrtype, PyObject* indices);
// The same read for element numbers already in C form and a known data-type
// code (0 to 3).
Ref get_list(PyObject* obj, PyObject* attrname, int code, const std::vector<int>& indices);
void set_list(PyObject* obj, PyObject* attrname, PyObject* attrtype, PyObject* indices, PyObject* newval);

// _prefetchattr.
void prefetch(PyObject* obj, PyObject* attrname);

// _geterrormsg: the last library error text for the model or environment
// behind obj, or "".
Ref error_message(PyObject* obj);

// _attrlist: the attribute names of one element kind, in library order.
Ref names(PyObject* cmodel, PyObject* kind);

// Reads and writes of doubles map the library's infinity (ZMR.INFINITY)
// to IEEE infinities and back; ZMR.UNDEFINED passes unchanged.
Ref double_from_library(double value);

}  // namespace zemlorpy::attr

namespace zemlorpy {

// The module-level function _attrlist(cmodel, type); the zmr topic binds it.
Ref make_attrlist_function();

}  // namespace zemlorpy
