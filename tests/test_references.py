"""What the sources' comments and the documents say of the tests holds: every test file and
test they name exists. A route's opening, or CONTRIBUTING, that points a reader at the tests
of an edge stays true as the tests are renamed, merged or removed."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests"
# A copy of the tests beside a wheel (make test-wheel) has no sources to read.
SOURCE_TREE = (ROOT / "CMakeLists.txt").is_file()
pytestmark = pytest.mark.skipif(not SOURCE_TREE, reason="no source tree beside the tests")

# A file below tests/ ("tests/test_hygiene.py", "tests/typing/use.py"), and a test by its name
# ("test_split_edges", "test_differential.py::test_split_edges").
TEST_FILE = re.compile(r"\btests/[\w/]+\.\w+")
TEST_NAME = re.compile(r"\btest_\w+")
COMMENT = re.compile(r"//(.*)")


def commented_sources():
    """The C++ sources and the CMake file, with the text of their comments alone (a name in the
    code, such as a field called test_name, is no reference to a test)."""
    for path in sorted([*ROOT.glob("frame/**/*.[ch]*"), *ROOT.glob("list/**/*.cpp")]):
        yield path, "\n".join(match[1] for match in map(COMMENT.search, path.read_text().splitlines()) if match)
    cmake = ROOT / "CMakeLists.txt"
    yield cmake, "\n".join(line.partition("#")[2] for line in cmake.read_text().splitlines())


def documents():
    for name in ("README.md", "CONTRIBUTING.md"):
        yield ROOT / name, (ROOT / name).read_text()


def known_tests():
    """The names a reference may give: each test file's stem, and every test function or
    class defined in one."""
    names = set()
    for path in TESTS.rglob("*.py"):
        names.add(path.stem)
        names.update(re.findall(r"^\s*(?:def|class) (test_\w+|Test\w+)", path.read_text(), re.M))
    return names


def sources():
    if not SOURCE_TREE:
        return {}
    return {str(path.relative_to(ROOT)): text for path, text in [*commented_sources(), *documents()]}


SOURCES = sources()


@pytest.mark.parametrize("source", sorted(SOURCES))
def test_named_tests_exist(source):
    text = SOURCES[source]
    missing_files = sorted({name for name in TEST_FILE.findall(text) if not (ROOT / name).exists()})
    known = known_tests()
    missing_tests = sorted({name.removesuffix(".py") for name in TEST_NAME.findall(text)} - known)
    assert (missing_files, missing_tests) == ([], [])
