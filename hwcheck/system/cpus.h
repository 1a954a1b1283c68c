// SPDX-License-Identifier: Apache-2.0
// Logical CPUs: the set this process may run on, lists as people write them
// ("0-3,8"), and running a piece of work on one chosen CPU.
#ifndef HWCHECK_SYSTEM_CPUS_H
#define HWCHECK_SYSTEM_CPUS_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hwcheck {

// CPU numbers beyond this are refused: a dynamic mask that large would be
// a typo far more often than a machine.
inline constexpr int kMaxCpu = 65535;

// The CPUs in this process's affinity mask, ascending; empty with *error
// set if the mask cannot be read. On Windows these are the processors of
// the process's processor group, numbered group * 64 + index (processor.h;
// at most 32 a group in a 32-bit process).
std::vector<int> AllowedCpus(std::string* error);

// Parses "0-3,8,10-11" into ascending, distinct CPU numbers. Returns nothing
// and sets *error for anything else (empty items, reversed ranges, signs).
std::optional<std::vector<int>> ParseCpuList(std::string_view text, std::string* error);

// The compact form of an ascending list: {0,1,2,3,8} gives "0-3,8".
std::string FormatCpuList(const std::vector<int>& cpus);

// Runs work on a new thread bound to cpu alone and waits for it. Returns an
// error text instead, without running work, when the thread cannot be bound
// to that CPU.
std::optional<std::string> RunOnCpu(int cpu, const std::function<void()>& work);

// The platform parts RunOnCpu is made of (posix/cpus.cpp, win/cpus.cpp):
// binds the calling thread to cpu alone, or says why it cannot; and the CPU
// the calling thread runs on now.
std::optional<std::string> BindThisThread(int cpu);
int CurrentCpu();

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_CPUS_H
