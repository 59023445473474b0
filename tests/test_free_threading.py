"""Threads calling every function on shared inputs that other threads change or rebind, in
the shapes that need more than the interpreter lock to be safe: list items replaced (and so
freed) while a function walks the list, sys.stdout and sys.stdin rebound while a function
writes or reads, function attributes assigned while others read them, first failures at the
same place on many threads at once, and first imports on many threads at once.

They matter most on a free-threaded interpreter with the GIL disabled, where nothing but the
functions' own guards keeps a walk from reading a freed item; with the GIL they must pass
too. Each case runs in a fresh interpreter, so that a crash fails that case alone; each
outcome must be one the plain-Python source of the function allows under some interleaving."""
import json
import os
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import models

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))

PRELUDE = r'''
import faulthandler, itertools, json, os, sys, threading, time, traceback

from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split
from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex
from zorvane.list.write import write

faulthandler.enable()
sys.setswitchinterval(1e-5)
# Under AddressSanitizer every allocation walks the stack, and under ThreadSanitizer every
# memory access is recorded: fewer rounds keep a case within its time there, on two cores
# too, and still cross the threads thousands of times.
SANITIZED = os.environ.get("ZORVANE_SANITIZER") == "1" or "TSAN_OPTIONS" in os.environ
THREADS, ROUNDS, CAP = 8, 300 if SANITIZED else 1500, 64
problems, calls = [], [0]


class Item:
    """A list element freed as soon as the list lets go of it, compared by identity in Python
    code: a function that compares or hashes it calls back into Python, where other threads
    change the list meanwhile even with the GIL."""

    def __init__(self, value):
        self.value = value

    def __eq__(self, other):
        return self is other

    def __hash__(self):
        return self.value

    def __str__(self):
        return f"i{self.value}"


# Every value is made once: an int too large to be shared, or an Item. `ever` holds the key
# of everything the list has ever held; it grows before the list does, so that readers never
# see an element they cannot find there.
lock = threading.Lock()
values = itertools.count(10**6)
ever = set()


def key(x):
    return ("item", x.value) if isinstance(x, Item) else ("int", x)


def fresh():
    v = next(values)
    x = Item(v) if v % 2 else v
    ever.add(key(x))
    return x


with lock:
    shared = [fresh() for _ in range(32)]


def change(serial, index=0):
    """Replaces, adds and takes away elements of `shared`: a replaced one is freed at once."""
    with lock:
        serial += index
        what = serial % 6
        if what in (0, 1, 2) and shared:
            shared[serial % len(shared)] = fresh()
        elif what == 3 and len(shared) < CAP:
            shared.append(fresh())
        elif what == 4 and shared:
            shared.pop(serial % len(shared))
        elif what == 5:
            shared[:] = [fresh() for _ in range(serial % 40)]


def problem(*what):
    problems.append(repr(what)[:500])


def attempt(call):
    calls[0] += 1
    try:
        return ("return", call())
    except Exception as exc:
        return ("raise", type(exc).__name__, str(exc))


def run(*roles):
    """Runs THREADS threads, each taking the roles in turn, all starting at once."""
    barrier = threading.Barrier(THREADS)

    def worker(index):
        barrier.wait()
        try:
            for serial in range(ROUNDS):
                roles[(serial + index) % len(roles)](serial, index)
        except Exception:
            problem("worker", traceback.format_exc())

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def report():
    print(json.dumps({"calls": calls[0], "problems": problems[:20]}))
'''

CASES = {
    # elemcount's scan while other threads replace the elements it is counting.
    "elemcount on a list whose items are replaced": r'''
def count(serial, index):
    outcome = attempt(lambda: elemcount(shared))
    if outcome[0] != "return":
        return problem("elemcount", outcome)
    for k, n in outcome[1].items():
        # Each value is in the list at most once: counted once, or 0 times when it left
        # the list between being seen and being counted.
        if key(k) not in ever or type(n) is not int or n not in (0, 1):
            problem("elemcount item", key(k), n)

run(change, count, count)
''',
    # ambrel's walk, and its argument tuple, while the elements are replaced.
    "ambrel on a list whose items are replaced": r'''
extra = ("a", ("b",))

def tagged(x, *args):
    return (key(x), args)

def apply(serial, index):
    with_args = serial % 2
    outcome = attempt(lambda: ambrel(shared, tagged, *extra) if with_args else ambrel(shared, tagged))
    if outcome[0] != "return":
        return problem("ambrel", outcome)
    for k, args in outcome[1]:
        if k not in ever or args != (extra if with_args else ()):
            problem("ambrel result", k, args)

def apply_builtin(serial, index):
    outcome = attempt(lambda: ambrel(shared, str))
    if outcome[0] != "return":
        return problem("ambrel str", outcome)
    printable = {str(v) if kind == "int" else f"i{v}" for kind, v in list(ever)}
    if any(text not in printable for text in outcome[1]):
        problem("ambrel str result", outcome)

run(change, apply, apply_builtin)
''',
    # int of every str with a base (converted without int's call), while the strs are
    # replaced and freed.
    "ambrel of int with a base on a list whose strs are replaced": r'''
numbers = itertools.count(10**6)
made = set()

def text():
    v = next(numbers)
    made.add(v)  # before the list holds it
    return format(v, "b")

with lock:
    strs = [text() for _ in range(32)]

def change_strs(serial, index):
    with lock:
        what = (serial + index) % 3
        if what == 0 and len(strs) < CAP:
            strs.append(text())
        elif what == 1 and strs:
            strs.pop(serial % len(strs))
        elif strs:
            strs[serial % len(strs)] = text()

def convert(serial, index):
    outcome = attempt(lambda: ambrel(strs, int, base=2))
    if outcome[0] != "return":
        return problem("ambrel int", outcome)
    if any(type(n) is not int or n not in made for n in outcome[1]):
        problem("ambrel int result", outcome)

run(change_strs, convert, convert)
''',
    # write's walk while the elements are replaced and sys.stdout is rebound.
    "write on a list whose items are replaced, with sys.stdout rebound": r'''
class Recorder:
    def __init__(self):
        self.chunks = []

    def write(self, text):
        self.chunks.append(text)
        return len(text)

    def flush(self):
        pass

recorders = [Recorder() for _ in range(3)]
real_stdout = sys.stdout
sys.stdout = recorders[0]

def rebind(serial, index):
    sys.stdout = recorders[serial % len(recorders)]
    change(serial, index)

def writing(serial, index):
    outcome = attempt(lambda: write(shared, "<sep>", "<end>"))
    # The list may shrink between taking its length and reading an item.
    if outcome not in [("return", None), ("raise", "IndexError", "list index out of range")]:
        problem("write", outcome)

run(rebind, writing, writing)
sys.stdout = real_stdout
printable = {str(v) if kind == "int" else f"i{v}" for kind, v in ever} | {"<sep>", "<end>"}
for recorder in recorders:
    stray = [chunk for chunk in recorder.chunks if chunk not in printable]
    if stray:
        problem("written", stray[:5])
''',
    # read and read_split while sys.stdin and sys.stdout are rebound.
    "read and read_split with sys.stdin and sys.stdout rebound": r'''
class Stdin:
    def __init__(self, name):
        self.name, self.numbers = name, itertools.count()

    def readline(self):
        n = next(self.numbers)
        return f"{self.name} {n}\n"

class Stdout:
    def write(self, text):
        return len(text)

    def flush(self):
        pass

stdins = [Stdin(f"in{i}") for i in range(3)]
stdouts = [Stdout() for _ in range(3)]
real = sys.stdin, sys.stdout
sys.stdin, sys.stdout = stdins[0], stdouts[0]
lines = []

def rebind(serial, index):
    sys.stdin = stdins[serial % len(stdins)]
    sys.stdout = stdouts[(serial + index) % len(stdouts)]

def well_formed(words):
    return len(words) == 2 and words[0] in {s.name for s in stdins} and words[1].isdigit()

def reading(serial, index):
    outcome = attempt(lambda: read(serial % 3, "?"))
    if outcome[0] != "return" or len(outcome[1]) != serial % 3:
        return problem("read", outcome)
    for line in outcome[1]:
        if not well_formed(line.split(" ")):
            problem("read line", line)
        lines.append(line)

def splitting(serial, index):
    outcome = attempt(lambda: read_split("!"))
    if outcome[0] != "return" or not well_formed(outcome[1]):
        return problem("read_split", outcome)
    lines.append(" ".join(outcome[1]))

run(rebind, reading, splitting)
sys.stdin, sys.stdout = real
if len(set(lines)) != len(lines):
    problem("a line read twice", len(lines) - len(set(lines)))
''',
    # The parvex functions on a member whose split gives the list other threads change.
    "str_parvex and multi_str_parvex on a list whose items are replaced": r'''
class Kept:
    def split(self, sep):
        return shared

def parvex(serial, index):
    if serial % 2:
        outcome = attempt(lambda: multi_str_parvex(" ", "a b", Kept(), "c"))
        pieces = outcome[1] if outcome[0] == "return" else None
        if not pieces or pieces[:2] != ["a", "b"] or pieces[-1] != "c":
            return problem("multi_str_parvex", outcome)
        middle = pieces[2:-1]
    else:
        outcome = attempt(lambda: str_parvex(None, Kept()))
        if outcome[0] != "return":
            return problem("str_parvex", outcome)
        middle = outcome[1]
    if any(key(p) not in ever for p in middle):
        problem("parvex element", outcome)

run(change, parvex, parvex)
''',
    # The attributes a function fills on first use, or lets Python code assign, read and
    # assigned from many threads at once.
    "function attributes filled and assigned from many threads": r'''
import warnings
warnings.simplefilter("ignore", RuntimeWarning)  # assigned defaults are only reported
names = [f"name{i}" for i in range(4)]
docs = [f"doc{i}" for i in range(4)]
functions = [elemcount, ambrel, read, read_split, write, str_parvex, multi_str_parvex]

def assign(serial, index):
    f = functions[serial % len(functions)]
    what = serial % 5
    if what == 0:
        f.__name__ = names[index % 4]
    elif what == 1:
        f.__qualname__ = names[(index + 1) % 4]
    elif what == 2:
        f.__doc__ = docs[index % 4]
    elif what == 3:
        f.__dict__ = {"tag": index}
    else:
        f.__defaults__ = None

def inspect_attributes(serial, index):
    f = functions[(serial + index) % len(functions)]
    name, qualname, doc = f.__name__, f.__qualname__, f.__doc__
    if not isinstance(name, str) or not isinstance(qualname, str):
        problem("names", name, qualname)
    if doc is not None and not isinstance(doc, str):
        problem("doc", doc)
    if not isinstance(f.__dict__, dict) or not isinstance(f.__annotations__, dict):
        problem("dicts", f.__dict__, f.__annotations__)
    defaults = f.__defaults__
    if defaults is not None and not isinstance(defaults, tuple):
        problem("defaults", defaults)
    kwdefaults = f.__kwdefaults__
    if kwdefaults is not None and not isinstance(kwdefaults, dict):
        problem("kwdefaults", kwdefaults)
    text = repr(f)
    if not text.startswith("<native_function "):
        problem("repr", text)
    f._is_coroutine
    calls[0] += 1

run(assign, inspect_attributes, inspect_attributes)
''',
    # The first failure at a place makes the code object of its traceback entry: many
    # threads failing at the same places at once must all get the same entries.
    "first failures at the same places on many threads at once": r'''
def entries(exc):
    return [(f.name, f.lineno) for f in traceback.extract_tb(exc.__traceback__) if f.filename.startswith("src\\")]

class Boom(Exception):
    pass

def boom(*args):
    raise Boom()

failing = [
    lambda: elemcount(5),
    lambda: ambrel(5, boom),
    lambda: ambrel([1], boom),
    lambda: ambrel([1], boom, 2),
    lambda: write(5, "", ""),
    lambda: str_parvex(None, 5),
    lambda: multi_str_parvex(" ", 5),
    lambda: read(1, "", int),
]
seen = {}

class Stdin:
    def readline(self):
        return "x\n"

sys.stdin = Stdin()

def fail(serial, index):
    which = (serial + index) % len(failing)
    try:
        failing[which]()
    except Exception as exc:
        got = (type(exc).__name__, entries(exc))
    else:
        return problem("no failure", which)
    calls[0] += 1
    if seen.setdefault(which, got) != got:
        problem("entries differ", which, got, seen[which])

run(fail)
''',
    # Many threads importing the modules for the first time at once: one function type.
    "first imports on many threads at once": r'''
import importlib
modules = ["zorvane.list.read", "zorvane.list.write", "zorvane.list.count", "zorvane.list.ambrel",
           "zorvane.list.strutils.parvex"]
for name in modules:
    sys.modules.pop(name, None)
types = set()

def importing(serial, index):
    if serial:
        return
    for name in modules[index % len(modules):] + modules[:index % len(modules)]:
        module = importlib.import_module(name)
        for value in vars(module).values():
            if callable(value) and not isinstance(value, type):
                types.add(type(value))
    calls[0] += 1

run(importing)
if len(types) != 1:
    problem("function types", sorted(map(repr, types)))
''',
}

# The first-imports case imports the modules itself, after its threads have started.
FIRST_IMPORTS = "first imports on many threads at once"


def script(case):
    prelude = PRELUDE
    if case == FIRST_IMPORTS:
        prelude = prelude.replace("from zorvane", "# from zorvane")
        prelude = prelude.replace("with lock:\n    shared", "if 0:\n    shared")
    return prelude + textwrap.dedent(CASES[case]) + "\nreport()\n"


@pytest.mark.parametrize("case", list(CASES))
def test_threads_on_changing_inputs(fresh_python, case):
    proc = fresh_python(script(case), check=False)
    assert proc.returncode == 0, proc.stderr[-4000:]
    outcome = json.loads(proc.stdout.splitlines()[-1])
    models.TALLY["thread calls"] += outcome["calls"]
    assert outcome["problems"] == []


@pytest.mark.skipif(not FREE_THREADED, reason="a free-threaded interpreter only")
def test_importing_every_module_leaves_the_gil_disabled():
    # Whatever the environment asks for (PYTHON_GIL), the interpreter's own default decides.
    env = {name: value for name, value in os.environ.items() if name != "PYTHON_GIL"}
    code = textwrap.dedent("""
        import sys, warnings
        warnings.simplefilter("error")
        import zorvane.list.read, zorvane.list.write, zorvane.list.count, zorvane.list.ambrel
        import zorvane.list.strutils.parvex
        print(sys._is_gil_enabled())
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)
    assert (proc.returncode, proc.stdout.strip()) == (0, "False"), proc.stderr
