#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a reference model's compiled code uses more than the baseline.

The stress kernels' known results must not come from the units they check,
so the objects of stress/reference/ are read back from the compiler:

- i386 (i686 without SSE): no instruction names an MMX, XMM, YMM, ZMM or mask
  register, and none needs a CPUID bit beyond i686 (CRC32, POPCNT, ...);
- x86_64: nothing beyond SSE2 (no AES, PCLMULQDQ, SHA, GFNI, CRC32, SSE4.2
  string compares, AVX), and of SSE2 only what the compiler uses to zero and
  copy a block: moves between memory and XMM registers and the XOR of a
  register with itself. A vectorised loop would show up as packed
  arithmetic, shuffles or compares, and fails.

The compiler's choices differ by optimisation level, so the check runs in
every configuration that builds the tests.

Usage: baseline_check.py [--x86-64] OBJECT...
The disassembler is $OBJDUMP, or objdump.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cpu",
                                "binary_checks"))
from disassembly import Insn, requirement, uses_vector_register  # noqa: E402

_LABEL = re.compile(r"^([0-9a-f]+) <(.*)>:$")
_INSN = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*(?:\t(.*))?$")
_GENERAL_NEWER = re.compile(r"^(popcnt|crc32|lzcnt|tzcnt|movnti|ldmxcsr|stmxcsr|[lsm]fence|"
                            r"prefetch|clflush|emms|movbe|andn|bextr|blsi|blsmsk|blsr|bzhi|"
                            r"pdep|pext|rorx|sarx|shlx|shrx|mulx|adcx|adox|vzero)")
_SSE2_MOVES = {"movaps", "movups", "movdqa", "movdqu", "movq", "movd", "movlps", "movhps",
               "movlpd", "movhpd", "movapd", "movupd", "movss", "movsd"}
_SELF_XOR = {"pxor", "xorps", "xorpd"}


def faults(insn, x86_64):
    if re.search(r"%k[0-7]\b", insn.operand_text):
        return "a mask register"
    if x86_64:
        if requirement(insn) is not None:
            return "beyond SSE2"
        if _GENERAL_NEWER.match(insn.mnemonic):
            return "beyond the x86_64 baseline"
        if not uses_vector_register(insn) or insn.mnemonic in _SSE2_MOVES:
            return None
        if insn.mnemonic in _SELF_XOR and len(set(insn.operands)) == 1:
            return None
        return "vector arithmetic (a vectorised loop?)"
    if uses_vector_register(insn):
        return "a vector register"
    if requirement(insn) is not None or _GENERAL_NEWER.match(insn.mnemonic):
        return "beyond i686"
    return None


def main(argv):
    x86_64 = "--x86-64" in argv
    objects = [a for a in argv if a != "--x86-64"]
    if not objects:
        print(__doc__)
        return 2
    objdump = os.environ.get("OBJDUMP", "objdump")
    found, functions, insns = [], set(), 0
    for path in objects:
        text = subprocess.run([objdump, "-d", "-C", "-w", path], check=True,
                              capture_output=True, text=True).stdout
        function = None
        for line in text.splitlines():
            m = _LABEL.match(line)
            if m:
                function = m.group(2)
                functions.add(function)
                continue
            m = _INSN.match(line)
            if not m or m.group(3) is None:
                continue
            insn = Insn(int(m.group(1), 16), bytes.fromhex(m.group(2)), m.group(3))
            insns += 1
            why = faults(insn, x86_64)
            if why:
                found.append("%s: %s: %s: %s" % (os.path.basename(path), function, insn.text, why))
    for line in found:
        print(line)
    print("%d instructions in %d functions of %d objects, %d beyond the baseline"
          % (insns, len(functions), len(objects), len(found)))
    return 1 if found or insns == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
