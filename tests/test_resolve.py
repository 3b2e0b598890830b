"""Re-solving a model after a change: the next optimize() starts from what
the last one left (HiGHS keeps its instance, its problem and basis), yet
answers exactly as a cold solve of the changed model does; reset() and
LPWarmStart 0 start from scratch; a user's basis wins over the kept one; a
changed MIP starts from its previous solution where that still fits."""

import os
import random
import threading

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from model_support import answered

INF = ZMR.INFINITY


@pytest.fixture
def env():
    e = zp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


def production(env, mip=False):
    """A small LP (or MIP) with rows of every sense, a range of bounds and a
    unique optimum."""
    m = zp.Model("prod", env=env)
    vt = ZMR.INTEGER if mip else ZMR.CONTINUOUS
    x = [
        m.addVar(ub=ub, obj=c, vtype=vt, name=f"x{j}")
        for j, (c, ub) in enumerate([(-3, 8), (-5, 6), (-4, 7), (-2, 9), (-1, 5)])
    ]
    m.addConstr(2 * x[0] + 3 * x[1] + x[2] + x[3] <= 20.5, "cap0")
    m.addConstr(x[0] + x[1] + 4 * x[2] + 2 * x[4] <= 18.5, "cap1")
    m.addConstr(x[1] + x[2] + x[3] + x[4] >= 3, "cover")
    m.addConstr(x[0] - x[3] == 1, "link")
    m.addConstr(3 * x[2] + x[3] + 2 * x[4] <= 16.5, "cap2")
    m.update()
    return m


def var(m, k):
    return m.getVars()[k]


def constr(m, k):
    return m.getConstrs()[k]


def add_row(m):
    x = m.getVars()
    m.addConstr(x[0] + x[1] + x[2] <= 6.5, "cut")


def add_column(m):
    m.addVar(ub=4, obj=-6, name="new", column=zp.Column([1.0, 2.0], [constr(m, 0), constr(m, 1)]))


def row_and_column_anew(m):
    v = m.addVar(ub=3, obj=-1, name="anew")
    m.addConstr(v <= 2.5, "anew")


# Each change alone, as a user makes it between two solves.
CHANGES = {
    "rhs": lambda m: setattr(constr(m, 0), "RHS", 14.5),
    "sense": lambda m: setattr(constr(m, 2), "Sense", ZMR.LESS_EQUAL),
    "objective coefficient": lambda m: setattr(var(m, 1), "Obj", -1.5),
    "objective sense": lambda m: setattr(m, "ModelSense", ZMR.MAXIMIZE),
    "objective constant": lambda m: setattr(m, "ObjCon", 7.5),
    "lower bound": lambda m: setattr(var(m, 2), "LB", 2.5),
    "upper bound": lambda m: setattr(var(m, 1), "UB", 1.5),
    "matrix coefficient": lambda m: m.chgCoeff(constr(m, 0), var(m, 1), 1.25),
    "new matrix entry": lambda m: m.chgCoeff(constr(m, 4), var(m, 0), 2.0),
    "entry removed": lambda m: m.chgCoeff(constr(m, 1), var(m, 2), 0.0),
    "added row": add_row,
    "added column": add_column,
    "removed row": lambda m: m.remove(constr(m, 1)),
    "removed first row": lambda m: m.remove(constr(m, 0)),
    "removed column": lambda m: m.remove(var(m, 2)),
    "variable type": lambda m: setattr(var(m, 1), "VType", ZMR.INTEGER),
    "several rows removed": lambda m: m.remove([constr(m, 0), constr(m, 3)]),
    "several columns removed": lambda m: m.remove([var(m, 0), var(m, 3)]),
    "every row removed": lambda m: m.remove(m.getConstrs()),
    "every column removed": lambda m: m.remove(m.getVars()),
    "row and column anew": row_and_column_anew,
}

MIXED = {
    "rhs, bound and cost": ("rhs", "upper bound", "objective coefficient"),
    "row added and one removed": ("added row", "removed row"),
    "column added, row removed, coefficient": ("added column", "removed first row", "matrix coefficient"),
    "column removed and row added": ("removed column", "added row"),
    "sense flip and entries": ("objective sense", "new matrix entry", "entry removed"),
    "everything removed, one of each added": (
        "every row removed",
        "every column removed",
        "row and column anew",
    ),
}


def solved_alike(changed, env):
    """The changed model re-solved must answer as a cold copy of it does,
    with a point that satisfies the changed model."""
    changed.optimize()
    cold = changed.copy()
    cold.optimize()
    assert changed.Status == cold.Status
    if cold.Status == ZMR.OPTIMAL:
        assert changed.ObjVal == pytest.approx(cold.ObjVal, rel=1e-9, abs=1e-9)
        for v in changed.getVars():
            assert v.LB - 1e-6 <= v.X <= v.UB + 1e-6
            if v.VType == ZMR.INTEGER:
                assert v.X == pytest.approx(round(v.X), abs=1e-6)
        for c in changed.getConstrs():
            activity = changed.getRow(c).getValue()
            if c.Sense != ZMR.GREATER_EQUAL:
                assert activity <= c.RHS + 1e-6
            if c.Sense != ZMR.LESS_EQUAL:
                assert activity >= c.RHS - 1e-6
    cold.dispose()


@pytest.mark.parametrize("mip", [False, True], ids=["lp", "mip"])
@pytest.mark.parametrize(
    "names", [(n,) for n in CHANGES] + list(MIXED.values()), ids=list(CHANGES) + list(MIXED)
)
def test_every_change_reaches_the_next_solve(env, engine, names, mip):
    m = production(env, mip)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    for name in names:
        CHANGES[name](m)
    solved_alike(m, env)
    # And once more after a second change on top of the first.
    CHANGES["rhs" if m.NumConstrs else "upper bound"](m)
    solved_alike(m, env)
    m.dispose()


def test_a_loop_of_changes_matches_cold_solves(env):
    # Parametric studies change one number after another: every answer
    # is the cold one.
    m = production(env)
    m.optimize()
    for step in range(12):
        constr(m, step % 5).RHS = constr(m, step % 5).RHS + (-1) ** step * 0.75
        var(m, step % 5).Obj = var(m, step % 5).Obj * 1.1
        solved_alike(m, env)
    m.dispose()


def iterations(m):
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    return m.IterCount


def test_resolve_starts_from_the_kept_basis_and_reset_from_scratch(env):
    m = production(env)
    cold = iterations(m)
    assert cold > 0
    # Nothing changed: the kept basis is optimal already.
    assert iterations(m) == 0
    m.reset()
    assert iterations(m) == cold
    m.reset(1)
    assert iterations(m) == cold
    m.dispose()


def test_lpwarmstart_zero_solves_from_scratch(env):
    m = production(env)
    cold = iterations(m)
    m.Params.LPWarmStart = 0
    assert iterations(m) == cold
    m.Params.LPWarmStart = 1
    # A solve without warm starts keeps no instance: the next one starts
    # from scratch too, the one after it from the kept basis.
    assert iterations(m) == cold
    assert iterations(m) == 0
    m.dispose()


def test_copies_never_share_the_kept_instance(env):
    m = production(env)
    cold = iterations(m)
    c = m.copy()
    assert iterations(c) == cold
    constr(c, 0).RHS = 10
    c.optimize()
    # The original still answers its own model, from its own basis.
    assert iterations(m) == 0
    c.dispose()
    m.dispose()


def test_a_user_basis_wins_over_the_kept_one(env):
    m = production(env)
    m.optimize()
    var(m, 1).Obj = -0.5
    # The optimal basis of the changed model, from a cold copy.
    cold = m.copy()
    cold.optimize()
    vb = cold.getAttr("VBasis", cold.getVars())
    cb = cold.getAttr("CBasis", cold.getConstrs())
    cold.dispose()
    m.setAttr("VBasis", m.getVars(), vb)
    m.setAttr("CBasis", m.getConstrs(), cb)
    assert iterations(m) == 0
    m.dispose()


def test_parameters_changed_between_solves_reach_the_kept_instance(env):
    m = production(env)
    m.optimize()
    m.Params.Cutoff = -1e6  # nothing beats it
    m.optimize()
    assert m.Status == ZMR.CUTOFF
    m.Params.Cutoff = ZMR.INFINITY
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    m.Params.IterationLimit = 0
    constr(m, 0).RHS = 5
    m.optimize()
    assert m.Status == ZMR.ITERATION_LIMIT
    m.Params.IterationLimit = ZMR.INFINITY
    solved_alike(m, env)
    m.dispose()


def test_changed_mip_starts_from_its_previous_solution_where_it_fits(env, tmp_path):
    log = tmp_path / "mip.log"
    m = production(env, mip=True)
    m.Params.OutputFlag = 1
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(log)
    m.optimize()
    var(m, 1).Obj = -4.5
    m.optimize()
    assert log.read_text().count("Using the previous solution as a start") == 1
    best = [v.X for v in m.getVars()]
    # A bound that cuts the previous solution off: no start from it.
    var(m, 1).UB = best[1] - 1
    m.optimize()
    assert log.read_text().count("Using the previous solution as a start") == 1
    solved_alike(m, env)
    m.dispose()


def test_ranges_are_those_of_the_last_solve(env):
    # SA attributes come from the kept instance on their first read: after
    # a change and a re-solve they are the changed model's.
    m = production(env)
    m.optimize()
    first = m.getAttr("SAObjUp", m.getVars())
    var(m, 1).Obj = -1.5
    constr(m, 0).RHS = 14.5
    m.optimize()
    cold = m.copy()
    cold.optimize()
    for name in ("SAObjLow", "SAObjUp", "SALBLow", "SALBUp", "SAUBLow", "SAUBUp"):
        assert m.getAttr(name, m.getVars()) == pytest.approx(cold.getAttr(name, cold.getVars()))
    for name in ("SARHSLow", "SARHSUp"):
        assert m.getAttr(name, m.getConstrs()) == pytest.approx(cold.getAttr(name, cold.getConstrs()))
    assert m.getAttr("SAObjUp", m.getVars()) != first
    cold.dispose()
    m.dispose()


def ranged_lp(env):
    """9 columns (one free), 7 rows, a barrier solve's basis that a change of
    two right-hand sides moves."""
    m = zp.Model(env=env)
    obj = [4, -4, 0, 5, 5, 2, 5, -1, 0]
    ub = [INF, INF, 8, 11, 11, 4, INF, 11, INF]
    x = [m.addVar(lb=-INF if j == 8 else 0, ub=ub[j], obj=obj[j]) for j in range(9)]
    rows = [
        ([-1, 0, 2, -2, 0, 2, 2, -2, 3], ">", -4.018854980122181),
        ([-2, -1, 1, 0, 1, 2, 0, 2, 0], ">", 12.660018413936132),
        ([-2, -2, -2, 2, -1, 0, 0, 0, 2], ">", 5.090018081355115),
        ([-2, 0, -2, 1, 2, 1, 0, 0, 0], "<", 8.406274632378103),
        ([0, 3, 1, 3, 0, 3, -1, 0, -1], ">", 14.862660066958188),
        ([3, 0, 0, 3, 1, 2, -1, 3, -2], ">", 1.9371028675899957),
        ([-2, 2, 0, -1, -1, 3, 0, 0, 3], ">", 5.353244096838042),
    ]
    for coefs, sense, rhs in rows:
        m.addLConstr(zp.quicksum(c * v for c, v in zip(coefs, x) if c), sense, rhs)
    m.update()
    return m


def ranges(m):
    out = {}
    for name in ("SAObjLow", "SAObjUp", "SALBLow", "SALBUp", "SAUBLow", "SAUBUp", "SARHSLow", "SARHSUp"):
        elements = m.getConstrs() if name.startswith("SARHS") else m.getVars()
        try:
            out[name] = m.getAttr(name, elements)
        except zp.ZemlorError as e:
            out[name] = e.errno
    return out


@pytest.mark.parametrize("warm", [1, 2])
def test_ranges_after_a_barrier_re_solve_are_of_its_own_basis(env, warm):
    # The barrier's re-solve on a kept instance: the ranges come from this
    # solve's basis (or are not available), never from the previous solve.
    m = ranged_lp(env)
    m.Params.Method = 2
    m.Params.LPWarmStart = warm
    m.optimize()
    first = ranges(m)
    rows = m.getConstrs()
    rows[0].RHS += 3
    rows[4].RHS += 10
    m.optimize()
    again = ranges(m)
    cold = m.copy()
    cold.Params.LPWarmStart = 0
    cold.optimize()
    assert again == ranges(cold)
    assert again != first
    cold.dispose()
    m.dispose()


def test_iteration_counts_are_those_of_each_re_solves_own_method(env):
    # The barrier's counts are read where it may have run: a simplex
    # re-solve after a barrier one counts none, and a barrier after a
    # simplex counts its own, on the instance kept all along.
    m = ranged_lp(env)
    rows = m.getConstrs()
    for step, (method, barrier) in enumerate([(1, False), (2, True), (-1, False), (2, True), (0, False)]):
        m.Params.Method = method
        rows[step % len(rows)].RHS += 1
        m.optimize()
        assert m.Status == ZMR.OPTIMAL
        assert (m.BarIterCount > 0) == barrier, method
        assert m.IterCount >= m.BarIterCount
    m.dispose()


def test_a_re_solve_stopped_before_its_run_reports_nothing_of_the_last_one(env):
    # The kept instance's reads of a run reuse their storage: a solve that
    # never ran (stopped at its first POLLING call) has no point, duals or
    # basis, never the previous solve's.
    m = ranged_lp(env)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL

    def stop(model, where):
        if where == ZMR.Callback.POLLING:
            model.terminate()

    m.getConstrs()[0].RHS += 1
    m.optimize(stop)
    assert (m.Status, m.SolCount, m.IterCount) == (ZMR.INTERRUPTED, 0, 0)
    for name, elements in [
        ("X", m.getVars()),
        ("RC", m.getVars()),
        ("VBasis", m.getVars()),
        ("Pi", m.getConstrs()),
        ("CBasis", m.getConstrs()),
    ]:
        with pytest.raises(zp.ZemlorError):
            m.getAttr(name, elements)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    solved_alike(m, env)
    m.dispose()


def test_lp_without_rows_logs_no_ranging_error(env, tmp_path):
    log = tmp_path / "norows.log"
    m = zp.Model(env=env)
    m.Params.OutputFlag = 1
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(log)
    m.addVar(ub=3, obj=-1)
    m.optimize()
    assert m.ObjVal == -3
    with pytest.raises(AttributeError, match="data not available"):
        m.getVars()[0].SAObjUp
    assert "ERROR" not in log.read_text()
    m.dispose()


def test_interrupted_solve_resumes_consistently(env):
    # A solve stopped at its first simplex callback leaves a kept instance
    # that the next solve finishes from.
    m = zp.Model(env=env)
    n = 60
    x = m.addVars(n, ub=10, name="x")
    for i in range(n):
        m.addConstr(sum(((i * 7 + j * 3) % 11 + 1) * x[j] for j in range(n)) <= 100 + i)
    m.setObjective(sum(-((j % 5) + 1) * x[j] for j in range(n)))
    m.Params.Method = 0

    def stop(model, where):
        if where == ZMR.Callback.SIMPLEX:
            model.terminate()

    m.optimize(stop)
    assert m.Status == ZMR.INTERRUPTED
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    solved_alike(m, env)
    m.dispose()


def test_models_resolved_on_several_threads(env):
    # Each thread re-solves its own model, and one model moves between
    # threads: every answer is the cold one.
    shared = production(env)
    shared.optimize()
    errors = []

    def work(k):
        try:
            m = production(env)
            for step in range(15):
                constr(m, step % 5).RHS += 0.25 * ((step + k) % 3 - 1)
                solved_alike(m, env)
            m.dispose()
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors

    def other_thread():
        try:
            constr(shared, 0).RHS = 12.5
            solved_alike(shared, env)
        except Exception as e:
            errors.append(e)

    t = threading.Thread(target=other_thread)
    t.start()
    t.join()
    assert not errors
    solved_alike(shared, env)
    shared.dispose()


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
# Forking a process with solver threads is the point of the test.
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_forked_child_drops_the_kept_instance(env):
    m = production(env)
    m.optimize()
    constr(m, 0).RHS = 14.5
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: its re-solve must load afresh, and agree
        code = 1
        try:
            m.optimize()
            os.write(write, repr((m.Status, m.ObjVal, m.IterCount)).encode())
            code = 0
        finally:
            os._exit(code)
    os.close(write)
    data = os.read(read, 200)
    os.close(read)
    _, status = os.waitpid(pid, 0)
    assert os.WEXITSTATUS(status) == 0
    child = eval(data.decode())
    m.optimize()
    cold = m.copy()
    cold.optimize()
    assert child[0] == ZMR.OPTIMAL and child[1] == pytest.approx(m.ObjVal)
    # The child started from scratch: a cold solve's iterations.
    assert child[2] == cold.IterCount
    cold.dispose()
    m.dispose()


def test_time_limit_counts_each_solve_alone(env):
    # HiGHS's LP clock runs on over an instance's runs: re-solves whose
    # times add up past the limit each still get the whole limit.
    import numpy as np
    import scipy.sparse as sp

    rng = np.random.default_rng(3)
    m = zp.Model(env=env)
    x = m.addMVar(300, ub=10, obj=-rng.uniform(1, 10, 300))
    m.addMConstr(
        sp.random(300, 300, density=0.2, random_state=3) + sp.eye(300), x, "<", rng.uniform(10, 50, 300)
    )
    m.Params.LPWarmStart = 0
    m.optimize()
    m.Params.TimeLimit = max(0.2, 3 * m.Runtime)
    spent = 0.0
    while spent < 2.5 * m.Params.TimeLimit:
        m.optimize()
        # A busy machine may stretch one solve past the limit, never a
        # solve cut short by the time of the others.
        assert m.Status == ZMR.OPTIMAL or m.Runtime >= 0.9 * m.Params.TimeLimit
        spent += m.Runtime
    m.dispose()


# ---- removals and additions in one round, lined up by identity ----


def random_lp(env, rows=30, cols=30, seed=5):
    """A dense-enough random LP with a unique, non-degenerate optimum:
    every removal or addition below changes where it lies."""
    import numpy as np

    rng = np.random.default_rng(seed)
    m = zp.Model(env=env)
    x = [m.addVar(ub=10.0, obj=-rng.uniform(1, 5), name=f"x{j}") for j in range(cols)]
    for i in range(rows):
        coef = rng.uniform(0.5, 2.0, cols) * (rng.uniform(0, 1, cols) < 0.4)
        m.addConstr(
            zp.quicksum(coef[j] * x[j] for j in range(cols) if coef[j]) <= rng.uniform(5, 15), f"r{i}"
        )
    m.update()
    return m


def new_row(m, k):
    xs = m.getVars()
    m.addConstr(zp.quicksum((1 + (j + k) % 3) * xs[j] for j in range(k % 4, len(xs), 3)) <= 9 + k, f"new{k}")


def new_column(m, k):
    cs = m.getConstrs()
    m.addVar(
        ub=6,
        obj=-4 - k,
        name=f"col{k}",
        column=zp.Column([1.0] * 4, [cs[(k + 3 * t) % len(cs)] for t in range(4)]),
    )


def at(items, where):
    return {"first": items[0], "middle": items[len(items) // 2], "last": items[-1]}[where]


# A round of changes (round r): rows or columns (or both) removed at a place
# and others added.
ROUNDS = {
    "row first": lambda m, r: (m.remove(at(m.getConstrs(), "first")), new_row(m, r)),
    "row middle": lambda m, r: (m.remove(at(m.getConstrs(), "middle")), new_row(m, r)),
    "row last": lambda m, r: (m.remove(at(m.getConstrs(), "last")), new_row(m, r)),
    "several rows": lambda m, r: (
        m.remove([m.getConstrs()[k] for k in (0, 7, 8, 20)]),
        [new_row(m, 3 * r + k) for k in range(3)],
    ),
    "column first": lambda m, r: (m.remove(at(m.getVars(), "first")), new_column(m, r)),
    "column middle": lambda m, r: (m.remove(at(m.getVars(), "middle")), new_column(m, r)),
    "column last": lambda m, r: (m.remove(at(m.getVars(), "last")), new_column(m, r)),
    "several columns": lambda m, r: (
        m.remove([m.getVars()[k] for k in (1, 2, 15, 26)]),
        [new_column(m, 3 * r + k) for k in range(3)],
    ),
    "rows and columns": lambda m, r: (
        m.remove([m.getConstrs()[3], m.getConstrs()[-1], m.getVars()[0], m.getVars()[17]]),
        new_column(m, r),
        new_row(m, r),
        m.chgCoeff(m.getConstrs()[10], m.getVars()[5], 3.0 + r),
        setattr(m.getConstrs()[12], "RHS", 4.0 + r),
    ),
    "removals only": lambda m, r: m.remove([m.getConstrs()[2], m.getVars()[4], m.getVars()[9]]),
    "every row": lambda m, r: (m.remove(m.getConstrs()), new_row(m, r)),
    "every column": lambda m, r: (m.remove(m.getVars()), new_column(m, r)),
    "additions only": lambda m, r: (new_column(m, r), new_row(m, 2 * r), new_row(m, 2 * r + 1)),
}


def answers(m):
    """Status, objective, X, Pi, RC and basis, as far as the engine gives
    them (None where it does not)."""

    def read(name, elements):
        try:
            return m.getAttr(name, elements)
        except zp.ZemlorError:
            return None

    got = {"status": m.Status, "obj": m.ObjVal}
    for key, name, elements in [
        ("x", "X", m.getVars()),
        ("pi", "Pi", m.getConstrs()),
        ("rc", "RC", m.getVars()),
        ("vbasis", "VBasis", m.getVars()),
        ("cbasis", "CBasis", m.getConstrs()),
    ]:
        got[key] = read(name, elements)
    return got


@pytest.mark.parametrize("name", list(ROUNDS))
def test_removals_and_additions_answer_as_cold(env, engine, name):
    m = random_lp(env)
    m.optimize()
    for r in range(2):  # a second round on top of the first
        ROUNDS[name](m, r)
        m.optimize()
        cold = m.copy()
        cold.optimize()
        got, want = answers(m), answers(cold)
        assert got["status"] == want["status"] == ZMR.OPTIMAL
        assert got["x"] is not None
        for key in ("obj", "x", "pi", "rc"):
            if want[key] is not None:
                assert got[key] == pytest.approx(want[key], rel=1e-7, abs=1e-7), key
        assert got["vbasis"] == want["vbasis"]
        assert got["cbasis"] == want["cbasis"]
        cold.dispose()
    m.dispose()


@pytest.mark.parametrize("where", ["first", "middle", "last"])
def test_elements_that_stay_keep_their_basis(env, where):
    # A row whose slack is basic and a column at its bound leave, and a
    # redundant row and an unattractive column come: the optimal basis of
    # everything that stays is still optimal, and the re-solve needs no
    # iteration. Lined up by position, every later row would be "changed".
    m = random_lp(env, rows=40, cols=40)
    m.optimize()
    vb = dict(zip([v.VarName for v in m.getVars()], m.getAttr("VBasis", m.getVars())))
    cb = dict(zip([c.ConstrName for c in m.getConstrs()], m.getAttr("CBasis", m.getConstrs())))
    slack = [c for c in m.getConstrs() if cb[c.ConstrName] == ZMR.BASIC]
    at_bound = [v for v in m.getVars() if vb[v.VarName] == ZMR.NONBASIC_LOWER]
    m.remove([at(slack, where), at(at_bound, where)])
    xs = m.getVars()
    m.addConstr(zp.quicksum(xs[:6]) <= 1e4, "loose")
    m.addVar(ub=5, obj=100.0, name="dear", column=zp.Column([1.0], [m.getConstrs()[0]]))
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert m.IterCount == 0
    for v in m.getVars()[:-1]:
        assert v.VBasis == vb[v.VarName], v.VarName
    for c in m.getConstrs()[:-1]:
        assert c.CBasis == cb[c.ConstrName], c.ConstrName
    m.dispose()


def test_a_cut_round_takes_far_fewer_iterations_than_cold(env):
    import numpy as np

    rng = np.random.default_rng(7)
    n = 200
    m = zp.Model(env=env)
    x = m.addVars(n, ub=10.0)
    dense = rng.uniform(0, 1, (n, n)) * (rng.uniform(0, 1, (n, n)) < 0.1)
    for i in range(n):
        m.addConstr(zp.quicksum(dense[i, j] * x[j] for j in range(n) if dense[i, j]) <= rng.uniform(5, 20))
    m.setObjective(zp.quicksum(-rng.uniform(1, 5) * x[j] for j in range(n)))
    m.optimize()
    warm = cold = 0
    for r in range(5):
        rows = m.getConstrs()
        m.remove(rows[len(rows) // 2])
        xs = m.getVars()
        m.addConstr(zp.quicksum(xs[j] for j in range(r, n, 7)) <= 30 - r)
        m.optimize()
        copy = m.copy()
        copy.optimize()
        assert m.ObjVal == pytest.approx(copy.ObjVal, rel=1e-9)
        warm += m.IterCount
        cold += copy.IterCount
        copy.dispose()
    assert warm * 4 < cold
    m.dispose()


def reformulated(env):
    """A MIP whose general constraints and SOS add columns and rows of their
    own after the model's."""
    m = zp.Model(env=env)
    x = [m.addVar(lb=-4, ub=6, vtype=ZMR.INTEGER, name=f"x{j}") for j in range(5)]
    y = m.addVar(lb=-10, ub=10, name="y")
    z = m.addVar(ub=10, name="z")
    m.addGenConstrMax(y, [x[0], x[1], x[2]], name="max")
    m.addGenConstrAbs(z, x[3], name="abs")
    m.addSOS(ZMR.SOS_TYPE1, [x[2], x[4]], [1, 2])
    m.addConstr(x[0] + x[1] + x[2] + x[3] + x[4] <= 7, "sum")
    m.addConstr(x[0] - x[3] >= -3, "link")
    m.setObjective(y + 0.5 * z - x[4] - 0.25 * x[1])
    m.update()
    return m


REFORMED = {
    "row added": lambda m: m.addConstr(m.getVars()[1] + m.getVars()[4] <= 3, "cut"),
    "column added": lambda m: m.addVar(
        ub=2, obj=-1, vtype=ZMR.INTEGER, column=zp.Column([1.0], [m.getConstrs()[0]])
    ),
    "row removed": lambda m: m.remove(m.getConstrs()[0]),
    "general constraint removed": lambda m: m.remove(m.getGenConstrs()[0]),
    "SOS removed and row added": lambda m: (
        m.remove(m.getSOSs()[0]),
        m.addConstr(m.getVars()[2] + m.getVars()[4] <= 5),
    ),
}


@pytest.mark.parametrize("name", list(REFORMED))
def test_reformulated_rows_and_columns_line_up(env, engine, name):
    m = reformulated(env)
    m.optimize()
    REFORMED[name](m)
    solved_alike(m, env)
    m.dispose()


@pytest.mark.parametrize("what", ["row", "column"])
def test_many_entries_changed_at_once(env, what):
    # A whole row or column rewritten: handed over in bulk, and the answer
    # is still the cold one.
    m = random_lp(env, rows=120, cols=120, seed=9)
    m.optimize()
    if what == "row":
        row = m.getConstrs()[3]
        for j, v in enumerate(m.getVars()):
            m.chgCoeff(row, v, 0.5 + (j % 7) * 0.1)
    else:
        col = m.getVars()[3]
        for i, c in enumerate(m.getConstrs()):
            m.chgCoeff(c, col, 0.2 + (i % 5) * 0.3)
    solved_alike(m, env)
    got = answers(m)
    cold = m.copy()
    cold.optimize()
    assert got["x"] == pytest.approx(answers(cold)["x"], abs=1e-7)
    cold.dispose()
    m.dispose()


def test_a_mip_start_survives_a_removed_column(env, tmp_path):
    # The previous solution is carried to the columns that stay by identity:
    # a column removed before the others does not shift their values (which
    # would break "a - b == 1" and "c <= 1.5").
    log = tmp_path / "mip.log"
    m = zp.Model(env=env)
    m.addVar(ub=3, obj=5, vtype=ZMR.INTEGER, name="idle")  # 0 at the optimum
    a, b, c = (m.addVar(ub=10, obj=o, vtype=ZMR.INTEGER) for o in (-1, -1, -3))
    m.addConstr(a - b == 1)
    m.addConstr(a + b + c <= 7.5)
    m.addConstr(c <= 1.5)
    m.Params.OutputFlag = 1
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(log)
    m.optimize()
    assert [v.X for v in m.getVars()] == [0, 3, 2, 1]
    m.remove(var(m, 0))
    m.optimize()
    assert log.read_text().count("Using the previous solution as a start") == 1
    assert m.ObjVal == -8
    m.dispose()


QUALITY = ["MaxVio", "BoundVio", "ConstrVio", "ConstrResidual", "DualVio", "DualResidual", "ComplVio"]


def quality(m):
    return {name: m.getAttr(name) for name in QUALITY}


@pytest.mark.parametrize("names", [("rhs",), ("matrix coefficient",), ("upper bound", "added row")])
def test_quality_of_a_re_solve_is_that_of_its_own_point(env, names):
    # The quality is computed on its first read, from the model and point as
    # they were solved: it must match a cold solve of the changed model, and
    # a change made since the solve must not reach it.
    m = production(env)
    m.optimize()
    for name in names:
        CHANGES[name](m)
    m.optimize()
    cold = m.copy()
    cold.optimize()
    assert quality(m) == pytest.approx(quality(cold), abs=1e-9)
    cold.dispose()


def test_quality_read_after_a_pending_change_is_of_the_solved_model(env):
    m = production(env)
    m.optimize()
    cap0 = constr(m, 0)
    activity = m.getRow(cap0).getValue()
    cap0.RHS = activity - 2.0  # the solved point breaks it by 2
    assert m.ConstrVio == pytest.approx(0.0, abs=1e-9)  # pending: the solved model's quality
    m.update()
    with pytest.raises(AttributeError, match="data not available"):
        m.getAttr("ConstrVio")
    m.optimize()
    assert m.ConstrVio == pytest.approx(0.0, abs=1e-6)


# What a solve answers beyond its status (model_support.ANSWERS): a
# re-solve from the kept instance has each of these exactly where a cold
# solve of the same model has it, infeasible and unbounded verdicts included.


def random_change(m, rng):
    """One change a user's loop makes, pushing the model in and out of
    infeasibility and unboundedness."""
    x, rows = m.getVars(), m.getConstrs()
    kind = rng.choice(["rhs", "rhs", "lb", "ub", "obj", "obj", "coef", "sense", "method"])
    if kind == "rhs":
        c = rng.choice(rows)
        c.RHS = round(c.RHS + rng.uniform(-6, 6), 2)
    elif kind == "lb":
        rng.choice(x).LB = rng.choice([0.0, -zp.ZMR.INFINITY, round(rng.uniform(0, 4), 2)])
    elif kind == "ub":
        v = rng.choice(x)
        v.UB = rng.choice([zp.ZMR.INFINITY, round(max(v.LB, 0.0) + rng.uniform(0, 6), 2)])
    elif kind == "obj":
        rng.choice(x).Obj = round(rng.uniform(-4, 4), 2)
    elif kind == "coef":
        m.chgCoeff(rng.choice(rows), rng.choice(x), round(rng.uniform(-3, 3), 2))
    elif kind == "sense":
        rng.choice(rows).Sense = rng.choice([ZMR.LESS_EQUAL, ZMR.GREATER_EQUAL, ZMR.EQUAL])
    else:
        m.Params.Method = rng.choice([-1, 0, 1])


@pytest.mark.parametrize("infunbd", [0, 1], ids=["plain", "InfUnbdInfo"])
@pytest.mark.parametrize("seed", range(4))
def test_random_re_solves_answer_what_cold_solves_answer(env, seed, infunbd):
    rng = random.Random(seed)
    m = zp.Model(env=env)
    m.Params.InfUnbdInfo = infunbd
    x = [m.addVar(ub=rng.choice([5, 10, zp.ZMR.INFINITY]), obj=rng.uniform(-3, 3)) for _ in range(8)]
    for _ in range(6):
        picked = rng.sample(x, 4)
        m.addLConstr(
            zp.LinExpr([rng.choice([-2, -1, 1, 2, 3]) for _ in picked], picked), "<", rng.uniform(2, 8)
        )
    m.optimize()
    unsettled = 0
    for step in range(30):
        random_change(m, rng)
        m.optimize()
        cold = m.copy()
        cold.reset()
        cold.optimize()
        where = f"step {step}, status {cold.Status}"
        assert m.Status == cold.Status, where
        assert answered(m) == answered(cold), where
        cold.dispose()
        unsettled = 0 if m.Status == ZMR.OPTIMAL else unsettled + 1
        if unsettled == 3:
            # back to a model with a solution, as a user's loop would go
            for c in m.getConstrs():
                c.RHS = abs(c.RHS) + 1
            for v in m.getVars():
                v.LB, v.UB = 0.0, 10.0
            unsettled = 0
    m.dispose()


@pytest.mark.parametrize("cutoff", [-100.0, -8.0, 100.0])
def test_re_solve_into_infeasibility_under_a_cutoff_answers_what_a_cold_solve_answers(env, cutoff):
    """A dual simplex from the kept basis stops at the cutoff before it has
    shown the rows infeasible, and the core settles that as INFEASIBLE: its
    answers (the basis of a run stopped at the cutoff) are a cold solve's."""
    m = zp.Model(env=env)
    x = m.addVar(ub=10, obj=-1)
    y = m.addVar(ub=10, obj=-2)
    z = m.addVar(ub=10, obj=1)
    m.addConstr(x + y + z <= 12)
    row = m.addConstr(x - y + 2 * z >= 3)
    m.addConstr(x + 2 * y - z <= 9)
    m.optimize()
    assert m.ObjVal == pytest.approx(-9)
    m.Params.Cutoff = cutoff
    row.RHS = 100
    m.optimize()
    cold = m.copy()
    cold.reset()
    cold.optimize()
    assert m.Status == cold.Status == ZMR.INFEASIBLE
    assert answered(m) == answered(cold)
    m.dispose()
    cold.dispose()
