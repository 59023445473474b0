"""zorvane.list.ambrel.ambrel: binding of (ls, func, *args, **kwargs) (its errors are in
test_binding.py), the walk over ls, how func is called, failures with their traceback entries,
and the code object."""
import ctypes
import functools
import gc
import inspect
import sys
import sysconfig
import weakref

import pytest

import models
from helpers import (call_slot, calling_too_deep_message, module_entries, recursion_outcomes, traceback_path,
                     vectorcall, without_numbers)
from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount

# Without the GIL the route keeps no argument tuple between calls.
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))

PATH = traceback_path("ambrel")
NAME = "zorvane.list.ambrel.ambrel"
BODY_LINE = [(NAME, PATH, 2)]


def record(*args, **kwargs):
    """A func that answers with exactly what it received."""
    return args, kwargs


# --- C-level calls and callees, for what Python syntax cannot express ----------------------

class _TypeSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class _TypeDescription(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("basicsize", ctypes.c_int),
        ("itemsize", ctypes.c_int),
        ("flags", ctypes.c_uint),
        ("slots", ctypes.POINTER(_TypeSlot)),
    ]


_Py_tp_call = 50
_Py_TPFLAGS_DEFAULT = 1 << 18
_CALL_SLOT = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.py_object, ctypes.py_object)
_keep_alive = []  # the types point into these for as long as they exist


def native_callable(call_slot):
    """An instance of a heap type, made for the test only, whose call slot is `call_slot`.

    The slot sees the very tuple and dict it is called with (no Python function in between
    repacks them) and answers with the address of a new reference, or None for NULL.
    """
    callback = _CALL_SLOT(call_slot)
    slots = (_TypeSlot * 2)(_TypeSlot(_Py_tp_call, ctypes.cast(callback, ctypes.c_void_p)), _TypeSlot(0, None))
    name = ctypes.create_string_buffer(b"test_ambrel.NativeCallable")
    description = _TypeDescription(ctypes.cast(name, ctypes.c_char_p), 0, 0, _Py_TPFLAGS_DEFAULT, slots)
    make_type = ctypes.pythonapi.PyType_FromSpec
    make_type.restype = ctypes.py_object
    make_type.argtypes = [ctypes.POINTER(_TypeDescription)]
    native_type = make_type(ctypes.byref(description))
    _keep_alive.extend([callback, slots, name, description, native_type])
    return native_type()


def new_reference(obj):
    """What a call slot returns for `obj`: its address, with a reference for the caller."""
    incref = ctypes.pythonapi.Py_IncRef
    incref.argtypes = [ctypes.py_object]
    incref(obj)
    return id(obj)


# --- binding ---------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: ambrel([1, 2], record), id="positional"),
        pytest.param(lambda: ambrel(ls=[1, 2], func=record), id="keywords"),
        pytest.param(lambda: ambrel(func=record, ls=[1, 2]), id="keywords-reversed"),
        pytest.param(lambda: ambrel([1, 2], func=record), id="func-keyword"),
        pytest.param(lambda: ambrel(**{"".join(["l", "s"]): [1, 2], "".join(["fu", "nc"]): record}), id="equal-distinct-names"),
        pytest.param(lambda: type(ambrel).__call__(ambrel, [1, 2], func=record), id="call-slot"),
        pytest.param(lambda: vectorcall(ambrel, ([1, 2],), ("func",), (record,)), id="vectorcall"),
    ],
)
def test_ls_and_func_bind_by_position_or_keyword_and_never_reach_func(call):
    assert call() == [((1,), {}), ((2,), {})]


def test_extra_arguments_follow_the_element_in_call_order():
    result = ambrel([1, 2], record, "a", "b", z=1, y=2)
    assert result == [((1, "a", "b"), {"z": 1, "y": 2}), ((2, "a", "b"), {"z": 1, "y": 2})]
    assert [list(kwargs) for _, kwargs in result] == [["z", "y"], ["z", "y"]]


# --- the body --------------------------------------------------------------------------------

def gen(items):
    yield from items


class OwnIterator(list):
    """A list subclass whose items, by index, differ from what its iterator yields."""

    def __iter__(self):
        return iter(["x", "y"])


@pytest.mark.parametrize(
    "ls, func, extra, keywords, expected",
    [
        pytest.param([1, 2, 3], pow, (2,), {}, [1, 4, 9], id="pow-extra-positional"),
        pytest.param(["10", "11"], int, (), {"base": 2}, [2, 3], id="int-base-keyword"),
        pytest.param((1, 2), str, (), {}, ["1", "2"], id="tuple"),
        pytest.param({"a": 1, "b": 2}, str.upper, (), {}, ["A", "B"], id="dict-keys"),
        pytest.param("ab", str.upper, (), {}, ["A", "B"], id="str-characters"),
        pytest.param(OwnIterator([1, 2, 3]), str.upper, (), {}, ["X", "Y"], id="list-subclass-own-iterator"),
        pytest.param(range(3), record, (), {}, [((0,), {}), ((1,), {}), ((2,), {})], id="no-extras-nothing-added"),
        pytest.param([], 5, (), {}, [], id="empty-list-non-callable"),
        pytest.param((), None, (1,), {"k": 2}, [], id="empty-tuple-non-callable"),
        pytest.param(iter(()), 5, (), {}, [], id="empty-iterator-non-callable"),
    ],
)
def test_results(ls, func, extra, keywords, expected):
    result = ambrel(ls, func, *extra, **keywords)
    assert type(result) is list
    assert result == expected


def test_empty_result_is_a_new_list():
    ls = []
    assert ambrel(ls, len) is not ls
    assert ambrel(ls, len) is not ambrel(ls, len)


def test_generator_is_consumed_once():
    g = gen([1, 2, 3])
    assert ambrel(g, str) == ["1", "2", "3"]
    assert ambrel(g, str) == []


def test_same_object_several_times():
    marker = object()
    result = ambrel([1, 2, 3], lambda l: marker)
    assert len(result) == 3 and all(item is marker for item in result)


def test_elements_appended_during_the_walk_are_visited():
    ls = [1, 2]

    def grow(l):
        if l < 10:
            ls.append(l + 10)
        return l

    assert ambrel(ls, grow) == [1, 2, 11, 12]
    assert ls == [1, 2, 11, 12]


def test_walk_stops_at_the_current_length_when_the_list_shrinks():
    ls = [1, 2, 3, 4]

    def shrink(l):
        del ls[-1]
        return l

    assert ambrel(ls, shrink) == [1, 2]


@pytest.fixture
def dict_keeper():
    """A callee that keeps every keyword dict it is handed, after noting and then changing it."""
    received, seen = [], []

    def keep(self, args, kwargs):
        seen.append(dict(kwargs))
        received.append(kwargs)
        kwargs["added"] = args[0]
        kwargs.pop("a", None)
        return new_reference(args[0])

    return native_callable(keep), received, seen


def test_callee_changing_its_keyword_dict_changes_no_later_call(dict_keeper):
    func, received, seen = dict_keeper
    caller_kwargs = {"a": 1, "b": 2}
    assert ambrel([1, 2, 3], func, **caller_kwargs) == [1, 2, 3]
    assert seen == [{"a": 1, "b": 2}] * 3
    assert len({id(d) for d in received}) == 3
    assert caller_kwargs == {"a": 1, "b": 2}


def test_callee_never_receives_the_callers_own_dict(dict_keeper):
    # Through the call slot, the caller's dict object itself reaches ambrel.
    func, received, seen = dict_keeper
    caller_kwargs = {"a": 1}
    assert call_slot(ambrel, ([1, 2], func), caller_kwargs) == [1, 2]
    assert caller_kwargs == {"a": 1}
    assert seen == [{"a": 1}] * 2
    assert all(d is not caller_kwargs for d in received)


def test_callee_changing_its_dict_and_letting_it_go_changes_no_later_call():
    seen = []

    def change(self, args, kwargs):
        seen.append((args, dict(kwargs)))
        kwargs["a"] = kwargs.pop("b", None)  # the dict goes when the call is over
        return new_reference(args[0])

    assert ambrel([1, 2, 3], native_callable(change), "x", a=1, b=2) == [1, 2, 3]
    assert seen == [((l, "x"), {"a": 1, "b": 2}) for l in (1, 2, 3)]


def test_callee_keeping_its_tuple_keeps_its_own_element():
    kept = []

    def keep(self, args, kwargs):
        kept.append(args)
        return new_reference(args[0])

    assert ambrel([1, 2, 3], native_callable(keep), "x", k=0) == [1, 2, 3]
    assert kept == [(1, "x"), (2, "x"), (3, "x")]


def test_dict_a_callee_kept_is_never_the_dict_of_a_later_call():
    # Each call first changes the dict the previous call kept, then looks at its own.
    kept, seen = [], []

    def keep(self, args, kwargs):
        if kept:
            kept[-1]["changed later"] = True
        seen.append(dict(kwargs))
        kept.append(kwargs)
        return new_reference(args[0])

    assert ambrel([1, 2, 3], native_callable(keep), k=0) == [1, 2, 3]
    assert seen == [{"k": 0}] * 3
    assert kept == [{"k": 0, "changed later": True}] * 2 + [{"k": 0}]


def test_tuple_python_code_finds_during_a_collection_never_changes():
    # A collection while the next call is prepared (before 3.12, one inside an allocation, such
    # as the new copy of the keywords) may run Python code that takes hold of the argument tuple
    # through the collector (here gc.get_referrers): from then on, that tuple must stay as it was.
    marker = []  # tracked, and so is the tuple that holds it
    grabbed, hoard = {}, []

    def grab(phase, info):
        if phase == "start":
            for t in gc.get_referrers(marker):
                if type(t) is tuple:
                    grabbed.setdefault(id(t), (t, t[0]))

    def change(self, args, kwargs):
        # A collection comes due during the call and falls on the first allocation after it:
        # the new copy of the keywords, which the interpreter's spare dicts (all taken here,
        # this call's own as well) cannot serve and which this change makes necessary.
        gc.disable()
        kwargs["x"] = 1
        hoard.append([{} for _ in range(100)] + [kwargs])
        address = new_reference(args[0])
        gc.enable()
        if FREE_THREADED:
            # That collector counts its allocations otherwise and comes due later: the
            # collection is made here, while the call holds its tuple.
            gc.collect()
        return address

    threshold = gc.get_threshold()
    gc.set_threshold(10)
    gc.callbacks.append(grab)
    try:
        assert ambrel(list(range(10)), native_callable(change), marker, k=0) == list(range(10))
    finally:
        gc.callbacks.remove(grab)
        gc.set_threshold(*threshold)
    assert grabbed
    assert [t[0] for t, _ in grabbed.values()] == [first for _, first in grabbed.values()]


def test_cycle_through_a_reused_tuple_is_collected():
    # The collector untracks a tuple that holds only untracked objects; once a container goes
    # into it, it must be tracked again, or a cycle through it would never be collected.
    class Kept(Exception):
        def __init__(self, item):
            if item == 0:
                self.args = ()  # let go of the argument tuple: it serves the next call

    class Node:
        pass

    def items():
        yield 0
        gc.collect()  # untracks the tuple, which holds None between calls
        yield Node()

    kept = ambrel(items(), Kept)
    node = kept[1].args[0]
    node.exception = kept[1]  # exception -> its argument tuple -> node -> exception
    alive = weakref.ref(node)
    del kept, node
    gc.collect()
    assert alive() is None


# --- failures --------------------------------------------------------------------------------

def failing_iter():
    yield 1
    raise KeyError("broken")


@pytest.mark.parametrize(
    "make_ls, func, error, message",
    [
        pytest.param(lambda: 5, str, TypeError, "'int' object is not iterable", id="not-iterable"),
        pytest.param(failing_iter, str, KeyError, "'broken'", id="iterator-raises"),
        pytest.param(lambda: [1], 5, TypeError, "'int' object is not callable", id="not-callable"),
        pytest.param(lambda: gen([1]), None, TypeError, "'NoneType' object is not callable", id="not-callable-generator"),
        pytest.param(lambda: ["1", "x"], int, ValueError, "invalid literal for int() with base 10: 'x'", id="func-raises"),
    ],
)
def test_body_failures(make_ls, func, error, message):
    with pytest.raises(error) as info:
        ambrel(make_ls(), func)
    assert str(info.value) == message
    assert module_entries(info.value) == BODY_LINE


class Result:
    """A result that can be watched for release."""


def test_failure_at_the_third_element_leaves_nothing_behind():
    boom = RuntimeError("third")
    made = []

    def third_fails(l):
        if l == 3:
            raise boom
        made.append(Result())
        return made[-1]

    with pytest.raises(RuntimeError) as info:
        ambrel([1, 2, 3, 4], third_fails)
    assert info.value is boom
    assert module_entries(info.value) == BODY_LINE
    assert len(made) == 2  # the fourth element is never reached
    # The partly built list is gone: the results it held are released with it.
    watched = [weakref.ref(item) for item in made]
    del made[:], info
    gc.collect()
    assert [ref() for ref in watched] == [None, None]


def test_iterator_stays_advanced_after_a_failure():
    it = iter([1, 2, 3, 4])
    with pytest.raises(ZeroDivisionError):
        ambrel(it, lambda l: 1 / (l - 2))
    assert list(it) == [3, 4]


@pytest.mark.parametrize("make_ls", [lambda: [1, 2, 3], lambda: gen([1, 2, 3])], ids=["list", "generator"])
def test_stop_iteration_from_func_passes_through(make_ls):
    stop = StopIteration("from func")
    calls = []

    def stops(l):
        calls.append(l)
        if l == 2:
            raise stop
        return l

    with pytest.raises(StopIteration) as info:
        ambrel(make_ls(), stops)
    assert info.value is stop
    assert calls == [1, 2]
    assert module_entries(info.value) == BODY_LINE


def test_exception_reaches_the_caller_unchanged():
    cause = KeyError("cause")

    def chained(l):
        try:
            raise LookupError("context")
        except LookupError:
            raise ValueError("chained", l) from cause

    with pytest.raises(ValueError) as info:
        ambrel([7], chained)
    assert info.value.args == ("chained", 7)
    assert info.value.__cause__ is cause
    assert type(info.value.__context__) is LookupError
    # The entry of ambrel comes before the frame of the callee that raised.
    entries = [frame.name for frame in info.traceback]
    assert entries.index(NAME) < entries.index("chained")


def test_recursion_guard_trips_at_line_2():
    # A partial of ambrel whose func is the partial itself, walking a list that contains
    # itself: no Python frame is involved, so only ambrel's own guard can stop it.
    again = functools.partial(ambrel, func=None)
    again.keywords["func"] = again
    ls = []
    ls.append(ls)
    try:
        with pytest.raises(RecursionError) as info:
            again(ls)
        assert without_numbers(str(info.value)) == calling_too_deep_message()
        entries = module_entries(info.value)
        assert len(entries) > 1 and set(entries) == {(NAME, PATH, 2)}
    finally:
        again.keywords.clear()
        ls.clear()


def guard_outcomes(elements, guard_path):
    """What ambrel(elements, int, base=2) gives ever closer to the recursion limit, in a fresh
    interpreter (helpers.recursion_outcomes)."""
    prelude = f"""\
from zorvane.list.ambrel import ambrel
class Digits(str): pass
ls = {elements}
def convert(ls):
    return ambrel(ls, int, base=2)"""
    return recursion_outcomes("convert(ls)", guard_path, prelude)


def test_int_of_str_takes_the_guard_of_int_s_call_slot(recursion_guard_path):
    # A str subclass goes through int's call slot; an exact str trips the guard as it would.
    exact = guard_outcomes('["10", "11"]', recursion_guard_path)
    through_slot = guard_outcomes('[Digits("10"), Digits("11")]', recursion_guard_path)
    assert [outcome for _, outcome in exact][:3] == ["ok", (calling_too_deep_message(), [2]), (calling_too_deep_message(), [])]
    if sys.version_info < (3, 14):
        assert exact == through_slot
    else:
        # The guard measures the stack: the two routes' frames differ by a few bytes.
        assert [outcome for _, outcome in exact] == [outcome for _, outcome in through_slot]


def test_call_slot_returning_null_without_error():
    calls = []

    def answer_null(self, args, kwargs):
        calls.append(args)
        return None

    with pytest.raises(SystemError) as info:
        ambrel([1, 2], native_callable(answer_null), 3, k=4)
    assert str(info.value) == "NULL result without error in PyObject_Call"
    assert module_entries(info.value) == BODY_LINE
    assert calls == [(1, 3)]


# --- the two ways of calling func: through vectorcall, or through the call slot --------------
#
# A callee with a vectorcall entry gets the element, args and the kwargs values on a stack and
# one tuple of keyword names for the whole walk; any other gets a tuple and a copy of kwargs of
# its own per element. Either way each call means func(l, *args, **kwargs).


class CallableClass:
    """Called through its type's call slot: sees the tuple and dict that slot makes."""

    def __init__(self):
        self.received = []

    def __call__(self, *args, **kwargs):
        self.received.append((args, kwargs))
        kwargs["added"] = len(self.received)  # must reach no later call
        return args, dict(kwargs)


def python_function(*args, **kwargs):
    kwargs["added"] = True  # a dict of its own, every call
    return args, kwargs


class Bound:
    def method(self, *args, **kwargs):
        return args, kwargs


CALLEES = {
    "lambda": lambda *args, **kwargs: (args, kwargs),
    "bound-method": Bound().method,
    "partial": functools.partial(record),
}


def expected_calls(ls, args, kwargs):
    return [((l, *args), dict(kwargs)) for l in ls]


@pytest.mark.parametrize("keywords", [{}, {"k": 1}, {"b": 2, "a": 1}], ids=["no-keywords", "one", "two-in-call-order"])
@pytest.mark.parametrize("extra", [(), ("x",), ("x", "y", "z", "w", "v", "u", "t")], ids=["no-args", "one", "seven"])
def test_every_kind_of_callee_gets_element_args_and_keywords(extra, keywords):
    ls = [1, 2, 3]
    for name in CALLEES:
        assert ambrel(ls, CALLEES[name], *extra, **keywords) == expected_calls(ls, extra, keywords), name
        assert [list(kw) for _, kw in ambrel(ls, CALLEES[name], *extra, **keywords)] == [list(keywords)] * 3
    added = ambrel(ls, python_function, *extra, **keywords)
    assert added == [((l, *extra), {**keywords, "added": True}) for l in ls]
    callee = CallableClass()
    assert ambrel(ls, callee, *extra, **keywords) == [
        ((l, *extra), {**keywords, "added": i + 1}) for i, l in enumerate(ls)]
    assert callee.received == [((l, *extra), {**keywords, "added": i + 1}) for i, l in enumerate(ls)]
    assert len({id(kw) for _, kw in callee.received}) == 3  # a new dict per call


def test_builtins_with_and_without_a_vectorcall_entry():
    # sorted takes keywords through vectorcall; max (METH_VARARGS) only through its call slot.
    assert ambrel([[3, 1, 2], [5, 4]], sorted, reverse=True) == [[3, 2, 1], [5, 4]]
    assert ambrel([[1, -5, 2]], max, key=abs) == [-5]
    assert ambrel([(1, 2), "ab"], max) == [2, "b"]
    assert ambrel([1, 2], pow, 3, mod=5) == [1, 3]


class Base:
    """A base whose __index__ is Python code, called once per conversion."""

    def __init__(self, value, seen):
        self.value, self.seen = value, seen

    def __index__(self):
        self.seen.append(self.value)
        return self.value


@pytest.mark.parametrize(
    "ls, extra, keywords",
    [
        pytest.param(["10", "11", "z", " 7 "], (), {"base": 36}, id="results"),
        pytest.param([b"0b11", bytearray(b"11"), "0x1f"], (), {"base": 0}, id="bytes-and-prefixes"),
        pytest.param(["10", "2", "11"], (), {"base": 2}, id="invalid-literal-second"),
        pytest.param(["1", 10], (), {"base": 2}, id="non-string-with-base"),
        pytest.param(["1"], (), {"base": 40}, id="base-out-of-range"),
        pytest.param(["1"], (), {"bas": 2}, id="unknown-keyword"),
        pytest.param(["1"], (10,), {"base": 2}, id="base-by-position-and-name"),
        pytest.param(["1", "2"], (), {"base": 10, "x": 1}, id="extra-keyword"),
        pytest.param([1.5, "7"], (), {"base": None}, id="base-none"),
    ],
)
def test_int_with_keywords_answers_as_its_own_call(ls, extra, keywords):
    # int with keywords is called through its call slot, with one tuple and dict between calls.
    def outcome(run):
        try:
            return run()
        except Exception as error:
            return type(error), str(error)

    expected = outcome(lambda: [int(l, *extra, **keywords) for l in ls])
    assert outcome(lambda: ambrel(ls, int, *extra, **keywords)) == expected
    if isinstance(expected, tuple):
        with pytest.raises(expected[0]) as info:
            ambrel(ls, int, *extra, **keywords)
        assert module_entries(info.value) == BODY_LINE


def test_int_calls_a_python_base_once_per_element_in_order():
    seen = []
    assert ambrel(["11", "101", "7"], int, base=Base(8, seen)) == [9, 65, 7]
    assert seen == [8, 8, 8]


class Digits(str):
    """A str whose repr is Python code, noted in `Digits.reprs`: int's message of an invalid
    literal shows it."""

    reprs = []

    def __repr__(self):
        Digits.reprs.append(str(self))
        return f"Digits({str(self)})"


def answer(run):
    """A run's result, or its exception's type and text and the module's entries."""
    try:
        return run()
    except Exception as error:
        return type(error), str(error), module_entries(error)


# An exact str with an exact int base is converted as int's own call converts it; every other
# element or base goes through int's call.
@pytest.mark.parametrize(
    "ls, base",
    [
        pytest.param(["10", "11", "0", "-101", "+1", " 1 \n", "1_0", "0b11"], 2, id="binary"),
        pytest.param(["z", "Z", "zz", "-0", "\u0661\u0660"], 36, id="base-36-and-unicode-digits"),
        pytest.param(["0b101", "0o17", "0x1F", "10", "0", "0_0"], 0, id="base-0-prefixes"),
        pytest.param(["10", "010"], 0, id="base-0-leading-zero"),
        pytest.param(["10", "12"], 2, id="invalid-literal"),
        pytest.param([""], 10, id="empty"),
        pytest.param(["1__0"], 10, id="double-underscore"),
        pytest.param(["\u20ac" + "1" * 300], 10, id="long-invalid-literal-cut-in-its-repr"),
        pytest.param(["9" * 5000], 10, id="past-the-digits-limit"),
        pytest.param(["1" * 5000], 2, id="power-of-two-base-has-no-digits-limit"),
        pytest.param(["10", Digits("12")], 2, id="str-subclass-repr-in-its-message"),
        pytest.param(["10", Digits("11"), b"11", bytearray(b"1"), "1"], 2, id="mixed-strings"),
        pytest.param(["1", 1], 2, id="non-string"),
        pytest.param(["1"], 1, id="base-1"),
        pytest.param(["1"], 37, id="base-37"),
        pytest.param(["1"], -2, id="negative-base"),
        pytest.param(["1"], 2**64 + 2, id="base-past-long"),
        pytest.param(["1"], -(2**64), id="negative-base-past-long"),
        pytest.param(["11"], True, id="bool-base"),
        pytest.param(["11", "z"], 2**31 + 36, id="base-past-int"),
    ],
)
def test_int_of_str_with_an_int_base_answers_as_its_own_call(ls, base):
    Digits.reprs.clear()
    expected = answer(lambda: [int(l, base=base) for l in ls])
    expected_reprs = list(Digits.reprs)
    if isinstance(expected, tuple):
        expected = (*expected[:2], BODY_LINE)
    Digits.reprs.clear()
    assert answer(lambda: ambrel(ls, int, base=base)) == expected
    assert Digits.reprs == expected_reprs


@pytest.mark.parametrize("name", ["python-function", "lambda", "bound-method", "partial", "class-with-call"])
def test_callee_raising_at_the_third_element(name):
    seen = []

    def raising(l, *args, **kwargs):
        seen.append(l)
        if l == 3:
            raise KeyError(l)
        return l

    callee = {
        "python-function": raising,
        "lambda": lambda l, *a, **k: raising(l, *a, **k),
        "bound-method": type("B", (), {"m": lambda self, l, *a, **k: raising(l, *a, **k)})().m,
        "partial": functools.partial(raising),
        "class-with-call": type("C", (), {"__call__": lambda self, l, *a, **k: raising(l, *a, **k)})(),
    }[name]
    with pytest.raises(KeyError) as info:
        ambrel([1, 2, 3, 4], callee, 9, k=1)
    assert seen == [1, 2, 3]
    assert module_entries(info.value) == BODY_LINE


def test_vectorcall_callee_changing_nothing_it_could_reach():
    # A Python callee taking **kwargs gets a dict of its own; changing it changes nothing.
    received = []

    def keeps(l, **kwargs):
        received.append(kwargs)
        kwargs.clear()
        return l

    caller_kwargs = {"a": 1, "b": 2}
    assert ambrel([1, 2, 3], keeps, **caller_kwargs) == [1, 2, 3]
    assert received == [{}, {}, {}] and len({id(d) for d in received}) == 3
    assert caller_kwargs == {"a": 1, "b": 2}


# --- Python code that runs between the calls --------------------------------------------------
#
# The callee, an iterator's __next__ and the collector's finalizers may reach kwargs (through
# gc.get_objects()), keep or hash what they were given: every later call must get what the
# definition's call gets at that point.


class Value:
    """A keyword value the collector tracks (and so the dict that holds it), which int takes as
    a base."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n

    def __repr__(self):
        return f"Value({self.n})"


class Key(str):
    """A keyword whose hash and comparisons are Python code, noted in `Key.events`."""

    events = []

    def __hash__(self):
        Key.events.append(("hash", str(self)))
        return str.__hash__(self)

    def __eq__(self, other):
        Key.events.append(("eq", str(self)))
        return str.__eq__(self, other)


def change_keyword_dicts(change):
    """Applies `change` to every dict the collector knows that holds a Value: the walk's kwargs
    among them."""
    for found in gc.get_objects():
        if type(found) is dict and any(type(value) is Value for value in found.values()):
            change(found)


KWARGS_CHANGES = {
    "replace-value": lambda d: d.__setitem__("base", Value(8)),
    "clear": dict.clear,
    "add-key": lambda d: d.__setitem__("extra", 5),
    "remove-and-add": lambda d: (d.pop("base"), d.__setitem__("other", Value(3))),
    "add-str-subclass-key": lambda d: d.__setitem__(Key("extra"), Value(4)),
    "add-non-str-key": lambda d: d.__setitem__(1, 5),
}


class Recorder:
    """Called through its type's call slot."""

    def __call__(self, *args, **kwargs):
        return args, kwargs


class HookedRecorder:
    """Called through its type's call slot, running the hook of the test first."""

    def __call__(self, *args, **kwargs):
        hook()
        return args, kwargs


def hooked_record(*args, **kwargs):
    hook()
    return args, kwargs


def hook():
    """Changes the keyword dicts the first time it runs in a test run (hook.change)."""
    if hook.change:
        change_keyword_dicts(hook.change)
        hook.change = None


# Each callee with elements it takes: int by name (with keywords through its call slot up to
# 3.12, through its vectorcall entry from 3.13), a Python function, a partial, a type with a
# vectorcall entry, an object with a call slot, and Python functions around them.
KEYWORD_CALLEES = {
    "int": (int, ["11", "101", "111"]),
    "python-function": (record, [1, 2, 3]),
    "partial": (functools.partial(record), [1, 2, 3]),
    "dict": (dict, [[("e", 1)], [("e", 2)], [("e", 3)]]),
    "call-slot": (Recorder(), [1, 2, 3]),
    "hooked-python-function": (hooked_record, [1, 2, 3]),
    "hooked-call-slot": (HookedRecorder(), [1, 2, 3]),
}


def outcome(run):
    """What a run gives, as text: its result, or its exception and message."""
    try:
        return repr(run())
    except Exception as error:
        return f"{type(error).__name__}: {error}"


@pytest.mark.parametrize("change", KWARGS_CHANGES)
@pytest.mark.parametrize("callee", KEYWORD_CALLEES)
def test_python_code_changing_kwargs_between_calls_changes_the_later_calls(callee, change):
    func, ls = KEYWORD_CALLEES[callee]

    def elements():
        # The first element's call (a hooked callee), else the fetch of the second element.
        yield ls[0]
        hook()
        yield from ls[1:]

    def run(ambrel):
        hook.change = KWARGS_CHANGES[change]
        return outcome(lambda: ambrel(elements(), func, base=Value(2)))

    expected = run(models.ambrel)
    assert run(ambrel) == expected


BASE_CHANGES = {
    "exact-ints-then-python-code-then-base-0": ([8, 16, Value(3), 0], [3, 9, 17, 4, 11]),
    "to-a-base-int-refuses": ([8, 37], ValueError),
    "python-code-to-an-exact-int": ([Value(8), 36], [3, 9, 37]),
    "second-keyword": ([8, ("x", 1)], TypeError),
}


@pytest.mark.parametrize("changes", BASE_CHANGES)
def test_int_of_str_sees_every_change_python_code_makes_to_kwargs(changes):
    # The walk's kwargs (and any copy of it the route keeps) found through the collector
    # while it holds a Value, then changed before each further element.
    steps, expected = BASE_CHANGES[changes]

    def elements():
        yield "11"
        found = [d for d in gc.get_objects() if type(d) is dict and any(type(v) is Value for v in d.values())]
        for step in steps:
            key, value = step if isinstance(step, tuple) else ("base", step)
            for d in found:
                d[key] = value
            yield "11"

    def run(ambrel):
        try:
            return ambrel(elements(), int, base=Value(2))
        except Exception as error:
            return type(error), str(error)

    model = run(models.ambrel)
    assert model == expected if isinstance(expected, list) else model[0] is expected
    assert run(ambrel) == model


def test_kwargs_changed_by_python_code_reaches_a_callee_given_copies():
    # The copy a call-slot callee let go of unchanged may serve again, but only while kwargs
    # itself is unchanged too: here Python code changes kwargs and leaves the copies alone.
    given, received = set(), []

    def note(self, args, kwargs):
        given.add(id(kwargs))
        received.append(repr((args, kwargs)))
        return new_reference(args[0])

    def elements():
        yield 1
        for found in gc.get_objects():
            if type(found) is dict and id(found) not in given and any(type(v) is Value for v in found.values()):
                found["base"] = "new"
        yield 2

    assert ambrel(elements(), native_callable(note), base=Value(2)) == [1, 2]
    assert received == ["((1,), {'base': Value(2)})", "((2,), {'base': 'new'})"]


def test_keyword_value_python_code_lets_go_of_stays_alive_for_the_call(fresh_python):
    # A partial lends ambrel its keyword value; Python code then lets go of it in the partial and
    # in kwargs: the later calls get what kwargs holds then, and nothing freed.
    out = fresh_python("""
        import functools, gc
        from zorvane.list.ambrel import ambrel

        def model(ls, func, *args, **kwargs):
            return [func(l, *args, **kwargs) for l in ls]

        class Value:
            def __init__(self, n):
                self.n = n
            def __repr__(self):
                return f"Value({self.n})"

        def record(l, **kwargs):
            if l == 1:
                lender.keywords.clear()
                for found in gc.get_objects():
                    if type(found) is dict and any(type(v) is Value for v in found.values()):
                        found["k"] = "new"
            return l, [Value(9) for _ in range(3)], kwargs

        for run in (model, ambrel):
            lender = functools.partial(run, [1, 2, 3], record, k=Value(1))
            print(lender())
    """).stdout.splitlines()
    assert len(out) == 2 and out[0] == out[1], out


def test_a_reused_argument_tuple_has_the_hash_of_what_it_holds():
    # lru_cache hashes the argument tuple it gets, and keeps it only when it calls the function.
    def run(ambrel):
        calls = []

        @functools.lru_cache(maxsize=None)
        def cached(l, z):
            calls.append(l)
            return l * 10

        results = [ambrel([1, 2, 3, 4], cached, 0), ambrel([1, 2, 3, 4], cached, 0), ambrel([4, 3], cached, 0)]
        return results, calls, cached.cache_info()

    assert run(ambrel) == run(models.ambrel)


@pytest.mark.parametrize(
    "keywords",
    [{}, {"k": 0}, {Key("k"): 0}],
    ids=["positional", "keyword", "str-subclass-keyword"],
)
def test_argument_tuple_hashed_by_the_callee_and_between_calls_hashes_as_new(keywords):
    marker = object()
    hashes_right = []

    def hashes_as_new(t):
        hashes_right.append(hash(t) == hash(tuple(list(t))))

    def elements():
        for l in "abc":
            # Between the calls Python code may find the tuple through the collector and hash it.
            for found in gc.get_objects():
                if type(found) is tuple and len(found) == 2 and found[1] is marker:
                    hashes_as_new(found)
            yield l

    def hashes(self, args, kwargs):
        hashes_as_new(args)
        return new_reference(args[0])

    assert ambrel(elements(), native_callable(hashes), marker, **keywords) == ["a", "b", "c"]
    # Between calls a tuple is there to be found only where the route keeps one.
    assert hashes_right == [True] * len(hashes_right) and len(hashes_right) >= (3 if FREE_THREADED else 5)


@pytest.mark.parametrize(
    "func, ls",
    [
        pytest.param(int, ["11", "101"], id="int"),
        pytest.param(record, [1, 2], id="python-function"),
        pytest.param(functools.partial(record), [1, 2], id="partial"),
        pytest.param(Recorder(), [1, 2], id="call-slot"),
        pytest.param(sorted, [[2, 1], [1, 2]], id="builtin"),
    ],
)
@pytest.mark.parametrize("name", ["base", "reverse"])
def test_str_subclass_keywords_are_hashed_and_compared_as_in_every_call(func, ls, name):
    # The definition makes each call's keywords anew: what that runs of a str subclass's hash
    # and comparisons, it runs for every element.
    def run(ambrel):
        def elements():
            for l in ls:
                Key.events.append(("element", repr(l)))
                yield l

        Key.events = []
        result = outcome(lambda: ambrel(elements(), func, **{Key(name): 2 if name == "base" else True}))
        events = Key.events
        # From the first element on: how the call itself binds its keywords is another matter.
        return result, events[events.index(("element", repr(ls[0]))):] if ("element", repr(ls[0])) in events else events

    assert run(ambrel) == run(models.ambrel)


# --- entries of several module functions -----------------------------------------------------

def test_entries_of_nested_module_functions_outermost_first():
    with pytest.raises(TypeError) as info:
        ambrel([[[1]], [[2], 5]], ambrel, elemcount)
    assert str(info.value) == "'int' object is not iterable"
    assert module_entries(info.value) == [
        (NAME, PATH, 2),
        (NAME, PATH, 2),
        ("zorvane.list.count.elemcount", traceback_path("count"), 3),
    ]


def test_binding_error_of_an_inner_ambrel():
    with pytest.raises(TypeError) as info:
        ambrel([[1]], ambrel)
    assert str(info.value) == "ambrel() takes at least 2 positional arguments (1 given)"
    assert module_entries(info.value) == [(NAME, PATH, 2), (NAME, PATH, 1)]


def test_nested_success():
    assert ambrel([[1, 1], "ab"], ambrel, str) == [["1", "1"], ["a", "b"]]
    assert ambrel([[1, 1], "aba"], elemcount) == [{1: 2}, {"a": 2, "b": 1}]
