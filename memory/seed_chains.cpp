// The seeding recurrence, word i = 1812433253 x (word i-1 XOR word i-1 >> 30)
// + i, for sixteen seeds at once.
//
// One chain is a serial run of 396 dependent multiplies after word 1; the
// chains of different seeds share nothing, so each step is taken for every
// lane before the next step of any, and the processor overlaps the lanes'
// multiplies. The baseline run takes the lanes in groups that fit the general
// registers (more would spill to the stack on i386). The SSE4.1 run keeps the
// sixteen lanes in four vectors and multiplies four lanes with one PMULLD; it
// lives in its own simd:: function, compiled for SSE4.1 alone and called only
// once CPUID has reported SSE4.1, and it only loads, steps and stores.
#include "seed_chains.h"

#include <emmintrin.h>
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

void SeedChains(const std::uint32_t* seeds, std::uint32_t* word1, std::uint32_t* word397) {
    static const bool sse41 = CpuHasFeature(kFeatureSSE41);
    SeedChainWord1(seeds, word1);
    if (sse41) {
        SeedChainStepsSse41(word1, word397);
    } else {
        SeedChainStepsBaseline(word1, word397);
    }
}

}  // namespace hwselftest
