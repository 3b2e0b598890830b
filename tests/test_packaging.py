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
# Named by its path, or by its bare name found where the loader looks.
@pytest.mark.parametrize("bare", [False, True], ids=["path", "bare"])
def test_a_truncated_library_is_refused_with_its_path_not_opened(tmp_path, which, size, bare):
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
    out = run_with_library_path(tmp_path, program % (original.name if bare else str(copy)))
    if size is None:
        assert out.strip() == "loaded"
    else:
        assert f"{copy}: truncated or damaged" in out
        assert f"within its {size} bytes" in out


def run_with_library_path(folder, code):
    """Runs `code` in a fresh interpreter whose loader searches `folder`
    first (LD_LIBRARY_PATH, read at start); returns its output. The fault
    these tests guard against ends the process with SIGBUS."""
    proc = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        timeout=120,
        env=dict(os.environ, LD_LIBRARY_PATH=str(folder)),
    )
    assert proc.returncode == 0, (proc.returncode, proc.stderr)
    return proc.stdout


# Opens a library as the library's loaders do (ZMRtest_openlibrary); a
# replacement file, when given, takes the checked file's place between its
# check and its load, as another process could. Prints the answer, the
# loader's name for the library, and the test library's files mapped.
OPEN_LIBRARY = """
import ctypes, os
lib = ctypes.CDLL(%r)
path, replacement = %r, %r

@ctypes.CFUNCTYPE(None, ctypes.c_char_p)
def between(checked):
    os.replace(replacement, checked.decode())

text = ctypes.create_string_buffer(4096)
print(lib.ZMRtest_openlibrary(path.encode(), between if replacement else None, text, len(text)))
print(text.value.decode())
maps = open("/proc/self/maps").read()
print(*sorted({line.split(None, 5)[-1] for line in maps.splitlines() if "libzemlortest" in line}), sep="|")
"""

NOT_FOUND = ": not found in the folders the loader searches or in the system's library cache"


@pytest.mark.parametrize(
    "name, truncated, replaced, outcome",
    [
        # By path: the checked descriptor is what the loader maps.
        ("/libzemlortest.so.1", False, False, "loaded"),
        ("/libzemlortest.so.1", True, False, "refused"),
        # A bare name: found where the loader looks (here LD_LIBRARY_PATH)
        # and checked as a path is.
        ("libzemlortest.so.1", False, False, "loaded"),
        ("libzemlortest.so.1", True, False, "refused"),
        ("libzemlortestnone.so.1", False, False, "missing"),
        # Replaced by a truncated file between the check and the load.
        ("/libzemlortest.so.1", False, True, "loaded"),
        ("libzemlortest.so.1", False, True, "loaded"),
    ],
)
def test_a_library_is_loaded_from_the_file_that_was_checked(tmp_path, name, truncated, replaced, outcome):
    data = (LIBS / "libz.so.1").read_bytes()
    copy = tmp_path / "libzemlortest.so.1"
    copy.write_bytes(data[:4096] if truncated else data)
    replacement = None
    if replaced:
        replacement = tmp_path / "replacement"
        replacement.write_bytes(data[:4096])
    path = f"{tmp_path}{name}" if name.startswith("/") else name
    code = OPEN_LIBRARY % (str(LIBS / "libzemlor110.so"), path, replacement and str(replacement))
    rc, text, mapped = run_with_library_path(tmp_path, code).split("\n")[:3]
    if outcome == "loaded":
        assert (rc, text[:14]) == ("0", "/proc/self/fd/"), text
        # The file mapped is the one checked: after a replacement, the
        # removed original.
        assert mapped == (f"{copy} (deleted)" if replaced else str(copy))
    elif outcome == "refused":
        assert rc == "1" and text.startswith(f"{copy}: truncated or damaged"), text
        assert not mapped
    else:
        assert (rc, text) == ("1", name + NOT_FOUND)


@pytest.mark.parametrize("bare", [False, True])
def test_a_truncated_companion_of_scip_is_refused_by_name(tmp_path, bare):
    # libgfortran beside libscip, which needs it, and libquadmath, which
    # both need: each truncated in turn in a copy of the folder.
    original = scip_library()
    companions = sorted(p for p in original.parent.iterdir() if p != original)
    if not companions:
        pytest.skip("the SCIP library has no companions in its folder")
    for truncated in companions:
        folder = tmp_path / truncated.name.split(".")[0]
        folder.mkdir()
        for other in [original, *companions]:
            if other != truncated:
                (folder / other.name).symlink_to(other)
        (folder / truncated.name).write_bytes(truncated.read_bytes()[:4096])
        path = original.name if bare else str(folder / original.name)
        out = run_with_library_path(folder, SCIP_SOLVE % path)
        assert f"{folder / truncated.name}: truncated or damaged" in out, out
        assert f"(needed by {folder}/lib" in out, out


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
