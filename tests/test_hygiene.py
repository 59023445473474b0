"""Each deliverable exports only its PyInit_ function, needs nothing but libc, and ships a
type stub that names the same parameters."""
import os
import subprocess

import pytest

import registry
from helpers import require_tool

NAMES = sorted(registry.BY_NAME)


def binutil(name):
    return require_tool(name)


def deliverable(name):
    return registry.BY_NAME[name].deliverable


@pytest.mark.parametrize("name", NAMES)
def test_needs_only_libc(name):
    out = subprocess.run([binutil("readelf"), "-d", deliverable(name)], capture_output=True, text=True, check=True)
    needed = [line.split("[")[1].rstrip("]") for line in out.stdout.splitlines() if "(NEEDED)" in line]
    if os.environ.get("ZORVANE_SANITIZER") == "1":
        # The sanitizer build links the sanitizer runtimes; the release build must not.
        assert any(library.startswith("libasan.so") for library in needed), needed
        pytest.skip("sanitizer build")
    assert needed == ["libc.so.6"]


@pytest.mark.parametrize("name", NAMES)
def test_exports_only_its_init_function(name):
    out = subprocess.run(
        [binutil("nm"), "-D", "--defined-only", deliverable(name)], capture_output=True, text=True, check=True
    )
    exported = [fields[2] for fields in map(str.split, out.stdout.splitlines()) if len(fields) == 3]
    assert exported == [f"PyInit_{name}"]


def stub_signatures(path):
    """Parameter names of every function in a type stub (one per overload)."""
    import ast

    tree = ast.parse(path.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            args = node.args
            names = [a.arg for a in args.args + args.kwonlyargs]
            yield node.name, names, args.vararg and args.vararg.arg, args.kwarg and args.kwarg.arg


@pytest.mark.parametrize("name", NAMES)
def test_type_stubs_match_the_functions(name):
    module = registry.BY_NAME[name].load()
    stub = registry.BY_NAME[name].stub
    assert stub.exists()
    seen = set()
    for function_name, names, varargs, varkw in stub_signatures(stub):
        code = getattr(module, function_name).__code__
        params = code.co_varnames[: code.co_argcount]
        assert set(names) <= set(params) and names == [p for p in params if p in names], function_name
        extra = code.co_varnames[code.co_argcount :]
        assert varargs == (extra[0] if code.co_flags & 4 else None)
        assert varkw == (extra[1 if varargs else 0] if code.co_flags & 8 else None)
        seen.add(function_name)
    assert seen == {k for k in vars(module) if not k.startswith("_")}
