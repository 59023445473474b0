"""Every function under hostile callbacks: the table of points where Python code can run and
the mutations made there (hostile.py), each combination compared with the plain-Python model.

The combinations run in fresh interpreters, one per scenario and point, a few at a time: a
crash fails the combination that was running and the rest go on in a new process. One
combination alone:  python tests/hostile.py "write/rebinding:watcher:reenter"."""
import ast
import concurrent.futures
import functools
import json
import os
import subprocess
import sys

import pytest

import hostile

HERE = os.path.dirname(os.path.abspath(__file__))
COMBOS = hostile.combos()
GROUPS = sorted({combo.rsplit(":", 1)[0] for combo in COMBOS})


def run_group(names):
    """Results of the combinations `names`, in as many processes as crashes need."""
    results, remaining = {}, list(names)
    while remaining:
        try:
            proc = subprocess.run([sys.executable, "-X", "faulthandler", os.path.join(HERE, "hostile.py"), *remaining],
                                  capture_output=True, text=True, timeout=240,
                                  env={**os.environ, "PYTHONWARNINGS": ""})
            stdout, stderr, code = proc.stdout, proc.stderr, proc.returncode
        except subprocess.TimeoutExpired as timeout:
            stdout, stderr, code = timeout.stdout or "", timeout.stderr or "", "timeout"
            stdout = stdout.decode() if isinstance(stdout, bytes) else stdout
            stderr = stderr.decode() if isinstance(stderr, bytes) else stderr
        started = None
        for line in stdout.splitlines():
            kind, _, rest = line.partition(" ")
            if kind == "start":
                started = rest
            elif kind == "result":
                name, _, report = rest.partition(" ")
                results[name] = json.loads(report)
                started = None
        if started is not None:
            results[started] = {"crash": code, "stderr": stderr[-3000:]}
        elif code != 0:
            # Failed outside any combination: every one left shows it.
            for name in remaining:
                results.setdefault(name, {"crash": code, "stderr": stderr[-3000:]})
        remaining = [name for name in remaining if name not in results]
    return results


@functools.lru_cache(maxsize=None)
def all_results():
    by_group = {group: [combo for combo in COMBOS if combo.rsplit(":", 1)[0] == group] for group in GROUPS}
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for found in pool.map(run_group, by_group.values()):
            results.update(found)
    return results


def difference(native, model):
    """The first part of the two reports that differs, for the failure message."""
    native, model = ast.literal_eval(native), ast.literal_eval(model)
    for key in native:
        if native[key] != model.get(key):
            a, b = native[key], model.get(key)
            if isinstance(a, list) and isinstance(b, list):
                at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                return f"{key} from entry {at}:\n  native {a[at:at + 6]!r}\n  model  {b[at:at + 6]!r}"
            return f"{key}:\n  native {a!r}\n  model  {b!r}"[:3000]
    return "the reports differ"


@pytest.mark.parametrize("combo", COMBOS)
def test_hostile_callback(combo):
    report = all_results()[combo]
    if "crash" in report:
        pytest.fail(f"{combo} crashed ({report['crash']}):\n{report['stderr']}")
    if report["ok"]:
        return
    if "choices" in report:
        # Where the collector runs, the native outcome must be one of the model's.
        pytest.fail(f"{combo}: the native outcome is none of the {report['choices']} the model gives with the "
                    f"mutation at one of its moments; against the nearest: "
                    f"{difference(report['native'], report['model'][0])}")
    pytest.fail(f"{combo}: {difference(report['native'], report['model'])}")


def test_the_table_has_every_route_and_point():
    # Each function, and each kind of point, is in the table on this release.
    routes = {combo.split("/")[0] for combo in COMBOS}
    points = {combo.split(":")[1] for combo in COMBOS}
    assert routes == set(hostile.NATIVE)
    expected = {"eq", "hash", "str", "index", "callee", "split", "readline", "write", "profile", "trace", "collector",
                "finalizer"}
    if hostile.HAS_DICT_WATCHERS:
        expected.add("watcher")
    assert points == expected
