"""Strings split with one separator into one flat list."""

from typing import Iterable, Protocol, TypeVar, overload

_S = TypeVar("_S")
_T = TypeVar("_T")
_S_contra = TypeVar("_S_contra", contravariant=True)
_T_co = TypeVar("_T_co", covariant=True)

# The separators that bytes.split accepts besides None.
_BytesSeparator = bytes | bytearray | memoryview

__test__: dict[str, object]

class _Splittable(Protocol[_S_contra, _T_co]):
    """An object whose ``split(sep)`` returns an iterable of pieces, as ``str`` does."""

    def split(self, sep: _S_contra, /) -> Iterable[_T_co]: ...

# Of overloaded functions, the first overload carries the docstring; editors show it for
# every overload.

@overload
def str_parvex(sep: str | None, s: str) -> list[str]:
    """Split one string: a new list of the pieces of ``s.split(sep)``.

    ``str_parvex(",", "a,,b") == ["a", "", "b"]``. With a string separator every
    occurrence separates two pieces, so adjacent separators and separators at either end
    give empty pieces and the empty string gives one empty piece; with ``None`` runs of
    white space separate the pieces and no piece is empty. The result is always a new
    ``list``, whatever ``s.split`` returns.

    Args:
        sep: the separator, handed to ``s.split`` unchanged: a string or ``None`` for a
            string ``s``, a bytes-like object or ``None`` for ``bytes``.
        s: the string to split; any object whose ``split`` takes one argument and
            returns an iterable serves.

    Returns:
        A new list of the pieces, in order.

    Raises:
        AttributeError: ``s`` has no ``split``.
        TypeError: ``sep`` is of a type that ``split`` refuses (bytes for a ``str``),
            what ``split`` returns is not iterable, or the call's arguments do not fit
            the signature.
        ValueError: ``sep`` is empty.
        Exception: whatever ``split`` raises passes through unchanged.

    A failure adds the traceback entry ``zorvane.list.strutils.parvex.str_parvex`` at
    line 2, or at line 1 when the arguments do not fit.
    """
@overload
def str_parvex(sep: _BytesSeparator | None, s: bytes) -> list[bytes]: ...
@overload
def str_parvex(sep: _S, s: _Splittable[_S, _T]) -> list[_T]: ...

@overload
def multi_str_parvex(sep: str | None, *args: str) -> list[str]:
    """Split several strings with one separator into one flat list.

    ``multi_str_parvex(sep, a, b, ...)`` is ``a.split(sep) + b.split(sep) + ...`` as one
    new list: the pieces of every argument, in argument order. With only a separator the
    result is a new empty list. The pieces follow ``str.split``: with a string separator
    an empty string gives one empty piece; with ``None`` an empty or blank string gives
    none.

    Args:
        sep: the separator, handed to every ``split`` unchanged: a string or ``None``
            for strings, a bytes-like object or ``None`` for ``bytes``. It is the first
            positional parameter and may also be passed by keyword when no string
            follows.
        *args: the strings to split; any object whose ``split`` takes one argument and
            returns an iterable serves. There is no way to pass further arguments
            (such as ``maxsplit``) to ``split``.

    Returns:
        A new list of all the pieces.

    Raises:
        AttributeError: an argument has no ``split``; no partial list is returned.
        TypeError: ``sep`` is of a type that an argument's ``split`` refuses, what
            ``split`` returns is not iterable, ``sep`` is missing or given twice, or a
            keyword other than ``sep`` is passed.
        ValueError: ``sep`` is empty.
        Exception: whatever ``split`` raises passes through unchanged.

    A failure adds the traceback entry
    ``zorvane.list.strutils.parvex.multi_str_parvex`` at line 6, or at line 3 when the
    arguments do not fit.
    """
@overload
def multi_str_parvex(sep: _BytesSeparator | None, *args: bytes) -> list[bytes]: ...
@overload
def multi_str_parvex(sep: _S, *args: _Splittable[_S, _T]) -> list[_T]: ...
