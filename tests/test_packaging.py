"""What the installed distribution carries besides the modules: its version, its
licence and the metadata an index shows; and, where the tests run from the source tree, what
its build accepts and what its source distribution holds."""
import importlib.metadata
import os
import pathlib
import posixpath
import re
import subprocess
import sys
import tarfile

import pytest

import registry
import zorvane.list
from helpers import require_module, require_tool

DISTRIBUTION = importlib.metadata.distribution("zorvane.list")


def test_version_is_the_distributions():
    assert zorvane.list.__version__ == DISTRIBUTION.version
    assert re.fullmatch(r"\d+\.\d+\.\d+([ab]\d+|rc\d+)?", zorvane.list.__version__)


def test_version_is_read_only_when_asked_for(fresh_python):
    proc = fresh_python(f"""
        import sys
        import {", ".join(module.dotted for module in registry.MODULES)}
        print("importlib.metadata" in sys.modules)
        import zorvane.list
        print(zorvane.list.__version__ == zorvane.list.__dict__["__version__"])
        try:
            zorvane.list.__release__
        except AttributeError as exc:
            print(exc)
    """)
    assert proc.stdout.splitlines() == [
        "False", "True", "module 'zorvane.list' has no attribute '__release__'"]


def test_licence_ships_in_the_distribution():
    files = {path.name: path for path in DISTRIBUTION.files if path.parent.name == "licenses"}
    assert "LICENSE" in files
    text = files["LICENSE"].read_text()
    assert text.startswith("MIT License") and "THE SOFTWARE IS PROVIDED \"AS IS\"" in text
    assert DISTRIBUTION.metadata["License-Expression"] == "MIT"


@pytest.mark.parametrize("classifier", [
    "Typing :: Typed",
    "Operating System :: POSIX :: Linux",
    "Programming Language :: Python :: Implementation :: CPython",
    # The running release, which must be a supported one (tests/test_releases.py holds the
    # classifiers to the whole list).
    "Programming Language :: Python :: %d.%d" % sys.version_info[:2],
])
def test_classifiers(classifier):
    assert classifier in DISTRIBUTION.metadata.get_all("Classifier")


def test_release_classifiers_run_on_from_requires_python():
    # Every release from the oldest that Requires-Python admits, none skipped: the list they
    # are made from has no gaps.
    prefix = "Programming Language :: Python :: 3."
    minors = [int(c.removeprefix(prefix)) for c in DISTRIBUTION.metadata.get_all("Classifier") if c.startswith(prefix)]
    oldest = re.fullmatch(r">=3\.(\d+)", DISTRIBUTION.metadata["Requires-Python"])
    assert oldest and minors == list(range(int(oldest[1]), int(oldest[1]) + len(minors))), minors


# What the suite's own runs install (make test, make test-wheel): exact versions of the tools
# whose output the tests read, lower bounds for the rest.
PINNED = [line for line in pathlib.Path(__file__).with_name("requirements.txt").read_text().splitlines()
          if line.strip() and not line.startswith("#")]


def by_name(requirements):
    from packaging.requirements import Requirement
    from packaging.utils import canonicalize_name

    parsed = [Requirement(text) for text in requirements]
    return {canonicalize_name(requirement.name): requirement for requirement in parsed}


def test_test_extra_admits_what_the_suite_installs():
    from packaging.requirements import Requirement

    extra = by_name(text for text in DISTRIBUTION.requires or ()
                    if (marker := Requirement(text).marker) and marker.evaluate({"extra": "test"}))
    pinned = by_name(PINNED)
    assert sorted(extra) == sorted(pinned)
    for name, pin in pinned.items():
        published = extra[name]
        assert published.extras == pin.extras, name
        exact = [spec.version for spec in pin.specifier if spec.operator == "=="]
        if exact:
            # A published extra takes a range, never a pin, and the range takes the pin.
            assert published.specifier.contains(exact[0], prereleases=True), (name, str(published.specifier))
            assert not {spec.operator for spec in published.specifier} & {"==", "==="}, (name, str(published))
        else:
            assert published.specifier == pin.specifier, name


# ---- the source tree: the build's toolchain check and the source distribution -----------

SOURCE = pathlib.Path(__file__).resolve().parent.parent
REFUSED = "zorvane.list builds with g++ or clang++ on Linux, linking with GNU ld, gold or lld;"
# g++ taken by CMake for other compilers, by the macros it identifies them with.
AS_ICPX = "-D__INTEL_LLVM_COMPILER=20240100"
AS_CLANG = "-D__clang__ -D__clang_major__=18 -D__clang_minor__=1 -D__clang_patchlevel__=8"


@pytest.fixture(scope="module")
def source_tree():
    """The project's source tree; a copy of the tests beside a wheel (make test-wheel,
    cibuildwheel) has none, and the tests of the build are skipped there."""
    if not all((SOURCE / name).is_file() for name in ("pyproject.toml", "CMakeLists.txt", "tests/conftest.py")):
        pytest.skip("the tests run away from the source tree")
    if os.environ.get("ZORVANE_SANITIZER") == "1":
        # They run CMake, the compilers and the sdist build, none of which loads the modules:
        # the ordinary suite has run them, and under the preloaded sanitizer runtime they
        # would only take minutes more.
        pytest.skip("the tests of the build run in the ordinary suite")
    return SOURCE


def test_dependency_group_is_the_pinned_list(source_tree):
    tomllib = require_module("tomllib" if sys.version_info >= (3, 11) else "tomli")
    project = tomllib.loads((source_tree / "pyproject.toml").read_text())
    assert project["dependency-groups"]["test"] == PINNED


@pytest.mark.parametrize("target, installed", [
    ("demo", [["pip"], ["."]]),
    ("test", [["pip"], ["."], ["tests/requirements.txt"]]),
])
def test_set_up_installs_what_the_target_needs(source_tree, tmp_path, target, installed):
    """Into a fresh venv, `make demo` installs the package alone (pip builds it apart) and
    `make test` the test tools besides: what each pip install names, in a dry run."""
    # Not the variables of a make that runs this suite (test-ft sets REQUIREMENTS), which it
    # hands down in the environment and in MAKEFLAGS.
    handed_down = {word.split("=", 1)[0] for word in os.environ.get("MAKEFLAGS", "").split() if "=" in word}
    handed_down |= {"MAKEFLAGS", "MFLAGS", "MAKELEVEL"}
    env = {name: value for name, value in os.environ.items() if name not in handed_down}
    proc = subprocess.run([require_tool("make"), "--dry-run", "--no-print-directory", target,
                           f"VENV={tmp_path / 'venv'}", f"PYTHON={sys.executable}"],
                          cwd=source_tree, capture_output=True, text=True, timeout=60, env=env)
    assert proc.returncode == 0, proc.stderr
    names = [[word.strip('"') for word in line.split("pip install", 1)[1].split() if not word.strip('"').startswith("-")]
             for line in proc.stdout.splitlines() if " pip install " in line]
    assert names == installed, proc.stdout


def shell_script(path, line):
    path.write_text(f"#!/bin/sh\n{line}\n")
    path.chmod(0o755)
    return path


@pytest.mark.parametrize("compiler, linker, options, refusal", [
    pytest.param(AS_ICPX, None, [], REFUSED + " not with IntelLLVM 2024.1.0 ({compiler}) on Linux", id="icpx"),
    pytest.param(None, "mold 2.30.0 (compatible with GNU ld)", [],
                 REFUSED + ' asked for its linker\'s version, {compiler} answers "mold 2.30.0 (compatible with GNU ld)"',
                 id="mold"),
    pytest.param(None, "GNU ld (GNU Binutils for Debian) 2.40", [], None, id="ld"),
    pytest.param(None, "GNU gold (GNU Binutils for Debian 2.40) 1.16", [], None, id="gold"),
    pytest.param(None, "Debian LLD 14.0.6 (compatible with GNU linkers)", [], None, id="lld"),
    pytest.param(AS_CLANG, "LLD 18.1.8 (compatible with GNU linkers)", [], None, id="clang-lld"),
    pytest.param(AS_CLANG, None, ["-DZV_SANITIZE=ON"],
                 "ZV_SANITIZE builds with g++ only, not with Clang ({compiler})", id="clang-sanitize"),
])
def test_configure_checks_the_toolchain(source_tree, tmp_path, compiler, linker, options, refusal):
    """CMake stops at once, with one message, for a compiler or a linker whose options differ
    from those the link uses; the toolchains it names pass, lld with the layout py-spy reads
    (test_native_stacks). The compilers are g++ under another compiler's macros, the linkers a
    script (found by -B) that tells its version."""
    gxx = require_tool("g++")
    if compiler:
        gxx = str(shell_script(tmp_path / "compiler", f'exec "{gxx}" {compiler} "$@"'))
    if linker:
        (tmp_path / "linker").mkdir()
        shell_script(tmp_path / "linker" / "ld", f"echo '{linker}'")
        options = [*options, f"-DCMAKE_MODULE_LINKER_FLAGS=-B{tmp_path / 'linker'}/"]
    build = tmp_path / "build"
    proc = subprocess.run([require_tool("cmake"), "-S", source_tree, "-B", build, "-G", "Unix Makefiles",
                           f"-DCMAKE_CXX_COMPILER={gxx}", f"-DPython_EXECUTABLE={sys.executable}", *options],
                          capture_output=True, text=True, timeout=300)
    if refusal is None:
        assert proc.returncode == 0, proc.stderr
        link = (build / "CMakeFiles/count.dir/link.txt").read_text()
        assert ("-Wl,--no-rosegment" in link) == ("LLD" in (linker or "")), link
    else:
        assert proc.returncode != 0
        errors = " ".join(proc.stderr.split())
        assert errors.count("CMake Error") == 1 and refusal.format(compiler=gxx) in errors, errors


@pytest.mark.parametrize("cxx", ["/nowhere/x86_64-linux-gnu-g++", None], ids=["CXX-nowhere", "none-on-PATH"])
def test_configure_without_a_compiler_says_how_to_get_one(source_tree, tmp_path, cxx):
    """With CXX naming a compiler that is not there, or none on PATH at all, CMake stops
    with one message that names the compilers and how to install one, before its own
    search for the compiler fails. PATH holds make alone (the generator's), and CMake runs
    from its own binary, not from a wrapper that needs a shell."""
    script = tmp_path / "where.cmake"
    script.write_text('message("${CMAKE_COMMAND}")\n')
    cmake = subprocess.run([require_tool("cmake"), "-P", script], capture_output=True, text=True,
                           check=True).stderr.strip()
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "make").symlink_to(require_tool("make"))
    env = {key: value for key, value in os.environ.items() if key not in ("CXX", "CC")}
    env["PATH"] = str(tmp_path / "bin")
    if cxx:
        env["CXX"] = cxx
    proc = subprocess.run([cmake, "-S", source_tree, "-B", tmp_path / "build", "-G", "Unix Makefiles"],
                          capture_output=True, text=True, timeout=300, env=env)
    assert proc.returncode != 0
    errors = " ".join(proc.stderr.split())
    named = f' (the environment variable CXX names "{cxx}")' if cxx else ""
    assert errors.count("CMake Error") == 1, errors
    assert (f"zorvane.list builds with a C++20 compiler, g++ or clang++, and none was found{named}. "
            "On Debian and Ubuntu, install one with: apt install g++") in errors, errors


def built_files(tree):
    """Every file of `tree` that the build reads: those CMakeLists.txt names (its sources
    and the files it reads), and the headers they include, followed through."""
    listing = re.sub(r"(?m)(^|\s)#.*$", "", (tree / "CMakeLists.txt").read_text())
    files = set(re.findall(r"\$\{CMAKE_CURRENT_SOURCE_DIR\}/([\w./+-]+)", listing))
    files |= set(re.findall(r"[\w.+-]+(?:/[\w.+-]+)*\.(?:cpp|h)\b", listing))
    todo = list(files)
    while todo:
        path = todo.pop()
        if not path.endswith((".cpp", ".h")) or not (tree / path).is_file():
            continue
        for name in re.findall(r'(?m)^\s*#\s*include\s+"([^"]+)"', (tree / path).read_text()):
            # Beside the including file, else from the top (the one include folder).
            candidates = [posixpath.normpath(posixpath.join(base, name)) for base in (posixpath.dirname(path), "")]
            header = next((candidate for candidate in candidates if (tree / candidate).is_file()), None)
            if header and header not in files:
                files.add(header)
                todo.append(header)
    return files


def named_in_documents(tree):
    """What README.md and CONTRIBUTING.md name for a reader to look at or run: every file
    and every file of a folder they name (in backquotes or by a link) that the tree holds
    and git does not ignore, and the Makefile for their `make` commands."""
    pathspec = require_module("pathspec")
    gitignore = tree / ".gitignore"
    ignored = pathspec.GitIgnoreSpec.from_lines(gitignore.read_text().splitlines() if gitignore.exists() else [])
    files = set()
    for document in ("README.md", "CONTRIBUTING.md"):
        text = (tree / document).read_text()
        if re.search(r"`make [\w-]+", text):
            files.add("Makefile")
        for name in re.findall(r"`([^`\s]+)`", text) + re.findall(r"\]\(([^)\s#]+)\)", text):
            path = tree / name
            if name.startswith(("/", "~")) or not path.exists():
                continue
            for found in path.rglob("*") if path.is_dir() else [path]:
                relative = found.relative_to(tree).as_posix()
                if found.is_file() and not ignored.match_file(relative):
                    files.add(relative)
    return files


@pytest.fixture(scope="module")
def sdist_files(source_tree, tmp_path_factory):
    """The files of the source distribution built from the tree, as pip's build would."""
    require_module("scikit_build_core")
    folder = tmp_path_factory.mktemp("sdist")
    subprocess.run([sys.executable, "-c", "import sys; from scikit_build_core.build import build_sdist; "
                    "build_sdist(sys.argv[1])", folder], cwd=source_tree, check=True, capture_output=True, timeout=300)
    (archive,) = folder.glob("*.tar.gz")
    with tarfile.open(archive) as tar:
        return {member.name.split("/", 1)[1] for member in tar.getmembers() if member.isfile()}


@pytest.mark.parametrize("what", [built_files, named_in_documents], ids=["built", "documented"])
def test_sdist_holds(source_tree, sdist_files, what):
    expected = what(source_tree)
    missing = sorted(expected - sdist_files)
    assert expected and not missing, f"not in the sdist: {missing}"


def test_sdist_holds_no_build_products(sdist_files):
    assert [name for name in sdist_files if "__pycache__" in name or name.endswith((".pyc", ".so", ".o"))] == []
