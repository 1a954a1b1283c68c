// SPDX-License-Identifier: Apache-2.0
// The walk of the memory check, with the test run passed in, so that a test
// can make a step fail.
#ifndef HWSELFTEST_MEMORY_MEM_CHECK_H
#define HWSELFTEST_MEMORY_MEM_CHECK_H

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "hwselftest.h"

namespace hwselftest {

inline constexpr std::size_t kMemStepCount = 9;
// The command code of each step, in walk order; each step's item name is its
// test's in mem_tests.h.
inline constexpr HardwareDetect::MemCommandCode kMemCheckCommands[kMemStepCount] = {
    HardwareDetect::MEM_CMD_STUCK_ADDR,      HardwareDetect::MEM_CMD_LINE_SEQ,
    HardwareDetect::MEM_CMD_BLOCK_SEQ,       HardwareDetect::MEM_CMD_BIT0_WALK,
    HardwareDetect::MEM_CMD_RANDOM,          HardwareDetect::MEM_CMD_BOARD,
    HardwareDetect::MEM_CMD_ARITH_OPERATION, HardwareDetect::MEM_CMD_LOGIC_OPERATION,
    HardwareDetect::MEM_CMD_BIT_FLIP,
};
extern const std::array<const char*, kMemStepCount> kMemCheckItemNames;

using MemRun = std::function<unsigned long(HardwareDetect::MemCommandCode code)>;

// Runs the nine steps through run and returns the report.
std::string RunMemCheck(const MemRun& run);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_MEM_CHECK_H
