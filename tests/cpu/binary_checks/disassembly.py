# SPDX-License-Identifier: Apache-2.0
"""The CPU tests as the compiled library holds them.

Reads a shared library's disassembly (objdump) into functions, their
instructions with raw bytes and file offsets, and the direct calls between
functions. Every vector function of the CPU tests lives in
"(anonymous namespace)::simd::"; which extension it belongs to, and which
sub-test it serves, follows from the CCpuTest members that reach it by direct
calls, since those members carry the extension in their names.
"""
import re
import subprocess

SIMD_PREFIX = "(anonymous namespace)::simd::"

EXTENSIONS = ["SSE", "SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2"]

# The sub-tests of each extension in running order. Where an extension's
# public test has no sub-test of its own, the public test is the sub-test.
SUBTESTS = {
    "SSE": ["TestSSE_Load", "TestSSE_Set", "TestSSE_Store"],
    "SSE2": ["TestSSE2"],
    "SSE3": ["TestSSE3"],
    "SSSE3": ["TestSSSE3_AbsoluteValue", "TestSSSE3_Arithmetic", "TestSSSE3_DotProductCalc"],
    "SSE4.1": ["TestSSE41_Arithmetic", "TestSSE41_BitCompare", "TestSSE41_Bit_Conversion",
               "TestSSE41_BitwiseComparison", "TestSSE41_Blend", "TestSSE41_DotProduct",
               "TestSSE41_ExtractBit", "TestSSE41_InsertBit", "TestSSE41_MinMax"],
    "SSE4.2": ["TestSSE42_BitCompare", "TestSSE42_CalculateBit", "TestSSE42_CRC"],
}
PUBLIC_TEST = {"SSE": "TestSSE", "SSE2": "TestSSE2", "SSE3": "TestSSE3", "SSSE3": "TestSSSE3",
               "SSE4.1": "TestSSE41", "SSE4.2": "TestSSE42"}
PROBE = {"SSE": "IsSupportSSE", "SSE2": "IsSupportSSE2", "SSE3": "IsSupportSSE3",
         "SSSE3": "IsSupportSSSE3", "SSE4.1": "IsSupportSSE41", "SSE4.2": "IsSupportSSE42"}

_MEMBER = re.compile(r"^HardwareDetect::CCpuTest::(Test(SSE42|SSE41|SSSE3|SSE3|SSE2|SSE)(?:_\w+)?)\(")
_MEMBER_EXTENSION = {"SSE": "SSE", "SSE2": "SSE2", "SSE3": "SSE3", "SSSE3": "SSSE3",
                     "SSE41": "SSE4.1", "SSE42": "SSE4.2"}

_LABEL = re.compile(r"^([0-9a-f]+) <(.*)>:$")
_INSN = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*(?:\t(.*))?$")
_PREFIXES = {"lock", "rep", "repz", "repnz", "repe", "repne", "data16", "addr16", "addr32",
             "notrack", "bnd", "xacquire", "xrelease", "cs", "ds", "es", "fs", "gs", "ss"}


class Insn:
    def __init__(self, addr, raw, text):
        self.addr = addr
        self.raw = raw  # bytes
        self.text = text
        words = text.split()
        i = 0
        while i < len(words) and words[i] in _PREFIXES:
            i += 1
        self.mnemonic = words[i] if i < len(words) else ""
        rest = text.split(None, i + 1)[i + 1] if len(words) > i + 1 else ""
        rest = re.sub(r"\s*#.*$", "", rest)  # comments (RIP-relative targets)
        rest = re.sub(r"<[^>]*>", "", rest).strip()  # symbols of branch targets
        self.operand_text = rest
        self.operands = _split_operands(rest)
        # objdump leaves the size suffix off CRC32 with a register source.
        if self.mnemonic == "crc32" and self.operands:
            self.mnemonic += _register_suffix(self.operands[0])

    def immediate(self):
        """The instruction's leading $-immediate, or None."""
        if self.operands and self.operands[0].startswith("$"):
            return int(self.operands[0][1:], 0)
        return None


def _register_suffix(operand):
    if re.match(r"^%([a-d]l|[a-d]h|[sd]il|[sb]pl|r[0-9]+b)$", operand):
        return "b"
    if re.match(r"^%([a-d]x|[sd]i|[sb]p|r[0-9]+w)$", operand):
        return "w"
    if re.match(r"^%(e[a-d]x|e[sd]i|e[sb]p|r[0-9]+d)$", operand):
        return "l"
    if re.match(r"^%r", operand):
        return "q"
    return ""


def _split_operands(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


# Vector functions that no CCpuTest member reaches (the memory side's) name
# their extension in their namespace, "(anonymous namespace)::simd::sse41::",
# and are checked against that extension.
_DECLARED = re.compile(r"^\(anonymous namespace\)::simd::(sse2|sse3|ssse3|sse41|sse42|avx2|avx512f)::")
_DECLARED_EXTENSION = {"sse2": "SSE2", "sse3": "SSE3", "ssse3": "SSSE3", "sse41": "SSE4.1",
                       "sse42": "SSE4.2", "avx2": "AVX2", "avx512f": "AVX-512F"}


class Function:
    def __init__(self, name, addr):
        self.name = name
        self.addr = addr
        self.insns = []
        self.callees = set()
        self.extensions = set()  # of the CCpuTest members that reach it
        self.subtests = set()    # the sub-test members that reach it

    @property
    def is_simd(self):
        return self.name.startswith(SIMD_PREFIX)

    @property
    def declared_extension(self):
        """The extension named in the function's namespace, or None."""
        m = _DECLARED.match(self.name)
        return _DECLARED_EXTENSION[m.group(1)] if m else None


class Library:
    def __init__(self, path, objdump="objdump"):
        self.path = path
        self.sections = _sections(path, objdump)
        self.functions = {}
        self.order = []
        self._read(path, objdump)
        self._attribute()

    def _read(self, path, objdump):
        text = subprocess.run([objdump, "-d", "-C", "-w", "--insn-width=16", path],
                              check=True, capture_output=True, text=True).stdout
        fn = None
        for line in text.splitlines():
            m = _LABEL.match(line)
            if m:
                name = m.group(2)
                # Local labels (".L65", jump-table targets that i386 PIC code
                # keeps in the symbol table) continue the function they sit in.
                if fn is not None and name.startswith(".L"):
                    continue
                fn = self.functions.get(name)
                if fn is None:
                    fn = Function(name, int(m.group(1), 16))
                    self.functions[name] = fn
                    self.order.append(fn)
                continue
            m = _INSN.match(line)
            if not m or fn is None or m.group(3) is None:
                continue
            insn = Insn(int(m.group(1), 16), bytes.fromhex(m.group(2)), m.group(3))
            fn.insns.append(insn)
            if insn.mnemonic.startswith(("call", "jmp", "j")):
                target = re.search(r"<([^>]*)>", m.group(3))
                if target:
                    callee = re.sub(r"\+0x[0-9a-f]+$", "", target.group(1))
                    if not callee.endswith("@plt") and callee != fn.name:
                        fn.callees.add(callee)

    def _attribute(self):
        for root in self.order:
            m = _MEMBER.match(root.name)
            if not m:
                continue
            member, extension = m.group(1), _MEMBER_EXTENSION[m.group(2)]
            is_subtest = member in SUBTESTS[extension]
            seen, stack = set(), [root.name]
            while stack:
                name = stack.pop()
                if name in seen or name not in self.functions:
                    continue
                seen.add(name)
                fn = self.functions[name]
                fn.extensions.add(extension)
                if is_subtest:
                    fn.subtests.add(member)
                # Another member is a root of its own.
                stack.extend(c for c in fn.callees if not _MEMBER.match(c))

    def member(self, name):
        """The function of CCpuTest::name, or None."""
        for fn in self.order:
            if fn.name.startswith("HardwareDetect::CCpuTest::" + name + "("):
                return fn
        return None

    def simd_functions(self):
        return [fn for fn in self.order if fn.is_simd]

    def file_offset(self, addr):
        for vma, size, offset in self.sections:
            if vma <= addr < vma + size:
                return addr - vma + offset
        raise ValueError("address 0x%x lies in no section of %s" % (addr, self.path))


def _sections(path, objdump):
    text = subprocess.run([objdump, "-h", path], check=True, capture_output=True,
                          text=True).stdout
    sections = []
    for line in text.splitlines():
        words = line.split()
        # "  12 .text  0001b2c5  0000a0c0  0000a0c0  0000a0c0  2**4"
        if len(words) >= 7 and words[0].isdigit():
            sections.append((int(words[3], 16), int(words[2], 16), int(words[5], 16)))
    return sections


# --- What each instruction needs beyond the i686 baseline --------------------

SSE1 = {"movups", "movaps", "movss", "movlps", "movhps", "movlhps", "movhlps", "unpcklps",
        "unpckhps", "shufps", "addps", "addss", "subps", "subss", "mulps", "mulss", "divps",
        "divss", "sqrtps", "sqrtss", "rcpps", "rcpss", "rsqrtps", "rsqrtss", "maxps", "maxss",
        "minps", "minss", "andps", "andnps", "orps", "xorps", "comiss", "ucomiss", "cvtsi2ss",
        "cvtsi2ssl", "cvtss2si", "cvttss2si", "cvtpi2ps", "cvtps2pi", "cvttps2pi", "movmskps",
        "movntps", "ldmxcsr", "stmxcsr"}
_SSE1_COMPARE = re.compile(r"^cmp(eq|lt|le|unord|neq|nlt|nle|ord)?(ps|ss)$")

BY_EXTENSION = {
    "SSE3": {"addsubpd", "addsubps", "haddpd", "haddps", "hsubpd", "hsubps", "lddqu", "movddup",
             "movshdup", "movsldup", "fisttp", "fisttps", "fisttpl", "fisttpll", "monitor",
             "mwait"},
    "SSSE3": {"pabsb", "pabsw", "pabsd", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd",
              "phsubsw", "pmaddubsw", "pmulhrsw", "pshufb", "psignb", "psignw", "psignd",
              "palignr"},
    "SSE4.1": {"blendpd", "blendps", "blendvpd", "blendvps", "dppd", "dpps", "extractps",
               "insertps", "movntdqa", "mpsadbw", "packusdw", "pblendvb", "pblendw", "pcmpeqq",
               "pextrb", "pextrd", "pextrq", "phminposuw", "pinsrb", "pinsrd", "pinsrq",
               "pmaxsb", "pmaxsd", "pmaxuw", "pmaxud", "pminsb", "pminsd", "pminuw", "pminud",
               "pmovsxbw", "pmovsxbd", "pmovsxbq", "pmovsxwd", "pmovsxwq", "pmovsxdq",
               "pmovzxbw", "pmovzxbd", "pmovzxbq", "pmovzxwd", "pmovzxwq", "pmovzxdq", "pmuldq",
               "pmulld", "ptest", "roundpd", "roundps", "roundsd", "roundss"},
    "SSE4.2": {"crc32", "crc32b", "crc32w", "crc32l", "crc32q", "pcmpestri", "pcmpestrm",
               "pcmpistri", "pcmpistrm", "pcmpgtq"},
    "POPCNT": {"popcnt", "popcntw", "popcntl", "popcntq"},
}
_NEWER = re.compile(r"^(lzcnt|tzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|pdep|pext|rorx|sarx|shlx|"
                    r"shrx|movbe|adcx|adox|extrq|insertq|movntss|movntsd|rdrand|rdseed)[wlq]?$"
                    r"|^(pclmul|aes|sha1|sha256|gf2p8|vzero)")
_VECTOR_REGISTER = re.compile(r"%(x|y|z)?mm[0-9]")
_WIDE_REGISTER = re.compile(r"%(ymm|zmm|k)[0-9]")


def uses_vector_register(insn):
    return bool(_VECTOR_REGISTER.search(insn.operand_text))


def requirement(insn):
    """What the instruction needs beyond SSE2: "SSE3" ... "SSE4.2", "POPCNT",
    "newer" (AVX and later, or another CPUID bit), or None."""
    m = insn.mnemonic
    for extension, names in BY_EXTENSION.items():
        if m in names:
            return extension
    # PEXTRW to memory came with SSE4.1; to a register it is SSE2.
    if m == "pextrw" and insn.operands and "(" in insn.operands[-1]:
        return "SSE4.1"
    if _NEWER.match(m) or _WIDE_REGISTER.search(insn.operand_text):
        return "newer"
    if m.startswith("v") and _VECTOR_REGISTER.search(insn.operand_text):
        return "newer"
    return None


def is_sse1(insn):
    """Whether an instruction that names an XMM register is one of SSE's own."""
    return insn.mnemonic in SSE1 or bool(_SSE1_COMPARE.match(insn.mnemonic))
