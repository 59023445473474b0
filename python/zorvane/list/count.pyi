from typing import Any, Iterable, TypeVar

_T = TypeVar("_T")

def elemcount(ls: Iterable[_T]) -> dict[_T, Any]: ...
