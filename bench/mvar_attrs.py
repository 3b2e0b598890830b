"""Matrix variables: adding N named variables in one call, then reading and
writing one attribute of all of them.

zemlorpy: Model.addMVar(N, name="x") (until update() returns), then the
solution values X of all N read as one array after a trivial solve (the
first read after the solve, then the same read again), the lower bounds
LB read the same way, and UB written from an array of N doubles. The yardstick of the reads is a NumPy copy of N doubles (the
target: an attribute read at most 3x that copy).

The same N named variables are added with PyOptInterface's HiGHS backend
(add_m_variables) and with linopy (add_variables) when they are importable;
they are never dependencies of the project, so make a separate environment
for them and let it find the built module:

    python3 -m venv /tmp/benchenv
    /tmp/benchenv/bin/pip install pyoptinterface highsbox linopy
    PYTHONPATH=<dir holding the built zemlorpy module> /tmp/benchenv/bin/python bench/mvar_attrs.py

Options: --n N (default 1,000,000), --repeat R (min/median/max of R runs),
--peers NAMES (comma-separated, default "pyoptinterface,linopy"; "" runs
zemlorpy alone), --clock wall|cpu (elapsed time, the default, or the CPU
time of this process, steadier on a shared machine).
"""

import argparse
import statistics
import time

clock = time.perf_counter


def timed(fn, repeat):
    times = []
    for _ in range(repeat):
        times.append(fn())
    return min(times), statistics.median(times), max(times)


def zemlorpy_runs(n, repeat):
    import numpy as np

    import zemlorpy as zp

    env = zp.Env(params={"OutputFlag": 0})
    results = {"add": [], "read X": [], "read X again": [], "read LB": [], "write UB": []}
    ub = np.linspace(1.0, 2.0, n)
    for _ in range(repeat):
        m = zp.Model("mvar", env=env)
        start = clock()
        x = m.addMVar(n, name="x")
        m.update()
        results["add"].append(clock() - start)
        m.optimize()
        start = clock()
        values = x.X
        results["read X"].append(clock() - start)
        start = clock()
        again = x.X
        results["read X again"].append(clock() - start)
        assert (again == values).all()
        start = clock()
        lb = x.LB
        results["read LB"].append(clock() - start)
        start = clock()
        x.UB = ub
        results["write UB"].append(clock() - start)
        assert values.shape == (n,) and lb.shape == (n,)
        m.dispose()
    env.dispose()
    return {k: (min(v), statistics.median(v), max(v)) for k, v in results.items()}


def numpy_copy(n, repeat):
    import numpy as np

    a = np.random.default_rng(1).random(n)

    def one():
        start = clock()
        b = a.copy()
        elapsed = clock() - start
        assert b.shape == a.shape
        return elapsed

    one()
    return timed(one, repeat)


def pyoptinterface_add(n, repeat):
    from pyoptinterface import highs

    highs.autoload_library()

    def one():
        m = highs.Model()
        m.set_model_attribute(__import__("pyoptinterface").ModelAttribute.Silent, True)
        start = clock()
        x = m.add_m_variables(n, name="x")
        elapsed = clock() - start
        assert x.shape == (n,)
        return elapsed

    return timed(one, repeat)


def linopy_add(n, repeat):
    import linopy
    import pandas as pd

    def one():
        m = linopy.Model()
        start = clock()
        x = m.add_variables(lower=0.0, coords=[pd.RangeIndex(n, name="i")], name="x")
        elapsed = clock() - start
        assert x.size == n
        return elapsed

    return timed(one, repeat)


def show(name, t):
    print("%-34s min %8.2f ms   median %8.2f ms   max %8.2f ms" % (name, 1e3 * t[0], 1e3 * t[1], 1e3 * t[2]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--peers", default="pyoptinterface,linopy")
    parser.add_argument("--clock", choices=("wall", "cpu"), default="wall")
    args = parser.parse_args()
    global clock
    clock = time.process_time if args.clock == "cpu" else time.perf_counter
    peers = [p for p in args.peers.split(",") if p]

    zp = zemlorpy_runs(args.n, args.repeat)
    copy = numpy_copy(args.n, max(args.repeat, 20))
    print("N = %d, %d runs, %s time" % (args.n, args.repeat, args.clock))
    show("zemlorpy addMVar (named) + update", zp["add"])
    for name, fn in (("pyoptinterface", pyoptinterface_add), ("linopy", linopy_add)):
        if name not in peers:
            continue
        try:
            t = fn(args.n, args.repeat)
        except ImportError as exc:
            print("%-34s not importable (%s)" % (name, exc))
            continue
        show(name + " add (named)", t)
        if name == "pyoptinterface":
            ratio = zp["add"][1] / t[1]
            print(
                "  target addMVar <= 0.5 x pyoptinterface (medians): %.2f, %s"
                % (ratio, "met" if ratio <= 0.5 else "not met")
            )
    show("zemlorpy read X (first after solve)", zp["read X"])
    show("zemlorpy read X again", zp["read X again"])
    show("zemlorpy read LB", zp["read LB"])
    show("zemlorpy write UB", zp["write UB"])
    show("numpy copy of N doubles", copy)
    ratios = [zp["read X"][k] / copy[k] for k in range(3)]
    print("  read X / numpy copy: min %.1f, median %.1f, max %.1f" % tuple(ratios))
    print(
        "  target read <= 3 x numpy copy (medians): %.1f, %s"
        % (ratios[1], "met" if ratios[1] <= 3 else "not met")
    )


if __name__ == "__main__":
    main()
