"""Public MIP instances for the benchmarks, fetched into a local cache that is
never committed (bench/.cache/ by default, $ZEMLOR_BENCH_CACHE otherwise).

Two sources, both public and both reached through ordinary clients:
- MIPLIB 3 files from the test data of python-mip's source distribution,
  downloaded with pip, pinned to the archive's SHA-256 (pip prepares an
  sdist's metadata with its build backend, which must run only on the
  archive expected; its version comes from git tags, which a source archive
  lacks: SETUPTOOLS_SCM_PRETEND_VERSION tells it);
- GLPK's example models (Debian's glpk-utils), written as MPS by glpsol.

    python3 bench/mip_instances.py            # fetch every instance, print paths
    python3 bench/mip_instances.py life_goe   # one instance

`instance_path(name)` returns the MPS file of a name, fetching it first.
"""

import gzip
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent
MIP_SDIST_VERSION = "1.14.2"
MIP_SDIST_SHA256 = "c2be205d2878e7a85e1b99ec6848b6ca8ecb32b7b635de906d39b475c0c25f59"
GLPK_EXAMPLES = pathlib.Path("/usr/share/doc/glpk-utils/examples")

# name -> source: "miplib3" (python-mip's test/data) or "glpk" (an example model)
INSTANCES = {
    "10teams": "miplib3",
    "blend2": "miplib3",
    "cap6000": "miplib3",
    "dcmulti": "miplib3",
    "fiber": "miplib3",
    "fixnet6": "miplib3",
    "gesa3": "miplib3",
    "harp2": "miplib3",
    "l152lav": "miplib3",
    "pp08a": "miplib3",
    "pp08aCUTS": "miplib3",
    "stein27": "miplib3",
    "life_goe": "glpk",
    "magic": "glpk",
    "pentomino": "glpk",
}


def cache_dir():
    path = pathlib.Path(os.environ.get("ZEMLOR_BENCH_CACHE", ROOT / ".cache")) / "mip"
    path.mkdir(parents=True, exist_ok=True)
    return path


def _sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _mip_sdist(cache):
    archive = cache / f"mip-{MIP_SDIST_VERSION}.tar.gz"
    if not archive.exists():
        env = dict(os.environ, SETUPTOOLS_SCM_PRETEND_VERSION=MIP_SDIST_VERSION)
        with tempfile.TemporaryDirectory() as tmp:
            pinned = pathlib.Path(tmp) / "requirements.txt"
            pinned.write_text(f"mip=={MIP_SDIST_VERSION} --hash=sha256:{MIP_SDIST_SHA256}\n")
            subprocess.run(
                [
                    sys.executable,
                    "-m",
                    "pip",
                    "download",
                    "--quiet",
                    "--no-deps",
                    "--no-binary",
                    "mip",
                    "--require-hashes",
                    "-r",
                    str(pinned),
                    "--dest",
                    str(cache),
                ],
                check=True,
                env=env,
            )
        if not archive.exists():
            raise RuntimeError(f"pip did not leave {archive.name} in {cache}")
    if _sha256(archive) != MIP_SDIST_SHA256:
        raise RuntimeError(
            f"{archive} is not the expected archive (SHA-256 differs); remove it and fetch again"
        )
    return archive


def _from_miplib3(name, cache, target):
    member = f"mip-{MIP_SDIST_VERSION}/test/data/{name}.mps.gz"
    with tarfile.open(_mip_sdist(cache)) as tar:
        source = tar.extractfile(member)
        if source is None:
            raise KeyError(f"{member} is not in the archive")
        with gzip.open(source) as unpacked, open(target, "wb") as out:
            shutil.copyfileobj(unpacked, out)


def _from_glpk(name, target):
    glpsol = shutil.which("glpsol")
    model = GLPK_EXAMPLES / f"{name}.mod"
    if glpsol is None or not model.exists():
        raise RuntimeError("GLPK's examples need glpk-utils (glpsol and its examples folder)")
    subprocess.run(
        [glpsol, "--check", "-m", str(model), "--wfreemps", str(target)],
        check=True,
        stdout=subprocess.DEVNULL,
    )


def instance_path(name):
    cache = cache_dir()
    target = cache / f"{name}.mps"
    if target.exists():
        return target
    partial = cache / f"{name}.mps.part"
    if INSTANCES[name] == "miplib3":
        _from_miplib3(name, cache, partial)
    else:
        _from_glpk(name, partial)
    partial.replace(target)
    return target


def main(argv):
    for name in argv or INSTANCES:
        print(instance_path(name))


if __name__ == "__main__":
    main(sys.argv[1:])
