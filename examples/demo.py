"""A small score sheet: reads players and their scores from standard input, then reports.

Input (see scores.txt): the number of players, one name per line, then one line of scores
per player, separated by spaces."""
from zorvane.list.ambrel import ambrel
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split
from zorvane.list.strutils.parvex import multi_str_parvex
from zorvane.list.write import write

n = read(1, func=int)[0]
players = read(n, func=str.strip)
sheets = [read_split(func=int) for _ in players]

print("players:", end=" ")
write(players, sep=", ")
for player, scores in zip(players, sheets):
    print(f"{player}:", end=" ")
    write(ambrel(scores, min, 10), sep=" + ", end=f" = {sum(ambrel(scores, min, 10))}\n")

tally = elemcount([score for scores in sheets for score in scores])
print("how often each score came up:", tally)
tags = multi_str_parvex(",", "fast,steady", "steady", "fast,bold")
print("tags:", elemcount(tags))
