"""Fuzzes the model and data file readers of the solver library.

Not part of CI. Every input is written to a file and read by ZMRreadmodel
(as .lp, .mps, and compressed forms) and by ZMRread (.mst, .bas, .hnt, .ord)
into a small model; a reader must answer with a code, never crash, hang or
claim unbounded memory. The seeds are the test models of tests/data plus
files the library writes itself, so mutations start from every section.

    pip install atheris
    ZEMLOR_LIB=build/files-dev/libzemlor110.so python fuzz/fuzz_files.py -max_total_time=600

For native coverage and memory checks, build the library with
-fsanitize=address,undefined (and -fsanitize=fuzzer-no-link with clang) and
run with the sanitizer runtime preloaded. Without atheris the script runs a
plain random-mutation loop over the seeds (``--plain N`` iterations,
``--seed S`` for another random sequence).
"""

import bz2
import ctypes
import gzip
import os
import pathlib
import random
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = ROOT / "tests" / "data"

vp, cs, ci = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int


def load():
    path = os.environ.get("ZEMLOR_LIB", str(ROOT / "build" / "files-dev" / "libzemlor110.so"))
    lib = ctypes.CDLL(path)
    sig = {
        "ZMRemptyenvadvinternal": (ci, [ctypes.POINTER(vp), ci, ci, ci, ci] + [vp] * 7),
        "ZMRstartenv": (ci, [vp]),
        "ZMRsetintparam": (ci, [vp, cs, ci]),
        "ZMRreadmodel": (ci, [vp, cs, ctypes.POINTER(vp)]),
        "ZMRfreemodel": (ci, [vp]),
        "ZMRnewmodel": (ci, [vp, ctypes.POINTER(vp), cs, ci, vp, vp, vp, vp, vp]),
        "ZMRaddvars": (ci, [vp, ci, ci, vp, vp, vp, vp, vp, vp, vp, ctypes.POINTER(cs)]),
        "ZMRaddconstr": (ci, [vp, ci, vp, vp, ctypes.c_char, ctypes.c_double, cs]),
        "ZMRupdatemodel": (ci, [vp]),
        "ZMRread": (ci, [vp, cs]),
        "ZMRwrite": (ci, [vp, cs]),
    }
    for name, (res, args) in sig.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    return lib


LIB = load()
ENV = vp()
LIB.ZMRemptyenvadvinternal(ctypes.byref(ENV), 0, 11, 0, 3, *([None] * 7))
LIB.ZMRsetintparam(ENV, b"OutputFlag", 0)
LIB.ZMRstartenv(ENV)
WORK = pathlib.Path(tempfile.mkdtemp(prefix="zemlor-fuzz-"))


def small_model():
    h = vp()
    LIB.ZMRnewmodel(ENV, ctypes.byref(h), b"fuzz", 0, None, None, None, None, None)
    names = (cs * 3)(b"x", b"y z", b"C2")
    LIB.ZMRaddvars(h, 3, 0, None, None, None, None, None, None, None, names)
    LIB.ZMRupdatemodel(h)
    LIB.ZMRaddconstr(h, 0, None, None, b"<", 1.0, b"c")
    LIB.ZMRupdatemodel(h)
    return h


MODEL = small_model()


# Files as other tools write them, so mutations reach the paths that read
# them: quadratic sections, '$' comments, a fixed-MPS line without a name,
# an undeclared row, LP sections sharing lines, products without '*'.
DIALECTS = [
    b"NAME q\nROWS\n N obj\n L c $ note\nCOLUMNS\n x obj -2 c 1 $ both\n x ghost 1\n y obj -3 c 1\n"
    b"RHS\n rhs c 10\nQSECTION obj\n x x 2\n x y 1.5\n y y 2\nQMATRIX\n y x 1\n x y 1\nENDATA\n",
    b"NAME          fixed\nROWS\n N  obj\n L  c 1       $ row\n L  c2\nCOLUMNS\n"
    b"    x 1       obj       -1             c 1       1\n              c2        1\n"
    b"    y         obj       -2             $ rest\n              c 1       1              c2        3\n"
    b"RHS\n    rhs       c 1       4\n              c2        9\nQSECTION\n    x 1       y         2\nENDATA\n",
    b"Maximize obj: x + 2 y + [ 2 x^2 + 3 x y - y*x ] / 2 st c1: x + y <= 4 q: [ x y + y ^ 2 ] <= 4\n"
    b" c2: x - y >= -2 Bounds x <= 3 y >= -1 General y semi-continuous x GenConstrs g: y = ABS ( x )\nEnd\n",
]


def seeds():
    out = [p.read_bytes() for p in sorted(DATA.iterdir()) if p.is_file()]
    for name in sorted(DATA.iterdir()):
        h = vp()
        if LIB.ZMRreadmodel(ENV, str(name).encode(), ctypes.byref(h)) != 0:
            continue
        for suffix in ("lp", "mps"):
            target = WORK / f"seed.{suffix}"
            if LIB.ZMRwrite(h, str(target).encode()) == 0:
                out.append(target.read_bytes())
        LIB.ZMRfreemodel(h)
    out += DIALECTS
    out.append(b"V x basic\nC c lower\n")
    out.append(b'# start\nx 1\n"y z" 2\nC2 3\n')
    return out


def one_input(data):
    kind = data[0] % 9 if data else 0
    body = data[1:]
    if kind < 2:
        suffix, payload = ("lp", "mps")[kind], body
    elif kind == 2:
        suffix, payload = "lp.gz", gzip.compress(body)
    elif kind == 3:
        suffix, payload = "mps.bz2", bz2.compress(body)
    elif kind == 4:
        # Raw bytes behind a compression suffix: hostile streams.
        suffix, payload = ("lp.gz", "mps.bz2")[len(body) % 2], body
    else:
        suffix, payload = ("mst", "bas", "hnt", "ord")[kind - 5], body
    path = WORK / f"input.{suffix}"
    path.write_bytes(payload)
    if suffix in ("mst", "bas", "hnt", "ord"):
        LIB.ZMRread(MODEL, str(path).encode())
        return
    h = vp()
    if LIB.ZMRreadmodel(ENV, str(path).encode(), ctypes.byref(h)) == 0:
        # A model read must also be writable and read back.
        again = WORK / f"again.{suffix.split('.')[0]}"
        assert LIB.ZMRwrite(h, str(again).encode()) == 0
        h2 = vp()
        assert LIB.ZMRreadmodel(ENV, str(again).encode(), ctypes.byref(h2)) == 0, again.read_text()
        LIB.ZMRfreemodel(h2)
        LIB.ZMRfreemodel(h)


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        op = rng.randrange(5)
        pos = rng.randrange(len(data) + 1)
        if op == 0 and data:
            del data[pos : pos + rng.randint(1, 16)]
        elif op == 1:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif op == 2:
            tokens = [
                b" ",
                b"\n",
                b":",
                b"[",
                b"]",
                b"^",
                b"*",
                b"<=",
                b">=",
                b"=",
                b"->",
                b"-",
                b"+",
                b"1e400",
                b"nan",
                b"inf",
                b"-1e30",
                b'"',
                b"\\",
                b'\\@name V x "',
                b"@unnamed V 0-99999999",
                b"S1::",
                b"MARKER",
                b"'INTORG'",
                b"RANGES\n",
                b"QCMATRIX c\n",
                b"( ",
                b" )",
                b"{ ",
                b"0",
                b"$",
                b" $ ",
                b"QSECTION\n",
                b"QSECTION obj\n",
                b"          ",
                b" st ",
                b" subject to ",
                b" end ",
                b"End\n",
                b" bounds ",
                b" GenConstrs ",
                b"semi-continuous",
                b"x^2",
                b" x y ",
            ]
            data[pos:pos] = rng.choice(tokens)
        elif op == 3 and data:
            data[pos % len(data)] = rng.randrange(256)
        else:
            start = rng.randrange(len(data) + 1)
            data[pos:pos] = data[start : start + rng.randint(1, 64)]
    return bytes(data)


def plain(iterations, seed=1):
    rng = random.Random(seed)
    pool = seeds()
    for i in range(iterations):
        base = rng.choice(pool)
        data = bytes([rng.randrange(9)]) + mutate(rng, base)
        one_input(data)
        if i % 1000 == 0:
            print(f"{i} inputs", flush=True)


def main():
    if "--plain" in sys.argv:
        seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 1
        plain(int(sys.argv[sys.argv.index("--plain") + 1]), seed)
        return
    import atheris

    corpus = WORK / "corpus"
    corpus.mkdir()
    for k, seed in enumerate(seeds()):
        for kind in range(9):
            (corpus / f"seed{k}_{kind}").write_bytes(bytes([kind]) + seed)
    atheris.Setup(sys.argv + [str(corpus)], one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
