"""Reads a count and that many "name score" lines from standard input and tallies them."""
import sys

from zorvane.list.count import elemcount

lines = sys.stdin.read().splitlines()
n = int(lines[0])
rows = [line.split(" ") for line in lines[1 : n + 1]]
names = [name for name, _ in rows]
scores = [int(score) for _, score in rows]

print("entries per name:", elemcount(names))
print("how often each score:", elemcount(scores))
