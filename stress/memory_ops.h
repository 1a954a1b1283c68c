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

extern const Step kRepStringSteps[2];
void RepStringKernel(const void*, const void*, void*, std::size_t);
void RepStringReference(const Kernel&, unsigned, unsigned, void*, const void*);

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_MEMORY_OPS_H
