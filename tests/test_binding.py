"""Argument-binding errors of every module function and of read's default conversion
functions, in one table: the call, the text of the TypeError after "name() ", and the one
traceback entry, which names the function at the line of its def. A binding error reads no
standard input and writes no standard output.

A call is made as Python makes it, through the type's call slot, or through the vectorcall
entry with keyword names that Python syntax cannot give (helpers.vectorcall)."""
import io
import sys

import pytest

import registry
from helpers import call_slot, module_entries, vectorcall


def call(*args, **kwargs):
    return lambda function: function(*args, **kwargs)


def by_call_slot(*args, **kwargs):
    return lambda function: type(function).__call__(function, *args, **kwargs)


def by_vectorcall(args, kwnames, values=None):
    return lambda function: vectorcall(function, args, kwnames, values)


def record(*args, **kwargs):
    return args, kwargs


def module_function(name):
    return registry.function(name), registry.entry(name)


def default_func(owner, index):
    """The default conversion function of `owner`: its entry names it in owner's module, at
    the line of owner's def."""
    function = registry.function(owner).__defaults__[index]
    traceback_name, path, line = registry.entry(owner)
    return function, (f"{traceback_name.rsplit('.', 1)[0]}.{function.__name__}", path, line)


TARGETS = {
    **{name: lambda name=name: module_function(name) for name in registry.FUNCTIONS},
    "read-func-default": lambda: default_func("read", 1),
    "read_split-func-default": lambda: default_func("read_split", 2),
}

EXACTLY_ONE = "takes exactly 1 positional argument"
DEFAULT_FUNC_ERRORS = [
    ("nothing", call(), f"{EXACTLY_ONE} (0 given)"),
    ("two-positional", call(1, 2), f"{EXACTLY_ONE} (2 given)"),
    ("count-before-keywords", call(1, 2, s=3), f"{EXACTLY_ONE} (2 given)"),
    ("only-unknown-keyword", call(x=1), f"{EXACTLY_ONE} (0 given)"),
    ("s-twice", call(1, s=2), "got multiple values for keyword argument 's'"),
    ("unexpected", call(s=1, x=2), "got an unexpected keyword argument 'x'"),
    ("unexpected-after-positional", call(1, x=2), "got an unexpected keyword argument 'x'"),
    ("non-str-keyword", by_vectorcall((1,), (5,)), "keywords must be strings"),
    ("only-non-str-keyword", by_vectorcall((), (5,)), f"{EXACTLY_ONE} (0 given)"),
]

AMBREL_TWO = "takes at least 2 positional arguments"
READ_ONE = "takes at least 1 positional argument"
AT_MOST_THREE = "takes at most 3 positional arguments"
STR_PARVEX_TWO = "takes exactly 2 positional arguments"

# By function: (id, call, text after "name() ").
ERRORS = {
    "elemcount": [
        ("no-argument", call(), f"{EXACTLY_ONE} (0 given)"),
        ("two-positional", call([1], [2]), f"{EXACTLY_ONE} (2 given)"),
        ("two-positional-and-keyword", call([1], [2], ls=3), f"{EXACTLY_ONE} (2 given)"),
        ("only-unknown-keyword", call(x=1), f"{EXACTLY_ONE} (0 given)"),
        ("duplicate", call([1], ls=[2]), "got multiple values for keyword argument 'ls'"),
        ("unexpected", call(ls=[1], k=2), "got an unexpected keyword argument 'k'"),
        ("unexpected-first", call(k=2, ls=[1]), "got an unexpected keyword argument 'k'"),
        ("call-slot-duplicate", by_call_slot([1], ls=[2]), "got multiple values for keyword argument 'ls'"),
    ],
    "read": [
        ("nothing", call(), f"{READ_ONE} (0 given)"),
        ("only-s", call(s=""), f"{READ_ONE} (0 given)"),
        ("only-s-and-func", call(func=str, s=""), f"{READ_ONE} (0 given)"),
        ("missing-n-before-unexpected", call(x=1), f"{READ_ONE} (0 given)"),
        ("four-positional", call(1, 2, 3, 4), f"{AT_MOST_THREE} (4 given)"),
        ("five-positional-and-keyword", call(1, 2, 3, 4, 5, s=1), f"{AT_MOST_THREE} (5 given)"),
        ("n-twice", call(1, n=1), "got multiple values for keyword argument 'n'"),
        ("s-twice", call(1, "", s=""), "got multiple values for keyword argument 's'"),
        ("func-twice", call(1, "", str, func=str), "got multiple values for keyword argument 'func'"),
        ("unexpected", call(1, x=1), "got an unexpected keyword argument 'x'"),
        ("unexpected-first", call(1, x=1, n=2), "got an unexpected keyword argument 'x'"),
        ("duplicate-first", call(1, n=2, x=1), "got multiple values for keyword argument 'n'"),
        ("non-str-keyword", by_vectorcall((1,), (5,)), "keywords must be strings"),
    ],
    "read_split": [
        ("four-positional", call(1, 2, 3, 4), f"{AT_MOST_THREE} (4 given)"),
        ("count-before-keywords", call(1, 2, 3, 4, x=1), f"{AT_MOST_THREE} (4 given)"),
        ("s-twice", call("", s=""), "got multiple values for keyword argument 's'"),
        ("spl-twice", call("", " ", spl=","), "got multiple values for keyword argument 'spl'"),
        ("func-twice", call("", " ", str, func=str), "got multiple values for keyword argument 'func'"),
        ("unexpected", call(x=1), "got an unexpected keyword argument 'x'"),
        ("unexpected-after-good", call(spl=",", x=1), "got an unexpected keyword argument 'x'"),
        ("unexpected-first", call("", x=1, s=""), "got an unexpected keyword argument 'x'"),
        ("duplicate-first", call("", s="", x=1), "got multiple values for keyword argument 's'"),
        ("non-str-keyword", by_vectorcall((), (5,)), "keywords must be strings"),
    ],
    "read-func-default": DEFAULT_FUNC_ERRORS,
    "read_split-func-default": DEFAULT_FUNC_ERRORS,
    "write": [
        ("no-argument", call(), f"{READ_ONE} (0 given)"),
        ("only-sep", call(sep="-"), f"{READ_ONE} (0 given)"),
        ("only-unknown", call(k=1), f"{READ_ONE} (0 given)"),
        ("four", call([1], 2, 3, 4), f"{AT_MOST_THREE} (4 given)"),
        ("five-and-keyword", call([1], 2, 3, 4, 5, k=1), f"{AT_MOST_THREE} (5 given)"),
        ("dup-sep", call([1], " ", sep="-"), "got multiple values for keyword argument 'sep'"),
        ("dup-ls", call([1], ls=[2]), "got multiple values for keyword argument 'ls'"),
        ("unexpected", call([1], k=1), "got an unexpected keyword argument 'k'"),
        ("unexpected-first", call([1], k=1, sep="-"), "got an unexpected keyword argument 'k'"),
        ("first-offending-keyword-decides", call([1], " ", "\n", end="", k=1),
         "got multiple values for keyword argument 'end'"),
    ],
    "ambrel": [
        ("nothing", call(), f"{AMBREL_TWO} (0 given)"),
        ("only-ls", call([1]), f"{AMBREL_TWO} (1 given)"),
        ("only-func-keyword", call(func=record), f"{AMBREL_TWO} (0 given)"),
        ("only-other-keyword", call(x=1), f"{AMBREL_TWO} (0 given)"),
        ("only-ls-keyword", call(ls=[1]), f"{AMBREL_TWO} (1 given)"),
        ("missing-func-before-duplicate-ls", call([1], ls=[2]), f"{AMBREL_TWO} (1 given)"),
        ("missing-func-before-keyword-pass", call([1], x=1, ls=[2]), f"{AMBREL_TWO} (1 given)"),
        ("duplicate-ls", call([1], record, ls=[2]), "got multiple values for keyword argument 'ls'"),
        ("duplicate-func", call([1], record, func=len), "got multiple values for keyword argument 'func'"),
        ("duplicate-func-with-varargs", call([1], record, 3, func=len),
         "got multiple values for keyword argument 'func'"),
        ("first-duplicate-wins", call([1], record, x=1, func=len, ls=[2]),
         "got multiple values for keyword argument 'func'"),
        ("non-str-keyword-after-ls-and-func", by_vectorcall(([1], record), (1,), [[0]]), "keywords must be strings"),
        ("non-str-keyword-before-duplicate", by_vectorcall(([1], record), (1, "ls"), [[0]] * 2),
         "keywords must be strings"),
        ("non-str-keyword-after-duplicate", by_vectorcall(([1], record), ("ls", 1), [[0]] * 2),
         "got multiple values for keyword argument 'ls'"),
        ("non-str-keyword-func-missing", by_vectorcall(([1],), (1,), [[0]]), f"{AMBREL_TWO} (1 given)"),
        ("non-str-keyword-func-missing-ls-keyword", by_vectorcall((), (1, "ls"), [[0]] * 2),
         f"{AMBREL_TWO} (1 given)"),
        ("non-str-keyword-both-missing", by_vectorcall((), (1,), [[0]]), f"{AMBREL_TWO} (0 given)"),
    ],
    "str_parvex": [
        ("nothing", call(), f"{STR_PARVEX_TWO} (0 given)"),
        ("one-positional", call(","), f"{STR_PARVEX_TWO} (1 given)"),
        ("three-positional", call(",", "a", "b"), f"{STR_PARVEX_TWO} (3 given)"),
        ("three-positional-and-keyword", call(",", "a", "b", s="c"), f"{STR_PARVEX_TWO} (3 given)"),
        ("three-positional-and-unknown", call(",", "a", "b", x=1), f"{STR_PARVEX_TWO} (3 given)"),
        ("only-keyword-s", call(s="a"), f"{STR_PARVEX_TWO} (0 given)"),
        ("only-unknown-keyword", call(x=1), f"{STR_PARVEX_TWO} (0 given)"),
        ("only-keyword-sep", call(sep=","), f"{STR_PARVEX_TWO} (1 given)"),
        ("keyword-sep-and-unknown", call(sep=",", x=1), f"{STR_PARVEX_TWO} (1 given)"),
        # The missing s is reported, not the duplicated sep.
        ("positional-and-keyword-sep", call(",", sep=","), f"{STR_PARVEX_TWO} (1 given)"),
        ("positional-and-unknown", call(",", x=1), f"{STR_PARVEX_TWO} (1 given)"),
        ("duplicate-sep", call(",", "a", sep=","), "got multiple values for keyword argument 'sep'"),
        ("duplicate-s", call(",", "a", s="b"), "got multiple values for keyword argument 's'"),
        ("keyword-s-then-duplicate-sep", call(",", s="a", sep=","), "got multiple values for keyword argument 'sep'"),
        ("two-positional-unknown", call(",", "a", x=1), "got an unexpected keyword argument 'x'"),
        ("unknown-before-duplicate", call(",", "a", x=1, sep=","), "got an unexpected keyword argument 'x'"),
        ("duplicate-before-unknown", call(",", "a", s="b", x=1), "got multiple values for keyword argument 's'"),
        ("all-keywords-and-unknown", call(s="a", sep=",", ls=1), "got an unexpected keyword argument 'ls'"),
        ("non-str-keyword", by_vectorcall((",", "a"), (1,)), "keywords must be strings"),
    ],
    "multi_str_parvex": [
        ("nothing", call(), f"{READ_ONE} (0 given)"),
        ("only-unknown-keyword", call(x=1), f"{READ_ONE} (0 given)"),
        ("only-keyword-args", call(args=("a",)), f"{READ_ONE} (0 given)"),
        # The first positional argument always binds sep, so a string first and sep= collide.
        ("positional-and-sep", call("a b", sep=None), "got multiple values for keyword argument 'sep'"),
        ("members-and-sep", call(",", "a,b", sep=","), "got multiple values for keyword argument 'sep'"),
        ("maxsplit", call(",", "a,b", maxsplit=1), "got an unexpected keyword argument 'maxsplit'"),
        ("keyword-sep-and-maxsplit", call(sep=",", maxsplit=1), "got an unexpected keyword argument 'maxsplit'"),
        # Neither the *args name nor the locals are keyword parameters.
        ("keyword-args", call(",", args=("a",)), "got an unexpected keyword argument 'args'"),
        ("keyword-a", call(",", a="x"), "got an unexpected keyword argument 'a'"),
        ("keyword-ls", call(",", ls=[]), "got an unexpected keyword argument 'ls'"),
        ("unknown-before-duplicate", call(",", x=1, sep=","), "got an unexpected keyword argument 'x'"),
        ("duplicate-before-unknown", call(",", sep=",", x=1), "got multiple values for keyword argument 'sep'"),
        ("non-str-keyword-separator-only", by_vectorcall((",",), (1,)), "keywords must be strings"),
        ("non-str-keyword-with-members", by_vectorcall((",", "a,b"), (1,)), "keywords must be strings"),
    ],
}

CASES = [pytest.param(target, how, text, id=f"{target}-{case}")
         for target, cases in ERRORS.items() for case, how, text in cases]


@pytest.fixture
def console(monkeypatch, capsys):
    """A line waiting on standard input; what was written and what is left to read."""
    stdin = io.StringIO("line\n")
    monkeypatch.setattr(sys, "stdin", stdin)
    return lambda: (capsys.readouterr().out, stdin.read())


def test_every_function_has_its_cases():
    assert set(ERRORS) == set(TARGETS)


@pytest.mark.parametrize("target, how, text", CASES)
def test_binding_error(console, target, how, text):
    function, entry = TARGETS[target]()
    with pytest.raises(TypeError) as info:
        how(function)
    assert str(info.value) == f"{function.__name__}() {text}"
    assert module_entries(info.value) == [entry]
    assert console() == ("", "line\n")


# The slot wrapper turns a dict into keyword names and refuses what is not a str before any
# function is called: the interpreter's own text, and no entry.
@pytest.mark.parametrize(
    "name, args",
    [*((name, ()) for name in registry.FUNCTIONS), ("ambrel", ([1],)), ("ambrel", ([1], record))],
    ids=lambda value: value if isinstance(value, str) else str(len(value)),
)
def test_call_slot_refuses_keywords_that_are_not_str_before_binding(name, args):
    with pytest.raises(TypeError) as info:
        call_slot(registry.function(name), args, {1: 2})
    assert str(info.value) == "keywords must be strings"
    assert module_entries(info.value) == []
