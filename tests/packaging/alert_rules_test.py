#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The shipped alert rules under promtool.

alert_rules_test.py PROMTOOL RULES CASES WORK_DIR

`promtool check rules` must accept RULES as shipped. Then the cases of
CASES run with `promtool test rules` against a copy of RULES without its
annotations (which promtool would otherwise want spelt out in every expected
alert); every alert of RULES must appear in some case.
"""
import os
import re
import subprocess
import sys

promtool, rules_path, cases_path, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)


def run(*args):
    result = subprocess.run([promtool, *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("promtool %s failed:\n%s%s" % (" ".join(args), result.stdout, result.stderr))


run("check", "rules", rules_path)

with open(rules_path, encoding="utf-8") as f:
    rules = f.read()
bare, skip_deeper = [], None
for line in rules.splitlines():
    indent = len(line) - len(line.lstrip())
    if skip_deeper is not None and (indent > skip_deeper or not line.strip()):
        continue
    skip_deeper = indent if line.strip() == "annotations:" else None
    if skip_deeper is None:
        bare.append(line)
bare_path = os.path.join(work, "hwcheck-alerts-bare.yml")
with open(bare_path, "w", encoding="utf-8") as f:
    f.write("\n".join(bare) + "\n")

with open(cases_path, encoding="utf-8") as f:
    cases = f.read()
alerts = set(re.findall(r"^\s*- alert: (\S+)", rules, re.M))
tested = set(re.findall(r"^\s*alertname: (\S+)", cases, re.M))
if alerts - tested:
    sys.exit("alerts without a case: " + ", ".join(sorted(alerts - tested)))
if tested - alerts:
    sys.exit("cases of alerts the rules do not have: " + ", ".join(sorted(tested - alerts)))

test_path = os.path.join(work, "alert_rules_test.yml")
with open(test_path, "w", encoding="utf-8") as f:
    f.write("rule_files:\n  - %s\n" % bare_path)
    f.write(cases)
run("test", "rules", test_path)
print("%d alerts, each with its cases, pass promtool test rules" % len(alerts))
