// SPDX-License-Identifier: Apache-2.0
// The test memory on Windows: VirtualAlloc; there is no pagemap.
#include <windows.h>

#include "hwcheck/ram/memory.h"
#include "hwcheck/ram/size.h"

namespace hwcheck {
namespace {

// Added to the allocation error only in a 32-bit build, where address space can run out well
// before memory does.
constexpr const char* kAddressSpace32 =
    "a 32-bit process has 2 GiB of address space (4 GiB when it is large-address-aware on "
    "64-bit Windows), shared with its program and libraries; the 64-bit hwcheck.exe tests more";

}  // namespace

std::size_t PageSize() {
    // The static is initialised once, even with several threads calling, so later calls cost no
    // system query.
    static const std::size_t page = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return page;
}

std::unique_ptr<TestMemory> TestMemory::Map(std::size_t bytes, std::string* error) {
    // Reserving and committing in one call means a failure leaves nothing to undo. Committed pages
    // read as zero and get physical memory only when first touched.
    void* data = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!data) {
        *error = "cannot allocate " + FormatBytes(bytes) + " (VirtualAlloc failed, error " +
                 std::to_string(GetLastError()) + ")";
        if (sizeof(void*) == 4) *error += "; " + std::string(kAddressSpace32);
        return nullptr;
    }
    return std::unique_ptr<TestMemory>(new TestMemory(static_cast<unsigned char*>(data), bytes));
}

// MEM_RELEASE requires a size of 0 and the very address VirtualAlloc returned, so data_ must never
// be moved.
void TestMemory::Unmap() { VirtualFree(data_, 0, MEM_RELEASE); }

std::optional<std::uint64_t> PhysicalAddress(std::uint64_t, const std::string&) {
    return std::nullopt;
}

}  // namespace hwcheck
