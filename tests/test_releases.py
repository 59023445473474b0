"""The supported releases are one list, tools/supported-pythons: what the tools and the Makefile
derive from it (the sid root's interpreters, the arm64 roots', the free-threaded headers
compiled, the wheel tested in the sid root) follows it when a release is added, and what cannot
read it (pyproject.toml, the README and CONTRIBUTING) states the same releases."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from helpers import require_module, require_tool

SOURCE = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def source_tree():
    if not (SOURCE / "tools" / "supported-pythons").is_file():
        pytest.skip("the tests run away from the source tree")
    return SOURCE


def run(tree, *command):
    # Not the variables of a make that runs this suite, which it hands down in the environment
    # and in MAKEFLAGS.
    handed_down = {word.split("=", 1)[0] for word in os.environ.get("MAKEFLAGS", "").split() if "=" in word}
    handed_down |= {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "SID_RELEASES", "PYTHON"}
    env = {name: value for name, value in os.environ.items() if name not in handed_down}
    proc = subprocess.run(command, cwd=tree, capture_output=True, text=True, timeout=60, env=env)
    assert proc.returncode == 0, (command, proc.stderr)
    return proc.stdout


def words(tree, *command):
    return run(tree, *command).split()


def number(release):
    major, minor = release.split(".")
    return int(major), int(minor)


class Releases:
    """What the tree's tools say about the releases."""

    def __init__(self, tree):
        self.supported = (tree / "tools" / "supported-pythons").read_text().split()
        self.sid = words(tree, "tools/sid-root", "--releases")
        self.arm64 = words(tree, "tools/arm64-root", "--releases")
        self.compiled_only = words(tree, "tools/check-free-threaded-headers", "--releases")


@pytest.fixture(scope="module")
def releases(source_tree):
    return Releases(source_tree)


def test_the_list_is_in_order_and_has_no_gaps(releases):
    numbers = [number(release) for release in releases.supported]
    assert numbers == [(3, minor) for minor in range(numbers[0][1], numbers[0][1] + len(numbers))]


def test_the_roots_take_their_releases_from_the_list(source_tree, releases):
    assert releases.sid == [release for release in releases.supported if number(release) >= (3, 13)]
    assert releases.sid[-1] == releases.supported[-1]
    packages = words(source_tree, "tools/sid-root", "--packages")
    for release in releases.sid:
        assert {f"python{release}", f"python{release}-dev", f"python{release}-venv"} <= set(packages), release
    assert set(releases.arm64) <= set(releases.supported)
    assert set(releases.sid) <= set(releases.arm64)
    # The free-threaded 3.13 runs here; the later free-threaded releases are compiled only.
    assert releases.compiled_only == [release for release in releases.sid if release != "3.13"]


def tomllib():
    return require_module("tomllib" if sys.version_info >= (3, 11) else "tomli")


def test_pyproject_names_the_supported_releases(source_tree, releases):
    project = tomllib().loads((source_tree / "pyproject.toml").read_text())
    classifiers = project["project"]["classifiers"]
    prefix = "Programming Language :: Python :: 3."
    assert [c.removeprefix("Programming Language :: Python :: ") for c in classifiers if c.startswith(prefix)] \
        == releases.supported
    assert project["project"]["requires-python"] == f">={releases.supported[0]}"
    assert project["tool"]["cibuildwheel"]["build"] == [
        f"cp{release.replace('.', '')}-manylinux_x86_64" for release in releases.supported]


def in_words(items, conjunction="and"):
    """'3.10, 3.11 and 3.12', as the documents list releases."""
    return items[0] if len(items) == 1 else f"{', '.join(items[:-1])} {conjunction} {items[-1]}"


# Where the README and CONTRIBUTING name the releases: a pattern (over the text with its
# whitespace made single spaces) and what its groups must say, from the releases.
STATEMENTS = [
    pytest.param("README.md", r"Wheels are built for CPython (.+?) on Linux x86_64",
                 lambda r: [in_words(r.supported)], id="README-wheels"),
    pytest.param("README.md", r"\| Linux x86_64 \| CPython ([^|;]+); 3\.13t \(free-threaded\) \|",
                 lambda r: [", ".join(r.supported)], id="README-x86_64-row"),
    pytest.param("README.md", r"\| Linux arm64 \(aarch64\) \| CPython ([^|]+?) \|",
                 lambda r: [", ".join(r.arm64)], id="README-arm64-row"),
    pytest.param("README.md", r"## Supported Python versions CPython (\S+) to (\S+), on Linux",
                 lambda r: [r.supported[0], r.supported[-1]], id="README-supported"),
    pytest.param("README.md", r"(\S+t(?:, \S+t)*(?: and \S+t)?) are only compiled",
                 lambda r: [in_words([f"{release}t" for release in r.compiled_only])], id="README-compiled-only"),
    pytest.param("README.md", r"on every CPython from (\S+) to (\S+) \(pyenv's [^,]+, and Debian sid's ([^)]+)\)",
                 lambda r: [r.supported[0], r.supported[-1], in_words(r.sid)], id="README-reliability"),
    pytest.param("README.md", r"`python(\S+)` to `python(\S+)` on the `PATH`",
                 lambda r: [r.supported[-1], r.supported[0]], id="README-path"),
    pytest.param("CONTRIBUTING.md", r"a supported CPython \((\S+) to (\S+), as `tools/supported-pythons` states",
                 lambda r: [r.supported[0], r.supported[-1]], id="CONTRIBUTING-supported"),
    pytest.param("CONTRIBUTING.md", r"`python(\S+)` to `python(\S+)` on the `PATH`",
                 lambda r: [r.supported[-1], r.supported[0]], id="CONTRIBUTING-path"),
]


@pytest.mark.parametrize("document, pattern, expected", STATEMENTS)
def test_documents_name_the_supported_releases(source_tree, releases, document, pattern, expected):
    text = " ".join((source_tree / document).read_text().split())
    found = re.findall(pattern, text)
    assert found, f"{document} lacks {pattern!r}"
    for groups in found:
        assert list(groups if isinstance(groups, tuple) else (groups,)) == expected(releases), pattern


@pytest.fixture
def tree_with_a_new_release(source_tree, tmp_path):
    """The tools and the Makefile, copied, with the release after the newest added to the list."""
    tree = tmp_path / "tree"
    shutil.copytree(source_tree / "tools", tree / "tools", symlinks=True,
                    ignore=shutil.ignore_patterns("__pycache__"))
    for name in ("Makefile", "tests/requirements.txt", "bench/requirements.txt"):
        (tree / name).parent.mkdir(exist_ok=True)
        shutil.copy(source_tree / name, tree / name)
    listed = (tree / "tools" / "supported-pythons").read_text().split()
    major, minor = number(listed[-1])
    new = f"{major}.{minor + 1}"
    (tree / "tools" / "supported-pythons").write_text(" ".join(listed + [new]) + "\n")
    return tree, new


def test_a_release_added_to_the_list_reaches_every_tool(tree_with_a_new_release):
    tree, new = tree_with_a_new_release
    releases = Releases(tree)
    assert releases.sid[-1] == releases.compiled_only[-1] == new and new in releases.arm64
    assert {f"python{new}", f"python{new}-dev", f"python{new}-venv"} <= set(words(tree, "tools/sid-root", "--packages"))
    make = require_tool("make")
    dry_run = run(tree, make, "--dry-run", "--no-print-directory", "test-versions", "test-wheel", "check-ft-headers",
                  "INSTALLED=1", "RELEASES=", "ARM64_RELEASES=", "WHEEL_TEST_ARM64=", f"PYTHON={sys.executable}")
    # test-versions runs the sid root's suites, the newest among them; test-wheel tests the
    # newest release's wheel there.
    assert f"::: the suite on Debian sid's CPython {new}\nrelease={new}; target=test;" in dry_run
    assert f"WHEEL_TEST_PYTHON=/usr/bin/python{new}" in dry_run
    assert re.search(r"tools/check-free-threaded-headers\s*$", dry_run, re.M), dry_run
