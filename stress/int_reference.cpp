// SPDX-License-Identifier: Apache-2.0
// The integer kernels' schedules and references. The references are plain
// integer code of the baseline that avoids the instruction each step tests:
// carries come from comparisons, products from shifts and adds (no MUL or
// IMUL: the 32-bit build has no 64-bit multiply, and the 64-bit build's is
// the unit under test), quotients from shifts and subtractions, counts,
// shifts and bit deposits from loops over single bits.
#include <cstdint>
#include <cstring>

#include "stress/int_words.h"
#include "stress/wide.h"

namespace hwselftest::stress {

// Integer steps do not round; the value only fills the field that Step has for it.
constexpr Rounding kNone = Rounding::kNearestEven;
// The index in each of these tables is the step number that the matching reference function
// receives, and the kernels number their macros alike: kBmi1Steps[2], B2 and case 2 of
// Bmi1Reference are all BLSI. Reordering one means reordering all three.
const Step kCarrySteps[2] = {{Op::kInteger, kNone, false, "add adc"}, {Op::kInteger, kNone, false, "sub sbb"}};
const Step kMultiplySteps[3] = {{Op::kInteger, kNone, false, "mul"},
                                {Op::kInteger, kNone, false, "imul (one operand)"},
                                {Op::kInteger, kNone, false, "imul (two operands)"}};
const Step kDivideSteps[2] = {{Op::kInteger, kNone, false, "div"}, {Op::kInteger, kNone, false, "idiv"}};
const Step kShiftSteps[4] = {{Op::kInteger, kNone, false, "rol"}, {Op::kInteger, kNone, false, "shr"},
                             {Op::kInteger, kNone, false, "sar"}, {Op::kInteger, kNone, false, "shld"}};
const Step kPopcntSteps[1] = {{Op::kInteger, kNone, false, "popcnt"}};
const Step kLzcntSteps[1] = {{Op::kInteger, kNone, false, "lzcnt"}};
const Step kBmi1Steps[6] = {{Op::kInteger, kNone, false, "andn"},   {Op::kInteger, kNone, false, "bextr"},
                            {Op::kInteger, kNone, false, "blsi"},   {Op::kInteger, kNone, false, "blsmsk"},
                            {Op::kInteger, kNone, false, "blsr"},   {Op::kInteger, kNone, false, "tzcnt"}};
const Step kBmi2Steps[6] = {{Op::kInteger, kNone, false, "bzhi"}, {Op::kInteger, kNone, false, "pdep"},
                            {Op::kInteger, kNone, false, "pext"}, {Op::kInteger, kNone, false, "mulx"},
                            {Op::kInteger, kNone, false, "rorx"},
                            {Op::kInteger, kNone, false, "shlx shrx sarx"}};
const Step kAdxSteps[1] = {{Op::kInteger, kNone, false, "adcx adox"}};

namespace {

// The sign bit. DivideReference forces it into the divisor just as the DIV kernel does with its
// own constant, so the two definitions have to agree.
constexpr Word kTop = Word{1} << (kWordBits - 1);

Word* Words(void* p) { return static_cast<Word*>(p); }
const Word* Words(const void* p) { return static_cast<const Word*>(p); }

// x << n and x >> n (logical, arithmetic) one bit at a time, n < kWordBits.
Word ShiftLeft(Word x, unsigned n) {
    for (unsigned i = 0; i < n; ++i) x += x;
    return x;
}
Word ShiftRight(Word x, unsigned n) {
    for (unsigned i = 0; i < n; ++i) x = (x >> 1) & ~kTop;
    return x;
}
Word ShiftRightArithmetic(Word x, unsigned n) {
    // The old top bit is put back after each single-bit shift, so the sign spreads downwards: in
    // eight bits 0x90 by 2 goes to 0xC8 and then 0xE4.
    for (unsigned i = 0; i < n; ++i) x = (x >> 1) | (x & kTop);
    return x;
}
Word Rotate(Word x, unsigned n) {
    // Doubling drops the top bit, which returns at the bottom: in eight bits 0x81 by 1 becomes
    // 0x03.
    for (unsigned i = 0; i < n; ++i) x = (x + x) | ((x & kTop) != 0 ? 1 : 0);
    return x;
}
// Reduces a count as the kernels do. Without it the shift loops would run on past the word width
// and return zero or all sign bits where the kernel shifts by the remainder.
unsigned Count(Word v) { return static_cast<unsigned>(v) & (kWordBits - 1); }

// The full product, high and low words, by shift and add.
Word MultiplyWide(Word a, Word b, Word* high) {
    Word hi = 0, lo = 0, ah = 0, al = a;  // (ah:al) = a shifted left by i
    for (unsigned i = 0; i < kWordBits; ++i) {
        if ((b >> i) & 1) {
            // An unsigned sum that is smaller than an addend has wrapped, and that is the carry
            // into the high word: in eight bits 200 + 100 gives 44.
            const Word sum = lo + al;
            hi += ah + (sum < lo ? 1 : 0);
            lo = sum;
        }
        // The high half has to take the top bit of al before the next line doubles al and loses
        // it.
        ah = (ah + ah) | ((al & kTop) != 0 ? 1 : 0);
        al += al;
    }
    *high = hi;
    return lo;
}

// (hi:lo) / d by shift and subtract, for hi < d.
Word DivideWide(Word hi, Word lo, Word d, Word* rest) {
#if defined(__x86_64__)
    std::uint64_t r;
    const Word q = Divide(hi, lo, d, &r);
#else
    std::uint64_t r;
    // Both words fit in one 64-bit dividend, so the high argument is 0. Since hi is below d, the
    // quotient is below 2^32 and the cast loses nothing.
    const Word q = static_cast<Word>(Divide(0, (static_cast<std::uint64_t>(hi) << 32) | lo, d, &r));
#endif
    *rest = static_cast<Word>(r);
    return q;
}

unsigned Popcount(Word v) {
    unsigned n = 0;
    for (unsigned i = 0; i < kWordBits; ++i) n += (v >> i) & 1;
    return n;
}
unsigned LeadingZeros(Word v) {
    // The bound is tested before the shift, so a zero word ends at kWordBits, the value LZCNT
    // returns, and the shift count never goes negative.
    unsigned n = 0;
    while (n < kWordBits && ((v >> (kWordBits - 1 - n)) & 1) == 0) ++n;
    return n;
}
unsigned TrailingZeros(Word v) {
    // As above, zero gives kWordBits, which is what TZCNT returns.
    unsigned n = 0;
    while (n < kWordBits && ((v >> n) & 1) == 0) ++n;
    return n;
}

}  // namespace

void CarryReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word* x = Words(state);
    // Each step has four operand words of its own, lowest first: step 1 reads words 4 to 7.
    const Word* a = Words(operand) + 4 * step;
    Word carry = 0;
    for (int i = 0; i < 4; ++i) {
        if (step == 0) {
            const Word s = x[i] + a[i];
            const Word t = s + carry;
            // Either addition may wrap, but not both: if the first did, s is at most the largest
            // word less one and has room for the carry. With x[i] all ones, a[i] = 0 and a carry
            // of 1, it is the second that wraps.
            carry = (s < x[i] || t < s) ? 1 : 0;
            x[i] = t;
        } else {
            const Word d = x[i] - a[i];
            const Word t = d - carry;
            // The second test holds only for d = 0 with a borrow pending: equal words then give
            // all ones and borrow again. The borrow out of the last word is dropped, as in the
            // kernel.
            carry = (x[i] < a[i] || d < carry) ? 1 : 0;
            x[i] = t;
        }
    }
}

void AdxReference(const Kernel&, unsigned, unsigned, void* state, const void* operand) {
    Word* x = Words(state);
    // The second chain follows the first in the state, the order in which TwoChains loads and
    // stores them.
    Word* y = x + kAdxWords;
    const Word* a = Words(operand);
    // Both carries start at zero in every step, as the TEST in the kernel clears both flags;
    // nothing is carried from one step to the next.
    Word cx = 0, cy = 0;
    for (unsigned i = 0; i < kAdxWords; ++i) {
        // The second chain adds the operand turned by one word: with four words it takes a[1],
        // a[2], a[3] and a[0]. The modulo brings the last one back to the start.
        const Word ax = a[i], ay = a[(i + 1) % kAdxWords];
        const Word s = x[i] + ax, t = s + cx;
        cx = (s < x[i] || t < s) ? 1 : 0;
        x[i] = t;
        const Word u = y[i] + ay, v = u + cy;
        cy = (u < y[i] || v < u) ? 1 : 0;
        y[i] = v;
    }
}

void MultiplyReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word& x = Words(state)[0];
    const Word a = Words(operand)[step];
    Word hi;
    if (step == 0) {
        const Word lo = MultiplyWide(x, a, &hi);
        x = lo + hi;
    } else if (step == 1) {
        // The signed high word: the unsigned one less each operand that is
        // negative times the other.
        const Word lo = MultiplyWide(x, a, &hi);
        // Both corrections need the old x, so x is assigned only after them. For x = -1 and a = 2
        // the unsigned high word is 1 and becomes -1, the low word is -2, and x ends as -1.
        if (x & kTop) hi -= a;
        if (a & kTop) hi -= x;
        x = lo - hi;
    } else {
        // The low word is the same for signed and unsigned factors, so this needs no correction
        // and the high word is ignored.
        x = MultiplyWide(x, a | 1, &hi);
    }
}

void DivideReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word& x = Words(state)[0];
    Word& m = Words(state)[1];
    const Word a = Words(operand)[step];
    Word rest;
    if (step == 0) {
        // Halving m clears its top bit and the divisor has it set, which meets DivideWide's
        // condition that hi is below d.
        const Word q = DivideWide(ShiftRight(m, 1), x, a | kTop, &rest);
        x = q ^ rest;
        m = rest;
        return;
    }
    // Truncating signed division from the magnitudes' quotient.
    const Word d = (a & ~Word{3}) | 4;
    const bool xn = (x & kTop) != 0, dn = (d & kTop) != 0;
    // Negation by unsigned subtraction is defined for every value. The most negative word maps to
    // itself, which read as unsigned is its magnitude.
    const Word ux = xn ? 0 - x : x, ud = dn ? 0 - d : d;
    Word q = DivideWide(0, ux, ud, &rest);
    // The quotient is negative when the signs differ and the remainder takes the dividend's sign:
    // -7 by 4 is worked as 7 by 4, quotient 1 and remainder 3, and becomes -1 and -3.
    if (xn != dn) q = 0 - q;
    if (xn) rest = 0 - rest;
    x = ShiftLeft(x, 5) ^ q ^ rest;
    m = rest;
}

void ShiftReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word& x = Words(state)[0];
    const Word a = Words(operand)[step];
    switch (step) {
        case 0: x = Rotate(x, Count(a)) + a; break;
        // The count is always odd, from 1 to kWordBits - 1. A count of 0 would XOR x with itself
        // and leave the chain at zero.
        case 1: x ^= ShiftRight(x, (static_cast<unsigned>(a) & (kWordBits - 2)) + 1); break;
        case 2: x += ShiftRightArithmetic(x ^ a, Count(ShiftRight(a, 8))); break;
        default: {
            // SHLD: x's bits moved up by n, the operand's top n bits shifted in.
            const unsigned n = Count(ShiftRight(a, 16)) | 1;
            // As n is odd it is neither 0 nor kWordBits, so both counts are in range. The left
            // shift empties the low n bits and the operand's piece fills just those, so the OR
            // joins them without overlap.
            x += ShiftLeft(x, n) | ShiftRight(a, kWordBits - n);
        }
    }
}

void PopcntReference(const Kernel&, unsigned, unsigned, void* state, const void* operand) {
    Word& x = Words(state)[0];
    const Word a = Words(operand)[0];
    // Popcount sees x as it was before this step, since the assignment comes last.
    x = Rotate(x ^ a, 7) + Popcount(x);
}

void LzcntReference(const Kernel&, unsigned, unsigned, void* state, const void* operand) {
    Word& x = Words(state)[0];
    const Word a = Words(operand)[0];
    x = Rotate(x ^ a, 9) + LeadingZeros(ShiftRight(x, Count(a)));
}

void Bmi1Reference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word& x = Words(state)[0];
    const Word a = Words(operand)[step];
    switch (step) {
        case 0: x = (~x & a) + x; break;
        case 1: {
            const unsigned start = static_cast<unsigned>(x) & (kWordBits - 1);
            const unsigned length = static_cast<unsigned>(ShiftRight(x, 8)) & (kWordBits - 1);
            Word field = ShiftRight(a, start);
            Word mask = 0;
            // Builds a mask of length ones, so length 0 yields an empty field. With start 8,
            // length 4 and a = 0xABCD, the shifted word is 0xAB and the field 0xB.
            for (unsigned i = 0; i < length; ++i) mask = (mask + mask) | 1;
            x = Rotate(x, 13) + (field & mask);
            break;
        }
        case 2: {
            const Word v = x ^ a;
            // ANDing a word with its negative leaves the lowest set bit: 12 gives 4, and zero
            // gives zero.
            x = x + (v & (0 - v));
            break;
        }
        case 3: {
            const Word v = x ^ a;
            // Sets all bits up to and including the lowest set one: 12 ^ 11 = 7. For v = 0 the
            // subtraction wraps and the result is all ones, as BLSMSK gives.
            x = Rotate(x, 5) ^ (v ^ (v - 1));
            break;
        }
        case 4: x = (x & (x - 1)) + a; break;
        default: x = Rotate(x ^ a, 7) + TrailingZeros(ShiftLeft(x, Count(a))); break;
    }
}

void Bmi2Reference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Word& x = Words(state)[0];
    const Word a = Words(operand)[step];
    switch (step) {
        case 0: {
            const unsigned index = static_cast<unsigned>(x) & 255;
            Word kept = a;
            // An index at or above the word width keeps the whole operand, as BZHI does; index 0
            // keeps nothing.
            if (index < kWordBits) {
                Word mask = 0;
                for (unsigned i = 0; i < index; ++i) mask = (mask + mask) | 1;
                kept = a & mask;
            }
            x = Rotate(x, 17) ^ kept;
            break;
        }
        case 1: {  // the low bits of x deposited at a's set bits
            Word out = 0;
            // Counts the set bits of a passed so far, which is the number of the next bit to take
            // from x. It never exceeds i, so the shift by k stays in range.
            unsigned k = 0;
            for (unsigned i = 0; i < kWordBits; ++i) {
                if ((a >> i) & 1) {
                    if ((x >> k) & 1) out |= ShiftLeft(1, i);
                    ++k;
                }
            }
            x = x + out;
            break;
        }
        case 2: {  // x's bits at a's set bits, packed at the bottom
            Word out = 0;
            unsigned k = 0;
            for (unsigned i = 0; i < kWordBits; ++i) {
                if ((a >> i) & 1) {
                    // The reverse of the deposit: i picks the bit of x and k its place in the
                    // result. x = 10010 with a = 11010 in binary packs to 101.
                    if ((x >> i) & 1) out |= ShiftLeft(1, k);
                    ++k;
                }
            }
            x = Rotate(x, 3) ^ out;
            break;
        }
        case 3: {
            Word hi;
            const Word lo = MultiplyWide(x, a | 1, &hi);
            x = lo ^ hi;
            break;
        }
        // RORX turns right by 19, which is the same as turning left by the rest of the word: 45
        // places of 64, or 13 of 32.
        case 4: x = Rotate(x, kWordBits - 19) + a; break;
        default:
            x = (ShiftLeft(x, Count(a)) ^ ShiftRight(a, Count(x))) +
                ShiftRightArithmetic(x, Count(ShiftRight(a, 8)));
            break;
    }
}

void IntegerGenerate(const Kernel& k, std::uint64_t seed, void* operands, std::size_t operand_count,
                     void* start) {
    // One random stream fills the start state first and the operands after it, so a seed
    // reproduces both. Swapping the loops or adding a draw changes the data for every seed.
    std::uint64_t rng = seed;
    Word* s = Words(start);
    for (unsigned i = 0; i < k.registers * k.lanes; ++i) s[i] = static_cast<Word>(NextRandom(&rng));
    Word* o = Words(operands);
    // Values are stored as drawn, zeros included. The limits on divisors and shift counts are
    // applied in each step, by kernel and reference alike.
    for (std::size_t i = 0; i < operand_count * k.operand_elements; ++i) {
        o[i] = static_cast<Word>(NextRandom(&rng));
    }
}

}  // namespace hwselftest::stress
