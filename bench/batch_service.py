"""Throughput of batch requests through a Redis queue.

Solves the same small MIPs (two-row knapsacks of 20 binaries) two
ways: one after the other with Model.optimize in this process, and as batch
requests through a Redis server served by 1, 2 and 4 zemlor-worker
processes (the time from the first submission until every request reads
COMPLETED). Reports throughput, the speed-up over the serial solves and the
speed-up per worker, and the queue's overhead per job (one worker's time per
job minus the serial time per job).

Needs redis-server (scripts/ci-system-packages.sh) and zemlorpy installed
in the running interpreter's environment.

    python3 bench/batch_redis.py [--jobs 200] [--workers 1 2 4] [--repeat 3]
"""

import argparse
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import zemlorpy as zp
from zemlorpy import ZMR

WORKER = os.path.join(os.path.dirname(sys.executable), "zemlor-worker")


def build(env, seed, n=20, rows=2):
    rng = random.Random(seed)
    m = zp.Model(env=env)
    x = [m.addVar(vtype=ZMR.BINARY, obj=rng.randint(5, 40), name=f"x{j}") for j in range(n)]
    for i in range(rows):
        w = [rng.randint(3, 30) for _ in range(n)]
        m.addConstr(zp.quicksum(wj * xj for wj, xj in zip(w, x)) <= sum(w) // 3, name=f"c{i}")
    m.ModelSense = ZMR.MAXIMIZE
    m.update()
    x[0].VTag = "x0"
    return m


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ping(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"PING\r\n")
            return b"PONG" in s.recv(64)
    except OSError:
        return False


def serial(jobs):
    env = zp.Env(params={"OutputFlag": 0})
    models = [build(env, seed) for seed in range(jobs)]
    start = time.perf_counter()
    objs = []
    for m in models:
        m.optimize()
        objs.append(m.ObjVal)
    elapsed = time.perf_counter() - start
    for m in models:
        m.dispose()
    env.dispose()
    return elapsed, objs


def through_queue(jobs, nworkers, url, expected):
    env = zp.Env(params={"OutputFlag": 0, "RemoteManager": url})
    models = [build(env, seed) for seed in range(jobs)]
    procs = [subprocess.Popen([WORKER, "--manager", url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for _ in range(nworkers)]
    time.sleep(0.5)  # the workers connect and wait on the stream
    try:
        start = time.perf_counter()
        ids = [m.optimizeBatch() for m in models]
        submitted = time.perf_counter() - start
        batches = [zp.Batch(i, env) for i in ids]
        waiting = set(range(jobs))
        while waiting:
            for k in list(waiting):
                batches[k].update()
                if batches[k].BatchStatus != ZMR.BATCH_SUBMITTED:
                    waiting.discard(k)
            if waiting:
                time.sleep(0.02)  # each update is a round trip; the workers need the cores
        elapsed = time.perf_counter() - start
        for k, b in enumerate(batches):
            assert b.BatchStatus == ZMR.BATCH_COMPLETED, b.BatchErrorMessage
            assert abs(json.loads(b.getJSONSolution())["SolutionInfo"]["ObjVal"] - expected[k]) < 1e-6
            b.discard()
            b.dispose()
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait()
        for m in models:
            m.dispose()
        env.dispose()
    return elapsed, submitted


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=200)
    ap.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    redis = shutil.which("redis-server")
    if redis is None or not os.access(WORKER, os.X_OK):
        sys.exit("needs redis-server and zemlor-worker")
    with tempfile.TemporaryDirectory() as d:
        port = free_port()
        server = subprocess.Popen([redis, "--bind", "127.0.0.1", "--port", str(port), "--dir", d, "--save", "",
                                   "--appendonly", "no"], stdout=subprocess.DEVNULL)
        try:
            while not ping(port):
                time.sleep(0.05)
            url = f"redis://127.0.0.1:{port}"
            serial_times = []
            expected = None
            for _ in range(args.repeat):
                t, expected = serial(args.jobs)
                serial_times.append(t)
            s_med = statistics.median(serial_times)
            print(f"{args.jobs} jobs, {os.cpu_count()} cores, repeat {args.repeat} (min/median/max)")
            print(f"serial optimize: {min(serial_times):.3f}/{s_med:.3f}/{max(serial_times):.3f} s, "
                  f"{args.jobs / s_med:.0f} jobs/s, {1000 * s_med / args.jobs:.2f} ms per job")
            one_worker = None
            for n in args.workers:
                times, submits = [], []
                for _ in range(args.repeat):
                    t, sub = through_queue(args.jobs, n, url, expected)
                    times.append(t)
                    submits.append(sub)
                med = statistics.median(times)
                if n == 1:
                    one_worker = med
                speedup = s_med / med
                print(f"{n} worker(s): {min(times):.3f}/{med:.3f}/{max(times):.3f} s, {args.jobs / med:.0f} jobs/s, "
                      f"speed-up {speedup:.2f} ({speedup / n:.2f} per worker), "
                      f"submission {1000 * statistics.median(submits) / args.jobs:.2f} ms per job")
            if one_worker is not None:
                print(f"queue overhead per job (1 worker minus serial): "
                      f"{1000 * (one_worker - s_med) / args.jobs:.2f} ms")
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
