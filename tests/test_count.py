"""zorvane.list.count.elemcount: binding (its errors are in test_binding.py), counting, failures
and their traceback entries."""
import inspect
import sys

import pytest

import registry
from helpers import module_entries, recursion_outcomes, too_deep_message, traceback_path, unhashable_key_message
from models import elemcount as model
from zorvane.list.count import elemcount

PATH = traceback_path("count")
NAME = "zorvane.list.count.elemcount"


class EqualButDistinct:
    """Builds the keyword name at run time, so that it is not the interned 'ls'."""

    def __new__(cls):
        return "".join(["l", "s"])


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: elemcount([1, 1]), id="positional"),
        pytest.param(lambda: elemcount(ls=[1, 1]), id="keyword"),
        pytest.param(lambda: elemcount(**{EqualButDistinct(): [1, 1]}), id="equal-distinct-keyword"),
        pytest.param(lambda: type(elemcount).__call__(elemcount, [1, 1]), id="call-slot-positional"),
        pytest.param(lambda: type(elemcount).__call__(elemcount, ls=[1, 1]), id="call-slot-keyword"),
    ],
)
def test_binding_shapes(call):
    assert call() == {1: 2}


class Counted:
    """Iterable whose `count` answers with text and records what it was asked."""

    def __init__(self, items):
        self.items = items
        self.asked = []

    def __iter__(self):
        return iter(self.items)

    def count(self, value):
        self.asked.append(value)
        return f"n{value}"


def exhausted():
    it = iter([1, 2])
    list(it)
    return it


@pytest.mark.parametrize(
    "ls, expected",
    [
        ([3, 1, 3, 2, 1, 3], {3: 3, 1: 2, 2: 1}),
        ((1, 2, 2), {1: 1, 2: 2}),
        ("abca", {"a": 2, "b": 1, "c": 1}),
        ([1, 1.0, True], {1: 3}),
        ([], {}),
        ((), {}),
        ("", {}),
        (set(), {}),
        ({}, {}),
        (exhausted(), {}),
    ],
    ids=repr,
)
def test_counts(ls, expected):
    result = elemcount(ls)
    assert result == expected
    assert list(result) == list(expected)  # first-seen order
    if result:
        assert type(next(iter(result))) is type(next(iter(expected)))


def test_first_equal_element_becomes_the_key():
    result = elemcount([1, 1.0, True])
    assert type(next(iter(result))) is int


def test_other_objects_answer_through_their_own_count():
    ls = Counted([2, 1, 2])
    assert elemcount(ls) == {2: "n2", 1: "n1"}
    assert ls.asked == [2, 1]


def test_list_subclass_count_is_used():
    class Weird(list):
        def count(self, value):
            return -1

    assert elemcount(Weird([1, 2, 1])) == {1: -1, 2: -1}


def test_list_growing_during_the_walk_is_walked_like_its_iterator():
    ls = [1, 2]

    class Grows:
        def __eq__(self, other):
            if len(ls) < 5:
                ls.append(9)
            return False

        __hash__ = object.__hash__

    marker = Grows()
    ls.insert(0, marker)
    result = elemcount(ls)
    assert list(result) == [marker, 1, 2, 9]


class RaisingEq:
    def __init__(self):
        self.compared = 0

    def __eq__(self, other):
        raise ValueError("no comparison")

    __hash__ = object.__hash__


def gen(items):
    yield from items


def failing_iter():
    yield 1
    raise KeyError("broken")


@pytest.mark.parametrize(
    "make_ls, error, line",
    [
        pytest.param(lambda: 5, TypeError, 3, id="not-iterable"),
        pytest.param(lambda: failing_iter(), KeyError, 3, id="iterator-raises"),
        pytest.param(lambda: [1, RaisingEq()], ValueError, 4, id="eq-raises"),
        pytest.param(lambda: [[1], [1], [2]], TypeError, 6, id="unhashable-key"),
        pytest.param(lambda: {1, 2}, AttributeError, 6, id="set-has-no-count"),
        pytest.param(lambda: gen([1]), AttributeError, 6, id="generator-has-no-count"),
        pytest.param(lambda: {"a": 1}, AttributeError, 6, id="dict-has-no-count"),
    ],
)
def test_body_failures(make_ls, error, line):
    with pytest.raises(error) as info:
        elemcount(make_ls())
    assert module_entries(info.value) == [(NAME, PATH, line)]


def test_first_item_is_never_compared():
    assert elemcount([RaisingEq()]) != {}


def test_count_raising_passes_through_unchanged():
    boom = RuntimeError("from count")

    class Bad:
        def __iter__(self):
            return iter([1])

        def count(self, value):
            raise boom

    with pytest.raises(RuntimeError) as info:
        elemcount(Bad())
    assert info.value is boom
    assert module_entries(info.value) == [(NAME, PATH, 6)]


def test_generator_is_consumed_before_the_count_lookup():
    g = gen([1, 2, 3])
    with pytest.raises(AttributeError):
        elemcount(g)
    assert list(g) == []


def test_unhashable_key_after_one_count_call():
    calls = []

    class Tracking(list):
        def count(self, value):
            calls.append(value)
            return 1

    with pytest.raises(TypeError):
        elemcount(Tracking([[1], [1], [2]]))
    assert calls == [[1]]


# --- the counting pass by hash, and when the scan as written takes over --------------------
#
# For an exact list, tuple or str of exact int, bool, float, complex, str and None, elemcount
# counts by hash in one pass; the result must be exactly what the scan with `==` gives.


def same_dict(got, expected, fresh_keys=False):
    """Equal, with the same keys in the same order, each key the identical object (but for
    characters of 256 and up, made anew by each walk over a str)."""
    assert got == expected
    determined = (lambda k: not (isinstance(k, str) and ord(k) >= 256)) if fresh_keys else (lambda k: True)
    assert [(id(k) if determined(k) else k, v) for k, v in got.items()] == [
        (id(k) if determined(k) else k, v) for k, v in expected.items()]
    assert [type(v) for v in got.values()] == [type(v) for v in expected.values()]


NAN = float("nan")
BIG = 2**64


@pytest.mark.parametrize(
    "items",
    [
        pytest.param([1, 1.0, True, -0.0, 0, False, 0j, 1 + 0j], id="mixed-one-and-zero"),
        pytest.param([True, 1, 1.0, 0.0, False, -0.0], id="bool-first"),
        pytest.param([float("nan"), float("nan"), float("nan")], id="distinct-nan-objects"),
        pytest.param([NAN, NAN, 1, NAN], id="one-nan-object-repeated"),
        pytest.param([complex(NAN, 0), complex(NAN, 0), NAN], id="complex-nan"),
        pytest.param([BIG, BIG + 0, float(BIG), BIG + 1, 2**53, 2.0**53, 2**53 + 1], id="large-ints-and-floats"),
        pytest.param([-1, -2, -1.0, -2.0], id="minus-one-hashes-like-minus-two"),
        pytest.param(["a", "a" + "", "".join(["a"]), "é", "\u20ac", "\U0001f600", "ab", "ba"], id="strs"),
        pytest.param([None, 0, "", None, False, ()], id="none-and-falsy"),
        # Zeros computed at run time: on 3.10 such an int has no digit at all.
        pytest.param([int.from_bytes(b"\0\0", "big"), divmod(1 << 100, 1 << 50)[1], 0, False, 0.0], id="computed-zeros"),
        pytest.param([10**6 + i % 7 for i in range(500)], id="many-equal-int-objects"),
        pytest.param([i * 1024 for i in range(300)] * 2, id="ints-that-collide-in-low-bits"),
        pytest.param([str(i % 50) * 3 for i in range(400)], id="equal-str-objects"),
    ],
)
@pytest.mark.parametrize("container", [list, tuple], ids=["list", "tuple"])
def test_counting_by_hash_gives_the_dict_of_the_scan(items, container):
    ls = container(items)
    same_dict(elemcount(ls), model(ls))


def rounds(n, times, *kinds):
    """`times` rounds of the values 0 to n-1 (past 256, where each value is an object of its
    own), each round of its own kind: a later round of equal floats or copies of the ints counts
    under the key the first round made."""
    kinds = (kinds * times)[:times]
    return [kind(1000 + v) for kind in kinds for v in range(n)]


def made_anew(v):
    return int(str(v))


class Other(int):
    """Compared by ==, as an int subclass is."""


def by_dict(ls):
    """The scan's dict for elements whose == agrees with their hash, without its quadratic walk:
    a dict keeps the first of equal keys."""
    counts = {}
    for l in ls:
        counts[l] = counts.get(l, 0) + 1
    return counts


# The scan looks at its elements in windows of this many for whether they come out all but
# distinct; the layouts below span several.
WINDOW = registry.COUNT_SAMPLE

# Layouts whose elements come out all but distinct at first, then repeat (the result dict counts
# them, then the tally again), or the other way round, and where an element that is not counted
# by hash comes after either.
LAYOUTS = {
    "cyclic": rounds(3000, 3, int, float, made_anew),
    "cyclic-short-rounds": rounds(WINDOW + 76, 6, int, made_anew),
    "distinct-then-repeated": rounds(3000, 1, int) + [1000 + v % 7 for v in range(5000)],
    "repeated-then-distinct": [1000 + v % 7 for v in range(5000)] + rounds(3000, 1, int),
    "distinct-repeated-distinct": rounds(2000, 1, int) + rounds(2000, 2, float) + rounds(6000, 1, int)[2000:],
    "sorted-runs": [1000 + v // 3 for v in range(9000)],
    "distinct-then-cyclic-tuples": rounds(2000, 1, int) + [(v,) for v in range(1500)] + [(float(v),) for v in range(1500)] * 2,
    "cyclic-then-other": rounds(2000, 2, int, float) + [Other(1000), 1000.0, (1,), Other(5)],
    "distinct-then-other": rounds(2000, 1, int) + [Other(1000), 1000.0, Other(1000)],
    # Longer runs of distinct values than the result dict is first made with room for.
    "distinct-past-the-dict's-first-room": rounds(140_000, 1, int) + [1000 + v % 7 for v in range(3000)],
    "distinct-then-repeated-long": rounds(WINDOW, 1, int) + [1000 + v % WINDOW for v in range(140_000)],
}


@pytest.mark.parametrize("items", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("container", [list, tuple], ids=["list", "tuple"])
def test_every_layout_gives_the_dict_of_the_scan(items, container):
    ls = container(items)
    same_dict(elemcount(ls), model(ls) if any(type(l) is Other for l in ls) else by_dict(ls))


def test_calls_of_every_size_in_turn_give_the_dicts_of_the_scan():
    # Each call counts in the table the one before it left, larger or smaller, or in one of its
    # own where the one left was too large to be kept.
    sizes = [20, 5000, 12, 70000, 3000, 200000, 40000, 13, 100000, 1]
    for size in sizes + sizes[::-1]:
        ls = [1000 + v % size for v in range(2 * size)] + [1000 + v for v in range(size // 2)]
        same_dict(elemcount(ls), by_dict(ls))


@pytest.mark.parametrize(
    "text",
    ["", "a", "abca", "aé€😀aé€😀" * 3, "\x00\xff" * 40, "ĀāĂ" * 50 + "a", "".join(map(chr, range(0x2000, 0x2400)))],
    ids=["empty", "one", "ascii", "every-kind", "latin-1", "two-byte", "many-distinct"],
)
def test_counting_characters_gives_the_dict_of_the_scan(text):
    same_dict(elemcount(text), model(text), fresh_keys=True)


class Int(int):
    """An int subclass: its == may run Python code, so the scan as written must take over."""

    log = []

    def __eq__(self, other):
        Int.log.append(("eq", int(self), other))
        return int(self) == other

    __hash__ = int.__hash__


class Unhashable:
    def __init__(self, value):
        self.value = value

    def __eq__(self, other):
        return isinstance(other, Unhashable) and other.value == self.value

    __hash__ = None


def test_int_subclass_late_in_a_long_list_is_compared_as_the_scan_compares():
    ls = [i % 10 for i in range(1000)] + [Int(3), Int(11), 3.0]
    Int.log.clear()
    result = elemcount(ls)
    native_log = list(Int.log)
    Int.log.clear()
    expected = model(ls)
    assert Int.log == native_log  # the same comparisons, in the same order
    same_dict(result, expected)


@pytest.mark.parametrize("container", [list, tuple], ids=["list", "tuple"])
def test_unhashable_element_late_in_a_long_list_fails_at_line_6(container):
    ls = container([i % 10 for i in range(1000)] + [Unhashable(1), Unhashable(1)])
    with pytest.raises(TypeError) as info:
        elemcount(ls)
    assert str(info.value) == unhashable_key_message(Unhashable(1))
    assert module_entries(info.value) == [(NAME, PATH, 6)]


@pytest.mark.parametrize(
    "items, line",
    [
        pytest.param('[b"a", "a"]', 4, id="str-after-bytes"),
        pytest.param('["a", b"a"]', 4, id="bytes-after-str"),
        pytest.param('["a", "b", 1, b"a", b"x"]', 4, id="bytes-late"),
    ],
)
def test_str_among_bytes_warns_as_the_scan_does_under_dash_b(items, line):
    # Comparing bytes with str warns under `python -b`: those elements are compared by `==`.
    import subprocess
    import sys

    code = f"""
import traceback
from zorvane.list.count import elemcount
try:
    elemcount({items})
except BytesWarning as error:
    print(error, [e.lineno for e in traceback.extract_tb(error.__traceback__)][1:])
"""
    out = subprocess.run([sys.executable, "-bb", "-c", code],
                         capture_output=True, text=True, check=True).stdout
    assert out.strip().endswith(f"[{line}]"), out
    assert out.startswith("Comparison between bytes and string"), out


# What the calls of the guard tests below name, in the fresh interpreter recursion_outcomes runs.
GUARD_PRELUDE = """\
from zorvane.list.count import elemcount
from zorvane.list.read import read_split
from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex
class ScannedList(list): pass    # never counted by hash or split directly, but walked,
class ScannedTuple(tuple): pass  # counted and split by the methods of the exact type
class ScannedStr(str): pass"""


def too_deep(suffix):
    return too_deep_message() + suffix


CALL = too_deep(" while calling a Python object")
COMPARE = too_deep(" in comparison")


@pytest.mark.parametrize(
    "call, outcomes",
    [
        # Deeper and deeper: list.count compares two levels down, the containment test one.
        pytest.param("elemcount([1, 2])", ["ok", (COMPARE, [6]), (COMPARE, [4]), (CALL, [])], id="list"),
        pytest.param("elemcount((1.0, 2))", ["ok", (COMPARE, [6]), (COMPARE, [4]), (CALL, [])], id="tuple"),
        # str.count compares nothing; only the containment test does.
        pytest.param("elemcount('ab')", ["ok", (COMPARE, [4]), (CALL, [])], id="str"),
        pytest.param("elemcount([1])", ["ok", (CALL, [6]), (CALL, [])], id="one-element"),
        pytest.param("elemcount([])", ["ok", (CALL, [])], id="empty"),
        pytest.param("str_parvex(',', 'a,b')", ["ok", (CALL, [2]), (CALL, [])], id="str_parvex"),
        pytest.param("multi_str_parvex(None, 'a b')", ["ok", (CALL, [6]), (CALL, [])], id="multi_str_parvex"),
        pytest.param("read_split()", ["ok", (CALL, [4]), (CALL, [])], id="read_split"),
    ],
)
def test_close_to_the_recursion_limit_the_calls_fail_as_written(call, outcomes, recursion_guard_path):
    got = [outcome for _, outcome in recursion_outcomes(call, recursion_guard_path, GUARD_PRELUDE)]
    if sys.version_info < (3, 14):
        assert got == [*outcomes, "too deep"]
    else:
        # The guard measures the stack, and which of two guarded calls at about the same
        # depth trips first depends on the sizes of the interpreter's frames.
        # The routes themselves are compared through subclasses in the tests below.
        assert got[0] == "ok" and got[-2:] == [(CALL, []), "too deep"]
        assert all(text in (CALL, COMPARE) and len(lines) == 1 for text, lines in got[1:-2]), got


@pytest.mark.parametrize(
    "items",
    [
        pytest.param("[1, 2]", id="ints"),
        pytest.param("[1 + 0j, 5]", id="complex-and-int"),
        pytest.param("[2.0**60, 2**60 + 1]", id="float-and-large-int"),
        pytest.param("[complex(2.0**60), 2**60 + 1]", id="complex-and-large-int"),
        pytest.param("[None, 'a', 1.5, True, 'a']", id="mixed"),
    ],
)
@pytest.mark.parametrize("container", ["List", "Tuple"])
def test_close_to_the_recursion_limit_counting_by_hash_fails_as_the_scan_does(items, container, recursion_guard_path):
    # A subclass is always scanned as written; its count and iteration are the exact type's.
    exact = recursion_outcomes(f"elemcount({container.lower()}({items}))", recursion_guard_path, GUARD_PRELUDE)
    assert exact == recursion_outcomes(f"elemcount(Scanned{container}({items}))", recursion_guard_path, GUARD_PRELUDE)


@pytest.mark.parametrize(
    "fast, scanned",
    [
        pytest.param("elemcount('abca')", "elemcount(ScannedStr('abca'))", id="elemcount-str"),
        pytest.param("str_parvex(',', 'a,b')", "str_parvex(',', ScannedStr('a,b'))", id="str_parvex"),
        pytest.param("str_parvex(None, 'a b')", "str_parvex(None, ScannedStr('a b'))", id="str_parvex-none"),
        pytest.param("multi_str_parvex(None, 'a b', 'c')", "multi_str_parvex(None, ScannedStr('a b'), ScannedStr('c'))",
                     id="multi_str_parvex"),
        pytest.param("multi_str_parvex(',', 'a,b')", "multi_str_parvex(',', ScannedStr('a,b'))", id="multi_str_parvex-comma"),
    ],
)
def test_close_to_the_recursion_limit_strs_fail_as_through_their_methods(fast, scanned, recursion_guard_path):
    # A str subclass is walked, counted and split through the methods of str, as written.
    assert recursion_outcomes(fast, recursion_guard_path, GUARD_PRELUDE) == recursion_outcomes(scanned, recursion_guard_path, GUARD_PRELUDE)


# --- counting by hash with other elements among them ----------------------------------------

class Logged:
    """An element with a Python __eq__: equal to its tag (any object equal to it); logs every
    comparison with the other operand; may change the shared list at its first comparison."""

    def __init__(self, log, tag, ls=None, action=None):
        self.log, self.tag, self.ls, self.action = log, tag, ls, action

    def __eq__(self, other):
        self.log.append((self.tag, other.tag if isinstance(other, Logged) else other))
        if self.action and self.ls is not None:
            action, self.action = self.action, None
            {"append": lambda: self.ls.append(7), "pop": lambda: self.ls.pop(), "clear": self.ls.clear,
             "reverse": self.ls.reverse}[action]()
        return other == self.tag if not isinstance(other, Logged) else other.tag == self.tag

    def __hash__(self):
        return hash(self.tag)

    def __repr__(self):
        return f"Logged({self.tag!r})"


def logged_inputs(n, distinct, where, container, action=None, tag="x"):
    """n ints of `distinct` values with a Logged element at `where` ("first", "middle", "last"
    or "every 100"), built anew for each side."""
    def build():
        log = []
        items = [(i * 7919) % distinct for i in range(n)]
        ls = items if container is list else None
        positions = {"first": [0], "middle": [n // 2], "last": [n], "every 100": range(0, n, 100)}[where]
        for offset, position in enumerate(positions):
            items.insert(position + offset, Logged(log, tag, ls, action if offset == 0 else None))
        return (items if container is list else container(items)), log
    return build


@pytest.mark.parametrize("container", [list, tuple], ids=["list", "tuple"])
@pytest.mark.parametrize("where", ["first", "middle", "last", "every 100"])
@pytest.mark.parametrize(
    "n, distinct, tag",
    [
        pytest.param(1500, 1500, "x", id="distinct-ints-other-unequal"),
        pytest.param(1500, 10, 5, id="few-ints-other-equal-to-one"),
        pytest.param(1500, 1500, 1499, id="distinct-ints-other-equal-to-the-last"),
    ],
)
def test_other_elements_among_counted_ones_are_compared_as_the_scan_compares(container, where, n, distinct, tag):
    build = logged_inputs(n, distinct, where, container, tag=tag)
    ls, log = build()
    result = elemcount(ls)
    ls, model_log = build()
    expected = model(ls)
    assert log == model_log  # the same comparisons with the same operands, in the same order
    assert [(repr(k), v) for k, v in result.items()] == [(repr(k), v) for k, v in expected.items()]


@pytest.mark.parametrize("action", ["append", "pop", "clear", "reverse"])
@pytest.mark.parametrize("where", ["first", "middle", "last"])
def test_other_element_that_changes_the_list_is_counted_as_the_scan_counts(action, where):
    build = logged_inputs(1200, 50, where, list, action=action, tag=3)
    ls, log = build()
    try:
        result = ("return", [(repr(k), v) for k, v in elemcount(ls).items()])
    except Exception as error:
        result = ("raise", type(error), str(error), module_entries(error))
    ls, model_log = build()
    try:
        expected = ("return", [(repr(k), v) for k, v in model(ls).items()])
    except Exception as error:
        expected = ("raise", type(error), str(error))
    assert log == model_log
    assert result[:3] == expected[:3]


@pytest.mark.parametrize(
    "items",
    [
        pytest.param([(1, 2), (1, 2), (1.0, 2), (2, 1), ((1, 2),), ((1, 2),)], id="tuples-nested"),
        pytest.param([(NAN,), (NAN,), (float("nan"),)], id="nan-in-tuples"),
        pytest.param([(0.0,), (-0.0,), (0,), (False,)], id="zero-in-tuples"),
        pytest.param([frozenset({1, 2}), frozenset({2, 1}), frozenset({1.0, 2}), frozenset()], id="frozensets"),
        pytest.param([Int(1), 1, (1,), ((1,),), (Int(1),)], id="int-subclass"),
        pytest.param([(1, [2]), (1, [2])], id="tuple-with-a-list"),
    ],
)
@pytest.mark.parametrize("length", [1, 2000], ids=["short", "long"])
def test_tuples_and_frozensets_are_counted_as_the_scan_counts(items, length):
    head = list(range(length))  # a long head of distinct ints: the result dict counts itself then
    try:
        got = ("return", elemcount(head + items))
    except Exception as error:
        got = ("raise", type(error), str(error))
    try:
        expected = ("return", model(head + items))
    except Exception as error:
        expected = ("raise", type(error), str(error))
    if got[0] == "return" and expected[0] == "return":
        same_dict(got[1], expected[1])
    else:
        assert got == expected


# --- Python code that runs in the middle of the count --------------------------------------
#
# A comparison with an element that is not pure, or the cyclic collector, may run Python code
# that changes the list, a class or an element; the count must give what the scan gives then.


COLLECTED_CLEAR = """
import collections, gc, sys
from zorvane.list.count import elemcount
n = 100_000  # the list's items are then apart from the small-object allocator
armed = None
def clear(*_):
    global armed
    if armed is not None:
        armed.clear()
        armed = None
class Spare:
    pass
class Knot:
    def __init__(self):
        self.me = self
class Cycle(Knot):
    def __del__(self):
        clear()
if {way!r} == "callback":
    gc.callbacks.append(clear)
collections_run = [0]
gc.callbacks.append(lambda phase, info: phase == "stop" and collections_run.append(collections_run.pop() + 1))
gc.collect()
gc.set_threshold(1)  # a collection at every other allocation of a tracked object
cleared = 0
for attempt in range(12):
    ls = [10**6 + attempt + i for i in range(n)]  # distinct, and nothing but the list holds them
    original = list(ls)
    held = [{{}} for _ in range(100)]  # the interpreter's spare dicts are taken: a new one is allocated
    seen = collections_run[0]
    while collections_run[0] == seen:
        held.append(Spare())
    # Garbage at once, made right after a collection (and at each count of allocations after
    # it, the dicts of the callbacks that came back spare taken or not): where the next
    # allocation collects, that is the one in elemcount.
    held.extend([{{}} for _ in range(attempt // 3)])
    held.extend([Spare() for _ in range(attempt % 3)])
    (Cycle if {way!r} == "finalizer" else Knot)()
    armed = ls
    result = elemcount(ls)
    cleared += armed is None
    armed = held = None
    keys = list(result)
    distinct = list(dict.fromkeys(original))
    assert keys == distinct[:len(keys)], "keys"
    counts = collections.Counter(ls)  # ints: equal exactly where their hashes find them
    # From 3.12 the collection waits until the call has returned.
    counted_before = keys == distinct and all(v == 1 for v in result.values())
    assert counted_before or all(result[k] == counts[k] for k in keys), "counts"
gc.set_threshold(700)
assert cleared or sys.version_info >= (3, 12), "the collector never ran in the middle"
print("ok", cleared)
"""


@pytest.mark.parametrize("way", ["callback", "finalizer"])
def test_collector_that_clears_the_list_leaves_a_count_of_what_the_scan_saw(way):
    """Where the collector runs at an allocation, a gc.callbacks entry or a finalizer may clear
    the list in the middle: the result is then the dict the scan makes of what it saw, counted
    in the list as it is (nothing read from the freed items)."""
    import subprocess

    out = subprocess.run([sys.executable, "-c", COLLECTED_CLEAR.format(way=way)], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.startswith("ok"), out.stdout


def identity_class(log, tag):
    """A class that compares by identity; its instances are pure until Python code says
    otherwise."""
    return type(f"C{tag}", (), {"__repr__": lambda self: self.name})


def changing_inputs(change, container, where, extra=1):
    """Elements a, b of a class C that compares by identity, an element x whose first __eq__
    makes the C instances equal to everything (by `change`: C.__eq__, C.__hash__ with
    __eq__, or a's and b's __class__), or only hashed by Python code ("hash-only"), and
    `extra` after x. Built anew for each side."""
    def build():
        log = []
        C = identity_class(log, "c")

        def eq(self, other):
            log.append(("eq", repr(self), repr(other)))
            return True

        def hash_(self):
            log.append(("hash", repr(self)))
            return 7

        D = type("D", (), {"__eq__": eq, "__hash__": hash_, "__repr__": C.__repr__})
        a, b = C(), C()
        a.name, b.name = "a", "b"

        class X:
            changed = False

            def __eq__(self, other):
                log.append(("x-eq", repr(other)))
                if not X.changed:
                    X.changed = True
                    if change == "eq":
                        C.__eq__ = eq
                    elif change == "hash":
                        C.__eq__ = eq
                        C.__hash__ = hash_
                    elif change == "hash-only":
                        C.__hash__ = hash_
                    else:
                        a.__class__ = D
                        b.__class__ = D
                return False

            __hash__ = object.__hash__

            def __repr__(self):
                return "x"

        x = X()
        items = {"a b x e": [a, b, x, extra], "a x b e": [a, x, b, extra], "x a b e": [x, a, b, extra],
                 "a b x (a,) e": [a, b, x, (a,), extra]}[where]
        return container(items), log, (a, b)
    return build


def outcome_of(call, ls):
    try:
        result = call(ls)
    except Exception as error:
        return ("raise", type(error), str(error))
    return ("return", [(repr(k), v) for k, v in result.items()], all(k in result for k in result))


@pytest.mark.parametrize("container", [list, tuple], ids=["list", "tuple"])
@pytest.mark.parametrize("change", ["eq", "hash", "hash-only", "class"])
@pytest.mark.parametrize("where", ["a b x e", "a x b e", "x a b e", "a b x (a,) e"])
@pytest.mark.parametrize("extra", [1, "s", (1, 2)], ids=["int", "str", "tuple"])
def test_class_changed_by_a_comparison_is_compared_as_the_scan_compares(container, change, where, extra):
    """Python code run by a comparison makes instances of a class that compared by identity
    equal to everything: what was counted by identity before must be compared and hashed as
    the scan compares and hashes them from then on."""
    build = changing_inputs(change, container, where, extra)
    ls, log, _ = build()
    got = outcome_of(elemcount, ls)
    ls, model_log, _ = build()
    expected = outcome_of(model, ls)
    assert got == expected
    assert log == model_log


def test_class_changed_among_many_counted_elements_is_compared_as_the_scan_compares():
    """The same among enough distinct ints that the result dict counts them itself."""
    def build():
        log = []
        C = identity_class(log, "c")
        a = C()
        a.name = "a"

        class X:
            def __eq__(self, other):
                log.append(("x-eq", repr(other)))
                if "__eq__" not in vars(C):
                    C.__eq__ = lambda self, other: log.append(("eq", repr(self), repr(other))) or other == 5
                    C.__hash__ = lambda self: hash(5)
                return False

            __hash__ = object.__hash__

            def __repr__(self):
                return "x"

        return [a, *range(2000), X(), 5, a], log
    ls, log = build()
    got = outcome_of(elemcount, ls)
    ls, model_log = build()
    assert got == outcome_of(model, ls)
    assert log == model_log


class LoggedFloat(float):
    """A float with a Python __eq__ (and float's own hash), which logs its comparisons."""

    log = []

    def __eq__(self, other):
        LoggedFloat.log.append((float(self), other))
        return float.__eq__(self, other)

    __hash__ = float.__hash__


def hashed(value):
    hash(value)
    return value


@pytest.mark.parametrize(
    "build",
    [
        pytest.param(lambda: [frozenset({1.0, 2}), hashed(frozenset({LoggedFloat(1.0), 3}))], id="frozensets"),
        pytest.param(lambda: [hashed(frozenset({LoggedFloat(1.0), 3})), frozenset({1.0, 2})], id="other-first"),
        pytest.param(lambda: [(frozenset({1.0, 2}),), (hashed(frozenset({LoggedFloat(1.0), 3})),)], id="in-tuples"),
        pytest.param(lambda: [*range(1500), frozenset({1.0, 2}), hashed(frozenset({LoggedFloat(1.0), 3}))],
                     id="after-many-ints"),
    ],
)
@pytest.mark.parametrize("container", [list, tuple], ids=["list", "tuple"])
def test_comparisons_of_frozensets_reach_their_elements_as_in_the_scan(build, container):
    """The count leaves no hash cached in a frozenset that the scan would not have hashed, so a
    later comparison of two frozensets compares their elements as the scan's does."""
    LoggedFloat.log.clear()
    got = outcome_of(elemcount, container(build()))
    got_log = list(LoggedFloat.log)
    LoggedFloat.log.clear()
    expected = outcome_of(model, container(build()))
    assert got == expected
    assert got_log == LoggedFloat.log


@pytest.mark.parametrize("change", ["eq", "hash", "class"])
def test_class_changed_by_the_iterator_is_compared_as_the_scan_compares(change):
    """The iterator of a collection runs Python code at every fetch: the same change made
    between two elements."""
    def build():
        log = []
        C = identity_class(log, "c")
        D = type("D", (), {"__eq__": lambda self, other: log.append(("eq", repr(self), repr(other))) or True,
                           "__hash__": lambda self: 7, "__repr__": C.__repr__})
        a, b = C(), C()
        a.name, b.name = "a", "b"

        def elements():
            yield a
            yield b
            if change == "class":
                a.__class__ = b.__class__ = D
            else:
                C.__eq__ = D.__eq__
                if change == "hash":
                    C.__hash__ = D.__hash__
            yield 1
            yield a
        return elements(), log
    ls, log = build()
    got = outcome_of(elemcount, ls)
    ls, model_log = build()
    assert got == outcome_of(model, ls)
    assert log == model_log


def test_tuples_counted_are_hashed_as_the_scan_hashes_them():
    """Only the keys are hashed, at line 6: a tuple equal to an earlier one keeps no hash
    (from 3.14 a tuple keeps its hash once taken), so a later change of its element's class
    reaches its hash."""
    def build():
        log = []
        C = identity_class(log, "c")
        a = C()
        a.name = "a"
        first, second = (a,), (a,)
        return [first, second, first], C, second, log

    def after(call):
        ls, C, second, log = build()
        result = call(ls)
        C.__hash__ = lambda self: log.append("hash") or 7
        return [(repr(k), v) for k, v in result.items()], hash(second), log
    assert after(elemcount) == after(model)
