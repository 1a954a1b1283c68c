# SPDX-License-Identifier: Apache-2.0
"""What hwcheck's own help says it takes: commands, options, exit statuses,
test names. Shared by the man page and completion tests, which hold the
shipped files to it."""
import re
import subprocess


def _run(hwcheck, *args):
    return subprocess.run([hwcheck, *args], capture_output=True, text=True, check=True).stdout


def _section(text, title):
    """The indented lines under 'TITLE:' up to the next blank line."""
    match = re.search(r"^%s:\n((?:[ \t]+.*\n)+)" % re.escape(title), text, re.M)
    return match.group(1) if match else ""


def _options(text):
    """Long options of an Options: section, like --size (and -h's --help)."""
    return set(re.findall(r"^\s+(?:-\w,)?(--[a-z][a-z0-9-]*)", _section(text, "Options"), re.M))


class Help:
    def __init__(self, hwcheck):
        self.top = _run(hwcheck, "--help")
        self.commands = re.findall(r"^\s+([a-z]+)\s{2,}", _section(self.top, "Subcommands"), re.M)
        self.options = _options(self.top)
        self.command_help = {c: _run(hwcheck, c, "--help") for c in self.commands}
        # Options that only a command takes (the shared ones are in the top
        # help, and every command has its own --help).
        self.command_options = {c: _options(t) - {"--help"} for c, t in self.command_help.items()}
        formats = re.search(r"--format FORMAT:\{([a-z,]+)\}", self.top)
        self.formats = formats.group(1).split(",") if formats else []
        status = re.search(r"^Exit status: (.*?)(?:\n\n|\Z)", self.top, re.M | re.S)
        text = " ".join(status.group(1).split()) if status else ""
        self.exit_statuses = re.findall(r"(?:^|, )(\d+) ", text)
        ram_tests = re.search(r"^RAM tests: (.*)\.$", self.command_help.get("ram", ""), re.M)
        self.ram_tests = ram_tests.group(1).split(", ") if ram_tests else []
        listing = _run(hwcheck, "list")
        tests, _, kernels = listing.partition("Stress kernels")
        self.tests = re.findall(r"^  (\S+)\s", tests, re.M)
        self.stress_kernels = re.findall(r"^  (\S+)\s", kernels, re.M)
        self.version = _run(hwcheck, "--version").split()[-1]
