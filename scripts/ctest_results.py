#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads the JUnit file that ctest --output-junit writes.

ctest_results.py FILE... prints three lines: the passed, failed and skipped
counts; the failed tests' names; the skipped ones' (at most eight names a
line, then how many more). A disabled test, or one that skipped itself (by
its skip return code or skip pattern), counts as skipped; a test that could
not run (its binary missing, its fixture failed) as failed. A test in several
files (a fixture's setup, which every ctest run that needs it runs) counts
once: failed if it failed in any.

ctest_results.py --failed-output FILE... prints each failed test's name, why it
did not pass and its output.
"""
import sys
import xml.etree.ElementTree as ElementTree


def outcome(case):
    status = case.get("status")
    if status == "run":
        return "passed"
    if status == "disabled":
        return "skipped"
    skipped = case.find("skipped")
    if status == "notrun" and skipped is not None and \
            skipped.get("message", "").startswith("SKIP_"):
        return "skipped"
    return "failed"


def names(cases):
    text = ", ".join(case.get("name") for case in cases[:8])
    if len(cases) > 8:
        text += ", and %d more" % (len(cases) - 8)
    return text


def main(args):
    show_output = args[:1] == ["--failed-output"]
    files = args[1:] if show_output else args
    by_name = {}
    for path in files:
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            name = case.get("name")
            if name not in by_name or outcome(case) == "failed":
                by_name[name] = case
    by_outcome = {"passed": [], "failed": [], "skipped": []}
    for case in by_name.values():
        by_outcome[outcome(case)].append(case)
    if show_output:
        for case in by_outcome["failed"]:
            reason = case.find("failure")
            if reason is None:
                reason = case.find("skipped")
            why = reason.get("message", "") if reason is not None else ""
            print("---- %s: %s" % (case.get("name"), why or "failed"))
            print((case.findtext("system-out") or "").rstrip("\n"))
        return 0
    print(len(by_outcome["passed"]), len(by_outcome["failed"]), len(by_outcome["skipped"]))
    print(names(by_outcome["failed"]))
    print(names(by_outcome["skipped"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
