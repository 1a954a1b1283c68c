// SPDX-License-Identifier: Apache-2.0
// The memory kernels' schedules and references. A reference builds the
// bytes of a step's destination window one at a time in an array of its
// own: the guard words byte by byte, then each byte of the copy from the
// source's words by shifts, or the fill's byte, then folds the window's
// words assembled from those bytes. No string instruction, no library copy:
// the barrier in each loop keeps the compiler from turning them into either.
#include <cstddef>
#include <cstdint>

#include "stress/memory_ops.h"

namespace hwselftest::stress {

// The order is the contract with RepStringReference, which takes step 0 as the copy and any other
// step as the fill.
const Step kRepStringSteps[2] = {{Op::kInteger, Rounding::kNearestEven, false, "rep movsb"},
                                 {Op::kInteger, Rounding::kNearestEven, false, "rep stosb"}};

namespace {

// The bytes of a destination's window, from its first word on.
class Window {
public:
    // Every word of the window starts as its guard, numbered from the start of the buffer rather
    // than of the window. Later Put calls overwrite the bytes the step would store, so whatever
    // they skip folds as a guard.
    Window(std::size_t offset, std::size_t length, Word x)
        : first_(WindowFirst(offset)), words_(WindowEnd(offset, length) - first_) {
        for (std::size_t j = 0; j < words_; ++j) PutWord(j, GuardWord(x, first_ + j));
    }

    // Byte `offset` of the buffer.
    void Put(std::size_t offset, unsigned byte) {
        unsigned char b = static_cast<unsigned char>(byte);
        HWSELFTEST_STRESS_IN_REGISTER(b);
        // The offset counts from the start of the buffer and must fall inside the window. With
        // 8-byte words and first_ = 10, offset 83 is bytes_[3].
        bytes_[offset - first_ * kWordBytes] = b;
    }

    Word Folded(Word x) const {
        for (std::size_t j = 0; j < words_; ++j) {
            Word w = 0;
            // Goes from the highest byte down, so that byte 0 ends up lowest, as a little-endian
            // load would give: bytes 01 02 followed by zeros make 0x0201.
            for (std::size_t b = kWordBytes; b-- > 0;) {
                w = (w << 8) | bytes_[j * kWordBytes + b];
                HWSELFTEST_STRESS_IN_REGISTER(w);
            }
            // Each fold takes the previous result, so words must be visited in ascending order, as
            // the kernels' fold must do to agree.
            x = Fold(x, w);
        }
        return x;
    }

private:
    void PutWord(std::size_t j, Word w) {
        for (std::size_t b = 0; b < kWordBytes; ++b) {
            // Writes the low byte first, matching how x86 lays out a stored word.
            Put((first_ + j) * kWordBytes + b, static_cast<unsigned>(w & 0xFF));
            w >>= 8;
        }
    }

    // first_ must stay declared before words_: members are initialised in declaration order, and
    // words_ is computed from first_.
    std::size_t first_, words_;
    unsigned char bytes_[kMaxWindowWords * kWordBytes];
};

unsigned SourceByte(const Word* data, Word x, std::size_t offset) {
    // Picks the byte by its little-endian place in the word: with 8-byte words, offset 13 is word
    // 1, byte 5, a shift by 40.
    return static_cast<unsigned>(SourceWord(data, x, offset / kWordBytes) >> (8 * (offset % kWordBytes))) &
           0xFF;
}

}  // namespace

// Source bytes are computed from data and x, never read back from the window, so the result
// describes a copy whose source and destination do not overlap. The same incoming x feeds the
// guards, the source and the fold. A length of 0 would fold guards alone.
Word CopyReference(const Word* data, Word x, std::size_t from, std::size_t to, std::size_t length) {
    Window w(to, length, x);
    for (std::size_t t = 0; t < length; ++t) w.Put(to + t, SourceByte(data, x, from + t));
    return w.Folded(x);
}

void RepStringReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word* chain = static_cast<Word*>(state);
    const Word* p = static_cast<const Word*>(operand);
    // The chain's value from before the step is needed throughout, so it is kept here and *chain
    // is written once, at the end.
    const Word x = *chain;
    if (step == 0) {
        *chain = CopyReference(p + kStringHeaderWords, x, SourceOffset(p[kCopySource]),
                               DestinationOffset(p[kCopyDestination]), StringLength(p[kCopyLength]));
    } else {
        const std::size_t to = DestinationOffset(p[kFillDestination]);
        const std::size_t length = StringLength(p[kFillLength]);
        Window w(to, length, x);
        // Mixing in the chain's low byte makes an earlier error there reach every filled byte:
        // 0x3C with a fill value of 0x0F fills with 0x33.
        const unsigned byte = static_cast<unsigned>((x ^ p[kFillValue]) & 0xFF);
        for (std::size_t t = 0; t < length; ++t) w.Put(to + t, byte);
        *chain = w.Folded(x);
    }
}

const Step kSse2MoveSteps[1] = {{Op::kInteger, Rounding::kNearestEven, false, "movdqu"}};
const Step kAvxMoveSteps[1] = {{Op::kInteger, Rounding::kNearestEven, false, "vmovdqu"}};
const Step kAvx512MoveSteps[1] = {{Op::kInteger, Rounding::kNearestEven, false, "vmovdqu64"}};

namespace {

// kVector is the vector size in bytes and affects only how length and offsets are derived.
// Unmasked vector moves leave the same bytes as a plain copy, so CopyReference does the rest.
template <std::size_t kVector>
void MoveReference(void* state, const void* operand) {
    Word* chain = static_cast<Word*>(state);
    const Word* p = static_cast<const Word*>(operand);
    const std::size_t length = VectorLength(p[kCopyLength], kVector);
    *chain = CopyReference(p + kStringHeaderWords, *chain, VectorSource(p[kCopySource], length),
                           VectorDestination(p[kCopyDestination], length), length);
}

}  // namespace

void Sse2MoveReference(const Kernel&, unsigned, unsigned, void* state, const void* operand) {
    MoveReference<16>(state, operand);
}
void AvxMoveReference(const Kernel&, unsigned, unsigned, void* state, const void* operand) {
    MoveReference<32>(state, operand);
}
void Avx512MoveReference(const Kernel&, unsigned, unsigned, void* state, const void* operand) {
    MoveReference<64>(state, operand);
}

namespace {

// Whole vectors of `lanes` dwords, each loaded under its load mask with
// zeroing and stored under its store mask.
Word MaskedMoveReference(const Word* p, Word x, std::size_t lanes) {
    const Word* data = p + kStringHeaderWords;
    const std::size_t length = VectorLength(p[kCopyLength], 4 * lanes);
    const std::size_t from = VectorSource(p[kCopySource], length);
    const std::size_t to = VectorDestination(p[kCopyDestination], length);
    Window w(to, length, x);
    for (std::size_t t = 0; t < length; ++t) {
        // With 8 lanes, byte 45 belongs to vector 1, since 45 / 32 is 1, and to lane 3, since 45 /
        // 4 is 11 and 11 % 8 is 3.
        const std::size_t vector = t / (4 * lanes), lane = t / 4 % lanes;
        // lane stays below lanes, so for 8 lanes the upper mask bits are never tested, which
        // matches the kernels' & 0xFF.
        if (((LaneMask(p[kFillValue], vector) >> lane) & 1) == 0) continue;  // the guard stays
        const bool loaded = ((LaneMask(p[kFillDestination], vector) >> lane) & 1) != 0;
        // Zero stands for the load's zeroing: the store mask alone decides whether a byte is
        // written, the load mask only what is written.
        w.Put(to + t, loaded ? SourceByte(data, x, from + t) : 0);
    }
    return w.Folded(x);
}

}  // namespace

const Step kAvxMaskedSteps[1] = {{Op::kInteger, Rounding::kNearestEven, false, "vmaskmovps"}};

void AvxMaskedReference(const Kernel&, unsigned, unsigned, void* state, const void* operand) {
    Word* chain = static_cast<Word*>(state);
    *chain = MaskedMoveReference(static_cast<const Word*>(operand), *chain, 8);
}

const Step kAvx2MaskedSteps[2] = {{Op::kInteger, Rounding::kNearestEven, false, "vpmaskmovd"},
                                  {Op::kInteger, Rounding::kNearestEven, false, "vpgatherdd"}};

void Avx2MaskedReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word* chain = static_cast<Word*>(state);
    const Word* p = static_cast<const Word*>(operand);
    if (step == 0) {
        *chain = MaskedMoveReference(p, *chain, 8);
        // The rest of the function is step 1, the gather.
        return;
    }
    const Word x = *chain;
    const std::size_t to = VectorDestination(p[kCopyDestination], 32);
    Window w(to, 32, x);
    const unsigned gathered = LaneMask(p[kFillLength], 0) & 0xFF;
    for (std::size_t j = 0; j < 8; ++j) {
        // Has to form the same address as the instruction's base plus index times 4, with the
        // index taken from the same header field.
        const std::size_t from = kGatherBase + 4 * ScatteredIndex(p[kCopySource], j);
        const bool loaded = ((gathered >> j) & 1) != 0;
        for (std::size_t b = 0; b < 4; ++b) {
            // Gathered lanes are stored side by side, so byte 1 of lane 3 goes to to + 13. All 32
            // bytes are written, those of unselected lanes as zero.
            w.Put(to + 4 * j + b, loaded ? SourceByte(p + kStringHeaderWords, x, from + b) : 0);
        }
    }
    *chain = w.Folded(x);
}

const Step kAvx512MaskedSteps[2] = {
    {Op::kInteger, Rounding::kNearestEven, false, "vmovdqu32{k}{z} {k}"},
    {Op::kInteger, Rounding::kNearestEven, false, "vpgatherdd vpscatterdd"}};

void Avx512MaskedReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word* chain = static_cast<Word*>(state);
    const Word* p = static_cast<const Word*>(operand);
    const Word* data = p + kStringHeaderWords;
    const Word x = *chain;
    if (step == 0) {
        *chain = MaskedMoveReference(p, x, kLanes);
    } else {
        // The window is the whole scatter area, not just the dwords written, because the kernel
        // guards and folds all of it.
        Window w(kScatterBase, 4 * kIndexSpan, x);
        const unsigned gathered = LaneMask(p[kFillLength], 0), scattered = LaneMask(p[kFillLength], 1);
        for (std::size_t j = 0; j < kLanes; ++j) {
            // An unselected lane writes nothing, so its dword keeps the guard. In the AVX2 gather
            // such a lane becomes zero, because there the whole vector is stored.
            if (((scattered >> j) & 1) == 0) continue;
            const std::size_t from = kGatherBase + 4 * ScatteredIndex(p[kCopySource], j);
            const std::size_t to = kScatterBase + 4 * ScatteredIndex(p[kCopyDestination], j);
            const bool loaded = ((gathered >> j) & 1) != 0;
            for (std::size_t b = 0; b < 4; ++b) w.Put(to + b, loaded ? SourceByte(data, x, from + b) : 0);
        }
        *chain = w.Folded(x);
    }
}

}  // namespace hwselftest::stress
