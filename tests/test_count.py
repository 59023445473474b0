"""zorvane.list.count.elemcount: binding, counting, failures and their traceback entries."""
import inspect

import pytest

from helpers import call_slot, module_entries, traceback_path
from zorvane.list.count import elemcount

PATH = traceback_path("count")
NAME = "zorvane.list.count.elemcount"


class EqualButDistinct:
    """Builds the keyword name at run time, so that it is not the interned 'ls'."""

    def __new__(cls):
        return "".join(["l", "s"])


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        pytest.param((), {}, "elemcount() takes exactly 1 positional argument (0 given)", id="no-argument"),
        pytest.param(([1], [2]), {}, "elemcount() takes exactly 1 positional argument (2 given)", id="two-positional"),
        pytest.param(([1], [2]), {"ls": 3}, "elemcount() takes exactly 1 positional argument (2 given)", id="two-positional-and-keyword"),
        pytest.param((), {"x": 1}, "elemcount() takes exactly 1 positional argument (0 given)", id="only-unknown-keyword"),
        pytest.param(([1],), {"ls": [2]}, "elemcount() got multiple values for keyword argument 'ls'", id="duplicate"),
        pytest.param((), {"ls": [1], "k": 2}, "elemcount() got an unexpected keyword argument 'k'", id="unexpected"),
        pytest.param((), {"k": 2, "ls": [1]}, "elemcount() got an unexpected keyword argument 'k'", id="unexpected-first"),
    ],
)
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        elemcount(*args, **kwargs)
    assert str(info.value) == message
    assert module_entries(info.value) == [(NAME, PATH, 1)]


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


def test_call_slot_binds_like_a_direct_call():
    with pytest.raises(TypeError) as info:
        type(elemcount).__call__(elemcount, [1], ls=[2])
    assert str(info.value) == "elemcount() got multiple values for keyword argument 'ls'"
    assert module_entries(info.value) == [(NAME, PATH, 1)]


def test_call_slot_rejects_non_string_keywords_before_binding():
    with pytest.raises(TypeError) as info:
        call_slot(elemcount, (), {1: 2})
    assert str(info.value) == "keywords must be strings"
    assert module_entries(info.value) == []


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


def test_signature_and_code_object():
    assert str(inspect.signature(elemcount)) == "(ls)"
    code = elemcount.__code__
    assert code.co_varnames == ("ls", "vis", "l", "v")
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount) == (1, 0, 0)
    assert (code.co_nlocals, code.co_stacksize, code.co_flags) == (4, 0, 3)
    assert code.co_filename == "src\\zorvane\\list\\count.py"
    assert (code.co_name, code.co_firstlineno) == ("elemcount", 1)
    assert code.co_code == b"" and code.co_consts == () and code.co_names == ()
