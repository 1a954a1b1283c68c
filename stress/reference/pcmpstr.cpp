// SPDX-License-Identifier: Apache-2.0
// The string compare models (pcmpstr.h): the comparisons of every element
// pair, their aggregation into one bit per element, the polarity, then the
// index or the mask and the flags, as separate steps.
#include "stress/reference/pcmpstr.h"

namespace hwselftest::stress::reference {
namespace {

// Both operands decoded to plain ints, so one set of comparisons serves all four element formats.
// Elements leaves both lengths 0; Explicit or Implicit must set them, within 0..count, before
// Compare runs.
struct Operands {
    int count;           // 16 bytes or 8 words
    int element[2][16];  // a's and b's elements, sign- or zero-extended
    int length[2];       // valid elements of a and b
};

Operands Elements(const Vec128& a, const Vec128& b, std::uint8_t imm8) {
    Operands op{};
    const bool words = imm8 & 1u;
    const bool isSigned = imm8 & 2u;
    op.count = words ? 8 : 16;
    for (int side = 0; side < 2; ++side) {
        const Vec128& v = side == 0 ? a : b;
        for (int i = 0; i < op.count; ++i) {
            // Words are little-endian: bytes 0x34, 0x12 give 0x1234. The value starts
            // zero-extended; the signed modes then narrow it, so the word 0xFFFF becomes -1 and
            // orders below 0 in the ranges comparison.
            int value = words ? (v[2 * i] | v[2 * i + 1] << 8) : v[i];
            if (isSigned) {
                value = words ? static_cast<std::int16_t>(value) : static_cast<std::int8_t>(value);
            }
            op.element[side][i] = value;
        }
    }
    return op;
}

// Scans the decoded elements, so a word ends the string only when both its bytes are zero. A zero
// in element 0 gives length 0.
int ImplicitLength(const Operands& op, int side) {
    for (int i = 0; i < op.count; ++i) {
        if (op.element[side][i] == 0) return i;
    }
    return op.count;
}

int ExplicitLength(std::int32_t length, int count) {
    // Widened before the negation, because INT32_MIN has no positive 32-bit counterpart: it
    // becomes 2147483648 here and then saturates to count.
    const std::int64_t magnitude = length < 0 ? -std::int64_t{length} : std::int64_t{length};
    return magnitude > count ? count : static_cast<int>(magnitude);
}

// IntRes1, one bit per element of b (per element pair for equal each).
unsigned Aggregate(const Operands& op, std::uint8_t imm8) {
    const int n = op.count, la = op.length[0], lb = op.length[1];
    const int* a = op.element[0];
    const int* b = op.element[1];
    unsigned result = 0;
    for (int j = 0; j < n; ++j) {
        bool bit = false;
        switch (imm8 >> 2 & 3u) {
            case 0:  // equal any
                // The test j < lb sits in the loop condition, so an invalid b[j] runs no
                // comparison and its bit stays false.
                for (int i = 0; i < la && j < lb; ++i) bit = bit || a[i] == b[j];
                break;
            case 1:  // ranges: pairs of a, both ends valid
                // Testing i + 1 < la drops an upper bound that is missing: with la = 3 only the
                // pair a[0], a[1] is used.
                for (int i = 0; i + 1 < la && j < lb; i += 2) {
                    bit = bit || (a[i] <= b[j] && b[j] <= a[i + 1]);
                }
                break;
            case 2:  // equal each
                // Both invalid: true; one invalid: false.
                bit = (j >= la || j >= lb) ? (j >= la && j >= lb) : a[j] == b[j];
                break;
            default:  // equal ordered: a[k] against b[j + k]
                // Starts true, so an empty a matches at every j, even past the end of b.
                bit = true;
                // The bound n - j stops at the register's end, so a match cut off there still
                // counts: for bytes at j = 15 only a[0] against b[15] is tested.
                for (int k = 0; k < n - j && bit; ++k) {
                    if (k >= la) continue;                 // a invalid: true
                    bit = j + k < lb && a[k] == b[j + k];  // b invalid alone: false
                }
                break;
        }
        if (bit) result |= 1u << j;
    }
    return result;
}

// Bits at count and above are zero in bits; Index and Mask rely on that.
struct Outcome {
    unsigned bits;  // IntRes2
    int count;
    StringCompareFlags flags;
};

Outcome Compare(const Operands& op, std::uint8_t imm8, bool aEnds, bool bEnds) {
    // 0xFFFF for bytes, 0xFF for words. Without this mask the inversion would set bits above the
    // elements, and carry would be set every time.
    const unsigned all = (1u << op.count) - 1u;
    unsigned bits = Aggregate(op, imm8);
    switch (imm8 >> 4 & 3u) {
        case 1: bits = ~bits & all; break;                 // negative
        // With 5 valid elements in b the mask is 0x1F, so bits 5 and up keep their aggregated
        // value. A length of 16 is still a valid shift of a 32-bit unsigned.
        case 3: bits ^= (1u << op.length[1]) - 1u; break;  // masked negative
        default: break;                                    // positive
    }
    // The flags come from the bits after the polarity step, and b's end goes before a's to follow
    // the field order carry, zero, sign, overflow.
    Outcome out{bits, op.count, {bits != 0, bEnds, aEnds, (bits & 1u) != 0}};
    return out;
}

int Index(const Outcome& o, std::uint8_t imm8) {
    // Must come first: both scans below stop only at a set bit. For bits 0x24 they give 5 (most
    // significant) or 2 (least significant).
    if (o.bits == 0) return o.count;
    if (imm8 & 0x40u) {
        int i = o.count - 1;
        while (!(o.bits >> i & 1u)) --i;
        return i;
    }
    int i = 0;
    while (!(o.bits >> i & 1u)) ++i;
    return i;
}

Vec128 Mask(const Outcome& o, std::uint8_t imm8) {
    Vec128 mask{};
    if (!(imm8 & 0x40u)) {
        mask[0] = static_cast<std::uint8_t>(o.bits);
        mask[1] = static_cast<std::uint8_t>(o.bits >> 8);
        return mask;
    }
    // One byte per bit for bytes, two for words: word bit 3 fills bytes 6 and 7.
    const int width = 16 / o.count;
    for (int j = 0; j < o.count; ++j) {
        if (o.bits >> j & 1u) {
            for (int k = 0; k < width; ++k) mask[width * j + k] = 0xFF;
        }
    }
    return mask;
}

Outcome Explicit(const Vec128& a, std::int32_t lengthA, const Vec128& b, std::int32_t lengthB,
                 std::uint8_t imm8) {
    Operands op = Elements(a, b, imm8);
    op.length[0] = ExplicitLength(lengthA, op.count);
    op.length[1] = ExplicitLength(lengthB, op.count);
    // Compared after saturation, so a length of exactly count, or beyond it, does not count as
    // ending inside the register.
    return Compare(op, imm8, op.length[0] < op.count, op.length[1] < op.count);
}

Outcome Implicit(const Vec128& a, const Vec128& b, std::uint8_t imm8) {
    Operands op = Elements(a, b, imm8);
    // Needs the elements and count already decoded by Elements.
    op.length[0] = ImplicitLength(op, 0);
    op.length[1] = ImplicitLength(op, 1);
    return Compare(op, imm8, op.length[0] < op.count, op.length[1] < op.count);
}

}  // namespace

StringCompareIndex Pcmpestri(const Vec128& a, std::int32_t lengthA, const Vec128& b,
                             std::int32_t lengthB, std::uint8_t imm8) {
    const Outcome o = Explicit(a, lengthA, b, lengthB, imm8);
    return {Index(o, imm8), o.flags};
}

StringCompareMask Pcmpestrm(const Vec128& a, std::int32_t lengthA, const Vec128& b,
                            std::int32_t lengthB, std::uint8_t imm8) {
    const Outcome o = Explicit(a, lengthA, b, lengthB, imm8);
    return {Mask(o, imm8), o.flags};
}

StringCompareIndex Pcmpistri(const Vec128& a, const Vec128& b, std::uint8_t imm8) {
    const Outcome o = Implicit(a, b, imm8);
    return {Index(o, imm8), o.flags};
}

StringCompareMask Pcmpistrm(const Vec128& a, const Vec128& b, std::uint8_t imm8) {
    const Outcome o = Implicit(a, b, imm8);
    return {Mask(o, imm8), o.flags};
}

}  // namespace hwselftest::stress::reference
