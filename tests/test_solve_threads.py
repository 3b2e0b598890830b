"""Threads on HiGHS: 0 lets its MIP search run in parallel on the cores it
finds, a value set caps it, and each thread that solves keeps its own
count, whatever another thread solves with at the same time."""

import os
import re
import threading
import time

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

from test_solve_log import knapsack

WORKERS = re.compile(r"using up to (\d+) workers")


def workers_of(log_path):
    found = WORKERS.findall(log_path.read_text())
    assert found, log_path.read_text()
    return int(found[-1])


def solve(tmp_path, name, threads, time_limit=0.5):
    env = zp.Env(empty=True)
    env.setParam("OutputFlag", 1)
    env.setParam("LogToConsole", 0)
    env.setParam("LogFile", str(tmp_path / f"{name}.log"))
    env.start()
    with zp.Model(env=env) as m:
        # A knapsack whose tree search outlasts a short time limit.
        knapsack(m, 120, 10, 1)
        if threads is not None:
            m.Params.Threads = threads
        m.Params.TimeLimit = time_limit
        m.optimize()
        assert m.Status in (ZMR.OPTIMAL, ZMR.TIME_LIMIT)
    env.dispose()
    return workers_of(tmp_path / f"{name}.log")


def cores():
    return len(os.sched_getaffinity(0))


def test_default_threads_search_on_the_cores_found_and_a_set_value_caps_it(highs_only, tmp_path):
    # One thread, in turn: each new value restarts the thread's scheduler.
    if cores() < 2:
        pytest.skip("one core: nothing to search in parallel")
    assert solve(tmp_path, "default", None) > 1
    assert solve(tmp_path, "three", 3) == 3
    assert solve(tmp_path, "one", 1) == 1
    assert solve(tmp_path, "zero", 0) > 1


def test_each_thread_solves_with_its_own_thread_count(highs_only, tmp_path):
    # A solve on another thread, started while a first one runs with 3
    # workers, still gets the 2 it asked for.
    got = {}

    def first():
        got["first"] = solve(tmp_path, "first", 3, time_limit=3)

    t = threading.Thread(target=first)
    t.start()
    log = tmp_path / "first.log"
    deadline = time.monotonic() + 30
    while not (log.exists() and "workers" in log.read_text()) and time.monotonic() < deadline:
        time.sleep(0.01)
    got["second"] = solve(tmp_path, "second", 2)
    t.join()
    assert got == {"first": 3, "second": 2}
