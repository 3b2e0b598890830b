"""Shared helpers of the solving tests: the solve calls' signatures and a
model class with the reads the tests make after a solve. No tests here."""

import ctypes

from conftest import (  # noqa: F401 (re-exported)
    CUTOFF,
    ERROR_CALLBACK,
    ERROR_IIS_NOT_INFEASIBLE,
    ERROR_MODEL_MODIFICATION,
    ERROR_NOT_FOR_MIP,
    ERROR_NOT_SUPPORTED,
    ERROR_OPTIMIZATION_IN_PROGRESS,
    ERROR_Q_NOT_PSD,
    ERROR_QCP_EQUALITY_CONSTRAINT,
    ERROR_TUNE_MODEL_TYPES,
    INF,
    INF_OR_UNBD,
    INFEASIBLE,
    INPROGRESS,
    INTERRUPTED,
    LOGCB,
    NODE_LIMIT,
    OPTIMAL,
    SOLUTION_LIMIT,
    SUBOPTIMAL,
    TIME_LIMIT,
    UNBOUNDED,
    Model,
    cd,
    ci,
    dbls,
    ints,
    pd,
    pi,
    vp,
)

CB_POLLING, CB_SIMPLEX, CB_MIP, CB_MIPSOL, CB_MESSAGE, CB_MULTIOBJ, CB_IIS = 0, 2, 3, 4, 6, 8, 9

CALLBACK = ctypes.CFUNCTYPE(ci, vp, vp, ci, vp)

SOLVE_SIGNATURES = {
    "ZMRoptimize": (ci, [vp]),
    "ZMRcomputeIIS": (ci, [vp]),
    "ZMRsetsignal": (ci, [vp]),
    "ZMRterminate": (ci, [vp]),
    "ZMRsetcallbackfunc": (ci, [vp, CALLBACK, vp]),
    "ZMRgetcbwhatinfo": (ci, [vp, ci, pi, pi]),
    "ZMRcbget": (ci, [vp, ci, ci, vp]),
    "ZMRcbsolution": (ci, [vp, pd, pd]),
    "ZMRcbproceed": (ci, [vp]),
    "ZMRcbstoponemultiobj": (ci, [vp, vp, ci]),
    "ZMRcbcut": (ci, [vp, ci, pi, pd, ctypes.c_char, cd]),
    "ZMRcblazy": (ci, [vp, ci, pi, pd, ctypes.c_char, cd]),
    "ZMRtunemodel": (ci, [vp]),
    "ZMRtunemodels": (ci, [vp, ci, ctypes.POINTER(vp)]),
    "ZMRgettuneresult": (ci, [vp, ci]),
    "ZMRsingularvectors": (ci, [vp, pd, pd]),
    "ZMRgetmultiobjenv": (vp, [vp, ci]),
}


def setobjn(m, index, priority, weight, terms, abstol=1e-6, reltol=0.0, constant=0.0):
    """Sets objective `index` of a multi-objective model."""
    code = m.lib.ZMRsetobjectiven(
        m.h,
        index,
        priority,
        weight,
        abstol,
        reltol,
        b"",
        constant,
        len(terms),
        ints(*[j for j, _ in terms]),
        dbls(*[v for _, v in terms]),
    )
    assert code == 0, m.err()


def objnval(m, k):
    """The value of objective k at the solution."""
    env = m.lib.ZMRgetenv(m.h)
    assert m.lib.ZMRsetintparam(env, b"ObjNumber", k) == 0
    return m.dattr(b"ObjNVal")[1]


class SolveModel(Model):
    """A model built column by column, solved, and read back."""

    def capture_log(self):
        """The log lines of the model from now on, as the log callback gets
        them (the callback lives as long as the model)."""
        lines = []

        @LOGCB
        def log(msg, usr):
            lines.append(msg.decode())
            return 0

        assert self.lib.ZMRsetlogcallbackfunc(self.h, log, None) == 0
        self.log_callback = log
        return lines

    def var(self, lb=0.0, ub=INF, obj=0.0, vtype=b"C"):
        code = self.addvar(lb=lb, ub=ub, obj=obj, vtype=vtype)
        assert code == 0, self.err()
        return self.count_total(1) - 1

    def count_total(self, kind):
        return self.lib.ZMRtest_total(self.h, kind)

    def constr(self, terms, sense, rhs):
        ind = [j for j, _ in terms]
        val = [v for _, v in terms]
        assert self.addconstr(ind, val, sense, rhs) == 0, self.err()

    def maximize(self):
        assert self.lib.ZMRsetintattr(self.h, b"ModelSense", -1) == 0

    def set_param(self, name, value):
        env = self.lib.ZMRgetenv(self.h)
        if isinstance(value, int):
            assert self.lib.ZMRsetintparam(env, name, value) == 0
        else:
            assert self.lib.ZMRsetdblparam(env, name, value) == 0

    def optimize(self):
        self.update()
        return self.lib.ZMRoptimize(self.h)

    def status(self):
        return self.count(b"Status")

    def objval(self):
        v = ctypes.c_double()
        code = self.lib.ZMRgetdblattr(self.h, b"ObjVal", ctypes.byref(v))
        assert code == 0, self.err()
        return v.value

    def dattr(self, name):
        v = ctypes.c_double(-12345.0)
        code = self.lib.ZMRgetdblattr(self.h, name, ctypes.byref(v))
        return code, v.value

    def values(self, name, n):
        return self.elements("ZMRgetdblattrelement", ctypes.c_double, name, n)

    def ivalues(self, name, n):
        return self.elements("ZMRgetintattrelement", ctypes.c_int, name, n)
