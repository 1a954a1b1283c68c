// SPDX-License-Identifier: Apache-2.0
// The memory 'hwcheck ram' tests: one mapping that each test thread fills
// first with its own pages (fill.h), locked in place where the limits allow
// (lock_memory.h), and the physical addresses of its pages. How much may be
// taken is memory_allowance.h's. The platform calls are in posix/memory.cpp
// and win/memory.cpp.
#ifndef HWCHECK_RAM_MEMORY_H
#define HWCHECK_RAM_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hwcheck {

std::size_t PageSize();

// One anonymous mapping of whole pages, not yet touched; unmapped (or
// released) at destruction.
class TestMemory {
public:
    // Nothing, with *error set, when the address space or the system's
    // commit limit cannot give that much.
    static std::unique_ptr<TestMemory> Map(std::size_t bytes, std::string* error);
    // Memory a test mapped itself (e.g. pages that alias), given back with
    // release.
    static std::unique_ptr<TestMemory> Adopt(unsigned char* data, std::size_t size,
                                             std::function<void()> release) {
        std::unique_ptr<TestMemory> memory(new TestMemory(data, size));
        memory->release_ = std::move(release);
        return memory;
    }
    ~TestMemory();
    TestMemory(const TestMemory&) = delete;
    TestMemory& operator=(const TestMemory&) = delete;

    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    TestMemory(unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    void Unmap();  // the platform's release of what Map took
    unsigned char* data_;
    std::size_t size_;
    std::function<void()> release_;
};

// The physical address of a virtual one through a pagemap file
// (/proc/self/pagemap): nothing when the page is not present or the file
// hides frame numbers (only CAP_SYS_ADMIN sees them), or on Windows.
std::optional<std::uint64_t> PhysicalAddress(std::uint64_t virtualAddress,
                                             const std::string& pagemapPath = "/proc/self/pagemap");

// The frame number of a pagemap entry: bits 0-54 when bit 63 (present) is
// set and the number is not 0 (hidden).
std::optional<std::uint64_t> PagemapFrame(std::uint64_t entry);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_MEMORY_H
