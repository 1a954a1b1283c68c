// CCpuTest's frame (instance, probes) and the CPU check. The extension tests
// live in one file per extension family, each compiled for its extension
// function by function, so nothing here needs more than the baseline ISA.
#include "cpu_check.h"

#include <cpuid.h>

#include "cpuid.h"
#include "hwselftest.h"
#include "report/check_report.h"

namespace hwselftest {

bool CpuHasFeature(CpuidFeature feature) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Checks that CPUID and leaf 1 exist; keeps EBX intact under PIC on i386.
    if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned value = feature.reg == CpuidRegister::kEcx ? ecx : edx;
    return (value & feature.mask) != 0;
}

const char* const kCpuCheckItemNames[kCpuStepCount] = {
    "{CHECKITEM_CPU_SSE}",   "{CHECKITEM_CPU_SSE2}",   "{CHECKITEM_CPU_SSE3}",
    "{CHECKITEM_CPU_SSSE3}", "{CHECKITEM_CPU_SSE4_1}", "{CHECKITEM_CPU_SSE4_2}",
};

std::string RunCpuCheck(const CpuProbe& probe, const CpuTest& test) {
    std::string scratch;
    return RunCheckWalk(kCpuCheckIdentity, kCpuCheckItemNames, kCpuStepCount,
                        [&](std::size_t step) -> std::optional<unsigned long> {
                            if (!probe(step)) return std::nullopt;
                            return test(step, scratch);
                        });
}

}  // namespace hwselftest

namespace HardwareDetect {

using hwselftest::CpuHasFeature;

CCpuTest::CCpuTest() {}
CCpuTest::~CCpuTest() {}
CCpuTest& CCpuTest::operator=(const CCpuTest&) { return *this; }

CCpuTest* CCpuTest::GetInstance() {
    static CCpuTest instance;
    return &instance;
}

bool CCpuTest::IsSupportSSE() { return CpuHasFeature(hwselftest::kFeatureSSE); }
bool CCpuTest::IsSupportSSE2() { return CpuHasFeature(hwselftest::kFeatureSSE2); }
bool CCpuTest::IsSupportSSE3() { return CpuHasFeature(hwselftest::kFeatureSSE3); }
bool CCpuTest::IsSupportSSSE3() { return CpuHasFeature(hwselftest::kFeatureSSSE3); }
bool CCpuTest::IsSupportSSE41() { return CpuHasFeature(hwselftest::kFeatureSSE41); }
bool CCpuTest::IsSupportSSE42() { return CpuHasFeature(hwselftest::kFeatureSSE42); }

}  // namespace HardwareDetect

namespace {

struct CpuStep {
    bool (HardwareDetect::CCpuTest::*probe)();
    unsigned long (HardwareDetect::CCpuTest::*test)(std::string&);
};

using HardwareDetect::CCpuTest;
constexpr CpuStep kCpuSteps[hwselftest::kCpuStepCount] = {
    {&CCpuTest::IsSupportSSE, &CCpuTest::TestSSE},
    {&CCpuTest::IsSupportSSE2, &CCpuTest::TestSSE2},
    {&CCpuTest::IsSupportSSE3, &CCpuTest::TestSSE3},
    {&CCpuTest::IsSupportSSSE3, &CCpuTest::TestSSSE3},
    {&CCpuTest::IsSupportSSE41, &CCpuTest::TestSSE41},
    {&CCpuTest::IsSupportSSE42, &CCpuTest::TestSSE42},
};

}  // namespace

extern "C" std::string CPUCheck() {
    CCpuTest* cpu = CCpuTest::GetInstance();
    return hwselftest::RunCpuCheck(
        [cpu](std::size_t step) { return (cpu->*kCpuSteps[step].probe)(); },
        [cpu](std::size_t step, std::string& message) {
            return (cpu->*kCpuSteps[step].test)(message);
        });
}
