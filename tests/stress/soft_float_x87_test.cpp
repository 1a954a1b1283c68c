// SPDX-License-Identifier: Apache-2.0
// The x87 soft float against MPFR (where the build has it: a 64-bit or
// 53-bit precision with the extended exponent range and gradual underflow)
// and against this processor's own x87 under every precision control and
// rounding mode, on edge values, the encodings the FPU rejects, and
// generators of the hard cases (cancellation, ties, denormal results,
// overflow) besides random ones. The processor also settles the NaN rules,
// which MPFR does not model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef HWSELFTEST_HAVE_MPFR
#include <mpfr.h>
#endif

#include "stress/soft_float_x87.h"

namespace hwselftest::stress {
namespace {

// Generated operands per kind, operation, precision and mode;
// HWSELFTEST_SOFT_FLOAT_CASES raises it for a long run by hand.
int Cases(int default_cases) {
    const char* v = std::getenv("HWSELFTEST_SOFT_FLOAT_CASES");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : default_cases;
}

enum class Operation { kAdd, kSub, kMul, kDiv, kSqrt, kRemainder };
constexpr Operation kOperations[] = {Operation::kAdd, Operation::kSub, Operation::kMul,
                                     Operation::kDiv, Operation::kSqrt, Operation::kRemainder};
const char* Name(Operation op) {
    static const char* const names[] = {"add", "sub", "mul", "div", "sqrt", "fprem"};
    return names[static_cast<int>(op)];
}
constexpr Rounding kModes[] = {Rounding::kNearestEven, Rounding::kDown, Rounding::kUp,
                               Rounding::kTowardZero};

X87Value Soft(Operation op, X87Value a, X87Value b, int p, Rounding r) {
    switch (op) {
        case Operation::kAdd: return X87Add(a, b, p, r);
        case Operation::kSub: return X87Sub(a, b, p, r);
        case Operation::kMul: return X87Mul(a, b, p, r);
        case Operation::kDiv: return X87Div(a, b, p, r);
        case Operation::kSqrt: return X87Sqrt(a, p, r);
        case Operation::kRemainder: return X87Remainder(a, b);
    }
    return {};
}

constexpr std::uint64_t kInt = std::uint64_t{1} << 63;
X87Value V(bool sign, unsigned field, std::uint64_t sig) {
    return {sig, static_cast<std::uint16_t>((sign ? 0x8000u : 0u) | field)};
}
unsigned Field(X87Value v) { return v.sign_exponent & 0x7FFFu; }

struct Rng {
    std::uint64_t s;
    std::uint64_t Next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Zeros, the smallest and largest denormals, a pseudo-denormal, the smallest
// normal, one and its neighbour, the largest finite values at 64 and 53
// bits, infinities, quiet and signalling NaNs, the real indefinite, an
// unnormal, a pseudo-infinity and a pseudo-NaN, of both signs.
std::vector<X87Value> Edges() {
    std::vector<X87Value> v;
    for (bool s : {false, true}) {
        for (X87Value e : {V(s, 0, 0), V(s, 0, 1), V(s, 0, kInt - 1), V(s, 0, kInt), V(s, 1, kInt),
                           V(s, 0x3FFF, kInt), V(s, 0x3FFF, kInt | 1), V(s, 0x3FFF, ~0ull),
                           V(s, 0x7FFE, ~0ull), V(s, 0x7FFE, 0xFFFFFFFFFFFFF800ull), V(s, 0x7FFF, kInt),
                           V(s, 0x7FFF, 0xC000000000000123ull), V(s, 0x7FFF, 0x8000000000000456ull),
                           V(s, 0x7FFF, 0xC000000000000000ull), V(s, 0x3FFF, 0x4000000000000000ull),
                           V(s, 0x7FFF, 0), V(s, 0x7FFF, 5)}) {
            v.push_back(e);
        }
    }
    return v;
}

enum class Kind { kRandom, kNearOne, kCancel, kTie, kDenormal, kOverflow, kFarApart };
constexpr Kind kKinds[] = {Kind::kRandom, Kind::kNearOne, Kind::kCancel, Kind::kTie,
                           Kind::kDenormal, Kind::kOverflow, Kind::kFarApart};

// Two operands of a hard kind for precision p.
void Operands(Kind kind, int p, Rng& rng, X87Value* a, X87Value* b) {
    const std::uint64_t r1 = rng.Next() | kInt, r2 = rng.Next() | kInt, r3 = rng.Next();
    const bool s1 = r3 & 1, s2 = (r3 >> 1) & 1;
    constexpr unsigned kBias = 0x3FFF;
    switch (kind) {
        case Kind::kRandom:  // any exponent, some denormals and pseudo-denormals
            *a = V(s1, static_cast<unsigned>(r3 >> 17) & 0x7FFF, r1);
            *b = V(s2, static_cast<unsigned>(r3 >> 40) & 0x7FFF, r2 >> ((r3 >> 2) & 1));
            if (Field(*a) == 0x7FFF) *a = V(s1, 0x7FFE, r1);
            if (Field(*b) == 0x7FFF || (Field(*b) != 0 && (b->significand & kInt) == 0)) *b = V(s2, 1, r2);
            return;
        case Kind::kNearOne:
            *a = V(s1, kBias - 2 + static_cast<unsigned>(r3 >> 8) % 5, r1);
            *b = V(s2, kBias - 2 + static_cast<unsigned>(r3 >> 16) % 5, r2);
            return;
        case Kind::kCancel: {  // b a few low bits from a, of either sign
            const unsigned e = kBias + static_cast<unsigned>(r3 >> 8) % 8;
            *a = V(s1, e, r1);
            *b = V(s2, e - static_cast<unsigned>((r3 >> 20) & 1), (r1 ^ (r2 & 0xFFF)) | kInt);
            return;
        }
        case Kind::kTie: {  // b's leading bit at a's rounding position: halfway sums
            const unsigned e = kBias + static_cast<unsigned>(r3 >> 8) % 16;
            *a = V(s1, e, r1);
            *b = V(s2, e - static_cast<unsigned>(p) - static_cast<unsigned>((r3 >> 4) & 1),
                   (r3 & 4) ? kInt : r2);
            return;
        }
        case Kind::kDenormal:  // tiny operands, products and quotients below the normal range
            *a = V(s1, static_cast<unsigned>(r3 >> 8) % 70, r1 >> ((r3 >> 20) & 1));
            *b = V(s2, kBias - 70 + static_cast<unsigned>(r3 >> 24) % 140, r2);
            if (Field(*a) != 0) a->significand |= kInt;
            return;
        case Kind::kOverflow:
            *a = V(s1, 0x7FFE - static_cast<unsigned>(r3 >> 8) % 3, r1);
            *b = V(s2, kBias - 1 + static_cast<unsigned>(r3 >> 16) % 3, r2);
            return;
        case Kind::kFarApart:  // FPREM's partial remainders: exponents 60 to 300 apart
            *a = V(s1, kBias + 60 + static_cast<unsigned>(r3 >> 8) % 240, r1);
            *b = V(s2, kBias - 2 + static_cast<unsigned>(r3 >> 24) % 4, r2);
            return;
    }
}

// --- this processor's x87 ------------------------------------------------
unsigned ControlWord(int p, Rounding r) {
    const unsigned pc = p == 64 ? 3 : p == 53 ? 2 : 0;
    return 0x3Fu | (pc << 8) | (static_cast<unsigned>(r) << 10);
}

struct Ten {
    unsigned char b[16];
};
Ten Bytes(X87Value v) {
    Ten t{};
    std::memcpy(t.b, &v.significand, 8);
    std::memcpy(t.b + 8, &v.sign_exponent, 2);
    return t;
}
X87Value FromBytes(const Ten& t) {
    X87Value v;
    std::memcpy(&v.significand, t.b, 8);
    std::memcpy(&v.sign_exponent, t.b + 8, 2);
    return v;
}

// One operation under control word cw, the caller's control word and
// flags put back. GNU as names the forms that write ST(1) the other way
// round from the manuals: "fsubrp %st, %st(1)" is ST(1) - ST(0).
#define HWSELFTEST_X87_TWO(insn)                                                              \
    __asm__ volatile("fnstenv %[env]\n\tfldcw %[cw]\n\tfldt %[x]\n\tfldt %[y]\n\t" insn          \
                     "\n\tfstpt %[out]\n\tfldenv %[env]"                                       \
                     : [out] "=m"(out), [env] "=m"(env)                                         \
                     : [cw] "m"(cw16), [x] "m"(x), [y] "m"(y)                                   \
                     : "st", "st(1)", "memory")
X87Value Hardware(Operation op, X87Value a, X87Value b, int p, Rounding r) {
    const std::uint16_t cw16 = static_cast<std::uint16_t>(ControlWord(p, r));
    unsigned char env[32];
    Ten out{}, x = Bytes(a), y = Bytes(b);
    switch (op) {
        case Operation::kAdd: HWSELFTEST_X87_TWO("faddp"); break;
        case Operation::kSub: HWSELFTEST_X87_TWO("fsubrp %%st, %%st(1)"); break;
        case Operation::kMul: HWSELFTEST_X87_TWO("fmulp"); break;
        case Operation::kDiv: HWSELFTEST_X87_TWO("fdivrp %%st, %%st(1)"); break;
        case Operation::kSqrt: HWSELFTEST_X87_TWO("fstp %%st(0)\n\tfsqrt"); break;
        case Operation::kRemainder:
            // ST(0) the dividend a, ST(1) the divisor b; the partial
            // remainders repeated while C2 says so.
            std::swap(x, y);
            __asm__ volatile(
                "fnstenv %[env]\n\tfldcw %[cw]\n\tfldt %[x]\n\tfldt %[y]\n\t"
                "1:\n\tfprem\n\tfnstsw %%ax\n\ttestb $4, %%ah\n\tjnz 1b\n\t"
                "fstp %%st(1)\n\tfstpt %[out]\n\tfldenv %[env]"
                : [out] "=m"(out), [env] "=m"(env)
                : [cw] "m"(cw16), [x] "m"(x), [y] "m"(y)
                : "st", "st(1)", "eax", "cc", "memory");
            break;
    }
    return FromBytes(out);
}
#undef HWSELFTEST_X87_TWO

std::int64_t HardwareToInt(X87Value a, Rounding r, bool wide) {
    const std::uint16_t cw16 = static_cast<std::uint16_t>(ControlWord(64, r));
    unsigned char env[32];
    const Ten x = Bytes(a);
    std::int64_t v64 = 0;
    std::int32_t v32 = 0;
    if (wide) {
        __asm__ volatile("fnstenv %[env]\n\tfldcw %[cw]\n\tfldt %[x]\n\tfistpll %[out]\n\tfldenv %[env]"
                         : [out] "=m"(v64), [env] "=m"(env) : [cw] "m"(cw16), [x] "m"(x) : "st", "memory");
        return v64;
    }
    __asm__ volatile("fnstenv %[env]\n\tfldcw %[cw]\n\tfldt %[x]\n\tfistpl %[out]\n\tfldenv %[env]"
                     : [out] "=m"(v32), [env] "=m"(env) : [cw] "m"(cw16), [x] "m"(x) : "st", "memory");
    return v32;
}

X87Value HardwareFromInt(std::int64_t v) {
    Ten out{};
    __asm__ volatile("fildll %[in]\n\tfstpt %[out]" : [out] "=m"(out) : [in] "m"(v) : "st", "memory");
    return FromBytes(out);
}

void ExpectSame(X87Value soft, X87Value want, const char* who, Operation op, int p, Rounding r,
                X87Value a, X87Value b, int* mismatches) {
    if (soft == want || ++*mismatches > 10) return;
    ADD_FAILURE() << Name(op) << " at " << p << " bits, mode " << static_cast<int>(r) << " of "
                  << std::hex << a.sign_exponent << ":" << a.significand << ", " << b.sign_exponent
                  << ":" << b.significand << ": soft " << soft.sign_exponent << ":" << soft.significand
                  << ", " << who << " " << want.sign_exponent << ":" << want.significand;
}

TEST(SoftFloatX87, MatchesThisProcessorNaNsAndRejectedEncodingsIncluded) {
    const std::vector<X87Value> edges = Edges();
    Rng rng{0x87};
    int mismatches = 0;
    long compared = 0;
    for (Operation op : kOperations) {
        for (int p : {kX87Extended, kX87Double, kX87Single}) {
            for (Rounding r : kModes) {
                const auto check = [&](X87Value a, X87Value b) {
                    ++compared;
                    ExpectSame(Soft(op, a, b, p, r), Hardware(op, a, b, p, r), "processor", op, p, r,
                               a, b, &mismatches);
                };
                for (X87Value a : edges)
                    for (X87Value b : edges) check(a, b);
                for (Kind kind : kKinds) {
                    for (int i = 0, n = Cases(3000); i < n; ++i) {
                        X87Value a, b;
                        Operands(kind, p, rng, &a, &b);
                        check(a, b);
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared;
    RecordProperty("operands", std::to_string(compared));
}

TEST(SoftFloatX87, IntegerConversionsMatchThisProcessor) {
    std::vector<X87Value> values = Edges();
    // Around the ends of both integer ranges, halfway cases and fractions.
    for (unsigned e : {0x3FFFu + 30, 0x3FFFu + 31, 0x3FFFu + 62, 0x3FFFu + 63, 0x3FFFu + 64}) {
        for (std::uint64_t sig : {kInt, kInt | 1, ~kInt | kInt, kInt | (kInt >> 1), kInt | 0x7FFFFFFF00000000u}) {
            values.push_back(V(false, e, sig));
            values.push_back(V(true, e, sig));
        }
    }
    Rng rng{0x1D};
    for (int i = 0; i < Cases(20000); ++i) {
        const std::uint64_t r = rng.Next();
        values.push_back(V(r & 1, 0x3FFFu - 3 + static_cast<unsigned>(r >> 1) % 70, rng.Next() | kInt));
    }
    int mismatches = 0;
    for (X87Value v : values) {
        for (Rounding r : kModes) {
            const std::int64_t w = HardwareToInt(v, r, true), n = HardwareToInt(v, r, false);
            if ((X87ToInt64(v, r) != w || X87ToInt32(v, r) != n) && ++mismatches <= 10) {
                ADD_FAILURE() << "fistp of " << std::hex << v.sign_exponent << ":" << v.significand
                              << " mode " << static_cast<int>(r) << ": soft " << X87ToInt64(v, r) << ", "
                              << X87ToInt32(v, r) << "; processor " << w << ", " << n;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{INT64_MIN},
                           std::int64_t{INT64_MAX}, std::int64_t{0x123456789ABCDEF}, std::int64_t{-65536}}) {
        EXPECT_TRUE(X87FromInt64(v) == HardwareFromInt(v)) << v;
    }
}

// Golden cases of the rules, stated once: NaN choice, the indefinite, a
// 53-bit result beyond binary64's range, a denormal at 53 bits.
TEST(SoftFloatX87, Rules) {
    const X87Value one = V(false, 0x3FFF, kInt), q1 = V(false, 0x7FFF, 0xC000000000000001ull),
                   q2 = V(true, 0x7FFF, 0xC000000000000002ull), s3 = V(false, 0x7FFF, 0x8000000000000003ull);
    constexpr Rounding kRN = Rounding::kNearestEven;
    EXPECT_TRUE(X87Add(q1, q2, 64, kRN) == q2);  // the larger significand
    EXPECT_TRUE(X87Add(s3, q1, 64, kRN) == q1);  // quiet before signalling
    EXPECT_TRUE(X87Mul(s3, one, 64, kRN) == V(false, 0x7FFF, 0xC000000000000003ull));
    EXPECT_TRUE(X87Add(V(true, 0x7FFF, 0xC000000000000001ull), q1, 64, kRN) == q1);  // equal: positive
    EXPECT_TRUE(X87Add(q1, V(false, 0x3FFF, 0x4000000000000000ull), 64, kRN) == kX87Indefinite);
    EXPECT_TRUE(X87Sub(V(false, 0x7FFF, kInt), V(false, 0x7FFF, kInt), 64, kRN) == kX87Indefinite);
    // 2^2000 squared is 2^4000 at 53 bits too (binary64 would overflow).
    EXPECT_TRUE(X87Mul(V(false, 0x3FFF + 2000, kInt), V(false, 0x3FFF + 2000, kInt), 53, kRN) ==
                V(false, 0x3FFF + 4000, kInt));
    // (1 + 2^-53) * 2^-16382 / 2: a denormal, exact at 64 bits; at 53 bits a
    // multiple of 2^-16434, so the low bit rounds away.
    const X87Value tiny = V(false, 1, kInt | 0x400), half = V(false, 0x3FFE, kInt);
    EXPECT_TRUE(X87Mul(tiny, half, 64, kRN) == V(false, 0, (kInt >> 1) + 0x200));
    EXPECT_TRUE(X87Mul(tiny, half, 53, kRN) == V(false, 0, kInt >> 1));
    EXPECT_EQ(X87ToInt32(V(false, 0x3FFF + 31, kInt), kRN), INT32_MIN);  // 2^31: out of range
    EXPECT_EQ(X87ToInt64(V(true, 0x3FFF + 63, kInt), kRN), INT64_MIN);   // -2^63 fits
    // 2^200 mod 3 = 4^100 mod 3 = 1, after several partial remainders.
    EXPECT_TRUE(X87Remainder(V(false, 0x3FFF + 200, kInt), V(false, 0x4000, 0xC000000000000000ull)) == one);
}

#ifdef HWSELFTEST_HAVE_MPFR
// --- MPFR at the x87's precisions and exponent range ---------------------
constexpr int kEmin = -16382, kEmax = 16383;

bool IsNaN(X87Value v) { return Field(v) == 0x7FFF && (v.significand << 1) != 0; }
// The encodings the FPU rejects: an unnormal, a pseudo-infinity or pseudo-NaN.
bool Unsupported(X87Value v) { return Field(v) != 0 && (v.significand & kInt) == 0; }

void SetMpfr(mpfr_t x, X87Value v) {
    const bool sign = (v.sign_exponent & 0x8000) != 0;
    const unsigned field = Field(v);
    if (field == 0x7FFF) {
        mpfr_set_inf(x, sign ? -1 : 1);
    } else if (v.significand == 0) {
        mpfr_set_zero(x, sign ? -1 : 1);
    } else {
        const long e = static_cast<long>(field == 0 ? 1 : field) - 16383 - 63;
        mpfr_set_uj_2exp(x, v.significand, e, MPFR_RNDN);
        if (sign) mpfr_neg(x, x, MPFR_RNDN);
    }
}

// The value as the FPU stores it; x has at most 64 significant bits, and
// the exponent range is the default one again.
X87Value GetMpfr(mpfr_t x) {
    const bool sign = mpfr_signbit(x) != 0;
    if (mpfr_nan_p(x)) return kX87Indefinite;
    if (mpfr_inf_p(x)) return V(sign, 0x7FFF, kInt);
    if (mpfr_zero_p(x)) return V(sign, 0, 0);
    mpfr_t t;
    mpfr_init2(t, 64);
    const long top = mpfr_get_exp(x) - 1;  // the leading bit's exponent
    mpfr_abs(t, x, MPFR_RNDN);
    mpfr_mul_2si(t, t, 63 - top, MPFR_RNDN);
    const std::uint64_t sig = mpfr_get_uj(t, MPFR_RNDN);
    mpfr_clear(t);
    if (top >= kEmin) return V(sign, static_cast<unsigned>(top + 16383), sig);
    return V(sign, 0, sig >> (kEmin - top));
}

class Mpfr {
public:
    Mpfr() {
        for (mpfr_t* x : {&a_, &b_}) mpfr_init2(*x, 64);
        mpfr_init2(r64_, 64);
        mpfr_init2(r53_, 53);
    }
    ~Mpfr() {
        for (mpfr_t* x : {&a_, &b_, &r64_, &r53_}) mpfr_clear(*x);
    }
    X87Value Compute(Operation op, X87Value a, X87Value b, int p, Rounding r) {
        SetMpfr(a_, a);
        SetMpfr(b_, b);
        mpfr_ptr out = p == 64 ? r64_ : r53_;
        const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
        mpfr_set_emin(kEmin - p + 2);
        mpfr_set_emax(kEmax + 1);
        const mpfr_rnd_t m = r == Rounding::kNearestEven ? MPFR_RNDN
                             : r == Rounding::kDown      ? MPFR_RNDD
                             : r == Rounding::kUp        ? MPFR_RNDU
                                                         : MPFR_RNDZ;
        int t = 0;
        switch (op) {
            case Operation::kAdd: t = mpfr_add(out, a_, b_, m); break;
            case Operation::kSub: t = mpfr_sub(out, a_, b_, m); break;
            case Operation::kMul: t = mpfr_mul(out, a_, b_, m); break;
            case Operation::kDiv: t = mpfr_div(out, a_, b_, m); break;
            case Operation::kSqrt: t = mpfr_sqrt(out, a_, m); break;
            case Operation::kRemainder: t = mpfr_fmod(r64_, a_, b_, m); out = r64_; break;
        }
        t = mpfr_check_range(out, t, m);
        mpfr_subnormalize(out, t, m);
        mpfr_set_emin(emin);
        mpfr_set_emax(emax);
        return GetMpfr(out);
    }

private:
    mpfr_t a_, b_, r64_, r53_;
};

TEST(SoftFloatX87, MatchesMpfr) {
    Mpfr mpfr;
    const std::vector<X87Value> edges = Edges();
    Rng rng{0x5EED};
    int mismatches = 0;
    long compared = 0;
    for (Operation op : kOperations) {
        for (int p : {kX87Extended, kX87Double}) {
            if (op == Operation::kRemainder && p != kX87Extended) continue;  // exact at any precision
            for (Rounding r : kModes) {
                const auto check = [&](X87Value a, X87Value b) {
                    if (IsNaN(a) || IsNaN(b) || Unsupported(a) || Unsupported(b)) return;
                    const X87Value soft = Soft(op, a, b, p, r), want = mpfr.Compute(op, a, b, p, r);
                    ++compared;
                    if (IsNaN(want)) {  // MPFR's NaN has no payload: the invalid cases
                        ExpectSame(soft, kX87Indefinite, "MPFR", op, p, r, a, b, &mismatches);
                    } else {
                        ExpectSame(soft, want, "MPFR", op, p, r, a, b, &mismatches);
                    }
                };
                for (X87Value a : edges)
                    for (X87Value b : edges) check(a, b);
                for (Kind kind : kKinds) {
                    for (int i = 0, n = Cases(3000); i < n; ++i) {
                        X87Value a, b;
                        Operands(kind, p, rng, &a, &b);
                        check(a, b);
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared;
    RecordProperty("operands", std::to_string(compared));
}
#endif  // HWSELFTEST_HAVE_MPFR

}  // namespace
}  // namespace hwselftest::stress
