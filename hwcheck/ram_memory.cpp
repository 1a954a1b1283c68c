// The portable part of the test memory: the reserve, populating pages and
// the pagemap entry's layout.
#include "ram_memory.h"

#include <algorithm>
#include <atomic>

namespace hwcheck {

std::uint64_t ReservedFor(std::uint64_t available) {
    return std::max<std::uint64_t>(64ull << 20, available / 32);
}

bool Populate(unsigned char* data, std::size_t bytes, const volatile int* runFlag) {
    const std::size_t page = PageSize();
    // Check the flag every 16 MiB: a few milliseconds of page faults.
    const std::size_t chunk = 16u << 20;
    for (std::size_t start = 0; start < bytes; start += chunk) {
        if (runFlag && *runFlag == 0) return false;
        std::size_t end = std::min(bytes, start + chunk);
        for (std::size_t offset = start; offset < end; offset += page)
            std::atomic_ref<unsigned char>(data[offset]).store(0, std::memory_order_relaxed);
    }
    return true;
}

std::optional<std::uint64_t> PagemapFrame(std::uint64_t entry) {
    if ((entry >> 63) == 0) return std::nullopt;
    std::uint64_t frame = entry & ((1ull << 55) - 1);
    if (frame == 0) return std::nullopt;
    return frame;
}

}  // namespace hwcheck
