#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# readme_example.sh PAGE LANGUAGE SECTION: prints the first example in
# LANGUAGE (the fenced block that opens with ```LANGUAGE) of the section of
# the Markdown PAGE (the README or a page of docs/) whose heading is SECTION
# (e.g. "## The C interface"), so that the tests run exactly what a reader
# copies.
set -eu
awk -v want="$2" -v section="$3" '
  /^```/ {
    if (!fenced) {
      fenced = 1
      if (in_section && !done && substr($0, 4) == want) inside = 1
    } else {
      fenced = 0
      if (inside) { inside = 0; done = 1 }
    }
    next
  }
  inside { print; found = 1; next }
  fenced { next }
  $0 == section { in_section = 1; depth = index(section, " "); next }
  in_section && /^#+ / && index($0, " ") <= depth { in_section = 0 }
  END { if (!found) { print "error: no ```" want " example under \"" section "\"" > "/dev/stderr"; exit 1 } }' "$1"
