"""Every public class, function and method of the module carries a help
text, so that help() tells a newcomer what each one does."""

import inspect

import zemlorpy


def public_members():
    """(name, object) for each public class and function of the module and
    each public method and property of those classes."""
    for name, obj in vars(zemlorpy).items():
        if name.startswith("_") or getattr(obj, "__module__", None) != "zemlorpy":
            continue
        if inspect.isclass(obj):
            yield name, obj
            for key, member in vars(obj).items():
                if key.startswith("_"):
                    continue
                if isinstance(member, (staticmethod, classmethod)):
                    member = member.__func__
                if callable(member) or isinstance(member, property):
                    yield f"{name}.{key}", member
        elif callable(obj):
            yield name, obj


def test_every_public_callable_has_a_help_text():
    members = dict(public_members())
    # The walk reaches the members a newcomer asks help() about first.
    for name in ("Model.optimize", "Model.cbGet", "Model.cbLazy", "tupledict.select", "tupledict.sum"):
        assert name in members
    missing = [name for name, obj in members.items() if not (obj.__doc__ or "").strip()]
    assert missing == []
