// SPDX-License-Identifier: Apache-2.0
#include "common/pages.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace hwselftest::test_support {

#if defined(_WIN32)

// Gets whole pages straight from the operating system, through the Windows virtual memory calls or
// through mmap and mprotect, chosen at compile time. Pages turns its count into bytes with
// PageSize() and owns the mapping until it is destroyed; in between, SetPageAccess closes or
// reopens pages by address.
std::size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

Pages::Pages(std::size_t count) : bytes_(count * PageSize()) {
    void* p = VirtualAlloc(nullptr, bytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) throw std::runtime_error("VirtualAlloc");
    base_ = static_cast<char*>(p);
}

// MEM_RELEASE takes the base address VirtualAlloc returned and a size of 0; it gives back the
// whole reservation.
Pages::~Pages() { VirtualFree(base_, 0, MEM_RELEASE); }

void SetPageAccess(void* address, std::size_t bytes, PageAccess access) {
    // VirtualProtect fails without a place to store the previous protection.
    DWORD old = 0;
    VirtualProtect(address, bytes, access == PageAccess::kNone ? PAGE_NOACCESS : PAGE_READWRITE,
                   &old);
}

#else

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

Pages::Pages(std::size_t count) : bytes_(count * PageSize()) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, not null; a count of 0 ends here too, since a zero
    // length is refused.
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<char*>(p);
}

Pages::~Pages() { munmap(base_, bytes_); }

void SetPageAccess(void* address, std::size_t bytes, PageAccess access) {
    mprotect(address, bytes, access == PageAccess::kNone ? PROT_NONE : PROT_READ | PROT_WRITE);
}

#endif

}  // namespace hwselftest::test_support
