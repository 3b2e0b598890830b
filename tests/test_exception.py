import pytest

import zemlorpy
from zemlorpy import ZemlorError


def test_code_text_and_args():
    err = ZemlorError(10003, "bad")
    assert (err.errno, err.message, str(err), err.args) == (10003, "bad", "bad", (10003, "bad"))
    assert isinstance(err, Exception)
    assert ZemlorError.__doc__ == "Zemlor exception class"
    assert list(k for k in vars(ZemlorError) if not k.startswith("__")) == [
        "_get_message",
        "_set_message",
        "message",
    ]


@pytest.mark.parametrize("argument", [5, None, [1, 2]])
def test_other_arguments_give_empty_message(argument):
    err = ZemlorError(1, argument)
    assert err.message == "" and str(err) == ""


def test_message_is_assignable_not_deletable():
    err = ZemlorError(0, "old")
    err.message = "new"
    assert str(err) == "new"
    with pytest.raises(AttributeError):
        del err.message


def test_raised_and_caught_as_exception():
    with pytest.raises(Exception) as info:
        raise ZemlorError(0, "boom")
    assert info.type is zemlorpy.ZemlorError


class TestTextHelpers:
    def test_to_bytes(self):
        b = b"abc"
        assert zemlorpy._stringtobytes(b) is b
        assert zemlorpy._stringtobytes("é") == b"\xc3\xa9"
        assert zemlorpy._stringtobytes(string_in="") == b""
        for bad in (None, 3):
            with pytest.raises(AttributeError):
                zemlorpy._stringtobytes(bad)

    def test_to_string(self):
        s = "text"
        assert zemlorpy._bytestostring(b"") == ""
        assert zemlorpy._bytestostring(s) is s
        assert zemlorpy._bytestostring(bytes_in=None) is None
        with pytest.raises(UnicodeDecodeError):
            zemlorpy._bytestostring(b"\xff")
