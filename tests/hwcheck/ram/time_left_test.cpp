// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/time_left.h"

#include <gtest/gtest.h>

#include <cmath>

#include "hwselftest_ram.h"

namespace hwcheck::time_left_test {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// The default suite over 8 GiB (8 threads of 1 GiB), with the bytes each
// algorithm covers.
std::vector<AlgorithmShare> DefaultSuite() {
    std::vector<AlgorithmShare> shares;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
        if (HWSELFTEST_RAM_DEFAULT & HWSELFTEST_RAM_TEST(a))
            shares.push_back({a, 8 * hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(a), kGiB), 0});
    return shares;
}

// A machine's true speeds (bytes per second), unlike the table's ratios.
double TrueSpeed(int algorithm) {
    switch (algorithm) {
        case HWSELFTEST_RAM_OWN_ADDRESS: return 20e9;
        case HWSELFTEST_RAM_MODULO_20: return 6e9;   // slower than the table says
        case HWSELFTEST_RAM_RANDOM_DATA: return 9e9;  // faster than the table says
        default: return 15e9;
    }
}

// What is truly left at `fraction` of the way through step `index` of pass
// `pass` of `passes`.
double TrulyLeft(const std::vector<AlgorithmShare>& shares, std::size_t index, double fraction,
                 unsigned long pass, unsigned long passes) {
    double left = 0, whole = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        double step = static_cast<double>(shares[i].bytes) / TrueSpeed(shares[i].algorithm) +
                      shares[i].waitSeconds;
        whole += step;
        if (i > index) left += step;
        if (i == index) left += step * (1 - fraction);
    }
    return left + static_cast<double>(passes - pass) * whole;
}

TEST(TimeLeft, KnowsThatModulo20IsMostOfAPass) {
    std::vector<AlgorithmShare> shares = DefaultSuite();
    TimeLeft estimate(shares, 1);
    EXPECT_EQ(estimate.Estimate(1, shares[0].algorithm, 0, 0), std::nullopt);
    // A fifth into own-address, before anything is measured whole: the table's
    // ratios put modulo-20 and random data where they belong; within 35 % on
    // a machine whose ratios differ from the table's.
    double seconds = 0.2 * static_cast<double>(shares[0].bytes) / TrueSpeed(shares[0].algorithm);
    std::optional<double> early =
        estimate.Estimate(1, shares[0].algorithm, shares[0].bytes / 5, seconds);
    ASSERT_TRUE(early);
    double truth = TrulyLeft(shares, 0, 0.2, 1, 1);
    EXPECT_NEAR(*early, truth, 0.35 * truth);
    // What a single average rate says at that point: far too little, because
    // own-address is faster than the pass as a whole.
    double total = 0;
    for (const AlgorithmShare& s : shares) total += static_cast<double>(s.bytes);
    double naive = (total - static_cast<double>(shares[0].bytes) / 5) /
                   (static_cast<double>(shares[0].bytes) / 5 / seconds);
    EXPECT_LT(naive, 0.6 * truth);
}

TEST(TimeLeft, MeasuredStepsMakeTheNextPassExact) {
    std::vector<AlgorithmShare> shares = DefaultSuite();
    TimeLeft estimate(shares, 3);
    for (const AlgorithmShare& s : shares)
        estimate.StepDone(s.algorithm, s.bytes,
                          static_cast<double>(s.bytes) / TrueSpeed(s.algorithm));
    for (std::size_t i = 0; i < shares.size(); ++i) {
        for (double fraction : {0.0, 0.5, 0.9}) {
            const AlgorithmShare& s = shares[i];
            std::uint64_t done = static_cast<std::uint64_t>(fraction * static_cast<double>(s.bytes));
            double seconds = static_cast<double>(done) / TrueSpeed(s.algorithm);
            std::optional<double> left = estimate.Estimate(2, s.algorithm, done, seconds);
            ASSERT_TRUE(left);
            double truth = TrulyLeft(shares, i, fraction, 2, 3);
            EXPECT_NEAR(*left, truth, 1e-6 * truth) << i << " " << fraction;
        }
    }
    // A deadline bounds it; open-ended runs are the deadline.
    EXPECT_EQ(estimate.Estimate(2, shares[0].algorithm, 0, 0, 5.0), 5.0);
    TimeLeft open(shares, 0);
    EXPECT_EQ(open.Estimate(4, shares[0].algorithm, 0, 0, 12.5), 12.5);
    EXPECT_EQ(open.Estimate(4, shares[0].algorithm, 0, 0), std::nullopt);
}

TEST(TimeLeft, BitFadesWaitCounts) {
    const std::uint64_t bytes = hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_BIT_FADE), kGiB);
    std::vector<AlgorithmShare> shares = {
        {HWSELFTEST_RAM_MARCH_SOLID,
         hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_MARCH_SOLID), kGiB), 0},
        {HWSELFTEST_RAM_BIT_FADE, bytes, 600}};
    TimeLeft estimate(shares, 1);
    estimate.StepDone(HWSELFTEST_RAM_MARCH_SOLID, shares[0].bytes, 1.0);
    // At the start of bit fade: the two waits and its traversals are left.
    std::optional<double> left = estimate.Estimate(1, HWSELFTEST_RAM_BIT_FADE, 0, 0);
    ASSERT_TRUE(left);
    EXPECT_GT(*left, 600);
    EXPECT_LT(*left, 620);
    // Half-way through the waits, with its bytes half done.
    left = estimate.Estimate(1, HWSELFTEST_RAM_BIT_FADE, bytes / 2, 300);
    ASSERT_TRUE(left);
    EXPECT_GT(*left, 299);
    EXPECT_LT(*left, 320);
}

TEST(TimeLeft, TheProgressLineSpeaksGiBAndGBPerSecond) {
    EXPECT_EQ(RamProgressLine(2, 3, "march-random", 13ull << 30, 40ull << 30, 21.34e9, 2.4),
              "RAM test, pass 2 of 3, march-random: 13.0 of 40.0 GiB, 21.3 GB/s, about 2 s left");
    EXPECT_EQ(RamProgressLine(5, 0, "own-address", 1ull << 29, 0, 1e9, std::nullopt),
              "RAM test, pass 5, own-address: 0.5 GiB, 1.0 GB/s");
    EXPECT_EQ(AboutLeft(99), "about 99 s left");
    EXPECT_EQ(AboutLeft(100), "about 2 min left");
    EXPECT_EQ(AboutLeft(750), "about 12 min left");
    EXPECT_EQ(AboutLeft(9000), "about 2.5 h left");
}

}  // namespace
}  // namespace hwcheck::time_left_test
