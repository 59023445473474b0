"""Module start-up: create and exec steps, re-initialisation, sub-interpreters, shared type.

Most cases need an interpreter that has not imported the module yet, so they run in a
subprocess."""
import builtins
import os
import sys

import pytest

import zorvane.list.count as count_module
from helpers import require_module, require_tool


def test_namespace_after_import():
    namespace = count_module.__dict__
    assert namespace["__builtins__"] is builtins
    assert namespace["__test__"] == {}
    assert count_module.__doc__ is None
    assert count_module.__name__ == "zorvane.list.count"
    assert count_module.__package__ == "zorvane.list"
    assert count_module.__file__ == count_module.__spec__.origin
    assert count_module.__loader__ is count_module.__spec__.loader
    assert not hasattr(count_module, "__path__")
    assert sys.modules["zorvane.list.count"] is count_module
    assert [k for k in namespace if not k.startswith("__")] == ["elemcount"]


def test_extension_file_carries_the_interpreter_suffix():
    import importlib.machinery

    assert count_module.__file__.endswith(importlib.machinery.EXTENSION_SUFFIXES[0])


def test_removed_sys_modules_entry_gives_the_same_module(fresh_python):
    fresh_python(
        """
        import sys
        import zorvane.list.count as first
        function = first.elemcount
        del sys.modules["zorvane.list.count"]
        import zorvane.list.count as second
        assert second is first, (second, first)
        assert second.elemcount is function
        assert sys.modules["zorvane.list.count"] is first
        """
    )


def test_reload_keeps_user_attributes(fresh_python):
    fresh_python(
        """
        import importlib
        import zorvane.list.count as module
        function = module.elemcount
        module.user_attribute = 7
        assert importlib.reload(module) is module
        assert module.user_attribute == 7 and module.elemcount is function
        """
    )


def test_exec_step_refuses_a_different_module_object(fresh_python):
    fresh_python(
        """
        import ctypes, types
        import zorvane.list.count as module
        library = ctypes.PyDLL(module.__file__)
        library.PyInit_count.restype = ctypes.c_void_p
        definition = library.PyInit_count()
        exec_def = ctypes.pythonapi.PyModule_ExecDef
        exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
        exec_def.restype = ctypes.c_int
        assert exec_def(module, definition) == 0          # the same object: nothing changes
        try:
            exec_def(types.ModuleType("count"), definition)
        except RuntimeError as error:
            assert str(error) == (
                "Module 'count' has already been imported. Re-initialisation is not supported."), error
            assert error.__traceback__.tb_next is None     # no "init" entry for this refusal
        else:
            raise AssertionError("no RuntimeError")
        import zorvane.list.count as again
        assert again is module and again.elemcount([1]) == {1: 1}
        """
    )


SUBINTERPRETER_IMPORT = '''
import _testcapi
code = """
import os
try:
    import zorvane.list.count
    os.write(1, b"imported\\\\n")
except ImportError as error:
    os.write(1, ("ImportError: %s\\\\n" % error).encode())
"""
'''

INTERPRETER_MESSAGE = (
    "ImportError: Interpreter change detected - this module can only be loaded into one interpreter per process."
)


def test_import_in_a_subinterpreter_fails(fresh_python):
    require_module("_testcapi")
    proc = fresh_python(
        SUBINTERPRETER_IMPORT
        + """
import zorvane.list.count
assert _testcapi.run_in_subinterp(code) == 0
"""
    )
    (line,) = proc.stdout.splitlines()
    assert line == INTERPRETER_MESSAGE or (
        sys.version_info >= (3, 12) and line.startswith("ImportError:") and "subinterpreter" in line
    ), line


def test_subinterpreter_that_imports_first_is_refused_and_main_then_imports(fresh_python):
    require_module("_testcapi")
    proc = fresh_python(
        SUBINTERPRETER_IMPORT
        + """
assert _testcapi.run_in_subinterp(code) == 0
import zorvane.list.count
print("main:", zorvane.list.count.elemcount("aab"))
"""
    )
    refused, imported = proc.stdout.splitlines()
    # From 3.12 on the interpreter itself may refuse first, with its own ImportError.
    assert refused == INTERPRETER_MESSAGE or (
        sys.version_info >= (3, 12) and refused.startswith("ImportError:") and "subinterpreter" in refused
    ), refused
    assert imported == "main: {'a': 2, 'b': 1}"


@pytest.fixture(scope="module")
def function_type_facts():
    """Instance size and layout tag of the real type, read in an interpreter of their own."""
    import subprocess

    out = subprocess.run(
        [sys.executable, "-c", "import zorvane.list.count as m; t = type(m.elemcount); "
         "print(t.__basicsize__, t.__dict__['_zorvane_list_layout'])"],
        capture_output=True, text=True, check=True,
    ).stdout.split()
    return {"size": int(out[0]), "tag": int(out[1])}


# A class with enough __slots__ has the same instance size, and may even copy the layout tag:
# adopting it would make later modules build their functions with a foreign layout.
SAME_SIZE_SLOTS = (
    "type('native_function', (), {{'__slots__': tuple('s%d' % i for i in range(({size} - object.__basicsize__) // 8))"
    "{extra}}})"
)


@pytest.mark.parametrize(
    "published, message",
    [
        pytest.param("5", "is not a type object", id="not-a-type"),
        pytest.param("type('native_function', (), {{}})", "has the wrong size", id="wrong-size"),
        pytest.param(SAME_SIZE_SLOTS.replace("{extra}", ""), "has the wrong layout", id="same-size-slots"),
        pytest.param(SAME_SIZE_SLOTS.replace("{extra}", ", '_zorvane_list_layout': {tag}"), "has the wrong layout",
                     id="same-size-slots-with-copied-tag"),
    ],
)
def test_foreign_shared_type_fails_start_up_then_retry_succeeds(fresh_python, function_type_facts, published, message):
    published = published.format(**function_type_facts)
    fresh_python(
        f"""
        import sys, types
        frame = types.ModuleType("_native_frame")
        frame.native_function = {published}
        sys.modules["_native_frame"] = frame
        try:
            import zorvane.list.count
        except TypeError as error:
            assert str(error).startswith("Shared native function type native_function " + {message!r}), error
            assert type(error) is TypeError
            assert error.__traceback__.tb_next is None or all(
                not tb.filename.startswith("src") for tb in __import__("traceback").extract_tb(error.__traceback__))
        else:
            raise AssertionError("import succeeded")
        assert "zorvane.list.count" not in sys.modules
        del frame.native_function
        import zorvane.list.count as module
        assert module.elemcount("aab") == {{"a": 2, "b": 1}}
        assert frame.native_function is type(module.elemcount)
        """
    )


# The version check reads the interpreter's version text through Py_GetVersion. A tiny
# preloaded library stands in for it, so that one interpreter can report other versions.
SHIM_SOURCE = r"""
#include <stdlib.h>
const char *Py_GetVersion(void) {
    const char *text = getenv("ZORVANE_TEST_VERSION_TEXT");
    return text ? text : "";
}
"""


@pytest.fixture(scope="module")
def version_shim(tmp_path_factory):
    import shutil
    import subprocess
    import sysconfig

    compiler = require_tool("cc", "gcc")
    if not sysconfig.get_config_var("Py_ENABLE_SHARED"):
        shim_cannot_stand_in("needs a shared libpython to stand in for Py_GetVersion")
    directory = tmp_path_factory.mktemp("shim")
    (directory / "shim.c").write_text(SHIM_SOURCE)
    library = directory / "libversionshim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", library, directory / "shim.c"], check=True)
    # An interpreter whose executable defines Py_GetVersion itself (Debian links libpython
    # into it) finds its own before any preloaded one; there the builds of other releases
    # show the mismatch instead (test_build_of_another_release_is_refused).
    seen = subprocess.run(
        [sys.executable, "-c", "import ctypes; f = ctypes.pythonapi.Py_GetVersion; f.restype = ctypes.c_char_p; print(f().decode())"],
        capture_output=True, text=True, check=True,
        env={**os.environ, "LD_PRELOAD": str(library), "ZORVANE_TEST_VERSION_TEXT": "9.99.0 (stand-in)"},
    ).stdout.strip()
    if seen != "9.99.0 (stand-in)":
        shim_cannot_stand_in("this interpreter's executable defines Py_GetVersion itself, ahead of a preloaded one")
    return library


def shim_cannot_stand_in(reason):
    """Skips the tests of the version check where the shim cannot report other versions.
    In CI only where builds of other releases show the check instead
    (test_build_of_another_release_is_refused): else nothing would."""
    if os.environ.get("ZORVANE_CI") and all(release == BUILT for _, release, _ in other_builds()):
        pytest.fail(f"{reason}, and no build of another release is known (ZORVANE_OTHER_BUILDS) to show the check")
    pytest.skip(reason)


BUILT = "%d.%d" % sys.version_info[:2]
OTHER_MINOR = "%d.%d" % (sys.version_info[0], sys.version_info[1] + 1)


def import_with_version_text(fresh_python, version_shim, text):
    """What a fresh interpreter prints when it imports count under the given version text."""
    return fresh_python(
        """
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import zorvane.list.count as module
            print("imported:", module.elemcount("aa"))
        for warning in caught:
            print("warning:", warning.category.__name__, warning.message)
        """,
        env={"LD_PRELOAD": str(version_shim), "ZORVANE_TEST_VERSION_TEXT": text},
    ).stdout.splitlines()


@pytest.mark.parametrize(
    "text",
    [
        pytest.param(f"{BUILT}.4 (main, Jan  1 2026, 00:00:00) [GCC 12.2.0]", id="full"),
        pytest.param(f"{BUILT} (main)", id="no-micro-field"),
        pytest.param(f"{BUILT}.4+ (heads/{BUILT}:abc)", id="plus-after-micro"),
    ],
)
def test_matching_runtime_version_passes_quietly(fresh_python, version_shim, text):
    assert import_with_version_text(fresh_python, version_shim, text) == ["imported: {'a': 2}"]


def mismatch_message(runtime, built=BUILT, built_free_threaded=False, runtime_free_threaded=False):
    def kind(free_threaded):
        return "the free-threaded CPython" if free_threaded else "CPython"

    return (
        f"module 'zorvane.list.count' was built for {kind(built_free_threaded)} {built} and cannot be loaded "
        f"into {kind(runtime_free_threaded)} {runtime}; install the build made for {kind(runtime_free_threaded)} {runtime}"
    )


@pytest.mark.parametrize(
    "text, runtime",
    [
        pytest.param(f"{OTHER_MINOR}.7 (main)", OTHER_MINOR, id="other-minor"),
        pytest.param("4.0.1 (main)", "4.0", id="other-major"),
    ],
)
def test_other_runtime_version_warns_then_refuses_the_import(fresh_python, version_shim, text, runtime):
    warning = (
        f"compile time Python version {BUILT} of module 'zorvane.list.count' does not match runtime version {runtime}"
    )
    proc = fresh_python(
        """
        import sys, traceback, warnings
        for attempt in range(2):  # a second import fails the same way
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    import zorvane.list.count
                except ImportError as error:
                    print("ImportError:", error.name, error)
                    assert not [e for e in traceback.extract_tb(error.__traceback__) if e.filename.startswith("src")]
            for warning in caught:
                print("warning:", warning.category.__name__, warning.message)
        assert "zorvane.list.count" not in sys.modules
        """,
        env={"LD_PRELOAD": str(version_shim), "ZORVANE_TEST_VERSION_TEXT": text},
    )
    assert proc.stdout.splitlines() == [
        f"ImportError: zorvane.list.count {mismatch_message(runtime)}",
        f"warning: RuntimeWarning {warning}",
    ] * 2


def test_version_warning_turned_into_an_error_fails_the_import_with_it(fresh_python, version_shim):
    proc = fresh_python(
        """
        import sys, traceback, warnings
        warnings.simplefilter("error", RuntimeWarning)
        try:
            import zorvane.list.count
        except RuntimeWarning as error:
            assert "does not match runtime version" in str(error), error
            assert not [e for e in traceback.extract_tb(error.__traceback__) if e.filename.startswith("src")]
        else:
            raise AssertionError("imported")
        assert "zorvane.list.count" not in sys.modules
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            import zorvane.list.count
        except ImportError as error:
            print(error)
        """,
        env={"LD_PRELOAD": str(version_shim), "ZORVANE_TEST_VERSION_TEXT": f"{OTHER_MINOR}.0 (main)"},
    )
    assert proc.stdout.splitlines() == [mismatch_message(OTHER_MINOR)]


LOAD_BY_PATH = """
import importlib.util, sys, warnings
path = sys.argv[1]
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    spec = importlib.util.spec_from_file_location("zorvane.list.count", path)
    try:
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    except ImportError as error:
        outcome = f"ImportError: {error}"
    else:
        outcome = "imported: " + repr(module.elemcount("aab"))
for warning in caught:
    print(f"warning: {warning.category.__name__}: {warning.message}")
print(outcome)
"""


def other_builds():
    """The deliverable `count` of every other build the run knows of (ZORVANE_OTHER_BUILDS:
    every release this machine has, built and installed for the run), with its release."""
    import re

    own = os.path.realpath(count_module.__file__)
    builds = []
    for path in os.environ.get("ZORVANE_OTHER_BUILDS", "").split():
        tag = re.search(r"\.cpython-(\d)(\d+)(\w*)-", os.path.basename(path))
        if tag and os.path.exists(path) and os.path.realpath(path) != own:
            builds.append((path, f"{tag[1]}.{tag[2]}", tag[3]))
    return builds


@pytest.mark.parametrize("path, release, flags", other_builds() or [(None, None, None)],
                         ids=lambda value: value if isinstance(value, str) and "/" in value else None)
def test_build_of_another_release_is_refused(path, release, flags):
    # The build of another release (or interpreter) loaded by path into this one: the same
    # release imports; any other refuses with ImportError, after its warning wherever its
    # start-up runs at all (the dynamic loader may refuse it first, for a symbol or a C library
    # this interpreter lacks). Never a crash, never a SystemError.
    if path is None:
        if os.environ.get("ZORVANE_CI") and "ZORVANE_OTHER_BUILDS" in os.environ:
            raise AssertionError("ZORVANE_OTHER_BUILDS names no other build to load")
        pytest.skip("no other build known (make test-versions sets ZORVANE_OTHER_BUILDS)")
    import subprocess

    proc = subprocess.run([sys.executable, "-c", LOAD_BY_PATH, path], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    runtime = "%d.%d" % sys.version_info[:2]
    own_flags = sys.abiflags
    if lines[-1].startswith("ImportError: ") and not lines[:-1] and (
            "undefined symbol" in lines[-1] or "GLIBC" in lines[-1] or "cannot open shared object" in lines[-1]):
        return  # the dynamic loader refused it
    warning = (f"warning: RuntimeWarning: compile time Python version {release} of module 'zorvane.list.count' "
               f"does not match runtime version {runtime}")
    built_free_threaded, runtime_free_threaded = "t" in flags, "t" in own_flags
    if built_free_threaded != runtime_free_threaded:
        # A build for the other kind of interpreter (with a GIL, or free-threaded), whose
        # object headers differ: refused before the interpreter reads its module definition.
        assert lines == [warning] * (release != runtime) + [
            f"ImportError: {mismatch_message(runtime, release, built_free_threaded, runtime_free_threaded)}"
        ], (flags, own_flags)
        return
    if release == runtime:
        # The same release, also a release build in the debug build of it (its objects have the
        # same layout; the build only keeps no count of references).
        assert lines == ["imported: {'a': 2, 'b': 1}"], (flags, own_flags)
        return
    assert lines == [warning, f"ImportError: {mismatch_message(runtime, built=release)}"]
