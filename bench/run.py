"""The benchmark suite: every case of cases.py under every interpreter given, each against
its reference, as Markdown tables of time ratios, of memory peak ratios, of calls in a loop
with their page faults and, on a free-threaded build, of threads; plus a plot of time
against n.

    run.py PYTHON [PYTHON ...]          full run (`make bench`): bench/results.md, bench/scaling.png
    run.py --quick PYTHON               smoke run (`make bench-quick`): build/bench-quick/
    run.py --cases 'read*,scale-write' PYTHON ...   only those cases: build/bench-cases/
    run.py --cpus 10,11,12 ...          on those cores (default: $BENCH_CPUS, else the cores
                                        this process may run on; at most three for --quick)
    run.py --render [--quick | --cases ...]   results.md and the plot again from the last
                                        raw.json of that kind, measuring nothing

Each PYTHON is the interpreter of a virtual environment that has the package and
bench/requirements.txt installed, or sid:PYTHON for one inside the Debian sid root, which
tools/sid-root runs, or ft:PYTHON for one of the free-threaded CPython that tools/cpython-ft
runs (with PYTHON_GIL=0; its thread rows also with PYTHON_GIL=1). The first one, and the
first of the sid root, get the tables of time against n; the first one the plot. --cases
takes names or glob patterns, comma-separated: those of cases.TABLE, MEMORY, LOOPS and
THREADS, and scale-FUNCTION for a function of the plot. The raw numbers go to
build/bench/raw.json (build/bench-quick/ for the quick run, build/bench-cases/ for a run
of some cases).

Each core given runs one case at a time, with the case's every process pinned to it
(taskset, and pyperf's --affinity for its workers): as many cases run at once as there are
cores, never two on one core. The thread rows run last, alone, on all the cores.

For every case and interpreter: a probe (one call of each side, in a process of its own)
says how long a call takes; a call of ours that runs past the cap is killed and the case
reported as capped, with the cap over the reference's time as a lower bound of the ratio.
Otherwise measure.py runs the case on pyperf, with fewer worker processes when one call is
slow enough that the usual number would take longer than the budget of a case. Every value
pyperf keeps times both sides, alternating; a cell is the median of the ratios of the
values, with their interquartile range."""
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
import traceback
from dataclasses import dataclass, replace
from pathlib import Path

import cases

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
MEASURE = BENCH / "measure.py"
SID_ROOT = ROOT / "tools" / "sid-root"
FT_ROOT = ROOT / "tools" / "cpython-ft"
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
    loop_processes: int  # fresh processes per loop case (each with its own heap)
    loop_blocks: int  # blocks of calls of each side per loop process
    thread_rounds: int  # rounds of every thread count per thread case and GIL setting
    thread_calls: float  # the share of a thread case's calls that each thread makes
    out: Path  # where results.md and scaling.png go
    raw: Path  # where raw.json goes


FULL = Mode(quick=False, processes=10, values=3, warmups=1, min_time=0.1, cap=5.0, budget=60.0,
            scale_points=(10, 30, 100, 300, 1_000, 3_000, 10_000, 30_000, 100_000, 300_000,
                          1_000_000),
            scale_processes=4, scale_stop=2.0, memory_repeats=6, loop_processes=3,
            loop_blocks=6, thread_rounds=7, thread_calls=1.0, out=BENCH, raw=ROOT / "build" / "bench")
# One process, loops fixed so that a value takes about min_time, no calibration.
QUICK = Mode(quick=True, processes=1, values=2, warmups=1, min_time=0.005, cap=1.0, budget=5.0,
             scale_points=(10, 100, 1_000), scale_processes=1, scale_stop=0.5, memory_repeats=2,
             loop_processes=1, loop_blocks=2, thread_rounds=1, thread_calls=0.05,
             out=ROOT / "build" / "bench-quick", raw=ROOT / "build" / "bench-quick")


class BenchError(Exception):
    pass


@dataclass
class Probe:
    reference: float
    native: float | None  # None: killed at the cap


_printing = threading.Lock()


def progress(text):
    with _printing:
        print(text, file=sys.stderr, flush=True)


@dataclass(frozen=True)
class Python:
    """An interpreter to measure: a path on this machine, a path inside the Debian sid root
    (sid), which tools/sid-root runs with the project root at the same path, or one of the
    free-threaded build's root (ft), which tools/cpython-ft runs the same way, with the GIL
    as `gil` says (PYTHON_GIL)."""
    path: str
    kind: str  # "here", "sid" or "ft"
    gil: str = "0"

    @classmethod
    def parse(cls, text):
        kind, _, rest = text.partition(":")
        if kind not in ("sid", "ft") or not rest:
            kind, rest = "here", text
        path = Path(rest)
        # The venv's bin/ resolved, its python not: that is a link to the interpreter of the
        # root it belongs to. The roots mount the physical path of the project root.
        if kind != "here":
            path = Path(os.path.realpath(path.parent)) / path.name
        return cls(os.path.abspath(path), kind)

    @property
    def sid(self):
        return self.kind == "sid"

    def command(self, *args, cpus=None):
        """The command that runs this interpreter on `args`, pinned to `cpus` (a list of
        core numbers) if given: the pinning is inherited by everything it starts."""
        if self.kind == "sid":
            command = [str(SID_ROOT), self.path, *args]
        elif self.kind == "ft":
            command = [str(FT_ROOT), "env", f"PYTHON_GIL={self.gil}", self.path, *args]
        else:
            command = [self.path, *args]
        if cpus:
            command = ["taskset", "-c", ",".join(map(str, cpus)), *command]
        return command


@contextlib.contextmanager
def running(python, *args, cpus=None, **options):
    """`python` running `args` in the project root (where sid-root has to start), in a
    process group of its own; the group is killed if it still runs on the way out. sid-root
    execs the interpreter in the end, keeping the pid, so the group is the interpreter and
    whatever it started (pyperf's workers)."""
    proc = subprocess.Popen(python.command(*args, cpus=cpus), cwd=ROOT, text=True,
                            start_new_session=True, **options)
    try:
        yield proc
    finally:
        if proc.poll() is None:
            kill(proc)
        proc.wait()


def kill(proc):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGKILL)


def run(python, *args, timeout, cpus=None):
    """Runs `python` on `args`; returns its standard output, or raises BenchError."""
    with running(python, *args, cpus=cpus, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE) as proc:
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill(proc)
            raise BenchError(f"{' '.join(args)} took over {timeout:.0f} s and was stopped")
    if proc.returncode != 0:
        raise BenchError(f"{' '.join(args)} failed (exit status {proc.returncode}):\n{stderr}")
    return stdout


def probe(python, name, cap, cpu):
    """Times one call of each side in a fresh process; kills it once our call has taken
    `cap` seconds."""
    with running(python, str(MEASURE), "--probe", name, cpus=[cpu], stdout=subprocess.PIPE,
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


def pyperf_options(mode, found, processes, cpu):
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
    options += ["--values", str(mode.values), "--warmups", str(mode.warmups),
                "--affinity", str(cpu)]
    return options, estimate


def run_pyperf(python, name, options, estimate, cpu):
    """Runs measure.py on pyperf; returns the pairs of times of the values pyperf kept."""
    import pyperf

    SCRATCH.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=SCRATCH) as tmp:
        pairs, output = Path(tmp, "pairs.jsonl"), Path(tmp, "bench.json")
        limit = max(120.0, 4 * estimate)
        with running(python, str(MEASURE), "--case", name, "--pairs", str(pairs), "--output",
                     str(output), "--quiet", *options, cpus=[cpu], stdout=subprocess.PIPE,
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


def quartiles(values):
    """The median and the first and third quartiles of `values` (all three the value when
    there is one)."""
    values = sorted(values)
    if len(values) == 1:
        return values[0], values[0], values[0]
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return median, q1, q3


def summarize(records):
    """The ratio of the two sides: the median of the ratios of the values (each value times
    both sides, alternating, in one process), and their interquartile range; the median
    time of one call of each side and its range."""
    if min(r["reference"] for r in records) <= 0 or min(r["native"] for r in records) <= 0:
        raise BenchError("a side took no time once the time of the reset was taken off")
    ratios = [r["native"] / r["reference"] for r in records]
    ratio, low, high = quartiles(ratios)
    return {"native": statistics.median(r["native"] for r in records),
            "reference": statistics.median(r["reference"] for r in records),
            "ratio": ratio, "low": low, "high": high, "min": min(ratios), "max": max(ratios),
            "values": len(records), "processes": len({r["pid"] for r in records}),
            "loops": sorted({r["loops"] for r in records}),
            "native_range": [min(r["native"] for r in records), max(r["native"] for r in records)],
            "reference_range": [min(r["reference"] for r in records),
                                max(r["reference"] for r in records)]}


def measure_case(python, name, mode, cap, processes, cpu):
    """One case: a probe, then pyperf unless the probe hit the cap."""
    started = time.monotonic()
    found = probe(python, name, cap, cpu)
    if found.native is None:
        return {"capped": cap, "reference": found.reference, "ratio_above": cap / found.reference,
                "seconds": time.monotonic() - started}
    options, estimate = pyperf_options(mode, found, processes, cpu)
    result = summarize(run_pyperf(python, name, options, estimate, cpu))
    result.update(probe_native=found.native, seconds=time.monotonic() - started)
    return result


def measure_memory(python, case, mode, cpu):
    peaks = json.loads(run(python, str(MEASURE), "--memory", case.name, "--repeats",
                           str(mode.memory_repeats), timeout=300, cpus=[cpu]))
    native, reference = peaks.pop("native"), peaks.pop("reference")
    ratios = [a / b for a, b in zip(native, reference)]
    ratio, low, high = quartiles(ratios)
    return {"native": statistics.median(native), "reference": statistics.median(reference),
            "ratio": ratio, "low": low, "high": high, "values": len(ratios), **peaks}


def measure_loop(python, case, mode, cpu):
    """A loop case in `loop_processes` fresh processes (a fresh heap each): the ratio of
    the times of the blocks that took turns, and the page faults per call of each side."""
    blocks = {"native": [], "reference": []}
    ratios = []
    for _ in range(mode.loop_processes):
        found = json.loads(run(python, str(MEASURE), "--loop", case.name, "--blocks",
                               str(mode.loop_blocks), timeout=300, cpus=[cpu]))
        ratios += [a["time"] / b["time"] for a, b in zip(found["native"], found["reference"])]
        for key in blocks:
            blocks[key] += found[key]
    ratio, low, high = quartiles(ratios)
    return {"ratio": ratio, "low": low, "high": high, "values": len(ratios),
            "native": statistics.median(b["time"] for b in blocks["native"]),
            "reference": statistics.median(b["time"] for b in blocks["reference"]),
            # Every fault counts: the mean, and the worst block.
            "faults": statistics.fmean(b["faults"] for b in blocks["native"]),
            "reference_faults": statistics.fmean(b["faults"] for b in blocks["reference"]),
            "faults_max": max(b["faults"] for b in blocks["native"]),
            "reference_faults_max": max(b["faults"] for b in blocks["reference"])}


def measure_threads(python, case, mode, cpus):
    """A thread case with the GIL disabled and enabled, on all the cores of the run: for
    each side and thread count, the median over the rounds of its wall time over that of
    one thread of the same side in the same round, and the range of those ratios."""
    result = {"cpus": len(cpus)}
    for gil in ("0", "1"):
        found = json.loads(run(replace(python, gil=gil), str(MEASURE), "--threads", case.name,
                               "--rounds", str(mode.thread_rounds), "--calls", str(mode.thread_calls),
                               timeout=900, cpus=cpus))
        sides = {}
        for side, by_count in found["times"].items():
            times = {int(n): t for n, t in by_count.items()}
            counts = {}
            for n, walls in times.items():
                ratios = [t / base for t, base in zip(walls, times[1])]
                counts[n] = {"ratio": statistics.median(ratios), "low": min(ratios),
                             "high": max(ratios), "wall": statistics.median(walls)}
            sides[side] = counts
        result["off" if gil == "0" else "on"] = {"gil_enabled": found["gil"], **sides}
    return result


def interpreter(python):
    """The release (3.14) and the version (3.14.2) of `python`, and whether it is a
    free-threaded build."""
    try:
        text = run(python, "-c", "import platform, sys, sysconfig; "
                   "print('%d.%d' % sys.version_info[:2], platform.python_version(), "
                   "int(bool(sysconfig.get_config_var('Py_GIL_DISABLED'))))", timeout=120)
    except BenchError as error:
        where = {"sid": " in the sid root", "ft": " in the free-threaded root"}.get(python.kind, "")
        sys.exit(f"cannot run {python.path}{where}: {error}")
    minor, full, free = text.split()
    return minor, full, free == "1"


def release_name(minor, python, free):
    # The sid root has a 3.13 of its own beside pyenv's; the free-threaded one is 3.13t.
    if free:
        return f"{minor}t"
    return f"{minor} (sid)" if python.sid else minor


class Pool:
    """Runs jobs on the cores of the run, one job per core at a time; each job is a
    function of the core it gets. Jobs go in the order they were added."""

    def __init__(self, cpus, errors):
        self.cpus = cpus
        self.errors = errors
        self.jobs = []

    def add(self, job):
        self.jobs.append(job)

    def run(self):
        todo = queue.Queue()
        for job in self.jobs:
            todo.put(job)

        def worker(cpu):
            while True:
                try:
                    job = todo.get_nowait()
                except queue.Empty:
                    return
                try:
                    job(cpu)
                except Exception:  # a fault of the harness: said, and the run fails
                    self.errors.append(traceback.format_exc())
                    progress(self.errors[-1])

        threads = [threading.Thread(target=worker, args=(cpu,)) for cpu in self.cpus]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.jobs = []


def guarded(errors, name, label, work, show):
    """Runs `work()`; a BenchError becomes an error result and a line of `errors`."""
    try:
        result = work()
    except BenchError as error:
        errors.append(f"[{name}] {error}")
        result = {"error": str(error).splitlines()[0]}
    progress(f"[{name}] {label:28} {show(result)}")
    return result


def plan_version(pool, python, mode, selected, errors):
    """Adds the jobs of one interpreter to `pool`; returns the dict they fill in."""
    minor, full, free = interpreter(python)
    name = release_name(minor, python, free)
    version = {"minor": minor, "name": name, "version": full, "python": python.path,
               "sid": python.sid, "kind": python.kind, "free_threaded": free,
               "rows": {}, "memory": {}, "loops": {}, "threads": {}}

    def add_jobs(key, selected_cases, measure, show):
        for case in selected_cases:
            def job(cpu, case=case):
                version[key][case.name] = guarded(errors, name, case.name, lambda: measure(case, cpu),
                                                  lambda r: show(r, case))
            pool.add(job)

    add_jobs("rows", selected.table,
             lambda case, cpu: measure_case(python, case.name, mode, mode.cap, mode.processes, cpu), cell)
    add_jobs("memory", selected.memory, lambda case, cpu: measure_memory(python, case, mode, cpu), memory_cell)
    add_jobs("loops", selected.loops, lambda case, cpu: measure_loop(python, case, mode, cpu),
             lambda r, case: loop_cell(r))
    return version, python


def plan_scaling(pool, python, mode, selected, errors):
    """Adds one job per function of the plot to `pool`, for one interpreter: the points of a
    function run one after another, since a slow one stops the larger n."""
    minor, full, free = interpreter(python)
    name = release_name(minor, python, free)
    curves = {}

    def curve_job(function):
        def job(cpu):
            points, stop = [], None
            for n in mode.scale_points:
                case_name = cases.scaling_case(function, n).name
                if stop:
                    points.append({"n": n, "skipped": True, "note": stop})
                    continue
                try:
                    result = measure_case(python, case_name, mode, mode.cap,
                                          mode.scale_processes, cpu)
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
        return job

    for function in selected.scaling:
        pool.add(curve_job(function))
    return {"minor": minor, "name": name, "version": full, "sid": python.sid,
            "kind": python.kind, "curves": curves, "order": list(selected.scaling)}


@dataclass(frozen=True)
class Selection:
    """The cases a run measures: all of them, or those --cases names."""
    table: list
    memory: list
    loops: list
    threads: list
    scaling: list  # names of functions of cases.SCALING

    @classmethod
    def parse(cls, patterns):
        groups = {"table": cases.TABLE, "memory": cases.MEMORY, "loops": cases.LOOPS,
                  "threads": cases.THREADS}
        names = [c.name for group in groups.values() for c in group]
        names += [f"scale-{f}" for f in cases.SCALING]
        if patterns is None:
            chosen = set(names)
        else:
            chosen = set()
            for pattern in filter(None, patterns.split(",")):
                found = fnmatch.filter(names, pattern)
                if not found:
                    sys.exit(f"--cases: {pattern!r} names no case; there are: " + ", ".join(names))
                chosen.update(found)
        return cls(**{key: [c for c in group if c.name in chosen] for key, group in groups.items()},
                   scaling=[f for f in cases.SCALING if f"scale-{f}" in chosen])


def parse_cpus(text):
    """Core numbers from "10,11,12" or "10-12" (or both, comma-separated)."""
    cpus = []
    for part in filter(None, text.replace(" ", "").split(",")):
        first, _, last = part.partition("-")
        cpus += range(int(first), int(last or first) + 1)
    if not cpus:
        raise ValueError(f"no cores in {text!r}")
    return list(dict.fromkeys(cpus))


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


def goal_text(case):
    """The goal column: the goal, and the floor the case is held to instead where one is
    measured, with where its evidence is."""
    if case.goal is None:
        return "none: the floor of the row above"
    text = f"≤ {case.goal}"
    if getattr(case, "floor", None):
        text += f"; floor {case.floor.text()}, {case.floor.evidence}"
    return text


def limit_of(case, release=None):
    """The ratio a case is judged against under `release` (a column's name): its floor where
    it states one for that release, else its goal."""
    floor = getattr(case, "floor", None)
    at_floor = floor.ratio_for(release) if floor else None
    return case.goal if at_floor is None else max(at_floor, case.goal)


def held_to_floor(case, release):
    floor = getattr(case, "floor", None)
    return bool(floor) and limit_of(case, release) > case.goal


def verdict(ratio, case, release=None):
    if case is None or case.goal is None:
        return ""
    limit = limit_of(case, release)
    return (" ✓" if ratio <= limit else " ✗") + (" (floor)" if held_to_floor(case, release) else "")


def cell(result, case, release=None):
    if result is None:
        return "n/a"
    if "error" in result:
        return "error"
    if "capped" in result:
        return f"> {number(result['ratio_above'])}{' ✗' if case else ''} ¹"
    ratio = number(result["ratio"])
    if case is not None and case.goal is not None and float(ratio.replace(",", "")) == limit_of(case, release) \
            and result["ratio"] > limit_of(case, release):
        ratio = f"{result['ratio']:#.4g}"  # a miss that three digits would show as the goal
    text = f"{ratio} ({number(result['low'])}–{number(result['high'])})"
    return text + verdict(result["ratio"], case, release)


def memory_cell(result, case, release=None):
    text = cell(result, case, release)
    if result and "native" in result:
        text += f"; {result['native'] / 1e6:.2f} MB / {result['reference'] / 1e6:.2f} MB"
    return text


def faults(x):
    return f"{x:.0f}" if x >= 10 else f"{x:.1f}" if x >= 1 else f"{x:.2f}"


def loop_cell(result):
    if result is None:
        return "n/a"
    if "error" in result:
        return "error"
    ok = result["faults"] <= result["reference_faults"]
    return (f"{number(result['ratio'])} ({number(result['low'])}–{number(result['high'])}); "
            f"faults {faults(result['faults'])} / {faults(result['reference_faults'])}"
            f"{' ✓' if ok else ' ✗'}")


def times_cell(result):
    if result is None or "error" in result:
        return "n/a"
    if "capped" in result:
        return f"> {result['capped']:g} s / {duration(result['reference'])}"
    return f"{duration(result['native'])} / {duration(result['reference'])}"


def paragraph(text):
    """A paragraph written across lines in the source, as one line of Markdown."""
    return " ".join(text.split())


def section(heading, table_lines, text):
    """A section of the report: its heading, its table, and the paragraph that reads it."""
    return [f"## {heading}", "", *table_lines, "", text, ""]


def column(v):
    return f"CPython {v['name']}"


def head(versions, first):
    """The head of a table with a column for each of `versions`."""
    names = [column(v) for v in versions]
    return ["| " + " | ".join(first + names) + " |", "|" + " --- |" * (len(first) + len(names))]


def measured(rows, versions, key):
    """The cases of `rows` that some version has a result for (all, unless --cases)."""
    return [case for case in rows if any(case.name in v[key] for v in versions)]


def goal_table(versions, rows, key, cell_of):
    versions = [v for v in versions if v[key]]
    lines = head(versions, ["case", "reference", "goal"])
    for case in measured(rows, versions, key):
        cells = [cell_of(v[key].get(case.name), case, v["name"]) for v in versions]
        lines.append(f"| {case.label} | {case.reference_label} | {goal_text(case)} | "
                     + " | ".join(cells) + " |")
    return lines


def table(versions):
    return goal_table(versions, cases.TABLE, "rows", cell)


def memory_table(versions):
    return goal_table(versions, cases.MEMORY, "memory", memory_cell)


def loop_table(versions):
    versions = [v for v in versions if v["loops"]]
    lines = head(versions, ["case", "reference", "goal"])
    for case in measured(cases.LOOPS, versions, "loops"):
        cells = [loop_cell(v["loops"].get(case.name)) for v in versions]
        lines.append(f"| {case.label} | {case.reference_label} | {case.goal} | "
                     + " | ".join(cells) + " |")
    return lines


def times_table(versions):
    versions = [v for v in versions if v["rows"]]
    lines = head(versions, ["case"])
    for case in measured(cases.TABLE, versions, "rows"):
        cells = [times_cell(v["rows"].get(case.name)) for v in versions]
        lines.append(f"| {case.label} | " + " | ".join(cells) + " |")
    return lines


def thread_table(versions):
    """One row per thread case and count, one pair of columns per free-threaded build: the
    GIL disabled (judged against the goal where the run had as many cores as threads) and
    enabled. A cell gives ours, then the reference's."""
    free = [v for v in versions if v["threads"]]
    heads = []
    for v in free:
        if v["free_threaded"]:
            heads += [f"{column(v)}, `PYTHON_GIL=0`", f"{column(v)}, `PYTHON_GIL=1`"]
        else:
            heads += [f"{column(v)}, not free-threaded (smoke run)"] * 2
    lines = ["| case | reference | threads | goal | " + " | ".join(heads) + " |",
             "|" + " --- |" * (4 + len(heads))]

    def side(c):
        return f"{number(c['ratio'])} ({number(c['low'])}–{number(c['high'])}), {duration(c['wall'])}"

    for case in measured(cases.THREADS, free, "threads"):
        for n in cases.THREAD_COUNTS:
            cells = []
            for v in free:
                result = v["threads"].get(case.name)
                for gil in ("off", "on"):
                    if result is None or "error" in result:
                        cells.append("error" if result else "n/a")
                        continue
                    # Counts are ints as measured, strs once read back from raw.json.
                    ours, theirs = (result[gil][key].get(n) or result[gil][key][str(n)]
                                    for key in ("native", "reference"))
                    text = side(ours)
                    if gil == "off" and n > 1 and v["free_threaded"]:
                        # Where the reference's own threads took longer than the goal in the
                        # same rounds, the machine gave no more: its ratio is the row's floor.
                        floor = max(case.goal, theirs["ratio"])
                        text += (" ✓" if ours["ratio"] <= floor else " ✗")
                        text += " (floor)" if ours["ratio"] > case.goal and ours["ratio"] <= floor else ""
                        if n > result["cpus"]:
                            text = side(ours) + f" (not judged: {result['cpus']} cores)"
                    cells.append(f"{text}; reference {side(theirs)}")
            goal = f"≤ {case.goal}" if n > 1 else ""
            lines.append(f"| {case.label} | {case.reference_label} | {n} | {goal} | "
                         + " | ".join(cells) + " |")
    return lines


def scaling_table(scalings):
    """One table per function: for each n, ours / the reference and the ratio, under each
    interpreter that has the function's curve."""
    lines = []
    first = scalings[0]
    for function in first["order"]:
        spec = cases.SCALING[function]
        having = [s for s in scalings if function in s["curves"]]
        lines += [f"### {function}", "",
                  f"`{spec.native}` against {spec.markdown()} ({spec.inputs}); each cell ours / "
                  "the reference's median time, then the ratio:", "",
                  "| n | " + " | ".join(f"CPython {s['name']}" for s in having) + " |",
                  "| ---: |" + " ---: |" * len(having)]
        for i, n in enumerate(first["curves"][function] and
                              [p["n"] for p in first["curves"][function]]):
            cells = []
            for s in having:
                points = s["curves"][function]
                p = points[i] if i < len(points) else {}
                if "native" in p:
                    cells.append(f"{duration(p['native'])} / {duration(p['reference'])}: "
                                 f"{cell(p, None)}")
                elif "capped" in p:
                    cells.append(f"> {p['capped']:g} s / {duration(p['reference'])}: "
                                 f"{cell(p, None)}")
                else:
                    cells.append("not measured")
            lines.append(f"| {n:,} | " + " | ".join(cells) + " |")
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
    here = [v["version"] for v in versions if v["kind"] == "here"]
    sid = [v["version"] for v in versions if v["kind"] == "sid"]
    ft = [v["version"] for v in versions if v["kind"] == "ft"]
    parts = [", ".join(here)] if here else []
    if sid:
        parts.append(", ".join(sid) + " in the Debian sid root of tools/sid-root")
    if ft:
        parts.append(", ".join(ft) + " free-threaded, built by tools/cpython-ft")
    return "CPython " + "; ".join(parts)


def builds(versions):
    """Which columns are optimised builds, and which plain."""
    text = []
    if any(v["kind"] == "sid" for v in versions):
        text.append("The columns marked sid are Debian's builds, optimised with profile-guided "
                    "and link-time optimisation (PGO+LTO), as distributions and most "
                    "installers build CPython")
    plain = [v for v in versions if v["kind"] != "sid"]
    if plain:
        whose = []
        if any(v["kind"] == "here" for v in plain):
            whose.append("pyenv's here")
        if any(v["kind"] == "ft" for v in plain):
            whose.append("the free-threaded one of tools/cpython-ft")
        text.append(("the others (" if text else "The columns (")
                    + ", ".join(column(v) for v in plain) + ") are plain builds, "
                    + " and ".join(whose)
                    + ", configured without `--enable-optimizations` or `--with-lto`")
    return "; ".join(text) + "." if text else ""


def report(versions, scalings, mode, seconds, plot_name, command, cpus, date=None):
    import pyperf

    # Columns in release order: pyenv's build of a release, then the sid root's, then the
    # free-threaded one.
    order = {"here": 0, "sid": 1, "ft": 2}
    versions = sorted(versions, key=lambda v: (tuple(int(part) for part in v["minor"].split(".")),
                                               order[v["kind"]]))
    date = date or datetime.date.today().isoformat()
    runs = (f"{plural(mode.processes, 'worker process')} × {plural(mode.values, 'value')} "
            f"(after {plural(mode.warmups, 'warm-up value')}) per case")
    if mode.quick:
        loops = (f"`loops` is fixed (no calibration) so that a value takes about "
                 f"{mode.min_time * 1000:g} ms")
        fewer = ""
    else:
        loops = (f"pyperf calibrates `loops` so that a value takes at least "
                 f"{mode.min_time * 1000:g} ms")
        fewer = (f" A case whose calls are so slow that {plural(mode.processes, 'process')} "
                 f"would take more than {mode.budget:g} s runs with fewer.")
    cores = ", ".join(map(str, cpus))
    lines = [
        f"Measured by `{command}` on {date}: {machine()}; {interpreters(versions)}; "
        f"pyperf {pyperf.__version__}; {runs}; on {plural(len(cpus), 'core')} ({cores}), one "
        f"case at a time on each, every process of a case pinned to its core; the whole run "
        f"took {seconds / 60:.1f} min.",
        "",
        builds(versions),
        "",
    ]
    results = [r for v in versions for r in v["rows"].values()]
    results += [p for s in scalings for points in s["curves"].values() for p in points]
    footnote = []
    if any("capped" in r for r in results):
        footnote = [f"¹ Not measured: one call of ours ran past the cap of {mode.cap:g} s and "
                    "was stopped; the figure is the cap over the time of one call of the "
                    "reference, a lower bound.", ""]
    if any(v["rows"] for v in versions):
        lines += [
            *table(versions),
            "",
            "Each cell is the median of the ratios of our time to the reference's over all "
            "the values pyperf kept (above 1 means slower), then in brackets the first and "
            "third quartile of those ratios (the middle half of them), then ✓ if the median is "
            "within the goal, ✗ if not; where a row states a floor (a measured cost that a "
            "native module cannot avoid, see its evidence), it is judged against the floor. "
            "One value times both sides in the same worker process, `loops` calls of each, in "
            "turns of a sixteenth of the loops (or one call) that alternate between the two "
            "sides, the side that goes first alternating from turn to turn and from value to "
            f"value; {loops}. The ratio of a value is that of its two sides' times, so a slow "
            "stretch of the machine falls on both. Inputs are built before the first value. "
            "Where a call needs a fresh in-memory "
            "`sys.stdin` or `sys.stdout`, both sides make it the same way before every call, "
            "and the time of the same loop doing only that is taken off both sides. "
            "\"The same function in plain Python\" is the Python function written out at the "
            "top of the module's source file, run by the interpreter." + fewer,
            "",
        ]
        lines += footnote
        footnote = []
        lines += [
            "Median time of one call, zorvane.list / reference:",
            "",
            *times_table(versions),
            "",
        ]
    if any(v["loops"] for v in versions):
        lines += section(
            "Calls in a loop", loop_table(versions),
            paragraph(f"""
                One side called again and again on the same list, each result dropped before the
                next call, as a program that counts many lists of one shape does. Blocks of calls
                of one side (10 calls of 100,000 distinct ints, 200 of 10,001 elements) take turns
                with blocks of the other, {plural(mode.loop_blocks, 'block')} of each in each of
                {plural(mode.loop_processes, 'fresh process')}, each with a heap of its own,
                after two of each not kept (ours, the reference's, the reference's, ours: on the
                free-threaded build the allocator settles only once each side has followed the
                other). Each cell is the median of the ratios of the times
                of the blocks that took turns, then in brackets their first and third quartile,
                then the minor page faults per call (`resource.getrusage`, the mean over all
                blocks), ours / the reference's, then ✓ if ours are no more than the
                reference's, ✗ if not. A native call that hands its working memory back to the
                system and faults it in again on the next call shows here."""))
    if any(v["memory"] for v in versions):
        lines += section(
            "Memory", memory_table(versions),
            "Each cell is the median of the ratios of our peak to the reference's (above 1 "
            "means more memory), then in brackets their first and third quartile, then ✓ if "
            "the ratio is within the goal, ✗ if not, then the median peaks, ours / the "
            "reference's. A peak is the tracemalloc peak during one call above "
            "what was traced just before it: the result and everything the call allocated on "
            f"the way, the inputs not. {_memory_values(versions)} calls of each side take "
            "turns in one process (which side goes first alternates), with a garbage "
            "collection before each. The rows: `elemcount(ls)` against "
            "`collections.Counter(ls)` on a list of 1,000,000 ints with 100,000 distinct "
            "values, and `read_split()` of one 590,000-character line of numbers from an "
            "in-memory `sys.stdin` against the plain-Python `read_split` written out in "
            "list/read.cpp. Our modules allocate through the interpreter's allocators, which "
            "tracemalloc traces like the reference's.")
    if any(v["threads"] for v in versions):
        counts = ", ".join(map(str, cases.THREAD_COUNTS))
        lines += [
            "## Threads",
            "",
            *thread_table(versions),
            "",
            f"N threads (N = {counts}), each calling the function on a list of its own that "
            "it made itself (its own element objects), all released at once; the wall time "
            "from the release to the end of the last thread, over that of one thread alone "
            "in the same round, for ours and then for the reference (the same threads "
            "running the reference instead). Each figure is the median of that ratio over "
            f"{plural(mode.thread_rounds, 'round')} (the counts take turns within a round, in "
            "rotating order, and the two sides within a count), then in brackets its lowest "
            f"and highest, then the median wall time. The threads run on all {plural(len(cpus), 'core')} of the run and nothing "
            "else does meanwhile; the goal, that N threads take at most 1.3 times as long as "
            "one with the GIL disabled, holds where there are at least N idle cores, so a "
            "count above the run's cores is shown but not judged; where the reference's own "
            "threads took longer than that in the same rounds, its ratio is the floor the row "
            "is held to (✓ (floor)): what the machine's memory and allocator let the "
            "interpreter's own loop reach. With `PYTHON_GIL=1` the "
            "threads take turns on the GIL: about N times as long.",
            "",
        ]
    if scalings and any(s["curves"] for s in scalings):
        first = scalings[0]
        functions = ", ".join(f"`{f}`" for f in first["order"])
        points = ", ".join(f"{n:,}" for n in mode.scale_points)
        under = " and ".join(f"CPython {s['version']}{' (sid, optimised)' if s['sid'] else ''}"
                             for s in scalings)
        lines += [
            "## Time against n",
            "",
            f"![time against n]({plot_name})",
            "",
            f"Under {under}: each function against its reference for n = {points}, each "
            f"point measured the way a row of the table is, with "
            f"{plural(mode.scale_processes, 'worker process')}. The plot shows CPython "
            f"{first['version']}: log-log, one "
            "plot per function; the bars reach the lowest and highest value, the dotted "
            "lines show how linear and quadratic growth look through our largest point. "
            f"After a point where one call of ours took more than {mode.scale_stop:g} s, "
            f"larger n are not measured. One table per function below: {functions}.",
            "",
            *scaling_table(scalings),
        ]
    lines += footnote  # here when no table came before
    return "\n".join(lines).rstrip() + "\n"


def _memory_values(versions):
    for v in versions:
        for result in v["memory"].values():
            if "values" in result:
                return result["values"]
    return "Several"


def plot(scaling, path, mode, date=None):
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
    curves = [(f, scaling["curves"][f]) for f in scaling["order"] if f in scaling["curves"]]
    for ax, (function, points) in zip(axes, curves):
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
                 f"{date or datetime.date.today().isoformat()}")
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="smoke run: the first PYTHON only")
    parser.add_argument("--cases", metavar="PATTERNS",
                        help="only the cases these comma-separated names or glob patterns "
                             "name (table, memory, loop and thread cases by name, the plot's "
                             "functions as scale-FUNCTION); the output goes to "
                             "build/bench-cases/ unless --quick")
    parser.add_argument("--cpus", metavar="CORES", default=os.environ.get("BENCH_CPUS"),
                        help="the cores to measure on, e.g. 10,11,12 or 10-12: one case at a "
                             "time on each (default: $BENCH_CPUS, else the cores this process "
                             "may run on)")
    parser.add_argument("--render", action="store_true",
                        help="write results.md and the plot again from the raw.json of the "
                             "last run of the same kind (full, --quick or --cases), measuring "
                             "nothing")
    parser.add_argument("pythons", nargs="*", metavar="PYTHON",
                        help="a venv's interpreter, sid:PATH for one in the sid root, ft:PATH "
                             "for one of the free-threaded build's root")
    args = parser.parse_args()
    mode = QUICK if args.quick else FULL
    if args.cases is not None and not args.quick:
        # A part of the suite never replaces the full results.
        subset = ROOT / "build" / "bench-cases"
        mode = replace(mode, out=subset, raw=subset)
    if args.render:
        render(mode, args)
        return
    if not args.pythons:
        parser.error("give at least one PYTHON")
    try:
        cpus = parse_cpus(args.cpus) if args.cpus else sorted(os.sched_getaffinity(0))
    except ValueError as error:
        sys.exit(f"--cpus: {error}")
    if args.quick and not args.cpus:
        # A smoke run beside other work (CI's lanes) takes a few cores, not the machine.
        cpus = cpus[:3]
    selected = Selection.parse(args.cases)
    if args.quick:
        # The first interpreter, and the free-threaded one too where given: its thread rows
        # are the smoke test of the thread harness.
        free = [p for p in args.pythons[1:] if p.startswith("ft:")][:1]
        args.pythons = args.pythons[:1] + free
    pythons = [Python.parse(p) for p in args.pythons]
    if args.cases is not None:
        command = "bench/run.py " + ("--quick " if args.quick else "") + f"--cases '{args.cases}'"
    else:
        command = "make bench-quick" if args.quick else "make bench"

    started = time.monotonic()
    errors = []
    pool = Pool(cpus, errors)
    # The curves first: each is the longest job, and the rest fill the cores around them.
    scale_on = pythons[:1] + [p for p in pythons[1:] if p.sid][:1]
    if args.quick:
        scale_on = scale_on[:1]
    scalings = ([plan_scaling(pool, p, mode, selected, errors) for p in scale_on]
                if selected.scaling else [])
    planned = [plan_version(pool, python, mode, selected, errors) for python in pythons]
    pool.run()
    versions = []
    for version, python in planned:
        # A smoke run without a free-threaded build still runs the thread harness, on the
        # first interpreter (with its GIL), so that it cannot rot.
        smoke = mode.quick and python is pythons[0] and not any(p.kind == "ft" for p in pythons)
        if version["free_threaded"] or smoke:
            for case in selected.threads:
                version["threads"][case.name] = guarded(
                    errors, version["name"], case.name,
                    lambda: measure_threads(python, case, mode, cpus),
                    lambda r: "measured" if "error" not in r else "error")
        versions.append(version)
    if selected.threads and not any(v["free_threaded"] for v in versions):
        progress("no free-threaded interpreter given (ft:PATH): the thread rows are not measured")
    seconds = time.monotonic() - started

    mode.out.mkdir(parents=True, exist_ok=True)
    mode.raw.mkdir(parents=True, exist_ok=True)
    raw = {"date": datetime.datetime.now().isoformat(timespec="seconds"), "machine": machine(),
           "quick": mode.quick, "cases": args.cases, "cpus": cpus, "seconds": seconds,
           "versions": versions, "scaling": scalings}
    (mode.raw / "raw.json").write_text(json.dumps(raw, indent=1) + "\n")
    written = [mode.out / "results.md"]
    if scalings and scalings[0]["curves"]:
        plot(scalings[0], mode.out / "scaling.png", mode)
        written.append(mode.out / "scaling.png")
    text = report(versions, scalings, mode, seconds, "scaling.png", command, cpus)
    (mode.out / "results.md").write_text(text)
    print(text)
    progress(f"wrote {' and '.join(map(str, written))} in {seconds:.0f} s")
    if errors:
        progress("\n".join(["errors:", *errors]))
        sys.exit(1)


def render(mode, args):
    """results.md and the plot again from raw.json, as the run that wrote it measured."""
    raw = json.loads((mode.raw / "raw.json").read_text())
    if raw["cases"] is not None:
        command = "bench/run.py " + ("--quick " if raw["quick"] else "") + f"--cases '{raw['cases']}'"
    else:
        command = "make bench-quick" if raw["quick"] else "make bench"
    scalings = raw["scaling"]
    if scalings and scalings[0]["curves"]:
        plot(scalings[0], mode.out / "scaling.png", mode, date=raw["date"][:10])
    text = report(raw["versions"], scalings, mode, raw["seconds"], "scaling.png", command,
                  raw["cpus"], date=raw["date"][:10])
    (mode.out / "results.md").write_text(text)
    progress(f"wrote {mode.out / 'results.md'} from {mode.raw / 'raw.json'}")


if __name__ == "__main__":
    main()
