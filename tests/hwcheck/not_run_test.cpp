// SPDX-License-Identifier: Apache-2.0
// Tests that did not run (an extension the processor lacks) in every format:
// no verdict, and never mistaken for the same token failing.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "output_fixtures.h"

namespace hwcheck {
namespace {

// Feeds made-up results through the real output formats and matches the text that comes out, so
// the outcome does not depend on the processor running the tests. Single results go from
// NotRunAndFailed through WriteTests; a whole check goes from SkippingCheck through Write. Both
// paths are examined in the human, JSON and Prometheus formats. In each of them a skipped
// extension has to stay visible, marked as not run, next to results that passed or failed.
TEST(NotRun, HumanLineSaysWhyAndTheSameTokenCanStillFail) {
    std::vector<std::string> lines = WholeLines(WriteTests(OutputOptions{}, NotRunAndFailed()));
    ASSERT_EQ(lines.size(), 5u);
    // The blank after each name is part of the match, so a longer name cannot pass for a shorter
    // one. 0x300D is also shown as 12301, which is 12288 + 13.
    const char* const starts[] = {
        "  n/a       0x0000 (0)      ssse3 ", "  FAIL      0x300D (12301)  ssse3 ",
        "  n/a       0x3009 (12297)  sse3 ", "  pass      0x0000 (0)      sse4.1 ",
        "  cancelled 0x7015 (28693)  random "};
    // rfind with position 0 can match only at the start of the line, so 0 means that the line
    // begins with the text.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
    EXPECT_NE(lines[0].find("Not run: the processor does not report SSSE3."), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("an SSSE3 instruction gave a wrong result"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("does not report SSE3."), std::string::npos) << lines[2];
}

TEST(NotRun, JsonStatusOnEveryTestLine) {
    OutputOptions options;
    options.format = Format::kJson;
    std::vector<std::string> lines = WholeLines(WriteTests(options, NotRunAndFailed()));
    ASSERT_EQ(lines.size(), 5u);
    // Just the ends are compared, from the code on. The first two share a token and differ in code
    // and status, which is what a reader of the JSON has to go by.
    const char* const tails[] = {
        "\"code\":0,\"token\":\"{CPU_MSG_SSSE3_NOT_SUPPORT}\",\"passed\":false,\"status\":"
        "\"unsupported\"}",
        "\"code\":12301,\"token\":\"{CPU_MSG_SSSE3_NOT_SUPPORT}\",\"passed\":false,\"status\":"
        "\"failed\"}",
        "\"code\":12297,\"token\":\"{CPU_MSG_SSE3_NOT_SUPPORT}\",\"passed\":false,\"status\":"
        "\"unsupported\"}",
        "\"code\":0,\"token\":\"{CPU_MSG_SUCCESS}\",\"passed\":true,\"status\":\"passed\"}",
        "\"code\":28693,\"token\":\"{MEMORY_MSG_CANCLE_FAILED}\",\"passed\":false,\"status\":"
        "\"cancelled\"}",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // For a shorter line the unsigned subtraction below would wrap and substr would throw.
        ASSERT_GE(line.size(), std::string(tails[i]).size()) << line;
        EXPECT_EQ(line.substr(line.size() - std::string(tails[i]).size()), tails[i]);
    }
}

TEST(NotRun, PrometheusGivesNoVerdictForATestThatDidNotRun) {
    OutputOptions options;
    options.format = Format::kPrometheus;
    // One line per test: the first SSSE3 result would repeat the series.
    std::vector<TestResult> results(NotRunAndFailed().begin() + 1, NotRunAndFailed().end());
    std::string text = WriteTests(options, results);
    // Builds a series name with its labels but no value, so a caller can append the value it wants
    // or ask that the series be absent whatever its value. In these results random is the only
    // memory test.
    auto series = [](const char* family, const char* item) {
        return std::string(family) + "{check=\"" +
               (std::string(item) == "random" ? "memory" : "cpu") + "\",item=\"" + item +
               "\",cpu=\"any\"}";
    };
    EXPECT_NE(text.find(series("hwselftest_item_supported", "sse3") + " 0\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find(series("hwselftest_item_passed", "sse3")), std::string::npos) << text;
    EXPECT_EQ(text.find(series("hwselftest_item_result_code", "sse3")), std::string::npos);
    EXPECT_NE(text.find(series("hwselftest_item_passed", "ssse3") + " 0\n"), std::string::npos);
    EXPECT_NE(text.find(series("hwselftest_item_passed", "sse4.1") + " 1\n"), std::string::npos);
    EXPECT_NE(text.find(series("hwselftest_item_supported", "sse4.1") + " 1\n"), std::string::npos);
    // The random test was cancelled, not unsupported, so it still counts as supported.
    EXPECT_NE(text.find(series("hwselftest_item_supported", "random") + " 1\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE hwselftest_item_supported gauge\n"), std::string::npos);
}

// A CPU check on a processor without SSE3 and SSE4.2 (the walk goes on
// past a missing extension).
CheckResult SkippingCheck() {
    // The report passes with code 0 and lists just the four items that ran; the two missing
    // extensions travel beside it in `unsupported`.
    CheckResult check{Parse(CpuReportText(true, 0,
                                          {{"{CHECKITEM_CPU_SSE}", true},
                                           {"{CHECKITEM_CPU_SSE2}", true},
                                           {"{CHECKITEM_CPU_SSSE3}", true},
                                           {"{CHECKITEM_CPU_SSE4_1}", true}})),
                      std::nullopt, 0.01};
    check.unsupported = {FindTest("sse3"), FindTest("sse4.2")};
    return check;
}

TEST(NotRun, CheckShowsSkippedExtensionsInCheckOrder) {
    std::vector<std::string> lines = WholeLines(Write(OutputOptions{}, {SkippingCheck()}));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("CPU check: passed  (4 tests", 0), 0u) << lines[0];
    // Skipped tests have a dash in place of a code and stand between their neighbours, although
    // the report and `unsupported` hold them apart.
    const char* const starts[] = {
        "  pass      0x0000 (0)      sse ",    "  pass      0x0000 (0)      sse2 ",
        "  n/a       -               sse3 ",   "  pass      0x0000 (0)      ssse3 ",
        "  pass      0x0000 (0)      sse4.1 ", "  n/a       -               sse4.2 "};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(lines[i + 1].rfind(starts[i], 0), 0u) << lines[i + 1];
    EXPECT_NE(lines[3].find("does not report SSE3, so the CPU check skipped it."),
              std::string::npos)
        << lines[3];
}

TEST(NotRun, CheckJsonListsSkippedItemsAfterTheReport) {
    OutputOptions options;
    options.format = Format::kJson;
    std::string line = WholeLines(Write(options, {SkippingCheck()})).at(0);
    // Skipped items go by their item names here, not by the short names of the human format.
    const std::string tail =
        "\"itemValue\":true}],\"unsupported\":[\"{CHECKITEM_CPU_SSE3}\",\"{CHECKITEM_CPU_SSE4_2}\"]"
        "}";
    ASSERT_GE(line.size(), tail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

TEST(NotRun, CheckPrometheusMarksSkippedItemsUnsupported) {
    OutputOptions options;
    options.format = Format::kPrometheus;
    std::string text = Write(options, {SkippingCheck()});
    for (const char* line : {
             "hwselftest_item_supported{check=\"cpu\",item=\"sse3\",cpu=\"any\"} 0\n",
             "hwselftest_item_supported{check=\"cpu\",item=\"sse4.2\",cpu=\"any\"} 0\n",
             "hwselftest_item_supported{check=\"cpu\",item=\"ssse3\",cpu=\"any\"} 1\n",
             "hwselftest_item_passed{check=\"cpu\",item=\"ssse3\",cpu=\"any\"} 1\n",
             "hwselftest_check_passed{check=\"cpu\",cpu=\"any\"} 1\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // The search gives no value, so a 0 for the skipped item would fail here as well as a 1.
    EXPECT_EQ(text.find("item_passed{check=\"cpu\",item=\"sse3\""), std::string::npos) << text;
}
}  // namespace
}  // namespace hwcheck
