// SPDX-License-Identifier: Apache-2.0
// The seeding recurrences of a batch of pattern values, run side by side:
// for every lane k, word1[k] is state word 1 and word397[k] state word 397 of
// an MT19937 seeded with seeds[k]. Four ways to the same words: baseline
// code for every processor, SSE4.1 code (four lanes to a vector), AVX2 code
// (eight) and AVX-512F code (sixteen) for those that report them.
#ifndef HWSELFTEST_MEMORY_SEED_CHAINS_H
#define HWSELFTEST_MEMORY_SEED_CHAINS_H

#include <cstdint>

namespace hwselftest {

// Lanes of one run; the pattern source's batch. The AVX-512F run takes them
// in groups of kSeedChainAvx512Group, the others in groups of
// kSeedChainGroup, what their registers hold.
inline constexpr std::uint32_t kSeedChainLanes = 128;
inline constexpr std::uint32_t kSeedChainGroup = 32;
// All 128 at once in eight ZMM registers where 64-bit code has 32 of them;
// 64 at a time in four where 32-bit code has eight.
inline constexpr std::uint32_t kSeedChainAvx512Group = sizeof(void*) == 8 ? 128 : 64;

// State word 1 of every lane.
void SeedChainWord1(const std::uint32_t* seeds, std::uint32_t* word1);

// From state word 1 to state word 397, every lane.
void SeedChainStepsBaseline(const std::uint32_t* word1, std::uint32_t* word397);
// Only where CPUID reports SSE4.1.
void SeedChainStepsSse41(const std::uint32_t* word1, std::uint32_t* word397);

// Whether the processor and the operating system let AVX2 code run.
bool SeedChainsHaveAvx2();
// Only where SeedChainsHaveAvx2().
void SeedChainStepsAvx2(const std::uint32_t* word1, std::uint32_t* word397);

// Whether the processor and the operating system let AVX-512F code run.
bool SeedChainsHaveAvx512();
// Only where SeedChainsHaveAvx512().
void SeedChainStepsAvx512(const std::uint32_t* word1, std::uint32_t* word397);

enum class SeedChainRun { kBaseline, kSse41, kAvx2, kAvx512 };

// What the choice reads: CPUID leaf 1's ECX, leaf 7's EBX (0 without leaf
// 7) and XCR0 (0 unless leaf 1 reports OSXSAVE).
struct SeedChainCpu {
    std::uint32_t leaf1Ecx, leaf7Ebx, xcr0;
};
// The widest run such a processor may execute: AVX-512F where CPUID reports
// it with AVX2 and AVX and XCR0 has the opmask, ZMM, YMM and XMM state; AVX2
// where it reports AVX2 and AVX and XCR0 has the YMM and XMM state; then
// SSE4.1; the baseline elsewhere. Without SSE4.1 no vector run at all, since
// every processor with the wider ones has it.
SeedChainRun SeedChainRunFor(const SeedChainCpu& cpu);
// This processor's CPUID and XCR0.
SeedChainCpu SeedChainThisCpu();

// Word 1 of every lane, then the steps in the run SeedChainRunFor gives for
// this processor (chosen once per process), of lanes [0, lanes) at least:
// the runs that take groups skip the groups past them.
void SeedChains(const std::uint32_t* seeds, std::uint32_t* word1, std::uint32_t* word397,
                std::uint32_t lanes = kSeedChainLanes);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_SEED_CHAINS_H
