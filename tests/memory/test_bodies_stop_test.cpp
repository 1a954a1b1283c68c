// A host clears the run flag from another thread while a test body runs on a
// full-size half pair.
//
// The halves are fresh anonymous pages, so the kernel's residency map tells
// how far the body has written without the watching thread reading a word
// the body writes: the flag is cleared once the body's first page is in, and
// afterwards the last pages must still be untouched.
#include "memory/test_bodies.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "memory/result_codes.h"

namespace hwselftest {
namespace {

constexpr std::uint32_t kHalfWords = 0x40000;
constexpr std::size_t kBufferBytes = 2 * kHalfWords * sizeof(std::uint32_t);

class FreshBuffer {
public:
    FreshBuffer() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* p = mmap(nullptr, kBufferBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap");
        // One huge page would make the whole buffer resident at the first store.
        madvise(p, kBufferBytes, MADV_NOHUGEPAGE);
        words_ = static_cast<std::uint32_t*>(p);
    }
    ~FreshBuffer() { munmap(words_, kBufferBytes); }
    FreshBuffer(const FreshBuffer&) = delete;
    FreshBuffer& operator=(const FreshBuffer&) = delete;

    std::uint32_t* first() { return words_; }
    std::uint32_t* second() { return words_ + kHalfWords; }

    // Whether the page holding `word` has been touched.
    bool Resident(const std::uint32_t* word) const {
        const auto address = reinterpret_cast<std::uintptr_t>(word) & ~(page_ - 1);
        unsigned char state = 0;
        if (mincore(reinterpret_cast<void*>(address), page_, &state) != 0) {
            throw std::runtime_error("mincore");
        }
        return (state & 1) != 0;
    }

private:
    std::size_t page_;
    std::uint32_t* words_;
};

TEST(TestBodyStop, FlagClearedFromAnotherThreadStopsTheRun) {
    const struct {
        const char* name;
        MemTestBody body;
    } kCases[] = {
        {"MemTestRandom", MemTestRandom},
        {"MemTest8BitRandom", MemTest8BitRandom},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FreshBuffer buffer;
        const std::uint32_t* lastFirst = buffer.first() + kHalfWords - 1;
        const std::uint32_t* lastSecond = buffer.second() + kHalfWords - 1;
        ASSERT_FALSE(buffer.Resident(buffer.first()));
        ASSERT_FALSE(buffer.Resident(buffer.second()));

        int flag = 1;
        std::atomic<bool> done{false};
        unsigned long result = 0;
        std::thread run([&] {
            result = c.body(buffer.first(), buffer.second(), kHalfWords, flag);
            done.store(true);
        });

        // Wait for the first store (a full run takes far longer than this
        // loop's rounds: one random draw per word).
        while (!buffer.Resident(buffer.first()) && !buffer.Resident(buffer.second()) &&
               !done.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::atomic_ref<int>(flag).store(0, std::memory_order_relaxed);
        run.join();

        EXPECT_EQ(result, 0x7015u);
        // Stopped long before the end of its first pass.
        EXPECT_FALSE(buffer.Resident(lastFirst));
        EXPECT_FALSE(buffer.Resident(lastSecond));
    }
}

}  // namespace
}  // namespace hwselftest
