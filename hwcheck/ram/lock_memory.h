// SPDX-License-Identifier: Apache-2.0
// Locking the test memory in RAM: first what an unprivileged process may
// raise itself (the soft lock limit to the hard one; the working set on
// Windows), then all of it, or, when that is refused under a lock limit, as
// much as the limit allows from the start, with the real reason
// (lock_text.h). The platform halves: posix/lock_memory.cpp, win/lock_memory.cpp.
#ifndef HWCHECK_RAM_LOCK_MEMORY_H
#define HWCHECK_RAM_LOCK_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "hwcheck/ram/lock_text.h"

namespace hwcheck {

struct LockResult {
    std::uint64_t locked = 0;
    std::optional<std::uint64_t> limit;  // the lock limit that stopped it
    LockText why;                        // empty when all is locked
};

LockResult LockPages(unsigned char* data, std::size_t bytes);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_LOCK_MEMORY_H
