"""zorvane.list.strutils.parvex: str_parvex and multi_str_parvex.

Covers the calls that bind the arguments of both functions (their binding errors are in
test_binding.py), splitting through each member's own `split` with any iterable
result, failures of the lookup, the call and the extension with their entries, how the
`split` attribute is called, the code objects and the module namespace."""
import builtins
import functools
import gc
import inspect
import sys
import traceback
import weakref

import pytest

import zorvane.list.strutils.parvex as parvex_module
from helpers import calling_too_deep_message, code_path, module_entries, traceback_path, without_numbers
from zorvane.list.count import elemcount
from zorvane.list.strutils.parvex import multi_str_parvex, str_parvex

PATH = traceback_path("strutils", "parvex")
MODULE = "zorvane.list.strutils.parvex"
STR_PARVEX = MODULE + ".str_parvex"
MULTI = MODULE + ".multi_str_parvex"


def runtime_name(name):
    """An equal but distinct str, so that keyword matching cannot rely on identity."""
    return "".join(list(name))


# ---------------------------------------------------------------------------------------
# Binding of str_parvex(sep, s)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: str_parvex(",", "a,b"), id="positional"),
        pytest.param(lambda: str_parvex(",", s="a,b"), id="keyword-s"),
        pytest.param(lambda: str_parvex(s="a,b", sep=","), id="keywords-reversed"),
        pytest.param(
            lambda: str_parvex(**{runtime_name("sep"): ",", runtime_name("s"): "a,b"}), id="equal-distinct-names"
        ),
        pytest.param(lambda: type(str_parvex).__call__(str_parvex, ",", s="a,b"), id="call-slot"),
    ],
)
def test_str_parvex_binding_shapes(call):
    assert call() == ["a", "b"]


# ---------------------------------------------------------------------------------------
# Binding of multi_str_parvex(sep, *args)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: multi_str_parvex(","), id="positional"),
        pytest.param(lambda: multi_str_parvex(sep=","), id="keyword"),
        pytest.param(lambda: multi_str_parvex(**{runtime_name("sep"): ","}), id="equal-distinct-name"),
        pytest.param(lambda: type(multi_str_parvex).__call__(multi_str_parvex, sep=","), id="call-slot-keyword"),
        pytest.param(lambda: multi_str_parvex(None), id="none-separator"),
    ],
)
def test_separator_alone_gives_an_empty_list(call):
    assert call() == []


def test_call_slot_passes_members():
    assert type(multi_str_parvex).__call__(multi_str_parvex, ",", "a,b", "c") == ["a", "b", "c"]


# ---------------------------------------------------------------------------------------
# Splitting


class Splitter:
    """A member whose `split` answers with whatever `make` builds and records each separator."""

    def __init__(self, make):
        self.make = make
        self.seen = []

    def split(self, sep):
        self.seen.append(sep)
        return self.make(sep)


class Holder:
    """Carries `split` as an instance attribute, so that the lookup returns it unbound."""

    def __init__(self, split):
        self.split = split


def pieces_generator(sep):
    yield "g1"
    yield sep


@pytest.mark.parametrize(
    "sep, members, expected",
    [
        pytest.param(None, ("a b", "  c  "), ["a", "b", "c"], id="none-words"),
        pytest.param(None, ("\ta \n b\r\x0bc\x0c",), ["a", "b", "c"], id="none-white-space-runs"),
        pytest.param(None, ("", "   ", "\t\n"), [], id="none-empty-and-blank"),
        pytest.param(None, ("", "x", " "), ["x"], id="none-blank-around-word"),
        pytest.param(",", ("a,b", "", "c,"), ["a", "b", "", "c", ""], id="comma-five-pieces"),
        pytest.param(",", (",,",), ["", "", ""], id="comma-only-separators"),
        pytest.param(",", ("",), [""], id="comma-empty-member"),
        pytest.param(" ", (" a  b ",), ["", "a", "", "b", ""], id="space-is-not-white-space-runs"),
        pytest.param("ab", ("xabyabab",), ["x", "y", "", ""], id="long-separator"),
        pytest.param(b",", (b"a,b", b""), [b"a", b"b", b""], id="bytes"),
        pytest.param(None, (b" a \t b ",), [b"a", b"b"], id="bytes-none"),
        pytest.param(b",", (bytearray(b"a,b"),), [bytearray(b"a"), bytearray(b"b")], id="bytearray"),
        pytest.param(
            ",", ("a,b", Splitter(lambda sep: ("t1", "t2")), "c"), ["a", "b", "t1", "t2", "c"], id="tuple-result"
        ),
        pytest.param(",", (Splitter(pieces_generator),), ["g1", ","], id="generator-result"),
        pytest.param(",", (Splitter(lambda sep: "xy"),), ["x", "y"], id="str-result-gives-characters"),
        pytest.param(",", (Splitter(lambda sep: {"k1": 1, "k2": 2}),), ["k1", "k2"], id="dict-result-gives-keys"),
        pytest.param(",", (Splitter(lambda sep: iter([])),), [], id="empty-iterator-result"),
    ],
)
def test_multi_str_parvex_pieces(sep, members, expected):
    result = multi_str_parvex(sep, *members)
    assert type(result) is list
    assert result == expected
    assert [type(piece) for piece in result] == [type(piece) for piece in expected]


def test_separator_is_handed_unchanged_to_every_member():
    sep = object()
    first, second = Splitter(lambda s: [1]), Splitter(lambda s: [2])
    assert multi_str_parvex(sep, first, second, first) == [1, 2, 1]
    assert [s is sep for s in first.seen + second.seen] == [True, True, True]


@pytest.mark.parametrize(
    "call, expected",
    [
        pytest.param(lambda: multi_str_parvex(","), [], id="multi-separator-alone"),
        pytest.param(lambda: multi_str_parvex(sep=","), [], id="multi-keyword-separator"),
        pytest.param(lambda: multi_str_parvex(",", "a"), ["a"], id="multi-whole-member"),
        pytest.param(lambda: multi_str_parvex(b",", b"a,b"), [b"a", b"b"], id="multi-bytes"),
        pytest.param(lambda: str_parvex(",", "a"), ["a"], id="single-whole-str"),
        pytest.param(lambda: str_parvex(",", "a,b"), ["a", "b"], id="single-str"),
        pytest.param(lambda: str_parvex(b",", b"a,b"), [b"a", b"b"], id="single-bytes"),
    ],
)
def test_every_call_returns_a_new_list(call, expected):
    first, second = call(), call()
    assert first == second == expected and first is not second
    # What a caller does to one result reaches no later one.
    first.append("x")
    assert call() == expected


@pytest.mark.parametrize("func", [pytest.param(multi_str_parvex, id="multi"), pytest.param(str_parvex, id="single")])
def test_result_is_not_the_list_split_returned(func):
    own = ["p", "q"]
    result = func(",", Splitter(lambda sep: own))
    assert result == own and result is not own


def test_str_subclass_split_override_is_used():
    class Words(str):
        def split(self, sep=None):
            return ["overridden", sep]

    assert multi_str_parvex(",", Words("a,b"), "c,d") == ["overridden", ",", "c", "d"]
    assert str_parvex(",", Words("a,b")) == ["overridden", ","]


# ---------------------------------------------------------------------------------------
# Failures of the body of multi_str_parvex: line 6


class NoSplit:
    """Raises from the attribute lookup itself."""

    @property
    def split(self):
        raise LookupError("split lookup")


def raising_generator(sep):
    yield "first"
    raise KeyError("mid-iteration")


def takes_nothing():
    return []


def expected_error(operation):
    try:
        operation()
    except Exception as error:  # the interpreter's own exception for the same operation
        return type(error), str(error)
    raise AssertionError("no exception")


@pytest.mark.parametrize(
    "sep, members, expected",
    [
        pytest.param(",", ("a,b", 5), expected_error(lambda: (5).split(",")), id="integer-after-split-member"),
        pytest.param(",", (None,), expected_error(lambda: None.split(",")), id="none-member"),
        pytest.param(",", (["a,b"],), expected_error(lambda: ["a,b"].split(",")), id="list-member"),
        pytest.param(b",", ("a,b",), expected_error(lambda: "a,b".split(b",")), id="str-with-bytes-separator"),
        pytest.param(",", (b"a,b",), expected_error(lambda: b"a,b".split(",")), id="bytes-with-str-separator"),
        pytest.param(5, ("a",), expected_error(lambda: "a".split(5)), id="str-with-integer-separator"),
        pytest.param("", ("a", "b"), expected_error(lambda: "a".split("")), id="empty-separator"),
        pytest.param(
            ",", ("a", Splitter(lambda sep: 5)), expected_error(lambda: [].extend(5)), id="result-not-iterable"
        ),
        pytest.param(",", ("a", NoSplit()), (LookupError, "split lookup"), id="lookup-raises"),
        pytest.param(",", (Splitter(raising_generator),), (KeyError, "'mid-iteration'"), id="result-iteration-raises"),
        pytest.param(
            ",", (Splitter(takes_nothing),),
            expected_error(lambda: Splitter(takes_nothing).split(",")), id="split-takes-no-separator",
        ),
    ],
)
def test_multi_str_parvex_body_failures(sep, members, expected):
    with pytest.raises(Exception) as info:
        multi_str_parvex(sep, *members)
    assert (type(info.value), str(info.value)) == expected
    assert module_entries(info.value) == [(MULTI, PATH, 6)]


def test_failure_after_earlier_members_returns_nothing_and_keeps_nothing():
    collected = []

    class Piece:
        pass

    def make(sep):
        piece = Piece()
        collected.append(weakref.ref(piece))
        return [piece]

    first, second = Splitter(make), Splitter(make)
    with pytest.raises(AttributeError) as info:
        multi_str_parvex(",", first, second, 5, Splitter(make))
    assert module_entries(info.value) == [(MULTI, PATH, 6)]
    # Both earlier members were split, the one after the failure was not reached.
    assert (first.seen, second.seen) == ([","], [","])
    assert len(collected) == 2
    # The partial list was dropped along with its pieces.
    gc.collect()
    assert [ref() for ref in collected] == [None, None]


def test_exception_from_split_passes_through_unchanged():
    boom = RuntimeError("from split")
    cause = ValueError("cause")
    boom.__cause__ = cause

    def split(sep):
        raise boom

    member = Splitter(split)
    with pytest.raises(RuntimeError) as info:
        multi_str_parvex(",", "a", member)
    assert info.value is boom
    assert info.value.__cause__ is cause and info.value.args == ("from split",)
    assert module_entries(info.value) == [(MULTI, PATH, 6)]


def test_no_references_are_kept():
    # Success and failure paths alike release the separator, the members and what split returned.
    sep, member = ",x", "a,xb"
    pieces, not_iterable = ("p", "q"), object()
    good, bad = Holder(lambda s: pieces), Holder(lambda s: not_iterable)
    watched = (sep, member, pieces, not_iterable, good, bad)
    calls = [
        lambda: multi_str_parvex(sep, member, good, member),
        lambda: str_parvex(sep, good),
        lambda: multi_str_parvex(sep, member, 5),
        lambda: multi_str_parvex(sep, good, bad),
        lambda: str_parvex(sep, bad),
    ]
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(100):
        for call in calls:
            try:
                call()
            except (AttributeError, TypeError):
                pass
    assert [sys.getrefcount(obj) for obj in watched] == before


# ---------------------------------------------------------------------------------------
# str_parvex(sep, s): the single-string form


@pytest.mark.parametrize(
    "sep, s, expected",
    [
        pytest.param(",", "a,,b", ["a", "", "b"], id="comma"),
        pytest.param(None, "  a b ", ["a", "b"], id="none"),
        pytest.param(None, " \t ", [], id="none-blank"),
        pytest.param(",", "", [""], id="comma-empty"),
        pytest.param(b" ", b"a b", [b"a", b"b"], id="bytes"),
        pytest.param(",", Splitter(lambda sep: ("t", sep)), ["t", ","], id="tuple-result"),
        pytest.param(",", Splitter(pieces_generator), ["g1", ","], id="generator-result"),
    ],
)
def test_str_parvex_pieces(sep, s, expected):
    result = str_parvex(sep, s)
    assert type(result) is list
    assert result == expected


@pytest.mark.parametrize(
    "sep, s, expected",
    [
        pytest.param(",", 5, expected_error(lambda: (5).split(",")), id="integer"),
        pytest.param(b",", "a,b", expected_error(lambda: "a,b".split(b",")), id="str-with-bytes-separator"),
        pytest.param("", "a", expected_error(lambda: "a".split("")), id="empty-separator"),
        pytest.param(",", Splitter(lambda sep: 5), expected_error(lambda: [].extend(5)), id="result-not-iterable"),
        pytest.param(",", NoSplit(), (LookupError, "split lookup"), id="lookup-raises"),
        pytest.param(",", Splitter(raising_generator), (KeyError, "'mid-iteration'"), id="result-iteration-raises"),
    ],
)
def test_str_parvex_body_failures(sep, s, expected):
    with pytest.raises(Exception) as info:
        str_parvex(sep, s)
    assert (type(info.value), str(info.value)) == expected
    assert module_entries(info.value) == [(STR_PARVEX, PATH, 2)]


# ---------------------------------------------------------------------------------------
# How `split` is called: every kind of callable means plain a.split(sep)


class CallableObject:
    def __call__(self, sep):
        return ["called", sep]


class Other:
    def method(self, sep):
        return [self, sep]


class WithClassmethod:
    @classmethod
    def split(cls, sep):
        return [cls, sep]


class WithStaticmethod:
    @staticmethod
    def split(sep):
        return ["static", sep]


class Dynamic:
    def __getattr__(self, name):
        return lambda sep: [name, sep]


OTHER = Other()


@pytest.mark.parametrize(
    "member, expected",
    [
        pytest.param(Holder(lambda sep: [sep, sep]), [",", ","], id="plain-function-on-instance"),
        pytest.param(Holder(CallableObject()), ["called", ","], id="callable-object"),
        pytest.param(Holder(OTHER.method), [OTHER, ","], id="method-bound-to-another-object"),
        pytest.param(Holder(functools.partial(lambda x, sep: [x, sep], "p")), ["p", ","], id="partial"),
        pytest.param(Holder(list), [","], id="type"),
        pytest.param(Holder(repr), ["'", ",", "'"], id="one-argument-builtin"),
        pytest.param(Holder({",": ["d1", "d2"]}.__getitem__), ["d1", "d2"], id="one-argument-builtin-method"),
        pytest.param(Holder("-".join), [","], id="builtin-method-of-other-kind"),
        pytest.param(WithClassmethod(), [WithClassmethod, ","], id="classmethod"),
        pytest.param(WithStaticmethod(), ["static", ","], id="staticmethod"),
        pytest.param(Dynamic(), ["split", ","], id="getattr-hook"),
    ],
)
def test_split_callables(member, expected):
    assert multi_str_parvex(",", member) == expected
    assert str_parvex(",", member) == expected


def test_bound_method_gets_its_own_object():
    member = Splitter(lambda sep: [sep])

    class Recording:
        def split(self, sep):
            return [self is member_two, sep]

    member_two = Recording()
    assert multi_str_parvex(";", member, member_two) == [";", True, ";"]


def test_one_argument_builtin_failure_passes_through():
    with pytest.raises(KeyError) as info:
        multi_str_parvex(";", Holder({",": []}.__getitem__))
    assert info.value.args == (";",)
    assert module_entries(info.value) == [(MULTI, PATH, 6)]


def test_split_calling_back_into_the_module_shows_both_entries():
    # The inner failure leaves str_parvex (line 2), then multi_str_parvex (line 6).
    member = Holder(lambda sep: str_parvex(sep, 5))
    with pytest.raises(AttributeError) as info:
        multi_str_parvex(",", "a", member)
    assert module_entries(info.value) == [(MULTI, PATH, 6), (STR_PARVEX, PATH, 2)]


# ---------------------------------------------------------------------------------------
# Traceback entries as Python prints them


def test_printed_traceback_entry():
    with pytest.raises(AttributeError) as info:
        multi_str_parvex(",", 5)
    text = "".join(traceback.format_exception(type(info.value), info.value, info.value.__traceback__))
    assert f'File "{PATH}", line 6, in {MULTI}\n' in text
    assert "src\\\\zorvane\\\\list\\\\strutils\\\\parvex.py" in text
    frames = [entry for entry in traceback.extract_tb(info.value.__traceback__) if entry.filename == PATH]
    assert len(frames) == 1


def test_entry_frames_and_repeated_failures():
    codes = []
    for _ in range(2):
        try:
            multi_str_parvex(",", 5)
        except AttributeError as error:
            tb = error.__traceback__
            while tb.tb_next is not None:
                tb = tb.tb_next
            codes.append(tb.tb_frame.f_code)
            assert tb.tb_frame.f_globals is parvex_module.__dict__
            assert tb.tb_lineno == 6
    assert codes[0] is codes[1]
    assert (codes[0].co_name, codes[0].co_filename, codes[0].co_firstlineno) == (MULTI, PATH, 6)


# ---------------------------------------------------------------------------------------
# Introspection: code objects, function attributes, module namespace


@pytest.mark.parametrize("func", [str_parvex, multi_str_parvex], ids=lambda f: f.__name__)
def test_function_attributes(func):
    assert func.__name__ == func.__qualname__
    assert func.__module__ == MODULE
    assert func.__doc__ is None
    assert func.__defaults__ is None and func.__kwdefaults__ is None
    assert func.__globals__ is parvex_module.__dict__
    assert type(func) is type(elemcount)


def test_module_namespace():
    namespace = parvex_module.__dict__
    assert list(namespace)[-3:] == ["str_parvex", "multi_str_parvex", "__test__"]
    assert [name for name in namespace if not name.startswith("__")] == ["str_parvex", "multi_str_parvex"]
    assert namespace["__builtins__"] is builtins
    assert type(namespace["__test__"]) is dict and namespace["__test__"] == {}
    assert parvex_module.__doc__ is None
    assert parvex_module.__name__ == MODULE and parvex_module.__package__ == "zorvane.list.strutils"
    assert sys.modules[MODULE] is parvex_module
    assert (str_parvex.__name__, multi_str_parvex.__name__) == ("str_parvex", "multi_str_parvex")


def test_namespace_order_in_a_fresh_interpreter(fresh_python):
    proc = fresh_python(
        """
        import zorvane.list.strutils.parvex as module
        print(list(module.__dict__))
        """
    )
    names = eval(proc.stdout)
    assert names[-4:] == ["__builtins__", "str_parvex", "multi_str_parvex", "__test__"]


# ---------------------------------------------------------------------------------------
# Hostile inputs


@pytest.mark.parametrize(
    "function, line",
    [pytest.param("multi_str_parvex", 6, id="multi_str_parvex"), pytest.param("str_parvex", 2, id="str_parvex")],
)
def test_function_as_its_own_split_raises_recursion_error(fresh_python, function, line):
    # X().split is the module function bound to the member, which calls split on its own
    # arguments again: native calls with no Python frame between them, which only the
    # function's own recursion guard can stop.
    proc = fresh_python(
        f"""
        from zorvane.list.strutils.parvex import {function} as f
        class X:
            split = f
        try:
            f(X(), X())
        except RecursionError as error:
            import traceback
            entries = {{(e.name, e.lineno) for e in traceback.extract_tb(error.__traceback__)[1:]}}
            print(error)
            print(sorted(entries))
        """
    )
    message, entries = proc.stdout.splitlines()
    assert without_numbers(message) == calling_too_deep_message()
    assert entries == f"[('{MODULE}.{function}', {line})]"


class HintedIterator:
    """Yields its pieces; its __length_hint__ misbehaves as `hint` says."""

    def __init__(self, pieces, hint):
        self.pieces, self.hint = iter(pieces), hint

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.pieces)

    def __length_hint__(self):
        if self.hint == "raises":
            raise KeyError("hint")
        return self.hint


@pytest.mark.parametrize("hint", ["raises", -1, 2**62], ids=["raises", "negative", "huge"])
def test_length_hint_of_the_split_result(hint):
    member = Splitter(lambda sep: HintedIterator(["a", "b"], hint))
    # str_parvex walks the result as [piece for piece in s.split(sep)] does: no hint asked for.
    assert str_parvex(",", member) == ["a", "b"]
    # multi_str_parvex extends a list, which consults the hint as list.extend does.
    expected = expected_error(lambda: [].extend(HintedIterator(["a", "b"], hint)))
    with pytest.raises(Exception) as info:
        multi_str_parvex(",", member)
    assert (type(info.value), str(info.value)) == expected
    assert module_entries(info.value) == [(MULTI, PATH, 6)]


# ---------------------------------------------------------------------------------------
# str.split called directly for exact strs


@pytest.mark.parametrize("highest", [0x80, 0x100, 0x10000, 0x110000], ids=["ascii", "latin-1", "ucs-2", "ucs-4"])
def test_words_of_every_kind_of_str_are_those_of_split(highest):
    # Every code point once, between letters: white space is exactly what str.split takes.
    text = "x".join(map(chr, range(highest)))
    for function in (lambda s: multi_str_parvex(None, s), lambda s: str_parvex(None, s)):
        words = function(text)
        expected = text.split()
        assert words == expected
        # Pieces of one character below 256 are the interpreter's shared strs, as split makes them.
        assert [w is e for w, e in zip(words, expected)] == [len(e) == 1 and ord(e) < 256 for e in expected]


@pytest.mark.parametrize("sep", [None, ",", "ab", "é", "😀"], ids=repr)
@pytest.mark.parametrize(
    "member", ["", " ", "a", "word", "a,b,,c", " lead and trail ", "éa😀b", "ab" * 50, "\u3000x\u3000"], ids=repr
)
def test_direct_split_equals_the_method(sep, member):
    expected = member.split(sep)
    assert multi_str_parvex(sep, member) == expected == str_parvex(sep, member)
    assert multi_str_parvex(sep, member, member) == expected * 2
    whole = multi_str_parvex(sep, member)
    # A member that split leaves whole is the very object, as str.split gives it.
    if len(expected) == 1 and expected[0] == member and member:
        assert whole[0] is member and str_parvex(sep, member)[0] is member


@pytest.mark.parametrize("sep", [None, ",", "ab"], ids=repr)
@pytest.mark.parametrize("letters", ["abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN", "é" + "x" * 49], ids=["ascii", "latin-1"])
def test_pieces_of_every_length_are_those_of_split(sep, letters):
    # Every piece length from empty to past the widest copy of a short piece, each with other
    # characters on both sides of it, so that a copy that reaches past its piece shows.
    gap = " " if sep is None else sep
    member = gap.join(letters[:n] for n in range(len(letters) + 1))
    expected = member.split(sep)
    for function in (lambda s: multi_str_parvex(sep, s), lambda s: str_parvex(sep, s)):
        pieces = function(member)
        assert pieces == expected
        assert [(type(p), p.isascii()) for p in pieces] == [(str, e.isascii()) for e in expected]
        # The empty and one-character pieces are the interpreter's shared strs, the others new.
        assert [p is e for p, e in zip(pieces, expected)] == [len(e) < 2 for e in expected]
        assert [p is q for p, q in zip(pieces, function(member))] == [len(e) < 2 for e in expected]


class Sep(str):
    def __eq__(self, other):
        raise AssertionError("split compares no separator with ==")

    __hash__ = str.__hash__


@pytest.mark.parametrize(
    "sep, member",
    [
        pytest.param(Sep(","), "a,b", id="str-subclass-separator"),
        pytest.param(b",", b"a,b", id="bytes"),
        pytest.param(None, b" a b ", id="bytes-none"),
        pytest.param(",", bytearray(b"a,b"), id="bytearray-wrong-separator"),
        pytest.param(5, "a", id="integer-separator"),
        pytest.param(b",", "a,b", id="bytes-separator-for-str"),
        pytest.param("", "a", id="empty-separator"),
    ],
)
def test_other_separators_and_members_behave_as_the_method(sep, member):
    try:
        expected = ("result", member.split(sep))
    except Exception as error:
        expected = ("error", type(error), str(error))
    for function, line in ((multi_str_parvex, 6), (str_parvex, 2)):
        try:
            got = ("result", function(sep, member))
        except Exception as error:
            got = ("error", type(error), str(error))
            assert module_entries(error)[-1][2] == line
        assert got == expected


@pytest.mark.skipif(sys.version_info < (3, 12), reason="Python-level buffers came with 3.12")
def test_str_parvex_result_is_no_list_a_separators_buffer_code_could_keep():
    # bytes.split releases the separator's buffer after it made its list, and a Python-level
    # __release_buffer__ can take hold of that list: the result must be a list of its own.
    held = []

    class Separator:
        def __buffer__(self, flags):
            return memoryview(b",")

        def __release_buffer__(self, view):
            held.extend(o for o in gc.get_objects() if type(o) is list and o == [b"a", b"b"])

    result = str_parvex(Separator(), b"a,b")
    assert result == [b"a", b"b"] and held
    assert all(kept is not result for kept in held)


@pytest.mark.parametrize(
    "sep, member",
    [
        pytest.param(",", "é,a,é", id="latin-1"),
        pytest.param("éa", "xéaéay", id="latin-1-separator"),
        pytest.param("aa", "aaaaa", id="occurrences-taken-left-to-right"),
        pytest.param("ab", "xaby", id="two-characters"),
        pytest.param("\u0100", "abc", id="separator-beyond-the-member"),
        pytest.param("\u0100a", "a\u0100ab\u0100a", id="wide-separator-of-two"),
        pytest.param("😀", "a😀b😀", id="four-byte-separator"),
        pytest.param(",", "", id="empty-member"),
        pytest.param(",", "x", id="whole-member"),
        pytest.param(b",", b"a,,b,", id="bytes"),
        pytest.param(b"ab", b"aab ab", id="bytes-separator-of-two"),
        pytest.param(b"aa", b"aaaaa", id="bytes-left-to-right"),
        pytest.param(None, b"  a\tb\x0bc\x0c\n", id="bytes-white-space"),
        pytest.param(None, b"ab", id="bytes-one-word"),
        pytest.param(None, b"", id="bytes-empty-none"),
        pytest.param(b",", b"", id="bytes-empty"),
        pytest.param(b",", b"x", id="bytes-whole"),
        pytest.param(b"\xff", b"a\xffb", id="bytes-high"),
        pytest.param(bytearray(b","), b"a,b", id="bytearray-separator"),
        pytest.param(memoryview(b","), b"a,b", id="memoryview-separator"),
        pytest.param(b"", b"a", id="bytes-empty-separator"),
        pytest.param(",", b"a,b", id="str-separator-for-bytes"),
    ],
)
def test_split_into_the_list_equals_the_method(sep, member):
    # The pieces, their types, and which of them are shared objects (the member itself, the
    # interpreter's one-character strs and bytes): as two calls of the method show them.
    def outcome(split):
        try:
            return "result", split()
        except Exception as error:
            return "error", type(error), str(error)

    first, second = outcome(lambda: member.split(sep)), outcome(lambda: member.split(sep))
    for function in (lambda: multi_str_parvex(sep, member), lambda: str_parvex(sep, member)):
        got = outcome(function)
        if first[0] == "error":
            assert got == first
            continue
        assert got[1] == first[1] and [type(p) for p in got[1]] == [type(p) for p in first[1]]
        shared = [a is b for a, b in zip(first[1], second[1])]
        assert [p is q for p, q in zip(got[1], first[1])] == shared


def members_around_separators(unit):
    """Byte strings of up to 19 bytes with `unit` at one or two places: the search compares
    eight bytes at a time, and reads the last eight again from the end, so the separators fall
    at every place of a word and of the last word. The other bytes are the neighbours of
    `unit`, which a search that borrows across bytes would take for it."""
    fill = bytes([unit ^ 1, (unit - 1) % 256, (unit + 1) % 256, unit ^ 0x80])
    for length in range(20):
        base = bytes(fill[i % len(fill)] for i in range(length))
        yield base
        for i in range(length):
            for j in range(i, length):
                member = bytearray(base)
                member[i] = member[j] = unit
                yield bytes(member)


@pytest.mark.parametrize("unit", [0x00, 0x01, 0x2C, 0x2D, 0x7F, 0x80, 0xFE, 0xFF], ids=hex)
def test_separators_at_every_place_of_the_search(unit):
    sep = bytes([unit])
    failures = []
    for member in members_around_separators(unit):
        # The same units as a str: ASCII, or Latin-1 where a byte is above 0x7F.
        for a, s in ((member, sep), (member.decode("latin-1"), sep.decode("latin-1"))):
            expected = a.split(s)
            for got in (multi_str_parvex(s, a), str_parvex(s, a), multi_str_parvex(s, a, a)[: len(expected)]):
                if got != expected:
                    failures.append((a, got, expected))
    assert failures[:5] == []


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="from 3.12 the recursion limit leaves the guard of C calls alone")
def test_recursion_limit_lowered_while_a_members_split_runs_is_seen(fresh_python):
    # While a member's split waits, another thread lowers the recursion limit to about the
    # depth of the call. The next member's split must then fail or pass as the call of its
    # method does: an exact str, which may be split directly, as a str subclass, which never is.
    proc = fresh_python(
        """
        import sys, threading
        from zorvane.list.strutils.parvex import multi_str_parvex

        class Str(str):
            pass

        default_limit = sys.getrecursionlimit()

        def lowest_limit_here():
            limit = 1
            while True:
                try:
                    sys.setrecursionlimit(limit)
                except RecursionError:
                    limit += 1
                else:
                    sys.setrecursionlimit(default_limit)
                    return limit

        def outcome(member, headroom):
            ready, resume, done = threading.Lock(), threading.Lock(), threading.Lock()
            for lock in (ready, resume, done):
                lock.acquire()
            got = []

            class Waits:
                def split(self, sep):
                    ready.release()
                    resume.acquire()
                    return ["w"]

            def attempt():
                # Accepted from three levels below this frame: the helper's frame, its call.
                got.append(lowest_limit_here() - 3)
                try:
                    got.append(multi_str_parvex(" ", Waits(), member))
                except RecursionError:
                    got.append("RecursionError")
                done.release()

            def deeper(levels):
                return deeper(levels - 1) if levels else attempt()

            def lowers():
                ready.acquire()
                sys.setrecursionlimit(got[0] + headroom)
                resume.release()
                done.acquire()
                sys.setrecursionlimit(default_limit)

            threads = [threading.Thread(target=deeper, args=(8,)), threading.Thread(target=lowers)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            return got[1]

        outcomes = {headroom: (outcome("c d", headroom), outcome(Str("c d"), headroom)) for headroom in (1, 2, 3)}
        print(all(direct == method for direct, method in outcomes.values()), outcomes)
        """
    )
    assert proc.stdout.startswith("True "), proc.stdout
    assert "'RecursionError'" in proc.stdout and "['w', 'c', 'd']" in proc.stdout
