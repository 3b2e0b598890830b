"""The test-only call trace."""

from conftest import Model, ints


def test_trace_records_calls_with_arguments(lib, env):
    lib.ZMRtest_trace_begin()
    m = Model(lib, env)
    m.addvars(4)
    m.update()
    lib.ZMRdelvars(m.h, 1, ints(3))
    m.update()
    lib.ZMRtest_trace_end()
    m.addvar()  # not recorded any more
    text = lib.ZMRtest_trace_get().decode().splitlines()
    assert lib.ZMRtest_trace_count(b"ZMRupdatemodel") == 2
    assert lib.ZMRtest_trace_count(b"ZMRaddvar") == 0
    assert lib.ZMRtest_trace_count(b"ZMRaddvars") == 1
    assert "ZMRdelvars(1,3)" in text
    assert text.index("ZMRdelvars(1,3)") < len(text) - 1
    m.free()
