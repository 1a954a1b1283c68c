# SPDX-License-Identifier: Apache-2.0
"""Where the breakpoint test stops a stress kernel, read from the built library.

For each case, the kernel function's last occurrence of the instruction that
the next one follows alone (no branch lands between them): the copy in the
partial round after the loop, which a batch that ends in a partial round and
the short re-runs that locate a failure both execute;
the address of the instruction after it, its bytes and its destination
register. Writes a C++ header: breakpoint_sites.py LIBRARY HEADER.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "cpu", "binary_checks"))
import disassembly  # noqa: E402

# kernel, functions that may hold its code (the wrapper, if the optimiser
# inlined the body into it), the instruction's mnemonics as objdump prints them.
CASES = [
    ("aes-ni", ("aes::Rounds(", "stress::AesNiKernel("), r"aesenc"),
    ("vpclmulqdq-256", ("vpclmul256::Multiply(", "stress::Vpclmul256Kernel("), r"vpclmullqlqdq"),
    ("vpclmulqdq-512", ("vpclmul512::Multiply(", "stress::Vpclmul512Kernel("), r"vpclmullqlqdq"),
    ("crc32", ("crc32::Advance(", "stress::Crc32Kernel("), r"crc32b"),
    ("sha-ni", ("sha::Rounds(", "stress::ShaNiKernel("), r"sha256rnds2"),
    ("avx512vbmi-int", ("avx512vbmi::Integer(", "stress::Avx512vbmiInteger("), r"vperm[it]2b"),
    # A locked instruction's result: the old value XADD leaves in its
    # register operand (the first; the memory operand is the other
    # destination).
    ("lock-xadd", ("stress::LockXaddRepetition(",), r"xadd"),
]
# Kernels whose destination register is not the last operand: its index.
REGISTER_OPERAND = {"lock-xadd": 0}

_GENERAL = ["ax", "cx", "dx", "bx", "sp", "bp", "si", "di"]


def destination(insn, index=-1):
    operand = re.sub(r"\{[^}]*\}", "", insn.operands[index]).strip()
    m = re.match(r"^%([xyz]mm)([0-9]+)$", operand)
    if m:
        return m.group(1), int(m.group(2))
    m = re.match(r"^%r([0-9]+)[dwb]?$", operand)
    if m:
        return "general", int(m.group(1))
    m = re.match(r"^%[re]?([a-d]x|[sd]i|[sb]p)$", operand)
    if m:
        return "general", _GENERAL.index(m.group(1))
    raise SystemExit("no register destination in: " + insn.text)


def main():
    library = disassembly.Library(sys.argv[1], os.environ.get("OBJDUMP", "objdump"))
    rows = []
    for kernel, names, mnemonic in CASES:
        found = None
        for fn in library.order:
            if not any(n in fn.name for n in names):
                continue
            targets = set()
            for insn in fn.insns:
                if insn.mnemonic.startswith("j") and insn.operands:
                    m = re.fullmatch(r"(?:0x)?([0-9a-f]+)", insn.operands[0])
                    if m:
                        targets.add(int(m.group(1), 16))
            for i, insn in enumerate(fn.insns[:-1]):
                # The next instruction must be reached from this one alone:
                # a branch target there (the join after the partial round)
                # would make every path through the function hit.
                if fn.insns[i + 1].addr in targets:
                    continue
                if re.fullmatch(mnemonic, insn.mnemonic):
                    if found is None or insn.addr > found[0].addr:
                        found = (insn, fn.insns[i + 1])
        if found is None:
            # Not in this build (the kernel's code is compiled everywhere, but
            # say so rather than fail the build): the test skips the case.
            rows.append('    {"%s", "", 0, 0, "", 0, ""},' % kernel)
            continue
        insn, after = found
        file, index = destination(insn, REGISTER_OPERAND.get(kernel, -1))
        rows.append('    {"%s", "%s", 0x%x, 0x%x, "%s", %d, "%s"},  // %s'
                    % (kernel, insn.mnemonic, insn.addr, after.addr, file, index,
                       insn.raw.hex(), insn.text.strip()))
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[2])), exist_ok=True)
    with open(sys.argv[2], "w") as out:
        out.write("// Written by breakpoint_sites.py from the library's disassembly.\n"
                  "#pragma once\n\n"
                  "struct BreakpointSite {\n"
                  "    const char* kernel;\n"
                  "    const char* mnemonic;     // as the disassembler names it\n"
                  "    unsigned long long at;    // the instruction, from the library's base\n"
                  "    unsigned long long next;  // the one after it\n"
                  "    const char* file;         // of the destination: general, xmm, ymm, zmm\n"
                  "    unsigned index;\n"
                  "    const char* bytes;        // the instruction's, in hex\n"
                  "};\n\n"
                  "inline constexpr BreakpointSite kBreakpointSites[] = {\n")
        out.write("\n".join(rows) + "\n};\n")


main()
