"""How often each distinct element of a collection occurs."""

from typing import Hashable, Iterator, Protocol, TypeVar, overload

_K = TypeVar("_K", bound=Hashable)
_V = TypeVar("_V")
_V_co = TypeVar("_V_co", covariant=True)

__test__: dict[str, object]

class _Countable(Protocol[_K, _V_co]):
    """An iterable of keys with a one-argument ``count``, such as a list or a deque."""

    def __iter__(self) -> Iterator[_K]: ...
    def count(self, value: _K, /) -> _V_co: ...

# Of overloaded functions, the first overload carries the docstring; editors show it for
# every overload.

@overload
def elemcount(ls: str) -> dict[str, int]:
    """Count the distinct elements of ``ls``: ``{v: ls.count(v) for v in distinct(ls)}``.

    The keys are the distinct elements of ``ls`` in the order in which they first occur
    (found by ``==``, not by hashing); each value is what ``ls.count(key)`` returns, so
    for a list or a tuple it is how many elements equal the key, and for a string how
    often that character occurs. ``ls`` is walked once; ``count`` is then looked up and
    called once per distinct element. A list, tuple or string of plain values
    (numbers, strings, ``None``, and tuples of them) is counted in time
    proportional to ``len(ls)``; once elements compare through Python code (a class with
    its own ``__eq__``), those comparisons and ``count`` run as written above, and the
    time grows with ``len(ls)`` times the number of distinct elements.

    Args:
        ls: a collection that can be iterated and has a ``count`` method taking one
            argument: a ``list``, ``tuple``, ``str``, ``bytes``, ``range``,
            ``collections.deque``, any ``Sequence``. Its elements must be hashable,
            because they become keys.

    Returns:
        A new dict from each distinct element to its count; empty when ``ls`` is.

    Raises:
        TypeError: ``ls`` is not iterable, an element is unhashable, or the call's
            arguments do not fit the signature.
        AttributeError: a non-empty ``ls`` has no ``count`` (a set, a dict, a
            generator).
        Exception: whatever iterating ``ls``, comparing its elements or ``count``
            raises passes through unchanged.

    A failure adds the traceback entry ``zorvane.list.count.elemcount`` at the line of
    the failing step: 3 for iterating ``ls``, 4 for comparing elements, 6 for ``count``
    and the keys, 1 when the arguments do not fit.
    """
@overload
def elemcount(ls: list[_K] | tuple[_K, ...]) -> dict[_K, int]: ...
@overload
def elemcount(ls: _Countable[_K, _V]) -> dict[_K, _V]: ...
