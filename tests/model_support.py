"""Helpers shared by the model and attribute tests (this file holds no tests).

They reach the solver library beside the module through ctypes, so that the
tests can add objects to a model and watch the library calls without going
through the model-building methods of other topics.
"""

import contextlib
import ctypes
import os

import zemlorpy

_lib = None


def lib():
    """The solver library the module loaded (same process, same handle)."""
    global _lib
    if _lib is None:
        here = os.path.dirname(zemlorpy.__file__)
        for candidate in (
            os.path.join(here, "zemlorpy.libs", "libzemlor110.so"),
            os.path.join(here, "libzemlor110.so"),
        ):
            if os.path.exists(candidate):
                _lib = ctypes.CDLL(candidate)
                break
        else:
            raise RuntimeError("libzemlor110.so not found in the module's zemlorpy.libs/")
        _lib.ZMRtest_trace_get.restype = ctypes.c_char_p
    return _lib


_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def cmodel(target):
    """The C model pointer behind a Model (or in a model capsule)."""
    capsule = getattr(target, "_cmodel", target)
    return ctypes.c_void_p(_get_pointer(capsule, None))


_new_capsule = ctypes.pythonapi.PyCapsule_New
_new_capsule.restype = ctypes.py_object
_new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


def new_cmodel(env, name=b"adopted"):
    """A capsule around a new C model made by the library in env, as the
    library's own model-making calls hand them to Model(cmodel=...)."""
    model = ctypes.c_void_p()
    cenv = ctypes.c_void_p(_get_pointer(env._cenv, None))
    rc = lib().ZMRnewmodel(cenv, ctypes.byref(model), name, 0, None, None, None, None, None)
    assert rc == 0
    return _new_capsule(model.value, None, None)


def _ints(values):
    return (ctypes.c_int * max(len(values), 1))(*values)


def _doubles(values):
    return (ctypes.c_double * max(len(values), 1))(*values)


def add_vars(model, n, lb=0.0, ub=1e100, vtype=b"C"):
    """Adds n variables to the library model (pending until update)."""
    for _ in range(n):
        rc = lib().ZMRaddvar(
            cmodel(model),
            0,
            None,
            None,
            ctypes.c_double(0.0),
            ctypes.c_double(lb),
            ctypes.c_double(ub),
            ctypes.c_char(vtype),
            None,
        )
        assert rc == 0


def add_constr(model, ind, val, sense=b"<", rhs=1.0):
    rc = lib().ZMRaddconstr(
        cmodel(model), len(ind), _ints(ind), _doubles(val), ctypes.c_char(sense), ctypes.c_double(rhs), None
    )
    assert rc == 0


def add_range(model, ind, val, lower, upper):
    rc = lib().ZMRaddrangeconstr(
        cmodel(model),
        len(ind),
        _ints(ind),
        _doubles(val),
        ctypes.c_double(lower),
        ctypes.c_double(upper),
        None,
    )
    assert rc == 0


def add_sos(model, members, sostype=1):
    weights = [float(i + 1) for i in range(len(members))]
    rc = lib().ZMRaddsos(
        cmodel(model), 1, len(members), _ints([sostype]), _ints([0]), _ints(members), _doubles(weights)
    )
    assert rc == 0


class Trace:
    """The library's call trace between begin and end."""

    def __init__(self):
        self.text = ""

    @property
    def calls(self):
        return [line for line in self.text.splitlines() if line]

    def count(self, name):
        return sum(1 for line in self.calls if line == name or line.startswith(name + "("))


@contextlib.contextmanager
def trace():
    t = Trace()
    lib().ZMRtest_trace_begin()
    try:
        yield t
    finally:
        lib().ZMRtest_trace_end()
        t.text = lib().ZMRtest_trace_get().decode()


# What a solve answers per element beyond its point, by the kind of element.
ANSWERS = {
    "VBasis": "var",
    "CBasis": "constr",
    "Pi": "constr",
    "RC": "var",
    "FarkasDual": "constr",
    "UnbdRay": "var",
}


def answered(m):
    """The names of ANSWERS that the model's last solve answers."""
    elements = {"var": m.getVars(), "constr": m.getConstrs()}
    found = set()
    for attr, kind in ANSWERS.items():
        try:
            m.getAttr(attr, elements[kind])
            found.add(attr)
        except zemlorpy.ZemlorError:
            pass
    return found
