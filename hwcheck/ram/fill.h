// SPDX-License-Identifier: Apache-2.0
// Faulting in the test memory from the thread that will test it, with the
// run flag and the fill guard looked at every 16 MiB (a few milliseconds of
// page faults), so that a cancel or memory taken by others ends the fill at
// once.
#ifndef HWCHECK_RAM_FILL_H
#define HWCHECK_RAM_FILL_H

#include <cstddef>

#include "hwcheck/ram/fill_guard.h"

namespace hwcheck {

enum class FillEnd {
    kFilled,
    kCancelled,    // the run flag was cleared
    kMemoryTaken,  // the guard stopped it (its Reason says why)
};

// Writes one byte of every page of [data, data + bytes). guard may be null.
FillEnd FillPages(unsigned char* data, std::size_t bytes, std::size_t page,
                  const volatile int* runFlag, FillGuard* guard);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_FILL_H
