"""How the installed package is laid out and what it loads: the library in
zemlorpy.libs/ with the compression libraries it carries, and the Redis
client library opened only when a batch uses a Redis server, with an error
that names the package to install when it is missing. (scripts/check-wheel.sh
installs a built wheel into a fresh environment and solves there.)"""

import os
import pathlib
import subprocess
import sys

import pytest

import zemlorpy as zp
from zemlorpy import ZMR

MODULE = pathlib.Path(zp.__file__)
LIBS = MODULE.parent / "zemlorpy.libs"
WORKER = os.path.join(os.path.dirname(sys.executable), "zemlor-worker")


BARRIER_SOLVE = """
m = zemlorpy.Model()
x = m.addVar(ub=4)
m.addConstr(2 * x <= 3)
m.setObjective(x, -1)
m.Params.Method = 2
m.Params.Presolve = 0
m.Params.OutputFlag = 0
m.optimize()
"""


def loaded_files(code=""):
    """The shared objects mapped by a fresh interpreter that imports only
    zemlorpy (no site, so nothing else loads the system's zlib first)."""
    out = subprocess.run(
        [
            sys.executable,
            "-I",
            "-S",
            "-c",
            f"import sys; sys.path.insert(0, {str(MODULE.parent)!r}); import zemlorpy\n{code}\n"
            "print(open('/proc/self/maps').read())",
        ],
        capture_output=True,
        text=True,
        timeout=120,
        check=True,
    ).stdout
    return {line.split()[-1] for line in out.splitlines() if ".so" in line}


def test_the_library_lives_in_the_package_folder_and_carries_its_compression_libraries_and_highs():
    assert (LIBS / "libzemlor110.so").is_file()
    # Nothing of ours lies loose beside other projects' files.
    assert not (MODULE.parent / "libzemlor110.so").exists()
    # HiGHS's extras library (HiPO's kernels) is opened by HiGHS at the
    # first interior-point solve, from HiGHS's own folder.
    files = loaded_files(BARRIER_SOLVE)
    ours = {pathlib.Path(f).name: pathlib.Path(f).parent for f in files}
    for name in ("libzemlor110.so", "libz.so.1", "libbz2.so.1.0", "libhighs.so.1", "libhighs_extras.so"):
        assert ours.get(name) == LIBS, (name, sorted(files))
    # The Redis client is not a load-time dependency.
    assert not any("hiredis" in f for f in files)


REDIS_START = """
import os
os.environ["ZEMLOR_HIREDIS_LIB"] = %r
import zemlorpy as zp
e = zp.Env(empty=True)
e.setParam("OutputFlag", 0)
e.setParam("RemoteManager", "redis://127.0.0.1:1")
try:
    e.start()
    print("loaded")
except zp.ZemlorError as failure:
    print(failure.errno)
    print(failure.message)
"""


@pytest.mark.parametrize(
    "library, text",
    [
        ("/nonexistent/libhiredis.so.0.14", "install the Debian package libhiredis0.14"),
        # A library that is not the Redis client: refused by name, not called.
        ("libz.so.1", "lacks redisConnectWithTimeout"),
    ],
)
def test_a_missing_redis_client_library_is_a_clear_error(run_python, library, text):
    # The library is opened once per process: each case runs in its own.
    rc, out, err = run_python(REDIS_START % library)
    assert rc == 0, err
    errno, message = out.split("\n", 1)
    assert int(errno) == ZMR.ERROR_NETWORK
    assert text in message


def scip_library():
    found = sorted((MODULE.parent / "pyscipopt.libs").glob("libscip*.so*"))
    if not found:
        pytest.skip("pyscipopt's SCIP library is not installed beside zemlorpy")
    return found[0]


SCIP_SOLVE = """
import os
os.environ["ZEMLOR_SCIP_LIB"] = %r
import zemlorpy as zp
m = zp.Model()
m.Params.OutputFlag = 0
x = m.addVar(ub=5.0)
m.addConstr(x * x <= 4)
m.setObjective(x, zp.ZMR.MAXIMIZE)
try:
    m.optimize()
    print("loaded")
except zp.ZemlorError as failure:
    print(failure.message)
"""


@pytest.mark.parametrize("size", [4096, 65536, None])
@pytest.mark.parametrize("which", ["redis", "scip"])
def test_a_truncated_library_is_refused_with_its_path_not_opened(run_python, tmp_path, which, size):
    if which == "redis":
        original, program = pathlib.Path("/usr/lib/x86_64-linux-gnu/libhiredis.so.0.14"), REDIS_START
        if not original.is_file():
            pytest.skip("libhiredis.so.0.14 is not installed")
    else:
        original, program = scip_library(), SCIP_SOLVE
        # Its companions (found beside it through its run path) come along.
        for other in original.parent.iterdir():
            if other != original:
                (tmp_path / other.name).symlink_to(other)
    copy = tmp_path / original.name
    data = original.read_bytes()
    copy.write_bytes(data if size is None else data[:size])
    # In a process of its own: the fault this guards against ends the process.
    rc, out, err = run_python(program % str(copy))
    assert rc == 0, err
    if size is None:
        assert out.strip() == "loaded"
    else:
        assert f"{copy}: truncated or damaged" in out
        assert f"within its {size} bytes" in out


@pytest.mark.skipif(
    not os.access(WORKER, os.X_OK), reason="zemlor-worker is not installed beside the interpreter"
)
def test_the_worker_runs_from_the_environment_and_names_the_missing_redis_client():
    env = dict(os.environ, ZEMLOR_HIREDIS_LIB="/nonexistent/libhiredis.so.0.14")
    proc = subprocess.run(
        [WORKER, "--manager", "redis://127.0.0.1:1"], capture_output=True, text=True, timeout=60, env=env
    )
    assert proc.returncode != 0
    assert "libhiredis0.14" in proc.stderr, proc.stderr


def test_every_solve_log_names_the_highs_it_runs_and_barrier_runs_hipo(tmp_path):
    # HiGHS writes its own header once per process only: each solve's log
    # names the version right after the library's first line, the first
    # solve of a process and a later one alike. The interior-point method
    # is HiGHS's HiPO solver, which needs the extras library found.
    zp.Model().optimize()
    m = zp.Model()
    x = m.addVar(ub=4)
    m.addConstr(2 * x <= 3)
    m.setObjective(x, ZMR.MAXIMIZE)
    m.Params.LogToConsole = 0
    m.Params.LogFile = str(tmp_path / "solve.log")
    m.Params.Method = 2
    m.Params.Presolve = 0
    m.optimize()
    lines = (tmp_path / "solve.log").read_text().splitlines()
    assert lines[0].startswith("Optimize a model with 1 rows"), lines[:3]
    assert lines[1] == "Running HiGHS 1.16.1", lines[:3]
    assert "Running HiPO" in lines, lines
    assert m.ObjVal == pytest.approx(1.5)
