// SPDX-License-Identifier: Apache-2.0
// CCpuTest's frame (instance, probes) and the CPU check. The extension tests
// live in one file per extension family, each compiled for its extension
// function by function, so nothing here needs more than the baseline ISA.
#include "cpu_check.h"

#include <cpuid.h>

#include <atomic>

#include "cpuid.h"
#include "hwselftest.h"
#include "report/check_report.h"

namespace hwselftest {

namespace {

bool ExecuteCpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Checks that CPUID and the leaf exist; keeps EBX intact under PIC on i386.
    if (!__get_cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx)) return false;
    *out = {eax, ebx, ecx, edx};
    return true;
}

// Read on every query, so that a test's fake holds from its next probe on;
// atomic, since probes run on any thread.
std::atomic<CpuidReader> cpuidReader{ExecuteCpuid};

}  // namespace

bool ReadCpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out) {
    return cpuidReader.load(std::memory_order_relaxed)(leaf, subleaf, out);
}

void ReplaceCpuidReader(CpuidReader reader) {
    cpuidReader.store(reader != nullptr ? reader : ExecuteCpuid, std::memory_order_relaxed);
}

bool CpuHasFeature(CpuidFeature feature) {
    CpuidRegisters leaf1;
    if (!ReadCpuid(1, 0, &leaf1)) return false;
    const std::uint32_t value = feature.reg == CpuidRegister::kEcx ? leaf1.ecx : leaf1.edx;
    return (value & feature.mask) != 0;
}

constinit const std::array<const char*, kCpuStepCount> kCpuCheckItemNames = {
    kCpuTests[0].itemName, kCpuTests[1].itemName, kCpuTests[2].itemName,
    kCpuTests[3].itemName, kCpuTests[4].itemName, kCpuTests[5].itemName,
};
static_assert(kCpuStepCount == 6);

std::string RunCpuCheck(const CpuProbe& probe, const CpuTest& test) {
    std::string scratch;
    return RunCheckWalk(kCpuCheckIdentity, kCpuCheckItemNames.data(), kCpuStepCount,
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

extern "C" std::string CPUCheck() {
    HardwareDetect::CCpuTest* cpu = HardwareDetect::CCpuTest::GetInstance();
    return hwselftest::RunCpuCheck(
        [cpu](std::size_t step) { return (cpu->*hwselftest::kCpuTests[step].probe)(); },
        [cpu](std::size_t step, std::string& message) {
            return (cpu->*hwselftest::kCpuTests[step].run)(message);
        });
}
