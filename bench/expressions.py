"""Terms per second of the scalar expression algebra, side by side with
PyOptInterface (HiGHS backend) when it is installed.

Run: PYTHONPATH=build/release python3 bench/expressions.py [--n N] [--repeat R]

Each case builds the same expression both ways in the same run and reports
the best of R runs; the ratio is zemlorpy's rate over PyOptInterface's
(above 1.0 means zemlorpy is faster).

PyOptInterface's built-in sum copies the whole partial sum at every step
(quadratic time), so that one case runs there with --other-sum-n terms
(default 10,000); zemlorpy's chained sum runs with n.
"""

import argparse
import gc
import time

import zemlorpy


def best_rate(build, terms, repeat):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        result = build()
        elapsed = time.perf_counter() - start
        del result
        best = min(best, elapsed)
    return terms / best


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--other-sum-n", type=int, default=10_000)
    args = parser.parse_args()

    ours = zemlorpy_cases(args.n)
    theirs = pyoptinterface_cases(args.n, min(args.n, args.other_sum_n))
    print(f"n = {args.n:,}, best of {args.repeat}")
    print(f"{'case':26s} {'zemlorpy terms/s':>18s} {'PyOptInterface':>16s} {'ratio':>7s}")
    for name, (build, terms) in ours.items():
        rate = best_rate(build, terms, args.repeat)
        other = ""
        ratio = ""
        if theirs is not None:
            their_build, their_terms = theirs[name]
            their_rate = best_rate(their_build, their_terms, args.repeat)
            other = f"{their_rate:16,.0f}"
            ratio = f"{rate / their_rate:7.2f}"
        print(f"{name:26s} {rate:18,.0f} {other:>16s} {ratio:>7s}")


if __name__ == "__main__":
    main()
