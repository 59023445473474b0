"""Many threads calling every function at once on shared inputs that other threads change.

The stress runs in a fresh interpreter, so that a crash fails this test and nothing else.
Every result must be one the plain-Python source of the function could give under some
interleaving of the threads: counts no larger than the list ever was, elements that were
once in the list, lines of the shared standard input each read exactly once, and output
made of one print per element."""
import json

import models

STRESS = r'''
import faulthandler, itertools, json, sys, threading, time, traceback

from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split
from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex
from zorvane.list.write import write

faulthandler.enable()
sys.setswitchinterval(1e-5)
THREADS, ROUNDS, CAP = 8, 1200, 12


class Slow:
    """An element whose == and hash are Python code that lets other threads run, so that
    threads switch inside a call."""

    def __init__(self, value):
        self.value = value

    def __eq__(self, other):
        time.sleep(1e-6)
        return isinstance(other, Slow) and other.value == self.value

    def __hash__(self):
        return hash(self.value)

    def __str__(self):
        return f"s{self.value}"


def key(x):
    return ("slow", x.value) if isinstance(x, Slow) else ("int", x)


# The shared inputs. Changes go through `lock` only so that `ever` and `peak` stay exact;
# the functions under test never take it.
lock = threading.Lock()
values = itertools.count(100)
shared = [1, 2, Slow(3)]
shared_dict = {0: "a"}
ever = {key(x) for x in shared}
peak = [len(shared)]
added = [len(shared)]
problems = []


def change(serial):
    with lock:
        what = serial % 5
        if what in (0, 1) and len(shared) < CAP:
            v = next(values)
            x = Slow(v) if v % 2 else v
            # The bounds grow before the list does: readers take no lock, so they must never
            # see the list longer than the bounds they check it against.
            ever.add(key(x))
            added[0] += 1
            peak[0] = max(peak[0], len(shared) + 1)
            shared.append(x)
        elif what == 2:
            shared.clear()
        elif what == 3 and shared:
            shared.pop(0)
        elif what == 4:
            shared_dict[serial] = "v"
            if len(shared_dict) > 4:
                shared_dict.clear()


class Stdout:
    """Records every write with the thread that made it."""

    def __init__(self):
        self.chunks = []

    def write(self, text):
        time.sleep(1e-6)
        self.chunks.append((threading.get_ident(), text))
        return len(text)

    def flush(self):
        pass


class Stdin:
    """Answers every readline with a fresh numbered line; itertools.count is atomic."""

    def __init__(self):
        self.numbers = itertools.count()

    def readline(self):
        n = next(self.numbers)
        return f"{n} x{n}\n"


class Kept:
    """A member whose split returns the shared list itself."""

    def split(self, sep):
        return shared


class Walking:
    """A member whose split returns a generator over the shared list."""

    def split(self, sep):
        return (time.sleep(1e-6) or x for x in shared)


def entries(exc):
    return [(f.name, f.lineno) for f in traceback.extract_tb(exc.__traceback__) if f.filename.startswith("src\\")]


calls = [0] * THREADS  # module function calls made, per thread


def attempt(call):
    calls[int(threading.current_thread().name)] += 1
    try:
        return ("return", call())
    except Exception as exc:
        return ("raise", type(exc).__name__, str(exc), entries(exc))


def problem(*what):
    problems.append(repr(what))


def check_counts(counts):
    if type(counts) is not dict:
        return problem("elemcount result", counts)
    # No value is ever added twice, so each count is 1, or 0 when another thread took the
    # element away before it was counted.
    for k, n in counts.items():
        if key(k) not in ever or type(n) is not int or n not in (0, 1):
            problem("elemcount item", key(k), n)
    if sum(counts.values()) > peak[0]:
        problem("elemcount total", counts, peak[0])


def applied(x):
    time.sleep(1e-6)
    if x == 4 or (isinstance(x, Slow) and x.value % 7 == 0):
        change(0)  # a func that adds to the list being walked
    return ("r", key(x))


def line_number(line):
    """n for the line "n xn" that the shared standard input gave, else None."""
    n = line.split(" ")[0]
    return int(n) if n.isdigit() and line == f"{n} x{n}" else None


consumed = []
# What iterating a dict that another thread changes meanwhile raises: its size changed, or,
# when a key went and another came between two steps, its keys.
DICT_CHANGED = ("RuntimeError", "dictionary changed size during iteration")
DICT_KEYS_CHANGED = ("RuntimeError", "dictionary keys changed during iteration")


def worker(index, records):
    barrier.wait()
    try:
        rounds(index, records)
    except Exception:
        problem("worker", traceback.format_exc())


def rounds(index, records):
    for serial in range(ROUNDS):
        op = (serial + index) % 12
        tag = f"{index}.{serial}"
        if op in (0, 6):
            change(serial + index)
        elif op == 1:
            outcome = attempt(lambda: elemcount(shared))
            if outcome[0] != "return":
                problem("elemcount list", outcome)
            else:
                check_counts(outcome[1])
        elif op == 2:
            outcome = attempt(lambda: elemcount(shared_dict))
            allowed = [("AttributeError", "'dict' object has no attribute 'count'",
                        [("zorvane.list.count.elemcount", 6)]),
                       DICT_CHANGED + ([("zorvane.list.count.elemcount", 3)],),
                       DICT_KEYS_CHANGED + ([("zorvane.list.count.elemcount", 3)],)]
            if outcome not in [("return", {})] and outcome[1:] not in allowed:
                problem("elemcount dict", outcome)
        elif op == 3:
            sep, end = f"<{tag}>", f"[{tag}]"
            records.append(("write", sep, end, attempt(lambda: write(shared, sep, end))))
        elif op == 4:
            prompt = f"?{tag}?"
            outcome = attempt(lambda: read(serial % 3, prompt))
            got = [line_number(line) for line in outcome[1]] if outcome[0] == "return" else [None]
            if None in got or len(got) != serial % 3 or got != sorted(got):
                problem("read", outcome)
            consumed.extend(got)
            records.append(("prompts", prompt, len(got)))
        elif op == 5:
            prompt = f"!{tag}!"
            outcome = attempt(lambda: read_split(prompt))
            n = line_number(" ".join(outcome[1])) if outcome[0] == "return" else None
            if n is None or outcome[1] != [str(n), f"x{n}"]:
                problem("read_split", outcome)
            consumed.append(n)
            records.append(("prompts", prompt, 1))
        elif op == 7:
            outcome = attempt(lambda: ambrel(shared, applied))
            if outcome[0] != "return" or len(outcome[1]) > added[0]:
                problem("ambrel list", outcome)
            elif any(r[0] != "r" or r[1] not in ever for r in outcome[1]):
                problem("ambrel element", outcome)
        elif op == 8:
            outcome = attempt(lambda: ambrel(shared_dict, lambda k, *a: time.sleep(1e-6) or (k, a), "x"))
            if outcome[0] == "return":
                if any(a != ("x",) for _, a in outcome[1]):
                    problem("ambrel dict", outcome)
            elif outcome[1:3] not in (DICT_CHANGED, DICT_KEYS_CHANGED) or outcome[3] != [("zorvane.list.ambrel.ambrel", 2)]:
                problem("ambrel dict", outcome)
        elif op == 9:
            outcome = attempt(lambda: multi_str_parvex(" ", "a b", Kept(), "c"))
            pieces = outcome[1] if outcome[0] == "return" else None
            # list.extend copies a list in one step: the middle is one snapshot of it.
            if not pieces or pieces[:2] != ["a", "b"] or pieces[-1] != "c" or len(pieces) - 3 > peak[0]:
                problem("multi_str_parvex", outcome)
            elif any(key(p) not in ever for p in pieces[2:-1]):
                problem("multi_str_parvex element", outcome)
        elif op == 10:
            outcome = attempt(lambda: str_parvex(None, Walking()))
            if outcome[0] != "return" or len(outcome[1]) > added[0]:
                problem("str_parvex", outcome)
            elif any(key(p) not in ever for p in outcome[1]):
                problem("str_parvex element", outcome)
        elif op == 11:
            # int fails on the line it was given: that line is consumed, no other.
            outcome = attempt(lambda: read(1, "", int))
            n = line_number(outcome[2].split(": ", 1)[1].strip("'")) if outcome[0] == "raise" else None
            if n is None or outcome[1] != "ValueError" or outcome[3] != [("zorvane.list.read.read", 2)]:
                problem("read int", outcome)
            consumed.append(n)
            records.append(("prompts", "", 1))


def check_output(records, chunks):
    """Takes one thread's calls apart in its own share of the output, in order."""
    printable = {str(v) if kind == "int" else f"s{v}" for kind, v in ever}
    at = 0
    for record in records:
        if record[0] == "write":
            _, sep, end, outcome = record
            printed, ended = 0, False
            while at + 1 < len(chunks) and chunks[at + 1] in (sep, end):
                if chunks[at] not in printable:
                    problem("printed", chunks[at])
                printed, ended, at = printed + 1, chunks[at + 1] == end, at + 2
                if ended:
                    break
            failed_at = outcome[3][0][1] if outcome[0] == "raise" else None
            if outcome[0] == "raise" and (outcome[1:3] != ("IndexError", "list index out of range")
                                           or failed_at not in (3, 5) or ended):
                problem("write", record)
            if outcome == ("return", None) and printed > peak[0]:
                problem("write length", record, printed)
        else:
            _, prompt, lines = record
            for _ in range(lines):
                if at >= len(chunks) or chunks[at] != prompt:
                    problem("prompt", record, chunks[at:at + 2])
                    return
                at += 1
    if at != len(chunks):
        problem("stray output", chunks[at:at + 4])


barrier = threading.Barrier(THREADS)
all_records = [[] for _ in range(THREADS)]
stdout, stdin = Stdout(), Stdin()
real_stdout = sys.stdout
sys.stdout, sys.stdin = stdout, stdin
threads = [threading.Thread(target=worker, args=(i, all_records[i]), name=str(i)) for i in range(THREADS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
sys.stdout = real_stdout

by_thread = {}
for ident, text in stdout.chunks:
    by_thread.setdefault(ident, []).append(text)
for t, records in zip(threads, all_records):
    check_output(records, by_thread.get(t.ident, []))

# Every line of standard input was read by exactly one call.
if sorted(consumed) != list(range(next(stdin.numbers))):
    problem("standard input", len(consumed))

print(json.dumps({"calls": sum(calls), "problems": problems[:20]}))
'''


def test_threads_calling_everything_at_once(fresh_python):
    proc = fresh_python(STRESS, check=False)
    assert proc.returncode == 0, proc.stderr
    report = json.loads(proc.stdout)
    models.TALLY["thread calls"] += report["calls"]
    assert report["problems"] == []
