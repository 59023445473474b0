"""The suite's registry of modules (registry.py) against what it describes: the installed
package, and, where the tests run inside the project, the banner of each module's source
file, which states the plain Python the module stands for. The models are compiled from the
registry, so a banner that agrees with it is the source of its model too."""
import pathlib
import re

import pytest

import registry
import zorvane

PACKAGE = pathlib.Path(zorvane.__file__).parent
# The project root, when the tests run from the checkout; a copy of the tests beside a wheel
# (make test-wheel) has no sources to read.
ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_TREE = (ROOT / "CMakeLists.txt").is_file()
needs_source_tree = pytest.mark.skipif(not SOURCE_TREE, reason="no source tree beside the tests")

# A banner line: "//   4          if l not in vis:", the line number, two spaces, the line.
BANNER_LINE = re.compile(r"// +(\d+)  (.*)")


def test_every_installed_module_is_in_the_registry():
    installed = sorted(str(path.relative_to(PACKAGE).parent / path.name.split(".")[0]) for path in PACKAGE.rglob("*.so"))
    assert installed == sorted(f"{module.folder}/{module.name}" for module in registry.MODULES)


@pytest.mark.parametrize("module", registry.MODULES, ids=lambda module: module.name)
def test_each_module_defines_the_registered_functions_at_their_lines(module):
    loaded = module.load()
    public = [name for name in vars(loaded) if not name.startswith("_")]
    assert public == list(module.functions)
    assert {name: getattr(loaded, name).__code__.co_firstlineno for name in public} == module.functions


def banner(path):
    """The first comment line of a source file, and the numbered lines of its opening comment."""
    lines = path.read_text().splitlines()
    opening = lines[: next(i for i, line in enumerate(lines) if not line.startswith("//"))]
    numbered = [BANNER_LINE.fullmatch(line) for line in opening[1:]]
    return opening[0], [(int(match[1]), match[2]) for match in numbered if match]


@needs_source_tree
@pytest.mark.parametrize("module", registry.MODULES, ids=lambda module: module.name)
def test_banner_states_the_registered_plain_python(module):
    path = ROOT / module.source_file
    assert path.is_file(), f"{module.dotted}: no {module.source_file}"
    title, numbered = banner(path)
    assert title.startswith(f"// {module.dotted}: "), title
    assert numbered == list(enumerate(module.source.splitlines(), start=1))


@needs_source_tree
def test_the_count_sample_is_elemcounts():
    source = (ROOT / "list" / "count.cpp").read_text()
    assert re.findall(r"\bPy_ssize_t window = ([0-9_']+);", source) == [str(registry.COUNT_SAMPLE)]


@needs_source_tree
def test_every_module_source_is_in_the_registry():
    sources = sorted(str(path.relative_to(ROOT)) for path in (ROOT / "list").rglob("*.cpp"))
    assert sources == sorted(module.source_file for module in registry.MODULES)
