// The host's reading of reports and its four output formats, fed with
// reports of failing checks that this machine's hardware would never give.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/report_text.h"
#include "hwcheck/checks/estimate.h"
#include "hwcheck/checks/output.h"
#include "hwcheck/checks/report.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/gbk.h"

namespace hwcheck {
namespace {

using hwselftest::testing::CpuReportText;
using hwselftest::testing::MemReportText;

// Turns hand-made report texts and test results into output and compares it with what each format
// should give. Parse makes a Report from a text, Write and WriteTests send checks or single tests
// through an Output into a Capture, and Lines splits what was collected. The calls to an Output
// follow one order: BeginRun, then Check, Test or NotPinned, then EndRun for each run, and Finish
// once at the end. The later tests leave the formats and cover progress estimates, CPU lists and
// CPU binding; some of those use the real machine, running the memory check and moving work
// between its CPUs.
const std::string kCpuUtf8 = "CPU\xE6\xA3\x80\xE6\x9F\xA5";                       // CPU检查
// Written as escapes so that the expected bytes do not depend on the encoding the compiler assumes
// for the source: four characters of three bytes each.
const std::string kMemUtf8 = "\xE5\x86\x85\xE5\xAD\x98\xE6\xA3\x80\xE6\xB5\x8B";  // 内存检测

// The memory check stopped by the block-sequence test, as in the library's
// own documentation of the report.
const std::string kMemBlockSeqFails = MemReportText(false, 0x7010,
                                                    {
                                                        {"{CHECKITEM_MEM_STRUCKADDR}", true},
                                                        {"{CHECKITEM_MEM_LINESEQ}", true},
                                                        {"{CHECKITEM_MEM_BLOCKSEQ}", false},
                                                    });
// Also serves as the quiet run of the soak test, where a passing check must leave no detail lines.
const std::string kCpuAllPass = CpuReportText(true, 0,
                                              {
                                                  {"{CHECKITEM_CPU_SSE}", true},
                                                  {"{CHECKITEM_CPU_SSE2}", true},
                                              });

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. A text that does not parse marks the test as failed and yields an empty
// Report, and the caller goes on with that.
Report Parse(const std::string& text) {
    std::string error;
    std::optional<Report> report = ParseReport(text, &error);
    EXPECT_TRUE(report.has_value()) << error;
    return report.value_or(Report{});
}

// Collects what an output writes, byte for byte.
#ifdef _WIN32
// A temporary file in binary mode, deleted when closed (no open_memstream).
class Capture {
public:
    // Aborts the whole test program when the file cannot be made, since a constructor has no
    // return value to report it with and nothing could be collected afterwards.
    Capture() {
        char dir[MAX_PATH];
        char path[MAX_PATH];
        // With 0 as the unique number GetTempFileNameA picks a free name and creates the file, so
        // the fopen below opens an existing, empty one.
        if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "hwc", 0, path)) std::abort();
        // The b keeps a line break as one byte, which the byte-for-byte comparisons need. T and D
        // are Microsoft's additions: keep the file in memory where possible, and delete it on
        // closing.
        file_ = std::fopen(path, "w+bTD");
        if (!file_) std::abort();
    }
    ~Capture() { std::fclose(file_); }
    std::FILE* file() { return file_; }
    // Reads the file back without closing it, so it can be called more than once and between
    // writes.
    std::string text() {
        std::fflush(file_);
        // The position equals the size only while it stands at the end of the file, which the seek
        // at the end of this method restores.
        long size = std::ftell(file_);
        std::string data(static_cast<std::size_t>(size), '\0');
        std::rewind(file_);
        // Cuts the string to what was really read, in case that is less than the size.
        data.resize(std::fread(data.data(), 1, data.size(), file_));
        // Besides restoring the position, a seek is required by the C library between reading a
        // stream and writing to it again.
        std::fseek(file_, 0, SEEK_END);
        return data;
    }

private:
    std::FILE* file_ = nullptr;
};

// A thread may move to another CPU at any moment, so the answer means something only while the
// thread is bound, as inside the work given to RunOnCpu.
int RunningCpu() {
    return static_cast<int>(GetCurrentProcessorNumber());
}
#else
// The stream writes into a heap buffer that it grows itself, and reports the buffer's address and
// length through data_ and size_. Both are up to date only after a flush or a close.
class Capture {
public:
    Capture() : file_(open_memstream(&data_, &size_)) {}
    // The stream has to be closed first, as closing still updates the buffer. The buffer belongs
    // to the caller, so fclose does not release it.
    ~Capture() {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() { return file_; }
    // Returns a copy, because a later write may move the buffer and the destructor frees it.
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    // data_ and size_ must stay declared before file_. Members are initialized in this order, so
    // the other way round these initial values would overwrite what open_memstream had stored.
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// Gives -1 on failure, which equals no CPU number, so the binding test would fail and not pass by
// accident.
int RunningCpu() {
    return sched_getcpu();
}
#endif

// Splits at the line breaks and drops them. Empty text gives no lines and is accepted.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // After the last break start has to be the end of the text. For "a\nb\n" it goes 0, 2, 4 and
    // the size is 4; for "a\nb" it stops at 2 with size 3, and the unfinished "b" is reported and
    // not returned.
    EXPECT_EQ(start, text.size()) << "output does not end with a line break";
    return lines;
}

// Plays one run, numbered 1, from start to finish. The summary is handed over separately and is
// not worked out from the checks, so a test with a failing report passes its own, such as 1 run
// with 0 passed.
std::string Write(OutputOptions options, const std::vector<CheckResult>& checks,
                  const Summary& summary = {1, 1, false, false, 0.5}) {
    Capture capture;
    GbkToUtf8 gbk;
    // capture and gbk are declared before the output that holds pointers to them, so they are
    // destroyed after it.
    std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, &gbk);
    out->BeginRun(1);
    bool passed = true;
    for (const CheckResult& c : checks) {
        out->Check(c);
        // One failing report makes the run fail; with no checks at all it counts as passed.
        passed = passed && c.report.checkResult;
    }
    out->EndRun(1, passed, false);
    out->Finish(summary);
    return capture.text();
}

TEST(Gbk, ConvertsBothDisplayNamesAndRefusesBrokenBytes) {
    GbkToUtf8 gbk;
    // Without a working converter the comparisons below would say nothing about the conversion.
    ASSERT_TRUE(gbk.ok()) << gbk.error();
    EXPECT_EQ(gbk.Convert(hwselftest::testing::kCpuClassNameGbk), kCpuUtf8);
    EXPECT_EQ(gbk.Convert(hwselftest::testing::kMemClassNameGbk), kMemUtf8);
    EXPECT_EQ(gbk.Convert(""), "");
    // A lead byte without its trail byte, and a byte GBK never uses.
    EXPECT_FALSE(gbk.Convert("CPU\xBC").has_value());
    EXPECT_FALSE(gbk.Convert("\xFF").has_value());
    // One failure leaves the converter usable.
    EXPECT_EQ(gbk.Convert(hwselftest::testing::kCpuClassNameGbk), kCpuUtf8);
}

// The class name is still in GBK after parsing: converting it is left to the outputs. The raw text
// is kept as well, byte for byte.
TEST(Report, ReadsEveryMember) {
    Report r = Parse(kMemBlockSeqFails);
    EXPECT_EQ(r.raw, kMemBlockSeqFails);
    EXPECT_EQ(r.checkClass, "MemCheck");
    EXPECT_EQ(r.className, hwselftest::testing::kMemClassNameGbk);
    EXPECT_FALSE(r.checkResult);
    EXPECT_EQ(r.errorCode, 0x7010u);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[2].name, "{CHECKITEM_MEM_BLOCKSEQ}");
    EXPECT_FALSE(r.items[2].passed);
    // An item carries no code of its own in the report. One that passed gets 0, and the failing
    // one gets the report's errorCode.
    EXPECT_EQ(ItemCode(r, 0), 0u);
    EXPECT_EQ(ItemCode(r, 2), 0x7010u);
}

TEST(Report, RefusesTextsThatAreNotReports) {
    // In order: empty text, a cut-off object, an array as the root, no errorCode, a negative
    // errorCode, a number where a boolean belongs, an item without its value, items that are a
    // boolean and an array, a null after a good item, and a string as the root. The good item
    // before the null must not rescue the report.
    const char* const texts[] = {
        "",
        "{\"class\":\"CPUCheck\"",
        "[]",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"checkItems\":[]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":-1,"
        "\"checkItems\":[]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":1,\"errorCode\":0,"
        "\"checkItems\":[]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":0,"
        "\"checkItems\":[{\"itemName\":\"{CHECKITEM_CPU_SSE}\"}]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":0,"
        "\"checkItems\":[true]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":0,"
        "\"checkItems\":[[\"itemName\",\"itemValue\"]]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":0,"
        "\"checkItems\":[{\"itemName\":\"{CHECKITEM_CPU_SSE}\",\"itemValue\":true},null]}",
        "\"CPUCheck\"",
    };
    for (const char* text : texts) {
        std::string error;
        EXPECT_FALSE(ParseReport(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(HumanOutput, FailingItemCarriesTheCodeInHexAndDecimal) {
    OutputOptions options;
    std::string text =
        Write(options, {{Parse(kMemBlockSeqFails), std::nullopt, 1.5}}, {1, 0, false, false, 1.5});
    std::vector<std::string> lines = Lines(text);
    // A heading and one line for each of the three items; a single run adds no closing summary
    // line.
    ASSERT_EQ(lines.size(), 4u) << text;
    // The two forms are the same number: 0x7010 is 28672 + 16 = 28688.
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
    // Only the sentence is asserted to be present, yet a missing column fails too: find then gives
    // npos, the largest value, which cannot be less than the position after it.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& line = lines[i + 1];
        const Expected& e = expected[i];
        std::size_t status = line.find(e.status);
        std::size_t code = line.find(e.code);
        std::size_t name = line.find(e.name);
        std::size_t sentence = line.find(e.sentenceStart);
        ASSERT_NE(sentence, std::string::npos) << line;
        EXPECT_TRUE(status < code && code < name && name < sentence) << line;
    }
    EXPECT_EQ(text.find('\033'), std::string::npos) << "colour although not asked for";
}

TEST(HumanOutput, ColourMarksPassAndFailOnlyWhenAsked) {
    OutputOptions options;
    options.colour = true;
    std::string text =
        Write(options, {{Parse(kMemBlockSeqFails), std::nullopt, 1.5}}, {1, 0, false, false, 1.5});
    // 31 is red, 32 is green and 0 resets. The reset follows the word directly, so the padding
    // after it stays uncoloured.
    EXPECT_NE(text.find("\033[31mFAIL\033[0m"), std::string::npos) << text;
    EXPECT_NE(text.find("\033[32mpass\033[0m"), std::string::npos) << text;
}

TEST(HumanOutput, UnknownItemNameIsShownAsItIs) {
    // The item name has no catalog entry, so there is neither a short name nor a sentence to show.
    // The code must still appear: 0x3040 is 12288 + 64 = 12352.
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
    out->BeginRun(1);
    out->Check({Parse(kCpuAllPass), std::nullopt, 0});
    out->EndRun(1, true, false);
    out->BeginRun(2);
    out->Check({Parse(kMemBlockSeqFails), std::nullopt, 0});
    out->EndRun(2, false, false);
    out->Finish({2, 1, false, false, 3.0});
    std::vector<std::string> lines = Lines(capture.text());
    // Run 1 takes one line and run 2 takes five, its own line, the check's heading and three
    // items; the last line is the summary.
    ASSERT_EQ(lines.size(), 7u) << capture.text();
    EXPECT_EQ(lines[0].rfind("Run 1 of 2: passed", 0), 0u) << lines[0];
    // The run's line comes before the check's details, although Check is called before EndRun
    // brings the verdict. The details therefore have to be held back until the run ends.
    EXPECT_EQ(lines[1].rfind("Run 2 of 2: FAILED", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Memory check: FAILED", 0), 0u) << lines[2];
    EXPECT_EQ(lines[6].rfind("1 of 2 runs passed", 0), 0u) << lines[6];
}

TEST(JsonOutput, ReportBytesUnchangedButForTheDisplayName) {
    OutputOptions options;
    options.format = Format::kJson;
    std::string text = Write(options, {{Parse(kCpuAllPass), std::nullopt, 0},
                                       {Parse(kMemBlockSeqFails), std::nullopt, 0}});
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    // The expected line comes from the same builder as the input with just the class name
    // exchanged, so a change in spacing, member order or number format would show.
    EXPECT_EQ(lines[0], hwselftest::testing::ReportText(
                            "CPUCheck", kCpuUtf8, true, 0,
                            {{"{CHECKITEM_CPU_SSE}", true}, {"{CHECKITEM_CPU_SSE2}", true}}));
    EXPECT_EQ(lines[1], hwselftest::testing::ReportText("MemCheck", kMemUtf8, false, 0x7010,
                                                        {{"{CHECKITEM_MEM_STRUCKADDR}", true},
                                                         {"{CHECKITEM_MEM_LINESEQ}", true},
                                                         {"{CHECKITEM_MEM_BLOCKSEQ}", false}}));
    for (const std::string& line : lines) {
        rapidjson::Document doc;
        // By default RapidJSON does not check the encoding inside strings. With this flag a class
        // name left in GBK is a parse error.
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str());
        EXPECT_FALSE(doc.HasParseError()) << "not valid UTF-8 JSON: " << line;
    }
}

TEST(JsonOutput, CpuAndRunComeFirstWhenTheyApply) {
    OutputOptions options;
    options.format = Format::kJson;
    options.soak = true;
    options.perCpu = true;
    // The 7 is merely a label given with the result; nothing is run on that CPU. The run number is
    // the 1 that Write passes to BeginRun.
    std::string text = Write(options, {{Parse(kCpuAllPass), 7, 0}}, {1, 1, false, false, 0.25});
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0].rfind("{\"cpu\":7,\"run\":1,\"class\":\"CPUCheck\",", 0), 0u) << lines[0];
    // A soak ends with a line of totals: 1 run less 1 passed leaves 0 failed. 0.25 has an exact
    // binary form, so its text can be compared literally.
    EXPECT_EQ(lines[1],
              "{\"runs\":1,\"passed\":1,\"failed\":0,\"cancelled\":false,\"seconds\":0.25}");
}

TEST(RawOutput, WritesTheLibraryBytes) {
    OutputOptions options;
    options.format = Format::kRaw;
    // Write supplies a converter here too, but this format must leave the class name in its GBK
    // bytes and add nothing except the line break.
    EXPECT_EQ(Write(options, {{Parse(kMemBlockSeqFails), std::nullopt, 0}}),
              kMemBlockSeqFails + "\n");
}

TEST(PrometheusOutput, KeepsTheFirstFailedRunOfASoak) {
    OutputOptions options;
    options.format = Format::kPrometheus;
    options.soak = true;
    Capture capture;
    std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, nullptr);
    // Holds the first item only, so any line-seq or block-seq series in the output can only come
    // from run 1.
    const std::string passes = MemReportText(true, 0, {{"{CHECKITEM_MEM_STRUCKADDR}", true}});
    out->BeginRun(1);
    out->Check({Parse(kMemBlockSeqFails), 3, 0});
    // CPU 5 is reported in both runs and has no check, so it ends up with cpu_pinned 0, while CPU
    // 3, which has results, gets 1.
    out->NotPinned(5, "offline");
    out->EndRun(1, false, false);
    out->BeginRun(2);
    out->Check({Parse(passes), 3, 0});
    out->NotPinned(5, "offline");
    out->EndRun(2, true, false);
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
    // The later pass on CPU 3 must neither replace the failure nor stand beside it: one series may
    // appear only once in a Prometheus text.
    EXPECT_EQ(text.find("check_passed{check=\"memory\",cpu=\"3\"} 1"), std::string::npos) << text;
}

// --- Tests that did not run: the processor lacks their extension --------

std::string WriteTests(OutputOptions options, const std::vector<TestResult>& tests) {
    Capture capture;
    // No converter is passed: the results made by Result hold a test, a code and a token, but no
    // GBK class name.
    std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, nullptr);
    out->BeginRun(1);
    for (const TestResult& t : tests) out->Test(t);
    // The run is declared passed whatever the results say. That does not matter to the callers,
    // which look at the output for the single tests.
    out->EndRun(1, true, false);
    out->Finish({1, 1, false, false, 0.5});
    return capture.text();
}

// `unsupported` and `cancelled` are taken from the caller and never worked out from the code or
// token, as those can be the same for different outcomes.
TestResult Result(const char* name, unsigned long code, const char* token, bool unsupported,
                  bool cancelled = false) {
    TestResult r;
    r.test = FindTest(name);
    // A name missing from the catalog leaves a null test pointer in the result, so this message is
    // the first clue to a mistyped name.
    EXPECT_NE(r.test, nullptr) << name;
    r.code = code;
    r.token = token;
    r.unsupported = unsupported;
    r.cancelled = cancelled;
    return r;
}

// The SSSE3 token is the same for a missing extension (code 0) and for a
// failing sub-test (0x300C to 0x300E); only the probe's answer, carried in
// `unsupported`, tells them apart. SSE3's missing code is not 0.
const std::vector<TestResult>& NotRunAndFailed() {
    // Built on the first call, which happens inside a test, so a failed lookup in Result is
    // counted against that test. Later calls return the same vector, which lets a caller take
    // begin() and end() from two separate calls.
    static const std::vector<TestResult> results = {
        Result("ssse3", 0, "{CPU_MSG_SSSE3_NOT_SUPPORT}", true),
        Result("ssse3", 0x300D, "{CPU_MSG_SSSE3_NOT_SUPPORT}", false),
        Result("sse3", 0x3009, "{CPU_MSG_SSE3_NOT_SUPPORT}", true),
        Result("sse4.1", 0, "{CPU_MSG_SUCCESS}", false),
        Result("random", 0x7015, "{MEMORY_MSG_CANCLE_FAILED}", false, true),
    };
    return results;
}

// A soak cut short by Ctrl-C: the file keeps the last completed run's
// results, and without a completed run what the cancelled one finished; the
// test that Ctrl-C ended is no failure. Every series names the command.
TEST(PrometheusOutput, CancelledSoakKeepsWhatCompleted) {
    // completedRuns selects the scenario. With 2, random and board pass twice and random is
    // cancelled in run 3; with 0, random passes and board is cancelled in run 1. `wanted` and
    // `unwanted` are pieces of text searched for in the whole output.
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
        // Declared outside the loop because its final value numbers the cancelled run: 3 after two
        // completed runs, 1 after none.
        unsigned long run = 1;
        for (; run <= c.completedRuns; ++run) {
            out->BeginRun(run);
            out->Test(Result("random", 0, "{MEMORY_MSG_SUCCESS}", false));
            out->Test(Result("board", 0, "{MEMORY_MSG_SUCCESS}", false));
            out->EndRun(run, true, false);
        }
        out->BeginRun(run);
        if (c.completedRuns == 0) out->Test(Result("random", 0, "{MEMORY_MSG_SUCCESS}", false));
        out->Test(Result(c.completedRuns ? "random" : "board", 0x7015, "{MEMORY_MSG_CANCLE_FAILED}",
                         false, true));
        // The cancelled run ends as not passed and cancelled.
        out->EndRun(run, false, true);
        // The cancelled run is left out of both counts, so with two completed runs the output says
        // 2 runs and not 3.
        out->Finish({c.completedRuns, c.completedRuns, true, false, 1.0});
        std::string text = capture.text();
        for (const std::string& line : c.wanted)
            EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << text;
        // With no completed run, board may appear as supported, but with no series at 0 and no
        // result code: its 0x7015 tells of the cancellation, not of the hardware.
        for (const std::string& part : c.unwanted)
            EXPECT_EQ(text.find(part), std::string::npos) << c.what << ": " << part << text;
    }
}

TEST(NotRun, HumanLineSaysWhyAndTheSameTokenCanStillFail) {
    std::vector<std::string> lines = Lines(WriteTests(OutputOptions{}, NotRunAndFailed()));
    // Stops the test here if a line is missing, since the array below and the lines looked up by
    // number rely on there being five.
    ASSERT_EQ(lines.size(), 5u);
    const char* const starts[] = {
        "  n/a       0x0000 (0)      ssse3 ", "  FAIL      0x300D (12301)  ssse3 ",
        "  n/a       0x3009 (12297)  sse3 ", "  pass      0x0000 (0)      sse4.1 ",
        "  cancelled 0x7015 (28693)  random "};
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
    std::vector<std::string> lines = Lines(WriteTests(options, NotRunAndFailed()));
    ASSERT_EQ(lines.size(), 5u);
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
        // Comparing from the end leaves out the members before the code, which this test does not
        // fix.
        const std::string& line = lines[i];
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
    // Without a value at the end the name serves both ways: with " 0\n" added it asks for a value,
    // and alone it asks whether the series exists at all.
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
    EXPECT_NE(text.find(series("hwselftest_item_supported", "random") + " 1\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE hwselftest_item_supported gauge\n"), std::string::npos);
}

// A CPU check on a processor without SSE3 and SSE4.2 (the walk goes on
// past a missing extension).
CheckResult SkippingCheck() {
    CheckResult check{Parse(CpuReportText(true, 0,
                                          {{"{CHECKITEM_CPU_SSE}", true},
                                           {"{CHECKITEM_CPU_SSE2}", true},
                                           {"{CHECKITEM_CPU_SSSE3}", true},
                                           {"{CHECKITEM_CPU_SSE4_1}", true}})),
                      std::nullopt, 0.01};
    // The skipped tests are catalog entries, not report items, and are listed in the order of the
    // check.
    check.unsupported = {FindTest("sse3"), FindTest("sse4.2")};
    return check;
}

TEST(NotRun, CheckShowsSkippedExtensionsInCheckOrder) {
    std::vector<std::string> lines = Lines(Write(OutputOptions{}, {SkippingCheck()}));
    // The heading, four items from the report and two skipped ones.
    ASSERT_EQ(lines.size(), 7u);
    // The count in the heading covers the four tests that ran, not the six lines below it.
    EXPECT_EQ(lines[0].rfind("CPU check: passed  (4 tests", 0), 0u) << lines[0];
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
    // at throws for an empty output, which fails the test, where [] would read past the end.
    std::string line = Lines(Write(options, {SkippingCheck()})).at(0);
    // The list is added inside the report's object, behind the closed checkItems array, so the
    // result is still one JSON object on one line.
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
    // The check keeps its verdict of 1 although two items are at supported 0.
    for (const char* line : {
             "hwselftest_item_supported{check=\"cpu\",item=\"sse3\",cpu=\"any\"} 0\n",
             "hwselftest_item_supported{check=\"cpu\",item=\"sse4.2\",cpu=\"any\"} 0\n",
             "hwselftest_item_supported{check=\"cpu\",item=\"ssse3\",cpu=\"any\"} 1\n",
             "hwselftest_item_passed{check=\"cpu\",item=\"ssse3\",cpu=\"any\"} 1\n",
             "hwselftest_check_passed{check=\"cpu\",cpu=\"any\"} 1\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // Matches the series with any value, so the skipped item may have neither a pass nor a
    // failure.
    EXPECT_EQ(text.find("item_passed{check=\"cpu\",item=\"sse3\""), std::string::npos) << text;
}

// --- Progress estimates of the slow memory tests ------------------------

TEST(Estimates, OnlyTheRandomTestsAreSlowEnoughToNeedOne) {
    Estimates estimates;
    // An empty list of phases is how ForTest says that a test needs no estimate.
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
    // The exact comparison shows that the measured time is taken over as it is and not averaged
    // with the earlier guess.
    EXPECT_EQ(estimates.ForTest(*FindTest("random"))[0].seconds, 7.5);
}

TEST(Estimates, MemoryCheckPhasesEndInItsRandomTest) {
    Estimates estimates;
    std::vector<Phase> phases = estimates.ForMemCheck();
    // There are nine tests but only five phases, the last being the random test, so the tests
    // after it get no label of their own.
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
    // The check was said to take twice the estimated total, so each phase has to double. The
    // tolerance of a millionth plus a tiny fixed amount allows for rounding.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(paced[i].seconds, 2 * phases[i].seconds, 1e-9 + phases[i].seconds * 1e-6);
}

// The phases name the tests in the order the library's memory check runs
// them, as its own report lists them.
TEST(Estimates, MemoryCheckPhasesFollowTheLibrarysSequence) {
    std::string error;
    // Runs the library's real memory check on this machine, so the test takes as long as that
    // check does.
    std::optional<Report> report = ParseReport(MemCheck(), &error);
    ASSERT_TRUE(report.has_value()) << error;
    // A failing check stops early and lists fewer items, which would make the count in the labels
    // wrong.
    ASSERT_TRUE(report->checkResult) << "this machine failed the memory check";
    std::vector<Phase> phases = Estimates().ForMemCheck();
    ASSERT_LE(phases.size(), report->items.size());
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const TestEntry* test = FindTestByItem(report->items[i].name);
        ASSERT_NE(test, nullptr) << report->items[i].name;
        // Rebuilds the label from the report, for example "stuck-addr (test 1 of 9)" for the first
        // of nine items. A test added to the library or moved within its sequence makes this fail.
        EXPECT_EQ(phases[i].label, std::string(test->name) + " (test " + std::to_string(i + 1) +
                                       " of " + std::to_string(report->items.size()) + ")");
    }
}

TEST(CpuList, ParsesWhatPeopleWrite) {
    struct Case {
        const char* text;
        // The result is in ascending order without duplicates, however the ranges overlap:
        // "5-9,0-6,2-3,9" gives 0 to 9 once each.
        std::vector<int> cpus;
    } cases[] = {
        {"0", {0}},   {"0-3", {0, 1, 2, 3}}, {"3,1,2", {1, 2, 3}}, {"0-2,1-3,8", {0, 1, 2, 3, 8}},
        {"7-7", {7}}, {"5-9,0-6,2-3,9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"4,2-3,4,0", {0, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<std::vector<int>> cpus = ParseCpuList(c.text, &error);
        ASSERT_TRUE(cpus.has_value()) << c.text << ": " << error;
        EXPECT_EQ(*cpus, c.cpus) << c.text;
    }
    // Covers empty parts, open and reversed ranges, signs, hexadecimal, an inner blank and a
    // number that is too large. 65535 is accepted in the next test; 99999 is not.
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
    // The loop adds 16 characters 8192 times, which makes 8193 copies of the full range. Written
    // out in full that would be about 537 million numbers, or 2 GB as 32-bit integers.
    std::string text = "0-65535";
    while (text.size() < 128 * 1024) text += ",0-65535,100-200";
    std::string error;
    std::optional<std::vector<int>> cpus = ParseCpuList(text, &error);
    ASSERT_TRUE(cpus.has_value()) << error;
    ASSERT_EQ(cpus->size(), 65536u);
    // ASSERT stops at the first wrong number; EXPECT could print 65536 failures.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ((*cpus)[i], i);
}

TEST(CpuList, FormatsRangesCompactly) {
    EXPECT_EQ(FormatCpuList({}), "");
    EXPECT_EQ(FormatCpuList({4}), "4");
    EXPECT_EQ(FormatCpuList({0, 1, 2, 3, 8}), "0-3,8");
    // Two neighbours already form a range, so 2 and 3 become "2-3", while 0 stands alone.
    EXPECT_EQ(FormatCpuList({0, 2, 3, 5, 6, 7}), "0,2-3,5-7");
}

TEST(CpuBinding, WorkRunsOnTheChosenCpuOrNotAtAll) {
    std::string error;
    std::vector<int> allowed = AllowedCpus(&error);
    ASSERT_FALSE(allowed.empty()) << error;
    // Tries both ends of the allowed list; with a single allowed CPU both are the same one.
    for (int cpu : {allowed.front(), allowed.back()}) {
        // Starts at -1, which is no CPU, so work that was never called cannot look as if it had
        // run in the right place.
        int ranOn = -1;
        // No value means success; otherwise the result holds the reason as text. The work has to
        // be finished when RunOnCpu returns, as ranOn is read straight after.
        EXPECT_EQ(RunOnCpu(cpu, [&] { ranOn = RunningCpu(); }), std::nullopt);
        EXPECT_EQ(ranOn, cpu);
    }
    bool ran = false;
    std::optional<std::string> refused = RunOnCpu(allowed.back() + 4096, [&] { ran = true; });
    EXPECT_TRUE(refused.has_value());
    // Being refused is not enough: the work must not have run on some other CPU instead.
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace hwcheck
