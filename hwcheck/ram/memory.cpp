// The portable part of the test memory: the reserve, populating pages, and
// the layouts of /proc/meminfo and of a pagemap entry.
#include "hwcheck/ram/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

namespace hwcheck {

std::uint64_t ReservedFor(std::uint64_t available) {
    return std::max<std::uint64_t>(64ull << 20, available / 32);
}

TestMemory::~TestMemory() {
    if (release_)
        release_();
    else
        Unmap();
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

std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) {
    std::size_t at = meminfo.find("MemAvailable:");
    if (at == std::string_view::npos || (at != 0 && meminfo[at - 1] != '\n'))
        return std::nullopt;
    std::string line(meminfo.substr(at + 13, meminfo.find('\n', at) - at - 13));
    char* end = nullptr;
    unsigned long long kib = std::strtoull(line.c_str(), &end, 10);
    if (end == line.c_str() || std::string_view(end).find("kB") == std::string_view::npos)
        return std::nullopt;
    return static_cast<std::uint64_t>(kib) * 1024;
}

std::optional<std::uint64_t> PagemapFrame(std::uint64_t entry) {
    if ((entry >> 63) == 0) return std::nullopt;
    std::uint64_t frame = entry & ((1ull << 55) - 1);
    if (frame == 0) return std::nullopt;
    return frame;
}

}  // namespace hwcheck
