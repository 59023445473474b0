"""Measures one benchmark case under the interpreter that runs this script.

    measure.py --case NAME --pairs FILE [pyperf options]   pyperf run of one case
    measure.py --probe NAME                                one call of each side
    measure.py --memory NAME [--repeats N]                 tracemalloc peaks of a memory case
    measure.py --loop NAME [--blocks N]                    a loop case's blocks of calls
    measure.py --threads NAME --rounds N --calls SHARE     a thread case's wall times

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


def memory(name, repeats):
    """The tracemalloc peak of one call above what was traced just before it, for ours and
    for the reference, `repeats` calls of each in turn (which goes first alternates), with a
    collection before each; printed as JSON. The modules allocate through the interpreter's
    allocators (PyMem_*, PyObject_*), which tracemalloc traces like any other."""
    import gc
    import tracemalloc

    case = cases.find_memory(name)
    sides = case.build()  # before tracing starts: the inputs are no part of a peak
    reset = sides["reset"]
    peaks = {"native": [], "reference": []}
    saved = sys.stdin, sys.stdout
    tracemalloc.start()
    try:
        for i in range(repeats):
            order = ["native", "reference"] if i % 2 == 0 else ["reference", "native"]
            for key in order:
                if reset:
                    reset()
                gc.collect()
                baseline = tracemalloc.get_traced_memory()[0]
                tracemalloc.reset_peak()
                result = sides[key]()
                peaks[key].append(tracemalloc.get_traced_memory()[1] - baseline)
                if len(result) != sides["length"]:
                    sys.exit(f"{name}: the {key} side gave {len(result)} items, "
                             f"not {sides['length']}")
                del result
    finally:
        tracemalloc.stop()
        sys.stdin, sys.stdout = saved
    print(json.dumps({**sides["about"], **peaks}))


def loop(name, blocks):
    """Blocks of `calls` calls of one side in a row, the sides taking turns block by block
    (which goes first alternates), each result dropped before the next call as a loop would;
    for each block its time and the minor page faults of the process (getrusage) over it,
    per call. A block of each side in each order first warms up the heap and is not kept."""
    import resource

    case = cases.find_loop(name)
    sides = case.build()
    clock = time.perf_counter
    kept = {"native": [], "reference": []}

    def block(key):
        call = sides[key]
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        start = clock()
        for _ in range(case.calls):
            call()
        seconds = clock() - start
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
        return {"time": seconds / case.calls, "faults": faults / case.calls}

    # One round of each order warms up: the free-threaded build's allocator settles only once
    # each side has followed the other (there the first block of ours after two of Counter's
    # faults its dict's memory in once, then never again).
    for key in ("native", "reference", "reference", "native"):
        block(key)
    for i in range(blocks):
        for key in (["native", "reference"] if i % 2 else ["reference", "native"]):
            kept[key].append(block(key))
    print(json.dumps(kept))


def threads(name, rounds, share):
    """For each count N of cases.THREAD_COUNTS and each side, N threads that each make their
    own input (before the start) and then call that side `calls` times (`reference_calls`
    for the reference where given; `share` of them, in a smoke run); the wall time from their common start to the end of the last. Within each
    of `rounds` rounds every count runs both sides (which goes first alternates), the counts
    in rotating order, so that a slow stretch of the machine falls on all alike. Printed as
    JSON: the times of each side and count, whether the GIL is enabled, and the cores."""
    import threading

    case = cases.find_thread(name)
    clock = time.perf_counter
    counts = list(cases.THREAD_COUNTS)
    calls = {"native": max(1, round(case.calls * share)),
             "reference": max(1, round((case.reference_calls or case.calls) * share))}

    def wall(n, side):
        ready = threading.Barrier(n + 1)
        done = []

        def work():
            call = case.make()[side]
            call()  # the first call is no part of the time: it makes the result's shape
            ready.wait()
            for _ in range(calls[side]):
                call()
            done.append(clock())

        workers = [threading.Thread(target=work) for _ in range(n)]
        for worker in workers:
            worker.start()
        ready.wait()
        start = clock()
        for worker in workers:
            worker.join()
        return max(done) - start

    sides = ["native", "reference"]
    times = {side: {n: [] for n in counts} for side in sides}
    for side in sides:
        wall(max(counts), side)  # warms up the allocator's pages for every thread
    turn = 0
    for r in range(rounds):
        for n in counts[r % len(counts):] + counts[:r % len(counts)]:
            for side in (sides if turn % 2 == 0 else sides[::-1]):
                times[side][n].append(wall(n, side))
            turn += 1
    gil = getattr(sys, "_is_gil_enabled", lambda: True)()
    print(json.dumps({"gil": gil, "cpus": len(os.sched_getaffinity(0)),
                      "times": {side: {str(n): t for n, t in by_count.items()}
                                for side, by_count in times.items()}}))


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
    elif sys.argv[1:2] == ["--memory"]:
        repeats = int(sys.argv[4]) if sys.argv[3:4] == ["--repeats"] else 6
        memory(sys.argv[2], repeats)
    elif sys.argv[1:2] == ["--loop"]:
        blocks = int(sys.argv[4]) if sys.argv[3:4] == ["--blocks"] else 6
        loop(sys.argv[2], blocks)
    elif sys.argv[1:2] == ["--threads"]:
        threads(sys.argv[2], int(sys.argv[4]), float(sys.argv[6]))
    else:
        run_pyperf()


if __name__ == "__main__":
    main()
