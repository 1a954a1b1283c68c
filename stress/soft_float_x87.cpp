// SPDX-License-Identifier: Apache-2.0
// The x87 soft float: as soft_float.cpp does for binary32 and binary64, an
// operation unpacks its operands into a sign, an integer significand and the
// exponent of its lowest bit, computes the exact result, or a truncation of
// it with a sticky bit, in 128-bit integers, and rounds once (RoundPack) at
// the precision asked for, within the extended exponent range. Significands
// here are 64 bits wide, so the sums keep two bits of headroom and the
// divide and square root produce their quotient and root in two words.
#include "stress/soft_float_x87.h"

#include "stress/wide.h"

namespace hwselftest::stress {
namespace {

constexpr int kBias = 16383;
constexpr int kEmin = -16382;            // exponent of the smallest normal value
constexpr int kEmax = 16383;             // of the largest finite value
constexpr int kDenormalExp = kEmin - 63;  // of a denormal's lowest significand bit
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;
constexpr std::uint16_t kSignBit = 0x8000;
constexpr std::uint16_t kMaxField = 0x7FFF;

enum class Kind { kZero, kFinite, kInf, kNaN, kUnsupported };

struct Value {
    bool sign;
    Kind kind;
    int exp;            // of the significand's lowest bit
    std::uint64_t sig;  // not 0 for kFinite
};

Value Unpack(X87Value v) {
    const bool sign = (v.sign_exponent & kSignBit) != 0;
    const int field = v.sign_exponent & kMaxField;
    const std::uint64_t sig = v.significand;
    const bool integer = (sig & kIntegerBit) != 0;
    if (field == kMaxField) {
        if (!integer) return {sign, Kind::kUnsupported, 0, 0};  // pseudo-infinity or pseudo-NaN
        return {sign, (sig << 1) == 0 ? Kind::kInf : Kind::kNaN, 0, sig};
    }
    if (field == 0) {
        // Denormals, and pseudo-denormals (integer bit set) read alike.
        if (sig == 0) return {sign, Kind::kZero, 0, 0};
        return {sign, Kind::kFinite, kDenormalExp, sig};
    }
    if (!integer) return {sign, Kind::kUnsupported, 0, 0};  // unnormal
    return {sign, Kind::kFinite, field - kBias - 63, sig};
}

std::uint16_t Sign(bool sign) { return sign ? kSignBit : 0; }
X87Value Zero(bool sign) { return {0, Sign(sign)}; }
X87Value Infinity(bool sign) { return {kIntegerBit, static_cast<std::uint16_t>(Sign(sign) | kMaxField)}; }
X87Value Quiet(X87Value v) { return {v.significand | kQuietBit, v.sign_exponent}; }

// The sign of an exact zero sum of operands of opposite signs.
bool ZeroSumSign(Rounding r) { return r == Rounding::kDown; }

std::uint64_t LargestSignificand(int p) {
    const std::uint64_t top = std::uint64_t{1} << (p - 1);
    return ((top - 1) | top) << (64 - p);
}

X87Value Overflow(bool sign, int p, Rounding r) {
    const bool to_infinity = r == Rounding::kNearestEven || (r == Rounding::kDown && sign) ||
                             (r == Rounding::kUp && !sign);
    if (to_infinity) return Infinity(sign);
    return {LargestSignificand(p), static_cast<std::uint16_t>(Sign(sign) | (kMaxField - 1))};
}

// Rounds sig * 2^exp, plus a part below sig's lowest bit that is non-zero
// exactly when `sticky` is set, to p significand bits. sig is not 0.
X87Value RoundPack(bool sign, int exp, U128 sig, bool sticky, int p, Rounding r) {
    const int top = exp + HighestBit(sig);
    // The exponent of the result's lowest significand bit: below the normal
    // range the rounding position stays where the smallest normal has it.
    int q = (top < kEmin ? kEmin : top) - (p - 1);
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
    const std::uint64_t hidden = std::uint64_t{1} << (p - 1);
    if (up) {
        if (m == ((hidden - 1) | hidden)) {  // 2^p - 1 rounds to 2^p
            m = hidden;
            ++q;
        } else {
            ++m;
        }
    }
    if (m < hidden) {  // a denormal, or zero: q is the smallest normal's
        return {m << (q - kDenormalExp), Sign(sign)};
    }
    const int e = q + p - 1;
    if (e > kEmax) return Overflow(sign, p, r);
    return {m << (64 - p), static_cast<std::uint16_t>(Sign(sign) | (e + kBias))};
}

X87Value Round(const Value& x, int p, Rounding r) {
    return RoundPack(x.sign, x.exp, U128{0, x.sig}, false, p, r);
}

// The NaN of an operation whose operands hold at least one NaN.
X87Value PickNaN(const Value& x, X87Value a, const Value& y, X87Value b) {
    if (x.kind != Kind::kNaN) return Quiet(b);
    if (y.kind != Kind::kNaN) return Quiet(a);
    const bool quiet_a = (a.significand & kQuietBit) != 0, quiet_b = (b.significand & kQuietBit) != 0;
    if (quiet_a != quiet_b) return quiet_a ? a : b;
    if (a.significand != b.significand) return Quiet(a.significand > b.significand ? a : b);
    return Quiet((a.sign_exponent & kSignBit) == 0 ? a : b);
}

// Settles the operands that make a two-operand result without arithmetic:
// unsupported encodings and NaNs. True when *out holds the result.
bool Special(const Value& x, X87Value a, const Value& y, X87Value b, X87Value* out) {
    if (x.kind == Kind::kUnsupported || y.kind == Kind::kUnsupported) {
        *out = kX87Indefinite;
        return true;
    }
    if (x.kind == Kind::kNaN || y.kind == Kind::kNaN) {
        *out = PickNaN(x, a, y, b);
        return true;
    }
    return false;
}

X87Value AddSigned(X87Value a, X87Value b, bool negate_b, int p, Rounding r) {
    Value x = Unpack(a), y = Unpack(b);
    X87Value special;
    if (Special(x, a, y, b, &special)) return special;
    if (negate_b) y.sign = !y.sign;
    if (x.kind == Kind::kInf) {
        if (y.kind == Kind::kInf && x.sign != y.sign) return kX87Indefinite;
        return Infinity(x.sign);
    }
    if (y.kind == Kind::kInf) return Infinity(y.sign);
    if (x.kind == Kind::kZero && y.kind == Kind::kZero) {
        return Zero(x.sign == y.sign ? x.sign : ZeroSumSign(r));
    }
    // A sum with zero is the other operand, rounded to the precision.
    if (x.kind == Kind::kZero) return Round(y, p, r);
    if (y.kind == Kind::kZero) return Round(x, p, r);
    if (x.exp < y.exp) {
        const Value t = x;
        x = y;
        y = t;
    }
    // x's significand 62 bits up (two bits of headroom for the carry); y's
    // aligned to it, its bits below that scale kept as a sticky bit only.
    const int d = x.exp - y.exp;
    const U128 big = ShiftLeft(U128{0, x.sig}, 62);
    bool sticky = false;
    const U128 small = d <= 62 ? ShiftLeft(U128{0, y.sig}, static_cast<unsigned>(62 - d))
                               : ShiftRightSticky(U128{0, y.sig}, static_cast<unsigned>(d - 62),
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
        if (IsZero(sum)) return Zero(ZeroSumSign(r));
    }
    return RoundPack(sign, x.exp - 62, sum, sticky, p, r);
}

// A finite significand with its top bit at 63, and the exponent moved to match.
void Normalize(const Value& x, std::uint64_t* sig, int* exp) {
    const int shift = 63 - HighestBit64(x.sig);
    *sig = x.sig << shift;
    *exp = x.exp - shift;
}

}  // namespace

X87Value X87Add(X87Value a, X87Value b, int precision, Rounding r) {
    return AddSigned(a, b, false, precision, r);
}

X87Value X87Sub(X87Value a, X87Value b, int precision, Rounding r) {
    return AddSigned(a, b, true, precision, r);
}

X87Value X87Mul(X87Value a, X87Value b, int precision, Rounding r) {
    const Value x = Unpack(a), y = Unpack(b);
    X87Value special;
    if (Special(x, a, y, b, &special)) return special;
    const bool sign = x.sign != y.sign;
    if (x.kind == Kind::kInf || y.kind == Kind::kInf) {
        if (x.kind == Kind::kZero || y.kind == Kind::kZero) return kX87Indefinite;
        return Infinity(sign);
    }
    if (x.kind == Kind::kZero || y.kind == Kind::kZero) return Zero(sign);
    return RoundPack(sign, x.exp + y.exp, Multiply(x.sig, y.sig), false, precision, r);
}

X87Value X87Div(X87Value a, X87Value b, int precision, Rounding r) {
    const Value x = Unpack(a), y = Unpack(b);
    X87Value special;
    if (Special(x, a, y, b, &special)) return special;
    const bool sign = x.sign != y.sign;
    if (x.kind == Kind::kInf) return y.kind == Kind::kInf ? kX87Indefinite : Infinity(sign);
    if (y.kind == Kind::kInf) return Zero(sign);
    if (y.kind == Kind::kZero) return x.kind == Kind::kZero ? kX87Indefinite : Infinity(sign);
    if (x.kind == Kind::kZero) return Zero(sign);
    std::uint64_t n, d;
    int en, ed;
    Normalize(x, &n, &en);
    Normalize(y, &d, &ed);
    // (n * 2^s) / d with n * 2^s below d * 2^64, so that the first word of
    // the quotient has its top bit at 63; the second word continues it.
    const int s = n < d ? 64 : 63;
    const std::uint64_t hi = s == 64 ? n : n >> 1, lo = s == 64 ? 0 : n << 63;
    std::uint64_t rest;
    const std::uint64_t q1 = Divide(hi, lo, d, &rest);
    const std::uint64_t q2 = Divide(rest, 0, d, &rest);
    return RoundPack(sign, en - ed - s - 64, U128{q1, q2}, rest != 0, precision, r);
}

X87Value X87Sqrt(X87Value a, int precision, Rounding r) {
    const Value x = Unpack(a);
    if (x.kind == Kind::kUnsupported) return kX87Indefinite;
    if (x.kind == Kind::kNaN) return Quiet(a);
    if (x.kind == Kind::kZero) return a;
    if (x.sign) return kX87Indefinite;
    if (x.kind == Kind::kInf) return a;
    // The radicand sig * 2^k with its top bit at 130 or 131 and an even
    // exponent: a root of 66 bits, two more than the widest precision needs
    // to round (a square root is never exactly halfway). The radicand's bits
    // are read from sig two at a time rather than held.
    int k = 130 - HighestBit64(x.sig);
    if (((x.exp - k) & 1) != 0) ++k;
    U128 root, rest;
    for (int i = 65; i >= 0; --i) {
        const int at = 2 * i - k;  // sig's bit that lands on radicand bit 2i
        std::uint64_t pair = 0;
        if (at >= 0) {
            pair = at < 64 ? (x.sig >> at) & 3 : 0;
        } else if (at == -1) {
            pair = (x.sig << 1) & 3;
        }
        rest = Add(ShiftLeft(rest, 2), U128{0, pair});
        const U128 trial = Add(ShiftLeft(root, 2), U128{0, 1});
        root = ShiftLeft(root, 1);
        if (!Less(rest, trial)) {
            rest = Sub(rest, trial);
            root.lo |= 1;
        }
    }
    return RoundPack(false, (x.exp - k) / 2, root, !IsZero(rest), precision, r);
}

X87Value X87Remainder(X87Value a, X87Value b) {
    const Value x = Unpack(a), y = Unpack(b);
    X87Value special;
    if (Special(x, a, y, b, &special)) return special;
    if (x.kind == Kind::kInf || y.kind == Kind::kZero) return kX87Indefinite;
    if (x.kind == Kind::kZero) return a;
    // Where the quotient is 0 (a divisor of infinity, or |a| < |b|) a comes
    // back as it is, a pseudo-denormal in its normal form.
    const X87Value unchanged = Round(x, kX87Extended, Rounding::kNearestEven);
    if (y.kind == Kind::kInf) return unchanged;
    std::uint64_t n, d;
    int en, ed;
    Normalize(x, &n, &en);
    Normalize(y, &d, &ed);
    if (en < ed || (en == ed && n < d)) return unchanged;
    // n * 2^(en - ed) mod d, one doubling at a time (d has its top bit set,
    // so a doubled remainder below d is reduced by one subtraction).
    std::uint64_t rem = n >= d ? n - d : n;
    for (int i = en - ed; i > 0; --i) rem = rem >= d - rem ? rem - (d - rem) : rem + rem;
    if (rem == 0) return Zero(x.sign);
    return RoundPack(x.sign, ed, U128{0, rem}, false, kX87Extended, Rounding::kNearestEven);
}

X87Value X87FromInt64(std::int64_t v) {
    if (v == 0) return Zero(false);
    const bool sign = v < 0;
    const std::uint64_t m = sign ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const int h = HighestBit64(m);
    return {m << (63 - h), static_cast<std::uint16_t>(Sign(sign) | (h + kBias))};
}

namespace {

// FIST's rounding to an integer of `bits` bits; the integer indefinite
// (-2^(bits-1)) for NaNs, infinities, unsupported encodings and values out
// of range.
std::int64_t ToInteger(X87Value a, Rounding r, int bits) {
    const std::uint64_t limit = std::uint64_t{1} << (bits - 1);
    const std::int64_t indefinite = static_cast<std::int64_t>(0 - limit);
    const Value x = Unpack(a);
    if (x.kind == Kind::kZero) return 0;
    if (x.kind != Kind::kFinite) return indefinite;
    std::uint64_t m;
    if (x.exp >= 0) {
        if (HighestBit64(x.sig) + x.exp > 63) return indefinite;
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
    if (m > (x.sign ? limit : limit - 1)) return indefinite;
    return static_cast<std::int64_t>(x.sign ? 0 - m : m);
}

}  // namespace

std::int64_t X87ToInt64(X87Value a, Rounding r) { return ToInteger(a, r, 64); }

std::int32_t X87ToInt32(X87Value a, Rounding r) {
    return static_cast<std::int32_t>(ToInteger(a, r, 32));
}

}  // namespace hwselftest::stress
