// SPDX-License-Identifier: Apache-2.0
// Moving inversions in March C- order, with a pattern p and its complement:
//   0: any order (w p)       1: up (r p, w ~p)     2: up (r ~p, w p)
//   3: down (r p, w ~p)      4: down (r ~p, w p)   5: any order (r p)
// p is 0 (march-solid: all zeros, all ones), a single bit (march-walking:
// walking one, and walking zero as its complement; the bit moves by one with
// every block of the region and every pass, so a region of 64 blocks or more
// walks every bit position in each pass), or a random word drawn from the
// pass's seed (march-random).
#include "ram/walk.h"

namespace hwselftest::ram {
namespace {

std::uint64_t Pattern(const Walk& w, std::size_t first) {
    switch (w.algorithm) {
        case HWSELFTEST_RAM_MARCH_WALKING:
            return std::uint64_t{1} << ((first / kBlockWords + w.options.pass) % 64);
        case HWSELFTEST_RAM_MARCH_RANDOM:
            return RandomWord(StreamSeed(w.options.seed, Stream::kMarchRandom), 0);
        default:
            return 0;
    }
}

}  // namespace

int MarchPhase(Walk& w) {
    // What the element reads, relative to p; it writes the complement.
    const bool reads_complement = w.phase == 2 || w.phase == 4;
    const auto expect_of = [&](std::size_t first) {
        const std::uint64_t p = Pattern(w, first);
        return reads_complement ? ~p : p;
    };
    switch (w.phase) {
        case 0:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                w.kernels.fill(w.base + first, count, Pattern(w, first));
            });
        case 1:
        case 2:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                const std::uint64_t expect = expect_of(first);
                ScanUp(
                    w, first, count,
                    [&](std::uint64_t* at, std::size_t n, std::uint64_t* seen) {
                        return w.kernels.march_up(at, n, expect, ~expect, seen);
                    },
                    [&](std::size_t) { return expect; },
                    [&](std::size_t chunk) {
                        Word* c = w.base + chunk;
                        for (std::size_t j = 0; j < kChunkWords; ++j) c[j] = ~expect;
                    });
            });
        case 3:
        case 4:
            return BlocksDown(w, [&](std::size_t first, std::size_t count) {
                const std::uint64_t expect = expect_of(first);
                ScanDown(
                    w, first, count,
                    [&](std::uint64_t* at, std::size_t n, std::uint64_t* seen) {
                        return w.kernels.march_down(at, n, expect, ~expect, seen);
                    },
                    [&](std::size_t) { return expect; },
                    [&](std::size_t chunk) {
                        Word* c = w.base + chunk;
                        for (std::size_t j = kChunkWords; j-- != 0;) c[j] = ~expect;
                    });
            });
        default:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                VerifyValue(w, first, count, Pattern(w, first));
            });
    }
}

}  // namespace hwselftest::ram
