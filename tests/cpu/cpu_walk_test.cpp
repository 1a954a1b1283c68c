// SPDX-License-Identifier: Apache-2.0
// The walk of the CPU check over fake processors, two ways: RunCpuCheck with
// probe answers and test results from a table, recording which steps it
// probed and which it tested, and with which message string; and CPUCheck
// itself on processors made of real processors' CPUID leaf-1 registers, put
// in place of the instruction through the CPUID seam.
#include "cpu/cpu_check.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/report_text.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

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

// ---------------------------------------------------------------------------
// CPUCheck on fake processors behind the CPUID seam

// A processor as CPUID leaf 1 describes it (nullopt: no CPUID, or no leaf 1),
// and the report CPUCheck must give on it. Extensions it reports are tested
// for real, on this machine's processor.
struct RealCpu {
    const char* name;
    std::optional<CpuidRegisters> leaf1;
    std::string report;
};

// The leaf-1 registers (EAX, EBX, ECX, EDX) of processors of each step of
// the walk, as they report themselves; EBX (APIC ID, brand index) is left
// zero, since nothing reads it. The last two are what qemu's models report
// with one feature removed, which no real processor does.
const RealCpu kRealCpus[] = {
    {"NoCpuid", std::nullopt, CpuReportText(true, 0, {})},
    {"PentiumII", CpuidRegisters{0x00000652, 0, 0x00000000, 0x0183FBFF},
     CpuReportText(true, 0, {})},
    {"PentiumIII", CpuidRegisters{0x00000672, 0, 0x00000000, 0x0383FBFF},
     CpuReportText(true, 0, {{kSse, true}})},
    {"Pentium4Northwood", CpuidRegisters{0x00000F27, 0, 0x00004400, 0xBFEBFBFF},
     CpuReportText(true, 0, {{kSse, true}, {kSse2, true}})},
    {"Athlon64Venice", CpuidRegisters{0x00020FF0, 0, 0x00000001, 0x178BFBFF},
     CpuReportText(true, 0, {{kSse, true}, {kSse2, true}, {kSse3, true}})},
    // POPCNT without SSE4.2 (AMD's ABM) gives no SSE4.2 item.
    {"PhenomII", CpuidRegisters{0x00100F42, 0, 0x00802009, 0x178BFBFF},
     CpuReportText(true, 0, {{kSse, true}, {kSse2, true}, {kSse3, true}})},
    {"Core2Conroe", CpuidRegisters{0x000006F6, 0, 0x0000E3BD, 0xBFEBFBFF},
     CpuReportText(true, 0, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true}})},
    {"Core2Penryn", CpuidRegisters{0x0001067A, 0, 0x0008E3FD, 0xBFEBFBFF},
     CpuReportText(true, 0, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true},
                             {kSse41, true}})},
    {"CoreI7Nehalem", CpuidRegisters{0x000106A5, 0, 0x0098E3BD, 0xBFEBFBFF}, testing::kCpuAllPassReport},
    // SSE4.2 without POPCNT: the SSE4.2 test's population count sub-test
    // fails, and the walk ends on it.
    {"NehalemWithoutPopcnt", CpuidRegisters{0x000106A5, 0, 0x0018E3BD, 0xBFEBFBFF},
     CpuReportText(false, 0x301B, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true},
                                   {kSse41, true}, {kSse42, false}})},
    {"Sse42WithoutSse41", CpuidRegisters{0x000106A5, 0, 0x0090E3BD, 0xBFEBFBFF},
     CpuReportText(true, 0, {{kSse, true}, {kSse2, true}, {kSse3, true}, {kSsse3, true},
                             {kSse42, true}})},
};

void PrintTo(const RealCpu& cpu, std::ostream* os) { *os << cpu.name; }

// The fake's registers, and how often leaf 1 was read. Only the test thread
// touches them.
const RealCpu* fakeCpu = nullptr;
int leaf1Reads = 0;

bool ReadFakeCpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out) {
    if (leaf != 1 || subleaf != 0) ADD_FAILURE() << "the check reads only leaf 1, not " << leaf;
    ++leaf1Reads;
    if (!fakeCpu->leaf1) return false;
    *out = *fakeCpu->leaf1;
    return true;
}

// Whether this machine's processor has every feature bit the fake reports,
// so that the tests the fake asks for can run here.
bool ThisProcessorCovers(const CpuidRegisters& fake) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // SSE3, SSSE3, SSE4.1, SSE4.2 and POPCNT; SSE and SSE2.
    const std::uint32_t kSimdEcx = 1u << 0 | 1u << 9 | 1u << 19 | 1u << 20 | 1u << 23;
    const std::uint32_t kSimdEdx = 1u << 25 | 1u << 26;
    return (fake.ecx & kSimdEcx & ~ecx) == 0 && (fake.edx & kSimdEdx & ~edx) == 0;
}

class FakeProcessor : public ::testing::TestWithParam<RealCpu> {
protected:
    void SetUp() override {
        fakeCpu = &GetParam();
        leaf1Reads = 0;
        if (fakeCpu->leaf1 && !ThisProcessorCovers(*fakeCpu->leaf1))
            GTEST_SKIP() << "this processor lacks an extension that " << fakeCpu->name << " has";
        ReplaceCpuidReader(ReadFakeCpuid);
    }
    void TearDown() override { ReplaceCpuidReader(nullptr); }
};

TEST_P(FakeProcessor, CpuCheckTestsWhatCpuidReports) {
    EXPECT_EQ(CPUCheck(), GetParam().report);
    EXPECT_GE(leaf1Reads, 6) << "every step's probe reads CPUID";
}

TEST_P(FakeProcessor, ProbesGiveTheFeatureBits) {
    const RealCpu& cpu = GetParam();
    auto bit = [&](std::uint32_t CpuidRegisters::*reg, std::uint32_t mask) {
        return cpu.leaf1 && ((*cpu.leaf1).*reg & mask) != 0;
    };
    HardwareDetect::CCpuTest* probe = HardwareDetect::CCpuTest::GetInstance();
    EXPECT_EQ(probe->IsSupportSSE(), bit(&CpuidRegisters::edx, 1u << 25));
    EXPECT_EQ(probe->IsSupportSSE2(), bit(&CpuidRegisters::edx, 1u << 26));
    EXPECT_EQ(probe->IsSupportSSE3(), bit(&CpuidRegisters::ecx, 1u << 0));
    EXPECT_EQ(probe->IsSupportSSSE3(), bit(&CpuidRegisters::ecx, 1u << 9));
    EXPECT_EQ(probe->IsSupportSSE41(), bit(&CpuidRegisters::ecx, 1u << 19));
    EXPECT_EQ(probe->IsSupportSSE42(), bit(&CpuidRegisters::ecx, 1u << 20));
}

INSTANTIATE_TEST_SUITE_P(RealLeafOneRegisters, FakeProcessor, ::testing::ValuesIn(kRealCpus),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is cached: a probe answers from the processor as it is at the call.
TEST(CpuidSeam, EveryProbeReadsCpuidAfresh) {
    const RealCpu& conroe = kRealCpus[6];
    const RealCpu& penryn = kRealCpus[7];
    ASSERT_STREQ(conroe.name, "Core2Conroe");
    ASSERT_STREQ(penryn.name, "Core2Penryn");
    HardwareDetect::CCpuTest* probe = HardwareDetect::CCpuTest::GetInstance();
    ReplaceCpuidReader(ReadFakeCpuid);
    fakeCpu = &penryn;
    EXPECT_TRUE(probe->IsSupportSSE41());
    fakeCpu = &conroe;
    EXPECT_FALSE(probe->IsSupportSSE41());
    ReplaceCpuidReader(nullptr);

    // And with the instruction back, the probe agrees with this processor.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool sse41 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 19)) != 0;
    EXPECT_EQ(probe->IsSupportSSE41(), sse41);
}

}  // namespace
}  // namespace hwselftest
