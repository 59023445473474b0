"""Plain-Python models of every module function, with each module's own line layout.

Each model is compiled from the very lines the native module stands for, under a file name
of its own, so that the innermost traceback line inside the model is the line that the
native function's traceback entry must report."""
import collections
import traceback

SOURCES = {
    "count": '''\
def elemcount(ls):
    vis = []
    for l in ls:
        if l not in vis:
            vis.append(l)
    return {v: ls.count(v) for v in vis}
''',
    "read": '''\
def read(n, s="", func=lambda s: s):
    return [func(input(s)) for i in range(n)]
def read_split(s="", spl=" ", func=lambda s: s):
    return [func(i) for i in input(s).split(spl)]
''',
    "write": '''\
def write(ls, sep=" ", end="\\n"):
    for i in range(len(ls) - 1):
        print(ls[i], end=sep)
    if len(ls) == 0: return
    print(ls[len(ls) - 1], end=end)
''',
    "ambrel": '''\
def ambrel(ls, func, *args, **kwargs):
    return [func(l, *args, **kwargs) for l in ls]
''',
    "parvex": '''\
def str_parvex(sep, s):
    return [piece for piece in s.split(sep)]
def multi_str_parvex(sep, *args):
    ls = []
    for a in args:
        ls.extend(a.split(sep))
    return ls
''',
}


def filename(module):
    return f"<model {module}>"


def _load(module):
    namespace = {}
    exec(compile(SOURCES[module], filename(module), "exec"), namespace)
    return namespace


_count, _read, _write, _ambrel, _parvex = map(_load, ("count", "read", "write", "ambrel", "parvex"))
elemcount = _count["elemcount"]
read = _read["read"]
read_split = _read["read_split"]
write = _write["write"]
ambrel = _ambrel["ambrel"]
str_parvex = _parvex["str_parvex"]
multi_str_parvex = _parvex["multi_str_parvex"]


def failing_line(exc, module):
    """The line of the innermost statement of the model that the exception left."""
    lines = [frame.lineno for frame in traceback.extract_tb(exc.__traceback__) if frame.filename == filename(module)]
    return lines[-1] if lines else None


# Generated examples and thread calls made in this run, for the terminal summary.
TALLY = collections.Counter()
