// SPDX-License-Identifier: Apache-2.0
// The masked kernels: AVX's VMASKMOVPS and AVX2's VPMASKMOVD loads and
// stores under mask vectors, AVX2's VPGATHERDD; AVX-512's VMOVDQU32 loads under an opmask with zeroing
// and stores under another, VPGATHERDD and VPSCATTERDD at seeded distinct
// indices under opmasks, across the page boundaries of the call's own
// buffer (memory_ops.h). Each compiled for its extension alone and run only
// after CPUID and XCR0 have reported it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "stress/memory_ops.h"

namespace hwselftest::stress {
namespace {

#define EACH(M) M(0) M(1)
static_assert(kStringChains == 2, "EACH lists the chains");
// Declares x0 and x1 in the function that expands it, so the expansion must come before any step
// macro.
#define LOAD(r) Word x##r = ChainWord(in, r);
#define KEEP(r) HWSELFTEST_STRESS_IN_REGISTER(x##r);
#define STORE(r) PutChainWord(out, r, x##r);

namespace avx {

// A lane mask as VMASKMOVPS reads it: the sign bit of each dword.
[[gnu::always_inline, gnu::target("avx")]] inline __m256i MaskVector(unsigned m) {
    // The aligned load below faults on an address that is not a multiple of 32.
    alignas(32) std::int32_t lanes[8];
    for (unsigned j = 0; j < 8; ++j) {
        // Negating the bit gives -1, all ones with the sign bit set, or 0: m = 5 turns on lanes 0
        // and 2. The register barrier after it makes the compiler produce each lane as a scalar
        // instead of vectorising the loop.
        std::int32_t lane = -static_cast<std::int32_t>((m >> j) & 1);
        HWSELFTEST_STRESS_IN_REGISTER(lane);
        lanes[j] = lane;
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// Runs one step of one chain. It lays out the source bytes and the guards, moves the vectors under
// their masks, and folds the destination window into the chain's next value. The guards must be in
// place before the stores, because lanes that a store mask leaves out keep them and the fold reads
// them. A lane written by mistake, or one wrongly skipped, therefore changes the result.
[[gnu::always_inline, gnu::target("avx")]] inline Word Masked(Word* buffer, const Word* p, Word x) {
    const std::size_t length = VectorLength(p[kCopyLength], 32);
    const std::size_t from = VectorSource(p[kCopySource], length);
    const std::size_t to = VectorDestination(p[kCopyDestination], length);
    PutSource(buffer, p + kStringHeaderWords, from, length, x);
    PutGuards(buffer, to, length, x);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(buffer) + from;
    unsigned char* d = reinterpret_cast<unsigned char*>(buffer) + to;
    // Only whole vectors are moved, while the reference walks every byte up to length, so the two
    // agree only if length is a multiple of 32.
    for (std::size_t i = 0; i < length / 32; ++i) {
        // The fill fields of the operand header serve as mask words here: kFillDestination for the
        // loads, kFillValue for the stores. MaskedMoveReference reads the same fields, so a change
        // has to be made in both. Eight dwords need only the low 8 bits.
        const __m256i load = MaskVector(LaneMask(p[kFillDestination], i) & 0xFF);
        const __m256i store = MaskVector(LaneMask(p[kFillValue], i) & 0xFF);
        __m256i v;
        // Lanes with a clear mask bit load as zero. The memory clobber makes the compiler finish
        // the writes of the source bytes before this reads them.
        __asm__ volatile("vmaskmovps %1, %2, %0"
                         : "=x"(v)
                         : "m"(*reinterpret_cast<const __m256i*>(s + 32 * i)), "x"(load)
                         : "memory");
        // Lanes outside the store mask stay untouched in memory. A lane that is stored but was not
        // loaded writes zero, and one that is both gets the source dword.
        __asm__ volatile("vmaskmovps %1, %2, %0"
                         : "=m"(*reinterpret_cast<__m256i*>(d + 32 * i))
                         : "x"(v), "x"(store)
                         : "memory");
    }
    return FoldWindow(buffer, to, length, x);
}

#define AVX_MASKED(r) x##r = Masked(buffer, P(r), x##r);
// A step number and width of 0 put p at the start of the operand index, since this step uses the
// index's header and data words together rather than one word per step.
#define A0 HWSELFTEST_STRESS_INT_STEP(0, 0, EACH, AVX_MASKED)

HWSELFTEST_SIMD("avx") void Masks(const void* operands, const void* start, void* end, std::size_t steps) {
    constexpr std::size_t kStride = kStringOperandWords;
    // The buffer comes from this local array, so concurrent calls share no bytes. The array starts
    // uninitialised, and each step has to write what it later reads.
    Word raw[kRawWords];
    Word* buffer = PageAligned(raw);
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    // With a period of 1 no partial round can remain, so the tail only casts left to void.
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(1, A0, (void)left;)
    EACH(STORE)
}

}  // namespace avx

namespace avx2 {

// Serves both the masked moves and the gather, since each takes a lane's mask from the sign bit of
// its dword: m = 0x81 selects lanes 0 and 7.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i MaskVector(unsigned m) {
    alignas(32) std::int32_t lanes[8];
    for (unsigned j = 0; j < 8; ++j) {
        std::int32_t lane = -static_cast<std::int32_t>((m >> j) & 1);
        HWSELFTEST_STRESS_IN_REGISTER(lane);
        lanes[j] = lane;
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// Step 0: VPMASKMOVD loads and stores.
[[gnu::always_inline, gnu::target("avx2")]] inline Word Masked(Word* buffer, const Word* p, Word x) {
    const std::size_t length = VectorLength(p[kCopyLength], 32);
    const std::size_t from = VectorSource(p[kCopySource], length);
    const std::size_t to = VectorDestination(p[kCopyDestination], length);
    PutSource(buffer, p + kStringHeaderWords, from, length, x);
    PutGuards(buffer, to, length, x);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(buffer) + from;
    unsigned char* d = reinterpret_cast<unsigned char*>(buffer) + to;
    for (std::size_t i = 0; i < length / 32; ++i) {
        const __m256i load = MaskVector(LaneMask(p[kFillDestination], i) & 0xFF);
        const __m256i store = MaskVector(LaneMask(p[kFillValue], i) & 0xFF);
        __m256i v;
        __asm__ volatile("vpmaskmovd %1, %2, %0"
                         : "=x"(v)
                         : "m"(*reinterpret_cast<const __m256i*>(s + 32 * i)), "x"(load)
                         : "memory");
        __asm__ volatile("vpmaskmovd %1, %2, %0"
                         : "=m"(*reinterpret_cast<__m256i*>(d + 32 * i))
                         : "x"(v), "x"(store)
                         : "memory");
    }
    return FoldWindow(buffer, to, length, x);
}

// Step 1: VPGATHERDD into a zeroed register, stored whole.
[[gnu::always_inline, gnu::target("avx2")]] inline Word Gathered(Word* buffer, const Word* p, Word x) {
    alignas(32) std::int32_t from[8];
    for (std::size_t j = 0; j < 8; ++j) {
        from[j] = static_cast<std::int32_t>(ScatteredIndex(p[kCopySource], j));
        HWSELFTEST_STRESS_OPAQUE(from[j]);
        // Source contents depend on the data, x and the offset within the buffer, not on the lane,
        // so the order in which lanes are planted does not matter. Index 5 lands 20 bytes past
        // kGatherBase.
        PutSource(buffer, p + kStringHeaderWords, kGatherBase + 4 * static_cast<std::size_t>(from[j]), 4, x);
    }
    const std::size_t to = VectorDestination(p[kCopyDestination], 32);
    // The store below covers all 32 bytes, so guards survive only in those parts of the window
    // that lie outside them.
    PutGuards(buffer, to, 32, x);
    unsigned char* gather_base = reinterpret_cast<unsigned char*>(buffer) + kGatherBase;
    const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(from));
    __m256i mask = MaskVector(LaneMask(p[kFillLength], 0) & 0xFF);
    // A gather leaves lanes with a clear mask bit as they were in the register. Starting from zero
    // gives them the value the reference expects.
    __m256i v = _mm256_setzero_si256();
    // The instruction clears the mask as lanes complete, hence the in-out operand, and mask must
    // not be reused afterwards. It also faults unless destination, index and mask are three
    // different registers, which the early clobbers ensure.
    __asm__ volatile("vpgatherdd %1, (%2,%3,4), %0"
                     : "+&x"(v), "+&x"(mask)
                     : "r"(gather_base), "x"(index)
                     : "memory");
    __asm__ volatile("vmovdqu %1, %0"
                     : "=m"(*reinterpret_cast<__m256i*>(reinterpret_cast<unsigned char*>(buffer) + to))
                     : "x"(v)
                     : "memory");
    return FoldWindow(buffer, to, 32, x);
}

#define AVX2_MASKED(r) x##r = Masked(buffer, P(r), x##r);
#define AVX2_GATHERED(r) x##r = Gathered(buffer, P(r), x##r);
#define B0 HWSELFTEST_STRESS_INT_STEP(0, 0, EACH, AVX2_MASKED)
// Passes step 0 and width 0 as B0 does, so both steps of a round read the same operand index. The
// second differs from the first through the chain value and the header fields it uses.
#define B1 HWSELFTEST_STRESS_INT_STEP(0, 0, EACH, AVX2_GATHERED)

HWSELFTEST_SIMD("avx2") void Masks(const void* operands, const void* start, void* end, std::size_t steps) {
    constexpr std::size_t kStride = kStringOperandWords;
    Word raw[kRawWords];
    Word* buffer = PageAligned(raw);
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    // The period is 2, so an odd step count ends with a lone B0: five steps are two rounds and one
    // masked move.
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(2, B0 B1, if (left > 0) { B0 })
    EACH(STORE)
}

}  // namespace avx2

namespace avx512f {

// Step 0: whole vectors, each loaded and stored under its masks.
[[gnu::always_inline, gnu::target("avx512f")]] inline Word Masked(Word* buffer, const Word* p, Word x) {
    const std::size_t length = VectorLength(p[kCopyLength], 4 * kLanes);
    const std::size_t from = VectorSource(p[kCopySource], length);
    const std::size_t to = VectorDestination(p[kCopyDestination], length);
    PutSource(buffer, p + kStringHeaderWords, from, length, x);
    PutGuards(buffer, to, length, x);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(buffer) + from;
    unsigned char* d = reinterpret_cast<unsigned char*>(buffer) + to;
    // The count uses 4 * kLanes but the addresses below use 64, so kLanes has to be 16, the dwords
    // of a 512-bit register.
    for (std::size_t i = 0; i < length / (4 * kLanes); ++i) {
        // All 16 bits count here, and the mask goes straight to an opmask register without being
        // widened into a vector.
        const __mmask16 load = static_cast<__mmask16>(LaneMask(p[kFillDestination], i));
        const __mmask16 store = static_cast<__mmask16>(LaneMask(p[kFillValue], i));
        __m512i v;
        // The {z} matters because v has no earlier value: without it, masked-off lanes would keep
        // whatever the register held. Yk excludes k0, which as a write mask encodes no masking.
        __asm__ volatile("vmovdqu32 %1, %0%{%2%}%{z%}"
                         : "=v"(v)
                         : "m"(*reinterpret_cast<const __m512i*>(s + 64 * i)), "Yk"(load)
                         : "memory");
        // Stores have no zeroing form. Masked-off lanes keep their guard bytes, as in the AVX
        // kernels.
        __asm__ volatile("vmovdqu32 %1, %0%{%2%}"
                         : "=m"(*reinterpret_cast<__m512i*>(d + 64 * i))
                         : "v"(v), "Yk"(store)
                         : "memory");
    }
    return FoldWindow(buffer, to, length, x);
}

// Step 1: a gather into a zeroed register, a scatter of it.
[[gnu::always_inline, gnu::target("avx512f")]] inline Word Scattered(Word* buffer, const Word* p, Word x) {
    alignas(64) std::int32_t from[kLanes], to[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) {
        from[j] = static_cast<std::int32_t>(ScatteredIndex(p[kCopySource], j));
        to[j] = static_cast<std::int32_t>(ScatteredIndex(p[kCopyDestination], j));
        HWSELFTEST_STRESS_OPAQUE(from[j]);
        PutSource(buffer, p + kStringHeaderWords, kGatherBase + 4 * static_cast<std::size_t>(from[j]), 4, x);
    }
    // The destination lanes can fall anywhere in the span, so all of it is guarded and folded. A
    // dword scattered to a wrong index inside it shows up as well as a missing one.
    PutGuards(buffer, kScatterBase, 4 * kIndexSpan, x);
    unsigned char* gather_base = reinterpret_cast<unsigned char*>(buffer) + kGatherBase;
    unsigned char* scatter_base = reinterpret_cast<unsigned char*>(buffer) + kScatterBase;
    // Two separate masks are drawn from the same header word. A lane that is scattered but not
    // gathered writes zero, and one gathered but not scattered leaves its guard in place.
    __mmask16 gathered = static_cast<__mmask16>(LaneMask(p[kFillLength], 0));
    __mmask16 scattered = static_cast<__mmask16>(LaneMask(p[kFillLength], 1));
    const __m512i from_index = _mm512_load_si512(from), to_index = _mm512_load_si512(to);
    __m512i v = _mm512_setzero_si512();
    // Both this and the scatter clear their opmask as they complete lanes, so each mask is an
    // in-out operand and is spent afterwards.
    __asm__ volatile("vpgatherdd (%2,%3,4), %0%{%1%}"
                     : "+v"(v), "+Yk"(gathered)
                     : "r"(gather_base), "v"(from_index)
                     : "memory");
    __asm__ volatile("vpscatterdd %2, (%1,%3,4)%{%0%}"
                     : "+Yk"(scattered)
                     : "r"(scatter_base), "v"(v), "v"(to_index)
                     : "memory");
    return FoldWindow(buffer, kScatterBase, 4 * kIndexSpan, x);
}

#define MASKED(r) x##r = Masked(buffer, P(r), x##r);
#define SCATTERED(r) x##r = Scattered(buffer, P(r), x##r);
#define S0 HWSELFTEST_STRESS_INT_STEP(0, 0, EACH, MASKED)
#define S1 HWSELFTEST_STRESS_INT_STEP(0, 0, EACH, SCATTERED)

HWSELFTEST_SIMD("avx512f") void Masks(const void* operands, const void* start, void* end,
                                       std::size_t steps) {
    constexpr std::size_t kStride = kStringOperandWords;
    Word raw[kRawWords];
    Word* buffer = PageAligned(raw);
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    // x0 and x1 hold the chains between steps, while both chains use the one buffer in turn. Each
    // step rewrites its source and guards first, so nothing passes from one chain to the other
    // through memory.
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(2, S0 S1, if (left > 0) { S0 })
    EACH(STORE)
}

}  // namespace avx512f
}  // namespace

void AvxMaskedKernel(const void* o, const void* in, void* out, std::size_t steps) {
    avx::Masks(o, in, out, steps);
}
void Avx2MaskedKernel(const void* o, const void* in, void* out, std::size_t steps) {
    avx2::Masks(o, in, out, steps);
}
void Avx512MaskedKernel(const void* o, const void* in, void* out, std::size_t steps) {
    avx512f::Masks(o, in, out, steps);
}

}  // namespace hwselftest::stress
