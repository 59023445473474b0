"""Lists of values read from standard input, one per line or several from one line."""

from typing import Callable, SupportsIndex, TypeVar, overload

_T = TypeVar("_T")

__test__: dict[str, object]

# Of overloaded functions, the first overload carries the docstring; editors show it for
# every overload.

@overload
def read(n: SupportsIndex, s: object = "") -> list[str]:
    """Read ``n`` lines from standard input; return ``[func(line), ...]``.

    Every line is read with the builtin ``input(s)``, so ``s`` is a prompt written to
    standard output before each line, and the line end is dropped. Line k is read and
    converted before line k + 1 is read: nothing is read ahead, and a failure leaves the
    lines after it unread. ``read`` calls the ``input`` that ``builtins`` held when the
    module was imported; what it reads is the ``sys.stdin`` of the moment.

    Args:
        n: how many lines to read: an ``int`` or anything else ``range()`` accepts.
            Zero or less reads nothing and writes no prompt.
        s: the prompt, handed to ``input`` unchanged (``None`` is written as "None").
            Default "": no prompt.
        func: called on every line; its results are the elements of the list.
            By default the line itself is kept.

    Returns:
        A new list with one element per line, in input order.

    Raises:
        TypeError: ``n`` is not an integer (raised by ``range`` before anything is
            read), ``func`` is not callable (raised after the first line is read),
            or the call's arguments do not fit the signature.
        EOFError: standard input ended before ``n`` lines were read; the lines read
            until then are lost.
        Exception: whatever ``func`` or ``input`` raises passes through unchanged.

    A failure adds the traceback entry ``zorvane.list.read.read`` at line 2, or at
    line 1 when the arguments do not fit.
    """
@overload
def read(n: SupportsIndex, s: object, func: Callable[[str], _T]) -> list[_T]: ...
@overload
def read(n: SupportsIndex, s: object = "", *, func: Callable[[str], _T]) -> list[_T]: ...

@overload
def read_split(s: object = "", spl: str | None = " ") -> list[str]:
    """Read one line from standard input; return ``[func(p) for p in line.split(spl)]``.

    The line is read with the builtin ``input(s)`` (``s`` is the prompt, the line end is
    dropped) and split with ``str.split(spl)`` before any piece is converted. Exactly one
    line is read per call, however many are waiting.

    Args:
        s: the prompt, handed to ``input`` unchanged. Default "": no prompt.
        spl: the separator. The default " " cuts at every single space, so two spaces
            in a row or a space at either end give empty pieces, and an empty line
            gives one empty piece. ``None`` splits at runs of white space and never
            gives an empty piece.
        func: called on every piece; its results are the elements of the list.
            By default the piece itself is kept.

    Returns:
        A new list with one element per piece, in line order.

    Raises:
        EOFError: standard input has ended.
        ValueError: ``spl`` is the empty string (raised by ``split`` after the line
            was read).
        TypeError: ``spl`` is neither a string nor ``None``, ``func`` is not callable
            (only when there is a piece to convert), or the call's arguments do not
            fit the signature.
        Exception: whatever ``func`` or ``input`` raises passes through unchanged.

    A failure adds the traceback entry ``zorvane.list.read.read_split`` at line 4, or
    at line 3 when the arguments do not fit.
    """
@overload
def read_split(s: object, spl: str | None, func: Callable[[str], _T]) -> list[_T]: ...
@overload
def read_split(s: object = "", spl: str | None = " ", *, func: Callable[[str], _T]) -> list[_T]: ...
