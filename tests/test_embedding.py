"""An application that embeds the interpreter, finalises it and starts it again in one process
(tests/relive.c, built against this interpreter's `python3.X-config --embed`)."""
import os
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import zorvane
from helpers import require_tool

# One life of the application: the five modules imported (in the order of `life`), every
# function called, and what start-up makes checked to be this life's own: builtins resolved
# again (a stand-in for `input` set only for the import of read), the sys dict of this life
# (write prints to this life's sys.stdout), one function type of this life, code objects of
# this life behind the traceback entries.
LIFE = """
import builtins, importlib, io, sys, traceback

names = ["zorvane.list.write", "zorvane.list.ambrel", "zorvane.list.count", "zorvane.list.read",
         "zorvane.list.strutils.parvex"]
if life % 2 == 0:
    names.reverse()
interpreter_input = builtins.input
builtins.input = lambda prompt="": "line %d" % life
modules = {name.rsplit(".", 1)[-1]: importlib.import_module(name) for name in names}
builtins.input = interpreter_input

for name, module in modules.items():
    assert sys.modules[module.__name__] is module, module
    assert module.__builtins__ is builtins and module.__test__ == {}, module
assert modules["count"].elemcount(["a", 1, "a", (2,)]) == {"a": 2, 1: 1, (2,): 1}
distinct = [str(i) for i in range(3000)]
counts = modules["count"].elemcount(distinct + ["7"])
assert counts == {**dict.fromkeys(distinct, 1), "7": 2}
assert counts[distinct[-1]] is int("1"), "a count of 1 is not this life's small int"
assert modules["ambrel"].ambrel([1, 2, 3], pow, 2) == [1, 4, 9]
assert modules["parvex"].str_parvex(",", "a,,b") == ["a", "", "b"]
assert modules["parvex"].multi_str_parvex(" ", "x y", "z") == ["x", "y", "z"]
assert modules["read"].read(2) == ["line %d" % life] * 2
assert modules["read"].read_split(func=str.upper) == ["LINE", str(life)]
sys.stdout = io.StringIO()
modules["write"].write([life, "b"], sep=",")
written, sys.stdout = sys.stdout.getvalue(), sys.__stdout__
assert written == "%d,b\\n" % life, written

import _native_frame
functions = [getattr(module, name) for module in modules.values() for name in dir(module)
             if not name.startswith("_")]
assert len(functions) == 7, functions
assert {type(function) for function in functions} == {_native_frame.native_function}
for attempt in range(2):
    try:
        modules["ambrel"].ambrel(None, len)
    except TypeError as error:
        entry = traceback.extract_tb(error.__traceback__)[-1]
        assert (entry.name, entry.lineno) == ("zorvane.list.ambrel.ambrel", 2), entry
    else:
        raise AssertionError("no TypeError")
"""

# Then, in every life, a sub-interpreter is still refused (by the interpreter itself from 3.12 on).
SUBINTERPRETER = """
try:
    import zorvane.list.count
except ImportError as error:
    message = str(error)
    assert message == ("Interpreter change detected - this module can only be loaded into one interpreter "
                       "per process.") or "subinterpreter" in message, message
else:
    raise AssertionError("a sub-interpreter imported zorvane.list.count")
"""


@pytest.fixture(scope="module")
def relive(tmp_path_factory):
    """tests/relive.c built against this interpreter's library."""
    config_name = "python%d.%d%s-config" % (*sys.version_info[:2], sys.abiflags)
    config = os.path.join(sysconfig.get_config_var("BINDIR"), config_name)
    if not os.access(config, os.X_OK):
        config = require_tool(config_name)
    compiler = require_tool("cc", "gcc")

    def ask(*options):
        return subprocess.run([config, *options], check=True, capture_output=True, text=True).stdout.split()

    target = tmp_path_factory.mktemp("relive") / "relive"
    source = os.path.join(os.path.dirname(__file__), "relive.c")
    # Against a static library, the program exports the interpreter's symbols for the
    # extension modules only with the flags the interpreter's own executable was linked with.
    exported = []
    if not sysconfig.get_config_var("Py_ENABLE_SHARED"):
        exported = (sysconfig.get_config_var("LINKFORSHARED") or "").split()
    subprocess.run([compiler, *ask("--cflags"), source, "-o", target, *ask("--embed", "--ldflags"), *exported],
                   check=True)
    return str(target)


def test_every_life_of_an_embedded_interpreter_gets_working_modules(relive):
    site = os.path.dirname(os.path.dirname(zorvane.__file__))
    env = {**os.environ, "PYTHONPATH": site, "PYTHONWARNINGS": ""}
    if os.environ.get("ZORVANE_SANITIZER") == "1":
        # What an ended life made stays allocated, unreleased, by design: the leak check would
        # report all of it. Any use of what that life freed is still reported.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    proc = subprocess.run(
        [relive, "3", textwrap.dedent(LIFE), textwrap.dedent(SUBINTERPRETER)],
        capture_output=True, text=True, timeout=120, env=env,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.splitlines() == ["life 1: done", "life 2: done", "life 3: done"], proc.stdout + proc.stderr
