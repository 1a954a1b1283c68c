// SPDX-License-Identifier: Apache-2.0
// The 8-bit and 16-bit random tests.
//
// Every drawn value goes into a process-wide scratch word first. One half gets
// the value with a single 32-bit store; the other gets it piece by piece,
// bytes or halfwords copied out of the scratch word in increasing address
// order, so both words end up alike on either byte order. In the second pass
// the halves swap roles. The scratch words are shared by every caller in the
// process and are not guarded: two of these tests must never run at once.
#include "pattern.h"
#include "result_codes.h"
#include "test_bodies.h"

namespace hwselftest {

namespace {

// Pieces that may view a 32-bit word.
using Byte [[gnu::may_alias]] = std::uint8_t;
using Halfword [[gnu::may_alias]] = std::uint16_t;

constexpr unsigned kNarrowPasses = 2;

std::uint32_t g_scratch8Bit = 0;
std::uint32_t g_scratch16Bit = 0;

template <typename Piece>
unsigned long RunNarrowRandom(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                              int& runFlag, std::uint32_t& scratch, unsigned long failure) {
    static_assert(sizeof(std::uint32_t) % sizeof(Piece) == 0);
    constexpr unsigned kPieces = sizeof(std::uint32_t) / sizeof(Piece);

    volatile std::uint32_t* const scratchWord = &scratch;
    const volatile Piece* const scratchPieces = reinterpret_cast<const volatile Piece*>(&scratch);
    for (unsigned pass = 0; pass < kNarrowPasses; ++pass) {
        volatile std::uint32_t* const wide = pass == 0 ? first : second;
        std::uint32_t* const narrow = pass == 0 ? second : first;
        MemRandomStream values(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!RunFlagSet(runFlag)) return kMemCancelled;
            const std::uint32_t v = values.Next();
            *scratchWord = v;
            wide[i] = v;
            volatile Piece* const pieces = reinterpret_cast<volatile Piece*>(narrow + i);
            for (unsigned p = 0; p < kPieces; ++p) pieces[p] = scratchPieces[p];
        }

        const unsigned long compared = ComparePairs(first, second, count, runFlag, failure);
        if (compared != kMemSuccess) return compared;
    }
    return kMemSuccess;
}

}  // namespace

unsigned long MemBody8BitRandom(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                                int& runFlag) {
    return RunNarrowRandom<Byte>(first, second, count, runFlag, g_scratch8Bit,
                                 kMem8BitRandomFailed);
}

unsigned long MemBody16BitRandom(std::uint32_t* first, std::uint32_t* second,
                                 std::uint32_t count, int& runFlag) {
    return RunNarrowRandom<Halfword>(first, second, count, runFlag, g_scratch16Bit,
                                     kMem16BitRandomFailed);
}

}  // namespace hwselftest
