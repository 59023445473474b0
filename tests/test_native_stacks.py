"""Debuggers and profilers see through the native functions: every module carries unwind
tables for all of its code, and `py-spy dump --native` shows a Python callback, the module's
own frames below it and the Python caller below those."""
import os
import re
import subprocess
import sys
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
    import sysconfig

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


@pytest.mark.parametrize("function", CALLBACKS)
def test_py_spy_sees_through_the_native_frames(function):
    py_spy = tool("py-spy")
    if cannot_trace():
        pytest.skip(f"py-spy needs ptrace: {cannot_trace()}")
    code = textwrap.dedent("""
        import sys
        def callback(x):
            sys.stdout.write("ready\\n")
            sys.stdout.flush()
            sys.__stdin__.readline()  # waits while the stack is taken
            return x
        def caller():
        """) + textwrap.indent(CALLBACKS[function], "    ") + "\ncaller()\n"
    with subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as proc:
        try:
            assert proc.stdout.readline() == "ready\n"
            dump = subprocess.run([py_spy, "dump", "--native", "--pid", str(proc.pid)],
                                  capture_output=True, text=True, timeout=60)
        finally:
            proc.communicate("\n", timeout=60)
    if "Unsupported version of Python" in dump.stdout + dump.stderr:
        pytest.skip(f"this py-spy cannot read CPython {sys.version_info[0]}.{sys.version_info[1]}")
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
