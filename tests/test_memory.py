"""Allocation failures: wherever allocations fail, a call either gives its ordinary outcome
or raises MemoryError, a start-up that fails can start again, and nothing crashes.

Every allocation index of every path is swept: the n-th allocation failing alone, and
every allocation from the n-th on failing. Call paths are swept cold (in a process that
never ran them, so that first-use code such as the first traceback entry at a location
runs under failure too) and warm (after one ordinary run). Start-up is swept from the
module's own create step on, both for the first module of a process and for one that
adopts the shared function type. The sweep runs in allocsweep.py, in a fresh interpreter
that forks one child per point; this file runs it and judges what it reports. Any point
it names can be replayed alone: `python tests/allocsweep.py replay SWEEP N MODE`.
"""
import collections
import fnmatch
import functools
import json
import os
import re
import subprocess
import sys
import sysconfig

import pytest

from helpers import require_module

require_module("_testcapi")

import allocsweep  # noqa: E402  (needs _testcapi)

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))

# Crashes of the interpreter itself: on which versions, in which sweeps, modes and stages
# of a point, and why, with a reproducer that needs none of our modules. Only points that
# crash there and then are skipped (or, for a defect that shows otherwise where it does not
# crash, fail with the `instead` detail); every other point of those sweeps is judged as usual.
InterpreterCrash = collections.namedtuple("InterpreterCrash", "versions sweeps modes stages reason instead",
                                          defaults=(None,))
INTERPRETER_CRASHES = [
    InterpreterCrash(
        lambda version: version >= (3, 11), "write:defaults-assigned:*", ("from",), ("run",),
        "from 3.11 on, a warning whose caller's frame object cannot be made crashes in "
        "_warnings.c setup_context: `_testcapi.set_nomemory(0, 0); warnings.warn('x')`",
    ),
    InterpreterCrash(
        lambda version: version == (3, 13, 0), "*:first", ("only", "from"), ("start-up", "import after it"),
        "CPython 3.13.0: a dict setdefault whose table resize fails reports success and leaves "
        "a NULL key (after `d = dict.fromkeys('abcde'); _testcapi.set_nomemory(0, 1)`, "
        "`d.setdefault('f')` says 'returned a result with an exception set' and `list(d)` "
        "shows <NULL>); PyType_Ready fills the shared type's dict that way, and crashes in "
        "dictresize on that key when it grows the dict again, or when an import readies it again; "
        "where nothing grows it, the descriptor it was adding is missing from the type",
        re.compile(r".*; then the import gave \['error', 'AttributeError', "
                   r"\"'_native_frame\.native_function' object has no attribute '\w+'\", \[\]\]"),
    ),
    InterpreterCrash(
        lambda version: FREE_THREADED and version[:2] == (3, 13), "*", ("only", "from"), ("run", "ordinary run after it"),
        "free-threaded CPython 3.13: after an allocation that _testcapi.set_nomemory made fail, "
        "mimalloc's heap is broken, and a later allocation crashes, in the same call or after it: "
        "`f = lambda: list(map(abs, [1])); f(); "
        "_testcapi.set_nomemory(0, 1)`, `f()` (MemoryError), `_testcapi.remove_mem_hooks()`, then "
        "`eval('lambda: 1')` a thousand times crashes in _mi_page_malloc",
    ),
    # str.split makes its list with PyList_New, room for a few pieces. A list taken from the
    # free list keeps the array pointer and size of its former life, and the free-threaded branch of
    # PyList_New drops the list while that pointer is still there when the new array cannot
    # be had: list_dealloc releases the old items again and frees the old array a second
    # time. mimalloc's free list is then broken, and the next allocation from that page
    # crashes -- often the very next one inside the same call. Seen in the sweep: the
    # failing allocation is in asciilib_split_char (split.h) under PyUnicode_Split, called
    # by read_split; the crash is in mi_block_nextx (mimalloc internal.h), under
    # list_allocate_array, PyList_Append, read_split. In the reproducer below, stopped in
    # PyList_New's failure branch (listobject.c), the list has ob_size 3 and an ob_item whose
    # array header holds a free-list link, not a capacity: the array of the list deleted
    # before. The GIL build sets ob_item from PyMem_Calloc before it checks, and is not
    # affected.
    InterpreterCrash(
        lambda version: FREE_THREADED and version[:2] == (3, 13), "read:split*", ("only", "from"), ("run",),
        "free-threaded CPython 3.13: PyList_New frees a recycled list's stale array when the "
        "new array cannot be allocated (a double free): `x = [1, 2, 3]; del x; "
        "_testcapi.set_nomemory(0, 1)`, `'1,2'.split(',')` (MemoryError), "
        "`_testcapi.remove_mem_hooks()`, then `eval('lambda: 1')` a thousand times crashes in "
        "compiler_exit_scope (PyCapsule_GetPointer on a reused block), with or without the GIL",
    ),
]

SWEPT = {"points": 0, "sweeps": 0, "lost": 0, "hangs": [], "skipped": collections.defaultdict(list)}


@functools.lru_cache(maxsize=None)
def sweep_reports(*arguments):
    """The reports of one run of allocsweep.py, by sweep title."""
    script = os.path.join(os.path.dirname(__file__), "allocsweep.py")
    proc = subprocess.run(
        [sys.executable, script, *arguments],
        capture_output=True, text=True, timeout=1200,
        env={**os.environ, "PYTHONHASHSEED": "0", "PYTHONWARNINGS": ""},
    )
    assert proc.returncode == 0, f"allocsweep.py {' '.join(arguments)} failed:\n{proc.stderr}"
    reports = [json.loads(line) for line in proc.stdout.splitlines()]
    return {report["sweep"]: report for report in reports}


def interpreter_crash(title, fault):
    """The reason why `fault` is the interpreter's own crash, or None."""
    for crash in INTERPRETER_CRASHES:
        crashed = fault["verdict"] == "crash" and fault["stage"] in crash.stages
        shown_instead = fault["verdict"] == "fault" and crash.instead and crash.instead.fullmatch(fault["detail"])
        if ((crashed or shown_instead) and crash.versions(sys.version_info[:3])
                and fnmatch.fnmatch(title, crash.sweeps) and fault["mode"] in crash.modes):
            return crash.reason
    return None


def check(report):
    title = report["sweep"]
    assert not report["problems"], report["problems"]
    assert report["points"] > 0, f"{title}: nothing swept"
    SWEPT["sweeps"] += 1
    SWEPT["points"] += report["points"]
    SWEPT["lost"] += len(report["lost"]) + report["verdicts"].get("untold", 0)
    SWEPT["hangs"] += [f"{title} {hang['mode']} n={hang['n']} ({hang['stage']})" for hang in report["hangs"]]
    faults = []
    for fault in report["faults"]:
        reason = interpreter_crash(title, fault)
        if reason:
            SWEPT["skipped"][reason].append(f"{title} {fault['mode']} n={fault['n']}")
        else:
            faults.append(fault)
    assert not faults, f"{title}: {len(faults)} of {report['points']} points failed, the first:\n" + "\n".join(
        f"  {fault['mode']} n={fault['n']}: {fault['verdict']}"
        + (f" in the {fault['stage']}" if fault["stage"] else "") + f": {fault['detail']}"
        for fault in faults[:5])


@pytest.mark.parametrize("temperature", ["cold", "warm"])
@pytest.mark.parametrize("module, case", allocsweep.call_cases(),
                         ids=[f"{module}:{case}" for module, case in allocsweep.call_cases()])
def test_call_survives_failed_allocations(module, case, temperature):
    check(sweep_reports("calls", module)[f"{module}:{case}:{temperature}"])


@pytest.mark.parametrize("situation", ["first", "adopter"])
@pytest.mark.parametrize("module", list(allocsweep.MODULES))
def test_failed_start_up_starts_again(module, situation):
    check(sweep_reports("startup", module, situation)[f"{module}:{situation}"])


def test_sweep_finds_a_wrong_result_and_a_crash():
    reports = sweep_reports("calls", "misbehaving")
    for temperature in ("cold", "warm"):
        swallowed = reports[f"misbehaving:swallows-memory-error:{temperature}"]["faults"]
        assert any(fault["verdict"] == "fault" and "{}" in fault["detail"] for fault in swallowed), swallowed
        aborted = reports[f"misbehaving:aborts-on-memory-error:{temperature}"]["faults"]
        assert aborted and all(fault["verdict"] == "crash" and fault["detail"] == "SIGABRT"
                               and fault["stage"] == "run" for fault in aborted), aborted


class SweepSummary:
    """Adds the number of points swept, every hang and every skipped point to the summary."""

    @staticmethod
    def pytest_terminal_summary(terminalreporter):
        if not SWEPT["sweeps"]:
            return
        write = terminalreporter.write_line
        sample = f" (single failures at every {allocsweep.SAMPLE}th index)" if allocsweep.SAMPLE > 1 else ""
        write(f"allocation sweep: {SWEPT['points']} points in {SWEPT['sweeps']} sweeps{sample}, "
              f"{SWEPT['lost']} MemoryErrors lost by the interpreter, {len(SWEPT['hangs'])} hangs")
        for hang in SWEPT["hangs"]:
            write(f"  hang, tolerated: {hang}")
        for reason, points in SWEPT["skipped"].items():
            write(f"  skipped {len(points)} points where the interpreter crashes: {reason}")
            write(f"    {', '.join(points)}")


@pytest.fixture(scope="module", autouse=True)
def sweep_summary(request):
    manager = request.config.pluginmanager
    if not manager.has_plugin("allocation-sweep-summary"):
        manager.register(SweepSummary(), "allocation-sweep-summary")
