// SPDX-License-Identifier: Apache-2.0
// CPU lists as people write them, and binding work to a CPU.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "hwcheck/system/cpus.h"

#include "output_fixtures.h"

namespace hwcheck {
namespace {

#ifdef _WIN32
int RunningCpu() {
    return static_cast<int>(GetCurrentProcessorNumber());
}
#else
int RunningCpu() {
    return sched_getcpu();
}
#endif

TEST(CpuList, ParsesWhatPeopleWrite) {
    struct Case {
        const char* text;
        std::vector<int> cpus;
    } cases[] = {
        {"0", {0}},   {"0-3", {0, 1, 2, 3}}, {"3,1,2", {1, 2, 3}}, {"0-2,1-3,8", {0, 1, 2, 3, 8}},
        {"7-7", {7}}, {"5-9,0-6,2-3,9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"4,2-3,4,0", {0, 2, 3, 4}},
    };
    // The expected lists are sorted and free of duplicates whatever the order of the text:
    // "5-9,0-6,2-3,9" overlaps itself and starts high, yet gives 0 to 9 once each.
    for (const Case& c : cases) {
        std::string error;
        std::optional<std::vector<int>> cpus = ParseCpuList(c.text, &error);
        ASSERT_TRUE(cpus.has_value()) << c.text << ": " << error;
        EXPECT_EQ(*cpus, c.cpus) << c.text;
    }
    // "+1", "0x1" and "1 2" rule out a parser as lenient as strtol, and "3-1" a range that runs
    // backwards. Each refusal must also fill in the error text.
    for (const char* bad : {"", ",", "1,", "-1", "1-", "3-1", "a", "1 2", "+1", "0x1", "99999"}) {
        std::string error;
        EXPECT_FALSE(ParseCpuList(bad, &error).has_value()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// The whole range given over and over: expanding every range before the
// duplicates go took minutes and gigabytes for a 128 KB argument, and ran
// out of a 32-bit address space.
TEST(CpuList, RepeatedRangesCostNoMoreThanTheirCpus) {
    // Each pass of the loop adds 16 characters, so 8192 passes reach 128 KB. Expanded one by one,
    // the 8193 full ranges would be about 537 million ints, or 2 GB.
    std::string text = "0-65535";
    while (text.size() < 128 * 1024) text += ",0-65535,100-200";
    std::string error;
    std::optional<std::vector<int>> cpus = ParseCpuList(text, &error);
    ASSERT_TRUE(cpus.has_value()) << error;
    ASSERT_EQ(cpus->size(), 65536u);
    // ASSERT stops at the first wrong entry; EXPECT could print 65536 failures.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ((*cpus)[i], i);
}

TEST(CpuList, FormatsRangesCompactly) {
    EXPECT_EQ(FormatCpuList({}), "");
    EXPECT_EQ(FormatCpuList({4}), "4");
    EXPECT_EQ(FormatCpuList({0, 1, 2, 3, 8}), "0-3,8");
    // Two neighbours already make a range: 2 and 3 become "2-3", while 0 stays alone.
    EXPECT_EQ(FormatCpuList({0, 2, 3, 5, 6, 7}), "0,2-3,5-7");
}

TEST(CpuBinding, WorkRunsOnTheChosenCpuOrNotAtAll) {
    std::string error;
    std::vector<int> allowed = AllowedCpus(&error);
    ASSERT_FALSE(allowed.empty()) << error;
    for (int cpu : {allowed.front(), allowed.back()}) {
        // No CPU has the number -1, so work that was skipped fails the comparison below.
        int ranOn = -1;
        EXPECT_EQ(RunOnCpu(cpu, [&] { ranOn = RunningCpu(); }), std::nullopt);
        EXPECT_EQ(ranOn, cpu);
    }
    bool ran = false;
    // A CPU that cannot be bound must give a message and leave the work undone, not run it on some
    // other CPU.
    std::optional<std::string> refused = RunOnCpu(allowed.back() + 4096, [&] { ran = true; });
    EXPECT_TRUE(refused.has_value());
    EXPECT_FALSE(ran);
}
}  // namespace
}  // namespace hwcheck
