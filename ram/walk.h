// SPDX-License-Identifier: Apache-2.0
// What every algorithm of the RAM test shares: the phase being run over its
// region, the walk over the region in blocks (the run flag read before each,
// the progress reported after each), and the one place where a word that
// read back wrong becomes a fault in the caller's result.
#ifndef HWSELFTEST_RAM_WALK_H
#define HWSELFTEST_RAM_WALK_H

#include <cstddef>
#include <cstdint>

#include "hwselftest_ram.h"
#include "ram/kernels.h"
#include "ram/random_words.h"

namespace hwselftest::ram {

// 64 KiB: at the slowest path's speed (a few GB/s) well under a millisecond.
constexpr std::size_t kBlockWords = 8192;

using Word = volatile std::uint64_t;

struct Walk {
    std::uint64_t* base;
    std::size_t words;
    const hwselftest_ram_options& options;
    hwselftest_ram_result& result;
    const Kernels& kernels;
    int algorithm;
    unsigned phase;
    // Words below this index are copied to words the phase checks later: a
    // fault there is left as it was found, so that its copy is seen to be
    // one (block move).
    std::size_t sources_end = 0;

    // Read afresh each time; a relaxed atomic load is a plain load on x86
    // and tells thread checkers that the host may store meanwhile.
    bool Go() const {
        return options.run_flag == nullptr || __atomic_load_n(options.run_flag, __ATOMIC_RELAXED) != 0;
    }

    void Covered(std::size_t count) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(count) * 8;
        result.bytes += bytes;
        if (options.progress != nullptr) options.progress(options.user, bytes);
    }

    // Word `index` read `actual` where it should hold `expected`: finds
    // out what kind of fault it is and whether it stays (fault.cpp), and
    // adds it to the result. `source` is the index of the word it was
    // copied from, or kNoSource.
    void Fault(std::size_t index, std::uint64_t expected, std::uint64_t actual,
               std::size_t source);

    // Reports each word of the chunk at `index` whose value in `seen`
    // differs from expected(word index); source(word index) as for Fault.
    template <class Expected, class Source>
    void Judge(std::size_t index, const std::uint64_t* seen, Expected expected, Source source) {
        for (std::size_t j = 0; j < kChunkWords; ++j) {
            const std::uint64_t e = expected(index + j);
            if (seen[j] != e) Fault(index + j, e, seen[j], source(index + j));
        }
    }
};

constexpr std::size_t kNoSource = ~std::size_t{0};

// For words that were not copied.
inline std::size_t NotCopied(std::size_t) { return kNoSource; }

// For a chunk a scan stopped at that needs nothing more.
inline void NoFinish(std::size_t) {}

// body(first, count) for each block, first block first; STOPPED when the
// run flag ends it. `covered` is how many times each word counts as covered.
template <class Body>
int BlocksUp(Walk& w, Body body, std::size_t covered = 1) {
    for (std::size_t first = 0; first < w.words; first += kBlockWords) {
        if (!w.Go()) return HWSELFTEST_RAM_STOPPED;
        const std::size_t count = w.words - first < kBlockWords ? w.words - first : kBlockWords;
        body(first, count);
        w.Covered(count * covered);
    }
    return HWSELFTEST_RAM_OK;
}

// The same from the last block to the first.
template <class Body>
int BlocksDown(Walk& w, Body body) {
    for (std::size_t end = w.words; end != 0;) {
        if (!w.Go()) return HWSELFTEST_RAM_STOPPED;
        const std::size_t first = (end - 1) / kBlockWords * kBlockWords;
        body(first, end - first);
        w.Covered(end - first);
        end = first;
    }
    return HWSELFTEST_RAM_OK;
}

// Runs a kernel scan(p, count, seen) that reads upwards over words [first,
// first + count) to the end, judging every chunk it stops at and then
// calling finish(index of the chunk) (a march element writes it there: its
// kernel leaves the chunk that differs as it read it).
template <class Scan, class Expected, class Finish, class Source = decltype(&NotCopied)>
void ScanUp(Walk& w, std::size_t first, std::size_t count, Scan scan, Expected expected,
            Finish finish, Source source = NotCopied) {
    std::uint64_t seen[kChunkWords];
    for (std::size_t i = 0; i < count;) {
        const std::size_t bad = scan(w.base + first + i, count - i, seen);
        if (bad >= count - i) return;
        w.Judge(first + i + bad, seen, expected, source);
        finish(first + i + bad);
        i += bad + kChunkWords;
    }
}

// The same for a kernel that reads downwards, from the last chunk of
// [first, first + count); it resumes below the chunk it stopped at.
template <class Scan, class Expected, class Finish>
void ScanDown(Walk& w, std::size_t first, std::size_t count, Scan scan, Expected expected,
              Finish finish) {
    std::uint64_t seen[kChunkWords];
    for (std::size_t n = count; n != 0;) {
        const std::size_t bad = scan(w.base + first, n, seen);
        if (bad >= n) return;
        w.Judge(first + bad, seen, expected, NotCopied);
        finish(first + bad);
        n = bad;
    }
}

// Checks that every word of [first, first + count) holds `value`.
inline void VerifyValue(Walk& w, std::size_t first, std::size_t count, std::uint64_t value) {
    ScanUp(
        w, first, count,
        [&](const std::uint64_t* at, std::size_t n, std::uint64_t* seen) {
            return w.kernels.verify(at, n, value, seen);
        },
        [&](std::size_t) { return value; }, NoFinish);
}

// Checks words [first, first + count) chunk by chunk against expected(i),
// in baseline code; when `write` is given, each chunk is then written with
// write(i) (read and written chunk by chunk, as a march element; a chunk
// that differs is judged before it is written). source(i) as for Fault.
template <class Expected, class Write, class Source = decltype(&NotCopied)>
void CheckChunks(Walk& w, std::size_t first, std::size_t count, Expected expected, Write write,
                 Source source = NotCopied) {
    Word* p = w.base;
    std::uint64_t seen[kChunkWords];
    for (std::size_t i = first; i < first + count; i += kChunkWords) {
        std::uint64_t diff = 0;
        for (std::size_t j = 0; j < kChunkWords; ++j) {
            seen[j] = p[i + j];
            diff |= seen[j] ^ expected(i + j);
        }
        if (diff != 0) w.Judge(i, seen, expected, source);
        for (std::size_t j = 0; j < kChunkWords; ++j) write(p + i + j, i + j);
    }
}

inline void NoWrite(Word*, std::size_t) {}

// Writes value(i) to words [first, first + count).
template <class Value>
void WriteWords(Walk& w, std::size_t first, std::size_t count, Value value) {
    Word* p = w.base;
    for (std::size_t i = first; i < first + count; ++i) p[i] = value(i);
}

// One phase of each algorithm (own_address.cpp ... bit_fade.cpp).
int OwnAddressPhase(Walk& w);
int MarchPhase(Walk& w);
int Modulo20Phase(Walk& w);
int RandomDataPhase(Walk& w);
int BlockMovePhase(Walk& w);
int BitFadePhase(Walk& w);
int NarrowWritesPhase(Walk& w);

// The two halves block move copies between: h words each, a whole number of
// chunks, and the rotation of its second copy.
std::size_t BlockMoveHalf(std::size_t words);

}  // namespace hwselftest::ram

#endif  // HWSELFTEST_RAM_WALK_H
