"""Continuous convex QPs solved through zemlorpy against highspy 1.16.1 (the
same HiGHS, through its own Python module): cold, and re-solved after a
right-hand-side change.

The models: minimise 1/2 x'Qx + c'x over x >= 0 and N/2 rows a'x <= b with
costs of both signs (so most columns could descend). Dense: Q = B B'/N + a
small diagonal with B an N x N normal matrix, every row dense (N = 50, 200,
1000). Banded: Q = B B' with B lower triangular of three diagonals below its
own (N = 2000). Sparse: Q = B'B with B holding three normal entries per
column, a random graph that no order eliminates without much fill (N =
1000). Sparse models have rows of five entries. Each side gets the same arrays, builds
its model untimed and times:
- cold: `optimize()` against `passModel` + `run()` (each side's transfer of
  the model to the engine and its solve);
- re-solve: one row's right-hand side changed, then the solve; the median
  over --steps changes in the round.
Each is timed on the calling thread's CPU, the process CPU (every thread)
and the wall clock. Each side runs in a process of its own, the sides
alternating round by round; min / median / max over the rounds are shown
with the ratio of the medians (zemlorpy / highspy), and each side's last
objective.

Every side runs in the default environment (no thread-limiting variable),
as users run it. highspy comes from an environment of the reader's choice
(the project's own venv takes it for this bench alone):

    .venv/bin/pip install highspy==1.16.1
    .venv/bin/python bench/qp_vs_highs.py [--highspy PYTHON] [--rounds 5] [--steps 10]
        [--only dense50,dense200,dense1000,banded2000,sparse1000]

Targets: dense within 1.3x highspy's thread CPU cold and re-solved, sparse
within 1.2x.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

import numpy as np


def dense(n, seed):
    rng = np.random.default_rng(seed)
    b = rng.standard_normal((n, n))
    q = b @ b.T / n + 1e-3 * np.eye(n)
    a = rng.uniform(0.0, 1.0, (n // 2, n))
    return q, a


def sparse(n, seed):
    import scipy.sparse as sp

    rng = np.random.default_rng(seed)
    cols = np.repeat(np.arange(n), 3)
    rows = rng.integers(0, n, 3 * n)
    b = sp.csr_matrix((rng.standard_normal(3 * n), (rows, cols)), shape=(n, n))
    q = (b.T @ b).tocoo()
    rr = np.repeat(np.arange(n // 2), 5)
    cc = rng.integers(0, n, 5 * (n // 2))
    a = sp.coo_matrix((rng.uniform(0.1, 1.0, rr.size), (rr, cc)), shape=(n // 2, n)).tocsr()
    return q, a


def banded(n, seed):
    import scipy.sparse as sp

    rng = np.random.default_rng(seed)
    b = sp.diags([rng.standard_normal(n - k) for k in range(4)], [-k for k in range(4)])
    q = (b @ b.T).tocoo()
    rr = np.repeat(np.arange(n // 2), 5)
    cc = rng.integers(0, n, 5 * (n // 2))
    a = sp.coo_matrix((rng.uniform(0.1, 1.0, rr.size), (rr, cc)), shape=(n // 2, n)).tocsr()
    return q, a


def problem(name):
    """The arrays of one model: Q's lower triangle as triplets, A's rows as
    triplets, the costs and the right-hand sides."""
    import scipy.sparse as sp

    n = int("".join(ch for ch in name if ch.isdigit()))
    make = dense if name.startswith("dense") else banded if name.startswith("banded") else sparse
    q, a = make(n, n)
    ql = sp.tril(sp.coo_matrix(q)).tocoo()
    ac = sp.coo_matrix(a)
    rng = np.random.default_rng(n + 1)
    c = rng.uniform(-1.0, 1.0, n)
    rhs = np.asarray(a @ np.full(n, 0.5)).ravel()
    return {
        "n": n,
        "qi": ql.row.astype(np.int64),
        "qj": ql.col.astype(np.int64),
        "qv": ql.data,
        "ai": ac.row.astype(np.int64),
        "aj": ac.col.astype(np.int64),
        "av": ac.data,
        "c": c,
        "rhs": rhs,
    }


# The right-hand side of step k: row k mod m, moved down and back.
STEP = r"""
def step_rhs(k, rhs):
    r = (k * 7919) % len(rhs)
    return r, rhs[r] * (0.8 if k % 2 == 0 else 1.0)
"""

TIMER = r"""
import time
def clocks():
    return time.perf_counter(), time.thread_time(), time.process_time()
def since(t0):
    t1 = clocks()
    return {"wall": t1[0] - t0[0], "thread": t1[1] - t0[1], "cpu": t1[2] - t0[2]}
def per_step(total, steps):
    return {k: v / steps for k, v in total.items()}
"""

ZEMLORPY_SIDE = (
    r"""
import json, sys
import numpy as np, scipy.sparse as sp
import zemlorpy as zp
from zemlorpy import ZMR
d = np.load(sys.argv[1])
steps = int(sys.argv[2])
n = int(d["n"])
m = zp.Model()
m.Params.OutputFlag = 0
x = m.addMVar(n)
# x'Qx from the lower triangle: the off-diagonal terms once, at full weight.
qi, qj, qv = d["qi"], d["qj"], d["qv"]
w = np.where(qi == qj, 0.5, 1.0) * qv
Q = sp.csr_matrix((w, (qi, qj)), shape=(n, n))
m.setObjective(x @ Q @ x + d["c"] @ x)
A = sp.csr_matrix((d["av"], (d["ai"], d["aj"])), shape=(len(d["rhs"]), n))
rhs = d["rhs"].copy()
rows = m.addMConstr(A, x, "<", rhs).tolist()
m.update()
"""
    + TIMER
    + STEP
    + r"""
t0 = clocks()
m.optimize()
cold = since(t0)
answers = [(m.Status, m.ObjVal if m.SolCount else None)]
t0 = clocks()
for k in range(steps):
    r, v = step_rhs(k, d["rhs"])
    rows[r].RHS = v
    m.optimize()
re = per_step(since(t0), steps)
answers.append((m.Status, m.ObjVal if m.SolCount else None))
print(json.dumps({"cold": cold, "resolve": re, "answers": answers}))
"""
)

HIGHSPY_SIDE = (
    r"""
import json, sys
import numpy as np
import highspy
d = np.load(sys.argv[1])
steps = int(sys.argv[2])
n = int(d["n"])
inf = highspy.kHighsInf
h = highspy.Highs()
h.setOptionValue("output_flag", False)
model = highspy.HighsModel()
lp = model.lp_
lp.num_col_, lp.num_row_ = n, len(d["rhs"])
lp.col_cost_ = d["c"]
lp.col_lower_ = np.zeros(n)
lp.col_upper_ = np.full(n, inf)
lp.row_lower_ = np.full(len(d["rhs"]), -inf)
lp.row_upper_ = d["rhs"].copy()
order = np.lexsort((d["ai"], d["aj"]))
lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
lp.a_matrix_.start_ = np.searchsorted(d["aj"][order], np.arange(n + 1)).astype(np.int32)
lp.a_matrix_.index_ = d["ai"][order].astype(np.int32)
lp.a_matrix_.value_ = d["av"][order]
# The Hessian's lower triangle, column by column.
order = np.lexsort((d["qi"], d["qj"]))
hess = model.hessian_
hess.dim_ = n
hess.format_ = highspy.HessianFormat.kTriangular
hess.start_ = np.searchsorted(d["qj"][order], np.arange(n + 1)).astype(np.int32)
hess.index_ = d["qi"][order].astype(np.int32)
hess.value_ = d["qv"][order]
"""
    + TIMER
    + STEP
    + r"""
def answer():
    st = h.getModelStatus()
    ok = st == highspy.HighsModelStatus.kOptimal
    return (str(st), h.getInfo().objective_function_value if ok else None)
t0 = clocks()
h.passModel(model)
h.run()
cold = since(t0)
answers = [answer()]
t0 = clocks()
for k in range(steps):
    r, v = step_rhs(k, d["rhs"])
    h.changeRowBounds(r, -inf, v)
    h.run()
re = per_step(since(t0), steps)
answers.append(answer())
print(json.dumps({"cold": cold, "resolve": re, "answers": answers}))
"""
)


def run_side(python, script, *args):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(script)
    # The default environment, as users run it: no thread setting for any
    # BLAS, so that threads a library starts and leaves spinning are counted.
    env = {k: v for k, v in os.environ.items() if not k.endswith("_NUM_THREADS")}
    out = subprocess.run([python, f.name, *map(str, args)], capture_output=True, text=True, env=env)
    os.unlink(f.name)
    if out.returncode != 0:
        return {"error": out.stderr.strip()[-600:] or "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def spread(runs, phase, clock):
    v = [r[phase][clock] for r in runs if phase in r]
    return (min(v), statistics.median(v), max(v)) if v else (float("nan"),) * 3


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--highspy", default=sys.executable, help="python of an environment with highspy 1.16.1")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--steps", type=int, default=5, help="right-hand-side changes per round")
    ap.add_argument("--only", default="dense50,dense200,dense1000,banded2000,sparse1000")
    args = ap.parse_args()
    tmp = pathlib.Path(tempfile.mkdtemp())
    print(
        "ms per solve, min / median / max over the rounds; z/h: the ratio of the medians (zemlorpy / highspy)",
        flush=True,
    )
    for name in args.only.split(","):
        path = tmp / f"{name}.npz"
        np.savez(path, **problem(name))
        runs = {"zemlorpy": [], "highspy": []}
        for r in range(args.rounds):
            sides = [("zemlorpy", sys.executable, ZEMLORPY_SIDE), ("highspy", args.highspy, HIGHSPY_SIDE)]
            if r % 2:
                sides.reverse()
            for side, python, script in sides:
                res = run_side(python, script, path, args.steps)
                if "error" in res:
                    print(f"{name} {side} failed: {res['error']}", file=sys.stderr)
                runs[side].append(res)
        for phase in ("cold", "resolve"):
            for clock in ("thread", "cpu", "wall"):
                z = spread(runs["zemlorpy"], phase, clock)
                h = spread(runs["highspy"], phase, clock)
                print(
                    f"{name:12s} {phase:8s} {clock:6s} "
                    f"z {z[0] * 1e3:9.2f} {z[1] * 1e3:9.2f} {z[2] * 1e3:9.2f}   "
                    f"h {h[0] * 1e3:9.2f} {h[1] * 1e3:9.2f} {h[2] * 1e3:9.2f}   z/h {z[1] / h[1]:5.2f}",
                    flush=True,
                )
        last = {s: next((r["answers"] for r in reversed(v) if "answers" in r), None) for s, v in runs.items()}
        print(
            f"{name:12s} answers (cold, last re-solve): zemlorpy {last['zemlorpy']}  highspy {last['highspy']}"
        )
    for p in tmp.iterdir():
        p.unlink()
    tmp.rmdir()


if __name__ == "__main__":
    main()
