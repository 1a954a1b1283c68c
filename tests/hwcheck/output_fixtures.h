// SPDX-License-Identifier: Apache-2.0
// What the tests of hwcheck's formats share: reports of failing checks that
// this machine's hardware would never give, a stream that collects what an
// output writes, and the outputs run over given results.
#ifndef HWSELFTEST_TESTS_HWCHECK_OUTPUT_FIXTURES_H
#define HWSELFTEST_TESTS_HWCHECK_OUTPUT_FIXTURES_H

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/report_text.h"
#include "hwcheck/checks/catalog.h"
#include "hwcheck/checks/output.h"
#include "hwcheck/checks/report.h"
#include "hwcheck/system/gbk.h"
#include "readers.h"

namespace hwcheck {

using hwselftest::testing::JsonLines;
using hwselftest::testing::Str;
using hwselftest::testing::WholeLines;

using hwselftest::testing::CpuReportText;

using hwselftest::testing::MemReportText;

inline const std::string kCpuUtf8 = "CPU\xE6\xA3\x80\xE6\x9F\xA5";                       // CPU检查

inline const std::string kMemUtf8 = "\xE5\x86\x85\xE5\xAD\x98\xE6\xA3\x80\xE6\xB5\x8B";  // 内存检测

// The memory check stopped by the block-sequence test, as in the library's
// own documentation of the report.
inline const std::string kMemBlockSeqFails = MemReportText(false, 0x7010,
                                                    {
                                                        {"{CHECKITEM_MEM_STRUCKADDR}", true},
                                                        {"{CHECKITEM_MEM_LINESEQ}", true},
                                                        {"{CHECKITEM_MEM_BLOCKSEQ}", false},
                                                    });

inline const std::string kCpuAllPass = CpuReportText(true, 0,
                                              {
                                                  {"{CHECKITEM_CPU_SSE}", true},
                                                  {"{CHECKITEM_CPU_SSE2}", true},
                                              });

inline Report Parse(const std::string& text) {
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
#endif

inline std::string Write(OutputOptions options, const std::vector<CheckResult>& checks,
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

// --- Tests that did not run: the processor lacks their extension --------

inline std::string WriteTests(OutputOptions options, const std::vector<TestResult>& tests) {
    Capture capture;
    std::unique_ptr<Output> out = MakeOutput(options, capture.file(), nullptr, nullptr);
    out->BeginRun(1);
    for (const TestResult& t : tests) out->Test(t);
    out->EndRun(1, true, false);
    out->Finish({1, 1, false, false, 0.5});
    return capture.text();
}

inline TestResult Result(const char* name, unsigned long code, const char* token, bool unsupported,
                  bool cancelled = false) {
    TestResult r;
    r.test = FindTest(name);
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
inline const std::vector<TestResult>& NotRunAndFailed() {
    static const std::vector<TestResult> results = {
        Result("ssse3", 0, "{CPU_MSG_SSSE3_NOT_SUPPORT}", true),
        Result("ssse3", 0x300D, "{CPU_MSG_SSSE3_NOT_SUPPORT}", false),
        Result("sse3", 0x3009, "{CPU_MSG_SSE3_NOT_SUPPORT}", true),
        Result("sse4.1", 0, "{CPU_MSG_SUCCESS}", false),
        Result("random", 0x7015, "{MEMORY_MSG_CANCLE_FAILED}", false, true),
    };
    return results;
}
}  // namespace hwcheck

#endif  // HWSELFTEST_TESTS_HWCHECK_OUTPUT_FIXTURES_H
