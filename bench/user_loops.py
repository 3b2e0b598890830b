"""Loops users write around a model, each answer checked against a cold
solve of `m.copy()` (and, for QPs, against SCIP forced through the test
hook ZEMLOR_TEST_ENGINE in a child process):

- cut rounds: remove the k slackest rows, add k random valid cuts, re-solve
  (on a MIP with --integer, and on an engine forced with --engine; column
  generation reads duals, which a model solved on SCIP does not have);
- column generation: add columns with a negative reduced cost, remove
  nonbasic ones, re-solve;
- huge values: bounds, right-hand sides and costs near the infinities
  (1e19..1e101) set on a small LP, the answer compared with the same model
  where each value was replaced by what it means (infinite or a large
  finite number), or a clear refusal;
- random convex QPs solved by default and with SCIP forced, without a time
  limit, each in a child process that is killed past a wall guard
  (--wall, counted as a hang);
- fork: a model solved (LP, MIP, QP; on each engine), the process forked,
  child and parent each change and re-solve the same model, both answers
  against cold copies; half the time another thread is solving a model of
  its own while the process forks (the child waited on with a wall guard);
- threads: many Python threads each re-solving models of their own with a
  Threads limit at once, every answer against the same model solved alone;
- nothreads: LPs, MIPs, QPs and QCPs solved with Threads 0, 1 and 4, from
  Python threads where those can be started, in a process where threads
  cannot be (pthread_create failing with EAGAIN after 0, 1, 3 or 12
  threads, as under a spent RLIMIT_NPROC, which binds no root process):
  each answer the same as with threads, or a clear refusal; a crash or a
  hang is counted.

The huge-value part runs on each engine (SCIP forced through the test hook
on an LP, and on a MIP where SCIP takes the model).

    .venv/bin/python bench/user_loops.py [--seed 1] [--steps 1000]
        [--every 50] [--parts cuts,colgen,huge,qp,fork,threads,nothreads] [--wall 120]
        [--integer 4] [--engine scip]

Prints one line per disagreement and a summary line per part; the exit
status is 1 if there is any disagreement or crash.
"""

import argparse
import json
import math
import os
import pathlib
import random
import subprocess
import sys

import zemlorpy as zp
from zemlorpy import ZMR

INF = ZMR.INFINITY
INTEGER_EVERY = 0  # cut rounds on a MIP: every k-th column integral (--integer k)


def close(a, b, tol=1e-6):
    if a == b:
        return True
    if math.isinf(a) or math.isinf(b):
        return False
    return abs(a - b) <= tol * max(1.0, abs(a), abs(b))


def answer(m):
    return (m.Status, m.ObjVal if m.Status == ZMR.OPTIMAL else None)


def cold(m):
    c = m.copy()
    c.Params.OutputFlag = 0
    c.optimize()
    return answer(c)


def base_lp(rng, n=40, rows=30):
    m = zp.Model("loops")
    m.Params.OutputFlag = 0
    xs = [m.addVar(ub=rng.choice([5, 10, INF]), obj=-rng.uniform(0.5, 3), name=f"x{j}") for j in range(n)]
    for x in xs[::INTEGER_EVERY] if INTEGER_EVERY else ():
        x.VType = ZMR.INTEGER
    for i in range(rows):
        cols = rng.sample(range(n), 8)
        m.addConstr(zp.quicksum(rng.uniform(0.2, 3) * xs[j] for j in cols) <= rng.uniform(5, 30), f"r{i}")
    m.addConstr(zp.quicksum(xs) <= 4 * n, "cap")
    m.update()
    return m, xs


class Tally:
    def __init__(self, name):
        self.name, self.steps, self.checks, self.agree, self.disagree, self.crashes, self.refused = (
            name,
            0,
            0,
            0,
            0,
            0,
            0,
        )

    def check(self, what, got, want, tol=1e-6):
        self.checks += 1
        if got[0] == want[0] and (got[1] is None or close(got[1], want[1], tol)):
            self.agree += 1
        else:
            self.disagree += 1
            print(f"DISAGREE {self.name} {what}: got {got} want {want}", flush=True)

    def summary(self):
        return {
            k: getattr(self, k)
            for k in ("name", "steps", "checks", "agree", "disagree", "crashes", "refused")
        }


def cuts(rng, steps, every):
    t = Tally("cuts")
    m, xs = base_lp(rng)
    m.optimize()
    k = 3
    for s in range(1, steps + 1):
        t.steps += 1
        try:
            cons = [c for c in m.getConstrs() if c.ConstrName != "cap"]
            if m.Status == ZMR.OPTIMAL and len(cons) > 10:
                slack = m.getAttr("Slack", cons)
                order = sorted(range(len(cons)), key=lambda i: -slack[i])
                for i in order[:k]:
                    m.remove(cons[i])
            x = [v.X for v in xs] if m.Status == ZMR.OPTIMAL else [0.0] * len(xs)
            for _ in range(k):
                cols = rng.sample(range(len(xs)), 6)
                coef = [rng.uniform(0.2, 3) for _ in cols]
                act = sum(c * x[j] for c, j in zip(coef, cols))
                # cuts through or near the current point keep the LP changing
                m.addConstr(
                    zp.quicksum(c * xs[j] for c, j in zip(coef, cols)) <= act * rng.uniform(0.8, 1.05) + 1
                )
            m.optimize()
            if s % every == 0:
                t.check(f"round {s}", answer(m), cold(m))
        except zp.ZemlorError as e:
            t.crashes += 1
            print(f"ERROR cuts round {s}: {e}", flush=True)
    return t


def colgen(rng, steps, every):
    t = Tally("colgen")
    m, xs = base_lp(rng, n=20)
    cons = m.getConstrs()
    m.optimize()
    for s in range(1, steps + 1):
        t.steps += 1
        try:
            if m.Status == ZMR.OPTIMAL:
                pi = m.getAttr("Pi", cons)
                added = 0
                for _ in range(20):
                    rows = rng.sample(range(len(cons)), 5)
                    coef = [rng.uniform(0.2, 3) for _ in rows]
                    red = sum(c * pi[i] for c, i in zip(coef, rows))
                    cost = red - rng.uniform(0.01, 1)  # negative reduced cost
                    if cost < -5:
                        continue
                    m.addVar(ub=10, obj=cost, column=zp.Column(coef, [cons[i] for i in rows]))
                    added += 1
                    if added == 3:
                        break
                vs = m.getVars()
                vb = m.getAttr("VBasis", vs)
                nonbasic = [v for v, b in zip(vs, vb) if b != 0 and v.X == 0.0]
                for v in rng.sample(nonbasic, min(2, len(nonbasic))):
                    m.remove(v)
            else:
                m.getVars()[-1].UB = 0
            m.optimize()
            if s % every == 0:
                t.check(f"round {s} ({m.NumVars} cols)", answer(m), cold(m))
        except zp.ZemlorError as e:
            t.crashes += 1
            print(f"ERROR colgen round {s}: {e}", flush=True)
    return t


HUGE = [1e19, 1e20, 1e21, 1e30, 1e50, 1e100, 1e101, INF]


def huge_expected(where, v):
    """min x + y (or v x + y) over x, y in [-5, 5], x + y >= -3, with one
    value replaced by v; None where only a refusal is right."""
    if where == "lb":
        return (ZMR.INFEASIBLE, None) if v > 5 else (ZMR.OPTIMAL, -3.0)
    if where == "ub":
        return (ZMR.INFEASIBLE, None) if v < -5 else (ZMR.OPTIMAL, -3.0)
    if where == "rhs":
        return (ZMR.INFEASIBLE, None) if v > 10 else (ZMR.OPTIMAL, -10.0)
    if math.isinf(v):
        return None
    return (ZMR.OPTIMAL, -5 * v + 2) if v > 0 else (ZMR.OPTIMAL, 5 * v - 5)


def huge(rng, steps, every):
    """One value near an infinity in one place of a 2x2 LP (or MIP, y
    integer) at a time, on each engine: the answer must be the one of the
    model with that value read as what it means (at or above INFINITY:
    infinite; below it: that number), or an error saying why."""
    t = Tally("huge")
    for s in range(1, steps + 1):
        t.steps += 1
        v = rng.choice(HUGE) * rng.choice([1, -1])
        where = rng.choice(["lb", "ub", "rhs", "obj"])
        engine = rng.choice(["", "highs", "scip"])
        mean = v if abs(v) < INF else math.copysign(math.inf, v)
        os.environ["ZEMLOR_TEST_ENGINE"] = engine  # read at each solve
        m = zp.Model()
        m.Params.OutputFlag = 0
        x = m.addVar(lb=-5, ub=5, obj=1, name="x")
        y = m.addVar(lb=-5, ub=5, obj=1, name="y", vtype=rng.choice([ZMR.CONTINUOUS, ZMR.INTEGER]))
        c = m.addConstr(x + y >= -3)
        m.update()
        where = f"{where} ({engine or 'routed'}{', MIP' if y.VType == ZMR.INTEGER else ''})"
        try:
            if where.startswith("lb"):
                x.LB = v
            elif where.startswith("ub"):
                x.UB = v
            elif where.startswith("rhs"):
                c.RHS = v
            else:
                x.Obj = v
            m.optimize()
            got = answer(m)
        except (zp.ZemlorError, AttributeError, ValueError) as e:
            got = ("refused", f"{type(e).__name__}: {e}")
        finally:
            os.environ.pop("ZEMLOR_TEST_ENGINE", None)
        want = huge_expected(where.split()[0], mean)
        t.checks += 1
        if got[0] == "refused":
            t.agree += 1
            t.refused += 1
            continue
        if want is not None and got[0] == want[0] and (got[1] is None or close(got[1], want[1], 1e-9)):
            t.agree += 1
        elif want is not None and want[0] == ZMR.INFEASIBLE and got[0] == ZMR.INF_OR_UNBD:
            t.agree += 1
        else:
            t.disagree += 1
            print(f"DISAGREE huge {where}={v!r}: got {got} want {want}", flush=True)
    return t


QP_CHILD = """
import json, sys, zemlorpy as zp
d = json.loads(sys.stdin.read())
m = zp.Model(); m.Params.OutputFlag = 0
x = m.addMVar(d["n"], lb=d["lb"], ub=d["ub"])
import numpy as np
Q = np.array(d["Q"]); c = np.array(d["c"]); A = np.array(d["A"]); b = np.array(d["b"])
m.setObjective(x @ Q @ x + c @ x)
m.addConstr(A @ x <= b)
m.optimize()
print(json.dumps([m.Status, m.ObjVal if m.Status == 2 else None]))
"""


def qp(rng, steps, every):
    t = Tally("qp")
    for s in range(1, steps + 1):
        t.steps += 1
        n = rng.randint(2, 8)
        L = [[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)]
        Q = [
            [sum(L[i][k] * L[j][k] for k in range(n)) + (0.1 if i == j else 0) for j in range(n)]
            for i in range(n)
        ]
        d = {
            "n": n,
            "lb": [rng.choice([-INF, -3, 0]) for _ in range(n)],
            "ub": [rng.choice([INF, 4]) for _ in range(n)],
            "Q": Q,
            "c": [rng.uniform(-5, 5) for _ in range(n)],
            "A": [[rng.uniform(-2, 2) for _ in range(n)] for _ in range(3)],
            "b": [rng.uniform(0, 5) for _ in range(3)],
        }
        got = []
        for engine in (None, "scip"):
            env = dict(os.environ)
            if engine:
                env["ZEMLOR_TEST_ENGINE"] = engine
            try:
                r = subprocess.run(
                    [sys.executable, "-c", QP_CHILD],
                    input=json.dumps(d),
                    capture_output=True,
                    text=True,
                    env=env,
                    timeout=WALL,
                )
            except subprocess.TimeoutExpired:
                t.crashes += 1
                print(f"HANG qp {s} engine {engine} (killed after {WALL} s): {json.dumps(d)}", flush=True)
                got = None
                break
            if r.returncode != 0:
                t.crashes += 1
                print(f"CRASH qp {s} engine {engine}: {r.stderr[-400:]}", flush=True)
                got = None
                break
            got.append(tuple(json.loads(r.stdout.strip().splitlines()[-1])))
        if got:
            t.check(f"qp {s} n={n} {json.dumps(d)[:200]}", got[0], (got[1][0], got[1][1]))
    return t


WALL = 120.0  # seconds a child may take before it counts as a hang


def small_model(rng, kind):
    """A small LP, MIP or convex QP of `kind`, not yet solved."""
    m, xs = base_lp(rng, n=12, rows=8)
    if kind == "mip":
        for v in xs[::2]:
            v.VType = ZMR.INTEGER
    elif kind == "qp":
        m.setObjective(
            zp.quicksum(v.Obj * v for v in xs) + zp.quicksum(rng.uniform(0.1, 1) * v * v for v in xs[:6])
        )
    m.update()
    return m


def change(rng, m):
    c = rng.choice(m.getConstrs())
    c.RHS = c.RHS * rng.uniform(0.5, 1.5)


def _wait(pid, wall):
    """The child's exit status, or None after killing it past `wall` s."""
    import time

    end = time.monotonic() + wall
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.01)
    try:  # where the child's threads wait, for the report
        tasks = sorted(os.listdir(f"/proc/{pid}/task"))
        waits = [pathlib.Path(f"/proc/{pid}/task/{t}/wchan").read_text() for t in tasks]
        print(f"hung child {pid}: {len(tasks)} threads waiting in {sorted(set(waits))}", flush=True)
    except OSError:
        pass
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def fork(rng, steps, every):
    """Fork after a solve: child and parent each change and re-solve the
    inherited model; sometimes while another thread is solving."""
    import threading

    t = Tally("fork")
    for s in range(1, steps + 1):
        t.steps += 1
        kind = rng.choice(["lp", "mip", "qp"])
        engine = rng.choice(["", "scip"])
        os.environ["ZEMLOR_TEST_ENGINE"] = engine
        m = small_model(rng, kind)
        m.optimize()
        busy = rng.random() < 0.5
        stop = threading.Event()

        def solving(seed=rng.random()):
            r = random.Random(seed)
            other = small_model(r, "mip")
            while not stop.is_set():
                change(r, other)
                other.optimize()

        worker = threading.Thread(target=solving) if busy else None
        if worker:
            worker.start()
        child_seed = rng.random()
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: change, re-solve, check, report
            os.close(read)
            code = 0
            try:
                change(random.Random(child_seed), m)
                m.optimize()
                got, want = answer(m), cold(m)
                ok = got[0] == want[0] and (got[1] is None or close(got[1], want[1]))
                os.write(write, json.dumps([ok, got, want]).encode())
            except BaseException as e:  # noqa: BLE001 - the child reports whatever ends it
                os.write(write, json.dumps([False, repr(e), None]).encode())
                code = 3
            os._exit(code)
        os.close(write)
        try:
            change(rng, m)
            m.optimize()
            t.check(f"parent {s} {kind} {engine or 'routed'} busy={busy}", answer(m), cold(m))
        except zp.ZemlorError as e:
            t.crashes += 1
            print(f"ERROR fork parent {s}: {e}", flush=True)
        status = _wait(pid, WALL)
        text = b""
        while chunk := os.read(read, 65536):
            text += chunk
        os.close(read)
        stop.set()
        if worker:
            worker.join()
        os.environ.pop("ZEMLOR_TEST_ENGINE", None)
        t.checks += 1
        where = f"fork child {s} {kind} {engine or 'routed'} busy={busy}"
        if status is None:
            t.crashes += 1
            print(f"HANG {where}: killed after {WALL} s", flush=True)
        elif not text or os.waitstatus_to_exitcode(status) != 0:
            t.crashes += 1
            print(f"CRASH {where}: exit {os.waitstatus_to_exitcode(status)} {text[-300:]!r}", flush=True)
        else:
            ok, got, want = json.loads(text)
            if ok:
                t.agree += 1
            else:
                t.disagree += 1
                print(f"DISAGREE {where}: got {got} want {want}", flush=True)
    return t


def threads(rng, steps, every):
    """Python threads each re-solving models of their own with a Threads
    limit at once; every answer against the same model solved alone."""
    import concurrent.futures

    t = Tally("threads")
    n_threads = 8
    rounds = max(1, steps // n_threads)
    seeds = [rng.random() for _ in range(n_threads)]

    def run(seed, alone):
        r = random.Random(seed)
        kind = r.choice(["lp", "mip", "qp"])
        m = small_model(r, kind)
        m.Params.Threads = r.choice([1, 2, 3])
        answers = []
        for _ in range(rounds):
            change(r, m)
            m.optimize()
            answers.append(answer(m) if alone else (answer(m), cold(m)))
        return kind, answers

    alone = [run(seed, True) for seed in seeds]
    with concurrent.futures.ThreadPoolExecutor(n_threads) as pool:
        together = list(pool.map(lambda seed: run(seed, False), seeds))
    for i, ((kind, want), (_, got)) in enumerate(zip(alone, together)):
        for k, (g, cold_answer) in enumerate(got):
            t.steps += 1
            # (a MIP's optimum is proved to its MIPGap, 1e-4 relative)
            tol = 1e-4 if kind == "mip" else 1e-6
            t.check(f"thread {i} {kind} round {k} against alone", g, want[k], tol)
            t.check(f"thread {i} {kind} round {k} against cold", g, cold_answer, tol)
    return t


# pthread_create failing with EAGAIN, as it does once RLIMIT_NPROC is
# spent (which binds no root process, so it is put in place this way),
# after NOTHREADS_ALLOW successful calls.
NO_THREADS_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
static int allowed = -1;
int pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
  static int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  if (!real) real = (int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))dlsym(RTLD_NEXT, "pthread_create");
  if (allowed < 0) { const char *e = getenv("NOTHREADS_ALLOW"); allowed = e ? atoi(e) : 0; }
  if (__sync_fetch_and_sub(&allowed, 1) <= 0) return EAGAIN;
  return real(t, a, f, arg);
}
"""

# Solves each seed's model (LP, MIP, convex QP, QCP) with Threads 0, 1
# and 4, in Python threads of its own where they can be started: one JSON
# line of answers.
NO_THREADS_CHILD = r"""
import json, random, sys, threading
sys.path.insert(0, sys.argv[1])
import user_loops as ul
from zemlorpy import ZMR
seeds = json.loads(sys.argv[2])
out = {}

def work(seed):
    for kind in ("lp", "mip", "qp", "qcp"):
        for threads in (0, 1, 4):
            r = random.Random(seed)
            m = ul.small_model(r, "qp" if kind == "qcp" else kind)
            if kind == "qcp":
                xs = m.getVars()
                m.addQConstr(xs[0] * xs[0] + xs[1] * xs[1] <= 9)
            m.Params.Threads = threads
            try:
                m.optimize()
                out[f"{seed} {kind} {threads}"] = list(ul.answer(m))
            except Exception as e:  # a refusal, reported as such
                out[f"{seed} {kind} {threads}"] = ["refused", str(e)[:200]]
            m.dispose()

started = []
for seed in seeds:
    t = threading.Thread(target=work, args=(seed,))
    try:
        t.start()
        started.append(t)
    except RuntimeError:
        work(seed)
for t in started:
    t.join()
print(json.dumps(out))
"""


def nothreads(rng, steps, every):
    """Models solved where threads cannot be started (pthread_create
    failing as under a spent RLIMIT_NPROC, after 0, 1, 3 and 12 threads):
    each answer the same as with threads, or a clear refusal; never a
    crash or a hang."""
    import tempfile

    t = Tally("nothreads")
    seeds = [rng.randrange(10**6) for _ in range(max(1, min(8, steps)))]
    here = str(pathlib.Path(__file__).resolve().parent)
    with tempfile.TemporaryDirectory() as tmp:
        src, shim = os.path.join(tmp, "shim.c"), os.path.join(tmp, "nothreads.so")
        pathlib.Path(src).write_text(NO_THREADS_SHIM)
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, src, "-ldl"], check=True)

        def run(allow):
            env = dict(os.environ)
            if allow is not None:
                env.update(LD_PRELOAD=shim, NOTHREADS_ALLOW=str(allow))
            try:
                done = subprocess.run(
                    [sys.executable, "-c", NO_THREADS_CHILD, here, json.dumps(seeds)],
                    env=env,
                    capture_output=True,
                    text=True,
                    timeout=WALL,
                )
            except subprocess.TimeoutExpired:
                return None, "no answer within the wall guard"
            if done.returncode != 0:
                return None, f"exit {done.returncode}: {done.stderr[-300:]}"
            return json.loads(done.stdout.strip().splitlines()[-1]), None

        want, why = run(None)
        if want is None:
            raise SystemExit(f"the run with threads failed: {why}")
        for allow in (0, 1, 3, 12):
            got, why = run(allow)
            t.steps += 1
            if got is None:
                t.crashes += 1
                print(f"CRASH nothreads after {allow} threads: {why}", flush=True)
                continue
            for key, w in sorted(want.items()):
                g = got.get(key)
                if g is not None and g[0] == "refused":
                    t.refused += 1
                    continue
                tol = 1e-4 if " mip " in key else 1e-6
                t.check(f"{key} after {allow} threads", tuple(g) if g else ("missing", None), tuple(w), tol)
    return t


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--steps", type=int, default=1000)
    ap.add_argument("--every", type=int, default=50)
    ap.add_argument("--parts", default="cuts,colgen,huge,qp,fork,threads,nothreads")
    ap.add_argument("--wall", type=float, default=120.0, help="seconds before a child counts as a hang")
    ap.add_argument("--integer", type=int, default=0, help="cut rounds on a MIP: every k-th column integral")
    ap.add_argument("--engine", default="", help="force an engine (test hook) for the cut rounds")
    a = ap.parse_args()
    global WALL, INTEGER_EVERY
    WALL, INTEGER_EVERY = a.wall, a.integer
    if a.engine:
        os.environ["ZEMLOR_TEST_ENGINE"] = a.engine
    parts = {
        "cuts": cuts,
        "colgen": colgen,
        "huge": huge,
        "qp": qp,
        "fork": fork,
        "threads": threads,
        "nothreads": nothreads,
    }
    bad = 0
    for name in a.parts.split(","):
        rng = random.Random(a.seed)
        steps = a.steps if name in ("cuts", "colgen", "huge", "threads") else max(1, a.steps // 10)
        t = parts[name](rng, steps, a.every)
        print(json.dumps(t.summary()), flush=True)
        bad += t.disagree + t.crashes
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
