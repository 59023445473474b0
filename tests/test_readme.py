"""Every example in README.md runs, against the installed package, and prints what the
README shows. The examples form one interactive session, read top to bottom."""
import doctest
import io
import pathlib
import re
import sys

import pytest

import zorvane

README = pathlib.Path(__file__).parent.parent / "README.md"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)


def fenced_blocks():
    """(language, first line number, text) of every fenced code block."""
    text = README.read_text()
    for match in FENCE.finditer(text):
        yield match[1], text.count("\n", 0, match.start(2)) + 1, match[2]


def session():
    """The pycon blocks as one doctest source, each example at its own README line."""
    lines = []
    for language, first, text in fenced_blocks():
        if language == "pycon":
            lines += [""] * (first - 1 - len(lines))
            lines += text.splitlines()
    return "\n".join(lines) + "\n"


def test_every_example_is_a_session_the_suite_runs():
    languages = {language for language, _, _ in fenced_blocks()}
    # Python code is shown as pycon sessions (run below); console blocks are commands.
    assert languages <= {"pycon", "console"}, languages
    outside = FENCE.sub("", README.read_text())
    assert not re.search(r"^\s*>>>", outside, re.M), "a >>> example outside a pycon block"


def test_readme_examples(monkeypatch):
    monkeypatch.setattr(sys, "stdin", io.StringIO())  # the session replaces it; restored after
    test = doctest.DocTestParser().get_doctest(session(), {"__name__": "README"}, "README.md", str(README), 0)
    assert test.examples
    report = io.StringIO()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=report.write)
    assert runner.failures == 0, report.getvalue()
    # The session's imports came from the installed package.
    assert all(not module.__file__ or "site-packages" in module.__file__
               for name, module in sys.modules.items() if name.startswith("zorvane"))
    assert "site-packages" in zorvane.__file__
