// SPDX-License-Identifier: Apache-2.0
// The portable part of the test memory: its release, and the layout of a
// pagemap entry.
#include "hwcheck/ram/memory.h"

namespace hwcheck {

TestMemory::~TestMemory() {
    if (release_)
        release_();
    else
        Unmap();
}

std::optional<std::uint64_t> PagemapFrame(std::uint64_t entry) {
    if ((entry >> 63) == 0) return std::nullopt;
    std::uint64_t frame = entry & ((1ull << 55) - 1);
    // Without CAP_SYS_ADMIN the kernel shows every frame as 0: unknown, not
    // page 0.
    if (frame == 0) return std::nullopt;
    return frame;
}

}  // namespace hwcheck
