# SPDX-License-Identifier: Apache-2.0
"""hwcheck with each of its heap requests refused in turn.

Usage: alloc_sweep.py HWCHECK PRELOAD

For every command line below, the run is made once to count the requests
(refuse_preload.c counts them from the start of main on), then once for every
request n with the nth refused alone and once with the nth and all later ones
refused. Each run must end without a signal, either as the normal run did
(some requests are only a stdio buffer), or with status 2 and one line on
standard error that says why hwcheck stopped, or (a memory test's buffer
refused alone) with status 3 and the line that says so; what it wrote to standard
output must be whole: every JSON line an object, the Prometheus text whole
lines. Prints the figures per command line. The refused runs of a command line
are independent of one another and run side by side, as many at once as this
process has CPUs; they are judged in order. They are made by hwcheck processes
that the preload turns into servers of runs (HWSELFTEST_REFUSE_SERVER): each
run is a child forked at main, where a new process would spend most of a
short run's time loading the program.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading

# Each format, a CPU-bound thread, a memory test; the parsing of the command
# line comes first in all of them.
COMMAND_LINES = [
    ["cpu"],
    ["cpu", "--format", "prometheus"],
    ["cpu", "--cpus", "0", "--json"],
    ["run", "sse2", "stuck-addr", "--json"],
    # The RAM test: its threads, its JSON lines and its textfile.
    ["ram", "--size", "4M", "--threads", "2", "--tests", "own-address", "--json"],
    ["ram", "--size", "4M", "--threads", "2", "--tests", "own-address", "--format", "prometheus"],
]


def counted_run(hwcheck, preload, args, count_file):
    """The run with nothing refused, its heap requests counted into count_file."""
    env = dict(os.environ, LD_PRELOAD=preload, HWSELFTEST_REFUSE_COUNT=count_file)
    return subprocess.run([hwcheck] + args, env=env, capture_output=True, timeout=120)


class Server:
    """An hwcheck process that runs the command line once per request, each
    run in a child forked at main with its own refusal plan."""

    def __init__(self, hwcheck, preload, args, tmp, index):
        env = dict(os.environ, LD_PRELOAD=preload, HWSELFTEST_REFUSE_SERVER="1")
        self.proc = subprocess.Popen([hwcheck] + args, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.out = os.path.join(tmp, "out%d" % index)
        self.err = os.path.join(tmp, "err%d" % index)

    def run(self, refuse):
        self.proc.stdin.write(("%s\t%s\t%s\n" % (refuse, self.out, self.err)).encode())
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().split()
        if len(reply) != 2:
            raise RuntimeError("the server of runs ended (status %s)" % self.proc.wait())
        code = int(reply[1])
        with open(self.out, "rb") as out, open(self.err, "rb") as err:
            return subprocess.CompletedProcess(refuse, code if reply[0] == b"exit" else -code,
                                               out.read(), err.read())

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=120)


def refused_runs(hwcheck, preload, args, refusals, tmp):
    """The run of each refusal, in order, from one server per CPU."""
    workers = min(len(os.sched_getaffinity(0)), len(refusals))
    results = [None] * len(refusals)
    failures = []

    def serve(index):
        server = Server(hwcheck, preload, args, tmp, index)
        try:
            for k in range(index, len(refusals), workers):
                results[k] = server.run(refusals[k])
        except (RuntimeError, OSError) as e:
            failures.append(str(e))
        finally:
            if server.close() != 0:
                failures.append("a server of runs exited with status %d" % server.proc.returncode)

    threads = [threading.Thread(target=serve, args=(i,)) for i in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise RuntimeError("; ".join(failures))
    return results


def whole_output_problem(args, out):
    """What is wrong with the output as written, or None."""
    if out and not out.endswith(b"\n"):
        return "the output ends inside a line"
    if "--json" in args:
        for line in out.splitlines():
            try:
                if not isinstance(json.loads(line), dict):
                    return "a JSON line that is no object: %r" % line
            except ValueError:
                return "a JSON line that is not whole: %r" % line
    return None


def main():
    hwcheck, preload = sys.argv[1], sys.argv[2]
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        count_file = os.path.join(tmp, "count")
        for args in COMMAND_LINES:
            normal = counted_run(hwcheck, preload, args, count_file)
            with open(count_file) as f:
                count = int(f.read())
            shown = "hwcheck " + " ".join(args)
            if count == 0:
                problems.append("%s: no heap request counted" % shown)
                continue
            outcomes = {"as normal": 0, "stopped, status 2": 0, "no buffer, status 3": 0}
            refusals = ["%d%s" % (n, more) for n in range(1, count + 1) for more in ("", "+")]
            runs = refused_runs(hwcheck, preload, args, refusals, tmp)
            for refuse, r in zip(refusals, runs):
                where = "%s, request %s of %d refused" % (shown, refuse, count)
                problem = whole_output_problem(args, r.stdout)
                # Without memory for the Ctrl-C watcher hwcheck warns and goes on.
                err = "".join(line for line in
                              r.stderr.decode(errors="replace").splitlines(keepends=True)
                              if not line.startswith("hwcheck: warning: cannot start"))
                if r.returncode < 0:
                    problem = "killed by signal %d: %s" % (-r.returncode, err.strip())
                elif r.returncode == normal.returncode and err == normal.stderr.decode():
                    if r.stdout.count(b"\n") != normal.stdout.count(b"\n"):
                        problem = problem or "status as normal, but other output"
                    outcomes["as normal"] += 1
                elif r.returncode == 2 and err.startswith("hwcheck: ") and err.count("\n") == 1:
                    outcomes["stopped, status 2"] += 1
                elif r.returncode == 3 and "(0x7001)" in err and err.count("\n") == 1:
                    outcomes["no buffer, status 3"] += 1  # a memory test's buffer alone
                else:
                    problem = problem or "status %d, stderr %r" % (r.returncode, err)
                if problem:
                    problems.append("%s: %s" % (where, problem))
            print("%s: %d requests, %d runs: %s" % (
                shown, count, 2 * count,
                ", ".join("%s %d" % (k, v) for k, v in outcomes.items())))
    for p in problems[:40]:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
