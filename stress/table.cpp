// SPDX-License-Identifier: Apache-2.0
// The table of kernels, in the order hosts list them. Changing a kernel's
// computation, data or place changes kTableVersion (kernels.h).
#include "stress/kernels.h"

#include "stress/integer.h"
#include "stress/vector_integer.h"
#include "stress/vector_integer_avx512.h"
#include "stress/memory_ops.h"

namespace hwselftest::stress {
namespace {

// Builds the kernel table from two layers: the step arrays list operation, rounding mode, a flag
// and instruction text for one round, and the rows of kKernels tie such an array to a CPU check, a
// kernel function, a reference and a data generator. Outside the two AVX-512 arrays each step uses
// kRN, because SSE, AVX and FMA instructions have no rounding operand and follow MXCSR, while x87
// follows its control word; such a step matches its hardware only while those registers select
// round to nearest even. These aliases keep the rows short.
constexpr Rounding kRN = Rounding::kNearestEven, kRD = Rounding::kDown, kRU = Rounding::kUp,
                   kRZ = Rounding::kTowardZero;

// Entry order is part of the computation, so a step moved here must move in Sse2PackedDouble too.
// The conversions are the rounding forms, not the truncating cvtt ones: under kRN 2.5 becomes 2
// and 3.5 becomes 4. Out-of-range values and NaNs become 0x80000000 and return as -2147483648.0.
// In the narrowing pair only cvtpd2ps rounds, since widening is exact: 1 + 2^-30 comes back as 1,
// and 1e300 as infinity.
constexpr Step kSse2Pd[] = {
    {Op::kMul, kRN, false, "mulpd"},
    {Op::kAdd, kRN, false, "addpd"},
    {Op::kDiv, kRN, false, "divpd"},
    {Op::kSub, kRN, false, "subpd"},
    {Op::kSquare, kRN, false, "mulpd (square)"},
    {Op::kSqrt, kRN, false, "sqrtpd"},
    {Op::kAddInt, kRN, false, "cvtpd2dq cvtdq2pd"},
    {Op::kAddNarrow, kRN, false, "cvtpd2ps cvtps2pd"},
};
// Seven steps against the eight of kSse2Pd, with no kAddNarrow entry. In the integer pair only
// cvtps2dq can round: a binary32 value of magnitude 2^23 or more is already an integer, and a
// smaller one rounds to an integer of at most 2^23, which fits 24 bits. The way back through
// cvtdq2ps is therefore exact, although an arbitrary int32 would not be.
constexpr Step kSse2Ps[] = {
    {Op::kMul, kRN, false, "mulps"},
    {Op::kAdd, kRN, false, "addps"},
    {Op::kDiv, kRN, false, "divps"},
    {Op::kSub, kRN, false, "subps"},
    {Op::kSquare, kRN, false, "mulps (square)"},
    {Op::kSqrt, kRN, false, "sqrtps"},
    {Op::kAddInt, kRN, false, "cvtps2dq cvtdq2ps"},
};
// The operations and order of kSse2Pd in scalar form. These instructions compute the lowest
// element only and leave the upper half of the destination register as it was, which is why the
// sse2-sd row has two lanes but an active mask of 1. The integer pair passes through a
// general-purpose register here instead of a vector register.
constexpr Step kSse2Sd[] = {
    {Op::kMul, kRN, false, "mulsd"},
    {Op::kAdd, kRN, false, "addsd"},
    {Op::kDiv, kRN, false, "divsd"},
    {Op::kSub, kRN, false, "subsd"},
    {Op::kSquare, kRN, false, "mulsd (square)"},
    {Op::kSqrt, kRN, false, "sqrtsd"},
    {Op::kAddInt, kRN, false, "cvtsd2si cvtsi2sd"},
    {Op::kAddNarrow, kRN, false, "cvtsd2ss cvtss2sd"},
};
// The scalar counterpart of kSse2Ps: one element of four is computed, so the sse2-ss row pairs
// four lanes with an active mask of 1. Using AllLanes(4), which is 15, would claim three elements
// these instructions do not compute.
constexpr Step kSse2Ss[] = {
    {Op::kMul, kRN, false, "mulss"},
    {Op::kAdd, kRN, false, "addss"},
    {Op::kDiv, kRN, false, "divss"},
    {Op::kSub, kRN, false, "subss"},
    {Op::kSquare, kRN, false, "mulss (square)"},
    {Op::kSqrt, kRN, false, "sqrtss"},
    {Op::kAddInt, kRN, false, "cvtss2si cvtsi2ss"},
};
// Matches kSse2Pd entry by entry, in the VEX-encoded forms on four doubles. Both narrowing
// conversions, vcvtpd2dq and vcvtpd2ps, produce four 32-bit results that fill only 128 bits, and
// the second instruction of each pair widens them to 256 bits again.
constexpr Step kAvxPd[] = {
    {Op::kMul, kRN, false, "vmulpd"},
    {Op::kAdd, kRN, false, "vaddpd"},
    {Op::kDiv, kRN, false, "vdivpd"},
    {Op::kSub, kRN, false, "vsubpd"},
    {Op::kSquare, kRN, false, "vmulpd (square)"},
    {Op::kSqrt, kRN, false, "vsqrtpd"},
    {Op::kAddInt, kRN, false, "vcvtpd2dq vcvtdq2pd"},
    {Op::kAddNarrow, kRN, false, "vcvtpd2ps vcvtps2pd"},
};
// Matches kSse2Ps entry by entry, on eight elements. Integers and binary32 values have the same
// size, so unlike in kAvxPd the conversion pair stays at 256 bits throughout.
constexpr Step kAvxPs[] = {
    {Op::kMul, kRN, false, "vmulps"},
    {Op::kAdd, kRN, false, "vaddps"},
    {Op::kDiv, kRN, false, "vdivps"},
    {Op::kSub, kRN, false, "vsubps"},
    {Op::kSquare, kRN, false, "vmulps (square)"},
    {Op::kSqrt, kRN, false, "vsqrtps"},
    {Op::kAddInt, kRN, false, "vcvtps2dq vcvtdq2ps"},
};
// The four sign variants: a * b + c, a * b - c, -(a * b) + c and -(a * b) - c, each rounded once.
// A separate multiply and add is no substitute: with a = 1 + 2^-52, b = 1 - 2^-52 and c = 1 the
// product is 1 - 2^-104, so vfmsub gives -2^-104, while mulpd followed by subpd gives 0. The star
// in the names covers the 132, 213 and 231 operand orders, which differ in the register
// overwritten and not in the arithmetic.
constexpr Step kFmaPd[] = {
    {Op::kFmadd, kRN, false, "vfmadd*pd"},
    {Op::kFmsub, kRN, false, "vfmsub*pd"},
    {Op::kFnmadd, kRN, false, "vfnmadd*pd"},
    {Op::kFnmsub, kRN, false, "vfnmsub*pd"},
};
// The order of kFmaPd in binary32. The last variant is not simply the first with its sign flipped:
// for a * b = 1 and c = -1 both 1 - 1 and -1 + 1 give +0 under kRN, so negating an fmadd result
// would yield the wrong zero.
constexpr Step kFmaPs[] = {
    {Op::kFmadd, kRN, false, "vfmadd*ps"},
    {Op::kFmsub, kRN, false, "vfmsub*ps"},
    {Op::kFnmadd, kRN, false, "vfnmadd*ps"},
    {Op::kFnmsub, kRN, false, "vfnmsub*ps"},
};
// Mode, flag and text must agree: {rd}, {ru} and {rz} go with kRD, kRU and kRZ, and the flag is
// true exactly where the text has {k}, an opmask that leaves elements with a clear bit unchanged.
// The modes alter results: 1/3 ends in ...5555 under kRN but ...5556 under kRU, so the two divides
// are not duplicates, and x + (-x) under kRD is -0. In the integer pair only the first conversion
// needs a mode, as int32 to binary64 is exact.
constexpr Step kAvx512Pd[] = {
    {Op::kFmadd, kRN, true, "vfmadd*pd{k}"},
    {Op::kAdd, kRD, false, "vaddpd{rd}"},
    {Op::kDiv, kRU, true, "vdivpd{ru}{k}"},
    {Op::kSub, kRZ, false, "vsubpd{rz}"},
    {Op::kSquare, kRN, false, "vmulpd (square)"},
    {Op::kSqrt, kRN, false, "vsqrtpd"},
    {Op::kAddInt, kRD, false, "vcvtpd2dq{rd} vcvtdq2pd"},
    {Op::kFnmsub, kRU, false, "vfnmsub*pd{ru}"},
    {Op::kDiv, kRN, false, "vdivpd"},
};
// The same operations, modes and flags as kAvx512Pd, in binary32. Directed rounding does not show
// on each operand: 1/3 is 0x3EAAAAAB under both kRN and kRU, because the nearest value already
// lies above it. The untagged vcvtdq2ps is exact here for the reason that holds in kSse2Ps.
constexpr Step kAvx512Ps[] = {
    {Op::kFmadd, kRN, true, "vfmadd*ps{k}"},
    {Op::kAdd, kRD, false, "vaddps{rd}"},
    {Op::kDiv, kRU, true, "vdivps{ru}{k}"},
    {Op::kSub, kRZ, false, "vsubps{rz}"},
    {Op::kSquare, kRN, false, "vmulps (square)"},
    {Op::kSqrt, kRN, false, "vsqrtps"},
    {Op::kAddInt, kRD, false, "vcvtps2dq{rd} vcvtdq2ps"},
    {Op::kFnmsub, kRU, false, "vfnmsub*ps{ru}"},
    {Op::kDiv, kRN, false, "vdivps"},
};

// The x87 kernels' round, at either precision control.
constexpr Step kX87[] = {
    {Op::kMul, kRN, false, "fmulp"},
    {Op::kAdd, kRN, false, "faddp"},
    {Op::kDiv, kRN, false, "fdivp"},
    {Op::kSub, kRN, false, "fsubp"},
    {Op::kAddInt, kRN, false, "fistp fild (32-bit)"},
    {Op::kAddInt64, kRN, false, "fistp fild (64-bit)"},
    {Op::kAddRemainder, kRN, false, "fprem"},
    {Op::kSquare, kRN, false, "fmulp (square)"},
    {Op::kSqrt, kRN, false, "fsqrt"},
};

// Deduces the length from the array's type, so a step added to a schedule is counted without a
// second edit: kFmaPs gives 4, kSse2Pd 8, kAvx512Pd 9. The argument has to be the array itself; a
// pointer to its first step does not compile.
template <unsigned N>
constexpr unsigned Count(const Step (&)[N]) {
    return N;
}

// A mask with one bit per lane, lane 0 lowest: 2 gives 3, 8 gives 0xFF. lanes must stay below the
// width of unsigned, since a shift by 32 is undefined for a 32-bit type; the widest row has 16
// lanes and writes the resulting 0xFFFF out directly.
constexpr unsigned AllLanes(unsigned lanes) { return (1u << lanes) - 1; }

// Values are positional, so their order has to follow Kernel's members. The active mask is a
// parameter here, as the scalar rows use fewer lanes than the register holds, whereas FUSED fills
// in AllLanes(lanes). bytes times lanes is the register width: 8 * 2 = 16 for SSE2, 4 * 8 = 32 for
// AVX, 8 * 8 = 64 for AVX-512. The schedule must be passed as an array, because Count takes its
// length.
#define FLOATING(name, ext, insns, pred, fn, bytes, regs, lanes, active, schedule)            \
    Kernel {                                                                                   \
        name, ext, insns, pred, fn, bytes, regs, lanes, 2 * (lanes), active, schedule,         \
            Count(schedule), FloatingReference, FloatingGenerate                               \
    }
// The fused multiply-add kernels' data: multiplicands near 1.
#define FUSED(name, ext, insns, pred, fn, bytes, regs, lanes, schedule)                         \
    Kernel {                                                                                   \
        name, ext, insns, pred, fn, bytes, regs, lanes, 2 * (lanes), AllLanes(lanes), schedule, \
            Count(schedule), FloatingReference, FusedGenerate                                  \
    }

// The extension, predicate and kernel function of a row belong together: code run without its
// extension faults, or, like lzcnt, which older CPUs execute as bsr, gives other results. The
// AVX-512 floating-point rows contain fused steps yet use FLOATING, so their data comes from
// FloatingGenerate, not FusedGenerate. The x87 rows are written out because each precision has its
// own reference and generator; they share the kX87 steps, and their active mask of 1 stands for
// one extended value held in two elements.
const Kernel kKernels[] = {
    HWSELFTEST_STRESS_INT("int-carry", "base", "add adc sub sbb", Always, CarryKernel,
                          kCarryChains, 4, 8, kCarrySteps, CarryReference),
    HWSELFTEST_STRESS_INT("int-multiply", "base", "mul imul", Always, MultiplyKernel,
                          kWordChains, 1, 3, kMultiplySteps, MultiplyReference),
    HWSELFTEST_STRESS_INT("int-divide", "base", "div idiv", Always, DivideKernel,
                          kWordChains, 2, 2, kDivideSteps, DivideReference),
    HWSELFTEST_STRESS_INT("int-shift", "base", "rol shr sar shld", Always, ShiftKernel,
                          kWordChains, 1, 4, kShiftSteps, ShiftReference),
    HWSELFTEST_STRESS_INT("popcnt", "popcnt", "popcnt", HasPopcnt, PopcntKernel,
                          kWordChains, 1, 1, kPopcntSteps, PopcntReference),
    HWSELFTEST_STRESS_INT("lzcnt", "lzcnt", "lzcnt", HasLzcnt, LzcntKernel,
                          kWordChains, 1, 1, kLzcntSteps, LzcntReference),
    HWSELFTEST_STRESS_INT("bmi1", "bmi1", "andn bextr blsi blsmsk blsr tzcnt", HasBmi1, Bmi1Kernel,
                          kWordChains, 1, 6, kBmi1Steps, Bmi1Reference),
    HWSELFTEST_STRESS_INT("bmi2", "bmi2", "bzhi pdep pext mulx rorx shlx shrx sarx", HasBmi2,
                          Bmi2Kernel, kWordChains, 1, 6, kBmi2Steps, Bmi2Reference),
    HWSELFTEST_STRESS_INT("adx", "adx", "adcx adox", HasAdx, AdxKernel, 1, 2 * kAdxWords,
                          kAdxWords, kAdxSteps, AdxReference),
    FLOATING("sse2-pd", "sse2", "mulpd addpd divpd subpd sqrtpd cvtpd2dq cvtdq2pd cvtpd2ps cvtps2pd",
             HasSse2, Sse2PackedDouble, 8, kVectorRegisters, 2, AllLanes(2), kSse2Pd),
    FLOATING("sse2-ps", "sse2", "mulps addps divps subps sqrtps cvtps2dq cvtdq2ps",
             HasSse2, Sse2PackedSingle, 4, kVectorRegisters, 4, AllLanes(4), kSse2Ps),
    FLOATING("sse2-sd", "sse2", "mulsd addsd divsd subsd sqrtsd cvtsd2si cvtsi2sd cvtsd2ss cvtss2sd",
             HasSse2, Sse2ScalarDouble, 8, kVectorRegisters, 2, 1u, kSse2Sd),
    FLOATING("sse2-ss", "sse2", "mulss addss divss subss sqrtss cvtss2si cvtsi2ss",
             HasSse2, Sse2ScalarSingle, 4, kVectorRegisters, 4, 1u, kSse2Ss),
    FLOATING("avx-pd", "avx", "vmulpd vaddpd vdivpd vsubpd vsqrtpd vcvtpd2dq vcvtdq2pd vcvtpd2ps vcvtps2pd",
             HasAvx, AvxPackedDouble, 8, kVectorRegisters, 4, AllLanes(4), kAvxPd),
    FLOATING("avx-ps", "avx", "vmulps vaddps vdivps vsubps vsqrtps vcvtps2dq vcvtdq2ps",
             HasAvx, AvxPackedSingle, 4, kVectorRegisters, 8, AllLanes(8), kAvxPs),
    FUSED("fma-pd", "fma", "vfmadd*pd vfmsub*pd vfnmadd*pd vfnmsub*pd",
          HasFma, FmaPackedDouble, 8, kVectorRegisters, 4, kFmaPd),
    FUSED("fma-ps", "fma", "vfmadd*ps vfmsub*ps vfnmadd*ps vfnmsub*ps",
          HasFma, FmaPackedSingle, 4, kVectorRegisters, 8, kFmaPs),
    FLOATING("avx512f-pd", "avx512f",
             "vfmadd*pd vaddpd vdivpd vsubpd vmulpd vsqrtpd vcvtpd2dq vcvtdq2pd vfnmsub*pd "
             "(embedded rounding, opmasks)",
             HasAvx512f, Avx512PackedDouble, 8, kAvx512Registers, 8, AllLanes(8), kAvx512Pd),
    FLOATING("avx512f-ps", "avx512f",
             "vfmadd*ps vaddps vdivps vsubps vmulps vsqrtps vcvtps2dq vcvtdq2ps vfnmsub*ps "
             "(embedded rounding, opmasks)",
             HasAvx512f, Avx512PackedSingle, 4, kAvx512Registers, 16, 0xFFFFu, kAvx512Ps),
    // Two 8-byte elements per extended value, counted as one operation.
    Kernel{"x87-pc64", "x87", "fmul fadd fdiv fsub fsqrt fistp fild fprem (precision control 64)",
           HasX87, X87Extended, 8, kX87Chains, 2, 4, 1u, kX87, Count(kX87), X87ReferenceExtended,
           X87GenerateExtended},
    Kernel{"x87-pc53", "x87", "fmul fadd fdiv fsub fsqrt fistp fild fprem (precision control 53)",
           HasX87, X87Double, 8, kX87Chains, 2, 4, 1u, kX87, Count(kX87), X87ReferenceDouble,
           X87GenerateDouble},
    // The vector integer kernels (vector_integer*.cpp).
    HWSELFTEST_STRESS_VECTOR_INT("sse2-int", "sse2",
                                 "paddsb paddsw paddusb paddusw psubsb psubsw psubusb psubusw pmuludq "
                                 "pmulhw pmulhuw pmullw pmaddwd psadbw pminsw pmaxsw pminub pmaxub "
                                 "packsswb packssdw packuswb pshufd paddd",
                                 HasSse2, Sse2Integer, kVectorRegisters, 4, 2, kSse2IntegerSteps,
                                 Sse2IntegerReference),
    HWSELFTEST_STRESS_VECTOR_INT("ssse3-int", "ssse3",
                                 "pshufb pmaddubsw pmulhrsw pabsb pabsw pabsd psignb psignw psignd "
                                 "phaddw phaddd phaddsw phsubw phsubd phsubsw palignr",
                                 HasSsse3, Ssse3Integer, kVectorRegisters, 4, 2, kSsse3IntegerSteps,
                                 Ssse3IntegerReference),
    HWSELFTEST_STRESS_VECTOR_INT("sse4.1-int", "sse4.1",
                                 "pmulld pmuldq pminsb pmaxsb pminuw pmaxuw pminsd pmaxsd pminud "
                                 "pmaxud pblendw pblendvb packusdw",
                                 HasSse41, Sse41Integer, kBlendRegisters, 4, 2, kSse41IntegerSteps,
                                 Sse41IntegerReference),
    HWSELFTEST_STRESS_VECTOR_INT("avx2-int", "avx2",
                                 "vpsllvd vpsrlvd vpsravd vpsllvq vpsrlvq vpermd vpermq vpgatherdd "
                                 "vpshufb vpmulld vpsubusw vpmaxsd vpblendd vpackusdw",
                                 HasAvx2, Avx2Integer, kGatherRegisters, 8, 4, kAvx2IntegerSteps,
                                 Avx2IntegerReference),
    HWSELFTEST_STRESS_VECTOR_INT("avx512bw-int", "avx512bw",
                                 "vpaddsw vpsubusb vpshufb vpminsb vpmaddwd vpmaxuw vpcmpb vpcmpub kxorq "
                                 "kshiftlq kaddq vpaddb{k} vpternlogd vpcmpd vpcompressd vpexpandd",
                                 HasAvx512bw, Avx512bwInteger, kAvx512IntegerRegisters, 16, 2,
                                 kAvx512bwSteps, Avx512bwReference),
    HWSELFTEST_STRESS_VECTOR_INT("avx512vbmi-int", "avx512vbmi", "vpermi2b vpmultishiftqb",
                                 HasAvx512vbmi, Avx512vbmiInteger, kAvx512IntegerRegisters, 16, 2,
                                 kAvx512vbmiSteps, Avx512vbmiReference),
    HWSELFTEST_STRESS_VECTOR_INT("avx512vbmi2-int", "avx512vbmi2",
                                 "vpshldvd vpshrdvq vpcompressb vpexpandb", HasAvx512vbmi2,
                                 Avx512vbmi2Integer, kAvx512IntegerRegisters, 16, 2,
                                 kAvx512vbmi2Steps, Avx512vbmi2Reference),
    HWSELFTEST_STRESS_VECTOR_INT("avx512vnni-int", "avx512vnni", "vpdpbusd vpdpwssd",
                                 HasAvx512vnni, Avx512vnniInteger, kAvx512IntegerRegisters, 16, 2,
                                 kAvx512vnniSteps, Avx512vnniReference),
    HWSELFTEST_STRESS_VECTOR_INT("avx512bitalg-int", "avx512bitalg",
                                 "vpopcntb vpopcntw vpshufbitqmb", HasAvx512bitalg,
                                 Avx512bitalgInteger, kAvx512IntegerRegisters, 16, 2,
                                 kAvx512bitalgSteps, Avx512bitalgReference),
    HWSELFTEST_STRESS_VECTOR_INT("avx512vpopcntdq-int", "avx512vpopcntdq", "vpopcntd vpopcntq",
                                 HasAvx512vpopcntdq, Avx512vpopcntdqInteger, kAvx512IntegerRegisters,
                                 16, 2, kAvx512vpopcntdqSteps, Avx512vpopcntdqReference),
    HWSELFTEST_STRESS_INT("rep-strings", "base", "rep movsb rep stosb", Always, RepStringKernel,
                          kStringChains, 1, kStringOperandWords, kRepStringSteps, RepStringReference),
    HWSELFTEST_STRESS_INT("sse2-moves", "sse2", "movdqu", HasSse2, Sse2MoveKernel, kStringChains, 1,
                          kStringOperandWords, kSse2MoveSteps, Sse2MoveReference),
    HWSELFTEST_STRESS_INT("avx-moves", "avx", "vmovdqu", HasAvx, AvxMoveKernel, kStringChains, 1,
                          kStringOperandWords, kAvxMoveSteps, AvxMoveReference),
    HWSELFTEST_STRESS_INT("avx512f-moves", "avx512f", "vmovdqu64", HasAvx512f, Avx512MoveKernel,
                          kStringChains, 1, kStringOperandWords, kAvx512MoveSteps, Avx512MoveReference),
    HWSELFTEST_STRESS_INT("avx512f-masked", "avx512f", "vmovdqu32{k}{z} vmovdqu32{k} vpgatherdd vpscatterdd",
                          HasAvx512f, Avx512MaskedKernel, kStringChains, 1, kStringOperandWords,
                          kAvx512MaskedSteps, Avx512MaskedReference),
    HWSELFTEST_STRESS_INT("avx-masked", "avx", "vmaskmovps", HasAvx, AvxMaskedKernel, kStringChains, 1,
                          kStringOperandWords, kAvxMaskedSteps, AvxMaskedReference),
    HWSELFTEST_STRESS_INT("avx2-masked", "avx2", "vpmaskmovd vpgatherdd", HasAvx2, Avx2MaskedKernel,
                          kStringChains, 1, kStringOperandWords, kAvx2MaskedSteps, Avx2MaskedReference),
};

}  // namespace

// Returns a pointer to the first row of a static array, which lives as long as the program and is
// not the caller's to free. The length is lost in the pointer, so valid indices are 0 to
// KernelCount() - 1.
const Kernel* KernelTable() { return kKernels; }
// Computed from the array's size at compile time, so an added row is counted by itself; the rows
// above give 38. This works only where kKernels is visible as an array, not on the pointer
// KernelTable returns.
int KernelCount() { return static_cast<int>(sizeof kKernels / sizeof kKernels[0]); }

}  // namespace hwselftest::stress
