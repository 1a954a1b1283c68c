// The SSE, SSE2 and SSE3 tests of CCpuTest.
//
// The library must load and run on a processor that has none of these
// extensions, and on i386 its baseline is i686 with x87 floating point. So
// every instruction that touches a vector register lives in a function of
// simd:: below, compiled for its extension by a target attribute and kept out
// of line, and runs only after the public test has seen the extension's CPUID
// bit. The member functions around them stay baseline code: they call a simd
// function and turn its verdict into a result code. Each simd function does
// its own exact comparison and returns a plain bool, so no float or double is
// handed to baseline code. The empty asm statements hide the inputs from the
// optimiser; without them GCC folds the whole computation at compile time and
// the instructions under test never execute.
#include <emmintrin.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <string>

#include "cpu/cpu_messages.h"
#include "cpu/simd.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

namespace {

constexpr unsigned long kSseMissing = 0x3004;
constexpr unsigned long kSseCompareFailed = 0x3005;
constexpr unsigned long kSse2Missing = 0x3007;
constexpr unsigned long kSse2ComputeFailed = 0x3008;
constexpr unsigned long kSse3Missing = 0x3009;
constexpr unsigned long kSse3ComputeFailed = 0x300A;

constexpr int kComplexProductRounds = 1000;

namespace simd {

// Loads of four floats from every start 0..5 of the ten-value source. Tuned
// for i686, GCC would split each unaligned load into MOVLPS and MOVHPS; the
// generic tuning keeps the MOVUPS under test.
HWSELFTEST_SIMD("sse", "tune=generic") bool UnalignedLoadsMatch() {
    float source[10] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
    asm volatile("" : : "r"(source) : "memory");
    for (int start = 0; start < 6; ++start) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_loadu_ps(source + start));
        for (int j = 0; j < 4; ++j) {
            if (!(lanes[j] == source[start + j])) return false;
        }
    }
    return true;
}

// _mm_set_ss of each source value: the value in lane 0, zeros above it.
HWSELFTEST_SIMD("sse") bool ScalarSetsMatch() {
    float source[10] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
    asm volatile("" : : "r"(source) : "memory");
    for (int i = 0; i < 10; ++i) {
        __m128 v = _mm_set_ss(source[i]);
        asm volatile("" : "+x"(v));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        if (!(lanes[0] == source[i])) return false;
        for (int j = 1; j < 4; ++j) {
            if (!(lanes[j] == 0.0f)) return false;
        }
    }
    return true;
}

// _mm_store_ss over a variable holding -1.0: only a real store gives 0.0.
HWSELFTEST_SIMD("sse") bool ScalarStoreMatches() {
    float target = -1.0f;
    asm volatile("" : : "r"(&target) : "memory");
    __m128 v = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    asm volatile("" : "+x"(v));
    _mm_store_ss(&target, v);
    asm volatile("" : : "r"(&target) : "memory");
    return target == 0.0f;
}

// (3 + 2i)(5 - 4i) = 23 - 2i with packed doubles, formed anew each round.
HWSELFTEST_SIMD("sse2") bool ComplexProductSse2Matches() {
    for (int round = 0; round < kComplexProductRounds; ++round) {
        __m128d a = _mm_setr_pd(3.0, 2.0);
        __m128d b = _mm_setr_pd(5.0, -4.0);
        asm volatile("" : "+x"(a), "+x"(b));
        const __m128d re = _mm_shuffle_pd(a, a, 0);
        const __m128d im = _mm_unpackhi_pd(a, a);
        const __m128d t1 = _mm_mul_pd(re, b);
        const __m128d t2 = _mm_mul_pd(im, _mm_shuffle_pd(b, b, 1));
        const __m128d d = _mm_sub_pd(t1, t2);
        const __m128d s = _mm_add_pd(t1, t2);
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, _mm_shuffle_pd(d, s, 2));
        if (!(lanes[0] == 23.0)) return false;
        if (!(lanes[1] == -2.0)) return false;
    }
    return true;
}

// The same product once with MOVDDUP and ADDSUBPD, then its lanes read back
// and compared over and over. a is loaded from memory so that GCC duplicates
// its lanes with MOVDDUP; from a register it would pick UNPCKLPD.
HWSELFTEST_SIMD("sse3") bool ComplexProductSse3Matches() {
    double aParts[2] = {3.0, 2.0};
    asm volatile("" : : "r"(aParts) : "memory");
    const __m128d a = _mm_loadu_pd(aParts);
    __m128d b = _mm_setr_pd(5.0, -4.0);
    asm volatile("" : "+x"(b));
    const __m128d t1 = _mm_mul_pd(_mm_movedup_pd(a), b);
    const __m128d im = _mm_movedup_pd(_mm_unpackhi_pd(a, a));
    const __m128d t2 = _mm_mul_pd(im, _mm_shuffle_pd(b, b, 1));
    __m128d product = _mm_addsub_pd(t1, t2);
    for (int round = 0; round < kComplexProductRounds; ++round) {
        asm volatile("" : "+x"(product));
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, product);
        if (!(lanes[0] == 23.0)) return false;
        if (!(lanes[1] == -2.0)) return false;
    }
    return true;
}

}  // namespace simd
}  // namespace

namespace HardwareDetect {

using hwselftest::CpuHasFeature;

unsigned long CCpuTest::TestSSE(std::string& message) {
    if (!CpuHasFeature(hwselftest::kFeatureSSE)) {
        message = hwselftest::kCpuMsgSseNotSupport;
        return kSseMissing;
    }
    message = hwselftest::kCpuMsgSuccess;
    if (TestSSE_Load() == 0 || TestSSE_Set() == 0 || TestSSE_Store() == 0) {
        message = hwselftest::kCpuMsgSseCompareFailed;
        return kSseCompareFailed;
    }
    return 0;
}

int CCpuTest::TestSSE_Load() { return simd::UnalignedLoadsMatch() ? 1 : 0; }
int CCpuTest::TestSSE_Set() { return simd::ScalarSetsMatch() ? 1 : 0; }
int CCpuTest::TestSSE_Store() { return simd::ScalarStoreMatches() ? 1 : 0; }

unsigned long CCpuTest::TestSSE2(std::string& message) {
    message = hwselftest::kCpuMsgSuccess;
    if (!CpuHasFeature(hwselftest::kFeatureSSE2)) {
        message = hwselftest::kCpuMsgSse2NotSupport;
        return kSse2Missing;
    }
    if (!simd::ComplexProductSse2Matches()) {
        message = hwselftest::kCpuMsgSse2ComputeFailed;
        return kSse2ComputeFailed;
    }
    return 0;
}

unsigned long CCpuTest::TestSSE3(std::string& message) {
    message = hwselftest::kCpuMsgSuccess;
    if (!CpuHasFeature(hwselftest::kFeatureSSE3)) {
        message = hwselftest::kCpuMsgSse3NotSupport;
        return kSse3Missing;
    }
    if (!simd::ComplexProductSse3Matches()) {
        message = hwselftest::kCpuMsgSse3ComputeFailed;
        return kSse3ComputeFailed;
    }
    return 0;
}

}  // namespace HardwareDetect
