// SPDX-License-Identifier: Apache-2.0
// The SSE, SSE2 and SSE3 tests of CCpuTest.
//
// The library must load and run on a processor that has none of these
// extensions, and on i386 its baseline is i686 with x87 floating point. So
// every instruction that touches a vector register lives in a function of
// simd:: below, compiled for its extension (cpu/simd.h) and run only after
// the public test has seen the extension's CPUID bit. Those functions load,
// execute and store; the member functions around them are baseline code that
// compares the stored lanes with the expected constants. The empty asm
// statements keep a value in a vector register, so that GCC executes the
// instruction under test instead of moving the bytes some other way.
#include <emmintrin.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <string>

#include "cpu/result_codes.h"
#include "cpu/simd.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

namespace {

using hwselftest::kSseMissing;
using hwselftest::kSseCompareFailed;
using hwselftest::kSse2Missing;
using hwselftest::kSse2ComputeFailed;
using hwselftest::kSse3Missing;
using hwselftest::kSse3ComputeFailed;

constexpr int kComplexProductRounds = 1000;

constexpr int kSourceCount = 10;
constexpr float kSource[kSourceCount] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f,
                                         5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
constexpr int kLoadWindows = 6;  // starts 0..5: element 9 is never read

// (3 + 2i)(5 - 4i) = 23 - 2i, lane 0 the real part.
constexpr double kFactorA[2] = {3.0, 2.0};
constexpr double kFactorB[2] = {5.0, -4.0};
constexpr double kProduct[2] = {23.0, -2.0};

namespace simd {

// SHUFPD and MOVDDUP as written. From the intrinsics GCC picks UNPCKLPD for
// _mm_shuffle_pd(a, a, 0), MOVSD or nothing for _mm_shuffle_pd(d, s, 2), and
// UNPCKLPD for _mm_movedup_pd of a register.
template <int kSelect>
__attribute__((target("sse2"), always_inline)) inline __m128d ShufflePd(__m128d low, __m128d high) {
    asm("shufpd %2, %1, %0" : "+x"(low) : "x"(high), "i"(kSelect));
    return low;
}

__attribute__((target("sse3"), always_inline)) inline __m128d MoveDup(__m128d v) {
    __m128d r;
    asm("movddup %1, %0" : "=x"(r) : "x"(v));
    return r;
}

// Four floats loaded from each start 0..5 of the source, stored as loaded.
// Tuned for i686, GCC would split each unaligned load into MOVLPS and MOVHPS;
// the generic tuning keeps the MOVUPS under test.
HWSELFTEST_SIMD("sse", "tune=generic") void UnalignedLoads(const float* source, float* lanes) {
    for (int start = 0; start < kLoadWindows; ++start) {
        __m128 v = _mm_loadu_ps(source + start);
        asm volatile("" : "+x"(v));
        _mm_storeu_ps(lanes + 4 * start, v);
    }
}

// _mm_set_ss of each source value, all four lanes stored.
HWSELFTEST_SIMD("sse", "tune=generic") void ScalarSets(const float* source, float* lanes) {
    for (int i = 0; i < kSourceCount; ++i) {
        __m128 v = _mm_set_ss(source[i]);
        asm volatile("" : "+x"(v));
        _mm_storeu_ps(lanes + 4 * i, v);
    }
}

// _mm_store_ss of lane 0 of the given vector into *target.
HWSELFTEST_SIMD("sse", "tune=generic") void ScalarStore(const float* vector, float* target) {
    __m128 v = _mm_loadu_ps(vector);
    asm volatile("" : "+x"(v));
    _mm_store_ss(target, v);
}

// One complex product in packed doubles: real parts (shuffle 0), imaginary
// parts (unpack high), the two partial products, their difference and sum,
// and the result taking lane 0 of one and lane 1 of the other (shuffle 2).
HWSELFTEST_SIMD("sse2") void ComplexProductSse2(const double* aParts, const double* bParts,
                                                double* product) {
    const __m128d a = _mm_loadu_pd(aParts);
    const __m128d b = _mm_loadu_pd(bParts);
    const __m128d re = ShufflePd<0>(a, a);
    const __m128d im = _mm_unpackhi_pd(a, a);
    const __m128d t1 = _mm_mul_pd(re, b);
    const __m128d t2 = _mm_mul_pd(im, ShufflePd<1>(b, b));
    const __m128d d = _mm_sub_pd(t1, t2);
    const __m128d s = _mm_add_pd(t1, t2);
    _mm_storeu_pd(product, ShufflePd<2>(d, s));
}

// The same product with MOVDDUP and ADDSUBPD.
HWSELFTEST_SIMD("sse3") void ComplexProductSse3(const double* aParts, const double* bParts,
                                                double* product) {
    const __m128d a = _mm_loadu_pd(aParts);
    const __m128d b = _mm_loadu_pd(bParts);
    const __m128d t1 = _mm_mul_pd(MoveDup(a), b);
    const __m128d im = MoveDup(_mm_unpackhi_pd(a, a));
    const __m128d t2 = _mm_mul_pd(im, ShufflePd<1>(b, b));
    _mm_storeu_pd(product, _mm_addsub_pd(t1, t2));
}

}  // namespace simd

bool ProductMatches(const double* lanes) {
    return lanes[0] == kProduct[0] && lanes[1] == kProduct[1];
}

}  // namespace

namespace HardwareDetect {

using hwselftest::CpuHasFeature;

unsigned long CCpuTest::TestSSE(std::string& message) {
    if (!CpuHasFeature(hwselftest::kFeatureSSE)) {
        message = hwselftest::kCpuMsgSseNotSupport;
        return kSseMissing;
    }
    // The same walk as RunCpuSubTests (cpu/sub_tests.h), for the one set of
    // sub-tests whose type the class fixes otherwise: 1 when they pass, with
    // one failure code and token for all three.
    static constexpr int (CCpuTest::*kSubTests[])() = {
        &CCpuTest::TestSSE_Load, &CCpuTest::TestSSE_Set, &CCpuTest::TestSSE_Store};
    for (int (CCpuTest::*sub)() : kSubTests) {
        if ((this->*sub)() == 0) {
            message = hwselftest::kCpuMsgSseCompareFailed;
            return kSseCompareFailed;
        }
    }
    message = hwselftest::kCpuMsgSuccess;
    return 0;
}

// Exact float comparisons: a NaN lane matches nothing.
int CCpuTest::TestSSE_Load() {
    float lanes[4 * kLoadWindows];
    simd::UnalignedLoads(kSource, lanes);
    for (int start = 0; start < kLoadWindows; ++start) {
        for (int j = 0; j < 4; ++j) {
            if (!(lanes[4 * start + j] == kSource[start + j])) return 0;
        }
    }
    return 1;
}

int CCpuTest::TestSSE_Set() {
    float lanes[4 * kSourceCount];
    simd::ScalarSets(kSource, lanes);
    for (int i = 0; i < kSourceCount; ++i) {
        if (!(lanes[4 * i] == kSource[i])) return 0;
        for (int j = 1; j < 4; ++j) {
            if (!(lanes[4 * i + j] == 0.0f)) return 0;
        }
    }
    return 1;
}

// Only a store that happened turns the -1.0 into lane 0's 0.0.
int CCpuTest::TestSSE_Store() {
    float target = -1.0f;
    simd::ScalarStore(kSource, &target);
    return target == kSource[0] ? 1 : 0;
}

unsigned long CCpuTest::TestSSE2(std::string& message) {
    message = hwselftest::kCpuMsgSuccess;
    if (!CpuHasFeature(hwselftest::kFeatureSSE2)) {
        message = hwselftest::kCpuMsgSse2NotSupport;
        return kSse2Missing;
    }
    // The product is formed anew in every round.
    for (int round = 0; round < kComplexProductRounds; ++round) {
        double lanes[2];
        simd::ComplexProductSse2(kFactorA, kFactorB, lanes);
        if (!ProductMatches(lanes)) {
            message = hwselftest::kCpuMsgSse2ComputeFailed;
            return kSse2ComputeFailed;
        }
    }
    return 0;
}

unsigned long CCpuTest::TestSSE3(std::string& message) {
    message = hwselftest::kCpuMsgSuccess;
    if (!CpuHasFeature(hwselftest::kFeatureSSE3)) {
        message = hwselftest::kCpuMsgSse3NotSupport;
        return kSse3Missing;
    }
    // The product is formed once and its stored lanes read in every round.
    double lanes[2];
    simd::ComplexProductSse3(kFactorA, kFactorB, lanes);
    const volatile double* stored = lanes;
    for (int round = 0; round < kComplexProductRounds; ++round) {
        const double read[2] = {stored[0], stored[1]};
        if (!ProductMatches(read)) {
            message = hwselftest::kCpuMsgSse3ComputeFailed;
            return kSse3ComputeFailed;
        }
    }
    return 0;
}

}  // namespace HardwareDetect
