#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Proves that each stress kernel catches a processor that computes one of
its instructions wrongly.

For every instruction a kernel names (and its embedded rounding modes and
opmasks), a copy of the library is made in which every occurrence of that
instruction in the kernel's function is patched into a different instruction
of the same length: a sibling opcode (MULPD into ADDPD), another rounding
mode, another opmask, another source register or operand, a changed
immediate. The copy's kernel must then report failures. A mutation whose
instruction is not in the function, whose copy crashes or whose kernel stays
clean fails the check; a kernel the processor lacks is skipped and said.

Usage: stress_mutation.py [--x86-64] [--groups|--no-groups] [--only KERNEL,...]
                          LIBRARY DRIVER
DRIVER is stress_mutation_driver, run natively; --only limits the check to
the named kernels (a developer's quick run). --groups checks the group
kernels alone, --no-groups all the others: a group kernel's mutation without
its LOCK shows only when the members run on two cores at once, so the test
suite runs the group kernels' part with nothing beside it. The disassembler
is $OBJDUMP, or objdump.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cpu",
                                "binary_checks"))
from disassembly import Library  # noqa: E402

PREFIX = "hwselftest::stress::(anonymous namespace)::"
_LEGACY = {0x66, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0xF0}


class PatchError(Exception):
    pass


class Layout:
    """Where an instruction's parts are: its encoding, opcode, ModRM, the
    byte holding VEX/EVEX's pp bits, EVEX's P0 and P2."""

    def __init__(self, raw, x86_64):
        i = 0
        while i < len(raw) and raw[i] in _LEGACY:
            i += 1
        self.prefixes = i
        if x86_64 and 0x40 <= raw[i] <= 0x4F:
            i += 1
        b = raw[i]
        vex_ok = x86_64 or (i + 1 < len(raw) and raw[i + 1] >= 0xC0)
        self.pp = None
        self.p0 = self.p2 = None
        if b == 0xC5 and vex_ok:
            self.kind, self.pp, self.opcode = "vex", i + 1, i + 2
        elif b == 0xC4 and vex_ok:
            self.kind, self.pp, self.opcode = "vex", i + 2, i + 3
        elif b == 0x62 and vex_ok:
            self.kind, self.p0, self.pp, self.p2, self.opcode = "evex", i + 1, i + 2, i + 3, i + 4
        elif b == 0x0F:
            self.kind = "legacy"
            self.opcode = i + 2 if raw[i + 1] in (0x38, 0x3A) else i + 1
        else:
            self.kind, self.opcode = "legacy", i
        self.modrm = self.opcode + 1


def opcode(old, new):
    def patch(raw, lay):
        if raw[lay.opcode] != old:
            raise PatchError("opcode %02X, expected %02X" % (raw[lay.opcode], old))
        raw[lay.opcode] = new
    return patch


def opcode_xor(mask):
    def patch(raw, lay):
        raw[lay.opcode] ^= mask
    return patch


def reg_field(old, new):
    def patch(raw, lay):
        m = raw[lay.modrm]
        if (m >> 3) & 7 != old:
            raise PatchError("ModRM reg /%d, expected /%d" % ((m >> 3) & 7, old))
        raw[lay.modrm] = (m & 0xC7) | (new << 3)
    return patch


def prefix(old, new):
    def patch(raw, lay):
        for j in range(lay.prefixes):
            if raw[j] == old:
                raw[j] = new
                return
        raise PatchError("no %02X prefix" % old)
    return patch


def pp_xor(mask):
    def patch(raw, lay):
        if lay.pp is None:
            raise PatchError("not VEX or EVEX")
        raw[lay.pp] ^= mask
    return patch


def rounding(raw, lay):
    """EVEX embedded rounding: RD and RU swap, RN and RZ swap."""
    if lay.p2 is None or not raw[lay.p2] & 0x10:
        raise PatchError("no embedded rounding")
    raw[lay.p2] ^= 0x60


def opmask(raw, lay):
    """EVEX: the next opmask register (k1 becomes k0: no mask at all)."""
    if lay.p2 is None or not raw[lay.p2] & 7:
        raise PatchError("no opmask")
    raw[lay.p2] ^= 1


def source(raw, lay):
    """Another source: the neighbouring register, or an operand 8 bytes on."""
    m = raw[lay.modrm]
    mod, rm = m >> 6, m & 7
    if mod == 3:
        raw[lay.modrm] = m ^ 1
        return
    disp = lay.modrm + 1 + (1 if rm == 4 else 0)
    if mod in (1, 2) or (mod == 0 and rm == 5):
        raw[disp] ^= 0x08
        return
    raise PatchError("memory operand without a displacement")


def vvvv(raw, lay):
    """VEX: another register in vvvv."""
    if lay.pp is None:
        raise PatchError("not VEX or EVEX")
    raw[lay.pp] ^= 0x08


def rex_w(raw, lay):
    """x86_64: the REX prefix's W bit cleared (a 64-bit operand becomes 32)."""
    i = lay.prefixes
    if not 0x48 <= raw[i] <= 0x4F:
        raise PatchError("no REX.W")
    raw[i] &= 0xF7


def modrm(old, new):
    """A whole ModRM byte: the x87 instructions without operands (D9 F8 is
    FPREM, D9 FA FSQRT) name the operation in it."""
    def patch(raw, lay):
        if raw[lay.modrm] != old:
            raise PatchError("ModRM %02X, expected %02X" % (raw[lay.modrm], old))
        raw[lay.modrm] = new
    return patch


def opcode_reg(old_op, new_op, old_reg, new_reg):
    """Opcode and ModRM reg together: an x87 memory form of another group
    (DF /7, FISTP m64, into DD /1, FISTTP m64)."""
    first, second = opcode(old_op, new_op), reg_field(old_reg, new_reg)

    def patch(raw, lay):
        first(raw, lay)
        second(raw, lay)
    return patch
def register_xor(raw, lay):
    """Another register in ModRM's reg field."""
    raw[lay.modrm] ^= 0x08


def opmask_other(raw, lay):
    """EVEX: another opmask register, never k0 (which would be no mask, or
    invalid for a gather, a scatter or zeroing)."""
    if lay.p2 is None or not raw[lay.p2] & 7:
        raise PatchError("no opmask")
    k = raw[lay.p2] & 7
    raw[lay.p2] ^= 3 if k ^ 3 else 1


def zeroing(raw, lay):
    """EVEX: merging for zeroing-masking."""
    if lay.p2 is None or not raw[lay.p2] & 0x80:
        raise PatchError("no zeroing")
    raw[lay.p2] ^= 0x80


def index_scale(raw, lay):
    """VSIB: indices scaled by 8 for 4."""
    sib = lay.modrm + 1
    if raw[lay.modrm] & 7 != 4 or raw[sib] >> 6 != 2:
        raise PatchError("no index scaled by 4")
    raw[sib] ^= 0x40


def immediate_xor(mask):
    def patch(raw, lay):
        raw[-1] ^= mask
    return patch


def scale(raw, lay):
    """A VSIB or SIB memory operand: the index scaled by 2 instead of 4."""
    sib = lay.modrm + 1
    if raw[lay.modrm] & 7 != 4 or raw[sib] >> 6 != 2:
        raise PatchError("no index scaled by 4")
    raw[sib] ^= 0xC0


def fp(kernel, function, mnemonics, patch, note, require=None):
    return (kernel, function, re.compile("^(%s)$" % mnemonics), patch, note, require)


def mutations(x86_64):
    t = []
    for kernel, function, v in (("sse2-pd", "sse2::PackedDouble(", ""), ("avx-pd", "avx::PackedDouble(", "v")):
        t += [fp(kernel, function, v + "mulpd", opcode(0x59, 0x58), "ADDPD"),
              fp(kernel, function, v + "addpd", opcode(0x58, 0x5C), "SUBPD"),
              fp(kernel, function, v + "divpd", opcode(0x5E, 0x59), "MULPD"),
              fp(kernel, function, v + "subpd", opcode(0x5C, 0x58), "ADDPD"),
              fp(kernel, function, v + "sqrtpd", opcode(0x51, 0x5D), "MINPD"),
              fp(kernel, function, v + "cvtpd2ps[xy]?", opcode(0x5A, 0x5B), "CVTPS2DQ"),
              fp(kernel, function, v + "cvtps2pd", opcode(0x5A, 0x5B), "CVTDQ2PS")]
    t += [fp("sse2-pd", "sse2::PackedDouble(", "cvtpd2dq", prefix(0xF2, 0xF3), "CVTDQ2PD"),
          fp("sse2-pd", "sse2::PackedDouble(", "cvtdq2pd", prefix(0xF3, 0xF2), "CVTPD2DQ"),
          fp("avx-pd", "avx::PackedDouble(", "vcvtpd2dq[xy]?", pp_xor(1), "VCVTDQ2PD"),
          fp("avx-pd", "avx::PackedDouble(", "vcvtdq2pd", source, "another source")]
    for kernel, function, v in (("sse2-ps", "sse2::PackedSingle(", ""), ("avx-ps", "avx::PackedSingle(", "v")):
        t += [fp(kernel, function, v + "mulps", opcode(0x59, 0x58), "ADDPS"),
              fp(kernel, function, v + "addps", opcode(0x58, 0x5C), "SUBPS"),
              fp(kernel, function, v + "divps", opcode(0x5E, 0x59), "MULPS"),
              fp(kernel, function, v + "subps", opcode(0x5C, 0x58), "ADDPS"),
              fp(kernel, function, v + "sqrtps", opcode(0x51, 0x5D), "MINPS"),
              fp(kernel, function, v + "cvtdq2ps", opcode(0x5B, 0x5A), "CVTPS2PD")]
    t += [fp("sse2-ps", "sse2::PackedSingle(", "cvtps2dq", prefix(0x66, 0xF3), "CVTTPS2DQ"),
          fp("avx-ps", "avx::PackedSingle(", "vcvtps2dq", pp_xor(3), "VCVTTPS2DQ")]
    for kernel, function, s in (("sse2-sd", "sse2::ScalarDouble(", "sd"), ("sse2-ss", "sse2::ScalarSingle(", "ss")):
        t += [fp(kernel, function, "mul" + s, opcode(0x59, 0x58), "ADD"),
              fp(kernel, function, "add" + s, opcode(0x58, 0x5C), "SUB"),
              fp(kernel, function, "div" + s, opcode(0x5E, 0x59), "MUL"),
              fp(kernel, function, "sub" + s, opcode(0x5C, 0x58), "ADD"),
              fp(kernel, function, "sqrt" + s, opcode(0x51, 0x5D), "MIN"),
              fp(kernel, function, "cvt%s2si" % s, opcode(0x2D, 0x2C), "truncating conversion")]
    t += [fp("sse2-sd", "sse2::ScalarDouble(", "cvtsi2sd[lq]?", prefix(0xF2, 0xF3), "CVTSI2SS"),
          fp("sse2-sd", "sse2::ScalarDouble(", "cvtsd2ss", prefix(0xF2, 0xF3), "CVTSS2SD"),
          fp("sse2-sd", "sse2::ScalarDouble(", "cvtss2sd", prefix(0xF3, 0xF2), "CVTSD2SS"),
          fp("sse2-ss", "sse2::ScalarSingle(", "cvtsi2ss[lq]?", prefix(0xF3, 0xF2), "CVTSI2SD")]
    for kernel, function, w in (("fma-pd", "fma::PackedDouble(", "pd"), ("fma-ps", "fma::PackedSingle(", "ps")):
        t += [fp(kernel, function, "vfmadd(132|213|231)" + w, opcode_xor(2), "VFMSUB"),
              fp(kernel, function, "vfmsub(132|213|231)" + w, opcode_xor(2), "VFMADD"),
              fp(kernel, function, "vfnmadd(132|213|231)" + w, opcode_xor(2), "VFNMSUB"),
              fp(kernel, function, "vfnmsub(132|213|231)" + w, opcode_xor(2), "VFNMADD")]
    for kernel, function, w, i in (("avx512f-pd", "avx512f::PackedDouble(", "pd", "q"),
                                   ("avx512f-ps", "avx512f::PackedSingle(", "ps", "d")):
        t += [fp(kernel, function, "vmul" + w, opcode(0x59, 0x58), "VADD"),
              fp(kernel, function, "vadd" + w, opcode(0x58, 0x5C), "VSUB"),
              fp(kernel, function, "vadd" + w, rounding, "{ru-sae} for {rd-sae}", require="sae"),
              fp(kernel, function, "vdiv" + w, opcode(0x5E, 0x59), "VMUL"),
              fp(kernel, function, "vdiv" + w, rounding, "{rd-sae} for {ru-sae}", require="sae"),
              fp(kernel, function, "vdiv" + w, opmask, "another opmask", require="{%k"),
              fp(kernel, function, "vsub" + w, opcode(0x5C, 0x58), "VADD"),
              fp(kernel, function, "vsub" + w, rounding, "{rn-sae} for {rz-sae}", require="sae"),
              fp(kernel, function, "vsqrt" + w, opcode(0x51, 0x5D), "VMIN"),
              fp(kernel, function, "vmul" + w, source, "another source (square)", require="square"),
              fp(kernel, function, "vfmadd(132|213|231)" + w, opcode_xor(2), "VFMSUB"),
              fp(kernel, function, "vfmadd(132|213|231)" + w, opmask, "another opmask", require="{%k"),
              fp(kernel, function, "vfnmsub(132|213|231)" + w, opcode_xor(2), "VFNMADD"),
              fp(kernel, function, "vfnmsub(132|213|231)" + w, rounding, "{rd-sae} for {ru-sae}",
                 require="sae"),
              fp(kernel, function, "vcvt%s2dq" % w, rounding, "{ru-sae} for {rd-sae}", require="sae"),
              fp(kernel, function, "vcvtdq2" + w, source, "another source")]
    t += [fp("int-carry", "Carry(", "adc", opcode_xor(0x08), "SBB"),
          fp("int-carry", "Carry(", "sbb", opcode_xor(0x08), "ADC"),
          fp("int-carry", "Carry(", "add", opcode_xor(0x28), "SUB", require="("),
          fp("int-carry", "Carry(", "sub", opcode_xor(0x28), "ADD", require="("),
          fp("int-multiply", "Multiply(", "mul[lq]?", reg_field(4, 5), "IMUL"),
          fp("int-multiply", "Multiply(", "imul[lq]?", reg_field(5, 4), "MUL", require="one"),
          fp("int-multiply", "Multiply(", "imul[lq]?", source, "another source", require="two"),
          fp("int-shift", "Shift(", "rol", reg_field(0, 1), "ROR", require="%cl"),
          fp("int-shift", "Shift(", "shr", reg_field(5, 4), "SHL", require="%cl"),
          fp("int-shift", "Shift(", "sar", reg_field(7, 5), "SHR", require="%cl"),
          fp("int-shift", "Shift(", "shld", opcode(0xA5, 0xAD), "SHRD"),
          fp("popcnt", "popcnt::Count(", "popcnt", opcode(0xB8, 0xBC), "TZCNT"),
          fp("lzcnt", "lzcnt::Count(", "lzcnt", opcode(0xBD, 0xBC), "TZCNT"),
          fp("bmi1", "bmi1::Manipulate(", "andn", opcode(0xF2, 0xF7), "BEXTR"),
          fp("bmi1", "bmi1::Manipulate(", "bextr", vvvv, "another control register"),
          fp("bmi1", "bmi1::Manipulate(", "blsi", reg_field(3, 2), "BLSMSK"),
          fp("bmi1", "bmi1::Manipulate(", "blsmsk", reg_field(2, 1), "BLSR"),
          fp("bmi1", "bmi1::Manipulate(", "blsr", reg_field(1, 3), "BLSI"),
          fp("bmi1", "bmi1::Manipulate(", "tzcnt", opcode(0xBC, 0xBD), "LZCNT"),
          fp("bmi2", "bmi2::Manipulate(", "bzhi", pp_xor(2), "PEXT"),
          fp("bmi2", "bmi2::Manipulate(", "pdep", pp_xor(1), "PEXT"),
          fp("bmi2", "bmi2::Manipulate(", "pext", pp_xor(1), "PDEP"),
          fp("bmi2", "bmi2::Manipulate(", "mulx", source, "another source"),
          fp("bmi2", "bmi2::Manipulate(", "rorx", immediate_xor(1), "another count"),
          fp("bmi2", "bmi2::Manipulate(", "shlx", pp_xor(2), "SHRX"),
          fp("bmi2", "bmi2::Manipulate(", "shrx", pp_xor(1), "SARX"),
          fp("bmi2", "bmi2::Manipulate(", "sarx", pp_xor(1), "SHRX"),
          fp("adx", "adx::TwoChains(", "adcx", prefix(0x66, 0xF3), "ADOX"),
          fp("adx", "adx::TwoChains(", "adox", prefix(0xF3, 0x66), "ADCX")]
    # The x87 kernels share one function; each runs at its own precision
    # control. The opcodes are D8-DF, the operation in ModRM's reg field
    # (GNU's "fsubrp %st,%st(i)" is the manuals' FSUBP ST(i),ST(0)).
    for kernel in ("x87-pc64", "x87-pc53"):
        t += [fp(kernel, "x87::Run(", "fmulp", reg_field(1, 0), "FADDP"),
              fp(kernel, "x87::Run(", "faddp", reg_field(0, 1), "FMULP"),
              fp(kernel, "x87::Run(", "fdivrp", reg_field(7, 6), "the reverse division"),
              fp(kernel, "x87::Run(", "fsubrp", reg_field(5, 4), "the reverse subtraction"),
              fp(kernel, "x87::Run(", "fld", source, "another register squared", require="%st("),
              fp(kernel, "x87::Run(", "fsqrt", modrm(0xFA, 0xFC), "FRNDINT"),
              fp(kernel, "x87::Run(", "fmull", reg_field(1, 0), "FADD of the scale"),
              fp(kernel, "x87::Run(", "fistpl", reg_field(3, 1), "FISTTP (truncating)"),
              fp(kernel, "x87::Run(", "fildl", opcode(0xDB, 0xDF), "FILD of 16 bits"),
              fp(kernel, "x87::Run(", "fistpll", opcode_reg(0xDF, 0xDD, 7, 1), "FISTTP (truncating)"),
              fp(kernel, "x87::Run(", "fildll", reg_field(5, 0), "FILD of 16 bits"),
              fp(kernel, "x87::Run(", "fprem", modrm(0xF8, 0xF5), "FPREM1"),
              fp(kernel, "x87::Run(", "test", immediate_xor(4), "a partial remainder taken as final",
                 require="$0x4")]
    # Precision control: without FLDCW the caller's control word (64 bits
    # on Linux) holds, which only the 53-bit kernel can tell.
    t += [fp("x87-pc53", "x87::Run(", "fldcw", reg_field(5, 7), "FNSTCW: the caller's precision")]
    # REP to a DS prefix: one byte moved. REPNE for REP would not be a fault:
    # MOVS and STOS repeat the same under either prefix.
    t += [fp("rep-strings", "RepStrings(", "movsb", prefix(0xF3, 0x3E), "no REP"),
          fp("rep-strings", "RepStrings(", "movsb", opcode(0xA4, 0xA5), "MOVSD"),
          fp("rep-strings", "RepStrings(", "movsb", opcode(0xA4, 0xA6), "CMPSB"),
          fp("rep-strings", "RepStrings(", "stos[b]?", prefix(0xF3, 0x3E), "no REP"),
          fp("rep-strings", "RepStrings(", "stos[b]?", opcode(0xAA, 0xAB), "STOSD"),
          fp("rep-strings", "RepStrings(", "stos[b]?", opcode(0xAA, 0xAE), "SCASB")]
    for kernel, function, mnemonic in (("sse2-moves", "sse2::Moves(", "movdqu"),
                                       ("avx-moves", "avx::Moves(", "vmovdqu"),
                                       ("avx512f-moves", "avx512f::Moves(", "vmovdqu64")):
        t += [fp(kernel, function, mnemonic, opcode(0x6F, 0x7F), "a store for the load", require="load"),
              fp(kernel, function, mnemonic, register_xor, "another register", require="load"),
              fp(kernel, function, mnemonic, opcode(0x7F, 0x6F), "a load for the store", require="store"),
              fp(kernel, function, mnemonic, register_xor, "another register", require="store")]
    # The masked kernel: no store for the load (a zeroing store is invalid).
    t += [fp("avx512f-masked", "avx512f::Masks(", "vmovdqu32", opmask_other, "another opmask", require="{z}"),
          fp("avx512f-masked", "avx512f::Masks(", "vmovdqu32", zeroing, "merging", require="{z}"),
          fp("avx512f-masked", "avx512f::Masks(", "vmovdqu32", pp_xor(0x80), "VMOVDQU64", require="{z}"),
          fp("avx512f-masked", "avx512f::Masks(", "vmovdqu32", opmask_other, "another opmask", require="store"),
          fp("avx512f-masked", "avx512f::Masks(", "vmovdqu32", pp_xor(0x80), "VMOVDQU64", require="store"),
          fp("avx512f-masked", "avx512f::Masks(", "vmovdqu32", opcode(0x7F, 0x6F), "a load for the store",
             require="store"),
          fp("avx512f-masked", "avx512f::Masks(", "vpgatherdd", opmask_other, "another opmask"),
          fp("avx512f-masked", "avx512f::Masks(", "vpgatherdd", pp_xor(0x80), "VPGATHERDQ"),
          fp("avx512f-masked", "avx512f::Masks(", "vpscatterdd", opmask_other, "another opmask"),
          fp("avx512f-masked", "avx512f::Masks(", "vpscatterdd", pp_xor(0x80), "VPSCATTERDQ")]
    t += [fp("avx-masked", "avx::Masks(", "vmaskmovps", opcode(0x2C, 0x2D), "VMASKMOVPD", require="load"),
          fp("avx-masked", "avx::Masks(", "vmaskmovps", vvvv, "another mask", require="load"),
          fp("avx-masked", "avx::Masks(", "vmaskmovps", opcode(0x2E, 0x2F), "VMASKMOVPD", require="store"),
          fp("avx-masked", "avx::Masks(", "vmaskmovps", vvvv, "another mask", require="store"),
          fp("avx-masked", "avx::Masks(", "vmaskmovps", opcode(0x2E, 0x2C), "a load for the store",
             require="store")]
    t += [fp("avx2-masked", "avx2::Masks(", "vpmaskmovd", pp_xor(0x80), "VPMASKMOVQ", require="load"),
          fp("avx2-masked", "avx2::Masks(", "vpmaskmovd", vvvv, "another mask", require="load"),
          fp("avx2-masked", "avx2::Masks(", "vpmaskmovd", pp_xor(0x80), "VPMASKMOVQ", require="store"),
          fp("avx2-masked", "avx2::Masks(", "vpmaskmovd", vvvv, "another mask", require="store"),
          fp("avx2-masked", "avx2::Masks(", "vpmaskmovd", opcode(0x8E, 0x8C), "a load for the store",
             require="store"),
          fp("avx2-masked", "avx2::Masks(", "vpgatherdd", pp_xor(0x80), "VPGATHERDQ"),
          fp("avx2-masked", "avx2::Masks(", "vpgatherdd", index_scale, "indices scaled by 8")]
    t += vector_integer_mutations()
    t += crypto_mutations(x86_64)
    t += group_mutations(x86_64)
    return t


def vector_integer_mutations():
    """The vector integer kernels': each instruction into a sibling of the
    same length (a saturating form into the other signedness, a minimum
    into a maximum, a horizontal add into a subtract), or another
    immediate, index register or scale."""
    t = []
    k, f = "sse2-int", "sse2::Integer("
    for mnemonic, patch, note in (
            ("paddsb", opcode_xor(0x30), "PADDUSB"), ("paddsw", opcode_xor(0x30), "PADDUSW"),
            ("paddusb", opcode_xor(0x30), "PADDSB"), ("paddusw", opcode_xor(0x30), "PADDSW"),
            ("psubsb", opcode_xor(0x30), "PSUBUSB"), ("psubsw", opcode_xor(0x30), "PSUBUSW"),
            ("psubusb", opcode_xor(0x30), "PSUBSB"), ("psubusw", opcode_xor(0x30), "PSUBSW"),
            ("pmuludq", opcode(0xF4, 0xF5), "PMADDWD"), ("pmaddwd", opcode(0xF5, 0xF4), "PMULUDQ"),
            ("psadbw", opcode(0xF6, 0xF4), "PMULUDQ"), ("pmulhuw", opcode(0xE4, 0xE5), "PMULHW"),
            ("pmulhw", opcode(0xE5, 0xE4), "PMULHUW"), ("pmullw", opcode(0xD5, 0xD4), "PADDQ"),
            ("pminsw", opcode(0xEA, 0xEE), "PMAXSW"), ("pmaxsw", opcode(0xEE, 0xEA), "PMINSW"),
            ("pminub", opcode(0xDA, 0xDE), "PMAXUB"), ("pmaxub", opcode(0xDE, 0xDA), "PMINUB"),
            ("packsswb", opcode(0x63, 0x67), "PACKUSWB"), ("packuswb", opcode(0x67, 0x63), "PACKSSWB"),
            ("packssdw", opcode(0x6B, 0x63), "PACKSSWB"), ("pshufd", immediate_xor(1), "another order"),
            ("paddd", opcode(0xFE, 0xFA), "PSUBD")):
        t.append(fp(k, f, mnemonic, patch, note))
    k, f = "ssse3-int", "ssse3::Integer("
    for mnemonic, patch, note in (
            ("pshufb", opcode(0x00, 0x01), "PHADDW"), ("pmaddubsw", opcode(0x04, 0x05), "PHSUBW"),
            ("pmulhrsw", opcode(0x0B, 0x0A), "PSIGND"), ("pabsb", opcode(0x1C, 0x1D), "PABSW"),
            ("pabsw", opcode(0x1D, 0x1C), "PABSB"), ("pabsd", opcode(0x1E, 0x1C), "PABSB"),
            ("psignb", opcode(0x08, 0x09), "PSIGNW"), ("psignw", opcode(0x09, 0x08), "PSIGNB"),
            ("psignd", opcode(0x0A, 0x08), "PSIGNB"), ("phaddw", opcode(0x01, 0x05), "PHSUBW"),
            ("phaddd", opcode(0x02, 0x06), "PHSUBD"), ("phaddsw", opcode(0x03, 0x07), "PHSUBSW"),
            ("phsubw", opcode(0x05, 0x01), "PHADDW"), ("phsubd", opcode(0x06, 0x02), "PHADDD"),
            ("phsubsw", opcode(0x07, 0x03), "PHADDSW"), ("palignr", immediate_xor(1), "another shift")):
        t.append(fp(k, f, mnemonic, patch, note))
    k, f = "sse4.1-int", "sse41::Integer("
    for mnemonic, patch, note in (
            ("pmulld", opcode(0x40, 0x28), "PMULDQ"), ("pmuldq", opcode(0x28, 0x40), "PMULLD"),
            ("pminsb", opcode(0x38, 0x3C), "PMAXSB"), ("pmaxsb", opcode(0x3C, 0x38), "PMINSB"),
            ("pminuw", opcode(0x3A, 0x3E), "PMAXUW"), ("pmaxuw", opcode(0x3E, 0x3A), "PMINUW"),
            ("pminsd", opcode(0x39, 0x3D), "PMAXSD"), ("pmaxsd", opcode(0x3D, 0x39), "PMINSD"),
            ("pminud", opcode(0x3B, 0x3F), "PMAXUD"), ("pmaxud", opcode(0x3F, 0x3B), "PMINUD"),
            ("pblendw", immediate_xor(1), "another selection"),
            ("pblendvb", opcode(0x10, 0x14), "BLENDVPS"), ("packusdw", opcode(0x2B, 0x29), "PCMPEQQ")):
        t.append(fp(k, f, mnemonic, patch, note))
    k, f = "avx2-int", "avx2::Integer("
    for mnemonic, patch, note in (
            ("vpsllvd", opcode(0x47, 0x45), "VPSRLVD"), ("vpsrlvd", opcode(0x45, 0x47), "VPSLLVD"),
            ("vpsravd", opcode(0x46, 0x45), "VPSRLVD"), ("vpsllvq", opcode(0x47, 0x45), "VPSRLVQ"),
            ("vpsrlvq", opcode(0x45, 0x47), "VPSLLVQ"), ("vpermd", vvvv, "another index register"),
            ("vpermq", immediate_xor(1), "another order"), ("vpgatherdd", scale, "another scale"),
            ("vpshufb", opcode(0x00, 0x01), "VPHADDW"), ("vpmulld", opcode(0x40, 0x28), "VPMULDQ"),
            ("vpsubusw", opcode(0xD9, 0xE9), "VPSUBSW"), ("vpmaxsd", opcode(0x3D, 0x39), "VPMINSD"),
            ("vpblendd", immediate_xor(1), "another selection"),
            ("vpackusdw", opcode(0x2B, 0x29), "VPCMPEQQ")):
        t.append(fp(k, f, mnemonic, patch, note))
    return t + avx512_integer_mutations()


def avx512_integer_mutations():
    """The AVX-512 integer kernels' EVEX (and the opmask instructions' VEX)
    encodings: siblings valid in EVEX, W flipped between a byte and a word
    or a dword and a qword form, another immediate, opmask or register."""
    t = []
    table = {
        ("avx512bw-int", "avx512bw::Integer("): (
            ("vpaddsw", opcode(0xED, 0xDD), "VPADDUSW"), ("vpsubusb", opcode(0xD8, 0xE8), "VPSUBSB"),
            ("vpshufb", opcode(0x00, 0x04), "VPMADDUBSW"), ("vpminsb", opcode(0x38, 0x3C), "VPMAXSB"),
            ("vpmaddwd", opcode(0xF5, 0xE5), "VPMULHW"), ("vpmaxuw", opcode(0x3E, 0x3A), "VPMINUW"),
            ("vpcmpnleb", immediate_xor(2), "not equal"), ("vpcmpltub", immediate_xor(2), "below or equal"),
            ("kxorq", opcode(0x47, 0x45), "KORQ"), ("kshiftlq", immediate_xor(1), "another count"),
            ("kaddq", opcode(0x4A, 0x47), "KXORQ"), ("vpaddb", opmask, "another opmask"),
            ("vpternlogd", immediate_xor(1), "another function"),
            ("vpcmpnled", immediate_xor(2), "not equal"), ("vpcmpltd", immediate_xor(2), "less or equal"),
            ("vpcompressd", opcode(0x8B, 0x89), "VPEXPANDD"), ("vpexpandd", opmask, "another opmask")),
        ("avx512vbmi-int", "avx512vbmi::Integer("): (
            ("vpermi2b", opcode(0x75, 0x7D), "VPERMT2B"), ("vpermt2b", opcode(0x7D, 0x75), "VPERMI2B"),
            ("vpmultishiftqb", vvvv, "another control register")),
        ("avx512vbmi2-int", "avx512vbmi2::Integer("): (
            ("vpshldvd", opcode(0x71, 0x73), "VPSHRDVD"), ("vpshrdvq", opcode(0x73, 0x71), "VPSHLDVQ"),
            ("vpcompressb", opcode(0x63, 0x62), "VPEXPANDB"), ("vpexpandb", opmask, "another opmask")),
        ("avx512vnni-int", "avx512vnni::Integer("): (
            ("vpdpbusd", opcode(0x50, 0x52), "VPDPWSSD"), ("vpdpwssd", opcode(0x52, 0x50), "VPDPBUSD")),
        ("avx512bitalg-int", "avx512bitalg::Integer("): (
            ("vpopcntb", pp_xor(0x80), "VPOPCNTW"), ("vpopcntw", pp_xor(0x80), "VPOPCNTB"),
            ("vpshufbitqmb", vvvv, "another data register")),
        ("avx512vpopcntdq-int", "avx512vpopcntdq::Integer("): (
            ("vpopcntd", pp_xor(0x80), "VPOPCNTQ"), ("vpopcntq", pp_xor(0x80), "VPOPCNTD")),
    }
    for (k, f), rows in table.items():
        for mnemonic, patch, note in rows:
            t.append(fp(k, f, mnemonic, patch, note, require="{%k" if patch is opmask else None))
    return t


def crypto_mutations(x86_64):
    """The crypto kernels': AES rounds into their siblings (0F 38 DB-DF),
    immediates (key-assist constants, carry-less multiply selections),
    CRC32 widths."""
    t = [fp("aes-ni", "aes::Rounds(", "aesenc", opcode(0xDC, 0xDD), "AESENCLAST"),
         fp("aes-ni", "aes::Rounds(", "aesenclast", opcode(0xDD, 0xDC), "AESENC"),
         fp("aes-ni", "aes::Rounds(", "aesdec", opcode(0xDE, 0xDF), "AESDECLAST"),
         fp("aes-ni", "aes::Rounds(", "aesdeclast", opcode(0xDF, 0xDE), "AESDEC"),
         fp("aes-ni", "aes::Rounds(", "aesimc", opcode(0xDB, 0xDC), "AESENC"),
         fp("aes-ni", "aes::Rounds(", "aeskeygenassist", immediate_xor(0x01),
            "another round constant")]
    for kernel, function in (("vaes-256", "vaes256::Rounds("), ("vaes-512", "vaes512::Rounds(")):
        t += [fp(kernel, function, "vaesenc", opcode(0xDC, 0xDD), "VAESENCLAST"),
              fp(kernel, function, "vaesenclast", opcode(0xDD, 0xDC), "VAESENC"),
              fp(kernel, function, "vaesdec", opcode(0xDE, 0xDF), "VAESDECLAST"),
              fp(kernel, function, "vaesdeclast", opcode(0xDF, 0xDE), "VAESDEC")]
    # The disassembler names PCLMULQDQ by its selection: lq/hq for the
    # quadword of the first operand and of the second.
    for kernel, function, v in (("pclmulqdq", "pclmul::Multiply(", ""),
                                ("vpclmulqdq-256", "vpclmul256::Multiply(", "v"),
                                ("vpclmulqdq-512", "vpclmul512::Multiply(", "v")):
        t += [fp(kernel, function, v + "pclmullqlqdq", immediate_xor(0x01), "imm8 0x01 for 0x00"),
              fp(kernel, function, v + "pclmulhqlqdq", immediate_xor(0x11), "imm8 0x10 for 0x01"),
              fp(kernel, function, v + "pclmullqhqdq", immediate_xor(0x01), "imm8 0x11 for 0x10"),
              fp(kernel, function, v + "pclmulhqhqdq", immediate_xor(0x10), "imm8 0x01 for 0x11")]
    # CRC32 (F2 0F 38 F0/F1): another width of the data.
    t += [fp("crc32", "crc32::Advance(", "crc32b", opcode(0xF0, 0xF1), "CRC32 of a dword"),
          fp("crc32", "crc32::Advance(", "crc32w", prefix(0x66, 0x3E), "CRC32 of a dword"),
          fp("crc32", "crc32::Advance(", "crc32l", opcode(0xF1, 0xF0), "CRC32 of a byte")]
    if x86_64:
        t += [fp("crc32", "crc32::Advance(", "crc32q", rex_w, "CRC32 of a dword")]
    # GFNI (0F 38 CF, 0F 3A CE/CF): the multiply into a byte shuffle (0F 38
    # 00, as long), each affine transform into the other and its constant.
    for kernel, function, v in (("gfni", "gfni::Field(", ""), ("gfni-256", "gfni256::Field(", "v"),
                                ("gfni-512", "gfni512::Field(", "v")):
        t += [fp(kernel, function, v + "gf2p8mulb", opcode(0xCF, 0x00), "PSHUFB"),
              fp(kernel, function, v + "gf2p8affineqb", opcode(0xCE, 0xCF), "the inverse's transform"),
              fp(kernel, function, v + "gf2p8affineqb", immediate_xor(0x01), "another constant"),
              fp(kernel, function, v + "gf2p8affineinvqb", opcode(0xCF, 0xCE), "no inverse"),
              fp(kernel, function, v + "gf2p8affineinvqb", immediate_xor(0x80), "another constant")]
    # SHA (0F 38 C8-CD, 0F 3A CC): each into a sibling, SHA1RNDS4 under each
    # of its functions into another.
    t += [fp("sha-ni", "sha::Rounds(", "sha1rnds4", immediate_xor(0x01), "function 1 for 0",
             require="$0x0,"),
          fp("sha-ni", "sha::Rounds(", "sha1rnds4", immediate_xor(0x03), "function 2 for 1",
             require="$0x1,"),
          fp("sha-ni", "sha::Rounds(", "sha1rnds4", immediate_xor(0x01), "function 3 for 2",
             require="$0x2,"),
          fp("sha-ni", "sha::Rounds(", "sha1rnds4", immediate_xor(0x03), "function 0 for 3",
             require="$0x3,"),
          fp("sha-ni", "sha::Rounds(", "sha1nexte", opcode(0xC8, 0xC9), "SHA1MSG1"),
          fp("sha-ni", "sha::Rounds(", "sha1msg1", opcode(0xC9, 0xCA), "SHA1MSG2"),
          fp("sha-ni", "sha::Rounds(", "sha1msg2", opcode(0xCA, 0xC9), "SHA1MSG1"),
          fp("sha-ni", "sha::Rounds(", "sha256rnds2", opcode(0xCB, 0xCC), "SHA256MSG1"),
          fp("sha-ni", "sha::Rounds(", "sha256msg1", opcode(0xCC, 0xCD), "SHA256MSG2"),
          fp("sha-ni", "sha::Rounds(", "sha256msg2", opcode(0xCD, 0xCC), "SHA256MSG1")]
    # String compares (0F 3A 60-63): each mode's aggregation into another
    # (imm8 bit 2), and the explicit and implicit lengths swapped.
    for mnemonic, imm in (("pcmpestrm", 0x40), ("pcmpestrm", 0x15), ("pcmpestri", 0x0A),
                          ("pcmpestri", 0x7F), ("pcmpistrm", 0x34), ("pcmpistrm", 0x4B),
                          ("pcmpistri", 0x0C), ("pcmpistri", 0x61)):
        t.append(fp("string-compare", "pcmpstr::Compare(", mnemonic, immediate_xor(0x04),
                    "imm8 0x%02x for 0x%02x" % (imm ^ 4, imm), require="$0x%x," % imm))
    t += [fp("string-compare", "pcmpstr::Compare(", "pcmpestrm", opcode(0x60, 0x62), "PCMPISTRM"),
          fp("string-compare", "pcmpstr::Compare(", "pcmpestri", opcode(0x61, 0x63), "PCMPISTRI"),
          fp("string-compare", "pcmpstr::Compare(", "pcmpistrm", opcode(0x62, 0x60), "PCMPESTRM"),
          fp("string-compare", "pcmpstr::Compare(", "pcmpistri", opcode(0x63, 0x61), "PCMPESTRI")]
    return t


def wanted(insn, require):
    if require is None:
        return True
    if require == "one":
        return len(insn.operands) == 1
    if require == "square":
        return len(insn.operands) == 3 and insn.operands[0] == insn.operands[1]
    if require == "two":
        return len(insn.operands) == 2
    if require in ("load", "store"):
        memory = insn.operands[0 if require == "load" else -1:][:1]
        return len(insn.operands) in (2, 3) and "(" in memory[0]
    if require == "(":
        return insn.operands[:1] != [] and "(" in insn.operands[0] and "$" not in insn.operand_text
    return require in insn.text


def group_mutations(x86_64):
    """The group kernels': a locked instruction without its LOCK (the DS
    prefix in its place, which changes nothing), XADD and CMPXCHG into each
    other, MFENCE into LFENCE, the AES rounds into their inverses. Their
    functions are the library's own, outside the anonymous namespace."""
    own = "=hwselftest::stress::"
    t = [fp("lock-xadd", own + "LockXaddRepetition(", "xadd", prefix(0xF0, 0x3E), "no LOCK"),
         fp("lock-xadd", own + "LockXaddRepetition(", "xadd", opcode(0xC1, 0xB1), "CMPXCHG"),
         fp("lock-cmpxchg", own + "LockCmpxchgRepetition(", "cmpxchg", prefix(0xF0, 0x3E),
            "no LOCK"),
         fp("lock-cmpxchg", own + "LockCmpxchgRepetition(", "cmpxchg", opcode(0xB1, 0xC1),
            "XADD"),
         fp("lock-cmpxchg8b", own + "LockCmpxchg8bRepetition(", "cmpxchg8b", prefix(0xF0, 0x3E),
            "no LOCK"),
         fp("store-buffering", "sse2::Mfence(", "mfence", modrm(0xF0, 0xE8), "LFENCE"),
         fp("store-buffering-locked", own + "StoreBufferingLockedRepetition(", "orl?",
            prefix(0xF0, 0x3E), "no LOCK", require="lock"),
         fp("aes-round-trip", "aes::Encrypt(", "aesenc", opcode(0xDC, 0xDE), "AESDEC"),
         fp("aes-round-trip", "aes::Encrypt(", "aesenclast", opcode(0xDD, 0xDF), "AESDECLAST"),
         fp("aes-round-trip", "aes::Decrypt(", "aesdec", opcode(0xDE, 0xDC), "AESENC"),
         fp("aes-round-trip", "aes::Decrypt(", "aesdeclast", opcode(0xDF, 0xDD), "AESENCLAST")]
    if x86_64:
        t += [fp("lock-cmpxchg16b", own + "LockCmpxchg16bRepetition(", "cmpxchg16b",
                 prefix(0xF0, 0x3E), "no LOCK")]
    return t


def run(driver, libdir, kernel):
    env = dict(os.environ, LD_LIBRARY_PATH=libdir)
    try:
        proc = subprocess.run([driver, kernel], env=env, capture_output=True, timeout=60, text=True)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    if proc.returncode != 0:
        return None, "exit %d %s" % (proc.returncode, proc.stderr.strip())
    return proc.stdout.strip(), None


def main():
    args = sys.argv[1:]
    x86_64 = args[:1] == ["--x86-64"]
    if x86_64:
        args = args[1:]
    groups = None  # True: the group kernels alone; False: all but them
    if args[:1] in (["--groups"], ["--no-groups"]):
        groups, args = args[0] == "--groups", args[1:]
    group_kernels = {m[0] for m in group_mutations(x86_64)}
    only = None
    if args[:1] == ["--only"] and len(args) > 1:
        only, args = set(args[1].split(",")), args[2:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path, driver = args[0], os.path.abspath(args[1])
    objdump = os.environ.get("OBJDUMP") or "objdump"
    lib = Library(path, objdump)
    soname = os.path.basename(os.path.realpath(path))
    for line in subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        if line.split()[:1] == ["SONAME"]:
            soname = line.split()[1]
    original = open(path, "rb").read()
    failed, caught, skipped = [], 0, set()
    untouched = {}
    with tempfile.TemporaryDirectory() as work:
        target = os.path.join(work, soname)
        shutil.copyfile(path, target)
        for kernel, function, pattern, patch, note, require in mutations(x86_64):
            label = "%s %s (%s)" % (kernel, pattern.pattern[2:-2], note)
            if kernel in skipped or (only is not None and kernel not in only):
                continue
            if groups is not None and (kernel in group_kernels) != groups:
                continue
            # The untouched library, once per kernel.
            if kernel not in untouched:
                with open(target, "wb") as out:
                    out.write(original)
                untouched[kernel] = run(driver, work, kernel)
            out_text, error = untouched[kernel]
            if out_text == "unsupported":
                print("skip   %s: this processor lacks it" % kernel)
                skipped.add(kernel)
                continue
            if error or out_text != "failures 0":
                print("FAIL   %s: the untouched library gives %s" % (label, error or out_text))
                failed.append(label)
                continue
            # "=name": a function of that full name; else one of the
            # anonymous namespace.
            full = function[1:] if function.startswith("=") else PREFIX + function
            fns = [fn for fn in lib.order if fn.name.startswith(full)]
            sites = [(fn, i) for fn in fns for i in fn.insns
                     if pattern.match(i.mnemonic) and wanted(i, require)]
            if not sites:
                print("FAIL   %s: not in %s" % (label, function))
                failed.append(label)
                continue
            image = bytearray(original)
            try:
                for fn, insn in sites:
                    raw = bytearray(insn.raw)
                    patch(raw, Layout(raw, x86_64))
                    offset = lib.file_offset(insn.addr)
                    image[offset:offset + len(raw)] = raw
            except PatchError as e:
                print("FAIL   %s: cannot patch %s: %s" % (label, insn.text, e))
                failed.append(label)
                continue
            with open(target, "wb") as out:
                out.write(image)
            out_text, error = run(driver, work, kernel)
            if error is None and out_text.startswith("failures ") and out_text != "failures 0":
                caught += 1
                print("caught %s, %d site%s: %s" % (label, len(sites), "" if len(sites) == 1 else "s",
                                                    out_text))
            else:
                print("FAIL   %s, %d sites: %s" % (label, len(sites), error or out_text))
                failed.append(label)
    print("%s: %d mutations caught, %d not, kernels skipped: %s"
          % (path, caught, len(failed), ", ".join(sorted(skipped)) or "none"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
