"""The small models and waiting helpers of the batch tests."""

import json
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
