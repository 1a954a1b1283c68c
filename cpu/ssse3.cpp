// The SSSE3 tests of CCpuTest: absolute values, horizontal sums and
// differences, the rounded high multiply and the unsigned-by-signed multiply
// and add.
//
// As in every extension file, the vector code lives in simd:: functions that
// are compiled for SSSE3 alone and run only after the CPUID check; the member
// sub-tests are baseline code that maps a simd verdict to a result code.
// Where an expected value is not a stored constant, the simd function works
// it out with scalar integer arithmetic from the same input arrays that the
// vectors are loaded from. The empty asm statements keep GCC from folding the
// instructions under test away at compile time.
#include <emmintrin.h>
#include <tmmintrin.h>

#include <string>

#include "cpu/cpu_messages.h"
#include "cpu/simd.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

namespace {

constexpr unsigned long kSsse3AbsoluteValueFailed = 0x300C;
constexpr unsigned long kSsse3ArithmeticFailed = 0x300D;
constexpr unsigned long kSsse3DotProductFailed = 0x300E;

namespace simd {

// One vector, rewritten in lanes 0 and 1 for each width in turn. Its other
// lanes start as 0x80 bytes and are never compared.
HWSELFTEST_SIMD("ssse3") bool AbsoluteValuesMatch() {
    __m128i v = _mm_set1_epi8(static_cast<char>(0x80));

    v = _mm_insert_epi16(v, 0x817F, 0);  // bytes 127, -127
    asm volatile("" : "+x"(v));
    unsigned char bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_abs_epi8(v));
    if (bytes[0] != 0x7F || bytes[1] != bytes[0]) return false;

    v = _mm_insert_epi16(v, 0x7FFF, 0);  // 32767
    v = _mm_insert_epi16(v, 0x8001, 1);  // -32767
    asm volatile("" : "+x"(v));
    unsigned short words[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_abs_epi16(v));
    if (words[0] != 0x7FFF || words[1] != 0x7FFF) return false;

    v = _mm_insert_epi16(v, 0xFFFF, 0);  // 0x7FFFFFFF
    v = _mm_insert_epi16(v, 0x7FFF, 1);
    v = _mm_insert_epi16(v, 0x0001, 2);  // 0x80000001, -2147483647
    v = _mm_insert_epi16(v, 0x8000, 3);
    asm volatile("" : "+x"(v));
    unsigned int dwords[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dwords), _mm_abs_epi32(v));
    if (dwords[0] != 0x7FFFFFFFu || dwords[1] != dwords[0]) return false;
    return true;
}

// PHADDW, PHSUBW, PHADDD, PHSUBD and PMULHRSW on one pair of operands. The
// sums wrap modulo the lane width; nothing saturates.
HWSELFTEST_SIMD("ssse3") bool HorizontalArithmeticMatches() {
    unsigned short a[8] = {0xA312, 0x0105, 0x3DA9, 0x8001, 0x7FFF, 0x1111, 0xDE63, 0xE244};
    unsigned short b[8] = {0x4000, 0xAEF6, 0x209D, 0x8001, 0x0000, 0x2222, 0x1027, 0x7AEF};
    asm volatile("" : : "r"(a), "r"(b) : "memory");
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));

    unsigned short h[8], s[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_hadd_epi16(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), _mm_hsub_epi16(va, vb));
    const unsigned short* const halves[2] = {a, b};
    for (int half = 0; half < 2; ++half) {
        const unsigned short* x = halves[half];
        for (int k = 0; k < 4; ++k) {
            if (h[4 * half + k] != static_cast<unsigned short>(x[2 * k] + x[2 * k + 1])) return false;
            if (s[4 * half + k] != static_cast<unsigned short>(x[2 * k] - x[2 * k + 1])) return false;
        }
    }

    // The same vectors as 32-bit lanes; only the low 16 bits of each
    // 32-bit sum and difference are compared.
    unsigned int a32[4], b32[4];
    for (int k = 0; k < 4; ++k) {
        a32[k] = a[2 * k] | static_cast<unsigned int>(a[2 * k + 1]) << 16;
        b32[k] = b[2 * k] | static_cast<unsigned int>(b[2 * k + 1]) << 16;
    }
    unsigned int hd[4], sd[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hd), _mm_hadd_epi32(va, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sd), _mm_hsub_epi32(va, vb));
    const unsigned int* const halves32[2] = {a32, b32};
    for (int half = 0; half < 2; ++half) {
        const unsigned int* x = halves32[half];
        for (int k = 0; k < 2; ++k) {
            if (static_cast<unsigned short>(hd[2 * half + k]) !=
                static_cast<unsigned short>(x[2 * k] + x[2 * k + 1]))
                return false;
            if (static_cast<unsigned short>(sd[2 * half + k]) !=
                static_cast<unsigned short>(x[2 * k] - x[2 * k + 1]))
                return false;
        }
    }

    unsigned short m[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m), _mm_mulhrs_epi16(va, vb));
    for (int i = 0; i < 8; ++i) {
        const int product = static_cast<short>(a[i]) * static_cast<short>(b[i]);
        if (m[i] != static_cast<unsigned short>((product + 0x4000) >> 15)) return false;
    }
    return true;
}

// PMADDUBSW of the bytes 0..15 with themselves: A's bytes unsigned, B's
// signed, pair sums saturated to 16 bits.
HWSELFTEST_SIMD("ssse3") bool MultiplyAddMatches() {
    unsigned char a[16];
    signed char b[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = static_cast<unsigned char>(i);
        b[i] = static_cast<signed char>(i);
    }
    asm volatile("" : : "r"(a), "r"(b) : "memory");
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    short r[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_maddubs_epi16(va, vb));
    for (int k = 0; k < 8; ++k) {
        int expected = a[2 * k] * b[2 * k] + a[2 * k + 1] * b[2 * k + 1];
        if (expected > 32767) expected = 32767;
        if (expected < -32768) expected = -32768;
        if (r[k] != expected) return false;
    }
    return true;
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
    unsigned long code = TestSSSE3_AbsoluteValue();
    if (code == 0) code = TestSSSE3_Arithmetic();
    if (code == 0) code = TestSSSE3_DotProductCalc();
    message = code == 0 ? hwselftest::kCpuMsgSuccess : hwselftest::kCpuMsgSsse3NotSupport;
    return code;
}

unsigned long CCpuTest::TestSSSE3_AbsoluteValue() {
    return simd::AbsoluteValuesMatch() ? 0 : kSsse3AbsoluteValueFailed;
}

unsigned long CCpuTest::TestSSSE3_Arithmetic() {
    return simd::HorizontalArithmeticMatches() ? 0 : kSsse3ArithmeticFailed;
}

unsigned long CCpuTest::TestSSSE3_DotProductCalc() {
    return simd::MultiplyAddMatches() ? 0 : kSsse3DotProductFailed;
}

}  // namespace HardwareDetect
