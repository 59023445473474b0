"""The benchmark suite: every case of cases.py under every interpreter given, each against
its reference, as Markdown tables of time ratios and of memory peak ratios, plus a plot of
time against n.

    run.py PYTHON [PYTHON ...]          full run (`make bench`): bench/results.md, bench/scaling.png
    run.py --quick PYTHON               smoke run (`make bench-quick`): build/bench-quick/
    run.py --cases 'read*,scale-write' PYTHON ...   only those cases: build/bench-cases/

Each PYTHON is the interpreter of a virtual environment that has the package and
bench/requirements.txt installed, or sid:PYTHON for one inside the Debian sid root, which
tools/sid-root runs; the first one also gets the scaling plot. --cases takes names or glob
patterns, comma-separated: those of cases.TABLE and cases.MEMORY, and scale-FUNCTION for a
function of the plot. The raw numbers go to build/bench/raw.json (build/bench-quick/ for the
quick run, build/bench-cases/ for a run of some cases).

For every case and interpreter: a probe (one call of each side, in a process of its own)
says how long a call takes; a call of ours that runs past the cap is killed and the case
reported as capped, with the cap over the reference's time as a lower bound of the ratio.
Otherwise measure.py runs the case on pyperf, with fewer worker processes when one call is
slow enough that the usual number would take longer than the budget of a case."""
import argparse
import contextlib
import datetime
import fnmatch
import json
import os
import platform
import queue
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, replace
from pathlib import Path

import cases

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
MEASURE = BENCH / "measure.py"
SID_ROOT = ROOT / "tools" / "sid-root"
# Where the files that a run and run.py share go: under the project root, which the sid root
# sees at the same path (its /tmp is its own).
SCRATCH = ROOT / "build" / "bench-tmp"
STARTUP_LIMIT = 120.0  # seconds for a probe to build its inputs and call the reference


@dataclass(frozen=True)
class Mode:
    quick: bool
    processes: int  # pyperf worker processes per case
    values: int  # values per worker process
    warmups: int  # warm-up values per worker process, not kept
    min_time: float  # pyperf calibrates the loops so that one value takes this long
    cap: float  # a call of ours that takes longer than this is not measured
    budget: float  # the time one case may take; slow cases get fewer processes
    scale_points: tuple
    scale_processes: int
    scale_stop: float  # after a point whose call of ours took this long, no larger n
    memory_repeats: int  # calls of each side per memory case
    out: Path  # where results.md and scaling.png go
    raw: Path  # where raw.json goes


FULL = Mode(quick=False, processes=10, values=3, warmups=1, min_time=0.1, cap=5.0, budget=60.0,
            scale_points=(10, 30, 100, 300, 1_000, 3_000, 10_000, 30_000, 100_000, 300_000,
                          1_000_000),
            scale_processes=4, scale_stop=2.0, memory_repeats=6, out=BENCH,
            raw=ROOT / "build" / "bench")
# One process, loops fixed so that a value takes about min_time, no calibration.
QUICK = Mode(quick=True, processes=1, values=2, warmups=1, min_time=0.005, cap=1.0, budget=5.0,
             scale_points=(10, 100, 1_000), scale_processes=1, scale_stop=0.5, memory_repeats=2,
             out=ROOT / "build" / "bench-quick", raw=ROOT / "build" / "bench-quick")


class BenchError(Exception):
    pass


@dataclass
class Probe:
    reference: float
    native: float | None  # None: killed at the cap


def progress(text):
    print(text, file=sys.stderr, flush=True)


@dataclass(frozen=True)
class Python:
    """An interpreter to measure: a path on this machine, or (sid) a path inside the Debian
    sid root, which tools/sid-root runs with the project root at the same path."""
    path: str
    sid: bool

    @classmethod
    def parse(cls, text):
        sid = text.startswith("sid:")
        path = Path(text[4:] if sid else text)
        # The venv's bin/ resolved, its python not: that is a link to the interpreter of the
        # root it belongs to. sid-root mounts the physical path of the project root.
        if sid:
            path = Path(os.path.realpath(path.parent)) / path.name
        return cls(os.path.abspath(path), sid)

    def command(self, *args):
        return [str(SID_ROOT), self.path, *args] if self.sid else [self.path, *args]


@contextlib.contextmanager
def running(python, *args, **options):
    """`python` running `args` in the project root (where sid-root has to start), in a
    process group of its own; the group is killed if it still runs on the way out. sid-root
    execs the interpreter in the end, keeping the pid, so the group is the interpreter and
    whatever it started (pyperf's workers)."""
    proc = subprocess.Popen(python.command(*args), cwd=ROOT, text=True, start_new_session=True,
                            **options)
    try:
        yield proc
    finally:
        if proc.poll() is None:
            kill(proc)
        proc.wait()


def kill(proc):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGKILL)


def run(python, *args, timeout):
    """Runs `python` on `args`; returns its standard output, or raises BenchError."""
    with running(python, *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill(proc)
            raise BenchError(f"{' '.join(args)} took over {timeout:.0f} s and was stopped")
    if proc.returncode != 0:
        raise BenchError(f"{' '.join(args)} failed (exit status {proc.returncode}):\n{stderr}")
    return stdout


def probe(python, name, cap):
    """Times one call of each side in a fresh process; kills it once our call has taken
    `cap` seconds."""
    with running(python, str(MEASURE), "--probe", name, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE) as proc:
        lines = queue.Queue()

        def read_lines():
            for line in proc.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read_lines, daemon=True).start()
        times, killed = {}, False
        deadline = time.monotonic() + STARTUP_LIMIT
        while True:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                kill(proc)
                killed = True
                break
            if line is None:
                break
            word, *rest = line.split()
            if word == "native-start":
                deadline = time.monotonic() + cap
            elif word in ("reference", "native"):
                times[word] = float(rest[0])
        stderr = proc.stderr.read()
        proc.wait()
    if killed and "reference" in times and "native" not in times:
        return Probe(times["reference"], None)
    if killed or proc.returncode != 0 or len(times) != 2:
        raise BenchError(f"probe of {name} failed (exit status {proc.returncode}):\n{stderr}")
    return Probe(times["reference"], times["native"])


def pyperf_options(mode, found, processes):
    """The pyperf options for a case whose calls took `found`, and the estimated time."""
    pair = found.native + found.reference
    values = mode.warmups + mode.values
    if mode.quick:
        loops = max(1, min(1_000_000, int(mode.min_time / pair)))
        options = ["--processes", "1", "--loops", str(loops)]
        estimate = values * loops * pair + 0.5
    else:
        one_value = max(pair, mode.min_time)
        per_process = values * one_value + 0.3
        processes = max(1, min(processes, int(mode.budget / per_process)))
        options = ["--processes", str(processes), "--min-time", str(mode.min_time)]
        if pair >= mode.min_time:
            options += ["--loops", "1"]  # nothing to calibrate
        estimate = (processes + 1) * per_process
    options += ["--values", str(mode.values), "--warmups", str(mode.warmups)]
    return options, estimate


def run_pyperf(python, name, options, estimate):
    """Runs measure.py on pyperf; returns the pairs of times of the values pyperf kept."""
    import pyperf

    SCRATCH.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=SCRATCH) as tmp:
        pairs, output = Path(tmp, "pairs.jsonl"), Path(tmp, "bench.json")
        limit = max(120.0, 4 * estimate)
        with running(python, str(MEASURE), "--case", name, "--pairs", str(pairs), "--output",
                     str(output), "--quiet", *options, stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT) as proc:
            try:
                output_text, _ = proc.communicate(timeout=limit)
            except subprocess.TimeoutExpired:
                kill(proc)  # the workers go with it
                raise BenchError(f"pyperf run of {name} took over {limit:.0f} s and was stopped")
        if proc.returncode != 0:
            raise BenchError(f"pyperf run of {name} failed (exit status {proc.returncode}):\n"
                             f"{output_text}")
        bench = pyperf.Benchmark.load(str(output))
        kept = [value for run in bench.get_runs() for value in run.values]
        records = [json.loads(line) for line in pairs.read_text().splitlines()]
    # pyperf's value is the sum of the pair over the loops, to the last bit.
    wanted = set(kept)
    records = [r for r in records if r["total"] / r["loops"] in wanted]
    if len(records) != len(kept):
        raise BenchError(f"{name}: {len(kept)} values kept by pyperf, {len(records)} matched")
    return records


def summarize(records):
    """Ratio of the means, and its spread: the lowest and highest ratio of the means of one
    pyperf run (one worker process), or of a single value when there is only one run."""
    native = statistics.fmean(r["native"] for r in records)
    reference = statistics.fmean(r["reference"] for r in records)
    if min(r["reference"] for r in records) <= 0 or native <= 0:
        raise BenchError("a side took no time once the time of the reset was taken off")
    runs = {}
    for r in records:
        runs.setdefault(r["pid"], []).append(r)
    groups = list(runs.values()) if len(runs) > 1 else [[r] for r in records]
    ratios = [statistics.fmean(r["native"] for r in group)
              / statistics.fmean(r["reference"] for r in group) for group in groups]
    return {"native": native, "reference": reference, "ratio": native / reference,
            "low": min(ratios), "high": max(ratios), "values": len(records),
            "processes": len(runs), "loops": sorted({r["loops"] for r in records}),
            "native_range": [min(r["native"] for r in records), max(r["native"] for r in records)],
            "reference_range": [min(r["reference"] for r in records),
                                max(r["reference"] for r in records)]}


def measure_case(python, name, mode, cap, processes):
    """One case: a probe, then pyperf unless the probe hit the cap."""
    started = time.monotonic()
    found = probe(python, name, cap)
    if found.native is None:
        return {"capped": cap, "reference": found.reference, "ratio_above": cap / found.reference,
                "seconds": time.monotonic() - started}
    options, estimate = pyperf_options(mode, found, processes)
    result = summarize(run_pyperf(python, name, options, estimate))
    result.update(probe_native=found.native, seconds=time.monotonic() - started)
    return result


def measure_memory(python, case, mode):
    peaks = json.loads(run(python, str(MEASURE), "--memory", case.name, "--repeats",
                           str(mode.memory_repeats), timeout=300))
    native, reference = peaks.pop("native"), peaks.pop("reference")
    ratios = [a / b for a, b in zip(native, reference)]
    return {"native": statistics.fmean(native), "reference": statistics.fmean(reference),
            "ratio": statistics.fmean(native) / statistics.fmean(reference),
            "low": min(ratios), "high": max(ratios), "values": len(ratios), **peaks}


def interpreter(python):
    """The release (3.14) and the version (3.14.2) of `python`."""
    try:
        text = run(python, "-c", "import platform, sys; "
                   "print('%d.%d' % sys.version_info[:2], platform.python_version())", timeout=120)
    except BenchError as error:
        sys.exit(f"cannot run {python.path}{' in the sid root' if python.sid else ''}: {error}")
    minor, full = text.split()
    return minor, full


def release_name(minor, python):
    # The sid root has a 3.13 of its own beside pyenv's.
    return f"{minor} (sid)" if python.sid else minor


def run_version(python, mode, selected, errors):
    minor, full = interpreter(python)
    name = release_name(minor, python)
    rows, memory = {}, {}
    for case in selected.table:
        try:
            result = measure_case(python, case.name, mode, mode.cap, mode.processes)
        except BenchError as error:
            errors.append(f"[{name}] {error}")
            result = {"error": str(error).splitlines()[0]}
        rows[case.name] = result
        progress(f"[{name}] {case.name:28} {cell(result, case.goal)}")
    for case in selected.memory:
        try:
            result = measure_memory(python, case, mode)
        except BenchError as error:
            errors.append(f"[{name}] {error}")
            result = {"error": str(error).splitlines()[0]}
        memory[case.name] = result
        progress(f"[{name}] {case.name:28} {memory_cell(result, case.goal)}")
    return {"minor": minor, "name": name, "version": full, "python": python.path,
            "sid": python.sid, "rows": rows, "memory": memory}


def run_scaling(python, mode, selected, errors):
    minor, full = interpreter(python)
    name = release_name(minor, python)
    curves = {}
    for function in selected.scaling:
        points, stop = [], None
        for n in mode.scale_points:
            case_name = cases.scaling_case(function, n).name
            if stop:
                points.append({"n": n, "skipped": True, "note": stop})
                continue
            try:
                result = measure_case(python, case_name, mode, mode.cap, mode.scale_processes)
            except BenchError as error:
                errors.append(f"[{name}] {error}")
                stop = f"n ≥ {n:,}: not measured, the run at n = {n:,} failed"
                points.append({"n": n, "error": str(error).splitlines()[0], "note": stop})
                continue
            result["n"] = n
            points.append(result)
            if "capped" in result:
                stop = f"n ≥ {n:,}: not measured, a call ran past the cap of {mode.cap:g} s"
                result["note"] = stop
            elif result["probe_native"] > mode.scale_stop:
                stop = (f"n > {n:,}: not measured, a call at n = {n:,} took "
                        f"{result['probe_native']:.1f} s")
            progress(f"[{name}] {case_name:28} {cell(result, None)}")
        curves[function] = points
    return {"minor": minor, "name": name, "version": full, "sid": python.sid, "curves": curves}


@dataclass(frozen=True)
class Selection:
    """The cases a run measures: all of them, or those --cases names."""
    table: list
    memory: list
    scaling: list  # names of functions of cases.SCALING

    @classmethod
    def parse(cls, patterns):
        table = [c.name for c in cases.TABLE]
        memory = [c.name for c in cases.MEMORY]
        scaling = [f"scale-{f}" for f in cases.SCALING]
        if patterns is None:
            chosen = set(table + memory + scaling)
        else:
            chosen = set()
            for pattern in filter(None, patterns.split(",")):
                found = fnmatch.filter(table + memory + scaling, pattern)
                if not found:
                    sys.exit(f"--cases: {pattern!r} names no case; there are: "
                             + ", ".join(table + memory + scaling))
                chosen.update(found)
        return cls([c for c in cases.TABLE if c.name in chosen],
                   [c for c in cases.MEMORY if c.name in chosen],
                   [f for f in cases.SCALING if f"scale-{f}" in chosen])


# Formatting.

def number(x):
    """Three significant digits, trailing zeros kept: 0.200, 1.26, 36.4, 1,234."""
    if x >= 100:
        return f"{x:,.0f}"
    return f"{x:#.3g}"


def duration(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def cell(result, goal):
    if result is None:
        return "n/a"
    if "error" in result:
        return "error"
    if "capped" in result:
        return f"> {number(result['ratio_above'])}{' ✗' if goal else ''} ¹"
    text = f"{number(result['ratio'])} ({number(result['low'])}–{number(result['high'])})"
    if goal:
        text += " ✓" if result["ratio"] <= goal else " ✗"
    return text


def memory_cell(result, goal):
    text = cell(result, goal)
    if result and "native" in result:
        text += f"; {result['native'] / 1e6:.2f} MB / {result['reference'] / 1e6:.2f} MB"
    return text


def times_cell(result):
    if result is None or "error" in result:
        return "n/a"
    if "capped" in result:
        return f"> {result['capped']:g} s / {duration(result['reference'])}"
    return f"{duration(result['native'])} / {duration(result['reference'])}"


def head(versions, first):
    names = [f"CPython {v['name']}" for v in versions]
    return ["| " + " | ".join(first + names) + " |", "|" + " --- |" * (len(first) + len(names))]


def measured(rows, versions, key):
    """The cases of `rows` that some version has a result for (all, unless --cases)."""
    return [case for case in rows if any(case.name in v[key] for v in versions)]


def goal_table(versions, rows, key, cell_of):
    lines = head(versions, ["case", "reference", "goal"])
    for case in measured(rows, versions, key):
        cells = [cell_of(v[key].get(case.name), case.goal) for v in versions]
        lines.append(f"| {case.label} | {case.reference_label} | ≤ {case.goal} | "
                     + " | ".join(cells) + " |")
    return lines


def table(versions):
    return goal_table(versions, cases.TABLE, "rows", cell)


def memory_table(versions):
    return goal_table(versions, cases.MEMORY, "memory", memory_cell)


def times_table(versions):
    lines = head(versions, ["case"])
    for case in measured(cases.TABLE, versions, "rows"):
        cells = [times_cell(v["rows"].get(case.name)) for v in versions]
        lines.append(f"| {case.label} | " + " | ".join(cells) + " |")
    return lines


def scaling_table(scaling):
    lines = []
    for function, points in scaling["curves"].items():
        spec = cases.SCALING[function]
        lines += [f"### {function}", "",
                  f"`{spec.native}` against {spec.markdown()} ({spec.inputs}), "
                  f"CPython {scaling['name']}:", "",
                  "| n | zorvane.list | reference | ratio |", "| ---: | ---: | ---: | ---: |"]
        for p in points:
            if "native" in p:
                lines.append(f"| {p['n']:,} | {duration(p['native'])} | "
                             f"{duration(p['reference'])} | {cell(p, None)} |")
            elif "capped" in p:
                lines.append(f"| {p['n']:,} | > {p['capped']:g} s | {duration(p['reference'])} | "
                             f"{cell(p, None)} |")
            else:
                lines.append(f"| {p['n']:,} | not measured | | |")
        lines.append("")
    return lines


def machine():
    model = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} logical CPUs, {platform.system()}"


def plural(count, word):
    return f"{count} {word}{'' if count == 1 else 'es' if word.endswith('s') else 's'}"


def interpreters(versions):
    here = [v["version"] for v in versions if not v["sid"]]
    sid = [v["version"] for v in versions if v["sid"]]
    parts = [", ".join(here)] if here else []
    if sid:
        parts.append(", ".join(sid) + " in the Debian sid root of tools/sid-root")
    return "CPython " + "; ".join(parts)


def report(versions, scaling, mode, seconds, plot_name, command):
    import pyperf

    # Columns in release order, pyenv's build of a release before the sid root's.
    versions = sorted(versions, key=lambda v: (tuple(int(part) for part in v["minor"].split(".")), v["sid"]))
    date = datetime.date.today().isoformat()
    runs = (f"{plural(mode.processes, 'worker process')} × {plural(mode.values, 'value')} "
            f"(after {plural(mode.warmups, 'warm-up value')}) per case")
    if mode.processes > 1:
        spread = ("the lowest and highest ratio of the means of one pyperf run (one worker "
                  "process)")
    else:
        spread = "the lowest and highest ratio of a single value"
    if mode.quick:
        loops = (f"`loops` is fixed (no calibration) so that a value takes about "
                 f"{mode.min_time * 1000:g} ms")
        fewer = ""
    else:
        loops = (f"pyperf calibrates `loops` so that a value takes at least "
                 f"{mode.min_time * 1000:g} ms")
        fewer = (f" A case whose calls are so slow that {plural(mode.processes, 'process')} "
                 f"would take more than {mode.budget:g} s runs with fewer.")
    lines = [
        f"Measured by `{command}` on {date}: {machine()}; {interpreters(versions)}; "
        f"pyperf {pyperf.__version__}; {runs}; the whole run took {seconds / 60:.1f} min.",
        "",
    ]
    results = [r for v in versions for r in v["rows"].values()]
    results += [p for points in (scaling or {}).get("curves", {}).values() for p in points]
    footnote = []
    if any("capped" in r for r in results):
        footnote = [f"¹ Not measured: one call of ours ran past the cap of {mode.cap:g} s and "
                    "was stopped; the figure is the cap over the time of one call of the "
                    "reference, a lower bound.", ""]
    if any(v["rows"] for v in versions):
        lines += [
            *table(versions),
            "",
            "Each cell is the ratio of our mean time to the reference's mean time over all the "
            f"values pyperf kept (above 1 means slower), then in brackets {spread}, then ✓ if "
            "the ratio is within the goal, ✗ if not. One value times both sides in the same "
            "worker process, `loops` calls of each, in turns of a sixteenth of the loops (or "
            f"one call) that alternate between the two sides; {loops}. "
            "Inputs are built before the first value. Where a call needs a fresh in-memory "
            "`sys.stdin` or `sys.stdout`, both sides make it the same way before every call, "
            "and the time of the same loop doing only that is taken off both sides. "
            "\"The same function in plain Python\" is the Python function written out at the "
            "top of the module's source file, run by the interpreter." + fewer,
            "",
        ]
        lines += footnote
        footnote = []
        lines += [
            "Mean time of one call, zorvane.list / reference:",
            "",
            *times_table(versions),
            "",
        ]
    if any(v["memory"] for v in versions):
        lines += [
            "## Memory",
            "",
            *memory_table(versions),
            "",
            "Each cell is the ratio of our mean peak to the reference's (above 1 means more "
            "memory), then in brackets the lowest and highest ratio of the peaks of one call "
            "of each, then ✓ if the ratio is within the goal, ✗ if not, then the mean peaks, "
            "ours / the reference's. A peak is the tracemalloc peak during one call above "
            "what was traced just before it: the result and everything the call allocated on "
            f"the way, the inputs not. {_memory_values(versions)} calls of each side take "
            "turns in one process (which side goes first alternates), with a garbage "
            "collection before each. The rows: `elemcount(ls)` against "
            "`collections.Counter(ls)` on a list of 1,000,000 ints with 100,000 distinct "
            "values, and `read_split()` of one 590,000-character line of numbers from an "
            "in-memory `sys.stdin` against the plain-Python `read_split` written out in "
            "list/read.cpp. Our modules allocate through the interpreter's allocators, which "
            "tracemalloc traces like the reference's.",
            "",
        ]
    if scaling and scaling["curves"]:
        functions = ", ".join(f"`{f}`" for f in scaling["curves"])
        points = ", ".join(f"{n:,}" for n in mode.scale_points)
        lines += [
            "## Time against n",
            "",
            f"![time against n]({plot_name})",
            "",
            f"Under CPython {scaling['version']} (the first interpreter) alone: each function "
            f"against its reference for n = {points}, each point measured the way a row of "
            f"the table is, with {plural(mode.scale_processes, 'worker process')}. Log-log, one "
            "plot per function; the bars reach the lowest and highest value, the dotted "
            "lines show how linear and quadratic growth look through our largest point. "
            f"After a point where one call of ours took more than {mode.scale_stop:g} s, "
            f"larger n are not measured. One table per function below: {functions}.",
            "",
            *scaling_table(scaling),
        ]
    lines += footnote  # here when no table came before
    return "\n".join(lines).rstrip() + "\n"


def _memory_values(versions):
    for v in versions:
        for result in v["memory"].values():
            if "values" in result:
                return result["values"]
    return "Several"


def plot(scaling, path, mode):
    import math

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    count = len(scaling["curves"])
    columns = min(4, count)
    rows = math.ceil(count / columns)
    fig, axes = plt.subplots(rows, columns, figsize=(4.6 * columns, 4.2 * rows + 0.5),
                             constrained_layout=True, squeeze=False)
    axes = axes.flatten()
    for ax in axes[count:]:
        ax.set_axis_off()
    for ax, (function, points) in zip(axes, scaling["curves"].items()):
        spec = cases.SCALING[function]
        measured = [p for p in points if "native" in p]
        ns = [p["n"] for p in measured]
        # The reference dashed and hollow: where the two curves coincide, both still show.
        for key, style, face in (("native", "o-", None), ("reference", "s--", "none")):
            means = [p[key] for p in measured]
            low = [m - p[f"{key}_range"][0] for m, p in zip(means, measured)]
            high = [p[f"{key}_range"][1] - m for m, p in zip(means, measured)]
            ax.errorbar(ns, means, yerr=[low, high], fmt=style, label=spec.label(key),
                        capsize=2, markersize=5 if face else 4, markerfacecolor=face)
        if len(measured) >= 2:
            # Guides through our largest measured point, over at most two decades below it:
            # what linear and quadratic growth look like.
            last = measured[-1]
            x = [max(ns[0], last["n"] / 100), last["n"]]
            for power, text in ((1, "∝ n"), (2, "∝ n²")):
                y = [last["native"] * (n / last["n"]) ** power for n in x]
                ax.plot(x, y, ":", color="grey", linewidth=1)
                ax.annotate(text, (x[0], y[0]), color="grey", fontsize=8,
                            textcoords="offset points", xytext=(2, 2))
        notes = list(dict.fromkeys(p["note"] for p in points if "note" in p))
        if notes:
            ax.text(0.02, 0.98, "\n".join(notes), transform=ax.transAxes, va="top", fontsize=7)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlim(min(mode.scale_points) / 1.5, max(mode.scale_points) * 1.5)
        ax.set_xlabel("n")
        ax.set_ylabel("time of one call (s)")
        ax.set_title(f"{function}\n{spec.inputs}", fontsize=10)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(loc="lower right", fontsize=7)
    fig.suptitle(f"Time against n, CPython {scaling['version']}, "
                 f"{datetime.date.today().isoformat()}")
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="smoke run: the first PYTHON only")
    parser.add_argument("--cases", metavar="PATTERNS",
                        help="only the cases these comma-separated names or glob patterns "
                             "name (table and memory cases by name, the plot's functions as "
                             "scale-FUNCTION); the output goes to build/bench-cases/ unless "
                             "--quick")
    parser.add_argument("pythons", nargs="+", metavar="PYTHON",
                        help="a venv's interpreter, or sid:PATH for one in the sid root")
    args = parser.parse_args()
    mode = QUICK if args.quick else FULL
    if args.cases is not None and not args.quick:
        # A part of the suite never replaces the full results.
        subset = ROOT / "build" / "bench-cases"
        mode = replace(mode, out=subset, raw=subset)
    selected = Selection.parse(args.cases)
    pythons = [Python.parse(p) for p in (args.pythons[:1] if args.quick else args.pythons)]
    if args.cases is not None:
        command = "bench/run.py " + ("--quick " if args.quick else "") + f"--cases '{args.cases}'"
    else:
        command = "make bench-quick" if args.quick else "make bench"

    started = time.monotonic()
    errors = []
    versions = [run_version(python, mode, selected, errors) for python in pythons]
    scaling = run_scaling(pythons[0], mode, selected, errors) if selected.scaling else None
    seconds = time.monotonic() - started

    mode.out.mkdir(parents=True, exist_ok=True)
    mode.raw.mkdir(parents=True, exist_ok=True)
    raw = {"date": datetime.datetime.now().isoformat(timespec="seconds"), "machine": machine(),
           "quick": mode.quick, "cases": args.cases, "seconds": seconds, "versions": versions,
           "scaling": scaling}
    (mode.raw / "raw.json").write_text(json.dumps(raw, indent=1) + "\n")
    written = [mode.out / "results.md"]
    if scaling:
        plot(scaling, mode.out / "scaling.png", mode)
        written.append(mode.out / "scaling.png")
    text = report(versions, scaling, mode, seconds, "scaling.png", command)
    (mode.out / "results.md").write_text(text)
    print(text)
    progress(f"wrote {' and '.join(map(str, written))} in {seconds:.0f} s")
    if errors:
        progress("\n".join(["errors:", *errors]))
        sys.exit(1)


if __name__ == "__main__":
    main()
