// SPDX-License-Identifier: Apache-2.0
// Random data: phase 0 writes a seeded random word to every word (its value
// computed from the pass's seed and the word's index in the region), phase 1
// checks each and writes its complement, phase 2 checks the complements.
// The same seed gives the same data again, so a run can be repeated.
#include "ram/walk.h"

namespace hwselftest::ram {

int RandomDataPhase(Walk& w) {
    const std::uint64_t seed = StreamSeed(w.options.seed, Stream::kRandomData);
    const auto value = [&](std::size_t i) { return RandomWord(seed, i); };
    const auto complement = [&](std::size_t i) { return ~RandomWord(seed, i); };
    const auto index = [&](const std::uint64_t* at) { return static_cast<std::uint64_t>(at - w.base); };
    switch (w.phase) {
        case 0:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                w.kernels.fill_random(w.base + first, count, seed, first);
            });
        case 1:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                ScanUp(
                    w, first, count,
                    [&](std::uint64_t* at, std::size_t n, std::uint64_t* seen) {
                        return w.kernels.march_random(at, n, seed, index(at), seen);
                    },
                    value,
                    [&](std::size_t chunk) {
                        Word* c = w.base + chunk;
                        for (std::size_t j = 0; j < kChunkWords; ++j) c[j] = complement(chunk + j);
                    });
            });
        default:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                ScanUp(
                    w, first, count,
                    [&](const std::uint64_t* at, std::size_t n, std::uint64_t* seen) {
                        return w.kernels.verify_random(at, n, seed, index(at), ~std::uint64_t{0},
                                                       seen);
                    },
                    complement, NoFinish);
            });
    }
}

}  // namespace hwselftest::ram
