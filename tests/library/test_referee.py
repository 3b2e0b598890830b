"""A referee for the pending-update mechanism: random sequences of additions,
queued writes, coefficient changes and deletions, checked after every update
against a small Python model of the same rules."""

import random

import pytest

from conftest import dbls, ints


class Reference:
    """Objects are identified by creation id; numbers are positions."""

    def __init__(self):
        self.vars, self.rows = [], []  # updated: [id]
        self.new_vars, self.new_rows = [], []  # pending additions
        self.lb, self.terms = {}, {}  # by id; terms: ordered [(var id, val)]
        self.ops, self.dead_vars, self.dead_rows = [], set(), set()
        self.next_id = 0

    def pre_vars(self):
        return self.vars + self.new_vars

    def pre_rows(self):
        return self.rows + self.new_rows

    def add_var(self, lb):
        vid, self.next_id = self.next_id, self.next_id + 1
        self.new_vars.append(vid)
        self.lb[vid] = lb
        return vid

    def add_row(self, var_numbers, vals):
        rid, self.next_id = self.next_id, self.next_id + 1
        merged = {}
        for j, v in zip(var_numbers, vals):
            vid = self.pre_vars()[j]
            merged[vid] = merged.get(vid, 0.0) + v
        self.new_rows.append(rid)
        self.terms[rid] = [(k, v) for k, v in merged.items() if v != 0.0]
        return rid

    def update(self):
        self.vars += self.new_vars
        self.rows += self.new_rows
        self.new_vars, self.new_rows = [], []
        for op in self.ops:
            op()
        self.ops = []
        self.vars = [v for v in self.vars if v not in self.dead_vars]
        self.rows = [r for r in self.rows if r not in self.dead_rows]
        for r in self.rows:
            self.terms[r] = [(k, v) for k, v in self.terms[r] if k not in self.dead_vars]
        self.dead_vars, self.dead_rows = set(), set()

    def set_lb(self, vid, value):
        self.ops.append(lambda: self.lb.__setitem__(vid, value))

    def chg(self, rid, vid, value):
        def apply():
            t = self.terms[rid]
            for k, (key, _) in enumerate(t):
                if key == vid:
                    if value == 0.0:
                        del t[k]
                    else:
                        t[k] = (vid, value)
                    return
            if value != 0.0:
                t.append((vid, value))

        self.ops.append(apply)


def check(lib, m, ref):
    assert m.count(b"NumVars") == len(ref.vars)
    assert m.count(b"NumConstrs") == len(ref.rows)
    names = [m.str_elem(b"VarName", j)[1] for j in range(len(ref.vars))]
    assert names == [f"v{vid}" for vid in ref.vars]
    if ref.vars:
        out = dbls(*([0.0] * len(ref.vars)))
        assert lib.ZMRgetdblattrlist(m.h, b"LB", len(ref.vars), ints(*range(len(ref.vars))), out) == 0
        assert list(out)[: len(ref.vars)] == [ref.lb[v] for v in ref.vars]
    pos = {vid: j for j, vid in enumerate(ref.vars)}
    for i, rid in enumerate(ref.rows):
        assert m.row(i) == [(pos[k], v) for k, v in ref.terms[rid]], f"row {i}"
    nnz = sum(len(ref.terms[r]) for r in ref.rows)
    assert m.count(b"NumNZs") == nnz


@pytest.mark.parametrize("seed", range(12))
def test_random_sequences_match_the_reference(lib, model, seed):
    rnd = random.Random(seed)
    ref = Reference()
    m = model
    for step in range(300):
        nv, nr = len(ref.pre_vars()), len(ref.pre_rows())
        action = rnd.random()
        if action < 0.25 or nv == 0:
            lb = float(rnd.randint(-3, 3))
            vid = ref.add_var(lb)
            assert m.addvar(lb=lb, name=f"v{vid}".encode()) == 0
        elif action < 0.40:
            k = rnd.randint(0, 4)
            js = [rnd.randrange(nv) for _ in range(k)]
            vals = [float(rnd.choice([-2, -1, 0, 1, 2])) for _ in range(k)]
            ref.add_row(js, vals)
            assert m.addconstr(js, vals) == 0
        elif action < 0.55:
            j, value = rnd.randrange(nv), float(rnd.randint(-5, 5))
            ref.set_lb(ref.pre_vars()[j], value)
            assert lib.ZMRsetdblattrelement(m.h, b"LB", j, value) == 0
        elif action < 0.65 and nr:
            i, j = rnd.randrange(nr), rnd.randrange(nv)
            value = float(rnd.choice([0, 0, 1, 3]))
            ref.chg(ref.pre_rows()[i], ref.pre_vars()[j], value)
            assert lib.ZMRchgcoeffs(m.h, 1, ints(i), ints(j), dbls(value)) == 0
        elif action < 0.77:
            j = rnd.randrange(nv)
            ref.dead_vars.add(ref.pre_vars()[j])
            assert lib.ZMRdelvars(m.h, 1, ints(j)) == 0
        elif action < 0.85 and nr:
            i = rnd.randrange(nr)
            ref.dead_rows.add(ref.pre_rows()[i])
            assert lib.ZMRdelconstrs(m.h, 1, ints(i)) == 0
        else:
            ref.update()
            m.update()
            check(lib, m, ref)
    ref.update()
    m.update()
    check(lib, m, ref)
