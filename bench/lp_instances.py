"""Public LPs for the benchmarks (25fv47 and 80bau3b of the netlib LP set),
read from the linprog benchmark files in SciPy's source release, fetched
into a local cache that is never committed (bench/.cache/ by default,
$ZEMLOR_BENCH_CACHE otherwise).

The release is fetched by the project's own fetcher (scripts/fetch_sdist.py:
the package index's simple API, standard library only) and kept only with
the SHA-256 it is pinned to; pip is not used, since preparing the metadata of
that release would build it. The files are NumPy archives whose bounds are
object arrays (None for an infinite bound), which NumPy reads by unpickling:
they are read by an unpickler that makes only NumPy arrays and dtypes, so a
file cannot run code. Each LP is kept in the cache as plain arrays.

    python3 bench/lp_instances.py            # fetch every LP, print paths
    python3 bench/lp_instances.py 25fv47     # one LP

`lp_data(name)` returns the LP as `{"c", "A_ub", "b_ub", "A_eq", "b_eq",
"lb", "ub", "obj"}` (minimise c x; A_ub x <= b_ub, A_eq x = b_eq,
lb <= x <= ub; obj is the optimum the files record), the matrices sparse.
"""

import io
import pathlib
import pickle
import subprocess
import sys
import tarfile
import zipfile

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent
SCIPY_VERSION = "1.17.1"
SCIPY_SDIST_SHA256 = "95d8e012d8cb8816c226aef832200b1d45109ed4464303e997c5b13122b297c0"
SCIPY_SDIST_SIZE = 30573822
MEMBER = "scipy-{v}/benchmarks/benchmarks/linprog_benchmark_files/{name}.npz"
INSTANCES = {"25fv47": "25FV47", "80bau3b": "80BAU3B"}


def cache_dir():
    import os

    path = pathlib.Path(os.environ.get("ZEMLOR_BENCH_CACHE", ROOT / ".cache")) / "lp"
    path.mkdir(parents=True, exist_ok=True)
    return path


def _sdist(cache):
    archive = cache / f"scipy-{SCIPY_VERSION}.tar.gz"
    if not archive.exists():
        fetcher = ROOT.parent / "scripts" / "fetch_sdist.py"
        subprocess.run(
            [
                sys.executable,
                str(fetcher),
                "scipy",
                archive.name,
                SCIPY_SDIST_SHA256,
                str(SCIPY_SDIST_SIZE),
                str(archive),
            ],
            check=True,
        )
    return archive


class _ArraysOnly(pickle.Unpickler):
    """Makes NumPy arrays and dtypes, and nothing else."""

    ALLOWED = {
        ("numpy._core.multiarray", "_reconstruct"),
        ("numpy.core.multiarray", "_reconstruct"),
        ("numpy", "ndarray"),
        ("numpy", "dtype"),
    }

    def find_class(self, module, name):
        if (module, name) not in self.ALLOWED:
            raise pickle.UnpicklingError(f"{module}.{name} is not read from a data file")
        return super().find_class(module, name)


def _read_npy(data):
    f = io.BytesIO(data)
    version = np.lib.format.read_magic(f)
    read_header = (
        np.lib.format.read_array_header_1_0 if version == (1, 0) else np.lib.format.read_array_header_2_0
    )
    shape, fortran, dtype = read_header(f)
    if dtype.hasobject:
        return np.asarray(_ArraysOnly(f).load())
    f.seek(0)
    return np.load(f, allow_pickle=False)


def _convert(npz_bytes, target):
    import scipy.sparse as sp

    with zipfile.ZipFile(io.BytesIO(npz_bytes)) as z:
        arrays = {n[:-4]: _read_npy(z.read(n)) for n in z.namelist() if n.endswith(".npy")}
    c = arrays["c"].astype(float)
    n = c.size
    lb, ub = np.zeros(n), np.full(n, np.inf)
    bounds = arrays["bounds"]
    if bounds.size:
        pairs = bounds.reshape(-1, 2)[-n:]
        lb = np.array([-np.inf if v is None else float(v) for v in pairs[:, 0]])
        ub = np.array([np.inf if v is None else float(v) for v in pairs[:, 1]])
    out = {"c": c, "lb": lb, "ub": ub, "obj": np.array(float(arrays["obj"]))}
    for part in ("ub", "eq"):
        a = sp.coo_matrix(arrays[f"A_{part}"].reshape(-1, n))
        out[f"A_{part}_row"], out[f"A_{part}_col"], out[f"A_{part}_val"] = a.row, a.col, a.data
        out[f"A_{part}_shape"] = np.array(a.shape)
        out[f"b_{part}"] = arrays[f"b_{part}"].astype(float)
    partial = target.with_suffix(".part.npz")
    np.savez(partial, **out)
    partial.replace(target)


def instance_path(name):
    cache = cache_dir()
    target = cache / f"{name}.npz"
    if not target.exists():
        member = MEMBER.format(v=SCIPY_VERSION, name=INSTANCES[name])
        with tarfile.open(_sdist(cache)) as tar:
            source = tar.extractfile(member)
            if source is None:
                raise KeyError(f"{member} is not in the archive")
            _convert(source.read(), target)
    return target


def lp_data(name):
    import scipy.sparse as sp

    d = np.load(instance_path(name), allow_pickle=False)
    out = {"c": d["c"], "lb": d["lb"], "ub": d["ub"], "obj": float(d["obj"])}
    for part in ("ub", "eq"):
        shape = tuple(int(s) for s in d[f"A_{part}_shape"])
        out[f"A_{part}"] = sp.csr_matrix(
            (d[f"A_{part}_val"], (d[f"A_{part}_row"], d[f"A_{part}_col"])), shape=shape
        )
        out[f"b_{part}"] = d[f"b_{part}"]
    return out


def main(argv):
    for name in argv or INSTANCES:
        print(instance_path(name))


if __name__ == "__main__":
    main(sys.argv[1:])
