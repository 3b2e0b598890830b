"""The record of changes: a model's own record of what changed since its
problem was built, from which a re-solve makes the held problem the new one
by the changed elements alone. Each step applies random changes through the
library's calls and compares, without any engine (ZMRtest_record), the
problem made from the record with the problem built whole, byte for byte,
and the record's delta with the one the diff of the two problems makes:
value changes, additions and removals of variables and constraints, alone
and together in one step."""

import ctypes
import json
import math
import random

import pytest

from conftest import ERROR_INDEX_OUT_OF_RANGE, INF, Model, dbls, ints

NAN = math.nan


def record_step(lib, m, policy=(64, 64)):
    buf = ctypes.create_string_buffer(4096)
    n = lib.ZMRtest_record(m.h, *policy, buf, len(buf))
    assert 0 <= n < len(buf)
    return json.loads(buf.value.decode())


class Changer:
    """Random changes through the library's calls. `values` are changes the
    record names; `structure` ones it gives up on, so that the step after
    them builds whole."""

    def __init__(self, lib, m, rng, nv, nc):
        self.lib, self.m, self.h, self.rng = lib, m, m.h, rng
        self.nv, self.nc = nv, nc
        self.semi = set()  # semi-continuous variables: their upper bound stays finite
        self.undo = []  # puts right the values refused() set
        self.new_vars = self.new_constrs = 0  # added, counted in at the update
        self.gone_vars, self.gone_constrs = set(), set()  # removed, counted out at the update

    def updated(self):
        gone = sorted(self.gone_vars)
        self.semi = {j - sum(g < j for g in gone) for j in self.semi if j not in self.gone_vars}
        self.nv += self.new_vars - len(self.gone_vars)
        self.nc += self.new_constrs - len(self.gone_constrs)
        self.new_vars = self.new_constrs = 0
        self.gone_vars, self.gone_constrs = set(), set()

    def var(self):
        return self.rng.randrange(self.nv)

    def constr(self):
        return self.rng.randrange(self.nc)

    def bound(self):
        j = self.var()
        if self.rng.random() < 0.5:
            attr, values = b"LB", [0.0, -3.0, 2.0, -INF, -1e20, -2e15, -0.0]
        else:
            attr, values = b"UB", [0.0, 10.0, 12.0, 2e15] + ([] if j in self.semi else [INF, 1e20])
        assert self.lib.ZMRsetdblattrelement(self.h, attr, j, self.rng.choice(values)) == 0

    def cost(self):
        v = self.rng.choice([0.0, -0.0, 1.0, -3.5, 7.25])
        attr = self.rng.choice([b"Obj", b"ObjN"])  # ObjN of objective 0 is Obj
        assert self.lib.ZMRsetdblattrelement(self.h, attr, self.var(), v) == 0

    def rhs(self):
        v = self.rng.choice([self.rng.uniform(-5, 5), 2e15, 0.0])
        assert self.lib.ZMRsetdblattrelement(self.h, b"RHS", self.constr(), v) == 0

    def sense(self):
        s = self.rng.choice([b"<", b">", b"="])
        assert self.lib.ZMRsetcharattrelement(self.h, b"Sense", self.constr(), s) == 0

    def vtype(self):
        t = self.rng.choice([b"C", b"I", b"B", b"S"])
        j = self.var()
        if t == b"S":
            assert self.lib.ZMRsetdblattrelement(self.h, b"UB", j, 8.0) == 0
            self.semi.add(j)
        assert self.lib.ZMRsetcharattrelement(self.h, b"VType", j, t) == 0

    def coefficients(self):
        k = self.rng.randint(1, 4)
        rows = [self.constr() for _ in range(k)]
        cols = [self.var() for _ in range(k)]
        vals = [self.rng.choice([0.0, -0.0, 4.0, -1.0, 2.5, 1e-3]) for _ in range(k)]
        assert self.lib.ZMRchgcoeffs(self.h, k, ints(*rows), ints(*cols), dbls(*vals)) == 0

    def constant(self):
        assert self.lib.ZMRsetdblattr(self.h, b"ObjCon", self.rng.choice([0.0, 2.5, -1.0])) == 0

    def unread(self):
        # Names and start values: not part of the problem.
        j = self.var()
        assert (
            self.lib.ZMRsetstrattrelement(self.h, b"VarName", j, f"v{self.rng.randrange(99)}".encode()) == 0
        )
        assert self.lib.ZMRsetdblattrelement(self.h, b"Start", j, 1.0) == 0

    def refused(self):
        # Values the build refuses: the whole build words the refusal, and
        # a step later (the value put right) the record reaches again. Not
        # with a removal in the step: the numbers put right would name
        # other elements.
        if self.gone_vars or self.gone_constrs:
            return
        lib, h = self.lib, self.h
        what = self.rng.choice(["coef", "obj", "rhs"])
        if what == "coef":
            i, j = self.constr(), self.var()
            assert lib.ZMRchgcoeffs(h, 1, ints(i), ints(j), dbls(3e18)) == 0
            self.undo.append(lambda: lib.ZMRchgcoeffs(h, 1, ints(i), ints(j), dbls(1.0)))
        elif what == "obj":
            j = self.var()
            assert lib.ZMRsetdblattrelement(h, b"Obj", j, 5e18) == 0
            self.undo.append(lambda: lib.ZMRsetdblattrelement(h, b"Obj", j, 1.0))
        else:
            i = self.constr()
            assert lib.ZMRsetcharattrelement(h, b"Sense", i, b">") == 0
            assert lib.ZMRsetdblattrelement(h, b"RHS", i, 1e20) == 0
            self.undo.append(lambda: lib.ZMRsetdblattrelement(h, b"RHS", i, 1.0))

    def put_right(self):
        for undo in self.undo:
            # A removal in the same step may have taken the element.
            assert undo() in (0, ERROR_INDEX_OUT_OF_RANGE)
        self.undo = []

    def params(self):
        env = self.lib.ZMRgetenv(self.h)
        assert self.lib.ZMRsetintparam(env, b"PoolSearchMode", self.rng.choice([0, 1, 2])) == 0
        assert self.lib.ZMRsetintparam(env, b"LazyConstraints", self.rng.choice([0, 1])) == 0

    def added(self):
        # Variables (with entries in held rows) and constraints added:
        # appended after the held ones.
        lib, h = self.lib, self.h
        if self.rng.random() < 0.5:
            rows = sorted(self.rng.sample(range(self.nc), self.rng.randint(0, min(3, self.nc))))
            vtype = self.rng.choice([b"C", b"I"])
            vals = dbls(*[1.5] * len(rows))
            assert lib.ZMRaddvar(h, len(rows), ints(*rows), vals, 1.0, 0.0, 4.0, vtype, None) == 0
            self.new_vars += 1
        else:
            ind = sorted(self.rng.sample(range(self.nv), 2))
            assert self.m.addconstr(ind, [1.0, 2.0], b"<", 9.0) == 0
            self.new_constrs += 1

    def removed(self):
        # Variables or constraints removed (some of them changed or added in
        # the same step, some named by the record at an earlier update): the
        # elements after them move up. At least two of each stay.
        if self.undo:
            return
        if self.rng.random() < 0.5:
            count, gone, delete = self.nv, self.gone_vars, self.lib.ZMRdelvars
        else:
            count, gone, delete = self.nc, self.gone_constrs, self.lib.ZMRdelconstrs
        left = [k for k in range(count) if k not in gone]
        if len(left) < 3:
            return
        picked = self.rng.sample(left, self.rng.randint(1, min(3, len(left) - 2)))
        assert delete(self.h, len(picked), ints(*picked)) == 0
        gone.update(picked)

    def structure(self):
        kind = self.rng.choice(["range", "sense", "sense_same", "objective"])
        if kind == "range":
            assert self.lib.ZMRaddrangeconstr(self.h, 1, ints(self.var()), dbls(1.0), -1.0, 1.0, None) == 0
            self.new_constrs += 1
            self.new_vars += 1
        elif kind == "sense":
            code, sense = self.m.int_attr(b"ModelSense")
            assert self.lib.ZMRsetintattr(self.h, b"ModelSense", -sense) == 0
        elif kind == "sense_same":
            # The sense it has: nothing changes, the record keeps reaching.
            code, sense = self.m.int_attr(b"ModelSense")
            assert self.lib.ZMRsetintattr(self.h, b"ModelSense", sense) == 0
            return False
        else:
            j = self.var()
            assert self.lib.ZMRsetobjective(self.h, 0, 0.0, 1, ints(j), dbls(2.0), 0, None, None, None) == 0
        return True

    def step(self):
        """Makes one step's changes; whether the record must reach."""
        rng = self.rng
        reaches = True
        for _ in range(rng.randint(1, 4)):
            change = rng.choices(
                [
                    self.bound,
                    self.cost,
                    self.rhs,
                    self.sense,
                    self.vtype,
                    self.coefficients,
                    self.constant,
                    self.unread,
                    self.params,
                    self.refused,
                    self.added,
                    self.removed,
                    self.structure,
                ],
                [6, 6, 6, 2, 2, 6, 1, 1, 1, 1, 2, 2, 1],
            )[0]
            if change == self.structure:
                reaches = not change() and reaches
            else:
                change()
        return reaches


def random_model(lib, env, rng, mip):
    m = Model(lib, env)
    nv, nc = rng.randint(3, 12), rng.randint(2, 10)
    for _ in range(nv):
        vtype = b"I" if mip and rng.random() < 0.5 else b"C"
        assert (
            m.addvar(
                lb=rng.choice([0.0, -5.0, -INF]),
                ub=rng.choice([10.0, INF]),
                obj=rng.choice([0.0, 1.0, -2.5]),
                vtype=vtype,
            )
            == 0
        )
    for _ in range(nc):
        ind = rng.sample(range(nv), rng.randint(1, nv))
        vals = [rng.choice([1.0, -2.0, 3.5]) for _ in ind]
        assert m.addconstr(ind, vals, rng.choice([b"<", b">", b"="]), rng.uniform(-5, 5)) == 0
    m.update()
    return m, nv, nc


@pytest.mark.parametrize("mip", [False, True], ids=["lp", "mip"])
def test_the_record_makes_the_problem_a_whole_build_makes(lib, env, mip):
    rng = random.Random(11 if mip else 7)
    reached = 0
    for _ in range(40):
        m, nv, nc = random_model(lib, env, rng, mip)
        changer = Changer(lib, m, rng, nv, nc)
        assert record_step(lib, m)["record"] is False  # nothing held yet
        last_built = True
        for _ in range(25):
            reaches = changer.step()
            out = record_step(lib, m)
            changer.updated()
            if out["record"]:
                reached += 1
                assert out["built"], "the record reached a model the whole build refuses"
                assert (out["same"], out["delta"]) == ("", ""), out
            elif out["built"] and last_built:
                # Only a change the record gives up on, or a value the
                # last build refused, builds whole.
                assert not reaches, out
            last_built = out["built"]
            if not last_built:
                changer.put_right()
        lib.ZMRfreemodel(m.h)
    assert reached > 300


def test_a_changed_pattern_is_laid_out_again(lib, env):
    # Entries added to and removed from rows, far apart: the rows between
    # them keep their entries, and the delta names the added and removed ones.
    m = Model(lib, env)
    for _ in range(6):
        assert m.addvar(obj=1.0) == 0
    for i in range(5):
        assert m.addconstr([i, i + 1], [1.0, 2.0], b">", 1.0) == 0
    m.update()
    record_step(lib, m)
    assert lib.ZMRchgcoeffs(m.h, 3, ints(0, 0, 4), ints(5, 0, 0), dbls(7.0, 0.0, -2.0)) == 0
    out = record_step(lib, m)
    assert out == {"built": True, "record": True, "same": "", "delta": ""}


@pytest.mark.parametrize(
    "policy, reaches",
    [((64, 64), True), ((1, 1000), False)],
    ids=["within the budget", "beyond the budget"],
)
def test_entries_beyond_the_engines_budget_build_whole(lib, env, policy, reaches):
    m = Model(lib, env)
    for _ in range(4):
        assert m.addvar(obj=1.0) == 0
    assert m.addconstr([0, 1, 2, 3], [1.0, 1.0, 1.0, 1.0], b">", 1.0) == 0
    m.update()
    record_step(lib, m, policy)
    assert lib.ZMRchgcoeffs(m.h, 2, ints(0, 0), ints(1, 2), dbls(5.0, 6.0)) == 0
    assert record_step(lib, m, policy)["record"] is reaches


def cut_round(lib, m):
    # The two last rows (the oldest cuts) go, two new ones come.
    assert lib.ZMRdelconstrs(m.h, 2, ints(3, 4)) == 0
    assert m.addconstr([0, 5], [1.0, 1.0], b">", 0.5) == 0
    assert m.addconstr([2, 3, 4], [1.0, -1.0, 2.0], b"<", 6.0) == 0


def column_round(lib, m):
    # Two columns priced in, two old ones out.
    for rows in ([0, 2], [1, 4]):
        assert lib.ZMRaddvar(m.h, 2, ints(*rows), dbls(1.0, 2.0), 1.0, 0.0, 4.0, b"C", None) == 0
    assert lib.ZMRdelvars(m.h, 2, ints(1, 4)) == 0


def everything_in_one_step(lib, m):
    # Removals, additions and changes of values at once; the changes name
    # elements after the removed ones, and one a removed element.
    assert lib.ZMRsetdblattrelement(m.h, b"RHS", 3, 2.5) == 0
    assert lib.ZMRsetdblattrelement(m.h, b"RHS", 1, 9.0) == 0
    assert lib.ZMRsetdblattrelement(m.h, b"UB", 5, 3.0) == 0
    assert lib.ZMRchgcoeffs(m.h, 3, ints(4, 4, 2), ints(5, 3, 0), dbls(7.0, 0.0, -2.0)) == 0
    assert lib.ZMRdelvars(m.h, 2, ints(0, 2)) == 0
    assert lib.ZMRdelconstrs(m.h, 1, ints(1)) == 0
    assert lib.ZMRaddvar(m.h, 1, ints(3), dbls(1.5), 1.0, 0.0, 4.0, b"C", None) == 0
    assert m.addconstr([1, 5], [1.0, 2.0], b"<", 9.0) == 0


def named_then_removed_later(lib, m):
    # The record names a row and a column at one update; a later update
    # (before the solve) removes elements before them, and then them.
    assert lib.ZMRsetdblattrelement(m.h, b"RHS", 4, 1.5) == 0
    assert lib.ZMRsetdblattrelement(m.h, b"Obj", 5, -1.0) == 0
    m.update()
    assert lib.ZMRdelconstrs(m.h, 1, ints(0)) == 0
    assert lib.ZMRdelvars(m.h, 1, ints(0)) == 0
    m.update()
    assert lib.ZMRchgcoeffs(m.h, 1, ints(3), ints(4), dbls(3.0)) == 0
    m.update()
    assert lib.ZMRdelconstrs(m.h, 1, ints(3)) == 0
    assert lib.ZMRdelvars(m.h, 1, ints(4)) == 0


def all_removed_then_one_added(lib, m):
    assert lib.ZMRdelconstrs(m.h, 5, ints(0, 1, 2, 3, 4)) == 0
    assert lib.ZMRdelvars(m.h, 6, ints(0, 1, 2, 3, 4, 5)) == 0
    m.update()
    assert m.addvar(obj=1.0) == 0
    m.update()
    assert m.addconstr([0], [1.0], b">", 1.0) == 0


@pytest.mark.parametrize(
    "step",
    [cut_round, column_round, everything_in_one_step, named_then_removed_later, all_removed_then_one_added],
    ids=lambda f: f.__name__.replace("_", " "),
)
@pytest.mark.parametrize("mip", [False, True], ids=["lp", "mip"])
def test_removals_reach_with_the_record(lib, env, step, mip):
    m = Model(lib, env)
    for j in range(6):
        assert m.addvar(obj=1.0 + j, ub=10.0, vtype=b"I" if mip and j % 2 else b"C") == 0
    for i in range(5):
        assert m.addconstr([i, i + 1, (i + 3) % 6], [1.0, 2.0, -1.0], b">", 1.0 + i) == 0
    m.update()
    record_step(lib, m)
    step(lib, m)
    assert record_step(lib, m) == {"built": True, "record": True, "same": "", "delta": ""}
    # And the next step from there: the problem held is the record's.
    assert lib.ZMRsetdblattrelement(m.h, b"Obj", 0, 2.0) == 0
    assert record_step(lib, m) == {"built": True, "record": True, "same": "", "delta": ""}
    lib.ZMRfreemodel(m.h)
