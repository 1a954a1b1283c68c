// SPDX-License-Identifier: Apache-2.0
// The seeding recurrence, word i = 1812433253 x (word i-1 XOR word i-1 >> 30)
// + i, for a batch of seeds at once.
//
// One chain is a serial run of 396 dependent multiplies after word 1; the
// chains of different seeds share nothing, so each step is taken for every
// lane before the next step of any, and the processor overlaps the lanes'
// multiplies. The baseline run takes the lanes in groups that fit the general
// registers (more would spill to the stack on i386). The vector runs keep the
// lanes in vectors and multiply four (SSE4.1, PMULLD) or eight (AVX2,
// VPMULLD) lanes with one instruction; each lives in its own simd::
// function, compiled for its extension alone and called only once CPUID has
// reported it, and it only loads, steps and stores. The choice is made once
// per process: the processor does not change under it.
#include "seed_chains.h"

#include <cpuid.h>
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
void StepsVector(const std::uint32_t* word1, std::uint32_t* word397) {
    constexpr int kVectors = hwselftest::kSeedChainLanes / 4;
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
void StepsVector(const std::uint32_t* word1, std::uint32_t* word397) {
    constexpr int kVectors = hwselftest::kSeedChainLanes / 8;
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

// AVX2 needs three things: the instructions (leaf 7, EBX bit 5), AVX
// (leaf 1, ECX bit 28), and an operating system that saves the YMM
// registers (OSXSAVE, leaf 1 ECX bit 27, then XCR0 bits 1 and 2).
bool ProbeAvx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kOsxsave = 1u << 27;
    constexpr unsigned kAvx = 1u << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    constexpr unsigned kSseAndYmmState = 0x6;
    if ((xcr0Low & kSseAndYmmState) != kSseAndYmmState) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kAvx2 = 1u << 5;
    return (ebx & kAvx2) != 0;
}

// Lanes of one baseline group: what the general registers hold besides the
// step's index and a temporary.
constexpr std::uint32_t kGroupLanes = sizeof(void*) == 8 ? 8 : 4;
static_assert(hwselftest::kSeedChainLanes % kGroupLanes == 0);

void StepsGroup(const std::uint32_t* word1, std::uint32_t* word397) {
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

void SeedChainStepsBaseline(const std::uint32_t* word1, std::uint32_t* word397) {
    for (std::uint32_t g = 0; g < kSeedChainLanes; g += kGroupLanes) {
        StepsGroup(word1 + g, word397 + g);
    }
}

void SeedChainStepsSse41(const std::uint32_t* word1, std::uint32_t* word397) {
    simd::sse41::StepsVector(word1, word397);
}

bool SeedChainsHaveAvx2() { return ProbeAvx2(); }

void SeedChainStepsAvx2(const std::uint32_t* word1, std::uint32_t* word397) {
    simd::avx2::StepsVector(word1, word397);
}

void SeedChains(const std::uint32_t* seeds, std::uint32_t* word1, std::uint32_t* word397) {
    enum class Run { kBaseline, kSse41, kAvx2 };
    // Every processor with AVX2 has SSE4.1 as well; one that reports AVX2
    // without it (an emulator can be told to) gets neither vector run, as
    // an emulator may then refuse the vector multiply in either encoding.
    static const bool sse41 = CpuHasFeature(kFeatureSSE41);
    static const Run run = !sse41               ? Run::kBaseline
                           : SeedChainsHaveAvx2() ? Run::kAvx2
                                                  : Run::kSse41;
    SeedChainWord1(seeds, word1);
    switch (run) {
        case Run::kAvx2: SeedChainStepsAvx2(word1, word397); break;
        case Run::kSse41: SeedChainStepsSse41(word1, word397); break;
        case Run::kBaseline: SeedChainStepsBaseline(word1, word397); break;
    }
}

}  // namespace hwselftest
