// SPDX-License-Identifier: Apache-2.0
// The memory figures on Linux: /proc/meminfo, the cgroups, RLIMIT_AS less
// VmSize, and address space probed with PROT_NONE mappings.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "hwcheck/ram/memory_figures.h"

namespace hwcheck {
namespace {

// Collects the figures that limit how much memory a test may take. ReadAllowanceInputs joins the
// available memory and cgroup figures under root with the page size, the address space to hold
// back for threads and what RLIMIT_AS leaves, then passes CanMapNow on as the probe for the
// largest mapping. A file that cannot be opened gives empty text, not an error.
std::string ReadAll(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// Drops trailing slashes, so that "/host/" gives "/host/proc/meminfo" and "/" gives
// "/proc/meminfo".
std::string Under(const std::string& root, const char* path) {
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

}  // namespace

MemoryNow ReadMemoryNow(const std::string& root) {
    MemoryNow now;
    now.memAvailable = KibField(ReadAll(Under(root, "/proc/meminfo")), "MemAvailable");
    now.cgroup = ReadCgroupMemory(root);
    return now;
}

bool CanMapNow(std::uint64_t bytes) {
    // A larger size would be cut short by the cast to size_t in a 32-bit process.
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max()) return false;
    // PROT_NONE with MAP_NORESERVE asks for address space alone, so even a huge probe takes no
    // memory.
    void* probe = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, static_cast<std::size_t>(bytes));
    return true;
}

std::uint64_t AddressReserve(std::size_t threads) {
    // std::thread's stacks are RLIMIT_STACK each (8 MiB by default), and
    // at most 8 MiB where it is unlimited.
    rlimit stack{};
    std::uint64_t each = 8ull << 20;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        each = static_cast<std::uint64_t>(stack.rlim_cur);
    // Adds 64 KiB to each stack and 32 MiB once. Four threads with 8 MiB stacks give 32.25 + 32 =
    // 64.25 MiB.
    return threads * (each + (64u << 10)) + (32ull << 20);
}

AllowanceInputs ReadAllowanceInputs(std::size_t threads, const std::string& root) {
    AllowanceInputs in;
    MemoryNow now = ReadMemoryNow(root);
    in.memAvailable = now.memAvailable;
    in.cgroup = std::move(now.cgroup);
    in.page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    in.addressReserve = AddressReserve(threads);
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        // Read from the real /proc, not under root, because the limit is this process's own. A
        // missing VmSize counts as 0.
        std::optional<std::uint64_t> mapped = KibField(ReadAll("/proc/self/status"), "VmSize");
        in.addressLimitLeft =
            AddressLimitLeft(static_cast<std::uint64_t>(as.rlim_cur), mapped.value_or(0));
    }
    AddLargestMapping(in, CanMapNow, in.page);
    return in;
}

}  // namespace hwcheck
