// The SSE4.2 tests of CCpuTest: the explicit-length string comparison and
// its flags, the population count and the CRC32 instruction.
//
// As in the other extension files, the instructions live in simd:: functions
// compiled for their extension alone and reached only after the CPUID check;
// the member sub-tests are baseline code that maps a simd verdict to a result
// code. POPCNT has a CPUID bit of its own, separate from SSE4.2's, and is
// executed only when that bit is set too. Inputs pass through empty asm
// statements so that GCC cannot evaluate POPCNT or CRC32 at compile time.
#include <nmmintrin.h>

#include <string>

#include "cpu/cpu_messages.h"
#include "cpu/simd.h"
#include "cpu/cpuid.h"
#include "hwselftest.h"

namespace {

constexpr unsigned long kSse42BitCompareFailed = 0x301A;
constexpr unsigned long kSse42CalculateBitFailed = 0x301B;
constexpr unsigned long kSse42CrcFailed = 0x301C;

namespace simd {

constexpr int kWordsEqualEach = _SIDD_UWORD_OPS | _SIDD_CMP_EQUAL_EACH | _SIDD_POSITIVE_POLARITY |
                                _SIDD_LEAST_SIGNIFICANT;

// What one PCMPESTRI in kWordsEqualEach mode gives: the index and its flags.
struct EstriResult {
    int index, above, overflow, sign, zero;
};

// Reading the index along with the flags makes GCC issue one PCMPESTRI for
// all of them; for a flag alone it would pick PCMPESTRM, which sets the same
// flags but is not the instruction under test.
__attribute__((target("sse4.2"), always_inline)) inline EstriResult Estri(__m128i a, int lengthA,
                                                                         __m128i b, int lengthB) {
    asm volatile("" : "+x"(a));  // a fresh execution, never one shared with an earlier step
    EstriResult r;
    r.index = _mm_cmpestri(a, lengthA, b, lengthB, kWordsEqualEach);
    r.above = _mm_cmpestra(a, lengthA, b, lengthB, kWordsEqualEach);
    r.overflow = _mm_cmpestro(a, lengthA, b, lengthB, kWordsEqualEach);
    r.sign = _mm_cmpestrs(a, lengthA, b, lengthB, kWordsEqualEach);
    r.zero = _mm_cmpestrz(a, lengthA, b, lengthB, kWordsEqualEach);
    // After the flag reads: an asm statement clobbers the flags.
    asm volatile("" : : "r"(r.index));
    return r;
}

// PCMPESTRI on unsigned words compared lane by lane for equality, each step
// one execution read through the flag or index it is about. A length of -8
// counts as 8.
HWSELFTEST_SIMD("sse4.2") bool StringCompareMatches() {
    __m128i a = _mm_set1_epi16(static_cast<short>(0xCCCC));
    __m128i b = _mm_set1_epi16(0x3333);
    asm volatile("" : "+x"(a), "+x"(b));

    // No lane equal, and b's length is not below 8.
    if (Estri(a, 8, b, -8).above != 1) return false;

    a = _mm_insert_epi16(a, 0x3333, 5);
    a = _mm_insert_epi16(a, 0x3333, 7);
    asm volatile("" : "+x"(a));
    if (Estri(a, 8, b, -8).index != 5) return false;     // the lower of lanes 5 and 7
    if (Estri(a, 8, b, 8).overflow != 0) return false;   // lane 0 still differs

    a = _mm_insert_epi16(a, 0x3333, 0);
    asm volatile("" : "+x"(a));
    const EstriResult full = Estri(a, 8, b, 8);
    if (full.overflow != 1 || full.sign != 0) return false;
    if (Estri(a, 7, b, 8).sign != 1) return false;
    if (Estri(a, 8, b, 8).zero != 0) return false;
    if (Estri(a, 8, b, 7).zero != 1) return false;
    return true;
}

HWSELFTEST_SIMD("popcnt") bool PopulationCountMatches() {
    unsigned int value = 0x2F63A150u;
    asm volatile("" : "+r"(value));
    return _mm_popcnt_u32(value) == 14;
}

// CRC-32C from the starting value 1, with no final inversion.
HWSELFTEST_SIMD("sse4.2") bool CrcMatches() {
    unsigned int start = 1;
    unsigned char byte = 100;
    unsigned short word = 1000;
    unsigned int dword = 50000;
    asm volatile("" : "+r"(start), "+q"(byte), "+r"(word), "+r"(dword));
    if (_mm_crc32_u8(start, byte) != 0x5437877Eu) return false;
    if (_mm_crc32_u16(start, word) != 0xE6B977C4u) return false;
    if (_mm_crc32_u32(start, dword) != 0x39EB738Bu) return false;
    return true;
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
    unsigned long code = TestSSE42_BitCompare();
    if (code != 0) {
        message = hwselftest::kCpuMsgSse42BitCompare;
        return code;
    }
    code = TestSSE42_CalculateBit();
    if (code != 0) {
        message = hwselftest::kCpuMsgSse42CalculateBit;
        return code;
    }
    code = TestSSE42_CRC();
    if (code != 0) {
        message = hwselftest::kCpuMsgSse42Crc;
        return code;
    }
    message = hwselftest::kCpuMsgSuccess;
    return 0;
}

unsigned long CCpuTest::TestSSE42_BitCompare() {
    return simd::StringCompareMatches() ? 0 : kSse42BitCompareFailed;
}

unsigned long CCpuTest::TestSSE42_CalculateBit() {
    // Some virtual machines report SSE4.2 without POPCNT, where it would trap.
    if (!hwselftest::CpuHasFeature(hwselftest::kFeaturePOPCNT)) return kSse42CalculateBitFailed;
    return simd::PopulationCountMatches() ? 0 : kSse42CalculateBitFailed;
}

unsigned long CCpuTest::TestSSE42_CRC() { return simd::CrcMatches() ? 0 : kSse42CrcFailed; }

}  // namespace HardwareDetect
