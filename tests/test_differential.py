"""Every native function against its plain-Python model (models.py) on generated inputs.

Hypothesis draws a recipe: plain data naming the arguments, the hostile objects among them
and what those objects do. Each recipe is built twice, once for the model and once for the
native function, so that objects with side effects start from the same state on both sides.
Both runs are then reduced to plain data and compared: the result's shape (for elemcount
also the key order and which input object each key is), or the exception's type, text and
traceback entry, and the log of everything the hostile objects were asked, in order. write
and read are also compared on what they wrote to a replaced sys.stdout and on what they
left of a replaced sys.stdin.

Tables of recipes add the edges of the routes that stand in for the interpreter's own code
(counting by hash, splitting straight into the list), each case by name; and a fresh
interpreter under `python -b` and `-bb` compares both sides where bytes meet str."""
import collections
import functools
import io
import json
import operator
import os
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import models
import registry
from helpers import module_entries, unready_str

NATIVE = {name: registry.function(name) for name in registry.FUNCTIONS}

# Small enough that the whole file takes a few seconds on one core; fixed seeds for CI. Under
# the sanitizers, where every allocation costs a stack walk, a sample of the same examples.
EXAMPLES = 20 if os.environ.get("ZORVANE_SANITIZER") == "1" else 300
generated = settings(max_examples=EXAMPLES, deadline=None, database=None, derandomize=True,
                     suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


# --- the objects a recipe builds ---------------------------------------------------------

class Context:
    """The state of one build: the log of what hostile objects were asked, the list they
    change, and every object built, in order (for key identity)."""

    def __init__(self):
        self.log = []
        self.ls = None
        self.items = []
        self.kept = []
        self.sink = []
        self.nan = float("nan")
        self.identity = {}

    def note(self, *event):
        self.log.append(event)

    def act(self, action):
        """Changes the shared list, as a hostile __eq__, __str__ or callee does."""
        self.note("act", action)
        if self.ls is None:
            return
        if action == "append":
            fresh = int("7" * 20)
            self.items.append(fresh)
            self.ls.append(fresh)
        elif action == "clear":
            self.ls.clear()
        elif action == "pop" and self.ls:
            self.ls.pop()
        elif action == "reverse":
            self.ls.reverse()


def shape(x):
    """A value as plain comparable data: NaN equals NaN, -0.0 differs from 0.0, probes by tag."""
    if isinstance(x, Probe):
        return ("Probe", x.tag)
    if isinstance(x, Identity):
        return ("Identity", x.tag)
    if type(x) is frozenset:
        return ("frozenset", sorted(map(repr, map(shape, x))))
    if type(x) is float:
        return ("float", repr(x))
    if type(x) in (list, tuple):
        return (type(x).__name__, [shape(item) for item in x])
    if type(x) is dict:
        return ("dict", [(shape(k), shape(v)) for k, v in x.items()])
    if type(x) in (int, bool, str, bytes, type(None)):
        return (type(x).__name__, x)
    return (type(x).__name__, repr(x))


class BadBool:
    def __bool__(self):
        raise ArithmeticError("bool")


class Probe:
    """An element whose == compares tags (with other probes, or with anything, "like tag"),
    raises, flips between True and False, or answers with something that has no truth value;
    whose hash is its tag's, one value shared by all probes, or an error; and which may
    change the shared list on its first comparison. It logs every == and hash."""

    def __init__(self, ctx, tag, eq, hash_kind, action):
        self.ctx, self.tag, self.eq, self.hash_kind, self.action = ctx, tag, eq, hash_kind, action
        self.flips = 0

    def __eq__(self, other):
        self.ctx.note("eq", self.tag, shape(other))
        if self.action is not None:
            action, self.action = self.action, None
            self.ctx.act(action)
        if self.eq == "raise":
            raise ValueError(f"eq {self.tag}")
        if self.eq == "flip":
            self.flips += 1
            return self.flips % 2 == 1
        if self.eq == "bad bool":
            return BadBool()
        if self.eq == "like tag" and not isinstance(other, Probe):
            return other == self.tag
        return isinstance(other, Probe) and other.tag == self.tag

    def __hash__(self):
        self.ctx.note("hash", self.tag)
        if self.hash_kind == "raise":
            raise TypeError(f"hash {self.tag}")
        return 7 if self.hash_kind == "collide" else hash(self.tag)

    def __repr__(self):
        return f"Probe({self.tag})"


class Identity:
    """An element that compares and hashes by identity, as objects do by default."""

    def __init__(self, tag):
        self.tag = tag

    def __repr__(self):
        return f"Identity({self.tag})"


class Text(str):
    """A str subclass with nothing of its own: its split is str's, reached as a method."""


class Printed:
    """An element for write whose str raises, or changes the shared list once."""

    def __init__(self, ctx, behaviour):
        self.ctx, self.behaviour = ctx, behaviour

    def __str__(self):
        self.ctx.note("str", self.behaviour)
        if self.behaviour == "raise":
            raise ValueError("str")
        if self.behaviour is not None:
            behaviour, self.behaviour = self.behaviour, None
            self.ctx.act(behaviour)
        return "m"

    __repr__ = __str__


def build_atom(ctx, recipe):
    kind = recipe[0]
    if kind == "value":
        return recipe[1]
    if kind == "bigint":
        return int("1" + "0" * 20)  # equal to every other bigint, never the same object
    if kind == "negzero":
        return float("-0.0")
    if kind == "nan":
        return float("nan")
    if kind == "shared nan":
        return ctx.nan
    if kind == "list":
        return [build_atom(ctx, r) for r in recipe[1]]
    if kind == "tuple":
        return tuple(build_atom(ctx, r) for r in recipe[1])
    if kind == "frozenset":
        return frozenset(build_atom(ctx, r) for r in recipe[1])
    if kind == "identity":
        return ctx.identity.setdefault(recipe[1], Identity(recipe[1]))
    if kind == "probe":
        return Probe(ctx, *recipe[1:])
    if kind == "printed":
        return Printed(ctx, recipe[1])
    raise AssertionError(recipe)


class FailingIterator:
    """Iterates the shared list by index (so it sees changes), raising at a chosen item."""

    def __init__(self, ctx, items, fail_at):
        self.ctx, self.items, self.fail_at, self.index = ctx, items, fail_at, 0

    def __iter__(self):
        return self

    def __next__(self):
        self.ctx.note("next", self.index)
        if self.index == self.fail_at:
            raise RuntimeError(f"next {self.index}")
        if self.index >= len(self.items):
            raise StopIteration
        self.index += 1
        return self.items[self.index - 1]


HINTS = ["negative", "str", "ValueError", "TypeError", "NotImplemented", "zero", "exact", "huge", "max"]


class Hinted(FailingIterator):
    """An iterator with an odd __length_hint__, which logs that it was asked."""

    def __init__(self, ctx, items, hint):
        super().__init__(ctx, items, None)
        self.hint = hint

    def __length_hint__(self):
        self.ctx.note("length hint", self.hint)
        answers = {"negative": -1, "str": "3", "NotImplemented": NotImplemented, "zero": 0,
                   "exact": len(self.items), "huge": 2**62, "max": sys.maxsize}
        if self.hint in ("ValueError", "TypeError"):
            raise {"ValueError": ValueError, "TypeError": TypeError}[self.hint]("hint")
        return answers[self.hint]


class CountingList(list):
    """A list subclass: walked through its own iterator, and its count answers tenfold."""

    def __init__(self, ctx, items):
        super().__init__(items)
        self.ctx = ctx

    def count(self, value):
        self.ctx.note("count", shape(value))
        return 10 * list.count(self, value)


class LyingList(list):
    """A list subclass whose len logs and answers one more than the truth."""

    def __init__(self, ctx, items):
        super().__init__(items)
        self.ctx = ctx

    def __len__(self):
        self.ctx.note("len")
        return list.__len__(self) + 1


class Counted:
    """Iterates the shared list; its count answers with text or raises at a chosen call."""

    def __init__(self, ctx, items, fail_at):
        self.ctx, self.items, self.fail_at, self.calls = ctx, items, fail_at, 0

    def __iter__(self):
        return iter(self.items)

    def count(self, value):
        self.ctx.note("count", shape(value))
        self.calls += 1
        if self.calls == self.fail_at:
            raise LookupError(f"count {self.calls}")
        return f"n{self.calls}"


# Callables that are not methods of the object they are found on: one-argument builtins
# (called directly), a bound builtin method of another object, a method descriptor, and
# something that cannot be called at all.
BORROWED = {
    "repr": lambda ctx: repr,
    "sink append": lambda ctx: ctx.sink.append,
    "other split": lambda ctx: "a-b".split,
    "str.split": lambda ctx: str.split,
    "not callable": lambda ctx: 5,
}


class Borrowed:
    """A member whose split is one of BORROWED."""

    def __init__(self, split):
        self.split = split

    def __repr__(self):
        return "Borrowed"


def build_iterable(ctx, recipe):
    """A collection to walk: list-backed ones share their list with the hostile objects."""
    kind = recipe[0]
    if kind == "str":
        return recipe[1]
    if kind == "dict":
        return dict.fromkeys(range(recipe[1]), "v")
    if kind == "set":
        return set(range(recipe[1]))
    if kind == "int":
        return 5
    items = [build_atom(ctx, r) for r in recipe[1]]
    ctx.items.extend(items)
    ctx.ls = items
    if kind == "list":
        return items
    if kind == "tuple":
        return tuple(items)
    if kind == "generator":
        return (item for item in items)
    if kind == "failing iterator":
        return FailingIterator(ctx, items, recipe[2])
    if kind == "hinted":
        return Hinted(ctx, items, recipe[2])
    if kind == "counting list":
        ctx.ls = CountingList(ctx, items)
        return ctx.ls
    if kind == "counted":
        return Counted(ctx, items, recipe[2])
    if kind == "borrowed count":
        counted = Counted(ctx, items, None)
        counted.count = BORROWED[recipe[2]](ctx)
        return counted
    raise AssertionError(recipe)


def build_pieces(ctx, recipe):
    """What a hostile split returns."""
    kind, pieces = recipe[0], list(recipe[1]) if len(recipe) > 1 else []
    if kind == "list":
        return pieces
    if kind == "kept":
        # One list for the whole build, kept and grown by every split that returns it.
        ctx.kept.extend(pieces)
        ctx.kept.append(f"kept{len(ctx.log)}")
        return ctx.kept
    if kind == "tuple":
        return tuple(pieces)
    if kind == "generator":
        return piece_generator(ctx, pieces, recipe[2])
    if kind == "hinted":
        return Hinted(ctx, pieces, recipe[2])
    if kind == "lying list":
        return LyingList(ctx, pieces)
    if kind == "not iterable":
        return 5
    if kind == "raise":
        raise ValueError("split")
    raise AssertionError(recipe)


def piece_generator(ctx, pieces, fail_at):
    for index, piece in enumerate(pieces):
        ctx.note("piece", index)
        if index == fail_at:
            raise ValueError(f"piece {index}")
        yield piece


class Splitter:
    """A member of multi_str_parvex, or the s of str_parvex, with its own split."""

    def __init__(self, ctx, recipe):
        self.ctx, self.recipe = ctx, recipe

    def split(self, sep):
        self.ctx.note("split", shape(sep))
        return build_pieces(self.ctx, self.recipe)

    def __repr__(self):
        return "Splitter"


class Line(str):
    """A line from a hostile standard input, with its own split."""

    def split(self, sep):
        self.ctx.note("split", shape(sep))
        return build_pieces(self.ctx, self.recipe)


class Index:
    """An n for read: __index__ answers 2, or raises."""

    def __init__(self, ctx, raises):
        self.ctx, self.raises = ctx, raises

    def __index__(self):
        self.ctx.note("index")
        if self.raises:
            raise ArithmeticError("index")
        return 2


class BadPrompt:
    def __str__(self):
        raise UnicodeError("prompt")


class Stdin:
    """A standard input answering readline from a list: strs, hostile lines, non-strs, errors."""

    def __init__(self, ctx, lines):
        self.ctx, self.lines = ctx, lines

    def readline(self):
        self.ctx.note("readline")
        if not self.lines:
            return ""
        line = self.lines.pop(0)
        if isinstance(line, Exception):
            raise line
        return line

    def left(self):
        return [shape(line) for line in self.lines]


class CallableObject:
    def __init__(self, ctx):
        self.ctx = ctx

    def __call__(self, *args, **kwargs):
        self.ctx.note("object call", shape(args), shape(kwargs))
        return shape(args)[1][:1]

    def method(self, *args, **kwargs):
        self.ctx.note("method call", shape(args), shape(kwargs))
        return len(args)


def build_func(ctx, recipe):
    """A func for ambrel, read and read_split."""
    kind = recipe[0]
    if kind == "builtin":
        return {"str": str, "repr": repr, "len": len, "int": int, "pow": pow, "abs": abs}[recipe[1]]
    if kind == "not callable":
        return 5
    if kind == "object":
        return CallableObject(ctx)
    if kind == "method":
        return CallableObject(ctx).method
    if kind == "sink append":
        return ctx.sink.append  # a bound one-argument builtin
    calls = []

    def func(*args, **kwargs):
        ctx.note("call", shape(args), shape(kwargs))
        calls.append(None)
        at = len(calls) - 1
        if kind == "raise at" and at == recipe[1]:
            raise ValueError(f"func {at}")
        if kind == "stop at" and at == recipe[1]:
            raise StopIteration(at)
        if kind == "act at" and at == recipe[1]:
            ctx.act(recipe[2])
        if kind == "kwargs changer":
            kwargs["added"] = at
            kwargs.pop("k", None)
            return sorted(kwargs)
        return (at, args[0])

    return func


# --- running one side --------------------------------------------------------------------

def attempt(side, name, *args, **kwargs):
    """Calls the model or the native function; its outcome as plain data: the shape of its
    result, or the exception's type, text and traceback entries. A model's entry is the one
    the native function must add: its traceback name, its path and the model's line."""
    function = getattr(models, name) if side == "model" else NATIVE[name]
    try:
        result = function(*args, **kwargs)
    except Exception as exc:
        if side == "model":
            entries = [registry.entry(name, models.failing_line(exc, registry.FUNCTIONS[name].name))]
        else:
            entries = module_entries(exc)
        return ("raise", type(exc), str(exc), entries), None
    return ("return", shape(result)), result


def on_both_sides(run):
    """run(side) for the model and the native function; they must observe the same."""
    models.TALLY["examples"] += 1
    model = run("model")
    native = run("native")
    assert native == model


class Console:
    """sys.stdin and sys.stdout replaced for the length of one call."""

    def __init__(self, stdin):
        self.stdin, self.stdout = stdin, io.StringIO()

    def __enter__(self):
        self.saved = sys.stdin, sys.stdout
        sys.stdin, sys.stdout = self.stdin, self.stdout
        return self

    def __exit__(self, *exc):
        sys.stdin, sys.stdout = self.saved


# --- recipes -----------------------------------------------------------------------------

VALUES = [0, 1, 2, -1, 0.0, 1.0, 1.5, float("inf"), True, False, "a", "b", "", "10", b"a", None]
simple_atom = st.one_of(
    st.sampled_from(VALUES).map(lambda v: ("value", v)),
    st.sampled_from([("bigint",), ("negzero",), ("nan",), ("shared nan",)]),
)
probe = st.tuples(
    st.just("probe"),
    st.integers(0, 3),
    st.sampled_from(["tag", "tag", "tag", "like tag", "flip", "raise", "bad bool"]),
    st.sampled_from(["tag", "tag", "collide", "raise"]),
    st.sampled_from([None, None, None, "append", "clear", "pop", "reverse"]),
)
# Elements that hash and compare without Python code, as the counting by hash takes them:
# tuples (nested, with NaN and -0.0 inside), frozensets, objects that compare by identity.
pure_atom = st.recursive(
    simple_atom | st.integers(0, 2).map(lambda k: ("identity", k)),
    lambda inner: st.one_of(
        st.lists(inner, max_size=3).map(lambda l: ("tuple", l)),
        st.lists(simple_atom, max_size=3).map(lambda l: ("frozenset", l)),
    ),
    max_leaves=5,
)
atom = st.one_of(
    simple_atom,
    pure_atom,
    st.lists(simple_atom, max_size=2).map(lambda l: ("list", l)),
    probe,
    st.lists(st.one_of(simple_atom, probe), min_size=1, max_size=2).map(lambda l: ("tuple", l)),
)
elements = st.lists(atom, max_size=6)
maybe_index = st.none() | st.integers(0, 6)

iterable = st.one_of(
    st.tuples(st.just("list"), elements),
    st.tuples(st.sampled_from(["list", "tuple", "generator", "counting list"]), elements),
    st.tuples(st.just("failing iterator"), elements, maybe_index),
    st.tuples(st.just("hinted"), elements, st.sampled_from(HINTS)),
    st.tuples(st.just("counted"), elements, maybe_index),
    st.tuples(st.just("borrowed count"), elements, st.sampled_from(sorted(BORROWED))),
    st.tuples(st.just("str"), st.text("ab ", max_size=4)),
    st.tuples(st.sampled_from(["dict", "set"]), st.integers(0, 2)),
    st.just(("int",)),
)

piece_texts = st.lists(st.sampled_from(["a", "", "b c", "10"]), max_size=3)
plain_pieces = st.one_of(
    st.tuples(st.sampled_from(["list", "kept", "tuple"]), piece_texts),
    st.tuples(st.just("generator"), piece_texts, maybe_index),
    st.sampled_from([("not iterable",), ("raise",)]),
)
# Results that list.extend asks for their length; a list comprehension never does.
sized_pieces = st.one_of(
    st.tuples(st.just("hinted"), piece_texts, st.sampled_from(HINTS)),
    st.tuples(st.just("lying list"), piece_texts),
)
any_pieces = plain_pieces | sized_pieces

# Callables whose call slot and vectorcall entry are one and the same; builtin types are
# the other kind, and test_ambrel_calls_a_type_as_python_does takes them on.
python_callables = st.one_of(
    st.sampled_from([("not callable",), ("object",), ("method",), ("sink append",), ("record",)]),
    st.tuples(st.sampled_from(["raise at", "stop at"]), st.integers(0, 3)),
)
one_arg_func = python_callables | st.sampled_from([("builtin", "str"), ("builtin", "int"), ("builtin", "len")])
ambrel_func = st.one_of(
    python_callables,
    st.sampled_from([("builtin", "len"), ("builtin", "repr"), ("builtin", "pow"), ("builtin", "abs"),
                     ("kwargs changer",)]),
    st.tuples(st.just("act at"), st.integers(0, 3), st.sampled_from(["append", "clear", "pop", "reverse"])),
)

# White space of every kind that str.split takes (and bytes.split does not).
WIDE_SPACE = "a\x1cb\x1dc\x1ed\x1fe\x85f\u3000g\u2028h\xa0i\tj"
texts = ["1", "2", "a", "", " 1  2 ", "a,b,,c", "10 x", WIDE_SPACE]
SEPARATORS = [None, " ", ",", "", "  ", b" ", b",", 5, bytearray(b","), memoryview(b" "), Text(","), "\u3000", "é,"]
MISSING = object()


def arguments(names, values, positional):
    """Up to `positional` leading values by position, the rest by keyword; MISSING values
    are left out, and every value after one goes by keyword."""
    args, kwargs = [], {}
    for name, value in zip(names, values):
        if value is MISSING:
            positional = 0
        elif len(args) < positional:
            args.append(value)
        else:
            kwargs[name] = value
    return args, kwargs


# --- elemcount ---------------------------------------------------------------------------

def elemcount_run(recipe, by_keyword=False):
    def run(side):
        ctx = Context()
        ls = build_iterable(ctx, recipe)
        outcome, result = attempt(side, "elemcount", ls=ls) if by_keyword else attempt(side, "elemcount", ls)
        # Which built object each key is (the first of them, where several are that object).
        keys = None
        if isinstance(result, dict):
            first = {}
            for index, item in enumerate(ctx.items):
                first.setdefault(id(item), index)
            keys = [first.get(id(key)) for key in result]
        return {"outcome": outcome, "keys": keys, "log": ctx.log, "sink": shape(ctx.sink)}

    return run


@generated
@given(recipe=iterable, by_keyword=st.booleans())
def test_elemcount(recipe, by_keyword):
    on_both_sides(elemcount_run(recipe, by_keyword))


# The edges of counting by hash, each case in a list and a tuple, alone and after a head of
# many elements: nearly all distinct (past the first registry.COUNT_SAMPLE of them, the result
# dict counts), or few values repeated. Where an element with Python code sits decides where
# the scan as written takes over: first, in the middle (before the sample ends), last.
def value(v):
    return ("value", v)


def tup(*items):
    return ("tuple", list(items))


def fset(*items):
    return ("frozenset", list(items))


def nested(depth, inner):
    for _ in range(depth):
        inner = tup(inner)
    return inner


def probe(tag=0, eq="tag", hash_kind="tag", action=None):
    return ("probe", tag, eq, hash_kind, action)


SHARED_NAN, NAN, NEGZERO = ("shared nan",), ("nan",), ("negzero",)
HEADS = {
    "alone": [],
    "ints": [value(v) for v in (3, 1, 2, 1, 3)],
    "tuples": [tup(value(1)), tup(value(2)), tup(value(1)), tup(tup(value(1))), tup(value(1.0))],
    "distinct-ints": [value(v) for v in range(registry.PAST_COUNT_SAMPLE)],
    "repeated-ints": [value(v % 10) for v in range(registry.PAST_COUNT_SAMPLE)],
}
# Elements that hash and compare without Python code, after each head.
PURE_EDGES = {
    "tuples-in-tuples": [tup(value(1), tup(value(2))), tup(value(1), tup(value(2))), tup(value(1.0), tup(value(2))),
                         tup(tup(tup(value(1)))), tup(tup(tup(value(True))))],
    # Eight tuples deep are still counted by hash, nine are not.
    "nested-eight-deep": [nested(8, value(1)), nested(8, value(1.0)), nested(8, value(2))],
    "nested-nine-deep": [nested(9, value(1)), nested(9, value(1.0)), nested(9, value(2))],
    # A tuple is equal to another holding the same NaN object, never to one holding another NaN.
    "one-nan-in-tuples": [tup(SHARED_NAN), tup(SHARED_NAN), SHARED_NAN, tup(tup(SHARED_NAN)), SHARED_NAN],
    "other-nans-in-tuples": [tup(NAN), tup(NAN), tup(SHARED_NAN), NAN, tup(SHARED_NAN)],
    "zeros-in-tuples": [tup(NEGZERO), tup(value(0.0)), tup(value(0)), tup(value(False)), NEGZERO, value(0)],
    "frozensets": [fset(value(1), value(2)), fset(value(2), value(1)), fset(value(1.0), value(2)), fset(),
                   fset(SHARED_NAN), fset(SHARED_NAN), fset(tup(value(1))), fset(tup(value(True))), tup(fset())],
    # Equal values of other types: the first seen is the key.
    "int-bool-float": [value(1), value(True), value(1.0), value(1 + 0j)],
    "bool-float-int": [value(True), value(1.0), value(1), value(True)],
    "float-int-bool": [value(1.0), value(1), value(True), value(1 + 0j)],
    "zeros": [value(0), value(False), NEGZERO, value(0.0), value(0j), value(False)],
    # The ints the interpreter keeps one object of (-5 to 256) and those just outside; -1
    # hashes as -2 does.
    "around-the-kept-ints": [value(v) for v in (-6, -5, 256, 257, 257.0, -6.0, -1, -2, -1.0, -5)],
    # Ints of those values made anew (int.from_bytes and divmod make them on 3.10).
    "kept-ints-made-anew": [value(int.from_bytes(b"\0\5", "big")), value(5), value(int.from_bytes(b"\0\5", "big")),
                            value(divmod(1 << 100, 1 << 50)[1]), value(0), value(int.from_bytes(b"\0\0", "big"))],
    # Subclasses of those types, which count by ==: equal to the values of their base.
    "subclasses": [value(Text("a")), value("a"), value(Text("a")), value(True), value(Text(""))],
}
# Elements with Python __eq__ and __hash__ (probes, which log every call), placed in a head.
USER_EDGES = {
    "logged": [probe()],
    "equal-to-an-int": [probe(3, eq="like tag"), probe(3, eq="like tag")],
    "two-equal": [probe(1), probe(1)],
    "eq-raises": [probe(eq="raise"), value(1)],
    "eq-flips": [probe(eq="flip"), probe(eq="flip")],
    "eq-without-truth-value": [probe(eq="bad bool"), value(1)],
    "hash-raises": [probe(hash_kind="raise")],
    "hash-of-an-int": [probe(7, hash_kind="collide"), probe(8, hash_kind="collide"), value(7)],
    "inside-a-tuple": [tup(value(1), probe(1)), tup(value(1), probe(1)), tup(value(1))],
}
# Probes that change the list on their first comparison: only a list can change.
CHANGING_EDGES = {f"{action}s-the-list": [probe(action=action), value(1)] for action in ("append", "clear", "pop", "reverse")}
POSITIONS = {"first": lambda head: 0, "middle": lambda head: len(head) // 2, "last": len}


def placed(head, edge, where):
    at = POSITIONS[where](head)
    return head[:at] + edge + head[at:]


EDGE_CASES = [
    *(pytest.param((container, HEADS[head] + edge), id=f"{name}-{head}-{container}")
      for name, edge in PURE_EDGES.items() for head in ("alone", "distinct-ints", "repeated-ints")
      for container in ("list", "tuple")),
    *(pytest.param((container, placed(HEADS[head], edge, where)), id=f"{name}-{where}-of-{head}-{container}")
      for name, edge in USER_EDGES.items() for head in ("ints", "tuples", "distinct-ints") for where in POSITIONS
      for container in ("list", "tuple")),
    *(pytest.param(("list", placed(HEADS[head], edge, where)), id=f"{name}-{where}-of-{head}")
      for name, edge in CHANGING_EDGES.items() for head in ("ints", "tuples", "distinct-ints") for where in POSITIONS),
]


@pytest.mark.parametrize("recipe", EDGE_CASES)
def test_elemcount_edges_of_counting_by_hash(recipe):
    on_both_sides(elemcount_run(recipe))


# Strs the legacy Unicode interface made (before 3.12), which the interpreter readies where it
# first reads them; readying fails for a code point out of range. Each case builds its
# arguments anew for each side, since readying changes them.
OUT_OF_RANGE = [ord("x"), 0x110000]
UNREADY_CASES = {
    "elemcount-of-a-str": lambda: ("elemcount", unready_str("abca")),
    "elemcount-of-strs": lambda: ("elemcount", [unready_str("a"), "a", unready_str("b"), 1, unready_str("b")]),
    "elemcount-of-a-tuple": lambda: ("elemcount", (unready_str("é"), "é", unready_str("😀"))),
    "elemcount-keyword": lambda: ("elemcount", {unready_str("ls"): [1, 1]}),
    "elemcount-of-a-str-that-fails-to-ready": lambda: ("elemcount", unready_str(OUT_OF_RANGE)),
    "fails-to-ready-first": lambda: ("elemcount", [unready_str(OUT_OF_RANGE), 1, 2]),
    "fails-to-ready-after-a-str": lambda: ("elemcount", ["a", 1, unready_str(OUT_OF_RANGE)]),
    "fails-to-ready-after-an-int": lambda: ("elemcount", [1, unready_str(OUT_OF_RANGE), 1]),
    "split-by-none": lambda: ("multi_str_parvex", None, unready_str("x y"), unready_str(" z ")),
    "split-by-comma": lambda: ("multi_str_parvex", ",", unready_str("x,y")),
    "fails-to-ready-in-a-split": lambda: ("multi_str_parvex", None, "a", unready_str(OUT_OF_RANGE)),
    "str_parvex": lambda: ("str_parvex", None, unready_str("x y")),
}


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="from 3.12 on every str is ready")
@pytest.mark.parametrize("case", UNREADY_CASES)
def test_strs_that_are_not_ready_yet(case):
    def run(side):
        name, *args = UNREADY_CASES[case]()
        if isinstance(args[0], dict):
            return attempt(side, name, **args[0])[0]
        return attempt(side, name, *args)[0]

    on_both_sides(run)


# --- ambrel ------------------------------------------------------------------------------

@generated
@given(
    recipe=iterable,
    func=ambrel_func,
    args=st.lists(st.sampled_from([2, "x", None]), max_size=2).map(tuple),
    kwargs=st.sampled_from([{}, {}, {"base": 2}, {"k": 1}, {"k": 1, "j": None}]),
    by_keyword=st.booleans(),
)
def test_ambrel(recipe, func, args, kwargs, by_keyword):
    def run(side):
        ctx = Context()
        ls = build_iterable(ctx, recipe)
        f = build_func(ctx, func)
        if by_keyword and not args:
            outcome, _ = attempt(side, "ambrel", ls=ls, func=f, **kwargs)
        else:
            outcome, _ = attempt(side, "ambrel", ls, f, *args, **kwargs)
        return {"outcome": outcome, "log": ctx.log, "sink": shape(ctx.sink), "ls": shape(ctx.ls)}

    on_both_sides(run)


# A builtin type has a call slot (type.__call__) that parses the arguments apart from the
# type's own vectorcall entry, the one func(l, *args, **kwargs) takes; where the two word a
# TypeError differently, ambrel must raise the text of the entry Python uses.
@pytest.mark.parametrize(
    "ls, func, args, kwargs",
    [
        pytest.param([1, "a"], str, (), {}, id="str"),
        pytest.param([b"a"], str, ("ascii",), {}, id="str-encoding"),
        pytest.param(["10", "x"], int, (), {"base": 2}, id="int-base"),
        pytest.param([1], int, (2,), {}, id="int-base-of-int"),
        pytest.param([[1]], list, (), {"x": 1}, id="list-keyword"),
        pytest.param([1], range, (2, 3, 4), {}, id="range-four"),
        pytest.param([1], type, (), {}, id="type"),
        pytest.param([1], type, (), {"x": 1}, id="type-keyword"),
        pytest.param(["x"], super, (), {}, id="super-of-str"),
        pytest.param([0], str, (None,), {}, id="str-encoding-none"),
        pytest.param([1], int, (2, 3), {}, id="int-three"),
        pytest.param([[1]], enumerate, (), {"x": 1}, id="enumerate-keyword"),
    ],
)
def test_ambrel_calls_a_type_as_python_does(ls, func, args, kwargs):
    assert attempt("native", "ambrel", ls, func, *args, **kwargs) == attempt("model", "ambrel", ls, func, *args, **kwargs)


# --- write -------------------------------------------------------------------------------

printed = st.one_of(atom, st.tuples(st.just("printed"), st.sampled_from(["raise", None, "append", "clear", "pop"])))
lengths = st.lists(st.sampled_from([0, 1, 2, 3, -1, 2**63, "2"]), min_size=1, max_size=3)
collection = st.one_of(
    st.tuples(st.sampled_from(["list", "list", "tuple", "deque", "counting list"]), st.lists(printed, max_size=5)),
    st.tuples(st.just("lying"), st.lists(printed, max_size=4), lengths),
    st.tuples(st.sampled_from(["str", "bytes"]), st.text("ab", max_size=3)),
    st.tuples(st.sampled_from(["dict", "dict without 0", "set", "range"]), st.integers(0, 3)),
    st.tuples(st.just("class"), st.booleans()),
    st.just(("int",)),
)
endings = st.sampled_from([MISSING, " ", ", ", "", "\n", None, 5, b"-"])


class Lying:
    """A collection whose len answers from a list of lengths, one per call (then the last)."""

    def __init__(self, ctx, items, lengths):
        self.ctx, self.items, self.lengths, self.calls = ctx, items, lengths, 0

    def __len__(self):
        self.ctx.note("len")
        self.calls += 1
        return self.lengths[min(self.calls, len(self.lengths)) - 1]

    def __getitem__(self, index):
        self.ctx.note("getitem", index)
        if not -len(self.items) <= index < len(self.items):
            raise IndexError(f"lying {index}")
        return self.items[index]


class SizedType(type):
    def __len__(cls):
        return 2


class Sized(metaclass=SizedType):
    """A class as the collection: len from its metaclass, items from __class_getitem__."""

    def __class_getitem__(cls, index):
        return f"g{index}"


class Unsized:
    """A plain class, which has no len."""


def build_collection(ctx, recipe):
    kind = recipe[0]
    if kind == "str":
        return recipe[1]
    if kind == "bytes":
        return recipe[1].encode()
    if kind == "dict":
        return {i: f"x{i}" for i in range(recipe[1])}
    if kind == "dict without 0":
        return {i + 1: f"x{i}" for i in range(recipe[1])}
    if kind == "set":
        return set(range(recipe[1]))
    if kind == "range":
        return range(recipe[1])
    if kind == "class":
        return Sized if recipe[1] else Unsized
    if kind == "int":
        return 5
    items = [build_atom(ctx, r) for r in recipe[1]]
    ctx.ls = items
    if kind == "list":
        return items
    if kind == "tuple":
        return tuple(items)
    if kind == "deque":
        ctx.ls = collections.deque(items)
        return ctx.ls
    if kind == "counting list":
        ctx.ls = CountingList(ctx, items)
        return ctx.ls
    if kind == "lying":
        return Lying(ctx, items, recipe[2])
    raise AssertionError(recipe)


@generated
@given(recipe=collection, sep=endings, end=endings, positional=st.integers(1, 3))
def test_write(recipe, sep, end, positional):
    def run(side):
        ctx = Context()
        ls = build_collection(ctx, recipe)
        args, kwargs = arguments(["ls", "sep", "end"], [ls, sep, end], positional)
        with Console(io.StringIO()) as console:
            outcome, _ = attempt(side, "write", *args, **kwargs)
        return {"outcome": outcome, "written": console.stdout.getvalue(), "log": ctx.log}

    on_both_sides(run)


# --- read and read_split -----------------------------------------------------------------

line = st.one_of(
    st.sampled_from(texts).map(lambda t: ("text", t)),
    st.sampled_from([("no newline", "7"), ("bytes",), ("raise",)]),
)
hostile_line = st.tuples(st.just("split line"), st.sampled_from(["a b", ""]), any_pieces)
prompts = st.sampled_from([MISSING, "", "> ", None, 5, "bad"])
counts = st.one_of(
    st.sampled_from([0, 1, 2, 3, -1, True, 10**30, 2.5, "2", None]),
    st.sampled_from([("index", False), ("index", True)]),
)


def build_stdin(ctx, recipe, as_stringio):
    """io.StringIO over plain text lines, else a Stdin with hostile lines too."""
    if as_stringio and all(r[0] == "text" for r in recipe):
        return io.StringIO("".join(text + "\n" for _, text in recipe))
    lines = []
    for r in recipe:
        if r[0] == "text":
            lines.append(r[1] + "\n")
        elif r[0] == "no newline":
            lines.append(r[1])  # the last line of a file without a final line end
        elif r[0] == "bytes":
            lines.append(b"1\n")
        elif r[0] == "raise":
            lines.append(OSError("readline"))
        else:
            # A str subclass comes back from input() as it is when it has no line end.
            hostile = Line(r[1])
            hostile.ctx, hostile.recipe = ctx, r[2]
            lines.append(hostile)
    return Stdin(ctx, lines)


def stdin_left(stdin):
    return stdin.read() if isinstance(stdin, io.StringIO) else stdin.left()


def build_prompt(recipe):
    return BadPrompt() if recipe == "bad" else recipe


def build_count(ctx, recipe):
    return Index(ctx, recipe[1]) if isinstance(recipe, tuple) else recipe


def reading(side, name, lines, as_stringio, parameters, values_of, positional):
    """One side's call of a read function on a fresh standard input made of `lines`: its
    outcome, what it wrote, what it left unread, and what the built arguments logged."""
    ctx = Context()
    stdin = build_stdin(ctx, lines, as_stringio)
    args, kwargs = arguments(parameters, values_of(ctx), positional)
    with Console(stdin) as console:
        outcome, _ = attempt(side, name, *args, **kwargs)
    return {"outcome": outcome, "written": console.stdout.getvalue(), "left": stdin_left(stdin),
            "log": ctx.log, "sink": shape(ctx.sink)}


@generated
@given(
    lines=st.lists(line, max_size=4),
    as_stringio=st.booleans(),
    n=counts,
    s=prompts,
    func=one_arg_func | st.just(MISSING),
    positional=st.integers(1, 3),
)
def test_read(lines, as_stringio, n, s, func, positional):
    def values_of(ctx):
        f = MISSING if func is MISSING else build_func(ctx, func)
        return [build_count(ctx, n), build_prompt(s), f]

    on_both_sides(lambda side: reading(side, "read", lines, as_stringio, ["n", "s", "func"], values_of, positional))


@generated
@given(
    lines=st.lists(line | hostile_line, min_size=1, max_size=2),
    as_stringio=st.booleans(),
    s=prompts,
    spl=st.sampled_from([MISSING] + SEPARATORS),
    func=one_arg_func | st.just(MISSING),
    positional=st.integers(0, 3),
)
def test_read_split(lines, as_stringio, s, spl, func, positional):
    def values_of(ctx):
        return [build_prompt(s), spl, MISSING if func is MISSING else build_func(ctx, func)]

    on_both_sides(lambda side: reading(side, "read_split", lines, as_stringio, ["s", "spl", "func"], values_of,
                                       positional))


# --- str_parvex and multi_str_parvex -----------------------------------------------------

def member(pieces):
    return st.one_of(
        st.sampled_from(["a b", "  a  b ", "", "a,b,,c", "x", b"a b", b"a,,b", None, 7, bytearray(b"a, b"),
                         memoryview(b"a b"), Text(" a,b "), WIDE_SPACE, "xé,y\u3000z"]).map(lambda v: ("value", v)),
        pieces.map(lambda p: ("splitter", p)),
        st.sampled_from(sorted(BORROWED)).map(lambda name: ("borrowed", name)),
    )


def build_member(ctx, recipe):
    if recipe[0] == "splitter":
        return Splitter(ctx, recipe[1])
    if recipe[0] == "borrowed":
        return Borrowed(BORROWED[recipe[1]](ctx))
    return recipe[1]


def parvex_run(name, sep, members, by_keyword):
    def run(side):
        ctx = Context()
        built = [build_member(ctx, m) for m in members]
        if name == "str_parvex":
            outcome, _ = attempt(side, name, sep=sep, s=built[0]) if by_keyword else attempt(side, name, sep, built[0])
        elif by_keyword and not built:
            outcome, _ = attempt(side, name, sep=sep)
        else:
            outcome, _ = attempt(side, name, sep, *built)
        return {"outcome": outcome, "log": ctx.log, "kept": shape(ctx.kept), "sink": shape(ctx.sink)}

    return run


@generated
@given(sep=st.sampled_from(SEPARATORS), members=st.lists(member(any_pieces), max_size=4), by_keyword=st.booleans())
def test_multi_str_parvex(sep, members, by_keyword):
    on_both_sides(parvex_run("multi_str_parvex", sep, members, by_keyword))


@generated
@given(sep=st.sampled_from(SEPARATORS), s=member(plain_pieces), by_keyword=st.booleans())
def test_str_parvex(sep, s, by_keyword):
    on_both_sides(parvex_run("str_parvex", sep, [s], by_keyword))


@generated
@given(sep=st.sampled_from(SEPARATORS), pieces=sized_pieces, by_keyword=st.booleans())
def test_str_parvex_never_asks_for_a_length(sep, pieces, by_keyword):
    on_both_sides(parvex_run("str_parvex", sep, [("splitter", pieces)], by_keyword))


# The edges of splitting straight into the list (exact str, or exact bytes by None or exact
# bytes): the types just outside them, separators just outside what the direct search takes,
# white space of every kind, and the mixes that split refuses. Each pair is split by
# str_parvex, multi_str_parvex and, where the members are one str, read_split.
SPLIT_EDGES = {
    "bytes-by-bytearray": (bytearray(b","), [b"a,b,,c"]),
    "bytearray-by-bytes": (b",", [bytearray(b"a,,b")]),
    "bytearray-by-none": (None, [bytearray(b" a\tb\x1c ")]),
    "bytearray-by-bytearray": (bytearray(b", "), [bytearray(b"a, b, ")]),
    "bytes-by-memoryview": (memoryview(b","), [b"a,b"]),
    "memoryview-member": (b",", [memoryview(b"a,b")]),
    "str-subclass": (",", [Text("a,b,")]),
    "str-subclass-by-none": (None, [Text(" a b ")]),
    "str-subclass-left-whole": (",", [Text("ab")]),
    "by-str-subclass": (Text(","), ["a,b"]),
    "empty-separator": ("", ["a b"]),
    "empty-str-subclass-separator": (Text(""), ["a b"]),
    "empty-bytes-separator": (b"", [b"a b"]),
    "empty-bytearray-separator": (bytearray(), [b"a b"]),
    "white-space-of-every-kind": (None, [f" {WIDE_SPACE} \n\x0b\x0c\r "]),
    "bytes-white-space": (None, [f" {WIDE_SPACE} \n\x0b\x0c\r ".encode()]),
    "wide-separator": ("\u3000", [WIDE_SPACE]),
    "wide-separator-of-two": ("\u3000\u3000", ["a\u3000\u3000b\u3000\u3000\u3000"]),
    "latin-1-separator-of-two": ("é,", ["aé,bé,é"]),
    "four-byte-separator": ("😀", ["a😀b😀"]),
    "separator-wider-than-the-member": ("\u0100", ["abc"]),
    "left-whole": (",", ["abc"]),
    "str-separator-for-bytes": (",", [b"a,b"]),
    "bytes-separator-for-str": (b",", ["a,b"]),
    "bytearray-separator-for-str": (bytearray(b","), ["a,b"]),
    "memoryview-separator-for-str": (memoryview(b","), ["a,b"]),
    "str-member-then-bytes": (",", ["a,b", b"c,d"]),
    "bytes-member-then-str": (b",", [b"a,b", bytearray(b"c,d"), "e,f"]),
    "members-of-every-kind": (None, ["a b", b"c d", bytearray(b"e f"), Text("g h")]),
}
SPLIT_CASES = [
    pytest.param(name, *SPLIT_EDGES[edge], id=f"{name}-{edge}")
    for edge, (sep, members) in SPLIT_EDGES.items()
    for name in ("str_parvex", "multi_str_parvex", "read_split")
    if name == "multi_str_parvex" or len(members) == 1 and (name == "str_parvex" or isinstance(members[0], str))
]


@pytest.mark.parametrize("name, sep, members", SPLIT_CASES)
def test_split_edges(name, sep, members):
    def run(side):
        if name == "read_split":
            # An exact str arrives as a line of its own; a subclass comes back from input() as it is.
            (line,) = members
            stdin = io.StringIO(line + "\n") if type(line) is str else Stdin(Context(), [line])
            with Console(stdin) as console:
                outcome, _ = attempt(side, name, spl=sep)
            return {"outcome": outcome, "written": console.stdout.getvalue(), "left": stdin_left(stdin)}
        outcome, result = attempt(side, name, sep, *members)
        # Which pieces are a member itself, as str.split hands back an exact str it leaves whole.
        whole = [[piece is m for m in members] for piece in result] if isinstance(result, list) else None
        return {"outcome": outcome, "whole": whole}

    on_both_sides(run)


# --- when the loop variable lets an element go -------------------------------------------

class Mortal:
    """An element that logs its own end; equal to the others of the same value."""

    def __init__(self, log, value):
        self.log, self.value = log, value

    def __eq__(self, other):
        return isinstance(other, Mortal) and other.value == self.value

    def __hash__(self):
        return hash(self.value)

    def __del__(self):
        self.log.append(("del", self.value))


class Produced:
    """An iterable whose elements exist only while the caller holds them; it can count."""

    def __init__(self, log, values):
        self.log, self.values = log, values

    def __iter__(self):
        for value in self.values:
            self.log.append(("next", value))
            yield Mortal(self.log, value)
        self.log.append(("end",))

    def count(self, v):
        self.log.append(("count", v.value))
        return self.values.count(v.value)


def logged_call(log, fail_at=None):
    def func(l):
        log.append(("call", l.value))
        if l.value == fail_at:
            raise ValueError(l.value)
        return l.value

    return func


class LoggedCall:
    """A callee called through its type's call slot."""

    def __init__(self, log):
        self.log = log

    def __call__(self, l, *args, **kwargs):
        self.log.append(("call", l.value, args, kwargs))
        return l.value


@pytest.mark.parametrize(
    "name, make_args",
    [
        pytest.param("ambrel", lambda log: (Produced(log, [1, 2, 3]), logged_call(log)), id="ambrel"),
        pytest.param("ambrel", lambda log: (Produced(log, [1, 2, 3]), logged_call(log, 2)), id="ambrel-raising"),
        pytest.param("ambrel", lambda log: (Produced(log, [1, 2, 3]), LoggedCall(log)), id="ambrel-call-slot"),
        pytest.param("elemcount", lambda log: (Produced(log, [1, 2, 1, 1, 3]),), id="elemcount-duplicates"),
        pytest.param("str_parvex", lambda log: (None, type("S", (), {"split": lambda self, sep: Produced(log, [1, 2])})()),
                     id="str_parvex"),
    ],
)
def test_each_element_is_let_go_once_the_next_is_fetched(name, make_args):
    # As the loop variable of the plain-Python code holds an element until the next one is
    # bound, an element nothing else holds ends after the next one was fetched.
    def run(side):
        log = []
        try:
            result = ("return", attempt_plain(side, name, *make_args(log)))
        except ValueError as error:
            result = ("raise", str(error))
        log.append(("returned",))
        return result, log

    assert run("native") == run("model")


def attempt_plain(side, name, *args):
    function = NATIVE[name] if side == "native" else getattr(models, name)
    result = function(*args)
    return [getattr(piece, "value", piece) for piece in result] if isinstance(result, list) else \
        {k.value: v for k, v in result.items()}


# --- bytes beside str, under python -b and -bb -------------------------------------------
#
# With -b the interpreter warns where bytes meet str (a comparison, str() of bytes); with -bb
# it raises the warning there. Each case runs on both sides in a fresh interpreter with the
# flag; they must give the same outcome with the same traceback entry, the same output and
# the same warnings in the same order (by category and text: a native function has no frame
# of its own for a warning to name, so the place is the caller's).
BYTES_CASES = {
    "elemcount-str-after-bytes": ("elemcount", ([b"a", "a"],), {}, ""),
    "elemcount-bytes-after-str": ("elemcount", (["a", b"a", "a", b"a"],), {}, ""),
    "elemcount-other-text": ("elemcount", ([b"x", "y", 1],), {}, ""),
    "elemcount-in-tuples": ("elemcount", ([("a",), (b"a",), ("a",)],), {}, ""),
    "elemcount-in-frozensets": ("elemcount", ([frozenset({"a"}), frozenset({b"a"})],), {}, ""),
    "elemcount-tuple": ("elemcount", ((b"a", 1, "a"),), {}, ""),
    "elemcount-after-distinct-ints": ("elemcount", ([*range(registry.PAST_COUNT_SAMPLE), "a", b"a"],), {}, ""),
    "elemcount-bytes-before-distinct-ints": ("elemcount", ([b"a", *range(registry.PAST_COUNT_SAMPLE), "a"],), {}, ""),
    "str_parvex-str-separator-for-bytes": ("str_parvex", (",", b"a,b"), {}, ""),
    "str_parvex-bytes-separator-for-str": ("str_parvex", (b",", "a,b"), {}, ""),
    "multi_str_parvex-members-of-both": ("multi_str_parvex", (None, "a b", b"c d"), {}, ""),
    "multi_str_parvex-str-separator-for-bytes": ("multi_str_parvex", (",", "a,b", b"c,d"), {}, ""),
    "read_split-bytes-separator": ("read_split", (), {"spl": b" "}, "a b\n"),
    "read_split-bytes-prompt": ("read_split", (b"> ",), {}, "a b\n"),
    "read-bytes-prompt": ("read", (2, b"> "), {}, "x\ny\n"),
    "write-bytes": ("write", ([b"a", b"b"],), {}, ""),
    "write-bytes-separator": ("write", ([1, 2], b"-"), {}, ""),
    "write-bytes-end": ("write", ([1], " ", b"!"), {}, ""),
    "ambrel-str-of-bytes": ("ambrel", ([b"a", b"b"], str), {}, ""),
    "ambrel-comparison": ("ambrel", ([b"a", "a"], operator.eq, "a"), {}, ""),
}

BYTES_RUN = """
import io, json, sys, warnings
sys.path.insert(0, {tests!r})
import test_differential as d

def run(side, name, args, kwargs, stdin):
    with warnings.catch_warnings(record=True) as caught:
        if sys.flags.bytes_warning == 1:
            warnings.simplefilter("always", BytesWarning)
        with d.Console(io.StringIO(stdin)) as console:
            outcome, _ = d.attempt(side, name, *args, **kwargs)
    warned = [(warning.category.__name__, str(warning.message)) for warning in caught]
    return repr({{"outcome": outcome, "written": console.stdout.getvalue(), "warnings": warned}})

print(json.dumps({{"flag": sys.flags.bytes_warning, "cases": {{
    case: {{side: run(side, *d.BYTES_CASES[case]) for side in ("model", "native")}} for case in d.BYTES_CASES}}}}))
"""


@functools.lru_cache(maxsize=None)
def bytes_outcomes(flag):
    code = BYTES_RUN.format(tests=os.path.dirname(os.path.abspath(__file__)))
    proc = subprocess.run([sys.executable, flag, "-c", code], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "PYTHONWARNINGS": ""})
    assert proc.returncode == 0, proc.stderr
    report = json.loads(proc.stdout)
    assert report["flag"] == flag.count("b")
    return report["cases"]


@pytest.mark.parametrize("case", BYTES_CASES)
@pytest.mark.parametrize("flag", ["-b", "-bb"])
def test_bytes_beside_str(flag, case):
    outcomes = bytes_outcomes(flag)[case]
    models.TALLY["examples"] += 1
    assert outcomes["native"] == outcomes["model"]
