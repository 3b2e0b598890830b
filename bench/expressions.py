"""Terms per second of the scalar expression algebra, side by side with
PyOptInterface (HiGHS backend) when it is installed.

Run from an install of the module (PyOptInterface beside it for the
comparison): python3 bench/expressions.py [--n N] [--rounds R] [--clock cpu]
[--case NAME ...] (the cases whose names contain one of the texts; all by
default)

Each case builds the same expression both ways in the same run, R rounds
each, taking turns; it reports the min, median and max time per case and
the time ratio of the medians, zemlorpy's over PyOptInterface's (below 1.0
means zemlorpy is faster; `LinExpr(coeffs, vars)` has the target 0.5).

PyOptInterface's built-in sum copies the whole partial sum at every step
(quadratic time), so that one case runs there with --other-sum-n terms
(default 10,000); zemlorpy's chained sum runs with n.
"""

import argparse
import gc
import statistics
import time

import zemlorpy

clock = time.perf_counter


def timed(build):
    gc.collect()
    start = clock()
    result = build()
    elapsed = clock() - start
    del result
    return elapsed


def zemlorpy_cases(n):
    # Handles made without a model: the algebra never asks the library.
    x = [zemlorpy.Var(None, i) for i in range(n)]
    y = [zemlorpy.Var(None, n + i) for i in range(n)]
    c = [1.0 + (i % 7) for i in range(n)]
    quicksum = zemlorpy.quicksum
    LinExpr = zemlorpy.LinExpr
    return {
        "quicksum(c[i]*x[i])": (lambda: quicksum(c[i] * x[i] for i in range(n)), n),
        "sum(c[i]*x[i])": (lambda: sum(c[i] * x[i] for i in range(n)), n),
        "LinExpr(coeffs, vars)": (lambda: LinExpr(c, x), n),
        "x[i] + 2*y[i] <= 5": (lambda: [x[i] + 2 * y[i] <= 5 for i in range(n)], 2 * n),
    }


def pyoptinterface_cases(n, sum_n):
    try:
        import pyoptinterface as poi
        from pyoptinterface import highs
    except ImportError:
        return None
    if not highs.autoload_library():
        return None
    model = highs.Model()
    model.set_model_attribute(poi.ModelAttribute.Silent, True)
    x = [model.add_variable() for _ in range(n)]
    y = [model.add_variable() for _ in range(n)]
    c = [1.0 + (i % 7) for i in range(n)]
    xi = [v.index for v in x]
    return {
        "quicksum(c[i]*x[i])": (lambda: poi.quicksum(c[i] * x[i] for i in range(n)), n),
        "sum(c[i]*x[i])": (lambda: sum(c[i] * x[i] for i in range(sum_n)), sum_n),
        "LinExpr(coeffs, vars)": (lambda: poi.ScalarAffineFunction(c, xi), n),
        "x[i] + 2*y[i] <= 5": (lambda: [x[i] + 2 * y[i] <= 5 for i in range(n)], 2 * n),
    }


TARGETS = {"LinExpr(coeffs, vars)": 0.5}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--other-sum-n", type=int, default=10_000)
    parser.add_argument("--clock", choices=("wall", "cpu"), default="wall")
    parser.add_argument(
        "--case", action="append", default=[], help="run the cases whose names contain this text"
    )
    args = parser.parse_args()
    global clock
    clock = time.process_time if args.clock == "cpu" else time.perf_counter

    ours = zemlorpy_cases(args.n)
    theirs = pyoptinterface_cases(args.n, min(args.n, args.other_sum_n))
    print(f"n = {args.n:,}, {args.rounds} rounds, {args.clock} clock; times per term in ns")
    print(f"{'case':26s} {'zemlorpy min/med/max':>24s} {'PyOptInterface min/med/max':>28s} {'ratio':>6s}")
    for name, (build, terms) in ours.items():
        if args.case and not any(part in name for part in args.case):
            continue
        mine, other = [], []
        their_build, their_terms = theirs[name] if theirs is not None else (None, None)
        for _ in range(args.rounds):
            mine.append(timed(build) / terms * 1e9)
            if their_build is not None:
                other.append(timed(their_build) / their_terms * 1e9)

        def spread(ts):
            return f"{min(ts):7.1f} {statistics.median(ts):7.1f} {max(ts):7.1f}"

        line = f"{name:26s} {spread(mine):>24s}"
        if other:
            ratio = statistics.median(mine) / statistics.median(other)
            line += f" {spread(other):>28s} {ratio:6.2f}"
            if name in TARGETS:
                line += " (target at most %.1f: %s)" % (
                    TARGETS[name],
                    "met" if ratio <= TARGETS[name] else "not met",
                )
        print(line)


if __name__ == "__main__":
    main()
