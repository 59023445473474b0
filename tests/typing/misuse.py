"""Calls that mypy --strict and pyright (strict) must reject, one per line.

Each marked line is an error for both checkers, and no other line is; run on its own
after the imports, each raises the exception its marker names (tests/test_typing.py
checks all three). Standard input holds lines enough for every call that reads."""
from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split
from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex
from zorvane.list.write import write

read("3")  # rejected: TypeError
read(2.0)  # rejected: TypeError
read()  # rejected: TypeError
read(1, "", int, 4)  # rejected: TypeError
read(1, func=5)  # rejected: TypeError
read(1, func=bytes.upper)  # rejected: TypeError
read(1, s="", funk=int)  # rejected: TypeError
read_split(spl=1)  # rejected: TypeError
read_split(spl=b" ")  # rejected: TypeError
read_split("", " ", int, 4)  # rejected: TypeError
read_split(func=lambda piece, base: int(piece, base))  # rejected: TypeError

write({1, 2})  # rejected: TypeError
write(5)  # rejected: TypeError
write(x for x in "ab")  # rejected: TypeError
write({"a": 1})  # rejected: KeyError
write([1, 2], sep=5)  # rejected: TypeError
write([1, 2], end=b"\n")  # rejected: TypeError
write()  # rejected: TypeError
write([1], " ", "\n", "")  # rejected: TypeError

elemcount({1, 2})  # rejected: AttributeError
elemcount({"a": 1})  # rejected: AttributeError
elemcount(x for x in "ab")  # rejected: AttributeError
elemcount(iter([1]))  # rejected: AttributeError
elemcount([[1], [1]])  # rejected: TypeError
elemcount([{1}])  # rejected: TypeError
elemcount(5)  # rejected: TypeError
elemcount([1], [2])  # rejected: TypeError
elemcount(ls=[1], key=2)  # rejected: TypeError

ambrel(["a"], int, base="x")  # rejected: TypeError
ambrel([1, 2], str.upper)  # rejected: TypeError
ambrel([1], lambda x: x, 2)  # rejected: TypeError
ambrel(["a"], str.split, maxsplit="1")  # rejected: TypeError
ambrel(["a"], str.split, nothing=1)  # rejected: TypeError
ambrel(5, str)  # rejected: TypeError
ambrel([1], 5)  # rejected: TypeError
ambrel([1])  # rejected: TypeError
ambrel([1], str, ls=[2])  # rejected: TypeError

str_parvex(b",", "a,b")  # rejected: TypeError
str_parvex(",", b"a,b")  # rejected: TypeError
str_parvex(",", 5)  # rejected: AttributeError
str_parvex(",", ["a"])  # rejected: AttributeError
str_parvex(",")  # rejected: TypeError
str_parvex(",", "a", "b")  # rejected: TypeError
multi_str_parvex(",", "a", b"b")  # rejected: TypeError
multi_str_parvex(",", "a", 1)  # rejected: AttributeError
multi_str_parvex(1, "a")  # rejected: TypeError
multi_str_parvex("a", sep=",")  # rejected: TypeError
multi_str_parvex(",", "a,b", maxsplit=1)  # rejected: TypeError
multi_str_parvex()  # rejected: TypeError
