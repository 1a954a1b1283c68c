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
            return RandomWord(w.options.seed, ~std::uint64_t{0});
        default:
            return 0;
    }
}

}  // namespace

int MarchPhase(Walk& w) {
    // What the element reads and what it writes, relative to p.
    const bool reads_complement = w.phase == 2 || w.phase == 4;
    std::uint64_t seen[kChunkWords];
    switch (w.phase) {
        case 0:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                w.kernels.fill(w.base + first, count, Pattern(w, first));
            });
        case 1:
        case 2:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                const std::uint64_t p = Pattern(w, first);
                const std::uint64_t expect = reads_complement ? ~p : p;
                ScanUp(
                    w, first, count,
                    [&](std::uint64_t* at, std::size_t n, std::uint64_t* out) {
                        return w.kernels.march_up(at, n, expect, ~expect, out);
                    },
                    [&](std::size_t) { return expect; });
            });
        case 3:
        case 4:
            return BlocksDown(w, [&](std::size_t first, std::size_t count) {
                const std::uint64_t p = Pattern(w, first);
                const std::uint64_t expect = reads_complement ? ~p : p;
                for (std::size_t n = count; n != 0;) {
                    const std::size_t bad =
                        w.kernels.march_down(w.base + first, n, expect, ~expect, seen);
                    if (bad >= n) break;
                    w.Judge(first + bad, seen, [&](std::size_t) { return expect; });
                    n = bad;
                }
            });
        default:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                const std::uint64_t p = Pattern(w, first);
                ScanUp(
                    w, first, count,
                    [&](const std::uint64_t* at, std::size_t n, std::uint64_t* out) {
                        return w.kernels.verify(at, n, p, out);
                    },
                    [&](std::size_t) { return p; });
            });
    }
}

}  // namespace hwselftest::ram
