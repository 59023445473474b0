"""Benchmarks: each module function against the plain Python it stands for.

Run with `make bench` (after the package is installed). Prints the best time per call of
several repeats; nothing here is asserted: these are measurements, not tests."""
import io
import sys
import timeit

from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split
from zorvane.list.strutils.parvex import multi_str_parvex
from zorvane.list.write import write


def py_elemcount(ls):
    vis = []
    for l in ls:
        if l not in vis:
            vis.append(l)
    return {v: ls.count(v) for v in vis}


def py_ambrel(ls, func, *args, **kwargs):
    return [func(l, *args, **kwargs) for l in ls]


def py_multi_str_parvex(sep, *args):
    ls = []
    for a in args:
        ls.extend(a.split(sep))
    return ls


def py_read(n, s="", func=lambda s: s):
    return [func(input(s)) for i in range(n)]


def py_read_split(s="", spl=" ", func=lambda s: s):
    return [func(i) for i in input(s).split(spl)]


def py_write(ls, sep=" ", end="\n"):
    for i in range(len(ls) - 1):
        print(ls[i], end=sep)
    if len(ls) == 0:
        return
    print(ls[len(ls) - 1], end=end)


def best(stmt, number, setup=lambda: None):
    def timed():
        setup()
        return timeit.timeit(stmt, number=number)

    return min(timed() for _ in range(5)) / number


def with_stdin(text):
    def setup():
        sys.stdin = io.StringIO(text)

    return setup


def main():
    data = [i % 17 for i in range(200)]
    words = ["alpha beta gamma delta"] * 20
    cases = [
        ("elemcount(200 ints, 17 distinct)", lambda: elemcount(data), lambda: py_elemcount(data), 2000, None),
        ("elemcount(()) call overhead", lambda: elemcount(()), lambda: py_elemcount(()), 200000, None),
        ("elemcount(ls=()) keyword binding", lambda: elemcount(ls=()), lambda: py_elemcount(ls=()), 200000, None),
        ("ambrel(200 ints, abs)", lambda: ambrel(data, abs), lambda: py_ambrel(data, abs), 5000, None),
        ("ambrel(200 ints, pow, 2)", lambda: ambrel(data, pow, 2), lambda: py_ambrel(data, pow, 2), 5000, None),
        ("multi_str_parvex(' ', 20 strs)", lambda: multi_str_parvex(" ", *words),
         lambda: py_multi_str_parvex(" ", *words), 20000, None),
    ]
    lines = "\n".join(str(i) for i in range(1000)) + "\n"
    stdin_cases = [
        ("read(1000, func=int)", lambda: read(1000, func=int), lambda: py_read(1000, func=int), 1, lines),
        ("read_split(func=int) 1000 numbers", lambda: read_split(func=int), lambda: py_read_split(func=int), 1,
         " ".join(str(i) for i in range(1000)) + "\n"),
    ]
    print(f"{'case':40} {'native':>12} {'python':>12} {'ratio':>7}")
    for name, native, python, number, _ in cases:
        n, p = best(native, number), best(python, number)
        print(f"{name:40} {n * 1e6:10.2f}us {p * 1e6:10.2f}us {p / n:6.2f}x")
    saved_stdin, saved_stdout = sys.stdin, sys.stdout
    try:
        for name, native, python, number, text in stdin_cases:
            n, p = best(native, number, with_stdin(text)), best(python, number, with_stdin(text))
            print(f"{name:40} {n * 1e6:10.2f}us {p * 1e6:10.2f}us {p / n:6.2f}x")
        sink = io.StringIO()
        sys.stdout = sink
        n = best(lambda: write(data), 2000)
        p = best(lambda: py_write(data), 2000)
    finally:
        sys.stdin, sys.stdout = saved_stdin, saved_stdout
    print(f"{'write(200 ints) to a StringIO':40} {n * 1e6:10.2f}us {p * 1e6:10.2f}us {p / n:6.2f}x")


if __name__ == "__main__":
    main()
