"""The allocation-failure sweep behind test_memory.py, run in a fresh interpreter.

    python allocsweep.py calls MODULE [CASE ...]   call paths of MODULE, cold and warm
                                                   (MODULE "misbehaving": paths that the
                                                   sweep has to find fault with)
    python allocsweep.py startup MODULE SITUATION  MODULE's start-up, where it is the
                                                   "first" to start (and publishes the
                                                   shared function type) or an "adopter"
    python allocsweep.py replay SWEEP N MODE       one point of a sweep ("read:lines:cold",
                                                   "parvex:first"; MODE "only" or "from")
                                                   in this very process, for a debugger

This process is the prepared parent: it imports what the sweep needs without running the
path under test, then forks one child per point. A child fails allocation n alone
(`set_nomemory(n, n + 1)`, mode "only") or every allocation from n on
(`set_nomemory(n, 0)`, mode "from"), runs the path, judges the outcome itself and reports
through a pipe; then it checks that an ordinary run (or, after a failed start-up, an
ordinary import) still gives the ordinary outcome. A child that outlives its timer dies
of SIGALRM and counts as a hang; any other signal is a crash. A sweep ends at the first n
whose from-n child still finds allocation working after the path: nothing from there on
fails inside it.

Prints one JSON line per sweep. The hash seed is fixed, so that every point can be
replayed with the same allocations.
"""
import _imp
import copy
import ctypes
import importlib
import importlib.util
import io
import json
import os
import re
import select
import signal
import sys
import time
import types
import warnings
import zlib

import _testcapi

import registry

MODULES = {module.name: module.dotted for module in registry.MODULES}
SANITIZER = os.environ.get("ZORVANE_SANITIZER") == "1"
# Under the sanitizer only every SAMPLE-th single failure is tried; from-n runs all.
SAMPLE = 7 if SANITIZER else 1
TIMEOUT = 20.0 if SANITIZER else 3.0
MAX_POINTS = 3000
# The interpreter's own ways of losing a MemoryError. On 3.10 the builtins input and
# print make the name of a sys attribute on first use and report a failure to as that
# attribute being lost. From 3.11 on, when the frame object of a Python function cannot
# be made as an exception leaves it, the exception is lost: the interpreter then raises
# "error return without exception set" in a Python caller, and a C caller reports a
# callee that returned NULL without an exception (our own modules in the words of
# PyObject_Call).
if sys.version_info < (3, 11):
    LOST_MEMORY_ERRORS = {
        ("RuntimeError", "input(): lost sys.stdin"),
        ("RuntimeError", "input(): lost sys.stdout"),
        ("RuntimeError", "input(): lost sys.stderr"),
        ("RuntimeError", "lost sys.stdout"),
    }
    LOST_IN_CALLEE = re.compile(r"(?!)")
else:
    LOST_MEMORY_ERRORS = {("SystemError", "error return without exception set")}
    LOST_IN_CALLEE = re.compile(r"<function \S+ at 0x[0-9a-f]+> returned NULL without setting an exception"
                                r"|NULL result without error in PyObject_Call")


# On 3.10, PyErr_Format and PyErr_SetString raise the exception without a value when its
# text cannot be made, and the MemoryError is gone: the ordinary exception arrives, empty.
# Early 3.11 releases do the same (Debian bookworm's 3.11.2; pyenv's 3.11.7 does not), so the
# sweep asks the interpreter itself before it starts (text_lost), on every release.
TEXT_LOST = sys.version_info < (3, 11)


def text_lost():
    """Whether this interpreter loses the MemoryError of an exception text it cannot make:
    an attribute error whose only allocation, its text, fails arrives empty."""
    thing = object()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            _testcapi.set_nomemory(0, 1)
            thing.missing
        except BaseException as error:
            _testcapi.remove_mem_hooks()
            os.write(write_end, type(error).__name__.encode())
        os._exit(0)
    os.close(write_end)
    seen = os.read(read_end, 100).decode()
    os.close(read_end)
    os.waitpid(pid, 0)
    if seen not in ("AttributeError", "MemoryError"):
        raise RuntimeError(f"the probe of lost exception texts saw {seen!r}")
    return seen == "AttributeError"


# ---- call paths -----------------------------------------------------------------------
#
# (name, expression, type of the ordinary outcome, standard input, set-up statement).
# The set-up runs before the allocator hooks are set, in the child, so that it never
# warms the parent; the expression runs under them.

class Bag:
    """An iterable with its own count method: both reached through Python calls."""

    def __init__(self, items, fail=False):
        self.items, self.fail = items, fail

    def __iter__(self):
        return iter(self.items)

    def count(self, value):
        if self.fail:
            raise LookupError(value)
        return self.items.count(value)


class Unequal:
    def __eq__(self, other):
        raise ValueError("no comparison")

    __hash__ = None


class Failing:
    """An iterator that fails at its second item."""

    def __init__(self):
        self.left = 2

    def __iter__(self):
        return self

    def __next__(self):
        self.left -= 1
        if self.left == 0:
            raise ArithmeticError("iteration")
        return self.left


class Sized:
    """A sequence whose length is asked for in Python; the call `fail_at` raises."""

    def __init__(self, length, fail_at=None):
        self.length, self.fail_at, self.calls = length, fail_at, 0

    def __len__(self):
        self.calls += 1
        if self.calls == self.fail_at:
            raise OverflowError("length")
        return self.length

    def __getitem__(self, index):
        return index * 10


class Splits:
    def __init__(self, pieces):
        self.pieces = pieces

    def split(self, sep):
        return self.pieces


class Holder:
    pass


def raise_at_three(value):
    if value == 3:
        raise ValueError(value)
    return value


def shout(line):
    return line + "!"


def stop(value):
    raise StopIteration(value)


def three_args(l, a, k):
    return l * 100 + a * 10 + k


def many_args(l, *args, **kwargs):
    return l + len(args) + len(kwargs)


class Adder:
    """A callable whose type has a call slot and no vectorcall entry."""

    def __call__(self, l, k):
        return l + k


# Before 3.12 a str may come from the legacy Unicode interface and wait to be made ready.
UNREADY = sys.version_info < (3, 12)
if UNREADY:
    from helpers import unready_str


WORDS = [str(i % 7) * 3 for i in range(40)]
NUMBERS = list(range(20))
RUNTIME_KEYWORD = {"".join(["l", "s"]): (1, 2, 1)}
# The interpreter hands a keyword dict with a key that is not a str to a slot wrapper.
NOT_STR = {1: 0}
# A prepared ctypes call that hands the function's vectorcall entry a keyword name that
# is not a str: no Python-level call gets one that far.
KEYWORD_CALL = "call = keyword_call({0}, {1}, (1,))"

CALLS = {
    "count": [
        ("list", "elemcount(WORDS)", dict),
        ("distinct", "elemcount(NUMBERS * 2)", dict),
        ("tuple", "elemcount((1, 2, 2))", dict),
        ("str", "elemcount('abca')", dict),
        ("mixed-equal", "elemcount([1, 1.0, True])", dict),
        ("many-distinct", "elemcount(list(range(200)) * 2)", dict),
        ("wide-str", "elemcount('aé€😀' * 30 + ''.join(map(chr, range(0x3000, 0x3100))))", dict),
        ("python-iterable", "elemcount(bag)", dict, "", "bag = Bag(list('abcab'))"),
        ("empty-set", "elemcount(set())", dict),
        ("keyword", "elemcount(ls=WORDS)", dict),
        ("keyword-built-at-run-time", "elemcount(**RUNTIME_KEYWORD)", dict),
        ("call-slot", "type(elemcount).__call__(elemcount, WORDS)", dict),
        ("call-slot-keyword", "type(elemcount).__call__(elemcount, ls=WORDS)", dict),
        ("bound-method", "holder.f()", TypeError, "", "holder = Holder(); Holder.f = elemcount"),
        ("no-argument", "elemcount()", TypeError),
        ("two-arguments", "elemcount(1, 2)", TypeError),
        ("only-unknown-keyword", "elemcount(x=1)", TypeError),
        ("multiple-values", "elemcount(1, ls=2)", TypeError),
        ("unexpected-keyword", "elemcount(ls=1, x=2)", TypeError),
        ("keyword-not-str", "call()", TypeError, "", KEYWORD_CALL.format("elemcount", "()")),
        ("call-slot-keyword-not-str", "type(elemcount).__call__(elemcount, **NOT_STR)", TypeError),
        ("not-iterable", "elemcount(5)", TypeError),
        ("iteration-fails", "elemcount(Failing())", ArithmeticError),
        ("comparison-fails", "elemcount([Unequal(), Unequal()])", ValueError),
        ("no-count", "elemcount({1, 2})", AttributeError),
        ("unhashable", "elemcount([[1], [1], [2]])", TypeError),
        ("count-fails", "elemcount(bag)", LookupError, "", "bag = Bag([1, 2], fail=True)"),
        # Attributes of the function type that are made on first use.
        ("attribute-name", "elemcount.__name__", str),
        ("attribute-dict", "elemcount.__dict__", dict),
        ("attribute-set", "setattr(elemcount, 'tag', 1)", type(None)),
        ("attribute-annotations", "elemcount.__annotations__", dict),
        ("attribute-is-coroutine", "elemcount._is_coroutine", bool),
        ("attribute-repr", "repr(elemcount)", str),
        ("attribute-defaults", "(elemcount.__defaults__, elemcount.__kwdefaults__)", tuple),
        ("reduce", "elemcount.__reduce__()", str),
        ("copy", "copy.copy(elemcount) is elemcount", bool),
    ],
    "read": [
        ("lines", "read(3)", list, "a\nb\nc\n"),
        ("many-lines", "read(30, '', int)", list, "".join(f"{i}\n" for i in range(30))),
        ("prompt-int", "read(2, '> ', int)", list, "1\n2\n"),
        ("keywords", "read(n=2, s='', func=str)", list, "x\ny\n"),
        ("python-func", "read(2, func=shout)", list, "x\ny\n"),
        ("zero", "read(0)", list),
        ("call-slot", "type(read).__call__(read, 2, func=int)", list, "1\n2\n"),
        ("no-argument", "read()", TypeError),
        ("only-prompt", "read(s='')", TypeError),
        ("too-many", "read(1, 2, 3, 4)", TypeError),
        ("multiple-values", "read(1, n=2)", TypeError),
        ("unexpected-keyword", "read(1, x=2)", TypeError),
        ("keyword-not-str", "call()", TypeError, "", KEYWORD_CALL.format("read", "(1,)")),
        ("range-refuses", "read('3')", TypeError),
        ("end-of-input", "read(3)", EOFError, "a\n"),
        ("func-fails", "read(2, func=int)", ValueError, "x\n2\n"),
        ("func-not-callable", "read(2, func=5)", TypeError, "1\n2\n"),
        ("defaults", "read.__defaults__", tuple),
        ("kwdefaults", "read.__kwdefaults__", type(None)),
        ("split-defaults", "read_split.__defaults__", tuple),
        ("split-kwdefaults", "read_split.__kwdefaults__", type(None)),
        ("lambda", "f('x')", str, "", "f = read.__defaults__[1]"),
        ("lambda-keyword", "f(s='x')", str, "", "f = read.__defaults__[1]"),
        ("lambda-no-argument", "f()", TypeError, "", "f = read.__defaults__[1]"),
        ("lambda-two-arguments", "f(1, 2)", TypeError, "", "f = read.__defaults__[1]"),
        ("lambda-unexpected-keyword", "f(x=1)", TypeError, "", "f = read.__defaults__[1]"),
        ("lambda-multiple-values", "f(1, s=2)", TypeError, "", "f = read.__defaults__[1]"),
        ("split", "read_split()", list, "1 2 3\n"),
        ("split-none", "read_split(spl=None)", list, "  1   2 \n"),
        ("split-prompt-comma-int", "read_split('> ', ',', int)", list, "1,2,3\n"),
        ("split-keywords", "read_split(s='> ', spl=',', func=int)", list, "1,2\n"),
        ("split-many", "read_split()", list, " ".join(map(str, range(40))) + "\n"),
        ("split-call-slot", "type(read_split).__call__(read_split, spl=',')", list, "a,b\n"),
        ("split-too-many", "read_split(1, 2, 3, 4)", TypeError),
        ("split-unexpected-keyword", "read_split(x=1)", TypeError),
        ("split-multiple-values", "read_split(1, s=2)", TypeError),
        ("split-keyword-not-str", "call()", TypeError, "", KEYWORD_CALL.format("read_split", "()")),
        ("split-end-of-input", "read_split()", EOFError),
        ("split-empty-separator", "read_split(spl='')", ValueError, "a b\n"),
        ("split-separator-type", "read_split(spl=5)", TypeError, "a b\n"),
        ("split-func-fails", "read_split(func=int)", ValueError, "1  2\n"),
        ("split-func-not-callable", "read_split(func=5)", TypeError, "1 2\n"),
        ("lambda1", "g('x')", str, "", "g = read_split.__defaults__[2]"),
        ("lambda1-no-argument", "g()", TypeError, "", "g = read_split.__defaults__[2]"),
    ],
    "write": [
        ("list", "write(NUMBERS)", type(None)),
        ("list-separator", "write(NUMBERS, ', ')", type(None)),
        ("separator-end", "write(['a', 'b'], ', ', '.')", type(None)),
        ("keywords", "write(ls=NUMBERS, sep='-', end='')", type(None)),
        ("empty", "write([])", type(None)),
        ("one-element", "write([7], 5)", type(None)),
        ("str", "write('abc')", type(None)),
        ("range", "write(range(3))", type(None)),
        ("dict", "write({0: 'x', 1: 'y'})", type(None)),
        ("python-sequence", "write(Sized(3))", type(None)),
        ("call-slot", "type(write).__call__(write, NUMBERS, end='!')", type(None)),
        ("no-argument", "write()", TypeError),
        ("too-many", "write(1, 2, 3, 4)", TypeError),
        ("multiple-values", "write([1], ls=1)", TypeError),
        ("unexpected-keyword", "write([1], k=1)", TypeError),
        ("keyword-not-str", "call()", TypeError, "", KEYWORD_CALL.format("write", "([1],)")),
        ("no-length", "write(5)", TypeError),
        ("length-fails", "write(Sized(2, fail_at=1))", OverflowError),
        ("second-length-fails", "write(Sized(2, fail_at=2))", OverflowError),
        ("third-length-fails", "write(Sized(1, fail_at=3))", OverflowError),
        ("separator-type", "write([1, 2], 5)", TypeError),
        ("missing-key", "write({1: 'a', 2: 'b'})", KeyError),
        ("missing-last-key", "write({5: 'a'})", KeyError),
        ("not-subscriptable", "write({1, 2})", TypeError),
        ("defaults", "write.__defaults__", tuple),
        ("defaults-assigned", "setattr(write, '__defaults__', ('-', '!'))", type(None)),
    ],
    "ambrel": [
        ("pow", "ambrel([1, 2, 3], pow, 2)", list),
        ("many", "ambrel(NUMBERS, pow, 2, mod=7)", list),
        ("keyword-arguments", "ambrel(['10', '11'], int, base=2)", list),
        ("keywords", "ambrel(ls=[1, -2], func=abs)", list),
        ("iterator", "ambrel(iter(range(5)), abs)", list),
        ("python-func", "ambrel([1, 2], three_args, 3, k=4)", list),
        ("many-arguments", "ambrel([1, 2], many_args, 1, 2, 3, 4, 5, 6, 7, a=1, b=2)", list),
        ("call-slot-callee", "ambrel([1, 2, 3], Adder(), k=1)", list),
        ("empty", "ambrel([], 5)", list),
        ("call-slot", "type(ambrel).__call__(ambrel, [1, -2], abs)", list),
        ("call-slot-keyword", "type(ambrel).__call__(ambrel, ['10'], int, base=2)", list),
        ("call-slot-func-keyword", "type(ambrel).__call__(ambrel, [1, -2], func=abs)", list),
        ("no-argument", "ambrel()", TypeError),
        ("one-argument", "ambrel([1])", TypeError),
        ("only-func", "ambrel(func=abs)", TypeError),
        ("missing-func-with-ls", "ambrel([1], ls=2)", TypeError),
        ("multiple-values", "ambrel([1], abs, ls=2)", TypeError),
        ("keyword-not-str", "call()", TypeError, "", KEYWORD_CALL.format("ambrel", "([1], abs)")),
        ("not-callable", "ambrel([1], 5)", TypeError),
        ("not-iterable", "ambrel(5, abs)", TypeError),
        ("iteration-fails", "ambrel(Failing(), abs)", ArithmeticError),
        ("func-fails", "ambrel([1, 2, 3], raise_at_three)", ValueError),
        ("func-stops", "ambrel([1], stop)", StopIteration),
    ],
    "parvex": [
        ("multi", "multi_str_parvex(',', 'a,b,c' * 5, 'x,y')", list),
        ("multi-none", "multi_str_parvex(None, 'a b', '  c  ', '')", list),
        ("multi-many", "multi_str_parvex(' ', *WORDS)", list),
        ("multi-separator-only", "multi_str_parvex(',')", list),
        ("multi-keyword", "multi_str_parvex(sep=',')", list),
        ("multi-bytes", "multi_str_parvex(b',', b'a,b')", list),
        ("multi-python-split", "multi_str_parvex(',', Splits(('p', 'q')))", list),
        ("multi-call-slot", "type(multi_str_parvex).__call__(multi_str_parvex, ',', 'a,b')", list),
        ("multi-no-argument", "multi_str_parvex()", TypeError),
        ("multi-multiple-values", "multi_str_parvex('a', sep=',')", TypeError),
        ("multi-unexpected-keyword", "multi_str_parvex(',', maxsplit=1)", TypeError),
        ("multi-keyword-not-str", "call()", TypeError, "", KEYWORD_CALL.format("multi_str_parvex", "(',',)")),
        ("multi-no-split", "multi_str_parvex(',', 'a', 5)", AttributeError),
        ("multi-separator-type", "multi_str_parvex(b',', 'a')", TypeError),
        ("multi-empty-separator", "multi_str_parvex('', 'a')", ValueError),
        ("multi-pieces-not-iterable", "multi_str_parvex(',', Splits(5))", TypeError),
        ("str", "str_parvex(',', 'a,,b')", list),
        ("str-none", "str_parvex(None, ' a b  c ' * 10)", list),
        ("str-keywords", "str_parvex(sep=',', s='a,b')", list),
        ("str-call-slot", "type(str_parvex).__call__(str_parvex, ',', s='a')", list),
        ("str-one-argument", "str_parvex(1)", TypeError),
        ("str-three-arguments", "str_parvex(1, 2, 3)", TypeError),
        ("str-only-s", "str_parvex(s=1)", TypeError),
        ("str-missing-s", "str_parvex(1, sep=2)", TypeError),
        ("str-unexpected-keyword", "str_parvex(1, 2, x=3)", TypeError),
        ("str-keyword-not-str", "call()", TypeError, "", KEYWORD_CALL.format("str_parvex", "(',', 'a')")),
        ("str-no-split", "str_parvex(',', 5)", AttributeError),
    ],
}


if UNREADY:
    CALLS["count"] += [
        ("unready-str", "elemcount(text)", dict, "", "text = unready_str('abcab')"),
        ("unready-strs", "elemcount(texts)", dict, "", "texts = [unready_str('a'), 'a', unready_str('b')]"),
    ]
    CALLS["parvex"] += [
        ("multi-none-unready", "multi_str_parvex(None, text)", list, "", "text = unready_str(' a b ')"),
    ]


# Paths that misbehave on purpose when an allocation fails: the sweep has to catch them.
MISBEHAVING = [
    ("swallows-memory-error", "swallowing(elemcount, WORDS)", dict),
    ("aborts-on-memory-error", "aborting(elemcount, WORDS)", dict),
]


def swallowing(function, *args):
    try:
        return function(*args)
    except MemoryError:
        return {}


def aborting(function, *args):
    try:
        return function(*args)
    except MemoryError:
        os.abort()


def call_cases():
    """(module, case name) of every call path, in table order."""
    return [(module, row[0]) for module, rows in CALLS.items() for row in rows]


def _pythonapi(name, argtypes):
    function = getattr(ctypes.pythonapi, name)
    function.restype, function.argtypes = ctypes.py_object, argtypes
    return function


def keyword_call(function, args, kwnames):
    """A call of `function` through its vectorcall entry with these keyword names."""
    call = _pythonapi("PyObject_VectorcallMethod",
                      [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object])
    items = (types.SimpleNamespace(f=function), *args, *["value"] * len(kwnames))
    array = (ctypes.py_object * len(items))(*items)
    address = ctypes.cast(array, ctypes.c_void_p)
    return lambda: (array, call("f", address, 1 + len(args), kwnames))[1]


# ---- running one point in a child ---------------------------------------------------

def run_hooked(call, n, stop):
    """Runs `call` with allocations n to stop failing (stop 0: all from n on).

    Returns (value, error, free): `free` tells that allocation still worked after the
    path, so the hooks never failed anything inside it."""
    set_nomemory, remove = _testcapi.set_nomemory, _testcapi.remove_mem_hooks
    value = error = None
    set_nomemory(n, stop)
    try:
        value = call()
    except BaseException as caught:
        error = caught
    try:
        bytearray(8)
        free = True
    except BaseException:
        free = False
    remove()
    return value, error, free


def plain(data):
    """`data` as it comes back through JSON: lists for tuples."""
    return json.loads(json.dumps(data))


def entries(error):
    """(name, line) of every traceback entry a zorvane module added."""
    found, tb = [], error.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename.startswith("src\\\\"):
            found.append((code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return found


def outcome(value, error, written=""):
    """What a run gave, as plain data: ("result", repr, written) or ("error", type, text, entries)."""
    if error is None:
        return ["result", type(value).__name__, repr(value), written]
    return plain(["error", type(error).__name__, str(error), entries(error)])


def judge(got, expected):
    """A run under failing allocations against the ordinary outcome: "same", "memory",
    "lost" (a MemoryError the interpreter lost), "untold" (the ordinary exception, whose
    text the interpreter lost) or "fault"."""
    if got == expected:
        return "same"
    if got[0] == "error" and got[1] == "MemoryError":
        return "memory"
    if got[0] == "error" and got[1] == "ArgumentError" and ": MemoryError" in got[2]:
        return "memory"  # ctypes, converting the arguments of a prepared call
    if got[0] == "error" and (tuple(got[1:3]) in LOST_MEMORY_ERRORS or (
            got[1] == "SystemError" and LOST_IN_CALLEE.fullmatch(got[2]))):
        return "lost"
    if TEXT_LOST and got[0] == expected[0] == "error" and got[1] == expected[1] and got[2] == "" \
            and got[3] == expected[3]:
        return "untold"
    return "fault"


def lost_as(got):
    """How the interpreter reported a MemoryError it lost, without addresses, and where: the
    traceback entries of our modules that the report passed through. Our functions never fail
    without an exception (their entry reports that as a fault of theirs), so a report of a
    callee's NULL result at one of their lines names a callee that is not ours."""
    where = "".join(f" at {name}:{line}" for name, line in got[3]) if len(got) > 3 else ""
    return f"{got[1]}: " + re.sub(r"0x[0-9a-f]+", "0x...", got[2]) + where


class Console:
    """Standard input and output of a child: a fresh text stream each."""

    def __init__(self, text):
        sys.stdin, sys.stdout = io.StringIO(text), io.StringIO()

    @staticmethod
    def written():
        return sys.stdout.getvalue()


class CallSweep:
    def __init__(self, module, row, warm):
        self.module = module
        self.name, self.expression, self.kind = row[:3]
        self.stdin = row[3] if len(row) > 3 else ""
        self.setup = row[4] if len(row) > 4 else ""
        self.warm = warm
        self.title = f"{module}:{self.name}:{'warm' if warm else 'cold'}"

    def prepare(self):
        """A fresh call of the path (hook-free): console, set-up, compiled expression."""
        Console(self.stdin)
        namespace = dict(NAMESPACE)
        exec(self.setup, namespace)
        return eval("lambda: " + self.expression, namespace)

    def ordinary(self, call):
        try:
            return outcome(call(), None, Console.written())
        except Exception as error:
            return outcome(None, error)

    def expected(self):
        """Child: the ordinary outcome, with no failing allocation."""
        if self.warm:
            self.ordinary(self.prepare())
        got = self.ordinary(self.prepare())
        again = self.ordinary(self.prepare())
        kind = got[1] if got[0] == "error" else "result of type " + got[1]
        want = self.kind.__name__ if issubclass(self.kind, BaseException) else "result of type " + self.kind.__name__
        problems = []
        if kind != want:
            problems.append(f"ordinary outcome {got}, meant to be {want}")
        if again != got:
            problems.append(f"a second run gives {again}, the first {got}")
        return {"expected": got, "problems": problems}

    def point(self, expected, n, stop):
        """Child: one point. Judges the run, then checks that an ordinary run still works."""
        if self.warm:
            self.ordinary(self.prepare())
        call = self.prepare()
        stage("run")
        value, error, free = run_hooked(call, n, stop)
        written = Console.written() if error is None else ""
        got = outcome(value, error, written)
        verdict = judge(got, expected)
        if verdict == "fault":
            return {"verdict": verdict, "free": free, "detail": f"gave {got}"}
        stage("ordinary run after it")
        again = self.ordinary(self.prepare())
        if again != expected:
            return {"verdict": "fault", "free": free, "detail": f"{verdict}, then an ordinary run gave {again}"}
        return {"verdict": verdict, "free": free, "detail": lost_as(got) if verdict == "lost" else None}


# ---- start-up ------------------------------------------------------------------------

def describe(defaults):
    """Defaults without addresses: a function default by its qualified name."""
    if defaults is None:
        return None
    return [getattr(value, "__qualname__", value) if callable(value) else value for value in defaults]


def module_state(module):
    """What a started module offers, as plain data: names, function attributes, calls."""
    frame = sys.modules.get("_native_frame")
    shared = getattr(frame, "native_function", None)
    namespace = vars(module)
    names = sorted(k for k in namespace if k not in ("__spec__", "__cached__"))
    functions = {}
    for name in names:
        f = namespace[name]
        if not type(f).__name__ == "native_function":
            continue
        code = f.__code__
        try:
            f(*range(7))
            called = None
        except Exception as error:
            called = outcome(None, error)
        functions[name] = [
            type(f) is shared, f.__name__, f.__qualname__, f.__module__, describe(f.__defaults__),
            describe(f.__kwdefaults__), code.co_varnames, code.co_argcount, code.co_flags,
            code.co_filename, code.co_firstlineno, called,
        ]
    sample = {
        "zorvane.list.count": "elemcount([1, 1, 2])",
        "zorvane.list.read": "read(0), read_split(spl=None)",
        "zorvane.list.write": "write([])",
        "zorvane.list.ambrel": "ambrel([1, -2], abs)",
        "zorvane.list.strutils.parvex": "multi_str_parvex(',', 'a,b')",
    }[module.__name__]
    Console("\n")
    result = repr(eval(sample, namespace))
    return plain([names, namespace.get("__test__") == {},
                  namespace.get("__builtins__") is sys.modules["builtins"], namespace.get("__doc__", "missing"),
                  functions, result])


class StartupSweep:
    def __init__(self, module, situation):
        self.module, self.name = module, MODULES[module]
        self.situation = situation
        self.title = f"{module}:{situation}"
        self.created = None

    def start(self):
        self.created = module = _imp.create_dynamic(self.spec)
        _imp.exec_dynamic(module)
        return module

    def expected(self):
        return {"expected": module_state(self.start()), "problems": []}

    def point(self, expected, n, stop):
        """Child: one point. Judges the start-up, then imports the module as usual."""
        stage("start-up")
        module, error, free = run_hooked(self.start, n, stop)
        if error is None:
            verdict, detail = "same", None
            state = checked_state(module)
            if state != expected:
                verdict, detail = "fault", f"started, but the module is {state}"
        else:
            got = outcome(None, error)
            verdict = judge(got, ["error", "a successful start-up"])
            detail = lost_as(got) if verdict == "lost" else f"start-up failed with {got}"
            # importlib drops the sys.modules entry of a module whose start-up failed.
            if self.created is not None and sys.modules.get(self.name) is self.created:
                del sys.modules[self.name]
        stage("import after it")
        state = checked_state(lambda: importlib.import_module(self.name))
        if state != expected and verdict != "fault":
            verdict, detail = "fault", f"{detail or 'started'}; then the import gave {state}"
        return {"verdict": verdict, "free": free, "detail": detail if verdict in ("fault", "lost") else None}


def checked_state(module):
    """module_state of `module` (or of what calling it returns), or the error that stops it."""
    try:
        return module_state(module() if callable(module) else module)
    except Exception as error:
        return outcome(None, error)


# ---- the parent: forking children and sweeping -----------------------------------------

class Child:
    def __init__(self, task, pid, fd):
        self.task, self.pid, self.fd = task, pid, fd
        self.data = b""
        self.started = time.monotonic()


STAGE_FD = None
# qemu-user (the arm64 suite on x86_64) reports a signal that kills the emulated child on
# the child's own stderr, the pipe: the emulator's words, not the child's, so that the same
# death reads the same on every machine.
EMULATOR_SIGNAL = re.compile(r"qemu: uncaught target signal \d+ \([^)]*\)( - core dumped)?")


def stage(name):
    """Child: tells the parent which stage of a point runs now, should the child die in it."""
    if STAGE_FD is not None:
        os.write(STAGE_FD, f"#{name}\n".encode())


def spawn(task, work):
    global STAGE_FD
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 0
        try:
            # Whatever the child prints to stderr (a fatal error, a sanitizer report) joins
            # its stage marks and report in the pipe.
            os.dup2(write_end, 2)
            STAGE_FD = write_end
            os.close(read_end)
            signal.signal(signal.SIGALRM, signal.SIG_DFL)
            signal.setitimer(signal.ITIMER_REAL, TIMEOUT)
            report = json.dumps(work()).encode() + b"\n"
            os.write(write_end, report)
        except BaseException as error:
            os.write(write_end, f"allocsweep child {task}: {error!r}\n".encode())
            status = 3
        finally:
            os._exit(status)
    os.close(write_end)
    return Child(task, pid, read_end)


class Pool:
    """At most `size` children at a time; `collect` gives (task, report) as each ends."""

    def __init__(self, size):
        self.size = size
        self.children = {}

    def full(self):
        return len(self.children) >= self.size

    def start(self, task, work):
        child = spawn(task, work)
        self.children[child.fd] = child

    def collect(self):
        while True:
            ready, _, _ = select.select(list(self.children), [], [], 0.5)
            for fd in ready:
                child = self.children[fd]
                chunk = os.read(fd, 65536)
                if chunk:
                    child.data += chunk
                    continue
                return self.finish(child)
            now = time.monotonic()
            for child in list(self.children.values()):
                if now - child.started > TIMEOUT + 10:
                    os.kill(child.pid, signal.SIGKILL)

    def finish(self, child):
        del self.children[child.fd]
        os.close(child.fd)
        _, status = os.waitpid(child.pid, 0)
        lines = child.data.decode(errors="replace").splitlines()
        stages = [line[1:] for line in lines if line.startswith("#")]
        printed = [line for line in lines if not line.startswith(("#", "{")) and not EMULATOR_SIGNAL.fullmatch(line)]
        reports = [line for line in lines if line.startswith("{")]
        where = stages[-1] if stages else "preparation"
        if os.WIFSIGNALED(status):
            number = os.WTERMSIG(status)
            if number in (signal.SIGALRM, signal.SIGKILL):
                return child.task, {"verdict": "hang", "stage": where}
            detail = signal.Signals(number).name
        elif reports and os.WEXITSTATUS(status) == 0:
            return child.task, json.loads(reports[-1])
        else:
            detail = f"exit status {os.WEXITSTATUS(status)}"
        if printed:
            detail += "; it printed:\n" + "\n".join(printed[-12:])
        return child.task, {"verdict": "crash", "stage": where, "detail": detail}


class Progress:
    """The state of one sweep: its expected outcome, its points, and where it ends."""

    def __init__(self, sweep, window):
        self.sweep, self.window = sweep, window
        self.expected = None
        self.asked = False
        self.next_n = 0
        self.end = None
        self.in_flight = 0
        self.queued = []
        self.offset = zlib.crc32(sweep.title.encode()) % SAMPLE
        self.results = []
        self.problems = []
        self.done = False

    def next_task(self):
        """The next task that may start now, or None."""
        if not self.asked:
            self.asked = True
            self.in_flight += 1
            return ("expected", None, None), self.sweep.expected
        if self.expected is None or self.in_flight >= self.window:
            return None
        if self.end is not None:
            self.queued = [(n, stop) for n, stop in self.queued if n < self.end]
        if not self.queued:
            if self.end is None and self.next_n >= MAX_POINTS:
                self.problems.append(f"no end found within {MAX_POINTS} allocations")
                self.end = self.next_n
            if self.end is not None and self.next_n >= self.end:
                return None
            n = self.next_n
            self.next_n += 1
            # From-n runs at every index (they find the end); single failures at every
            # index, or at a sample of them under the sanitizer.
            self.queued = [(n, 0)] + ([(n, n + 1)] if (n + self.offset) % SAMPLE == 0 else [])
        n, stop = self.queued.pop(0)
        self.in_flight += 1
        return ("point", n, stop), (lambda: self.sweep.point(self.expected, n, stop))

    def accept(self, task, report):
        self.in_flight -= 1
        what, n, stop = task
        if what == "expected":
            if report.get("verdict") in ("hang", "crash"):
                self.problems.append(f"the ordinary run did not finish: {report}")
                self.expected, self.end = [], 0
            else:
                self.expected, self.problems = report["expected"], report["problems"]
                if self.problems:
                    self.end = 0
        else:
            if stop == 0 and report.get("free"):
                self.end = n if self.end is None else min(self.end, n)
            self.results.append((n, "from" if stop == 0 else "only", report))
        self.done = self.in_flight == 0 and self.expected is not None and self.end is not None and (
            self.next_n >= self.end and not any(n < self.end for n, _ in self.queued))

    def summary(self):
        """The sweep's points below its end: how many, the verdicts, every hang and fault."""
        verdicts, hangs, faults, lost = {}, [], [], []
        results = sorted((n, mode, report) for n, mode, report in self.results if n < self.end)
        for n, mode, report in results:
            verdict = report["verdict"]
            verdicts[verdict] = verdicts.get(verdict, 0) + 1
            where = {"n": n, "mode": mode, "stage": report.get("stage")}
            if verdict == "hang":
                hangs.append(where)
            elif verdict in ("crash", "fault"):
                faults.append({**where, "verdict": verdict, "detail": report.get("detail")})
            elif verdict == "lost":
                lost.append({**where, "detail": report["detail"]})
        return {"sweep": self.sweep.title, "points": len(results), "end": self.end, "hangs": hangs,
                "faults": faults, "lost": lost, "problems": self.problems, "verdicts": verdicts}


def sweep_all(sweeps, workers):
    pool = Pool(workers)
    window = 2 * workers
    pending = [Progress(sweep, window) for sweep in sweeps]
    active, by_task = [], {}
    while pending or active:
        while pending and len(active) < workers:
            active.append(pending.pop(0))
        started = True
        while started and not pool.full():
            started = False
            for progress in active:
                task = progress.next_task()
                if task is None:
                    continue
                key = (id(progress), *task[0])
                by_task[key] = progress
                pool.start(key, task[1])
                started = True
                if pool.full():
                    break
        if not pool.children:
            raise RuntimeError("nothing to wait for")
        key, report = pool.collect()
        progress = by_task.pop(key)
        progress.accept(key[1:], report)
        for progress in [p for p in active if p.done]:
            active.remove(progress)
            print(json.dumps(progress.summary()), flush=True)


def workers():
    return max(1, min(8, len(os.sched_getaffinity(0))))


NAMESPACE = {}


def prepare(what, module, names):
    """The parent's preparation for the sweeps of `what` ("calls" or "startup")."""
    warnings.simplefilter("ignore")
    # 3.10's warnings code makes two strings on the first warning of a process and keeps
    # them (is_internal_frame); when the second cannot be made, it frees the first but
    # keeps the pointer, and the next warning crashes. Warn once here, so that no child's
    # first warning is the interpreter's first.
    warnings.warn("prepared", RuntimeWarning)
    if what == "calls":
        for name in MODULES.values():
            NAMESPACE.update(vars(importlib.import_module(name)))
        NAMESPACE.update({name: value for name, value in globals().items() if not name.startswith("_")})
        rows = [row for row in CALLS.get(module, MISBEHAVING) if not names or row[0] in names]
        return [CallSweep(module, row, warm) for row in rows for warm in (False, True)]
    situation = names[0]
    if situation == "adopter":
        importlib.import_module(MODULES["write" if module == "count" else "count"])
    assert MODULES[module] not in sys.modules
    sweep = StartupSweep(module, situation)
    sweep.spec = importlib.util.find_spec(MODULES[module])
    return [sweep]


def replay(title, n, mode):
    """Runs one point of the sweep `title` in this process and prints its report."""
    module, name, *temperature = title.split(":")
    if temperature:
        sweeps = [s for s in prepare("calls", module, [name]) if s.title == title]
    else:
        sweeps = prepare("startup", module, [name])
    sweep = sweeps[0]
    pool = Pool(1)
    pool.start("expected", sweep.expected)
    expected = pool.collect()[1]["expected"]
    report = sweep.point(expected, n, 0 if mode == "from" else n + 1)
    print(json.dumps(report), file=sys.__stdout__, flush=True)


def main(argv):
    if os.environ.get("PYTHONHASHSEED") != "0":
        os.execve(sys.executable, [sys.executable, *sys.argv], {**os.environ, "PYTHONHASHSEED": "0"})
    global TEXT_LOST
    TEXT_LOST = text_lost()
    if argv[0] == "replay":
        replay(argv[1], int(argv[2]), argv[3])
    else:
        sweep_all(prepare(argv[0], argv[1], argv[2:]), workers())
    # No finalisation: this process has nothing left to release, and a leak checker
    # would only report the interpreter's own.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main(sys.argv[1:])
