# SPDX-License-Identifier: Apache-2.0
"""hwcheck ram with each of its system calls failed in turn, and with a
signal before each of them.

Usage: syscall_sweep.py HWCHECK PRELOAD

PRELOAD is fail_preload.c built as a library. For every command line below
the run is made once to list the calls (from the start of main on), then
once for every call n with the nth failed. Each run must end without a
signal: with status 0, as a run whose failed call was one it can do without
(what it says of that on standard error are lines that begin "hwcheck: "),
or with status 2 and a line on standard error that says why. What it wrote
must be whole (every JSON line an object, the Prometheus text whole lines),
the --output file the old one or a whole new one, and no temporary file
may be left beside it.

Then once for every call n with SIGINT (odd n) or SIGTERM (even n) sent to
the process just before it: status 130 or 143 (or 0, when the signal came
after the results were written), the same files, no death by the signal.
The first calls come before hwcheck takes the signals (the first
pthread_sigmask is where it starts to): a signal before them ends the
process, which has then written nothing and left every file as it was.

Prints the figures per command line.
"""
import collections
import os
import signal
import subprocess
import sys
import tempfile

# The allocation sweep's judgement of what a run wrote serves here too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from alloc_sweep import whole_output_problem as whole_problem  # noqa: E402

BASE = ["ram", "--size", "4M", "--threads", "2", "--tests", "own-address"]
OLD = b"the old results\n"


def command_lines(tmp):
    output = os.path.join(tmp, "ram.out")
    return output, [
        BASE + ["--json", "--output", output],
        BASE + ["--format", "prometheus", "--output", output],
        BASE + ["--json"],
        BASE,
    ]


def new_file_problem(args, data):
    if data == OLD:
        return None
    if not data:
        return "the --output file is empty"
    problem = whole_problem(args, data)
    if problem:
        return problem
    if "--json" in args and b'"summary":"ram"' not in data.splitlines()[-1]:
        return "the new --output file has no summary"
    if "prometheus" in args and b"hwselftest_build_info" not in data:
        return "the new --output file is not the whole exposition"
    return None


def run(hwcheck, preload, args, env_extra, output):
    if output:
        with open(output, "wb") as f:
            f.write(OLD)
    env = dict(os.environ, LD_PRELOAD=preload, **env_extra)
    return subprocess.run([hwcheck] + args, env=env, capture_output=True, timeout=120)


def check_files(args, r, output, tmp):
    """Problems with what the run left on disk and on standard output."""
    problems = []
    leftovers = [n for n in os.listdir(tmp) if n not in ("ram.out", "log")]
    for n in leftovers:
        os.remove(os.path.join(tmp, n))
    if leftovers:
        problems.append("left %s" % leftovers)
    if "--output" in args:
        with open(output, "rb") as f:
            problem = new_file_problem(args, f.read())
        if problem:
            problems.append(problem)
    else:
        problem = whole_problem(args, r.stdout)
        if problem:
            problems.append(problem)
    return problems


def said_by_hwcheck(err):
    lines = err.decode(errors="replace").splitlines()
    return all(line.startswith("hwcheck: ") for line in lines)


def main():
    hwcheck, preload = sys.argv[1], sys.argv[2]
    problems = []
    total_calls = 0
    with tempfile.TemporaryDirectory() as tmp:
        output, lines = command_lines(tmp)
        log = os.path.join(tmp, "log")
        for args in lines:
            shown = "hwcheck " + " ".join(a if a != output else "FILE" for a in args)
            to_file = "--output" in args
            normal = run(hwcheck, preload, args, {"HWSELFTEST_FAIL_LOG": log},
                         output if to_file else None)
            with open(log) as f:
                names = f.read().split()
            if normal.returncode != 0 or not names:
                problems.append("%s: status %d without a failure, %d calls" %
                                (shown, normal.returncode, len(names)))
                continue
            total_calls += len(names)
            outcomes = collections.Counter()
            by_call = collections.defaultdict(collections.Counter)
            for n, name in enumerate(names, 1):
                r = run(hwcheck, preload, args, {"HWSELFTEST_FAIL": str(n)},
                        output if to_file else None)
                where = "%s, call %d (%s) failed" % (shown, n, name)
                found = check_files(args, r, output, tmp)
                err = r.stderr.decode(errors="replace")
                if r.returncode < 0:
                    found.append("killed by signal %d: %s" % (-r.returncode, err.strip()[-300:]))
                elif r.returncode == 0 and said_by_hwcheck(r.stderr):
                    outcome = "done without it"
                elif (r.returncode == 2 and err.startswith("hwcheck: ") and
                      said_by_hwcheck(r.stderr)):
                    outcome = "status 2"
                else:
                    found.append("status %d, stderr %r" % (r.returncode, err[-300:]))
                    outcome = None
                if outcome:
                    outcomes[outcome] += 1
                    by_call[name][outcome] += 1
                problems += ["%s: %s" % (where, p) for p in found]
            print("%s: %d calls failed in turn: %s" % (
                shown, len(names), ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
            print("  " + "; ".join("%s %s" % (name, ", ".join(
                "%s %d" % kv for kv in sorted(c.items()))) for name, c in sorted(by_call.items())))

            signals = collections.Counter()
            if "pthread_sigmask" not in names:
                problems.append("%s: no pthread_sigmask: the signals are never taken" % shown)
                continue
            taken = names.index("pthread_sigmask") + 1
            for n, name in enumerate(names, 1):
                sig = signal.SIGINT if n % 2 else signal.SIGTERM
                r = run(hwcheck, preload, args,
                        {"HWSELFTEST_SIGNAL_AT": str(n), "HWSELFTEST_SIGNAL": str(int(sig))},
                        output if to_file else None)
                where = "%s, %s before call %d (%s)" % (shown, sig.name, n, name)
                found = check_files(args, r, output, tmp)
                if r.returncode == (130 if sig == signal.SIGINT else 143):
                    signals["cancelled"] += 1
                elif r.returncode == 0:
                    signals["after the results"] += 1
                elif (n <= taken and r.returncode == -sig and not r.stdout and not r.stderr and
                      (not to_file or open(output, "rb").read() == OLD)):
                    signals["before hwcheck takes them"] += 1
                else:
                    found.append("status %d, stderr %r" % (r.returncode, r.stderr[-300:]))
                problems += ["%s: %s" % (where, p) for p in found]
            print("  a signal before each call: " +
                  ", ".join("%s %d" % kv for kv in sorted(signals.items())))
    print("%d calls swept, each failed once and signalled once" % total_calls)
    for p in problems[:40]:
        print("FAIL: " + p)
    if len(problems) > 40:
        print("... and %d more" % (len(problems) - 40))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
