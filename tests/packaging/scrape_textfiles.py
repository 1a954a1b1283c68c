#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Scrapes a node_exporter textfile directory the way a Prometheus server does.

scrape_textfiles.py NODE_EXPORTER DIR [OUT]

Starts node_exporter with the textfile collector alone over DIR, listening
on 127.0.0.1 on a free port, fetches /metrics once, stops it and writes the
scrape to OUT (standard output without). Exits with 1 when node_exporter
reported a problem with the files: node_textfile_scrape_error not 0, or an
error in its log (such as a series that two files both hold, which it drops
with only a log line).
"""
import socket
import subprocess
import sys
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(node_exporter, directory):
    port = free_port()
    exporter = subprocess.Popen(
        [node_exporter, "--collector.disable-defaults", "--collector.textfile",
         "--collector.textfile.directory=" + directory,
         "--web.listen-address=127.0.0.1:%d" % port],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as r:
                    body = r.read().decode()
                break
            except OSError:
                if exporter.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("node_exporter did not serve /metrics:\n" +
                                     exporter.stderr.read())
                time.sleep(0.1)
    finally:
        exporter.terminate()
        try:
            exporter.wait(10)
        except subprocess.TimeoutExpired:
            exporter.kill()
            exporter.wait()
    return body, exporter.stderr.read()


def problems(body, log):
    """What node_exporter said was wrong with the files."""
    found = [line for line in log.splitlines()
             if ("level=error" in line or "level=warn" in line) and "as root user" not in line]
    if "node_textfile_scrape_error 0" not in body.splitlines():
        found.append("node_textfile_scrape_error is not 0")
    return found


def main():
    node_exporter, directory = sys.argv[1], sys.argv[2]
    body, log = scrape(node_exporter, directory)
    if len(sys.argv) > 3:
        with open(sys.argv[3], "w") as out:
            out.write(body)
    else:
        sys.stdout.write(body)
    found = problems(body, log)
    if found:
        sys.stderr.write("node_exporter reported:\n" + "\n".join(found) + "\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
