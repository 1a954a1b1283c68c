// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/fill.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace hwcheck::fill_test {
namespace {

// Fills fresh anonymous mappings with FillPages, then counts through mincore how many of their
// pages have come into memory. The return value tells how the fill ended and the page count shows
// where it stopped, so the tests check the two together. They cover a fill that runs to the end, a
// run flag already at zero, and a guard that finds too little memory midway.
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// An untouched mapping, and which of its pages are in memory (mincore).
class Untouched {
public:
    explicit Untouched(std::size_t bytes) : bytes_(bytes) {
        void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
        EXPECT_NE(data, MAP_FAILED);
        data_ = static_cast<unsigned char*>(data);
        // Page by page: a huge page would make one write resident 2 MiB.
        madvise(data, bytes, MADV_NOHUGEPAGE);
    }
    ~Untouched() { munmap(data_, bytes_); }
    unsigned char* data() const { return data_; }
    std::size_t ResidentPages() const {
        // mincore writes one byte per page, so the vector needs an entry for each page of the
        // mapping. The lowest bit says whether the page is resident; the other bits are reserved,
        // hence the mask below.
        std::vector<unsigned char> resident(bytes_ / kPage);
        EXPECT_EQ(mincore(data_, bytes_, resident.data()), 0);
        std::size_t count = 0;
        for (unsigned char r : resident) count += r & 1;
        return count;
    }

private:
    std::size_t bytes_;
    unsigned char* data_;
};

TEST(Fill, TouchesEveryPage) {
    Untouched memory(40 * kMiB);
    int runFlag = 1;
    EXPECT_EQ(FillPages(memory.data(), 40 * kMiB, kPage, &runFlag, nullptr), FillEnd::kFilled);
    EXPECT_EQ(memory.ResidentPages(), 40 * kMiB / kPage);
}

TEST(Fill, ACancelStopsBeforeTheNextChunk) {
    Untouched memory(64 * kMiB);
    int runFlag = 0;
    EXPECT_EQ(FillPages(memory.data(), 64 * kMiB, kPage, &runFlag, nullptr), FillEnd::kCancelled);
    EXPECT_EQ(memory.ResidentPages(), 0u);
}

TEST(Fill, MemoryTakenByOthersLeavesTheRestUntouched) {
    const std::size_t bytes = 128 * kMiB;
    Untouched memory(bytes);
    MemoryNow start;
    start.memAvailable = 4 * kGiB;
    int reads = 0;
    // After the first 16 MiB, others have taken all but 100 MiB.
    FillGuard guard(bytes, 16 * kMiB, start, [&] {
        MemoryNow now;
        // The second check comes with 32 MiB filled and 96 MiB still to go: 100 MiB available
        // would leave 4 MiB, too little to go on.
        now.memAvailable = ++reads == 1 ? 4 * kGiB : 100 * kMiB;
        return now;
    });
    int runFlag = 1;
    EXPECT_EQ(FillPages(memory.data(), bytes, kPage, &runFlag, &guard), FillEnd::kMemoryTaken);
    EXPECT_EQ(memory.ResidentPages(), 32 * kMiB / kPage);
    EXPECT_NE(guard.Reason().find("MemAvailable is 100 MiB now"), std::string::npos)
        << guard.Reason();
}

}  // namespace
}  // namespace hwcheck::fill_test
