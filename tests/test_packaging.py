"""How the installed package is laid out and what it loads: the library in
zemlorpy.libs/ with the compression libraries it carries, and the Redis
client library opened only when a batch uses a Redis server, with an error
that names the package to install when it is missing. (scripts/check-wheel.sh
installs a built wheel into a fresh environment and solves there.)"""

import hashlib
import http.server
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time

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
# check and its load, as another process could: renamed over it, or copied
# over it in place (the same file cut short and written again, as cp does).
# Prints the answer, the loader's name for the library, and the test
# library's files mapped (none listed where /proc is missing).
OPEN_LIBRARY = """
import ctypes, os
lib = ctypes.CDLL(%r)
path, replacement, how = %r, %r, %r

@ctypes.CFUNCTYPE(None, ctypes.c_char_p)
def between(checked):
    if how == "renamed":
        os.replace(replacement, checked.decode())
    else:
        with open(replacement, "rb") as source, open(checked.decode(), "wb") as target:
            target.write(source.read())

text = ctypes.create_string_buffer(4096)
print(lib.ZMRtest_openlibrary(path.encode(), between if replacement else None, text, len(text)))
print(text.value.decode())
maps = open("/proc/self/maps").read() if os.path.exists("/proc/self/maps") else ""
print(*sorted({line.split(None, 5)[-1] for line in maps.splitlines() if "libzemlortest" in line}), sep="|")
"""

NOT_FOUND = ": not found in the folders the loader searches or in the system's library cache"


@pytest.mark.parametrize(
    "name, truncated, replaced, outcome",
    [
        # By path: the checked copy is what the loader maps.
        ("/libzemlortest.so.1", False, None, "loaded"),
        ("/libzemlortest.so.1", True, None, "refused"),
        # A bare name: found where the loader looks (here LD_LIBRARY_PATH)
        # and checked as a path is.
        ("libzemlortest.so.1", False, None, "loaded"),
        ("libzemlortest.so.1", True, None, "refused"),
        ("libzemlortestnone.so.1", False, None, "missing"),
        # Replaced by a truncated file between the check and the load.
        ("/libzemlortest.so.1", False, "renamed", "loaded"),
        ("libzemlortest.so.1", False, "renamed", "loaded"),
        ("/libzemlortest.so.1", False, "in place", "loaded"),
        ("libzemlortest.so.1", False, "in place", "loaded"),
    ],
)
def test_a_library_is_loaded_from_the_file_that_was_checked(tmp_path, name, truncated, replaced, outcome):
    # Copied over in place, the file checked was the file mapped, and the
    # loader's reads past its new end ended the process (SIGBUS).
    data = (LIBS / "libz.so.1").read_bytes()
    copy = tmp_path / "libzemlortest.so.1"
    copy.write_bytes(data[:4096] if truncated else data)
    replacement = None
    if replaced:
        replacement = tmp_path / "replacement"
        replacement.write_bytes(data[:4096])
    path = f"{tmp_path}{name}" if name.startswith("/") else name
    code = OPEN_LIBRARY % (str(LIBS / "libzemlor110.so"), path, replacement and str(replacement), replaced)
    rc, text, mapped = run_with_library_path(tmp_path, code).split("\n")[:3]
    if outcome == "loaded":
        assert (rc, text[:14]) == ("0", "/proc/self/fd/"), text
        # What is mapped is a private copy of the bytes checked, whatever
        # became of the file since.
        assert mapped == "/memfd:libzemlortest.so.1 (deleted)"
    elif outcome == "refused":
        assert rc == "1" and text.startswith(f"{copy}: truncated or damaged"), text
        assert not mapped
    else:
        assert (rc, text) == ("1", name + NOT_FOUND)


def run_without_proc(tmp_path, code):
    """Runs `code` in a fresh interpreter that sees no /proc (a mount
    namespace of its own, root's), with TMPDIR=tmp_path; its output."""
    if os.geteuid() != 0:
        pytest.skip("hiding /proc needs a mount namespace of root's")
    if any(name in os.environ.get("LD_PRELOAD", "") for name in ("asan", "tsan")):
        pytest.skip("a sanitizer's runtime cannot start without /proc")
    hide_proc = "mount -t tmpfs none /proc && exec " + " ".join(
        map(shlex.quote, [sys.executable, "-c", code])
    )
    try:
        proc = subprocess.run(
            ["unshare", "--mount", "sh", "-c", hide_proc],
            capture_output=True,
            text=True,
            timeout=120,
            env=dict(os.environ, TMPDIR=str(tmp_path)),
        )
    except FileNotFoundError:
        pytest.skip("unshare is not installed")
    if proc.returncode != 0 and ("unshare" in proc.stderr or "mount" in proc.stderr):
        pytest.skip(f"/proc cannot be hidden here: {proc.stderr.strip()}")
    assert proc.returncode == 0, (proc.returncode, proc.stderr)
    return proc.stdout


@pytest.mark.parametrize("replaced", [None, "renamed", "in place"])
def test_without_proc_a_library_is_loaded_from_a_private_copy_of_the_bytes_checked(tmp_path, replaced):
    # Without /proc the checked path was loaded as it stood: a file
    # replaced after the check was the one mapped.
    data = (LIBS / "libz.so.1").read_bytes()
    copy = tmp_path / "libzemlortest.so.1"
    copy.write_bytes(data)
    replacement = None
    if replaced:
        replacement = tmp_path / "replacement"
        replacement.write_bytes(data[:4096])
    code = OPEN_LIBRARY % (
        str(LIBS / "libzemlor110.so"),
        str(copy),
        replacement and str(replacement),
        replaced,
    )
    rc, text = run_without_proc(tmp_path, code).split("\n")[:2]
    folder = pathlib.Path(text).parent
    assert (rc, folder.parent, text[len(str(folder)) :]) == ("0", tmp_path, "/libzemlortest.so.1"), text
    # The copy and its folder are gone once loaded.
    assert not folder.exists()


def test_without_proc_copies_left_by_killed_processes_are_removed_and_live_ones_kept(tmp_path):
    # A process killed between its copy and its load left the copy (as
    # large as the library) in TMPDIR for good.
    import fcntl

    data = (LIBS / "libz.so.1").read_bytes()
    (tmp_path / "libzemlortest.so.1").write_bytes(data)
    for name in ("zemlor-lib-stale1", "zemlor-lib-live22", "zemlor-lib-young3", "zemlor-lib-empty4", "other"):
        (tmp_path / name).mkdir(mode=0o700)
    for name in ("zemlor-lib-stale1", "zemlor-lib-live22", "other"):
        (tmp_path / name / "libscip.so").write_bytes(data)
    os.utime(tmp_path / "zemlor-lib-empty4", (time.time() - 120,) * 2)
    # A copy whose process is still on its way to load it holds its lock.
    with open(tmp_path / "zemlor-lib-live22/libscip.so", "rb") as live:
        fcntl.flock(live, fcntl.LOCK_SH)
        code = OPEN_LIBRARY % (
            str(LIBS / "libzemlor110.so"),
            str(tmp_path / "libzemlortest.so.1"),
            None,
            None,
        )
        rc = run_without_proc(tmp_path, code).split("\n")[0]
    assert rc == "0"
    left = sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*"))
    assert left == [
        "libzemlortest.so.1",
        "other",
        "other/libscip.so",
        "zemlor-lib-live22",
        "zemlor-lib-live22/libscip.so",
        "zemlor-lib-young3",
    ]


def test_a_library_larger_than_the_copy_cap_is_refused_not_copied(tmp_path):
    # It was copied whole into memory and kept, however large.
    size = 300 << 20
    big = tmp_path / "libzemlortest.so.1"
    big.write_bytes((LIBS / "libz.so.1").read_bytes())
    os.truncate(big, size)
    code = OPEN_LIBRARY % (str(LIBS / "libzemlor110.so"), str(big), None, None)
    rc, text = run_with_library_path(tmp_path, code).split("\n")[:2]
    assert (rc, text) == (
        "1",
        f"{big}: is {size} bytes, more than the 268435456 bytes (256 MiB) a library is copied up to for "
        "loading: not loaded",
    )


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


# ---- the HiGHS build script and its cache ----

SCRIPTS = pathlib.Path(__file__).resolve().parents[1] / "scripts"
UNREACHABLE_INDEX = "http://127.0.0.1:1/simple"
SDIST = "highspy-1.16.1.tar.gz"
SDIST_SHA256 = "09d0f85d61ca8b1caa0b7bcaa02e75a51d11aaa5ff789b9d19637a99db6c56d4"
OTHER_USER = 65534  # nobody


def build_highs(root, **env):
    """Runs scripts/build-highs.sh on the cache folder root with no index
    reachable, so that a run which gets as far as fetching fails there
    instead of building."""
    env = {
        **{
            k: v
            for k, v in os.environ.items()
            if not k.startswith(("PIP_", "UV_", "ZEMLOR_HIGHS_", "HIGHS_"))
        },
        "ZEMLOR_HIGHS_CACHE": str(root),
        "ZEMLOR_HIGHS_INDEX_URL": UNREACHABLE_INDEX,
        **env,
    }
    return subprocess.run(
        ["bash", str(SCRIPTS / "build-highs.sh")], capture_output=True, text=True, timeout=120, env=env
    )


def cache_root(tmp_path):
    root = tmp_path / "cache"
    root.mkdir(mode=0o755)
    return root


@pytest.fixture(scope="module")
def prefix_name(tmp_path_factory):
    """The name of the build folder the script looks for (it carries a
    digest of the compilers), read from what it says when it is missing."""
    proc = build_highs(cache_root(tmp_path_factory.mktemp("probe")))
    found = re.search(r"no HiGHS 1\.16\.1 build in \S*/(highs-1\.16\.1-[0-9a-f]{12}):", proc.stderr)
    assert proc.returncode == 1 and found, proc.stderr
    return found.group(1)


def plant_build(root, prefix_name):
    """A finished build as the script records one: a few files and the
    SHA-256 of each in its .complete."""
    prefix = root / prefix_name
    files = {
        "lib/libhighs.so.1.16.1": b"\x7fELF not really",
        "include/highs/interfaces/highs_c_api.h": b"/* C API */\n",
    }
    for name, data in files.items():
        (prefix / name).parent.mkdir(parents=True, exist_ok=True)
        (prefix / name).write_bytes(data)
    (prefix / "lib/libhighs.so").symlink_to("libhighs.so.1.16.1")
    listed = sorted([*files, "lib/libhighs.so"])
    lines = [f"{hashlib.sha256((prefix / n).read_bytes()).hexdigest()}  {n}\n" for n in listed]
    (prefix / ".complete").write_text("# HiGHS 1.16.1 built 2026-01-01T00:00:00Z\n" + "".join(lines))
    return prefix


def needs_root():
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")


def legacy_mark(prefix):
    (prefix / ".complete").write_text("2026-01-01T00:00:00Z\n")


def changed_library(prefix):
    (prefix / "lib/libhighs.so.1.16.1").write_bytes(b"\x7fELF another")


def relinked_library(prefix, tmp_path):
    (tmp_path / "elsewhere.so").write_bytes(b"\x7fELF elsewhere")
    (prefix / "lib/libhighs.so").unlink()
    (prefix / "lib/libhighs.so").symlink_to(tmp_path / "elsewhere.so")


def unrecorded_header(prefix):
    # A header found before the standard ones would change what compiles.
    (prefix / "include/highs/vector").write_text("#error planted\n")


def library_of_another_user(prefix):
    needs_root()
    os.chown(prefix / "lib/libhighs.so.1.16.1", OTHER_USER, OTHER_USER)


def library_writable_by_others(prefix):
    os.chmod(prefix / "lib/libhighs.so.1.16.1", 0o666)


def test_a_finished_build_matching_its_record_is_used_as_it_is(tmp_path, prefix_name):
    root = cache_root(tmp_path)
    prefix = plant_build(root, prefix_name)
    proc = build_highs(root)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == f"{prefix}\n"


@pytest.mark.parametrize(
    "spoil, said",
    [
        (legacy_mark, "its .complete records no file hashes"),
        # The link leads to the changed file: both differ.
        (changed_library, "these differ from their recorded SHA-256: lib/libhighs.so lib/libhighs.so.1.16.1"),
        (relinked_library, "these differ from their recorded SHA-256: lib/libhighs.so"),
        (unrecorded_header, "its files are not those its .complete records: unrecorded include/highs/vector"),
    ],
)
def test_a_build_that_does_not_match_its_record_is_not_used_but_built_again(
    tmp_path, prefix_name, spoil, said
):
    root = cache_root(tmp_path)
    prefix = plant_build(root, prefix_name)
    spoil(*[prefix, tmp_path][: spoil.__code__.co_argcount])
    proc = build_highs(root)
    assert proc.stdout == ""
    assert proc.stderr.count(f"highs: {prefix} is not used: {said}\n") == 1, proc.stderr
    # On to building it anew, which needs the source release.
    assert "could not fetch highspy-1.16.1.tar.gz" in proc.stderr and proc.returncode == 1


@pytest.mark.parametrize(
    "spoil, said",
    [
        (library_of_another_user, "lib/libhighs.so.1.16.1 belongs to another user or is writable by others"),
        (
            library_writable_by_others,
            "lib/libhighs.so.1.16.1 belongs to another user or is writable by others",
        ),
    ],
)
def test_a_build_holding_files_others_can_write_is_refused(tmp_path, prefix_name, spoil, said):
    root = cache_root(tmp_path)
    prefix = plant_build(root, prefix_name)
    spoil(prefix)
    proc = build_highs(root)
    assert (proc.returncode, proc.stdout) == (1, "")
    assert f"highs: error: {prefix}/{said}: the HiGHS build in {prefix} is not used" in proc.stderr


@pytest.mark.parametrize("mode, owner", [(0o777, None), (0o1777, None), (0o775, None), (0o755, OTHER_USER)])
def test_a_cache_folder_others_can_write_is_refused_with_what_to_do(tmp_path, prefix_name, mode, owner):
    root = cache_root(tmp_path)
    plant_build(root, prefix_name)
    if owner is not None:
        needs_root()
        os.chown(root, owner, owner)
    os.chmod(root, mode)
    proc = build_highs(root)
    assert (proc.returncode, proc.stdout) == (1, "")
    if owner is None:
        assert f"the HiGHS cache {root} is writable by other users (mode {mode:o})" in proc.stderr
        assert f"chmod go-w {root}" in proc.stderr
    else:
        assert f"the HiGHS cache {root} belongs to nobody" in proc.stderr
    assert "ZEMLOR_HIGHS_CACHE to a folder of your own" in proc.stderr
    assert not (root / "highs.lock").exists()


def test_a_lock_planted_as_a_link_is_not_followed(tmp_path):
    root = cache_root(tmp_path)
    victim = tmp_path / "precious"
    victim.write_text("kept\n")
    (root / "highs.lock").symlink_to(victim)
    proc = build_highs(root)
    assert (proc.returncode, proc.stdout) == (1, "")
    assert f"{root}/highs.lock is a symbolic link: it is not opened" in proc.stderr
    assert victim.read_text() == "kept\n"


def test_work_folders_of_set_ups_that_ended_midway_are_removed_under_the_lock(tmp_path):
    root = cache_root(tmp_path)
    ended = subprocess.Popen(["true"])
    ended.wait()
    stale = [f"build.{ended.pid}.a1B2c3", f"fetch.{ended.pid}.d4E5f6", "build.Xy7Zw9"]
    live = f"build.{os.getpid()}.g7H8i9"
    for name in [*stale, live]:
        (root / name / "build").mkdir(parents=True)
        (root / name / "build" / "big.o").write_bytes(b"\0" * 4096)
    proc = build_highs(root)
    assert proc.returncode == 1, proc.stderr
    left = sorted(p.name for p in root.iterdir() if p.name.startswith(("build.", "fetch.")))
    assert left == [live], proc.stderr
    for name in stale:
        assert f"removing {root}/{name}, left by a set-up that ended midway" in proc.stderr


@pytest.mark.parametrize(
    "given, said",
    [
        (None, f"could not fetch {SDIST} (SHA-256 {SDIST_SHA256}) from {UNREACHABLE_INDEX}/highspy/: "),
        ("missing", "ZEMLOR_HIGHS_SDIST={given}: no such file"),
        ("wrong", "{given} is not the HiGHS 1.16.1 source release: its SHA-256 is "),
    ],
)
def test_a_source_release_that_cannot_be_had_says_from_where_and_how_to_provide_it(tmp_path, given, said):
    root = cache_root(tmp_path)
    env = {}
    if given is not None:
        path = tmp_path / SDIST
        if given == "wrong":
            path.write_bytes(b"not the release")
        env["ZEMLOR_HIGHS_SDIST"] = str(path)
        said = said.format(given=path)
    proc = build_highs(root, **env)
    assert (proc.returncode, proc.stdout) == (1, "")
    assert said in proc.stderr
    if given != "missing":
        for way in (f"ZEMLOR_HIGHS_SDIST=/path/to/{SDIST}", "PIP_INDEX_URL=", "HIGHS_ROOT="):
            assert way in proc.stderr
    # Nothing half-made is left for a later set-up to take.
    assert sorted(p.name for p in root.iterdir()) == ["highs.lock"]


class SimpleIndex(http.server.BaseHTTPRequestHandler):
    """A package index's simple API on the loopback: the project page as
    JSON or as HTML (as the server's `form` says), and the file."""

    form = "json"
    payload = b""

    def do_GET(self):
        if self.path == "/simple/highspy/":
            if self.form == "json":
                files = [{"filename": SDIST, "url": f"/files/{SDIST}"}]
                body, kind = json.dumps({"files": files}).encode(), "application/vnd.pypi.simple.v1+json"
            else:
                body, kind = (
                    f'<html><body><a href="../../files/{SDIST}#sha256=0">{SDIST}</a>'.encode(),
                    "text/html",
                )
        elif self.path == f"/files/{SDIST}":
            body, kind = self.payload, "application/octet-stream"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def simple_index():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SimpleIndex)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def file_index(tmp_path, payload):
    (tmp_path / "index/simple/highspy").mkdir(parents=True)
    (tmp_path / "index/files").mkdir()
    (tmp_path / "index/files" / SDIST).write_bytes(payload)
    (tmp_path / "index/simple/highspy/index.html").write_text(f'<a href="../../files/{SDIST}">{SDIST}</a>')
    return (tmp_path / "index/simple").as_uri()


@pytest.mark.parametrize("variable", ["ZEMLOR_HIGHS_INDEX_URL", "PIP_INDEX_URL", "UV_DEFAULT_INDEX"])
@pytest.mark.parametrize("form", ["json", "html", "file"])
@pytest.mark.parametrize("pinned", [True, False])
def test_the_source_release_is_fetched_without_pip_and_kept_only_with_its_pinned_hash(
    tmp_path, simple_index, form, variable, pinned
):
    payload = b"a source release" * 1000
    digest = hashlib.sha256(payload if pinned else b"another").hexdigest()
    if form == "file":
        url = file_index(tmp_path, payload)
    else:
        SimpleIndex.form, SimpleIndex.payload = form, payload
        url = f"http://127.0.0.1:{simple_index.server_port}/simple"
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "UV_", "ZEMLOR_HIGHS_"))}
    dest = tmp_path / "out" / SDIST
    dest.parent.mkdir()
    # The interpreter alone (-I: no site-packages, so no pip), as in an
    # isolated build environment.
    proc = subprocess.run(
        [
            sys.executable,
            "-I",
            str(SCRIPTS / "fetch_sdist.py"),
            "highspy",
            SDIST,
            digest,
            str(len(payload)),
            str(dest),
        ],
        capture_output=True,
        text=True,
        timeout=60,
        env={**env, variable: url},
    )
    if pinned:
        assert proc.returncode == 0, proc.stderr
        assert dest.read_bytes() == payload
    else:
        assert proc.returncode == 1
        assert (
            f"the file's SHA-256 is {hashlib.sha256(payload).hexdigest()}, not the pinned {digest}"
            in proc.stderr
        )
        assert list(dest.parent.iterdir()) == []


@pytest.mark.parametrize("extras", [True, False])
def test_a_barrier_without_hipo_says_it_runs_ipx_instead(tmp_path, extras):
    # A build whose extras library (or the OpenBLAS it needs) does not load:
    # HiGHS runs IPX where HiPO was asked for; the log says so in one line.
    shutil.copy2(MODULE, tmp_path / MODULE.name)
    shutil.copytree(LIBS, tmp_path / LIBS.name, symlinks=True)
    if not extras:
        (tmp_path / LIBS.name / "libhighs_extras.so").unlink()
    # A search path that names the installed package's folder (as the
    # sanitizer run sets it, for HiGHS's opening by bare name to work under a
    # preloaded runtime) names the copy instead: else the installed extras
    # would be found where the copy has none.
    paths = os.environ.get("LD_LIBRARY_PATH", "").split(os.pathsep)
    copied = [
        str(tmp_path / LIBS.name) if p and os.path.realpath(p) == os.path.realpath(LIBS) else p for p in paths
    ]
    env = (
        {**os.environ, "LD_LIBRARY_PATH": os.pathsep.join(copied)}
        if "LD_LIBRARY_PATH" in os.environ
        else None
    )
    proc = subprocess.run(
        [
            sys.executable,
            "-I",
            "-S",
            "-c",
            f"import sys; sys.path.insert(0, {str(tmp_path)!r}); import zemlorpy\n"
            + BARRIER_SOLVE.replace("OutputFlag = 0", "OutputFlag = 1")
            + "assert abs(m.ObjVal - 1.5) < 1e-6, m.ObjVal",
        ],
        capture_output=True,
        text=True,
        timeout=120,
        env=env,
    )
    assert proc.returncode == 0, proc.stderr
    said = [line for line in proc.stdout.splitlines() if "IPX instead" in line]
    if extras:
        assert not said and "Running HiPO" in proc.stdout, proc.stdout
    else:
        assert said == [
            "Barrier: HiPO is not available (libhighs_extras.so or the OpenBLAS it needs did not load): "
            "running IPX instead"
        ], proc.stdout
        assert "Running HiPO" not in proc.stdout


HIGHS_ROOT_PROJECT = """cmake_minimum_required(VERSION 3.24)
project(probe LANGUAGES NONE)
include({highs_cmake})
"""


@pytest.mark.parametrize("how", ["define", "environment"])
@pytest.mark.parametrize("version", ["1.16.1", "1.15.0", None])
def test_a_highs_named_by_highs_root_is_used_only_at_the_pinned_version(tmp_path, how, version):
    cmake = shutil.which("cmake", path=os.path.dirname(sys.executable)) or shutil.which("cmake")
    if cmake is None:
        pytest.skip("no CMake")
    root = tmp_path / "highs"
    for name in ("lib/libhighs.so", "lib/libhighs_extras.so", "include/highs/interfaces/highs_c_api.h"):
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(b"")
    if version is not None:
        major, minor, patch = version.split(".")
        (root / "include/highs/HConfig.h").write_text(
            f"#define HIGHS_VERSION_MAJOR {major}\n#define HIGHS_VERSION_MINOR {minor}\n"
            f"#define HIGHS_VERSION_PATCH {patch}\n"
        )
    (tmp_path / "CMakeLists.txt").write_text(
        HIGHS_ROOT_PROJECT.format(highs_cmake=SCRIPTS.parent / "cmake" / "highs.cmake")
    )
    env = dict(os.environ, HIGHS_ROOT=str(root)) if how == "environment" else dict(os.environ)
    define = [f"-DHIGHS_ROOT={root}"] if how == "define" else []
    proc = subprocess.run(
        [cmake, "-S", str(tmp_path), "-B", str(tmp_path / "build"), *define],
        capture_output=True,
        text=True,
        timeout=120,
        env=env,
    )
    # CMake wraps its messages: compared word by word.
    out = " ".join((proc.stdout + proc.stderr).split())
    if version == "1.16.1":
        assert proc.returncode == 0, out
        assert f"HiGHS 1.16.1 from {root}" in out
        # Without the set-up's patches to HiGHS, the build says what the
        # library then does without.
        assert f"HiGHS from {root} lacks scripts/highs-scheduler.patch" in out
        assert f"HiGHS from {root} lacks scripts/highs-extras.patch" in out
        assert f"HiGHS from {root} lacks scripts/highs-run-assess.patch" in out
    elif version is None:
        assert proc.returncode != 0
        assert f"HIGHS_ROOT={root} is not a HiGHS install prefix: no include/highs/HConfig.h" in out
    else:
        assert proc.returncode != 0
        assert f"HIGHS_ROOT={root} holds HiGHS {version}, not 1.16.1" in out
    # Named, it is used as it is: nothing is built.
    assert "highs: " not in out
