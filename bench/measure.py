"""Measures one benchmark case under the interpreter that runs this script.

    measure.py --case NAME --pairs FILE [pyperf options]   pyperf run of one case
    measure.py --probe NAME                                one call of each side
    measure.py --memory                                    tracemalloc peaks of read_split

The pyperf run is an ordinary `pyperf.Runner` script: the master spawns worker processes,
calibrates the loops and keeps the values. Each value times both sides in the same worker,
`loops` calls of each, in up to CHUNKS turns of each side that alternate, and gives pyperf
the sum, so the calibration and warm-ups apply to the pair. The two times of
every value are appended to the pairs file; run.py keeps the ones whose sum pyperf kept as
a value and takes the ratio from them. run.py starts this script; it prints nothing useful
on its own."""
import json
import os
import sys
import time

import cases

CHUNKS = 16  # turns of each side within one value


def check_installed():
    import zorvane

    # The benchmarks measure the installed package, never the source tree.
    if "site-packages" not in zorvane.__file__:
        sys.exit(f"zorvane is imported from {zorvane.__file__}, not from an installed package")


def probe(name):
    """One call of the reference, then one of ours, each printed as it ends. run.py reads
    the lines as they come and kills the process once our call has run past its cap."""
    timers = cases.Timers(cases.find(name))
    print("ready", flush=True)
    print("reference", repr(timers.reference(1, time.perf_counter)), flush=True)
    print("native-start", flush=True)
    print("native", repr(timers.native(1, time.perf_counter)), flush=True)


def memory_line(size=590_000, seed=7):
    """One line of random numbers separated by single spaces, `size` characters long."""
    import random

    rng = random.Random(seed)
    pieces, length = [], 0
    while length < size - 8:
        piece = str(rng.randrange(1_000_000))
        pieces.append(piece)
        length += len(piece) + 1
    pieces.append("9" * (size - length - 1))
    return " ".join(pieces) + "\n"


def memory(repeats=6):
    """The tracemalloc peak of one read_split() call above what was traced just before it,
    for ours and for the plain-Python function, alternating; printed as JSON."""
    import gc
    import io
    import tracemalloc

    from zorvane.list.read import read_split

    plain = cases.plain_python("list/read.cpp")["read_split"]
    line = memory_line()
    peaks = {"native": [], "reference": []}
    saved = sys.stdin
    tracemalloc.start()
    try:
        for i in range(repeats):
            sides = [("native", read_split), ("reference", plain)]
            for key, func in sides if i % 2 == 0 else reversed(sides):
                sys.stdin = io.StringIO(line)
                gc.collect()
                baseline = tracemalloc.get_traced_memory()[0]
                tracemalloc.reset_peak()
                result = func()
                peaks[key].append(tracemalloc.get_traced_memory()[1] - baseline)
                assert len(result) == len(line.split(" "))
                del result
    finally:
        tracemalloc.stop()
        sys.stdin = saved
    print(json.dumps({"line_length": len(line), **peaks}))


def run_pyperf():
    import pyperf

    def forward(cmd, args):
        cmd.extend(("--case", args.case, "--pairs", args.pairs))

    runner = pyperf.Runner(add_cmdline_args=forward)
    runner.argparser.add_argument("--case", required=True)
    runner.argparser.add_argument("--pairs", required=True)
    args = runner.parse_args()
    case = cases.find(args.case)
    # The master only spawns workers: the inputs are built where they are timed, before
    # the first value (a first value that paid for them would upset the calibration).
    timers = cases.Timers(case) if args.worker else None
    calls = 0

    def pair(loops):
        # The loops go in chunks, the two sides taking turns (the reset alone between
        # them), so that a slow stretch of the machine falls on both sides alike.
        nonlocal calls
        calls += 1
        clock = time.perf_counter
        chunks = min(loops, CHUNKS)
        native = reference = reset = 0.0
        for chunk in range(chunks):
            n = loops // chunks + (chunk < loops % chunks)
            native_first = (calls + chunk) % 2
            if native_first:
                native += timers.native(n, clock)
            else:
                reference += timers.reference(n, clock)
            if timers.reset:
                reset += timers.reset(n, clock)
            if native_first:
                reference += timers.reference(n, clock)
            else:
                native += timers.native(n, clock)
        total = native + reset + reference
        record = {"pid": os.getpid(), "loops": loops, "total": total,
                  "native": (native - reset) / loops, "reference": (reference - reset) / loops}
        with open(args.pairs, "a") as pairs:
            pairs.write(json.dumps(record) + "\n")
        return total

    runner.bench_time_func(case.name, pair)


def main():
    check_installed()
    if sys.argv[1:2] == ["--probe"]:
        probe(sys.argv[2])
    elif sys.argv[1:] == ["--memory"]:
        memory()
    else:
        run_pyperf()


if __name__ == "__main__":
    main()
