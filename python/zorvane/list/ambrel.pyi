from typing import Any, Callable, Iterable, TypeVar

_T = TypeVar("_T")
_R = TypeVar("_R")

def ambrel(ls: Iterable[_T], func: Callable[..., _R], *args: Any, **kwargs: Any) -> list[_R]: ...
