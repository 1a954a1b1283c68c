// SPDX-License-Identifier: Apache-2.0
// The SSE4.1 tests of CCpuTest: nine groups of SSE4.1 instructions, each on
// fixed inputs, in the order TestSSE41 runs them.
//
// The vector code lives in simd:: functions compiled for SSE4.1 alone
// (cpu/simd.h) and reached only after the CPUID check; they load, execute and
// store, nothing else. The member sub-tests are baseline code: they hold the
// inputs, work out the expected values that are not stored constants with
// scalar arithmetic, and compare lane by lane in the width under test. The
// empty asm statements keep a value in its vector register, so that GCC can
// neither merge two instructions under test nor read a lane some other way.
#include <emmintrin.h>
#include <smmintrin.h>

#include <cstring>
#include <string>

#include "cpu/lanes.h"
#include "cpu/result_codes.h"
#include "cpu/simd.h"
#include "cpu/sub_tests.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

namespace {

using hwselftest::kSse41BlendFailed;
using hwselftest::kSse41ArithmeticFailed;
using hwselftest::kSse41BitCompareFailed;
using hwselftest::kSse41BitConversionFailed;
using hwselftest::kSse41BitwiseComparisonFailed;
using hwselftest::kSse41DotProductFailed;
using hwselftest::kSse41ExtractBitFailed;
using hwselftest::kSse41InsertBitFailed;
using hwselftest::kSse41MinMaxFailed;
using hwselftest::Lane;

using Vector = unsigned char[16];

// (0, 0x7FFF, 0xFFFF8000, 0x7FFFFFFF), shared by the extract and insert tests.
constexpr int kW[4] = {0, 0x7FFF, static_cast<int>(0xFFFF8000u), 0x7FFFFFFF};

struct ArithmeticOperands {
    unsigned char a[16], b[16];  // MPSADBW
    int x[4], y[4];              // PMULDQ
    int x2[4], y2[4];            // PMULLD
};

struct ArithmeticResults {
    unsigned short sad[8];
    unsigned int wide[4], low[4];
};

enum PtestReading { kTestZ, kTestC, kTestNZC };

// The two routes to one lane: the instruction under test, and a byte shift
// followed by a move of the low doubleword.
struct ExtractResults {
    int byte4, shifted4, byte13, shifted13;
    int dword1, shifted1, dword2, shifted2;
};

struct InsertResults {
    int byteLane1[16];  // low doubleword of each PINSRB result shifted right by one byte
    int dwordLane1;     // low doubleword of the PINSRD result shifted right by four bytes
};

// The operands as FillMinMaxOperands leaves them, and each pair's results.
struct MinMaxResults {
    Vector a, b;
    Vector max8, min8, max32, min32, maxU16, minU16, maxU32, minU32;
};

namespace simd {

__attribute__((target("sse2"), always_inline)) inline __m128i Load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

__attribute__((target("sse2"), always_inline)) inline void Store(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// MPSADBW with immediate 5 (a's block starts at byte 4, b's four bytes are 4
// to 7), PMULDQ and PMULLD.
HWSELFTEST_SIMD("sse4.1") void Arithmetic(const ArithmeticOperands* in, ArithmeticResults* out) {
    Store(out->sad, _mm_mpsadbw_epu8(Load(in->a), Load(in->b), 5));
    Store(out->wide, _mm_mul_epi32(Load(in->x), Load(in->y)));
    Store(out->low, _mm_mullo_epi32(Load(in->x2), Load(in->y2)));
}

HWSELFTEST_SIMD("sse4.1") void QuadwordCompare(const unsigned int* a, const unsigned int* b,
                                               unsigned int* r) {
    Store(r, _mm_cmpeq_epi64(Load(a), Load(b)));
}

// PMOVSXBW of the low eight bytes.
HWSELFTEST_SIMD("sse4.1") void SignExtension(const signed char* source, short* r) {
    Store(r, _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source))));
}

// One PTEST, read as the given intrinsic.
HWSELFTEST_SIMD("sse4.1") void Ptest(const unsigned int* a, const unsigned int* b,
                                     PtestReading reading, int* result) {
    const __m128i va = Load(a);
    const __m128i vb = Load(b);
    switch (reading) {
        case kTestZ: *result = _mm_testz_si128(va, vb); break;
        case kTestC: *result = _mm_testc_si128(va, vb); break;
        default: *result = _mm_testnzc_si128(va, vb); break;
    }
}

// PBLENDW taking the upper four 16-bit lanes from b.
HWSELFTEST_SIMD("sse4.1") void Blend(const unsigned int* a, const unsigned int* b,
                                     unsigned int* r) {
    Store(r, _mm_blend_epi16(Load(a), Load(b), 0xF0));
}

// DPPS summing the products of lanes 0 and 2 into lanes 0 and 2.
HWSELFTEST_SIMD("sse4.1") void DotProduct(const float* a, const float* b, float* r) {
    _mm_storeu_ps(r, _mm_dp_ps(_mm_loadu_ps(a), _mm_loadu_ps(b), 0x55));
}

template <int kBytes>
__attribute__((target("sse2"), always_inline)) inline int ShiftedLowDword(__m128i v) {
    __m128i shifted = _mm_srli_si128(v, kBytes);
    asm("" : "+x"(shifted));
    return _mm_cvtsi128_si32(shifted);
}

// PEXTRB of byte lanes 4 and 13 and PEXTRD of lanes 1 and 2, each beside the
// same lane reached by the shift route.
HWSELFTEST_SIMD("sse4.1") void Extract(const unsigned char* bytes, const int* w,
                                       ExtractResults* out) {
    __m128i v = Load(bytes);
    asm("" : "+x"(v));
    out->byte4 = _mm_extract_epi8(v, 4);
    out->shifted4 = ShiftedLowDword<4>(v);
    out->byte13 = _mm_extract_epi8(v, 13);
    out->shifted13 = ShiftedLowDword<13>(v);
    __m128i vw = Load(w);
    asm("" : "+x"(vw));
    out->dword1 = _mm_extract_epi32(vw, 1);
    out->shifted1 = ShiftedLowDword<4>(vw);
    out->dword2 = _mm_extract_epi32(vw, 2);
    out->shifted2 = ShiftedLowDword<8>(vw);
}

// PINSRB into byte lane 1 of a fresh copy of v for every value, then PINSRD
// into lane 1 of w; each inserted lane is read back by the shift route.
HWSELFTEST_SIMD("sse4.1") void Insert(const unsigned char* v, const int* values, const int* w,
                                      int dword, InsertResults* out) {
    for (int i = 0; i < 16; ++i) {
        __m128i fresh = Load(v);
        asm("" : "+x"(fresh));
        __m128i r = _mm_insert_epi8(fresh, values[i], 1);
        asm("" : "+x"(r));
        out->byteLane1[i] = ShiftedLowDword<1>(r);
    }
    __m128i r = _mm_insert_epi32(Load(w), dword, 1);
    asm("" : "+x"(r));
    out->dwordLane1 = ShiftedLowDword<4>(r);
}

HWSELFTEST_SIMD("sse4.1") void FillMinMaxOperands(__m128i* a, __m128i* b, const int* aLanes,
                                                  const int* bLanes) {
    *a = Load(aLanes);
    *b = Load(bLanes);
}

// The four max/min pairs on the same two operands.
HWSELFTEST_SIMD("sse4.1") void MinMax(const int* aLanes, const int* bLanes, MinMaxResults* out) {
    __m128i a, b;
    FillMinMaxOperands(&a, &b, aLanes, bLanes);
    Store(out->a, a);
    Store(out->b, b);
    Store(out->max8, _mm_max_epi8(a, b));
    Store(out->min8, _mm_min_epi8(a, b));
    Store(out->max32, _mm_max_epi32(a, b));
    Store(out->min32, _mm_min_epi32(a, b));
    Store(out->maxU16, _mm_max_epu16(a, b));
    Store(out->minU16, _mm_min_epu16(a, b));
    Store(out->maxU32, _mm_max_epu32(a, b));
    Store(out->minU32, _mm_min_epu32(a, b));
}

}  // namespace simd

template <typename T>
bool LanesEqual(const T* actual, const T* expected, int count) {
    for (int i = 0; i < count; ++i) {
        if (actual[i] != expected[i]) return false;
    }
    return true;
}

// Each lane of max must be the larger of a's and b's lane read as T, and then
// each lane of min the smaller.
template <typename T>
bool MinMaxLanesMatch(const MinMaxResults& r, const unsigned char* max, const unsigned char* min) {
    for (int i = 0; i < static_cast<int>(16 / sizeof(T)); ++i) {
        const T a = Lane<T>(r.a, i);
        const T b = Lane<T>(r.b, i);
        if (Lane<T>(max, i) != (a > b ? a : b)) return false;
        if (Lane<T>(min, i) != (a < b ? a : b)) return false;
    }
    return true;
}

}  // namespace

namespace HardwareDetect {

unsigned long CCpuTest::TestSSE41(std::string& message) {
    // A missing SSE4.1 is not a failure: the token alone tells the caller.
    if (!hwselftest::CpuHasFeature(hwselftest::kFeatureSSE41)) {
        message = hwselftest::kCpuMsgSse41NotSupport;
        return 0;
    }
    // Running order; the codes do not follow it (Blend owns 0x3010).
    static constexpr hwselftest::CpuSubTest kSubTests[] = {
        {&CCpuTest::TestSSE41_Arithmetic, hwselftest::kCpuMsgSse41Arithmetic},
        {&CCpuTest::TestSSE41_BitCompare, hwselftest::kCpuMsgSse41BitCompare},
        {&CCpuTest::TestSSE41_Bit_Conversion, hwselftest::kCpuMsgSse41BitConversion},
        {&CCpuTest::TestSSE41_BitwiseComparison, hwselftest::kCpuMsgSse41BitwiseComparison},
        {&CCpuTest::TestSSE41_Blend, hwselftest::kCpuMsgSse41Blend},
        {&CCpuTest::TestSSE41_DotProduct, hwselftest::kCpuMsgSse41DotProduct},
        {&CCpuTest::TestSSE41_ExtractBit, hwselftest::kCpuMsgSse41ExtractBit},
        {&CCpuTest::TestSSE41_InsertBit, hwselftest::kCpuMsgSse41InsertBit},
        {&CCpuTest::TestSSE41_MinMax, hwselftest::kCpuMsgSse41MinMax},
    };
    return hwselftest::RunCpuSubTests(*this, kSubTests, message);
}

// MPSADBW against sums of absolute differences worked out byte by byte, then
// PMULDQ and PMULLD against stored products.
unsigned long CCpuTest::TestSSE41_Arithmetic() {
    static constexpr ArithmeticOperands kIn = {
        {0x0F, 0x3C, 0x37, 0x1F, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF, 0x01, 0x11},
        {0x02, 0x04, 0x08, 0x40, 0xFF, 0x00, 0x01, 0x10, 0x20, 0x40, 0x80, 0xFF, 0x4B, 0x1F, 0x2A, 0x0B},
        {65000, 0, 24000000, 0},
        {-320000, 0, 56400000, 0},
        {65535, -512, 77910, 0},
        {2, 4431, -7969, 240000000},
    };
    static constexpr unsigned int kWide[4] = {0x28393000u, 0xFFFFFFFBu, 0x8F2B0000u, 0x0004CF17u};
    static constexpr unsigned int kLow[4] = {0x0001FFFEu, 0xFFDD6200u, 0xDAFE5AEAu, 0x00000000u};
    ArithmeticResults r;
    simd::Arithmetic(&kIn, &r);
    for (int i = 0; i < 8; ++i) {
        int expected = 0;
        for (int j = 0; j < 4; ++j) {
            const int diff = kIn.a[4 + i + j] - kIn.b[4 + j];
            expected += diff < 0 ? -diff : diff;
        }
        if (r.sad[i] != expected) return kSse41ArithmeticFailed;
    }
    if (!LanesEqual(r.wide, kWide, 4)) return kSse41ArithmeticFailed;
    if (!LanesEqual(r.low, kLow, 4)) return kSse41ArithmeticFailed;
    return 0;
}

// 64-bit lanes that differ only in their lowest bit, and that are equal.
unsigned long CCpuTest::TestSSE41_BitCompare() {
    static constexpr unsigned int kA[4] = {0xA0A0A0A0u, 0xA0A0A0A0u, 0xFFFFFFFFu, 0xFFFFFFFFu};
    static constexpr unsigned int kB[4] = {0xA0A0A0A1u, 0xA0A0A0A0u, 0xFFFFFFFFu, 0xFFFFFFFFu};
    static constexpr unsigned int kEqual[4] = {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    unsigned int r[4];
    simd::QuadwordCompare(kA, kB, r);
    return LanesEqual(r, kEqual, 4) ? 0 : kSse41BitCompareFailed;
}

// Eight signed bytes, both signs and both extremes among them.
unsigned long CCpuTest::TestSSE41_Bit_Conversion() {
    static constexpr signed char kSource[8] = {1, -1, -100, 100, -128, 127, 0, 12};
    static constexpr short kExpected[8] = {1, -1, -100, 100, -128, 127, 0, 12};
    short r[8];
    simd::SignExtension(kSource, r);
    return LanesEqual(r, kExpected, 8) ? 0 : kSse41BitConversionFailed;
}

// PTEST in its three readings. One row per step: the operands, which flag
// intrinsic reads the result, and the value it must give.
unsigned long CCpuTest::TestSSE41_BitwiseComparison() {
    struct Step {
        unsigned int a[4];
        unsigned int b[4];
        PtestReading reading;
        int required;
    };
    static constexpr Step kSteps[6] = {
        {{0x1111FFFF, 0xAAAA5555, 0x76543210, 0xFEDCBA98},
         {0x1111FFFF, 0xAAAA5555, 0x76543210, 0xFEDCBA98}, kTestC, 1},
        {{0x1111FFFF, 0xAAAA5555, 0x76543210, 0xFEDCBA98},
         {0x76543210, 0xFEDCBA98, 0x76543210, 0xFEDCBA98}, kTestC, 0},
        {{0, 0, 0, 0}, {0xFFFFFFFF, 0x0FFFFFFF, 0, 0}, kTestNZC, 0},
        {{1, 0, 0, 0}, {0xFFFFFFFF, 0x0FFFFFFF, 0, 0}, kTestNZC, 1},
        {{0xBBBB9999, 0x55550000, 0x89ABCDEF, 0x01234567},
         {0x44446666, 0xAAAAFFFF, 0x76543210, 0xFEDCBA98}, kTestZ, 1},
        {{0xBBCB9999, 0x55550000, 0x89ABCDEF, 0x01234567},
         {0x44446666, 0xAAAAFFFF, 0x76543210, 0xFEDCBA98}, kTestZ, 0},
    };
    for (const Step& step : kSteps) {
        int result = -1;
        simd::Ptest(step.a, step.b, step.reading, &result);
        if (result != step.required) return kSse41BitwiseComparisonFailed;
    }
    return 0;
}

unsigned long CCpuTest::TestSSE41_Blend() {
    static constexpr unsigned int kA[4] = {0x99998888u, 0xBBBBAAAAu, 0xDDDDCCCCu, 0xFFFFEEEEu};
    static constexpr unsigned int kB[4] = {0x89ABCDEFu, 0x01234567u, 0x76543210u, 0xFEDCBA98u};
    static constexpr unsigned int kExpected[4] = {0x99998888u, 0xBBBBAAAAu, 0x76543210u,
                                                  0xFEDCBA98u};
    unsigned int r[4];
    simd::Blend(kA, kB, r);
    return LanesEqual(r, kExpected, 4) ? 0 : kSse41BlendFailed;
}

// The sum 1.5 * -1.5 + -11.0625 * -50.5 is exact in single precision, so
// equality is the test; a NaN lane matches nothing.
unsigned long CCpuTest::TestSSE41_DotProduct() {
    static constexpr float kA[4] = {1.5f, 10.25f, -11.0625f, 81.0f};
    static constexpr float kB[4] = {-1.5f, 3.125f, -50.5f, 100.0f};
    static constexpr float kExpected[4] = {556.40625f, 0.0f, 556.40625f, 0.0f};
    float r[4];
    simd::DotProduct(kA, kB, r);
    for (int i = 0; i < 4; ++i) {
        if (!(r[i] == kExpected[i])) return kSse41DotProductFailed;
    }
    return 0;
}

unsigned long CCpuTest::TestSSE41_ExtractBit() {
    static constexpr unsigned char kBytes[16] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7F,
                                                 0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};
    ExtractResults r;
    simd::Extract(kBytes, kW, &r);
    if (r.byte4 != (r.shifted4 & 0xFF)) return kSse41ExtractBitFailed;
    if (r.byte13 != (r.shifted13 & 0xFF)) return kSse41ExtractBitFailed;
    if (r.dword1 != r.shifted1) return kSse41ExtractBitFailed;
    if (r.dword2 != r.shifted2) return kSse41ExtractBitFailed;
    return 0;
}

// Byte lane 1 is read as a signed byte widened to 32 bits.
unsigned long CCpuTest::TestSSE41_InsertBit() {
    static constexpr unsigned char kV[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    int values[16];
    for (int i = 0; i < 16; ++i) values[i] = 2 * i;
    InsertResults r;
    simd::Insert(kV, values, kW, 0x7FFFFFFF, &r);
    for (int i = 0; i < 16; ++i) {
        if (static_cast<signed char>(r.byteLane1[i]) != values[i]) return kSse41InsertBitFailed;
    }
    return r.dwordLane1 == 0x7FFFFFFF ? 0 : kSse41InsertBitFailed;
}

// As bytes, a holds negative values (0xFB, 0xC3, 0x84) although every
// 32-bit lane is positive.
unsigned long CCpuTest::TestSSE41_MinMax() {
    static constexpr int kA[4] = {507, 607, 707, 807};
    static constexpr int kB[4] = {0, 300, 600, 900};
    MinMaxResults r;
    simd::MinMax(kA, kB, &r);
    if (!MinMaxLanesMatch<signed char>(r, r.max8, r.min8)) return kSse41MinMaxFailed;
    if (!MinMaxLanesMatch<int>(r, r.max32, r.min32)) return kSse41MinMaxFailed;
    if (!MinMaxLanesMatch<unsigned short>(r, r.maxU16, r.minU16)) return kSse41MinMaxFailed;
    if (!MinMaxLanesMatch<unsigned int>(r, r.maxU32, r.minU32)) return kSse41MinMaxFailed;
    return 0;
}

}  // namespace HardwareDetect
