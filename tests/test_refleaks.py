"""Reference leaks, judged as CPython's own refleak runs (`python -m test -R`) judge them: under
a debug build of the interpreter, which counts every reference it holds, each call path of the
allocation sweep (allocsweep.CALLS: the main paths, the binding errors and the failures of
every function) is run a few times to warm up, then again and again; a path leaks when every
one of those runs leaves more references (or memory blocks) behind than before it."""
import gc
import io
import sys

import pytest

from helpers import require_module

if not hasattr(sys, "gettotalrefcount"):
    pytest.skip("only a debug build of the interpreter counts its references (make test-debug)",
                allow_module_level=True)

allocsweep = require_module("allocsweep")

WARMUPS = 3
RUNS = 5
CALLS_PER_RUN = 20


@pytest.fixture(scope="module")
def namespace():
    """What the call paths' expressions see: the modules' functions and the sweep's helpers."""
    import importlib

    for name in allocsweep.MODULES.values():
        allocsweep.NAMESPACE.update(vars(importlib.import_module(name)))
    allocsweep.NAMESPACE.update({k: v for k, v in vars(allocsweep).items() if not k.startswith("_")})
    return allocsweep.NAMESPACE


def counts():
    """References and memory blocks the interpreter holds, interned strings aside (as the
    interpreter's own refleak runs count them)."""
    interned = sys.getunicodeinternedsize() if hasattr(sys, "getunicodeinternedsize") else 0
    return sys.gettotalrefcount() - interned, sys.getallocatedblocks()


def deltas(sweep):
    """What each measured run of CALLS_PER_RUN calls left behind, as (references, blocks).
    The numbers are pooled, so that keeping them adds no objects between two counts."""
    pool = {}
    pooled = lambda number: pool.setdefault(number, number)  # noqa: E731
    saved = sys.stdin, sys.stdout
    call = sweep.prepare()
    found = [None] * RUNS
    calls = range(CALLS_PER_RUN)
    try:
        gc.collect()
        before = tuple(map(pooled, counts()))
        for run in range(WARMUPS + RUNS):
            for _ in calls:
                allocsweep.Console(sweep.stdin)
                try:
                    call()
                except Exception:
                    pass
            gc.collect()
            after = tuple(map(pooled, counts()))
            if run >= WARMUPS:
                found[run - WARMUPS] = (pooled(after[0] - before[0]), pooled(after[1] - before[1]))
            before = after
    finally:
        sys.stdin, sys.stdout = saved
    return found


@pytest.fixture
def functions_kept_as_they_were(namespace):
    """Puts back what a call path changes on the modules' functions (defaults, attributes)."""
    import warnings

    functions = {f for f in namespace.values() if type(f).__name__ == "native_function"}
    saved = {f: (f.__defaults__, f.__kwdefaults__, dict(f.__dict__)) for f in functions}
    yield
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for f, (defaults, kwdefaults, attributes) in saved.items():
            f.__defaults__, f.__kwdefaults__ = defaults, kwdefaults
            f.__dict__.clear()
            f.__dict__.update(attributes)


@pytest.mark.parametrize("module, case", allocsweep.call_cases(),
                         ids=[f"{module}:{case}" for module, case in allocsweep.call_cases()])
def test_repeated_calls_leave_no_references_behind(namespace, functions_kept_as_they_were, module, case):
    # A leak of a reference (or block) per call leaves CALLS_PER_RUN behind in every run; what
    # the harness itself keeps does not grow with the calls.
    row = next(row for row in allocsweep.CALLS[module] if row[0] == case)
    found = deltas(allocsweep.CallSweep(module, row, warm=False))
    references = [r for r, _ in found]
    blocks = [b for _, b in found]
    assert not all(r >= CALLS_PER_RUN for r in references), f"references left behind, run by run: {references}"
    assert not all(b >= CALLS_PER_RUN for b in blocks), f"memory blocks left behind, run by run: {blocks}"
