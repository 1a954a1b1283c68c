// The walk of the CPU check over fake processors: RunCpuCheck with probe
// answers and test results from a table, recording which steps it probed and
// which it tested, and with which message string.
#include "cpu/cpu_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/report_text.h"

namespace hwselftest {
namespace {

using testing::CpuReportText;

const char kSse[] = "{CHECKITEM_CPU_SSE}";
const char kSse2[] = "{CHECKITEM_CPU_SSE2}";
const char kSse3[] = "{CHECKITEM_CPU_SSE3}";
const char kSsse3[] = "{CHECKITEM_CPU_SSSE3}";
const char kSse41[] = "{CHECKITEM_CPU_SSE4_1}";
const char kSse42[] = "{CHECKITEM_CPU_SSE4_2}";

// A fake processor: per step, nullopt when CPUID denies the extension,
// otherwise the result code of its test.
using Outcomes = std::vector<std::optional<unsigned long>>;

struct FakeCpu {
    const char* name;
    Outcomes outcomes;
    std::string report;
    std::vector<std::size_t> probed;
    std::vector<std::size_t> tested;
};

const FakeCpu kFakeCpus[] = {
    {"AllPass",
     {0, 0, 0, 0, 0, 0},
     CpuReportText(true, 0, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true},
                             {kSse41, true}, {kSse42, true}}),
     {0, 1, 2, 3, 4, 5},
     {0, 1, 2, 3, 4, 5}},
    // The later steps still run after a skipped one.
    {"NoSse3",
     {0, 0, std::nullopt, 0, 0, 0},
     CpuReportText(true, 0, {{kSse, true}, {kSse2, true}, {kSsse3, true}, {kSse41, true},
                             {kSse42, true}}),
     {0, 1, 2, 3, 4, 5},
     {0, 1, 3, 4, 5}},
    // A failure ends the walk: nothing after it is probed.
    {"Sse2Fails",
     {0, 0x3008, 0, 0, 0, 0},
     CpuReportText(false, 0x3008, {{kSse, true}, {kSse2, false}}),
     {0, 1},
     {0, 1}},
    {"NoSseAndSse2Fails",
     {std::nullopt, 0x3008, 0, 0, 0, 0},
     CpuReportText(false, 0x3008, {{kSse2, false}}),
     {0, 1},
     {1}},
    {"Sse3FailsAfterTwoPassed",
     {0, 0, 0x300A, 0, 0, 0},
     CpuReportText(false, 0x300A, {{kSse, true}, {kSse2, true}, {kSse3, false}}),
     {0, 1, 2},
     {0, 1, 2}},
    {"Sse42BitCompareFails",
     {0, 0, 0, 0, 0, 0x301A},
     CpuReportText(false, 0x301A, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true},
                                   {kSse41, true}, {kSse42, false}}),
     {0, 1, 2, 3, 4, 5},
     {0, 1, 2, 3, 4, 5}},
    {"Sse42PopcntFails",
     {0, 0, 0, 0, 0, 0x301B},
     CpuReportText(false, 0x301B, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true},
                                   {kSse41, true}, {kSse42, false}}),
     {0, 1, 2, 3, 4, 5},
     {0, 1, 2, 3, 4, 5}},
    {"Sse42CrcFails",
     {0, 0, 0, 0, 0, 0x301C},
     CpuReportText(false, 0x301C, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true},
                                   {kSse41, true}, {kSse42, false}}),
     {0, 1, 2, 3, 4, 5},
     {0, 1, 2, 3, 4, 5}},
    // SSE4.1 missing and SSE4.2 failing: the failing item follows SSSE3.
    {"NoSse41AndSse42Fails",
     {0, 0, 0, 0, std::nullopt, 0x301C},
     CpuReportText(false, 0x301C, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true},
                                   {kSse42, false}}),
     {0, 1, 2, 3, 4, 5},
     {0, 1, 2, 3, 5}},
    {"NoneOfTheSix",
     {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
     CpuReportText(true, 0, {}),
     {0, 1, 2, 3, 4, 5},
     {}},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FakeCpu& cpu, std::ostream* os) { *os << cpu.name; }

// A token per step, so that a test can tell whose token it finds.
std::string TokenLeftBy(std::size_t step) { return "{CPU_MSG_FAKE_" + std::to_string(step) + "}"; }

class CpuWalk : public ::testing::TestWithParam<FakeCpu> {};

TEST_P(CpuWalk, ReportAndTheStepsThatRan) {
    const FakeCpu& cpu = GetParam();
    std::vector<std::size_t> probed, tested;
    std::vector<const std::string*> messages;
    std::vector<std::string> messageOnEntry;

    const std::string report = RunCpuCheck(
        [&](std::size_t step) {
            probed.push_back(step);
            return cpu.outcomes.at(step).has_value();
        },
        [&](std::size_t step, std::string& message) {
            tested.push_back(step);
            messages.push_back(&message);
            messageOnEntry.push_back(message);
            // What a real test leaves behind; it must not reach the report.
            message = TokenLeftBy(step);
            return *cpu.outcomes.at(step);
        });

    EXPECT_EQ(report, cpu.report);
    EXPECT_EQ(probed, cpu.probed);
    EXPECT_EQ(tested, cpu.tested);

    // One scratch string for the whole walk: empty for the first test, and
    // each later test finds the token its predecessor left.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i], messages.front()) << "test " << i;
        EXPECT_EQ(messageOnEntry[i], i == 0 ? "" : TokenLeftBy(tested[i - 1])) << "test " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FakeProcessors, CpuWalk, ::testing::ValuesIn(kFakeCpus),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hwselftest
