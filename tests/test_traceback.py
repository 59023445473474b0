"""Traceback entries that failures carry out of module functions, and the one function type
that all modules share."""
import pytest

import registry
from helpers import module_entries, traceback_path
from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read
from zorvane.list.strutils.parvex import multi_str_parvex
from zorvane.list.write import write


def module_frames(exc):
    tb, frames = exc.__traceback__, []
    while tb is not None:
        if tb.tb_frame.f_code.co_filename.startswith("src\\\\"):
            frames.append(tb.tb_frame)
        tb = tb.tb_next
    return frames


def test_exception_is_the_very_object_raised():
    cause, context = KeyError("cause"), IndexError("context")
    raised = ValueError("inner", 2)
    raised.__cause__ = cause
    raised.__context__ = context

    class Bad:
        def __iter__(self):
            raise raised

    with pytest.raises(ValueError) as info:
        elemcount(Bad())
    assert info.value is raised
    assert raised.args == ("inner", 2)
    assert raised.__cause__ is cause and raised.__context__ is context
    assert module_entries(raised) == [("zorvane.list.count.elemcount", traceback_path("count"), 3)]


def test_one_entry_per_module_function_outermost_first():
    with pytest.raises(TypeError) as info:
        ambrel([[1]], ambrel, elemcount, 5)  # ambrel -> ambrel -> elemcount(1, 5): binding error
    assert module_entries(info.value) == [
        ("zorvane.list.ambrel.ambrel", traceback_path("ambrel"), 2),
        ("zorvane.list.ambrel.ambrel", traceback_path("ambrel"), 2),
        ("zorvane.list.count.elemcount", traceback_path("count"), 1),
    ]


def test_repeated_failure_reuses_the_code_object():
    codes = []
    for _ in range(3):
        try:
            elemcount(5)
        except TypeError as error:
            (frame,) = module_frames(error)
            codes.append(frame.f_code)
    assert codes[0] is codes[1] is codes[2]
    assert codes[0].co_name == "zorvane.list.count.elemcount"
    assert codes[0].co_filename == traceback_path("count")
    assert codes[0].co_firstlineno == 3


def test_entries_for_one_line_keep_their_own_names(fresh_python):
    # The definition of read, its default conversion function and read itself share
    # line 1; whichever fails first, each entry shows its own traceback name.
    fresh_python(
        """
        import traceback
        from zorvane.list.read import read
        def entry(call):
            try:
                call()
            except TypeError as error:
                last = traceback.extract_tb(error.__traceback__)[-1]
                return last.name, last.lineno
        lam = read.__defaults__[1]
        assert entry(lambda: lam()) == ("zorvane.list.read.lambda", 1)
        assert entry(lambda: read()) == ("zorvane.list.read.read", 1)
        assert entry(lambda: lam(1, 2)) == ("zorvane.list.read.lambda", 1)
        """
    )


# A binding error of every function (at the line of its def), and failures in the bodies.
FAILURES = [
    *(pytest.param(lambda name=name: registry.function(name)(**{"not a parameter": None}), name,
                   registry.entry(name)[2], id=f"{name}-binding") for name in registry.FUNCTIONS),
    pytest.param(lambda: write(5), "write", 2, id="write-body"),
    pytest.param(lambda: ambrel(5, print), "ambrel", 2, id="ambrel-body"),
    pytest.param(lambda: multi_str_parvex(",", 5), "multi_str_parvex", 6, id="multi_str_parvex-body"),
]


@pytest.mark.parametrize("call, name, line", FAILURES)
def test_frame_globals_are_the_module_dict(call, name, line):
    with pytest.raises(Exception) as info:
        call()
    (frame,) = module_frames(info.value)
    assert frame.f_globals is vars(registry.FUNCTIONS[name].load())
    assert frame.f_code.co_name == registry.entry(name)[0] and frame.f_lineno == line


def test_all_modules_share_one_function_type():
    import _native_frame

    functions = [registry.function(name) for name in registry.FUNCTIONS] + [read.__defaults__[1]]
    assert {type(f) for f in functions} == {_native_frame.native_function}


@pytest.mark.parametrize("first", [module.dotted for module in registry.MODULES])
def test_first_module_to_start_publishes_the_type(fresh_python, first):
    fresh_python(
        f"""
        import importlib, sys
        first = importlib.import_module({first!r})
        published = sys.modules["_native_frame"].native_function
        assert type(next(v for k, v in vars(first).items() if not k.startswith("_"))) is published
        functions = [getattr(importlib.import_module(module), name) for module, name in {FUNCTION_NAMES!r}]
        assert {{type(f) for f in functions}} == {{published}}
        """
    )


FUNCTION_NAMES = [(module.dotted, name) for module in registry.MODULES for name in module.functions]


def test_entry_is_added_when_the_module_has_no_builtins(fresh_python):
    # The frame of an entry looks up the module's builtins; with the exception still pending
    # that lookup failed and the entry went missing.
    proc = fresh_python(
        """
        import traceback
        import zorvane.list.count as module
        del module.__builtins__
        try:
            module.elemcount(5)
        except TypeError as error:
            print(error)
            print([(e.name, e.lineno) for e in traceback.extract_tb(error.__traceback__)[1:]])
        """
    )
    assert proc.stdout.splitlines() == [
        "'int' object is not iterable",
        "[('zorvane.list.count.elemcount', 3)]",
    ]
