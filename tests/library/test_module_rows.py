"""The module's block of linear rows: each row as ZMRclean2 and ZMRaddconstr
would add it, the names made inside, and a stop at the first refused row."""

import ctypes

import pytest

from conftest import (
    ERROR_INDEX_OUT_OF_RANGE,
    ERROR_INVALID_ARGUMENT,
    ERROR_NULL_ARGUMENT,
    Model,
    dbls,
    ints,
    vp,
)


class Rows(ctypes.Structure):
    _fields_ = [
        ("first", ctypes.c_int),
        ("count", ctypes.c_int),
        ("beg", ctypes.POINTER(ctypes.c_int)),
        ("aind", ctypes.POINTER(ctypes.c_int)),
        ("aval", ctypes.POINTER(ctypes.c_double)),
        ("xind", ctypes.POINTER(ctypes.c_int)),
        ("ncols", ctypes.c_int),
        ("clean", ctypes.c_int),
        ("sense", ctypes.c_char_p),
        ("rhs", ctypes.POINTER(ctypes.c_double)),
        ("prefix", ctypes.c_char_p),
        ("names", ctypes.POINTER(ctypes.c_char_p)),
        ("check_positions", ctypes.c_int),
        ("release", ctypes.c_void_p),
        ("owner", ctypes.c_void_p),
        ("keptP", ctypes.POINTER(ctypes.c_int)),
    ]


RELEASE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def add_rows(
    lib,
    model,
    beg,
    aind,
    aval,
    xind,
    sense,
    rhs,
    clean=1,
    first=0,
    prefix=None,
    names=None,
    check_positions=0,
    lend=None,
):
    """Adds the block; with `lend` (a Lender) the arrays are offered to the
    library instead of copied, and stay alive in the lender."""
    fn = lib.ZMRmodule_addrows
    fn.restype, fn.argtypes = ctypes.c_int, [vp, ctypes.POINTER(Rows), ctypes.POINTER(ctypes.c_int)]
    keep = [ints(*beg), ints(*aind), dbls(*aval), ints(*xind), dbls(*rhs)]
    block = Rows(
        first,
        len(beg) - 1,
        keep[0],
        keep[1],
        keep[2],
        keep[3],
        len(xind),
        clean,
        sense,
        keep[4],
        prefix,
        (ctypes.c_char_p * max(len(names), 1))(*names) if names is not None else None,
        check_positions,
    )
    if lend is not None:
        lend.offer(block, keep)
    added = ctypes.c_int(-1)
    code = fn(model.h, ctypes.byref(block), ctypes.byref(added))
    return code, added.value


class Lender:
    """Offers blocks to lend, each under its own owner number, and records
    the owners the library releases, in order."""

    def __init__(self):
        self.released = []
        self.arrays = {}
        self.kept = ctypes.c_int(-1)
        self.callback = RELEASE(self.released.append)

    def offer(self, block, arrays):
        owner = len(self.arrays) + 1
        self.arrays[owner] = arrays
        block.release = ctypes.cast(self.callback, ctypes.c_void_p)
        block.owner = owner
        block.keptP = ctypes.pointer(self.kept)


def rows_of(m):
    m.update()
    return [m.row(r) for r in range(m.count(b"NumConstrs"))]


# Row sets in CSR form over 4 columns mapped to variables by xind: sorted,
# unsorted with repeats, a stored zero, columns mapped to one variable twice.
CASES = [
    ([0, 2, 3], [0, 2, 1], [1.0, 2.0, -1.0], [0, 1, 2, 3]),
    ([0, 3, 3], [2, 0, 2], [1.0, 5.0, 4.0], [0, 1, 2, 3]),
    ([0, 2, 4], [0, 1, 2, 3], [0.0, 3.0, 1.0, -1.0], [3, 2, 1, 0]),
    ([0, 2, 4], [0, 1, 2, 3], [1.0, -1.0, 2.0, 2.0], [1, 1, 0, 0]),
]


@pytest.mark.parametrize("beg,aind,aval,xind", CASES)
@pytest.mark.parametrize("clean", [0, 1])
def test_block_adds_rows_as_clean_and_addconstr_do(lib, env, beg, aind, aval, xind, clean):
    one, block = Model(lib, env), Model(lib, env)
    try:
        for m in (one, block):
            m.addvars(4)
            m.update()
        for i in range(len(beg) - 1):
            n = ctypes.c_int(beg[i + 1] - beg[i])
            ind = ints(*[xind[aind[k]] for k in range(beg[i], beg[i + 1])])
            val = dbls(*aval[beg[i] : beg[i + 1]])
            if clean:
                assert lib.ZMRclean2(ctypes.byref(n), ind, val) == 0
            assert lib.ZMRaddconstr(one.h, n.value, ind, val, b"<>"[i : i + 1], float(i), None) == 0
        assert add_rows(lib, block, beg, aind, aval, xind, b"<>", [0.0, 1.0], clean=clean) == (0, 2)
        assert rows_of(block) == rows_of(one)
        for r in range(2):
            assert block.dbl(b"RHS", r) == one.dbl(b"RHS", r)
    finally:
        one.free()
        block.free()


@pytest.mark.parametrize(
    "beg,aind,aval,xind", CASES + [([0, 2, 4], [0, 1, 2, 3], [1.0, 2.0, 0.0, 3.0], [0, 1, 2, 3])]
)
def test_block_chooses_to_clean_as_the_module_would(lib, env, beg, aind, aval, xind):
    # Unless every row's positions and the variable numbers strictly
    # increase, the block is cleaned.
    rows = range(len(beg) - 1)
    ordered = all(a < b for a, b in zip(xind, xind[1:])) and all(
        aind[k - 1] < aind[k] for i in rows for k in range(beg[i] + 1, beg[i + 1])
    )
    auto, fixed = Model(lib, env), Model(lib, env)
    try:
        for m, clean in ((auto, -1), (fixed, 0 if ordered else 1)):
            m.addvars(4)
            m.update()
            assert add_rows(lib, m, beg, aind, aval, xind, b"<>", [0.0, 1.0], clean=clean) == (0, 2)
        assert rows_of(auto) == rows_of(fixed)
    finally:
        auto.free()
        fixed.free()


@pytest.mark.parametrize(
    "beg,aind,sense",
    [
        ([0, 1, 2, 3], [0, 4, 1], b"<<<"),  # after a row that needs nothing but copying
        ([0, 2, 3, 4], [1, 1, 0, -1], b"<<<"),  # the first row takes the single road (a repeat)
        ([0, 1, 2, 3], [0, 1, 9], b"<!<"),  # a row that would be refused comes first
    ],
)
def test_checked_positions_refuse_the_whole_block(model, lib, beg, aind, sense):
    model.addvars(2)
    before = model.err()
    code, got = add_rows(
        lib, model, beg, aind, [1.0] * len(aind), [0, 1], sense, [0.0] * 3, check_positions=1
    )
    assert (code, got) == (ERROR_INVALID_ARGUMENT, -1) and model.err() == before
    model.update()
    assert model.count(b"NumConstrs") == 0
    # In range, the same check adds every row.
    assert add_rows(
        lib, model, [0, 1, 2], [0, 1], [1.0, 1.0], [0, 1], b"<<", [0.0] * 2, check_positions=1, clean=-1
    ) == (0, 2)


def test_prefix_names_count_from_first(model, lib):
    model.addvars(2)
    assert add_rows(
        lib, model, [0, 1, 2], [0, 1], [1.0, 1.0], [0, 1], b"<<", [1.0, 1.0], first=7, prefix=b"c"
    ) == (0, 2)
    assert add_rows(lib, model, [0, 0], [], [], [0, 1], b"=", [0.0], names=[b"last"]) == (0, 1)
    model.update()
    assert [model.str_elem(b"ConstrName", r)[1] for r in range(3)] == ["c[7]", "c[8]", "last"]


@pytest.mark.parametrize(
    "xind,sense,rhs,code,text",
    [
        ([0, 5], b"<<<", [1.0] * 3, ERROR_INDEX_OUT_OF_RANGE, "Index 5 of a variable out of range"),
        ([0, 1], b"<!<", [1.0] * 3, ERROR_INVALID_ARGUMENT, None),
        ([0, 1], b"<<<", [1.0, float("nan"), 1.0], ERROR_INVALID_ARGUMENT, "NaN right-hand side"),
    ],
)
def test_block_stops_at_the_first_refused_row(model, lib, xind, sense, rhs, code, text):
    model.addvars(2)
    # Row 1 holds the column mapped to variable 5 in the first case.
    got = add_rows(lib, model, [0, 1, 2, 3], [0, 1, 0], [1.0, 1.0, 1.0], xind, sense, rhs)
    assert got == (code, 1)
    if text:
        assert text in model.err()
    model.update()
    assert model.count(b"NumConstrs") == 1


@pytest.mark.parametrize(
    "beg,aind,added",
    [
        ([0, 1, 2, 1], [0, 1], 0),  # decreasing starts: nothing is added
        ([-1, 1, 2], [0, 1], 0),
        ([0, 1, 2], [1, 4], 1),  # a column outside x: refused in its turn
    ],
)
def test_block_refuses_positions_outside_the_arrays(model, lib, beg, aind, added):
    model.addvars(2)
    code, got = add_rows(lib, model, beg, aind, [1.0] * len(aind), [0, 1], b"<<<", [0.0] * 3)
    assert (code, got) == (ERROR_INVALID_ARGUMENT, added)
    model.update()
    assert model.count(b"NumConstrs") == added


def test_block_without_rows_or_model(model, lib):
    assert add_rows(lib, model, [0], [], [], [], b"", []) == (0, 0)
    fn = lib.ZMRmodule_addrows
    added = ctypes.c_int(5)
    assert fn(model.h, None, ctypes.byref(added)) == ERROR_NULL_ARGUMENT and added.value == 0
    assert fn(None, None, None) == ERROR_NULL_ARGUMENT


def test_buffered_rows_keep_their_order_and_pending_edits(model, lib):
    # Rows added one by one and in a block wait in the buffer; a range row
    # (appended directly) and the update must see them in call order, with
    # the coefficient changes and removals made while they waited.
    model.addvars(3)
    model.update()
    assert model.addconstr([0], [1.0], b"<", 1.0, b"a") == 0
    assert add_rows(
        lib, model, [0, 2, 3], [1, 2, 0], [2.0, 3.0, 4.0], [0, 1, 2], b"<>", [2.0, 3.0], names=[b"b", b"c"]
    ) == (0, 2)
    assert lib.ZMRaddrangeconstr(model.h, 1, ints(2), dbls(5.0), 0.0, 9.0, b"d") == 0
    assert model.addconstr([0, 1], [6.0, 7.0], b"=", 4.0, b"e") == 0
    assert lib.ZMRchgcoeffs(model.h, 2, ints(1, 4), ints(2, 2), dbls(8.0, 9.0)) == 0
    assert lib.ZMRdelconstrs(model.h, 1, ints(2)) == 0
    model.update()
    names = [model.str_elem(b"ConstrName", r)[1] for r in range(model.count(b"NumConstrs"))]
    assert names == ["a", "b", "d", "e"]
    assert rows_of(model)[:2] == [[(0, 1.0)], [(1, 2.0), (2, 8.0)]]
    assert rows_of(model)[3] == [(0, 6.0), (1, 7.0), (2, 9.0)]
    # Rows added after the update are buffered again and read after the next.
    assert model.addconstr([1], [1.5], b"<", 0.0, b"f") == 0
    model.update()
    assert rows_of(model)[4] == [(1, 1.5)]


def test_lent_block_matches_the_copied_one_and_is_released_once(lib, env):
    # Two rows with a row of no terms between them, over variables 0..3.
    block = ([0, 2, 2, 4], [0, 3, 1, 2], [1.0, -2.0, 3.0, 4.0], [0, 1, 2, 3], b"<=>", [1.0, 2.0, 1e101])
    lender = Lender()
    copied, lent = Model(lib, env), Model(lib, env)
    try:
        for m in (copied, lent):
            m.addvars(4)
        assert add_rows(lib, copied, *block, names=[b"p", b"q", b"r"]) == (0, 3)
        assert add_rows(lib, lent, *block, names=[b"p", b"q", b"r"], lend=lender) == (0, 3)
        assert lender.kept.value == 1 and lender.released == []
        assert rows_of(lent) == rows_of(copied)
        assert lender.released == [1]
        for r in range(3):
            assert lent.dbl(b"RHS", r) == copied.dbl(b"RHS", r)
            assert lent.str_elem(b"ConstrName", r) == copied.str_elem(b"ConstrName", r)
        lent.update()
    finally:
        copied.free()
        lent.free()
    assert lender.released == [1]


def test_lent_block_is_released_when_the_model_is_freed(lib, env):
    lender = Lender()
    m = Model(lib, env)
    m.addvars(2)
    assert add_rows(lib, m, [0, 2], [0, 1], [1.0, 1.0], [0, 1], b"<", [1.0], lend=lender) == (0, 1)
    assert lender.released == []
    m.free()
    assert lender.released == [1]


@pytest.mark.parametrize(
    "beg,aind,aval,xind,sense,rhs",
    [
        ([0, 2], [1, 0], [1.0, 1.0], [0, 1], b"<", [1.0]),  # positions not increasing
        ([0, 2], [0, 0], [1.0, 1.0], [0, 1], b"<", [1.0]),  # a repeated position
        ([0, 2], [0, 1], [0.0, 1.0], [0, 1], b"<", [1.0]),  # a stored zero
        ([0, 2], [0, 1], [float("inf"), 1.0], [0, 1], b"<", [1.0]),  # an infinite coefficient
        ([0, 2], [0, 1], [1.0, 1.0], [1, 0], b"<", [1.0]),  # columns not consecutive variables
        ([0, 1, 2], [0, 1], [1.0, 1.0], [0, 1], b"<!", [1.0, 1.0]),  # a refused sense
        ([0, 1, 2], [0, 1], [1.0, 1.0], [0, 1], b"<<", [1.0, float("nan")]),
        ([0, 1, 2], [0, 2], [1.0, 1.0], [0, 1], b"<<", [1.0, 1.0]),  # a position outside x
    ],
)
def test_block_that_is_not_simple_is_copied_and_not_kept(lib, env, beg, aind, aval, xind, sense, rhs):
    lender = Lender()
    copied, offered = Model(lib, env), Model(lib, env)
    try:
        for m in (copied, offered):
            m.addvars(2)
        expected = add_rows(lib, copied, beg, aind, aval, xind, sense, rhs)
        assert add_rows(lib, offered, beg, aind, aval, xind, sense, rhs, lend=lender) == expected
        assert lender.kept.value == 0
        assert rows_of(offered) == rows_of(copied)
    finally:
        copied.free()
        offered.free()
    assert lender.released == []


def test_lent_blocks_keep_their_place_among_other_rows(model, lib):
    # Rows one by one, a lent block over variables 2 and 3 (numbers made by
    # the library), a copied block, a lent block over 0 and 1, a row: the
    # update sees them in call order and releases both lenders.
    lender = Lender()
    model.addvars(4)
    assert model.addconstr([0], [1.0], b"<", 1.0, b"a") == 0
    assert add_rows(
        lib, model, [0, 2, 3], [0, 1, 1], [2.0, 3.0, 4.0], [2, 3], b"<<", [0.0, 0.0], prefix=b"b", lend=lender
    ) == (0, 2)
    assert lender.kept.value == 1
    assert add_rows(lib, model, [0, 1], [0], [5.0], [1, 0], b"<", [0.0], names=[b"c"]) == (0, 1)
    assert add_rows(
        lib, model, [0, 2], [0, 1], [6.0, 7.0], [0, 1], b">", [0.0], names=[b"d"], lend=lender
    ) == (0, 1)
    assert model.addconstr([3], [8.0], b"=", 1.0, b"e") == 0
    assert lender.released == []
    assert rows_of(model) == [
        [(0, 1.0)],
        [(2, 2.0), (3, 3.0)],
        [(3, 4.0)],
        [(1, 5.0)],
        [(0, 6.0), (1, 7.0)],
        [(3, 8.0)],
    ]
    names = [model.str_elem(b"ConstrName", r)[1] for r in range(6)]
    assert names == ["a", "b[0]", "b[1]", "c", "d", "e"]
    assert sorted(lender.released) == [1, 2]


def test_row_appended_directly_settles_lent_rows_first(model, lib):
    lender = Lender()
    model.addvars(2)
    assert add_rows(lib, model, [0, 2], [0, 1], [1.0, 2.0], [0, 1], b"<", [1.0], lend=lender) == (0, 1)
    assert lib.ZMRaddrangeconstr(model.h, 1, ints(1), dbls(3.0), 0.0, 9.0, b"r") == 0
    assert lender.released == [1]
    assert rows_of(model)[0] == [(0, 1.0), (1, 2.0)]


# A block large enough that its settled rows go on reading the block's
# terms where they are instead of copies: row i is (i % 7) * (i + 1) and
# (7 + i % 5) * -1 over 12 columns.
BIG = 5000


def big_block(xfirst=0):
    beg = list(range(0, 2 * BIG + 1, 2))
    aind = [c for i in range(BIG) for c in (i % 7, 7 + i % 5)]
    aval = [v for i in range(BIG) for v in (float(i + 1), -1.0)]
    return beg, aind, aval, list(range(xfirst, xfirst + 12)), b"<" * BIG, [float(i) for i in range(BIG)]


def big_rows(xfirst=0):
    return [[(xfirst + i % 7, float(i + 1)), (xfirst + 7 + i % 5, -1.0)] for i in range(BIG)]


def all_rows(m):
    """Every row of the updated model, read in one call."""
    m.update()
    count, n = m.count(b"NumConstrs"), ctypes.c_int()
    assert m.lib.ZMRgetconstrs(m.h, ctypes.byref(n), None, None, None, 0, count) == 0
    beg = (ctypes.c_int * (count + 1))()
    ind, val = (ctypes.c_int * max(n.value, 1))(), (ctypes.c_double * max(n.value, 1))()
    assert m.lib.ZMRgetconstrs(m.h, ctypes.byref(n), beg, ind, val, 0, count) == 0
    beg[count] = n.value
    return [list(zip(ind[beg[r] : beg[r + 1]], val[beg[r] : beg[r + 1]])) for r in range(count)]


def add_big(lib, m, how, xfirst=0, lender=None):
    block = big_block(xfirst)
    if how == "one by one":
        beg, aind, aval, xind, _, rhs = block
        for i in range(BIG):
            cols = aind[beg[i] : beg[i + 1]]
            assert m.addconstr([xind[c] for c in cols], aval[beg[i] : beg[i + 1]], b"<", rhs[i]) == 0
        return
    assert add_rows(lib, m, *block, lend=lender if how == "lent" else None) == (0, BIG)


@pytest.mark.parametrize("how,xfirst", [("lent", 0), ("lent", 3), ("copied", 0), ("one by one", 2)])
def test_large_blocks_become_rows_read_in_place(model, lib, how, xfirst):
    lender = Lender()
    model.addvars(15)
    add_big(lib, model, how, xfirst, lender)
    assert model.addconstr([14], [2.5], b">", 1.0) == 0
    assert all_rows(model) == big_rows(xfirst) + [[(14, 2.5)]]
    # A second large block after the update lands behind the first.
    add_big(lib, model, how, xfirst, lender)
    assert all_rows(model) == big_rows(xfirst) + [[(14, 2.5)]] + big_rows(xfirst)
    assert model.dbl(b"RHS", BIG - 1) == (0, BIG - 1.0)
    # The model reads lent blocks for as long as it has their rows.
    assert lender.released == []
    model.free()
    assert sorted(lender.released) == ([1, 2] if how == "lent" else [])


def test_changes_to_rows_read_from_a_lent_block_leave_the_block_alone(model, lib):
    lender = Lender()
    model.addvars(12)
    add_big(lib, model, "lent", 0, lender)
    model.update()
    aind, aval = (list(a) for a in lender.arrays[1][1:3])
    # Row 10 is (3, 11.0), (7, -1.0); row 11 is (4, 12.0), (8, -1.0): a
    # change, a new term and a removed one, next to rows that stay as lent.
    assert lib.ZMRchgcoeffs(model.h, 3, ints(10, 10, 11), ints(3, 11, 8), dbls(5.0, 6.0, 0.0)) == 0
    assert lib.ZMRdelconstrs(model.h, 1, ints(12)) == 0
    expected = big_rows()
    expected[10] = [(3, 5.0), (7, -1.0), (11, 6.0)]
    expected[11] = [(4, 12.0)]
    del expected[12]
    assert all_rows(model) == expected
    assert list(lender.arrays[1][1]) == aind and list(lender.arrays[1][2]) == aval
    assert lender.released == []
    # Removing variable 0 renumbers every row: none reads the block after.
    assert lib.ZMRdelvars(model.h, 1, ints(0)) == 0
    assert all_rows(model) == [[(j - 1, v) for j, v in row if j != 0] for row in expected]
    assert list(lender.arrays[1][1]) == aind and list(lender.arrays[1][2]) == aval
    assert lender.released == [1]


def test_copy_of_a_model_keeps_rows_of_its_own(lib, env):
    lender = Lender()
    m, copy = Model(lib, env), Model(lib, env)
    try:
        m.addvars(12)
        add_big(lib, m, "lent", 0, lender)
        m.update()
        copy.free()
        assert lib.ZMRcopymodeltoenv(m.h, None, ctypes.byref(copy.h)) == 0
        m.free()
        assert lender.released == [1]
        # Whatever becomes of the block's memory once it is released, the
        # copy does not read it.
        for array in lender.arrays[1][1:3]:
            ctypes.memset(array, 0xFF, ctypes.sizeof(array))
        assert all_rows(copy) == big_rows()
    finally:
        m.free()
        copy.free()


def test_lent_block_is_released_once_no_row_reads_it(model, lib):
    lender = Lender()
    model.addvars(12)
    add_big(lib, model, "lent", 0, lender)
    model.update()
    assert lib.ZMRdelconstrs(model.h, BIG, ints(*range(BIG))) == 0
    model.update()
    assert lender.released == [1]
    model.free()
    assert lender.released == [1]
