"""zorvane.list.write.write: output of separators and line endings, binding (its errors are in
test_binding.py), the order of length and subscription calls, failures with their traceback
entries and the output they leave, the print cached at import, start-up without print or
range, defaults and the code object."""
import builtins
import collections
import inspect
import io
import sys
import textwrap
import warnings
from pathlib import Path

import pytest

import zorvane.list.write as write_module
from helpers import REMOVE_BUILTINS, code_path, module_entries, traceback_path
from zorvane.list.write import write

PATH = traceback_path("write")
NAME = "zorvane.list.write.write"


# --- what gets printed -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        pytest.param(([],), {}, "", id="empty-list"),
        pytest.param(((),), {}, "", id="empty-tuple"),
        pytest.param(("",), {}, "", id="empty-str"),
        pytest.param(({},), {}, "", id="empty-dict"),
        pytest.param((set(),), {}, "", id="empty-set"),
        pytest.param(([], 5, 5), {}, "", id="empty-ignores-bad-sep-and-end"),
        pytest.param(([7],), {}, "7\n", id="one-element"),
        pytest.param(([7], 5), {}, "7\n", id="one-element-sep-never-used"),
        pytest.param(([1, 2, 3],), {}, "1 2 3\n", id="defaults"),
        pytest.param((["a", "b"], ", ", "."), {}, "a, b.", id="comma-sep-full-stop-end"),
        pytest.param(([1, 2],), {"end": ""}, "1 2", id="empty-end"),
        pytest.param(([1, 2],), {"sep": None}, "1\n2\n", id="sep-none-is-line-feed"),
        pytest.param(([1, 2],), {"end": None}, "1 2\n", id="end-none-is-line-feed"),
        pytest.param(([1, 2], ""), {}, "12\n", id="empty-sep"),
        pytest.param(((1, "x", None),), {}, "1 x None\n", id="tuple-str-forms"),
        pytest.param(("abc",), {}, "a b c\n", id="string"),
        pytest.param((b"ab",), {}, "97 98\n", id="bytes-subscripted-to-ints"),
        pytest.param((range(3),), {}, "0 1 2\n", id="range"),
        pytest.param((collections.deque([1, 2]),), {}, "1 2\n", id="deque-item-slot"),
        pytest.param(({0: "x", 1: "y"},), {}, "x y\n", id="dict-with-integer-keys"),
        pytest.param(({1: "b", 0: "a"},), {}, "a b\n", id="dict-subscripted-not-iterated"),
        pytest.param(([1, 2],), {"sep": "-", "end": "!"}, "1-2!", id="keywords"),
        pytest.param((), {"end": "!", "ls": [1, 2]}, "1 2!", id="all-by-keyword"),
        pytest.param(([1, 2], "-"), {"end": "!"}, "1-2!", id="mixed"),
    ],
)
def test_output(capsys, args, kwargs, expected):
    assert write(*args, **kwargs) is None
    assert capsys.readouterr() == (expected, "")


def test_list_subclass_goes_through_its_own_len_and_getitem(capsys):
    # Only exact lists and tuples are read directly; a subclass answers through its methods.
    class Shown(list):
        def __getitem__(self, i):
            return f"<{i}>"

        def __len__(self):
            return 2

    write(Shown([10, 20, 30]))
    assert capsys.readouterr().out == "<0> <1>\n"


# --- binding -----------------------------------------------------------------------------------


def test_keyword_name_built_at_run_time_binds(capsys):
    write([1, 2], **{"".join(["s", "e", "p"]): "+"})
    assert capsys.readouterr().out == "1+2\n"


# --- order of len and subscription -------------------------------------------------------------


class Scripted:
    """Sized and indexable: `__len__` answers from a script (an exception in it is raised),
    `__getitem__` records its index and answers with a letter."""

    def __init__(self, *lengths, getitem_error=None):
        self.lengths = list(lengths)
        self.len_calls = 0
        self.indexes = []
        self.getitem_error = getitem_error

    def __len__(self):
        self.len_calls += 1
        value = self.lengths.pop(0)
        if isinstance(value, BaseException):
            raise value
        return value

    def __getitem__(self, i):
        self.indexes.append(i)
        if self.getitem_error is not None:
            raise self.getitem_error
        return "abcdefgh"[i]


@pytest.mark.parametrize(
    "lengths, indexes, len_calls, expected",
    [
        pytest.param((3, 3, 3), [0, 1, 2], 3, "a b c\n", id="steady-three"),
        pytest.param((0, 0), [], 2, "", id="empty-twice"),
        pytest.param((1, 1, 1), [0], 3, "a\n", id="one"),
        pytest.param((3, 3, 6), [0, 1, 5], 3, "a b f\n", id="last-index-from-third-length"),
        pytest.param((3, 0), [0, 1], 2, "a b ", id="emptied-before-line-4"),
        pytest.param((1, 5, 5), [4], 3, "e\n", id="loop-count-fixed-by-first-length"),
        pytest.param((2, 2, 0), [0, -1], 3, "a h\n", id="third-length-zero-asks-minus-one"),
    ],
)
def test_len_and_getitem_order(capsys, lengths, indexes, len_calls, expected):
    ls = Scripted(*lengths)
    assert write(ls) is None
    assert ls.indexes == indexes
    assert ls.len_calls == len_calls
    assert capsys.readouterr().out == expected


def test_list_growing_while_printed(capsys):
    # The loop runs once (first length 2); the last print uses the length measured afterwards.
    class Grows:
        def __str__(self):
            ls.append("third")
            return "first"

    ls = [Grows(), "second"]
    write(ls)
    assert capsys.readouterr().out == "first third\n"


def test_list_shrinking_while_printed_raises_index_error(capsys):
    class Clears:
        def __str__(self):
            ls.clear()
            return "first"

    ls = [Clears(), 2, 3]
    with pytest.raises(IndexError) as info:
        write(ls)
    assert str(info.value) == "list index out of range"
    assert module_entries(info.value) == [(NAME, PATH, 3)]
    assert capsys.readouterr().out == "first "


# --- failures, their lines and the output they leave -------------------------------------------


class NoLen:
    def __len__(self):
        raise ZeroDivisionError("no length")


@pytest.mark.parametrize(
    "make, kwargs, error, message, line, printed",
    [
        pytest.param(lambda: 5, {}, TypeError, "object of type 'int' has no len()", 2, "", id="int"),
        pytest.param(lambda: NoLen(), {}, ZeroDivisionError, "no length", 2, "", id="len-raises"),
        pytest.param(lambda: {1, 2}, {}, TypeError, "'set' object is not subscriptable", 3, "", id="set"),
        pytest.param(lambda: {1}, {}, TypeError, "'set' object is not subscriptable", 5, "", id="one-element-set"),
        pytest.param(lambda: {"a": 1, "b": 2}, {}, KeyError, "0", 3, "", id="dict-without-int-keys"),
        pytest.param(lambda: {"a": 1}, {}, KeyError, "0", 5, "", id="dict-one-entry"),
        pytest.param(lambda: {0: "x", "k": 1}, {}, KeyError, "1", 5, "x ", id="dict-fails-at-last"),
        pytest.param(
            lambda: [1, 2], {"sep": 5}, TypeError, "end must be None or a string, not int", 3, "", id="sep-int"
        ),
        pytest.param(
            lambda: [1, 2], {"end": 5}, TypeError, "end must be None or a string, not int", 5, "1 ", id="end-int"
        ),
        pytest.param(
            lambda: Scripted(2, ValueError("second len")), {}, ValueError, "second len", 4, "a ", id="second-len"
        ),
        pytest.param(
            lambda: Scripted(2, 2, ValueError("third len")), {}, ValueError, "third len", 5, "a ", id="third-len"
        ),
        pytest.param(
            lambda: Scripted(0, -1), {}, ValueError, "__len__() should return >= 0", 4, "", id="negative-second-len"
        ),
        pytest.param(
            lambda: Scripted(3, getitem_error=LookupError("nope")), {}, LookupError, "nope", 3, "", id="getitem"
        ),
        pytest.param(
            lambda: Scripted(1, 1, 1, getitem_error=LookupError("nope")), {}, LookupError, "nope", 5, "",
            id="getitem-last",
        ),
    ],
)
def test_failures(capsys, make, kwargs, error, message, line, printed):
    with pytest.raises(error) as info:
        write(make(), **kwargs)
    assert type(info.value) is error
    assert (str(info.value.args[0]) if error is KeyError else str(info.value)) == message
    assert module_entries(info.value) == [(NAME, PATH, line)]
    assert capsys.readouterr().out == printed


def test_exception_is_the_very_object_raised(capsys):
    boom = RuntimeError("from __str__")

    class Bad:
        def __str__(self):
            raise boom

    with pytest.raises(RuntimeError) as info:
        write(["ok", Bad(), "never"])
    assert info.value is boom
    assert boom.__context__ is None and boom.__cause__ is None
    assert module_entries(boom) == [(NAME, PATH, 3)]
    assert capsys.readouterr().out == "ok "


# --- where the output goes ---------------------------------------------------------------------


def test_rebinding_print_after_import_changes_nothing(capsys, monkeypatch):
    calls = []
    monkeypatch.setattr(builtins, "print", lambda *a, **k: calls.append((a, k)))
    monkeypatch.setattr(write_module, "print", lambda *a, **k: calls.append((a, k)), raising=False)
    write([1, 2])
    assert calls == []
    assert capsys.readouterr().out == "1 2\n"


def test_output_follows_sys_stdout(capsys, monkeypatch):
    buffer = io.StringIO()
    monkeypatch.setattr(sys, "stdout", buffer)
    write(["a", "b"])
    assert buffer.getvalue() == "a b\n"
    assert capsys.readouterr().out == ""


def test_each_print_looks_up_sys_stdout_afresh(monkeypatch):
    # print takes sys.stdout before converting its argument, so a switch made inside __str__
    # applies from the next element on.
    first, second = io.StringIO(), io.StringIO()

    class Switches:
        def __str__(self):
            sys.stdout = second
            return "s"

    monkeypatch.setattr(sys, "stdout", first)
    write(["a", Switches(), "b", "c"], "-", "!")
    assert first.getvalue() == "a-s-"
    assert second.getvalue() == "b-c!"


# Ways the interpreter's sys dict changes between prints and between calls; each case prints
# what write sent where, and what the plain function sends under the same changes.
SYS_DICT_CHANGES = {
    "set-through-the-dict": """
        class Switches:
            def __str__(self):
                vars(sys)["stdout"] = second
                return "s"
        ls = ["a", Switches(), "b"]
    """,
    "update-of-the-dict": """
        class Switches:
            def __str__(self):
                sys.__dict__.update(stdout=second)
                return "s"
        ls = ["a", Switches(), "b"]
    """,
    "deleted-and-restored": """
        class Deletes:
            def __str__(self):
                del sys.stdout
                return "d"
        class Restores:
            def __str__(self):
                sys.stdout = second
                return "r"
        ls = ["a", Deletes(), Restores(), "b"]
    """,
}


@pytest.mark.parametrize("change", SYS_DICT_CHANGES.values(), ids=SYS_DICT_CHANGES.keys())
def test_sys_stdout_changed_in_the_sys_dict_is_followed(fresh_python, change):
    code = textwrap.dedent(change)
    proc = fresh_python(
        f"""
        import io, sys
        from zorvane.list.write import write
        import models
        {textwrap.indent(code, " " * 8).strip()}

        def outcome(function):
            first, second_ = io.StringIO(), io.StringIO()
            global second
            second = second_
            real, sys.stdout = sys.stdout, first
            try:
                function(ls)
                error = None
            except Exception as e:
                error = (type(e).__name__, str(e))
            finally:
                sys.stdout = real
            return first.getvalue(), second_.getvalue(), error

        native = [outcome(write) for _ in range(2)]
        model = models.write
        print(native == [outcome(model)] * 2, native)
        """,
        env={"PYTHONPATH": str(Path(__file__).parent)},
    )
    assert proc.stdout.startswith("True "), proc.stdout


@pytest.fixture
def same_hash_key():
    """The source that puts a key with the hash of "stdout" into the sys dict, where the lookup
    of "stdout" meets it first (sys.stdout is deleted, the key added, and sys.stdout set again
    only with `restore`): every lookup compares the two in Python, appending what it is compared
    with to `compared`, and the comparison declines or, with `raises`, raises LookupError. With
    `deferred` the key is added when the source calls `add_key()`."""

    def source(raises=False, restore=True, deferred=False):
        return textwrap.dedent(
            f"""
            import sys
            compared = []

            class SameHash:
                def __hash__(self):
                    return hash("stdout")
                def __eq__(self, other):
                    compared.append(other)
                    if {raises}:
                        raise LookupError("compared")
                    return NotImplemented

            def add_key():
                global real, key
                real = sys.stdout
                del sys.stdout
                key = SameHash()
                vars(sys)[key] = None
                if {restore}:
                    sys.stdout = real

            if not {deferred}:
                add_key()
            """
        )

    return source


@pytest.mark.parametrize("added", ["before any print", "after a print"])
def test_sys_dict_key_that_compares_in_python_is_compared_at_every_print(fresh_python, same_hash_key, added):
    # Every print's lookup compares the key with "stdout", in Python, also where the key comes
    # after prints that found every key an exact str.
    deferred = added == "after a print"
    proc = fresh_python(
        same_hash_key(deferred=deferred)
        + f"""
import io
from zorvane.list.write import write
import models
if {deferred}:
    saved, sys.stdout = sys.stdout, io.StringIO()
    write(["before", "the key"])
    sys.stdout = saved
    add_key()
"""
        + """

def comparisons(function):
    del compared[:]
    buffer, saved = io.StringIO(), sys.stdout
    sys.stdout = buffer
    try:
        function(["a", "b", "c"])
    finally:
        sys.stdout = saved
    return len(compared), buffer.getvalue()

expected = comparisons(models.write)
print(expected[0] >= 3, [comparisons(write) for _ in range(2)] == [expected] * 2)
""",
        env={"PYTHONPATH": str(Path(__file__).parent)},
    )
    assert proc.stdout == "True True\n"


@pytest.mark.parametrize("comparison", ["declines", "raises"])
def test_missing_sys_stdout_is_looked_up_once_per_print(fresh_python, same_hash_key, comparison):
    # With sys.stdout gone, the lookup meets the key that compares itself with "stdout" in
    # Python; print looks once, and fails as its release fails: "lost sys.stdout", or (from
    # 3.14 on, and in later micro releases of 3.13 and perhaps 3.12) the comparison's own
    # exception.
    proc = fresh_python(
        same_hash_key(raises=comparison == "raises", restore=False)
        + """
from zorvane.list.write import write
import models

def outcome(function):
    del compared[:]
    try:
        function(["a", "b"])
        error = None
    except Exception as e:
        error = (type(e).__name__, str(e))
    return compared[:], error

native = [outcome(write) for _ in range(2)]
expected = outcome(models.write)
del vars(sys)[key]
sys.stdout = real
print(native == [expected] * 2, native, expected)
""",
        env={"PYTHONPATH": str(Path(__file__).parent)},
    )
    assert proc.stdout.startswith("True "), proc.stdout
    assert "'lost sys.stdout'" in proc.stdout or comparison == "raises"


def test_sys_stdout_is_followed_with_every_dict_watcher_taken(fresh_python):
    # Where dict watchers tell of changes, an interpreter with none left still gets the
    # prints right.
    proc = fresh_python(
        """
        import ctypes, io, sys
        callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)(
            lambda *args: 0)
        taken = 0
        if hasattr(ctypes.pythonapi, "PyDict_AddWatcher") and sys.version_info >= (3, 12):
            add = ctypes.pythonapi.PyDict_AddWatcher
            add.argtypes, add.restype = [ctypes.c_void_p], ctypes.c_int
            try:
                while True:
                    add(ctypes.cast(callback, ctypes.c_void_p))
                    taken += 1
            except RuntimeError:
                pass
        from zorvane.list.write import write
        first, second = io.StringIO(), io.StringIO()

        class Switches:
            def __str__(self):
                sys.stdout = second
                return "s"

        real, sys.stdout = sys.stdout, first
        write(["a", Switches(), "b"])
        sys.stdout = real
        print(first.getvalue() == "a s " and second.getvalue() == "b\\n", taken > 0 or sys.version_info < (3, 12))
        """
    )
    assert proc.stdout == "True True\n"


# Dict watchers of other code on the sys dict (3.12 on). The interpreter tells each watcher of a
# change before it makes it: a watcher that prints then prints to the stream still bound, and
# the prints after the change go to the new one. Each case rebinds sys.stdout once, between two
# prints, while nothing but the sys dict holds the first stream ("dropped") or while it stays
# held ("kept").
SYS_DICT_WATCHERS = {
    # A watcher added after the import, which prints while sys.stdout is rebound.
    "added-after-the-import": """
        from zorvane.list.write import write
        watch(add_watcher())
    """,
    # The same from a watcher that took the last id there is before the import.
    "with-the-last-id-before-the-import": """
        taken = []
        while True:
            try:
                taken.append(add_watcher())
            except RuntimeError:
                break
        last = taken.pop()
        for watcher in taken:
            api.PyDict_ClearWatcher(watcher)
            added.remove(watcher)
        from zorvane.list.write import write
        watch(last)
    """,
    # The module's own watcher cleared after the import: nothing tells of the change.
    "its-watcher-cleared": """
        def free_ids():
            taken = []
            while True:
                try:
                    taken.append(add_watcher())
                except RuntimeError:
                    break
            for watcher in taken:
                api.PyDict_ClearWatcher(watcher)
                added.remove(watcher)
            return set(taken)

        free_before = free_ids()
        from zorvane.list.write import write
        write([""], end="")  # a print that writes nothing, for any cache to fill
        for watcher in free_before - free_ids():
            api.PyDict_ClearWatcher(watcher)
    """,
    # Every watcher of the sys dict dropped after the import: nothing tells of the change.
    "sys-dict-unwatched": """
        from zorvane.list.write import write
        write([""], end="")  # a print that writes nothing, for any cache to fill
        for watcher in range(64):
            try:
                api.PyDict_Unwatch(watcher, vars(sys))
            except ValueError:
                pass
    """,
}


@pytest.mark.skipif(sys.version_info < (3, 12), reason="dict watchers came with 3.12")
@pytest.mark.parametrize("first_stream", ["dropped", "kept"])
@pytest.mark.parametrize("watchers", SYS_DICT_WATCHERS.values(), ids=SYS_DICT_WATCHERS.keys())
def test_sys_stdout_rebound_under_other_dict_watchers_is_followed(fresh_python, watchers, first_stream):
    proc = fresh_python(
        f"""
        import ctypes, sys
        import models
        api = ctypes.pythonapi
        callback_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)
        api.PyDict_AddWatcher.argtypes, api.PyDict_AddWatcher.restype = [callback_type], ctypes.c_int
        api.PyDict_Watch.argtypes = api.PyDict_Unwatch.argtypes = [ctypes.c_int, ctypes.py_object]
        api.PyDict_ClearWatcher.argtypes = [ctypes.c_int]
        got = []
        printing_during_changes = None

        def on_change(event, dict_, key, value):
            if printing_during_changes is not None:
                printing_during_changes(["w"])
            return 0

        callback = callback_type(on_change)

        added = []

        def add_watcher():
            added.append(api.PyDict_AddWatcher(callback))
            return added[-1]

        def watch(watcher):
            api.PyDict_Watch(watcher, vars(sys))

        {textwrap.indent(textwrap.dedent(watchers), " " * 8).strip()}

        class Sink:
            def __init__(self, name):
                self.name = name
            def write(self, text):
                got.append((self.name, text))
            def __del__(self):
                got.append((self.name, "gone"))

        def outcome(function, keep):
            global printing_during_changes
            real = sys.stdout
            del got[:]
            sys.stdout = kept = Sink("first")
            if not keep:
                del kept
            function(["a"])
            printing_during_changes = function
            sys.stdout = Sink("second")
            printing_during_changes = None
            function(["b", "c"])
            got.append("rebound")
            sys.stdout = real
            return list(got)

        keep = {first_stream == "kept"}
        native = [outcome(write, keep) for _ in range(2)]
        expected = outcome(models.write, keep)
        for watcher in added:  # its callback cannot run once the interpreter is finalizing
            api.PyDict_ClearWatcher(watcher)
        print(native == [expected] * 2, native)
        """,
        env={"PYTHONPATH": str(Path(__file__).parent)},
    )
    assert proc.stdout.startswith("True "), proc.stdout


def test_real_standard_output_through_a_pipe(fresh_python):
    proc = fresh_python(
        """
        from zorvane.list.write import write
        write([1, 2, 3])
        write(["a", "b"], ", ", ".")
        write([])
        write("xy", end="")
        try:
            write({0: "x", "k": 1})
        except KeyError:
            pass
        else:
            raise SystemExit("no KeyError")
        """
    )
    assert proc.stdout == "1 2 3\n" + "a, b." + "x y" + "x "
    assert proc.stderr == ""


def test_print_cached_at_import_gets_one_argument_and_end(fresh_python):
    # A print installed before the first import is the one the module keeps, whatever builtins
    # holds afterwards: each call passes one element and the keyword end, nothing else.
    proc = fresh_python(
        """
        import builtins
        real_print = builtins.print
        calls = []

        def recorder(*args, **kwargs):
            calls.append((args, kwargs))
            return "ignored"

        builtins.print = recorder
        from zorvane.list.write import write
        builtins.print = real_print
        assert write([1, 2, 3], "-", "!") is None
        assert write([None], 5, None) is None
        real_print(calls)
        """
    )
    assert proc.stdout == (
        "[((1,), {'end': '-'}), ((2,), {'end': '-'}), ((3,), {'end': '!'}), ((None,), {'end': None})]\n"
    )


# --- the interpreter's own print, whose work write does itself ---------------------------


class Shout(str):
    """A str subclass as end: print writes what its __str__ gives."""

    def __str__(self):
        return self.upper()


def printed_by(call, stdout):
    """The outcome of `call()` with sys.stdout set to `stdout` (or deleted for "missing"):
    the result or the exception's type and text, then what reached the stdout object."""
    saved = sys.stdout
    if stdout == "missing":
        del sys.stdout
    else:
        sys.stdout = stdout
    try:
        try:
            outcome = ("return", call())
        except Exception as error:
            outcome = ("raise", type(error), str(error), module_entries(error))
    finally:
        sys.stdout = saved
    return outcome, (stdout.getvalue() if isinstance(stdout, io.StringIO) else None)


@pytest.mark.parametrize("stdout", ["buffer", None, "missing"])
@pytest.mark.parametrize("end", ["!", None, "", Shout("!e"), 5, b"-"])
def test_last_print_does_what_print_itself_does(stdout, end):
    def fresh():
        return io.StringIO() if stdout == "buffer" else stdout

    ours, our_output = printed_by(lambda: write(["x", "y"], "-", end), fresh())
    theirs, their_output = printed_by(lambda: (print("x", end="-"), print("y", end=end))[1], fresh())
    if theirs[0] == "raise":
        assert ours[:3] == theirs[:3] and ours[3] == [(NAME, PATH, 5 if stdout == "buffer" else 3)]
    else:
        assert ours == theirs
    assert our_output == their_output


class SubStringIO(io.StringIO):
    """A stream whose class Python code may change."""


def _logged(log, name):
    def write(text):
        log.append((name, text))
        return len(text)

    return write


def _gains_own_write(stream, log):
    stream.write = _logged(log, "own")


def _class_write_rebound(stream, log):
    type(stream).write = lambda self, text: _logged(log, "class")(text)


# How the stream is made, and what an element's __str__ changes of it: the `write` each print
# reads is the one found before that element's str() is made, by the instance first.
STREAMS = {
    "exact": (lambda log: io.StringIO(), None),
    "own write": (lambda log: _with(io.StringIO(), write=_logged(log, "own")), None),
    "own other attribute": (lambda log: _with(io.StringIO(), note=1), None),
    "gains own write in str": (lambda log: io.StringIO(), _gains_own_write),
    "subclass, class write rebound in str": (lambda log: SubStringIO(), _class_write_rebound),
    "text wrapper": (lambda log: io.TextIOWrapper(io.BytesIO(), write_through=True), None),
}


def _with(stream, **attributes):
    for name, value in attributes.items():
        setattr(stream, name, value)
    return stream


@pytest.mark.parametrize("make, change", STREAMS.values(), ids=STREAMS.keys())
def test_stream_write_read_as_print_reads_it(make, change):
    import models

    def outcome(function):
        log = []
        stream = make(log)
        saved_write = SubStringIO.__dict__.get("write")

        class Changes:
            def __str__(self):
                if change:
                    change(stream, log)
                return "h"

        saved, sys.stdout = sys.stdout, stream
        try:
            function(["a", Changes(), "b", "c"], "-")
        finally:
            sys.stdout = saved
            if "write" in SubStringIO.__dict__ and saved_write is None:
                del SubStringIO.write
        got = stream.getvalue() if hasattr(stream, "getvalue") else stream.buffer.getvalue()
        return log, got

    assert outcome(write) == outcome(models.write)


def test_stream_and_its_write_changed_by_another_thread_meanwhile(fresh_python):
    # Another thread rebinds sys.stdout and gives streams a `write` of their own or takes it
    # away while write prints ints and strs. (Not replacing a stream's whole __dict__: print
    # itself crashes on that in the free-threaded 3.13.) Every piece reaches
    # exactly one stream, whole, once, in order there; each element's ending goes to the
    # stream that element went to. Nothing may crash (without the GIL, a method read from a
    # stream that another thread changes is held until its call is over).
    proc = fresh_python(
        """
        import collections, io, random, re, sys, threading

        from zorvane.list.write import write

        sys.setswitchinterval(1e-6)

        chunks = collections.defaultdict(list)

        class Sink:
            def write(self, text):
                chunks[id(self)].append(text)
                return len(text)
            def value(self):
                return "".join(chunks[id(self)])

        class Buffer(io.StringIO):
            pass

        streams = [io.StringIO(), io.StringIO(), Sink(), Buffer()]
        def value(stream):
            return stream.value() if isinstance(stream, Sink) else stream.getvalue()

        def forwarder(stream):
            write = type(stream).write
            return lambda text: write(stream, text)

        done = threading.Event()
        changes = [0]
        def change():
            rng = random.Random(7)
            while not done.is_set():
                stream = rng.choice(streams)
                what = rng.randrange(3)
                if what == 0:
                    sys.stdout = stream
                elif what == 1:
                    stream.write = forwarder(stream)
                else:
                    stream.__dict__.pop("write", None)
                changes[0] += 1

        ls = list(range(1000, 1300)) + [str(i) for i in range(1300, 1600)]
        calls = 60
        real, sys.stdout = sys.stdout, streams[0]
        changer = threading.Thread(target=change)
        changer.start()
        try:
            for _ in range(calls):
                write(ls, "|", "!")
        finally:
            done.set()
            changer.join()
            sys.stdout = real

        expected = []
        for i, item in enumerate(ls):
            expected += [str(item), "|" if i < len(ls) - 1 else "!"]
        seen = collections.Counter()
        for stream in streams:
            text = value(stream)
            assert re.fullmatch(r"(?:\\d{4}[|!])*", text), text[:200]
            tokens = re.findall(r"\\d{4}|[|!]", text)
            seen.update(tokens)
            # In the order printed: the tokens follow the repeated sequence of one call.
            position = 0
            for token in tokens:
                while expected[position % len(expected)] != token:
                    position += 1
                position += 1
        assert seen == collections.Counter({token: calls * count for token, count in collections.Counter(expected).items()})
        print("changes", changes[0] > 0)
        """
    )
    assert proc.stdout == "changes True\n"


def test_str_that_rebinds_sys_stdout_and_drops_the_old_one(fresh_python):
    # The file a print started with takes the rest of that print, though nothing else holds
    # it any more; the next print goes to the new one.
    proc = fresh_python(
        """
        import sys
        from zorvane.list.write import write
        got = []

        class Sink:
            def __init__(self, name):
                self.name = name
            def write(self, text):
                got.append((self.name, text))
            def __del__(self):
                got.append((self.name, "gone"))

        class Rebinds:
            def __str__(self):
                sys.stdout = Sink("second")
                return "r"

        real, sys.stdout = sys.stdout, Sink("first")
        write([Rebinds(), "b"], "-", "!")
        sys.stdout = real
        print(got)
        """
    )
    assert proc.stdout == (
        "[('first', 'r'), ('first', '-'), ('first', 'gone'), ('second', 'b'), ('second', '!'), ('second', 'gone')]\n"
    )


def test_another_module_as_sys_at_import_changes_nothing(fresh_python):
    # print finds sys.stdout in the interpreter's own sys dict, whatever sys.modules["sys"] is.
    proc = fresh_python(
        """
        import io, sys, types
        real = sys.modules["sys"]
        impostor = types.ModuleType("sys")
        impostor.stdout = io.StringIO()
        sys.modules["sys"] = impostor
        from zorvane.list.write import write
        write(["x", "y"])
        sys.modules["sys"] = real
        write(["z"])
        print(repr(impostor.stdout.getvalue()), "_zorvane_list_sys_dict_probe" in vars(sys))
        """
    )
    assert proc.stdout == "x y\nz\n'' False\n"


def test_other_builtin_function_as_print_is_called(fresh_python):
    # A builtin function found as print that is not the interpreter's own gets the call.
    proc = fresh_python(
        """
        import builtins
        real_print = builtins.print
        kept = []
        builtins.print = kept.append
        from zorvane.list.write import write
        builtins.print = real_print
        try:
            kept.append(1, end="-")
        except TypeError as error:
            expected = str(error)
        try:
            write([1, 2])
        except TypeError as error:
            print(str(error) == expected, kept)
        """
    )
    assert proc.stdout == "True []\n"


def test_depth_at_which_printing_fails_is_that_of_a_call_of_print(fresh_python, recursion_guard_path):
    # write([x], end=e) prints as ambrel([x], print, end=e) calls print: at every headroom
    # under the recursion guard (recursion_guard.c) both succeed, or both raise the same
    # RecursionError. From 3.14 on the guard measures the stack, and the two calls reach print
    # through frames of other sizes: there the last headroom at which each succeeds is the same
    # to within a kilobyte.
    proc = fresh_python(
        f"""
        import io, re, sys
        sys.path.insert(0, {recursion_guard_path!r})
        import recursion_guard
        from zorvane.list.ambrel import ambrel
        from zorvane.list.write import write

        class Writer:
            def write(self, text):
                return len(text)

        def outcome(call):
            def attempt():
                try:
                    call()
                except RecursionError as error:
                    return error  # looked at once the stack has unwound
                return None
            return attempt

        def shown(error):
            return "ok" if error is None else re.sub(r"\\d+", "N", str(error))

        if recursion_guard.headroom_unit() == "calls":
            headrooms = range(20, 1, -1)
        else:
            headrooms = range(16 * 1024, 1200, -16)
        exact = recursion_guard.headroom_unit() == "calls"
        differences, failures = [], 0
        for stdout in (io.StringIO(), Writer()):
            sys.stdout = stdout
            last_ok = {{}}
            for headroom in headrooms:
                ours = shown(recursion_guard.call_with_headroom(headroom, outcome(lambda: write(["x"], end="!"))))
                theirs = shown(recursion_guard.call_with_headroom(headroom, outcome(lambda: ambrel(["x"], print, end="!"))))
                failures += ours != "ok"
                for side, got in (("ours", ours), ("theirs", theirs)):
                    if got == "ok":
                        last_ok[side] = headroom
                if exact and ours != theirs:
                    differences.append((type(stdout).__name__, headroom, ours, theirs))
            if not exact and abs(last_ok["ours"] - last_ok["theirs"]) > 1024:
                differences.append((type(stdout).__name__, last_ok))
        sys.stdout = sys.__stdout__
        print(differences[:5], failures > 0)
        """
    )
    assert proc.stdout == "[] True\n"


@pytest.mark.parametrize(
    "removed, missing",
    [
        pytest.param(("print",), "print", id="print"),
        pytest.param(("range",), "range", id="range"),
        pytest.param(("range", "print"), "range", id="both-range-first"),
    ],
)
def test_start_up_without_a_builtin(fresh_python, removed, missing):
    proc = fresh_python(
        REMOVE_BUILTINS + textwrap.dedent(f"""
        import builtins, sys, traceback
        import zorvane.list
        saved = remove_builtins(*{removed!r})
        try:
            import zorvane.list.write
        except NameError as caught:
            error = caught
        else:
            error = None
        restore_builtins(saved)
        assert error is not None, "import succeeded"
        entries = [(f.name, f.filename, f.lineno) for f in traceback.extract_tb(error.__traceback__)
                   if f.filename.startswith("src")]
        print(repr((type(error).__name__, str(error), entries)))
        # The failed start-up leaves the module uninitialised; with the builtins back it imports.
        from zorvane.list.write import write
        write([1, 2])
        """)
    )
    assert proc.stdout.splitlines() == [
        repr(("NameError", f"name '{missing}' is not defined", [("init zorvane.list.write", PATH, 1)])),
        "1 2",
    ]


# --- the function object, its defaults and code object -----------------------------------------


def test_function_and_module_attributes():
    assert (write.__name__, write.__qualname__, write.__module__) == ("write", "write", "zorvane.list.write")
    assert write.__doc__ is None and write.__kwdefaults__ is None
    assert write_module.__doc__ is None
    assert write_module.__dict__["__test__"] == {}
    assert write_module.__dict__["__builtins__"] is builtins
    assert [k for k in write_module.__dict__ if not k.startswith("__")] == ["write"]


@pytest.fixture
def restore_defaults():
    yield
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        write.__defaults__ = (" ", "\n")


def test_defaults_are_reported_but_calls_use_the_constants(capsys, restore_defaults):
    assert write.__defaults__ == (" ", "\n")
    assert str(inspect.signature(write)) == "(ls, sep=' ', end='\\n')"
    with pytest.warns(RuntimeWarning) as record:
        write.__defaults__ = ("-", "!")
    assert str(record[0].message) == (
        "changes to native_function.__defaults__ will not currently affect the values used in function calls"
    )
    assert write.__defaults__ == ("-", "!")
    write([1, 2])
    with pytest.warns(RuntimeWarning):
        write.__defaults__ = None
    write([3])
    assert capsys.readouterr().out == "1 2\n3\n"
