"""What the installed distribution carries besides the modules: its version, its
licence and the metadata an index shows; and, where the tests run from the source tree, the
toolchains its build accepts."""
import importlib.metadata
import pathlib
import re
import subprocess
import sys

import pytest

import registry
import zorvane.list
from helpers import require_tool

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
    *(f"Programming Language :: Python :: 3.{minor}" for minor in range(10, 16)),
])
def test_classifiers(classifier):
    assert classifier in DISTRIBUTION.metadata.get_all("Classifier")


def test_test_extra_lists_what_the_suite_installs():
    extra = [re.sub(r"\s*;.*", "", requirement) for requirement in DISTRIBUTION.requires or ()
             if 'extra == "test"' in requirement]
    listed = pathlib.Path(__file__).with_name("requirements.txt").read_text().split()
    assert extra == listed


# ---- the source tree: the build's toolchain check ------------------------------------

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
    return SOURCE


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
