"""Shared helpers for reading traceback entries that the native modules add."""
import functools
import traceback


def module_entries(exc):
    """(name, filename, line) of every entry a zorvane module added, outermost first."""
    return [
        (frame.name, frame.filename, frame.lineno)
        for frame in traceback.extract_tb(exc.__traceback__)
        if frame.filename.startswith("src\\\\")
    ]


def traceback_path(*components):
    """A module's source path as its traceback entries carry it: doubled backslashes."""
    return "\\\\".join(("src", "zorvane", "list") + components) + ".py"


def code_path(*components):
    """The same path as code objects carry it: single backslashes."""
    return "\\".join(("src", "zorvane", "list") + components) + ".py"


def _api(name, restype, argtypes):
    import ctypes

    function = getattr(ctypes.pythonapi, name)
    function.restype, function.argtypes = restype, argtypes
    return function


def call_slot(function, args, kwargs):
    """Calls the type's own call slot with this very tuple and dict, whatever its keys.

    A Python-level call refuses non-str keywords before any callee sees them; through the
    slot wrapper the dict reaches the call slot unchanged."""
    import ctypes

    call = _api("PyObject_Call", ctypes.py_object, [ctypes.py_object] * 3)
    return call(type(function).__call__, (function, *args), kwargs)


def vectorcall(function, args, kwnames=(), kwvalues=None):
    """Calls `function` through its vectorcall entry with keyword names of any type.

    PyObject_VectorcallMethod on an instance attribute hands the argument array and the
    keyword-name tuple to the function unchanged."""
    import ctypes
    import types

    call = _api("PyObject_VectorcallMethod", ctypes.py_object,
                [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object])
    if kwvalues is None:
        kwvalues = ["value"] * len(kwnames)
    items = (types.SimpleNamespace(f=function), *args, *kwvalues)
    array = (ctypes.py_object * len(items))(*items)
    return call("f", ctypes.cast(array, ctypes.c_void_p), 1 + len(args), tuple(kwnames) or None)


def unready_str(code_points):
    """A str as the legacy Unicode interface makes it (CPython before 3.12): its text waits in
    its wide-character buffer until something makes it ready. Any code point may go in, also
    one above U+10FFFF, which makes readying it fail with ValueError."""
    import ctypes
    import warnings

    if isinstance(code_points, str):
        code_points = [ord(c) for c in code_points]
    new = _api("PyUnicode_FromUnicode", ctypes.py_object, [ctypes.c_void_p, ctypes.c_ssize_t])
    buffer = _api("PyUnicode_AsUnicode", ctypes.c_void_p, [ctypes.py_object])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        text = new(None, len(code_points))
    units = (ctypes.c_uint32 * len(code_points))(*code_points)  # wchar_t on Linux
    ctypes.memmove(buffer(text), units, ctypes.sizeof(units))
    return text


# For a fresh interpreter that deletes builtins before it imports a module: from 3.15 on the
# import system itself calls some of them (range), so its own modules keep them as globals.
REMOVE_BUILTINS = """
import builtins as _builtins, _frozen_importlib, _frozen_importlib_external

def remove_builtins(*names):
    saved = {name: getattr(_builtins, name) for name in names}
    for name, value in saved.items():
        for module in (_frozen_importlib, _frozen_importlib_external):
            setattr(module, name, value)
        delattr(_builtins, name)
    return saved

def restore_builtins(saved):
    for name, value in saved.items():
        setattr(_builtins, name, value)
        for module in (_frozen_importlib, _frozen_importlib_external):
            delattr(module, name)
"""


def without_numbers(text):
    """A message with every number replaced by N, for texts that count (kB of stack)."""
    import re

    return re.sub(r"\d+", "N", text)


def calling_too_deep_message():
    """What the interpreter itself says when calls of native callables nest too deep
    ("maximum recursion depth exceeded while calling a Python object"; from 3.14 on, "Stack
    overflow (used N kB) while calling a Python object"), without its numbers."""
    return too_deep_message() + " while calling a Python object"


@functools.lru_cache(maxsize=None)
def too_deep_message():
    """The start of the interpreter's RecursionError text, without its numbers, from its own
    guard tripped by comparing two deeply nested lists. From 3.14 on the guard measures the
    machine stack, so that runs in a thread with a small one."""
    import sys
    import threading

    outcome = []

    def compare():
        a = b = None
        for _ in range(100_000):
            a, b = [a], [b]
        try:
            a == b
        except RecursionError as error:
            outcome.append(str(error))

    if sys.version_info >= (3, 14):
        size = threading.stack_size(512 * 1024)
        try:
            thread = threading.Thread(target=compare)
            thread.start()
            thread.join()
        finally:
            threading.stack_size(size)
    else:
        compare()
    (text,) = outcome
    assert text.endswith(" in comparison"), text
    return without_numbers(text[: -len(" in comparison")])


def unhashable_key_message(key):
    """What the interpreter says when `key` cannot be a dict key."""
    try:
        {}[key] = None
    except TypeError as error:
        return str(error)
    raise AssertionError(f"{key!r} is hashable")


def require_tool(*names):
    """The path of the first of `names` (a command-line tool a test needs) found on PATH or
    beside the interpreter; without one the test is skipped, and in CI (ZORVANE_CI) it fails."""
    import os
    import shutil
    import sys

    import pytest

    for name in names:
        path = shutil.which(name) or shutil.which(name, path=os.path.dirname(sys.executable))
        if path:
            return path
    message = f"{' or '.join(names)} is not installed"
    if os.environ.get("ZORVANE_CI"):
        pytest.fail(message)
    pytest.skip(message)


def require_module(name):
    """The module `name`, imported; without it the test is skipped, and in CI it fails."""
    import importlib
    import os

    import pytest

    try:
        return importlib.import_module(name)
    except ImportError:
        if os.environ.get("ZORVANE_CI"):
            pytest.fail(f"{name} cannot be imported")
        pytest.skip(f"{name} cannot be imported", allow_module_level=True)


@functools.lru_cache(maxsize=None)
def cannot_trace():
    """Why no process here can trace another, or None: a user-mode emulator (qemu-user, which
    runs the arm64 suite on x86_64) implements no ptrace, so py-spy, gdb and their kind cannot
    attach. The probe asks to read from no process at all (pid 0), which changes nothing: a
    kernel answers ESRCH, the emulator ENOSYS."""
    import ctypes
    import errno

    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.restype = ctypes.c_long
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
    ctypes.set_errno(0)
    if libc.ptrace(2, 0, None, None) == -1 and ctypes.get_errno() == errno.ENOSYS:  # PTRACE_PEEKDATA
        return "ptrace is not implemented here (ENOSYS, as under qemu-user's emulation): no debugger can attach"
    return None


def recursion_outcomes(call_text, guard_path, prelude=""):
    """What `call_text` gives ever closer to the recursion limit (recursion_guard.c): each
    change of outcome with the headroom at which it comes, the outcome being the error text
    (without its numbers) and the module's entry lines, or "ok"; "too deep" where not even the
    call itself could start. `prelude` defines what the call names (its imports, classes)."""
    import subprocess
    import sys

    function, _, arguments = call_text.partition("(")
    arguments = arguments[:-1] or "*()"
    code = f"""
import io, re, sys, traceback
sys.path.insert(0, {guard_path!r})
import recursion_guard
{prelude}
# The arguments are made before the headroom is set: only the call itself runs close to it.
function = {function}
arguments = ({arguments},)
def attempt():
    try:
        function(*arguments)
    except RecursionError as error:
        return error  # looked at once the stack has unwound
    return "ok"
def outcome(result):
    if result == "ok":
        return result
    return (re.sub(r"\\d+", "N", str(result)),
            [e.lineno for e in traceback.extract_tb(result.__traceback__) if e.filename.startswith("src")])
if recursion_guard.headroom_unit() == "calls":
    headrooms = range(40, -1, -1)
else:
    headrooms = range(48 * 1024, -1, -16)
outcomes = []
for headroom in headrooms:
    sys.stdin = io.StringIO("a b c\\n")
    try:
        result = outcome(recursion_guard.call_with_headroom(headroom, attempt))
    except RecursionError:
        result = "too deep"
    if not outcomes or result != outcomes[-1][1]:
        outcomes.append((headroom, result))
print(repr(outcomes))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    return eval(out)
