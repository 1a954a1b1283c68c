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
    switch (w.phase) {
        case 0:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                WriteWords(w, first, count, value);
            });
        case 1:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                CheckChunks(w, first, count, value,
                            [&](Word* at, std::size_t i) { *at = complement(i); });
            });
        default:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                CheckChunks(w, first, count, complement, NoWrite);
            });
    }
}

}  // namespace hwselftest::ram
