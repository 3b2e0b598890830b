"""The engines' own console text: SCIP's error lines and its LP solver's
warnings reach the log like any other line, and nothing reaches the
console at OutputFlag 0. Each case runs in a child process, whose file
descriptors 1 and 2 show what C code wrote there."""

import importlib.util
import os
import subprocess
import sys

import pytest

SCIP_MISSING = importlib.util.find_spec("pyscipopt") is None or bool(os.environ.get("ZEMLOR_NO_SCIP"))
pytestmark = pytest.mark.skipif(SCIP_MISSING, reason="the SCIP engine is not available")

# A sanitizer's runtime reserves more address space than any limit that
# makes SCIP run out of memory.
SANITIZED = any(name in os.environ.get("LD_PRELOAD", "") for name in ("asan", "tsan"))

CHILD = r"""
import random, resource, sys
import zemlorpy as zp
from zemlorpy import ZMR

case, flag, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(2)
m = zp.Model()
m.Params.LogToConsole = 0
m.Params.LogFile = log
m.Params.OutputFlag = flag
if case == "refused_parameter":
    # A MIQP (SCIP's) with values beyond SCIP's ranges: SCIP prints its
    # refusal of each as errors and keeps its default.
    m.Params.FeasibilityTol = 0.005
    m.Params.Threads = 200
    x = m.addVar(vtype=ZMR.INTEGER, ub=5)
    y = m.addVar(ub=3)
    m.addConstr(x + y <= 4)
    m.setObjective(x * x - 3 * x - y)
elif case == "lp_tolerance":
    # Tolerances of 1e-9: SCIP's LP retries ask its LP solver for 1e-12,
    # which it refuses with a warning of its own. One integer column keeps
    # SCIP searching (a continuous QP would stop at its first incumbent
    # proved optimal).
    m.Params.FeasibilityTol = 1e-9
    m.Params.OptimalityTol = 1e-9
    n = 12
    x = [m.addVar(lb=-10, ub=10, vtype=ZMR.INTEGER if i == 0 else ZMR.CONTINUOUS) for i in range(n)]
    for _ in range(n // 2):
        m.addConstr(zp.quicksum(rng.uniform(-1, 1) * v for v in x) <= rng.uniform(0, 1))
    a = [rng.uniform(-1, 1) for _ in range(n)]
    ax = zp.quicksum(a[i] * x[i] for i in range(n))
    m.setObjective(1e6 * ax * ax + zp.quicksum(v * v for v in x) + zp.quicksum(rng.uniform(-5, 5) * v for v in x))
else:
    # SCIP out of memory: an address-space limit set once the engine is in.
    warm = zp.Model()
    warm.Params.OutputFlag = 0
    w = warm.addVar(vtype=ZMR.INTEGER, ub=2)
    warm.setObjective(w * w - w)
    warm.optimize()
    n = 3000
    x = [m.addVar(vtype=ZMR.INTEGER, ub=10) for _ in range(n)]
    for _ in range(300):
        m.addConstr(zp.quicksum(rng.randint(1, 9) * x[j] for j in rng.sample(range(n), 200)) <= 1000)
    m.setObjective(zp.quicksum(x[j] * x[j] - rng.randint(1, 20) * x[j] for j in range(n)))
    m.update()
    size = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize")) * 1024
    limit = size + 60 * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    m.optimize()
    print("RESULT", m.Status)
except zp.ZemlorError as e:
    print("RESULT", e.errno)
"""


@pytest.mark.parametrize(
    "case, in_log, result",
    [
        ("refused_parameter", "Invalid value <0.005> for real parameter <numerics/feastol>", "2"),
        ("lp_tolerance", "without GMP", "2"),
        pytest.param(
            "out_of_memory",
            "Error <-1> in function call",
            "10001",
            marks=pytest.mark.skipif(SANITIZED, reason="an address-space limit under a sanitizer"),
        ),
    ],
)
@pytest.mark.parametrize("flag", [0, 1])
def test_engine_text_goes_to_the_log_never_to_the_console(tmp_path, case, in_log, result, flag):
    log = tmp_path / "solve.log"
    env = {k: v for k, v in os.environ.items() if k not in ("ZEMLOR_TEST_ENGINE", "ZEMLOR_NO_SCIP")}
    if case == "lp_tolerance":
        env["ZEMLOR_TEST_ENGINE"] = "scip"  # a MIQP, SCIP's anyway
    run = subprocess.run(
        [sys.executable, "-c", CHILD, case, str(flag), str(log)],
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
    )
    assert run.stderr == ""
    assert run.stdout == f"RESULT {result}\n"
    text = log.read_text() if log.exists() else ""
    if flag:
        assert in_log in text
    else:
        assert text == ""
