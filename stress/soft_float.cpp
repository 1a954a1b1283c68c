// SPDX-License-Identifier: Apache-2.0
// The soft-float reference: each operation unpacks its operands into a sign,
// an integer significand and an exponent (value = significand * 2^exponent),
// computes the exact result, or a truncation of it with a sticky bit for the
// part below, in 128-bit integers, and rounds that once (RoundPack). The
// special operands are settled first, NaNs by the x86 rules.
#include "stress/soft_float.h"

#include "stress/wide.h"

namespace hwselftest::stress {
namespace {

enum class Kind { kZero, kFinite, kInf, kNaN };

struct Value {
    bool sign;
    Kind kind;
    int exp;            // of the significand's lowest bit
    std::uint64_t sig;  // the leading one included; not 0 for kFinite
};

std::uint64_t One(int bit) { return std::uint64_t{1} << bit; }
int FractionBits(const Format& f) { return f.precision - 1; }
std::uint64_t SignBit(const Format& f, bool sign) { return sign ? One(f.total_bits - 1) : 0; }
std::uint64_t ExponentMask(const Format& f) { return (One(f.exponent_bits) - 1) << FractionBits(f); }
std::uint64_t QuietBit(const Format& f) { return One(FractionBits(f) - 1); }

Value Unpack(const Format& f, std::uint64_t bits) {
    const int fraction_bits = FractionBits(f);
    const std::uint64_t field_max = One(f.exponent_bits) - 1;
    const bool sign = ((bits >> (f.total_bits - 1)) & 1) != 0;
    const std::uint64_t field = (bits >> fraction_bits) & field_max;
    const std::uint64_t fraction = bits & (One(fraction_bits) - 1);
    if (field == field_max) return {sign, fraction != 0 ? Kind::kNaN : Kind::kInf, 0, 0};
    if (field == 0) {
        if (fraction == 0) return {sign, Kind::kZero, 0, 0};
        return {sign, Kind::kFinite, f.emin - fraction_bits, fraction};
    }
    return {sign, Kind::kFinite, static_cast<int>(field) - f.emax - fraction_bits,
            fraction | One(fraction_bits)};
}

std::uint64_t Zero(const Format& f, bool sign) { return SignBit(f, sign); }
std::uint64_t Infinity(const Format& f, bool sign) { return SignBit(f, sign) | ExponentMask(f); }
std::uint64_t DefaultNaN(const Format& f) { return Infinity(f, true) | QuietBit(f); }
std::uint64_t Quiet(const Format& f, std::uint64_t bits) { return bits | QuietBit(f); }

// The sign of an exact zero sum of operands of opposite signs.
bool ZeroSumSign(Rounding r) { return r == Rounding::kDown; }

std::uint64_t Overflow(const Format& f, bool sign, Rounding r) {
    const bool to_infinity = r == Rounding::kNearestEven || (r == Rounding::kDown && sign) ||
                             (r == Rounding::kUp && !sign);
    if (to_infinity) return Infinity(f, sign);
    return Infinity(f, sign) - 1;  // the largest finite value
}

// Rounds sig * 2^exp, plus a part below sig's lowest bit that is non-zero
// exactly when `sticky` is set, to the format. sig is not 0.
std::uint64_t RoundPack(const Format& f, bool sign, int exp, U128 sig, bool sticky, Rounding r) {
    const int p = f.precision;
    const int top = exp + HighestBit(sig);
    // The exponent of the result's lowest significand bit.
    int q = (top < f.emin ? f.emin : top) - (p - 1);
    const int shift = q - exp;
    std::uint64_t m;
    bool round = false;
    if (shift > 0) {
        const U128 kept = ShiftRightSticky(sig, static_cast<unsigned>(shift - 1), &sticky);
        round = (kept.lo & 1) != 0;
        m = ShiftRight(kept, 1).lo;
    } else {
        m = ShiftLeft(sig, static_cast<unsigned>(-shift)).lo;
    }
    const bool inexact = round || sticky;
    bool up = false;
    switch (r) {
        case Rounding::kNearestEven: up = round && (sticky || (m & 1) != 0); break;
        case Rounding::kDown: up = inexact && sign; break;
        case Rounding::kUp: up = inexact && !sign; break;
        case Rounding::kTowardZero: break;
    }
    if (up && ++m == One(p)) {
        m >>= 1;
        ++q;
    }
    const std::uint64_t hidden = One(p - 1);
    if (m < hidden) return SignBit(f, sign) | m;  // subnormal, or zero
    const int e = q + p - 1;
    if (e > f.emax) return Overflow(f, sign, r);
    return SignBit(f, sign) | (static_cast<std::uint64_t>(e + f.emax) << (p - 1)) | (m - hidden);
}

std::uint64_t FirstNaN(const Format& f, std::uint64_t a, const Value& x, std::uint64_t b) {
    return Quiet(f, x.kind == Kind::kNaN ? a : b);
}

std::uint64_t AddSigned(const Format& f, std::uint64_t a, std::uint64_t b, bool negate_b,
                        Rounding r) {
    Value x = Unpack(f, a), y = Unpack(f, b);
    if (x.kind == Kind::kNaN || y.kind == Kind::kNaN) return FirstNaN(f, a, x, b);
    if (negate_b) {
        y.sign = !y.sign;
        b ^= SignBit(f, true);
    }
    if (x.kind == Kind::kInf) {
        if (y.kind == Kind::kInf && x.sign != y.sign) return DefaultNaN(f);
        return Infinity(f, x.sign);
    }
    if (y.kind == Kind::kInf) return Infinity(f, y.sign);
    if (x.kind == Kind::kZero && y.kind == Kind::kZero) {
        return Zero(f, x.sign == y.sign ? x.sign : ZeroSumSign(r));
    }
    if (x.kind == Kind::kZero) return b;
    if (y.kind == Kind::kZero) return a;
    if (x.exp < y.exp) {
        const Value t = x;
        x = y;
        y = t;
    }
    // x's significand 64 bits up; y's aligned to it, its bits below that
    // scale kept as a sticky bit only.
    const int d = x.exp - y.exp;
    const U128 big = ShiftLeft(U128{0, x.sig}, 64);
    bool sticky = false;
    const U128 small = d <= 64 ? ShiftLeft(U128{0, y.sig}, static_cast<unsigned>(64 - d))
                               : ShiftRightSticky(U128{0, y.sig}, static_cast<unsigned>(d - 64),
                                                  &sticky);
    U128 sum;
    bool sign = x.sign;
    if (x.sign == y.sign) {
        sum = Add(big, small);
    } else if (sticky) {
        // big - (small + a fraction of a unit) = (big - small - 1) + (the rest of that unit).
        sum = Sub(Sub(big, small), U128{0, 1});
    } else if (Less(big, small)) {
        sum = Sub(small, big);
        sign = y.sign;
    } else {
        sum = Sub(big, small);
        if (IsZero(sum)) return Zero(f, ZeroSumSign(r));
    }
    return RoundPack(f, sign, x.exp - 64, sum, sticky, r);
}

}  // namespace

std::uint64_t SoftAdd(const Format& f, std::uint64_t a, std::uint64_t b, Rounding r) {
    return AddSigned(f, a, b, false, r);
}

std::uint64_t SoftSub(const Format& f, std::uint64_t a, std::uint64_t b, Rounding r) {
    return AddSigned(f, a, b, true, r);
}

std::uint64_t SoftMul(const Format& f, std::uint64_t a, std::uint64_t b, Rounding r) {
    const Value x = Unpack(f, a), y = Unpack(f, b);
    if (x.kind == Kind::kNaN || y.kind == Kind::kNaN) return FirstNaN(f, a, x, b);
    const bool sign = x.sign != y.sign;
    if (x.kind == Kind::kInf || y.kind == Kind::kInf) {
        if (x.kind == Kind::kZero || y.kind == Kind::kZero) return DefaultNaN(f);
        return Infinity(f, sign);
    }
    if (x.kind == Kind::kZero || y.kind == Kind::kZero) return Zero(f, sign);
    return RoundPack(f, sign, x.exp + y.exp, Multiply(x.sig, y.sig), false, r);
}

std::uint64_t SoftDiv(const Format& f, std::uint64_t a, std::uint64_t b, Rounding r) {
    const Value x = Unpack(f, a), y = Unpack(f, b);
    if (x.kind == Kind::kNaN || y.kind == Kind::kNaN) return FirstNaN(f, a, x, b);
    const bool sign = x.sign != y.sign;
    if (x.kind == Kind::kInf) return y.kind == Kind::kInf ? DefaultNaN(f) : Infinity(f, sign);
    if (y.kind == Kind::kInf) return Zero(f, sign);
    if (y.kind == Kind::kZero) return x.kind == Kind::kZero ? DefaultNaN(f) : Infinity(f, sign);
    if (x.kind == Kind::kZero) return Zero(f, sign);
    // Both significands with their top bit at 62, the dividend's at least
    // the divisor's, so that the quotient's first bit is 1.
    const int sx = 62 - HighestBit64(x.sig), sy = 62 - HighestBit64(y.sig);
    std::uint64_t n = x.sig << sx;
    const std::uint64_t d = y.sig << sy;
    int exp = (x.exp - sx) - (y.exp - sy);
    if (n < d) {
        n <<= 1;
        --exp;
    }
    std::uint64_t q = 0;
    for (int i = 0; i < 64; ++i) {
        q <<= 1;
        if (n >= d) {
            n -= d;
            q |= 1;
        }
        n <<= 1;
    }
    return RoundPack(f, sign, exp - 63, U128{0, q}, n != 0, r);
}

std::uint64_t SoftSqrt(const Format& f, std::uint64_t a, Rounding r) {
    const Value x = Unpack(f, a);
    if (x.kind == Kind::kNaN) return Quiet(f, a);
    if (x.kind == Kind::kZero) return a;
    if (x.sign) return DefaultNaN(f);
    if (x.kind == Kind::kInf) return a;
    // The radicand with its top bit at 116 or 117 and an even exponent: a
    // root of 59 bits, more than any precision here needs to round.
    int k = 116 - HighestBit64(x.sig);
    if (((x.exp - k) & 1) != 0) ++k;
    const U128 radicand = ShiftLeft(U128{0, x.sig}, static_cast<unsigned>(k));
    U128 root, rest;
    for (int i = 63; i >= 0; --i) {
        rest = Add(ShiftLeft(rest, 2), U128{0, ShiftRight(radicand, static_cast<unsigned>(2 * i)).lo & 3});
        const U128 trial = Add(ShiftLeft(root, 2), U128{0, 1});
        root = ShiftLeft(root, 1);
        if (!Less(rest, trial)) {
            rest = Sub(rest, trial);
            root.lo |= 1;
        }
    }
    return RoundPack(f, false, (x.exp - k) / 2, root, !IsZero(rest), r);
}

std::uint64_t SoftFma(const Format& f, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                      Rounding r) {
    const Value x = Unpack(f, a), y = Unpack(f, b), z = Unpack(f, c);
    if (x.kind == Kind::kNaN) return Quiet(f, a);
    if (y.kind == Kind::kNaN) return Quiet(f, b);
    if (z.kind == Kind::kNaN) return Quiet(f, c);
    const bool ps = x.sign != y.sign;
    if (x.kind == Kind::kInf || y.kind == Kind::kInf) {
        if (x.kind == Kind::kZero || y.kind == Kind::kZero) return DefaultNaN(f);
        if (z.kind == Kind::kInf && z.sign != ps) return DefaultNaN(f);
        return Infinity(f, ps);
    }
    if (z.kind == Kind::kInf) return c;
    if (x.kind == Kind::kZero || y.kind == Kind::kZero) {
        if (z.kind == Kind::kZero) return Zero(f, z.sign == ps ? ps : ZeroSumSign(r));
        return c;
    }
    U128 product = Multiply(x.sig, y.sig);
    int ep = x.exp + y.exp;
    if (z.kind == Kind::kZero) return RoundPack(f, ps, ep, product, false, r);
    // Both terms with their top bit at 125; the smaller shifted to the
    // larger's scale, what falls out folded into its lowest bit. The
    // product's lowest set bit stays at 20 or above and the addend's at 73,
    // so a folded bit lies far below any rounding position.
    const int sp = 125 - HighestBit(product);
    product = ShiftLeft(product, static_cast<unsigned>(sp));
    ep -= sp;
    const int sc = 125 - HighestBit64(z.sig);
    U128 addend = ShiftLeft(U128{0, z.sig}, static_cast<unsigned>(sc));
    const int ec = z.exp - sc;
    U128 large = product, small = addend;
    bool large_sign = ps, small_sign = z.sign;
    int exp = ep;
    if (ec > ep) {
        large = addend;
        small = product;
        large_sign = z.sign;
        small_sign = ps;
        exp = ec;
    }
    bool lost = false;
    small = ShiftRightSticky(small, static_cast<unsigned>(exp - (ec > ep ? ep : ec)), &lost);
    if (lost) small.lo |= 1;
    U128 sum;
    bool sign = large_sign;
    if (large_sign == small_sign) {
        sum = Add(large, small);
    } else if (Less(large, small)) {
        sum = Sub(small, large);
        sign = small_sign;
    } else {
        sum = Sub(large, small);
        if (IsZero(sum)) return Zero(f, ZeroSumSign(r));
    }
    return RoundPack(f, sign, exp, sum, false, r);
}

std::uint64_t SoftConvert(const Format& from, const Format& to, std::uint64_t a, Rounding r) {
    const Value x = Unpack(from, a);
    switch (x.kind) {
        case Kind::kNaN: {
            std::uint64_t payload = a & (One(FractionBits(from)) - 1);
            const int d = to.precision - from.precision;
            payload = d >= 0 ? payload << d : payload >> -d;
            return Infinity(to, x.sign) | payload | QuietBit(to);
        }
        case Kind::kInf: return Infinity(to, x.sign);
        case Kind::kZero: return Zero(to, x.sign);
        case Kind::kFinite: break;
    }
    return RoundPack(to, x.sign, x.exp, U128{0, x.sig}, false, r);
}

std::int32_t SoftToInt32(const Format& f, std::uint64_t a, Rounding r) {
    constexpr std::int32_t kIndefinite = INT32_MIN;
    const Value x = Unpack(f, a);
    if (x.kind == Kind::kNaN || x.kind == Kind::kInf) return kIndefinite;
    if (x.kind == Kind::kZero) return 0;
    std::uint64_t m;
    if (x.exp >= 0) {
        if (HighestBit64(x.sig) + x.exp > 31) return kIndefinite;
        m = x.sig << x.exp;
    } else {
        bool sticky = false;
        const U128 kept = ShiftRightSticky(U128{0, x.sig}, static_cast<unsigned>(-x.exp - 1), &sticky);
        const bool round = (kept.lo & 1) != 0;
        m = kept.lo >> 1;
        const bool inexact = round || sticky;
        bool up = false;
        switch (r) {
            case Rounding::kNearestEven: up = round && (sticky || (m & 1) != 0); break;
            case Rounding::kDown: up = inexact && x.sign; break;
            case Rounding::kUp: up = inexact && !x.sign; break;
            case Rounding::kTowardZero: break;
        }
        if (up) ++m;
    }
    if (m > (x.sign ? 0x80000000u : 0x7FFFFFFFu)) return kIndefinite;
    return static_cast<std::int32_t>(x.sign ? 0 - m : m);
}

std::uint64_t SoftFromInt32(const Format& f, std::int32_t v, Rounding r) {
    if (v == 0) return 0;
    const bool sign = v < 0;
    const std::uint64_t m = sign ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                                 : static_cast<std::uint64_t>(v);
    return RoundPack(f, sign, 0, U128{0, m}, false, r);
}

}  // namespace hwselftest::stress
