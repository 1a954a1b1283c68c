// SPDX-License-Identifier: Apache-2.0
// Narrow writes: 32-bit and byte writes that reach the memory controller as
// partial lines, for the byte write enables (the data mask) a line-sized
// write never uses. Byte stores through the cache reach the memory as whole
// lines; streaming stores of part of a line do not: MOVNTI of 32-bit words
// and MASKMOVDQU with a byte mask.
//   0: every word gets a random word p (whole lines);
//   1: in every chunk, half of every word's 32-bit halves get ~p's: the low
//      halves in chunks of one kind, the high in the other (the kinds
//      alternate chunk by chunk, and the first kind with the pass);
//   2: every word is checked;
//   3: in every chunk, every other byte of every word is complemented: the
//      even bytes in chunks of one kind, the odd in the other;
//   4: every word is checked.
// A byte lane that writes when it should not, or not when it should, leaves
// bytes of the wrong value. The baseline path (no SSE2) writes the same
// data with plain 32-bit and byte stores.
#include "ram/walk.h"

namespace hwselftest::ram {

int NarrowWritesPhase(Walk& w) {
    const std::uint64_t p = RandomWord(StreamSeed(w.options.seed, Stream::kNarrowWrites), 0);
    const auto kind = [&](std::size_t i) { return (i / kChunkWords + w.options.pass) & 1; };
    const auto halves = [&](std::size_t i) { return p ^ kNarrowDwords[kind(i)]; };
    const auto bytes = [&](std::size_t i) { return halves(i) ^ kNarrowBytes[kind(i)]; };
    switch (w.phase) {
        case 0:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                w.kernels.fill(w.base + first, count, p);
            });
        case 1:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                w.kernels.narrow_dwords(w.base + first, count, ~p, static_cast<unsigned>(kind(first)));
            });
        case 3:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                const std::uint64_t value[2] = {~(p ^ kNarrowDwords[0]), ~(p ^ kNarrowDwords[1])};
                w.kernels.narrow_bytes(w.base + first, count, value, static_cast<unsigned>(kind(first)));
            });
        default:
            return BlocksUp(w, [&](std::size_t first, std::size_t count) {
                if (w.phase == 2) {
                    CheckChunks(w, first, count, halves, NoWrite);
                } else {
                    CheckChunks(w, first, count, bytes, NoWrite);
                }
            });
    }
}

}  // namespace hwselftest::ram
