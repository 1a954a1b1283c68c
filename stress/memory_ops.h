// SPDX-License-Identifier: Apache-2.0
// The memory-operation kernels: copies and fills through a buffer of a few
// pages that each kernel call owns (on its stack), at offsets and lengths
// drawn from the batch's operands so that they start at every alignment and
// cross cache lines and a page boundary. A chain is one general-register
// word; a step writes a source made of the operand's data and the chain,
// surrounds the destination with guard words made of the chain, moves the
// bytes with the instruction under test, and folds the destination's words
// with the guards into the chain. The reference lays out the same bytes in
// plain integer code and folds them the same way, so a byte copied wrong,
// not copied, or written beyond the destination changes the chain.
#ifndef HWSELFTEST_STRESS_MEMORY_OPS_H
#define HWSELFTEST_STRESS_MEMORY_OPS_H

#include <cstddef>
#include <cstdint>

#include "stress/int_words.h"

namespace hwselftest::stress {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kWordBytes = sizeof(Word);
// Lengths of a copy or fill: 0 to kMaxLength bytes.
constexpr std::size_t kMaxLength = 1024;
// The source ends up to kMaxLength bytes before the first page boundary and
// the destination before the fifth, so copies of more than that distance
// cross it. An instruction that moved four times the bytes asked (MOVSD
// for MOVSB) stays inside the buffer's kBufferPages.
constexpr std::size_t kSourceBoundary = kPage;
constexpr std::size_t kDestinationBoundary = 5 * kPage;
constexpr std::size_t kBufferPages = 8;
// Guard bytes at least on each side of a destination.
constexpr std::size_t kGuardBytes = 16;
// The source's data words in an operand index, after its header.
constexpr std::size_t kStringDataWords = 256 / kWordBytes;
constexpr unsigned kStringHeaderWords = 6;
constexpr unsigned kStringOperandWords = kStringHeaderWords + kStringDataWords;
constexpr unsigned kStringChains = 2;

// An operand index of the REP string kernel: the copy's source and
// destination places and length, the fill's destination, length and value,
// and the source's data.
enum StringOperand : unsigned {
    kCopySource = 0,
    kCopyDestination = 1,
    kCopyLength = 2,
    kFillDestination = 3,
    kFillLength = 4,
    kFillValue = 5,
};

// A length from a random word: a quarter short (under 16 bytes), a quarter
// under a cache line pair, the rest up to kMaxLength.
constexpr std::size_t StringLength(Word w) {
    const unsigned band = static_cast<unsigned>(w >> (kWordBits - 2));
    return band == 0 ? w % 16 : band == 1 ? w % 128 : w % (kMaxLength + 1);
}
constexpr std::size_t SourceOffset(Word w) { return kSourceBoundary - w % kMaxLength; }
constexpr std::size_t DestinationOffset(Word w) { return kDestinationBoundary - w % kMaxLength; }

// Word `i` of the buffer (byte offset i * kWordBytes) as a source holds.
constexpr Word SourceWord(const Word* data, Word x, std::size_t i) {
    return data[i % kStringDataWords] ^ (x + static_cast<Word>(i));
}
// Word `j` of the buffer as a guard holds before the instruction.
constexpr Word GuardWord(Word x, std::size_t j) {
    return x ^ (static_cast<Word>(j) * static_cast<Word>(0x9E3779B9u));
}
// The words around a destination of `length` bytes at `offset`: the guards
// and the folded window.
constexpr std::size_t WindowFirst(std::size_t offset) { return (offset - kGuardBytes) / kWordBytes; }
constexpr std::size_t WindowEnd(std::size_t offset, std::size_t length) {
    return (offset + length + kGuardBytes + kWordBytes - 1) / kWordBytes;
}
constexpr std::size_t kMaxWindowWords = (kMaxLength + 2 * kGuardBytes) / kWordBytes + 2;
constexpr Word Fold(Word x, Word w) { return RotateLeft(x, 7) ^ w; }

// The kernels' stores and loads of the buffer's words around the
// instruction under test, one at a time: the barrier keeps the loops from
// becoming vector code or a library call.
[[gnu::always_inline]] inline void PutGuards(Word* buffer, std::size_t offset, std::size_t length, Word x) {
    for (std::size_t j = WindowFirst(offset), end = WindowEnd(offset, length); j < end; ++j) {
        Word g = GuardWord(x, j);
        HWSELFTEST_STRESS_IN_REGISTER(g);
        buffer[j] = g;
    }
}

[[gnu::always_inline]] inline Word FoldWindow(const Word* buffer, std::size_t offset, std::size_t length, Word x) {
    for (std::size_t j = WindowFirst(offset), end = WindowEnd(offset, length); j < end; ++j) {
        x = Fold(x, buffer[j]);
        HWSELFTEST_STRESS_IN_REGISTER(x);
    }
    return x;
}

[[gnu::always_inline]] inline void PutSource(Word* buffer, const Word* data, std::size_t offset,
                                             std::size_t length, Word x) {
    for (std::size_t i = offset / kWordBytes, end = (offset + length + kWordBytes - 1) / kWordBytes; i < end;
         ++i) {
        Word w = SourceWord(data, x, i);
        HWSELFTEST_STRESS_IN_REGISTER(w);
        buffer[i] = w;
    }
}

[[gnu::always_inline]] inline Word ChainWord(const Word* in, unsigned r) {
    const Word* p = in + r;
    HWSELFTEST_STRESS_OPAQUE(p);
    return *p;
}
[[gnu::always_inline]] inline void PutChainWord(Word* out, unsigned r, Word x) {
    Word* p = out + r;
    HWSELFTEST_STRESS_OPAQUE(p);
    *p = x;
}

// A kernel call's buffer: kBufferPages pages from a page boundary within
// `raw`, a local array of kRawWords.
constexpr std::size_t kRawWords = (kBufferPages + 1) * kPage / kWordBytes;
[[gnu::always_inline]] inline Word* PageAligned(Word* raw) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw);
    return raw + ((kPage - at % kPage) % kPage) / kWordBytes;
}

// What a copy of `length` bytes from `from` to `to` leaves in a chain `x`
// whose source holds `data` (mem_reference.cpp).
Word CopyReference(const Word* data, Word x, std::size_t from, std::size_t to, std::size_t length);

extern const Step kRepStringSteps[2];
void RepStringKernel(const void*, const void*, void*, std::size_t);
void RepStringReference(const Kernel&, unsigned, unsigned, void*, const void*);

// The vector move kernels: a step moves 1 to kMaxVectors whole vectors by
// unaligned loads and stores from the source to the destination, at
// offsets up to the moved length and a cache line before a page boundary:
// most moves cross the boundary, at any alignment.
constexpr unsigned kMaxVectors = 16;
constexpr std::size_t VectorLength(Word w, std::size_t vector) { return vector * (1 + w % kMaxVectors); }
constexpr std::size_t VectorSource(Word w, std::size_t length) {
    return kSourceBoundary - w % (length + 64);
}
constexpr std::size_t VectorDestination(Word w, std::size_t length) {
    return kDestinationBoundary - w % (length + 64);
}
static_assert(16 * 64 <= kMaxLength, "the widest move fits the window");

extern const Step kSse2MoveSteps[1];
extern const Step kAvxMoveSteps[1];
extern const Step kAvx512MoveSteps[1];
void Sse2MoveKernel(const void*, const void*, void*, std::size_t);
void AvxMoveKernel(const void*, const void*, void*, std::size_t);
void Avx512MoveKernel(const void*, const void*, void*, std::size_t);
void Sse2MoveReference(const Kernel&, unsigned, unsigned, void*, const void*);
void AvxMoveReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Avx512MoveReference(const Kernel&, unsigned, unsigned, void*, const void*);

// The AVX-512 masked kernel. Step 0 moves whole vectors as the move kernels
// do, each loaded under an opmask with zeroing and stored under another
// (the masks of vector i: 16 bits of a word from bit 16 * i); a lane the
// store leaves keeps its guard, a lane the load left is zero. Step 1
// gathers 16 dwords at distinct seeded indices around the source's page
// boundary under one opmask into a zeroed register and scatters them at
// distinct indices around the destination's under another.
constexpr std::size_t kLanes = 16;
// One mask in sixteen is empty and one full, the edge cases.
constexpr unsigned LaneMask(Word w, std::size_t vector) {
    const unsigned m = static_cast<unsigned>(w >> ((kLanes * vector) % kWordBits)) & 0xFFFFu;
    return (m & 0xF) == 0 ? 0 : (m & 0xF) == 0xF ? 0xFFFFu : m;
}
// Dword indices a + j * (2b + 1) modulo kIndexSpan: distinct for j < 16.
constexpr std::size_t kIndexSpan = 256;
constexpr std::size_t ScatteredIndex(Word w, std::size_t j) {
    return (static_cast<std::size_t>(w) + j * (2 * static_cast<std::size_t>(w >> 16) + 1)) % kIndexSpan;
}
constexpr std::size_t kGatherBase = kSourceBoundary - 4 * kIndexSpan / 2;
constexpr std::size_t kScatterBase = kDestinationBoundary - 4 * kIndexSpan / 2;

// The AVX masked kernel: the masked kernel's step 0 with VMASKMOVPS and 8
// lanes (the low 8 bits of each mask).
extern const Step kAvxMaskedSteps[1];
void AvxMaskedKernel(const void*, const void*, void*, std::size_t);
void AvxMaskedReference(const Kernel&, unsigned, unsigned, void*, const void*);

// The AVX2 masked kernel: step 0 as the AVX one with VPMASKMOVD; step 1
// gathers 8 dwords by VPGATHERDD (the indices and gather mask of the AVX-512
// kernel's step 1, 8 lanes) into a zeroed register and stores them whole at
// a seeded destination of one vector.
extern const Step kAvx2MaskedSteps[2];
void Avx2MaskedKernel(const void*, const void*, void*, std::size_t);
void Avx2MaskedReference(const Kernel&, unsigned, unsigned, void*, const void*);

extern const Step kAvx512MaskedSteps[2];
void Avx512MaskedKernel(const void*, const void*, void*, std::size_t);
void Avx512MaskedReference(const Kernel&, unsigned, unsigned, void*, const void*);

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_MEMORY_OPS_H
