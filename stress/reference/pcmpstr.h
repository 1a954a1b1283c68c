// SPDX-License-Identifier: Apache-2.0
// The SSE4.2 string compares, PCMPESTRI, PCMPESTRM, PCMPISTRI and
// PCMPISTRM, over every mode of their imm8, as the known result of the
// string compare kernels.
//
// imm8 bits 1:0 give the elements: unsigned bytes, unsigned words, signed
// bytes, signed words (16 or 8 of them). Bits 3:2 the aggregation of the
// comparisons of a (the first operand) with b (the second): equal any (is
// b[j] one of a's elements), ranges (does b[j] lie in one of a's pairs
// a[2k] <= b[j] <= a[2k+1]), equal each (a[j] == b[j]), equal ordered (does
// a occur in b from j on). Bits 5:4 the polarity: as is, inverted, or
// inverted for b's valid elements only (bit 5 set: the masked forms). Bit 6
// the output: for the index, the most significant set bit instead of the
// least; for the mask, one all-ones element per set bit instead of the bits
// packed at the bottom. Bit 7 is ignored.
//
// The explicit-length forms take the lengths (EAX for a, EDX for b) by
// absolute value, saturated to the element count; the implicit-length forms
// end each operand at its first zero element. Elements at or past the end
// are invalid, and each aggregation forces the comparisons that involve
// them: false for equal any and ranges; for equal each true when both are
// invalid and false otherwise; for equal ordered true when a's element is
// invalid, and false when only b's is.
#ifndef HWSELFTEST_STRESS_REFERENCE_PCMPSTR_H
#define HWSELFTEST_STRESS_REFERENCE_PCMPSTR_H

#include <cstdint>

#include "stress/reference/vector128.h"

namespace hwselftest::stress::reference {

struct StringCompareFlags {
    bool carry;     // the result is not zero
    bool zero;      // b ends inside the register (explicit: |EDX| < count)
    bool sign;      // a ends inside the register (explicit: |EAX| < count)
    bool overflow;  // bit 0 of the result
};

// PCMPxSTRI: the index in ECX (the element count when no bit is set).
struct StringCompareIndex {
    int index;
    StringCompareFlags flags;
};

// PCMPxSTRM: the mask in XMM0.
struct StringCompareMask {
    Vec128 mask;
    StringCompareFlags flags;
};

StringCompareIndex Pcmpestri(const Vec128& a, std::int32_t lengthA, const Vec128& b,
                             std::int32_t lengthB, std::uint8_t imm8);
StringCompareMask Pcmpestrm(const Vec128& a, std::int32_t lengthA, const Vec128& b,
                            std::int32_t lengthB, std::uint8_t imm8);
StringCompareIndex Pcmpistri(const Vec128& a, const Vec128& b, std::uint8_t imm8);
StringCompareMask Pcmpistrm(const Vec128& a, const Vec128& b, std::uint8_t imm8);

}  // namespace hwselftest::stress::reference

#endif  // HWSELFTEST_STRESS_REFERENCE_PCMPSTR_H
