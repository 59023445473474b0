"""The benchmark suite: every case of cases.py under every interpreter given, each against
its reference, as a Markdown table of time ratios, plus a plot of time against n.

    run.py PYTHON [PYTHON ...]          full run (`make bench`): bench/results.md, bench/scaling.png
    run.py --quick PYTHON               smoke run (`make bench-quick`): build/bench-quick/

Each PYTHON is the interpreter of a virtual environment that has the package and
bench/requirements.txt installed; the first one also gets the scaling plot. The raw numbers
go to build/bench/raw.json (build/bench-quick/raw.json for the quick run).

For every case and interpreter: a probe (one call of each side, in a process of its own)
says how long a call takes; a call of ours that runs past the cap is killed and the case
reported as capped, with the cap over the reference's time as a lower bound of the ratio.
Otherwise measure.py runs the case on pyperf, with fewer worker processes when one call is
slow enough that the usual number would take longer than the budget of a case."""
import argparse
import datetime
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
from dataclasses import dataclass
from pathlib import Path

import cases

BENCH = Path(__file__).resolve().parent
MEASURE = BENCH / "measure.py"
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
    out: Path  # where results.md and scaling.png go
    raw: Path  # where raw.json goes


FULL = Mode(quick=False, processes=10, values=3, warmups=1, min_time=0.1, cap=5.0, budget=60.0,
            scale_points=(10, 30, 100, 300, 1_000, 3_000, 10_000, 30_000, 100_000, 300_000,
                          1_000_000),
            scale_processes=4, scale_stop=2.0, out=BENCH, raw=BENCH.parent / "build" / "bench")
# One process, loops fixed so that a value takes about min_time, no calibration.
QUICK = Mode(quick=True, processes=1, values=2, warmups=1, min_time=0.005, cap=1.0, budget=5.0,
             scale_points=(10, 100, 1_000), scale_processes=1, scale_stop=0.5,
             out=BENCH.parent / "build" / "bench-quick", raw=BENCH.parent / "build" / "bench-quick")


class BenchError(Exception):
    pass


@dataclass
class Probe:
    reference: float
    native: float | None  # None: killed at the cap


def progress(text):
    print(text, file=sys.stderr, flush=True)


def probe(python, name, cap):
    """Times one call of each side in a fresh process; kills it once our call has taken
    `cap` seconds."""
    proc = subprocess.Popen([python, str(MEASURE), "--probe", name], cwd=BENCH,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
            proc.kill()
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

    with tempfile.TemporaryDirectory() as tmp:
        pairs, output = Path(tmp, "pairs.jsonl"), Path(tmp, "bench.json")
        command = [python, str(MEASURE), "--case", name, "--pairs", str(pairs), "--output",
                   str(output), "--quiet", *options]
        limit = max(120.0, 4 * estimate)
        # A session of its own, so that a run past its limit goes with its worker.
        proc = subprocess.Popen(command, cwd=BENCH, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            output_text, _ = proc.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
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


def measure_memory(python):
    proc = subprocess.run([python, str(MEASURE), "--memory"], cwd=BENCH, capture_output=True,
                          text=True, timeout=300)
    if proc.returncode != 0:
        raise BenchError(f"memory run failed (exit status {proc.returncode}):\n{proc.stderr}")
    peaks = json.loads(proc.stdout)
    native, reference = peaks["native"], peaks["reference"]
    ratios = [a / b for a, b in zip(native, reference)]
    return {"native": statistics.fmean(native), "reference": statistics.fmean(reference),
            "ratio": statistics.fmean(native) / statistics.fmean(reference),
            "low": min(ratios), "high": max(ratios), "values": len(ratios),
            "line_length": peaks["line_length"]}


def interpreter(python):
    proc = subprocess.run([python, "-c", "import platform, sys; "
                           "print('%d.%d' % sys.version_info[:2], platform.python_version())"],
                          capture_output=True, text=True, check=True)
    minor, full = proc.stdout.split()
    return minor, full


def run_version(python, mode, errors):
    minor, full = interpreter(python)
    rows = {}
    for case in cases.TABLE:
        try:
            result = measure_case(python, case.name, mode, mode.cap, mode.processes)
        except BenchError as error:
            errors.append(f"[{minor}] {error}")
            result = {"error": str(error).splitlines()[0]}
        rows[case.name] = result
        progress(f"[{minor}] {case.name:26} {cell(result, case.goal)}")
    try:
        rows[cases.MEMORY["name"]] = result = measure_memory(python)
    except (BenchError, subprocess.TimeoutExpired) as error:
        errors.append(f"[{minor}] {error}")
        rows[cases.MEMORY["name"]] = result = {"error": str(error).splitlines()[0]}
    progress(f"[{minor}] {cases.MEMORY['name']:26} {cell(result, cases.MEMORY['goal'])}")
    return {"minor": minor, "version": full, "python": python, "rows": rows}


def run_scaling(python, mode, errors):
    minor, full = interpreter(python)
    curves = {}
    for function in cases.SCALING_FUNCTIONS:
        points, stop = [], None
        for n in mode.scale_points:
            name = cases.scaling_case(function, n).name
            if stop:
                points.append({"n": n, "skipped": True, "note": stop})
                continue
            try:
                result = measure_case(python, name, mode, mode.cap, mode.scale_processes)
            except BenchError as error:
                errors.append(f"[{minor}] {error}")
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
            progress(f"[{minor}] {name:26} {cell(result, None)}")
        curves[function] = points
    return {"minor": minor, "version": full, "curves": curves}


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


def times_cell(result, memory=False):
    if result is None or "error" in result:
        return "n/a"
    if "capped" in result:
        return f"> {result['capped']:g} s / {duration(result['reference'])}"
    if memory:
        return f"{result['native'] / 1e6:.2f} MB / {result['reference'] / 1e6:.2f} MB"
    return f"{duration(result['native'])} / {duration(result['reference'])}"


def table(versions):
    head = ["case", "reference", "goal"] + [f"CPython {v['minor']}" for v in versions]
    lines = ["| " + " | ".join(head) + " |", "|" + " --- |" * len(head)]
    rows = [(c.name, c.label, c.reference_label, c.goal) for c in cases.TABLE]
    memory = cases.MEMORY
    rows.append((memory["name"], memory["label"], memory["reference_label"], memory["goal"]))
    for name, label, reference, goal in rows:
        cells = [cell(v["rows"].get(name), goal) for v in versions]
        lines.append(f"| {label} | {reference} | ≤ {goal} | " + " | ".join(cells) + " |")
    return lines


def times_table(versions):
    head = ["case"] + [f"CPython {v['minor']}" for v in versions]
    lines = ["| " + " | ".join(head) + " |", "|" + " --- |" * len(head)]
    for case in cases.TABLE:
        cells = [times_cell(v["rows"].get(case.name)) for v in versions]
        lines.append(f"| {case.label} | " + " | ".join(cells) + " |")
    cells = [times_cell(v["rows"].get(cases.MEMORY["name"]), memory=True) for v in versions]
    lines.append(f"| {cases.MEMORY['label']} | " + " | ".join(cells) + " |")
    return lines


def scaling_table(scaling):
    lines = []
    for function, points in scaling["curves"].items():
        native_label, reference_label, inputs = cases.SCALING_LABELS[function]
        lines += [f"`{native_label.split(': ')[1]}` against `{reference_label}` ({inputs}), "
                  f"CPython {scaling['minor']}:", "",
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


def report(versions, scaling, mode, seconds, plot_name):
    import pyperf

    date = datetime.date.today().isoformat()
    command = "make bench-quick" if mode.quick else "make bench"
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
        f"Measured by `{command}` on {date}: {machine()}; pyperf {pyperf.__version__}; "
        f"{runs}; the whole run took {seconds / 60:.1f} min.",
        "",
        *table(versions),
        "",
        "Each cell is the ratio of our mean time to the reference's mean time over all the "
        f"values pyperf kept (above 1 means slower), then in brackets {spread}, then ✓ if "
        "the ratio is within the goal, ✗ if not. One value times both sides in the same "
        "worker process, `loops` calls of each, in turns of a sixteenth of the loops (or "
        f"one call) that alternate between the two sides; {loops}. "
        "Inputs are built before the first value. Where a call needs a fresh in-memory "
        "`sys.stdin` or `sys.stdout`, both sides make it the same way before every call, and "
        "the time of the same loop doing only that is taken off both sides. The memory row "
        "is the tracemalloc peak during one call above what was traced just before it, ours "
        f"over the plain-Python function's, from {_memory_values(versions)} calls of each "
        "in turn in one process." + fewer,
        "",
        f"¹ Not measured: one call of ours ran past the cap of {mode.cap:g} s and was stopped; "
        "the figure is the cap over the time of one call of the reference, a lower bound.",
        "",
        "Mean time of one call (memory row: mean peak), zorvane.list / reference:",
        "",
        *times_table(versions),
        "",
    ]
    if scaling:
        lines += ["## Time against n", "", f"![time against n]({plot_name})", "",
                  *scaling_table(scaling)]
    return "\n".join(lines).rstrip() + "\n"


def _memory_values(versions):
    for v in versions:
        result = v["rows"].get(cases.MEMORY["name"])
        if result and "values" in result:
            return result["values"]
    return "several"


def plot(scaling, path, mode):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, len(scaling["curves"]), figsize=(12, 4.8), constrained_layout=True)
    for ax, (function, points) in zip(axes, scaling["curves"].items()):
        native_label, reference_label, inputs = cases.SCALING_LABELS[function]
        measured = [p for p in points if "native" in p]
        ns = [p["n"] for p in measured]
        for key, label, style in (("native", native_label, "o-"),
                                  ("reference", reference_label, "s-")):
            means = [p[key] for p in measured]
            low = [m - p[f"{key}_range"][0] for m, p in zip(means, measured)]
            high = [p[f"{key}_range"][1] - m for m, p in zip(means, measured)]
            ax.errorbar(ns, means, yerr=[low, high], fmt=style, label=label, capsize=2,
                        markersize=4)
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
            ax.text(0.02, 0.98, "\n".join(notes), transform=ax.transAxes, va="top", fontsize=8)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlim(min(mode.scale_points) / 1.5, max(mode.scale_points) * 1.5)
        ax.set_xlabel("n")
        ax.set_ylabel("time of one call (s)")
        ax.set_title(f"{function}: {inputs}")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(loc="lower right", fontsize=8)
    fig.suptitle(f"Time against n, CPython {scaling['version']}, "
                 f"{datetime.date.today().isoformat()}")
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="smoke run: the first PYTHON only")
    parser.add_argument("pythons", nargs="+", metavar="PYTHON")
    args = parser.parse_args()
    mode = QUICK if args.quick else FULL
    pythons = [os.path.abspath(p) for p in (args.pythons[:1] if args.quick else args.pythons)]

    started = time.monotonic()
    errors = []
    versions = [run_version(python, mode, errors) for python in pythons]
    scaling = run_scaling(pythons[0], mode, errors)
    seconds = time.monotonic() - started

    mode.out.mkdir(parents=True, exist_ok=True)
    mode.raw.mkdir(parents=True, exist_ok=True)
    raw = {"date": datetime.datetime.now().isoformat(timespec="seconds"), "machine": machine(),
           "quick": mode.quick, "seconds": seconds, "versions": versions, "scaling": scaling}
    (mode.raw / "raw.json").write_text(json.dumps(raw, indent=1) + "\n")
    plot(scaling, mode.out / "scaling.png", mode)
    text = report(versions, scaling, mode, seconds, "scaling.png")
    (mode.out / "results.md").write_text(text)
    print(text)
    progress(f"wrote {mode.out / 'results.md'} and {mode.out / 'scaling.png'} "
             f"in {seconds:.0f} s")
    if errors:
        progress("\n".join(["errors:", *errors]))
        sys.exit(1)


if __name__ == "__main__":
    main()
