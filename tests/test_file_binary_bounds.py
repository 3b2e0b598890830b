"""A binary holding bounds other than [0, 1] (the default upper bound of
addVar is infinite) is written with the bounds it solves on, and the held
ones in a comment that our reader applies: other tools read "BV" followed
by "UP inf", or a binary listed with bounds up to 5, as an error or as a
general integer, drop or stop on "BV" followed by a fixing, and refuse a
fractional bound. A free row is written as a row that other tools take
(and drop) as bounding nothing, and that our reader keeps."""

import re
import shutil
import subprocess

import pytest

import zemlorpy
from zemlorpy import ZMR

from highs_support import run_highs

INF = ZMR.INFINITY


def written(m, tmp_path, ext):
    """The model's file, checked to give other readers no infinite value
    (ours restores held values from comments)."""
    path = tmp_path / f"m.{ext}"
    m.write(str(path))
    body = [line for line in path.read_text().splitlines() if not line.startswith(("*", "\\"))]
    assert not any("inf" in line for line in body)
    return path


@pytest.mark.parametrize("ext", ["lp", "mps"])
@pytest.mark.parametrize(
    "held, solves_on",
    [
        ((0.0, INF), (0.0, 1.0)),
        ((0.0, 5.0), (0.0, 1.0)),
        ((-2.0, 5.0), (0.0, 1.0)),
        ((-INF, INF), (0.0, 1.0)),
        ((1.0, INF), (1.0, 1.0)),
        ((0.0, 0.0), (0.0, 0.0)),
        ((1.0, 1.0), (1.0, 1.0)),
        ((0.0, 0.5), (0.0, 0.0)),
        ((0.25, 1.0), (1.0, 1.0)),
        ((1e-7, 0.5), (0.0, 0.0)),
    ],
)
def test_binary_is_written_with_the_bounds_it_solves_on(env, tmp_path, ext, held, solves_on):
    m = zemlorpy.Model(env=env)
    b = m.addVar(lb=held[0], ub=held[1], vtype=ZMR.BINARY, obj=-1, name="b")
    x = m.addVar(ub=3, obj=-1, name="x")
    m.addConstr(b + x <= 10, "c")
    m.optimize()
    # other readers see the binary's own bounds; ours restores the held
    # ones from a comment
    path = written(m, tmp_path, ext)
    r = zemlorpy.read(str(path), env)
    r.update()
    back = r.getVarByName("b")
    assert (back.VType, back.LB, back.UB) == (ZMR.BINARY, b.LB, b.UB)
    r.optimize()
    assert r.ObjVal == m.ObjVal == -3 - solves_on[1]
    r.dispose()
    m.dispose()


@pytest.mark.skipif(shutil.which("cbc") is None, reason="needs cbc")
def test_binaries_of_default_bounds_written_to_mps_are_read_by_another_tool(env, tmp_path):
    m = zemlorpy.Model(env=env)
    y = m.addVars(3, vtype=ZMR.BINARY, name="y")
    m.addConstr(y.sum() <= 2, "c")
    m.setObjective(-y[0] - 2 * y[1] - 3 * y[2])
    path = tmp_path / "m.mps"
    m.write(str(path))
    run = subprocess.run(["cbc", "-import", str(path), "-solve"], capture_output=True, text=True, timeout=60)
    assert "0 errors" in run.stdout
    assert "Objective value:                -5.0" in run.stdout
    m.dispose()


def solved_by_highs(path):
    """HiGHS's own reading: highspy where it is installed, else the pinned
    HiGHS the package carries, through its C interface (the same reader)."""
    try:
        import highspy
    except ImportError:
        code, out = run_highs(path)
        assert code == 0, out
        if "Model status        : 8" in out:
            return "infeasible"
        return float(re.search(r"Objective value\s*:\s*(\S+)", out).group(1))
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    assert h.readModel(str(path)) != highspy.HighsStatus.kError
    h.run()
    status = h.getModelStatus()
    if status == highspy.HighsModelStatus.kInfeasible:
        return "infeasible"
    assert status == highspy.HighsModelStatus.kOptimal
    return h.getInfo().objective_function_value


def solved_by_glpsol(path):
    if shutil.which("glpsol") is None:
        pytest.skip("needs glpsol")
    # glpsol replaces its output file: a file of the test's own.
    out = path.with_suffix(".sol.txt")
    fmt = "--freemps" if path.suffix == ".mps" else "--lp"
    run = subprocess.run(
        ["glpsol", fmt, str(path), "-o", str(out)], capture_output=True, text=True, timeout=60
    )
    assert run.returncode == 0, run.stdout + run.stderr
    if "non-integer" in run.stdout:
        return "refused"  # an integer with a fractional bound: no solve
    if "NO PRIMAL FEASIBLE" in run.stdout or "PROBLEM HAS NO" in run.stdout:
        return "infeasible"
    assert "OPTIMAL" in run.stdout, run.stdout
    return float(re.search(r"Objective:\s+\S+ = (\S+)", out.read_text()).group(1))


def solved_by_cbc(path):
    if shutil.which("cbc") is None:
        pytest.skip("needs cbc")
    run = subprocess.run(["cbc", "-import", str(path), "-solve"], capture_output=True, text=True, timeout=60)
    assert "There were" not in run.stdout and "errors on input" not in run.stdout.replace("0 errors", ""), (
        run.stdout
    )
    if "infeasible" in run.stdout.lower():
        return "infeasible"
    found = re.search(r"Objective value:\s+(\S+)", run.stdout)
    assert found, run.stdout
    return float(found.group(1))


READERS = {"highs": solved_by_highs, "glpsol": solved_by_glpsol, "cbc": solved_by_cbc}


def fixings_and_free_rows(env, narrowed):
    """Binaries fixed and narrowed by their bounds, and free rows of both
    senses among the rows; `narrowed` is the bounds of one more binary."""
    m = zemlorpy.Model(env=env)
    x = m.addVar(ub=3, obj=-1, name="x")
    z = m.addVar(vtype=ZMR.BINARY, obj=-3, name="z")
    w = m.addVar(vtype=ZMR.BINARY, obj=-2, name="w")
    v = m.addVar(vtype=ZMR.BINARY, obj=-1, name="v")
    u = m.addVar(vtype=ZMR.BINARY, obj=-4, name="u")
    y = m.addVar(lb=-INF, obj=-1, name="y")
    m.addConstr(x + z + w + v + u <= 10, "c1")
    m.addConstr(x - y >= -INF, "free_ge")
    m.addConstr(y + x <= 4, "c3")
    m.addConstr(x + y + u <= INF, "free_le")
    m.update()
    z.UB = 0
    w.LB = 1
    v.UB = 0.5
    u.LB, u.UB = narrowed
    m.update()
    return m


def shape(m):
    return (
        [(v.VarName, v.VType, v.LB, v.UB, v.Obj) for v in m.getVars()],
        [(c.ConstrName, c.Sense, c.RHS) for c in m.getConstrs()],
        [[m.getCoeff(c, v) for v in m.getVars()] for c in m.getConstrs()],
    )


@pytest.mark.parametrize("reader", sorted(READERS))
@pytest.mark.parametrize("ext", ["lp", "mps"])
@pytest.mark.parametrize("narrowed", [(0.0, 1.0), (0.3, 0.7)], ids=["feasible", "no-integer-left"])
def test_fixed_binaries_and_free_rows_read_alike_by_every_tool(env, tmp_path, reader, ext, narrowed):
    m = fixings_and_free_rows(env, narrowed)
    m.optimize()
    ours = m.ObjVal if m.Status == ZMR.OPTIMAL else "infeasible"
    assert ours == (-10.0 if narrowed == (0.0, 1.0) else "infeasible")
    path = written(m, tmp_path, ext)
    # our own reading is the model, free rows kept in their places
    back = zemlorpy.read(str(path), env)
    back.update()
    assert shape(back) == shape(m)
    back.dispose()
    theirs = READERS[reader](path)
    # a tool may refuse the binary left without an integer, never solve it
    assert theirs == ours or (ours == "infeasible" and theirs == "refused")
    m.dispose()
