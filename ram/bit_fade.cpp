// SPDX-License-Identifier: Apache-2.0
// Bit fade: cells that lose their charge over time. Phase 0 writes zeros to
// every word, phase 1 waits the options' time, phase 2 checks the zeros;
// phases 3 to 5 do the same with ones. The wait reads the run flag every
// millisecond.
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "ram/walk.h"

namespace hwselftest::ram {
namespace {

// Milliseconds of the system's monotonic clock.
unsigned long long NowMs() {
#if defined(_WIN32)
    return GetTickCount64();
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

void SleepOneMillisecond() {
#if defined(_WIN32)
    Sleep(1);
#else
    timespec t{0, 1000000};
    nanosleep(&t, nullptr);
#endif
}

int Wait(const Walk& w, std::uint32_t ms) {
    const unsigned long long end = NowMs() + ms;
    while (NowMs() < end) {
        if (!w.Go()) return HWSELFTEST_RAM_STOPPED;
        SleepOneMillisecond();
    }
    return HWSELFTEST_RAM_OK;
}

}  // namespace

int BitFadePhase(Walk& w) {
    const std::uint64_t value = w.phase < 3 ? 0 : ~std::uint64_t{0};
    switch (w.phase % 3) {
        case 0:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                w.kernels.fill(w.base + first, count, value);
            });
        case 1:
            return Wait(w, w.options.bit_fade_ms);
        default:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                VerifyValue(w, first, count, value);
            });
    }
}

}  // namespace hwselftest::ram
