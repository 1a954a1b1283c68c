// SPDX-License-Identifier: Apache-2.0
// The seeding recurrence, word i = 1812433253 x (word i-1 XOR word i-1 >> 30)
// + i, for a batch of seeds at once.
//
// One chain is a serial run of 396 dependent multiplies after word 1; the
// chains of different seeds share nothing, so each step is taken for every
// lane before the next step of any, and the processor overlaps the lanes'
// multiplies. The baseline run takes the lanes in groups that fit the general
// registers (more would spill to the stack on i386). The vector runs keep the
// lanes in vectors and multiply four (SSE4.1, PMULLD), eight (AVX2, VPMULLD
// on YMM) or sixteen (AVX-512F, VPMULLD on ZMM) lanes with one instruction;
// SSE4.1 and AVX2 take the lanes in groups of 32 (what their registers
// hold), AVX-512F all 128 at once in 64-bit code, eight chains in flight
// (with four, the multiplies of a step still waited on the step before),
// and in groups of 64, four chains, in 32-bit code;
// each lives in its own simd:: function, compiled for its extension alone and
// called only once CPUID has reported it, and it only loads, steps and
// stores. It reaches the caller's words by unaligned moves and realigns its
// own frame on entry (HWSELFTEST_SIMD), so whatever the compiler keeps on
// the stack where 32-bit code runs out of vector registers lies aligned,
// however little a 32-bit or Windows caller aligns its stack. The choice is
// made once per process: the processor does not change under it.
#include "seed_chains.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>

#include "cpu/cpuid.h"
#include "cpu/simd.h"

namespace {

constexpr std::uint32_t kMultiplier = 1812433253u;
constexpr std::uint32_t kLastWord = 397;

namespace simd::sse41 {

HWSELFTEST_SIMD("sse4.1")
void StepsGroup(const std::uint32_t* word1, std::uint32_t* word397) {
    constexpr int kVectors = hwselftest::kSeedChainGroup / 4;
    const __m128i multiplier = _mm_set1_epi32(static_cast<int>(kMultiplier));
    const __m128i one = _mm_set1_epi32(1);
    __m128i w[kVectors];
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        w[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word1 + 4 * v));
    }
    __m128i index = _mm_add_epi32(one, one);
    for (std::uint32_t i = 2; i <= kLastWord; ++i) {
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v) {
            const __m128i mixed = _mm_xor_si128(w[v], _mm_srli_epi32(w[v], 30));
            w[v] = _mm_add_epi32(_mm_mullo_epi32(mixed, multiplier), index);
        }
        index = _mm_add_epi32(index, one);
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(word397 + 4 * v), w[v]);
    }
}

}  // namespace simd::sse41

namespace simd::avx2 {

HWSELFTEST_SIMD("avx2")
void StepsGroup(const std::uint32_t* word1, std::uint32_t* word397) {
    constexpr int kVectors = hwselftest::kSeedChainGroup / 8;
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(kMultiplier));
    const __m256i one = _mm256_set1_epi32(1);
    __m256i w[kVectors];
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        w[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word1 + 8 * v));
    }
    __m256i index = _mm256_add_epi32(one, one);
    for (std::uint32_t i = 2; i <= kLastWord; ++i) {
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v) {
            const __m256i mixed = _mm256_xor_si256(w[v], _mm256_srli_epi32(w[v], 30));
            w[v] = _mm256_add_epi32(_mm256_mullo_epi32(mixed, multiplier), index);
        }
        index = _mm256_add_epi32(index, one);
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(word397 + 8 * v), w[v]);
    }
}

}  // namespace simd::avx2

namespace simd::avx512f {

// One group of lanes. The shift in its masked form, every lane kept: GCC 12
// warns of the undefined operand of the unmasked one.
HWSELFTEST_SIMD("avx512f")
void StepsGroup(const std::uint32_t* word1, std::uint32_t* word397) {
    constexpr int kVectors = hwselftest::kSeedChainAvx512Group / 16;
    const __m512i multiplier = _mm512_set1_epi32(static_cast<int>(kMultiplier));
    __m512i w[kVectors];
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) w[v] = _mm512_loadu_si512(word1 + 16 * v);
    for (std::uint32_t i = 2; i <= kLastWord; ++i) {
        // The step's index from a general register, which leaves the eight
        // ZMM registers of 32-bit code to the chains and the multiplier.
        const __m512i index = _mm512_set1_epi32(static_cast<int>(i));
#pragma GCC unroll 16
        for (int v = 0; v < kVectors; ++v) {
            const __m512i mixed = _mm512_xor_si512(w[v], _mm512_maskz_srli_epi32(0xFFFF, w[v], 30));
            w[v] = _mm512_add_epi32(_mm512_mullo_epi32(mixed, multiplier), index);
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < kVectors; ++v) _mm512_storeu_si512(word397 + 16 * v, w[v]);
}

}  // namespace simd::avx512f

constexpr std::uint32_t kOsxsave = 1u << 27;      // leaf 1 ECX
constexpr std::uint32_t kAvx = 1u << 28;          // leaf 1 ECX
constexpr std::uint32_t kAvx2 = 1u << 5;          // leaf 7 EBX
constexpr std::uint32_t kAvx512f = 1u << 16;      // leaf 7 EBX
constexpr std::uint32_t kXmmYmmState = 0x6;       // XCR0 bits 1 and 2
constexpr std::uint32_t kOpmaskZmmState = 0xE0;   // XCR0 bits 5, 6 and 7

// AVX2 needs three things: the instructions (leaf 7, EBX bit 5), AVX
// (leaf 1, ECX bit 28), and an operating system that saves the YMM
// registers (OSXSAVE, leaf 1 ECX bit 27, then XCR0 bits 1 and 2).
bool Avx2Runs(const hwselftest::SeedChainCpu& cpu) {
    if ((cpu.leaf1Ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    return (cpu.xcr0 & kXmmYmmState) == kXmmYmmState && (cpu.leaf7Ebx & kAvx2) != 0;
}

// AVX-512F needs its instructions (leaf 7, EBX bit 16) and an operating
// system that saves the mask registers and the ZMM registers' upper halves
// and ZMM16-31 (XCR0 bits 5 to 7), and everything AVX2 needs besides: the
// compiler's AVX-512 code uses VEX encodings too (VZEROUPPER, moves), and a
// function compiled for AVX-512F may use any older extension's instructions.
bool Avx512Runs(const hwselftest::SeedChainCpu& cpu) {
    return Avx2Runs(cpu) && (cpu.leaf7Ebx & kAvx512f) != 0 &&
           (cpu.xcr0 & kOpmaskZmmState) == kOpmaskZmmState;
}

// Lanes of one baseline group: what the general registers hold besides the
// step's index and a temporary.
constexpr std::uint32_t kGroupLanes = sizeof(void*) == 8 ? 8 : 4;
static_assert(hwselftest::kSeedChainGroup % kGroupLanes == 0);
static_assert(hwselftest::kSeedChainLanes % hwselftest::kSeedChainGroup == 0);
static_assert(hwselftest::kSeedChainLanes % hwselftest::kSeedChainAvx512Group == 0);

void StepsBaselineGroup(const std::uint32_t* word1, std::uint32_t* word397) {
    std::uint32_t w[kGroupLanes];
    for (std::uint32_t k = 0; k < kGroupLanes; ++k) w[k] = word1[k];
    for (std::uint32_t i = 2; i <= kLastWord; ++i) {
        for (std::uint32_t k = 0; k < kGroupLanes; ++k) {
            w[k] = kMultiplier * (w[k] ^ (w[k] >> 30)) + i;
        }
    }
    for (std::uint32_t k = 0; k < kGroupLanes; ++k) word397[k] = w[k];
}

}  // namespace

namespace hwselftest {

void SeedChainWord1(const std::uint32_t* seeds, std::uint32_t* word1) {
    for (std::uint32_t k = 0; k < kSeedChainLanes; ++k) {
        word1[k] = kMultiplier * (seeds[k] ^ (seeds[k] >> 30)) + 1;
    }
}

namespace {

using Steps = void (*)(const std::uint32_t*, std::uint32_t*);

// steps over the groups of `group` lanes that hold lanes [0, lanes).
void StepGroups(Steps steps, const std::uint32_t* word1, std::uint32_t* word397,
                std::uint32_t lanes, std::uint32_t group = kSeedChainGroup) {
    for (std::uint32_t g = 0; g < lanes; g += group) steps(word1 + g, word397 + g);
}

void StepsBaseline(const std::uint32_t* word1, std::uint32_t* word397) {
    for (std::uint32_t g = 0; g < kSeedChainGroup; g += kGroupLanes) {
        StepsBaselineGroup(word1 + g, word397 + g);
    }
}

}  // namespace

void SeedChainStepsBaseline(const std::uint32_t* word1, std::uint32_t* word397) {
    StepGroups(StepsBaseline, word1, word397, kSeedChainLanes);
}

void SeedChainStepsSse41(const std::uint32_t* word1, std::uint32_t* word397) {
    StepGroups(simd::sse41::StepsGroup, word1, word397, kSeedChainLanes);
}

bool SeedChainsHaveAvx2() { return Avx2Runs(SeedChainThisCpu()); }

void SeedChainStepsAvx2(const std::uint32_t* word1, std::uint32_t* word397) {
    StepGroups(simd::avx2::StepsGroup, word1, word397, kSeedChainLanes);
}

bool SeedChainsHaveAvx512() { return Avx512Runs(SeedChainThisCpu()); }

void SeedChainStepsAvx512(const std::uint32_t* word1, std::uint32_t* word397) {
    StepGroups(simd::avx512f::StepsGroup, word1, word397, kSeedChainLanes, kSeedChainAvx512Group);
}

SeedChainCpu SeedChainThisCpu() {
    SeedChainCpu cpu{0, 0, 0};
    CpuidRegisters r{};
    if (!ReadCpuid(1, 0, &r)) return cpu;
    cpu.leaf1Ecx = r.ecx;
    if (ReadCpuid(7, 0, &r)) cpu.leaf7Ebx = r.ebx;
    if ((cpu.leaf1Ecx & kOsxsave) != 0) {
        unsigned xcr0Low = 0, xcr0High = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        cpu.xcr0 = xcr0Low;
    }
    return cpu;
}

SeedChainRun SeedChainRunFor(const SeedChainCpu& cpu) {
    // Every processor with AVX2 or AVX-512 has SSE4.1 as well; one that
    // reports either without it (an emulator can be told to) gets no vector
    // run, as an emulator may then refuse the vector multiply in any
    // encoding.
    if ((cpu.leaf1Ecx & kFeatureSSE41.mask) == 0) return SeedChainRun::kBaseline;
    if (Avx512Runs(cpu)) return SeedChainRun::kAvx512;
    if (Avx2Runs(cpu)) return SeedChainRun::kAvx2;
    return SeedChainRun::kSse41;
}

void SeedChains(const std::uint32_t* seeds, std::uint32_t* word1, std::uint32_t* word397,
                std::uint32_t lanes) {
    static const SeedChainRun run = SeedChainRunFor(SeedChainThisCpu());
    SeedChainWord1(seeds, word1);
    switch (run) {
        case SeedChainRun::kAvx512:
            StepGroups(simd::avx512f::StepsGroup, word1, word397, lanes, kSeedChainAvx512Group);
            break;
        case SeedChainRun::kAvx2: StepGroups(simd::avx2::StepsGroup, word1, word397, lanes); break;
        case SeedChainRun::kSse41: StepGroups(simd::sse41::StepsGroup, word1, word397, lanes); break;
        case SeedChainRun::kBaseline: StepGroups(StepsBaseline, word1, word397, lanes); break;
    }
}

}  // namespace hwselftest
