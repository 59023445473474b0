"""Each deliverable exports only its PyInit_ function, needs nothing but libc, holds the code
of its own fast routes and of no other, and ships a type stub that names the same parameters."""
import os
import pathlib
import re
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


def linked_sources(path):
    """The names of the source files a shared library was linked from: the FILE symbols of its
    symbol table (which the build keeps, for native debuggers and profilers)."""
    out = subprocess.run([binutil("readelf"), "-sW", path], capture_output=True, text=True, check=True)
    return {fields[7] for fields in map(str.split, out.stdout.splitlines()) if len(fields) == 8 and fields[3] == "FILE"}


@pytest.mark.parametrize("name", NAMES)
def test_holds_only_the_routes_its_module_uses(name):
    module = registry.BY_NAME[name]
    sources = linked_sources(deliverable(name))
    # Its own file and the frame's are there, so the table is one to read routes from.
    assert {f"{name}.cpp", "startup.cpp", "traceback.cpp"} <= sources, sorted(sources)
    linked = {route for route in registry.ALL_ROUTES if f"{route}.cpp" in sources}
    assert linked == set(module.routes)


ROOT = pathlib.Path(__file__).resolve().parent.parent
# A copy of the tests beside a wheel (make test-wheel) has no sources to read.
needs_source_tree = pytest.mark.skipif(not (ROOT / "CMakeLists.txt").is_file(),
                                       reason="no source tree beside the tests")
ROUTE_INCLUDE = re.compile(r'#include "(?:frame/|\.\./|)routes/(\w+)\.h"', re.M)


@needs_source_tree
def test_every_route_is_in_the_registry():
    assert sorted(path.stem for path in (ROOT / "frame" / "routes").glob("*.cpp")) == registry.ALL_ROUTES


@needs_source_tree
@pytest.mark.parametrize("name", NAMES)
def test_module_file_and_build_name_the_same_routes(name):
    module = registry.BY_NAME[name]
    included = ROUTE_INCLUDE.findall((ROOT / module.source_file).read_text())
    assert sorted(included) == sorted(module.routes)
    lines = re.findall(rf"^zv_module\({name} {re.escape(module.source_file)} \S+(.*)\)$",
                       (ROOT / "CMakeLists.txt").read_text(), re.M)
    assert [line.split() for line in lines] == [list(module.routes)]


@needs_source_tree
def test_the_frame_includes_no_route():
    """Only module files include routes, so that a module gets no route it does not name."""
    frame = ROOT / "frame"
    offenders = {str(path.relative_to(ROOT)): ROUTE_INCLUDE.findall(path.read_text())
                 for path in [*frame.glob("*.h"), *frame.glob("*.cpp")]}
    assert {path: routes for path, routes in offenders.items() if routes} == {}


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
