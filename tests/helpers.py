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
