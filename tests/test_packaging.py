"""What the installed distribution carries besides the modules: its version, its
licence and the metadata an index shows."""
import importlib.metadata
import pathlib
import re

import pytest

import registry
import zorvane.list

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
