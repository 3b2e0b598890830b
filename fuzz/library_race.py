#!/usr/bin/env python3
"""Libraries opened at run time while another process changes them (not
run in CI).

The library opens SCIP's library and the Redis client at run time, after
checking each file. Here a writer changes a copy of a library without
pause, in the ways another process could: copied over in place (the same
file cut short, then written whole again, as cp does) and renamed over by
a truncated or a whole copy. Meanwhile fresh interpreters open the copy as
the library's loaders do (ZMRtest_openlibrary). Each load must end in a
library loaded or a refusal with a reason; a load ended by a signal
(SIGBUS, SIGSEGV) is a fault, and makes the script exit with 1:

    python3 fuzz/library_race.py [--loads 160] [--jobs 8] [--library PATH]

with the module installed in the running interpreter. The library loaded
is a copy of PATH (by default the zlib the package carries), with links to
the libraries beside PATH.
"""

import argparse
import collections
import concurrent.futures
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading

import zemlorpy

LIBS = pathlib.Path(zemlorpy.__file__).parent / "zemlorpy.libs"

LOAD = """
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
text = ctypes.create_string_buffer(4096)
print(lib.ZMRtest_openlibrary(sys.argv[2].encode(), None, text, len(text)), text.value.decode())
"""


def change(target, data, stop):
    """Changes `target` until `stop` is set, in turn: in place cut short,
    in place whole, renamed over by a cut copy, renamed over by a whole one."""
    short = data[: len(data) // 3]
    spare = target.with_name(target.name + ".new")
    step = 0
    while not stop.is_set():
        kind = step % 4
        if kind < 2:
            with open(target, "wb") as f:
                f.write(short if kind == 0 else data)
        else:
            spare.write_bytes(short if kind == 2 else data)
            os.replace(spare, target)
        step += 1


def load(library, path):
    proc = subprocess.run(
        [sys.executable, "-c", LOAD, str(library), str(path)], capture_output=True, text=True, timeout=120
    )
    if proc.returncode < 0:
        return "ended by " + signal.Signals(-proc.returncode).name
    if proc.returncode != 0:
        return "failed: " + proc.stderr.strip().splitlines()[-1]
    return "loaded" if proc.stdout.startswith("0 ") else "refused"


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--loads", type=int, default=160)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--library", type=pathlib.Path, default=LIBS / "libz.so.1")
    args = parser.parse_args()
    args.library = args.library.absolute()
    data = args.library.read_bytes()
    with tempfile.TemporaryDirectory() as folder:
        target = pathlib.Path(folder) / args.library.name
        target.write_bytes(data)
        # Its companions (a wheel's, found through its run path) beside it.
        for other in args.library.parent.iterdir():
            if other != args.library and ".so" in other.name:
                (pathlib.Path(folder) / other.name).symlink_to(other)
        stop = threading.Event()
        writer = threading.Thread(target=change, args=(target, data, stop))
        writer.start()
        try:
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                outcomes = collections.Counter(
                    pool.map(lambda _: load(LIBS / "libzemlor110.so", target), range(args.loads))
                )
        finally:
            stop.set()
            writer.join()
    for outcome, count in sorted(outcomes.items()):
        print(f"{count:5d}  {outcome}")
    faults = sum(count for outcome, count in outcomes.items() if outcome.startswith(("ended", "failed")))
    print(f"{faults} of {args.loads} loads faulted")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
