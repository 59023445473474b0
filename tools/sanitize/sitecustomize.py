"""Loaded into every interpreter of a sanitizer test run (the run puts this directory and
the one with the _gc_lists helper on PYTHONPATH); nothing else imports it.

The collector links every object it tracks into doubly linked lists, and some objects on
those lists stay reachable from static memory until the process ends (the dicts of static
types, the state of our modules). LeakSanitizer follows those links, so a list or dict
whose reference count was left too high would never show up as a leak. After the
interpreter's last collection, this takes every tracked object off the lists: what is
still referenced stays reachable through its real references, and an object kept alive
only by a leaked reference becomes unreachable, to be reported with its allocation stack.

The moment comes from the `sys` module's dict: finalization wipes every module dict but
keeps the entries named `__builtins__`, and clears the dict of `sys` itself only after
its last collection. An object stored there is released then, and its `__del__` runs.
By that time the module dicts and builtins are gone, so what it uses is bound in advance."""
import gc
import sys

# The run refuses other versions; the collector's header layout is that of 3.10 and 3.11.
if sys.version_info[:2] <= (3, 11):
    import _gc_lists

    class AfterLastCollection:
        def __del__(self, take_off=_gc_lists.take_off, get_objects=gc.get_objects):
            take_off(get_objects())

    sys.__dict__["__builtins__"] = AfterLastCollection()
    del AfterLastCollection
