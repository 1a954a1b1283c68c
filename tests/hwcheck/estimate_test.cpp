// SPDX-License-Identifier: Apache-2.0
// The progress line's estimates of the memory tests and check.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <vector>

#include "hwcheck/checks/estimate.h"
#include "hwselftest.h"
#include "common/random_source_scope.h"
#include "hwcheck/checks/catalog.h"
#include "hwcheck/checks/report.h"
#include "memory/pattern.h"
#include "memory/random_source.h"

namespace hwcheck {
namespace {

// Seeds from a counter instead of the device: the check's order is the
// point here, not its randomness, and the device costs up to 70 us a value.
void CountingSeeds(std::uint32_t* seeds, std::uint32_t n) {
    static std::uint32_t next = 1;
    for (std::uint32_t k = 0; k < n; ++k) seeds[k] = next++ * 2654435761u;
}
constexpr hwselftest::MemRandomSource kCountingSource = {CountingSeeds,
                                                        hwselftest::MemRandomValuesFromSeeds};

TEST(Estimates, OnlyTheRandomTestsAreSlowEnoughToNeedOne) {
    Estimates estimates;
    for (const char* quick : {"bit-flip", "stuck-addr", "arith", "sse4.2"})
        EXPECT_TRUE(estimates.ForTest(*FindTest(quick)).empty()) << quick;
    std::vector<Phase> random = estimates.ForTest(*FindTest("random"));
    std::vector<Phase> narrow = estimates.ForTest(*FindTest("16bit-random"));
    ASSERT_EQ(random.size(), 1u);
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_GT(random[0].seconds, 0);
    // Twice the draws (both halves, one per word) over the same buffer: more
    // than the random test, less than two of it, however long a draw and a
    // buffer took on this machine.
    EXPECT_GT(narrow[0].seconds, random[0].seconds);
    EXPECT_LT(narrow[0].seconds, 2 * random[0].seconds);
    // A run that went to its end replaces the guess.
    estimates.TestTook(*FindTest("random"), 7.5);
    EXPECT_EQ(estimates.ForTest(*FindTest("random"))[0].seconds, 7.5);
}

TEST(Estimates, MemoryCheckPhasesEndInItsRandomTest) {
    Estimates estimates;
    std::vector<Phase> phases = estimates.ForMemCheck();
    const char* const labels[] = {"stuck-addr (test 1 of 9)", "line-seq (test 2 of 9)",
                                  "block-seq (test 3 of 9)", "bit0-walk (test 4 of 9)",
                                  "random (test 5 of 9)"};
    ASSERT_EQ(phases.size(), 5u);
    double total = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(phases[i].label, labels[i]);
        total += phases[i].seconds;
    }
    // The random test holds the buffer passes of the four after it and its
    // draws: longer than the four before it together, whatever the timings.
    EXPECT_GT(phases[4].seconds, total - phases[4].seconds) << "the random test dominates";
    // After one check its time sets the pace; the shares stay.
    estimates.MemCheckTook(2 * total);
    std::vector<Phase> paced = estimates.ForMemCheck();
    ASSERT_EQ(paced.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(paced[i].seconds, 2 * phases[i].seconds, 1e-9 + phases[i].seconds * 1e-6);
}

// The phases name the tests in the order the library's memory check runs
// them, as its own report lists them.
TEST(Estimates, MemoryCheckPhasesFollowTheLibrarysSequence) {
    std::string report_text;
    {
        hwselftest::test_support::RandomSourceScope fast(kCountingSource);
        report_text = MemCheck();
    }
    std::string error;
    std::optional<Report> report = ParseReport(report_text, &error);
    ASSERT_TRUE(report.has_value()) << error;
    ASSERT_TRUE(report->checkResult) << "this machine failed the memory check";
    std::vector<Phase> phases = Estimates().ForMemCheck();
    ASSERT_LE(phases.size(), report->items.size());
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const TestEntry* test = FindTestByItem(report->items[i].name);
        ASSERT_NE(test, nullptr) << report->items[i].name;
        EXPECT_EQ(phases[i].label, std::string(test->name) + " (test " + std::to_string(i + 1) +
                                       " of " + std::to_string(report->items.size()) + ")");
    }
}

}  // namespace
}  // namespace hwcheck
