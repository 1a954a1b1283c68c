// SPDX-License-Identifier: Apache-2.0
// Windows has no memory-failure signal for a process to catch.
#include "hwcheck/ram/memory_failure.h"

namespace hwcheck {

MemoryFailureGuard::MemoryFailureGuard(unsigned char*, std::size_t) {}
MemoryFailureGuard::~MemoryFailureGuard() = default;
std::vector<MemoryFailure> MemoryFailureGuard::Failures() const { return {}; }
std::size_t MemoryFailureGuard::count() const { return 0; }

}  // namespace hwcheck
