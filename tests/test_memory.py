"""Allocation failures: wherever one allocation fails, a call either gives its ordinary
result or raises MemoryError, and a start-up that fails can start again. Nothing crashes.

The allocator hooks of _testcapi fail exactly one allocation, the n-th from the moment
they are set; every n up to a bound is tried."""
import pytest

pytest.importorskip("_testcapi")

CALLS = '''
import _testcapi, io, sys
from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split
from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex
from zorvane.list.write import write

class Unhashable:
    def __init__(self, value):
        self.value = value
    def __eq__(self, other):
        return isinstance(other, Unhashable) and other.value == self.value
    __hash__ = None

CASES = {
    "elemcount": lambda: elemcount([str(i % 7) * 3 for i in range(40)]),
    "elemcount-unhashable": lambda: elemcount([Unhashable(1), Unhashable(1)]),
    "keyword-built-at-run-time": lambda: elemcount(**{"".join(["l", "s"]): (1, 2, 1)}),
    "binding-error": lambda: elemcount(1, 2),
    "call-slot": lambda: type(ambrel).__call__(ambrel, [1, 2], func=abs),
    "ambrel": lambda: ambrel(list(range(30)), pow, 2, mod=1000),
    "ambrel-not-callable": lambda: ambrel([1], 5),
    "multi_str_parvex": lambda: multi_str_parvex(",", "a,b,c" * 5, "x,y"),
    "multi_str_parvex-no-split": lambda: multi_str_parvex(",", "a", 5),
    "str_parvex": lambda: str_parvex(None, " a b  c " * 10),
    "write": lambda: write(list(range(20)), ", "),
    "read": lambda: read(3, "> ", int),
    "read_split": lambda: read_split(func=int),
    "defaults": lambda: (read.__defaults__, read_split.__kwdefaults__),
}

def outcome(call):
    # The harness itself may be what runs out of memory: that, too, counts as MemoryError.
    try:
        try:
            sys.stdin = io.StringIO("1\\n2\\n3\\n4 5 6\\n")
            return ("result", call())
        except MemoryError:
            raise
        except SystemError as error:
            # From 3.11 on, when the frame object of a Python caller cannot be made, the
            # interpreter loses the MemoryError itself and reports this instead.
            if str(error) != "error return without exception set":
                raise
            return "MemoryError"
        except Exception as error:
            # Only the type: under memory pressure the interpreter may lose a message text.
            return ("error", type(error))
    except MemoryError:
        return "MemoryError"

sys.stdout = io.StringIO()
odd = []
for name, call in CASES.items():
    expected = outcome(call)
    for n in range(300):
        _testcapi.set_nomemory(n, n + 1)
        try:
            got = outcome(call)
        finally:
            _testcapi.remove_mem_hooks()
        if got not in (expected, "MemoryError"):
            odd.append((name, n, got, expected))
sys.stdout = sys.__stdout__
print(odd)
'''


def test_calls_survive_any_single_failed_allocation(fresh_python):
    assert fresh_python(CALLS).stdout.strip() == "[]"


START_UP = """
import _testcapi, importlib
_testcapi.set_nomemory({n}, {n} + 1)
try:
    importlib.import_module("{name}")
except BaseException:
    pass  # MemoryError, or the import machinery's own failure before the module starts
finally:
    _testcapi.remove_mem_hooks()
module = importlib.import_module("{name}")
print(sorted(k for k in vars(module) if not k.startswith("__")))
"""


@pytest.mark.parametrize(
    "name, names",
    [
        ("zorvane.list.read", "['read', 'read_split']"),
        ("zorvane.list.strutils.parvex", "['multi_str_parvex', 'str_parvex']"),
        ("zorvane.list.write", "['write']"),
    ],
)
def test_failed_start_up_starts_again(fresh_python, name, names):
    for n in range(0, 240, 6):
        assert fresh_python(START_UP.format(name=name, n=n)).stdout.strip() == names, n
