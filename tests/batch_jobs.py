"""The small models and waiting helpers of the batch tests."""

import json
import os
import subprocess
import sys
import textwrap
import time

import zemlorpy as zp
from zemlorpy import ZMR


def small_mip(env, k=0, update=True):
    """max x + 2y + k*z over a knapsack row; x carries a tag."""
    m = zp.Model("b", env=env)
    x = m.addVar(vtype=ZMR.INTEGER, ub=4, name="x")
    y = m.addVar(vtype=ZMR.INTEGER, ub=4, name="y")
    z = m.addVar(vtype=ZMR.BINARY, name="z")
    if update:
        m.update()
    x.VTag = "x-tag"
    m.addConstr(2 * x + 3 * y + (k % 5 + 1) * z <= 7 + k % 3, name="c")
    m.setObjective(x + 2 * y + k * z, ZMR.MAXIMIZE)
    return m


def wait_done(batch, timeout=60.0):
    deadline = time.monotonic() + timeout
    batch.update()
    while batch.BatchStatus == ZMR.BATCH_SUBMITTED and time.monotonic() < deadline:
        time.sleep(0.02)
        batch.update()
    return batch.BatchStatus


def objective(batch):
    return json.loads(batch.getJSONSolution())["SolutionInfo"]["ObjVal"]


SUBMITTER = """
import sys, zemlorpy as zp
sys.path.insert(0, {tests!r})
from batch_jobs import small_mip
e = zp.Env(empty=True); e.setParam("OutputFlag", 0)
for name, value in {params!r}.items():
    e.setParam(name, value)
e.start()
for k in range({first}, {first} + 25):
    m = small_mip(e, k)
    print(k, m.optimizeBatch(), flush=True)
    m.dispose()
"""


def submit_from_two_processes(**params):
    """Submits small_mip(k) for k in 0..49 from two processes at once (25
    each, environment parameters as given); returns {k: batch identifier}."""
    tests = os.path.dirname(os.path.abspath(__file__))
    procs = [
        subprocess.Popen(
            [
                sys.executable,
                "-c",
                textwrap.dedent(SUBMITTER.format(tests=tests, params=params, first=first)),
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        for first in (0, 25)
    ]
    jobs = {}
    for p in procs:
        out, err = p.communicate(timeout=120)
        assert p.returncode == 0, err
        jobs.update((int(k), bid) for k, bid in (line.split() for line in out.splitlines()))
    assert sorted(jobs) == list(range(50)) and len(set(jobs.values())) == 50
    return jobs
