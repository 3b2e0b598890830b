"""Merging quadratic terms: ZMRclean3, quadratic objectives and quadratic rows
give one term per unordered pair, at its first occurrence, summed from left to
right, with zero sums dropped, whatever the size and spread of the input."""

import ctypes
import math
import random

import pytest

from conftest import dbls, ints

NAN = float("nan")


def reference(terms):
    """First-occurrence merge of (i, j, v) with the smaller index first."""
    at, out = {}, []
    for i, j, v in terms:
        key = (min(i, j), max(i, j))
        if key in at:
            out[at[key]][2] += v
        else:
            at[key] = len(out)
            out.append([key[0], key[1], v])
    return [tuple(t) for t in out if t[2] != 0.0]


def arrays(terms):
    return ints(*(t[0] for t in terms)), ints(*(t[1] for t in terms)), dbls(*(t[2] for t in terms))


def clean3(lib, terms):
    n = ctypes.c_int(len(terms))
    i, j, v = arrays(terms)
    assert lib.ZMRclean3(ctypes.byref(n), i, j, v) == 0
    return [(i[k], j[k], v[k]) for k in range(n.value)]


def random_terms(count, indices, seed, sort=False):
    """Terms whose two indices are drawn from `indices`."""
    rng = random.Random(seed)
    terms = [
        (rng.choice(indices), rng.choice(indices), rng.choice([1.0, -1.0, 0.5, 0.1, 0.0]))
        for _ in range(count)
    ]
    return sorted(terms) if sort else terms


@pytest.mark.parametrize(
    "terms,expected",
    [
        # (j, i) joins the earlier (i, j); the first occurrence fixes the place.
        ([(2, 1, 1.0), (0, 0, 4.0), (1, 2, 2.0)], [(1, 2, 3.0), (0, 0, 4.0)]),
        ([(3, 3, 1.0), (3, 3, -1.0), (0, 1, 0.0)], []),
        # Already strictly increasing: kept as given, zeros still go.
        ([(0, 1, 1.0), (0, 2, 0.0), (1, 1, 2.0)], [(0, 1, 1.0), (1, 1, 2.0)]),
        # Sorted but repeated: not mistaken for merged terms.
        ([(0, 1, 1.0), (0, 1, 2.0), (1, 0, 4.0)], [(0, 1, 7.0)]),
        # Indices the library does not check here, far apart.
        (
            [(-1, 5, 1.0), (2000000000, 7, 2.0), (5, -1, 3.0), (7, 2000000000, 4.0)],
            [(-1, 5, 4.0), (7, 2000000000, 6.0)],
        ),
    ],
)
def test_clean3_small_cases(lib, terms, expected):
    assert clean3(lib, terms) == expected


SPREAD = [-(2**31), -50, -1, 0, 7, 12, 10**6, 10**9, 2**31 - 1]


@pytest.mark.parametrize(
    "count,indices,sort",
    [
        (5000, range(40), False),  # dense: many repeats
        (5000, range(4000), False),  # few repeats
        (5000, range(4000), True),  # sorted input with repeats
        (3000, SPREAD, False),  # indices spread far beyond the count, many repeats
        (3000, range(-50, 10**9), False),
    ],
    ids=["dense", "sparse", "sorted", "spread", "spread-sparse"],
)
def test_clean3_matches_a_first_occurrence_merge(lib, count, indices, sort):
    terms = random_terms(count, indices, seed=count + len(indices), sort=sort)
    if not sort:
        terms += [(j, i, v) for i, j, v in terms[:500]]  # mirrored repeats
    got = clean3(lib, terms)
    assert got == reference(terms)  # exact: sums are taken in input order
    assert clean3(lib, got) == got  # normalised terms stay as they are


def test_clean3_keeps_nan_sums(lib):
    got = clean3(lib, [(1, 0, NAN)] + [(k, k, 1.0) for k in range(40)] + [(0, 1, 1.0)])
    assert got[0][:2] == (0, 1) and math.isnan(got[0][2]) and len(got) == 41


def read_objective(lib, model):
    n = ctypes.c_int()
    assert lib.ZMRgetq(model.h, ctypes.byref(n), None, None, None) == 0
    r, c, v = ints(*[0] * n.value), ints(*[0] * n.value), dbls(*[0.0] * n.value)
    assert lib.ZMRgetq(model.h, ctypes.byref(n), r, c, v) == 0
    return [(r[k], c[k], v[k]) for k in range(n.value)]


def read_qconstr(lib, model, index):
    nl, nq = ctypes.c_int(), ctypes.c_int()
    assert (
        lib.ZMRgetqconstr(model.h, index, ctypes.byref(nl), None, None, ctypes.byref(nq), None, None, None)
        == 0
    )
    r, c, v = ints(*[0] * nq.value), ints(*[0] * nq.value), dbls(*[0.0] * nq.value)
    li, lv = ints(*[0] * nl.value), dbls(*[0.0] * nl.value)
    assert lib.ZMRgetqconstr(model.h, index, ctypes.byref(nl), li, lv, ctypes.byref(nq), r, c, v) == 0
    return [(r[k], c[k], v[k]) for k in range(nq.value)]


@pytest.mark.parametrize("count,nvars,sort", [(12, 5, False), (4000, 60, False), (4000, 3000, True)])
def test_objective_and_rows_store_the_merged_terms(lib, model, count, nvars, sort):
    terms = random_terms(count, range(nvars), seed=nvars, sort=sort)
    expected = reference(terms)
    model.addvars(nvars)
    model.update()
    r, c, v = arrays(terms)
    assert lib.ZMRsetobjective(model.h, 0, 0.0, 0, None, None, count, r, c, v) == 0
    # The constraint road: cleaned first, then added, as the module does it.
    cleaned = clean3(lib, terms)
    assert lib.ZMRaddqconstr(model.h, 0, None, None, len(cleaned), *arrays(cleaned), b"<", 1.0, b"q") == 0
    assert lib.ZMRaddqconstr(model.h, 0, None, None, count, r, c, v, b"<", 1.0, b"raw") == 0
    model.update()
    assert read_objective(lib, model) == expected
    assert read_qconstr(lib, model, 0) == expected
    assert read_qconstr(lib, model, 1) == expected
    assert model.count(b"NumQNZs") == len(expected)
