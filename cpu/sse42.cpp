// SPDX-License-Identifier: Apache-2.0
// The SSE4.2 tests of CCpuTest: the explicit-length string comparison and
// its flags, the population count and the CRC32 instruction.
//
// As in the other extension files, the instructions live in simd:: functions
// compiled for their extension alone (cpu/simd.h), reached only after the
// CPUID check, that load, execute and store; the member sub-tests are
// baseline code that holds the inputs and the expected values and compares.
// POPCNT has a CPUID bit of its own, separate from SSE4.2's, and is executed
// only when that bit is set too.
#include <nmmintrin.h>

#include <string>

#include "cpu/result_codes.h"
#include "cpu/simd.h"
#include "cpu/sub_tests.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

namespace {

using hwselftest::kSse42BitCompareFailed;
using hwselftest::kSse42CalculateBitFailed;
using hwselftest::kSse42CrcFailed;

constexpr int kWordsEqualEach = _SIDD_UWORD_OPS | _SIDD_CMP_EQUAL_EACH | _SIDD_POSITIVE_POLARITY |
                                _SIDD_LEAST_SIGNIFICANT;

// One execution of PCMPESTRI: which state of a, and the two lengths.
struct EstriStep {
    int image;
    int lengthA, lengthB;
};

// What one execution gives: the index and the flags the intrinsics read.
struct EstriResult {
    int index, above, overflow, sign, zero;
};

constexpr int kEstriSteps = 7;

struct CrcResults {
    unsigned int u8, u16, u32;
};

namespace simd {

// Reading the index along with the flags makes GCC issue one PCMPESTRI for
// all of them; for a flag alone it would pick PCMPESTRM, which sets the same
// flags but is not the instruction under test. The results are stored one by
// one through a volatile pointer: otherwise GCC packs them into a vector with
// PINSRD, an SSE4.1 instruction, which the SSE4.2 target allows but a
// processor reporting SSE4.2 without SSE4.1 lacks.
__attribute__((target("sse4.2"), always_inline)) inline void Estri(__m128i a, int lengthA,
                                                                  __m128i b, int lengthB,
                                                                  volatile EstriResult* r) {
    asm volatile("" : "+x"(a));  // a fresh execution, never one shared with another step
    r->index = _mm_cmpestri(a, lengthA, b, lengthB, kWordsEqualEach);
    r->above = _mm_cmpestra(a, lengthA, b, lengthB, kWordsEqualEach);
    r->overflow = _mm_cmpestro(a, lengthA, b, lengthB, kWordsEqualEach);
    r->sign = _mm_cmpestrs(a, lengthA, b, lengthB, kWordsEqualEach);
    r->zero = _mm_cmpestrz(a, lengthA, b, lengthB, kWordsEqualEach);
}

// PCMPESTRI on unsigned words compared lane by lane for equality, once per
// step, on a in the state the step names.
HWSELFTEST_SIMD("sse4.2") void StringCompares(const unsigned short (*images)[8],
                                              const unsigned short* b, const EstriStep* steps,
                                              EstriResult* results) {
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    for (int i = 0; i < kEstriSteps; ++i) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(images[steps[i].image]));
        Estri(va, steps[i].lengthA, vb, steps[i].lengthB, &results[i]);
    }
}

HWSELFTEST_SIMD("popcnt") void PopulationCount(const unsigned int* value, unsigned int* count) {
    *count = _mm_popcnt_u32(*value);
}

HWSELFTEST_SIMD("sse4.2") void Crc(unsigned int start, const unsigned char* byte,
                                   const unsigned short* word, const unsigned int* dword,
                                   CrcResults* out) {
    out->u8 = _mm_crc32_u8(start, *byte);
    out->u16 = _mm_crc32_u16(start, *word);
    out->u32 = _mm_crc32_u32(start, *dword);
}

}  // namespace simd
}  // namespace

namespace HardwareDetect {

unsigned long CCpuTest::TestSSE42(std::string& message) {
    // A missing SSE4.2 is not a failure: the token alone tells the caller.
    if (!hwselftest::CpuHasFeature(hwselftest::kFeatureSSE42)) {
        message = hwselftest::kCpuMsgSse42NotSupport;
        return 0;
    }
    static constexpr hwselftest::CpuSubTest kSubTests[] = {
        {&CCpuTest::TestSSE42_BitCompare, hwselftest::kCpuMsgSse42BitCompare},
        {&CCpuTest::TestSSE42_CalculateBit, hwselftest::kCpuMsgSse42CalculateBit},
        {&CCpuTest::TestSSE42_CRC, hwselftest::kCpuMsgSse42Crc},
    };
    return hwselftest::RunCpuSubTests(*this, kSubTests, message);
}

// a starts as eight lanes of 0xCCCC, b is eight lanes of 0x3333; lanes 5 and
// 7 of a become 0x3333, then lane 0 as well. A length of -8 counts as 8.
unsigned long CCpuTest::TestSSE42_BitCompare() {
    static constexpr unsigned short kImages[3][8] = {
        {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC},
        {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0x3333, 0xCCCC, 0x3333},
        {0x3333, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0x3333, 0xCCCC, 0x3333},
    };
    static constexpr unsigned short kB[8] = {0x3333, 0x3333, 0x3333, 0x3333,
                                             0x3333, 0x3333, 0x3333, 0x3333};
    static constexpr EstriStep kSteps[kEstriSteps] = {
        {0, 8, -8}, {1, 8, -8}, {1, 8, 8}, {2, 8, 8}, {2, 7, 8}, {2, 8, 8}, {2, 8, 7},
    };
    EstriResult r[kEstriSteps];
    simd::StringCompares(kImages, kB, kSteps, r);
    // In step order; the overflow and sign flags of step 4 come from one execution.
    if (r[0].above != 1) return kSse42BitCompareFailed;     // no lane equal, b's length not below 8
    if (r[1].index != 5) return kSse42BitCompareFailed;     // the lower of lanes 5 and 7
    if (r[2].overflow != 0) return kSse42BitCompareFailed;  // lane 0 still differs
    if (r[3].overflow != 1) return kSse42BitCompareFailed;
    if (r[3].sign != 0) return kSse42BitCompareFailed;      // a's length not below 8
    if (r[4].sign != 1) return kSse42BitCompareFailed;
    if (r[5].zero != 0) return kSse42BitCompareFailed;
    if (r[6].zero != 1) return kSse42BitCompareFailed;
    return 0;
}

unsigned long CCpuTest::TestSSE42_CalculateBit() {
    // Some virtual machines report SSE4.2 without POPCNT, where it would trap.
    if (!hwselftest::CpuHasFeature(hwselftest::kFeaturePOPCNT)) return kSse42CalculateBitFailed;
    static constexpr unsigned int kValue = 0x2F63A150u;
    unsigned int count = 0;
    simd::PopulationCount(&kValue, &count);
    return count == 14 ? 0 : kSse42CalculateBitFailed;
}

// CRC-32C from the starting value 1, with no final inversion.
unsigned long CCpuTest::TestSSE42_CRC() {
    static constexpr unsigned char kByte = 100;
    static constexpr unsigned short kWord = 1000;
    static constexpr unsigned int kDword = 50000;
    CrcResults r;
    simd::Crc(1, &kByte, &kWord, &kDword, &r);
    if (r.u8 != 0x5437877Eu) return kSse42CrcFailed;
    if (r.u16 != 0xE6B977C4u) return kSse42CrcFailed;
    if (r.u32 != 0x39EB738Bu) return kSse42CrcFailed;
    return 0;
}

}  // namespace HardwareDetect
