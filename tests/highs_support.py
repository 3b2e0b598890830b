"""HiGHS on its own, as a referee: the copy the installed package carries
(zemlorpy.libs/), called through its C interface, reading and writing model
files with its own readers and writers and solving them without the
library's help."""

import ctypes
import importlib.util
import pathlib
import subprocess
import sys

import pytest

# Read a model file, then solve it and print what HiGHS's command-line
# program prints for the objective, or write it to another file. Run in a
# process of its own, so that a crash or a hang there is the referee's.
PROGRAM = r"""
import ctypes, sys
h = ctypes.CDLL(sys.argv[1])
h.Highs_create.restype = ctypes.c_void_p
for name in ("Highs_readModel", "Highs_writeModel"):
    getattr(h, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p]
for name in ("Highs_run", "Highs_getModelStatus", "Highs_getObjectiveValue"):
    getattr(h, name).argtypes = [ctypes.c_void_p]
h.Highs_getObjectiveValue.restype = ctypes.c_double
h.Highs_setBoolOptionValue.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
p = h.Highs_create()
h.Highs_setBoolOptionValue(p, b"output_flag", 0)
if h.Highs_readModel(p, sys.argv[2].encode()) == -1:
    sys.exit("cannot read " + sys.argv[2])
if len(sys.argv) > 3:
    sys.exit(1 if h.Highs_writeModel(p, sys.argv[3].encode()) == -1 else 0)
h.Highs_run(p)
if h.Highs_getModelStatus(p) == 7:
    print("Objective value     : %.17g" % h.Highs_getObjectiveValue(p))
else:
    print("Model status        : %d" % h.Highs_getModelStatus(p))
"""


def highs_library():
    """The path of the HiGHS library the installed package carries."""
    spec = importlib.util.find_spec("zemlorpy")
    if spec is None or not spec.origin:
        pytest.skip("zemlorpy is not installed")
    found = sorted((pathlib.Path(spec.origin).parent / "zemlorpy.libs").glob("libhighs.so*"))
    if not found:
        pytest.skip("no HiGHS library in zemlorpy.libs")
    return str(found[0])


def highs_c_api():
    """HiGHS's C interface in the library the installed package carries,
    with the argument and result types of the calls the tests make (an
    instance is a void pointer, HighsInt a C int)."""
    h = ctypes.CDLL(highs_library())
    vp, i, dbl = ctypes.c_void_p, ctypes.c_int, ctypes.c_double
    d, ip = ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int)
    h.Highs_create.restype = vp
    for name in ("Highs_destroy", "Highs_run", "Highs_getModelStatus", "Highs_getObjectiveValue"):
        getattr(h, name).argtypes = [vp]
    h.Highs_getObjectiveValue.restype = dbl
    h.Highs_setBoolOptionValue.argtypes = [vp, ctypes.c_char_p, i]
    h.Highs_setDoubleOptionValue.argtypes = [vp, ctypes.c_char_p, dbl]
    # num_col, num_row, num_nz, a_format, sense, offset, costs, column
    # bounds, row bounds, the matrix (and a MIP's integrality).
    lp = [vp, i, i, i, i, i, dbl, d, d, d, d, d, ip, ip, d]
    h.Highs_passLp.argtypes = lp
    h.Highs_passMip.argtypes = [*lp, ip]
    h.Highs_changeCoeff.argtypes = [vp, i, i, dbl]
    h.Highs_changeColCost.argtypes = [vp, i, dbl]
    h.Highs_changeColBounds.argtypes = [vp, i, dbl, dbl]
    h.Highs_scaleCol.argtypes = [vp, i, dbl]
    return h


def run_highs(model_file, write_to=None, cwd=None):
    """(return code, output) of HiGHS reading `model_file` and solving it,
    or writing it to `write_to`."""
    args = [sys.executable, "-c", PROGRAM, highs_library(), str(model_file)]
    if write_to is not None:
        args.append(str(write_to))
    done = subprocess.run(args, capture_output=True, text=True, timeout=120, cwd=cwd)
    return done.returncode, done.stdout + done.stderr
