"""Interoperability of the model files: what we write is solved to the same
objective by independent programs (HiGHS's command-line program, glpsol,
cbc), and what they write is read by us and solved to the same objective.
Programs that are not installed are skipped."""

import ctypes
import os
import re
import shutil
import subprocess

import pytest

from conftest import dbls, ints
from files_support import bind, read_model
from highs_support import run_highs

DATA = os.path.join(os.path.dirname(os.path.dirname(__file__)), "data")

# File, optimum, and what the model needs from a reader.
MODELS = [
    ("wyndor.lp", 36.0, {"max"}),
    ("wyndor_fixed.mps", -36.0, set()),
    ("knapsack.mps", -23.0, {"mip"}),
    ("transport.lp", 150.0, set()),
    ("ranges.mps", 9.5, {"constant"}),
    ("qp.lp", -4.5, {"qp"}),
]

# What each program cannot read: glpsol has no QP, no objective constant in
# LP files, its own sign for the MPS objective constant and no OBJSENSE;
# the cbc command line ignores OBJSENSE, QUADOBJ and LP objective constants
# and has no QP in LP files.
LIMITS = {
    "highs": {"lp": set(), "mps": set()},
    "glpsol": {"lp": {"qp", "constant"}, "mps": {"qp", "constant", "max"}},
    "cbc": {"lp": {"qp", "constant"}, "mps": {"max", "qp"}},
}


def run(args, lib_dir=None, cwd=None):
    env = dict(os.environ)
    if lib_dir:
        env["LD_LIBRARY_PATH"] = lib_dir + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    done = subprocess.run(args, capture_output=True, text=True, timeout=120, env=env, cwd=cwd)
    return done.returncode, done.stdout + done.stderr


def solve_with(tool, path, tmp_path):
    """The objective value the program reports, or None."""
    fmt = "mps" if ".mps" in str(path) else "lp"
    if tool == "highs":
        _, out = run_highs(path, cwd=tmp_path)
        m = re.search(r"Objective value\s*:\s*(\S+)", out)
        return float(m.group(1)) if m else None
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} not installed")
    if tool == "glpsol":
        report = tmp_path / "glpsol.out"
        run(["glpsol", "--lp" if fmt == "lp" else "--freemps", str(path), "-o", str(report)])
        if not report.exists():
            return None
        m = re.search(r"Objective:\s+\S+ = (\S+)", report.read_text())
        return float(m.group(1)) if m else None
    _, out = run(["cbc", str(path), "solve", "quit"], cwd=tmp_path)
    if "errors on input" in out and "read with 0 errors" not in out:
        return None
    m = re.search(r"Objective value:\s+(\S+)", out) or re.search(r"Optimal - objective value (\S+)", out)
    return float(m.group(1)) if m else None


@pytest.fixture(scope="module")
def flib(lib):
    return bind(lib)


@pytest.fixture
def quiet_env(flib, env):
    flib.ZMRsetintparam(env, b"OutputFlag", 0)
    return env


def our_objective(flib, h):
    """Solves through the library; None when solving is not available."""
    code = flib.ZMRoptimize(h)
    if code == 10024:
        return None
    assert code == 0, flib.ZMRgetmerrormsg(h)
    v = ctypes.c_double()
    assert flib.ZMRgetdblattr(h, b"ObjVal", ctypes.byref(v)) == 0
    return v.value


@pytest.mark.parametrize("tool", ["highs", "glpsol", "cbc"])
@pytest.mark.parametrize("fmt", ["lp", "mps", "mps.gz"])
@pytest.mark.parametrize("name,optimum,needs", MODELS, ids=[m[0] for m in MODELS])
def test_our_files_solve_elsewhere(flib, quiet_env, tmp_path, name, optimum, needs, fmt, tool):
    base = fmt.split(".")[0]
    if needs & LIMITS[tool][base]:
        pytest.skip(f"{tool} cannot read {sorted(needs & LIMITS[tool][base])} in {base} files")
    if tool != "highs" and fmt.endswith(".gz"):
        pytest.skip("compressed files are checked with highs")
    code, h = read_model(flib, quiet_env, os.path.join(DATA, name))
    assert code == 0, flib.ZMRgeterrormsg(quiet_env)
    try:
        ours = our_objective(flib, h)
        if ours is not None:
            assert ours == pytest.approx(optimum, abs=1e-6)
        out = tmp_path / f"model.{fmt}"
        assert flib.ZMRwrite(h, str(out).encode()) == 0, flib.ZMRgetmerrormsg(h)
    finally:
        flib.ZMRfreemodel(h)
    got = solve_with(tool, out, tmp_path)
    assert got == pytest.approx(optimum, abs=1e-6), f"{tool} on {out}"


def tool_writes(tool, source, target, tmp_path):
    """Has the program convert `source` into `target`; False if it cannot."""
    fmt_in = "--freemps" if source.endswith(".mps") else "--lp"
    if tool == "highs":
        run_highs(source, write_to=target, cwd=tmp_path)
    elif shutil.which(tool) is None:
        pytest.skip(f"{tool} not installed")
    elif tool == "glpsol":
        if "wyndor_fixed" in source:
            fmt_in = "--mps"
        out_opt = "--wlp" if str(target).endswith(".lp") else "--wfreemps"
        run(["glpsol", fmt_in, source, "--check", out_opt, str(target)])
    else:
        if not str(target).endswith(".mps"):
            pytest.skip("the cbc command line exports MPS only")
        run(["cbc", source, "-export", str(target)], cwd=tmp_path)
    return target.exists()


@pytest.mark.parametrize("tool", ["highs", "glpsol", "cbc"])
@pytest.mark.parametrize("fmt", ["lp", "mps"])
@pytest.mark.parametrize("name,optimum,needs", MODELS, ids=[m[0] for m in MODELS])
def test_files_written_elsewhere_are_read(flib, quiet_env, tmp_path, name, optimum, needs, fmt, tool):
    if tool == "glpsol" and needs & {"qp", "constant", "max"}:
        pytest.skip("glpsol cannot carry this model unchanged")
    if tool == "cbc" and needs & {"qp", "max", "constant"}:
        pytest.skip("the cbc command line cannot carry this model unchanged")
    target = tmp_path / f"theirs.{fmt}"
    if not tool_writes(tool, os.path.join(DATA, name), target, tmp_path):
        pytest.fail(f"{tool} wrote no {target.name}")
    code, h = read_model(flib, quiet_env, target)
    assert code == 0, flib.ZMRgeterrormsg(quiet_env)
    try:
        ours = our_objective(flib, h)
        if ours is None:
            # No solver in the library yet: solve our re-written copy elsewhere.
            again = tmp_path / f"again.{fmt}"
            assert flib.ZMRwrite(h, str(again).encode()) == 0
            ours = solve_with("highs", again, tmp_path)
        assert ours == pytest.approx(optimum, abs=1e-6)
    finally:
        flib.ZMRfreemodel(h)


SCIP_SOLVE = """
import sys
import pyscipopt
m = pyscipopt.Model()
m.hideOutput()
m.readProblem(sys.argv[1])
m.optimize()
print("objective", m.getObjVal())
"""


def scip_objective(path):
    """The objective SCIP (from pyscipopt) finds for a file, or None."""
    import sys

    pytest.importorskip("pyscipopt")
    _, out = run([sys.executable, "-c", SCIP_SOLVE, str(path)])
    m = re.search(r"^objective (\S+)$", out, re.MULTILINE)
    return float(m.group(1)) if m else None


@pytest.mark.parametrize("fmt", ["mps", "lp"])
def test_quadratic_objective_we_write_reads_alike_in_highs_and_scip(flib, model, tmp_path, fmt):
    # min -2 x - 3 y + x^2 + 1.5 x y + y^2, x + y <= 10: an off-diagonal term
    # shows whether a reader takes our section for a triangle or the matrix.
    model.addvar(obj=-2.0, name=b"x")
    model.addvar(obj=-3.0, name=b"y")
    model.update()
    model.addconstr([0, 1], [1.0, 1.0], b"<", 10.0, b"c")
    assert (
        flib.ZMRsetobjective(
            model.h,
            1,
            0.0,
            2,
            ints(0, 1),
            dbls(-2.0, -3.0),
            3,
            ints(0, 0, 1),
            ints(0, 1, 1),
            dbls(1.0, 1.5, 1.0),
        )
        == 0
    )
    model.update()
    path = tmp_path / f"q.{fmt}"
    assert flib.ZMRwrite(model.h, str(path).encode()) == 0
    assert scip_objective(path) == pytest.approx(-2.25, abs=1e-5)
    assert solve_with("highs", path, tmp_path) == pytest.approx(-2.25, abs=1e-5)


@pytest.mark.parametrize("fmt", ["mps", "lp"])
def test_quadratic_constraint_we_write_reads_alike_in_scip(flib, model, tmp_path, fmt):
    # min -x - y with x^2 + x y + y^2 <= 3: -2 at x = y = 1; a reader that
    # halved or doubled the x y term would find -2.19 or -1.73.
    model.addvar(obj=-1.0, name=b"x")
    model.addvar(obj=-1.0, name=b"y")
    model.update()
    assert (
        flib.ZMRaddqconstr(
            model.h, 0, None, None, 3, ints(0, 0, 1), ints(0, 1, 1), dbls(1.0, 1.0, 1.0), b"<", 3.0, b"q"
        )
        == 0
    )
    model.update()
    path = tmp_path / f"qc.{fmt}"
    assert flib.ZMRwrite(model.h, str(path).encode()) == 0
    assert scip_objective(path) == pytest.approx(-2.0, abs=1e-5)
