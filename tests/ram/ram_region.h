// SPDX-License-Identifier: Apache-2.0
// What the RAM test's tests share: a region of whole pages, the options of
// a one-thread run, and the two code paths every case runs on.
#ifndef HWSELFTEST_TESTS_RAM_RAM_REGION_H
#define HWSELFTEST_TESTS_RAM_RAM_REGION_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/pages.h"
#include "hwselftest_ram.h"

namespace hwselftest::test_support {

// The fastest path this processor has (AVX-512 where there is), at most
// AVX2, at most SSE2, and the one without vector instructions. A processor
// without the wider ones runs a narrower path under several names.
inline constexpr std::uint32_t kRamPaths[] = {0, HWSELFTEST_RAM_FLAG_AVX2, HWSELFTEST_RAM_FLAG_SSE2,
                                              HWSELFTEST_RAM_FLAG_BASELINE};

inline const char* RamPathName(std::uint32_t flags) {
    if (flags & HWSELFTEST_RAM_FLAG_BASELINE) return "baseline";
    if (flags & HWSELFTEST_RAM_FLAG_SSE2) return "sse2";
    if (flags & HWSELFTEST_RAM_FLAG_AVX2) return "avx2";
    return "fastest";
}

struct RamRegion {
    explicit RamRegion(std::size_t bytes)
        : pages((bytes + PageSize() - 1) / PageSize()), bytes(bytes) {}
    std::uint64_t* words() const { return reinterpret_cast<std::uint64_t*>(pages.data()); }
    std::size_t count() const { return bytes / 8; }
    Pages pages;
    std::size_t bytes;
};

inline hwselftest_ram_options RamOptions(std::uint32_t tests, std::uint32_t flags,
                                         std::uint64_t seed = 1) {
    hwselftest_ram_options o{};
    o.tests = tests;
    o.flags = flags;
    o.seed = seed;
    o.bit_fade_ms = 1;
    return o;
}

// A result record with its own fault array.
struct RamResult {
    explicit RamResult(std::size_t capacity = 64) : faults(capacity) {
        hwselftest_ram_result_init(&result, faults.data(), faults.size());
    }
    const hwselftest_ram_fault& operator[](std::size_t i) const { return faults[i]; }
    std::vector<hwselftest_ram_fault> faults;
    hwselftest_ram_result result{};
};

// A host's barrier for the tests' threads. Not std::barrier: GCC 12's for
// MinGW waits through a path that can miss a wake-up, and a test under wine
// then hangs with every thread waiting.
class ThreadBarrier {
public:
    explicit ThreadBarrier(unsigned threads) : threads_(threads) {}

    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned generation = generation_;
        if (++arrived_ == threads_) {
            arrived_ = 0;
            ++generation_;
            all_.notify_all();
            return;
        }
        all_.wait(lock, [&] { return generation_ != generation; });
    }

    // The engine's barrier callback, with the barrier as its user pointer.
    static void Callback(void* user) { static_cast<ThreadBarrier*>(user)->ArriveAndWait(); }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    unsigned threads_;
    unsigned arrived_ = 0;
    unsigned generation_ = 0;
};

}  // namespace hwselftest::test_support

#endif  // HWSELFTEST_TESTS_RAM_RAM_REGION_H
