"""The native function type as Python code sees it, shown on elemcount."""
import copy
import os
import pickle
import re
import warnings
import weakref

import pytest

import zorvane.list.count as count_module
from zorvane.list.count import elemcount

FunctionType = type(elemcount)


@pytest.fixture
def restore():
    """Puts back the attributes a test changes on the shared module function."""
    saved = {name: getattr(elemcount, name) for name in ("__name__", "__qualname__", "__doc__", "__module__")}
    saved_dict = dict(elemcount.__dict__)
    yield
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        elemcount.__defaults__ = None
        elemcount.__kwdefaults__ = None
    elemcount.__annotations__ = None
    for name, value in saved.items():
        setattr(elemcount, name, value)
    elemcount.__dict__.clear()
    elemcount.__dict__.update(saved_dict)


def test_type_identity():
    assert FunctionType.__name__ == "native_function"
    assert FunctionType.__module__ == "_native_frame"
    import _native_frame

    assert _native_frame.native_function is FunctionType
    with pytest.raises(TypeError):
        FunctionType()


@pytest.mark.parametrize(
    "attribute, expected",
    [
        ("__name__", "elemcount"),
        ("func_name", "elemcount"),
        ("__qualname__", "elemcount"),
        ("__module__", "zorvane.list.count"),
        ("__doc__", None),
        ("func_doc", None),
        ("__closure__", None),
        ("func_closure", None),
        ("__defaults__", None),
        ("func_defaults", None),
        ("__kwdefaults__", None),
        ("_is_coroutine", False),
    ],
)
def test_attribute_values(attribute, expected):
    assert getattr(elemcount, attribute) == expected
    if expected is None or expected is False:
        assert getattr(elemcount, attribute) is expected


def test_globals_and_code():
    assert elemcount.__globals__ is count_module.__dict__
    assert elemcount.func_globals is count_module.__dict__
    assert elemcount.func_code is elemcount.__code__


@pytest.mark.parametrize(
    "attribute, value, message",
    [
        ("__name__", 5, "__name__ must be set to a string object"),
        ("func_name", None, "__name__ must be set to a string object"),
        ("__qualname__", b"x", "__qualname__ must be set to a string object"),
        ("__dict__", [], "setting function's dictionary to a non-dict"),
        ("func_dict", 1, "setting function's dictionary to a non-dict"),
        ("__defaults__", [1], "__defaults__ must be set to a tuple object"),
        ("__kwdefaults__", (1,), "__kwdefaults__ must be set to a dict object"),
        ("__annotations__", [], "__annotations__ must be set to a dict object"),
    ],
)
def test_assignment_type_errors(attribute, value, message, restore):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a refused assignment warns about nothing
        with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
            setattr(elemcount, attribute, value)


@pytest.mark.parametrize(
    "attribute, message",
    [
        ("__name__", "__name__ must be set to a string object"),
        ("__qualname__", "__qualname__ must be set to a string object"),
        ("__dict__", "function's dictionary may not be deleted"),
        ("func_dict", "function's dictionary may not be deleted"),
    ],
)
def test_deletion_type_errors(attribute, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        delattr(elemcount, attribute)


@pytest.mark.parametrize(
    "attribute",
    ["__globals__", "func_globals", "__closure__", "func_closure", "__code__", "func_code", "_is_coroutine"],
)
def test_read_only_attributes(attribute):
    with pytest.raises(AttributeError):
        setattr(elemcount, attribute, None)
    with pytest.raises(AttributeError):
        delattr(elemcount, attribute)


def test_str_subclasses_are_accepted_for_names(restore):
    class Name(str):
        pass

    elemcount.__name__ = Name("renamed")
    elemcount.__qualname__ = Name("Q.renamed")
    assert elemcount.__name__ == "renamed" and type(elemcount.__name__) is Name
    assert elemcount.func_name == "renamed"
    assert re.fullmatch(r"<native_function Q\.renamed at 0x[0-9a-f]+>", repr(elemcount))


def test_repr():
    assert repr(elemcount) == f"<native_function elemcount at {hex(id(elemcount))}>"


def test_doc_and_module_assign_and_delete(restore):
    elemcount.__doc__ = "text"
    assert elemcount.func_doc == "text"
    del elemcount.__doc__
    assert elemcount.__doc__ is None
    elemcount.__module__ = 42
    assert elemcount.__module__ == 42
    del elemcount.__module__
    assert elemcount.__module__ is None


def test_dict_and_arbitrary_attributes(restore):
    elemcount.custom = 1
    assert elemcount.__dict__ == {"custom": 1}
    assert elemcount.func_dict is elemcount.__dict__
    replacement = {"other": 2}
    elemcount.__dict__ = replacement
    assert elemcount.other == 2 and elemcount.__dict__ is replacement


def test_annotations(restore):
    first = elemcount.__annotations__
    assert first == {} and elemcount.__annotations__ is first
    elemcount.__annotations__ = {"ls": list}
    assert elemcount.__annotations__ == {"ls": list}
    elemcount.__annotations__ = None
    assert elemcount.__annotations__ == {} and elemcount.__annotations__ is not first
    del elemcount.__annotations__
    assert elemcount.__annotations__ == {}


@pytest.mark.parametrize("attribute", ["__defaults__", "func_defaults", "__kwdefaults__"])
def test_assigning_defaults_warns_and_changes_no_call(attribute, restore):
    value = {} if attribute == "__kwdefaults__" else ()
    reported = "__kwdefaults__" if attribute == "__kwdefaults__" else "__defaults__"
    with pytest.warns(RuntimeWarning) as record:
        setattr(elemcount, attribute, value)
    assert str(record[0].message) == (
        f"changes to native_function.{reported} will not currently affect the values used in function calls"
    )
    assert getattr(elemcount, attribute) == value
    with pytest.warns(RuntimeWarning):
        delattr(elemcount, attribute)
    assert getattr(elemcount, attribute) is None


def test_reduce_pickle_and_copy():
    assert elemcount.__reduce__() == "elemcount"
    assert elemcount.__reduce__(1, 2) == "elemcount"
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(elemcount, protocol)) is elemcount
    assert copy.copy(elemcount) is elemcount
    assert copy.deepcopy(elemcount) is elemcount


def test_identity_hash_and_weak_references():
    assert hash(elemcount) == object.__hash__(elemcount)
    assert elemcount == elemcount and elemcount != (lambda: None)
    ref = weakref.ref(elemcount)
    assert ref() is elemcount


def test_method_binding():
    class Holder:
        f = elemcount

    holder = Holder()
    bound = holder.f
    assert bound.__self__ is holder and bound.__func__ is elemcount
    assert Holder.f is elemcount
    assert FunctionType.__get__(elemcount, None, Holder) is elemcount

    class Items(list):
        counts = elemcount

    items = Items("aba")
    assert items.counts() == {"a": 2, "b": 1}  # called as a method, the instance is ls
    method = items.counts
    assert method() == {"a": 2, "b": 1}  # and through the bound method object


def test_no_frame_while_running():
    import sys

    seen = []

    class Peek:
        def __iter__(self):
            frame = sys._getframe(1)
            seen.append(frame.f_code.co_name)
            return iter(())

    elemcount(Peek())
    assert seen == ["test_no_frame_while_running"]


def test_garbage_collector_sees_held_objects():
    import gc

    assert elemcount.__code__ in gc.get_referents(elemcount)
    assert count_module.__dict__ in gc.get_referents(elemcount)


# --- the call owns its arguments -----------------------------------------------------------

# Each case lends a function its arguments through a functools.partial, whose state the
# function's own callee resets: the partial then lets go of everything it lent. The call must
# hold what it was given until it returns, as a Python function's frame does.
LENT_ARGUMENTS = {
    "write-ls": (
        "from zorvane.list.write import write\n"
        "class Item:\n"
        "    def __str__(self): reset(); return 'x'\n"
        "p = functools.partial(write, [Item(), Item(), Item()])",
        "x x x\nNone\n",
    ),
    "elemcount-ls": (
        "from zorvane.list.count import elemcount\n"
        "class Item:\n"
        "    __hash__ = object.__hash__\n"
        "    def __eq__(self, other): reset(); return False\n"
        "p = functools.partial(elemcount, [Item(), Item(), Item()])\n"
        "shown = lambda counts: list(counts.values())",
        "[1, 1, 1]\n",
    ),
    "ambrel-ls-and-func": (
        "from zorvane.list.ambrel import ambrel\n"
        "p = functools.partial(ambrel, [1, 2, 3], lambda l: (reset(), l)[1])",
        "[1, 2, 3]\n",
    ),
    "ambrel-call-slot-func": (
        "from zorvane.list.ambrel import ambrel\n"
        "class Func:\n"
        "    def __call__(self, l, k): reset(); return l + k\n"
        "p = functools.partial(ambrel, [1, 2, 3], Func(), 10)",
        "[11, 12, 13]\n",
    ),
    "read-func": (
        "from zorvane.list.read import read\n"
        "sys.stdin = io.StringIO('a\\nb\\n')\n"
        "p = functools.partial(read, 2, '', lambda line: (reset(), line)[1])",
        "['a', 'b']\n",
    ),
    "read_split-func": (
        "from zorvane.list.read import read_split\n"
        "sys.stdin = io.StringIO('a b\\n')\n"
        "p = functools.partial(read_split, '', ' ', lambda piece: (reset(), piece)[1])",
        "['a', 'b']\n",
    ),
    "multi_str_parvex-sep": (
        "from zorvane.list.strutils.parvex import multi_str_parvex\n"
        "class Sep:\n"
        "    text = 't'\n"
        "class Member:\n"
        "    def split(self, sep): reset(); return [sep.text]\n"
        "p = functools.partial(multi_str_parvex, Sep(), Member(), Member())",
        "['t', 't']\n",
    ),
    "str_parvex-s": (
        "from zorvane.list.strutils.parvex import str_parvex\n"
        "class Member:\n"
        "    def split(self, sep): reset(); return ['a']\n"
        "p = functools.partial(str_parvex, ',', Member())",
        "['a']\n",
    ),
}


@pytest.mark.parametrize("case", LENT_ARGUMENTS)
def test_call_holds_its_arguments_when_their_lender_lets_go(fresh_python, case):
    setup, expected = LENT_ARGUMENTS[case]
    code = (
        "import functools, io, sys\n"
        "def reset():\n"
        "    p.__setstate__((print, (), {}, None))\n"
        "shown = repr\n" + setup + "\nprint(shown(p()))\n"
    )
    # The debug allocator fills freed memory, so that a read of a freed argument crashes (the
    # sanitizer run sees every such read itself).
    sanitized = os.environ.get("ZORVANE_SANITIZER") == "1"
    proc = fresh_python(code, check=False, env={} if sanitized else {"PYTHONMALLOC": "debug"})
    assert (proc.returncode, proc.stdout) == (0, expected), proc.stderr[-2000:]
