"""Hostile input found by fuzzing: each case once crashed the interpreter or
silently did something other than what was asked."""

import os

import pytest

import zemlorpy

import test_model_support as support


@pytest.fixture
def env():
    e = zemlorpy.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


@pytest.fixture
def model(env):
    capsule = support.new_cmodel(env)
    support.add_vars(capsule, 2)
    m = zemlorpy.Model(env=env, cmodel=capsule)
    m.update()
    yield m
    m.dispose()


# ---- the function type ----


def test_error_in_a_function_whose_name_cannot_be_encoded(run_python):
    # A traceback entry was made from __name__ as UTF-8; a lone surrogate has
    # none, and the entry was then made from a null name.
    rc, out, err = run_python(
        """
        import traceback, zemlorpy
        f = zemlorpy.Model.getAttr
        f.__name__ = "\\ud800"
        m = zemlorpy.Model("m", zemlorpy.Env(params={"OutputFlag": 0}))
        try:
            m.getAttr(5)
        except AttributeError as e:
            print(traceback.extract_tb(e.__traceback__)[-1].name)
        """
    )
    assert rc == 0, err
    assert out.split() == ["getAttr"]
