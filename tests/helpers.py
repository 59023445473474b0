"""Shared helpers for reading traceback entries that the native modules add."""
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
