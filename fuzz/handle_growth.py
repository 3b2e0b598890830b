#!/usr/bin/env python3
"""Resident memory over long loops of solves (not run in CI).

Two loops, each after a warm-up:
  callback  one 30-binary model, the right-hand side of its constraint
            toggled and the model solved with a callback that does nothing;
  models    a small model built, solved and disposed of.
The resident size is read at every tenth of the loop; the growth per
iteration over the second half is what tells a leak (a flat loop shows a few
bytes at most, from the allocator's rounding).

    python3 fuzz/handle_growth.py [--callback 50000] [--models 100000]
"""

import argparse
import gc
import os
import time

import zemlorpy as zp
from zemlorpy import ZMR


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def measure(name, iterations, step):
    warm = max(iterations // 20, 10)
    for i in range(warm):
        step(i)
    gc.collect()
    marks = [rss_kib()]
    start = time.perf_counter()
    tenth = max(iterations // 10, 1)
    for i in range(iterations):
        step(i)
        if (i + 1) % tenth == 0:
            marks.append(rss_kib())
    seconds = time.perf_counter() - start
    half = len(marks) // 2
    per_iter = (marks[-1] - marks[half]) * 1024 / max(iterations - half * tenth, 1)
    print(f"{name}: {iterations} iterations in {seconds:.1f} s")
    print(f"  RSS KiB at each tenth: {marks}")
    print(f"  growth over the second half: {per_iter:.1f} bytes per iteration")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--callback", type=int, default=50000)
    parser.add_argument("--models", type=int, default=100000)
    args = parser.parse_args()
    env = zp.Env(params={"OutputFlag": 0})

    m = zp.Model(env=env)
    x = m.addVars(30, vtype=ZMR.BINARY)
    m.setObjective(zp.quicksum((j % 7 + 1) * x[j] for j in range(30)), ZMR.MAXIMIZE)
    c = m.addConstr(zp.quicksum((j % 5 + 2) * x[j] for j in range(30)) <= 40)
    m.update()

    def callback_step(i):
        c.RHS = 40 + (i & 1)
        m.optimize(lambda model, where: None)

    if args.callback:
        measure("callback", args.callback, callback_step)
    m.dispose()

    def model_step(i):
        with zp.Model(env=env) as mm:
            y = mm.addVar(ub=4)
            z = mm.addVar()
            mm.addConstr(y + 2 * z <= 3)
            mm.setObjective(y + z, ZMR.MAXIMIZE)
            mm.optimize()

    if args.models:
        measure("models", args.models, model_step)
    env.dispose()


if __name__ == "__main__":
    main()
