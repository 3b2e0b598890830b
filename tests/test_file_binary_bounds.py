"""A binary holding bounds wider than [0, 1] (the default upper bound of
addVar is infinite) is written with the bounds it solves on, and the held
ones in a comment that our reader applies: other tools read "BV" followed
by "UP inf", or a binary listed with bounds up to 5, as an error or as a
general integer."""

import shutil
import subprocess

import pytest

import zemlorpy
from zemlorpy import ZMR

INF = ZMR.INFINITY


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
    ],
)
def test_binary_is_written_with_the_bounds_it_solves_on(env, tmp_path, ext, held, solves_on):
    m = zemlorpy.Model(env=env)
    b = m.addVar(lb=held[0], ub=held[1], vtype=ZMR.BINARY, obj=-1, name="b")
    x = m.addVar(ub=3, obj=-1, name="x")
    m.addConstr(b + x <= 10, "c")
    m.optimize()
    path = tmp_path / f"m.{ext}"
    m.write(str(path))
    # other readers see the binary's own bounds; ours restores the held
    # ones from a comment
    body = [line for line in path.read_text().splitlines() if not line.startswith(("*", "\\"))]
    assert not any("inf" in line for line in body)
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
