"""NumPy scalars times variables, and the attribute misses behind them.

A NumPy scalar on the left of `*` first asks the right operand whether it is
an array (`__array_priority__`, `__array_struct__`, `__array_interface__`,
`__array__`) before it gives way to the operand's reflected product. This
measures what that costs here and with the peers:

- one product `numpy.float64 * Var`, beside `float * Var` (target: at most
  2x) and beside the same product in each peer that is importable
  (PyOptInterface's HiGHS backend, PySCIPOpt, python-mip, highspy);
- `a[i] * x[i]` over an ndarray a, per product;
- a 1,000-term `quicksum(a[i % 5] * x[i] for i ...)` with a an ndarray,
  beside the same sum with a list of Python floats (target: at most 1.5x);
- one read of a missing special name on each handle and expression type,
  beside the same read on a plain object (reported).

Every case runs R rounds in turns (one round of each case per round), each
round timing a loop of many calls; min, median and max per call and the
ratios of the medians are printed. Peers are never dependencies of the
project: run from an environment that has them and finds the module.

    python3 bench/numpy_scalars.py [--rounds 7] [--loops 20000] [--clock cpu]
"""

import argparse
import statistics
import time

import numpy as np

import zemlorpy as zp

clock = time.perf_counter


def per_call(fn, loops):
    start = clock()
    fn(loops)
    return (clock() - start) / loops


def in_turns(cases, rounds, loops):
    for fn, _ in cases.values():
        fn(max(1, loops // 10))
    times = {name: [] for name in cases}
    for _ in range(rounds):
        for name, (fn, scale) in cases.items():
            times[name].append(per_call(fn, max(1, loops // scale)))
    return times


def product_loop(a, x):
    def run(loops):
        for _ in range(loops):
            a * x

    return run


def indexed_loop(a, xs):
    n = len(xs)

    def run(loops):
        for k in range(loops):
            i = k % n
            a[i] * xs[i]

    return run


def miss_loop(obj, name):
    def run(loops):
        for _ in range(loops):
            getattr(obj, name, None)

    return run


def zemlorpy_cases(m):
    xs = list(m.addVars(1000).values())
    m.update()
    x = xs[0]
    arr = np.arange(1.0, 6.0)
    floats = arr.tolist()
    a = np.arange(1.0, 1001.0)
    quicksum = zp.quicksum
    cases = {
        "float * Var": (product_loop(2.5, x), 1),
        "numpy.float64 * Var": (product_loop(np.float64(2.5), x), 1),
        "a[i] * x[i] (ndarray a)": (indexed_loop(a, xs), 1),
        "quicksum 1000 terms, ndarray a": (
            lambda loops: [quicksum(arr[i % 5] * xs[i] for i in range(1000)) for _ in range(loops)],
            1000,
        ),
        "quicksum 1000 terms, float list": (
            lambda loops: [quicksum(floats[i % 5] * xs[i] for i in range(1000)) for _ in range(loops)],
            1000,
        ),
    }
    return cases, x, xs


def miss_cases(m, x, xs):
    c = m.addConstr(x + xs[1] <= 1)
    q = m.addQConstr(x * x <= 1)
    s = m.addSOS(zp.ZMR.SOS_TYPE1, [x, xs[1]], [1, 2])
    g = m.addGenConstrMax(xs[2], [x, xs[1]])
    mv = m.addMVar(3)
    m.update()
    mc = m.addMConstr(np.eye(3), mv, "<", np.ones(3))
    m.update()

    class Plain:
        pass

    objects = {
        "plain object": Plain(),
        "Var": x,
        "Constr": c,
        "QConstr": q,
        "SOS": s,
        "GenConstr": g,
        "LinExpr": x + 1,
        "QuadExpr": x * x,
        "TempConstr": x <= 1,
        "MVar": mv,
        "MLinExpr": 2 * mv,
        "MQuadExpr": mv @ mv,
        "MConstr": mc,
    }
    return {f"miss on {k}": (miss_loop(o, "__array_interface__"), 1) for k, o in objects.items()}


def peer_cases():
    """The product np.float64 * variable of each importable peer."""
    out = {}
    f = np.float64(2.5)
    try:
        from pyoptinterface import highs

        if highs.autoload_library():
            m = highs.Model()
            out["pyoptinterface"] = (product_loop(f, m.add_variable()), 1)
    except ImportError:
        pass
    try:
        import pyscipopt

        m = pyscipopt.Model()
        out["pyscipopt"] = (product_loop(f, m.addVar()), 1)
    except ImportError:
        pass
    try:
        import mip

        m = mip.Model(solver_name=mip.CBC)
        out["python-mip"] = (product_loop(f, m.add_var()), 1)
    except Exception:  # noqa: BLE001 - a peer that cannot start is skipped
        pass
    try:
        import highspy

        h = highspy.Highs()
        h.silent()
        out["highspy"] = (product_loop(f, h.addVariable()), 1)
    except (ImportError, AttributeError):
        pass
    return out


def spread(t):
    return "min %8.3f  median %8.3f  max %8.3f us" % (1e6 * min(t), 1e6 * statistics.median(t), 1e6 * max(t))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--loops", type=int, default=20000)
    parser.add_argument("--clock", choices=("cpu", "wall"), default="wall")
    args = parser.parse_args()
    global clock
    clock = time.process_time if args.clock == "cpu" else time.perf_counter

    env = zp.Env(params={"OutputFlag": 0})
    m = zp.Model("products", env=env)
    cases, x, xs = zemlorpy_cases(m)
    cases.update(miss_cases(m, x, xs))
    peers = peer_cases()
    cases.update({f"peer {k}": v for k, v in peers.items()})
    times = in_turns(cases, max(args.rounds, 5), args.loops)
    med = {k: statistics.median(t) for k, t in times.items()}
    print(f"{max(args.rounds, 5)} rounds in turns, {args.clock} clock, time per call")
    for name, t in times.items():
        print(f"  {name:<34} {spread(t)}")
    print("ratios of medians:")
    r = med["numpy.float64 * Var"] / med["float * Var"]
    print(
        f"  numpy.float64 * Var / float * Var        {r:6.2f} (target <= 2: {'met' if r <= 2 else 'not met'})"
    )
    r = med["a[i] * x[i] (ndarray a)"] / med["float * Var"]
    print(
        f"  a[i] * x[i] / float * Var                {r:6.2f} (target <= 2: {'met' if r <= 2 else 'not met'})"
    )
    for name in peers:
        r = med["numpy.float64 * Var"] / med[f"peer {name}"]
        print(f"  numpy.float64 * Var / {name:<18} {r:6.2f} (target < 1: {'met' if r < 1 else 'not met'})")
    if not peers:
        print("  no peer importable: the peer rows are left out")
    r = med["quicksum 1000 terms, ndarray a"] / med["quicksum 1000 terms, float list"]
    print(
        f"  quicksum ndarray / float list            {r:6.2f} (target <= 1.5: {'met' if r <= 1.5 else 'not met'})"
    )
    plain = med["miss on plain object"]
    for name in med:
        if name.startswith("miss on ") and name != "miss on plain object":
            print(f"  {name + ' / plain object':<40} {med[name] / plain:6.2f} (reported)")
    m.dispose()
    env.dispose()


if __name__ == "__main__":
    main()
