"""Reads the log files of a sanitizer test run and fails when they hold anything of ours.

    python tools/sanitize/report.py LOG_DIR

Counted, each as one report:
- every AddressSanitizer error (overflow, use after free, double free, bad free, ...) and
  every fatal error of the sanitizer runtime, whatever code it was found in;
- every UndefinedBehaviorSanitizer error (only our code is instrumented for it);
- every leak, direct or indirect, whose allocation stack has a frame in one of our shared
  objects: memory that our code, or code it called, allocated and nobody freed. Indirect
  leaks count as well, because a list or dict that the interpreter takes from its free
  lists carries the stack of its first allocation, not ours; a leaked list then shows
  through its item array or its items, allocated while our code ran.
Leaks whose stacks do not pass through our modules, those of other programs the tests
start (the compiler, readelf) and the interpreter's own, are listed as ignored.
Exit status 1 when any count is above zero."""
import collections
import pathlib
import re
import sys

ERROR = re.compile(r"^==\d+==ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer): (.*)$")
FATAL = re.compile(r"^==\d+==(?:AddressSanitizer|LeakSanitizer|Sanitizer)(?: CHECK failed|.* has encountered a fatal error)")
UB = re.compile(r"^(\S+:\d+:\d+): runtime error: (.*)$")
LEAK = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) allocated from:$")
FRAME = re.compile(r"^\s+#\d+ ")
# A frame names its shared object as "(path+offset)"; ours are the package's extension modules.
OURS = re.compile(r"/zorvane/list/(?:strutils/)?\w+\.cpython-[^/()]*\.so\+0x")
PROGRAM = re.compile(r"\(([^()+]+)\+0x[0-9a-f]+\)\s*$")
INTERPRETER = re.compile(r"(lib)?python\d+\.\d+")


def reports(path):
    """Yields (kind, title, stack lines) for every report in one log file."""
    lines = path.read_text(errors="replace").splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        error = ERROR.match(line)
        ub = UB.match(line)
        if error and error.group(1) == "LeakSanitizer":
            i += 1
            while i < len(lines) and not lines[i].startswith("SUMMARY:"):
                leak = LEAK.match(lines[i])
                i += 1
                if not leak:
                    continue
                stack = []
                while i < len(lines) and FRAME.match(lines[i]):
                    stack.append(lines[i])
                    i += 1
                yield "leak", f"{leak.group(1)} leak of {leak.group(2)} byte(s)", stack
            continue
        if error or ub or FATAL.match(line):
            kind = "ub" if ub or (error and error.group(1) == "UndefinedBehaviorSanitizer") else "error"
            title = line.split("==ERROR: ", 1)[-1] if error else line
            i += 1
            stack = []
            while i < len(lines) and not lines[i].startswith("SUMMARY:"):
                if FRAME.match(lines[i]):
                    stack.append(lines[i])
                elif stack and kind == "ub":
                    break
                i += 1
            yield kind, title, stack
            continue
        i += 1


def program_of(stack):
    """"the interpreter", or the program whose code the stack's outermost named frame is in."""
    names = [pathlib.Path(match.group(1)).name for match in map(PROGRAM.search, stack) if match]
    if any(INTERPRETER.match(name) for name in names):
        return "the interpreter"
    return names[-1] if names else "an unknown program"


def main(directory):
    directory = pathlib.Path(directory)
    files = sorted(p for p in directory.iterdir() if p.is_file())
    counts = collections.Counter()
    ignored = collections.Counter()
    shown = []
    for path in files:
        for kind, title, stack in reports(path):
            if kind == "leak" and not any(OURS.search(line) for line in stack):
                ignored[program_of(stack)] += 1
                continue
            counts[kind] += 1
            shown.append((path.name, title, stack))

    for name, title, stack in shown[:20]:
        print(f"--- {name}: {title}")
        for line in stack[:25]:
            print(line)
    if len(shown) > 20:
        print(f"... and {len(shown) - 20} more reports in {directory}")
    print(
        f"sanitizer reports: {counts['error']} AddressSanitizer error(s), "
        f"{counts['ub']} UndefinedBehaviorSanitizer error(s), "
        f"{counts['leak']} leak(s) through our modules"
    )
    if ignored:
        print("ignored leaks outside our modules: " + ", ".join(f"{n} in {p}" for p, n in ignored.most_common()))
    print(f"logs: {directory} ({len(files)} file(s))")
    return 1 if sum(counts.values()) else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
