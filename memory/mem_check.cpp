// SPDX-License-Identifier: Apache-2.0
#include "mem_check.h"

#include <array>
#include <mutex>
#include <utility>

#include "mem_fault_detect_access.h"
#include "mem_tests.h"
#include "report/check_report.h"

namespace hwselftest {

using namespace HardwareDetect;

namespace {

// Every step's test has an item name, and the nine tests with one are the
// nine steps.
constexpr bool StepsAreTheTestsWithItems() {
    std::size_t withItems = 0;
    for (const MemTest& test : kMemTests) withItems += test.itemName[0] != '\0';
    for (MemCommandCode code : kMemCheckCommands) {
        const auto index = static_cast<std::size_t>(code);
        if (index >= kMemTestCount || kMemTests[index].itemName[0] == '\0') return false;
    }
    return withItems == kMemStepCount;
}
static_assert(StepsAreTheTestsWithItems());

template <std::size_t... Steps>
constexpr std::array<const char*, kMemStepCount> StepItemNames(std::index_sequence<Steps...>) {
    return {kMemTests[kMemCheckCommands[Steps]].itemName...};
}

}  // namespace

constinit const std::array<const char*, kMemStepCount> kMemCheckItemNames =
    StepItemNames(std::make_index_sequence<kMemStepCount>{});

std::string RunMemCheck(const MemRun& run) {
    return RunCheckWalk(kMemCheckIdentity, kMemCheckItemNames.data(), kMemStepCount,
                        [&](std::size_t step) -> std::optional<unsigned long> {
                            return run(kMemCheckCommands[step]);
                        });
}

namespace {
// MemCheck works on the shared instance and its one buffer: two checks at
// once would trample each other's patterns and free the buffer twice.
std::mutex memCheckMutex;
}  // namespace

}  // namespace hwselftest

using HardwareDetect::CMemFaultDetect;
using HardwareDetect::CMemFaultDetectAccess;
using HardwareDetect::MemCommandCode;

extern "C" std::string MemCheck() {
    std::lock_guard<std::mutex> lock(hwselftest::memCheckMutex);
    int runFlag = 1;
    CMemFaultDetect& detect = *CMemFaultDetect::GetInstance();
    return hwselftest::RunMemCheck([&](MemCommandCode code) {
        return CMemFaultDetectAccess::CallMemMain(detect, code, runFlag);
    });
}
