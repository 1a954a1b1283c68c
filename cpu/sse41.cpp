// The SSE4.1 tests of CCpuTest: nine groups of SSE4.1 instructions, each on
// fixed inputs, in the order TestSSE41 runs them.
//
// The vector code lives in simd:: functions compiled for SSE4.1 alone and
// reached only after the CPUID check; the member sub-tests stay baseline code
// that maps a simd verdict to a result code. Integer results are stored to
// local arrays and compared as integers in the lane width under test, the one
// float result (DPPS) is compared exactly inside its simd function. The empty
// asm statements keep GCC from evaluating the instructions at compile time.
#include <emmintrin.h>
#include <smmintrin.h>

#include <string>

#include "cpu/cpu_messages.h"
#include "cpu/simd.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

namespace {

constexpr unsigned long kSse41BlendFailed = 0x3010;
constexpr unsigned long kSse41ArithmeticFailed = 0x3011;
constexpr unsigned long kSse41BitCompareFailed = 0x3012;
constexpr unsigned long kSse41BitConversionFailed = 0x3013;
constexpr unsigned long kSse41BitwiseComparisonFailed = 0x3014;
constexpr unsigned long kSse41DotProductFailed = 0x3015;
constexpr unsigned long kSse41ExtractBitFailed = 0x3016;
constexpr unsigned long kSse41InsertBitFailed = 0x3017;
constexpr unsigned long kSse41MinMaxFailed = 0x3018;

namespace simd {

// MPSADBW against sums of absolute differences worked out byte by byte, then
// PMULDQ and PMULLD against stored products.
HWSELFTEST_SIMD("sse4.1") bool ArithmeticMatches() {
    unsigned char a[16] = {0x0F, 0x3C, 0x37, 0x1F, 0x00, 0x01, 0x02, 0x04,
                           0x08, 0x10, 0x20, 0x40, 0x80, 0xFF, 0x01, 0x11};
    unsigned char b[16] = {0x02, 0x04, 0x08, 0x40, 0xFF, 0x00, 0x01, 0x10,
                           0x20, 0x40, 0x80, 0xFF, 0x4B, 0x1F, 0x2A, 0x0B};
    asm volatile("" : : "r"(a), "r"(b) : "memory");
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    unsigned short sad[8];
    // Immediate 5: A's block starts at byte 4, B's four bytes are 4 to 7.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sad), _mm_mpsadbw_epu8(va, vb, 5));
    for (int i = 0; i < 8; ++i) {
        int expected = 0;
        for (int j = 0; j < 4; ++j) {
            const int diff = a[4 + i + j] - b[4 + j];
            expected += diff < 0 ? -diff : diff;
        }
        if (sad[i] != expected) return false;
    }

    __m128i x = _mm_setr_epi32(65000, 0, 24000000, 0);
    __m128i y = _mm_setr_epi32(-320000, 0, 56400000, 0);
    asm volatile("" : "+x"(x), "+x"(y));
    const unsigned int wide[4] = {0x28393000u, 0xFFFFFFFBu, 0x8F2B0000u, 0x0004CF17u};
    unsigned int p[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_mul_epi32(x, y));
    for (int i = 0; i < 4; ++i) {
        if (p[i] != wide[i]) return false;
    }

    __m128i x2 = _mm_setr_epi32(65535, -512, 77910, 0);
    __m128i y2 = _mm_setr_epi32(2, 4431, -7969, 240000000);
    asm volatile("" : "+x"(x2), "+x"(y2));
    const unsigned int low[4] = {0x0001FFFEu, 0xFFDD6200u, 0xDAFE5AEAu, 0x00000000u};
    unsigned int l[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l), _mm_mullo_epi32(x2, y2));
    for (int i = 0; i < 4; ++i) {
        if (l[i] != low[i]) return false;
    }
    return true;
}

// PCMPEQQ on 64-bit lanes that differ only in their lowest bit, and that
// are equal.
HWSELFTEST_SIMD("sse4.1") bool QuadwordCompareMatches() {
    __m128i a = _mm_setr_epi32(static_cast<int>(0xA0A0A0A0u), static_cast<int>(0xA0A0A0A0u), -1, -1);
    __m128i b = _mm_setr_epi32(static_cast<int>(0xA0A0A0A1u), static_cast<int>(0xA0A0A0A0u), -1, -1);
    asm volatile("" : "+x"(a), "+x"(b));
    unsigned int r[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_cmpeq_epi64(a, b));
    return r[0] == 0 && r[1] == 0 && r[2] == 0xFFFFFFFFu && r[3] == 0xFFFFFFFFu;
}

// PMOVSXBW of eight signed bytes, both signs and both extremes among them.
HWSELFTEST_SIMD("sse4.1") bool SignExtensionMatches() {
    signed char source[8] = {1, -1, -100, 100, -128, 127, 0, 12};
    asm volatile("" : : "r"(source) : "memory");
    const short expected[8] = {1, -1, -100, 100, -128, 127, 0, 12};
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source));
    short r[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_cvtepi8_epi16(v));
    for (int i = 0; i < 8; ++i) {
        if (r[i] != expected[i]) return false;
    }
    return true;
}

// PTEST in its three readings. One row per step: the operands, which flag
// intrinsic reads the result, and the value it must give.
HWSELFTEST_SIMD("sse4.1") bool PtestMatches() {
    enum Reading { kTestZ, kTestC, kTestNZC };
    struct Step {
        unsigned int a[4];
        unsigned int b[4];
        Reading reading;
        int required;
    };
    static const Step kSteps[6] = {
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
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step.a));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step.b));
        asm volatile("" : "+x"(a), "+x"(b));
        int result;
        switch (step.reading) {
            case kTestZ: result = _mm_testz_si128(a, b); break;
            case kTestC: result = _mm_testc_si128(a, b); break;
            default: result = _mm_testnzc_si128(a, b); break;
        }
        if (result != step.required) return false;
    }
    return true;
}

// PBLENDW taking the upper four 16-bit lanes from b.
HWSELFTEST_SIMD("sse4.1") bool BlendMatches() {
    __m128i a = _mm_setr_epi32(static_cast<int>(0x99998888u), static_cast<int>(0xBBBBAAAAu),
                               static_cast<int>(0xDDDDCCCCu), static_cast<int>(0xFFFFEEEEu));
    __m128i b = _mm_setr_epi32(static_cast<int>(0x89ABCDEFu), 0x01234567, 0x76543210,
                               static_cast<int>(0xFEDCBA98u));
    asm volatile("" : "+x"(a), "+x"(b));
    const unsigned int expected[4] = {0x99998888u, 0xBBBBAAAAu, 0x76543210u, 0xFEDCBA98u};
    unsigned int r[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_blend_epi16(a, b, 0xF0));
    for (int i = 0; i < 4; ++i) {
        if (r[i] != expected[i]) return false;
    }
    return true;
}

// DPPS summing lanes 0 and 2 into lanes 0 and 2; the sum is exact in
// single precision, so equality is the test.
HWSELFTEST_SIMD("sse4.1") bool DotProductMatches() {
    __m128 a = _mm_setr_ps(1.5f, 10.25f, -11.0625f, 81.0f);
    __m128 b = _mm_setr_ps(-1.5f, 3.125f, -50.5f, 100.0f);
    asm volatile("" : "+x"(a), "+x"(b));
    const float expected[4] = {556.40625f, 0.0f, 556.40625f, 0.0f};
    alignas(16) float r[4];
    _mm_store_ps(r, _mm_dp_ps(a, b, 0x55));
    for (int i = 0; i < 4; ++i) {
        if (!(r[i] == expected[i])) return false;
    }
    return true;
}

// PEXTRB and PEXTRD against the same lane reached by a byte shift and a
// move of the low doubleword.
HWSELFTEST_SIMD("sse4.1") bool ExtractMatches() {
    unsigned char bytes[16] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7F,
                               0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};
    asm volatile("" : : "r"(bytes) : "memory");
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    if (_mm_extract_epi8(v, 4) != (_mm_cvtsi128_si32(_mm_srli_si128(v, 4)) & 0xFF)) return false;
    if (_mm_extract_epi8(v, 13) != (_mm_cvtsi128_si32(_mm_srli_si128(v, 13)) & 0xFF)) return false;

    __m128i w = _mm_setr_epi32(0, 0x7FFF, static_cast<int>(0xFFFF8000u), 0x7FFFFFFF);
    asm volatile("" : "+x"(w));
    if (_mm_extract_epi32(w, 1) != _mm_cvtsi128_si32(_mm_srli_si128(w, 4))) return false;
    if (_mm_extract_epi32(w, 2) != _mm_cvtsi128_si32(_mm_srli_si128(w, 8))) return false;
    return true;
}

// PINSRB into byte lane 1 of a fresh copy of v for every value, then PINSRD
// into lane 1; each lane is read back by a shift and a move.
HWSELFTEST_SIMD("sse4.1") bool InsertMatches() {
    int values[16];
    for (int i = 0; i < 16; ++i) values[i] = 2 * i;
    asm volatile("" : : "r"(values) : "memory");
    const __m128i v = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int i = 0; i < 16; ++i) {
        __m128i fresh = v;
        asm volatile("" : "+x"(fresh));
        const __m128i r = _mm_insert_epi8(fresh, values[i], 1);
        const int lane1 = static_cast<signed char>(_mm_cvtsi128_si32(_mm_srli_si128(r, 1)));
        if (lane1 != values[i]) return false;
    }

    __m128i w = _mm_setr_epi32(0, 0x7FFF, static_cast<int>(0xFFFF8000u), 0x7FFFFFFF);
    asm volatile("" : "+x"(w));
    const __m128i r = _mm_insert_epi32(w, 0x7FFFFFFF, 1);
    return _mm_cvtsi128_si32(_mm_srli_si128(r, 4)) == 0x7FFFFFFF;
}

HWSELFTEST_SIMD("sse4.1") void FillMinMaxOperands(__m128i* a, __m128i* b) {
    *a = _mm_setr_epi32(507, 607, 707, 807);
    *b = _mm_setr_epi32(0, 300, 600, 900);
}

// Each max/min pair on the same two operands, read in the pair's own lane
// width and signedness: as bytes, A holds negative values (0xFB, 0xC3, 0x84)
// although every 32-bit lane is positive.
HWSELFTEST_SIMD("sse4.1") bool MinMaxMatches() {
    __m128i a, b;
    FillMinMaxOperands(&a, &b);
    asm volatile("" : "+x"(a), "+x"(b));

    signed char a8[16], b8[16], max8[16], min8[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a8), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b8), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(max8), _mm_max_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(min8), _mm_min_epi8(a, b));
    for (int i = 0; i < 16; ++i) {
        if (max8[i] != (a8[i] > b8[i] ? a8[i] : b8[i])) return false;
        if (min8[i] != (a8[i] < b8[i] ? a8[i] : b8[i])) return false;
    }

    int a32[4], b32[4], max32[4], min32[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a32), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b32), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(max32), _mm_max_epi32(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(min32), _mm_min_epi32(a, b));
    for (int i = 0; i < 4; ++i) {
        if (max32[i] != (a32[i] > b32[i] ? a32[i] : b32[i])) return false;
        if (min32[i] != (a32[i] < b32[i] ? a32[i] : b32[i])) return false;
    }

    unsigned short a16[8], b16[8], max16[8], min16[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a16), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(max16), _mm_max_epu16(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(min16), _mm_min_epu16(a, b));
    for (int i = 0; i < 8; ++i) {
        if (max16[i] != (a16[i] > b16[i] ? a16[i] : b16[i])) return false;
        if (min16[i] != (a16[i] < b16[i] ? a16[i] : b16[i])) return false;
    }

    unsigned int au[4], bu[4], maxu[4], minu[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(au), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bu), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(maxu), _mm_max_epu32(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(minu), _mm_min_epu32(a, b));
    for (int i = 0; i < 4; ++i) {
        if (maxu[i] != (au[i] > bu[i] ? au[i] : bu[i])) return false;
        if (minu[i] != (au[i] < bu[i] ? au[i] : bu[i])) return false;
    }
    return true;
}

}  // namespace simd
}  // namespace

namespace HardwareDetect {

unsigned long CCpuTest::TestSSE41(std::string& message) {
    // A missing SSE4.1 is not a failure: the token alone tells the caller.
    if (!hwselftest::CpuHasFeature(hwselftest::kFeatureSSE41)) {
        message = hwselftest::kCpuMsgSse41NotSupport;
        return 0;
    }
    struct SubTest {
        unsigned long (CCpuTest::*run)();
        const char* failureToken;
    };
    // Running order; the codes do not follow it (Blend owns 0x3010).
    static constexpr SubTest kSubTests[] = {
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
    for (const SubTest& sub : kSubTests) {
        const unsigned long code = (this->*sub.run)();
        if (code != 0) {
            message = sub.failureToken;
            return code;
        }
    }
    message = hwselftest::kCpuMsgSuccess;
    return 0;
}

unsigned long CCpuTest::TestSSE41_Arithmetic() {
    return simd::ArithmeticMatches() ? 0 : kSse41ArithmeticFailed;
}

unsigned long CCpuTest::TestSSE41_BitCompare() {
    return simd::QuadwordCompareMatches() ? 0 : kSse41BitCompareFailed;
}

unsigned long CCpuTest::TestSSE41_Bit_Conversion() {
    return simd::SignExtensionMatches() ? 0 : kSse41BitConversionFailed;
}

unsigned long CCpuTest::TestSSE41_BitwiseComparison() {
    return simd::PtestMatches() ? 0 : kSse41BitwiseComparisonFailed;
}

unsigned long CCpuTest::TestSSE41_Blend() { return simd::BlendMatches() ? 0 : kSse41BlendFailed; }

unsigned long CCpuTest::TestSSE41_DotProduct() {
    return simd::DotProductMatches() ? 0 : kSse41DotProductFailed;
}

unsigned long CCpuTest::TestSSE41_ExtractBit() {
    return simd::ExtractMatches() ? 0 : kSse41ExtractBitFailed;
}

unsigned long CCpuTest::TestSSE41_InsertBit() {
    return simd::InsertMatches() ? 0 : kSse41InsertBitFailed;
}

unsigned long CCpuTest::TestSSE41_MinMax() {
    return simd::MinMaxMatches() ? 0 : kSse41MinMaxFailed;
}

}  // namespace HardwareDetect
