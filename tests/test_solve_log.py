"""What the solver log shows on every engine: the objective values of a
maximisation as the user wrote them, and progress lines each
DisplayInterval seconds."""

import random
import re

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


def knapsack(m, n, rows, seed):
    # A maximised multi-dimensional knapsack of positive values: every
    # objective value and bound of its search is at least 0.
    rng = random.Random(seed)
    x = [m.addVar(vtype=ZMR.BINARY) for _ in range(n)]
    for _ in range(rows):
        w = [rng.randint(10, 100) for _ in range(n)]
        m.addConstr(zp.quicksum(w[j] * x[j] for j in range(n)) <= sum(w) // 3)
    m.setObjective(zp.quicksum(rng.randint(10, 100) * x[j] for j in range(n)), ZMR.MAXIMIZE)


def solve_logged(m, tmp_path, **params):
    path = tmp_path / f"run{len(list(tmp_path.iterdir()))}.log"
    m.Params.OutputFlag = 1
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(path)
    for name, value in params.items():
        m.setParam(name, value)
    m.optimize()
    m.Params.LogFile = ""
    return path.read_text().splitlines()


# A MIP progress line of HiGHS: source mark, nodes, queue, leaves, explored
# share, best bound, best solution, gap, ... time; of SCIP: | separated
# columns with the dual and primal bound at 15th and 16th place.
HIGHS_LINE = re.compile(r"^ (.)\s+\d+\s+\d+\s+\d+\s+[\d.]+%\s+(\S+)\s+(\S+)\s+(?:[\d.]+%|Large)\s.*\ds$")


def progress_lines(lines):
    """(source mark, bound, incumbent) of each MIP progress line."""
    out = []
    for line in lines:
        highs = HIGHS_LINE.match(line)
        if highs:
            out.append(highs.groups())
            continue
        cols = line.split("|")
        if len(cols) == 18 and "dualbound" not in line:
            out.append((line[0], cols[14].strip(), cols[15].strip()))
    return out


def value(text):
    return None if text in ("inf", "-inf", "--", "Inf") else float(text)


def test_maximisation_progress_shows_the_users_values(model, engine, tmp_path):
    knapsack(model, 60, 8, 1)
    lines = solve_logged(model, tmp_path)
    progress = progress_lines(lines)
    assert progress, lines
    numbers = [value(v) for _, bound, best in progress for v in (bound, best) if value(v) is not None]
    assert numbers and min(numbers) >= 0, progress
    assert max(numbers) >= model.ObjVal > 0


def last_match(lines, pattern):
    found = [m for m in map(re.compile(pattern).match, lines) if m]
    assert found, lines
    return found[-1]


def test_interior_point_lines_of_a_maximisation_show_the_users_values(model, highs_only, tmp_path):
    # max x + y over x + 2y <= 3, x <= 4: 3. The last iteration line and the
    # summary carry the optimum.
    x, y = model.addVar(ub=4), model.addVar()
    model.addConstr(x + 2 * y <= 3)
    model.setObjective(x + y, ZMR.MAXIMIZE)
    lines = solve_logged(model, tmp_path, Method=2, Presolve=0)
    assert model.ObjVal == pytest.approx(3)
    last = last_match(lines, r"^\s*\d+\*?\s+(\S+)\s+(\S+)(\s+\S+){4}$")
    assert [float(last.group(1)), float(last.group(2))] == pytest.approx([3, 3], rel=1e-4)
    summary = last_match(lines, r"^    objective value:\s+(\S+)$")
    assert float(summary.group(1)) == pytest.approx(3, rel=1e-6)


def test_qp_iteration_lines_of_a_maximisation_show_the_users_values(model, highs_only, tmp_path):
    # max sum of (j + 5) x_j - x_j^2 over a budget: every iterate's value is
    # the user's, and the last one is the optimum.
    n = 30
    x = [model.addVar(ub=10) for _ in range(n)]
    model.addConstr(zp.quicksum(x) <= 40)
    model.setObjective(zp.quicksum((j + 5) * x[j] - x[j] * x[j] for j in range(n)), ZMR.MAXIMIZE)
    lines = solve_logged(model, tmp_path)
    last = last_match(lines, r"^\s*\d+\s+(\S+)\s+\d+\s+[\d.]+s$")
    assert float(last.group(1)) == pytest.approx(model.ObjVal, rel=1e-4)
    assert model.ObjVal > 0


def test_display_interval_sets_the_seconds_between_progress_lines(model, engine, tmp_path):
    # A search longer than its time limit, once with a line each second and
    # once with none in the run: the engines' lines at solutions, restarts
    # and the end come in both, the periodic ones only in the first.
    # On a loaded machine the root may take most of a short run, so a run
    # that shows no difference is repeated once with more seconds of tree.
    # One thread: HiGHS's parallel search would end it within the limit.
    knapsack(model, 100, 15, 5)
    model.Params.Threads = 1
    for limit in (2.5, 8.0):
        counts = []
        for interval in (1, 1000):
            lines = solve_logged(model, tmp_path, TimeLimit=limit, DisplayInterval=interval)
            assert model.Status == ZMR.TIME_LIMIT
            counts.append(sum(1 for mark, _, _ in progress_lines(lines) if mark == " "))
        if counts[0] >= counts[1] + 1:
            break
    assert counts[0] >= counts[1] + 1, counts


def test_maximisation_progress_at_callbacks_is_in_the_users_sense(model, engine):
    # Maximising, an incumbent lies at or below the bound, both at least 0.
    knapsack(model, 60, 8, 1)
    seen = []

    def cb(m, where):
        if where == ZMR.Callback.MIP and m.cbGet(ZMR.Callback.MIP_SOLCNT) > 0:
            seen.append((m.cbGet(ZMR.Callback.MIP_OBJBST), m.cbGet(ZMR.Callback.MIP_OBJBND)))
        elif where == ZMR.Callback.MIPSOL:
            seen.append((m.cbGet(ZMR.Callback.MIPSOL_OBJ), m.cbGet(ZMR.Callback.MIPSOL_OBJBND)))

    model.optimize(cb)
    assert seen
    for best, bound in seen:
        assert 0 <= best <= model.ObjVal + 1e-6
        assert bound >= model.ObjVal - 1e-6
