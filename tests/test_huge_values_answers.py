"""Finite values between 1e19 and the library's infinity, on the default
route: an answer must be the model's own optimum, or a refusal saying why;
never a crash, nor another model's answer. Each model runs in a child
process, so that a crash fails the case instead of the run."""

import json
import subprocess
import sys
import textwrap

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

SOLVE = """
import json, zemlorpy as zp
m = zp.Model()
m.Params.OutputFlag = 0
{build}
try:
    m.optimize()
    print(json.dumps([m.Status, m.ObjVal if m.Status == 2 else None]))
except zp.ZemlorError as e:
    print(json.dumps(["refused", str(e)]))
"""

CASES = {
    # HiGHS's MIP heuristics read past their arrays on this model.
    "mip_row_near_infinity": (
        """
        e = m.addVar(lb=1e20, ub=1e30)
        x = m.addVar(lb=1e19)
        b = m.addVar(vtype="B")
        m.addConstr(0.5 * e + b - 2 * x == -1e30)
        m.ModelSense = -1
        """,
        0.0,
    ),
    # Routed to SCIP, which takes 1e20 and above for its infinity: the row
    # is dropped or the bound cut to 1e20.
    "nonconvex_row_1e22": (
        """
        m.Params.NonConvex = 2
        x = m.addVar(ub=100)
        y = m.addVar(ub=1e30)
        m.setObjective(-x * x + y)
        m.addConstr(y >= 1e22)
        """,
        1e22 - 1e4,
    ),
    "nonconvex_lower_bound_1e25": (
        """
        m.Params.NonConvex = 2
        x = m.addVar(ub=100)
        y = m.addVar(lb=1e25)
        m.setObjective(-x * x + y)
        """,
        1e25 - 1e4,
    ),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_value_near_infinity_is_solved_or_refused(case):
    build, optimum = CASES[case]
    code = SOLVE.format(build=textwrap.dedent(build))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-500:]
    status, value = json.loads(run.stdout.strip().splitlines()[-1])
    if status != "refused":
        assert status == 2
        assert value == pytest.approx(optimum, rel=1e-9)


# Finite bounds and right-hand sides from 1e15 on: SCIP answered OPTIMAL at
# a worse objective (5 for 8 below from 1e18 on), so it gets them as no
# bound and its answer is checked against them.
HUGE = [1e15, 1e16, 1e17, 9.99e17, 1e18, 1e19, 9.9e19]


def issue_model(value, place, sense, vtype=ZMR.CONTINUOUS, quadratic=True):
    """max x + y (min -x - y with sense -1 mirrored), 2x + y <= 8,
    x - y <= 10, y <= 10, with the huge value on x's bound or a row of
    its own on x; the optimum is 8 (x = 0, y = 8) whatever the value."""
    m = zp.Model()
    m.Params.OutputFlag = 0
    s = sense
    x = m.addVar(lb=-ZMR.INFINITY if s < 0 else 0, ub=0 if s < 0 else ZMR.INFINITY, vtype=vtype, name="x")
    y = m.addVar(lb=-10 if s < 0 else 0, ub=10 if s > 0 else 0, vtype=vtype, name="y")
    if place == "bound":
        if s > 0:
            x.UB = value
        else:
            x.LB = -value
    else:
        x.LB, x.UB = (0, ZMR.INFINITY) if s > 0 else (-ZMR.INFINITY, 0)
        m.addConstr(x <= value if s > 0 else x >= -value, name="huge")
    m.addConstr(2 * s * x + s * y <= 8)
    m.addConstr(s * x - s * y <= 10)
    m.setObjective(s * (x + y), ZMR.MAXIMIZE)
    if quadratic:
        z = m.addVar(ub=1, name="z")
        m.addQConstr(z * z <= 1)
    return m, x, y


def test_issue_example_answers_its_optimum(needs_scip):
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addVar(ub=1e18, obj=1)
    y = m.addVar(ub=10, obj=1)
    z = m.addVar(ub=1)
    m.ModelSense = ZMR.MAXIMIZE
    m.addConstr(2 * x + y <= 8)
    m.addConstr(x - y <= 10)
    m.addQConstr(z * z <= 1)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert m.ObjVal == pytest.approx(8)
    assert (x.X, y.X) == pytest.approx((0, 8))


@pytest.mark.parametrize("sense", [1, -1], ids=["upper", "lower"])
@pytest.mark.parametrize("place", ["bound", "rhs"])
@pytest.mark.parametrize("value", HUGE, ids=repr)
@pytest.mark.parametrize("kind", ["lp", "mip", "qcp"])
def test_huge_side_away_from_the_optimum_is_solved_right(engine, kind, value, place, sense):
    if kind == "qcp" and engine == "highs":
        pytest.skip("HiGHS solves no quadratic constraint")
    vtype = ZMR.INTEGER if kind == "mip" else ZMR.CONTINUOUS
    m, x, y = issue_model(value, place, sense, vtype, quadratic=kind == "qcp")
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert m.ObjVal == pytest.approx(8)
    assert (x.X, y.X) == pytest.approx((0, 8 * sense))


# A huge side that holds at the optimum: SCIP, which gets it as no bound,
# finds an optimum that breaks it or no bound at all; either is refused,
# naming the element and SCIP's limit.
SCIP_LIMIT = "SCIP solves a bound or right-hand side of 1e15 or more in size only as no bound"
AT_THE_OPTIMUM = {
    # max x, x <= 1e16: unbounded without the bound.
    "upper bound": (
        lambda m, x: (setattr(x, "UB", 1e16), m.setObjective(x, ZMR.MAXIMIZE)),
        "Variable 'x' has upper bound 1e+16: ",
        "and the model is unbounded without such values",
        1e16,
    ),
    # min x, x >= 2e16, x >= -5: the optimum without the bound (x = -5)
    # breaks it.
    "lower bound": (
        lambda m, x: (setattr(x, "LB", 2e16), m.addConstr(x >= -5), m.setObjective(x)),
        "Variable 'x' has lower bound 2e+16: ",
        "and the optimum without it breaks it",
        2e16,
    ),
    "right-hand side": (
        lambda m, x: (m.addConstr(x >= 3e17, name="far"), m.setObjective(x)),
        "Constraint 'far' (>=) has right-hand side 3e+17: ",
        "and the optimum without it breaks it",
        3e17,
    ),
}


@pytest.mark.parametrize("case", list(AT_THE_OPTIMUM))
def test_huge_side_at_the_optimum(engine, case):
    make, what, why, optimum = AT_THE_OPTIMUM[case]
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addVar(ub=ZMR.INFINITY, name="x")
    make(m, x)
    if engine == "highs":
        # HiGHS solves these right, as they stand.
        m.optimize()
        assert m.Status == ZMR.OPTIMAL
        assert m.ObjVal == pytest.approx(optimum, rel=1e-12)
        return
    with pytest.raises(zp.ZemlorError) as exc:
        m.optimize()
    assert exc.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert str(exc.value) == what + SCIP_LIMIT + ", " + why


# The element of a refused value by its name where it has one.
NAMED_REFUSALS = {
    "named variable": (
        lambda m, x, y: setattr(x, "UB", -1e30),
        "Variable 'x' has upper bound -1e+30: an upper bound of -1e20 or less leaves no value to take",
    ),
    "unnamed variable": (
        lambda m, x, y: setattr(m.addVar(ub=1), "Obj", 1e19),
        "Variable 2 has objective coefficient 1e+19: a cost or coefficient of 1e18 or more in size cannot be solved",
    ),
    "named constraint and variable": (
        lambda m, x, y: m.addConstr(1e18 * x + y <= 3, name="cap"),
        "Constraint 'cap' has coefficient 1e+18 on variable 'x': "
        "a cost or coefficient of 1e18 or more in size cannot be solved",
    ),
    "quadratic term": (
        lambda m, x, y: m.setObjective(6e15 * x * y),
        "The objective has quadratic coefficient 6e+15 on variables 'x' and 'y': "
        "a quadratic coefficient of 5e15 or more in size cannot be solved",
    ),
    # Before, the point's coefficient in the reformulation was refused as
    # "The reformulated model has coefficient 1e+18 on column 5".
    "pwl point": (
        lambda m, x, y: m.addGenConstrPWL(x, y, [0, 1, 2], [0, 1e18, 2], name="f"),
        "General constraint 'f' (PWL) has a point at 1e+18: "
        "a point of a piecewise-linear function of 1e18 or more in size cannot be solved",
    ),
    "pwl objective point": (
        lambda m, x, y: m.setPWLObj(y, [0, 1, 4], [0, -3e18, 2]),
        "The piecewise-linear objective of variable 'y' has a point at -3e+18: "
        "a point of a piecewise-linear function of 1e18 or more in size cannot be solved",
    ),
}


@pytest.mark.parametrize("case", list(NAMED_REFUSALS))
def test_value_refusals_name_the_element(engine, case):
    make, text = NAMED_REFUSALS[case]
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addVar(ub=4, name="x")
    y = m.addVar(ub=4, name="y")
    make(m, x, y)
    with pytest.raises(zp.ZemlorError) as exc:
        m.optimize()
    assert exc.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert str(exc.value) == text


HIGHS_MATRIX = "Constraint 'cap' has coefficient 1e+15 on variable 'x': HiGHS takes no matrix value of 1e15 or more in size"
HIGHS_HESSIAN = (
    "The objective has quadratic coefficient 5e+14 on variables 'x' and 'x' (a square's coefficient "
    "enters it twice): HiGHS takes no Hessian value of 1e15 or more in size"
)


def matrix_model():
    m = zp.Model()
    x = m.addVar(ub=10, obj=-1, name="x")
    y = m.addVar(ub=10, obj=-1, name="y")
    m.addConstr(1e15 * x - 1e15 * y <= 3, name="cap")
    return m


def hessian_model():
    """A convex QP whose Hessian holds an entry of 1e15, twice the square's
    coefficient, that HiGHS refuses as it is handed over."""
    m = zp.Model()
    x = m.addVar(ub=10, name="x")
    y = m.addVar(ub=10, name="y")
    m.setObjective(5e14 * x * x - x - y)
    return m


# The model, the refusal of it on HiGHS alone and its optimum elsewhere.
HIGHS_REFUSED = {"matrix": (matrix_model, HIGHS_MATRIX, -20), "hessian": (hessian_model, HIGHS_HESSIAN, -10)}


@pytest.mark.parametrize("case", list(HIGHS_REFUSED))
def test_highs_matrix_refusal_is_the_librarys(highs_only, case):
    make, text, _ = HIGHS_REFUSED[case]
    m = make()
    m.Params.OutputFlag = 0
    with pytest.raises(zp.ZemlorError) as exc:
        m.optimize()
    assert exc.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert str(exc.value) == text


@pytest.mark.parametrize("case", list(HIGHS_REFUSED))
def test_highs_matrix_text_stays_out_of_the_hand_over(needs_scip, tmp_path, case):
    make, text, optimum = HIGHS_REFUSED[case]
    m = make()
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(tmp_path / "log")
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum)
    log = (tmp_path / "log").read_text()
    assert f"HiGHS refused the model ({text}): solving it with SCIP" in log
    assert "HighsSparseMatrix" not in log and "HighsHessian" not in log


# Two MIPs of bench/huge_bounds.py that HiGHS answered wrong as they stand
# (59 for the maximum 60; INFEASIBLE for the minimum -267.4), and right with
# the huge bounds made infinite, as it now gets them: by default such a MIP
# stays on HiGHS.
HIGHS_WRONG_MIPS = {
    "maximum": (
        [
            (-10, 2, -4, "I"),
            (0, 12, 4, "I"),
            (-1e16, None, 3, "C"),
            (-1e16, 1e16, 1, "C"),
            (-10, 1e16, 0, "I"),
        ],
        [
            ({0: -4, 1: 1, 2: 1}, "<", 15),
            ({2: 1, 3: -2}, ">", 27),
            ({0: -2, 1: 1, 4: -5}, "<", 8),
            ({0: 2, 3: 5, 4: -5}, "=", -1),
        ],
        ZMR.MAXIMIZE,
        60,
    ),
    "minimum": (
        [
            (0, 7, 3, "I"),
            (-1e19, 13, -5, "C"),
            (-1e19, None, -5, "C"),
            (-1e19, 2, 4, "I"),
            (-10, 1e19, -3, "I"),
        ]
        + [(0, 1e19, 5, "I")],
        [
            ({1: 5, 2: 3, 3: -1, 5: -1}, "<", 29),
            ({2: 5, 3: 4, 4: 2, 5: -5}, "=", 6),
            ({4: 3, 5: -5}, "<", 30),
        ],
        ZMR.MINIMIZE,
        -267.4,
    ),
}


@pytest.mark.parametrize("case", list(HIGHS_WRONG_MIPS))
def test_mip_with_huge_bounds_is_solved_right_by_default(needs_scip, case, tmp_path):
    cols, rows, sense, optimum = HIGHS_WRONG_MIPS[case]
    m = zp.Model()
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(tmp_path / "log")
    x = [m.addVar(lb=lb, ub=ZMR.INFINITY if ub is None else ub, obj=c, vtype=t) for lb, ub, c, t in cols]
    for terms, sense_, rhs in rows:
        m.addLConstr(zp.quicksum(a * x[j] for j, a in terms.items()), sense_, rhs)
    for v in x:
        m.addConstr(v <= 40)
        m.addConstr(v >= -40)
    m.ModelSense = sense
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum, rel=1e-9)
    assert "Solving with SCIP" not in (tmp_path / "log").read_text()


# A MIP whose optimum lies near 1e15, with huge bounds away from it: SCIP,
# which gets them as none too, searched it for ever (73,790 nodes and a gap
# of 198 % in 8 seconds), while HiGHS solves it at once. The exact optimum
# is -4572000000000001 (C0 = 9e14, C1 = -216000000000001, C2 = 5.4e14,
# C3 = 899999999999999).
HUGE_MIP_SCIP_STALLS = """
C = [
    m.addVar(lb=-1e16, ub=9e14),
    m.addVar(lb=-zp.ZMR.INFINITY, ub=5, vtype="I"),
    m.addVar(lb=-zp.ZMR.INFINITY, ub=1e17, vtype="I"),
    m.addVar(lb=-5e14, ub=9e14),
]
m.addConstr(2 * C[0] - 5 * C[1] + 3 * C[2] - 5 * C[3] == 10)
m.addConstr(C[0] - 5 * C[2] + 2 * C[3] == -2)
m.setObjective(-3 * C[0] + 2 * C[1] - C[2] - C[3])
"""


def test_mip_with_huge_bounds_ends_without_a_time_limit():
    # In a child process under a wall guard: a regression hangs there.
    code = SOLVE.format(build=HUGE_MIP_SCIP_STALLS)
    try:
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the solve did not end within 120 seconds")
    assert run.returncode == 0, run.stderr[-500:]
    status, value = json.loads(run.stdout.strip().splitlines()[-1])
    assert status == ZMR.OPTIMAL
    assert value == pytest.approx(-4572000000000001, rel=1e-12)


def test_pool_search_refuses_a_huge_side(needs_scip):
    """SCIP's systematic search runs on what SCIP got: without the bound of
    1e16 it searched beyond it for ever."""
    m = zp.Model()
    m.Params.OutputFlag = 0
    m.Params.PoolSearchMode = 2
    m.Params.PoolSolutions = 3
    x = m.addVar(ub=1e16, vtype=ZMR.INTEGER, name="x")
    y = m.addVar(ub=3, vtype=ZMR.INTEGER, name="y")
    m.addConstr(y <= 2)
    m.setObjective(x + y, ZMR.MAXIMIZE)
    with pytest.raises(zp.ZemlorError) as exc:
        m.optimize()
    assert exc.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert str(exc.value) == (
        "Variable 'x' has upper bound 1e+16: " + SCIP_LIMIT + ", and a systematic search for the best "
        "solutions (PoolSearchMode 2) cannot run without it"
    )


# Two more MIPs of the sweep, as it draws them (columns: lower, upper, cost,
# type; rows: terms, sense, right-hand side), that HiGHS answered wrong with
# its huge values as they stand: OPTIMAL -6610.5 for the maximum 84.5, and
# INFEASIBLE for the minimum -25.
SWEEP_MIPS = {
    "maximum 1e19": (
        [
            (-1e19, None, 1, "I"),
            (None, 10, -5, "I"),
            (None, 12, 4, "C"),
            (-9, 1e19, -5, "C"),
            (-1, 8, 1, "I"),
        ],
        [({0: -2, 1: -4, 3: -2, 4: 5}, "=", -6), ({0: 1, 1: -3, 4: -1}, "=", -8)],
        ZMR.MAXIMIZE,
        84.5,
    ),
    "minimum 9.9e19": (
        [(-7, 9.9e19, -5, "I"), (-9.9e19, 9.9e19, -2, "I"), (-9.9e19, 3, -2, "I"), (-9.9e19, 12, -4, "I")],
        [
            ({0: 5, 2: 3, 3: -2}, "<", 16),
            ({0: -3, 1: 1, 2: -3}, "=", 24),
            ({0: -5, 1: -1, 2: 4, 3: -5}, ">", 5),
            ({3: -2}, "<", -4),
        ],
        ZMR.MINIMIZE,
        -25,
    ),
}


def wrong_mip(case):
    """A model of SWEEP_MIPS, or of HIGHS_WRONG_MIPS with its rows holding
    every variable within 40."""
    cols, rows, sense, optimum = SWEEP_MIPS[case] if case in SWEEP_MIPS else HIGHS_WRONG_MIPS[case]
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = [
        m.addVar(
            lb=-ZMR.INFINITY if lb is None else lb, ub=ZMR.INFINITY if ub is None else ub, obj=c, vtype=t
        )
        for lb, ub, c, t in cols
    ]
    for terms, sense_, rhs in rows:
        m.addLConstr(zp.quicksum(a * x[j] for j, a in terms.items()), sense_, rhs)
    if case in HIGHS_WRONG_MIPS:
        for v in x:
            m.addConstr(v <= 40)
            m.addConstr(v >= -40)
    m.ModelSense = sense
    return m, optimum


@pytest.mark.parametrize("case", [*HIGHS_WRONG_MIPS, *SWEEP_MIPS])
def test_mip_with_huge_bounds_is_solved_right_on_each_engine(engine, case):
    """Each engine gets the huge values as no bound and checks its optimum
    against them: these optima hold them, so the answer is the model's."""
    m, optimum = wrong_mip(case)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert m.ObjVal == pytest.approx(optimum, rel=1e-9)


HIGHS_LIMIT = "HiGHS solves a MIP's bound or right-hand side of 1e15 or more in size only as no bound"


@pytest.mark.parametrize("road", ["cold", "resolved"])
@pytest.mark.parametrize("case", list(AT_THE_OPTIMUM))
def test_huge_side_at_the_optimum_of_a_mip(engine, case, road):
    """A MIP's huge side that holds at the optimum is refused by each
    engine, naming the element and the engine's limit; a re-solve that
    brings the value to a kept instance answers as a cold solve."""
    make, what, why, _ = AT_THE_OPTIMUM[case]
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addVar(ub=ZMR.INFINITY, vtype=ZMR.INTEGER, name="x")
    if road == "resolved":
        y = m.addVar(ub=3, vtype=ZMR.INTEGER)
        m.addConstr(x <= 7)
        m.setObjective(x + y, ZMR.MAXIMIZE)
        m.optimize()
        assert m.ObjVal == pytest.approx(10)
        m.remove(m.getConstrs()[0])
        m.remove(y)
        m.ModelSense = ZMR.MINIMIZE
    make(m, x)
    with pytest.raises(zp.ZemlorError) as exc:
        m.optimize()
    assert exc.value.errno == ZMR.ERROR_INVALID_ARGUMENT
    assert str(exc.value) == what + (SCIP_LIMIT if engine == "scip" else HIGHS_LIMIT) + ", " + why


def test_mipsol_never_shows_a_point_beyond_a_huge_side(engine):
    """Without its bound of 2e16 the MIP's best points lie below it: none
    of them is a solution of the model, nor shown as one."""
    m = zp.Model()
    m.Params.OutputFlag = 0
    x = m.addVar(lb=2e16, ub=ZMR.INFINITY, vtype=ZMR.INTEGER, name="x")
    y = m.addVar(ub=5, vtype=ZMR.INTEGER)
    m.addConstr(x + y >= -5)
    m.setObjective(x + y)
    shown = []

    def cb(model, where):
        if where == ZMR.Callback.MIPSOL:
            shown.append(model.cbGetSolution(x))

    with pytest.raises(zp.ZemlorError) as exc:
        m.optimize(cb)
    assert "and the optimum without it breaks it" in str(exc.value)
    assert all(v >= 2e16 for v in shown), shown


# SCIP's own value of its solution drifted from the point it reported where
# a huge cost met a value it rounds: with x0 = 0 and x1 = 14/3 below, it
# answered -23.25 for -70/3 at a cost of 1e14 on x0. ObjVal is the point's
# own objective.
@pytest.mark.parametrize("cost", [1e9, 1e12, 1e14, 9e17])
def test_objective_of_a_huge_cost_is_the_points_own(needs_scip, cost):
    m = zp.Model()
    m.Params.OutputFlag = 0
    x0 = m.addVar(ub=7, obj=cost)
    x1 = m.addVar(obj=-5)
    m.addConstr(-2 * x0 + 3 * x1 == 14)
    m.addQConstr(x0 * x0 <= 49)
    m.optimize()
    assert m.Status == ZMR.OPTIMAL
    assert m.ObjVal == pytest.approx(cost * x0.X - 5 * x1.X, rel=1e-12)
    assert m.ObjVal == pytest.approx(-70 / 3, rel=1e-9)
