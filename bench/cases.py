"""The benchmark cases: for each one its inputs, the two statements timed against each
other (ours and the reference) and the goal for the ratio of their times (TABLE); the
memory cases, whose goal is on the ratio of the peaks (MEMORY); the functions of the plot of
time against n (SCALING).

A statement is timed the way `timeit` times one: compiled into a loop inside a function
whose locals hold the inputs, so neither side pays for a wrapper call or a global lookup.
Inputs are built by `Case.build`, once per process and outside every timed loop."""
import itertools
import random
import re
import string
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parent.parent


def plain_python(source_file):
    """The plain-Python functions written out in the comment at the top of a module's
    source file ("//   3  def ..." lines), as a dict of the names they define."""
    path = ROOT / source_file
    lines = []
    for line in path.read_text().splitlines():
        match = re.match(r"//\s+\d+  (.*)$", line)
        if match:
            lines.append(match.group(1))
        elif lines:
            break
    namespace = {}
    exec(compile("\n".join(lines) + "\n", str(path), "exec"), namespace)
    return namespace


@dataclass(frozen=True)
class Floor:
    """A measured cost that an extension module cannot avoid and the reference does inside
    the interpreter: for each release where it is measured, the ratio the case is held to
    there instead of its goal, and where the measurement that shows it is (a short text for
    the table: "see README"). A case states one as
    `floor=Floor((("3.15 (sid)", 0.47), ("3.14 (sid)", 0.39)), "see README")`, by the names of
    the table's columns; the table shows it beside the goal and judges the case against it
    where it names the release, against the goal elsewhere."""
    ratios: tuple  # (column name, ratio) pairs
    evidence: str

    def ratio_for(self, release):
        return dict(self.ratios).get(release)

    def text(self):
        return ", ".join(f"{ratio} on {release}" for release, ratio in self.ratios)


@dataclass(frozen=True)
class Case:
    name: str  # the id used on command lines and in the raw results
    label: str  # Markdown for the table's first column
    reference_label: str  # Markdown for the reference column
    goal: float | None  # the highest allowed ratio (our time / reference time); None for a floor's row
    native: str  # statement timed for zorvane.list
    reference: str  # statement timed for the reference
    build: Callable[[], dict]  # the names both statements use
    # A statement run before every call, on both sides, to give the call a fresh
    # sys.stdin or sys.stdout; it is also timed alone and that time is taken off both.
    reset: str = ""
    n: int = 0  # the input size, for the scaling cases
    floor: Floor | None = None  # held to this instead of the goal, where one is measured

    def limit(self):
        """The ratio the case is judged against: its floor where it has one, else its goal."""
        return self.floor.ratio if self.floor else self.goal


def shuffled(values, seed):
    values = list(values)
    random.Random(seed).shuffle(values)
    return values


def ints(n, distinct, seed=1):
    """n ints with exactly min(n, distinct) distinct values, in random order."""
    return shuffled((i % distinct for i in range(n)), seed)


def signed_ints(n, seed=2):
    """n distinct ints, half of them negative, in random order."""
    return shuffled(range(-(n // 2), n - n // 2), seed)


def _count():
    from collections import Counter

    from zorvane.list.count import elemcount

    return {"elemcount": elemcount, "Counter": Counter}


def _ambrel():
    from zorvane.list.ambrel import ambrel

    return {"ambrel": ambrel}


def elemcount_case(name, label, goal, ls, var="ls", floor=None):
    return Case(
        name=name, label=label, reference_label=f"`Counter({var})`", goal=goal,
        native=f"elemcount({var})", reference=f"Counter({var})",
        build=lambda: {**_count(), var: ls()}, floor=floor,
    )


def cyclic(n=10**5, times=10):
    """`list(range(n)) * times`: every value once, then the same run again and again."""
    return list(range(n)) * times


class Holder:
    """Gives the bound method of the ambrel rows: a Python function called with its self."""

    def same(self, x):
        return x


def _ambrel_ints(n, callee=None):
    def build():
        import operator

        return {**_ambrel(), "ls": signed_ints(n), "add": operator.add,
                "repeat": itertools.repeat, "f": callee and callee()}

    return build


def _bound():
    return Holder().same


def ambrel_cases(n):
    """`ambrel` against `list(map(...))` with each kind of callee, on `n` ints."""
    size = f"{n:,} ints"
    return [
        Case(f"ambrel-abs-{n}", f"`ambrel(ls, abs)`, {size}", "`list(map(abs, ls))`", 1.05,
             "ambrel(ls, abs)", "list(map(abs, ls))", _ambrel_ints(n)),
        Case(f"ambrel-add-{n}", f"`ambrel(ls, operator.add, 1)`, {size}",
             "`list(map(operator.add, ls, repeat(1)))`", 1.05,
             "ambrel(ls, add, 1)", "list(map(add, ls, repeat(1)))", _ambrel_ints(n)),
        Case(f"ambrel-lambda-{n}", f"`ambrel(ls, lambda x: x)`, {size}",
             "`list(map(lambda x: x, ls))`", 1.05, "ambrel(ls, f)", "list(map(f, ls))",
             _ambrel_ints(n, _identity)),
        Case(f"ambrel-method-{n}", f"`ambrel(ls, obj.method)`, {size}",
             "`list(map(obj.method, ls))`", 1.05, "ambrel(ls, f)", "list(map(f, ls))",
             _ambrel_ints(n, _bound)),
    ]


def _bins():
    from functools import partial

    rng = random.Random(3)
    bins = [format(rng.getrandbits(16), "b") for _ in range(10_000)]
    return {**_ambrel(), "bins": bins, "partial": partial}


def _parvex():
    from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex

    rng = random.Random(4)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
             "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi"]
    strs = [" ".join(rng.choice(words) for _ in range(4)) for _ in range(1000)]
    return {"str_parvex": str_parvex, "multi_str_parvex": multi_str_parvex,
            "s": ",".join(words[:10]), "strs": strs}


def _stdio():
    import io
    import sys

    return {"_sys": sys, "_StringIO": io.StringIO}


def _write():
    from zorvane.list.write import write

    return {**_stdio(), "write": write, "ls": list(range(1000))}


def _read_split():
    from zorvane.list.read import read_split

    rng = random.Random(5)
    line = " ".join(str(rng.randrange(100_000)) for _ in range(50)) + "\n"
    return {**_stdio(), "read_split": read_split, "line": line}


def _elemcount_empty():
    return {**_count(), "py_elemcount": plain_python("list/count.cpp")["elemcount"]}


def _identity():
    return lambda x: x


def _parvex_bytes():
    names = _parvex()
    return {**names, "b": names["s"].encode(), "bs": [s.replace(" ", ",").encode() for s in names["strs"]],
            "py_multi": plain_python("list/strutils/parvex.cpp")["multi_str_parvex"]}


def _parvex_unspecialised():
    import functools

    return {**_parvex_bytes(), "split_unspecialised": functools.partial(str.split),
            "split_bytes_unspecialised": functools.partial(bytes.split)}


def _parvex_commas():
    names = _parvex()
    return {**names, "strs": [s.replace(" ", ",") for s in names["strs"]]}


# The ratio of `dict()` to the plain-Python elemcount(()) (the row elemcount-empty-floor), where
# it is above elemcount(())'s goal: measured by `make bench` on 2027-01-03.
EMPTY_CALL_FLOOR = Floor((("3.12", 0.33), ("3.13", 0.35), ("3.13 (sid)", 0.33), ("3.13t", 0.51),
                          ("3.14 (sid)", 0.39), ("3.15 (sid)", 0.5)), "the `dict()` row")

# The ratio of the str_parvex-floor row (str.split through partial) to s.split(","), where it
# is above str_parvex's goal: measured by `make bench` on 2027-01-03.
UNSPECIALISED_SPLIT_FLOOR = Floor((("3.11", 1.08), ("3.12", 1.11), ("3.13", 1.09), ("3.13 (sid)", 1.13),
                                   ("3.14 (sid)", 1.1), ("3.15 (sid)", 1.11)), "the `split_unspecialised` row")

# The same for bytes: the str_parvex-bytes-floor row (bytes.split through partial) to
# b.split(b","), where it is above the goal for bytes; measured by `make bench` on 2027-01-03.
UNSPECIALISED_BYTES_SPLIT_FLOOR = Floor((("3.11", 1.11), ("3.12", 1.11), ("3.13 (sid)", 1.11)),
                                        "the `split_bytes_unspecialised` row")

TABLE = [
    Case("elemcount-empty", "`elemcount(())`", "the same function in plain Python", 0.25,
         "elemcount(())", "py_elemcount(())", _elemcount_empty, floor=EMPTY_CALL_FLOOR),
    # What elemcount(()) cannot go below: a builtin's call that returns a new empty dict.
    Case("elemcount-empty-floor", "`dict()`, the least `elemcount(())` can cost: a builtin's call that "
         "returns a new empty dict", "the same function in plain Python", None,
         "dict()", "py_elemcount(())", _elemcount_empty),
    elemcount_case("elemcount-100-distinct", "`elemcount` of 100,000 ints, 100 distinct", 0.12,
                   lambda: ints(100_000, 100)),
    elemcount_case("elemcount-str", "`elemcount` of a 100,000-character str", 0.05,
                   lambda: "".join(random.Random(6).choices(
                       string.ascii_letters + string.digits + " ", k=100_000)), "s"),
    elemcount_case("elemcount-20-small", "`elemcount` of 20 small ints", 0.3,
                   lambda: ints(20, 7)),
    elemcount_case("elemcount-10000-distinct", "`elemcount` of 100,000 ints, 10,000 distinct", 0.4,
                   lambda: ints(100_000, 10_000)),
    elemcount_case("elemcount-all-distinct", "`elemcount` of 100,000 distinct ints", 0.9,
                   lambda: signed_ints(100_000)),
    elemcount_case("elemcount-one-tuple", "`elemcount` of 10,000 distinct ints and one tuple", 0.9,
                   lambda: signed_ints(10_000) + [(1, 2)]),
    # One layout of the same 1,000,000 values each: 100,000 distinct, every one ten times.
    elemcount_case("elemcount-cyclic",
                   "`elemcount(list(range(10**5)) * 10)`: 1,000,000 ints, 100,000 distinct, "
                   "cyclic", 1.0, cyclic),
    elemcount_case("elemcount-sorted", "`elemcount` of the same 1,000,000 ints sorted", 1.0,
                   lambda: sorted(cyclic())),
    elemcount_case("elemcount-shuffled", "`elemcount` of the same 1,000,000 ints shuffled", 1.0,
                   lambda: shuffled(cyclic(), 13)),
    *ambrel_cases(1_000),
    *ambrel_cases(100_000),
    Case("ambrel-int-base", "`ambrel(bins, int, base=2)`, 10,000 strs",
         "`list(map(functools.partial(int, base=2), bins))`", 0.6,
         "ambrel(bins, int, base=2)", "list(map(partial(int, base=2), bins))", _bins),
    Case("str-parvex", '`str_parvex(",", s)`, 10 pieces', '`s.split(",")`', 1.05,
         'str_parvex(",", s)', 's.split(",")', _parvex, floor=UNSPECIALISED_SPLIT_FLOOR),
    # What str_parvex(",", s) cannot go below: the same split, called the way the interpreter
    # calls any native callable it does not specialise (partial hands its stack straight on to
    # the method).
    Case("str-parvex-floor", '`split_unspecialised(s, ",")`, `split_unspecialised = '
         'functools.partial(str.split)`: the method reached through a native callable the '
         'interpreter does not specialise, the least `str_parvex(",", s)` can cost', '`s.split(",")`',
         None, 'split_unspecialised(s, ",")', 's.split(",")', _parvex_unspecialised),
    Case("str-parvex-bytes", '`str_parvex(b",", b)`, 10 pieces', '`b.split(b",")`', 1.1,
         'str_parvex(b",", b)', 'b.split(b",")', _parvex_bytes, floor=UNSPECIALISED_BYTES_SPLIT_FLOOR),
    Case("str-parvex-bytes-floor", '`split_bytes_unspecialised(b, b",")`, `split_bytes_unspecialised = '
         'functools.partial(bytes.split)`: the same for bytes, the least `str_parvex(b",", b)` can cost',
         '`b.split(b",")`', None, 'split_bytes_unspecialised(b, b",")', 'b.split(b",")', _parvex_unspecialised),
    Case("multi-str-parvex", '`multi_str_parvex(",", *strs)`, 1,000 strs of 4 pieces',
         '`",".join(strs).split(",")`', 1.1,
         'multi_str_parvex(",", *strs)', '",".join(strs).split(",")', _parvex_commas),
    Case("multi-str-parvex-none", "`multi_str_parvex(None, *strs)`, 1,000 strs of 4 words",
         '`" ".join(strs).split()`', 1.1,
         "multi_str_parvex(None, *strs)", '" ".join(strs).split()', _parvex),
    Case("multi-str-parvex-bytes", '`multi_str_parvex(b",", *bs)`, 1,000 bytes of 4 pieces',
         '`b",".join(bs).split(b",")`', 1.0,
         'multi_str_parvex(b",", *bs)', 'b",".join(bs).split(b",")', _parvex_bytes),
    Case("multi-str-parvex-bytes-plain", '`multi_str_parvex(b",", *bs)`, 1,000 bytes of 4 pieces',
         "the same function in plain Python", 1.0,
         'multi_str_parvex(b",", *bs)', 'py_multi(b",", *bs)', _parvex_bytes),
    Case("write", "`write(ls)`, 1,000 ints to an in-memory `sys.stdout`", "`print(*ls)`", 1.05,
         "write(ls)", "print(*ls)", _write, reset="_sys.stdout = _StringIO()"),
    Case("read-split", "`read_split()` of a 50-number line from an in-memory `sys.stdin`",
         '`input("").split(" ")`', 1.05,
         "read_split()", 'input("").split(" ")', _read_split, reset="_sys.stdin = _StringIO(line)"),
]

# The memory rows are measured apart (tracemalloc peaks, not time), by measure.py --memory.


@dataclass(frozen=True)
class MemoryCase:
    name: str
    label: str
    reference_label: str
    goal: float  # the highest allowed ratio (our peak / reference peak)
    # The sides, each a call of no argument: "native", "reference", and "reset" (run before
    # every call of either side and before its baseline, or None); "length", the length of
    # a right result; "about", facts about the inputs for the raw results.
    build: Callable[[], dict]
    floor: Floor | None = None  # as Case.floor


def memory_line(size=590_000, seed=7):
    """One line of random numbers separated by single spaces, `size` characters long."""
    rng = random.Random(seed)
    pieces, length = [], 0
    while length < size - 8:
        piece = str(rng.randrange(1_000_000))
        pieces.append(piece)
        length += len(piece) + 1
    pieces.append("9" * (size - length - 1))
    return " ".join(pieces) + "\n"


def _elemcount_memory():
    from collections import Counter

    from zorvane.list.count import elemcount

    n, distinct = 1_000_000, 100_000
    ls = ints(n, distinct)
    return {"native": lambda: elemcount(ls), "reference": lambda: Counter(ls), "reset": None,
            "length": distinct, "about": {"n": n, "distinct": distinct}}


def _read_split_memory():
    import io
    import sys

    from zorvane.list.read import read_split

    line = memory_line()

    def reset():
        sys.stdin = io.StringIO(line)

    return {"native": read_split, "reference": plain_python("list/read.cpp")["read_split"],
            "reset": reset, "length": len(line.split(" ")), "about": {"line_length": len(line)}}


MEMORY = [
    MemoryCase("elemcount-memory",
               "peak memory of `elemcount` of 1,000,000 ints, 100,000 distinct",
               "`Counter(ls)`", 1.1, _elemcount_memory),
    MemoryCase("read-split-memory", "peak memory of `read_split()` on a 590 KB line",
               "the same function in plain Python", 1.0, _read_split_memory),
]


# The loop rows: one side called again and again in a fixed loop, as a program that counts
# many lists of the same shape would, with the minor page faults the calls cost
# (resource.getrusage), measured by measure.py --loop.


@dataclass(frozen=True)
class LoopCase:
    name: str
    label: str
    reference_label: str
    calls: int  # calls of one side in a row: one block
    build: Callable[[], dict]  # "native" and "reference", each a call of no argument
    # No more faults per call than the reference: the goal. The time ratio is shown beside.
    goal: str = "faults per call ≤ the reference's"


def _loop_count(ls):
    def build():
        from collections import Counter

        from zorvane.list.count import elemcount

        values = ls()
        return {"native": lambda: elemcount(values), "reference": lambda: Counter(values)}

    return build


LOOPS = [
    LoopCase("loop-elemcount-all-distinct", "`elemcount` of 100,000 distinct ints, called in a loop",
             "`Counter(ls)`", 10, _loop_count(lambda: signed_ints(100_000))),
    LoopCase("loop-elemcount-one-tuple",
             "`elemcount` of 10,000 distinct ints and one tuple, called in a loop",
             "`Counter(ls)`", 200, _loop_count(lambda: signed_ints(10_000) + [(1, 2)])),
]


def named(table, name, kind):
    """The case of `table` called `name`."""
    for case in table:
        if case.name == name:
            return case
    raise KeyError(f"no {kind}case named {name!r}")


def find_loop(name):
    return named(LOOPS, name, "loop ")


# The thread rows (free-threaded builds only): N threads, each calling one function on a list
# of its own, made in that thread (its own elements, which only it counts references of), all
# released at once; the wall time until the last ends, over that of one thread alone.


@dataclass(frozen=True)
class ThreadCase:
    name: str
    label: str
    reference_label: str
    calls: int  # calls per thread
    # Run in each thread: its list, and the two sides as calls of no argument ("native",
    # "reference").
    make: Callable[[], dict]
    goal: float = 1.3  # the highest allowed time of N threads over one, with N idle cores
    reference_calls: int = 0  # calls per thread of the reference, where not `calls`


def _thread_elemcount():
    from collections import Counter

    from zorvane.list.count import elemcount

    # Ints above the small-int cache: each thread makes objects of its own.
    ls = [1_000 + i % 1_000 for i in signed_ints(100_000)]
    return {"native": lambda: elemcount(ls), "reference": lambda: Counter(ls)}


def _thread_ambrel():
    from zorvane.list.ambrel import ambrel

    ls = [1_000 + i for i in signed_ints(100_000)]
    return {"native": lambda: ambrel(ls, abs), "reference": lambda: list(map(abs, ls))}


def _thread_ambrel_own():
    from zorvane.list.ambrel import ambrel

    ls = [1_000 + i for i in signed_ints(100_000)]
    # Compiled here: a function and a code object of this thread's own (a lambda written out
    # would share its code object with every other thread's).
    f = eval("lambda x: x")
    return {"native": lambda: ambrel(ls, f), "reference": lambda: list(map(f, ls))}


THREADS = [
    ThreadCase("threads-elemcount", "`elemcount` of 100,000 ints, 1,000 distinct",
               "`Counter(ls)`", 500, _thread_elemcount, reference_calls=60),
    ThreadCase("threads-ambrel", "`ambrel(ls, abs)`, 100,000 ints", "`list(map(abs, ls))`", 80,
               _thread_ambrel),
    # The same with a callee each thread makes itself: what is left of the above when no
    # object but the list's own is shared between the threads.
    ThreadCase("threads-ambrel-own-callee", "`ambrel(ls, f)`, 100,000 ints, `f` a lambda of "
               "each thread's own", "`list(map(f, ls))`", 80, _thread_ambrel_own),
]
THREAD_COUNTS = (1, 2, 4)


def find_thread(name):
    return named(THREADS, name, "thread ")


@dataclass(frozen=True)
class Scaling:
    """One function of the plot of time against n: the two statements, the names they use
    for an input of size n, and what n counts."""
    native: str
    reference: str
    build: Callable[[int], dict]
    inputs: str  # what n counts, for titles
    # Plain text for the plot's legend and Markdown for results.md, when the statement alone
    # would not say what the reference is.
    reference_label: str = ""
    reference_markdown: str = ""
    reset: str = ""  # as Case.reset

    def label(self, side):
        if side == "native":
            return f"zorvane.list: {self.native}"
        return self.reference_label or self.reference

    def markdown(self):
        return self.reference_markdown or f"`{self.label('reference')}`"


def _words(n, seed):
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    return [rng.choice(words) for _ in range(n)]


def _numbers(n, seed):
    rng = random.Random(seed)
    return [str(rng.randrange(100_000)) for _ in range(n)]


def _scale_parvex(n):
    from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex

    return {"str_parvex": str_parvex, "multi_str_parvex": multi_str_parvex,
            "s": ",".join(_words(n, 8)),
            "strs": [f"{a},{b}" for a, b in zip(_words(n, 9), _words(n, 10))]}


def _scale_write(n):
    from zorvane.list.write import write

    return {**_stdio(), "write": write, "ls": list(range(n))}


def _scale_read(n):
    from zorvane.list.read import read

    return {**_stdio(), "read": read, "py_read": plain_python("list/read.cpp")["read"],
            "n": n, "text": "".join(f"{x}\n" for x in _numbers(n, 11))}


def _scale_read_split(n):
    from zorvane.list.read import read_split

    return {**_stdio(), "read_split": read_split, "line": " ".join(_numbers(n, 12)) + "\n"}


# Time against n for the plot, one subplot each.
SCALING = {
    "elemcount": Scaling("elemcount(ls)", "Counter(ls)",
                         lambda n: {**_count(), "ls": ints(n, max(1, n // 10))},
                         "n ints, n/10 distinct", reference_label="collections.Counter(ls)"),
    "ambrel": Scaling("ambrel(ls, abs)", "list(map(abs, ls))",
                      lambda n: {**_ambrel(), "ls": signed_ints(n)}, "n ints"),
    "str_parvex": Scaling('str_parvex(",", s)', 's.split(",")', _scale_parvex,
                          "a str of n comma-separated words"),
    # Two pieces each, so that every str is split.
    "multi_str_parvex": Scaling('multi_str_parvex(",", *strs)', '",".join(strs).split(",")',
                                _scale_parvex, 'n strs "word,word"'),
    "write": Scaling("write(ls)", "print(*ls)", _scale_write,
                     "n ints to an in-memory sys.stdout", reset="_sys.stdout = _StringIO()"),
    "read": Scaling("read(n)", "py_read(n)", _scale_read, "n lines from an in-memory sys.stdin",
                    reference_label="read(n) in plain Python",
                    reference_markdown="the same function in plain Python",
                    reset="_sys.stdin = _StringIO(text)"),
    "read_split": Scaling("read_split()", 'input("").split(" ")', _scale_read_split,
                          "a line of n numbers from an in-memory sys.stdin",
                          reset="_sys.stdin = _StringIO(line)"),
}


def scaling_case(function, n):
    scaling = SCALING[function]
    return Case(name=f"scale-{function}-{n}", label=f"{function}, n={n}",
                reference_label=scaling.label("reference"), goal=0.0, native=scaling.native,
                reference=scaling.reference, build=lambda: scaling.build(n),
                reset=scaling.reset, n=n)


def find_memory(name):
    return named(MEMORY, name, "memory ")


def find(name):
    match = re.fullmatch(r"scale-(\w+)-(\d+)", name)
    if match and match.group(1) in SCALING:
        return scaling_case(match.group(1), int(match.group(2)))
    return named(TABLE, name, "benchmark ")


TIMED_TEMPLATE = """\
def timed(_loops, _timer):
{assign}
    _saved = _sys_module.stdin, _sys_module.stdout
    try:
        _t0 = _timer()
        for _ in _repeat(None, _loops):
{reset}            {stmt}
        return _timer() - _t0
    finally:
        _sys_module.stdin, _sys_module.stdout = _saved
"""


def timer(stmt, reset, names):
    """A function (loops, timer) -> seconds that runs `reset` (if any) and `stmt` `loops`
    times, with `names` as its locals; sys.stdin and sys.stdout are restored afterwards."""
    import sys

    assign = "\n".join(f"    {name} = _names[{name!r}]" for name in names) or "    pass"
    source = TIMED_TEMPLATE.format(
        assign=assign, reset=f"            {reset}\n" if reset else "", stmt=stmt)
    namespace = {"_names": names, "_repeat": itertools.repeat, "_sys_module": sys}
    exec(compile(source, f"<timed {stmt}>", "exec"), namespace)
    return namespace["timed"]


class Timers:
    """The timed functions of one case: ours, the reference and, if the case has a reset
    statement, the reset alone."""

    def __init__(self, case):
        names = case.build()
        self.native = timer(case.native, case.reset, names)
        self.reference = timer(case.reference, case.reset, names)
        self.reset = timer("pass", case.reset, names) if case.reset else None
