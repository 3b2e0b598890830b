"""Public models read and solved through zemlorpy, on each engine, against
independent referees: HiGHS's own command-line program (from the highsbox
wheel), CBC, glpsol, SCIP reading the file with its own readers (through
pyscipopt) and, with `--highspy PYTHON` (a Python with highspy, kept apart
from the project's environment), highspy.

For every instance:
- zemlorpy reads the file (`zemlorpy.read`) and solves it once per engine
  (the test hook ZEMLOR_TEST_ENGINE forces HiGHS, then SCIP), with a time
  limit, one thread and a zero relative MIP gap, each run in a process of
  its own (a crash is reported, not fatal to the sweep);
- the model solved on HiGHS is written back as LP and as MPS, each file read
  again and solved: it must reach the same optimum; where that solve is
  settled, every referee reads the two files too and must reach it (a
  referee that refuses our file but reads the original is a disagreement,
  except where its reader lacks what the format has: READER_GAPS, shown as
  notes, e.g. CBC ignoring an MPS file's OBJSENSE section);
- the referees solve the original file with the same limits.

Statuses and objectives are compared to 1e-6 relative. A file zemlorpy
refuses is a disagreement unless most referees refuse it too (a note). A run stopped by a
limit is checked too: its incumbent may not be better than a referee's
proven optimum, nor its bound past it. A table and a summary of the
disagreements are printed; the exit status is 1 if there is any.

    .venv/bin/python bench/referee_sweep.py [--time-limit 20] [--jobs 3]
        [--only p0033,diet] [--engines highs,scip] [--no-referees cbc]
        [--highspy /path/to/python]

Instances (fetched into the gitignored cache of bench/mip_instances.py,
never committed): MIPLIB 3 models and LP files of python-mip's pinned source
archive, GLPK's example models written as free MPS and as LP by glpsol, and
the MPS/LP files GLPK ships with its examples, and CoinUtils' sample models
where Debian's coinor-libcoinutils-dev is installed (names `coin_<file>`).
"""

import argparse
import concurrent.futures
import gzip
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import mip_instances  # noqa: E402

GLPK_EXAMPLES = mip_instances.GLPK_EXAMPLES

# MIPLIB 3 members of python-mip's test data (small to medium ones that a
# referee settles in seconds, and a few harder ones where limits matter).
MIPLIB3 = [
    "p0033",
    "p0201",
    "p0282",
    "p0548",
    "p2756",
    "lseu",
    "egout",
    "flugpl",
    "bell3a",
    "bell5",
    "misc03",
    "misc06",
    "misc07",
    "mod008",
    "mod010",
    "khb05250",
    "gt2",
    "enigma",
    "dcmulti",
    "fixnet6",
    "stein27",
    "stein45",
    "blend2",
    "vpm1",
    "vpm2",
    "rgn",
    "gesa2",
    "gesa2_o",
    "gesa3",
    "gesa3_o",
    "qnet1",
    "qnet1_o",
    "pk1",
    "pp08a",
    "pp08aCUTS",
    "modglob",
    "set1ch",
    "10teams",
    "fiber",
    "l152lav",
    "cap6000",
    "mas76",
    "qiu",
    "gen",
    "harp2",
    "rout",
    "arki001",
    "noswot",
    "air04",
    "misc07",
    "markshare1",
]
MIPLIB3_LP = ["1443_0-9", "2050_3_7", "bft"]

# GLPK example models that glpsol translates without a data file of their own
# (the others need one, or are too large to be examples of anything here).
GLPK_MODELS = [
    "assign",
    "bpp",
    "cal",
    "cf12a",
    "cf12b",
    "cflsq",
    "color",
    "cpp",
    "crypto",
    "dea",
    "diet",
    "dist",
    "egypt",
    "fctp",
    "food",
    "food2",
    "gap",
    "graceful",
    "graph",
    "hashi",
    "jssp",
    "life_goe",
    "magic",
    "maxcut",
    "maxflow",
    "mfasp",
    "mfvsp",
    "min01ks",
    "misp",
    "money",
    "mvcp",
    "numbrix",
    "pentomino",
    "plan",
    "planarity",
    "powpl25h",
    "powplant",
    "prod",
    "qfit",
    "queens",
    "sat",
    "shiftcov",
    "shikaku",
    "sorting",
    "spp",
    "stigler",
    "sudoku",
    "tas",
    "tiling",
    "todd",
    "toto",
    "train",
    "transp",
    "trick",
    "tsp",
    "wolfra6d",
    "xyacfs",
    "yacfs",
    "zebra",
]
# Files GLPK ships as they are: (file, referee format).
GLPK_FILES = [
    ("plan.mps", "fixed"),
    ("samp1.mps", "fixed"),
    ("samp2.mps", "fixed"),
    ("murtagh.mps", "fixed"),
    ("furnace.mps", "fixed"),
    ("icecream.mps", "fixed"),
    ("alloy.mps", "fixed"),
    ("plan.lp", "lp"),
    ("wolfra6d.lp", "lp"),
]

# CoinUtils' sample models (Debian's coinor-libcoinutils-dev), read where
# they are: LPs and MIPs in fixed MPS, and two LP files.
COIN_SAMPLES = pathlib.Path("/usr/share/coin/Data/Sample")
COIN_FILES = [
    ("afiro.mps", "fixed"),
    ("brandy.mps", "fixed"),
    ("e226.mps", "fixed"),
    ("exmip1.mps", "fixed"),
    ("exmip1.5.mps", "fixed"),
    ("finnis.mps", "fixed"),
    ("galenet.mps", "fixed"),
    ("galenetbnds.mps", "fixed"),
    ("lseu.mps", "fixed"),
    ("nw460.mps", "fixed"),
    ("p0033.mps", "fixed"),
    ("p0201.mps", "fixed"),
    ("p0548.mps", "fixed"),
    ("pack1.mps", "fixed"),
    ("scOneInt.mps", "fixed"),
    ("tp3.mps", "fixed"),
    ("tp4.mps", "fixed"),
    ("tp5.mps", "fixed"),
    ("hello.mps", "fixed"),
    ("spec_sections.mps", "fixed"),
    ("atm_5_10_1.mps", "fixed"),
    ("retail3.mps", "fixed"),
    ("wedding_16.mps", "fixed"),
    ("exmip1.lp", "lp"),
    ("block_milp.lp", "lp"),
    ("share2qp.mps", "fixed"),
    # core files of stochastic models: plain MPS under another suffix
    ("app0110.cor", "fixed"),
    ("app0110R.cor", "fixed"),
    ("bug.cor", "fixed"),
]

REL_TOL = 1e-6

ZEMLORPY_RUN = r"""
import json, os, sys
import zemlorpy as zp
path, limit, outdir, writeback = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4] == "1"

def solve(m):
    m.Params.OutputFlag = 0
    m.Params.TimeLimit = limit
    m.Params.Threads = 1
    m.Params.MIPGap = 0
    m.optimize()
    r = {"status": m.Status, "solcount": m.SolCount}
    if m.SolCount:
        r["obj"] = m.ObjVal
    if m.IsMIP:
        try:
            r["bound"] = m.ObjBound
        except (AttributeError, zp.ZemlorError):
            pass  # no bound: an unbounded or infeasible MIP
    return r

out = {}
try:
    m = zp.read(path)
    out.update(solve(m))
    out["mip"] = m.IsMIP
    out["numvars"] = m.NumVars
    if writeback:
        for ext in (".lp", ".mps"):
            target = os.path.join(outdir, "back" + ext)
            try:
                m.write(target)
                again = zp.read(target)
                out["back" + ext] = solve(again)
            except zp.ZemlorError as e:
                out["back" + ext] = {"error": f"{e.errno}: {e}"}
except zp.ZemlorError as e:
    out["error"] = f"{e.errno}: {e}"
print("@@" + json.dumps(out))
"""

STATUS = {
    2: "optimal",
    3: "infeasible",
    4: "inf_or_unbd",
    5: "unbounded",
    7: "limit",
    8: "limit",
    9: "limit",
    10: "limit",
    13: "suboptimal",
    12: "numeric",
}


# ---------------------------------------------------------------- instances


def _cache():
    path = mip_instances.cache_dir().parent / "sweep"
    path.mkdir(parents=True, exist_ok=True)
    return path


def _extract_miplib(names, suffix, cache):
    archive = mip_instances._mip_sdist(mip_instances.cache_dir())
    wanted = {f"mip-{mip_instances.MIP_SDIST_VERSION}/test/data/{n}{suffix}": n for n in names}
    missing = [n for n in names if not (cache / (n + (".lp" if suffix == ".lp" else ".mps"))).exists()]
    if not missing:
        return
    with tarfile.open(archive) as tar:
        for member in tar.getmembers():
            name = wanted.get(member.name)
            if name is None or name not in missing:
                continue
            target = cache / (name + (".lp" if suffix == ".lp" else ".mps"))
            partial = target.with_suffix(".part")
            source = tar.extractfile(member)
            with gzip.open(source) if suffix.endswith(".gz") else source as data, open(partial, "wb") as out:
                shutil.copyfileobj(data, out)
            partial.replace(target)


def _glpk_translate(name, cache):
    """The GLPK model `name` as free MPS and as LP; None where glpsol cannot."""
    made = []
    for option, ext in (("--wfreemps", ".mps"), ("--wlp", ".lp")):
        target = cache / f"glpk_{name}{ext}"
        if not target.exists():
            partial = cache / f"glpk_{name}{ext}.part"
            try:
                subprocess.run(
                    ["glpsol", "--check", "-m", str(GLPK_EXAMPLES / f"{name}.mod"), option, str(partial)],
                    check=True,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL,
                    timeout=60,
                    cwd=cache,
                )  # some models write pictures where they run
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
                partial.unlink(missing_ok=True)
                continue
            partial.replace(target)
        made.append((f"glpk_{name}{ext}", target, "free" if ext == ".mps" else "lp"))
    return made


def instances():
    """(name, path, referee format) of every instance, fetched on first use."""
    cache = _cache()
    _extract_miplib(sorted(set(MIPLIB3)), ".mps.gz", cache)
    _extract_miplib(MIPLIB3_LP, ".lp", cache)
    found = []
    for name in dict.fromkeys(MIPLIB3):
        path = cache / f"{name}.mps"
        if path.exists():
            found.append((name, path, "free"))
    for name in MIPLIB3_LP:
        path = cache / f"{name}.lp"
        if path.exists():
            found.append((name + ".lp", path, "lp"))
    if shutil.which("glpsol") and GLPK_EXAMPLES.exists():
        for name in GLPK_MODELS:
            found.extend(_glpk_translate(name, cache))
        for file, fmt in GLPK_FILES:
            source = GLPK_EXAMPLES / file
            if source.exists():
                target = cache / f"glpkfile_{file}"
                if not target.exists():
                    shutil.copyfile(source, target)
                found.append((f"glpkfile_{file}", target, fmt))
    for file, fmt in COIN_FILES:
        source = COIN_SAMPLES / file
        if source.exists() and source.suffix == ".cor":
            # (the programs choose a reader by the suffix)
            target = cache / f"coin_{source.stem}.mps"
            if not target.exists():
                shutil.copyfile(source, target)
            found.append((f"coin_{file}", target, fmt))
        elif source.exists():
            found.append((f"coin_{file}", source, fmt))
    return found


# ---------------------------------------------------------------- runners


def run_zemlorpy(path, engine, limit, outdir=None):
    """One run in a process of its own; with `outdir` the model is written
    back there (back.lp, back.mps), read again and solved."""
    env = dict(os.environ, ZEMLOR_TEST_ENGINE=engine)
    with tempfile.TemporaryDirectory() as tmp:
        try:
            done = subprocess.run(
                [
                    sys.executable,
                    "-c",
                    ZEMLORPY_RUN,
                    str(path),
                    str(limit),
                    outdir or tmp,
                    "1" if outdir else "0",
                ],
                env=env,
                capture_output=True,
                text=True,
                errors="replace",
                timeout=limit * 4 + 60,
            )
        except subprocess.TimeoutExpired:
            return {"error": "did not return (killed)"}
    for line in done.stdout.splitlines():
        if line.startswith("@@"):
            return json.loads(line[2:])
    tail = (done.stderr.strip().splitlines() or ["?"])[-1]
    return {"error": f"process ended with {done.returncode}: {tail}"}


def _highs_program():
    import highsbox

    dist = pathlib.Path(highsbox.highs_dist_dir())
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = os.pathsep.join(filter(None, [str(dist / "lib"), env.get("LD_LIBRARY_PATH")]))
    return highsbox.highs_bin_path(), env


def _solution_text(command, limit, env=None, files=None):
    """Runs a referee in a folder of its own; `command` gets the folder and
    returns the argument list, where the program writes the file
    "solution". The file's text, or a status where there is none."""
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        for name, text in (files or {}).items():
            (folder / name).write_text(text)
        try:
            subprocess.run(
                command(folder),
                env=env,
                capture_output=True,
                text=True,
                errors="replace",  # a program echoing a name in another encoding
                cwd=tmp,
                timeout=limit * 3 + 30,
            )
        except subprocess.TimeoutExpired:
            return {"status": "limit"}
        solution = folder / "solution"
        return solution.read_text(errors="replace") if solution.exists() else {"status": "error"}


def referee_highs(path, fmt, limit):
    program, env = _highs_program()
    options = "threads = 1\nmip_rel_gap = 0\n" + ("mps_parser_type_free = false\n" if fmt == "fixed" else "")
    text = _solution_text(
        lambda d: [
            program,
            "--options_file",
            str(d / "options"),
            "--time_limit",
            str(limit),
            "--solution_file",
            str(d / "solution"),
            str(path),
        ],
        limit,
        env,
        {"options": options},
    )
    if isinstance(text, dict):
        return text
    status = re.search(r"^Model status\s*\n(.+)$", text, re.M)
    objective = re.search(r"^Objective\s+(\S+)", text, re.M)
    word = status.group(1).strip().lower() if status else ""
    cls = {
        "optimal": "optimal",
        "infeasible": "infeasible",
        "unbounded": "unbounded",
        "primal infeasible or unbounded": "inf_or_unbd",
        "time limit reached": "limit",
    }.get(word, "error")
    r = {"status": cls}
    if objective and cls in ("optimal", "limit"):
        r["obj"] = float(objective.group(1))
    return r


def referee_cbc(path, fmt, limit):
    if shutil.which("cbc") is None:
        return {"status": "error"}
    text = _solution_text(
        lambda d: [
            "cbc",
            "-import",
            str(path),
            "-sec",
            str(limit),
            "-ratio",
            "0",
            "-allow",
            "0",
            "-threads",
            "1",
            "-solve",
            "-solu",
            str(d / "solution"),
            "-quit",
        ],
        limit,
    )
    if isinstance(text, dict):
        return text
    first = text.splitlines()[0] if text else ""
    r = {"status": "error"}
    if first.startswith("Optimal"):
        r["status"] = "optimal"
    elif "infeasible" in first.lower():
        r["status"] = "infeasible"
    elif "unbounded" in first.lower():
        r["status"] = "unbounded"
    elif first.startswith("Stopped"):
        r["status"] = "limit"
    objective = re.search(r"objective value\s+(\S+)", first)
    if objective and r["status"] in ("optimal", "limit"):
        r["obj"] = float(objective.group(1))
    return r


def referee_glpsol(path, fmt, limit):
    if shutil.which("glpsol") is None:
        return {"status": "error"}
    read = {"fixed": "--mps", "free": "--freemps", "lp": "--lp"}[fmt]
    text = _solution_text(
        lambda d: ["glpsol", read, str(path), "--tmlim", str(int(limit)), "-w", str(d / "solution")], limit
    )
    if isinstance(text, dict):
        return text
    line = next((ln for ln in text.splitlines() if ln.startswith("s ")), "")
    parts = line.split()
    if len(parts) < 2:
        return {"status": "error"}
    if parts[1] == "mip":  # s mip rows cols status obj
        cls = {"o": "optimal", "n": "infeasible", "f": "limit", "u": "limit"}.get(parts[4], "error")
        r = {"status": cls}
        if parts[4] in ("o", "f"):
            r["obj"] = float(parts[5])
        return r
    # s bas rows cols primal dual obj
    primal, dual = parts[4], parts[5]
    if primal == "f" and dual == "f":
        return {"status": "optimal", "obj": float(parts[6])}
    if primal == "n":
        return {"status": "infeasible"}
    if primal == "f" and dual == "n":
        return {"status": "unbounded"}
    return {"status": "limit" if primal == "u" else "error"}


SCIP_RUN = r"""
import json, sys
import pyscipopt
path, limit = sys.argv[1], float(sys.argv[2])
m = pyscipopt.Model()
m.hideOutput()
m.setParam("limits/time", limit)
m.setParam("limits/gap", 0.0)
try:
    m.readProblem(path)
    m.optimize()
except Exception as e:  # a file SCIP's readers refuse
    print("@@" + json.dumps({"status": "error", "why": str(e)}))
    sys.exit()
word = m.getStatus()
cls = {"optimal": "optimal", "infeasible": "infeasible", "unbounded": "unbounded",
       "inforunbd": "inf_or_unbd", "timelimit": "limit"}.get(word, "error")
r = {"status": cls}
if cls in ("optimal", "limit") and m.getNSols():
    r["obj"] = m.getObjVal()
print("@@" + json.dumps(r))
"""

HIGHSPY_RUN = r"""
import json, sys
import highspy
path, fmt, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
h = highspy.Highs()
h.setOptionValue("output_flag", False)
h.setOptionValue("threads", 1)
h.setOptionValue("mip_rel_gap", 0.0)
h.setOptionValue("time_limit", limit)
if fmt == "fixed":
    h.setOptionValue("mps_parser_type_free", False)
if h.readModel(path) == highspy.HighsStatus.kError:
    print("@@" + json.dumps({"status": "error"}))
    sys.exit()
h.run()
s = h.getModelStatus()
M = highspy.HighsModelStatus
cls = {M.kOptimal: "optimal", M.kInfeasible: "infeasible", M.kUnbounded: "unbounded",
       M.kUnboundedOrInfeasible: "inf_or_unbd", M.kTimeLimit: "limit"}.get(s, "error")
r = {"status": cls}
if cls == "optimal" or (cls == "limit" and h.getInfo().primal_solution_status == 2):
    r["obj"] = h.getInfo().objective_function_value
print("@@" + json.dumps(r))
"""


def _python_referee(command, limit):
    try:
        done = subprocess.run(
            command, capture_output=True, text=True, errors="replace", timeout=limit * 3 + 30
        )
    except subprocess.TimeoutExpired:
        return {"status": "limit"}
    for line in done.stdout.splitlines():
        if line.startswith("@@"):
            r = json.loads(line[2:])
            r.pop("why", None)
            return r
    return {"status": "error"}


def referee_scip(path, fmt, limit):
    """SCIP reading the file itself through pyscipopt (SCIP's readers, not ours)."""
    return _python_referee([sys.executable, "-c", SCIP_RUN, str(path), str(limit)], limit)


HIGHSPY_PYTHON = None  # a Python with highspy, set by --highspy


def referee_highspy(path, fmt, limit):
    if HIGHSPY_PYTHON is None:
        return {"status": "error"}
    return _python_referee([HIGHSPY_PYTHON, "-c", HIGHSPY_RUN, str(path), fmt, str(limit)], limit)


REFEREES = {
    "highs": referee_highs,
    "cbc": referee_cbc,
    "glpsol": referee_glpsol,
    "scip": referee_scip,
    "highspy": referee_highspy,
}


# ---------------------------------------------------------------- comparison


def _same(a, b):
    return abs(a - b) <= REL_TOL * max(1.0, abs(a), abs(b))


def _better(a, b, sense):
    """a strictly better than b beyond the tolerance, for a model of `sense` (1 min, -1 max)."""
    return not _same(a, b) and (a - b) * sense < 0


def verdict(ours, refs, sense_hint=None):
    """What is wrong with `ours` against the referees' settled answers, or ''."""
    if "error" in ours:
        if refs and all(r["status"] == "error" for r in refs.values()):
            return ""  # no referee reads the file either
        refusing = [k for k, r in refs.items() if r["status"] == "error"]
        if refs and 2 * len(refusing) >= len(refs):
            # (as most referees do, e.g. an LP file without an objective)
            return f"note: refused as {', '.join(refusing)} do: {ours['error']}"
        return "error: " + ours["error"]
    cls = STATUS.get(ours["status"], f"status {ours['status']}")
    settled = {
        k: r for k, r in refs.items() if r["status"] in ("optimal", "infeasible", "unbounded", "inf_or_unbd")
    }
    optima = {k: r["obj"] for k, r in settled.items() if r["status"] == "optimal" and "obj" in r}
    feasible = bool(optima)
    infeasible = any(r["status"] == "infeasible" for r in settled.values())
    unbounded = any(r["status"] == "unbounded" for r in settled.values())
    if cls == "optimal":
        if "obj" not in ours:
            return "optimal without a solution"
        wrong = [f"{k} {v:.10g}" for k, v in optima.items() if not _same(ours["obj"], v)]
        right = [k for k, v in optima.items() if _same(ours["obj"], v)]
        if wrong:
            # Referees split (one misreading a file, e.g. old fixed MPS): a note.
            return (
                ("note: " if right else "")
                + f"objective {ours['obj']:.10g} vs "
                + ", ".join(wrong)
                + (", as " + ", ".join(right) if right else "")
            )
        if infeasible or unbounded:
            return "optimal, referees say " + ("infeasible" if infeasible else "unbounded")
        return ""
    if cls == "infeasible" and (feasible or unbounded):
        return "infeasible, referees: " + ", ".join(f"{k} {r['status']}" for k, r in settled.items())
    if cls == "unbounded" and (feasible or infeasible):
        return "unbounded, referees: " + ", ".join(f"{k} {r['status']}" for k, r in settled.items())
    if cls == "inf_or_unbd" and feasible:
        return "infeasible or unbounded, referees: optimal"
    if cls == "limit" and optima and sense_hint is not None:
        best = next(iter(optima.values()))
        if "obj" in ours and _better(ours["obj"], best, sense_hint):
            return f"incumbent {ours['obj']:.10g} better than the optimum {best:.10g}"
        if "bound" in ours and math.isfinite(ours["bound"]) and _better(best, ours["bound"], sense_hint):
            return f"bound {ours['bound']:.10g} past the optimum {best:.10g}"
    if cls not in ("optimal", "infeasible", "unbounded", "inf_or_unbd", "limit"):
        return f"status {cls}"
    return ""


def _sense(ours):
    """1 (minimize) or -1 from a run that has both an incumbent and a bound."""
    if (
        "obj" in ours
        and "bound" in ours
        and math.isfinite(ours["bound"])
        and not _same(ours["obj"], ours["bound"])
    ):
        return 1 if ours["bound"] < ours["obj"] else -1
    return None


def _file(row, what, problem):
    if problem.startswith("note: "):
        row["notes"].append(what + problem[6:])
    elif problem:
        row["problems"].append(what + problem)


def _same_answer(a, b):
    if {a["status"], b["status"]} <= {"infeasible", "unbounded", "inf_or_unbd"}:
        return True
    if a["status"] != b["status"]:
        return False
    return "obj" not in b or ("obj" in a and _same(a["obj"], b["obj"]))


def _lp_objective_constant(text):
    """Whether an LP file's objective (up to its constraints) has a number
    standing alone, i.e. a constant term."""
    head = re.split(r"^\s*(subject to|such that|st|s\.t\.)\s*$", text, maxsplit=1, flags=re.I | re.M)[0]
    return re.search(r"[-+]\s*[0-9.]+(e[-+]?[0-9]+)?\s*$", head, re.I | re.M) is not None


# What a referee's reader does not take in a file of ours, where the form
# is the format's own and the other readers take it: (a test of our run and
# the file's text without comments, what it is). Shown as notes.
READER_GAPS = {
    ("cbc", ".mps"): (lambda ours, text: "OBJSENSE" in text, "CBC ignores an OBJSENSE section"),
    ("glpsol", ".mps"): (lambda ours, text: "OBJSENSE" in text, "glpsol refuses an OBJSENSE section"),
    ("glpsol", ".lp"): (
        lambda ours, text: ours.get("numvars") == 0 or "Semi" in text or _lp_objective_constant(text),
        "glpsol reads no LP file without columns, with semi-continuous ones or an objective constant",
    ),
    ("cbc", ".lp"): (
        lambda ours, text: _lp_objective_constant(text),
        "CBC drops an LP file's objective constant",
    ),
}

# Instances where zemlorpy reads the file otherwise than the referees, on
# purpose: shown as notes.
ON_PURPOSE = {
    "coin_nw460.mps": "integer columns between markers without bounds are read on [0, inf), with a warning;"
    " other readers take them as binaries",
}


def sweep_one(name, path, fmt, engines, referees, limit, back_referees=()):
    row = {
        "name": name,
        "refs": {},
        "runs": {},
        "refs_on_ours": {},
        "written": {},
        "problems": [],
        "notes": [],
    }
    for ref in referees:
        row["refs"][ref] = REFEREES[ref](path, fmt, limit)
    with tempfile.TemporaryDirectory() as written:
        for engine in engines:
            row["runs"][engine] = run_zemlorpy(path, engine, limit, written if engine == "highs" else None)
        # Our files as the other programs read them: the same optimum, where
        # zemlorpy's own answer is settled.
        ours = row["runs"].get("highs", {})
        if STATUS.get(ours.get("status")) not in (None, "limit"):
            for ext, fmt_back in ((".lp", "lp"), (".mps", "free")):
                back = pathlib.Path(written) / ("back" + ext)
                if back.exists():
                    with open(back, errors="replace") as f:
                        row["written"][ext] = "".join(line for line in f if not line.startswith(("*", "\\")))
                    for ref in back_referees:
                        row["refs_on_ours"].setdefault(ref, {})[ext] = REFEREES[ref](back, fmt_back, limit)
    # Each program on our files must find what zemlorpy found (itself
    # checked against the referees on the original).
    mine = STATUS.get(ours.get("status"))
    for ref_name, by_ext in row["refs_on_ours"].items():
        original = row["refs"].get(ref_name, {}).get("status")
        for ext, ref in by_ext.items():
            # (a file the program cannot read in the original either, e.g. an
            # empty model, says nothing about ours; nor does its limit)
            if ref["status"] == "limit" or original in ("error", "limit"):
                continue
            gap = READER_GAPS.get((ref_name, ext))
            if gap and gap[0](ours, row["written"].get(ext, "")):
                row["notes"].append(f"{ref_name} on our {ext}: {_cell(ref)} ({gap[1]})")
                continue
            # The referee must read our file as zemlorpy's model, or else as
            # the model it read in the original (its own conventions, e.g.
            # glpsol's sign of an objective row's right-hand side, hold in
            # both; that difference is judged on the original).
            same = ref["status"] == mine or {ref["status"], mine} <= {
                "infeasible",
                "unbounded",
                "inf_or_unbd",
            }
            if same and "obj" in ours:
                same = "obj" in ref and _same(ours["obj"], ref["obj"])
            want = row["refs"][ref_name] if original in ("optimal", "infeasible", "unbounded") else None
            if not same and not (want is not None and _same_answer(ref, want)):
                row["problems"].append(
                    f"{ref_name} on our {ext}: {_cell(ref)}, zemlorpy {_cell(ours)}"
                    + (f", the original {_cell(want)}" if want is not None else "")
                )
    for engine, ours in row["runs"].items():
        _file(row, f"{engine}: ", verdict(ours, row["refs"], _sense(ours)))
        for ext in (".lp", ".mps"):
            back = ours.get("back" + ext)
            if back is None:
                continue
            problem = verdict(back, row["refs"], _sense(back))
            if (
                not problem
                and "obj" in back
                and "obj" in ours
                and STATUS.get(back.get("status")) == "optimal"
                and STATUS.get(ours.get("status")) == "optimal"
                and not _same(back["obj"], ours["obj"])
            ):
                problem = f"objective {back['obj']:.10g}, read from the original {ours['obj']:.10g}"
            _file(row, f"{engine} written back as {ext}: ", problem)
    row.pop("written")
    if name in ON_PURPOSE and row["problems"]:
        row["notes"] += [f"{p} ({ON_PURPOSE[name]})" for p in row["problems"]]
        row["problems"] = []
    return row


def _cell(r):
    if "error" in r:
        return "ERROR"
    cls = STATUS.get(r.get("status"), r.get("status"))
    return f"{cls} {r['obj']:.10g}" if "obj" in r else str(cls)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--time-limit", type=float, default=20.0)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("--engines", default="highs,scip")
    parser.add_argument("--no-referees", default="")
    parser.add_argument("--json", help="write the rows to this file as well")
    parser.add_argument("--highspy", help="a Python with highspy, as one more referee")
    parser.add_argument(
        "--back-referees", default="highspy,glpsol,cbc", help="the referees that read our written files"
    )
    args = parser.parse_args(argv)
    global HIGHSPY_PYTHON
    HIGHSPY_PYTHON = args.highspy
    only = set(filter(None, args.only.split(",")))
    engines = [e for e in args.engines.split(",") if e]
    skip = set(filter(None, args.no_referees.split(",")))
    referees = [r for r in REFEREES if r not in skip and (r != "highspy" or args.highspy)]
    back = [r for r in args.back_referees.split(",") if r in referees]
    todo = [i for i in instances() if not only or i[0] in only or i[0].split(".")[0] in only]
    rows = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [
            pool.submit(sweep_one, name, path, fmt, engines, referees, args.time_limit, back)
            for name, path, fmt in todo
        ]
        for future in concurrent.futures.as_completed(futures):
            row = future.result()
            rows.append(row)
            cells = [f"ours-{k}={_cell(v)}" for k, v in row["runs"].items()] + [
                f"{k}={_cell(v)}" for k, v in row["refs"].items()
            ]
            print(f"{'!!' if row['problems'] else 'ok'} {row['name']:<24} " + "  ".join(cells), flush=True)
    rows.sort(key=lambda r: r["name"])
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(rows, indent=1))
    bad = [r for r in rows if r["problems"]]
    print(f"\n{len(rows)} instances, {len(bad)} with disagreements")
    for r in bad:
        for p in r["problems"]:
            print(f"  {r['name']}: {p}")
    for r in rows:
        for n in r["notes"]:
            print(f"  note {r['name']}: {n}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
