// SPDX-License-Identifier: Apache-2.0
// The four output formats of the checks, fed with results of failing checks
// and soaks.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "output_fixtures.h"

namespace hwcheck {
namespace {

TEST(HumanOutput, FailingItemCarriesTheCodeInHexAndDecimal) {
    OutputOptions options;
    std::string text =
        Write(options, {{Parse(kMemBlockSeqFails), std::nullopt, 1.5}}, {1, 0, false, false, 1.5});
    std::vector<std::string> lines = WholeLines(text);
    // One heading and one line for each of the report's three items.
    ASSERT_EQ(lines.size(), 4u) << text;
    // The same code in both notations: 0x7010 is 7 * 4096 + 16 = 28688. Only the start of the line
    // is compared, so the rest of the heading may change freely.
    EXPECT_EQ(lines[0].rfind("Memory check: FAILED with 0x7010 (28688)", 0), 0u) << lines[0];
    struct Expected {
        const char* status;
        const char* code;
        const char* name;
        const char* sentenceStart;
    } expected[] = {
        {"pass", "0x0000 (0)", "stuck-addr", "Stuck address:"},
        {"pass", "0x0000 (0)", "line-seq", "Line sequence:"},
        {"FAIL", "0x7010 (28688)", "block-seq", "Block sequence:"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& line = lines[i + 1];
        const Expected& e = expected[i];
        std::size_t status = line.find(e.status);
        std::size_t code = line.find(e.code);
        std::size_t name = line.find(e.name);
        std::size_t sentence = line.find(e.sentenceStart);
        // Only the last column needs its own check for npos. As npos is the largest size_t, a
        // status, code or name that is missing breaks one of the strict comparisons below.
        ASSERT_NE(sentence, std::string::npos) << line;
        EXPECT_TRUE(status < code && code < name && name < sentence) << line;
    }
    // Every colour sequence starts with the escape character, so its absence covers them all. This
    // is the uncoloured half of the colour test that follows.
    EXPECT_EQ(text.find('\033'), std::string::npos) << "colour although not asked for";
}

TEST(HumanOutput, ColourMarksPassAndFailOnlyWhenAsked) {
    OutputOptions options;
    options.colour = true;
    std::string text =
        Write(options, {{Parse(kMemBlockSeqFails), std::nullopt, 1.5}}, {1, 0, false, false, 1.5});
    // The reset comes directly after the word, so the colour covers the status alone and cannot
    // run on into the code or the name.
    EXPECT_NE(text.find("\033[31mFAIL\033[0m"), std::string::npos) << text;
    EXPECT_NE(text.find("\033[32mpass\033[0m"), std::string::npos) << text;
}

TEST(HumanOutput, UnknownItemNameIsShownAsItIs) {
    // An item name made up for this test. The output has to fall back to the raw token instead of
    // dropping the item, and still show the code: 0x3040 is 12352.
    std::string report = CpuReportText(false, 0x3040, {{"{CHECKITEM_CPU_AVX9}", false}});
    std::string text = Write(OutputOptions{}, {{Parse(report), std::nullopt, 0}});
    EXPECT_NE(text.find("{CHECKITEM_CPU_AVX9}"), std::string::npos) << text;
    EXPECT_NE(text.find("0x3040 (12352)"), std::string::npos) << text;
}

TEST(HumanOutput, SoakShowsDetailsOfFailedRunsOnly) {
    OutputOptions options;
    options.soak = true;
    options.plannedRuns = 2;
    Capture capture;
    std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, nullptr);
    // The calls come in the order a soak makes them: BeginRun, the results, EndRun for each run,
    // then Finish once. The text is read only after Finish, as the summary line is written last.
    out->BeginRun(1);
    out->Check({Parse(kCpuAllPass), std::nullopt, 0});
    out->EndRun(1, true, false);
    out->BeginRun(2);
    out->Check({Parse(kMemBlockSeqFails), std::nullopt, 0});
    out->EndRun(2, false, false);
    out->Finish({2, 1, false, false, 3.0});
    std::vector<std::string> lines = WholeLines(capture.text());
    // Seven lines: one for run 1, one for run 2, the failed memory check's heading with its three
    // items, and the summary. Details of the passing CPU check in run 1 would make it more.
    ASSERT_EQ(lines.size(), 7u) << capture.text();
    EXPECT_EQ(lines[0].rfind("Run 1 of 2: passed", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Run 2 of 2: FAILED", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Memory check: FAILED", 0), 0u) << lines[2];
    EXPECT_EQ(lines[6].rfind("1 of 2 runs passed", 0), 0u) << lines[6];
}

TEST(JsonOutput, ReportBytesUnchangedButForTheDisplayName) {
    OutputOptions options;
    options.format = Format::kJson;
    std::string text = Write(options, {{Parse(kCpuAllPass), std::nullopt, 0},
                                       {Parse(kMemBlockSeqFails), std::nullopt, 0}});
    std::vector<std::string> lines = WholeLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    // The expected line is rebuilt with the display name in UTF-8 and compared whole, so a change
    // in key order, spacing or item tokens fails too. Tokens such as STRUCKADDR are part of the
    // report's format and must keep their spelling.
    EXPECT_EQ(lines[0], hwselftest::testing::ReportText(
                            "CPUCheck", kCpuUtf8, true, 0,
                            {{"{CHECKITEM_CPU_SSE}", true}, {"{CHECKITEM_CPU_SSE2}", true}}));
    EXPECT_EQ(lines[1], hwselftest::testing::ReportText("MemCheck", kMemUtf8, false, 0x7010,
                                                        {{"{CHECKITEM_MEM_STRUCKADDR}", true},
                                                         {"{CHECKITEM_MEM_LINESEQ}", true},
                                                         {"{CHECKITEM_MEM_BLOCKSEQ}", false}}));
    for (const std::string& line : lines) {
        rapidjson::Document doc;
        // Without this flag RapidJSON does not check the encoding and would accept a display name
        // that is not valid UTF-8.
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str());
        EXPECT_FALSE(doc.HasParseError()) << "not valid UTF-8 JSON: " << line;
    }
}

TEST(JsonOutput, CpuAndRunComeFirstWhenTheyApply) {
    OutputOptions options;
    options.format = Format::kJson;
    options.soak = true;
    options.perCpu = true;
    std::string text = Write(options, {{Parse(kCpuAllPass), 7, 0}}, {1, 1, false, false, 0.25});
    std::vector<std::string> lines = WholeLines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    // The prefix pins the order: cpu, then run, then the report's own members starting with class.
    // The 7 is the CPU given with the result above.
    EXPECT_EQ(lines[0].rfind("{\"cpu\":7,\"run\":1,\"class\":\"CPUCheck\",", 0), 0u) << lines[0];
    // The summary handed in holds 1 run and 1 passed but no count of failures; the line has to
    // give 1 - 1 = 0.
    EXPECT_EQ(lines[1],
              "{\"runs\":1,\"passed\":1,\"failed\":0,\"cancelled\":false,\"seconds\":0.25}");
}

TEST(RawOutput, WritesTheLibraryBytes) {
    OutputOptions options;
    options.format = Format::kRaw;
    // Compared whole: the display name stays in the library's own encoding here, unlike in the
    // JSON output, and the only addition is one newline.
    EXPECT_EQ(Write(options, {{Parse(kMemBlockSeqFails), std::nullopt, 0}}),
              kMemBlockSeqFails + "\n");
}

TEST(PrometheusOutput, KeepsTheFirstFailedRunOfASoak) {
    OutputOptions options;
    options.format = Format::kPrometheus;
    options.soak = true;
    Capture capture;
    std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, nullptr);
    // Run 2 reports the same check on the same CPU as passed, and with a single item. If it
    // replaced run 1's results, the block-seq series wanted below would be gone.
    const std::string passes = MemReportText(true, 0, {{"{CHECKITEM_MEM_STRUCKADDR}", true}});
    out->BeginRun(1);
    out->Check({Parse(kMemBlockSeqFails), 3, 0});
    out->NotPinned(5, "offline");
    out->EndRun(1, false, false);
    out->BeginRun(2);
    out->Check({Parse(passes), 3, 0});
    out->NotPinned(5, "offline");
    out->EndRun(2, true, false);
    // The run counts cover the whole soak, 2 runs with 1 passed, although the check and item
    // series come from run 1 alone.
    out->Finish({2, 1, false, false, 2.0});
    std::string text = capture.text();
    const char* const wanted[] = {
        "hwselftest_check_passed{check=\"memory\",cpu=\"3\"} 0\n",
        "hwselftest_check_error_code{check=\"memory\",cpu=\"3\"} 28688\n",
        "hwselftest_item_passed{check=\"memory\",item=\"line-seq\",cpu=\"3\"} 1\n",
        "hwselftest_item_passed{check=\"memory\",item=\"block-seq\",cpu=\"3\"} 0\n",
        "hwselftest_item_result_code{check=\"memory\",item=\"block-seq\",cpu=\"3\"} 28688\n",
        "hwselftest_cpu_pinned{cpu=\"3\"} 1\n",
        "hwselftest_cpu_pinned{cpu=\"5\"} 0\n",
        "hwselftest_runs 2\n",
        "hwselftest_runs_passed 1\n",
        "# TYPE hwselftest_check_passed gauge\n",
    };
    for (const char* line : wanted) EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // The pass of run 2 must not appear beside the failure either: one series with two values
    // would contradict itself.
    EXPECT_EQ(text.find("check_passed{check=\"memory\",cpu=\"3\"} 1"), std::string::npos) << text;
}

// A soak cut short by Ctrl-C: the file keeps the last completed run's
// results, and without a completed run what the cancelled one finished; the
// test that Ctrl-C ended is no failure. Every series names the command.
TEST(PrometheusOutput, CancelledSoakKeepsWhatCompleted) {
    struct Case {
        const char* what;
        unsigned long completedRuns;
        std::vector<std::string> wanted;
        std::vector<std::string> unwanted;
    } cases[] = {
        {"cancelled in run 3",
         2,
         {"hwselftest_item_passed{check=\"memory\",item=\"random\",cpu=\"any\",command=\"c\"} 1\n",
          "hwselftest_item_passed{check=\"memory\",item=\"board\",cpu=\"any\",command=\"c\"} 1\n",
          "hwselftest_runs{command=\"c\"} 2\n", "hwselftest_cancelled{command=\"c\"} 1\n"},
         {"hwselftest_runs_passed{command=\"c\"} 0", "item_passed{check=\"memory\",item=\"random\",cpu=\"any\",command=\"c\"} 0"}},
        {"cancelled in run 1",
         0,
         {"hwselftest_item_passed{check=\"memory\",item=\"random\",cpu=\"any\",command=\"c\"} 1\n",
          "hwselftest_item_supported{check=\"memory\",item=\"board\",cpu=\"any\",command=\"c\"} 1\n",
          "hwselftest_runs{command=\"c\"} 0\n"},
         {"item=\"board\",cpu=\"any\",command=\"c\"} 0", "item_result_code{check=\"memory\",item=\"board\""}},
    };
    for (const Case& c : cases) {
        OutputOptions options;
        options.format = Format::kPrometheus;
        options.soak = true;
        options.command = "c";
        Capture capture;
        std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, nullptr);
        unsigned long run = 1;
        // The loop leaves run at the number of the cancelled one: 3 after two completed runs, 1
        // after none.
        for (; run <= c.completedRuns; ++run) {
            out->BeginRun(run);
            out->Test(Result("random", 0, "{MEMORY_MSG_SUCCESS}", false));
            out->Test(Result("board", 0, "{MEMORY_MSG_SUCCESS}", false));
            out->EndRun(run, true, false);
        }
        out->BeginRun(run);
        // Without a completed run, random finishes before the cancellation and is the one verdict
        // the file can keep.
        if (c.completedRuns == 0) out->Test(Result("random", 0, "{MEMORY_MSG_SUCCESS}", false));
        // The cancelled test carries a code other than 0, 0x7015, and a failure token. Judged by
        // these alone it would count as failed; the final true, passed only here, sets it apart.
        out->Test(Result(c.completedRuns ? "random" : "board", 0x7015, "{MEMORY_MSG_CANCLE_FAILED}",
                         false, true));
        out->EndRun(run, false, true);
        // The cancelled run counts neither as run nor as passed: the totals are 2 and 2 in the
        // first case, 0 and 0 in the second.
        out->Finish({c.completedRuns, c.completedRuns, true, false, 1.0});
        std::string text = capture.text();
        for (const std::string& line : c.wanted)
            EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << text;
        for (const std::string& part : c.unwanted)
            EXPECT_EQ(text.find(part), std::string::npos) << c.what << ": " << part << text;
    }
}
}  // namespace
}  // namespace hwcheck
