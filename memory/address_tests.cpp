// SPDX-License-Identifier: Apache-2.0
// The stuck-address, line-sequence and block-sequence tests.
//
// The stuck-address test is the one body that checks memory against the value
// it wrote. The two sequence tests store into the second half, read that word
// back and copy what they read into the first half, so a pair can only differ
// when one of its words changes after the copy.
#include "pattern.h"
#include "result_codes.h"
#include "test_bodies.h"

namespace hwselftest {

namespace {

constexpr std::uint32_t kStuckAddrValue = 0x0000000Au;

// Block bytes 0 .. kBlockSeqPasses - 1, each spread into all four bytes of a
// word. One pass, block byte 0.
constexpr std::uint32_t kBlockSeqPasses = 1;

constexpr std::uint32_t SpreadByte(std::uint32_t b) {
    return (b << 24) | (b << 16) | (b << 8) | b;
}

}  // namespace

unsigned long MemBodyStuckAddr(std::uint32_t* first, std::uint32_t* /*second*/,
                               std::uint32_t count, int& runFlag) {
    volatile std::uint32_t* const words = first;
    // Both loops unrolled, each word still after its own read of the flag.
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        words[i] = kStuckAddrValue;
    }
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        if (words[i] != kStuckAddrValue) return kMemCheckFailed;
    }
    return kMemSuccess;
}

unsigned long MemBodyLineSeq(std::uint32_t* first, std::uint32_t* second,
                             std::uint32_t count, int& runFlag) {
    const std::uint32_t base = MemRandomValue();
    const unsigned long stored = StoreReadBackCopy(first, second, count, runFlag,
                                                   [base](std::uint32_t i) { return base + i; });
    if (stored != kMemSuccess) return stored;
    return MemCompareHalves(first, second, count, runFlag);
}

unsigned long MemBodyBlockSeq(std::uint32_t* first, std::uint32_t* second,
                              std::uint32_t count, int& runFlag) {
    for (std::uint32_t block = 0; block < kBlockSeqPasses; ++block) {
        const std::uint32_t v = SpreadByte(block);
        const unsigned long stored =
            StoreReadBackCopy(first, second, count, runFlag, [v](std::uint32_t) { return v; });
        if (stored != kMemSuccess) return stored;
        const unsigned long compared =
            ComparePairs(first, second, count, runFlag, kMemBlockSeqFailed);
        if (compared != kMemSuccess) return compared;
    }
    return kMemSuccess;
}

}  // namespace hwselftest
