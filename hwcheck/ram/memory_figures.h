// SPDX-License-Identifier: Apache-2.0
// The figures of memory_allowance.h and fill_guard.h as the system gives
// them now: MemAvailable and the cgroups' limits (Linux), the available
// physical memory (Windows), the largest mapping this process can make and
// RLIMIT_AS. The platform halves: posix/memory_figures.cpp, win/memory_figures.cpp.
#ifndef HWCHECK_RAM_MEMORY_FIGURES_H
#define HWCHECK_RAM_MEMORY_FIGURES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "hwcheck/ram/fill_guard.h"
#include "hwcheck/ram/memory_allowance.h"

namespace hwcheck {

// Free memory now; root is the directory the proc and sys files are read
// under ("/" but in tests). Without MemAvailable (Linux before 3.14, or an
// unreadable /proc) memAvailable is empty.
MemoryNow ReadMemoryNow(const std::string& root = "/");

// Everything the allowance needs, for a run with `threads` test threads.
AllowanceInputs ReadAllowanceInputs(std::size_t threads, const std::string& root = "/");

// Whether one mapping of `bytes` fits in the address space now: reserved
// without memory behind it and given back at once.
bool CanMapNow(std::uint64_t bytes);

// The address space the run maps after the test memory: each thread's
// stack, and a margin for the libraries' own.
std::uint64_t AddressReserve(std::size_t threads);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_MEMORY_FIGURES_H
