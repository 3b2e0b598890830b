"""Attribute reads of many elements after a solve, against their yardsticks.

One model of N variables (default 1,000,000) is solved once, then each read
is timed R times (CPU time of this process by default, min/median/max). The
reads take turns, one of each per round, so that a change of load on a
shared machine touches every case alike:

  getAttr("X", vars)         vs numpy.ndarray.tolist() of N doubles  (target <= 3x)
  m.X                        vs tolist()                             (target <= 2x)
  [v.X for v in vars]        vs PyOptInterface's [m.get_value(v) for v in vars]
                                                                     (target <= 1.1x)
  x.X of an MVar of N        vs a NumPy copy of N doubles (reported)

PyOptInterface is never a dependency of the project; the last row runs when
it is importable (a separate environment that finds the built module):

    python3 -m venv /tmp/benchenv
    /tmp/benchenv/bin/pip install pyoptinterface highsbox numpy
    PYTHONPATH=<dir holding the built zemlorpy module> /tmp/benchenv/bin/python bench/attr_reads.py

Options: --n N, --repeat R (at least 5), --peer / --no-peer, --clock cpu|wall.
"""

import argparse
import statistics
import time

clock = time.process_time


def timed_in_turns(cases, repeat):
    """{name: (min, median, max)} of each case, one run of every case per
    round after one warming run each (caches, lazy imports)."""
    for fn in cases.values():
        fn()
    times = {name: [] for name in cases}
    for _ in range(repeat):
        for name, fn in cases.items():
            start = clock()
            fn()
            times[name].append(clock() - start)
    return {name: (min(t), statistics.median(t), max(t)) for name, t in times.items()}


def zemlorpy_cases(n, cleanup):
    import zemlorpy as zp

    env = zp.Env(params={"OutputFlag": 0})
    m = zp.Model("reads", env=env)
    m.addVars(n, lb=0.0, ub=1.0, obj=1.0)
    m.update()
    m.optimize()
    vs = m.getVars()
    mm = zp.Model("mreads", env=env)
    x = mm.addMVar(n, lb=0.0, ub=1.0, obj=1.0)
    mm.update()
    mm.optimize()
    cleanup.extend([m.dispose, mm.dispose, env.dispose])
    return {
        'getAttr("X", vars)': lambda: m.getAttr("X", vs),
        "m.X": lambda: m.X,
        "[v.X for v in vars]": lambda: [v.X for v in vs],
        "MVar x.X": lambda: x.X,
    }


def numpy_cases(n):
    import numpy as np

    a = np.random.default_rng(1).random(n)
    return {"tolist()": a.tolist, "numpy copy": a.copy}


def pyoptinterface_cases(n):
    import pyoptinterface as poi
    from pyoptinterface import highs

    highs.autoload_library()
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    vs = [m.add_variable(lb=0.0, ub=1.0) for _ in range(n)]
    m.set_objective(poi.quicksum(vs))
    m.optimize()
    return {"poi [m.get_value(v) ...]": lambda: [m.get_value(v) for v in vs]}


def show(name, t):
    print("%-28s min %9.2f ms   median %9.2f ms   max %9.2f ms" % (name, 1e3 * t[0], 1e3 * t[1], 1e3 * t[2]))


def target(label, ours, theirs, limit):
    ratio = ours[1] / theirs[1]
    print("  %-52s %6.2f  (target <= %g: %s)" % (label, ratio, limit, "met" if ratio <= limit else "not met"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--peer", action=argparse.BooleanOptionalAction, default=True)
    parser.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    args = parser.parse_args()
    repeat = max(args.repeat, 5)
    global clock
    clock = time.process_time if args.clock == "cpu" else time.perf_counter

    cases = numpy_cases(args.n)
    cleanup = []
    cases.update(zemlorpy_cases(args.n, cleanup))
    if args.peer:
        try:
            cases.update(pyoptinterface_cases(args.n))
        except ImportError as exc:
            print("pyoptinterface not importable (%s): its row is left out" % exc)
    figures = timed_in_turns(cases, repeat)
    for dispose in cleanup:
        dispose()
    print("N = %d, %d rounds taking turns, %s clock" % (args.n, repeat, args.clock))
    for name, t in figures.items():
        show(name, t)
    print("ratios of medians:")
    target('getAttr("X", vars) / tolist()', figures['getAttr("X", vars)'], figures["tolist()"], 3)
    target("m.X / tolist()", figures["m.X"], figures["tolist()"], 2)
    if "poi [m.get_value(v) ...]" in figures:
        target(
            "[v.X for v in vars] / poi get_value loop",
            figures["[v.X for v in vars]"],
            figures["poi [m.get_value(v) ...]"],
            1.1,
        )
    ratio = figures["MVar x.X"][1] / figures["numpy copy"][1]
    print("  %-52s %6.2f  (reported)" % ("MVar x.X / numpy copy", ratio))


if __name__ == "__main__":
    main()
