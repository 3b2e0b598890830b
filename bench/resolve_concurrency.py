"""Re-solving across threads and forks, each answer against a cold copy:
- threads at once, each changing and re-solving a model of its own (LPs
  and MIPs, the random changes of bench/resolve_fuzz.py);
- one model solved on one thread, then changed and re-solved by others in
  turn;
- a process forked after solves (a multiprocessing fork Pool, several
  HiGHS threads per solve) re-solving the parent's model and models of
  its own, and the parent re-solving after its children.

    .venv/bin/python bench/resolve_concurrency.py [--threads 8] [--steps 150]

Prints the disagreements of each part; exit status 1 if there is any.
"""

import argparse
import multiprocessing
import pathlib
import random
import sys
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import resolve_fuzz as fuzz  # noqa: E402

import zemlorpy as zp  # noqa: E402

COIN_MIP = fuzz.COIN_SAMPLES / "p0201.mps"


def build(seed, mip):
    rng = random.Random(seed)
    env = zp.Env(params={"OutputFlag": 0, "Threads": 1})
    return fuzz.random_model(env, mip, rng), rng


def differs(m):
    c = m.copy()
    c.optimize()
    a, b = fuzz.answer(m), fuzz.answer(c)
    c.dispose()
    if a["status"] != b["status"] or ("obj" in b and not fuzz.close(a.get("obj", 1e99), b["obj"], 1e-6)):
        return (a, b)
    return None


def loop(m, changer, steps, errors, lock=None):
    for s in range(steps):
        if lock:
            lock.acquire()
        try:
            kind, what = changer.step()
            if kind == "param":  # the cold copy compared has no parameters of its own here
                continue
            m.optimize()
            bad = differs(m)
            if bad:
                errors.append((s, what, *bad))
        finally:
            if lock:
                lock.release()


def own_models(threads, steps):
    errors = []

    def one(i):
        m, rng = build(i, i % 2 == 1)
        m.optimize()
        loop(m, fuzz.Changer(m, rng, m.IsMIP), steps, errors)

    ts = [threading.Thread(target=one, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return errors


def shared_model(threads, steps):
    errors = []
    m, rng = build(99, False)
    m.optimize()
    changer = fuzz.Changer(m, rng, False)
    lock = threading.Lock()
    ts = [
        threading.Thread(target=loop, args=(m, changer, steps // threads + 1, errors, lock))
        for _ in range(threads)
    ]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return errors


_PARENT = None


def _child(i):
    m = _PARENT
    m.Params.Threads = 2 + i % 3
    m.optimize()
    got = m.ObjVal
    n = zp.read(str(COIN_MIP))
    n.Params.OutputFlag = 0
    n.Params.Threads = 3
    n.optimize()
    return got, n.ObjVal


def forked(children):
    global _PARENT
    _PARENT = zp.read(str(COIN_MIP))
    _PARENT.Params.OutputFlag = 0
    _PARENT.Params.Threads = 4
    _PARENT.optimize()
    ref = _PARENT.ObjVal
    with multiprocessing.get_context("fork").Pool(4) as pool:
        out = pool.map(_child, range(children), chunksize=1)
    errors = [(i, o) for i, o in enumerate(out) if not all(fuzz.close(v, ref, 1e-6) for v in o)]
    _PARENT.getVars()[0].Obj += 1
    _PARENT.optimize()
    bad = differs(_PARENT)
    if bad:
        errors.append(("parent after fork", *bad))
    return errors


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--steps", type=int, default=150)
    args = ap.parse_args()
    total = 0
    for name, errors in (
        ("threads, each its own model", own_models(args.threads, args.steps)),
        ("one model re-solved from other threads", shared_model(4, args.steps)),
        ("forked children after solves", forked(12)),
    ):
        total += len(errors)
        print(f"{name}: {len(errors)} disagreements", errors[:5], flush=True)
    sys.exit(1 if total else 0)


if __name__ == "__main__":
    main()
