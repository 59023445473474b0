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
