"""Each deliverable exports only its PyInit_ function and needs nothing but libc."""
import pathlib
import shutil
import subprocess

import pytest

import zorvane

PACKAGE = pathlib.Path(zorvane.__file__).parent
DELIVERABLES = {"read": "list", "write": "list", "count": "list", "ambrel": "list", "parvex": "list/strutils"}


def binutil(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed")
    return path


def deliverable(name):
    (path,) = (PACKAGE.joinpath(DELIVERABLES[name])).glob(f"{name}.*.so")
    return path


@pytest.mark.parametrize("name", sorted(DELIVERABLES))
def test_needs_only_libc(name):
    out = subprocess.run([binutil("readelf"), "-d", deliverable(name)], capture_output=True, text=True, check=True)
    needed = [line.split("[")[1].rstrip("]") for line in out.stdout.splitlines() if "(NEEDED)" in line]
    assert needed == ["libc.so.6"]


@pytest.mark.parametrize("name", sorted(DELIVERABLES))
def test_exports_only_its_init_function(name):
    out = subprocess.run(
        [binutil("nm"), "-D", "--defined-only", deliverable(name)], capture_output=True, text=True, check=True
    )
    exported = [fields[2] for fields in map(str.split, out.stdout.splitlines()) if len(fields) == 3]
    assert exported == [f"PyInit_{name}"]
