// SPDX-License-Identifier: Apache-2.0
// The test memory on Linux: mmap, and physical addresses from the pagemap.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hwcheck/ram/memory.h"
#include "hwcheck/ram/size.h"

namespace hwcheck {
namespace {

constexpr const char* kAddressSpace32 =
    "a 32-bit process has at most 3 GiB of address space (4 GiB under a 64-bit kernel), "
    "shared with its program and libraries; the 64-bit hwcheck tests more";

}  // namespace

std::size_t PageSize() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

std::unique_ptr<TestMemory> TestMemory::Map(std::size_t bytes, std::string* error) {
    // MAP_NORESERVE is not given: the commit is checked now, not at a page
    // fault in the middle of the test.
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        *error = "cannot map " + FormatBytes(bytes) + ": " + std::strerror(errno);
        if (sizeof(void*) == 4) *error += "; " + std::string(kAddressSpace32);
        return nullptr;
    }
    return std::unique_ptr<TestMemory>(new TestMemory(static_cast<unsigned char*>(data), bytes));
}

void TestMemory::Unmap() { munmap(data_, size_); }

std::optional<std::uint64_t> PhysicalAddress(std::uint64_t virtualAddress,
                                             const std::string& pagemapPath) {
    int fd = open(pagemapPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::uint64_t page = PageSize();
    std::uint64_t entry = 0;
    ssize_t got = pread(fd, &entry, sizeof entry,
                        static_cast<off_t>(virtualAddress / page * sizeof entry));
    close(fd);
    if (got != sizeof entry) return std::nullopt;
    std::optional<std::uint64_t> frame = PagemapFrame(entry);
    if (!frame) return std::nullopt;
    return *frame * page + virtualAddress % page;
}

}  // namespace hwcheck
