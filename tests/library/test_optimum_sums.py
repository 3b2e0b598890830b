"""The sums the check of an engine's optimum reads every row with, at every
solve: four terms at a time where the processor has the instructions. They
must agree with the same sums taken one term at a time, within the rounding
bound the check allows for the order of the additions, and the range of the
matrix's values (which decides whether the stricter checks of a wide matrix
run) must be the same exactly."""

import ctypes
import math
import random

import pytest

from conftest import dbls, ints

EPS = 2.0**-52


def sums(lib, index, value, x):
    out = (ctypes.c_double * 8)()
    wide = lib.ZMRtest_plainsums(len(index), ints(*index), dbls(*value), len(x), dbls(*x), out)
    return wide, list(out)


def random_row(rng, length, columns):
    index = [rng.randrange(columns) for _ in range(length)]
    value = []
    for _ in range(length):
        kind = rng.random()
        if kind < 0.15:
            value.append(0.0)
        elif kind < 0.3:
            value.append(rng.choice((-1.0, 1.0)) * 10.0 ** rng.uniform(-12, 15))
        else:
            value.append(rng.uniform(-10, 10))
    return index, value


@pytest.mark.parametrize("seed", range(4))
def test_four_at_a_time_agrees_with_one_at_a_time(lib, seed):
    rng = random.Random(seed)
    columns = 23
    x = [rng.choice((0.0, rng.uniform(-1e3, 1e3), 10.0 ** rng.uniform(-9, 9))) for _ in range(columns)]
    for length in list(range(0, 13)) + [31, 64, 257]:
        index, value = random_row(rng, length, columns)
        _, (s, m, s1, m1, hi, lo, hi1, lo1) = sums(lib, index, value, x)
        terms = [v * x[j] for j, v in zip(index, value)]
        magnitude = math.fsum(abs(t) for t in terms)
        bound = 2.0 * (length + 1) * EPS * magnitude
        assert abs(s - math.fsum(terms)) <= bound and abs(s1 - math.fsum(terms)) <= bound
        assert m == pytest.approx(magnitude, rel=1e-12, abs=0) and m1 == pytest.approx(
            magnitude, rel=1e-12, abs=0
        )
        nonzero = [abs(v) for v in value if v != 0.0]
        assert hi == hi1 == max(nonzero, default=0.0)
        assert lo == lo1 == min(nonzero + [1.0])


def test_range_leaves_out_zeros_and_nan(lib):
    # Zeros in every lane and a NaN (which no model reaches a solve with):
    # the range is read from the numbers alone, both ways alike.
    value = [0.0, -3e9, 0.0, 0.0, float("nan"), 2e-4, 0.0, 5.0, 0.0]
    index = list(range(len(value)))
    _, out = sums(lib, index, value, [1.0] * len(value))
    assert out[4] == out[6] == 3e9
    assert out[5] == out[7] == 2e-4
