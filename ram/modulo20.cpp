// SPDX-License-Identifier: Apache-2.0
// Modulo-20: phase k (0..19) writes, in one upward sweep, a random word p to
// every word whose index in the region is k modulo 20 and its complement to
// all the others, then checks every word. A cell's upper neighbours are
// written after it, in another pattern than the march tests', which shows
// couplings that depend on the order of writes and that an address-ordered
// test of one value misses.
#include "ram/walk.h"

namespace hwselftest::ram {

int Modulo20Phase(Walk& w) {
    constexpr std::size_t kPeriod = 20;
    const std::size_t k = w.phase;
    const std::uint64_t p = RandomWord(StreamSeed(w.options.seed, Stream::kModulo20), 0);
    const auto expected = [&](std::size_t i) { return i % kPeriod == k ? p : ~p; };
    // Two periods of the data from word 0 of the region: the loops take the
    // 40 words from the one their first word has (kPeriodWords is a whole
    // number of chunks and of periods).
    std::uint64_t table[2 * kPeriodWords];
    for (std::size_t j = 0; j < 2 * kPeriodWords; ++j) table[j] = expected(j);
    const auto pattern = [&](std::size_t i) { return table + i % kPeriodWords; };
    const int status = BlocksUp(w, [&](std::size_t first, std::size_t count) {
        w.kernels.fill_periodic(w.base + first, count, pattern(first));
    });
    if (status != HWSELFTEST_RAM_OK) return status;
    return BlocksUp(w, [&](std::size_t first, std::size_t count) {
        ScanUp(
            w, first, count,
            [&](const std::uint64_t* at, std::size_t n, std::uint64_t* seen) {
                return w.kernels.verify_periodic(at, n, pattern(static_cast<std::size_t>(at - w.base)),
                                                 seen);
            },
            expected, NoFinish);
    });
}

}  // namespace hwselftest::ram
