// SPDX-License-Identifier: Apache-2.0
#include "report/check_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/report_text.h"

namespace hwselftest {
namespace {

using testing::CpuReportText;

// The reports as the library must return them, GBK bytes spelled out.
const std::string& kAllSixPass = testing::kCpuAllPassReport;
// The walk ends at the first failure, so the failed SSE3 item comes last and the three later steps
// have no item. errorCode is the failing step's 0x300A in decimal, 12298. A hex escape takes in
// every hex digit after it, and here each run of GBK bytes is followed by an escaped quote, which
// ends it.
const std::string kSse3Fails =
    "{\"class\":\"CPUCheck\",\"className\":\"CPU\xBC\xEC\xB2\xE9\",\"checkResult\":false,"
    "\"errorCode\":12298,\"checkItems\":[{\"itemName\":\"{CHECKITEM_CPU_SSE}\",\"itemValue\":true},"
    "{\"itemName\":\"{CHECKITEM_CPU_SSE2}\",\"itemValue\":true},"
    "{\"itemName\":\"{CHECKITEM_CPU_SSE3}\",\"itemValue\":false}]}";
// With no step run there is no failure to report, so checkResult is true and errorCode 0 beside an
// empty item array.
const std::string kNoStepRan =
    "{\"class\":\"CPUCheck\",\"className\":\"CPU\xBC\xEC\xB2\xE9\",\"checkResult\":true,"
    "\"errorCode\":0,\"checkItems\":[]}";

// Indexed by step number in parallel with the outcomes given to Walk, so a list of outcomes may
// have at most six entries.
const char* const kCpuItems[] = {
    "{CHECKITEM_CPU_SSE}",   "{CHECKITEM_CPU_SSE2}",   "{CHECKITEM_CPU_SSE3}",
    "{CHECKITEM_CPU_SSSE3}", "{CHECKITEM_CPU_SSE4_1}", "{CHECKITEM_CPU_SSE4_2}",
};

// Runs the walk over six steps whose outcomes are given (nullopt: skipped).
std::string Walk(const CheckIdentity& id, std::vector<std::optional<unsigned long>> outcomes,
                 std::vector<std::size_t>* ran = nullptr) {
    // The step count comes from the outcomes, so an empty list walks no steps at all.
    return RunCheckWalk(id, kCpuItems, outcomes.size(), [&](std::size_t i) {
        // The index is recorded before the outcome is returned, so skipped and failing steps show
        // up in ran too.
        if (ran) ran->push_back(i);
        return outcomes[i];
    });
}

// Checks the literals' lengths first, since a mistyped escape would change them, then the walk
// against the literals, then the text builder.
TEST(CheckReport, ExampleTextsByteForByte) {
    EXPECT_EQ(kAllSixPass.size(), 412u);
    EXPECT_EQ(kSse3Fails.size(), 254u);
    EXPECT_EQ(kNoStepRan.size(), 91u);

    EXPECT_EQ(Walk(kCpuCheckIdentity, {0, 0, 0, 0, 0, 0}), kAllSixPass);
    EXPECT_EQ(Walk(kCpuCheckIdentity, {0, 0, 0x300A, 0, 0, 0}), kSse3Fails);
    // Six skipped steps and a walk of zero steps must give the same text.
    EXPECT_EQ(Walk(kCpuCheckIdentity, std::vector<std::optional<unsigned long>>(6)), kNoStepRan);
    EXPECT_EQ(Walk(kCpuCheckIdentity, {}), kNoStepRan);

    // The text builder the other tests use agrees with the literal texts.
    EXPECT_EQ(CpuReportText(true, 0, {}), kNoStepRan);
    EXPECT_EQ(CpuReportText(false, 0x300A, {{kCpuItems[0], true}, {kCpuItems[1], true},
                                            {kCpuItems[2], false}}),
              kSse3Fails);
}

TEST(CheckReport, ClassNameBytesOfBothWriters) {
    const std::string cpu = Walk(kCpuCheckIdentity, {});
    const std::string mem = Walk(kMemCheckIdentity, {});
    // 43 50 55 are the ASCII letters CPU. The two display names differ in their last byte, E9 here
    // and E2 for memory, so both are spelled to the end.
    EXPECT_NE(cpu.find("\"className\":\"\x43\x50\x55\xBC\xEC\xB2\xE9\","), std::string::npos);
    EXPECT_NE(mem.find("\"class\":\"MemCheck\",\"className\":\"\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2\","),
              std::string::npos);
}

// The display names' lengths in bytes: GBK spends two bytes on a Chinese
// character.
static_assert(kCpuCheckIdentity.displayNameLength == 7);
// Four two-byte characters make 8; the CPU name is three ASCII bytes and two such characters, 3 +
// 4 = 7.
static_assert(kMemCheckIdentity.displayNameLength == 8);

TEST(CheckReport, CompactTextWithDecimalCode) {
    const std::string text = Walk(kCpuCheckIdentity, {0x3005});
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // The length up to the first zero byte equals the whole size, so a reader of the C string gets
    // the full report.
    EXPECT_EQ(text.size(), std::char_traits<char>::length(text.c_str()));
    // 0x3005 is 12293. The comma in the pattern makes sure the number ends there.
    EXPECT_NE(text.find("\"errorCode\":12293,"), std::string::npos);
    // Member order holds whatever the outcome.
    const auto pos = [&](const char* key) { return text.find(key); };
    // The closing quote belongs to the key: without it, the search for class would also match
    // className.
    EXPECT_LT(pos("\"class\""), pos("\"className\""));
    EXPECT_LT(pos("\"className\""), pos("\"checkResult\""));
    EXPECT_LT(pos("\"checkResult\""), pos("\"errorCode\""));
    EXPECT_LT(pos("\"errorCode\""), pos("\"checkItems\""));
    // The largest code a step can return is written in full, unsigned.
    EXPECT_NE(Walk(kCpuCheckIdentity, {0xFFFFFFFFul}).find("\"errorCode\":4294967295,"),
              std::string::npos);
}

TEST(CheckWalk, SkipsStopsAndKeepsOrder) {
    struct Case {
        const char* what;
        std::vector<std::optional<unsigned long>> outcomes;
        std::string expected;
        // The indexes of the steps called, in order; a skipped step counts as called although it
        // leaves no item.
        std::vector<std::size_t> ran;
    };
    using I = testing::ReportItems;
    // In the third case step 0 is skipped and step 1 fails: the only item must carry name 1, which
    // shows that names go by step index and not by the number of items written so far.
    const Case cases[] = {
        {"skipped step leaves no item, later steps run",
         {0, 0, std::nullopt, 0, 0, 0},
         CpuReportText(true, 0, I{{kCpuItems[0], true}, {kCpuItems[1], true},
                                  {kCpuItems[3], true}, {kCpuItems[4], true},
                                  {kCpuItems[5], true}}),
         {0, 1, 2, 3, 4, 5}},
        {"first failure ends the walk",
         {0, 0x3008, 0, 0, 0, 0},
         CpuReportText(false, 12296, I{{kCpuItems[0], true}, {kCpuItems[1], false}}),
         {0, 1}},
        {"skipped first step, failing second",
         {std::nullopt, 0x3008, 0, 0, 0, 0},
         CpuReportText(false, 12296, I{{kCpuItems[1], false}}),
         {0, 1}},
        {"last step fails",
         {0, 0, 0, 0, 0, 0x301B},
         CpuReportText(false, 12315, I{{kCpuItems[0], true}, {kCpuItems[1], true},
                                       {kCpuItems[2], true}, {kCpuItems[3], true},
                                       {kCpuItems[4], true}, {kCpuItems[5], false}}),
         {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        // Walk appends to this vector, so each case needs a fresh one.
        std::vector<std::size_t> ran;
        EXPECT_EQ(Walk(kCpuCheckIdentity, c.outcomes, &ran), c.expected) << c.what;
        EXPECT_EQ(ran, c.ran) << c.what;
    }
}

}  // namespace
}  // namespace hwselftest
