import ctypes
import importlib
import inspect

import pytest

import zemlorpy


def test_import_twice_gives_same_module():
    again = importlib.import_module("zemlorpy")
    assert again is zemlorpy
    # The import system refreshes __spec__ and friends; the module's own
    # bindings must stay the very same objects.
    before = {k: v for k, v in vars(zemlorpy).items() if not k.startswith("__")}
    assert importlib.reload(zemlorpy) is zemlorpy
    assert all(vars(zemlorpy)[k] is v for k, v in before.items())


def test_module_globals():
    assert zemlorpy.__doc__ is None
    assert zemlorpy.__test__ == {}
    capi = zemlorpy.__pyx_capi__
    assert list(capi) == ["callbackstub", "logcallbackstub"]
    names = [repr(c).split('"')[1] for c in capi.values()]
    assert names == [
        "int (__stdcall )(void *, void *, int, void *)",
        "int (__stdcall )(char *, void *)",
    ]
    assert zemlorpy.LinExpr.__module__ == "zemlorpy"
    assert zemlorpy.QuadExpr.__module__ == "zemlorpy"


def test_second_module_object_is_refused(run_python):
    rc, out, err = run_python(
        """
        import _imp, importlib.util
        spec = importlib.util.find_spec("zemlorpy")
        first = _imp.create_dynamic(spec)
        second = _imp.create_dynamic(spec)
        assert first is not second
        _imp.exec_dynamic(first)
        try:
            _imp.exec_dynamic(second)
        except RuntimeError as e:
            print(e)
        _imp.exec_dynamic(first)
        print("again ok")
        """
    )
    assert rc == 0, err
    assert out.splitlines() == [
        "Module 'zemlorpy' has already been imported. Re-initialisation is not supported.",
        "again ok",
    ]


def test_second_interpreter_is_refused(run_python):
    rc, out, err = run_python(
        """
        import sys
        import zemlorpy
        # A subinterpreter that shares the main one's settings, so that the
        # import reaches the module (an isolated one is refused by the
        # interpreter itself from 3.12 on). The private module moved in 3.13.
        if sys.version_info >= (3, 13):
            import _interpreters as interpreters
            failure = interpreters.run_string(interpreters.create("legacy"), "import zemlorpy")
            print(failure.type.__name__, failure.msg)
        else:
            import _xxsubinterpreters as interpreters
            sub = interpreters.create(isolated=False) if sys.version_info >= (3, 12) else interpreters.create()
            try:
                interpreters.run_string(sub, "import zemlorpy")
            except Exception as e:
                print(type(e).__name__, e)
        """
    )
    assert rc == 0, err
    assert (
        "Interpreter change detected - this module can only be loaded into one interpreter per process."
        in out
    )


@pytest.mark.parametrize(
    "built, running, warning",
    [
        ("3.8", "3.8.10 (default, Nov 14 2022)", None),
        ("3.8", "3.8.0", None),
        ("3.8", "3.9.1 (main)", "3.9"),
        ("3.8", "3.10.4 (main)", "3.10"),
        ("3.8", "3.80", "3.80"),
        ("3.11", "3.11.7 (main, Dec 1 2023)", None),
        ("3.11", "3.12.1", "3.12"),
        ("3.11", "3.1", "3.1"),
    ],
)
def test_version_check(built, running, warning):
    lib = ctypes.CDLL(zemlorpy.__file__)
    check = lib.version_check_message
    check.argtypes = [ctypes.c_char_p] * 3 + [ctypes.c_char_p, ctypes.c_size_t]
    out = ctypes.create_string_buffer(200)
    mismatch = check(built.encode(), running.encode(), b"zemlorpy", out, 200)
    if warning is None:
        assert mismatch == 0
    else:
        assert mismatch == 1
        assert out.value.decode() == (
            f"compile time version {built} of module 'zemlorpy' does not match runtime version {warning}"
        )


def test_matching_interpreter_draws_no_warning(run_python):
    rc, out, err = run_python("import zemlorpy", "-W", "error")
    assert rc == 0, err


class TestFunctionType:
    def test_introspection(self):
        init = zemlorpy.ZemlorError.__init__
        assert init.__name__ == "__init__"
        assert init.__qualname__ == "ZemlorError.__init__"
        assert init.__module__ == "zemlorpy"
        assert init.__globals__ is vars(zemlorpy)
        assert init.__defaults__ is None and init.__kwdefaults__ is None
        assert init.__annotations__ == {}
        assert str(inspect.signature(init)) == "(self, errno, argument)"
        code = init.__code__
        assert code.co_argcount == 3
        assert code.co_varnames[:3] == ("self", "errno", "argument")
        assert code.co_filename.endswith("exception.cpp")

    def test_binds_like_a_python_function(self):
        err = zemlorpy.ZemlorError(1, "text")
        bound = err._get_message
        assert bound.__self__ is err and bound.__func__ is zemlorpy.ZemlorError._get_message
        assert bound() == "text"
        assert str(inspect.signature(bound)) == "()"
        assert zemlorpy.ZemlorError.__dict__["_get_message"].__get__(None, object) is (
            zemlorpy.ZemlorError._get_message
        )

    def test_keywords_and_argument_errors(self):
        err = zemlorpy.ZemlorError(argument="kw", errno=7)
        assert (err.errno, err.message) == (7, "kw")
        cases = [
            (lambda: zemlorpy.ZemlorError(1), "__init__() takes exactly 3 positional arguments (2 given)"),
            (
                lambda: zemlorpy.ZemlorError(1, "a", 3),
                "__init__() takes exactly 3 positional arguments (4 given)",
            ),
            (lambda: zemlorpy.ZemlorError(1, "a", x=2), "__init__() got an unexpected keyword argument 'x'"),
            (
                lambda: zemlorpy.ZemlorError(1, "a", errno=2),
                "__init__() got multiple values for keyword argument 'errno'",
            ),
            (
                lambda: zemlorpy._stringtobytes(),
                "_stringtobytes() takes exactly 1 positional argument (0 given)",
            ),
        ]
        for make, text in cases:
            with pytest.raises(TypeError) as info:
                make()
            assert str(info.value) == text

    def test_defaults_change_the_count_wording(self):
        add = zemlorpy.LinExpr.add
        assert add.__defaults__ == (1.0,)
        with pytest.raises(TypeError) as info:
            add(zemlorpy.LinExpr(), 1, 2, 3)
        assert str(info.value) == "add() takes at most 3 positional arguments (4 given)"
        with pytest.raises(TypeError) as info:
            add(zemlorpy.LinExpr())
        assert str(info.value) == "add() takes at least 2 positional arguments (1 given)"

    def test_traceback_names_topic_file(self):
        with pytest.raises(AttributeError) as info:
            zemlorpy._stringtobytes(None)
        files = [entry.path for entry in info.traceback]
        assert any(str(f).endswith("extern.cpp") for f in files)
        # The entry reads as a Python function's would: its name and the
        # line where it is defined, on every interpreter version.
        import traceback

        last = traceback.extract_tb(info.value.__traceback__)[-1]
        assert (last.name, last.filename.endswith("extern.cpp")) == ("_stringtobytes", True)
        assert isinstance(last.lineno, int) and last.lineno > 0

    def test_pickles_by_reference(self):
        import pickle

        assert pickle.loads(pickle.dumps(zemlorpy._stringtobytes)) is zemlorpy._stringtobytes


def test_a_stringio_module_on_the_path_is_never_run(run_python, tmp_path):
    (tmp_path / "StringIO.py").write_text("print('executed')\nclass StringIO: pass\n")
    rc, out, err = run_python(
        f"""
        import sys, io
        sys.path.insert(0, {str(tmp_path)!r})
        import zemlorpy
        print(zemlorpy.ZMRStringIO is io.StringIO)
        """
    )
    assert rc == 0, err
    assert out.split() == ["True"]
