// SPDX-License-Identifier: Apache-2.0
// The CPU tests on processors that qemu-user emulates. ctest starts this
// binary once per model, as `qemu-<arch> -cpu MODEL cpu_emulated_test`, and
// names the model in HWSELFTEST_CPU_MODEL. The table below says which
// extensions each model offers and what CPUCheck must report on it.
//
// The models that lack an extension are the point: the build machine has
// them all, so only here do the missing-extension paths run for real. An
// extension's instructions must not execute when CPUID denies it; qemu raises
// SIGILL for most of them, which kills the process and fails the ctest entry.
// (qemu does execute SSE2 under a model that only has SSE, so the library's
// disassembly is checked separately.)
#include <cpuid.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/report_text.h"
#include "hwselftest.h"

namespace {

using HardwareDetect::CCpuTest;
using hwselftest::testing::CpuReportText;

enum Feature : unsigned {
    kSse = 1u << 0,
    kSse2 = 1u << 1,
    kSse3 = 1u << 2,
    kSsse3 = 1u << 3,
    kSse41 = 1u << 4,
    kSse42 = 1u << 5,
    kPopcnt = 1u << 6,
};

constexpr char kSuccess[] = "{CPU_MSG_SUCCESS}";

struct Extension {
    const char* name;
    Feature feature;
    bool leaf1Edx;  // CPUID leaf 1 register: EDX if true, ECX otherwise
    std::uint32_t mask;
    bool (CCpuTest::*probe)();
    unsigned long (CCpuTest::*test)(std::string&);
    // What the public test returns when CPUID denies the extension.
    unsigned long missingCode;
    const char* missingToken;
};

const Extension kExtensions[] = {
    {"SSE", kSse, true, 0x02000000u, &CCpuTest::IsSupportSSE, &CCpuTest::TestSSE, 0x3004,
     "{CPU_MSG_SSE_NOT_SUPPORT}"},
    {"SSE2", kSse2, true, 0x04000000u, &CCpuTest::IsSupportSSE2, &CCpuTest::TestSSE2, 0x3007,
     "{CPU_MSG_SSE2_NOT_SUPPORT}"},
    {"SSE3", kSse3, false, 0x00000001u, &CCpuTest::IsSupportSSE3, &CCpuTest::TestSSE3, 0x3009,
     "{CPU_MSG_SSE3_NOT_SUPPORT}"},
    {"SSSE3", kSsse3, false, 0x00000200u, &CCpuTest::IsSupportSSSE3, &CCpuTest::TestSSSE3, 0,
     "{CPU_MSG_SSSE3_NOT_SUPPORT}"},
    {"SSE4.1", kSse41, false, 0x00080000u, &CCpuTest::IsSupportSSE41, &CCpuTest::TestSSE41, 0,
     "{CPU_MSG_SSE41_NOT_SUPPORT}"},
    {"SSE4.2", kSse42, false, 0x00100000u, &CCpuTest::IsSupportSSE42, &CCpuTest::TestSSE42, 0,
     "{CPU_MSG_SSE42_NOT_SUPPORT}"},
};
constexpr std::uint32_t kPopcntEcxMask = 0x00800000u;

const char kItemSse[] = "{CHECKITEM_CPU_SSE}";
const char kItemSse2[] = "{CHECKITEM_CPU_SSE2}";
const char kItemSse3[] = "{CHECKITEM_CPU_SSE3}";
const char kItemSsse3[] = "{CHECKITEM_CPU_SSSE3}";
const char kItemSse41[] = "{CHECKITEM_CPU_SSE4_1}";
const char kItemSse42[] = "{CHECKITEM_CPU_SSE4_2}";

struct Model {
    const char* name;  // as given to qemu's -cpu
    unsigned features;
    std::string report;  // CPUCheck's exact text on this model
};

constexpr unsigned kNehalem = kSse | kSse2 | kSse3 | kSsse3 | kSse41 | kSse42 | kPopcnt;

// The feature sets are qemu 7.2's leaf-1 bits for these models. Models that
// only run on one architecture (a 64-bit processor always has SSE2) sit in
// the same table; CMake chooses which models each build runs.
const std::vector<Model>& Models() {
    static const std::vector<Model> models = {
        {"pentium2", 0, CpuReportText(true, 0, {})},
        {"pentium3", kSse, CpuReportText(true, 0, {{kItemSse, true}})},
        {"athlon", kSse | kSse2, CpuReportText(true, 0, {{kItemSse, true}, {kItemSse2, true}})},
        {"qemu64,-pni", kSse | kSse2,
         CpuReportText(true, 0, {{kItemSse, true}, {kItemSse2, true}})},
        {"coreduo", kSse | kSse2 | kSse3,
         CpuReportText(true, 0, {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true}})},
        {"qemu64", kSse | kSse2 | kSse3,
         CpuReportText(true, 0, {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true}})},
        {"core2duo", kSse | kSse2 | kSse3 | kSsse3,
         CpuReportText(true, 0,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true},
                        {kItemSsse3, true}})},
        {"Penryn", kSse | kSse2 | kSse3 | kSsse3 | kSse41,
         CpuReportText(true, 0,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true},
                        {kItemSsse3, true}, {kItemSse41, true}})},
        {"Nehalem", kNehalem,
         CpuReportText(true, 0,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true},
                        {kItemSsse3, true}, {kItemSse41, true}, {kItemSse42, true}})},
        // A missing SSE3 leaves no item, and the later extensions still run.
        {"Nehalem,-pni", kNehalem & ~kSse3,
         CpuReportText(true, 0,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSsse3, true},
                        {kItemSse41, true}, {kItemSse42, true}})},
        // SSE4.2 without POPCNT: the SSE4.2 test fails at its population
        // count (0x301B) instead of executing an instruction the processor
        // lacks.
        {"Nehalem,-popcnt", kNehalem & ~kPopcnt,
         CpuReportText(false, 0x301B,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true},
                        {kItemSsse3, true}, {kItemSse41, true}, {kItemSse42, false}})},
        // qemu's "max" less one extension at a time: each extension missing
        // alone, with everything above it present. qemu does not take the
        // later extensions away with an earlier one.
        {"max,-pni", kNehalem & ~kSse3,
         CpuReportText(true, 0,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSsse3, true},
                        {kItemSse41, true}, {kItemSse42, true}})},
        {"max,-ssse3", kNehalem & ~kSsse3,
         CpuReportText(true, 0,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true},
                        {kItemSse41, true}, {kItemSse42, true}})},
        {"max,-sse4.1", kNehalem & ~kSse41,
         CpuReportText(true, 0,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true},
                        {kItemSsse3, true}, {kItemSse42, true}})},
        {"max,-sse4.2", kNehalem & ~kSse42,
         CpuReportText(true, 0,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true},
                        {kItemSsse3, true}, {kItemSse41, true}})},
        {"max,-popcnt", kNehalem & ~kPopcnt,
         CpuReportText(false, 0x301B,
                       {{kItemSse, true}, {kItemSse2, true}, {kItemSse3, true},
                        {kItemSsse3, true}, {kItemSse41, true}, {kItemSse42, false}})},
    };
    return models;
}

std::string FeatureList(unsigned features) {
    std::string text;
    for (const Extension& ext : kExtensions) {
        if (features & ext.feature) text += std::string(text.empty() ? "" : " ") + ext.name;
    }
    if (features & kPopcnt) text += std::string(text.empty() ? "" : " ") + "POPCNT";
    return text.empty() ? "(none)" : text;
}

// Leaf 1 as this process sees it, in the table's terms.
unsigned RawCpuidFeatures() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    unsigned features = 0;
    for (const Extension& ext : kExtensions) {
        if ((ext.leaf1Edx ? edx : ecx) & ext.mask) features |= ext.feature;
    }
    if (ecx & kPopcntEcxMask) features |= kPopcnt;
    return features;
}

class EmulatedCpu : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("HWSELFTEST_CPU_MODEL");
        ASSERT_NE(name, nullptr) << "run under qemu with HWSELFTEST_CPU_MODEL naming its -cpu model";
        std::string known;
        for (const Model& m : Models()) {
            if (name == std::string(m.name)) model_ = &m;
            known += std::string(" \"") + m.name + "\"";
        }
        ASSERT_NE(model_, nullptr) << "no expectations for model \"" << name
                                   << "\"; known models:" << known;
    }

    const Model* model_ = nullptr;
};

// Guards the table itself: if qemu changes a model, this names the drift
// instead of leaving the other tests to fail for reasons that look like
// library faults.
TEST_F(EmulatedCpu, EmulatorPresentsTheModelOfTheTable) {
    EXPECT_EQ(FeatureList(RawCpuidFeatures()), FeatureList(model_->features))
        << "CPUID leaf 1 under -cpu " << model_->name;
}

TEST_F(EmulatedCpu, ProbesMatchTheModel) {
    CCpuTest* cpu = CCpuTest::GetInstance();
    for (const Extension& ext : kExtensions) {
        const bool expected = (model_->features & ext.feature) != 0;
        EXPECT_EQ((cpu->*ext.probe)(), expected) << ext.name << " probe on " << model_->name;
    }
}

TEST_F(EmulatedCpu, EachPublicTestReportsItsExtension) {
    CCpuTest* cpu = CCpuTest::GetInstance();
    for (const Extension& ext : kExtensions) {
        unsigned long code = 0;
        std::string token = kSuccess;
        if (!(model_->features & ext.feature)) {
            code = ext.missingCode;
            token = ext.missingToken;
        } else if (ext.feature == kSse42 && !(model_->features & kPopcnt)) {
            // POPCNT has a CPUID bit of its own, and the test honours it.
            code = 0x301B;
            token = "{CPU_MSG_SSE42_CALCULATE_BIT_FAILED}";
        }
        // The string holds stale text: a test must replace it, not append.
        std::string message = "stale text";
        EXPECT_EQ((cpu->*ext.test)(message), code) << ext.name << " on " << model_->name;
        EXPECT_EQ(message, token) << ext.name << " on " << model_->name;
    }
}

// The memory side's random values run their seeding recurrences in the
// widest of SSE4.1, AVX2 and AVX-512F code that CPUID and XCR0 report, and in
// baseline code elsewhere: a draw must work on every model, none of which has
// AVX-512 (qemu does not emulate it), some not AVX2 or SSE4.1 (one draw: the
// line-sequence test's base).
TEST_F(EmulatedCpu, MemoryTestDrawsOnEveryModel) {
    HardwareDetect::CMemFaultDetect detect;
    std::string message;
    int runFlag = 1;
    EXPECT_EQ(detect.CheckLineSeq(message, runFlag), 0u) << "on " << model_->name;
    EXPECT_EQ(message, "{MEMORY_MSG_SUCCESS}");
}

TEST_F(EmulatedCpu, CpuCheckReportsExactlyTheModel) {
    EXPECT_EQ(CPUCheck(), model_->report) << "on " << model_->name;
    // Nothing carries over from one check to the next.
    EXPECT_EQ(CPUCheck(), model_->report) << "second call on " << model_->name;
}

}  // namespace
