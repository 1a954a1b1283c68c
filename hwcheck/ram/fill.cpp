// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/fill.h"

#include <algorithm>
#include <atomic>

namespace hwcheck {

// Stores one zero in each page so that the calling thread takes the page faults itself, looking at
// the run flag before each 16 MiB chunk and reporting to the guard after it.
FillEnd FillPages(unsigned char* data, std::size_t bytes, std::size_t page,
                  const volatile int* runFlag, FillGuard* guard) {
    const std::size_t chunk = 16u << 20;
    for (std::size_t start = 0; start < bytes; start += chunk) {
        if (runFlag && *runFlag == 0) return FillEnd::kCancelled;
        const std::size_t end = std::min(bytes, start + chunk);
        for (std::size_t offset = start; offset < end; offset += page)
            std::atomic_ref<unsigned char>(data[offset]).store(0, std::memory_order_relaxed);
        // Reports the real length of the chunk: 40 MiB goes in as 16, 16 and 8.
        if (guard && !guard->Filled(end - start)) return FillEnd::kMemoryTaken;
    }
    return FillEnd::kFilled;
}

}  // namespace hwcheck
