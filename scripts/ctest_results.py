#!/usr/bin/env python3
"""Reads the JUnit file that ctest --output-junit writes.

ctest_results.py FILE prints three lines: the passed, failed and skipped
counts; the failed tests' names; the skipped ones' (at most eight names a
line, then how many more). A disabled test, or one that skipped itself (by
its skip return code or skip pattern), counts as skipped; a test that could
not run (its binary missing, its fixture failed) as failed.

ctest_results.py --failed-output FILE prints each failed test's name, why it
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
    cases = ElementTree.parse(args[-1]).getroot().iter("testcase")
    by_outcome = {"passed": [], "failed": [], "skipped": []}
    for case in cases:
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
