// The test memory on Windows: the physical memory and the address space
// left (GlobalMemoryStatusEx), VirtualAlloc, and VirtualLock after raising
// the working set, which bounds what a process may lock.
#include <windows.h>

#include "hwcheck/ram/memory.h"
#include "hwcheck/ram/size.h"

namespace hwcheck {
namespace {

constexpr const char* kAddressSpace32 =
    "a 32-bit process has 2 GiB of address space (4 GiB when it is large-address-aware on "
    "64-bit Windows), shared with its program and libraries; the 64-bit hwcheck.exe tests more";

}  // namespace

std::optional<MemoryFigures> ReadMemoryFigures(std::string* error) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        *error = "cannot read the available memory (GlobalMemoryStatusEx failed, error " +
                 std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    MemoryFigures figures;
    figures.available = status.ullAvailPhys;
    figures.availableSource = "the available physical memory";
    if (status.ullAvailVirtual < status.ullAvailPhys) {
        figures.addressSpace = status.ullAvailVirtual;
        figures.addressSpaceNote =
            sizeof(void*) == 4 ? kAddressSpace32 : "the address space this process has left";
    }
    return figures;
}

std::size_t PageSize() {
    static const std::size_t page = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return page;
}

std::unique_ptr<TestMemory> TestMemory::Map(std::size_t bytes, std::string* error) {
    void* data = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!data) {
        *error = "cannot allocate " + FormatBytes(bytes) + " (VirtualAlloc failed, error " +
                 std::to_string(GetLastError()) + ")";
        if (sizeof(void*) == 4) *error += "; " + std::string(kAddressSpace32);
        return nullptr;
    }
    return std::unique_ptr<TestMemory>(new TestMemory(static_cast<unsigned char*>(data), bytes));
}

void TestMemory::Unmap() { VirtualFree(data_, 0, MEM_RELEASE); }

LockOutcome LockTestMemory(TestMemory& memory) {
    LockOutcome outcome;
    // VirtualLock keeps at most the working set's minimum in RAM, less a few
    // pages for the process itself: raise the minimum by the test memory.
    HANDLE process = GetCurrentProcess();
    SIZE_T minimum = 0;
    SIZE_T maximum = 0;
    DWORD workingSetError = 0;
    if (GetProcessWorkingSetSize(process, &minimum, &maximum)) {
        SIZE_T wantMin = minimum + memory.size() + (16u << 20);
        SIZE_T wantMax = maximum > wantMin ? maximum : wantMin + (16u << 20);
        if (!SetProcessWorkingSetSize(process, wantMin, wantMax)) workingSetError = GetLastError();
    }
    if (VirtualLock(memory.data(), memory.size())) {
        outcome.locked = memory.size();
        return outcome;
    }
    outcome.reason = "VirtualLock failed (error " + std::to_string(GetLastError()) + ")";
    if (workingSetError)
        outcome.reason += " after the working set could not be raised (error " +
                          std::to_string(workingSetError) + ")";
    return outcome;
}

std::optional<std::uint64_t> PhysicalAddress(std::uint64_t, const std::string&) {
    return std::nullopt;
}

}  // namespace hwcheck
