"""The README's example builds a small production-planning MIP, solves it and
prints the plan; its optimum is known by enumeration."""

import os
import subprocess
import sys

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "example.py")


def test_example_solves_and_prints_the_plan():
    done = subprocess.run([sys.executable, EXAMPLE], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "Best profit: 552",
        "  make 4 x table",
        "  make 3 x chair",
        "  make 6 x bookcase",
        "  wood: 50 of 60 used",
        "  labour: 52 of 52 used",
    ]
    # The log stays quiet and nothing is reported on stderr.
    assert done.stderr == ""
