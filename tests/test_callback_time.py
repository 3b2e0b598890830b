"""The callback-time methods of Model: queries, posted solutions, cuts and
lazy constraints, and their refusal outside a running callback."""

import collections
import itertools
import math
import random
import threading
import time

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from conftest import force_engine


@pytest.fixture
def model(env):
    m = zp.Model("cbtime", env=env)
    yield m
    m.dispose()


N = 8
WEIGHTS = [(37 * i) % 97 + 20 for i in range(N)]
VALUES = [(53 * i) % 89 + w // 2 for i, w in enumerate(WEIGHTS)]
CAPACITY = sum(WEIGHTS) // 2


def best_by_enumeration():
    best = 0
    for pick in range(1 << N):
        items = [i for i in range(N) if pick >> i & 1]
        if sum(WEIGHTS[i] for i in items) <= CAPACITY:
            best = max(best, sum(VALUES[i] for i in items))
    return best


BEST = best_by_enumeration()


def knapsack(m):
    x = m.addVars(N, vtype=ZMR.BINARY, name="x")
    m.addConstr(zp.quicksum(WEIGHTS[i] * x[i] for i in range(N)) <= CAPACITY, "cap")
    m.setObjective(zp.quicksum(VALUES[i] * x[i] for i in range(N)), ZMR.MAXIMIZE)
    m.update()
    return x


def at_first(model, where, action):
    """Solves the model, running action(model) at the first callback call at
    `where`; gives what it returned or raised (as ("raised", exc))."""
    seen = []

    def cb(m, w):
        if w == where and not seen:
            try:
                seen.append(action(m))
            except Exception as exc:  # noqa: BLE001 - handed to the test
                seen.append(("raised", exc))

    model.optimize(cb)
    assert seen, f"no callback call at where {where}"
    return seen[0]


def raised(result):
    assert isinstance(result, tuple) and result and result[0] == "raised", result
    return result[1]


# ---- refused outside a running callback ----

CALLS = [
    ("cbGet", lambda m, x: m.cbGet(ZMR.Callback.MIP_OBJBST)),
    ("cbGetSolution", lambda m, x: m.cbGetSolution(x)),
    ("cbGetNodeRel", lambda m, x: m.cbGetNodeRel(x)),
    ("cbSetSolution", lambda m, x: m.cbSetSolution(x, 1.0)),
    ("cbUseSolution", lambda m, x: m.cbUseSolution()),
    ("cbCut", lambda m, x: m.cbCut(x <= 1)),
    ("cbLazy", lambda m, x: m.cbLazy(x <= 1)),
    ("cbProceed", lambda m, x: m.cbProceed()),
    ("cbStopOneMultiObj", lambda m, x: m.cbStopOneMultiObj(0)),
]


@pytest.mark.parametrize("name,action", CALLS, ids=[c[0] for c in CALLS])
def test_refused_after_the_solve_and_from_another_thread(model, name, action):
    x = knapsack(model)[0]
    with pytest.raises(zp.ZemlorError, match="No callback is in progress") as info:
        action(model, x)  # never solved with a callback
    assert info.value.errno == ZMR.ERROR_CALLBACK

    from_thread = []

    def cb(m, where):
        if where == ZMR.Callback.MIPSOL and not from_thread:
            t = threading.Thread(target=lambda: from_thread.append(_try(action, m, x)))
            t.start()
            t.join()

    model.optimize(cb)
    assert isinstance(from_thread[0], zp.ZemlorError)
    assert from_thread[0].errno == ZMR.ERROR_CALLBACK
    # The dispatcher keeps the handle of its last call, which is dead now.
    assert model._callback._cbdata is not None
    with pytest.raises(zp.ZemlorError, match="No callback is in progress"):
        action(model, x)


def _try(action, *args):
    try:
        return action(*args)
    except Exception as exc:  # noqa: BLE001
        return exc


# ---- queries ----


def test_solution_values_in_every_shape_satisfy_the_model(model):
    x = knapsack(model)
    keys = list(x.keys())

    def query(m):
        sol = m.cbGetSolution(x)
        first = m._callback._sol
        again = m.cbGetSolution([x[0], x[1]])
        return {
            "td": sol,
            "var": m.cbGetSolution(x[0]),
            "list": again,
            "tuple": m.cbGetSolution((x[1], x[0])),
            "empty": m.cbGetSolution([]),
            "emptydict": m.cbGetSolution({}),
            "dict": m.cbGetSolution({"a": x[2]}),
            "obj": m.cbGet(ZMR.Callback.MIPSOL_OBJ),
            "cached": m._callback._sol is first,
        }

    r = at_first(model, ZMR.Callback.MIPSOL, query)
    td = r["td"]
    assert isinstance(td, zp.tupledict) and list(td.keys()) == keys
    assert all(isinstance(v, float) for v in td.values())
    assert sum(WEIGHTS[i] * td[i] for i in range(N)) <= CAPACITY + 1e-6
    assert r["obj"] == pytest.approx(sum(VALUES[i] * td[i] for i in range(N)))
    assert r["var"] == td[0] and r["list"] == [td[0], td[1]] and r["tuple"] == [td[1], td[0]]
    assert r["empty"] == [] and isinstance(r["emptydict"], zp.tupledict) and len(r["emptydict"]) == 0
    assert isinstance(r["dict"], zp.tupledict) and r["dict"]["a"] == td[2]
    assert r["cached"]


@pytest.mark.parametrize(
    "where,action,errno,text",
    [
        (
            ZMR.Callback.MIP,
            lambda m, x: m.cbGetSolution(x),
            ZMR.ERROR_CALLBACK,
            "where != ZMR.Callback.MIPSOL",
        ),
        (
            ZMR.Callback.MIPSOL,
            lambda m, x: m.cbGetNodeRel(x),
            ZMR.ERROR_CALLBACK,
            "where != ZMR.Callback.MIPNODE",
        ),
        (
            ZMR.Callback.MIPSOL,
            lambda m, x: m.cbGet(ZMR.Callback.MIPSOL_SOL),
            0,
            "Array data requested from cbGet()",
        ),
        (
            ZMR.Callback.MIPSOL,
            lambda m, x: m.cbCut(x[0] <= 1),
            ZMR.ERROR_CALLBACK,
            "where != ZMR.Callback.MIPNODE",
        ),
        (
            ZMR.Callback.MIP,
            lambda m, x: m.cbLazy(x[0] <= 1),
            ZMR.ERROR_CALLBACK,
            "where != ZMR.Callback.MIPNODE or ZMR.Callback.MIPSOL",
        ),
    ],
)
def test_wrong_callback_point(model, where, action, errno, text):
    x = knapsack(model)
    exc = raised(at_first(model, where, lambda m: action(m, x)))
    assert isinstance(exc, zp.ZemlorError)
    assert exc.errno == errno and exc.message == text


def test_cbget_kinds_and_refusals(model):
    knapsack(model)

    def query(m):
        return (
            m.cbGet(ZMR.Callback.MIPSOL_SOLCNT),
            m.cbGet(float(ZMR.Callback.MIPSOL_OBJBND)),  # truncated to the code
            _try(m.cbGet, ZMR.Callback.SPX_ITRCNT),
            _try(m.cbGet, "x"),
            _try(m.cbGet, 2**40),
        )

    count, bound, wrong_where, text, big = at_first(model, ZMR.Callback.MIPSOL, query)
    assert isinstance(count, int) and isinstance(bound, float)
    assert isinstance(wrong_where, zp.ZemlorError) and wrong_where.errno != 0
    assert isinstance(text, TypeError) and isinstance(big, OverflowError)


def random_knapsack(m, n, seed, rows=1):
    rng = random.Random(seed)
    x = m.addVars(n, vtype=ZMR.BINARY, name="x")
    for _ in range(rows):
        weights = [rng.randint(10, 60) for _ in range(n)]
        m.addConstr(zp.quicksum(w * x[i] for i, w in enumerate(weights)) <= sum(weights) // 2)
    m.setObjective(zp.quicksum(rng.randint(10, 60) * x[i] for i in range(n)), ZMR.MAXIMIZE)
    m.update()
    return x


MIPNODE_WHATS = {  # every scalar what code of MIPNODE, with the type of its answer
    "MIPNODE_STATUS": int,
    "MIPNODE_OBJBST": float,
    "MIPNODE_OBJBND": float,
    "MIPNODE_NODCNT": float,
    "MIPNODE_SOLCNT": int,
    "MIPNODE_BRVAR": int,
    "MIPNODE_OPENSCENARIOS": int,
    "MIPNODE_PHASE": int,
}


def test_cbget_answers_every_mipnode_what_code(model, needs_scip):
    x = random_knapsack(model, 40, 2, rows=5)  # a few nodes below the root
    model.Params.Presolve = 0
    model.Params.Cuts = 0
    nodes = []

    def cb(m, where):
        if where == ZMR.Callback.MIPNODE:
            got = {name: m.cbGet(getattr(ZMR.Callback, name)) for name in MIPNODE_WHATS}
            branched = got["MIPNODE_BRVAR"]
            nodes.append((got, m.cbGetNodeRel(x[branched]) if branched >= 0 else None))

    model.optimize(cb)
    assert model.Status == ZMR.OPTIMAL and nodes
    for got, _ in nodes:
        assert {name: type(value) for name, value in got.items()} == MIPNODE_WHATS
        assert -1 <= got["MIPNODE_BRVAR"] < len(x) and got["MIPNODE_OPENSCENARIOS"] == 0
        assert got["MIPNODE_PHASE"] == (
            ZMR.PHASE_MIP_IMPROVE if got["MIPNODE_SOLCNT"] else ZMR.PHASE_MIP_SEARCH
        )
    assert nodes[0][0]["MIPNODE_BRVAR"] == -1  # the root was made by no branching
    # The variable branched on is fixed at the nodes its branching made.
    fixed = [value for _, value in nodes if value is not None]
    assert fixed and all(value in (0.0, 1.0) for value in fixed)


def test_map_coldata_to_vars(model):
    y = model.addVar(name="y")
    model.addVar()
    x = model.addVar(name="x")
    model.update()
    assert zp.Model._map_coldata_to_vars([1.0, 2.0, 3.0], [x, y]) == [3.0, 1.0]
    td = model._map_coldata_to_vars([1.0, 2.0, 3.0], {"a": x})
    assert isinstance(td, zp.tupledict) and td["a"] == 3.0
    pending = model.addVar()  # index -1 until the update
    far = zp.Model("far", env=model._uenv)
    try:
        far_vars = [far.addVar() for _ in range(5)]
        far.update()
        for bad in (pending, [x, pending], far_vars[4]):
            with pytest.raises(zp.ZemlorError, match="Variable not in model") as info:
                zp.Model._map_coldata_to_vars([1.0, 2.0, 3.0], bad)
            assert info.value.errno == ZMR.ERROR_NOT_IN_MODEL
    finally:
        far.dispose()


# ---- posting solutions ----


def best_pick():
    for pick in range(1 << N):
        items = [i for i in range(N) if pick >> i & 1]
        if sum(WEIGHTS[i] for i in items) <= CAPACITY and sum(VALUES[i] for i in items) == BEST:
            return [1.0 if i in items else 0.0 for i in range(N)]


def test_set_and_use_solution_posts_an_incumbent(model, engine):
    x = knapsack(model)
    known = best_pick()
    posted = []
    incumbents = []

    def cb(m, where):
        if where == ZMR.Callback.MIP and not posted:
            m.cbSetSolution(x[0], 2.5)
            m.cbSetSolution(x[0], 3.0)
            staged = list(m._callback._setsol)
            m.cbSetSolution(x, {i: known[i] for i in range(N)})
            posted.append((staged, m.cbUseSolution(), m.cbUseSolution(), m._callback._setsol))
        elif where == ZMR.Callback.MIPSOL:
            incumbents.append(m.cbGet(ZMR.Callback.MIPSOL_OBJ))

    model.optimize(cb)
    [(staged, used, second, left)] = posted
    assert staged[0] == 3.0 and all(v == ZMR.UNDEFINED for v in staged[1:])
    assert used == pytest.approx(BEST)
    assert second is None and left is None
    assert BEST in incumbents  # the posted solution, unless found before
    assert model.ObjVal == pytest.approx(BEST)
    assert [v.X for v in x.values()] == pytest.approx(known)


def solve_posting_the_best_at_the_first_mipsol(model, x, end):
    """Solves the model, then again from scratch with its best solution
    posted and used at the first MIPSOL call, the solve ended by `end` (a
    limit or a stop from that call). The first solve's objective and point,
    and the incumbent's and the posted solution's objectives."""
    model.optimize()
    best, known = model.ObjVal, [v.X for v in x.values()]
    model.reset()
    if end != "terminate":
        model.setParam(end, {"NodeLimit": 0, "SolutionLimit": 1}[end])
    used = []

    def cb(m, where):
        if where == ZMR.Callback.MIPSOL and not used:
            m.cbSetSolution(list(x.values()), known)
            used.append((m.cbGet(ZMR.Callback.MIPSOL_OBJ), m.cbUseSolution()))
            if end == "terminate":
                m.terminate()

    model.optimize(cb)
    [(incumbent, priced)] = used
    return best, known, incumbent, priced


@pytest.mark.parametrize("end", ["NodeLimit", "SolutionLimit", "terminate"])
def test_a_solution_used_at_the_first_mipsol_is_kept_however_the_solve_ends(model, engine, end):
    # An engine takes a posted solution only at a point of its own (SCIP at
    # its next node): a solve that ended before reported its earlier
    # incumbent, the accepted one nowhere.
    if engine == "highs" and end == "NodeLimit":
        pytest.skip("HiGHS makes no MIPSOL call within a node limit of 0")
    x = random_knapsack(model, 60, 1, rows=3)
    best, _, incumbent, priced = solve_posting_the_best_at_the_first_mipsol(model, x, end)
    assert incumbent < best and priced == pytest.approx(best)
    assert model.ObjVal == pytest.approx(best)
    assert model.SolCount >= 1 and model.PoolObjVal == pytest.approx(best)


@pytest.mark.parametrize("end", ["SolutionLimit", "terminate"])
def test_a_solution_used_at_the_first_mipsol_leads_the_pool_of_the_engines_own(model, end):
    # The engine's run ends on its own first incumbent (not the empty
    # knapsack, which the last row forbids); the accepted solution goes
    # before it, and each solution of the pool reads with its own point.
    x = random_knapsack(model, 60, 1, rows=3)
    model.addConstr(zp.quicksum(x.values()) >= 3)
    best, known, incumbent, _ = solve_posting_the_best_at_the_first_mipsol(model, x, end)
    xs = list(x.values())
    assert model.SolCount >= 2 and model.PoolObjVal == model.ObjVal == pytest.approx(best)
    assert [v.Xn for v in xs] == [v.X for v in xs] == known
    for k in range(1, model.SolCount):
        model.params.SolutionNumber = k
        assert incumbent - 1e-6 <= model.PoolObjVal < best
        assert model.PoolObjVal == pytest.approx(sum(v.Obj * v.Xn for v in xs))


@pytest.mark.parametrize(
    "make,error,text",
    [
        (lambda x, mv, np: ([x[0], x[1], x[2]], [1.0, 0.0]), IndexError, None),
        (lambda x, mv, np: (x, {0: 1.0}), KeyError, None),
        (lambda x, mv, np: (mv, [1.0, 0.0]), ValueError, "'vars' is an MVar; 'solution' must be an ndarray"),
        (
            lambda x, mv, np: (mv, np.zeros(3)),
            ValueError,
            r"Mismatch between solution shape \(3,\) and MVar shape \(2,\)",
        ),
    ],
)
def test_set_solution_errors(model, make, error, text):
    np = pytest.importorskip("numpy")
    x = knapsack(model)
    mv = model.addMVar(2, vtype=ZMR.BINARY)
    model.update()
    vars_, sol = make(x, mv, np)
    exc = raised(at_first(model, ZMR.Callback.MIP, lambda m: m.cbSetSolution(vars_, sol)))
    assert isinstance(exc, error)
    if text:
        assert exc.args[0] and __import__("re").search(text, exc.args[0])


def test_set_solution_surplus_values_pending_vars_and_wrong_point(model):
    x = knapsack(model)

    def post(m):
        m.cbSetSolution([x[0], x[1]], [1.0, 0.0, 1.0])
        staged = list(m._callback._setsol)
        m._callback._setsol = None  # nothing of this test is posted
        fresh = m.addVar()  # awaiting an update: index -1
        return staged, _try(m.cbSetSolution, fresh, 1.0)

    staged, pending = at_first(model, ZMR.Callback.MIP, post)
    assert staged[:2] == [1.0, 0.0] and staged[2] == ZMR.UNDEFINED
    assert isinstance(pending, zp.ZemlorError) and pending.errno == ZMR.ERROR_NOT_IN_MODEL

    def wrong(m):
        return _try(m.cbSetSolution, x[0], 1.0), m._callback._setsol, _try(m.cbUseSolution)

    set_exc, setsol, use_exc = at_first(model, ZMR.Callback.POLLING, wrong)
    for exc in (set_exc, use_exc):
        assert exc.errno == ZMR.ERROR_CALLBACK
        assert exc.message == "where != ZMR.Callback.MIP, ZMR.Callback.MIPNODE, or ZMR.Callback.MIPSOL"
    assert setsol is None


def test_stop_one_multiobj_argument_conversion(model):
    knapsack(model)

    def stop(m):
        return _try(m.cbStopOneMultiObj, 2**31), _try(m.cbStopOneMultiObj, "x")

    big, text = at_first(model, ZMR.Callback.MIP, stop)
    assert isinstance(big, OverflowError) and str(big) == "value too large to convert to int"
    assert isinstance(text, TypeError) and str(text) == "an integer is required"


@pytest.mark.parametrize("n, seed", [(14, 3), (60, 1)])
def test_terminate_at_mipsol_stops_the_solve_there(model, engine, n, seed):
    # HiGHS takes a stop request only where it checks its limits: it went on
    # through more incumbents, and could end OPTIMAL.
    random_knapsack(model, n, seed)
    seen = []

    def cb(m, where):
        if where == ZMR.Callback.MIPSOL:
            seen.append(m.cbGet(ZMR.Callback.MIPSOL_OBJ))
            m.terminate()

    model.optimize(cb)
    assert model.Status == ZMR.INTERRUPTED
    assert len(seen) == 1 and model.SolCount >= 1 and model.ObjVal >= seen[0]


# ---- cuts and lazy constraints ----


def tsp_points(n, seed):
    rng = random.Random(seed)
    return [(rng.random() * 100, rng.random() * 100) for _ in range(n)]


def tsp_model(env, pts):
    n = len(pts)
    m = zp.Model("tsp", env=env)
    dist = {(i, j): math.dist(pts[i], pts[j]) for i in range(n) for j in range(i + 1, n)}
    x = m.addVars(dist.keys(), obj=dist, vtype=ZMR.BINARY, name="e")
    for i in range(n):
        m.addConstr(zp.quicksum(x[min(i, j), max(i, j)] for j in range(n) if j != i) == 2)
    m.update()
    return m, x


def shortest_cycle(n, edges):
    adj = {i: [] for i in range(n)}
    for i, j in edges:
        adj[i].append(j)
        adj[j].append(i)
    unseen = set(range(n))
    best = list(range(n + 1))
    while unseen:
        start = unseen.pop()
        cycle, stack = [start], [start]
        while stack:
            for k in adj[stack.pop()]:
                if k in unseen:
                    unseen.remove(k)
                    cycle.append(k)
                    stack.append(k)
        if len(cycle) < len(best):
            best = cycle
    return best


def test_tsp_with_lazy_subtour_elimination_reaches_the_mtz_optimum(env):
    pts = tsp_points(30, seed=7)
    n = len(pts)
    lazy, x = tsp_model(env, pts)
    lazy.Params.LazyConstraints = 1
    posted = []

    def subtours(m, where):
        if where != ZMR.Callback.MIPSOL:
            return
        vals = m.cbGetSolution(x)
        tour = shortest_cycle(n, [e for e, v in vals.items() if v > 0.5])
        if len(tour) < n:
            posted.append(len(tour))
            m.cbLazy(
                zp.quicksum(x[min(i, j), max(i, j)] for i, j in itertools.combinations(tour, 2))
                <= len(tour) - 1
            )

    lazy.optimize(subtours)
    assert lazy.Status == ZMR.OPTIMAL and posted
    chosen = [e for e in x if x[e].X > 0.5]
    assert len(shortest_cycle(n, chosen)) == n

    # The referee: the directed MTZ formulation of the same instance.
    ref = zp.Model("mtz", env=env)
    y = ref.addVars(
        [(i, j) for i in range(n) for j in range(n) if i != j],
        obj={(i, j): math.dist(pts[i], pts[j]) for i in range(n) for j in range(n) if i != j},
        vtype=ZMR.BINARY,
    )
    u = ref.addVars(range(1, n), lb=1, ub=n - 1)
    ref.addConstrs(y.sum(i, "*") == 1 for i in range(n))
    ref.addConstrs(y.sum("*", j) == 1 for j in range(n))
    ref.addConstrs(
        u[i] - u[j] + (n - 1) * y[i, j] <= n - 2 for i in range(1, n) for j in range(1, n) if i != j
    )
    ref.optimize()
    assert lazy.ObjVal == pytest.approx(ref.ObjVal, rel=1e-6)
    ref.dispose()
    lazy.dispose()


def where_counts(model, **params):
    for name, value in params.items():
        model.setParam(name, value)
    x = knapsack(model)
    seen = collections.Counter()

    def cb(m, where):
        seen[where] += 1
        if where == ZMR.Callback.MIPNODE:
            # A node relaxation is there to read at every MIPNODE call.
            assert len(m.cbGetNodeRel(x)) == N

    model.optimize(cb)
    assert model.ObjVal == pytest.approx(BEST)
    return seen


@pytest.mark.parametrize("presolve", [0, -1])
def test_a_mip_solved_with_a_callback_gets_mipnode_calls(model, needs_scip, presolve):
    # No LazyConstraints: the callback alone asks for every call it may handle.
    assert where_counts(model, Presolve=presolve)[ZMR.Callback.MIPNODE] >= 1


def test_mip_callbacks_see_the_lp_iterations_on_every_engine(model, engine):
    rng = random.Random(5)
    weights = [rng.randint(20, 60) for _ in range(40)]
    x = model.addVars(40, vtype=ZMR.BINARY)
    model.addConstr(zp.quicksum(w * x[i] for i, w in enumerate(weights)) <= sum(weights) // 2)
    model.setObjective(
        zp.quicksum((w + rng.randint(-5, 5)) * x[i] for i, w in enumerate(weights)), ZMR.MAXIMIZE
    )
    counts = []

    def cb(m, where):
        if where == ZMR.Callback.MIP:
            counts.append(m.cbGet(ZMR.Callback.MIP_ITRCNT))
            time.sleep(0.06)  # past the progress throttle: the next MIP call is due

    model.optimize(cb)
    assert model.Status == ZMR.OPTIMAL
    assert counts == sorted(counts) and counts[-1] > 0


def mipnode_lines(model, log, mip, callback):
    """The log lines that mention MIPNODE calls when the knapsack (or its
    LP relaxation) is solved with or without a callback."""
    model.Params.OutputFlag = 1
    x = knapsack(model)
    if not mip:
        model.setAttr("VType", list(x.values()), [ZMR.CONTINUOUS] * N)
    model.optimize((lambda m, where: None) if callback else None)
    assert model.Status == ZMR.OPTIMAL
    return [line for line in log.lines if "MIPNODE" in line]


@pytest.mark.parametrize(
    "mip, callback, warned",
    [
        (True, True, True),
        (True, False, False),  # nobody waits for MIPNODE calls
        (False, True, False),  # an LP has no nodes
    ],
)
def test_without_scip_a_mip_callback_is_warned_of_missing_mipnode_calls(
    model, log, monkeypatch, mip, callback, warned
):
    monkeypatch.setenv("ZEMLOR_NO_SCIP", "1")
    warnings = mipnode_lines(model, log, mip, callback)
    if warned:
        assert len(warnings) == 1
        assert warnings[0].startswith("Warning: the callback gets no MIPNODE calls")
        assert "pip install pyscipopt" in warnings[0]
    else:
        assert warnings == []


@pytest.mark.parametrize("mip, callback", [(True, True), (True, False), (False, True)])
def test_a_mip_callback_that_sends_the_model_to_scip_says_so(model, log, needs_scip, mip, callback):
    said = mipnode_lines(model, log, mip, callback)
    if mip and callback:
        assert said == [
            "The model goes to SCIP: a MIP's callback gets MIPNODE calls (node relaxations, "
            "user cuts, heuristic solutions at nodes) only there"
        ]
    else:
        assert said == []


def test_knapsack_cover_cuts_at_mipnode(model):
    x = knapsack(model)
    model.Params.PreCrush = 1
    model.Params.LazyConstraints = 1  # node callbacks run on the second engine
    model.Params.Cuts = 0
    model.Params.Presolve = 0
    cuts = []
    rels = []

    def covers(m, where):
        if where != ZMR.Callback.MIPNODE:
            return
        if m.cbGet(ZMR.Callback.MIPNODE_STATUS) != ZMR.OPTIMAL:
            return
        rel = m.cbGetNodeRel(x)
        rels.append(rel)
        # A greedy minimal cover from the items the relaxation uses most.
        order = sorted(range(N), key=lambda i: -rel[i])
        cover, weight = [], 0
        for i in order:
            cover.append(i)
            weight += WEIGHTS[i]
            if weight > CAPACITY:
                break
        if weight > CAPACITY and sum(rel[i] for i in cover) > len(cover) - 1 + 1e-6:
            cuts.append(cover)
            m.cbCut(zp.quicksum(x[i] for i in cover), ZMR.LESS_EQUAL, len(cover) - 1)

    try:
        model.optimize(covers)
    except zp.ZemlorError as exc:  # the node callback needs the second engine
        pytest.skip(f"node callbacks not available: {exc}")
    if not rels:
        pytest.skip("no node callback on this engine")
    assert model.ObjVal == pytest.approx(BEST)
    # Every node relaxation respects the capacity row.
    assert all(sum(WEIGHTS[i] * r[i] for i in range(N)) <= CAPACITY + 1e-6 for r in rels)
    assert cuts


def test_cut_and_lazy_argument_errors(model):
    x = knapsack(model)
    other = zp.Model("other", env=model._uenv)
    foreign = other.addVar()
    other.update()

    def post(m):
        return (
            _try(m.cbLazy, x[0] * x[0] <= 1),
            _try(m.cbLazy, foreign <= 1),
            _try(m.cbLazy, x[0] + 1 <= 1, "<", None),  # the temporary constraint decides
            _try(m.cbLazy, x[0], None, 1),
            _try(m.cbLazy, x[0] + x[1]),
        )

    try:
        quad, not_owned, ignored_sense, no_sense, bare = at_first(model, ZMR.Callback.MIPSOL, post)
    finally:
        other.dispose()
    assert isinstance(quad, TypeError)
    assert str(quad) == "Cannot convert zemlorpy.QuadExpr to zemlorpy.LinExpr"
    assert isinstance(not_owned, zp.ZemlorError) and not_owned.errno == 0
    assert not_owned.message == "Variable not in model"
    assert ignored_sense is None
    # An expression without a sense or a right side is no constraint.
    for refused in (no_sense, bare):
        assert isinstance(refused, zp.ZemlorError) and refused.errno == 0
        assert refused.message == "Invalid argument to Model.cbLazy"


def test_multiobjective_levels_report_their_solutions(model):
    x = model.addVars(6, vtype=ZMR.BINARY)
    model.addConstr(x.sum() <= 3)
    model.setObjectiveN(zp.quicksum((i + 1) * x[i] for i in range(6)), 0, priority=2)
    model.setObjectiveN(zp.quicksum((6 - i) * x[i] for i in range(6)), 1, priority=1)
    model.ModelSense = ZMR.MAXIMIZE
    model.getMultiobjEnv(0).setParam("TimeLimit", 100)
    levels = []

    def cb(m, where):
        if where == ZMR.Callback.MULTIOBJ:
            levels.append((m.cbGet(ZMR.Callback.MULTIOBJ_OBJCNT), m.cbGetSolution(x)))
            m.cbStopOneMultiObj(0)

    model.optimize(cb)
    assert [count for count, _ in levels] == [1, 2]
    for _, sol in levels:
        assert isinstance(sol, zp.tupledict) and sum(sol.values()) <= 3 + 1e-6
    # The first level is the priority-2 objective: items 3, 4 and 5.
    assert sum((i + 1) * v for i, v in levels[0][1].items()) == pytest.approx(15)


def test_matrix_lazy_constraints_post_one_row_per_element(model):
    import numpy as np

    y = model.addMVar(3, vtype=ZMR.BINARY)
    model.setObjective(y.sum(), ZMR.MAXIMIZE)
    model.Params.LazyConstraints = 1
    A = np.array([[1.0, 1.0, 0.0], [0.0, 1.0, 1.0]])
    posted = []

    def callback(m, where):
        if where == ZMR.Callback.MIPSOL:
            lhs = A @ y
            m.cbLazy(lhs <= np.ones(2))
            posted.append(lhs._is_compact)

    model.optimize(callback)
    # Without the two lazy rows all three binaries would be 1.
    assert model.ObjVal == pytest.approx(2.0)
    assert y.X.tolist() == pytest.approx([1.0, 0.0, 1.0]) and posted


def test_a_stop_soon_after_a_lazy_restart_keeps_the_bound_reached_before_it(monkeypatch):
    # The restarted run, stopped at its first solution, has no bound of its
    # own: ObjBound used to be "data not available" (or the trivial bound)
    # though the run before the restart had proved a tight one, which holds
    # for the grown problem too.
    force_engine(monkeypatch, "scip")
    rng = random.Random(3)
    m = zp.Model("restart", env=zp.Env(params={"OutputFlag": 1, "LogToConsole": 0}))
    x = m.addVars(60, vtype=ZMR.BINARY)
    for _ in range(3):
        w = [rng.randint(20, 60) for _ in range(60)]
        m.addConstr(zp.quicksum(w[i] * x[i] for i in range(60)) <= sum(w) // 3)
    m.setObjective(zp.quicksum(rng.randint(10, 50) * x[i] for i in range(60)), ZMR.MAXIMIZE)
    m.Params.LazyConstraints = 1
    seen = {"bounds": [], "restarted": False}

    def cb(model, where):
        if where == ZMR.Callback.MESSAGE and model.cbGet(ZMR.Callback.MSG_STRING).startswith("Restarting"):
            seen["restarted"] = True
        elif where == ZMR.Callback.MIPSOL:
            if seen["restarted"]:
                model.terminate()
                return
            seen["bounds"].append(model.cbGet(ZMR.Callback.MIPSOL_OBJBND))
            if sum(model.cbGetSolution([x[i] for i in range(30)])) > 8.5:
                model.cbLazy(zp.quicksum(x[i] for i in range(30)) <= 8)

    m.optimize(cb)
    try:
        assert seen["restarted"] and m.Status == ZMR.INTERRUPTED
        # The first run's bound, no weaker than any it showed its callback.
        assert m.ObjVal <= m.ObjBound <= min(seen["bounds"])
        assert m.ObjBound < 1e100
    finally:
        m.dispose()
