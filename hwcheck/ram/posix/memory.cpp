// The test memory on Linux: MemAvailable and the cgroup's limit, mmap,
// mlock under RLIMIT_MEMLOCK, and physical addresses from the pagemap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hwcheck/ram/memory.h"
#include "hwcheck/ram/size.h"

namespace hwcheck {
namespace {

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::uint64_t> ReadNumber(const std::string& path) {
    std::optional<std::string> text = ReadFile(path);
    if (!text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text->c_str(), &end, 10);
    if (end == text->c_str() || errno != 0) return std::nullopt;
    return value;
}

// The least headroom (memory.max less memory.current) of this process's
// cgroup and its ancestors, in the unified hierarchy; nothing without a
// limit.
std::optional<std::uint64_t> CgroupHeadroom() {
    std::optional<std::string> self = ReadFile("/proc/self/cgroup");
    if (!self) return std::nullopt;
    std::size_t at = self->find("0::");
    if (at == std::string::npos || (at != 0 && (*self)[at - 1] != '\n')) return std::nullopt;
    std::string path = self->substr(at + 3, self->find('\n', at) - at - 3);
    std::optional<std::uint64_t> least;
    while (!path.empty() && path != "/") {
        std::string dir = "/sys/fs/cgroup" + path;
        std::optional<std::uint64_t> max = ReadNumber(dir + "/memory.max");  // "max": none
        std::optional<std::uint64_t> current = ReadNumber(dir + "/memory.current");
        if (max && current) {
            std::uint64_t headroom = *max > *current ? *max - *current : 0;
            if (!least || headroom < *least) least = headroom;
        }
        path = path.substr(0, path.rfind('/'));
    }
    return least;
}

constexpr const char* kAddressSpace32 =
    "a 32-bit process has at most 3 GiB of address space (4 GiB under a 64-bit kernel), "
    "shared with its program and libraries; the 64-bit hwcheck tests more";

std::uint64_t LockedAlready() {
    std::optional<std::string> status = ReadFile("/proc/self/status");
    if (!status) return 0;
    std::size_t at = status->find("VmLck:");
    if (at == std::string::npos) return 0;
    return std::strtoull(status->c_str() + at + 6, nullptr, 10) * 1024;
}

}  // namespace

std::optional<MemoryFigures> ReadMemoryFigures(std::string* error) {
    std::optional<std::string> meminfo = ReadFile("/proc/meminfo");
    std::optional<std::uint64_t> available = meminfo ? ParseMemAvailable(*meminfo) : std::nullopt;
    if (!available) {
        *error = "cannot read MemAvailable from /proc/meminfo (Linux 3.14 or later has it)";
        return std::nullopt;
    }
    MemoryFigures figures;
    figures.available = *available;
    figures.availableSource = "MemAvailable in /proc/meminfo";
    if (std::optional<std::uint64_t> cgroup = CgroupHeadroom(); cgroup && *cgroup < *available) {
        figures.available = *cgroup;
        figures.availableSource = "this process's cgroup limit (memory.max less memory.current)";
    }
    if (sizeof(void*) == 4) figures.addressSpaceNote = kAddressSpace32;
    return figures;
}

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

LockOutcome LockTestMemory(TestMemory& memory) {
    LockOutcome outcome;
    rlimit limit{};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_MEMLOCK, &raised) == 0) limit = raised;
    }
    if (mlock(memory.data(), memory.size()) == 0) {
        outcome.locked = memory.size();
        return outcome;
    }
    int error = errno;
    if (limit.rlim_cur == RLIM_INFINITY) {
        outcome.reason = std::string("mlock failed: ") + std::strerror(error);
        return outcome;
    }
    outcome.limit = limit.rlim_cur;
    outcome.reason = "the lock limit of this process (RLIMIT_MEMLOCK, 'ulimit -l') is " +
                     FormatBytes(limit.rlim_cur);
    std::uint64_t already = LockedAlready();
    std::uint64_t allowance = limit.rlim_cur > already ? limit.rlim_cur - already : 0;
    allowance -= allowance % PageSize();
    if (allowance > 0 && allowance < memory.size() && mlock(memory.data(), allowance) == 0)
        outcome.locked = allowance;
    return outcome;
}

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
