// SPDX-License-Identifier: Apache-2.0
// The memory figures on Windows: the available physical memory, and address
// space probed with reservations (VirtualAlloc without commit), in the
// allocation granularity.
#include <windows.h>

#include <limits>

#include "hwcheck/ram/memory_figures.h"

namespace hwcheck {

MemoryNow ReadMemoryNow(const std::string&) {
    MemoryNow now;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) now.memAvailable = status.ullAvailPhys;
    return now;
}

bool CanMapNow(std::uint64_t bytes) {
    if (bytes == 0 || bytes > std::numeric_limits<SIZE_T>::max()) return false;
    void* probe = VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_RESERVE, PAGE_NOACCESS);
    if (!probe) return false;
    VirtualFree(probe, 0, MEM_RELEASE);
    return true;
}

std::uint64_t AddressReserve(std::size_t threads) {
    // A thread's stack reserves the executable's stack size (2 MiB from
    // the MinGW-w64 linker's default).
    return threads * ((2ull << 20) + (64u << 10)) + (32ull << 20);
}

AllowanceInputs ReadAllowanceInputs(std::size_t threads, const std::string& root) {
    AllowanceInputs in;
    in.memAvailable = ReadMemoryNow(root).memAvailable;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    in.page = system.dwPageSize;
    in.addressReserve = AddressReserve(threads);
    AddLargestMapping(in, CanMapNow, system.dwAllocationGranularity);
    return in;
}

}  // namespace hwcheck
