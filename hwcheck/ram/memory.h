// The memory 'hwcheck ram' tests: how much the system can give now, one
// mapping of it that each test thread fills first with its own pages, and
// those pages locked in place where the limits allow. The platform calls
// are in posix/memory.cpp and win/memory.cpp.
#ifndef HWCHECK_RAM_MEMORY_H
#define HWCHECK_RAM_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hwcheck {

// What the system can give this process now, and where the figure comes
// from ("MemAvailable", "the cgroup's memory.max", ...).
struct MemoryFigures {
    std::uint64_t available = 0;
    std::string availableSource;
    // Address space this process has left, where that is less than the
    // memory (a 32-bit process); the reason is said in addressSpaceNote.
    std::optional<std::uint64_t> addressSpace;
    std::string addressSpaceNote;
};

// Nothing, with *error set, when the figures cannot be read.
std::optional<MemoryFigures> ReadMemoryFigures(std::string* error);

// The memory kept back for the system and the other processes when
// deciding how much hwcheck may take: 1/32 of what is available, at least
// 64 MiB. Taking everything MemAvailable reports would reclaim every cache
// and leave the out-of-memory killer to choose.
std::uint64_t ReservedFor(std::uint64_t available);

// From the text of /proc/meminfo: MemAvailable in bytes.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);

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

// Faults in every page of [data, data + bytes) by writing to it, from the
// calling thread (so that on a machine with several memory nodes the pages
// come from the node of the CPU it runs on). Stops early, returning false,
// once *runFlag is 0.
bool Populate(unsigned char* data, std::size_t bytes, const volatile int* runFlag);

// How much of the test memory stayed locked, and if not all of it why not.
struct LockOutcome {
    std::size_t locked = 0;
    // The limit that stopped it, where the platform has one (RLIMIT_MEMLOCK).
    std::optional<std::uint64_t> limit;
    std::string reason;  // empty when everything is locked
};

// Locks the memory's pages in RAM: first raises what the platform lets an
// unprivileged process raise (the soft lock limit to the hard one; the
// working set on Windows), then locks all, or, when refused, as much as the
// limit allows from the start.
LockOutcome LockTestMemory(TestMemory& memory);

// The physical address of a virtual one through a pagemap file
// (/proc/self/pagemap): nothing when the page is not present or the file
// hides frame numbers (only root sees them), or on Windows.
std::optional<std::uint64_t> PhysicalAddress(std::uint64_t virtualAddress,
                                             const std::string& pagemapPath = "/proc/self/pagemap");

// The frame number of a pagemap entry: bits 0-54 when bit 63 (present) is
// set and the number is not 0 (hidden).
std::optional<std::uint64_t> PagemapFrame(std::uint64_t entry);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_MEMORY_H
