# SPDX-License-Identifier: Apache-2.0
"""hwcheck ram with SIGINT or SIGTERM at random moments of its first
milliseconds, while it reads the system's figures, makes its output file and
takes its memory.

Usage: early_signal.py HWCHECK [TRIES]

The delays are drawn from the time a whole run takes here, measured first,
half of them weighted to its start. Every try must end with 130 (SIGINT) or 143 (SIGTERM),
its --output file the old one or a whole new one, or with 0 when the run was
over before the signal; and never leave a temporary file beside the output.
A signal can also arrive before hwcheck's code runs at all (while the
program is being loaded): it then ends the process, which has written
nothing and made no file, and that is all such a try may show.
"""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

ARGS = ["ram", "--size", "4M", "--threads", "2", "--tests", "own-address,march-solid", "--json"]
OLD = b"the old results\n"


def whole_new_file(data):
    lines = data.splitlines()
    if not lines or not data.endswith(b"\n"):
        return False
    try:
        parsed = [json.loads(line) for line in lines]
    except ValueError:
        return False
    return parsed[0].get("start") == "ram" and parsed[-1].get("summary") == "ram"


def main():
    hwcheck = sys.argv[1]
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    seed = int(os.environ.get("HWSELFTEST_SIGNAL_SEED", random.randrange(1 << 32)))
    rng = random.Random(seed)
    problems = []
    outcomes = {"cancelled": 0, "finished first": 0, "before hwcheck ran": 0}
    with tempfile.TemporaryDirectory() as tmp:
        output = os.path.join(tmp, "ram.json")
        args = [hwcheck] + ARGS + ["--output", output]
        start = time.monotonic()
        whole = subprocess.run(args, capture_output=True, timeout=120)
        took = time.monotonic() - start
        if whole.returncode != 0:
            print("FAIL: the run without a signal: status %d, %r" %
                  (whole.returncode, whole.stderr))
            return 1
        for n in range(tries):
            with open(output, "wb") as f:
                f.write(OLD)
            sig = signal.SIGINT if n % 2 == 0 else signal.SIGTERM
            # Half of them mostly early, where the file is made and the
            # memory taken; the other half anywhere in the run (a program
            # loaded slowly, as under a sanitizer, spends much of it before
            # main).
            delay = took * rng.random() ** (2 if n % 4 < 2 else 1)
            child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(delay)
            child.send_signal(sig)
            out, err = child.communicate(timeout=120)
            rc = child.returncode
            with open(output, "rb") as f:
                left = f.read()
            where = "try %d, %s after %.1f ms" % (n, sig.name, delay * 1000)
            leftovers = [name for name in os.listdir(tmp) if name != "ram.json"]
            if leftovers:
                problems.append("%s: left %s" % (where, leftovers))
                for name in leftovers:
                    os.remove(os.path.join(tmp, name))
            if left != OLD and not whole_new_file(left):
                problems.append("%s: the output file is neither the old one nor a whole new "
                                "one: %r" % (where, left[:200]))
            if rc == (130 if sig == signal.SIGINT else 143):
                outcomes["cancelled"] += 1
            elif rc == 0:
                outcomes["finished first"] += 1
            elif rc == -sig and not out and not err and left == OLD:
                outcomes["before hwcheck ran"] += 1
            else:
                problems.append("%s: status %d, stderr %r" % (where, rc, err[-300:]))
    print("%d tries (seed %d, a whole run %.0f ms): %s" % (
        tries, seed, took * 1000, ", ".join("%s %d" % kv for kv in outcomes.items())))
    if outcomes["cancelled"] == 0:
        problems.append("no try was cancelled: the signals came too late to test anything")
    for p in problems[:20]:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
