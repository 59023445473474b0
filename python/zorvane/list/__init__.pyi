"""zorvane.list: list utilities as native extension modules.

Modules: zorvane.list.read (read, read_split), zorvane.list.write (write),
zorvane.list.count (elemcount), zorvane.list.ambrel (ambrel) and
zorvane.list.strutils.parvex (str_parvex, multi_str_parvex).
"""

__version__: str
"""The version of the installed distribution, as its metadata gives it."""
