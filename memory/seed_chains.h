// SPDX-License-Identifier: Apache-2.0
// The seeding recurrences of a batch of pattern values, run side by side:
// for every lane k, word1[k] is state word 1 and word397[k] state word 397 of
// an MT19937 seeded with seeds[k]. Three ways to the same words: baseline
// code for every processor, SSE4.1 code (four lanes to a vector) and AVX2 code
// (eight) for those that report them.
#ifndef HWSELFTEST_MEMORY_SEED_CHAINS_H
#define HWSELFTEST_MEMORY_SEED_CHAINS_H

#include <cstdint>

namespace hwselftest {

// Lanes of one run; the pattern source's batch.
inline constexpr std::uint32_t kSeedChainLanes = 32;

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

// Word 1 of every lane, then, where CPUID reports SSE4.1, the AVX2 run if it
// may run, else the SSE4.1 run; the baseline run elsewhere (chosen once per
// process).
void SeedChains(const std::uint32_t* seeds, std::uint32_t* word1, std::uint32_t* word397);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_SEED_CHAINS_H
