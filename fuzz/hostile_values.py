#!/usr/bin/env python3
"""Re-solves of small LPs and MIPs whose bounds, right-hand sides, costs and
coefficients are changed to values of the engines' infinity's size.

Not part of CI. Run it against the sanitizer build (scripts/sanitize.sh
shows how that build is made), for example:

    LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" \\
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 PYTHONMALLOC=malloc \\
    .venv-sanitize/bin/python fuzz/hostile_values.py --seed 1 --runs 50 --steps 40

or against the normal build (.venv/bin/python) for speed. --engine puts
every solve on one engine (the test hook ZEMLOR_TEST_ENGINE); the default
is the library's own routing. Threads stays at its default, so that HiGHS's
MIP runs its parallel heuristics.

Each run (one seed) builds a random model and then, step by step, changes
one element to a value drawn from a pool that mixes ordinary numbers with
+-1e15, +-1e19, +-9.99e19, +-1e20, +-1e25, +-1e30, +-1e99, the library's
infinity and NaN (with --near-limits also values just below and at the
build's limits for costs, coefficients and quadratic terms), and re-solves it from the engine the last solve kept.
Every so many steps a copy of the model is solved cold as a referee. Every
solve has a TimeLimit (--time-limit): a solve that reaches it is listed
apart, not counted as a fault (values below 1e20 are finite to the engines,
and a MIP over bounds of 1e15 may search for a long time).

What counts as a fault:
- the process dies (the sanitizer prints the report);
- a solve answers with an error other than ERROR_INVALID_ARGUMENT naming a
  value of 1e20 or more (or NaN), a cost or coefficient of 1e18 or more,
  or HiGHS's refusal of a matrix value from 1e15 on, or with a SystemError (ERROR_NUMERIC, an engine's own
  numeric failure told as one, is counted apart);
- the referee: the cold solve of the copy answers another status, or
  another optimal objective value, than the re-solve;
- a solve that goes on long after its TimeLimit (three times it, plus 30
  seconds): the process ends with the stacks of its threads (exit code 1).

Every step is written to the log file (--log) before it runs, flushed, so
that its last line names the step that crashed; the same --seed replays the
same run.
"""

import argparse
import faulthandler
import math
import os
import random
import sys
import time

VALUES = [1e15, 1e19, 9.99e19, 1e20, 1e25, 1e30, 1e99, 1e100]
# With --near-limits: just below and at the build's own limits (5e15 for
# quadratic terms, 1e18 for costs and coefficients). Kept apart so that a
# seed without it replays as it always did.
NEAR_LIMITS = [4.9e15, 5e15, 1e17, 9.9e17, 1e18, 5e18]


def hostile(values):
    return [s * v for v in values for s in (1, -1)] + [math.nan]


HOSTILE = hostile(VALUES)


class Run:
    def __init__(self, zp, seed, log, time_limit, pool=HOSTILE):
        self.pool = pool
        self.time_limit = time_limit
        self.slow = []
        self.numeric = 0
        self.zp = zp
        self.ZMR = zp.ZMR
        self.rng = random.Random(seed)
        self.seed = seed
        self.log = log
        self.faults = []
        self.solves = 0
        self.refusals = 0

    def note(self, text):
        self.log.write(f"{self.seed}: {text}\n")
        self.log.flush()

    def value(self, ordinary):
        return self.rng.choice(self.pool) if self.rng.random() < 0.5 else ordinary

    def build(self):
        rng, ZMR = self.rng, self.ZMR
        m = self.zp.Model("hostile")
        m.Params.OutputFlag = 0
        m.Params.TimeLimit = self.time_limit
        self.mip = rng.random() < 0.6
        n = rng.randint(3, 12)
        x = []
        for _ in range(n):
            lb = rng.choice([0, -5, -ZMR.INFINITY])
            ub = rng.choice([10, 4, ZMR.INFINITY])
            vt = rng.choice("CCIB") if self.mip else "C"
            x.append(m.addVar(lb=lb, ub=ub, vtype=vt, obj=rng.randint(-3, 3)))
        for _ in range(rng.randint(2, 8)):
            js = rng.sample(range(n), rng.randint(1, min(4, n)))
            expr = self.zp.quicksum(rng.choice([-3, -2, -1, 1, 2, 3]) * x[j] for j in js)
            sense = rng.choice("<<>=")
            rhs = rng.randint(-5, 20)
            m.addConstr(expr <= rhs if sense == "<" else expr >= rhs if sense == ">" else expr == rhs)
        m.ModelSense = rng.choice([ZMR.MINIMIZE, ZMR.MAXIMIZE])
        m.update()
        return m

    def change(self, m):
        """One change of the model, written to the log before it is made."""
        rng = self.rng
        xs, rows = m.getVars(), m.getConstrs()
        what = rng.choice(["lb", "ub", "rhs", "obj", "coef", "objcon", "vtype", "addrow", "delrow"])
        v = x = r = None
        if what in ("lb", "ub", "obj", "vtype"):
            x = rng.randrange(len(xs))
        if what in ("rhs", "coef", "delrow") and rows:
            r = rng.randrange(len(rows))
        if what == "lb":
            v = self.value(rng.choice([0, -2, -5]))
        elif what == "ub":
            v = self.value(rng.choice([1, 4, 10]))
        elif what in ("rhs", "coef"):
            v = self.value(rng.randint(-5, 20))
        elif what in ("obj", "objcon"):
            v = self.value(rng.randint(-3, 3))
        elif what == "addrow":
            v = self.value(rng.randint(-5, 20))
        self.note(f"change {what} var={x} row={r} value={v!r}")
        undo = None
        if what in ("lb", "ub", "obj"):
            attr = {"lb": "LB", "ub": "UB", "obj": "Obj"}[what]
            old = getattr(xs[x], attr)
            setattr(xs[x], attr, v)
            undo = lambda: setattr(xs[x], attr, old)  # noqa: E731
        elif what == "objcon":
            old = m.ObjCon
            m.ObjCon = v
            undo = lambda: setattr(m, "ObjCon", old)  # noqa: E731
        elif what == "vtype" and self.mip:
            xs[x].VType = rng.choice("CIB")
        elif what == "rhs" and r is not None:
            old = rows[r].RHS
            rows[r].RHS = v
            undo = lambda: setattr(rows[r], "RHS", old)  # noqa: E731
        elif what == "coef" and r is not None:
            j = rng.randrange(len(xs))
            old = m.getCoeff(rows[r], xs[j])
            m.chgCoeff(rows[r], xs[j], v)
            undo = lambda: m.chgCoeff(rows[r], xs[j], old)  # noqa: E731
        elif what == "addrow":
            js = rng.sample(range(len(xs)), min(3, len(xs)))
            row = m.addConstr(self.zp.quicksum(rng.choice([-2, 1, 3]) * xs[j] for j in js) <= v)
            undo = lambda: m.remove(row)  # noqa: E731
        elif what == "delrow" and r is not None and len(rows) > 1:
            m.remove(rows[r])
        m.update()
        return undo

    def solve(self, m, label):
        """The answer of one solve: ("status", status, objective) or
        ("refused", text); a fault is recorded."""
        self.note(f"optimize ({label})")
        self.solves += 1
        start = time.monotonic()
        # A solve that ignores its TimeLimit ends the process with the
        # stacks of its threads; the log's last line names the step.
        faulthandler.dump_traceback_later(3 * self.time_limit + 30, exit=True)
        try:
            m.optimize()
        except self.zp.ZemlorError as e:
            # Ours, or HiGHS's own refusal of a matrix value from 1e15 on.
            if e.errno == self.ZMR.ERROR_INVALID_ARGUMENT and any(
                t in str(e)
                for t in ("1e20 or", "or more in size", "not a number", "Infinite", "at/above tolerance")
            ):
                self.refusals += 1
                return ("refused", str(e))
            if e.errno == self.ZMR.ERROR_NUMERIC:
                # An engine's own numeric failure, told as one.
                self.note(f"numeric: {e}")
                self.numeric += 1
                return ("numeric", str(e))
            self.fault(f"{label}: ZemlorError {e.errno}: {e}")
            return ("error", e.errno)
        except SystemError as e:
            self.fault(f"{label}: SystemError {e}")
            return ("error", None)
        finally:
            faulthandler.cancel_dump_traceback_later()
        took = time.monotonic() - start
        if m.Status == self.ZMR.TIME_LIMIT or took > self.time_limit:
            self.note(f"status {m.Status} after {took:.1f} s")
            self.slow.append(f"seed {self.seed}: {label}: status {m.Status} after {took:.1f} s")
        obj = m.ObjVal if m.SolCount > 0 and m.Status == self.ZMR.OPTIMAL else None
        return ("status", m.Status, obj)

    def fault(self, text):
        self.note(f"FAULT {text}")
        self.faults.append(f"seed {self.seed}: {text}")

    def referee(self, m, warm):
        cold_model = m.copy()
        try:
            cold = self.solve(cold_model, "cold copy")
        finally:
            cold_model.dispose()
        if "numeric" in (warm[0], cold[0]) or self.ZMR.TIME_LIMIT in (warm[1], cold[1]):
            return
        if warm[0] != cold[0] or (warm[0] == "status" and warm[1] != cold[1]):
            self.fault(f"re-solve answered {warm}, a cold solve {cold}")
        elif warm[0] == "status" and warm[2] is not None and cold[2] is not None:
            if not math.isclose(warm[2], cold[2], rel_tol=1e-6, abs_tol=1e-6):
                self.fault(f"re-solve found {warm[2]}, a cold solve {cold[2]}")

    def run(self, steps, referee_every):
        m = self.build()
        try:
            self.note(f"model mip={self.mip} vars={m.NumVars} rows={m.NumConstrs}")
            self.solve(m, "first")
            for step in range(steps):
                try:
                    undo = self.change(m)
                except (self.zp.ZemlorError, AttributeError, ValueError) as e:
                    # The attribute writers refuse some values themselves
                    # (an infinite cost): a clear refusal, not a fault.
                    self.note(f"change refused: {e}")
                    continue
                warm = self.solve(m, f"step {step}")
                if referee_every and step % referee_every == referee_every - 1:
                    self.referee(m, warm)
                # A refused value mostly goes again, so that the next
                # re-solves reach the engine.
                if warm[0] == "refused" and undo is not None and self.rng.random() < 0.8:
                    self.note("undo")
                    undo()
                    m.update()
                if self.rng.random() < 0.05:
                    self.note("reset")
                    m.reset()
        finally:
            m.dispose()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--runs", type=int, default=20, help="seeds seed, seed+1, ... in one process")
    parser.add_argument("--steps", type=int, default=40, help="changes and re-solves per run")
    parser.add_argument(
        "--referee", type=int, default=5, help="a cold referee solve every so many steps (0: none)"
    )
    parser.add_argument("--engine", choices=["highs", "scip"], default=None)
    parser.add_argument("--time-limit", type=float, default=10.0, help="TimeLimit of every solve")
    parser.add_argument("--log", default="hostile_values.log")
    parser.add_argument(
        "--near-limits", action="store_true", help="draw values just below and at the build's limits too"
    )
    args = parser.parse_args()
    if args.engine:
        os.environ["ZEMLOR_TEST_ENGINE"] = args.engine
    import zemlorpy

    faults, slow, solves, refusals, numeric = [], [], 0, 0, 0
    with open(args.log, "w") as log:
        for seed in range(args.seed, args.seed + args.runs):
            pool = hostile(VALUES + NEAR_LIMITS) if args.near_limits else HOSTILE
            run = Run(zemlorpy, seed, log, args.time_limit, pool)
            run.run(args.steps, args.referee)
            faults += run.faults
            solves += run.solves
            refusals += run.refusals
            slow += run.slow
            numeric += run.numeric
    print(
        f"seeds {args.seed}..{args.seed + args.runs - 1}: {solves} solves, {refusals} refused, "
        f"{numeric} numeric failures, {len(slow)} at the time limit, {len(faults)} faults"
    )
    for f in faults:
        print(f)
    for s in slow:
        print("time limit:", s)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
