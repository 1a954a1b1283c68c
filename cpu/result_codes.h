// SPDX-License-Identifier: Apache-2.0
// The CPU tests' result codes and the message tokens they leave, side by
// side per extension, as memory/result_codes.h keeps the memory tests'. A
// missing SSSE3, SSE4.1 or SSE4.2 gives 0 with its "not supported" token;
// SSSE3 leaves one failure token whichever sub-test failed.
#ifndef HWSELFTEST_CPU_RESULT_CODES_H
#define HWSELFTEST_CPU_RESULT_CODES_H

namespace hwselftest {

// Numeric results and text tokens that a CPU test hands back together, the number as return value
// and the token through the message string. For SSE, SSE2 and SSE3 the public test picks both
// itself. For SSE4.1 the sub-test returns the code while the table in TestSSE41 supplies the
// token, so a change to one pairing has to be made in both places.
inline constexpr char kCpuMsgSuccess[] = "{CPU_MSG_SUCCESS}";

// Nonzero, so absence of SSE counts as an error, as it does for SSE2 and SSE3.
inline constexpr unsigned long kSseMissing = 0x3004;
// The SSE sub-tests return 1 for a pass and 0 for a failure; TestSSE turns that 0 into this code.
inline constexpr unsigned long kSseCompareFailed = 0x3005;
inline constexpr char kCpuMsgSseNotSupport[] = "{CPU_MSG_SSE_NOT_SUPPORT}";
inline constexpr char kCpuMsgSseCompareFailed[] = "{CPU_MSG_SSE_COMPARE_FAILED}";

inline constexpr unsigned long kSse2Missing = 0x3007;
// Returned if any of 1000 freshly computed products differs from 23 - 2i: 3*5 - 2*(-4) = 23 and
// 3*(-4) + 2*5 = -2.
inline constexpr unsigned long kSse2ComputeFailed = 0x3008;
inline constexpr char kCpuMsgSse2NotSupport[] = "{CPU_MSG_SSE2_NOT_SUPPORT}";
inline constexpr char kCpuMsgSse2ComputeFailed[] = "{CPU_MSG_SSE2_COMPUTE_FAILED}";

inline constexpr unsigned long kSse3Missing = 0x3009;
// Here the product is computed once, and its stored lanes are reread and compared 1000 times.
inline constexpr unsigned long kSse3ComputeFailed = 0x300A;
inline constexpr char kCpuMsgSse3NotSupport[] = "{CPU_MSG_SSE3_NOT_SUPPORT}";
inline constexpr char kCpuMsgSse3ComputeFailed[] = "{CPU_MSG_SSE3_COMPUTE_FAILED}";

inline constexpr unsigned long kSsse3AbsoluteValueFailed = 0x300C;
inline constexpr unsigned long kSsse3ArithmeticFailed = 0x300D;
inline constexpr unsigned long kSsse3DotProductFailed = 0x300E;
inline constexpr char kCpuMsgSsse3NotSupport[] = "{CPU_MSG_SSSE3_NOT_SUPPORT}";

// Mask 0xF0 must keep doublewords 0 and 1 of the first operand and take 2 and 3 from the second.
inline constexpr unsigned long kSse41BlendFailed = 0x3010;
// Covers MPSADBW, PMULDQ and PMULLD. The first MPSADBW sum, for example, is |0-255| + |1-0| +
// |2-1| + |4-16| = 269.
inline constexpr unsigned long kSse41ArithmeticFailed = 0x3011;
inline constexpr unsigned long kSse41BitCompareFailed = 0x3012;
inline constexpr unsigned long kSse41BitConversionFailed = 0x3013;
// A single shared bit decides the last PTEST step: 0xBBCB9999 & 0x44446666 leaves 0x00400000, so
// the zero reading must be 0.
inline constexpr unsigned long kSse41BitwiseComparisonFailed = 0x3014;
// Lanes 0 and 2 must hold -2.25 + 558.65625 = 556.40625, and lanes 1 and 3 zero.
inline constexpr unsigned long kSse41DotProductFailed = 0x3015;
inline constexpr unsigned long kSse41ExtractBitFailed = 0x3016;
inline constexpr unsigned long kSse41InsertBitFailed = 0x3017;
// Signedness matters: the low byte of 507 is 0xFB, or -5 as a signed byte, so against 0 the signed
// maximum is 0 and the minimum -5.
inline constexpr unsigned long kSse41MinMaxFailed = 0x3018;
inline constexpr char kCpuMsgSse41NotSupport[] = "{CPU_MSG_SSE41_NOT_SUPPORT}";
inline constexpr char kCpuMsgSse41Arithmetic[] = "{CPU_MSG_SSE41_ARITHMETRIC_FAILED}";
inline constexpr char kCpuMsgSse41BitCompare[] = "{CPU_MSG_SSE41_BIT_COMPARE_FAILED}";
inline constexpr char kCpuMsgSse41BitConversion[] = "{CPU_MSG_SSE41_BIT_CONVERSION_FAILED}";
inline constexpr char kCpuMsgSse41BitwiseComparison[] = "{CPU_MSG_SSE41_BIT_WISE_COMPARISON_FAILED}";
inline constexpr char kCpuMsgSse41Blend[] = "{CPU_MSG_SSE41_BLEND_FAILED}";
inline constexpr char kCpuMsgSse41DotProduct[] = "{CPU_MSG_SSE41_DOT_PRODUCT_FAILED}";
inline constexpr char kCpuMsgSse41ExtractBit[] = "{CPU_MSG_SSE41_EXTRACT_BIT_FAILED}";
inline constexpr char kCpuMsgSse41InsertBit[] = "{CPU_MSG_SSE41_INSRT_BIT_FAILED}";
inline constexpr char kCpuMsgSse41MinMax[] = "{CPU_MSG_SSE41_MIN_MAX_FAILED}";

inline constexpr unsigned long kSse42BitCompareFailed = 0x301A;
inline constexpr unsigned long kSse42CalculateBitFailed = 0x301B;
inline constexpr unsigned long kSse42CrcFailed = 0x301C;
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

#endif  // HWSELFTEST_CPU_RESULT_CODES_H
