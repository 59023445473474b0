"""zorvane.list: list utilities as native extension modules.

Modules: zorvane.list.read (read, read_split), zorvane.list.write (write),
zorvane.list.count (elemcount), zorvane.list.ambrel (ambrel) and
zorvane.list.strutils.parvex (str_parvex, multi_str_parvex).
"""


def __getattr__(name):
    # The version is the installed distribution's, read on first use: importing
    # importlib.metadata costs more than importing every module of the package.
    if name == "__version__":
        from importlib.metadata import version

        globals()["__version__"] = value = version("zorvane.list")
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
