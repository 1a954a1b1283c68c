// SPDX-License-Identifier: Apache-2.0
// The walk of the CPU check, with its probes and tests passed in, so that a
// test can drive it with a processor of its own making.
#ifndef HWSELFTEST_CPU_CPU_CHECK_H
#define HWSELFTEST_CPU_CPU_CHECK_H

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "cpu/cpu_tests.h"

namespace hwselftest {

// The six steps, in walk order: SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2, one
// per test of cpu_tests.h, with its item name.
inline constexpr std::size_t kCpuStepCount = kCpuTestCount;
extern const std::array<const char*, kCpuStepCount> kCpuCheckItemNames;

using CpuProbe = std::function<bool(std::size_t step)>;
using CpuTest = std::function<unsigned long(std::size_t step, std::string& message)>;

// Runs the CPU check over the given probes and tests and returns its report.
// Every test receives the same scratch message string.
std::string RunCpuCheck(const CpuProbe& probe, const CpuTest& test);

}  // namespace hwselftest

#endif  // HWSELFTEST_CPU_CPU_CHECK_H
