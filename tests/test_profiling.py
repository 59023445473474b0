"""Profilers see every call of a module function as they see a call of a builtin function:
a `c_call` event, then `c_return` or `c_exception`, with the function as the argument."""
import cProfile
import io
import pstats
import sys

import pytest

from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split
from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex
from zorvane.list.write import write

CALLS = [
    pytest.param(lambda: elemcount([1, 2, 1]), elemcount, "c_return", id="elemcount"),
    pytest.param(lambda: elemcount(5), elemcount, "c_exception", id="elemcount-fails"),
    pytest.param(lambda: elemcount(1, 2), elemcount, "c_exception", id="elemcount-binding-fails"),
    pytest.param(lambda: ambrel([1], str), ambrel, "c_return", id="ambrel"),
    pytest.param(lambda: str_parvex(",", "a,b"), str_parvex, "c_return", id="str_parvex"),
    pytest.param(lambda: multi_str_parvex(",", 5), multi_str_parvex, "c_exception", id="multi_str_parvex-fails"),
    pytest.param(lambda: write([1, 2]), write, "c_return", id="write"),
    pytest.param(lambda: read(1), read, "c_return", id="read"),
    pytest.param(lambda: read_split(func=int), read_split, "c_return", id="read_split"),
]


@pytest.fixture
def io_streams(monkeypatch):
    monkeypatch.setattr(sys, "stdin", io.StringIO("1 2\n" * 4))
    monkeypatch.setattr(sys, "stdout", io.StringIO())


def profile_events(call):
    events = []

    def profile(frame, event, arg):
        if event.startswith("c_") and arg is not sys.setprofile:
            events.append((event, arg))

    sys.setprofile(profile)
    try:
        call()
    except Exception:
        pass
    finally:
        sys.setprofile(None)
    return events


@pytest.mark.parametrize("call, function, last", CALLS)
def test_setprofile_sees_call_and_return_or_exception(io_streams, call, function, last):
    events = [(event, arg) for event, arg in profile_events(call) if arg is function]
    assert events == [("c_call", function), (last, function)]


def names(events):
    return [(event, getattr(arg, "__name__", type(arg).__name__)) for event, arg in events]


def test_calls_not_made_by_byte_code():
    # From 3.12 on the interpreter reports the calls byte code makes and no others, as for
    # builtins; before, the module reports every call of its functions itself.
    inner = [("c_call", "elemcount"), ("c_return", "elemcount")] if sys.version_info < (3, 12) else []
    assert names(profile_events(lambda: ambrel([[1]], elemcount))) == [("c_call", "ambrel"), *inner,
                                                                       ("c_return", "ambrel")]
    through_slot = names(profile_events(lambda: type(elemcount).__call__(elemcount, "ab")))
    assert [event for event in through_slot if event[1] == "elemcount"] == inner


def test_profile_function_that_raises_replaces_the_result():
    def profile(frame, event, arg):
        if event == "c_return" and arg is elemcount:
            raise LookupError("from the profiler")

    sys.setprofile(profile)
    try:
        with pytest.raises(LookupError):
            elemcount("ab")
    finally:
        sys.setprofile(None)
    assert elemcount("ab") == {"a": 1, "b": 1}


def test_cprofile_counts_each_function(io_streams):
    profiler = cProfile.Profile()
    profiler.enable()
    for _ in range(3):
        elemcount("aab")
        str_parvex(",", "a,b")
    try:
        elemcount(5)
    except TypeError:
        pass
    profiler.disable()
    stats = pstats.Stats(profiler).stats
    counts = {func[2]: value[1] for func, value in stats.items() if "zorvane" in func[2]}
    assert counts == {
        "<built-in method zorvane.list.count.elemcount>": 4,
        "<built-in method zorvane.list.strutils.parvex.str_parvex>": 3,
    }
    out = io.StringIO()
    pstats.Stats(profiler, stream=out).print_stats()
    assert "{built-in method zorvane.list.count.elemcount}" in out.getvalue()


def test_profile_function_sees_the_calling_frame():
    frames = []

    def profile(frame, event, arg):
        if event == "c_call" and arg is elemcount:
            frames.append((frame.f_code.co_name, frame.f_lineno))

    sys.setprofile(profile)
    try:
        elemcount([1]); line = sys._getframe().f_lineno  # noqa: E702
    finally:
        sys.setprofile(None)
    assert frames == [("test_profile_function_sees_the_calling_frame", line)]
