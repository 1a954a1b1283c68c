// A host clears the run flag from another thread while a test body runs on a
// full-size half pair.
//
// The halves are fresh pages that record their first touch (the kernel's
// residency map on POSIX, guard pages on Windows), so the watching thread sees
// how far the body has written without reading a word the body writes: the
// flag is cleared once the body's first page is in, and afterwards the last
// pages must still be untouched.
#include "memory/test_bodies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/touched_pages.h"
#include "memory/result_codes.h"

namespace hwselftest {
namespace {

constexpr std::uint32_t kHalfWords = 0x40000;
constexpr std::size_t kBufferBytes = 2 * kHalfWords * sizeof(std::uint32_t);

class FreshBuffer {
public:
    FreshBuffer() : pages_(kBufferBytes), words_(static_cast<std::uint32_t*>(pages_.data())) {}

    std::uint32_t* first() { return words_; }
    std::uint32_t* second() { return words_ + kHalfWords; }

    // Whether the page holding `word` has been touched.
    bool Resident(const std::uint32_t* word) const { return pages_.Touched(word); }

private:
    test_support::TouchedPages pages_;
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
