"""The elements of a sized, indexable collection written to standard output."""

from typing import Iterable, Mapping, Protocol, overload

__test__: dict[str, object]

class _SizedIndexable(Protocol):
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> object: ...

class _IntKeyed(Protocol):
    """A mapping keyed by int (a dict literal's second way to fit, see below)."""

    def keys(self) -> Iterable[int]: ...
    def __getitem__(self, index: int, /) -> object: ...

# `ls` is anything with len() and int subscription, written so that mypy still refuses a
# dict literal keyed by anything but int: from 2.5 on, mypy types a literal by what the
# parameter asks for together with its items, and `{"a": 1}` would become a
# dict[object, int], which an int subscribes. A union of two ways to fit, which ask
# different things of a dict's key type (to take an int, to be an int), leaves mypy nothing
# to take from the parameter, so the literal keeps its own type, dict[str, int], and is
# refused (at run time ls[0] raises KeyError). The first overload gives the empty literal `{}` its int keys. The union admits
# one kind of object more than the first protocol alone: a mapping of int keys without len().
#
# Of overloaded functions, the first overload carries the docstring; editors show it for
# every overload.

@overload
def write(ls: Mapping[int, object], sep: str | None = " ", end: str | None = "\n") -> None:
    """Print ``ls[0]``, ``ls[1]``, ... with ``sep`` between them and ``end`` after the last.

    Each element is printed on its own by the builtin ``print``, with ``sep`` as the
    ending of every element but the last and ``end`` as the ending of the last, so the
    output is each element's ``str()`` form. An empty ``ls`` prints nothing at all, not
    even ``end``. ``write`` calls the ``print`` that ``builtins`` held when the module was
    imported; what it writes to is the ``sys.stdout`` of the moment.

    ``len(ls)`` fixes how many elements are printed; ``ls`` is subscripted with the
    integers 0 to ``len(ls) - 1``, so a dict keyed by those integers serves as well as a
    list, a tuple, a string or a range.

    Args:
        ls: the collection: anything with ``len()`` and subscription by ``int``.
        sep: written after every element but the last. Default " ". ``None`` stands
            for a line feed, as it does for ``print``.
        end: written after the last element. Default "\\n"; ``None`` also means a
            line feed.

    Returns:
        None.

    Raises:
        TypeError: ``ls`` has no length or cannot be subscripted, ``sep`` or ``end`` is
            neither a string nor ``None`` (raised by ``print`` before it writes that
            element), or the call's arguments do not fit the signature.
        IndexError, KeyError: raised by the subscription of ``ls``.
        Exception: whatever ``len``, subscription, ``str()`` of an element or the
            output stream raises passes through unchanged. Output written before a
            failure stays written.

    A failure adds the traceback entry ``zorvane.list.write.write`` at the line of the
    failing step: 2 and 4 for ``len(ls)``, 3 for an element but the last, 5 for the last
    element, 1 when the arguments do not fit.
    """
@overload
def write(ls: _SizedIndexable | _IntKeyed, sep: str | None = " ", end: str | None = "\n") -> None: ...
