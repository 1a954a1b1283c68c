#!/bin/sh
# Fails when code outside the SIMD test functions needs more than the i686
# baseline.
#
# Every function of the library that touches a vector register lives in
# "(anonymous namespace)::simd::" and is called only once CPUID has reported
# its extension. All other code must run on a processor without SSE, so it
# must not name an XMM, MMX, YMM or ZMM register, nor use one of the
# general-register instructions that came with SSE, SSE2, SSE4.2 or ABM.
# The compiler emits such code on its own (vectorised loops, 64-bit copies
# through XMM, an intrinsic inlined into its caller) when a target attribute
# spreads too far or a file is compiled with -msse; an emulator does not
# always trap it, so the disassembly is checked instead.
#
# Usage: simd_confinement.sh LIBRARY
# The disassembler is $OBJDUMP, or objdump.
set -eu

lib=${1:?"usage: $0 LIBRARY"}
objdump=${OBJDUMP:-objdump}
if [ ! -r "$lib" ]; then
  echo "$0: cannot read $lib" >&2
  exit 2
fi

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
"$objdump" -d -C --no-show-raw-insn "$lib" >"$listing"

awk -v lib="$lib" '
BEGIN {
  prefix = "(anonymous namespace)::simd::"
  functions = 0; simd = 0; offenders = 0; bad = 0
  fn = ""; allowed = 0
}

# A function label: "0000a1b0 <name>:". Local labels (".L65", jump-table
# targets that i386 PIC code keeps in the symbol table) continue the function
# they sit in.
/^[0-9a-f]+ <.*>:$/ {
  label = $0
  sub(/^[0-9a-f]+ </, "", label)
  sub(/>:$/, "", label)
  if (fn != "" && index(label, ".L") == 1) next
  fn = label
  functions++
  allowed = index(fn, prefix) == 1
  if (allowed) simd++
  reported = 0
  next
}

# An instruction: "    a1b4:\tmovaps %xmm0,(%esp)"
/^ *[0-9a-f]+:\t/ {
  if (allowed) next
  insn = $0
  sub(/^ *[0-9a-f]+:\t/, "", insn)
  # Symbol names in branch targets and comments are not operands.
  operands = insn
  sub(/[ \t]*#.*$/, "", operands)
  gsub(/<[^>]*>/, "", operands)
  if (operands ~ /%(x|y|z)?mm[0-9]/ || newer_mnemonic(operands)) {
    if (fn == "") fn = "(code before the first symbol)"
    if (!reported) {
      print "outside " prefix ": " fn
      offenders++
      reported = 1
    }
    print "    " insn
    bad++
  }
  next
}

# The first word after any prefixes, against instructions that need a CPUID
# bit beyond i686 although they take no vector register.
function newer_mnemonic(text,    n, words, i) {
  n = split(text, words, /[ \t]+/)
  for (i = 1; i <= n; i++) {
    if (words[i] ~ /^(lock|rep|repz|repnz|repe|repne|data16|addr16|addr32|notrack|bnd|xacquire|xrelease|[c-gs]s)$/) continue
    if (words[i] == "") continue
    return words[i] ~ /^(popcnt|crc32|lzcnt|tzcnt|movnti|ldmxcsr|stmxcsr|[lsm]fence|prefetchnta|prefetcht[012]|clflush|emms|femms|movbe|vzeroupper|vzeroall)/
  }
  return 0
}

END {
  if (functions == 0) {
    print lib ": the disassembly holds no function at all"
    exit 1
  }
  if (simd == 0) {
    print lib ": no function in " prefix " (the check would pass vacuously)"
    exit 1
  }
  if (bad > 0) {
    print lib ": " bad " instruction(s) beyond the baseline in " offenders " function(s) outside " prefix
    exit 1
  }
  print lib ": " functions " functions, " simd " of them in " prefix "; no SIMD outside them"
}
' "$listing"
