"""A referee for the reformulations: random small integer models with one
general constraint or SOS, solved through the library and by enumeration."""

import itertools
import random

import pytest

from solve_support import INFEASIBLE, OPTIMAL, dbls, ints

KINDS = ["max", "min", "abs", "and", "or", "indicator", "norm1", "norminf", "sos1", "sos2", "pwl"]


def build_case(rnd, kind):
    """Free integer variables x0..x3, binaries b0, b1 (columns 4, 5) and a
    result z (column 6) fixed by the constraint; a random objective."""
    xs = []
    for _ in range(4):
        lo = rnd.randint(-3, 1)
        xs.append((lo, lo + rnd.randint(0, 4)))
    zlo = rnd.choice([-10, -2, 0])
    zhi = rnd.choice([10, 2, 5])
    obj = [rnd.randint(-3, 3) for _ in range(7)]
    const = rnd.choice([None, rnd.randint(-2, 2)])
    ops = sorted(rnd.sample(range(4), rnd.randint(1, 3)))
    rhs = rnd.randint(-3, 3)
    return dict(
        kind=kind,
        xs=xs,
        z=(zlo, zhi),
        obj=obj,
        const=const,
        ops=ops,
        rhs=rhs,
        binval=rnd.randint(0, 1),
        sense=rnd.choice([1, -1]),
        pwl_y=[rnd.randint(-4, 4) for _ in PWL_X],
    )


def result(case, x, b):
    """The value z must take, or None when z is free; False when infeasible."""
    kind, ops, const = case["kind"], case["ops"], case["const"]
    vals = [x[i] for i in ops]
    if kind == "max":
        return max(vals + ([const] if const is not None else []))
    if kind == "min":
        return min(vals + ([const] if const is not None else []))
    if kind == "abs":
        return abs(x[ops[0]])
    if kind == "and":
        return int(b[0] and b[1])
    if kind == "or":
        return int(b[0] or b[1])
    if kind == "norm1":
        return sum(abs(v) for v in vals)
    if kind == "norminf":
        return max(abs(v) for v in vals)
    if kind == "pwl":
        return pwl_value(case, x[0])
    if kind == "indicator":
        # b0 = binval  =>  sum of operands <= rhs; z is free.
        if b[0] == case["binval"] and sum(vals) > case["rhs"]:
            return False
        return None
    if kind == "sos1":
        return None if sum(1 for v in x[:3] if v != 0) <= 1 else False
    if kind == "sos2":
        nz = [i for i, v in enumerate(x) if v != 0]
        ok = not nz or (nz[-1] - nz[0] <= 1)
        return None if ok else False
    raise AssertionError(kind)


PWL_X = [-3, -1, 1, 2, 4]


def pwl_value(case, x):
    # Integer breakpoints and values; beyond them the end segments go on.
    ys = case["pwl_y"]
    if x <= PWL_X[0]:
        k = 0
    elif x >= PWL_X[-1]:
        k = len(PWL_X) - 2
    else:
        k = max(i for i in range(len(PWL_X) - 1) if PWL_X[i] <= x)
    x0, x1, y0, y1 = PWL_X[k], PWL_X[k + 1], ys[k], ys[k + 1]
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0)


def enumerate_optimum(case):
    best = None
    zlo, zhi = case["z"]
    obj, sense = case["obj"], case["sense"]
    ranges = [range(lo, hi + 1) for lo, hi in case["xs"]]
    for x in itertools.product(*ranges):
        for b in itertools.product((0, 1), repeat=2):
            z = result(case, x, b)
            if z is False:
                continue
            if z is None:
                zs = range(zlo, zhi + 1)
            else:
                zs = [z] if zlo - 1e-9 <= z <= zhi + 1e-9 else []
            for zv in zs:
                value = sum(c * v for c, v in zip(obj, list(x) + list(b) + [zv]))
                if best is None or value * sense < best * sense:
                    best = value
    return best


def add_case(m, case):
    lib = m.lib
    for lo, hi in case["xs"]:
        m.var(lb=lo, ub=hi, vtype=b"I")
    m.var(vtype=b"B")
    m.var(vtype=b"B")
    # z is continuous for a PWL function, whose values need not be integers.
    m.var(lb=case["z"][0], ub=case["z"][1], vtype=b"C" if case["kind"] == "pwl" else b"I")
    for j, c in enumerate(case["obj"]):
        assert lib.ZMRsetdblattrelement(m.h, b"Obj", j, float(c)) == 0
    if case["sense"] == -1:
        m.maximize()
    ops, const, kind = case["ops"], case["const"], case["kind"]
    n = len(ops)
    if kind == "max":
        none = -1e100 if const is None else const
        code = lib.ZMRaddgenconstrMax(m.h, b"g", 6, n, ints(*ops), none)
    elif kind == "min":
        none = 1e100 if const is None else const
        code = lib.ZMRaddgenconstrMin(m.h, b"g", 6, n, ints(*ops), none)
    elif kind == "abs":
        code = lib.ZMRaddgenconstrAbs(m.h, b"g", 6, ops[0])
    elif kind == "and":
        code = lib.ZMRaddgenconstrAnd(m.h, b"g", 6, 2, ints(4, 5))
    elif kind == "or":
        code = lib.ZMRaddgenconstrOr(m.h, b"g", 6, 2, ints(4, 5))
    elif kind == "norm1":
        code = lib.ZMRaddgenconstrNorm(m.h, b"g", 6, n, ints(*ops), 1.0)
    elif kind == "norminf":
        code = lib.ZMRaddgenconstrNorm(m.h, b"g", 6, n, ints(*ops), 1e100)
    elif kind == "pwl":
        code = lib.ZMRaddgenconstrPWL(m.h, b"g", 0, 6, len(PWL_X), dbls(*PWL_X), dbls(*case["pwl_y"]))
    elif kind == "indicator":
        code = lib.ZMRaddgenconstrIndicator(
            m.h, b"g", 4, case["binval"], n, ints(*ops), dbls(*([1.0] * n)), b"<", float(case["rhs"])
        )
    elif kind == "sos1":
        code = lib.ZMRaddsos(m.h, 1, 3, ints(1), ints(0), ints(0, 1, 2), dbls(1, 2, 3))
    else:
        code = lib.ZMRaddsos(m.h, 1, 4, ints(2), ints(0), ints(0, 1, 2, 3), dbls(1, 2, 3, 4))
    assert code == 0, m.err()


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(12))
def test_reformulation_agrees_with_enumeration(sm, kind, seed):
    case = build_case(random.Random(seed * 31 + KINDS.index(kind)), kind)
    add_case(sm, case)
    assert sm.optimize() == 0, sm.err()
    best = enumerate_optimum(case)
    if best is None:
        assert sm.status() == INFEASIBLE
    else:
        assert sm.status() == OPTIMAL, case
        assert sm.objval() == pytest.approx(best, abs=1e-6), case
