// SPDX-License-Identifier: Apache-2.0
// The divide pass's division by a prepared divisor against the division
// itself: every divisor a pass can use (an operand of 0 to 0xFFFF, 0 taken
// as 1) and the extremes of the 32-bit range, on the dividends where a
// rounding error would show first (either side of every multiple tried, the
// top of the range) and on a spread of others.
#include "memory/invariant_divisor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hwselftest {
namespace {

static_assert(InvariantDivisor(7).Quotient(100) == 14);
static_assert(InvariantDivisor(1).Quotient(0xFFFFFFFFu) == 0xFFFFFFFFu);

std::vector<std::uint32_t> DividendsFor(std::uint32_t divisor) {
    const std::uint32_t topMultiple = 0xFFFFFFFFu / divisor * divisor;
    std::vector<std::uint32_t> dividends = {0,           1,           divisor - 1, divisor,
                                            divisor + 1, topMultiple - 1, topMultiple,
                                            0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    if (divisor < 0x10000u) {
        dividends.push_back(divisor * divisor - 1);
        dividends.push_back(divisor * divisor);
    }
    // A spread over the whole range (an LCG walk, fixed so that a failure
    // repeats).
    std::uint32_t x = divisor;
    for (int k = 0; k < 16; ++k) {
        x = x * 1664525u + 1013904223u;
        dividends.push_back(x);
    }
    return dividends;
}

// Checks every dividend of DividendsFor(divisor); true when all agree.
bool AgreesWithDivision(std::uint32_t divisor) {
    const InvariantDivisor prepared(divisor);
    for (const std::uint32_t n : DividendsFor(divisor)) {
        if (prepared.Quotient(n) != n / divisor) {
            ADD_FAILURE() << n << " / " << divisor << " gave " << prepared.Quotient(n)
                          << ", not " << n / divisor;
            return false;
        }
    }
    return true;
}

TEST(InvariantDivisor, GivesTheQuotientForEveryDivisorOfThePass) {
    for (std::uint32_t d = 1; d <= 0xFFFFu; ++d) {
        if (!AgreesWithDivision(d)) break;
    }
}

TEST(InvariantDivisor, GivesTheQuotientAcrossTheWholeRange) {
    const std::uint32_t kDivisors[] = {0x10000u,     0x10001u,     0x12345678u, 0x55555555u,
                                       0x7FFFFFFFu,  0x80000000u,  0x80000001u, 0xAAAAAAABu,
                                       0xC0000000u,  0xFFFFFFFEu,  0xFFFFFFFFu};
    for (const std::uint32_t d : kDivisors) EXPECT_TRUE(AgreesWithDivision(d)) << d;
}

}  // namespace
}  // namespace hwselftest
