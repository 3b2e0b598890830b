"""ctypes access to the solver library for the library's own tests."""

import ctypes
import importlib.util
import os
import pathlib
import re
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

INF = 1e100
UNDEFINED = 1e101


def read_codes():
    """The library's status and error codes by name: the names from its code
    list (zemlor_codes.def), the values from its header's macros, so that no
    test retypes a number. ERROR_INTERNAL, the library's code for a fault of
    its own, stands in the header beside the list. test_tables.py holds the
    specified values these must equal."""
    include = ROOT / "libzemlor" / "include"
    values = {
        name: int(value)
        for name, value in re.findall(
            r"^#define ZMR_(\w+) (\d+)$", (include / "zemlor_c.h").read_text(), re.M
        )
    }
    listed = (include / "zemlor_codes.def").read_text()
    status = {name: values[name] for name in re.findall(r"^ZMR_STATUS_CODE\((\w+)\)$", listed, re.M)}
    errors = {
        f"ERROR_{name}": values[f"ERROR_{name}"]
        for name in [*re.findall(r"^ZMR_ERROR_CODE\((\w+)\)$", listed, re.M), "INTERNAL"]
    }
    return status, errors


# Every code is a name of this module too: `from conftest import OPTIMAL,
# ERROR_NULL_ARGUMENT`.
STATUS_CODES, ERROR_CODES = read_codes()
globals().update(STATUS_CODES)
globals().update(ERROR_CODES)


vp = ctypes.c_void_p
cs = ctypes.c_char_p
ci = ctypes.c_int
cd = ctypes.c_double
cc = ctypes.c_char
pi = ctypes.POINTER(ctypes.c_int)
pd = ctypes.POINTER(ctypes.c_double)
pc = ctypes.POINTER(ctypes.c_char)
ps = ctypes.POINTER(ctypes.c_char_p)
pz = ctypes.POINTER(ctypes.c_size_t)

LOGCB = ctypes.CFUNCTYPE(ci, cs, vp)

# Result type and argument types of the calls the tests use.
SIGNATURES = {
    "ZMRemptyenvadvinternal": (ci, [ctypes.POINTER(vp), ci, ci, ci, ci] + [vp] * 7),
    "ZMRstartenv": (ci, [vp]),
    "ZMRfreeenv": (ci, [vp]),
    "ZMRsetlogcallbackfuncenv": (ci, [vp, LOGCB, vp]),
    "ZMRsetlogcallbackfunc": (ci, [vp, LOGCB, vp]),
    "ZMRmsg": (ci, [vp, cs]),
    "ZMRgeterrormsg": (cs, [vp]),
    "ZMRgetmerrormsg": (cs, [vp]),
    "ZMRsetintparam": (ci, [vp, cs, ci]),
    "ZMRsetdblparam": (ci, [vp, cs, cd]),
    "ZMRsetstrparam": (ci, [vp, cs, cs]),
    "ZMRgetintparaminfo": (ci, [vp, cs, pi, pi, pi, pi]),
    "ZMRgetnumparams": (ci, [vp]),
    "ZMRgetparamtype": (ci, [vp, cs]),
    "ZMRreadparams": (ci, [vp, cs]),
    "ZMRresetparams": (ci, [vp]),
    "ZMRgettuneenv": (vp, [vp, ci]),
    "ZMRdiscardtuneenvs": (ci, [vp]),
    "ZMRnewmodel": (ci, [vp, ctypes.POINTER(vp), cs, ci, pd, pd, pd, pc, ps]),
    "ZMRgetenv": (vp, [vp]),
    "ZMRupdatemodel": (ci, [vp]),
    "ZMRfreemodel": (ci, [vp]),
    "ZMRreset": (ci, [vp, ci]),
    "ZMRdelvars": (ci, [vp, ci, pi]),
    "ZMRdelconstrs": (ci, [vp, ci, pi]),
    "ZMRdelsos": (ci, [vp, ci, pi]),
    "ZMRdelqconstrs": (ci, [vp, ci, pi]),
    "ZMRdelgenconstrs": (ci, [vp, ci, pi]),
    "ZMRaddvar": (ci, [vp, ci, pi, pd, cd, cd, cd, cc, cs]),
    "ZMRaddvars": (ci, [vp, ci, ci, pi, pi, pd, pd, pd, pd, pc, ps]),
    "ZMRaddconstr": (ci, [vp, ci, pi, pd, cc, cd, cs]),
    "ZMRaddrangeconstr": (ci, [vp, ci, pi, pd, cd, cd, cs]),
    "ZMRaddqconstr": (ci, [vp, ci, pi, pd, ci, pi, pi, pd, cc, cd, cs]),
    "ZMRclean2": (ci, [pi, pi, pd]),
    "ZMRclean3": (ci, [pi, pi, pi, pd]),
    "ZMRsetobjective": (ci, [vp, ci, cd, ci, pi, pd, ci, pi, pi, pd]),
    "ZMRsetobjectiven": (ci, [vp, ci, ci, cd, cd, cd, cs, cd, ci, pi, pd]),
    "ZMRsetpwlobj": (ci, [vp, ci, ci, pd, pd]),
    "ZMRgetpwlobj": (ci, [vp, ci, pi, pd, pd]),
    "ZMRchgcoeffs": (ci, [vp, ci, pi, pi, pd]),
    "ZMRaddsos": (ci, [vp, ci, ci, pi, pi, pi, pd]),
    "ZMRgetsos": (ci, [vp, pi, pi, pi, pi, pd, ci, ci]),
    "ZMRaddgenconstrMax": (ci, [vp, cs, ci, ci, pi, cd]),
    "ZMRaddgenconstrMin": (ci, [vp, cs, ci, ci, pi, cd]),
    "ZMRaddgenconstrAbs": (ci, [vp, cs, ci, ci]),
    "ZMRaddgenconstrAnd": (ci, [vp, cs, ci, ci, pi]),
    "ZMRaddgenconstrOr": (ci, [vp, cs, ci, ci, pi]),
    "ZMRaddgenconstrNorm": (ci, [vp, cs, ci, ci, pi, cd]),
    "ZMRaddgenconstrIndicator": (ci, [vp, cs, ci, ci, ci, pi, pd, cc, cd]),
    "ZMRaddgenconstrPWL": (ci, [vp, cs, ci, ci, ci, pd, pd]),
    "ZMRaddgenconstrPoly": (ci, [vp, cs, ci, ci, ci, pd, cs]),
    "ZMRaddgenconstrExp": (ci, [vp, cs, ci, ci, cs]),
    "ZMRaddgenconstrExpA": (ci, [vp, cs, ci, ci, cs, cd]),
    "ZMRaddgenconstrLogA": (ci, [vp, cs, ci, ci, cs, cd]),
    "ZMRaddgenconstrPow": (ci, [vp, cs, ci, ci, cs, cd]),
    "ZMRgetgenconstrMax": (ci, [vp, ci, pi, pi, pi, pd]),
    "ZMRgetgenconstrAbs": (ci, [vp, ci, pi, pi]),
    "ZMRgetgenconstrIndicator": (ci, [vp, ci, pi, pi, pi, pi, pd, pc, pd]),
    "ZMRgetgenconstrPWL": (ci, [vp, ci, pi, pi, pi, pd, pd]),
    "ZMRgetgenconstrPoly": (ci, [vp, ci, pi, pi, pi, pd]),
    "ZMRgetgenconstrExp": (ci, [vp, ci, pi, pi]),
    "ZMRgetgenconstrExpA": (ci, [vp, ci, pi, pi, pd]),
    "ZMRgetattrinfo": (ci, [vp, cs, pi, pi, pi]),
    "ZMRgetnumattributes": (ci, [vp]),
    "ZMRgetattrname": (ci, [vp, ci, ps]),
    "ZMRgetintattr": (ci, [vp, cs, pi]),
    "ZMRgetdblattr": (ci, [vp, cs, pd]),
    "ZMRgetstrattr": (ci, [vp, cs, ps]),
    "ZMRsetintattr": (ci, [vp, cs, ci]),
    "ZMRsetdblattr": (ci, [vp, cs, cd]),
    "ZMRsetstrattr": (ci, [vp, cs, cs]),
    "ZMRgetcharattrelement": (ci, [vp, cs, ci, pc]),
    "ZMRgetintattrelement": (ci, [vp, cs, ci, pi]),
    "ZMRgetdblattrelement": (ci, [vp, cs, ci, pd]),
    "ZMRgetstrattrelement": (ci, [vp, cs, ci, ps]),
    "ZMRsetcharattrelement": (ci, [vp, cs, ci, cc]),
    "ZMRsetintattrelement": (ci, [vp, cs, ci, ci]),
    "ZMRsetdblattrelement": (ci, [vp, cs, ci, cd]),
    "ZMRsetstrattrelement": (ci, [vp, cs, ci, cs]),
    "ZMRgetcharattrlist": (ci, [vp, cs, ci, pi, pc]),
    "ZMRgetdblattrlist": (ci, [vp, cs, ci, pi, pd]),
    "ZMRgetstrattrlist": (ci, [vp, cs, ci, pi, ps]),
    "ZMRsetdblattrlist": (ci, [vp, cs, ci, pi, pd]),
    "ZMRsetcharattrlist": (ci, [vp, cs, ci, pi, pc]),
    "ZMRprefetchattr": (ci, [vp, cs]),
    "ZMRisattravailable": (ci, [vp, cs]),
    "ZMRXgetconstrs": (ci, [vp, pz, pz, pi, pd, ci, ci]),
    "ZMRXgetvars": (ci, [vp, pz, pz, pi, pd, ci, ci]),
    "ZMRgetconstrs": (ci, [vp, pi, pi, pi, pd, ci, ci]),
    "ZMRgetqconstr": (ci, [vp, ci, pi, pi, pd, pi, pi, pi, pd]),
    "ZMRgetcoeff": (ci, [vp, ci, ci, pd]),
    "ZMRgetq": (ci, [vp, pi, pi, pi, pd]),
    "ZMRgetvarbyname": (ci, [vp, cs, pi]),
    "ZMRgetconstrbyname": (ci, [vp, cs, pi]),
    "ZMRcopymodeltoenv": (ci, [vp, vp, ctypes.POINTER(vp)]),
    "ZMRgetconcurrentenv": (vp, [vp, ci]),
    "ZMRgetmultiobjenv": (vp, [vp, ci]),
    "ZMRdiscardconcurrentenvs": (ci, [vp]),
    "ZMRterminate": (ci, [vp]),
    "ZMRversion": (None, [pi, pi, pi]),
    "ZMRplatform": (cs, []),
    "ZMRtest_trace_begin": (None, []),
    "ZMRtest_trace_end": (None, []),
    "ZMRtest_trace_get": (cs, []),
    "ZMRtest_trace_count": (ci, [cs]),
    "ZMRtest_total": (ci, [vp, ci]),
    "ZMRtest_haspending": (ci, [vp]),
    "ZMRtest_holdcall": (ci, [vp, ctypes.POINTER(ci), ctypes.POINTER(ci)]),
    "ZMRtest_setsolution": (ci, [vp, ci, pd, cd]),
    "ZMRtest_unsettledruns": (None, [ci]),
    "ZMRtest_scipfailures": (None, [ci, ci]),
    "ZMRtest_scipwrongcosts": (None, [ci]),
    "ZMRtest_convexitytests": (ci, []),
    "ZMRtest_psd": (ci, [ci, pi, pi, pd]),
    "ZMRtest_plainsums": (ci, [ci, pi, pd, ci, pd, pd]),
    "ZMRtest_delta": (ci, [vp, vp, ci, ci, ci, ctypes.c_char_p, ci]),
    "ZMRtest_record": (ci, [vp, ci, ci, ctypes.c_char_p, ci]),
}


def library_path():
    """$ZEMLOR_LIB, else in the installed module's zemlorpy.libs/, else the dev build."""
    path = os.environ.get("ZEMLOR_LIB")
    if path:
        return path
    try:
        spec = importlib.util.find_spec("zemlorpy")
    except (ImportError, ValueError):
        spec = None
    if spec is not None and spec.origin:
        candidate = pathlib.Path(spec.origin).parent / "zemlorpy.libs" / "libzemlor110.so"
        if candidate.exists():
            return str(candidate)
    return str(ROOT / "build" / "lib-dev" / "libzemlor110.so")


@pytest.fixture(scope="session")
def lib():
    path = library_path()
    if not os.path.exists(path):
        pytest.skip(f"solver library not built: {path}")
    handle = ctypes.CDLL(path)
    for name, (restype, argtypes) in SIGNATURES.items():
        fn = getattr(handle, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return handle


def ints(*values):
    return (ctypes.c_int * max(len(values), 1))(*values)


def dbls(*values):
    return (ctypes.c_double * max(len(values), 1))(*values)


def waits_for_held_call(lib, m, call):
    """Runs call() on a thread while another thread holds a call on model m
    (ZMRtest_holdcall): call has not returned 0.3 s later; once the hold is
    released both end. Returns (the hold's code, call's result)."""
    entered, release = ctypes.c_int(0), ctypes.c_int(0)
    held = []
    holder = threading.Thread(
        target=lambda: held.append(lib.ZMRtest_holdcall(m.h, ctypes.byref(entered), ctypes.byref(release))),
        daemon=True,
    )
    holder.start()
    deadline = time.monotonic() + 10
    while entered.value == 0 and time.monotonic() < deadline:
        time.sleep(0.005)
    result = []
    worker = threading.Thread(target=lambda: result.append(call()), daemon=True)
    worker.start()
    try:
        worker.join(0.3)
        assert result == []
    finally:
        release.value = 1
        holder.join(30)
        worker.join(30)
    return held[0], result[0]


@pytest.fixture
def env(lib):
    e = vp()
    assert lib.ZMRemptyenvadvinternal(ctypes.byref(e), 0, 11, 0, 3, *([None] * 7)) == 0
    assert lib.ZMRstartenv(e) == 0
    yield e
    lib.ZMRfreeenv(e)


class Model:
    """A model handle with small typed helpers; the raw handle is `.h`."""

    def __init__(self, lib, env, name=b"m"):
        self.lib = lib
        self.h = vp()
        assert lib.ZMRnewmodel(env, ctypes.byref(self.h), name, 0, None, None, None, None, None) == 0

    def err(self):
        return self.lib.ZMRgetmerrormsg(self.h).decode()

    def update(self):
        assert self.lib.ZMRupdatemodel(self.h) == 0

    def addvar(self, lb=0.0, ub=INF, obj=0.0, vtype=b"C", name=None):
        return self.lib.ZMRaddvar(self.h, 0, None, None, obj, lb, ub, vtype, name)

    def addvars(self, n):
        return self.lib.ZMRaddvars(self.h, n, 0, None, None, None, None, None, None, None, None)

    def addconstr(self, ind, val, sense=b"<", rhs=0.0, name=None):
        return self.lib.ZMRaddconstr(self.h, len(ind), ints(*ind), dbls(*val), sense, rhs, name)

    def int_attr(self, name):
        v = ctypes.c_int(-12345)
        code = self.lib.ZMRgetintattr(self.h, name, ctypes.byref(v))
        return code, v.value

    def count(self, name):
        code, v = self.int_attr(name)
        assert code == 0, self.err()
        return v

    def dbl(self, name, i):
        v = ctypes.c_double(-12345.0)
        code = self.lib.ZMRgetdblattrelement(self.h, name, i, ctypes.byref(v))
        return code, v.value

    def elements(self, call, ctype, name, n):
        """Elements 0 to n - 1 of an attribute, read one by one with the
        library's element read `call`; each read must succeed."""
        out = []
        for i in range(n):
            v = ctype()
            assert getattr(self.lib, call)(self.h, name, i, ctypes.byref(v)) == 0, (name, i, self.err())
            out.append(v.value)
        return out

    def str_elem(self, name, i):
        v = ctypes.c_char_p()
        code = self.lib.ZMRgetstrattrelement(self.h, name, i, ctypes.byref(v))
        return code, (v.value or b"").decode()

    def row(self, r):
        n = ctypes.c_int()
        assert self.lib.ZMRgetconstrs(self.h, ctypes.byref(n), None, None, None, r, 1) == 0
        beg, ind, val = ints(0), (ctypes.c_int * max(n.value, 1))(), (ctypes.c_double * max(n.value, 1))()
        assert self.lib.ZMRgetconstrs(self.h, ctypes.byref(n), beg, ind, val, r, 1) == 0
        return list(zip(ind[: n.value], val[: n.value]))

    def free(self):
        if self.h:
            self.lib.ZMRfreemodel(self.h)
            self.h = vp()


@pytest.fixture
def model(lib, env):
    m = Model(lib, env)
    yield m
    m.free()


@pytest.fixture
def queue(tmp_path, monkeypatch):
    """The local batch store's folder, under the test's own TMPDIR."""
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    # Workers of a test leave soon after it.
    monkeypatch.setenv("ZEMLOR_WORKER_IDLE", "1")
    return tmp_path / f"zemlor-batch-{os.getuid()}"


@pytest.fixture
def blib(lib):
    """`lib` with the batch calls typed as well."""
    sigs = {
        "ZMRoptimizebatch": [vp, ctypes.c_char_p],
        "ZMRgetbatch": [vp, cs, ctypes.POINTER(vp)],
        "ZMRgetbatchenv": [vp],
        "ZMRfreebatch": [vp],
        "ZMRupdatebatch": [vp],
        "ZMRabortbatch": [vp],
        "ZMRretrybatch": [vp],
        "ZMRdiscardbatch": [vp],
        "ZMRgetbatchjsonsolution": [vp, ctypes.POINTER(ctypes.c_void_p)],
        "ZMRwritebatchjsonsolution": [vp, cs],
        "ZMRgetbatchintattr": [vp, cs, ctypes.POINTER(ctypes.c_int)],
        "ZMRgetbatchstrattr": [vp, cs, ctypes.POINTER(cs)],
        "ZMRfree": [vp],
    }
    for name, args in sigs.items():
        getattr(lib, name).argtypes = args
    lib.ZMRgetbatchenv.restype = vp
    lib.ZMRfree.restype = None
    return lib


@pytest.fixture(scope="session")
def slib(lib):
    """`lib` with the solving calls typed as well (solve_support.py)."""
    from solve_support import SOLVE_SIGNATURES

    for name, (restype, argtypes) in SOLVE_SIGNATURES.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


@pytest.fixture
def sm(slib, env):
    """A quiet model of solve_support.SolveModel, which reads back solves."""
    from solve_support import SolveModel

    m = SolveModel(slib, env)
    env_m = slib.ZMRgetenv(m.h)
    slib.ZMRsetintparam(env_m, b"OutputFlag", 0)
    yield m
    m.free()
