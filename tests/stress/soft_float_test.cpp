// SPDX-License-Identifier: Apache-2.0
// The soft-float reference against two others: MPFR (where the build has
// it), emulating each format's precision, exponent range and subnormals, on
// edge values and on generators of the hard cases (cancellation, ties,
// subnormal results, overflow) besides uniform bit patterns; and this
// processor's SSE2 and FMA instructions under every rounding mode, which
// also fixes the NaN results (MPFR has no NaN payloads or signs).
#include <gtest/gtest.h>
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef HWSELFTEST_HAVE_MPFR
#include <mpfr.h>
#endif

#include "stress/soft_float.h"

namespace hwselftest::stress {
namespace {

// Generated operands per kind, operation, mode and format: a few thousand
// here, many more by hand (HWSELFTEST_SOFT_FLOAT_CASES=1000000 runs a
// million of each, some minutes).
int Cases(int default_cases) {
    // atoi gives 0 for text that does not start with a number, so an unset, unreadable, zero or
    // negative setting falls back to the caller's default.
    const char* v = std::getenv("HWSELFTEST_SOFT_FLOAT_CASES");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : default_cases;
}

// Name() indexes its table by these values, so a new operation needs its name at the same position
// there, and a case in Soft and in the Compute and Hardware switches.
enum class Operation { kAdd, kSub, kMul, kDiv, kSqrt, kFma };
constexpr Operation kOperations[] = {Operation::kAdd, Operation::kSub, Operation::kMul,
                                     Operation::kDiv, Operation::kSqrt, Operation::kFma};
constexpr Rounding kModes[] = {Rounding::kNearestEven, Rounding::kDown, Rounding::kUp,
                               Rounding::kTowardZero};
const char* Name(Operation op) {
    static const char* const names[] = {"add", "sub", "mul", "div", "sqrt", "fma"};
    return names[static_cast<int>(op)];
}

// Runs the reference for one operation. Operands an operation does not take are ignored: b and c
// for a square root, c for everything but the fused multiply-add.
std::uint64_t Soft(const Format& f, Operation op, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                   Rounding r) {
    switch (op) {
        case Operation::kAdd: return SoftAdd(f, a, b, r);
        case Operation::kSub: return SoftSub(f, a, b, r);
        case Operation::kMul: return SoftMul(f, a, b, r);
        case Operation::kDiv: return SoftDiv(f, a, b, r);
        case Operation::kSqrt: return SoftSqrt(f, a, r);
        case Operation::kFma: return SoftFma(f, a, b, c, r);
    }
    return 0;
}

// A NaN has every exponent bit set and a nonzero fraction. For binary32 (8 exponent bits,
// precision 24) the exponent mask is 0xFF << 23 = 0x7F800000; a zero fraction under it is an
// infinity.
bool IsNaN(const Format& f, std::uint64_t v) {
    const std::uint64_t exp_mask = ((std::uint64_t{1} << f.exponent_bits) - 1) << (f.precision - 1);
    return (v & exp_mask) == exp_mask && (v & ((std::uint64_t{1} << (f.precision - 1)) - 1)) != 0;
}

// --- operand generators --------------------------------------------------
struct Rng {
    // SplitMix64: the state steps by an odd constant and the output is a mix of it. The same seed
    // gives the same operands, so a reported failure recurs on the next run with the same case
    // count.
    std::uint64_t s;
    std::uint64_t Next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// The fraction is cut to its field, so callers may pass a whole random word. The biased exponent
// is not cut and must fit its field, or it would spill into the sign.
std::uint64_t Pack(const Format& f, bool sign, std::uint64_t biased, std::uint64_t fraction) {
    return (static_cast<std::uint64_t>(sign) << (f.total_bits - 1)) | (biased << (f.precision - 1)) |
           (fraction & ((std::uint64_t{1} << (f.precision - 1)) - 1));
}
// The all-ones exponent, 255 for binary32 and 2047 for binary64, is kept for infinities and NaNs;
// the largest finite value has one less.
std::uint64_t MaxBiased(const Format& f) { return (std::uint64_t{1} << f.exponent_bits) - 1; }

// Edge values: zeros, the smallest and largest subnormals, the smallest
// normal, one, the largest finite, infinities, quiet and signalling NaNs.
std::vector<std::uint64_t> Edges(const Format& f) {
    const std::uint64_t top = MaxBiased(f), fr = (std::uint64_t{1} << (f.precision - 1)) - 1;
    std::vector<std::uint64_t> v;
    // Ten positive values come first, then the same ten negated, so entry i + 10 is entry i with
    // the sign flipped. CompareWithHardware picks its addends by index and depends on this order.
    for (bool sign : {false, true}) {
        v.push_back(Pack(f, sign, 0, 0));
        v.push_back(Pack(f, sign, 0, 1));
        v.push_back(Pack(f, sign, 0, fr));
        v.push_back(Pack(f, sign, 1, 0));
        // emax equals the exponent bias (127 for binary32, 1023 for binary64), so as a biased
        // exponent it stands for 2^0: this is 1.0 and the next entry its upper neighbour.
        v.push_back(Pack(f, sign, static_cast<std::uint64_t>(f.emax), 0));
        v.push_back(Pack(f, sign, static_cast<std::uint64_t>(f.emax), 1));
        v.push_back(Pack(f, sign, top - 1, fr));
        v.push_back(Pack(f, sign, top, 0));
        v.push_back(Pack(f, sign, top, fr));        // quiet NaN
        v.push_back(Pack(f, sign, top, 1));         // signalling NaN
    }
    return v;
}

enum class Kind { kUniform, kNearOne, kCancel, kTie, kSubnormal, kOverflow };
constexpr Kind kKinds[] = {Kind::kUniform, Kind::kNearOne, Kind::kCancel, Kind::kTie, Kind::kSubnormal,
                           Kind::kOverflow};

// Three operands of a hard kind.
void Operands(const Format& f, Kind kind, Rng& rng, std::uint64_t* a, std::uint64_t* b,
              std::uint64_t* c) {
    // A shift by 64 is undefined for a 64-bit word, so binary64 takes the full mask directly.
    const std::uint64_t mask = f.total_bits == 64 ? ~0ull : (1ull << f.total_bits) - 1;
    // Four words are drawn whatever the kind: three mostly fill the fractions, and r4 supplies
    // signs and small exponent offsets. Expressions such as r4 & 4 become a bool in Pack, so any
    // nonzero value means negative.
    const std::uint64_t r1 = rng.Next(), r2 = rng.Next(), r3 = rng.Next(), r4 = rng.Next();
    const std::uint64_t bias = static_cast<std::uint64_t>(f.emax);
    const int p = f.precision;
    switch (kind) {
        // Every encoding can turn up here, including NaNs and infinities: about one operand in 256
        // for binary32, one in 2048 for binary64.
        case Kind::kUniform:
            *a = r1 & mask, *b = r2 & mask, *c = r3 & mask;
            return;
        case Kind::kNearOne:  // exponents near 0: ordinary arithmetic
            *a = Pack(f, r4 & 1, bias - 2 + r4 % 5, r1);
            *b = Pack(f, r4 & 2, bias - 2 + (r4 >> 8) % 5, r2);
            *c = Pack(f, r4 & 4, bias - 2 + (r4 >> 16) % 5, r3);
            return;
        // Flipping b's sign at random makes both addition and subtraction cancel. When the four
        // low bits drawn are zero, b is exactly a or -a and the result can be an exact zero, whose
        // sign depends on the rounding mode.
        case Kind::kCancel: {  // b close to a (a few low bits apart), c close to a*b
            *a = Pack(f, r4 & 1, bias + (r4 >> 8) % 8, r1);
            *b = (*a ^ (r2 & 0xF)) ^ (static_cast<std::uint64_t>((r4 >> 1) & 1) << (f.total_bits - 1));
            // c is the rounded product with its sign inverted and up to two low bits changed. A
            // fused a * b + c then keeps little more than what rounding the product dropped, which
            // a multiply rounded before the add would lose.
            const std::uint64_t prod = SoftMul(f, *a, *b, Rounding::kNearestEven);
            *c = (prod ^ (r3 & 0x3)) ^ (std::uint64_t{1} << (f.total_bits - 1));
            return;
        }
        // For binary32 and a in [1, 2) the spacing is 2^-23, so b = 2^-24 with a zero fraction is
        // an exact tie. A random fraction puts b off the midpoint, and the optional extra step
        // down makes it about a quarter of the spacing.
        case Kind::kTie: {  // b's leading bit at a's rounding position: halfway sums
            const std::uint64_t ea = bias + (r4 >> 8) % 16;
            *a = Pack(f, r4 & 1, ea, r1);
            *b = Pack(f, r4 & 2, ea - static_cast<std::uint64_t>(p) - ((r4 >> 3) & 1), (r4 & 4) ? 0 : r2);
            *c = Pack(f, r4 & 8, ea - static_cast<std::uint64_t>(p) + 1, (r4 & 16) ? 0 : r3);
            return;
        }
        // The products land around the smallest subnormal. In binary32, a near 2^-124 (biased 3)
        // times b near 2^-17 (biased 110) is about 2^-141, or 256 units of 2^-149, so only a few
        // result bits survive the rounding.
        case Kind::kSubnormal: {  // tiny operands and products below the normal range
            *a = Pack(f, r4 & 1, (r4 >> 8) % 4, r1);
            *b = Pack(f, r4 & 2, bias - static_cast<std::uint64_t>(p) + (r4 >> 16) % 8, r2);
            *c = Pack(f, r4 & 4, (r4 >> 24) % 3, r3);
            return;
        }
        // Products straddle the top of the range. In binary32, 2^127 * 2 overflows alone, but with
        // c = -2^127 the fused result is 2^127 and finite, so the range may be checked only after
        // the addition.
        case Kind::kOverflow: {
            *a = Pack(f, r4 & 1, MaxBiased(f) - 1 - (r4 >> 8) % 3, r1);
            *b = Pack(f, r4 & 2, bias + (r4 >> 16) % 3, r2);
            *c = Pack(f, r4 & 4, MaxBiased(f) - 1 - (r4 >> 24) % 2, r3);
            return;
        }
    }
}

#ifdef HWSELFTEST_HAVE_MPFR
// --- MPFR in a format's precision, range and subnormals ------------------
mpfr_rnd_t Mode(Rounding r) {
    switch (r) {
        case Rounding::kNearestEven: return MPFR_RNDN;
        case Rounding::kDown: return MPFR_RNDD;
        case Rounding::kUp: return MPFR_RNDU;
        case Rounding::kTowardZero: return MPFR_RNDZ;
    }
    return MPFR_RNDN;
}

// Loads a bit pattern without loss: x has the format's precision, so the rounding mode given has
// no effect. The exponent range must be the default one here, wide enough for subnormals as
// ordinary numbers. A NaN loses its payload.
void SetBits(const Format& f, mpfr_t x, std::uint64_t v) {
    if (f.total_bits == 32) {
        float g;
        const std::uint32_t w = static_cast<std::uint32_t>(v);
        std::memcpy(&g, &w, 4);
        mpfr_set_flt(x, g, MPFR_RNDN);
    } else {
        double d;
        std::memcpy(&d, &v, 8);
        mpfr_set_d(x, d, MPFR_RNDN);
    }
}

// Also exact, provided x was already rounded and subnormalised to the format; a second rounding
// here would otherwise spoil the result.
std::uint64_t GetBits(const Format& f, mpfr_t x) {
    if (f.total_bits == 32) {
        const float g = mpfr_get_flt(x, MPFR_RNDN);
        std::uint32_t w;
        std::memcpy(&w, &g, 4);
        return w;
    }
    const double d = mpfr_get_d(x, MPFR_RNDN);
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

// Holds one set of MPFR variables for a whole comparison, so that no call allocates them anew.
// Only a reference to the format is kept, so the format must outlive the object.
class Mpfr {
public:
    explicit Mpfr(const Format& f) : f_(f) {
        for (mpfr_t* x : {&a_, &b_, &c_, &r_}) mpfr_init2(*x, f.precision);
    }
    ~Mpfr() {
        for (mpfr_t* x : {&a_, &b_, &c_, &r_}) mpfr_clear(*x);
    }
    std::uint64_t Compute(Operation op, std::uint64_t a, std::uint64_t b, std::uint64_t c, Rounding r) {
        // The operands are set at the default range, the result rounded and
        // subnormalised in the format's.
        SetBits(f_, a_, a);
        SetBits(f_, b_, b);
        SetBits(f_, c_, c);
        // The exponent range is state of the library, not of a variable. It is put back before the
        // result is read and before the next operands are set.
        const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
        // MPFR takes significands in [1/2, 1), so its exponents are one above the IEEE ones. For
        // binary64, 2^-1074 is 1/2 * 2^-1073, and -1022 - 53 + 2 = -1073; likewise the largest
        // finite value lies just below 2^1024, hence emax + 1.
        mpfr_set_emin(f_.emin - f_.precision + 2);
        mpfr_set_emax(f_.emax + 1);
        const mpfr_rnd_t m = Mode(r);
        // The ternary value: its sign tells whether the rounded result lies above or below the
        // exact one, and zero means exact. The two steps after the switch need it.
        int t = 0;
        switch (op) {
            case Operation::kAdd: t = mpfr_add(r_, a_, b_, m); break;
            case Operation::kSub: t = mpfr_sub(r_, a_, b_, m); break;
            case Operation::kMul: t = mpfr_mul(r_, a_, b_, m); break;
            case Operation::kDiv: t = mpfr_div(r_, a_, b_, m); break;
            case Operation::kSqrt: t = mpfr_sqrt(r_, a_, m); break;
            case Operation::kFma: t = mpfr_fma(r_, a_, b_, c_, m); break;
        }
        t = mpfr_check_range(r_, t, m);
        // A result below the normal range has fewer bits and must be rounded again. With t, MPFR
        // knows which way the first rounding went, so a value that was rounded onto a halfway
        // point is not then rounded the wrong way. Normal results stay as they are.
        mpfr_subnormalize(r_, t, m);
        mpfr_set_emin(emin);
        mpfr_set_emax(emax);
        return GetBits(f_, r_);
    }

private:
    const Format& f_;
    mpfr_t a_, b_, c_, r_;
};

void CompareWithMpfr(const Format& f, const char* format_name) {
    Mpfr mpfr(f);
    Rng rng{0xC0FFEE};
    const std::vector<std::uint64_t> edges = Edges(f);
    int mismatches = 0;
    long compared = 0;
    const auto check = [&](Operation op, std::uint64_t a, std::uint64_t b, std::uint64_t c, Rounding r,
                           const char* kind) {
        const std::uint64_t soft = Soft(f, op, a, b, c, r);
        const std::uint64_t want = mpfr.Compute(op, a, b, c, r);
        ++compared;
        // Where MPFR gives a NaN, any NaN will do; all else must agree bit for bit, including the
        // sign of a zero.
        const bool same = IsNaN(f, want) ? IsNaN(f, soft) : soft == want;
        // Every mismatch is counted but only the first ten are printed; the expectation at the end
        // fails on the full count.
        if (!same && ++mismatches <= 10) {
            ADD_FAILURE() << format_name << " " << Name(op) << " mode " << static_cast<int>(r) << " ("
                          << kind << ") of " << std::hex << a << ", " << b << ", " << c << ": soft "
                          << soft << ", MPFR " << want;
        }
    };
    for (Operation op : kOperations) {
        for (Rounding r : kModes) {
            // The third operand is picked by a fixed formula from the first two, which keeps this
            // to 20 * 20 = 400 cases per operation and mode instead of 8000.
            for (std::uint64_t a : edges)
                for (std::uint64_t b : edges) check(op, a, b, edges[(a + b) % edges.size()], r, "edge");
            for (Kind kind : kKinds) {
                // By default this makes 6 operations * 4 modes * 6 kinds * 4000 = 576000 generated
                // cases. One generator runs through all of them, so another case count changes the
                // operands of every later kind.
                for (int i = 0, n = Cases(4000); i < n; ++i) {
                    std::uint64_t a = 0, b = 0, c = 0;
                    Operands(f, kind, rng, &a, &b, &c);
                    check(op, a, b, c, r, "generated");
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST(SoftFloat, Binary64MatchesMpfr) { CompareWithMpfr(kBinary64, "binary64"); }
TEST(SoftFloat, Binary32MatchesMpfr) { CompareWithMpfr(kBinary32, "binary32"); }
#endif  // HWSELFTEST_HAVE_MPFR

// --- this processor ------------------------------------------------------
// Each computes one operation with SSE2 (or FMA) under MXCSR rounding mode
// r, every exception masked, no flush to zero.
__attribute__((target("sse2"), noinline)) std::uint64_t HardwareDouble(Operation op, std::uint64_t a,
                                                                         std::uint64_t b, unsigned mode) {
    const unsigned saved = _mm_getcsr();
    // The rounding field is bits 13 and 14: 0 nearest, 1 down, 2 up, 3 toward zero, so mode 3
    // gives 0x7F80. Denormals-are-zero stays off too, or subnormal operands would be read as
    // zeros.
    _mm_setcsr(0x1F80u | (mode << 13));
    // The operands move as integer bits, so a signalling NaN reaches the operation unchanged.
    const __m128d x = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a)));
    const __m128d y = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b)));
    __m128d z = x;
    switch (op) {
        case Operation::kAdd: z = _mm_add_sd(x, y); break;
        case Operation::kSub: z = _mm_sub_sd(x, y); break;
        case Operation::kMul: z = _mm_mul_sd(x, y); break;
        case Operation::kDiv: z = _mm_div_sd(x, y); break;
        case Operation::kSqrt: z = _mm_sqrt_sd(x, x); break;
        // Fused operations go to HardwareFma; here the case only completes the switch.
        case Operation::kFma: break;
    }
    // The caller's rounding mode returns before any other floating-point code runs.
    _mm_setcsr(saved);
    std::uint64_t out;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), _mm_castpd_si128(z));
    return out;
}

__attribute__((target("sse2"), noinline)) std::uint64_t HardwareSingle(Operation op, std::uint64_t a,
                                                                         std::uint64_t b, unsigned mode) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80u | (mode << 13));
    const __m128 x = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(a)));
    const __m128 y = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(b)));
    __m128 z = x;
    switch (op) {
        case Operation::kAdd: z = _mm_add_ss(x, y); break;
        case Operation::kSub: z = _mm_sub_ss(x, y); break;
        case Operation::kMul: z = _mm_mul_ss(x, y); break;
        case Operation::kDiv: z = _mm_div_ss(x, y); break;
        case Operation::kSqrt: z = _mm_sqrt_ss(x); break;
        case Operation::kFma: break;
    }
    _mm_setcsr(saved);
    // Going through a 32-bit unsigned type clears the upper half. A negative result such as
    // 0x80000000 would otherwise be sign-extended and never equal the reference's word.
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(z)));
}

// a * b + c by VFMADD231, the addend in the destination: an explicit form,
// so that the compiler's choice of form cannot change the operands' roles.
__attribute__((target("fma"), noinline)) std::uint64_t HardwareFma(bool single, std::uint64_t a,
                                                                     std::uint64_t b, std::uint64_t c,
                                                                     unsigned mode) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80u | (mode << 13));
    __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a));
    __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b));
    __m128i z = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c));
    if (single) {
        // AT&T order puts the destination last: z is read as the addend and then overwritten with
        // x * y + z.
        __asm__("vfmadd231ss %2, %1, %0" : "+x"(z) : "x"(x), "x"(y));
    } else {
        __asm__("vfmadd231sd %2, %1, %0" : "+x"(z) : "x"(x), "x"(y));
    }
    _mm_setcsr(saved);
    std::uint64_t out;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), z);
    // The single form writes only the low 32 bits of the destination; the rest still holds what
    // was loaded from c.
    return single ? (out & 0xFFFFFFFFu) : out;
}

// Tests one feature bit of CPUID leaf 1: in ECX if the first argument is not negative, otherwise
// in EDX. A processor without that leaf counts as lacking the feature.
bool CpuHas(int leaf1_ecx_bit, int leaf1_edx_bit) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return leaf1_ecx_bit >= 0 ? ((c >> leaf1_ecx_bit) & 1) : ((d >> leaf1_edx_bit) & 1);
}

void CompareWithHardware(const Format& f, const char* format_name) {
    Rng rng{0xBEEF};
    // ECX bits 12, 28 and 27: FMA, AVX and OSXSAVE. The instruction is VEX-encoded and needs
    // operating system support as well as the processor's. Without all three, the fused cases are
    // passed over and not counted.
    const bool fma = CpuHas(12, -1) && CpuHas(28, -1) && CpuHas(27, -1);
    const std::vector<std::uint64_t> edges = Edges(f);
    int mismatches = 0;
    long compared = 0;
    const auto check = [&](Operation op, std::uint64_t a, std::uint64_t b, std::uint64_t c, unsigned mode) {
        std::uint64_t hw;
        if (op == Operation::kFma) {
            if (!fma) return;
            // VFMADD231's destination (its first source) is the addend, yet
            // the processor returns a's NaN before b's and b's before c's, as
            // the reference does.
            hw = HardwareFma(f.total_bits == 32, a, b, c, mode);
            // NaN operands get a branch of their own only for the wording of the failure; the
            // comparison is as exact as the one below.
            if (IsNaN(f, a) || IsNaN(f, b) || IsNaN(f, c)) {
                // The same number goes into MXCSR and into Rounding, so the enumerators must keep
                // the order nearest, down, up, toward zero.
                const std::uint64_t soft = Soft(f, op, a, b, c, static_cast<Rounding>(mode));
                if (soft != hw && ++mismatches <= 10) {
                    ADD_FAILURE() << format_name << " fma NaN of " << std::hex << a << ", " << b << ", " << c
                                  << ": soft " << soft << ", processor " << hw;
                }
                ++compared;
                return;
            }
        } else {
            hw = f.total_bits == 32 ? HardwareSingle(op, a, b, mode) : HardwareDouble(op, a, b, mode);
        }
        const std::uint64_t soft = Soft(f, op, a, b, c, static_cast<Rounding>(mode));
        ++compared;
        if (soft != hw && ++mismatches <= 10) {
            ADD_FAILURE() << format_name << " " << Name(op) << " mode " << mode << " of " << std::hex << a
                          << ", " << b << ", " << c << ": soft " << soft << ", processor " << hw;
        }
    };
    for (Operation op : kOperations) {
        for (unsigned mode = 0; mode < 4; ++mode) {
            // The addends are +0, the smallest normal, a positive quiet NaN and a negative
            // signalling NaN. The other operations ignore c and simply repeat each pair four
            // times.
            for (std::uint64_t a : edges)
                for (std::uint64_t b : edges)
                    for (std::uint64_t c : {edges[0], edges[3], edges[8], edges[19]}) check(op, a, b, c, mode);
            for (Kind kind : kKinds) {
                for (int i = 0, n = Cases(20000); i < n; ++i) {
                    std::uint64_t a = 0, b = 0, c = 0;
                    Operands(f, kind, rng, &a, &b, &c);
                    check(op, a, b, c, mode);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST(SoftFloat, Binary64MatchesThisProcessorNaNsIncluded) {
    if (!CpuHas(-1, 26)) GTEST_SKIP() << "no SSE2";
    CompareWithHardware(kBinary64, "binary64");
}
TEST(SoftFloat, Binary32MatchesThisProcessorNaNsIncluded) {
    // Binary32 arithmetic itself needs only SSE, but HardwareSingle moves its operands with SSE2
    // instructions.
    if (!CpuHas(-1, 26)) GTEST_SKIP() << "no SSE2";
    CompareWithHardware(kBinary32, "binary32");
}

// Conversions: golden cases of the x86 rules (out of range and NaN give
// 0x80000000; each mode rounds), and binary64 to binary32 and back.
TEST(SoftFloat, Conversions) {
    struct Case {
        double value;
        Rounding r;
        std::int32_t want;
    };
    // 2147483647.5 ties to the even 2^31, which is out of range, yet rounds down to a value that
    // fits: the range applies after rounding. 0.49999999999999994 is the largest double below a
    // half; adding 0.5 and truncating would wrongly give 1.
    const Case cases[] = {
        {2.5, Rounding::kNearestEven, 2},        {3.5, Rounding::kNearestEven, 4},
        {-2.5, Rounding::kNearestEven, -2},      {2.5, Rounding::kDown, 2},
        {-2.5, Rounding::kDown, -3},             {2.1, Rounding::kUp, 3},
        {-2.9, Rounding::kTowardZero, -2},       {2147483647.0, Rounding::kNearestEven, 2147483647},
        {2147483647.5, Rounding::kNearestEven, INT32_MIN}, {2147483647.5, Rounding::kDown, 2147483647},
        {-2147483648.0, Rounding::kNearestEven, INT32_MIN}, {-2147483648.5, Rounding::kUp, INT32_MIN},
        {-2147483649.0, Rounding::kUp, INT32_MIN}, {1e300, Rounding::kNearestEven, INT32_MIN},
        {0.49999999999999994, Rounding::kNearestEven, 0}, {-0.0, Rounding::kNearestEven, 0},
        {5e-324, Rounding::kUp, 1},
    };
    for (const Case& c : cases) {
        std::uint64_t bits;
        std::memcpy(&bits, &c.value, 8);
        EXPECT_EQ(SoftToInt32(kBinary64, bits, c.r), c.want) << c.value << " mode " << static_cast<int>(c.r);
    }
    EXPECT_EQ(SoftToInt32(kBinary64, 0x7FF8000000000000ull, Rounding::kNearestEven), INT32_MIN);
    EXPECT_EQ(SoftToInt32(kBinary32, 0x4F000000u, Rounding::kNearestEven), INT32_MIN);  // 2^31
    EXPECT_EQ(SoftToInt32(kBinary32, 0xCF000000u, Rounding::kNearestEven), INT32_MIN);  // -2^31
    // 2^24 + 1 needs 25 bits and lies midway between 2^24 and 2^24 + 2; the tie goes to the even
    // significand, while rounding up takes the next value.
    EXPECT_EQ(SoftFromInt32(kBinary32, 16777217, Rounding::kNearestEven), 0x4B800000u);  // 2^24
    EXPECT_EQ(SoftFromInt32(kBinary32, 16777217, Rounding::kUp), 0x4B800001u);
    EXPECT_EQ(SoftFromInt32(kBinary32, INT32_MIN, Rounding::kNearestEven), 0xCF000000u);
    EXPECT_EQ(SoftFromInt32(kBinary64, -1, Rounding::kNearestEven), 0xBFF0000000000000ull);
    // 1 + 2^-24 + 2^-52 narrows up; the exact tie 1 + 2^-24 to even.
    EXPECT_EQ(SoftConvert(kBinary64, kBinary32, 0x3FF0000010000001ull, Rounding::kNearestEven), 0x3F800001u);
    EXPECT_EQ(SoftConvert(kBinary64, kBinary32, 0x3FF0000010000000ull, Rounding::kNearestEven), 0x3F800000u);
    EXPECT_EQ(SoftConvert(kBinary64, kBinary32, 0x3FF0000010000000ull, Rounding::kUp), 0x3F800001u);
    // 2^128 is the first power of two beyond binary32: infinity to nearest, but the largest finite
    // value toward zero.
    EXPECT_EQ(SoftConvert(kBinary64, kBinary32, 0x47F0000000000000ull, Rounding::kNearestEven), 0x7F800000u);
    EXPECT_EQ(SoftConvert(kBinary64, kBinary32, 0x47F0000000000000ull, Rounding::kTowardZero), 0x7F7FFFFFu);
    // 2^-149, binary32's smallest subnormal, converts exactly.
    EXPECT_EQ(SoftConvert(kBinary64, kBinary32, 0x36A0000000000000ull, Rounding::kNearestEven), 0x00000001u);
    // A signalling NaN comes back quiet, its payload's top bits kept.
    EXPECT_EQ(SoftConvert(kBinary64, kBinary32, 0xFFF0000020000000ull, Rounding::kNearestEven), 0xFFC00001u);
    // Widening moves the payload up 52 - 23 = 29 places, so 1 becomes 0x20000000, and the quiet
    // bit is set at the top of the fraction.
    EXPECT_EQ(SoftConvert(kBinary32, kBinary64, 0x7F800001u, Rounding::kNearestEven), 0x7FF8000020000000ull);
}

}  // namespace
}  // namespace hwselftest::stress
