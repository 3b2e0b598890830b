"""Finite values between 1e19 and the library's infinity, on the default
route: an answer must be the model's own optimum, or a refusal saying why;
never a crash, nor another model's answer. Each model runs in a child
process, so that a crash fails the case instead of the run."""

import json
import subprocess
import sys
import textwrap

import pytest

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
