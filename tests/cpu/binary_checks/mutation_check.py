#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Proves that the CPU tests catch a processor that computes wrongly.

For every instruction that the CPU tests exercise, a copy of the library is
made in which each occurrence of that instruction in its extension's vector
functions is patched into a different instruction of the same length (a
sibling opcode, a changed immediate, or a wrong operand): the processor of
that copy computes the instruction wrongly. The extension's test must then
return the failure code and token of the sub-test that exercises it, with no
crash, and CPUCheck must end with that extension as its false last item and
the same code. The entries of every sub-test that must not run after the
failure (the later sub-tests of the extension, and every later extension's
probe and tests) are overwritten with UD2, so running one of them kills the
process and fails the check.

An instruction that the library does not contain, or whose mutant passes,
fails the check with its name.

Usage: mutation_check.py LIBRARY DRIVER
DRIVER is cpu_mutation_driver built for the library's architecture; it runs
natively, so the machine must have every extension up to SSE4.2 and POPCNT
(exit code 77, skipped, otherwise). The disassembler is $OBJDUMP, or objdump.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from disassembly import EXTENSIONS, PROBE, PUBLIC_TEST, SUBTESTS, Library

ITEMS = {"SSE": "{CHECKITEM_CPU_SSE}", "SSE2": "{CHECKITEM_CPU_SSE2}",
         "SSE3": "{CHECKITEM_CPU_SSE3}", "SSSE3": "{CHECKITEM_CPU_SSSE3}",
         "SSE4.1": "{CHECKITEM_CPU_SSE4_1}", "SSE4.2": "{CHECKITEM_CPU_SSE4_2}"}
SUCCESS = "{CPU_MSG_SUCCESS}"

# What each sub-test's failure gives.
FAILURE = {
    "TestSSE_Load": (0x3005, "{CPU_MSG_SSE_COMPARE_FAILED}"),
    "TestSSE_Set": (0x3005, "{CPU_MSG_SSE_COMPARE_FAILED}"),
    "TestSSE_Store": (0x3005, "{CPU_MSG_SSE_COMPARE_FAILED}"),
    "TestSSE2": (0x3008, "{CPU_MSG_SSE2_COMPUTE_FAILED}"),
    "TestSSE3": (0x300A, "{CPU_MSG_SSE3_COMPUTE_FAILED}"),
    "TestSSSE3_AbsoluteValue": (0x300C, "{CPU_MSG_SSSE3_NOT_SUPPORT}"),
    "TestSSSE3_Arithmetic": (0x300D, "{CPU_MSG_SSSE3_NOT_SUPPORT}"),
    "TestSSSE3_DotProductCalc": (0x300E, "{CPU_MSG_SSSE3_NOT_SUPPORT}"),
    "TestSSE41_Arithmetic": (0x3011, "{CPU_MSG_SSE41_ARITHMETRIC_FAILED}"),
    "TestSSE41_BitCompare": (0x3012, "{CPU_MSG_SSE41_BIT_COMPARE_FAILED}"),
    "TestSSE41_Bit_Conversion": (0x3013, "{CPU_MSG_SSE41_BIT_CONVERSION_FAILED}"),
    "TestSSE41_BitwiseComparison": (0x3014, "{CPU_MSG_SSE41_BIT_WISE_COMPARISON_FAILED}"),
    "TestSSE41_Blend": (0x3010, "{CPU_MSG_SSE41_BLEND_FAILED}"),
    "TestSSE41_DotProduct": (0x3015, "{CPU_MSG_SSE41_DOT_PRODUCT_FAILED}"),
    "TestSSE41_ExtractBit": (0x3016, "{CPU_MSG_SSE41_EXTRACT_BIT_FAILED}"),
    "TestSSE41_InsertBit": (0x3017, "{CPU_MSG_SSE41_INSRT_BIT_FAILED}"),
    "TestSSE41_MinMax": (0x3018, "{CPU_MSG_SSE41_MIN_MAX_FAILED}"),
    "TestSSE42_BitCompare": (0x301A, "{CPU_MSG_SSE42_BIT_COMPARE_FAILED}"),
    "TestSSE42_CalculateBit": (0x301B, "{CPU_MSG_SSE42_CALCULATE_BIT_FAILED}"),
    "TestSSE42_CRC": (0x301C, "{CPU_MSG_SSE42_CRC_COMPARE_FAILED}"),
}

_LEGACY_PREFIXES = {0x66, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0xF0}
UD2 = b"\x0f\x0b"


class PatchError(Exception):
    pass


def _opcode_index(raw):
    """Index of the opcode byte of a 0F-map instruction (after 0F, 0F 38 or 0F 3A)."""
    i = 0
    while i < len(raw) and raw[i] in _LEGACY_PREFIXES:
        i += 1
    if i < len(raw) and 0x40 <= raw[i] <= 0x4F:  # REX; only x86_64 puts it here
        i += 1
    if i + 1 >= len(raw) or raw[i] != 0x0F:
        raise PatchError("not a 0F-map instruction")
    i += 1
    if raw[i] in (0x38, 0x3A):
        i += 1
    return i


def opcode(old, new):
    def patch(raw):
        i = _opcode_index(raw)
        if raw[i] != old:
            raise PatchError("opcode %02X, expected %02X" % (raw[i], old))
        raw[i] = new
    return patch


def prefix(old, new):
    def patch(raw):
        i = _opcode_index(raw)
        for j in range(i):
            if raw[j] == old:
                raw[j] = new
                return
        raise PatchError("no %02X prefix" % old)
    return patch


def immediate_xor(mask):
    def patch(raw):
        raw[-1] ^= mask
    return patch


def same_operand(raw):
    """Register-to-register form: read the destination register as the source too."""
    i = _opcode_index(raw)
    modrm = raw[i + 1]
    if modrm >> 6 != 3:
        raise PatchError("memory operand, not a register pair")
    reg = (modrm >> 3) & 7
    raw[i + 1] = (modrm & 0xF8) | reg
    if 0x40 <= raw[i - 3] <= 0x4F:  # REX.B follows REX.R
        rex = raw[i - 3]
        raw[i - 3] = (rex & ~1) | ((rex >> 2) & 1)


class Mutation:
    def __init__(self, extension, subtest, mnemonic, patch, imm=None, form=None, note="",
                 registers_only=False):
        self.extension = extension
        self.subtest = subtest
        self.mnemonic = mnemonic
        self.patch = patch
        self.imm = imm
        self.form = form  # "load" (memory source), "store" (memory destination) or None
        self.note = note
        # The replacement would fault on an unaligned memory operand.
        self.registers_only = registers_only
        label = mnemonic.upper()
        if imm is not None:
            label += " $%#x" % imm
        if form:
            label += " (%s)" % form
        self.label = "%s %s" % (extension, label)

    def matches(self, insn):
        if insn.mnemonic != self.mnemonic:
            return False
        if self.imm is not None and insn.immediate() != self.imm:
            return False
        if self.form == "load" and not (insn.operands and "(" in insn.operands[0]):
            return False
        if self.form == "store" and not (insn.operands and "(" in insn.operands[-1]):
            return False
        return True


def _mutations():
    m = Mutation
    sse, sse2, sse3, ssse3, sse41, sse42 = EXTENSIONS
    table = [
        m(sse, "TestSSE_Load", "movups", opcode(0x10, 0x16), form="load", note="MOVHPS"),
        m(sse, "TestSSE_Set", "movss", opcode(0x10, 0x51), form="load", note="SQRTSS"),
        m(sse, "TestSSE_Store", "movss", opcode(0x11, 0x10), form="store", note="a load instead"),
    ]
    for ext in (sse2, sse3):
        table += [
            m(ext, "Test" + ext, "mulpd", opcode(0x59, 0x58), note="ADDPD"),
            m(ext, "Test" + ext, "unpckhpd", opcode(0x15, 0x14), note="UNPCKLPD"),
        ]
    table += [m(sse2, "TestSSE2", "shufpd", immediate_xor(1), imm=i) for i in (0, 1, 2)]
    table += [
        m(sse2, "TestSSE2", "subpd", opcode(0x5C, 0x58), note="ADDPD"),
        m(sse2, "TestSSE2", "addpd", opcode(0x58, 0x5C), note="SUBPD"),
        m(sse3, "TestSSE3", "shufpd", immediate_xor(1), imm=1),
        m(sse3, "TestSSE3", "movddup", prefix(0xF2, 0xF3), note="MOVSLDUP",
          registers_only=True),
        m(sse3, "TestSSE3", "addsubpd", opcode(0xD0, 0x7C), note="HADDPD"),
    ]
    abs_, hor, mad = SUBTESTS[ssse3]
    table += [
        m(ssse3, abs_, "pabsb", opcode(0x1C, 0x1D), note="PABSW"),
        m(ssse3, abs_, "pabsw", opcode(0x1D, 0x1E), note="PABSD"),
        m(ssse3, abs_, "pabsd", opcode(0x1E, 0x1C), note="PABSB"),
        m(ssse3, hor, "phaddw", opcode(0x01, 0x05), note="PHSUBW"),
        m(ssse3, hor, "phsubw", opcode(0x05, 0x01), note="PHADDW"),
        m(ssse3, hor, "phaddd", opcode(0x02, 0x06), note="PHSUBD"),
        m(ssse3, hor, "phsubd", opcode(0x06, 0x02), note="PHADDD"),
        m(ssse3, hor, "pmulhrsw", opcode(0x0B, 0x04), note="PMADDUBSW"),
        m(ssse3, mad, "pmaddubsw", opcode(0x04, 0x0B), note="PMULHRSW"),
    ]
    s = dict(zip(["arith", "cmpq", "conv", "ptest", "blend", "dot", "extract", "insert", "minmax"],
                 SUBTESTS[sse41]))
    table += [
        m(sse41, s["arith"], "mpsadbw", immediate_xor(1), imm=5),
        m(sse41, s["arith"], "pmuldq", opcode(0x28, 0x40), note="PMULLD"),
        m(sse41, s["arith"], "pmulld", opcode(0x40, 0x28), note="PMULDQ"),
        m(sse41, s["cmpq"], "pcmpeqq", opcode(0x29, 0x37), note="PCMPGTQ"),
        m(sse41, s["conv"], "pmovsxbw", opcode(0x20, 0x30), note="PMOVZXBW"),
        m(sse41, s["ptest"], "ptest", same_operand, note="one operand tested against itself"),
        m(sse41, s["blend"], "pblendw", immediate_xor(1), imm=0xF0),
        m(sse41, s["dot"], "dpps", immediate_xor(1), imm=0x55),
        m(sse41, s["extract"], "pextrb", immediate_xor(1), imm=4),
        m(sse41, s["extract"], "pextrb", immediate_xor(1), imm=13),
        m(sse41, s["extract"], "pextrd", immediate_xor(1), imm=1),
        m(sse41, s["extract"], "pextrd", immediate_xor(1), imm=2),
        # The byte shifts of the second route to a lane.
        m(sse41, s["extract"], "psrldq", immediate_xor(1), imm=4),
        m(sse41, s["extract"], "psrldq", immediate_xor(1), imm=8),
        m(sse41, s["extract"], "psrldq", immediate_xor(1), imm=13),
        m(sse41, s["insert"], "psrldq", immediate_xor(1), imm=1),
        m(sse41, s["insert"], "pinsrb", immediate_xor(1), imm=1),
        m(sse41, s["insert"], "pinsrd", immediate_xor(1), imm=1),
    ]
    # Each maximum becomes the minimum of the same lanes, and back.
    for mx, mn, op in (("pmaxsb", "pminsb", 0x3C), ("pmaxsd", "pminsd", 0x3D),
                       ("pmaxuw", "pminuw", 0x3E), ("pmaxud", "pminud", 0x3F)):
        table += [m(sse41, s["minmax"], mx, opcode(op, op - 4), note=mn.upper()),
                  m(sse41, s["minmax"], mn, opcode(op - 4, op), note=mx.upper())]
    cmp_, pop, crc = SUBTESTS[sse42]
    table += [
        m(sse42, cmp_, "pcmpestri", immediate_xor(1), imm=0x09, note="bytes, not words"),
        m(sse42, pop, "popcnt", opcode(0xB8, 0xBC), note="TZCNT"),
        m(sse42, crc, "crc32b", opcode(0xF0, 0xF1), note="CRC32L"),
        m(sse42, crc, "crc32w", prefix(0x66, 0x3E), note="CRC32L"),
        m(sse42, crc, "crc32l", opcode(0xF1, 0xF0), note="CRC32B"),
    ]
    return table


def _later(extension, subtest):
    """The sub-tests, tests and probes that must not run once subtest failed."""
    subs = SUBTESTS[extension]
    names = subs[subs.index(subtest) + 1:]
    for ext in EXTENSIONS[EXTENSIONS.index(extension) + 1:]:
        names += [PROBE[ext], PUBLIC_TEST[ext]] + SUBTESTS[ext]
    return names


def _run(driver, libdir, mode):
    env = dict(os.environ, LD_LIBRARY_PATH=libdir)
    proc = subprocess.run([driver, mode], env=env, capture_output=True, timeout=60)
    facts = {"probe": {}, "test": {}}
    for line in proc.stdout.decode("latin-1").splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "library":
            facts["library"] = rest
        elif kind == "probe":
            ext, value = rest.split()
            facts["probe"][ext] = value == "1"
        elif kind == "test":
            ext, code, token = rest.split(" ", 2)
            facts["test"][ext] = (int(code), token)
        elif kind == "report":
            facts["report"] = json.loads(rest)
    if proc.returncode < 0:
        crash = "killed by %s" % signal.Signals(-proc.returncode).name
        if proc.returncode == -signal.SIGILL:
            crash += " (UD2 planted where no step may run after the failure)"
        for ext, (code, token) in facts["test"].items():
            crash = "test gave %#x %s, then %s" % (code, token, crash)
        return facts, crash
    if proc.returncode != 0:
        return facts, "driver exit %d: %s" % (proc.returncode,
                                             proc.stderr.decode(errors="replace").strip())
    return facts, None


def _report_problems(report, items, result, code):
    expected = {"class": "CPUCheck", "checkResult": result, "errorCode": code,
                "checkItems": [{"itemName": ITEMS[e], "itemValue": v} for e, v in items]}
    problems = []
    for key, value in expected.items():
        if report.get(key) != value:
            problems.append("report %s is %s, expected %s" % (key, json.dumps(report.get(key)),
                                                             json.dumps(value)))
    return problems


def main():
    if len(sys.argv) != 3:
        print("usage: %s LIBRARY DRIVER" % sys.argv[0], file=sys.stderr)
        return 2
    path, driver = sys.argv[1], os.path.abspath(sys.argv[2])
    objdump = os.environ.get("OBJDUMP") or "objdump"
    lib = Library(path, objdump)
    soname = os.path.basename(os.path.realpath(path))
    dynamic = subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                             text=True).stdout
    for line in dynamic.splitlines():
        if line.split()[:1] == ["SONAME"]:
            soname = line.split()[1]
    original = open(path, "rb").read()

    with tempfile.TemporaryDirectory() as work:
        target = os.path.join(work, soname)

        # The untouched copy first: every test passes, or the mutants prove nothing.
        shutil.copyfile(path, target)
        facts, crash = _run(driver, work, "all")
        if crash:
            print("the untouched library: " + crash)
            return 1
        if os.path.realpath(facts.get("library", "")) != os.path.realpath(target):
            print("the driver loaded %s instead of the copy" % facts.get("library"))
            return 1
        missing = [e for e in EXTENSIONS if not facts["probe"].get(e)]
        if missing:
            print("this processor lacks %s; the mutants need every extension" % ", ".join(missing))
            return 77
        problems = ["%s gave %#x %s" % (e, *facts["test"][e]) for e in EXTENSIONS
                    if facts["test"].get(e) != (0, SUCCESS)]
        problems += _report_problems(facts["report"], [(e, True) for e in EXTENSIONS], True, 0)
        if problems:
            print("the untouched library fails: " + "; ".join(problems))
            return 1

        mutations = _mutations()
        failed = []
        for mutation in mutations:
            scope = [fn for fn in lib.simd_functions() if fn.extensions == {mutation.extension}]
            sites = [(fn, insn) for fn in scope for insn in fn.insns if mutation.matches(insn)]
            if not sites:
                failed.append(mutation.label)
                print("FAIL   %-28s not in the library's %s vector functions"
                      % (mutation.label, mutation.extension))
                continue
            order = SUBTESTS[mutation.extension]
            first = min((order.index(s) for fn, _ in sites for s in fn.subtests), default=None)
            if first is None or order[first] != mutation.subtest:
                failed.append(mutation.label)
                print("FAIL   %-28s runs in %s, expected in %s" % (
                    mutation.label, order[first] if first is not None else "no sub-test",
                    mutation.subtest))
                continue

            image = bytearray(original)
            try:
                for fn, insn in sites:
                    if mutation.registers_only and "(" in insn.operand_text:
                        raise PatchError("a memory operand, which the replacement would need aligned")
                    raw = bytearray(insn.raw)
                    mutation.patch(raw)
                    offset = lib.file_offset(insn.addr)
                    image[offset:offset + len(raw)] = raw
            except PatchError as error:
                failed.append(mutation.label)
                print("FAIL   %-28s cannot patch %s: %s" % (mutation.label, insn.text, error))
                continue
            later = _later(mutation.extension, mutation.subtest)
            traps = [lib.member(name) for name in later]
            traps += [fn for fn in lib.simd_functions() if fn.subtests and fn.subtests <= set(later)]
            traps += [fn for fn in lib.simd_functions()
                      if fn.extensions and all(EXTENSIONS.index(e) >
                                               EXTENSIONS.index(mutation.extension)
                                               for e in fn.extensions)]
            for fn in traps:
                if fn is not None:
                    offset = lib.file_offset(fn.addr)
                    image[offset:offset + len(UD2)] = UD2
            with open(target, "wb") as out:
                out.write(image)

            code, token = FAILURE[mutation.subtest]
            facts, crash = _run(driver, work, mutation.extension)
            if crash:
                problems = [crash]
            else:
                problems = []
                got = facts["test"].get(mutation.extension)
                if got != (code, token):
                    problems.append("test gave %#x %s, expected %#x %s" % (*got, code, token))
                index = EXTENSIONS.index(mutation.extension)
                items = [(e, True) for e in EXTENSIONS[:index]] + [(mutation.extension, False)]
                problems += _report_problems(facts["report"], items, False, code)
            where = "%d site%s" % (len(sites), "" if len(sites) == 1 else "s")
            into = " as " + mutation.note if mutation.note else ""
            if problems:
                failed.append(mutation.label)
                print("FAIL   %-28s (%s%s): %s" % (mutation.label, where, into, "; ".join(problems)))
            else:
                print("caught %-28s (%s%s): %#x %s" % (mutation.label, where, into, code, token))

    caught = len(mutations) - len(failed)
    print("%s: %d instructions mutated, %d caught" % (path, len(mutations), caught))
    if failed:
        print("not caught: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
