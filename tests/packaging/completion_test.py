#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""hwcheck's bash completion offers what hwcheck takes.

completion_test.py HWCHECK COMPLETION BASH_COMPLETION

Sources bash-completion's library (BASH_COMPLETION) and the shipped
COMPLETION in bash, completes command lines and compares the offers with
hwcheck's help and 'hwcheck list': the commands, the options (the shared
ones and each command's own), the output formats, the test names of 'run'
and the RAM tests of 'ram --tests'.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hwcheck_help import Help  # noqa: E402

hwcheck, completion, library = sys.argv[1:4]
help_ = Help(hwcheck)


def complete(line):
    """The completions bash offers at the end of LINE (words split on spaces)."""
    words = line.split(" ")
    script = """
source "$1"
source "$2"
COMP_WORDS=("${@:3}")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_hwcheck hwcheck "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\\n' "${COMPREPLY[@]}"
"""
    result = subprocess.run(["bash", "-c", script, "bash", library, completion, *words],
                            capture_output=True, text=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    if result.returncode != 0:
        sys.exit("bash failed on %r: %s" % (line, result.stderr))
    return set(result.stdout.split())


ram_options = help_.command_options.get("ram", set())
cases = [
    # (command line, what must be offered exactly)
    ("hwcheck ", set(help_.commands)),
    ("hwcheck --", help_.options),
    ("hwcheck --json --", help_.options),
    ("hwcheck --format json ", set(help_.commands)),
    ("hwcheck --format ", set(help_.formats)),
    ("hwcheck --format pr", {f for f in help_.formats if f.startswith("pr")}),
    ("hwcheck run ", set(help_.tests)),
    ("hwcheck run sse ", set(help_.tests)),
    ("hwcheck run sse4", {t for t in help_.tests if t.startswith("sse4")}),
    ("hwcheck run --", help_.options),
    ("hwcheck --per-cpu cpu --", help_.options | help_.command_options.get("cpu", set())),
    ("hwcheck memory --", help_.options | help_.command_options.get("memory", set())),
    ("hwcheck ram --", (help_.options - {"--raw"}) | ram_options),
    ("hwcheck ram --tests ", set(help_.ram_tests) | {"all"}),
    ("hwcheck ram --tests own-address,march-",
     {"own-address," + t for t in help_.ram_tests if t.startswith("march-")}),
    ("hwcheck ram --size ", set()),
    ("hwcheck stress --", (help_.options - {"--raw"}) | help_.command_options.get("stress", set())),
    ("hwcheck stress --kernels ", set(help_.stress_kernels) | {"all"}),
    ("hwcheck stress --kernels int-carry,avx512f-",
     {"int-carry," + k for k in help_.stress_kernels if k.startswith("avx512f-")}),
]
failures = []
for line, wanted in cases:
    got = complete(line)
    if got != wanted:
        failures.append("%r: offers %s, hwcheck takes %s" % (line, sorted(got), sorted(wanted)))
# The lists the cases compare with are not empty: the help was read.
for name, values in [("commands", help_.commands), ("tests", help_.tests),
                     ("RAM tests", help_.ram_tests), ("formats", help_.formats),
                     ("stress kernels", help_.stress_kernels)]:
    if not values:
        failures.append("no %s found in hwcheck's help" % name)
if failures:
    sys.exit("\n".join(failures))
print("%d command lines complete as hwcheck's help says" % len(cases))
