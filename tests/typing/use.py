"""Calls that mypy --strict and pyright (strict) must accept, with the types they must infer.

The file also runs (tests/test_typing.py runs it with standard input prepared), so every
call here is one that works, and the values asserted are the ones the calls return."""
import collections
import io
import sys
from typing import Sequence

from typing_extensions import assert_type

import zorvane.list
from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split
from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex
from zorvane.list.write import write

assert_type(zorvane.list.__version__, str)

sys.stdin = io.StringIO("a\nb\n1\n2\n3\n4\n> x\n1 2  3\n4 5\n  6   7 \n8,9\nlast\n")
assert assert_type(read(2), list[str]) == ["a", "b"]
assert assert_type(read(1, func=int), list[int]) == [1]
assert assert_type(read(n=1, s="", func=float), list[float]) == [2.0]
assert assert_type(read(True, None, int), list[int]) == [3]
assert assert_type(read(1, 0, lambda line: line.split()), list[list[str]]) == [["4"]]
assert assert_type(read(1, s="> "), list[str]) == ["> x"]
assert assert_type(read_split(), list[str]) == ["1", "2", "", "3"]
assert assert_type(read_split(func=int), list[int]) == [4, 5]
assert assert_type(read_split("", None), list[str]) == ["6", "7"]
assert assert_type(read_split("", ",", int), list[int]) == [8, 9]
assert assert_type(read_split(s=None, spl=None, func=len), list[int]) == [4]
sys.stdin = sys.__stdin__

assert_type(write([1, 2, 3]), None)
write(("a", "b"), ", ", ".\n")
write("abc", sep=None, end=None)
write(range(3), end="")
write({0: "x", 1: "y"})
write(collections.deque([1.5]))

assert assert_type(elemcount([3, 1, 3]), dict[int, int]) == {3: 2, 1: 1}
mixed_counts: dict[int | str, int] = elemcount((1, "a", 1))
assert mixed_counts == {1: 2, "a": 1}
assert assert_type(elemcount("abca"), dict[str, int]) == {"a": 2, "b": 1, "c": 1}
assert assert_type(elemcount(b"aba"), dict[int, int]) == {97: 2, 98: 1}
assert assert_type(elemcount(range(2)), dict[int, int]) == {0: 1, 1: 1}
assert assert_type(elemcount(collections.deque("xy")), dict[str, int]) == {"x": 1, "y": 1}
assert assert_type(elemcount(ls=[None]), dict[None, int]) == {None: 1}


def counts(seq: Sequence[float]) -> dict[float, int]:
    return elemcount(seq)


assert counts([0.5, 0.5]) == {0.5: 2}

assert assert_type(ambrel(["10", "11"], int, base=2), list[int]) == [2, 3]
assert assert_type(ambrel([1, 2, 3], pow, 2), list[int]) == [1, 4, 9]
assert assert_type(ambrel("ab", str.upper), list[str]) == ["A", "B"]
assert assert_type(ambrel(ls=["a,b"], func=str.split, sep=","), list[list[str]]) == [["a", "b"]]
assert assert_type(ambrel(iter([7]), divmod, 2), list[tuple[int, int]]) == [(3, 1)]


def scaled(x: int, *, by: float = 1.0) -> float:
    return x * by


assert assert_type(ambrel(range(2), scaled, by=2.0), list[float]) == [0.0, 2.0]
assert assert_type(ambrel([], scaled), list[float]) == []

assert assert_type(str_parvex(",", "a,,b"), list[str]) == ["a", "", "b"]
assert assert_type(str_parvex(None, " a b "), list[str]) == ["a", "b"]
assert assert_type(str_parvex(b" ", b"a b"), list[bytes]) == [b"a", b"b"]
assert assert_type(str_parvex(sep=None, s=b"a"), list[bytes]) == [b"a"]
assert assert_type(str_parvex(b"-", bytearray(b"a-b")), list[bytearray]) == [b"a", b"b"]
assert assert_type(multi_str_parvex(",", "a,b", "", "c,"), list[str]) == ["a", "b", "", "c", ""]
assert assert_type(multi_str_parvex(None, "a b", "  c  "), list[str]) == ["a", "b", "c"]
assert assert_type(multi_str_parvex(b",", b"a,b"), list[bytes]) == [b"a", b"b"]
mixed_pieces: list[str | bytes] = multi_str_parvex(None, "a", b"b")
assert mixed_pieces == ["a", b"b"]
assert assert_type(multi_str_parvex(sep=","), list[str]) == []
