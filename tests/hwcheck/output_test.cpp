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
#include <string>
#include <vector>

#include "common/report_text.h"
#include "cpus.h"
#include "gbk.h"
#include "output.h"
#include "report.h"

namespace hwcheck {
namespace {

using hwselftest::testing::CpuReportText;
using hwselftest::testing::MemReportText;

const std::string kCpuUtf8 = "CPU\xE6\xA3\x80\xE6\x9F\xA5";                       // CPU检查
const std::string kMemUtf8 = "\xE5\x86\x85\xE5\xAD\x98\xE6\xA3\x80\xE6\xB5\x8B";  // 内存检测

// The memory check stopped by the block-sequence test, as in the library's
// own documentation of the report.
const std::string kMemBlockSeqFails = MemReportText(false, 0x7010,
                                                    {
                                                        {"{CHECKITEM_MEM_STRUCKADDR}", true},
                                                        {"{CHECKITEM_MEM_LINESEQ}", true},
                                                        {"{CHECKITEM_MEM_BLOCKSEQ}", false},
                                                    });
const std::string kCpuAllPass = CpuReportText(true, 0,
                                              {
                                                  {"{CHECKITEM_CPU_SSE}", true},
                                                  {"{CHECKITEM_CPU_SSE2}", true},
                                              });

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
    Capture() {
        char dir[MAX_PATH];
        char path[MAX_PATH];
        if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "hwc", 0, path)) std::abort();
        file_ = std::fopen(path, "w+bTD");
        if (!file_) std::abort();
    }
    ~Capture() { std::fclose(file_); }
    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        long size = std::ftell(file_);
        std::string data(static_cast<std::size_t>(size), '\0');
        std::rewind(file_);
        data.resize(std::fread(data.data(), 1, data.size(), file_));
        std::fseek(file_, 0, SEEK_END);
        return data;
    }

private:
    std::FILE* file_ = nullptr;
};

int RunningCpu() {
    return static_cast<int>(GetCurrentProcessorNumber());
}
#else
class Capture {
public:
    Capture() : file_(open_memstream(&data_, &size_)) {}
    ~Capture() {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

int RunningCpu() {
    return sched_getcpu();
}
#endif

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "output does not end with a line break";
    return lines;
}

std::string Write(OutputOptions options, const std::vector<CheckResult>& checks,
                  const Summary& summary = {1, 1, false, false, 0.5}) {
    Capture capture;
    GbkToUtf8 gbk;
    std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, &gbk);
    out->BeginRun(1);
    bool passed = true;
    for (const CheckResult& c : checks) {
        out->Check(c);
        passed = passed && c.report.checkResult;
    }
    out->EndRun(1, passed, false);
    out->Finish(summary);
    return capture.text();
}

TEST(Gbk, ConvertsBothDisplayNamesAndRefusesBrokenBytes) {
    GbkToUtf8 gbk;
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
    EXPECT_EQ(ItemCode(r, 0), 0u);
    EXPECT_EQ(ItemCode(r, 2), 0x7010u);
}

TEST(Report, RefusesTextsThatAreNotReports) {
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
    ASSERT_EQ(lines.size(), 4u) << text;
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
    EXPECT_NE(text.find("\033[31mFAIL\033[0m"), std::string::npos) << text;
    EXPECT_NE(text.find("\033[32mpass\033[0m"), std::string::npos) << text;
}

TEST(HumanOutput, UnknownItemNameIsShownAsItIs) {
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
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0], hwselftest::testing::ReportText(
                            "CPUCheck", kCpuUtf8, true, 0,
                            {{"{CHECKITEM_CPU_SSE}", true}, {"{CHECKITEM_CPU_SSE2}", true}}));
    EXPECT_EQ(lines[1], hwselftest::testing::ReportText("MemCheck", kMemUtf8, false, 0x7010,
                                                        {{"{CHECKITEM_MEM_STRUCKADDR}", true},
                                                         {"{CHECKITEM_MEM_LINESEQ}", true},
                                                         {"{CHECKITEM_MEM_BLOCKSEQ}", false}}));
    for (const std::string& line : lines) {
        rapidjson::Document doc;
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
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0].rfind("{\"cpu\":7,\"run\":1,\"class\":\"CPUCheck\",", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1],
              "{\"runs\":1,\"passed\":1,\"failed\":0,\"cancelled\":false,\"seconds\":0.25}");
}

TEST(RawOutput, WritesTheLibraryBytes) {
    OutputOptions options;
    options.format = Format::kRaw;
    EXPECT_EQ(Write(options, {{Parse(kMemBlockSeqFails), std::nullopt, 0}}),
              kMemBlockSeqFails + "\n");
}

TEST(PrometheusOutput, KeepsTheFirstFailedRunOfASoak) {
    OutputOptions options;
    options.format = Format::kPrometheus;
    options.soak = true;
    Capture capture;
    std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, nullptr);
    const std::string passes = MemReportText(true, 0, {{"{CHECKITEM_MEM_STRUCKADDR}", true}});
    out->BeginRun(1);
    out->Check({Parse(kMemBlockSeqFails), 3, 0});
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
    EXPECT_EQ(text.find("check_passed{check=\"memory\",cpu=\"3\"} 1"), std::string::npos) << text;
}

TEST(CpuList, ParsesWhatPeopleWrite) {
    struct Case {
        const char* text;
        std::vector<int> cpus;
    } cases[] = {
        {"0", {0}},   {"0-3", {0, 1, 2, 3}}, {"3,1,2", {1, 2, 3}}, {"0-2,1-3,8", {0, 1, 2, 3, 8}},
        {"7-7", {7}},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<std::vector<int>> cpus = ParseCpuList(c.text, &error);
        ASSERT_TRUE(cpus.has_value()) << c.text << ": " << error;
        EXPECT_EQ(*cpus, c.cpus) << c.text;
    }
    for (const char* bad : {"", ",", "1,", "-1", "1-", "3-1", "a", "1 2", "+1", "0x1", "99999"}) {
        std::string error;
        EXPECT_FALSE(ParseCpuList(bad, &error).has_value()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(CpuList, FormatsRangesCompactly) {
    EXPECT_EQ(FormatCpuList({}), "");
    EXPECT_EQ(FormatCpuList({4}), "4");
    EXPECT_EQ(FormatCpuList({0, 1, 2, 3, 8}), "0-3,8");
    EXPECT_EQ(FormatCpuList({0, 2, 3, 5, 6, 7}), "0,2-3,5-7");
}

TEST(CpuBinding, WorkRunsOnTheChosenCpuOrNotAtAll) {
    std::string error;
    std::vector<int> allowed = AllowedCpus(&error);
    ASSERT_FALSE(allowed.empty()) << error;
    for (int cpu : {allowed.front(), allowed.back()}) {
        int ranOn = -1;
        EXPECT_EQ(RunOnCpu(cpu, [&] { ranOn = RunningCpu(); }), std::nullopt);
        EXPECT_EQ(ranOn, cpu);
    }
    bool ran = false;
    std::optional<std::string> refused = RunOnCpu(allowed.back() + 4096, [&] { ran = true; });
    EXPECT_TRUE(refused.has_value());
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace hwcheck
