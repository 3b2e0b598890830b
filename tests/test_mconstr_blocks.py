"""Constraint handles of a block of rows (addMConstr, A @ x <= b) are made
when first read: whoever reads first, the matrix handle or the model, sees
the same objects with the same numbers as if they had been made at once."""

import copy

import numpy as np
import pytest
import scipy.sparse as sp

from zemlorpy import ZMR, Model, ZemlorError

A = sp.csr_matrix(np.array([[1.0, 2.0, 0.0], [0.0, 1.0, 1.0]]))
B = np.array([4.0, 3.0])


def build(env, mode):
    """A scalar row, a block, a block by the compact road, a scalar row."""
    env.setParam("UpdateMode", mode)
    m = Model("blocks", env)
    x = m.addMVar(3, ub=10.0)
    m.update()
    v = x.tolist()
    c0 = m.addConstr(v[0] >= 0.5, name="c0")
    mc1 = m.addMConstr(A, x, "<", B, name="p")
    mc2 = m.addConstr(A @ x >= -B, name="q")
    c3 = m.addLConstr(v[1] <= 5, name="c3")
    return m, x, [c0, mc1, mc2, c3]


def flat(handles):
    out = []
    for h in handles:
        out.extend(h.tolist() if hasattr(h, "tolist") else [h])
    return out


def numbers(handles):
    return [c.index for c in flat(handles)]


@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize("first_reader", ["mconstr", "model", "update"])
def test_same_handles_and_numbers_whoever_reads_first(env, mode, first_reader):
    m, _, hs = build(env, mode)
    try:
        if first_reader == "mconstr":
            before = numbers(hs)
            assert before == (list(range(6)) if mode == 1 else [-1] * 6)
        elif first_reader == "model":
            # Reading the model's list (its live part: empty before an update)
            # takes the blocks into it.
            assert m.getConstrs() == []
        m.update()
        assert numbers(hs) == list(range(6))
        listed = m.getConstrs()
        assert len(listed) == m.NumConstrs == 6
        assert all(a is b for a, b in zip(listed, flat(hs)))
        # Repeated reads give the very same objects.
        assert hs[1][1].item() is hs[1].tolist()[1] is listed[2]
        assert [c.ConstrName for c in listed] == ["c0", "p[0]", "p[1]", "q[0]", "q[1]", "c3"]
    finally:
        m.dispose()


def observe(env, mode, early, action):
    """What every handle shows after `action`, its blocks read at once or not."""
    m, x, hs = build(env, mode)
    if early:
        numbers(hs)
    try:
        try:
            action(m, hs)
            refused = None
        except ZemlorError as e:
            refused = str(e)
        return refused, [(c.index, c._cmodel is None) for c in flat(hs)]
    finally:
        m.dispose()


def remove_block(m, hs):
    m.update()
    m.remove(hs[1])
    m.update()
    assert m.getConstrs() == flat([hs[0], hs[2], hs[3]])


def remove_scalar_then_update(m, hs):
    m.update()
    m.remove(hs[0])
    m.update()
    assert m.NumConstrs == len(m.getConstrs()) == 5


def remove_block_before_update(m, hs):
    # Numbered rows (update mode 1) go at the update; rows awaiting their
    # number (mode 0) cannot be removed yet.
    m.remove(hs[2])
    m.update()
    assert m.getConstrs() == flat([hs[0], hs[1], hs[3]])


def update_twice_then_more(m, hs):
    m.update()
    m.update()
    more = m.addMConstr(A, m.getVars(), ">", -B)
    m.update()
    assert m.getConstrs()[-2:] == more.tolist()


@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize(
    "action",
    [
        remove_block,
        remove_scalar_then_update,
        remove_block_before_update,
        update_twice_then_more,
        lambda m, hs: m.dispose(),
        lambda m, hs: None,
    ],
)
def test_handles_made_late_match_handles_made_at_once(env, mode, action):
    assert observe(env, mode, False, action) == observe(env, mode, True, action)


def test_failed_block_after_pending_block_keeps_numbering(env):
    env.setParam("UpdateMode", 1)
    m = Model("fail", env)
    try:
        x = m.addMVar(2)
        first = m.addMConstr(np.eye(2), x, "<", np.ones(2))
        with pytest.raises(ZemlorError):
            m.addMConstr(np.ones((3, 2)), x, np.array(["<", "!", "<"]), np.ones(3))
        m.update()
        assert m.NumConstrs == len(m.getConstrs()) == 3
        assert [c.index for c in m.getConstrs()] == [0, 1, 2]
        assert m.getConstrs()[:2] == first.tolist()
    finally:
        m.dispose()


def test_solution_read_through_a_block_never_read_before(env):
    m = Model("lp", env)
    try:
        x = m.addMVar(3, ub=10.0)
        m.setObjective(x.sum(), ZMR.MAXIMIZE)
        mc = m.addConstr(A @ x <= B)
        m.addConstr(x.tolist()[0] <= 1)
        m.optimize()
        assert m.Status == ZMR.OPTIMAL
        assert mc.Slack.tolist() == pytest.approx([3.0, 0.0])
        assert mc.Pi.tolist() == pytest.approx([0.0, 1.0])
        assert [c.index for c in mc.tolist()] == [0, 1]
    finally:
        m.dispose()


def test_matrix_handle_object_as_before(env):
    m = Model("obj", env)
    try:
        x = m.addMVar((3, 1))
        mc = m.addConstr(A @ x <= B[:, None])
        m.update()
        assert mc.shape == (2, 1)
        twin = copy.copy(mc)
        assert "_constrarr" in dir(mc)
        assert list(vars(mc)) == ["_cmodel", "_constrarr"]
        assert twin._constrarr.base is mc._constrarr.base or twin._constrarr is mc._constrarr
        assert twin[1, 0].item() is mc[1, 0].item() is m.getConstrs()[1]
        with pytest.raises(TypeError):
            copy.deepcopy(m.addMConstr(A, x[:, 0], "<", B))
    finally:
        m.dispose()


def random_session(env, mode, seed, early):
    """A random run of blocks, scalar rows, removals, reads and updates; what
    every handle shows at the end, and every refusal on the way."""
    rng = np.random.default_rng(seed)
    env.setParam("UpdateMode", mode)
    m = Model("random", env)
    x = m.addMVar(4)
    m.update()
    v = x.tolist()
    handles, seen = [], []
    try:
        for step in range(40):
            op = rng.integers(6)
            try:
                if op == 0:
                    rows = int(rng.integers(1, 4))
                    A = sp.random(rows, 4, density=0.6, random_state=int(rng.integers(1 << 30)), format="csr")
                    h = m.addMConstr(A, x, "<", np.ones(rows), name="b%d" % step)
                elif op == 1:
                    h = m.addConstr(sp.csr_matrix(np.eye(4)[:2]) @ x >= -np.ones(2), name="e%d" % step)
                elif op == 2:
                    h = m.addLConstr(v[int(rng.integers(4))] <= 3, name="s%d" % step)
                elif op == 3 and handles:
                    h = None
                    target = handles[int(rng.integers(len(handles)))]
                    m.remove(target)
                elif op == 4:
                    h = None
                    m.update()
                else:
                    h = None
                    if handles:
                        target = handles[int(rng.integers(len(handles)))]
                        seen.append([c.index for c in flat([target])])
                    seen.append([c.index for c in m.getConstrs()])
                if h is not None:
                    handles.append(h)
                    if early:
                        flat([h])
            except ZemlorError as e:
                seen.append(str(e))
        m.update()
        seen.append([c.ConstrName for c in m.getConstrs()])
        seen.append(m.NumConstrs)
        return seen, [c.index for c in flat(handles)]
    finally:
        m.dispose()


@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_random_sessions_see_the_same_handles(env, mode, seed):
    assert random_session(env, mode, seed, False) == random_session(env, mode, seed, True)
