"""The type stubs of the installed package.

stubtest compares them with the modules; mypy --strict and pyright (strict) must accept
every call of typing/use.py with the types it asserts and reject exactly the marked lines
of typing/misuse.py; both files also run, so what the checkers accept works and what they
reject fails. Every stub function documents itself, for editors and for help()."""
import ast
import builtins
import importlib.machinery
import importlib.util
import io
import json
import os
import pathlib
import pydoc
import re
import subprocess
import sys

import pytest

import zorvane

TYPING = pathlib.Path(__file__).parent / "typing"
USE = TYPING / "use.py"
MISUSE = TYPING / "misuse.py"
PACKAGE = pathlib.Path(zorvane.__file__).parent
STUBS = sorted(PACKAGE.rglob("*.pyi"))
MODULES = ["zorvane.list.read", "zorvane.list.write", "zorvane.list.count", "zorvane.list.ambrel",
           "zorvane.list.strutils.parvex"]

MARKER = re.compile(r"#\s*rejected:\s*(\w+)\s*$")
MISUSE_LINES = [
    (number, line.split("#")[0].strip(), match.group(1))
    for number, line in enumerate(MISUSE.read_text().splitlines(), start=1)
    if (match := MARKER.search(line))
]


def run_tool(*args, cwd):
    """Runs `python -m <args>` from `cwd`, where no configuration of the project is found."""
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    # The bundled pyright runs as it is; the check for a newer release is not wanted here.
    env["PYRIGHT_PYTHON_IGNORE_WARNINGS"] = "1"
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=600)


@pytest.fixture(scope="session")
def workdir(tmp_path_factory):
    return tmp_path_factory.mktemp("typing")


@pytest.fixture(scope="session")
def mypy_errors(workdir):
    """{(path, line): [messages]} of one mypy --strict run over both files and the stubs."""
    pytest.importorskip("mypy")
    errors = {}
    # mypy takes either files or packages: the installed stubs are a run of their own.
    for targets in (["-p", "zorvane"], [str(USE), str(MISUSE)]):
        proc = run_tool("mypy", "--strict", "--no-error-summary", "--cache-dir", str(workdir / "mypy"),
                        *targets, cwd=workdir)
        found = [re.match(r"(.+?):(\d+): error: (.*)", line) for line in proc.stdout.splitlines()]
        for match in filter(None, found):
            path = (workdir / match[1]).resolve()
            errors.setdefault((path, int(match[2])), []).append(match[3])
        assert proc.returncode == (1 if any(found) else 0), proc.stdout + proc.stderr
    return errors


@pytest.fixture(scope="session")
def pyright_errors(workdir):
    """The same for one pyright run with the strict settings of typing/pyrightconfig.json."""
    pytest.importorskip("pyright")
    proc = run_tool("pyright", "--outputjson", "--pythonpath", sys.executable,
                    "--project", str(TYPING / "pyrightconfig.json"),
                    str(USE), str(MISUSE), *map(str, STUBS), cwd=workdir)
    report = json.loads(proc.stdout)
    assert report["summary"]["filesAnalyzed"] == 2 + len(STUBS), report["summary"]
    errors = {}
    for diagnostic in report["generalDiagnostics"]:
        if diagnostic["severity"] in ("error", "warning"):
            key = (pathlib.Path(diagnostic["file"]).resolve(), diagnostic["range"]["start"]["line"] + 1)
            errors.setdefault(key, []).append(diagnostic["message"])
    return errors


@pytest.fixture(params=["mypy", "pyright"])
def checker_errors(request):
    return request.getfixturevalue(f"{request.param}_errors")


def test_stubtest_finds_stubs_and_modules_alike(workdir):
    pytest.importorskip("mypy")
    proc = run_tool("mypy.stubtest", "zorvane", cwd=workdir)
    assert proc.returncode == 0 and proc.stdout.startswith("Success"), proc.stdout + proc.stderr


def test_checkers_accept_every_use_and_the_stubs(checker_errors):
    outside_misuse = {key: messages for key, messages in checker_errors.items() if key[0] != MISUSE.resolve()}
    assert outside_misuse == {}


def test_checkers_reject_exactly_the_marked_misuses(checker_errors):
    rejected = {line for path, line in checker_errors if path == MISUSE.resolve()}
    marked = {number for number, _, _ in MISUSE_LINES}
    source = MISUSE.read_text().splitlines()
    assert [source[n - 1] for n in sorted(marked - rejected)] == [], "accepted misuses"
    assert [source[n - 1] for n in sorted(rejected - marked)] == [], "rejected lines without a marker"


def test_the_checked_uses_run_and_give_the_asserted_values():
    proc = subprocess.run([sys.executable, str(USE)], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    # Prompts (None, 0 and "> ") come first, then everything write prints.
    assert proc.stdout == "None0> None1 2 3\na, b.\na\nb\nc\n0 1 2x y\n1.5\n"


MISUSE_HEADER = "".join(
    line for line in MISUSE.read_text().splitlines(keepends=True) if line.startswith(("from ", "import "))
)


@pytest.mark.parametrize("number, statement, exception", MISUSE_LINES,
                         ids=[statement for _, statement, _ in MISUSE_LINES])
def test_each_rejected_misuse_fails_when_run(monkeypatch, capsys, number, statement, exception):
    monkeypatch.setattr(sys, "stdin", io.StringIO("1 2\n" * 4))
    namespace = {}
    exec(MISUSE_HEADER, namespace)
    with pytest.raises(BaseException) as caught:
        exec(compile(statement, f"misuse.py:{number}", "exec"), namespace)
    assert caught.type is getattr(builtins, exception), caught.value


# --- documentation ------------------------------------------------------------------

def public_functions():
    for module in MODULES:
        stub = PACKAGE.joinpath(*module.split(".")[1:]).with_suffix(".pyi")
        names = {node.name for node in ast.parse(stub.read_text()).body
                 if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")}
        for name in sorted(names):
            yield module, stub, name


FUNCTIONS = list(public_functions())


def load_stub(module, stub):
    """The stub executed as a module of its own, as a reader's help() would see it."""
    loader = importlib.machinery.SourceFileLoader(module + "_stub", str(stub))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    namespace = importlib.util.module_from_spec(spec)
    loader.exec_module(namespace)
    return namespace


@pytest.mark.parametrize("module, stub, name", FUNCTIONS, ids=[name for _, _, name in FUNCTIONS])
def test_every_stub_function_documents_parameters_errors_and_entry(module, stub, name):
    definitions = [node for node in ast.parse(stub.read_text()).body
                   if isinstance(node, ast.FunctionDef) and node.name == name]
    # Editors take the first docstring among the overloads and help() the last
    # overload's: the last one carries it, the others none.
    docstrings = [ast.get_docstring(node) for node in definitions]
    assert docstrings[-1] and not any(docstrings[:-1])
    runtime = getattr(__import__(module, fromlist=[name]), name)
    code = runtime.__code__
    parameters = code.co_varnames[: code.co_argcount + bool(code.co_flags & 4) + bool(code.co_flags & 8)]
    text = docstrings[-1]
    for parameter in parameters:
        assert re.search(rf"^\s+\**{parameter}:", text, re.M), parameter
    assert "Returns:" in text and "Raises:" in text and "TypeError" in text
    assert f"``{module}.{name}``" in text


@pytest.mark.skipif(sys.version_info < (3, 11), reason="typing.overload of 3.10 replaces every overload by one dummy")
@pytest.mark.parametrize("module, stub, name", FUNCTIONS, ids=[name for _, _, name in FUNCTIONS])
def test_help_on_the_stub_shows_the_docstring(module, stub, name):
    docstring = [ast.get_docstring(node) for node in ast.parse(stub.read_text()).body
                 if isinstance(node, ast.FunctionDef) and node.name == name][-1]
    text = pydoc.render_doc(getattr(load_stub(module, stub), name), renderer=pydoc.plaintext)
    assert docstring.splitlines()[0] in text and "Raises:" in text
