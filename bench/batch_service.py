"""Throughput of batch requests on the local store and on a Redis server.

Solves the same MIPs (knapsacks of 40 binaries and 5 rows, about 0.2 s
each, --size to change) in interleaved rounds: one after the other with
Model.optimize in this process, as batch requests on the local store (its
workers started on demand, at most --workers of them, in a private store
directory, each round starting them anew), and as batch requests through a Redis server served by --workers
zemlor-worker processes started beforehand. A batch round runs from the
first submission until every request reads COMPLETED; its solutions are
checked against the serial ones. Reports min/median/max per case, the
speed-up of each store (the serial median over its median) and the
submission time per job.

With --profile the Redis round also reports the server's commands per job
(from INFO commandstats), which shows the round trips of a worker and of
the polling client.

Needs redis-server (scripts/ci-system-packages.sh) for the Redis store and
zemlorpy installed in the running interpreter's environment.

    python3 bench/batch_service.py [--jobs 40] [--workers 4] [--repeat 5]
        [--stores local,redis] [--size 40x5] [--profile]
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


def build(env, seed, n, rows):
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


def redis_command(port, *args):
    """One command on a fresh connection; the raw reply."""
    cmd = f"*{len(args)}\r\n" + "".join(f"${len(a)}\r\n{a}\r\n" for a in map(str, args))
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(cmd.encode())
        time.sleep(0.05)
        return s.recv(1 << 20).decode(errors="replace")


def command_counts(port):
    """Calls and server microseconds by command."""
    out = {}
    for line in redis_command(port, "INFO", "commandstats").splitlines():
        if line.startswith("cmdstat_"):
            name, rest = line[len("cmdstat_") :].split(":", 1)
            fields = dict(f.split("=") for f in rest.split(","))
            out[name] = (int(fields["calls"]), int(fields["usec"]))
    return out


def serial(jobs, size):
    env = zp.Env(params={"OutputFlag": 0})
    models = [build(env, seed, *size) for seed in range(jobs)]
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


def through_batches(jobs, size, params, expected):
    """Seconds from the first submission until every request completed, and
    the seconds the submissions took."""
    env = zp.Env(params={"OutputFlag": 0, **params})
    models = [build(env, seed, *size) for seed in range(jobs)]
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
        for m in models:
            m.dispose()
        env.dispose()
    return elapsed, submitted


def summary(name, times, base=None, per_job=None, jobs=1):
    med = statistics.median(times)
    line = f"{name:8s} {min(times):7.3f} / {med:7.3f} / {max(times):7.3f} s"
    if base is not None:
        line += f"   speed-up {base / med:5.2f}"
    if per_job:
        line += f"   submission {1000 * statistics.median(per_job) / jobs:.2f} ms per job"
    print(line)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=40)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--stores", default="local,redis")
    ap.add_argument("--size", default="40x5", help="binaries x rows of each knapsack")
    ap.add_argument("--profile", action="store_true")
    ap.add_argument(
        "--threads", type=int, default=None, help="Threads of the batch requests (default: unset)"
    )
    args = ap.parse_args()
    size = tuple(int(v) for v in args.size.split("x"))
    stores = [s for s in args.stores.split(",") if s]
    if not os.access(WORKER, os.X_OK):
        sys.exit("needs zemlor-worker beside the interpreter")
    redis = shutil.which("redis-server")
    if "redis" in stores and redis is None:
        sys.exit("needs redis-server for the Redis store")
    with tempfile.TemporaryDirectory() as d:
        # The local store lives under TMPDIR: a private one keeps this run's
        # store and workers apart from any other user of the machine's.
        os.environ["TMPDIR"] = d
        os.environ["ZEMLOR_BATCH_WORKERS"] = str(args.workers)
        os.environ["ZEMLOR_WORKER"] = WORKER
        # Local workers leave a second after their last job: every local
        # round starts them, as a user's first submission does.
        os.environ["ZEMLOR_WORKER_IDLE"] = "1"
        server = procs = None
        port = free_port()
        url = f"redis://127.0.0.1:{port}"
        try:
            if "redis" in stores:
                server = subprocess.Popen(
                    [
                        redis,
                        "--bind",
                        "127.0.0.1",
                        "--port",
                        str(port),
                        "--dir",
                        d,
                        "--save",
                        "",
                        "--appendonly",
                        "no",
                    ],
                    stdout=subprocess.DEVNULL,
                )
                while not ping(port):
                    time.sleep(0.05)
                # Each worker in a session of its own, as the local store
                # starts its workers and as services run: with the kernel's
                # autogroup scheduling, workers sharing this script's session
                # would share one slice of a busy machine's processors.
                procs = [
                    subprocess.Popen(
                        [WORKER, "--manager", url],
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL,
                        start_new_session=True,
                    )
                    for _ in range(args.workers)
                ]
                time.sleep(0.5)  # the workers connect and wait on the stream
            times = {name: [] for name in ["serial"] + stores}
            submits = {name: [] for name in stores}
            commands = []
            for _ in range(args.repeat):
                t, expected = serial(args.jobs, size)
                times["serial"].append(t)
                for store in stores:
                    params = {"RemoteManager": url} if store == "redis" else {}
                    if args.threads is not None:
                        params["Threads"] = args.threads
                    before = command_counts(port) if store == "redis" and args.profile else None
                    t, sub = through_batches(args.jobs, size, params, expected)
                    if before is not None:
                        after = command_counts(port)
                        commands.append(
                            {k: tuple(a - b for a, b in zip(after[k], before.get(k, (0, 0)))) for k in after}
                        )
                    times[store].append(t)
                    submits[store].append(sub)
            base = statistics.median(times["serial"])
            print(
                f"{args.jobs} jobs of {size[0]}x{size[1]}, {args.workers} workers, {os.cpu_count()} cores, "
                f"{args.repeat} interleaved rounds (min / median / max)"
            )
            print(f"serial: {1000 * base / args.jobs:.0f} ms per job")
            summary("serial", times["serial"])
            for store in stores:
                summary(store, times[store], base, submits[store], args.jobs)
            if commands:
                print("Redis commands per job and the server's time per call (median over rounds):")
                for name in sorted({k for c in commands for k in c} - {"info"}):
                    calls = statistics.median(c.get(name, (0, 0))[0] for c in commands)
                    usec = statistics.median(c.get(name, (0, 0))[1] for c in commands)
                    if calls / args.jobs >= 0.01:
                        print(f"  {name:14s} {calls / args.jobs:7.2f}  {usec / max(calls, 1):7.1f} us")
        finally:
            for p in procs or []:
                p.terminate()
            for p in procs or []:
                p.wait()
            if server is not None:
                server.terminate()
                server.wait()


if __name__ == "__main__":
    main()
