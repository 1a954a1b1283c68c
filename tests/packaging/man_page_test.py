#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""hwcheck's man page says what its help says.

man_page_test.py HWCHECK MAN_PAGE

MAN_PAGE is the page as it is installed (the build tree's, its version filled
in). Its COMMANDS, OPTIONS, "Options of COMMAND" and EXIT STATUS sections
must name exactly the commands, options and exit statuses of hwcheck's help
and of each command's help, its title the version of hwcheck --version; and
man must format it without a warning (what lintian checks too).
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hwcheck_help import Help  # noqa: E402

hwcheck, page_path = sys.argv[1:3]
help_ = Help(hwcheck)
with open(page_path, encoding="utf-8") as f:
    page = f.read()
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def sections(text):
    """{title: [the tag line after each .TP]} for each .SH and .SS."""
    result, title, lines = {}, None, text.splitlines()
    for i, line in enumerate(lines):
        heading = re.match(r"\.S[HS] (.*)", line)
        if heading:
            title = heading.group(1).strip('"')
            result[title] = []
        elif line == ".TP" and title and i + 1 < len(lines):
            result[title].append(lines[i + 1])
    return result


def long_options(tags):
    return {m.replace("\\-", "-") for tag in tags for m in re.findall(r"\\-\\-[a-z][a-z0-9\\-]*", tag)}


tagged = sections(page)
commands = [re.match(r"\.BI? (\w+)", tag).group(1) for tag in tagged.get("COMMANDS", [])]
check(commands == help_.commands, "COMMANDS %s, the help's %s" % (commands, help_.commands))
check(long_options(tagged.get("OPTIONS", [])) == help_.options,
      "OPTIONS %s, the help's %s" % (sorted(long_options(tagged.get("OPTIONS", []))), sorted(help_.options)))
for command, options in help_.command_options.items():
    if options:
        title = "Options of " + command
        check(title in tagged, "no section '%s' for %s" % (title, sorted(options)))
        check(long_options(tagged.get(title, [])) == options,
              "%s: %s, the help's %s" % (title, sorted(long_options(tagged.get(title, []))), sorted(options)))
statuses = [re.sub(r"\.B ", "", tag) for tag in tagged.get("EXIT STATUS", [])]
check(help_.exit_statuses and statuses == help_.exit_statuses,
      "EXIT STATUS %s, the help's %s" % (statuses, help_.exit_statuses))
for test in help_.ram_tests:
    check(test.replace("-", "\\-") in page, "the RAM test %s is not in the page" % test)
title = re.search(r'^\.TH HWCHECK 1 "[^"]*" "hwcheck ([^"]*)"', page, re.M)
check(title and title.group(1) == help_.version,
      "the title's version %s, hwcheck --version %s" % (title and title.group(1), help_.version))

if shutil.which("man"):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page_path],
                            capture_output=True, text=True, env=env)
    check(result.returncode == 0 and not result.stderr.strip(),
          "man --warnings: %d %s" % (result.returncode, result.stderr))
else:
    print("man is not installed: the page's formatting is not checked")

if failures:
    sys.exit("\n".join(failures))
print("the man page names the %d commands, %d options and %d exit statuses of the help" %
      (len(commands), len(help_.options) + sum(map(len, help_.command_options.values())), len(statuses)))
