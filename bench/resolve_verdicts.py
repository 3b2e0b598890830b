"""What an infeasible re-solve costs: a re-solve from the kept basis that
ends infeasible is solved again in a fresh instance (so that its basis and
Farkas certificate are those of a cold solve), and the next re-solve starts
from the basis the warm run ended on.

On a random LP (columns in [0, 10], rows of 10 entries), each round pushes
a row >= sum of every third column just beyond what the rows allow (only a
solve tells it is infeasible), re-solves, puts it back and re-solves to
optimality. Timed per re-solve (wall and process CPU, every thread): the
infeasible one and the optimal one after it, beside the same with
LPWarmStart 0 (every solve from scratch). min / median / max over the
rounds.

    .venv/bin/python bench/resolve_verdicts.py [--cols 1000] [--rows 700] [--rounds 10] [--infunbd 1]
"""

import argparse
import random
import statistics
import time

import zemlorpy as zp
from zemlorpy import ZMR


def build(env, cols, rows, seed):
    rng = random.Random(seed)
    m = zp.Model(env=env)
    x = m.addVars(cols, ub=10.0, obj=[rng.uniform(-5, 0) for _ in range(cols)])
    for _ in range(rows):
        picked = rng.sample(range(cols), 10)
        m.addConstr(zp.quicksum(rng.uniform(0.5, 3) * x[j] for j in picked) <= rng.uniform(20, 60))
    expr = zp.quicksum(x[j] for j in range(0, cols, 3))
    obj = m.getObjective()
    m.setObjective(expr, ZMR.MAXIMIZE)
    m.optimize()
    top = m.ObjVal
    m.setObjective(obj, ZMR.MINIMIZE)
    push = m.addConstr(expr >= 0.0)
    m.reset()
    m.optimize()
    return m, push, top


def timed(m):
    wall, cpu = time.perf_counter(), time.process_time()
    m.optimize()
    return time.perf_counter() - wall, time.process_time() - cpu


def loop(args, warm):
    env = zp.Env(params={"OutputFlag": 0, "LPWarmStart": 1 if warm else 0, "InfUnbdInfo": args.infunbd})
    m, push, top = build(env, args.cols, args.rows, args.seed)
    times = {"infeasible": [], "optimal after": []}
    for k in range(args.rounds):
        push.RHS = top + 1.0
        times["infeasible"].append(timed(m))
        assert m.Status == ZMR.INFEASIBLE, m.Status
        push.RHS = float(k)
        times["optimal after"].append(timed(m))
        assert m.Status == ZMR.OPTIMAL, m.Status
    m.dispose()
    env.dispose()
    return times


def spread(values):
    return f"{min(values) * 1e3:8.1f} {statistics.median(values) * 1e3:8.1f} {max(values) * 1e3:8.1f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cols", type=int, default=1000)
    ap.add_argument("--rows", type=int, default=700)
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--seed", type=int, default=3)
    ap.add_argument("--infunbd", type=int, default=1, choices=[0, 1])
    args = ap.parse_args()
    print(
        f"{'LPWarmStart':<12} {'re-solve':<14} {'wall ms: min   median      max':>30}   {'CPU ms: min   median      max':>30}"
    )
    for warm in (True, False):
        for what, runs in loop(args, warm).items():
            walls, cpus = [w for w, _ in runs], [c for _, c in runs]
            print(f"{1 if warm else 0:<12} {what:<14} {spread(walls):>30}   {spread(cpus):>30}")


if __name__ == "__main__":
    main()
