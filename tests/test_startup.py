"""Module start-up: create and exec steps, re-initialisation, sub-interpreters, shared type.

Most cases need an interpreter that has not imported the module yet, so they run in a
subprocess."""
import builtins
import sys

import pytest

import zorvane.list.count as count_module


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
    pytest.importorskip("_testcapi")
    proc = fresh_python(
        SUBINTERPRETER_IMPORT
        + """
import zorvane.list.count
assert _testcapi.run_in_subinterp(code) == 0
"""
    )
    assert proc.stdout.splitlines() == [INTERPRETER_MESSAGE]


def test_subinterpreter_that_imports_first_keeps_the_module(fresh_python):
    pytest.importorskip("_testcapi")
    proc = fresh_python(
        SUBINTERPRETER_IMPORT
        + """
assert _testcapi.run_in_subinterp(code) == 0
try:
    import zorvane.list.count
except ImportError as error:
    print("ImportError:", error)
"""
    )
    assert proc.stdout.splitlines() == ["imported", INTERPRETER_MESSAGE]


@pytest.mark.parametrize(
    "published, message",
    [
        pytest.param("5", "is not a type object", id="not-a-type"),
        pytest.param("type('native_function', (), {})", "has the wrong size", id="wrong-size"),
    ],
)
def test_foreign_shared_type_fails_start_up_then_retry_succeeds(fresh_python, published, message):
    fresh_python(
        f"""
        import sys, types
        frame = types.ModuleType("_native_frame")
        frame.native_function = {published}
        sys.modules["_native_frame"] = frame
        try:
            import zorvane.list.count
        except TypeError as error:
            assert {message!r} in str(error), error
            assert "native_function" in str(error), error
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

    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None or not sysconfig.get_config_var("Py_ENABLE_SHARED"):
        pytest.skip("needs a C compiler and a shared libpython to stand in for Py_GetVersion")
    directory = tmp_path_factory.mktemp("shim")
    (directory / "shim.c").write_text(SHIM_SOURCE)
    library = directory / "libversionshim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", library, directory / "shim.c"], check=True)
    return library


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


@pytest.mark.parametrize(
    "text, runtime",
    [
        pytest.param(f"{OTHER_MINOR}.7 (main)", OTHER_MINOR, id="other-minor"),
        pytest.param("4.0.1 (main)", "4.0", id="other-major"),
    ],
)
def test_other_runtime_version_warns_and_imports(fresh_python, version_shim, text, runtime):
    message = (
        f"compile time Python version {BUILT} of module 'zorvane.list.count' does not match runtime version {runtime}"
    )
    assert import_with_version_text(fresh_python, version_shim, text) == [
        "imported: {'a': 2}",
        f"warning: RuntimeWarning {message}",
    ]


def test_version_warning_turned_into_an_error_fails_the_import_then_retry_works(fresh_python, version_shim):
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
        import zorvane.list.count as module
        assert module.elemcount([1, 1]) == {1: 2}
        print("ok")
        """,
        env={"LD_PRELOAD": str(version_shim), "ZORVANE_TEST_VERSION_TEXT": f"{OTHER_MINOR}.0 (main)"},
    )
    assert proc.stdout.splitlines() == ["ok"]
