// SPDX-License-Identifier: Apache-2.0
// The tests that `hwcheck run` can start one at a time, under short names.
// One table drives name lookup, `hwcheck list` and the labels of the
// per-item output, so a test has the same name everywhere.
#ifndef HWCHECK_CHECKS_CATALOG_H
#define HWCHECK_CHECKS_CATALOG_H

#include <span>
#include <string>
#include <string_view>

#include "hwselftest.h"

namespace hwcheck {

enum class TestKind { kCpu, kMemory };

// The memory tests' code for a buffer that could not be allocated.
inline constexpr unsigned long kBufferNotAllocated = 0x7001;

struct TestEntry {
    std::string_view name;  // short name on the command line
    TestKind kind;
    std::string_view description;  // one line for `hwcheck list`
    std::string_view itemName;     // the check item it appears as; empty if none
    unsigned long (HardwareDetect::CCpuTest::*cpuTest)(std::string&);
    unsigned long (HardwareDetect::CMemFaultDetect::*memTest)(std::string&, int&);
    // CPU tests: the extension as people write it ("SSE4.1") and the probe
    // that says whether this processor reports it.
    std::string_view extension;
    bool (HardwareDetect::CCpuTest::*supported)();
    // Memory tests: the command code. (Compare tests by it, not by method:
    // on Windows a method's address taken here and one taken in a constant
    // table of the library's headers may be different import stubs.)
    HardwareDetect::MemCommandCode memCode = HardwareDetect::MEM_CMD_STUCK_ADDR;
};

// The six CPU tests in check order, then the fourteen memory tests in
// command-code order.
std::span<const TestEntry> AllTests();

const TestEntry* FindTest(std::string_view name);
const TestEntry* FindTestByItem(std::string_view itemName);

// The known names a mistyped one may have meant, in catalogue order: every
// name it begins ("sse4" for sse4.1 and sse4.2), else the closest ones;
// empty when none is close.
std::vector<std::string_view> SuggestTests(std::string_view name);

}  // namespace hwcheck

#endif  // HWCHECK_CHECKS_CATALOG_H
