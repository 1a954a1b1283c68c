#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when an instruction runs where its CPUID bit has not been checked.

Every function of the library that touches a vector register lives in
"(anonymous namespace)::simd::" and is called only once CPUID has reported its
extension. So, in the disassembly of the library:

- a function outside simd:: uses nothing beyond the baseline: in the i386
  library (i686 without SSE) it names no XMM, MMX, YMM or ZMM register and
  uses no instruction that needs a CPUID bit beyond i686; in the x86_64
  library nothing beyond SSE2;
- a vector function uses nothing beyond SSE2 but its own extension's
  instructions (POPCNT may join SSE4.2, whose test checks its bit), and, on
  i386, an SSE function nothing beyond SSE. GCC's target attribute for an
  extension enables every older one too, so only this check keeps, say, an
  SSE4.1 instruction out of an SSE4.2 function;
- its extension is that of the CCpuTest test members that call it, so every
  vector function must be reached from the members of exactly one extension;
  a vector function no member reaches (the memory side's seeding recurrence)
  names its extension in its namespace instead, "simd::sse41::", and may be
  an AVX2 one, "simd::avx2::", which uses VEX-encoded instructions only, or
  an AVX-512F one, "simd::avx512f::", checked as the avx512f stress kernels.
- the RAM test's vector loops, in "hwselftest::ram::(anonymous namespace)::sse2::",
  use SSE2 and nothing newer, and no CPU test reaches them (the engine takes
  them once CPUID has reported SSE2); those in "...::avx2::" are AVX2
  functions as above, and those in "...::avx512::" use VEX- or EVEX-encoded
  vector instructions and mask registers only (the engine takes them once
  CPUID and XCR0 have reported AVX-512 F and DQ).
- the stress kernels, in "hwselftest::stress::(anonymous namespace)::EXT::",
  use what EXT names and nothing of another CPUID bit: sse2 nothing beyond
  SSE2; avx VEX-encoded instructions on XMM and YMM registers 0-15 and no FMA
  or AVX2 instruction; fma the same with FMA's; avx512f no instruction or
  register form of AVX-512's other subsets (VL, DQ, BW); popcnt, lzcnt, bmi1,
  bmi2 and adx no vector register and no instruction of another of these
  bits; x87 no vector register and nothing beyond i686. Their references
  are baseline code like the rest, and no stress function outside the x87
  kernels executes an x87 instruction: the x87 kernels' reference is an
  integer soft float, which must not compute with the unit it checks.

The compiler emits such code on its own (a vectorised loop, a scalar
reference computed with the instruction under test, an intrinsic inlined into
its caller), differently at each optimisation level, and an emulator does not
always trap it; so the compiled code is checked.

Usage: simd_confinement.py [--x86-64] LIBRARY
--x86-64 takes SSE2 as the baseline. The disassembler is $OBJDUMP, or objdump.
"""
import os
import re
import sys

from disassembly import EXTENSIONS, Library, is_sse1, requirement, uses_vector_register

# Instructions without a vector register that need a CPUID bit beyond i686.
_GENERAL_NEWER = re.compile(r"^(popcnt|crc32|lzcnt|tzcnt|movnti|ldmxcsr|stmxcsr|[lsm]fence|"
                            r"prefetchnta|prefetcht[012]|clflush|emms|femms|movbe|vzeroupper|"
                            r"vzeroall)")


def beyond_baseline(insn, x86_64):
    if x86_64:
        return requirement(insn) is not None
    return (uses_vector_register(insn) or requirement(insn) is not None
            or bool(_GENERAL_NEWER.match(insn.mnemonic)))


RAM_SSE2_PREFIX = "hwselftest::ram::(anonymous namespace)::sse2::"
RAM_AVX2_PREFIX = "hwselftest::ram::(anonymous namespace)::avx2::"
RAM_AVX512_PREFIX = "hwselftest::ram::(anonymous namespace)::avx512::"


def ram_sse2_faults(fn):
    found = [(insn, "beyond SSE2 in a RAM test loop") for insn in fn.insns
             if requirement(insn) is not None or re.search(r"%mm[0-9]", insn.operand_text)]
    if fn.extensions:
        found.append((None, "reached from the tests of " + ", ".join(sorted(fn.extensions))))
    return found


# AVX-512's registers, and XMM/YMM registers 16 to 31, which only its
# encoding reaches.
_BEYOND_AVX2_REGISTER = re.compile(r"%(zmm[0-9]+|k[0-7]|[xy]mm(1[6-9]|2[0-9]|3[01]))\b")


def avx2_faults(fn):
    """An AVX2 function (the memory side's) uses VEX-encoded vector
    instructions on XMM and YMM registers, and nothing of another CPUID bit."""
    found = []
    for insn in fn.insns:
        needs = requirement(insn)
        if _BEYOND_AVX2_REGISTER.search(insn.operand_text):
            found.append((insn, "beyond AVX2 in an AVX2 function"))
        elif needs == "newer" and not insn.mnemonic.startswith("v"):
            found.append((insn, "needs a CPUID bit no check covers"))
        elif needs is not None and needs != "newer":
            found.append((insn, "%s instruction in an AVX2 function" % needs))
        elif uses_vector_register(insn) and not insn.mnemonic.startswith("v"):
            found.append((insn, "legacy SSE encoding in an AVX2 function"))
    return found


STRESS_PREFIX = "hwselftest::stress::(anonymous namespace)::"
# The stress kernels' namespaces the library must hold.
STRESS_KERNELS_BUILT = ["sse2", "avx", "fma", "avx512f", "popcnt", "lzcnt", "bmi1", "bmi2", "adx",
                        "x87"]
STRESS_EXTENSIONS = ["sse2", "avx", "fma", "avx512f", "popcnt", "lzcnt", "bmi1", "bmi2", "adx",
                     "x87"]
STRESS_NAMESPACE = "hwselftest::stress::"
# The x87's instructions (FXSAVE and FXRSTOR, which save state, and 3DNow!'s
# FEMMS aside).
_X87 = re.compile(r"^f(?!xsave|xrstor|emms)")
# The vector integer kernels': SSSE3's and SSE4.1's legacy encodings with
# nothing of another bit beyond SSE2, AVX2's as the RAM test's AVX2 loops.
STRESS_VECTOR_INTEGER = {"ssse3": "SSSE3", "sse41": "SSE4.1"}
STRESS_KERNELS_BUILT += ["ssse3", "sse41", "avx2"]
STRESS_EXTENSIONS += ["ssse3", "sse41", "avx2"]
# The AVX-512 integer kernels': VEX- and EVEX-encoded vector and opmask
# instructions only, as the RAM test's AVX-512 loops.
STRESS_AVX512_INTEGER = ["avx512bw", "avx512vbmi", "avx512vbmi2", "avx512vnni", "avx512bitalg",
                         "avx512vpopcntdq"]
STRESS_KERNELS_BUILT += STRESS_AVX512_INTEGER
STRESS_EXTENSIONS += STRESS_AVX512_INTEGER
# The crypto kernels: each namespace's own instructions (the only ones of
# theirs beyond SSE2, AVX or AVX-512F), on the state of the encoding it uses.
CRYPTO_OWN = {"aes": re.compile(r"^aes"), "vaes256": re.compile(r"^vaes"),
              "vaes512": re.compile(r"^vaes"), "pclmul": re.compile(r"^pclmul"),
              "vpclmul256": re.compile(r"^vpclmul"), "vpclmul512": re.compile(r"^vpclmul"),
              "crc32": re.compile(r"^crc32[bwlq]?$"), "gfni": re.compile(r"^gf2p8"),
              "gfni256": re.compile(r"^vgf2p8"), "gfni512": re.compile(r"^vgf2p8"),
              "sha": re.compile(r"^sha(1|256)"), "pcmpstr": re.compile(r"^pcmp[ei]str[im]$")}
CRYPTO_ENCODING = {"aes": "legacy", "vaes256": "vex", "vaes512": "evex", "pclmul": "legacy",
                   "vpclmul256": "vex", "vpclmul512": "evex", "crc32": "general",
                   "gfni": "legacy", "gfni256": "vex", "gfni512": "evex", "sha": "legacy",
                   "pcmpstr": "legacy"}
# The VEX kernels whose predicate asks for AVX2 too (its integer XOR).
CRYPTO_AVX2 = {"vpclmul256"}
STRESS_KERNELS_BUILT += list(CRYPTO_OWN)
STRESS_EXTENSIONS += list(CRYPTO_OWN)

# The general-register instructions of the bits beyond i686 that the integer
# kernels use, by the stress namespace allowed them.
_GENERAL_EXTENSION = [
    (re.compile(r"^popcnt[wlq]?$"), "popcnt"),
    (re.compile(r"^lzcnt[wlq]?$"), "lzcnt"),
    (re.compile(r"^(tzcnt|andn|bextr|blsi|blsmsk|blsr)[wlq]?$"), "bmi1"),
    (re.compile(r"^(bzhi|pdep|pext|mulx|rorx|sarx|shlx|shrx)[wlq]?$"), "bmi2"),
    (re.compile(r"^(adcx|adox)[wlq]?$"), "adx"),
]
_FMA_MNEMONIC = re.compile(r"^vf(n?m(add|sub)|maddsub|msubadd)")
# AVX2's integer instructions on YMM registers, and those it added outright.
_AVX2_ONLY = re.compile(r"^(vpbroadcast|vperm2i128|vinserti128|vextracti128|vpermq|vpermd|"
                        r"vpgather|vgather|vpmaskmov|vpsllv|vpsrlv|vpsrav|vpblendd)")
# AVX-512's other subsets: DQ's and BW's instructions, and opmask widths
# other than 16 bits.
_AVX512_OTHER = re.compile(r"^(v(and|andn|or|xor)p[sd]|vcvt\w*qq|vcvtqq\w*|vfpclass|vrange|vreduce|"
                           r"vpmullq|vinsert[fi](64x2|32x8)|vextract[fi](64x2|32x8)|"
                           r"vbroadcast[fi](64x2|32x8|32x2)|vpmov[bwdq]2m|vpmovm2[bwdq]|"
                           r"k(mov|add|and|andn|or|xor|xnor|not|test|shiftl|shiftr|ortest)[bdq])$")
_HIGH_REGISTER = re.compile(r"%[xy]mm(1[6-9]|2[0-9]|3[01])\b")


def general_extension(insn):
    for pattern, extension in _GENERAL_EXTENSION:
        if pattern.match(insn.mnemonic):
            return extension
    return None


def crypto_fault(insn, extension):
    """What is wrong with an instruction of a crypto kernel, or None."""
    own = CRYPTO_OWN[extension].match(insn.mnemonic)
    encoding = CRYPTO_ENCODING[extension]
    needs = requirement(insn)
    text = insn.operand_text
    if general_extension(insn) is not None or re.search(r"%mm[0-9]", text):
        return "a general-register extension or MMX in a %s kernel" % extension
    if not uses_vector_register(insn):
        if own or (insn.mnemonic == "vzeroupper" and encoding in ("vex", "evex")):
            return None
        return "%s instruction in a %s kernel" % (needs, extension) if needs else None
    if encoding == "general":
        return "vector register in a %s kernel" % extension
    if own:
        return None
    if encoding == "legacy":
        return "beyond SSE2 in a %s kernel" % extension if needs is not None else None
    if not insn.mnemonic.startswith("v"):
        return "legacy SSE encoding in a %s kernel" % extension
    if _NEWER_OWN.match(insn.mnemonic) or _FMA_MNEMONIC.match(insn.mnemonic):
        return "another extension's instruction in a %s kernel" % extension
    if encoding == "vex":
        if re.search(r"%(zmm|k)[0-9]", text) or _HIGH_REGISTER.search(text):
            return "AVX-512 register in a %s kernel" % extension
        if extension in CRYPTO_AVX2:
            return None
        if _AVX2_ONLY.match(insn.mnemonic) or (insn.mnemonic.startswith("vp") and "%ymm" in text):
            return "AVX2 instruction in a %s kernel" % extension
        return None
    if _AVX512_OTHER.match(insn.mnemonic):
        return "instruction of another AVX-512 subset"
    if _HIGH_REGISTER.search(text) or (re.search(r"%k[1-7]", text) and "%zmm" not in text):
        return "AVX-512VL form in a %s kernel" % extension
    return None


# The newer instructions no crypto kernel may use but its own.
_NEWER_OWN = re.compile(r"^v?(aes|pclmul|gf2p8|sha)")


def stress_faults(fn, x86_64):
    extension = fn.name[len(STRESS_PREFIX):].split("::", 1)[0]
    if extension not in STRESS_EXTENSIONS:
        return None  # not a kernel: checked as baseline code
    if extension == "avx2":
        return ram_wide_faults(fn, avx2_faults)
    if extension in STRESS_AVX512_INTEGER:
        return ram_wide_faults(fn, avx512_faults)
    found = []
    if extension in CRYPTO_OWN:
        for insn in fn.insns:
            reason = crypto_fault(insn, extension)
            if reason:
                found.append((insn, reason))
        if fn.extensions:
            found.append((None, "reached from the tests of " + ", ".join(sorted(fn.extensions))))
        return found
    for insn in fn.insns:
        needs = requirement(insn)
        general = general_extension(insn)
        vector = uses_vector_register(insn)
        if re.search(r"%mm[0-9]", insn.operand_text):
            found.append((insn, "MMX register in a stress kernel"))
        elif general is not None and general != extension:
            found.append((insn, "%s instruction in a %s kernel" % (general, extension)))
        elif general is not None:
            continue
        elif extension == "x87":
            # The FPU's own instructions; the frame's setup may use the
            # baseline's SSE2 moves in 64-bit code.
            if beyond_baseline(insn, x86_64):
                found.append((insn, "beyond the baseline in an x87 kernel"))
        elif extension == "sse2":
            if needs is not None:
                found.append((insn, "beyond SSE2 in an SSE2 kernel"))
        elif extension in STRESS_VECTOR_INTEGER:
            own = STRESS_VECTOR_INTEGER[extension]
            if needs is not None and needs != own:
                found.append((insn, "beyond SSE2 and %s in an %s kernel" % (own, own)))
        elif extension in ("avx", "fma"):
            if re.search(r"%(zmm|k)[0-9]", insn.operand_text) or _HIGH_REGISTER.search(insn.operand_text):
                found.append((insn, "AVX-512 register in an %s kernel" % extension))
            elif vector and not insn.mnemonic.startswith("v"):
                found.append((insn, "legacy SSE encoding in an %s kernel" % extension))
            elif _FMA_MNEMONIC.match(insn.mnemonic) and extension != "fma":
                found.append((insn, "FMA instruction in an AVX kernel"))
            elif _AVX2_ONLY.match(insn.mnemonic) or (insn.mnemonic.startswith("vp") and "%ymm" in insn.operand_text):
                found.append((insn, "AVX2 instruction in an %s kernel" % extension))
            elif needs is not None and needs != "newer":
                found.append((insn, "%s instruction in an %s kernel" % (needs, extension)))
        elif extension == "avx512f":
            reason = avx512f_fault(insn)
            if reason:
                found.append((insn, reason))
        else:  # the integer kernels of a general-register extension
            if vector or needs is not None or (not x86_64 and _GENERAL_NEWER.match(insn.mnemonic)):
                found.append((insn, "vector or other newer instruction in a %s kernel" % extension))
    if fn.extensions:
        found.append((None, "reached from the tests of " + ", ".join(sorted(fn.extensions))))
    return found


def avx512f_fault(insn):
    """What is wrong with an instruction of an AVX-512F function, or None:
    nothing of AVX-512's other subsets (VL, DQ, BW), no legacy SSE encoding,
    nothing of another CPUID bit."""
    needs = requirement(insn)
    if _AVX512_OTHER.match(insn.mnemonic):
        return "instruction of another AVX-512 subset"
    if _HIGH_REGISTER.search(insn.operand_text) or (
            re.search(r"%k[1-7]", insn.operand_text) and "%zmm" not in insn.operand_text
            and not insn.mnemonic.startswith("kmov")):
        return "AVX-512VL form (XMM/YMM with an opmask or above register 15)"
    if uses_vector_register(insn) and not insn.mnemonic.startswith("v"):
        return "legacy SSE encoding in an AVX-512 function"
    if needs is not None and needs != "newer":
        return "%s instruction in an AVX-512 function" % needs
    if needs == "newer" and not (insn.mnemonic.startswith("v") or insn.mnemonic.startswith("k")):
        return "needs a CPUID bit no check covers"
    return None


def avx512_faults(fn):
    """A RAM AVX-512 function uses VEX- or EVEX-encoded vector instructions
    and mask instructions, and no general instruction of another CPUID bit."""
    found = []
    for insn in fn.insns:
        needs = requirement(insn)
        vex = insn.mnemonic.startswith("v") or insn.mnemonic.startswith("k")
        if needs is not None and needs != "newer":
            found.append((insn, "%s instruction in an AVX-512 function" % needs))
        elif needs == "newer" and not vex:
            found.append((insn, "needs a CPUID bit no check covers"))
        elif uses_vector_register(insn) and not vex:
            found.append((insn, "legacy SSE encoding in an AVX-512 function"))
    return found


def ram_wide_faults(fn, check):
    found = check(fn)
    if fn.extensions:
        found.append((None, "reached from the tests of " + ", ".join(sorted(fn.extensions))))
    return found


def faults(fn, x86_64):
    """The offending instructions of one function, each with the reason."""
    if fn.name.startswith(RAM_SSE2_PREFIX):
        return ram_sse2_faults(fn)
    if fn.name.startswith(RAM_AVX2_PREFIX):
        return ram_wide_faults(fn, avx2_faults)
    if fn.name.startswith(RAM_AVX512_PREFIX):
        return ram_wide_faults(fn, avx512_faults)
    if fn.name.startswith(STRESS_PREFIX):
        found = stress_faults(fn, x86_64)
        if found is not None:
            return found
    found = []
    if fn.name.startswith(STRESS_NAMESPACE):
        found = [(insn, "x87 instruction in the stress engine or a reference")
                 for insn in fn.insns if _X87.match(insn.mnemonic)]
    if not fn.is_simd:
        for insn in fn.insns:
            if beyond_baseline(insn, x86_64):
                found.append((insn, "beyond the baseline outside the vector functions"))
        return found
    extensions = set(fn.extensions)
    if fn.declared_extension:
        extensions.add(fn.declared_extension)
    if len(extensions) != 1:
        reason = ("reached from no CCpuTest test" if not extensions else
                  "reached from the tests of, or named for, " + ", ".join(sorted(extensions)))
        return [(None, reason)]
    own = next(iter(extensions))
    if own == "AVX2":
        return avx2_faults(fn)
    if own == "AVX-512F":
        return [(insn, reason) for insn in fn.insns for reason in [avx512f_fault(insn)] if reason]
    for insn in fn.insns:
        needs = requirement(insn)
        if needs == "newer":
            found.append((insn, "needs a CPUID bit no test checks"))
        elif needs == "POPCNT" and own != "SSE4.2":
            found.append((insn, "POPCNT in an %s function" % own))
        elif needs is not None and needs != "POPCNT" and needs != own:
            found.append((insn, "%s instruction in an %s function" % (needs, own)))
        elif re.search(r"%mm[0-9]", insn.operand_text):
            found.append((insn, "MMX register in a vector function"))
        elif own == "SSE" and not x86_64 and uses_vector_register(insn) and not is_sse1(insn):
            found.append((insn, "SSE2 instruction in an SSE function"))
    return found


def main():
    args = sys.argv[1:]
    x86_64 = args[:1] == ["--x86-64"]
    if x86_64:
        args = args[1:]
    if len(args) != 1:
        print("usage: %s [--x86-64] LIBRARY" % sys.argv[0], file=sys.stderr)
        return 2
    lib = Library(args[0], os.environ.get("OBJDUMP") or "objdump")
    if not lib.order:
        print("%s: the disassembly holds no function at all" % lib.path)
        return 1
    bad = 0
    for fn in lib.order:
        found = faults(fn, x86_64)
        if not found:
            continue
        bad += 1
        where = "/".join(sorted(fn.extensions)) or fn.declared_extension or "no test"
        print("%s (%s):" % (fn.name, where))
        for insn, reason in found:
            if insn is None:
                print("    " + reason)
            else:
                print("    %x:\t%-40s %s" % (insn.addr, insn.text, reason))
    simd = lib.simd_functions()
    ram = [fn for fn in lib.order if fn.name.startswith(RAM_SSE2_PREFIX)]
    if not ram:
        print("%s: no RAM test loop with SSE2 (the check would pass vacuously)" % lib.path)
        bad += 1
    stress = {}
    for fn in lib.order:
        if fn.name.startswith(STRESS_PREFIX):
            stress.setdefault(fn.name[len(STRESS_PREFIX):].split("::", 1)[0], []).append(fn)
    for extension in STRESS_KERNELS_BUILT:
        if extension not in stress:
            print("%s: no stress kernel of %s (the check would pass vacuously)" % (lib.path, extension))
            bad += 1
    for prefix, name in ((RAM_AVX2_PREFIX, "AVX2"), (RAM_AVX512_PREFIX, "AVX-512")):
        if not any(fn.name.startswith(prefix) for fn in lib.order):
            print("%s: no RAM test loop with %s (the check would pass vacuously)" % (lib.path, name))
            bad += 1
        ram += [fn for fn in lib.order if fn.name.startswith(prefix)]
    # The memory side's seeding recurrences, one function per extension.
    for extension in ("SSE4.1", "AVX2", "AVX-512F"):
        if not any(fn.declared_extension == extension for fn in simd):
            print("%s: no seeding recurrence of %s (the check would pass vacuously)"
                  % (lib.path, extension))
            bad += 1
    for extension in EXTENSIONS:
        if not any(extension in fn.extensions for fn in simd):
            print("%s: no vector function of %s (the check would pass vacuously)"
                  % (lib.path, extension))
            bad += 1
    if bad:
        print("%s: %d function(s) with instructions where their CPUID bit is not checked"
              % (lib.path, bad))
        return 1
    print("%s: %d functions, %d vector functions, each within its own extension, "
          "%d RAM test loops within their extensions, %d stress kernels within theirs"
          % (lib.path, len(lib.order), len(simd), len(ram),
             sum(len(v) for k, v in stress.items() if k in STRESS_EXTENSIONS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
