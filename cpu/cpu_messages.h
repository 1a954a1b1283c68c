// The message tokens of the CPU tests.
#ifndef HWSELFTEST_CPU_CPU_MESSAGES_H
#define HWSELFTEST_CPU_CPU_MESSAGES_H

namespace hwselftest {

// Text tokens naming the outcomes of the CPU tests, to be read beside the number a test returns.
// TestSSE, TestSSE2 and TestSSE3 return at their first failure, so a run leaves one final token.
// The text matters even when the number is 0: TestSSE41 returns 0 on a processor without SSE4.1,
// and the token is what reports the absence. kCpuMessageTokens is filled by hand, so a new token
// must be entered there too.
inline constexpr char kCpuMsgSuccess[] = "{CPU_MSG_SUCCESS}";

// Chosen when CPUID leaf 1 shows EDX bit 25 clear, before any vector function runs.
inline constexpr char kCpuMsgSseNotSupport[] = "{CPU_MSG_SSE_NOT_SUPPORT}";
// Shared by the load, set and store sub-tests, so the text does not say which one failed.
inline constexpr char kCpuMsgSseCompareFailed[] = "{CPU_MSG_SSE_COMPARE_FAILED}";
inline constexpr char kCpuMsgSse2NotSupport[] = "{CPU_MSG_SSE2_NOT_SUPPORT}";
inline constexpr char kCpuMsgSse2ComputeFailed[] = "{CPU_MSG_SSE2_COMPUTE_FAILED}";
inline constexpr char kCpuMsgSse3NotSupport[] = "{CPU_MSG_SSE3_NOT_SUPPORT}";
inline constexpr char kCpuMsgSse3ComputeFailed[] = "{CPU_MSG_SSE3_COMPUTE_FAILED}";

inline constexpr char kCpuMsgSsse3NotSupport[] = "{CPU_MSG_SSSE3_NOT_SUPPORT}";

inline constexpr char kCpuMsgSse41NotSupport[] = "{CPU_MSG_SSE41_NOT_SUPPORT}";
inline constexpr char kCpuMsgSse41Arithmetic[] = "{CPU_MSG_SSE41_ARITHMETRIC_FAILED}";
// Equality of whole 64-bit lanes (PCMPEQQ), not to be confused with the PTEST token two lines
// down.
inline constexpr char kCpuMsgSse41BitCompare[] = "{CPU_MSG_SSE41_BIT_COMPARE_FAILED}";
inline constexpr char kCpuMsgSse41BitConversion[] = "{CPU_MSG_SSE41_BIT_CONVERSION_FAILED}";
inline constexpr char kCpuMsgSse41BitwiseComparison[] = "{CPU_MSG_SSE41_BIT_WISE_COMPARISON_FAILED}";
inline constexpr char kCpuMsgSse41Blend[] = "{CPU_MSG_SSE41_BLEND_FAILED}";
inline constexpr char kCpuMsgSse41DotProduct[] = "{CPU_MSG_SSE41_DOT_PRODUCT_FAILED}";
inline constexpr char kCpuMsgSse41ExtractBit[] = "{CPU_MSG_SSE41_EXTRACT_BIT_FAILED}";
inline constexpr char kCpuMsgSse41InsertBit[] = "{CPU_MSG_SSE41_INSRT_BIT_FAILED}";
// One token for four lane types: signed bytes, signed and unsigned 32-bit lanes, and unsigned
// 16-bit lanes.
inline constexpr char kCpuMsgSse41MinMax[] = "{CPU_MSG_SSE41_MIN_MAX_FAILED}";

inline constexpr char kCpuMsgSse42NotSupport[] = "{CPU_MSG_SSE42_NOT_SUPPORT}";
inline constexpr char kCpuMsgSse42BitCompare[] = "{CPU_MSG_SSE42_BIT_COMPARE_FAILED}";
inline constexpr char kCpuMsgSse42CalculateBit[] = "{CPU_MSG_SSE42_CALCULATE_BIT_FAILED}";
inline constexpr char kCpuMsgSse42Crc[] = "{CPU_MSG_SSE42_CRC_COMPARE_FAILED}";

// Every token above, for tools that must know them all.
inline constexpr const char* kCpuMessageTokens[] = {
    kCpuMsgSuccess,
    kCpuMsgSseNotSupport,   kCpuMsgSseCompareFailed,
    kCpuMsgSse2NotSupport,  kCpuMsgSse2ComputeFailed,
    kCpuMsgSse3NotSupport,  kCpuMsgSse3ComputeFailed,
    kCpuMsgSsse3NotSupport,
    kCpuMsgSse41NotSupport, kCpuMsgSse41Arithmetic,   kCpuMsgSse41BitCompare,
    kCpuMsgSse41BitConversion, kCpuMsgSse41BitwiseComparison, kCpuMsgSse41Blend,
    kCpuMsgSse41DotProduct, kCpuMsgSse41ExtractBit,   kCpuMsgSse41InsertBit,
    kCpuMsgSse41MinMax,
    kCpuMsgSse42NotSupport, kCpuMsgSse42BitCompare,   kCpuMsgSse42CalculateBit,
    kCpuMsgSse42Crc,
};

}  // namespace hwselftest

#endif  // HWSELFTEST_CPU_CPU_MESSAGES_H
