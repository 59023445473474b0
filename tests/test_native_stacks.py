"""Debuggers and profilers see through the native functions: every module carries unwind
tables for all of its code, and `py-spy dump --native` shows a Python callback, the module's
own frames below it and the Python caller below those. Every module keeps its symbol table,
so that gdb names the functions of those frames."""
import os
import re
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import registry
from helpers import cannot_trace, require_tool

tool = require_tool


def deliverable(name):
    return registry.BY_NAME[name].deliverable


def text_section(path):
    """(start, size) of the .text section."""
    out = subprocess.run([tool("readelf"), "-W", "-S", path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.replace("[ ", "[").split()
        if len(fields) > 5 and fields[1] == ".text":
            return int(fields[3], 16), int(fields[5], 16)
    raise AssertionError(out)


@pytest.mark.parametrize("name", sorted(registry.BY_NAME))
def test_unwind_tables_cover_the_code(name):
    # Every function has its unwind entry, so the gaps are only the padding between functions.
    out = subprocess.run([tool("readelf"), "-W", "--debug-dump=frames", deliverable(name)],
                         capture_output=True, text=True, check=True).stdout
    ranges = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"FDE cie=\w+ pc=(\w+)\.\.(\w+)", out)]
    start, size = text_section(deliverable(name))
    covered = sum(min(end, start + size) - max(begin, start) for begin, end in ranges if end > start and begin < start + size)
    assert covered >= 0.9 * size, (covered, size)


def interpreter_has_symbols():
    """Whether the interpreter's code (its libpython, or the executable it is linked into)
    keeps its symbol table, by which py-spy finds its evaluation loop's frames."""
    candidates = [os.path.realpath(sys.executable)]
    library = os.path.join(sysconfig.get_config_var("LIBDIR") or "", sysconfig.get_config_var("INSTSONAME") or "")
    if os.path.isfile(library):
        candidates.append(library)
    for path in candidates:
        out = subprocess.run([tool("nm"), path], capture_output=True, text=True).stdout
        if " _PyEval_EvalFrameDefault" in out:
            return True
    return False


# Each call reaches Python code that reports it is there and waits: the stack is then taken.
CALLBACKS = {
    "ambrel": "from zorvane.list.ambrel import ambrel\nambrel([1], callback)",
    "elemcount": "from zorvane.list.count import elemcount\n"
                 "class E:\n    __hash__ = None\n    def __eq__(self, other): return callback(other)\n"
                 "elemcount([E(), E()])",
    "write": "from zorvane.list.write import write\n"
             "class E:\n    def __str__(self): return str(callback(self))\n"
             "write([E()])",
    "read": "import io\nfrom zorvane.list.read import read\nsys.stdin = io.StringIO('x\\n')\nread(1, '', callback)",
    "multi_str_parvex": "from zorvane.list.strutils.parvex import multi_str_parvex\n"
                        "class E:\n    def split(self, sep): return [callback(sep)]\n"
                        "multi_str_parvex(',', E())",
}


def program(function, wait):
    """A program that calls `function` from `caller`, so that it reaches `callback`, which
    does `wait` (indented source lines) and returns its argument."""
    return textwrap.dedent("""
        import sys
        def callback(x):
        """) + textwrap.indent(textwrap.dedent(wait), "    ") + textwrap.dedent("""
            return x
        def caller():
        """) + textwrap.indent(CALLBACKS[function], "    ") + "\ncaller()\n"


@pytest.mark.parametrize("function", CALLBACKS)
def test_py_spy_sees_through_the_native_frames(function):
    if cannot_trace():
        pytest.skip(f"py-spy needs ptrace: {cannot_trace()}")
    py_spy = tool("py-spy")
    code = program(function, """
        sys.stdout.write("ready\\n")
        sys.stdout.flush()
        sys.__stdin__.readline()  # waits while the stack is taken
        """)
    with subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as proc:
        try:
            assert proc.stdout.readline() == "ready\n"
            dump = subprocess.run([py_spy, "dump", "--native", "--pid", str(proc.pid)],
                                  capture_output=True, text=True, timeout=60)
        finally:
            proc.communicate("\n", timeout=60)
    if "Unsupported version of Python" in dump.stdout + dump.stderr:
        pytest.skip(f"this py-spy cannot read CPython {sys.version_info[0]}.{sys.version_info[1]}")
    if sysconfig.get_config_var("Py_GIL_DISABLED") and "Failed to find a python interpreter" in dump.stderr:
        pytest.skip("this py-spy cannot read a free-threaded CPython")
    assert dump.returncode == 0, dump.stdout + dump.stderr
    frames = [line.strip() for line in dump.stdout.splitlines() if line.startswith("    ")]
    ours = [i for i, f in enumerate(frames) if "zorvane/list/" in f or re.search(r"\(\w+\.(h|cpp):\d+\)$", f)]
    assert ours and ours[-1] < len(frames) - 1, dump.stdout  # unwound through them and beyond
    if not interpreter_has_symbols():
        return  # py-spy then cannot place the Python frames among the interpreter's own
    names = [frame.split(" (")[0] for frame in frames]
    assert "callback" in names and "caller" in names, dump.stdout
    # Right above the caller: the module's frames, then Python code again (the callback, or the
    # method that calls it). A stripped module shows as its file, one with symbols (the
    # sanitizer build) by its sources.
    above = frames[:names.index("caller")]
    python = max(i for i, frame in enumerate(above) if "(<string>:" in frame)
    native = above[python + 1:]
    assert native and all("zorvane/list/" in f or re.search(r"\(\w+\.(h|cpp):\d+\)$", f) for f in native), dump.stdout
    # The module keeps its symbol table: py-spy names its functions instead of addresses.
    assert not any(re.match(r"0x[0-9a-f]+ \(", f) for f in native), dump.stdout


# gdb's frame lines: "#13 0x00007f... in zv::function_entry(...) () from /path/count....so",
# or, with debug information (the sanitizer build), "... at frame/function_type.cpp:120".
FRAME = re.compile(r"^#\d+\s+(?:0x[0-9a-f]+ in )?(?P<function>.+?) \(.*?\)(?: \(\))?(?: from (?P<library>\S+)| at (?P<source>\S+))?$")


@pytest.mark.parametrize("function", CALLBACKS)
def test_gdb_names_the_module_frames(function):
    """The callback stops the process under gdb; its backtrace names the module's own
    functions in the frames between the callback and the caller, not `??`."""
    if cannot_trace():
        pytest.skip(f"gdb needs ptrace: {cannot_trace()}")
    gdb = tool("gdb")
    if os.environ.get("ZORVANE_SANITIZER") == "1":
        pytest.skip("gdb would run under the preloaded sanitizer runtime too")
    code = program(function, """
        import os, signal
        os.kill(os.getpid(), signal.SIGTRAP)  # gdb stops here and takes the backtrace
        """)
    proc = subprocess.run([gdb, "-nx", "-batch", "-ex", "run", "-ex", "bt", "--args", sys.executable, "-c", code],
                          capture_output=True, text=True, timeout=120)
    frames = [match for line in proc.stdout.splitlines() if (match := FRAME.match(line.strip()))]
    library = registry.FUNCTIONS[function].deliverable.name
    ours = [frame for frame in frames if (frame["library"] or "").endswith("/" + library)
            or re.search(r"(^|/)(frame|list)/[\w/]+\.(h|cpp):\d+$", frame["source"] or "")]
    assert ours, proc.stdout + proc.stderr
    assert all(frame["function"] != "??" for frame in ours), proc.stdout
    # The frame's way into a module function, by its name: the call entry, or, where the entry
    # hands over to them by a tail call and leaves no frame of its own, the binding or the body.
    assert any(re.search(r"\bfn_vectorcall\b|\bbind_and_call\b|\bzv::body<", frame["function"]) for frame in ours), \
        proc.stdout
