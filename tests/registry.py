"""The package's modules as the suite knows them: one entry per module, its dotted name and
the plain Python it stands for, line for line. Every list of modules, functions, definition
lines, source files and traceback paths in the suite is derived from this one; a new module
needs its entry here (and its list/ file, its CMake line and its stub).

The plain Python is each module's banner in its source file (test_registry.py holds the two
to each other) and the body of its model (models.py)."""
import ast
import importlib
import importlib.util
import pathlib

from helpers import code_path, traceback_path

SOURCES = {
    "zorvane.list.count": '''\
def elemcount(ls):
    vis = []
    for l in ls:
        if l not in vis:
            vis.append(l)
    return {v: ls.count(v) for v in vis}
''',
    "zorvane.list.read": '''\
def read(n, s="", func=lambda s: s):
    return [func(input(s)) for i in range(n)]
def read_split(s="", spl=" ", func=lambda s: s):
    return [func(i) for i in input(s).split(spl)]
''',
    "zorvane.list.write": '''\
def write(ls, sep=" ", end="\\n"):
    for i in range(len(ls) - 1):
        print(ls[i], end=sep)
    if len(ls) == 0: return
    print(ls[len(ls) - 1], end=end)
''',
    "zorvane.list.ambrel": '''\
def ambrel(ls, func, *args, **kwargs):
    return [func(l, *args, **kwargs) for l in ls]
''',
    "zorvane.list.strutils.parvex": '''\
def str_parvex(sep, s):
    return [piece for piece in s.split(sep)]
def multi_str_parvex(sep, *args):
    ls = []
    for a in args:
        ls.extend(a.split(sep))
    return ls
''',
}

# The fast routes (frame/routes/NAME.cpp) each module's deliverable is linked with, and no
# others: its zv_module line in CMakeLists.txt and its file's includes name the same.
ROUTES = {
    "zorvane.list.count": ("tally",),
    "zorvane.list.read": ("str_split",),
    "zorvane.list.write": ("print",),
    "zorvane.list.ambrel": ("call_each",),
    "zorvane.list.strutils.parvex": ("split",),
}
ALL_ROUTES = sorted({route for routes in ROUTES.values() for route in routes})

# elemcount looks at its elements in windows of this many for whether nearly all of a window
# were distinct, and then counts in its result dict, until a window repeats (`window` in
# list/count.cpp; test_registry.py holds the two together). The tables of its edges place
# elements after a head of PAST_COUNT_SAMPLE elements: past the first window, with the middle
# of the head before it.
COUNT_SAMPLE = 1024
PAST_COUNT_SAMPLE = COUNT_SAMPLE + 76

PACKAGE = "zorvane.list"


class Module:
    def __init__(self, dotted, source):
        self.dotted = dotted  # "zorvane.list.strutils.parvex"
        self.source = source  # the plain Python
        # The dotted name below the package: ("strutils", "parvex").
        self.components = tuple(dotted.split(".")[len(PACKAGE.split(".")):])
        # The last component: the definition's m_name, the suffix of PyInit_, the short key.
        self.name = self.components[-1]
        # {name: line of its def}, in definition order.
        self.functions = {node.name: node.lineno for node in ast.parse(source).body
                          if isinstance(node, ast.FunctionDef)}
        self.traceback_path = traceback_path(*self.components)
        self.code_path = code_path(*self.components)
        # Where the deliverable and its stub lie below the top package, and the source below
        # the project root: "list/strutils".
        self.folder = "/".join(("list",) + self.components[:-1])
        self.source_file = f"{self.folder}/{self.name}.cpp"
        self.routes = ROUTES[dotted]

    def load(self):
        return importlib.import_module(self.dotted)

    @property
    def deliverable(self):
        """The installed shared library, found as the import system finds it (without loading it)."""
        return pathlib.Path(importlib.util.find_spec(self.dotted).origin)

    @property
    def stub(self):
        return self.deliverable.with_name(f"{self.name}.pyi")

    def __repr__(self):
        return f"Module({self.dotted!r})"


MODULES = [Module(dotted, source) for dotted, source in SOURCES.items()]
BY_NAME = {module.name: module for module in MODULES}
# Every module function by its name: its module and the line of its def.
FUNCTIONS = {name: module for module in MODULES for name in module.functions}


def function(name):
    """The native module function of that name."""
    return getattr(FUNCTIONS[name].load(), name)


def entry(name, line=None):
    """The traceback entry of module function `name` at `line` (by default its def line):
    (traceback name, traceback path, line)."""
    module = FUNCTIONS[name]
    return f"{module.dotted}.{name}", module.traceback_path, module.functions[name] if line is None else line
