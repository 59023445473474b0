"""A function applied to every element of an iterable."""

from typing import Any, Callable, Concatenate, Iterable, ParamSpec, TypeVar, overload

_T = TypeVar("_T")
_P = ParamSpec("_P")
_R = TypeVar("_R")

__test__: dict[str, object]

# One signature, written twice. From 2.5 on, mypy infers a call's type variables from the
# type its result goes to (an annotated name or parameter) together with the arguments, and
# in that inference matches an overloaded func (int, pow) by its first overload, whatever
# the extra arguments: `bins: list[int] = ambrel(strs, int, base=2)` would be refused with
# 'Unexpected keyword argument "base"'. The second overload, whose result is list[Any],
# gives mypy no type to infer from, so it checks such a call by its arguments alone. The
# price, with mypy only: a result that goes straight into an annotated name, return value
# or parameter of another element type is taken too (the first overload refuses it, the
# second takes it); assigned to an unannotated name first, it is compared. pyright takes
# the first overload and compares it everywhere.
#
# Of overloaded functions, the first overload carries the docstring; editors show it for
# every overload.

@overload
def ambrel(
    ls: Iterable[_T], func: Callable[Concatenate[_T, _P], _R], *args: _P.args, **kwargs: _P.kwargs
) -> list[_R]:
    """Call ``func`` on every element of ``ls``: ``[func(l, *args, **kwargs) for l in ls]``.

    Each element is passed as the first positional argument, followed by ``args`` and
    then ``kwargs``; every call gets its own copy of ``kwargs``, so a callee that changes
    the dict it receives changes no later call. ``ls`` is walked as a ``for`` loop walks
    it: elements that ``func`` appends to a list being walked are visited too.

    Args:
        ls: any iterable; an iterator is consumed.
        func: any callable that takes an element of ``ls`` first and then ``args``
            and ``kwargs``. Nothing checks it before its first call.
        *args: passed after the element in every call.
        **kwargs: passed as keyword arguments in every call. The names ``ls`` and
            ``func`` always bind ``ambrel``'s own parameters.

    Returns:
        A new list of ``func``'s results, in the order of the elements; empty (and
        ``func`` never called) when ``ls`` is empty.

    Raises:
        TypeError: ``ls`` is not iterable, ``func`` is not callable (with a non-empty
            ``ls``), or ``ls`` or ``func`` is missing or given twice.
        Exception: whatever iterating ``ls`` or ``func`` raises passes through
            unchanged, ``StopIteration`` included; no partial list is returned.

    A failure adds the traceback entry ``zorvane.list.ambrel.ambrel`` at line 2, or at
    line 1 when ``ls`` or ``func`` is missing or given twice.
    """
@overload
def ambrel(
    ls: Iterable[_T], func: Callable[Concatenate[_T, _P], _R], *args: _P.args, **kwargs: _P.kwargs
) -> list[Any]: ...
