"""The type stubs of the installed package.

stubtest compares them with the modules; mypy --strict and pyright (strict) must accept
every call of typing/use.py with the types it asserts and reject exactly the marked lines
of typing/misuse.py; both files also run, so what the checkers accept works and what they
reject fails. The calls of use.py and of the README are checked again in every form a
caller writes them in. Every stub function documents itself for editors."""
import ast
import builtins
import doctest
import io
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import registry
import test_readme
from helpers import require_module

import zorvane

TYPING = pathlib.Path(__file__).parent / "typing"
USE = TYPING / "use.py"
MISUSE = TYPING / "misuse.py"
PACKAGE = pathlib.Path(zorvane.__file__).parent
STUBS = sorted(PACKAGE.rglob("*.pyi"))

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


# --- every call in every form --------------------------------------------------------

# The forms a caller writes a call in. A checker may infer a call's type from where its
# result goes (mypy does, from an annotation or a parameter), so that one form passes and
# another fails. A call whose result is None is not used as a value: mypy refuses that
# whatever the stub says.
FORMS = {
    "bare": "{call}",
    "assert_type": "assert_type({call}, {type})",
    "annotated": "value_{n}: {type} = {call}",
    "returned": "def returns_{n}() -> {type}:\n    return {call}",
    "argument": "def takes_{n}(value: {type}) -> None: ...\ntakes_{n}({call})",
}
VALUE_FORMS = ("annotated", "argument")

# The README's calls that work only for the input they are shown with, or show a failure:
# the checkers must reject them as they reject the same calls in misuse.py.
README_REJECTED = {
    "elemcount(set())": "a set has no count: only an empty one works",
    "ambrel([], 5)": "5 is not callable: only an empty ls works",
    "ambrel([[1, 2], 5], elemcount)": "the example of a traceback: elemcount(5) fails",
}


class FormsFile:
    """A module for the checkers: `prelude` (source, and the place it comes from), then every
    call of `calls` in each of `forms`. `lines` maps each line to its form, the call's place
    and its text, for the report."""

    def __init__(self, path, prelude, calls, forms):
        text, self.lines = [], {}

        def add(source, form, origin):
            for line in source.splitlines():
                text.append(line)
                self.lines[len(text)] = (form, origin, line.strip())

        for source, origin in prelude:
            add(source, "as written", origin)
        for n, (origin, call, type_text) in enumerate(calls):
            for form in forms:
                if type_text is None or (type_text == "None" and form in VALUE_FORMS):
                    continue
                add(FORMS[form].format(n=n, call=call, type=type_text), form, origin)
        self.path = path
        path.write_text("\n".join(text) + "\n")

    def errors(self, checker_errors, form):
        """{(place, line text): messages} of the checker's errors on this file's lines of a form."""
        return {self.lines[line][1:]: messages for (path, line), messages in checker_errors.items()
                if path == self.path.resolve() and self.lines[line][0] == form}


def use_calls():
    """(place, call, type) of every assert_type(call, type) of use.py."""
    source = USE.read_text()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == "assert_type":
            call, expected = (ast.get_source_segment(source, argument) for argument in node.args)
            yield f"use.py:{node.lineno}", call, expected


def annotation_of(value):
    """The type a checker must find for a README result, as an annotation; None where the
    value does not tell (an empty container)."""
    if value is None:
        return "None"
    if type(value) in (bool, int, float, str, bytes):
        return type(value).__name__
    if type(value) is tuple and value:
        items = [annotation_of(item) for item in value]
        return None if None in items else f"tuple[{', '.join(items)}]"
    if type(value) in (list, dict) and value:
        unions = []
        for group in [value.keys(), value.values()] if type(value) is dict else [value]:
            items = list(dict.fromkeys(annotation_of(item) for item in group))
            if None in items:
                return None
            unions.append(" | ".join(items))
        return f"{type(value).__name__}[{', '.join(unions)}]"
    return None


def readme_session():
    """The README's examples as (README line, source), and (place, call, type) of every call
    of one of the package's functions, the type taken from its result when the session runs."""
    examples = doctest.DocTestParser().get_examples(test_readme.session())
    names = {name for _, _, name in FUNCTIONS}
    namespace, statements, calls = {"__name__": "README"}, [], []
    saved = sys.stdin, sys.stdout
    sys.stdout = io.StringIO()
    try:
        for example in examples:
            tree = ast.parse(example.source)
            node = tree.body[0].value if len(tree.body) == 1 and isinstance(tree.body[0], ast.Expr) else None
            # The session shows the value of an expression that is not a call; a module keeps it.
            kept = "_ = " if node is not None and not isinstance(node, ast.Call) else ""
            statements.append((kept + example.source, f"README.md:{example.lineno + 1}"))
            if node is None:
                exec(compile(tree, "README.md", "exec"), namespace)
                continue
            value = eval(compile(ast.Expression(node), "README.md", "eval"), namespace)
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id in names:
                calls.append((f"README.md:{example.lineno + 1}", example.source.strip(), annotation_of(value)))
    finally:
        sys.stdin, sys.stdout = saved
    return statements, calls


@pytest.fixture(scope="session")
def forms_files(workdir):
    """The calls of use.py (after use.py itself) and of the README (after its session, whose
    lines are the calls as written) in every form, as modules of their own."""
    statements, calls = readme_session()
    header = [("from typing_extensions import assert_type", "forms")]
    return (
        FormsFile(workdir / "use_forms.py", [(USE.read_text(), "use.py")], list(use_calls()), FORMS),
        FormsFile(workdir / "readme_forms.py", header + statements, calls, [form for form in FORMS if form != "bare"]),
    )


@pytest.fixture(scope="session")
def mypy_errors(workdir, forms_files):
    """{(path, line): [messages]} of one mypy --strict run over the files and the stubs."""
    require_module("mypy")
    errors = {}
    # mypy takes either files or packages: the installed stubs are a run of their own.
    for targets in (["-p", "zorvane"], [str(USE), str(MISUSE), *(str(forms.path) for forms in forms_files)]):
        proc = run_tool("mypy", "--strict", "--no-error-summary", "--cache-dir", str(workdir / "mypy"),
                        *targets, cwd=workdir)
        found = [re.match(r"(.+?):(\d+): error: (.*)", line) for line in proc.stdout.splitlines()]
        for match in filter(None, found):
            path = (workdir / match[1]).resolve()
            errors.setdefault((path, int(match[2])), []).append(match[3])
        assert proc.returncode == (1 if any(found) else 0), proc.stdout + proc.stderr
    return errors


@pytest.fixture(scope="session")
def pyright_errors(workdir, forms_files):
    """The same for one pyright run with the strict settings of typing/pyrightconfig.json."""
    require_module("pyright")
    proc = run_tool("pyright", "--outputjson", "--pythonpath", sys.executable,
                    "--project", str(TYPING / "pyrightconfig.json"),
                    str(USE), str(MISUSE), *(str(forms.path) for forms in forms_files), *map(str, STUBS),
                    cwd=workdir)
    report = json.loads(proc.stdout)
    assert report["summary"]["filesAnalyzed"] == 2 + len(forms_files) + len(STUBS), report["summary"]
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
    require_module("mypy")
    proc = run_tool("mypy.stubtest", "zorvane", cwd=workdir)
    assert proc.returncode == 0 and proc.stdout.startswith("Success"), proc.stdout + proc.stderr


def test_checkers_accept_every_use_and_the_stubs(checker_errors, forms_files):
    elsewhere = {MISUSE.resolve(), *(forms.path.resolve() for forms in forms_files)}
    outside_misuse = {key: messages for key, messages in checker_errors.items() if key[0] not in elsewhere}
    assert outside_misuse == {}


def readme_rejected(errors):
    """The errors of `errors` on a README line that holds one of the calls that must fail."""
    return {(origin, text): messages for (origin, text), messages in errors.items()
            if any(call in text for call in README_REJECTED)}


@pytest.mark.parametrize("form", FORMS)
def test_checkers_accept_every_call_in_every_form(checker_errors, forms_files, form):
    use_forms, readme_forms = forms_files
    readme_errors = readme_forms.errors(checker_errors, "as written" if form == "bare" else form)
    errors = {**use_forms.errors(checker_errors, form), **readme_errors}
    assert {key: messages for key, messages in errors.items() if key not in readme_rejected(readme_errors)} == {}


def test_checkers_reject_the_readme_calls_that_fail(checker_errors, forms_files):
    _, readme_forms = forms_files
    rejected = readme_rejected(readme_forms.errors(checker_errors, "as written"))
    assert {call for call in README_REJECTED if not any(call in text for _, text in rejected)} == set()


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
    for module in registry.MODULES:
        names = {node.name for node in ast.parse(module.stub.read_text()).body
                 if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")}
        for name in sorted(names):
            yield module.dotted, module.stub, name


FUNCTIONS = list(public_functions())


@pytest.mark.parametrize("module, stub, name", FUNCTIONS, ids=[name for _, _, name in FUNCTIONS])
def test_every_stub_function_documents_parameters_errors_and_entry(module, stub, name):
    definitions = [node for node in ast.parse(stub.read_text()).body
                   if isinstance(node, ast.FunctionDef) and node.name == name]
    # Editors show the first docstring among the overloads for all of them: the first
    # overload carries it, the others none.
    docstrings = [ast.get_docstring(node) for node in definitions]
    assert docstrings[0] and not any(docstrings[1:])
    runtime = getattr(__import__(module, fromlist=[name]), name)
    code = runtime.__code__
    parameters = code.co_varnames[: code.co_argcount + bool(code.co_flags & 4) + bool(code.co_flags & 8)]
    text = docstrings[0]
    for parameter in parameters:
        assert re.search(rf"^\s+\**{parameter}:", text, re.M), parameter
    assert "Returns:" in text and "Raises:" in text and "TypeError" in text
    assert f"``{module}.{name}``" in text


class LanguageServer:
    """pyright's language server on stdio, as an editor drives it (JSON-RPC with
    Content-Length headers), reduced to what hovering over a name needs."""

    def __init__(self, workdir):
        env = {**os.environ, "PYRIGHT_PYTHON_IGNORE_WARNINGS": "1"}
        self.proc = subprocess.Popen([sys.executable, "-m", "pyright.langserver", "--stdio"], cwd=workdir,
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.root = workdir.as_uri()
        self.ids = iter(range(1, 1000))
        self.request("initialize", {"processId": os.getpid(), "rootUri": self.root, "capabilities": {
            "textDocument": {"hover": {"contentFormat": ["plaintext"]}}, "workspace": {"configuration": True}}})
        self.send(method="initialized", params={})

    def send(self, **message):
        body = json.dumps({"jsonrpc": "2.0", **message}).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        self.proc.stdin.flush()

    def receive(self):
        headers = {}
        while (line := self.proc.stdout.readline().strip()):
            name, _, value = line.decode().partition(":")
            headers[name.lower()] = value.strip()
        return json.loads(self.proc.stdout.read(int(headers["content-length"])))

    def request(self, method, params):
        number = next(self.ids)
        self.send(id=number, method=method, params=params)
        while True:
            message = self.receive()
            if message.get("id") == number and "method" not in message:
                return message.get("result")
            if "method" in message and "id" in message:
                # The server's own requests: the interpreter to resolve imports with is this one.
                items = message["params"].get("items", []) if message["method"] == "workspace/configuration" else None
                result = None if items is None else [
                    {"pythonPath": sys.executable} if item.get("section") == "python" else {} for item in items]
                self.send(id=message["id"], result=result)

    def hover(self, source, line, character):
        uri = f"{self.root}/probe.py"
        self.send(method="textDocument/didOpen", params={"textDocument": {
            "uri": uri, "languageId": "python", "version": 1, "text": source}})
        result = self.request("textDocument/hover", {"textDocument": {"uri": uri},
                                                     "position": {"line": line, "character": character}})
        self.send(method="textDocument/didClose", params={"textDocument": {"uri": uri}})
        return result and result["contents"]["value"]

    def close(self):
        try:
            self.request("shutdown", None)
            self.send(method="exit")
            self.proc.wait(timeout=30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()


# One call per function, of an overload that carries no docstring itself where there are several.
HOVER_CALLS = {
    "read": "read(3, func=int)",
    "read_split": "read_split(func=int)",
    "write": "write([1])",
    "elemcount": "elemcount([1])",
    "ambrel": "ambrel([1], str)",
    "str_parvex": "str_parvex(b',', b'a')",
    "multi_str_parvex": "multi_str_parvex(b',', b'a')",
}


@pytest.fixture(scope="session")
def language_server(workdir):
    require_module("pyright")
    server = LanguageServer(workdir)
    yield server
    server.close()


@pytest.mark.parametrize("module, stub, name", FUNCTIONS, ids=[name for _, _, name in FUNCTIONS])
def test_editor_hover_shows_the_docstring(language_server, module, stub, name):
    docstring = [ast.get_docstring(node) for node in ast.parse(stub.read_text()).body
                 if isinstance(node, ast.FunctionDef) and node.name == name][0]
    source = f"from {module} import {name}\n{HOVER_CALLS[name]}\n"
    text = language_server.hover(source, 1, 1)
    assert text and f"def {name}(" in text, text
    assert docstring.splitlines()[0] in text and docstring.splitlines()[-1] in text, text
