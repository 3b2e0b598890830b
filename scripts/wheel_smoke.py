"""Run in a fresh environment holding only zemlorpy and its dependencies:
by check-wheel.sh with the repaired wheel's path, whose layout it checks
first (HiGHS carried, no highsbox), and by check-install.sh, after a plain
`pip install` of the checkout, without one. Then a model solved on each
engine and by HiGHS's interior-point solver, a compressed model file written
and read back, and a batch solved by the installed zemlor-worker."""

import json
import math
import os
import pathlib
import sys
import sysconfig
import tempfile
import time
import zipfile

if len(sys.argv) > 1:
    wheel = pathlib.Path(sys.argv[1])
    names = zipfile.ZipFile(wheel).namelist()
    top = sorted({n.split("/")[0] for n in names})
    loose = [n for n in names if "/" not in n and n.endswith(".so") and not n.startswith("zemlorpy.")]
    assert not loose, f"shared objects loose in site-packages: {loose}"
    assert any(n.startswith("zemlorpy.cpython-") and n.endswith(".so") for n in names), names
    carried = sorted(n for n in names if n.startswith("zemlorpy.libs/"))
    for needed in (
        "libzemlor110.so",
        "libz.so",
        "libbz2.so",
        "libhighs.so.1",
        "libhighs_extras.so",
        "libopenblas",
    ):
        assert any(n.startswith("zemlorpy.libs/" + needed) for n in carried), (needed, carried)
    print("wheel top level:", ", ".join(top))
    print("zemlorpy.libs/:", ", ".join(n.split("/", 1)[1] for n in carried))

import zemlorpy as zp  # noqa: E402
from zemlorpy import ZMR  # noqa: E402

site = pathlib.Path(sysconfig.get_paths()["platlib"])
assert pathlib.Path(zp.__file__).parent == site, zp.__file__
assert not (site / "highsbox").exists(), "highsbox was installed with the wheel"

env = zp.Env(params={"OutputFlag": 0})

# HiGHS: a small MIP.
m = zp.Model("mip", env=env)
x = m.addVar(vtype=ZMR.INTEGER, ub=4, name="x")
y = m.addVar(vtype=ZMR.INTEGER, ub=4, name="y")
m.addConstr(2 * x + 3 * y <= 7, name="c")
m.setObjective(x + 2 * y, ZMR.MAXIMIZE)
m.optimize()
assert m.Status == ZMR.OPTIMAL and abs(m.ObjVal - 4.0) < 1e-6, (m.Status, m.ObjVal)

# HiGHS's interior-point solver (HiPO), whose extras library HiGHS opens
# from zemlorpy.libs/ with the OpenBLAS the repair grafted beside it (or,
# unrepaired, the system's).
with tempfile.TemporaryDirectory() as tmp:
    log = os.path.join(tmp, "barrier.log")
    lp = zp.Model("lp", env=env)
    a = lp.addVar(ub=4)
    c = lp.addVar()
    lp.addConstr(a + 2 * c <= 3)
    lp.setObjective(a + c, ZMR.MAXIMIZE)
    lp.Params.Method = 2
    lp.Params.Presolve = 0
    lp.Params.LogFile = log
    lp.Params.LogToConsole = 0
    lp.Params.OutputFlag = 1
    lp.optimize()
    lp.Params.LogFile = ""
    text = open(log).read()
    assert lp.Status == ZMR.OPTIMAL and abs(lp.ObjVal - 3.0) < 1e-6, (lp.Status, lp.ObjVal)
    assert "Running HiGHS 1.16.1" in text and "Running HiPO" in text, text

# Compressed files go through the zlib and bzip2 the wheel carries.
with tempfile.TemporaryDirectory() as tmp:
    for suffix in (".lp.gz", ".lp.bz2"):
        path = os.path.join(tmp, "mip" + suffix)
        m.write(path)
        again = zp.read(path, env)
        again.optimize()
        assert abs(again.ObjVal - 4.0) < 1e-6, suffix

# SCIP (from the pyscipopt wheel, found beside zemlorpy.libs/): a
# quadratic constraint, which HiGHS does not take.
q = zp.Model("qcp", env=env)
u = q.addVar(lb=-2, name="u")
v = q.addVar(lb=-2, name="v")
q.addQConstr(u * u + v * v <= 1)
q.setObjective(u + v, ZMR.MAXIMIZE)
q.optimize()
assert q.Status == ZMR.OPTIMAL and abs(q.ObjVal - math.sqrt(2)) < 1e-4, (q.Status, q.ObjVal)

# A batch, solved by the zemlor-worker installed with the wheel. Its queue
# goes to the current directory (the calling script's, removed by it): the
# worker may still be writing there when this script ends.
os.environ["TMPDIR"] = os.getcwd()
os.environ["ZEMLOR_WORKER_IDLE"] = "1"
benv = zp.Env(params={"OutputFlag": 0})
b = zp.Model("batch", env=benv)
bx = b.addVar(vtype=ZMR.INTEGER, ub=4, name="x")
by = b.addVar(vtype=ZMR.INTEGER, ub=4, name="y")
b.update()
bx.VTag = "x-tag"
b.addConstr(2 * bx + 3 * by <= 7, name="c")
b.setObjective(bx + 2 * by, ZMR.MAXIMIZE)
with zp.Batch(b.optimizeBatch(), benv) as batch:
    deadline = time.monotonic() + 120
    batch.update()
    while batch.BatchStatus == ZMR.BATCH_SUBMITTED and time.monotonic() < deadline:
        time.sleep(0.05)
        batch.update()
    assert batch.BatchStatus == ZMR.BATCH_COMPLETED, (batch.BatchStatus, batch.BatchErrorMessage)
    solved = json.loads(batch.getJSONSolution())["SolutionInfo"]["ObjVal"]
    assert abs(solved - 4.0) < 1e-6, solved
print("installed zemlorpy works: HiGHS (with HiPO), SCIP, compressed files and a batch solved")
