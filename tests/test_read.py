"""zorvane.list.read: read and read_split.

Covers the calls that bind the arguments of both functions and of their default conversion
functions (their binding errors are in test_binding.py), what the bodies read, write and
return (and what they leave unread when they fail), the traceback entries of every failure,
the defaults and their getters, the code objects, the builtins cached at start-up, and real
standard input and start-up failures in a fresh interpreter."""
import builtins
import inspect
import io
import sys
import warnings

import pytest

import zorvane.list.read as read_module
from helpers import REMOVE_BUILTINS, code_path, module_entries, traceback_path
from zorvane.list.count import elemcount
from zorvane.list.read import read, read_split

PATH = traceback_path("read")
READ = "zorvane.list.read.read"
READ_SPLIT = "zorvane.list.read.read_split"
IDENTITY = read.__defaults__[1]
IDENTITY1 = read_split.__defaults__[2]


class Name(str):
    """A keyword name equal to a parameter name but never the interned object itself."""


class Console:
    """Standard input replaced through sys.stdin; standard output as capsys captures it."""

    def __init__(self, monkeypatch, capsys):
        self.monkeypatch = monkeypatch
        self.capsys = capsys
        self.feed("")

    def feed(self, text):
        self.stdin = io.StringIO(text)
        self.monkeypatch.setattr(sys, "stdin", self.stdin)

    def written(self):
        return self.capsys.readouterr().out

    def left(self):
        return self.stdin.read()


@pytest.fixture
def console(monkeypatch, capsys):
    return Console(monkeypatch, capsys)


# --- argument binding ---------------------------------------------------------------

@pytest.mark.parametrize(
    "call, result, written",
    [
        pytest.param(lambda: read(1), ["ab"], "", id="n-positional"),
        pytest.param(lambda: read(n=1), ["ab"], "", id="n-keyword"),
        pytest.param(lambda: read(1, s=""), ["ab"], "", id="s-keyword"),
        pytest.param(lambda: read(1, "", func=str), ["ab"], "", id="func-keyword"),
        pytest.param(lambda: read(1, "> ", str.upper), ["AB"], "> ", id="all-positional"),
        pytest.param(lambda: read(func=str.upper, s="? ", n=2), ["AB", "CD"], "? ? ", id="keywords-in-any-order"),
        pytest.param(lambda: read(1, **{Name("func"): str.upper, Name("s"): "?"}), ["AB"], "?", id="equal-distinct-names"),
        pytest.param(lambda: type(read).__call__(read, 1, func=str.upper), ["AB"], "", id="call-slot"),
    ],
)
def test_read_binding(console, call, result, written):
    console.feed("ab\ncd\n")
    assert call() == result
    assert console.written() == written


@pytest.mark.parametrize(
    "call, result, written",
    [
        pytest.param(lambda: read_split(), ["a,b", "c"], "", id="no-argument"),
        pytest.param(lambda: read_split("> ", ","), ["a", "b c"], "> ", id="two-positional"),
        pytest.param(lambda: read_split("", ",", str.upper), ["A", "B C"], "", id="all-positional"),
        pytest.param(lambda: read_split(spl=","), ["a", "b c"], "", id="spl-keyword"),
        pytest.param(lambda: read_split(func=str.upper, spl=None, s="?"), ["A,B", "C"], "?", id="keywords-in-any-order"),
        pytest.param(lambda: read_split(**{Name("spl"): ","}), ["a", "b c"], "", id="equal-distinct-name"),
        pytest.param(lambda: type(read_split).__call__(read_split, spl=","), ["a", "b c"], "", id="call-slot"),
    ],
)
def test_read_split_binding(console, call, result, written):
    console.feed("a,b c\n")
    assert call() == result
    assert console.written() == written


DEFAULT_FUNCS = [
    pytest.param(IDENTITY, "lambda", 1, id="read-lambda"),
    pytest.param(IDENTITY1, "lambda1", 3, id="read_split-lambda1"),
]


@pytest.mark.parametrize("function, name, line", DEFAULT_FUNCS)
@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda f, obj: f(obj), id="positional"),
        pytest.param(lambda f, obj: f(s=obj), id="keyword"),
        pytest.param(lambda f, obj: f(**{Name("s"): obj}), id="equal-distinct-name"),
        pytest.param(lambda f, obj: type(f).__call__(f, obj), id="call-slot"),
    ],
)
def test_default_func_returns_its_very_argument(function, name, line, call):
    obj = object()
    assert call(function, obj) is obj


# --- the bodies -----------------------------------------------------------------------

class Index:
    def __index__(self):
        return 2


def fail_on_x(piece):
    if piece == "x":
        raise KeyError(piece)
    return piece


# Each row: id, the call, what is waiting on standard input, the list returned (or the
# exception type and message), what was written to standard output, and what is left unread.
READ_BODY = [
    ("three-lines", lambda: read(3), "a\nb\nc\n", ["a", "b", "c"], "", ""),
    ("leaves-the-rest", lambda: read(2), "a\nb\nc\n", ["a", "b"], "", "c\n"),
    ("line-without-line-end", lambda: read(1), "last", ["last"], "", ""),
    ("empty-line", lambda: read(1), "\n", [""], "", ""),
    ("zero", lambda: read(0, "> "), "a\n", [], "", "a\n"),
    ("negative", lambda: read(-3, "> "), "a\n", [], "", "a\n"),
    ("bool", lambda: read(True), "a\nb\n", ["a"], "", "b\n"),
    ("index-object", lambda: read(Index()), "a\nb\nc\n", ["a", "b"], "", "c\n"),
    ("prompt-per-line", lambda: read(2, "> "), "a\nb\n", ["a", "b"], "> > ", ""),
    ("prompt-none", lambda: read(1, None), "a\n", ["a"], "None", ""),
    ("prompt-int", lambda: read(2, 5), "a\nb\n", ["a", "b"], "55", ""),
    ("int", lambda: read(2, func=int), "1\n2\n", [1, 2], "", ""),
    ("zero-non-callable", lambda: read(0, func=5), "a\n", [], "", "a\n"),
    ("negative-non-callable", lambda: read(-1, "> ", 5), "a\n", [], "", "a\n"),
    ("int-fails-first-line", lambda: read(2, func=int), "x\n2\n",
     (ValueError, "invalid literal for int() with base 10: 'x'"), "", "2\n"),
    ("int-fails-second-line", lambda: read(2, "> ", int), "1\nx\n3\n",
     (ValueError, "invalid literal for int() with base 10: 'x'"), "> > ", "3\n"),
    ("non-callable", lambda: read(2, func=5), "a\nb\n", (TypeError, "'int' object is not callable"), "", "b\n"),
    ("end-of-input", lambda: read(3, "? "), "a\nb\n", (EOFError, "EOF when reading a line"), "? ? ? ", ""),
    ("nothing-waiting", lambda: read(1), "", (EOFError, "EOF when reading a line"), "", ""),
    ("huge-n", lambda: read(10**30), "a\n", (EOFError, "EOF when reading a line"), "", ""),
    ("n-str", lambda: read("3", "> "), "a\n",
     (TypeError, "'str' object cannot be interpreted as an integer"), "", "a\n"),
    ("n-float", lambda: read(2.0, "> "), "a\n",
     (TypeError, "'float' object cannot be interpreted as an integer"), "", "a\n"),
    ("n-none", lambda: read(None, "> "), "a\n",
     (TypeError, "'NoneType' object cannot be interpreted as an integer"), "", "a\n"),
]

SPLIT_BODY = [
    ("space", lambda: read_split(), "1 2 3\n", ["1", "2", "3"], "", ""),
    ("two-spaces", lambda: read_split(), "1  2\n", ["1", "", "2"], "", ""),
    ("leading-space", lambda: read_split(), " 1\n", ["", "1"], "", ""),
    ("empty-line", lambda: read_split(), "\n", [""], "", ""),
    ("none-empty-line", lambda: read_split(spl=None), "\n", [], "", ""),
    ("none-whitespace", lambda: read_split(spl=None), "  1   2 \n", ["1", "2"], "", ""),
    ("comma", lambda: read_split(spl=","), "a,b,,c\n", ["a", "b", "", "c"], "", ""),
    ("int", lambda: read_split(func=int), "1 2 3\n", [1, 2, 3], "", ""),
    ("one-line-only", lambda: read_split("> "), "a b\nc d\n", ["a", "b"], "> ", "c d\n"),
    ("prompt-none", lambda: read_split(None), "a\n", ["a"], "None", ""),
    ("no-piece-non-callable", lambda: read_split(spl=None, func=5), "   \n", [], "", ""),
    ("int-fails", lambda: read_split(func=int), "1  2\nnext\n",
     (ValueError, "invalid literal for int() with base 10: ''"), "", "next\n"),
    ("empty-separator", lambda: read_split(spl=""), "a b\nnext\n", (ValueError, "empty separator"), "", "next\n"),
    ("int-separator", lambda: read_split(spl=5), "a b\nnext\n", (TypeError, "must be str or None, not int"), "", "next\n"),
    ("non-callable", lambda: read_split(func=5), "a b\nnext\n", (TypeError, "'int' object is not callable"), "", "next\n"),
    ("func-fails", lambda: read_split(func=fail_on_x), "a x b\n", (KeyError, "'x'"), "", ""),
    ("end-of-input", lambda: read_split("> "), "", (EOFError, "EOF when reading a line"), "> ", ""),
]

BODY_CASES = [
    pytest.param(*row[1:], (READ, PATH, 2), id=f"read-{row[0]}") for row in READ_BODY
] + [
    pytest.param(*row[1:], (READ_SPLIT, PATH, 4), id=f"read_split-{row[0]}") for row in SPLIT_BODY
]


@pytest.mark.parametrize("call, stdin, outcome, written, left, entry", BODY_CASES)
def test_body(console, call, stdin, outcome, written, left, entry):
    console.feed(stdin)
    if isinstance(outcome, list):
        result = call()
        assert result == outcome
        assert [type(x) for x in result] == [type(x) for x in outcome]
    else:
        error, message = outcome
        with pytest.raises(error) as info:
            call()
        assert type(info.value) is error and str(info.value) == message
        assert module_entries(info.value) == [entry]
    assert console.written() == written
    assert console.left() == left


# --- prompts, order of reading, and the line objects ----------------------------------

class Recorder:
    """Standard input and output that log every read and write, with the prompt's str()."""

    def __init__(self, monkeypatch, lines):
        self.lines = list(lines)
        self.events = []
        monkeypatch.setattr(sys, "stdin", self)
        monkeypatch.setattr(sys, "stdout", self)

    def readline(self):
        line = self.lines.pop(0) if self.lines else ""
        self.events.append(("read", line))
        return line

    def write(self, text):
        self.events.append(("write", text))

    def flush(self):
        pass

    def convert(self, value):
        self.events.append(("func", value))
        return value.upper()


class Prompt:
    """A prompt that is not a str: input() writes its str() each time it is handed over."""

    def __init__(self, events):
        self.events = events

    def __str__(self):
        self.events.append(("prompt", None))
        return "> "


def test_read_prompts_and_converts_line_by_line(monkeypatch):
    rec = Recorder(monkeypatch, ["a\n", "b\n", "c\n"])
    assert read(2, Prompt(rec.events), rec.convert) == ["A", "B"]
    step = [("prompt", None), ("write", "> ")]
    assert rec.events == step + [("read", "a\n"), ("func", "a")] + step + [("read", "b\n"), ("func", "b")]
    assert rec.lines == ["c\n"]


def test_read_split_reads_one_line_before_converting(monkeypatch):
    rec = Recorder(monkeypatch, ["a b\n", "c\n"])
    assert read_split(Prompt(rec.events), None, rec.convert) == ["A", "B"]
    assert rec.events == [("prompt", None), ("write", "> "), ("read", "a b\n"), ("func", "a"), ("func", "b")]
    assert rec.lines == ["c\n"]


class Line(str):
    """A line object that input() hands back as it is (it has no line end to strip)."""

    def split(self, spl):
        self.spl = spl
        return self.pieces


def test_default_funcs_hand_back_the_very_line_and_pieces(monkeypatch):
    line = Line("whole line")
    rec = Recorder(monkeypatch, [line])
    assert read(1)[0] is line

    line = Line("split me")
    line.pieces = (object(), object())  # any iterable serves as the pieces
    rec.lines = [line]
    separator = object()
    result = read_split(spl=separator)
    assert result == list(line.pieces) and all(a is b for a, b in zip(result, line.pieces))
    assert line.spl is separator  # the separator reaches split unchanged


@pytest.mark.parametrize(
    "func", [None, IDENTITY1, IDENTITY], ids=["omitted", "read_split-default", "read-default"]
)
@pytest.mark.parametrize(
    "line, spl, pieces",
    [
        pytest.param("1 2  3 ", " ", ["1", "2", "", "3", ""], id="space"),
        pytest.param("  1\t2 ", None, ["1", "2"], id="white-space-runs"),
        pytest.param("", " ", [""], id="empty-line"),
        pytest.param("a,b", ",", ["a", "b"], id="comma"),
        pytest.param("word", " ", ["word"], id="no-separator"),
    ],
)
def test_default_conversion_gives_the_pieces_of_split(console, func, line, spl, pieces):
    console.feed(line + "\n" + line + "\n")
    args = {} if func is None else {"func": func}
    first, second = read_split(spl=spl, **args), read_split(spl=spl, **args)
    assert first == second == pieces
    assert first is not second and type(first) is list
    if pieces == [line]:
        assert first[0] == line  # a new str read from the line, as split gives it


def test_default_conversion_is_called_while_a_profiler_listens(console):
    # Before 3.12 the module reports the calls of its functions to a profile function itself,
    # so the default conversion function must really be called, piece by piece.
    calls = []

    def profile(frame, event, arg):
        if event == "c_call":
            calls.append(getattr(arg, "__name__", None))

    console.feed("a b c\n")
    sys.setprofile(profile)
    try:
        assert read_split() == ["a", "b", "c"]
    finally:
        sys.setprofile(None)
    expected = ["read_split", "lambda1", "lambda1", "lambda1"] if sys.version_info < (3, 12) else ["read_split"]
    assert calls[: len(expected)] == expected and set(calls[len(expected):]) <= {"setprofile"}


@pytest.mark.parametrize(
    "func", [None, IDENTITY1, IDENTITY], ids=["omitted", "read_split-default", "read-default"]
)
def test_profiler_set_while_the_line_is_read_hears_the_default_conversion(monkeypatch, func):
    # The line's readline runs Python code after the call began: a profile function it sets
    # hears every later call, as it would in the definition.
    calls = []

    def profile(frame, event, arg):
        if event == "c_call":
            calls.append(getattr(arg, "__name__", None))

    class StartsProfiling(io.StringIO):
        def readline(self, *args):
            sys.setprofile(profile)
            return "a b c\n"

    monkeypatch.setattr(sys, "stdin", StartsProfiling())
    args = {} if func is None else {"func": func}
    try:
        assert read_split(**args) == ["a", "b", "c"]
    finally:
        sys.setprofile(None)
    name = "lambda1" if func is not IDENTITY else "lambda"
    expected = [name] * 3 if sys.version_info < (3, 12) else []
    assert [call for call in calls if call != "setprofile"] == expected


@pytest.mark.parametrize(
    "func", [None, IDENTITY1, IDENTITY], ids=["omitted", "read_split-default", "read-default"]
)
def test_split_of_a_str_subclass_line_becomes_a_list_of_its_own(monkeypatch, func):
    # The line's own split returns a list it keeps: the result is a new list of those pieces,
    # never that list.
    line = Line("a b")
    line.pieces = ["a", "b"]
    Recorder(monkeypatch, [line])
    result = read_split(**({} if func is None else {"func": func}))
    assert result == ["a", "b"] and result is not line.pieces
    line.pieces.append("c")
    assert result == ["a", "b"]


def test_each_call_makes_a_new_list(console):
    assert read(0) is not read(0)
    console.feed("\n\n")
    assert read_split() is not read_split()


def test_func_exception_is_the_very_object(console):
    boom = RuntimeError("from func")

    def raise_boom(line):
        raise boom

    console.feed("a\nb\n")
    with pytest.raises(RuntimeError) as info:
        read(2, func=raise_boom)
    assert info.value is boom and info.value.args == ("from func",)
    assert module_entries(info.value) == [(READ, PATH, 2)]
    assert console.left() == "b\n"


# --- defaults -------------------------------------------------------------------------

@pytest.fixture
def restore_defaults():
    saved = {f: f.__defaults__ for f in (read, read_split)}
    yield
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for f, value in saved.items():
            f.__kwdefaults__ = None
            f.__defaults__ = value


def test_defaults_values_and_identities():
    assert read.__defaults__ == ("", IDENTITY)
    assert read.__defaults__ is read.__defaults__  # made once, then kept
    assert read_split.__defaults__ == ("", " ", IDENTITY1)
    assert read_split.__defaults__[0] is read.__defaults__[0]  # the shared "" constant
    assert IDENTITY is not IDENTITY1
    assert read.__kwdefaults__ is None and read_split.__kwdefaults__ is None
    assert type(IDENTITY) is type(read) and type(IDENTITY1) is type(read)
    signature = inspect.signature(read)
    assert list(signature.parameters) == ["n", "s", "func"]
    assert signature.parameters["func"].default is IDENTITY
    assert list(inspect.signature(read_split).parameters) == ["s", "spl", "func"]


@pytest.mark.parametrize(
    "function, new_defaults",
    [
        pytest.param(read, (">", str.upper), id="read"),
        pytest.param(read_split, (">", ",", str.upper), id="read_split"),
        pytest.param(read, (), id="read-empty"),
    ],
)
def test_assigned_defaults_warn_and_change_no_call(console, restore_defaults, function, new_defaults):
    with pytest.warns(RuntimeWarning) as record:
        function.__defaults__ = new_defaults
    assert [str(w.message) for w in record] == [
        "changes to native_function.__defaults__ will not currently affect the values used in function calls"
    ]
    with pytest.warns(RuntimeWarning) as record:
        function.__kwdefaults__ = {"s": ">"}
    assert str(record[0].message) == (
        "changes to native_function.__kwdefaults__ will not currently affect the values used in function calls"
    )
    assert function.__defaults__ == new_defaults and function.__kwdefaults__ == {"s": ">"}
    console.feed("a,b c\n")
    args = (1,) if function is read else ()
    assert function(*args) == (["a,b c"] if function is read else ["a,b", "c"])
    assert console.written() == ""


@pytest.mark.parametrize("how", ["assign-none", "delete"])
def test_assigned_none_defaults_read_back_as_none(restore_defaults, how):
    with pytest.warns(RuntimeWarning):
        if how == "delete":
            del read.__defaults__
        else:
            read.__defaults__ = None
    assert read.__defaults__ is None


def test_assigned_none_kwdefaults_keep_assigned_defaults(restore_defaults):
    with pytest.warns(RuntimeWarning):
        read.__defaults__ = ("x",)
    with pytest.warns(RuntimeWarning):
        read.__kwdefaults__ = None
    assert read.__kwdefaults__ is None
    assert read.__defaults__ == ("x",)


def test_defaults_getter_runs_on_first_read_of_either_attribute(fresh_python):
    fresh_python(
        """
        from zorvane.list.read import read, read_split
        # The first read of __kwdefaults__ runs the getter, which fills both attributes.
        assert read.__kwdefaults__ is None
        assert read.__defaults__[0] == ""
        assert read_split.__defaults__[1] == " " and read_split.__kwdefaults__ is None
        """
    )


@pytest.mark.parametrize(
    "assigned, value, first_read",
    [
        pytest.param("__defaults__", ("X",), "__kwdefaults__", id="defaults-then-kwdefaults-read"),
        pytest.param("__kwdefaults__", {"s": 1}, "__defaults__", id="kwdefaults-then-defaults-read"),
        pytest.param("__defaults__", None, "__kwdefaults__", id="defaults-none-then-kwdefaults-read"),
    ],
)
@pytest.mark.parametrize("function", ["read", "read_split"])
def test_first_read_of_one_member_keeps_the_other_assigned(fresh_python, function, assigned, value, first_read):
    # Filling the pair on first read fills only the member that holds nothing yet.
    fresh_python(
        f"""
        import warnings
        from zorvane.list.read import {function} as f
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            setattr(f, {assigned!r}, {value!r})
        getattr(f, {first_read!r})
        assert getattr(f, {assigned!r}) == {value!r}, getattr(f, {assigned!r})
        other = getattr(f, {first_read!r})
        assert other is None if {first_read!r} == "__kwdefaults__" else other[-1] is not None
        """
    )


# --- function objects, code objects and the namespace ---------------------------------

@pytest.mark.parametrize(
    "function, name, qualname, has_code",
    [
        pytest.param(read, "read", "read", True, id="read"),
        pytest.param(read_split, "read_split", "read_split", True, id="read_split"),
        pytest.param(IDENTITY, "lambda", "read.<locals>.<lambda>", False, id="lambda"),
        pytest.param(IDENTITY1, "lambda1", "read_split.<locals>.<lambda>", False, id="lambda1"),
    ],
)
def test_function_attributes(function, name, qualname, has_code):
    assert (function.__name__, function.__qualname__) == (name, qualname)
    assert function.__module__ == "zorvane.list.read"
    assert function.__doc__ is None
    assert function.__globals__ is read_module.__dict__
    assert type(function) is type(elemcount)  # one native function type for all modules
    if not has_code:
        assert function.__code__ is None
        assert function.__defaults__ is None and function.__kwdefaults__ is None


def test_namespace():
    namespace = read_module.__dict__
    assert [k for k in namespace if not k.startswith("__")] == ["read", "read_split"]
    assert namespace["__test__"] == {}
    assert namespace["__builtins__"] is builtins
    assert read_module.__doc__ is None


# --- builtins cached at start-up ------------------------------------------------------

def refuse(*args):
    raise AssertionError("a builtin looked up after the import was called")


@pytest.mark.parametrize(
    "change",
    [
        pytest.param(lambda mp: mp.setattr(builtins, "input", refuse), id="rebind-input"),
        pytest.param(lambda mp: mp.setattr(builtins, "range", refuse), id="rebind-range"),
        pytest.param(lambda mp: mp.delattr(builtins, "input"), id="delete-input"),
        pytest.param(lambda mp: mp.delattr(builtins, "range"), id="delete-range"),
        pytest.param(lambda mp: mp.setattr(read_module, "input", refuse, raising=False), id="module-global-input"),
        pytest.param(lambda mp: mp.setattr(read_module, "range", refuse, raising=False), id="module-global-range"),
    ],
)
def test_builtins_changed_after_import_change_nothing(console, monkeypatch, change):
    console.feed("a\nb\nc d\n")
    change(monkeypatch)
    assert read(2, "> ") == ["a", "b"]
    assert read_split() == ["c", "d"]
    assert console.written() == "> > "


def test_replacing_stdin_takes_effect(console):
    console.feed("first\n")
    assert read(1) == ["first"]
    console.feed("second third\n")
    assert read_split() == ["second", "third"]


# --- real standard input and a fresh interpreter --------------------------------------

ENTRIES = """
import traceback
def entries(error):
    return [(f.name, f.filename, f.lineno) for f in traceback.extract_tb(error.__traceback__)
            if f.filename.startswith("src")]
"""


def test_real_stdin_pipe(fresh_python):
    proc = fresh_python(
        """
        import sys
        from zorvane.list.read import read, read_split
        print(repr(read(2, "> ")))
        print(repr(read_split(func=int)))
        print(repr(read(1, func=str.upper)))
        print(repr(sys.stdin.read()))
        """,
        stdin="a\nb\n1 2 3\nc\nrest 1\nrest 2\n",
    )
    assert proc.stdout.splitlines() == ["> > ['a', 'b']", "[1, 2, 3]", "['C']", "'rest 1\\nrest 2\\n'"]


def test_real_stdin_end_of_input(fresh_python):
    proc = fresh_python(
        ENTRIES
        + """
from zorvane.list.read import read, read_split
import sys
print(repr(read(1)))
try:
    result = read(3)
except EOFError as error:
    print("EOFError", entries(error))
else:
    print("returned", result)
print(repr(sys.stdin.read()))  # the lines read before the end stay consumed
try:
    read_split()
except EOFError as error:
    print("EOFError", entries(error))
""",
        stdin="x\ny\nlast",
    )
    assert proc.stdout.splitlines() == [
        "['x']",
        f"EOFError [('zorvane.list.read.read', {PATH!r}, 2)]",
        "''",
        f"EOFError [('zorvane.list.read.read_split', {PATH!r}, 4)]",
    ]


def test_uncaught_failure_shows_the_module_entry(fresh_python):
    proc = fresh_python("from zorvane.list.read import read\nprint(read(3, func=int))\n", stdin="1\n2\n", check=False)
    assert proc.returncode == 1
    assert proc.stdout == ""
    assert f'  File "{PATH}", line 2, in zorvane.list.read.read\n' in proc.stderr
    assert proc.stderr.endswith("EOFError: EOF when reading a line\n")


@pytest.mark.parametrize("name", ["input", "range"])
def test_builtin_missing_at_import(fresh_python, name):
    proc = fresh_python(
        ENTRIES
        + REMOVE_BUILTINS
        + f"""
saved = remove_builtins({name!r})
try:
    import zorvane.list.read
except NameError as error:
    failure = error
else:
    failure = "imported"
restore_builtins(saved)  # before reading the traceback: the traceback module needs range
print(str(failure), entries(failure))
import zorvane.list.read as module  # a later import starts again and succeeds
remove_builtins("input", "range")  # removed after the import: the functions do not notice
print(repr(module.read(2)), repr(module.read_split()))
""",
        stdin="a\nb\nc d\n",
    )
    assert proc.stdout.splitlines() == [
        f"name '{name}' is not defined [('init zorvane.list.read', {PATH!r}, 1)]",
        "['a', 'b'] ['c', 'd']",
    ]


@pytest.mark.parametrize("order", ["definition-first", "default-func-first"])
def test_each_failure_on_a_line_keeps_its_own_name(fresh_python, order):
    # read and its default conversion function both report line 1 (read_split and its own
    # default line 3): whichever fails first in the process, each entry names its function.
    calls = ["read()", "IDENTITY()", "read_split(1, 2, 3, 4)", "IDENTITY1()"]
    if order == "default-func-first":
        calls = calls[1::-1] + calls[:1:-1]
    proc = fresh_python(
        ENTRIES
        + f"""
from zorvane.list.read import read, read_split
IDENTITY, IDENTITY1 = read.__defaults__[1], read_split.__defaults__[2]
for call in {calls!r}:
    try:
        eval(call)
    except TypeError as error:
        print(entries(error))
"""
    )
    expected = {
        "read()": ("zorvane.list.read.read", 1),
        "IDENTITY()": ("zorvane.list.read.lambda", 1),
        "read_split(1, 2, 3, 4)": ("zorvane.list.read.read_split", 3),
        "IDENTITY1()": ("zorvane.list.read.lambda1", 3),
    }
    assert proc.stdout.splitlines() == [repr([(expected[c][0], PATH, expected[c][1])]) for c in calls]
