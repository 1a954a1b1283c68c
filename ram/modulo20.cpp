// Modulo-20: phase k (0..19) writes a random word p to every word whose
// index in the region is k modulo 20, then its complement to all the
// others, then checks every word. Writing a cell's neighbours after the cell
// itself, in another order than the march tests, shows couplings that depend
// on the order of writes and that an address-ordered test misses.
#include "ram/walk.h"

namespace hwselftest::ram {

int Modulo20Phase(Walk& w) {
    constexpr std::size_t kPeriod = 20;
    const std::size_t k = w.phase;
    const std::uint64_t p = RandomWord(StreamSeed(w.options.seed, Stream::kModulo20), 0);
    const auto expected = [&](std::size_t i) { return i % kPeriod == k ? p : ~p; };
    const auto offset = [&](std::size_t first) { return (k + kPeriod - first % kPeriod) % kPeriod; };
    int status = BlocksUp(
        w,
        [&](std::size_t first, std::size_t count) {
            Word* q = w.base;
            for (std::size_t i = first + offset(first); i < first + count; i += kPeriod) q[i] = p;
        },
        0);
    if (status != HWSELFTEST_RAM_OK) return status;
    status = BlocksUp(w, [&](std::size_t first, std::size_t count) {
        Word* q = w.base;
        std::size_t next = first + offset(first);
        for (std::size_t i = first; i < first + count; ++i) {
            if (i == next) {
                next += kPeriod;
            } else {
                q[i] = ~p;
            }
        }
    });
    if (status != HWSELFTEST_RAM_OK) return status;
    return BlocksUp(w, [&](std::size_t first, std::size_t count) {
        CheckChunks(w, first, count, expected, NoWrite);
    });
}

}  // namespace hwselftest::ram
