#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails unless the built library takes the memory test buffer with malloc and
# calls no calloc.
#
# GCC knows malloc followed by a memset to zero as calloc and merges the two
# at -O2 and above. The library would then never call malloc for its buffer
# (a host that refuses malloc would not be asked) and never write the zeros
# (calloc may pass on the system's fresh pages untouched). So:
#   - _InitDevice calls malloc and neither calloc nor memset;
#   - no function of the library's own namespaces calls calloc;
#   - an ELF library imports malloc and does not import calloc at all. (A
#     Windows DLL links parts of its C runtime statically, which call calloc
#     for their own tables, so there only the first two hold.)
#
# Usage: buffer_allocation.sh LIBRARY
# The disassembler is $OBJDUMP, or objdump; the symbol lister $NM, or nm.
set -eu

lib=${1:?"usage: $0 LIBRARY"}
objdump=${OBJDUMP:-objdump}
nm=${NM:-nm}
if [ ! -r "$lib" ]; then
  echo "$0: cannot read $lib" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objdump" -d -C --no-show-raw-insn "$lib" >"$tmp/disassembly"

failed=0
fail() {
  echo "$lib: $*"
  failed=1
}

# One line per call or jump to a named function: "CALLER<TAB>CALLEE", the
# callee without a leading underscore or an @plt suffix.
awk '
/^[0-9a-fA-F]+ <.*>:$/ {
  caller = $0
  sub(/^[0-9a-fA-F]+ </, "", caller)
  sub(/>:$/, "", caller)
  next
}
/\t(call|jmp)[a-z]* / && /<[^>]+>$/ {
  callee = $0
  sub(/.*</, "", callee)
  sub(/>$/, "", callee)
  sub(/\+0x[0-9a-f]+$/, "", callee)
  sub(/@plt$/, "", callee)
  sub(/^_/, "", callee)
  print caller "\t" callee
}
' "$tmp/disassembly" >"$tmp/calls"

init='HardwareDetect::CMemFaultDetect::_InitDevice()'
if ! grep -q "^$init	" "$tmp/calls" && ! grep -qF "<$init>:" "$tmp/disassembly"; then
  echo "$lib: no function $init in the disassembly" >&2
  exit 2
fi
grep -qx "$init	malloc" "$tmp/calls" || fail "$init does not call malloc"
for callee in calloc memset; do
  if grep -qx "$init	$callee" "$tmp/calls"; then fail "$init calls $callee"; fi
done

own_calloc=$(awk -F '\t' '$2 == "calloc" && $1 ~ /^(HardwareDetect::|hwselftest::|CPUCheck$|MemCheck$)/ { print $1 }' \
  "$tmp/calls" | sort -u)
[ -z "$own_calloc" ] || fail "calloc called by: $(echo "$own_calloc" | tr '\n' ';')"

format=$("$objdump" -f "$lib" | sed -n 's/.*file format //p')
case $format in
  elf*)
    "$nm" -D --undefined-only "$lib" | sed 's/^ *U //; s/@.*//' >"$tmp/imports"
    grep -qx malloc "$tmp/imports" || fail "does not import malloc"
    if grep -qx calloc "$tmp/imports"; then fail "imports calloc"; fi
    ;;
esac

[ "$failed" -eq 0 ] || exit 1
echo "$lib ($format): $init calls malloc, nothing of the library calls calloc"
