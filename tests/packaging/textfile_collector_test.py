#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""hwcheck's --output files as node_exporter's textfile collector serves them.

textfile_collector_test.py HWCHECK EMULATOR NODE_EXPORTER PROMTOOL RULES WORK_DIR

Into one textfile directory hwcheck writes, each with --output: a passing
run of the default checks, the CPU tests bound to each CPU (another command
beside it), a failing CPU check on an emulated processor whose SSE4.2 test
fails ("Nehalem,-popcnt", over a stale passing file of the same name), a
soak cancelled with Ctrl-C and a small RAM test (whose timestamp family it
shares with the others). node_exporter, on 127.0.0.1, must serve every
file's series without a collector error; the failure must read
hwselftest_item_passed 0. Of the shipped alert rules (RULES), the failed
test's must fire on the scraped series for that failure alone (promtool test
rules).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scrape_textfiles  # noqa: E402

hwcheck, emulator, node_exporter, promtool, rules_path, work = sys.argv[1:7]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, status, what):
    result = subprocess.run(args, capture_output=True, text=True, timeout=300)
    check(result.returncode == status,
          "%s: exit status %d, not %d\n%s" % (what, result.returncode, status, result.stderr))
    return result


shutil.rmtree(work, ignore_errors=True)
directory = os.path.join(work, "textfile")
os.makedirs(directory)
path = lambda name: os.path.join(directory, name)  # noqa: E731

run([hwcheck, "--format", "prometheus", "--output", path("hwcheck.prom")], 0, "passing run")
run([hwcheck, "cpu", "--per-cpu", "--format", "prometheus", "--output", path("hwcheck-per-cpu.prom")],
    0, "per-CPU run")
# The failing run replaces a passing file that an earlier run left.
with open(path("hwcheck-cpu.prom"), "w") as stale:
    stale.write('hwselftest_item_passed{check="cpu",item="sse4.2",cpu="any",command="cpu"} 1\n')
run([emulator, "-cpu", "Nehalem,-popcnt", hwcheck, "cpu", "--format", "prometheus",
     "--output", path("hwcheck-cpu.prom")], 1, "failing run on an emulated processor")

# A soak of a quick memory test (the random device is not the point here),
# cancelled well into its third run or later: a whole hwcheck process's time,
# start-up included, is many of its runs.
start = time.monotonic()
run([hwcheck, "run", "stuck-addr"], 0, "one run of the stuck-address test")
one_run = time.monotonic() - start
soak = subprocess.Popen([hwcheck, "run", "stuck-addr", "--repeat", "1000000", "--format", "prometheus",
                         "--output", path("hwcheck-soak.prom")],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
time.sleep(one_run * 2.5)
soak.send_signal(signal.SIGINT)
out, err = soak.communicate(timeout=60)
check(soak.returncode == 130, "cancelled soak: exit status %d\n%s" % (soak.returncode, err))

run([hwcheck, "ram", "--size", "8M", "--threads", "1", "--format", "prometheus",
     "--output", path("hwcheck-ram.prom")], 0, "RAM test")

names = sorted(os.listdir(directory))
check(names == ["hwcheck-cpu.prom", "hwcheck-per-cpu.prom", "hwcheck-ram.prom", "hwcheck-soak.prom",
                "hwcheck.prom"],
      "the textfile directory holds %s" % names)
for name in names:
    result = subprocess.run([promtool, "check", "metrics"], stdin=open(path(name)),
                            capture_output=True, text=True)
    check(result.returncode == 0, "promtool check metrics %s: %s" % (name, result.stdout + result.stderr))

body, log = scrape_textfiles.scrape(node_exporter, directory)
with open(os.path.join(work, "scrape.txt"), "w") as saved:
    saved.write(body)
problems = scrape_textfiles.problems(body, log)
check(not problems, "node_exporter reported:\n" + "\n".join(problems))
samples = {}
for line in body.splitlines():
    if line.startswith("hwselftest_") or line.startswith("node_textfile_mtime_seconds"):
        series, value = line.rsplit(" ", 1)
        samples[series] = float(value)

for name in names:
    check('node_textfile_mtime_seconds{file="%s"}' % name in samples
          or 'node_textfile_mtime_seconds{file="%s"}' % path(name) in samples,
          "node_exporter did not read %s" % name)
wanted = {
    'hwselftest_check_passed{check="memory",command="default",cpu="any"}': 1,
    'hwselftest_runs_passed{command="default"}': 1,
    'hwselftest_runs_passed{command="cpu --per-cpu"}': 1,
    'hwselftest_item_passed{check="cpu",command="cpu",cpu="any",item="sse4.2"}': 0,
    'hwselftest_check_error_code{check="cpu",command="cpu",cpu="any"}': 0x301B,
    'hwselftest_runs_passed{command="cpu"}': 0,
    'hwselftest_cancelled{command="run stuck-addr --repeat 1000000"}': 1,
    'hwselftest_item_passed{check="memory",command="run stuck-addr --repeat 1000000",cpu="any",item="stuck-addr"}': 1,
    'hwselftest_ram_passed{command="ram --size 8M --threads 1"}': 1,
}
for series, value in wanted.items():
    check(samples.get(series) == value,
          "scrape: %s is %s, not %s" % (series, samples.get(series), value))
per_cpu = [s for s in samples if s.startswith('hwselftest_check_passed{check="cpu",command="cpu --per-cpu",cpu="')]
check(len(per_cpu) >= 1 and all(samples[s] == 1 for s in per_cpu), "per-CPU series: %s" % per_cpu)
failed = [s for s, v in samples.items() if s.startswith("hwselftest_item_passed{") and v == 0]
check(failed == ['hwselftest_item_passed{check="cpu",command="cpu",cpu="any",item="sse4.2"}'],
      "failed items: %s" % failed)

# The shipped rules' alert on a failed test fires for the failure just
# scraped and for nothing else.
with open(rules_path, encoding="utf-8") as f:
    rules_text = f.read()
alerts = [a for a in re.findall(r"^\s*- alert: (\S+)", rules_text, re.M) if a == "HwselftestTestFailed"]
# The same rules without their annotations, which promtool would otherwise
# insist on seeing spelt out in the expected alert.
bare, skip_deeper = [], None
for line in rules_text.splitlines():
    indent = len(line) - len(line.lstrip())
    if skip_deeper is not None and (indent > skip_deeper or not line.strip()):
        continue
    skip_deeper = indent if line.strip() == "annotations:" else None
    if skip_deeper is None:
        bare.append(line)
bare_file = os.path.join(work, "hwselftest-rules-bare.yml")
with open(bare_file, "w") as f:
    f.write("\n".join(bare) + "\n")
series_lines = []
for series, value in samples.items():
    if series.startswith("hwselftest_item_passed{"):
        labels = series[len("hwselftest_item_passed"):-1] + ',instance="host:9100",job="node"}'
        series_lines.append("      - series: 'hwselftest_item_passed%s'\n        values: '%dx30'\n"
                            % (labels, value))
test_file = os.path.join(work, "hwselftest-rules-test.yml")
with open(test_file, "w") as f:
    f.write("rule_files:\n  - %s\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:\n"
            % bare_file)
    f.write("".join(series_lines))
    f.write("    alert_rule_test:\n      - eval_time: 20m\n        alertname: %s\n        exp_alerts:\n"
            "          - exp_labels:\n              severity: critical\n              instance: host:9100\n"
            "              job: node\n              check: cpu\n              command: cpu\n"
            "              cpu: any\n              item: sse4.2\n" % (alerts[0] if alerts else "none"))
result = subprocess.run([promtool, "test", "rules", test_file], capture_output=True, text=True)
check(result.returncode == 0, "promtool test rules: " + result.stdout + result.stderr)

if failures:
    sys.stderr.write("\n".join(failures) + "\n")
    sys.exit(1)
print("node_exporter served %d hwselftest series from %d files" %
      (len([s for s in samples if s.startswith("hwselftest_")]), len(names)))
