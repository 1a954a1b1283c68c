// SPDX-License-Identifier: Apache-2.0
// The solid-bits, checkerboard, walking, bit-spread and bit-flip tests.
//
// None of them draws a random value. The walking, spread and flip tests are
// built on the walk width: the number of bit positions walked, from which
// their pass counts and values follow. The solid-bits, checkerboard, spread
// and flip tests store the computed value into both halves, so a word that
// does not take its value shows up as an unequal pair; the walks copy the
// value read back from the second half into the first, as the sequence tests
// do.
#include "pattern.h"
#include "result_codes.h"
#include "test_bodies.h"

namespace hwselftest {

namespace {

// One bit position, bit 0.
constexpr unsigned kWalkWidth = 1;
constexpr unsigned kFlipPasses = 8;

constexpr std::uint32_t Bit(unsigned position) { return std::uint32_t{1} << position; }

enum class StoreOrder { kSecondThenFirst, kFirstThenSecond };

// Even-indexed words get `even`, odd-indexed words `odd`, in both halves.
// An even and an odd index a step, each after its own read of the flag, so
// that no word has to pick its value by its index.
template <StoreOrder kOrder>
unsigned long FillAlternatingIn(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                                int& runFlag, std::uint32_t even, std::uint32_t odd) {
    volatile std::uint32_t* const a = first;
    volatile std::uint32_t* const b = second;
    const auto store = [a, b](std::uint32_t i, std::uint32_t v) {
        if constexpr (kOrder == StoreOrder::kSecondThenFirst) {
            b[i] = v;
            a[i] = v;
        } else {
            a[i] = v;
            b[i] = v;
        }
    };
    std::uint32_t i = 0;
    for (; i + 1 < count; i += 2) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        store(i, even);
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        store(i + 1, odd);
    }
    if (i < count) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        store(i, even);
    }
    return kMemSuccess;
}

unsigned long FillAlternating(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                              int& runFlag, std::uint32_t even, std::uint32_t odd,
                              StoreOrder order) {
    return order == StoreOrder::kSecondThenFirst
               ? FillAlternatingIn<StoreOrder::kSecondThenFirst>(first, second, count, runFlag,
                                                                 even, odd)
               : FillAlternatingIn<StoreOrder::kFirstThenSecond>(first, second, count, runFlag,
                                                                 even, odd);
}

unsigned long RunFixedPattern(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                              int& runFlag, std::uint32_t even, std::uint32_t odd,
                              unsigned long failure) {
    const unsigned long filled =
        FillAlternating(first, second, count, runFlag, even, odd, StoreOrder::kSecondThenFirst);
    if (filled != kMemSuccess) return filled;
    return ComparePairs(first, second, count, runFlag, failure);
}

// Pass p of a walk: bit p on the way up (p < W), bit 2W - 1 - p on the way
// back down.
constexpr unsigned WalkPosition(unsigned pass) {
    return pass < kWalkWidth ? pass : 2 * kWalkWidth - 1 - pass;
}

unsigned long RunWalk(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                      int& runFlag, bool onesWalk, unsigned long failure) {
    for (unsigned pass = 0; pass < 2 * kWalkWidth; ++pass) {
        const std::uint32_t bit = Bit(WalkPosition(pass));
        const std::uint32_t v = onesWalk ? bit : ~bit;
        const unsigned long stored =
            StoreReadBackCopy(first, second, count, runFlag, [v](std::uint32_t) { return v; });
        if (stored != kMemSuccess) return stored;
        const unsigned long compared = ComparePairs(first, second, count, runFlag, failure);
        if (compared != kMemSuccess) return compared;
    }
    return kMemSuccess;
}

// Two bits two positions apart: bits p and p + 2 on the way up, bits
// 2W - 1 - p and 2W + 1 - p on the way back down.
constexpr std::uint32_t SpreadValue(unsigned pass) {
    const unsigned low = WalkPosition(pass);
    return Bit(low) | Bit(low + 2);
}

}  // namespace

unsigned long MemBodySolidHighBits(std::uint32_t* first, std::uint32_t* second,
                                   std::uint32_t count, int& runFlag) {
    return RunFixedPattern(first, second, count, runFlag, 0xFFFFFFFFu, 0x00000000u,
                           kMemSolidBitFailed);
}

unsigned long MemBodyBoard(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                           int& runFlag) {
    return RunFixedPattern(first, second, count, runFlag, 0x55555555u, 0xAAAAAAAAu,
                           kMemBoardFailed);
}

unsigned long MemBodyBit0Walk(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                              int& runFlag) {
    return RunWalk(first, second, count, runFlag, true, kMemBit0WalkFailed);
}

unsigned long MemBodyBit1Walk(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                              int& runFlag) {
    return RunWalk(first, second, count, runFlag, false, kMemBit1WalkFailed);
}

unsigned long MemBodyBitSpread(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                               int& runFlag) {
    for (unsigned pass = 0; pass < 2 * kWalkWidth; ++pass) {
        const std::uint32_t s = SpreadValue(pass);
        // Up passes store into the first half first, down passes into the
        // second half first.
        const StoreOrder order =
            pass < kWalkWidth ? StoreOrder::kFirstThenSecond : StoreOrder::kSecondThenFirst;
        const unsigned long filled = FillAlternating(first, second, count, runFlag, s, ~s, order);
        if (filled != kMemSuccess) return filled;
        const unsigned long compared =
            ComparePairs(first, second, count, runFlag, kMemBitSpreadFailed);
        if (compared != kMemSuccess) return compared;
    }
    return kMemSuccess;
}

unsigned long MemBodyBitFlip(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                             int& runFlag) {
    for (unsigned position = 0; position < kWalkWidth; ++position) {
        std::uint32_t q = Bit(position);
        for (unsigned pass = 0; pass < kFlipPasses; ++pass) {
            q = ~q;
            const unsigned long filled = FillAlternating(first, second, count, runFlag, q, ~q,
                                                         StoreOrder::kFirstThenSecond);
            if (filled != kMemSuccess) return filled;
            const unsigned long compared =
                ComparePairs(first, second, count, runFlag, kMemBitFlipFailed);
            if (compared != kMemSuccess) return compared;
        }
    }
    return kMemSuccess;
}

}  // namespace hwselftest
