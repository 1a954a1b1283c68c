// SPDX-License-Identifier: Apache-2.0
// Block move: copies within the region, checked, for bus and controller
// stress (long bursts of reads and writes to two places at once).
//   0: every word i gets a seeded random word g(i);
//   1: the first half (h words) is copied onto the second half;
//   2: every word is checked: g(i) in the first half, g(i - h) in the second;
//   3: the second half is copied back onto the first, rotated by r words
//      (word j of the first half gets word (j + r) mod h of the second);
//   4: every word is checked again.
// Words past 2h (a region of an odd number of chunks) keep g(i). A word
// whose wrong value was copied from a faulty word is a COPY fault, with the
// word it came from.
#include "ram/walk.h"

namespace hwselftest::ram {
namespace {

// Copies count words from src to dst in blocks, the run flag read before
// each block.
int CopyBlocks(Walk& w, std::size_t dst, std::size_t src, std::size_t count) {
    for (std::size_t done = 0; done < count; done += kBlockWords) {
        if (!w.Go()) return HWSELFTEST_RAM_STOPPED;
        const std::size_t n = count - done < kBlockWords ? count - done : kBlockWords;
        w.kernels.copy(w.base + dst + done, w.base + src + done, n);
        w.Covered(n);
    }
    return HWSELFTEST_RAM_OK;
}

}  // namespace

std::size_t BlockMoveHalf(std::size_t words) { return words / 2 / kChunkWords * kChunkWords; }

namespace {

// Checks [first, first + count) against random words whose index is a
// linear map of the word's: run(i) gives, for word i, the index of its
// random word and the end of the run over which the map holds.
template <class Run, class Expected, class Source>
void CheckRuns(Walk& w, std::uint64_t seed, std::size_t first, std::size_t count, Run run,
               Expected expected, Source source) {
    for (std::size_t i = first; i < first + count;) {
        const auto [index, run_end] = run(i);
        const std::size_t end = run_end < first + count ? run_end : first + count;
        const std::size_t start = i;
        ScanUp(
            w, start, end - start,
            [&](const std::uint64_t* at, std::size_t n, std::uint64_t* seen) {
                const auto offset = static_cast<std::size_t>(at - w.base) - start;
                return w.kernels.verify_random(at, n, seed, index + offset, 0, seen);
            },
            expected, NoFinish, source);
        i = end;
    }
}

struct Run {
    std::size_t index, end;
};

}  // namespace

int BlockMovePhase(Walk& w) {
    const std::size_t n = w.words;
    const std::size_t h = BlockMoveHalf(n);
    const std::size_t r = h / 2 / kChunkWords * kChunkWords;
    const std::uint64_t seed = StreamSeed(w.options.seed, Stream::kBlockMove);
    const auto g = [&](std::size_t i) { return RandomWord(seed, i); };
    const auto copied = [&](std::size_t i) { return i >= h && i < 2 * h ? g(i - h) : g(i); };
    const auto rotated = [&](std::size_t i) { return i < h ? g((i + r) % h) : copied(i); };
    // The same as runs of consecutive random words.
    const auto copied_runs = [&](std::size_t i) {
        return i < h ? Run{i, h} : i < 2 * h ? Run{i - h, 2 * h} : Run{i, n};
    };
    const auto rotated_runs = [&](std::size_t i) {
        return i < h - r ? Run{i + r, h - r} : i < h ? Run{i + r - h, h} : copied_runs(i);
    };
    // Where each checked word was copied from: a wrong value read there is
    // copied with the word, and reported as its copy. The second half's
    // words were copied from the first half, which the second copy has
    // written over before the last check.
    const auto copied_from = [&](std::size_t i) { return i >= h && i < 2 * h ? i - h : kNoSource; };
    const auto rotated_from = [&](std::size_t i) { return i < h ? h + (i + r) % h : kNoSource; };
    int status = HWSELFTEST_RAM_OK;
    switch (w.phase) {
        case 0:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                w.kernels.fill_random(w.base + first, count, seed, first);
            });
        case 1:
            return CopyBlocks(w, h, 0, h);
        case 2:
            w.sources_end = h;
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                CheckRuns(w, seed, first, count, copied_runs, copied, copied_from);
            });
        case 3:
            status = CopyBlocks(w, 0, h + r, h - r);
            return status == HWSELFTEST_RAM_OK ? CopyBlocks(w, h - r, h, r) : status;
        default:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                CheckRuns(w, seed, first, count, rotated_runs, rotated, rotated_from);
            });
    }
}

}  // namespace hwselftest::ram
