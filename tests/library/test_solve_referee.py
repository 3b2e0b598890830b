"""A referee: random small LPs and MILPs solved through the library and by
HiGHS directly (its C interface) must agree on status and objective; LP
duals must satisfy RC = c - A'Pi with the signs of the model's sense."""

import ctypes
import random

import pytest

from highs_support import highs_c_api
from solve_support import INF, INF_OR_UNBD, INFEASIBLE, OPTIMAL, UNBOUNDED

HIGHS_OPTIMAL, HIGHS_INFEASIBLE, HIGHS_UNB_OR_INF, HIGHS_UNBOUNDED = 7, 8, 9, 10


@pytest.fixture(scope="module")
def highs():
    return highs_c_api()


def random_model(rnd):
    n, m = rnd.randint(2, 7), rnd.randint(1, 6)
    mip = rnd.random() < 0.5
    cols = []
    for _ in range(n):
        lb = rnd.choice([0.0, -5.0, -INF, 1.0])
        ub = rnd.choice([10.0, INF, 3.0, 6.0])
        if lb > ub:
            lb, ub = ub, lb
        vtype = rnd.choice([b"C", b"I"]) if mip else b"C"
        cols.append((lb, ub, rnd.randint(-5, 5), vtype))
    rows = []
    for _ in range(m):
        terms = [(j, rnd.randint(-4, 4)) for j in range(n) if rnd.random() < 0.7]
        terms = [(j, v) for j, v in terms if v]
        rows.append((terms, rnd.choice([b"<", b">", b"="]), rnd.randint(-10, 20)))
    return cols, rows, rnd.choice([1, -1])


def solve_direct(highs, cols, rows, sense):
    n, m = len(cols), len(rows)
    inf = float("inf")
    lo = [(-inf if c[0] <= -INF else c[0]) for c in cols]
    up = [(inf if c[1] >= INF else c[1]) for c in cols]
    rlo, rup, start, index, value = [], [], [], [], []
    for terms, s, rhs in rows:
        rlo.append(rhs if s in (b">", b"=") else -inf)
        rup.append(rhs if s in (b"<", b"=") else inf)
        start.append(len(index))
        for j, v in terms:
            index.append(j)
            value.append(float(v))
    d = lambda v: (ctypes.c_double * max(len(v), 1))(*v)  # noqa: E731
    i = lambda v: (ctypes.c_int * max(len(v), 1))(*v)  # noqa: E731
    h = ctypes.c_void_p(highs.Highs_create())
    highs.Highs_setBoolOptionValue(h, b"output_flag", 0)
    highs.Highs_passMip(
        h,
        n,
        m,
        len(index),
        2,
        sense,
        0.0,
        d([c[2] for c in cols]),
        d(lo),
        d(up),
        d(rlo),
        d(rup),
        i(start),
        i(index),
        d(value),
        i([1 if c[3] == b"I" else 0 for c in cols]),
    )
    highs.Highs_run(h)
    status, obj = highs.Highs_getModelStatus(h), highs.Highs_getObjectiveValue(h)
    highs.Highs_destroy(h)
    return status, obj


@pytest.mark.parametrize("seed", range(60))
def test_library_agrees_with_highs(sm, highs, seed):
    rnd = random.Random(seed)
    cols, rows, sense = random_model(rnd)
    for lb, ub, obj, vtype in cols:
        sm.var(lb=lb, ub=ub, obj=obj, vtype=vtype)
    for terms, s, rhs in rows:
        sm.constr(terms, s, rhs)
    if sense == -1:
        sm.maximize()
    assert sm.optimize() == 0, sm.err()
    status, obj = solve_direct(highs, cols, rows, sense)
    ours = sm.status()
    if status == HIGHS_OPTIMAL:
        assert ours == OPTIMAL
        assert sm.objval() == pytest.approx(obj, abs=1e-6)
    elif status == HIGHS_INFEASIBLE:
        assert ours == INFEASIBLE
    elif status == HIGHS_UNBOUNDED:
        assert ours == UNBOUNDED
    elif status == HIGHS_UNB_OR_INF:
        assert ours in (INFEASIBLE, UNBOUNDED, INF_OR_UNBD)
    if ours != OPTIMAL or any(c[3] == b"I" for c in cols):
        return
    # Lagrangian duals in the model's sense.
    n, m = len(cols), len(rows)
    pi, rc = sm.values(b"Pi", m), sm.values(b"RC", n)
    for j in range(n):
        expect = cols[j][2] - sum(
            v * pi[r] for r, (terms, _, _) in enumerate(rows) for jj, v in terms if jj == j
        )
        assert rc[j] == pytest.approx(expect, abs=1e-6)
    for r, (terms, s, rhs) in enumerate(rows):
        # Minimisation: a <= row has Pi <= 0 and a >= row Pi >= 0; the
        # signs flip for a maximisation.
        p = pi[r] * sense
        if s == b"<":
            assert p <= 1e-7
        elif s == b">":
            assert p >= -1e-7
