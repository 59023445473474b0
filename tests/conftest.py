import os
import subprocess
import sys
import textwrap

import pytest

import zorvane

# The suite tests the installed package, never the source tree.
assert "site-packages" in zorvane.__file__, zorvane.__file__


def run_python(code, *, stdin=None, check=True, env=None):
    """Runs `code` in a fresh interpreter; returns the completed process (text mode)."""
    env = dict(env or {})
    if "LD_PRELOAD" in env and os.environ.get("LD_PRELOAD"):
        # What the whole run preloads (a sanitizer runtime) stays first in the list.
        env["LD_PRELOAD"] = os.environ["LD_PRELOAD"] + " " + env["LD_PRELOAD"]
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        input=stdin,
        capture_output=True,
        text=True,
        timeout=60,
        env={**os.environ, "PYTHONWARNINGS": "", **env},
    )
    if check and proc.returncode != 0:
        raise AssertionError(f"subprocess failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc


@pytest.fixture
def fresh_python():
    return run_python


def pytest_terminal_summary(terminalreporter):
    """How much the generated tests did in this run (counted in models.TALLY)."""
    models = sys.modules.get("models")
    if models is not None and models.TALLY:
        tally = models.TALLY
        terminalreporter.write_line(
            f"zorvane.list: {tally['examples']} generated examples, {tally['thread calls']} thread calls"
        )


@pytest.fixture(scope="session")
def recursion_guard_path(tmp_path_factory):
    """A folder holding recursion_guard (recursion_guard.c) built for this interpreter."""
    import sysconfig

    from helpers import require_tool

    compiler = require_tool("cc", "gcc")
    folder = tmp_path_factory.mktemp("recursion_guard")
    source = os.path.join(os.path.dirname(__file__), "recursion_guard.c")
    target = folder / ("recursion_guard" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-I", sysconfig.get_paths()["include"], source,
                    "-o", target], check=True)
    return str(folder)
