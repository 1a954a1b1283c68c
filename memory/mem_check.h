// The walk of the memory check, with the test run passed in, so that a test
// can make a step fail.
#ifndef HWSELFTEST_MEMORY_MEM_CHECK_H
#define HWSELFTEST_MEMORY_MEM_CHECK_H

#include <cstddef>
#include <functional>
#include <string>

#include "hwselftest.h"

namespace hwselftest {

inline constexpr std::size_t kMemStepCount = 9;
// The command code and item name of each step, in walk order.
extern const HardwareDetect::MemCommandCode kMemCheckCommands[kMemStepCount];
extern const char* const kMemCheckItemNames[kMemStepCount];

using MemRun = std::function<unsigned long(HardwareDetect::MemCommandCode code)>;

// Runs the nine steps through run and returns the report.
std::string RunMemCheck(const MemRun& run);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_MEM_CHECK_H
