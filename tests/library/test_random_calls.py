"""Random calls with valid and invalid arguments (NULL arrays, negative
counts, stale and out-of-range indices, NaN and infinities): every call
returns a code, nothing crashes, and counts and queries stay consistent."""

import ctypes
import random

import pytest

from conftest import Model, dbls, ints

ATTRS = [
    b"LB",
    b"UB",
    b"Obj",
    b"VType",
    b"VarName",
    b"Sense",
    b"RHS",
    b"QCRHS",
    b"GenConstrType",
    b"ObjN",
    b"ScenNLB",
    b"Start",
    b"VBasis",
    b"X",
    b"NumVars",
    b"ModelSense",
    b"ObjCon",
    b"NumObj",
    b"NumScenarios",
    b"IISLBForce",
    b"FuncPieces",
    b"VTag",
    b"nope",
]
DOUBLES = [0.0, 1.0, -2.5, 3.0, 1e100, -1e100, 1e101, float("inf"), float("nan")]
INTS = [-5, -1, 0, 1, 2, 3, 7, 50, 2**31 - 1, -(2**31)]


class Draw:
    """Random arguments for one call, sized against the model's totals."""

    def __init__(self, rnd, lib, h):
        self.rnd = rnd
        self.nv = max(lib.ZMRtest_total(h, 1), 0)
        self.nc = max(lib.ZMRtest_total(h, 2), 0)
        self.n = rnd.choice([0, 1, 2, 3, -1])
        # Arrays hold at least n entries, as the interface requires.
        self.k = max(self.n, 0) + rnd.choice([0, 0, 1])

    def index(self, total):
        return self.rnd.choice([self.rnd.randrange(total) if total else 0, -1, total, self.rnd.choice(INTS)])

    def ints(self, total):
        return None if self.rnd.random() < 0.1 else ints(*[self.index(total) for _ in range(self.k)])

    def dbls(self):
        return None if self.rnd.random() < 0.1 else dbls(*[self.dbl() for _ in range(self.k)])

    def dbl(self):
        return self.rnd.choice(DOUBLES)

    def char(self, choices):
        return self.rnd.choice(choices)


def call_one(lib, h, d, op):
    n, a = d.n, d.rnd.choice(ATTRS)
    calls = [
        lambda: lib.ZMRaddvar(
            h,
            n,
            d.ints(d.nc),
            d.dbls(),
            d.dbl(),
            d.dbl(),
            d.dbl(),
            d.char([b"C", b"B", b"I", b"S", b"N", b"x"]),
            None,
        ),
        lambda: lib.ZMRaddvars(h, n, 0, None, None, None, None, None, None, None, None),
        lambda: lib.ZMRaddconstr(
            h, n, d.ints(d.nv), d.dbls(), d.char([b"<", b">", b"=", b"?"]), d.dbl(), b"c"
        ),
        lambda: lib.ZMRaddrangeconstr(h, n, d.ints(d.nv), d.dbls(), d.dbl(), d.dbl(), None),
        lambda: lib.ZMRaddqconstr(
            h, n, d.ints(d.nv), d.dbls(), n, d.ints(d.nv), d.ints(d.nv), d.dbls(), b"<", d.dbl(), None
        ),
        lambda: lib.ZMRsetobjective(
            h,
            d.char([0, 1, -1, 2]),
            d.dbl(),
            n,
            d.ints(d.nv),
            d.dbls(),
            n,
            d.ints(d.nv),
            d.ints(d.nv),
            d.dbls(),
        ),
        lambda: lib.ZMRsetobjectiven(
            h, d.char([-1, 0, 1, 3]), 1, d.dbl(), 0.0, 0.0, b"o", d.dbl(), n, d.ints(d.nv), d.dbls()
        ),
        lambda: lib.ZMRchgcoeffs(h, n, d.ints(d.nc), d.ints(d.nv), d.dbls()),
        lambda: lib.ZMRdelvars(h, n, d.ints(d.nv)),
        lambda: lib.ZMRdelconstrs(h, n, d.ints(d.nc)),
        lambda: lib.ZMRupdatemodel(h),
        lambda: lib.ZMRsetdblattrelement(h, a, d.index(d.nv), d.dbl()),
        lambda: lib.ZMRsetintattrelement(h, a, d.index(d.nv), d.char(INTS)),
        lambda: lib.ZMRsetcharattrelement(h, a, d.index(d.nv), d.char([b"C", b"<", b"\xff"])),
        lambda: lib.ZMRsetstrattrelement(h, a, d.index(d.nv), d.char([None, b"", b"abc"])),
        lambda: lib.ZMRgetdblattrlist(h, a, n, d.ints(d.nv), dbls(*([0.0] * max(d.k, 1)))),
        lambda: lib.ZMRsetintattr(h, a, d.char(INTS)),
        lambda: lib.ZMRaddsos(h, 1, n, ints(d.char([1, 2, 3])), ints(0), d.ints(d.nv), d.dbls()),
        lambda: lib.ZMRaddgenconstrMax(h, None, d.index(d.nv), n, d.ints(d.nv), d.dbl()),
        lambda: lib.ZMRaddgenconstrIndicator(
            h, None, d.index(d.nv), d.char([0, 1, 2]), n, d.ints(d.nv), d.dbls(), b"<", d.dbl()
        ),
        lambda: lib.ZMRsetpwlobj(h, d.index(d.nv), n, d.dbls(), d.dbls()),
    ]
    code = calls[op % len(calls)]()
    assert code is None or isinstance(code, int)


@pytest.mark.parametrize("seed", range(8))
def test_random_calls_never_break_the_model(lib, env, seed):
    rnd = random.Random(seed)
    m = Model(lib, env)
    for _ in range(400):
        call_one(lib, m.h, Draw(rnd, lib, m.h), rnd.randrange(100))
        # The written row count always equals NumNZs.
        nnz, rows = m.int_attr(b"NumNZs")[1], m.count(b"NumConstrs")
        if rows:
            n = ctypes.c_int()
            assert lib.ZMRgetconstrs(m.h, ctypes.byref(n), None, None, None, 0, rows) == 0
            assert n.value == nnz
    m.update()
    assert lib.ZMRtest_haspending(m.h) == 0
    assert m.count(b"NumVars") == lib.ZMRtest_total(m.h, 1)
    m.free()
