"""Tolerances at solve time: at their defaults no engine answers more loosely
than it would on its own, and a value the user sets reaches the engine."""

import os
import shutil
import subprocess

import pytest

import zemlorpy as zp
from zemlorpy import ZMR


def near_integer_max(m):
    """max x over integer x with x <= 3.000005 through two rows: the root LP
    answers x = 3.000005, which is integral within 1e-5 but not within the
    engines' own 1e-6. Without presolve the rows reach the search as they
    are, so the integrality tolerance decides the answer."""
    x = m.addVar(ub=10, vtype=ZMR.INTEGER, name="x")
    y = m.addVar(lb=-10, ub=10, name="y")
    m.addConstr(x + y <= 3.000005)
    m.addConstr(x - y <= 3.000005)
    m.setObjective(x, ZMR.MAXIMIZE)
    m.Params.Presolve = 0
    return x


@pytest.mark.parametrize(
    "params, expected",
    [
        # The library's defaults keep HiGHS's tighter integrality.
        ({}, 3.0),
        # The same value set by hand is the default still.
        ({"IntFeasTol": 1e-5}, 3.0),
        # A looser value the user chose reaches HiGHS as it is.
        ({"IntFeasTol": 1e-4}, 3.000005),
        # SCIP (through a solution pool search) at its defaults.
        ({"PoolSearchMode": 1}, 3.0),
    ],
)
def test_integrality_at_defaults_is_the_engines_own(model, params, expected):
    x = near_integer_max(model)
    for name, value in params.items():
        model.setParam(name, value)
    model.optimize()
    assert model.Status == ZMR.OPTIMAL
    assert model.ObjVal == pytest.approx(expected, abs=1e-9)
    assert x.X == pytest.approx(expected, abs=1e-9)


# GLPK's data envelopment example: an LP whose optimum HiGHS, SCIP, CBC and
# GLPK agree on; a dual feasibility tolerance of 1e-6 stops HiGHS's simplex
# 3.2e-5 above it.
DEA_OPTIMUM = 59.6310933736
DEA_MODEL = "/usr/share/doc/glpk-utils/examples/dea.mod"


@pytest.fixture(scope="module")
def dea_mps(tmp_path_factory):
    glpsol = shutil.which("glpsol")
    if glpsol is None:
        pytest.skip("glpsol is not installed")
    if not os.path.exists(DEA_MODEL):
        pytest.skip("GLPK's examples are not installed")
    path = tmp_path_factory.mktemp("dea") / "dea.mps"
    subprocess.run(
        [glpsol, "--check", "-m", DEA_MODEL, "--wfreemps", str(path)],
        check=True,
        capture_output=True,
        timeout=120,
    )
    return path


@pytest.mark.parametrize("method", [-1, 1])  # automatic and dual simplex
def test_lp_reported_optimal_agrees_with_the_referees(dea_mps, method):
    m = zp.read(str(dea_mps))
    try:
        m.Params.OutputFlag = 0
        m.Params.Method = method
        m.optimize()
        assert m.Status == ZMR.OPTIMAL
        assert m.ObjVal == pytest.approx(DEA_OPTIMUM, rel=1e-6)
    finally:
        m.dispose()
