"""The delta from the problem a kept engine holds to the one built now, made
without any engine (ZMRtest_delta) and applied here by a stand-in that does
what an engine's change calls do: delete, change what the delta names, add
at the end. The result must be the problem built now, element for element."""

import ctypes
import json
import random

import pytest

from conftest import INF, Model, dbls, ints

# (appends, entry_floor, entry_share): HiGHS's policy, one that changes no
# more than one entry before it adds the rows again, every entry changed one
# by one, and an engine that adds nothing.
POLICIES = [(1, 64, 64), (1, 1, 1000), (1, 0, 0), (0, 0, 0)]


def copy_of(lib, env, m):
    out = Model.__new__(Model)
    out.lib, out.h = lib, ctypes.c_void_p()
    assert lib.ZMRcopymodeltoenv(m.h, env, ctypes.byref(out.h)) == 0
    return out


def delta(lib, held, now, policy):
    size = 1 << 20
    buf = ctypes.create_string_buffer(size)
    n = lib.ZMRtest_delta(held.h, now.h, *policy, buf, size)
    assert 0 <= n < size
    return json.loads(buf.value.decode())


def rows_of(p):
    s = p["row_start"]
    return [
        [
            p["row_lower"][i],
            p["row_upper"][i],
            dict(zip(p["row_index"][s[i] : s[i + 1]], p["row_value"][s[i] : s[i + 1]])),
        ]
        for i in range(len(p["row_lower"]))
    ]


def cols_of(p):
    return [list(c) for c in zip(p["col_lower"], p["col_upper"], p["col_cost"], p["integrality"])]


def stand_in(d):
    """The held problem after the delta, as an engine holds it."""
    held, now = d["held"], d["now"]
    cols, rows = cols_of(held), rows_of(held)
    gone_c, gone_r = set(d["cols_gone"]), set(d["rows_gone"])
    place = {}
    for j in range(len(cols)):
        if j not in gone_c:
            place[j] = len(place)
    assert [j for j in sorted(place, key=place.get)] == d["held_col"]
    cols = [c for j, c in enumerate(cols) if j not in gone_c]
    rows = [
        [lo, up, {place[j]: v for j, v in e.items() if j in place}]
        for i, (lo, up, e) in enumerate(rows)
        if i not in gone_r
    ]
    assert (len(cols), len(rows)) == (d["kept_cols"], d["kept_rows"])
    want_cols, want_rows = cols_of(now), rows_of(now)
    for j in d["col_bounds"]:
        cols[j][0:2] = want_cols[j][0:2]
    for j in d["col_costs"]:
        cols[j][2] = want_cols[j][2]
    for j in d["col_types"]:
        cols[j][3] = want_cols[j][3]
    for i in d["row_bounds"]:
        rows[i][0:2] = want_rows[i][0:2]
    for i, j, v in d["entries"]:
        if v == 0:
            del rows[i][2][j]
        else:
            rows[i][2][j] = v
    for j in range(d["kept_cols"], len(want_cols)):
        cols.append(list(want_cols[j]))
        for i in range(d["kept_rows"]):
            if j in want_rows[i][2]:
                rows[i][2][j] = want_rows[i][2][j]
    rows += [[lo, up, dict(e)] for lo, up, e in want_rows[d["kept_rows"] :]]
    sign = now["sign"] if d["sense_changed"] else held["sign"]
    offset = now["offset"] if d["offset_changed"] else held["offset"]
    return cols, rows, sign, offset


def random_lp(m, rng, nv, nc, mip):
    for _ in range(nv):
        lb = rng.choice([0.0, -5.0, -INF])
        vtype = b"I" if mip and rng.random() < 0.5 else b"C"
        assert m.addvar(lb=lb, ub=rng.choice([10.0, INF]), obj=rng.choice([0.0, 1.0, -2.5]), vtype=vtype) == 0
    for _ in range(nc):
        ind = sorted(rng.sample(range(nv), rng.randint(1, nv)))
        assert (
            m.addconstr(
                ind,
                [rng.choice([1.0, -2.0, 3.5]) for _ in ind],
                rng.choice([b"<", b">", b"="]),
                rng.uniform(-5, 5),
            )
            == 0
        )
    m.update()


def random_changes(lib, m, rng, nv, nc, mip):
    """Changes of every kind the delta carries, a few of each, on `m`."""
    h = m.h
    for _ in range(rng.randint(0, 3)):
        attr, values = rng.choice(
            [(b"LB", [0.0, -3.0, -INF]), (b"UB", [1.0, 10.0, INF]), (b"Obj", [0.0, 1.0, -3.0])]
        )
        assert lib.ZMRsetdblattrelement(h, attr, rng.randrange(nv), rng.choice(values)) == 0
    for _ in range(rng.randint(0, 2)):
        assert lib.ZMRsetdblattrelement(h, b"RHS", rng.randrange(nc), rng.uniform(-5, 5)) == 0
    if mip and rng.random() < 0.3:
        assert lib.ZMRsetcharattrelement(h, b"VType", rng.randrange(nv), rng.choice([b"C", b"I"])) == 0
    for _ in range(rng.randint(0, 4)):
        assert (
            lib.ZMRchgcoeffs(
                h, 1, ints(rng.randrange(nc)), ints(rng.randrange(nv)), dbls(rng.choice([0.0, 4.0, -1.0]))
            )
            == 0
        )
    if rng.random() < 0.2:
        assert lib.ZMRsetintattr(h, b"ModelSense", -1) == 0
    if rng.random() < 0.2:
        assert lib.ZMRsetdblattr(h, b"ObjCon", 2.5) == 0
    if rng.random() < 0.3:
        gone = sorted(rng.sample(range(nv), rng.randint(1, 2)))
        assert lib.ZMRdelvars(h, len(gone), ints(*gone)) == 0
    if rng.random() < 0.3:
        gone = sorted(rng.sample(range(nc), rng.randint(1, min(2, nc))))
        assert lib.ZMRdelconstrs(h, len(gone), ints(*gone)) == 0
    for _ in range(rng.choice([0, 0, 1, 2])):
        rows = sorted(rng.sample(range(nc), rng.randint(0, nc)))
        assert (
            lib.ZMRaddvar(h, len(rows), ints(*rows), dbls(*[1.5] * len(rows)), 1.0, 0.0, 4.0, b"C", None) == 0
        )
    for _ in range(rng.choice([0, 0, 1, 2])):
        ind = sorted(rng.sample(range(nv), rng.randint(1, nv)))
        assert m.addconstr(ind, [2.0] * len(ind), b"<", 7.0) == 0
    m.update()


@pytest.mark.parametrize("mip", [False, True], ids=["lp", "mip"])
def test_a_delta_makes_the_held_problem_the_built_one(lib, env, mip):
    rng = random.Random(5)
    for _ in range(150):
        nv, nc = rng.randint(2, 7), rng.randint(1, 6)
        held = Model(lib, env)
        random_lp(held, rng, nv, nc, mip)
        now = copy_of(lib, env, held)
        random_changes(lib, now, rng, nv, nc, mip)
        for policy in POLICIES:
            d = delta(lib, held, now, policy)
            want = (cols_of(d["now"]), rows_of(d["now"]), d["now"]["sign"], d["now"]["offset"])
            added = d["kept_cols"] < len(d["now"]["col_lower"]) or d["kept_rows"] < len(d["now"]["row_lower"])
            if any(d["held"]["integrality"]) != any(d["now"]["integrality"]):
                assert not d["applicable"] and d["why"] == "a MIP against a continuous model"
                continue
            if not d["applicable"]:
                # Otherwise only an engine that adds nothing refuses, and
                # only what adds.
                assert policy[0] == 0 and d["why"] == "added elements, which the engine does not add"
                continue
            assert not (policy[0] == 0 and added)
            assert stand_in(d) == want, (policy, d)
            if policy[2] == 0:
                # Without a budget nothing present on both sides goes.
                assert len(d["cols_gone"]) == len(d["held"]["col_lower"]) - d["kept_cols"]
        lib.ZMRfreemodel(held.h)
        lib.ZMRfreemodel(now.h)


def dense(lib, env, n=12):
    m = Model(lib, env)
    for j in range(n):
        assert m.addvar(obj=-1.0 - j) == 0
    for i in range(n):
        assert m.addconstr(list(range(n)), [1.0 + (i * j) % 5 for j in range(n)], b"<", 10.0 + i) == 0
    m.update()
    return m


@pytest.mark.parametrize(
    "change, want",
    [
        (lambda lib, m: None, {}),
        (lambda lib, m: lib.ZMRchgcoeffs(m.h, 1, ints(3), ints(4), dbls(9.0)), {"entries": [[3, 4, 9.0]]}),
        (lambda lib, m: lib.ZMRchgcoeffs(m.h, 1, ints(3), ints(4), dbls(0.0)), {"entries": [[3, 4, 0.0]]}),
        (lambda lib, m: lib.ZMRsetdblattrelement(m.h, b"RHS", 5, 1.0), {"row_bounds": [5]}),
        (lambda lib, m: lib.ZMRsetdblattrelement(m.h, b"Obj", 2, 1.0), {"col_costs": [2]}),
        (lambda lib, m: lib.ZMRsetdblattrelement(m.h, b"UB", 7, 1.0), {"col_bounds": [7]}),
    ],
    ids=["nothing", "coefficient", "coefficient removed", "rhs", "cost", "bound"],
)
def test_a_single_change_is_a_single_change(lib, env, change, want):
    held = dense(lib, env)
    now = copy_of(lib, env, held)
    change(lib, now)
    now.update()
    d = delta(lib, held, now, POLICIES[0])
    fields = ["cols_gone", "rows_gone", "col_bounds", "col_costs", "col_types", "row_bounds", "entries"]
    assert {f: d[f] for f in fields if d[f]} == want
    assert d["none"] == (want == {}) and d["applicable"]
    assert (d["kept_cols"], d["kept_rows"]) == (12, 12)


def with_quadratic_constraint(lib, m, rhs):
    assert lib.ZMRaddqconstr(m.h, 0, None, None, 1, ints(0), ints(0), dbls(1.0), b"<", rhs, None) == 0


def with_sos(lib, m, weight):
    # Unbounded members: the SOS stays as it is, for an engine that takes it.
    assert lib.ZMRaddsos(m.h, 1, 2, ints(1), ints(0), ints(0, 1), dbls(1.0, weight)) == 0


def with_indicator(lib, m, rhs):
    b = m.lib.ZMRtest_total(m.h, 1)
    assert m.addvar(ub=1.0, vtype=b"B") == 0
    assert lib.ZMRaddgenconstrIndicator(m.h, None, b, 1, 1, ints(0), dbls(1.0), b"<", rhs) == 0


@pytest.mark.parametrize("add", [with_quadratic_constraint, with_sos, with_indicator])
def test_what_an_engine_takes_as_it_is_is_compared(lib, env, add):
    # An engine that kept a problem with such a constraint holds its own
    # copy of it: another one makes the delta not applicable, the same one
    # does not.
    held = Model(lib, env)
    for _ in range(2):
        assert held.addvar(lb=-INF, obj=1.0) == 0
    assert held.addconstr([0, 1], [1.0, 1.0], b">", -4.0) == 0
    held.update()
    same = copy_of(lib, env, held)
    other = copy_of(lib, env, held)
    add(lib, held, 3.0)
    add(lib, same, 3.0)
    add(lib, other, 5.0)
    for m in (held, same, other):
        m.update()
    assert delta(lib, held, same, POLICIES[0])["applicable"]
    d = delta(lib, held, other, POLICIES[0])
    assert not d["applicable"] and d["why"] == "other constraints that an engine takes as they are"
