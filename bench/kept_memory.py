"""Memory of kept solves: N small LPs (10x10 by default) built, solved and
kept alive, measured by the process's resident set size (VmRSS) after the
build, after the solves and after the models are deleted.

Three ways, each in a process of its own so that none inherits another's
heap: the default (each model keeps its engine instance for the next
solve), `LPWarmStart` 0 (no instance kept), and `reset()` after each solve;
then one large LP (20,000 rows and columns, about 220,000 nonzeros) solved
and reset, whose instance's memory must go back at once.
The process never calls `malloc_trim` itself: what it keeps after the
deletion is what the library leaves to the allocator. Beside the memory:
the wall seconds of the solve loop and of the deletion.

    .venv/bin/python bench/kept_memory.py [--models 10000] [--size 10]
"""

import argparse
import json
import subprocess
import sys

SIDE = r"""
import gc, json, sys, time
import numpy as np
import zemlorpy as zp

def rss():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0

mode, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
env = zp.Env(params={"OutputFlag": 0})
rng = np.random.default_rng(1)
base = rss()
models = []
for k in range(count):
    m = zp.Model(env=env)
    if mode == "warmstart0":
        m.Params.LPWarmStart = 0
    x = m.addMVar(size, ub=10, obj=-rng.uniform(1, 10, size))
    A = rng.uniform(0, 1, (size, size)) + np.eye(size)
    m.addMConstr(A, x, "<", rng.uniform(10, 100, size))
    m.update()
    models.append(m)
built = rss()
t0 = time.perf_counter()
for m in models:
    m.optimize()
    if mode == "reset":
        m.reset()
solve_s = time.perf_counter() - t0
solved = rss()
del m
t0 = time.perf_counter()
for m in models:
    m.dispose()
del models
gc.collect()
delete_s = time.perf_counter() - t0
deleted = rss()
print(json.dumps({
    "mode": mode,
    "models_mb": round(built - base, 1),
    "solved_mb": round(solved - built, 1),
    "per_model_kb": round((solved - built) * 1024 / count, 1),
    "after_delete_mb": round(deleted - base, 1),
    "solve_s": round(solve_s, 2),
    "delete_s": round(delete_s, 2),
}))
"""


LARGE = r"""
import json
import numpy as np, scipy.sparse as sp
import zemlorpy as zp

def rss():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0

n = 20000
rng = np.random.default_rng(1)
A = sp.random(n, n, density=0.0005, random_state=1, format="csr") + sp.eye(n, format="csr")
m = zp.Model(env=zp.Env(params={"OutputFlag": 0}))
x = m.addMVar(n, ub=10, obj=-rng.uniform(1, 10, n))
m.addMConstr(A, x, "<", rng.uniform(10, 100, n))
m.update()
built = rss()
m.optimize()
solved = rss()
m.reset()
reset = rss()
print(json.dumps({
    "mode": "large",
    "nnz": m.NumNZs,
    "kept_mb": round(solved - built, 1),
    "after_reset_mb": round(reset - built, 1),
}))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", type=int, default=10000)
    ap.add_argument("--size", type=int, default=10)
    args = ap.parse_args()
    for mode in ("kept", "warmstart0", "reset", "large"):
        script, argv = (LARGE, []) if mode == "large" else (SIDE, [mode, str(args.models), str(args.size)])
        out = subprocess.run([sys.executable, "-c", script, *argv], capture_output=True, text=True)
        if out.returncode != 0:
            print(mode, "failed:", out.stderr.strip()[-600:])
            continue
        print(json.dumps(json.loads(out.stdout.strip().splitlines()[-1])))


if __name__ == "__main__":
    main()
