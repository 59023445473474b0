"""The hostile-callback table: every point where Python code can run inside a function,
crossed with every mutation hostile code could make there.

A combination is (scenario, point, mutation). The scenario builds a function's arguments out
of objects that report each call of their Python code to a Context; the point names which of
those reports (an element's __eq__, the callee, the collector...) fires the mutation, at its
n-th report; the mutation changes what the function reads (the list, the keyword dict,
sys.stdout, an element's class, the recursion limit...). Each side, the plain-Python model
and the native function, is built and run from scratch on the same recipe, and both are
reduced to plain data: the result (with which built object each returned object is), the
exception with its text and traceback entries, the log of every call into Python code in
order, what each stream received, and what stdin has left.

Run as a script, this file runs the combinations named on its command line (or all of one
route) and writes one line per combination, so that a crash leaves the lines before it:
    start ID
    result ID JSON
test_hostile.py runs one such process per scenario and point, and starts it again after a
crash with the combinations left."""
import builtins
import functools
import gc
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import models  # noqa: E402
import registry  # noqa: E402
from helpers import module_entries  # noqa: E402

NATIVE = {name: registry.function(name) for name in registry.FUNCTIONS}


def _pinned(function):
    """The model as the module runs it: the builtins `input` and `print` the module found at
    its import, whatever builtins holds later."""
    import types

    namespace = dict(function.__globals__, input=builtins.input, print=builtins.print)
    return types.FunctionType(function.__code__, namespace, function.__name__, function.__defaults__)


MODELS = {name: _pinned(getattr(models, name)) for name in registry.FUNCTIONS}
DEFAULTS = {
    # The default conversion functions themselves, handed to the model, so that both sides
    # call the very same object (a native function, whose calls profilers see as such).
    "read": NATIVE["read"].__defaults__[1],
    "read_split": NATIVE["read_split"].__defaults__[2],
}
# Python code that hostile objects run: the names of their methods, as profile and trace
# hooks tell them from the harness's own frames.
USER_CODE = {"__eq__", "__hash__", "__str__", "__index__", "__call__", "callee", "write", "readline",
             "split", "__del__", "flush"}
THIS_FILENAME = sys._getframe().f_code.co_filename  # the one object every code object here shares
HAS_DICT_WATCHERS = sys.version_info >= (3, 12)


# --- the state of one side ---------------------------------------------------------------

class Context:
    """One side's run: the log, the objects built and what the mutations act on."""

    def __init__(self, side, point, mutation, nth):
        self.side, self.point, self.mutation, self.nth = side, point, mutation, nth
        self.log = []
        self.hits = 0
        self.fired = False
        self.armed = False
        self.known = {}  # id -> tag of every object built, for the identity of what is returned
        self.kept = []
        self.streams = {}
        self.ls = None  # the list that list mutations change
        self.victim = None  # the element whose class class mutations change
        self.method = None  # the name of the victim class's own method
        self.token = None  # the keyword value that keyword-dict mutations look for
        self.token_ref = None  # or a weak reference to it, where nothing else may hold it
        self.cleanups = []  # what a scenario must undo outside its own objects
        self.own = set()  # ids of the harness's own dicts, which hostile code leaves alone
        self.function = None
        self.fresh_count = 0

    def keep(self, obj, tag):
        self.known[id(obj)] = tag
        self.kept.append(obj)
        return obj

    def tag(self, obj):
        return self.known.get(id(obj))

    def note(self, *event):
        self.log.append(event)

    def at(self, point, *detail, log=True):
        """Python code runs at `point`: logged, and the mutation fires at the nth time."""
        if log:
            self.note(point, *detail)
        if point != self.point or self.fired or not self.armed:
            return
        self.hits += 1
        if self.hits == self.nth:
            self.fired = True
            self.note("mutate", self.mutation)
            try:
                MUTATIONS[self.mutation](self)
            except Exception as error:  # the mutation's own failure is an outcome, not an escape
                self.note("mutation raised", type(error).__name__)

    def function_of(self, name):
        return MODELS[name] if self.side == "model" else NATIVE[name]

    def returned(self):
        """What a callee returns: an object of its own, so that the result shows which it is."""
        self.fresh_count += 1
        return self.keep(Token(f"ret{self.fresh_count}"), f"ret{self.fresh_count}")

    def fresh(self, kind="obj"):
        self.fresh_count += 1
        return self.keep(Token(f"fresh{self.fresh_count}") if kind == "obj" else 20_000 + self.fresh_count,
                         f"fresh{self.fresh_count}")


class Token:
    """A plain object, tracked by the collector, known by its tag."""

    def __init__(self, tag):
        self.tag = tag

    def __repr__(self):
        return f"Token({self.tag})"


def shape(ctx, x, depth=0):
    """A value as plain comparable data; built objects by their tag."""
    tag = ctx.tag(x)
    if tag is not None:
        if type(x) is Token and x.tag != tag:
            return ("another object where", tag, "was")  # it was freed, and its place reused
        return ("obj", tag)
    if depth > 6:
        return ("deep",)
    if type(x) in (list, tuple):
        return (type(x).__name__, [shape(ctx, item, depth + 1) for item in x])
    if type(x) is dict:
        return ("dict", [(shape(ctx, k, depth + 1), shape(ctx, v, depth + 1)) for k, v in x.items()])
    if type(x) in (int, bool, str, type(None), float):
        return (type(x).__name__, x)
    return (type(x).__name__, repr(x))


# --- the hostile objects, made anew for each side ----------------------------------------

def make_classes(ctx):
    """Classes of their own for each side, so that a class mutation stays on its side."""

    class Plain:
        """Compares and hashes by identity, as objects do by default."""

    class Other:
        """What an element's __class__ becomes: compares equal to every Other."""

        def __eq__(self, other):
            ctx.at("eq", "Other", ctx.tag(self), ctx.tag(other))
            return isinstance(other, Other)

        def __hash__(self):
            ctx.at("hash", "Other", ctx.tag(self))
            return 1

        def __str__(self):
            ctx.at("str", "Other", ctx.tag(self))
            return "o"

        def split(self, sep):
            ctx.at("split", "Other", ctx.tag(self))
            return ["o"]

    class Elem:
        """An element whose == (by identity) and hash are Python code."""

        def __eq__(self, other):
            ctx.at("eq", ctx.tag(self), ctx.tag(other))
            return self is other

        def __hash__(self):
            ctx.at("hash", ctx.tag(self))
            return 7

        def __str__(self):
            ctx.at("str", ctx.tag(self))
            return f"<{ctx.tag(self)}>"

    class Real(float):
        """A float whose == is Python code, equal to the floats of its value."""

        def __eq__(self, other):
            ctx.at("eq", ctx.tag(self), shape(ctx, other))
            return float(self) == other

        __hash__ = float.__hash__

    class SameHash:
        """A key of the sys dict with the hash of "stdout", compared in Python."""

        def __hash__(self):
            return hash("stdout")

        def __eq__(self, other):
            ctx.at("eq", "same hash", shape(ctx, other))
            return NotImplemented

    class Stream:
        """A standard output whose write is Python code."""

        def __init__(self, name):
            self.name, self.parts = name, []

        def write(self, text):
            ctx.at("write", self.name, text)
            self.parts.append(text)
            return len(text)

        def flush(self):
            ctx.at("flush", self.name, log=True)

    class Stdin:
        """A standard input whose readline is Python code."""

        def __init__(self, name, lines):
            self.name, self.lines = name, lines

        def readline(self):
            ctx.at("readline", self.name)
            return self.lines.pop(0) if self.lines else ""

    class Line(str):
        """A line without its line end, which input() hands back as it is: its split is Python."""

        def split(self, sep=None):
            ctx.at("split", "line")
            return ctx.ls

    class Splitter:
        def __init__(self, name):
            self.name = name

        def split(self, sep):
            ctx.at("split", self.name, shape(ctx, sep))
            return ctx.ls

    class Callable:
        """A callee reached through its type's call slot."""

        def __call__(self, l, *args, **kwargs):
            ctx.at("callee", shape(ctx, l), shape(ctx, args), shape(ctx, kwargs))
            return ctx.returned()

    class Count:
        """An n for read whose __index__ is Python code."""

        def __index__(self):
            ctx.at("index")
            return 3

    class Key(str):
        """A keyword name whose hash is Python code."""

        def __hash__(self):
            ctx.at("hash", "key")
            return str.__hash__(self)

    return dict(Plain=Plain, Other=Other, Elem=Elem, Real=Real, SameHash=SameHash, Stream=Stream, Stdin=Stdin,
                Line=Line, Splitter=Splitter, Callable=Callable, Count=Count, Key=Key)


def make_callee(ctx):
    def callee(l, *args, **kwargs):
        ctx.at("callee", shape(ctx, l), shape(ctx, args), shape(ctx, kwargs))
        return ctx.returned()

    return callee


# --- scenarios: a function's arguments, built for one side -------------------------------
#
# Each returns (function name, args, kwargs) and sets what the mutations act on.

def elemcount_scenario(head, container, with_x=True):
    def build(ctx, c):
        a, b = ctx.keep(c["Plain"](), "a"), ctx.keep(c["Plain"](), "b")
        items = [ctx.keep(10_000 + i, f"h{i}") for i in range(head)]
        items += [a, b]
        if with_x:
            items.append(ctx.keep(c["Elem"](), "x"))
        items += [a, b, 1]
        ctx.victim, ctx.method = a, "__eq__"
        if container == "list":
            ctx.ls = items
            return "elemcount", (items,), {}
        return "elemcount", (tuple(items),), {}

    return build


def frozenset_scenario(ctx, c):
    """Frozensets, some with a float whose == is Python code: the comparisons of equal-sized
    frozensets reach the elements unless both hashes are known and differ, and only the
    ones with that float have had theirs taken before the call."""
    r1, r2 = ctx.keep(c["Real"](1.0), "r1"), ctx.keep(c["Real"](2.0), "r2")
    items = [ctx.keep(frozenset({1.0, 2.0}), "f12"), ctx.keep(frozenset({r1, 3.0}), "fr1"),
             ctx.keep(frozenset({1, 3.0}), "f13"), ctx.keep(frozenset({r2, 1.0}), "fr2"),
             ctx.keep(frozenset({2.0, 1}), "f21"), ctx.keep(frozenset({r1, 3}), "fr13")]
    for fs in items[1::2]:
        hash(fs)  # as a caller that used them as keys would have: their hashes are known
    ctx.ls, ctx.victim, ctx.method = items, r1, "__eq__"
    return "elemcount", (items,), {}


def ambrel_scenario(kind):
    def build(ctx, c):
        items = [ctx.keep(c["Plain"](), f"e{i}") for i in range(4)]
        ctx.ls, ctx.victim, ctx.method = items, items[1], "__eq__"
        ctx.token = ctx.keep(Token("t"), "t")
        kwargs = {"k": ctx.token}
        ctx.own.add(id(kwargs))
        if kind == "function":
            return "ambrel", (items, make_callee(ctx), 2), kwargs
        if kind == "call slot":
            return "ambrel", (items, ctx.keep(c["Callable"](), "callable"), 2), kwargs
        if kind == "lru_cache":
            # functools.lru_cache hashes its argument tuple: the cache must see each element's.
            # A hit, then a new key, then that key again.
            ints = [1, 2, 1, 3, 3, 2, 1]
            ctx.ls = ints
            cached = functools.lru_cache(maxsize=None)(make_callee(ctx))
            ctx.cached = cached
            return "ambrel", (ints, cached, 0), {}
        if kind == "partial":
            # The keywords come from a functools.partial's own dict, which nothing else holds.
            token = Token("pt")
            ctx.known[id(token)] = "pt"
            ctx.token, ctx.token_ref = None, __import__("weakref").ref(token)
            kwargs = {"k": token}
            del token
            ctx.call = functools.partial(ctx.function_of("ambrel"), items, make_callee(ctx), 2, **kwargs)
            del kwargs
            return "ambrel", (), {}
        if kind == "keyword name":
            strs = ["1", "10", "11"]
            ctx.ls = strs
            kwargs = {c["Key"]("base"): 2}
            ctx.own.add(id(kwargs))
            return "ambrel", (strs, int), kwargs
        if kind == "int base":
            # Exact strs and an exact int base: converted without int's call, so that only
            # the walk and the collector are left for hostile code.
            strs = ["1", "10", "11", "111", "1010"]
            ctx.ls = strs
            kwargs = {"base": 2}
            ctx.own.add(id(kwargs))
            return "ambrel", (strs, int), kwargs
        raise AssertionError(kind)

    return build


def write_scenario(kind):
    def build(ctx, c):
        items = [ctx.keep(c["Elem"](), f"p{i}") for i in range(4)]
        ctx.ls, ctx.victim, ctx.method = items, items[1], "__str__"
        out = ctx.streams["out"] = c["Stream"]("out")
        ctx.streams["second"] = c["Stream"]("second")
        sys.stdout = out
        if kind == "missing":
            # No sys.stdout, and a key of the sys dict that its lookup compares in Python.
            key = c["SameHash"]()
            del sys.stdout
            vars(sys)[key] = None
            ctx.cleanups.append(lambda: vars(sys).pop(key, None))
        if kind == "rebinding":
            # An element whose __str__ rebinds sys.stdout, so that the sys dict changes mid-call.
            second = ctx.streams["second"]

            class Rebinds(c["Elem"]):
                def __str__(self):
                    ctx.at("str", ctx.tag(self))
                    sys.stdout = second
                    return "r"

            items[1] = ctx.keep(Rebinds(), "rebinds")
            ctx.victim = items[2]
        return "write", (items,), {"sep": "|"}

    return build


def read_scenario(name, func):
    def build(ctx, c):
        lines = ["a b\n", "c d\n", "e\n", "f g\n"]
        stdin = c["Stdin"]("in", lines)
        ctx.ls = lines
        ctx.streams["out"] = sys.stdout = c["Stream"]("out")
        ctx.streams["second"] = c["Stream"]("second")
        sys.stdin = stdin
        ctx.stdin = stdin
        # The default conversion function is left out: the model gets the very same object.
        func_args = (make_callee(ctx),) if func == "callee" else ()
        if func == "line":
            # input() hands back a line without its line end as it is: here with its own split.
            # The list split returns is known too: the result must be a new list.
            ctx.ls = ctx.keep([ctx.keep("p", "p"), ctx.keep("q", "q")], "pieces")
            lines[:] = [c["Line"]("p q")]
        if name == "read":
            return "read", (c["Count"]() if func == "index" else 3, "> ", *func_args), {}
        return "read_split", ("> ", " ", *func_args), {}

    return build


def parvex_scenario(name):
    def build(ctx, c):
        pieces = ctx.keep([ctx.keep("k1", "k1"), ctx.keep("k2", "k2")], "pieces")
        ctx.ls = pieces
        s1, s2 = ctx.keep(c["Splitter"]("s1"), "s1"), ctx.keep(c["Splitter"]("s2"), "s2")
        ctx.victim, ctx.method = s2, "split"
        if name == "str_parvex":
            return "str_parvex", (",", s1), {}
        return "multi_str_parvex", (",", "a,b", s1, "c,d", s2, "e,,f"), {}

    return build


# The points of each scenario. "eq", "hash", "str", "callee", "split", "readline" and "write"
# are methods of the hostile objects; "profile" and "trace" a hook set before the call, fired
# by its first event for hostile code; "watcher" a dict watcher on the sys dict; "collector"
# a gc.callbacks entry and "finalizer" a garbage cycle's __del__, under a threshold of 1.
HOOKS = ["profile", "trace", "collector", "finalizer"]
LIST = ["clear", "grow", "shrink", "replace"]
CLASS = ["class-method", "class-hash", "class-assign"]
COMMON = ["profiler", "recursion-limit", "reenter"]
SCENARIOS = {
    "elemcount/list": (elemcount_scenario(0, "list"), ["eq", "hash"] + HOOKS, LIST + CLASS + COMMON),
    "elemcount/tuple": (elemcount_scenario(0, "tuple"), ["eq", "hash"], CLASS + COMMON),
    "elemcount/frozensets": (frozenset_scenario, ["eq", "collector"], LIST + CLASS + COMMON),
    "elemcount/long-list": (elemcount_scenario(registry.PAST_COUNT_SAMPLE, "list"), ["eq"], LIST + CLASS + COMMON),
    "elemcount/long-tuple": (elemcount_scenario(registry.PAST_COUNT_SAMPLE, "tuple"), ["eq"], CLASS + COMMON),
    # Past registry.COUNT_SAMPLE distinct plain values the scan counts by hash and makes the
    # result last.
    "elemcount/long-plain": (elemcount_scenario(registry.PAST_COUNT_SAMPLE, "list", with_x=False), ["collector", "finalizer"],
                             LIST + ["reenter"]),
    "ambrel/function": (ambrel_scenario("function"), ["callee"] + HOOKS,
                        LIST + ["kwargs-change", "kwargs-clear"] + CLASS + COMMON),
    "ambrel/call-slot": (ambrel_scenario("call slot"), ["callee"] + HOOKS,
                         LIST + ["kwargs-change", "kwargs-clear"] + CLASS + COMMON),
    "ambrel/partial": (ambrel_scenario("partial"), ["callee", "collector"],
                       ["kwargs-change", "kwargs-clear"] + LIST + COMMON),
    "ambrel/lru_cache": (ambrel_scenario("lru_cache"), ["callee", "profile"], LIST + COMMON),
    "ambrel/keyword-name": (ambrel_scenario("keyword name"), ["hash", "collector"], LIST + COMMON),
    "ambrel/int-base": (ambrel_scenario("int base"), ["collector"], LIST + COMMON),
    "write/list": (write_scenario("plain"), ["str", "write"] + HOOKS,
                   LIST + CLASS + ["stdout", "print"] + COMMON),
    "write/rebinding": (write_scenario("rebinding"), ["str", "write", "watcher"],
                        LIST + ["stdout", "print"] + COMMON),
    "write/missing-stdout": (write_scenario("missing"), ["eq"], ["clear", "stdout", "print"] + COMMON),
    "read/callee": (read_scenario("read", "callee"), ["readline", "write", "callee"] + HOOKS,
                    LIST + ["stdin", "stdout", "input"] + COMMON),
    "read/default": (read_scenario("read", "default"), ["readline", "write", "collector"],
                     LIST + ["stdin", "input"] + COMMON),
    "read/index": (read_scenario("read", "index"), ["index"], LIST + ["stdin", "stdout", "input"] + COMMON),
    "read_split/callee": (read_scenario("read_split", "callee"), ["readline", "write", "callee"] + HOOKS,
                          ["stdin", "stdout", "input"] + COMMON),
    "read_split/default": (read_scenario("read_split", "default"), ["readline", "write", "collector"],
                           ["stdin", "input"] + COMMON),
    "read_split/line-split": (read_scenario("read_split", "line"), ["readline", "split"],
                              LIST + ["stdin", "input"] + COMMON),
    "str_parvex/splitter": (parvex_scenario("str_parvex"), ["split", "profile", "trace"], LIST + COMMON),
    "multi_str_parvex/splitters": (parvex_scenario("multi_str_parvex"), ["split"] + HOOKS,
                                   LIST + CLASS + COMMON),
}


# --- mutations ---------------------------------------------------------------------------

def _list_op(op):
    def mutate(ctx):
        ls = ctx.ls
        if ls is None:
            return
        if op == "clear":
            ls.clear()
        elif op == "grow":
            kind = "int" if ls and type(ls[0]) is int else "obj"
            if ls and type(ls[0]) is str:
                ls.extend(["g1\n", "g2\n"] if ls[0].endswith("\n") else ["g1", "g2"])
            else:
                ls.extend([ctx.fresh(kind), ctx.fresh(kind)])
        elif op == "shrink":
            if ls:
                ls.pop()
        elif op == "replace":
            for i in range(len(ls)):
                ls[i] = (f"r{i}\n" if ls[i].endswith("\n") else f"r{i}") if type(ls[i]) is str else \
                    ctx.fresh("int" if type(ls[i]) is int else "obj")

    return mutate


def _keyword_dicts(ctx):
    """The dicts holding the keyword value, as hostile code finds them."""
    token = ctx.token if ctx.token is not None else ctx.token_ref() if ctx.token_ref is not None else None
    if token is None:
        return []
    return [d for d in gc.get_referrers(token) if type(d) is dict and id(d) not in ctx.own and d.get("k") is token]


def kwargs_change(ctx):
    new = ctx.keep(Token("t2"), "t2")
    for d in _keyword_dicts(ctx):
        d["k"] = new


def kwargs_clear(ctx):
    for d in _keyword_dicts(ctx):
        d.clear()


def class_method(ctx):
    if ctx.victim is None:
        return
    cls = type(ctx.victim)

    def replaced(self, *args):
        ctx.note("replaced", ctx.method, ctx.tag(self))
        if ctx.method == "__eq__":
            return isinstance(args[0], cls)
        if ctx.method == "__str__":
            return "s"
        return ["z"]

    setattr(cls, ctx.method, replaced)  # its hash stays: only a class statement drops it


def class_hash(ctx):
    if ctx.victim is None:
        return

    def hashed(self):
        ctx.note("replaced hash", ctx.tag(self))
        return 5

    type(ctx.victim).__hash__ = hashed


def class_assign(ctx):
    if ctx.victim is not None:
        ctx.victim.__class__ = ctx.classes["Other"]


def rebind_stdout(ctx):
    sys.stdout = ctx.streams["second"]


def rebind_stdin(ctx):
    sys.stdin = ctx.classes["Stdin"]("second", ["s1 s2\n", "s3\n", "s4\n"])


def rebind_input(ctx):
    builtins.input = lambda *args: ctx.note("rebound input") or "i"


def rebind_print(ctx):
    builtins.print = lambda *args, **kwargs: ctx.note("rebound print")


def set_profiler(ctx):
    def profiled(frame, event, arg):
        logged = profile_event(ctx, frame, event, arg)
        if logged:
            ctx.note("profiled", *logged)

    sys.setprofile(profiled)


def recursion_limit(ctx):
    """The lowest limit the interpreter accepts here."""
    depth, frame = 0, sys._getframe()
    while frame is not None:
        depth, frame = depth + 1, frame.f_back
    for limit in range(max(depth - 5, 1), depth + 200):
        try:
            sys.setrecursionlimit(limit)
            return
        except RecursionError:
            continue


def reenter(ctx):
    """Calls the same function again, on small arguments of its own."""
    function = ctx.function
    name = ctx.name
    with_inputs = {
        "elemcount": ([1, 2, 1],),
        "ambrel": ([1, 2], abs),
        "write": (["w1", "w2"],),
        "read": (1, "", DEFAULTS["read"]),
        "read_split": ("", " ", DEFAULTS["read_split"]),
        "str_parvex": (",", "u,v"),
        "multi_str_parvex": (",", "u,v", "w"),
    }[name]
    try:
        ctx.note("reentered", shape(ctx, function(*with_inputs)))
    except Exception as error:
        ctx.note("reentered", type(error).__name__, str(error))


MUTATIONS = {
    # The point reports, and nothing changes: where this differs, the route does without
    # any hostile change.
    "nothing": lambda ctx: None,
    "clear": _list_op("clear"),
    "grow": _list_op("grow"),
    "shrink": _list_op("shrink"),
    "replace": _list_op("replace"),
    "kwargs-change": kwargs_change,
    "kwargs-clear": kwargs_clear,
    "class-method": class_method,
    "class-hash": class_hash,
    "class-assign": class_assign,
    "stdout": rebind_stdout,
    "stdin": rebind_stdin,
    "input": rebind_input,
    "print": rebind_print,
    "profiler": set_profiler,
    "recursion-limit": recursion_limit,
    "reenter": reenter,
}


# --- hooks -------------------------------------------------------------------------------

def profile_event(ctx, frame, event, arg):
    """What a profile or trace event says that both sides must agree on: calls of hostile
    code, and before 3.12 the calls the package's own functions report (the default
    conversion functions). A native function's calls from native code are reported only
    before 3.12, and then by the package itself; from 3.12 only byte code's calls are, and
    the model's byte code makes calls the native function makes from native code."""
    if event in ("call", "return"):
        code = frame.f_code
        # By identity: a hook that compares runs into the recursion limit a mutation lowered.
        if code.co_filename is THIS_FILENAME and code.co_name in USER_CODE:
            return (event, code.co_name)
        return None
    if sys.version_info < (3, 12) and event.startswith("c_") and type(arg).__name__ == "native_function" \
            and arg not in NATIVE.values():
        return (event, arg.__qualname__)
    return None


def install_point(ctx):
    """Sets up the hook that the point needs; returns how to take it down."""
    point = ctx.point
    if point == "profile":
        def profiled(frame, event, arg):
            logged = profile_event(ctx, frame, event, arg)
            if logged and logged[0] == "call":
                ctx.at("profile", *logged)

        sys.setprofile(profiled)
        return lambda: sys.setprofile(None)
    if point == "trace":
        def traced(frame, event, arg):
            logged = profile_event(ctx, frame, event, arg)
            if logged:
                ctx.at("trace", *logged)
            return None

        sys.settrace(traced)
        return lambda: sys.settrace(None)
    if point == "watcher":
        return watch_sys_dict(ctx)
    return lambda: None


def arm_collector(ctx):
    """For the native side: the collector at a threshold of 1 runs the mutation at its first
    collection in the call, from a gc.callbacks entry or from a garbage cycle's finalizer."""
    if ctx.point == "collector":
        def callback(phase, info):
            if phase == "start" and not outside_the_call(sys._getframe(1)):
                ctx.at("collector", log=False)

        gc.callbacks.append(callback)
        undo = lambda: gc.callbacks.remove(callback)  # noqa: E731
    else:
        class Cycle:
            def __del__(self):
                if not outside_the_call(sys._getframe(1)):
                    ctx.at("finalizer", log=False)

        cycle = Cycle()
        cycle.self = cycle
        del cycle
        undo = lambda: None  # noqa: E731
    gc.set_threshold(1)
    return undo


# From 3.12 the collector runs only where byte code checks for pending work, never inside the
# native code that asked for it: a collection whose innermost frame is the harness's own ran
# before or after the call (after it, where the call's last allocation asked for it), not in it.
COLLECTS_IN_BYTE_CODE = sys.version_info >= (3, 12)


def outside_the_call(frame):
    return COLLECTS_IN_BYTE_CODE and frame is not None and frame.f_code is run_side.__code__


_watcher = None


def watch_sys_dict(ctx):
    """A dict watcher (added after the package's own) on the sys dict, running Python code
    at every change: the point where the dict has not changed yet."""
    import ctypes

    global _watcher
    api = ctypes.pythonapi
    if _watcher is None:
        callback_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                                         ctypes.c_void_p)

        def on_change(event, d, key, value):
            current = _watcher["ctx"]
            if current is not None:
                try:
                    current.at("watcher", event)
                except BaseException:  # noqa: BLE001: nothing may escape into the interpreter
                    pass
            return 0

        callback = callback_type(on_change)
        api.PyDict_AddWatcher.argtypes, api.PyDict_AddWatcher.restype = [ctypes.c_void_p], ctypes.c_int
        api.PyDict_Watch.argtypes, api.PyDict_Watch.restype = [ctypes.c_int, ctypes.py_object], ctypes.c_int
        api.PyDict_Unwatch.argtypes, api.PyDict_Unwatch.restype = [ctypes.c_int, ctypes.py_object], ctypes.c_int
        _watcher = {"callback": callback, "ctx": None,
                    "id": api.PyDict_AddWatcher(ctypes.cast(callback, ctypes.c_void_p))}
    _watcher["ctx"] = ctx
    api.PyDict_Watch(_watcher["id"], vars(sys))

    def undo():
        _watcher["ctx"] = None
        api.PyDict_Unwatch(_watcher["id"], vars(sys))

    return undo


# --- one side ----------------------------------------------------------------------------

class Saved:
    """Whatever a mutation can change outside the side's own objects, put back after it."""

    def __enter__(self):
        self.state = (sys.stdout, sys.stdin, builtins.input, builtins.print, sys.getrecursionlimit(),
                      gc.get_threshold(), gc.isenabled(), list(gc.callbacks))
        return self

    def __exit__(self, *exc):
        sys.setprofile(None)
        sys.settrace(None)
        (sys.stdout, sys.stdin, builtins.input, builtins.print, limit, threshold, enabled,
         gc.callbacks[:]) = self.state
        sys.setrecursionlimit(limit)
        gc.set_threshold(*threshold)
        (gc.enable if enabled else gc.disable)()


def run_side(side, scenario, point, mutation, nth, moment=None):
    """One side's outcome as plain data. `moment` (model side of a collector point): fire
    the mutation at that line event of the model, where its collector could have run."""
    build, _, _ = SCENARIOS[scenario]
    ctx = Context(side, point, mutation, nth)
    with Saved():
        gc.collect()
        ctx.classes = c = make_classes(ctx)
        name, args, kwargs = build(ctx, c)
        ctx.name = name
        function = MODELS[name] if side == "model" else NATIVE[name]
        ctx.function = function
        if side == "model" and name in DEFAULTS and len(args) < 3 and "func" not in kwargs:
            kwargs = {**kwargs, "func": DEFAULTS[name]}
        undo = install_point(ctx)
        collecting = point in ("collector", "finalizer")
        if collecting:
            gc.disable()  # until the call: what the build leaves behind is not the call's
        if collecting and side == "native":
            undo_collector = arm_collector(ctx)
        else:
            undo_collector = lambda: None  # noqa: E731
        moments = Moments()
        if moment is not None or (collecting and side == "model"):
            undo = trace_moments(ctx, moment, moments)
        limit = sys.getrecursionlimit()
        ctx.armed = True
        if collecting and side == "native":
            gc.enable()
        if moment == 0:
            # Before the call: the collector may run while the caller passes the arguments.
            ctx.hits = ctx.nth - 1
            ctx.at(ctx.point, log=False)
        error = None
        try:
            result = getattr(ctx, "call", function)(*args, **kwargs)
        except Exception as exc:
            error = exc
        finally:
            # The limit first: a mutation may have left no room for what follows.
            sys.setrecursionlimit(limit)
            ctx.armed = False
            undo()
            undo_collector()
            for cleanup in ctx.cleanups:
                cleanup()
        if error is None:
            outcome = ("return", shape(ctx, result))
        else:
            if side == "model":
                module = registry.FUNCTIONS[name]
                entries = [registry.entry(name, models.failing_line(error, module.name))]
            else:
                entries = module_entries(error)
            outcome = ("raise", type(error).__name__, str(error), entries)
            del error
    report = {"outcome": outcome, "log": ctx.log,
              "written": {key: "".join(stream.parts) for key, stream in ctx.streams.items()}}
    if hasattr(ctx, "stdin"):
        report["left"] = list(map(repr, ctx.stdin.lines))
    if hasattr(ctx, "cached"):
        report["cache"] = tuple(ctx.cached.cache_info())
    return repr(report), moments


def trace_moments(ctx, moment, moments):
    """A line trace over the model and the hostile code. Without `moment` it records the
    line events where the model's collector could start and those where what the call has
    done so far changes its course (see choose_moments); with it, it fires the mutation at
    that event (0: before the call)."""
    state = {"events": 0, "count": gc.get_count(), "lines": {}, "entries": []}
    model_files = {models.filename(module.name) for module in registry.MODULES}

    def traced(frame, event, arg):
        if frame.f_code.co_filename in model_files or frame.f_code.co_name in USER_CODE:
            state["entering"] = True
            return local
        return None

    def local(frame, event, arg):
        if ctx.fired:
            # Done: the trace must not run (or fail) where the mutation has left no room.
            sys.settrace(None)
            return None
        if event != "line" or not ctx.armed:
            return local
        state["events"] += 1
        if moment is None:
            count = gc.get_count()
            key = (frame.f_code.co_filename, frame.f_lineno)
            first_and_last = state["lines"].setdefault(key, [state["events"], state["events"]])
            first_and_last[1] = state["events"]
            if count != state["count"]:
                moments.append(state["events"])
                state["count"] = count
            if state.pop("entering", False):
                # The first line of a function the model calls: from 3.12 a collection that an
                # allocation asked for runs at the entry of the next Python function, after
                # the native code that called it has decided what it calls.
                state["entries"].append(state["events"])
            moments.extras = state
        elif state["events"] == moment and not ctx.fired:
            ctx.hits = ctx.nth - 1
            ctx.at(ctx.point, log=False)
        return local

    sys.settrace(traced)
    return lambda: sys.settrace(None)


# --- one combination ---------------------------------------------------------------------

MOST_MOMENTS = 12


class Moments(list):
    extras = None


def choose_moments(moments):
    """The line events of the model to fire a collector's mutation at. The native function
    allocates at other moments than the model, and when the collector runs is not a thing
    callers may rely on, so any line boundary of the model is a moment the native outcome
    may match. Running the model once per line event is too slow for long inputs: these are
    where the model allocates (its own collector's moments), the entry of every function it
    calls (where a collection asked for earlier runs from 3.12), the first and the last event
    of each line (before and after each phase of the definition: the scan, the counting, each
    print) and events spread evenly between. A native outcome that matches none of them
    but would match another line event is possible only for an input longer than that."""
    state = moments.extras
    if state is None:
        return [0, 1]
    chosen = {0, 1, state["events"]}
    chosen.update(moments)
    chosen.update(state["entries"])
    for first, last in state["lines"].values():
        chosen.update((first, last))
    step = max(state["events"] // MOST_MOMENTS, 1)
    chosen.update(range(1, state["events"] + 1, step))
    return sorted(chosen)


def run_combo(combo):
    scenario, point, mutation = combo.split(":")
    # The nth report of the point fires: the second where there are two, so that the
    # function has made its decisions on one already.
    nth = min(2, count_reports(scenario, point))
    if point in ("collector", "finalizer"):
        # When the collector runs is not the same on both sides: the native outcome must be
        # one the model gives with the mutation at one of the moments where its own
        # collector could run (a line where the collector's counts changed), or at none.
        baseline, moments = run_side("model", scenario, point, mutation, 1)
        allowed = {baseline}
        allowed.update(run_side("model", scenario, point, mutation, 1, moment=m)[0]
                       for m in choose_moments(moments))
        # The first, second and third collection in the native call fire it, one run each.
        natives = [run_side("native", scenario, point, mutation, n)[0] for n in (1, 2, 3)]
        wrong = [native for native in natives if native not in allowed]
        native = (wrong or natives)[0]
        # The model's outcomes nearest the native one first, for the failure message.
        nearest = sorted(allowed, key=lambda model: (-len(os.path.commonprefix([model, native])), model))
        return {"ok": not wrong, "native": native, "model": nearest[:3], "choices": len(allowed)}
    model, _ = run_side("model", scenario, point, mutation, nth)
    native, _ = run_side("native", scenario, point, mutation, nth)
    return {"ok": native == model, "native": native, "model": model}


def count_reports(scenario, point):
    """How often the point reports in the model without a mutation."""
    if point in ("collector", "finalizer"):
        return 1
    build, _, _ = SCENARIOS[scenario]
    ctx = Context("model", point, None, 10**9)
    with Saved():
        ctx.classes = c = make_classes(ctx)
        name, args, kwargs = build(ctx, c)
        ctx.name = name
        undo = install_point(ctx)
        ctx.armed = True
        try:
            getattr(ctx, "call", MODELS[name])(*args, **kwargs)
        except Exception:
            pass
        finally:
            ctx.armed = False
            undo()
            for cleanup in ctx.cleanups:
                cleanup()
    return max(ctx.hits, 1)


def combos(route=None):
    """Every combination, or those of one route ("elemcount", "write"...) or of one
    scenario and point ("write/list:str")."""
    found = []
    for scenario, (_, points, mutations) in SCENARIOS.items():
        if route is not None and route not in (scenario.split("/")[0], scenario) and ":" not in route:
            continue
        for point in points:
            if route is not None and ":" in route and route != f"{scenario}:{point}":
                continue
            if point == points[0]:
                found.append(f"{scenario}:{point}:nothing")
            if point == "watcher" and not HAS_DICT_WATCHERS:
                continue
            for mutation in mutations:
                if point == "watcher" and mutation in ("stdout", "stdin"):
                    # A watcher's callback must not change the dict it is told of: the
                    # interpreter itself does not say what happens then.
                    continue
                if point in ("collector", "finalizer") and mutation in ("profiler", "recursion-limit"):
                    # Which events a profiler set in mid-line sees depends on where in the
                    # line the collector ran, and the lowest recursion limit accepted on how
                    # deep it ran: neither is a moment the model can be made to match.
                    continue
                if mutation == "recursion-limit" and not COMPREHENSIONS_INLINED and \
                        f"{scenario}:{point}" in DEEPER_IN_A_COMPREHENSION:
                    continue
                found.append(f"{scenario}:{point}:{mutation}")
    return found


# Up to 3.11 a comprehension runs in a frame of its own, which takes a level of the recursion
# guard: the calls the definition makes in one (elemcount's counts, read's and read_split's
# conversions) run a level deeper than the native function makes them. Where the lowest
# recursion limit is set outside the comprehension and the calls follow inside it, the model
# raises RecursionError and the native function does not. The depth at which a recursion fails
# is not matched on 3.10 and 3.11, so these are left out there (they run from 3.12).
COMPREHENSIONS_INLINED = sys.version_info >= (3, 12)
DEEPER_IN_A_COMPREHENSION = {
    "elemcount/list:eq", "elemcount/list:trace", "elemcount/tuple:eq", "elemcount/frozensets:eq",
    "elemcount/long-list:eq", "elemcount/long-tuple:eq", "read/index:index", "read_split/callee:trace",
}


def main(argv):
    out = sys.__stdout__
    for combo in argv:
        out.write(f"start {combo}\n")
        out.flush()
        report = run_combo(combo)
        out.write(f"result {combo} {json.dumps(report)}\n")
        out.flush()


if __name__ == "__main__":
    # Combinations by name, or all of a route, scenario or scenario:point, or all of them.
    names = sys.argv[1:]
    main(names if names and names[0].count(":") == 2 else combos(names[0] if names else None))
