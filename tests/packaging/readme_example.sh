#!/bin/sh
# readme_example.sh README LANGUAGE: prints the README's one example in
# LANGUAGE (the fenced block that opens with ```LANGUAGE), so that the tests
# run exactly what a reader copies.
set -eu
awk -v open="\`\`\`$2" '$0 == open { inside = 1; found++; next } inside && $0 == "```" { inside = 0; next } inside' "$1"
n=$(grep -cx "\`\`\`$2" "$1")
[ "$n" -eq 1 ] || { echo "error: $1 has $n $2 examples, not one" >&2; exit 1; }
