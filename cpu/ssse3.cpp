// SPDX-License-Identifier: Apache-2.0
// The SSSE3 tests of CCpuTest: absolute values, horizontal sums and
// differences, the rounded high multiply and the unsigned-by-signed multiply
// and add.
//
// As in every extension file, the vector code lives in simd:: functions that
// are compiled for SSSE3 alone (cpu/simd.h), run only after the CPUID check,
// and do nothing but load, execute and store. The member sub-tests are
// baseline code: where an expected value is not a stored constant they work
// it out with scalar integer arithmetic from the same inputs, and they do
// every comparison.
#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>
#include <string>

#include "cpu/lanes.h"
#include "cpu/result_codes.h"
#include "cpu/simd.h"
#include "cpu/sub_tests.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

namespace {

using hwselftest::kSsse3AbsoluteValueFailed;
using hwselftest::kSsse3ArithmeticFailed;
using hwselftest::kSsse3DotProductFailed;
using hwselftest::Lane;
using hwselftest::SetLane;

// The operands of the horizontal arithmetic, as 16-bit lanes.
constexpr unsigned short kA[8] = {0xA312, 0x0105, 0x3DA9, 0x8001, 0x7FFF, 0x1111, 0xDE63, 0xE244};
constexpr unsigned short kB[8] = {0x4000, 0xAEF6, 0x209D, 0x8001, 0x0000, 0x2222, 0x1027, 0x7AEF};

// The absolute-value vector in its three states, one per lane width.
struct AbsoluteValueVectors {
    unsigned char bytes[16], words[16], dwords[16];
};

struct HorizontalResults {
    unsigned short h[8], s[8];  // PHADDW, PHSUBW
    unsigned int hd[4], sd[4];  // PHADDD, PHSUBD
    unsigned short m[8];        // PMULHRSW
};

namespace simd {

// PABSB, PABSW and PABSD, each on the vector in the state for its width.
HWSELFTEST_SIMD("ssse3") void AbsoluteValues(const AbsoluteValueVectors* in,
                                             AbsoluteValueVectors* out) {
    const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in->bytes));
    const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in->words));
    const __m128i v32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in->dwords));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->bytes), _mm_abs_epi8(v8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->words), _mm_abs_epi16(v16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->dwords), _mm_abs_epi32(v32));
}

// PHADDW, PHSUBW, PHADDD, PHSUBD and PMULHRSW on one pair of operands.
HWSELFTEST_SIMD("ssse3") void HorizontalArithmetic(const unsigned short* a, const unsigned short* b,
                                                   HorizontalResults* out) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->h), _mm_hadd_epi16(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->s), _mm_hsub_epi16(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->hd), _mm_hadd_epi32(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->sd), _mm_hsub_epi32(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->m), _mm_mulhrs_epi16(va, vb));
}

// PMADDUBSW: a's bytes unsigned, b's signed.
HWSELFTEST_SIMD("ssse3") void MultiplyAdd(const unsigned char* a, const signed char* b, short* r) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_maddubs_epi16(va, vb));
}

}  // namespace simd

}  // namespace

namespace HardwareDetect {

unsigned long CCpuTest::TestSSSE3(std::string& message) {
    // A missing SSSE3 is not a failure: the token alone tells the caller.
    if (!hwselftest::CpuHasFeature(hwselftest::kFeatureSSSE3)) {
        message = hwselftest::kCpuMsgSsse3NotSupport;
        return 0;
    }
    // SSSE3 has one failure token; the code says which sub-test failed.
    static constexpr hwselftest::CpuSubTest kSubTests[] = {
        {&CCpuTest::TestSSSE3_AbsoluteValue, hwselftest::kCpuMsgSsse3NotSupport},
        {&CCpuTest::TestSSSE3_Arithmetic, hwselftest::kCpuMsgSsse3NotSupport},
        {&CCpuTest::TestSSSE3_DotProductCalc, hwselftest::kCpuMsgSsse3NotSupport},
    };
    return hwselftest::RunCpuSubTests(*this, kSubTests, message);
}

// One vector, its other lanes 0x80 bytes, rewritten in lanes 0 and 1 for
// each width in turn; only those two lanes are compared.
unsigned long CCpuTest::TestSSSE3_AbsoluteValue() {
    unsigned char vector[16];
    std::memset(vector, 0x80, sizeof vector);
    AbsoluteValueVectors in, out;
    SetLane<unsigned char>(vector, 0, 0x7F);  // 127
    SetLane<unsigned char>(vector, 1, 0x81);  // -127
    std::memcpy(in.bytes, vector, 16);
    SetLane<unsigned short>(vector, 0, 0x7FFF);  // 32767
    SetLane<unsigned short>(vector, 1, 0x8001);  // -32767
    std::memcpy(in.words, vector, 16);
    SetLane<unsigned int>(vector, 0, 0x7FFFFFFFu);  // 2147483647
    SetLane<unsigned int>(vector, 1, 0x80000001u);  // -2147483647
    std::memcpy(in.dwords, vector, 16);
    simd::AbsoluteValues(&in, &out);

    if (Lane<unsigned char>(out.bytes, 0) != 0x7F) return kSsse3AbsoluteValueFailed;
    if (Lane<unsigned char>(out.bytes, 1) != Lane<unsigned char>(out.bytes, 0))
        return kSsse3AbsoluteValueFailed;
    if (Lane<unsigned short>(out.words, 0) != 0x7FFF) return kSsse3AbsoluteValueFailed;
    if (Lane<unsigned short>(out.words, 1) != 0x7FFF) return kSsse3AbsoluteValueFailed;
    if (Lane<unsigned int>(out.dwords, 0) != 0x7FFFFFFFu) return kSsse3AbsoluteValueFailed;
    if (Lane<unsigned int>(out.dwords, 1) != Lane<unsigned int>(out.dwords, 0))
        return kSsse3AbsoluteValueFailed;
    return 0;
}

// The sums wrap modulo the lane width; nothing saturates. Of the 32-bit sums
// and differences only the low 16 bits are compared.
unsigned long CCpuTest::TestSSSE3_Arithmetic() {
    HorizontalResults r;
    simd::HorizontalArithmetic(kA, kB, &r);

    const unsigned short* const halves[2] = {kA, kB};
    for (int half = 0; half < 2; ++half) {
        const unsigned short* x = halves[half];
        for (int k = 0; k < 4; ++k) {
            if (r.h[4 * half + k] != static_cast<unsigned short>(x[2 * k] + x[2 * k + 1]))
                return kSsse3ArithmeticFailed;
            if (r.s[4 * half + k] != static_cast<unsigned short>(x[2 * k] - x[2 * k + 1]))
                return kSsse3ArithmeticFailed;
        }
    }

    for (int half = 0; half < 2; ++half) {
        const unsigned short* x = halves[half];
        unsigned int x32[4];
        for (int k = 0; k < 4; ++k) {
            x32[k] = x[2 * k] | static_cast<unsigned int>(x[2 * k + 1]) << 16;
        }
        for (int k = 0; k < 2; ++k) {
            if (static_cast<unsigned short>(r.hd[2 * half + k]) !=
                static_cast<unsigned short>(x32[2 * k] + x32[2 * k + 1]))
                return kSsse3ArithmeticFailed;
            if (static_cast<unsigned short>(r.sd[2 * half + k]) !=
                static_cast<unsigned short>(x32[2 * k] - x32[2 * k + 1]))
                return kSsse3ArithmeticFailed;
        }
    }

    for (int i = 0; i < 8; ++i) {
        const int product = static_cast<short>(kA[i]) * static_cast<short>(kB[i]);
        if (r.m[i] != static_cast<unsigned short>((product + 0x4000) >> 15))
            return kSsse3ArithmeticFailed;
    }
    return 0;
}

// The bytes 0..15 with themselves; pair sums clamp to 16 bits.
unsigned long CCpuTest::TestSSSE3_DotProductCalc() {
    unsigned char a[16];
    signed char b[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = static_cast<unsigned char>(i);
        b[i] = static_cast<signed char>(i);
    }
    short r[8];
    simd::MultiplyAdd(a, b, r);
    for (int k = 0; k < 8; ++k) {
        int expected = a[2 * k] * b[2 * k] + a[2 * k + 1] * b[2 * k + 1];
        if (expected > 32767) expected = 32767;
        if (expected < -32768) expected = -32768;
        if (r[k] != expected) return kSsse3DotProductFailed;
    }
    return 0;
}

}  // namespace HardwareDetect
