// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/memory_failure.h"

namespace hwcheck {

// Searches the replaced ranges; subtracting start after the lower check avoids the overflow start
// + bytes could have.
bool LostToMemoryFailure(std::uint64_t address, const std::vector<MemoryFailure>& failures) {
    for (const MemoryFailure& f : failures)
        if (f.bytes && address >= f.start && address - f.start < f.bytes) return true;
    return false;
}

}  // namespace hwcheck
