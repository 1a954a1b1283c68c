// SPDX-License-Identifier: Apache-2.0
// The bitwise CRC-32C: the check value of "123456789", the iSCSI examples,
// and the CRC32 instruction's forms (8, 16, 32 bits; 64 on x86_64) against
// the step models over seeded running values and data.
#include <immintrin.h>

#include <cstring>

#include <gtest/gtest.h>

#include "instruction_support.h"
#include "stress/reference/crc32c.h"

namespace {

namespace ref = hwselftest::stress::reference;
using reference_test::Feature;
using reference_test::Has;
using reference_test::Random;

// Checks the bitwise CRC-32C model in three layers: whole messages against published values, each
// wide step against the byte step, and the steps against the processor. The middle layer needs no
// special hardware, so the widths stay tied together even where the last test skips. Code that
// executes CRC32 sits behind this macro, which enables the instruction for one function only and,
// through noipa, keeps that function from being inlined into baseline code.
#define REAL_INSTRUCTION(...) __attribute__((target(__VA_ARGS__), noipa, force_align_arg_pointer))

struct RealSteps {
    std::uint32_t u8, u16, u32, u64;
};

// Feeds the same raw running value to each width. No initial or final inversion happens here, so
// the results compare with the step models, not with Crc32c.
REAL_INSTRUCTION("sse4.2") void RealCrc32(std::uint32_t crc, std::uint64_t data, RealSteps* out) {
    out->u8 = _mm_crc32_u8(crc, static_cast<std::uint8_t>(data));
    out->u16 = _mm_crc32_u16(crc, static_cast<std::uint16_t>(data));
    out->u32 = _mm_crc32_u32(crc, static_cast<std::uint32_t>(data));
#ifdef __x86_64__
    // CRC32 r64, r/m64: the upper half of the result register is zero.
    const std::uint64_t wide = _mm_crc32_u64(crc, data);
    // A nonzero upper half is replaced by a marker value, so that the narrowing cast cannot hide
    // stray bits from the comparison.
    out->u64 = wide >> 32 ? 0xDEADu : static_cast<std::uint32_t>(wide);
#else
    out->u64 = 0;
#endif
}

TEST(Crc32cReference, KnownAnswers) {
    EXPECT_EQ(ref::Crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(ref::Crc32c("", 0), 0u);
    // The iSCSI examples of CRC-32C over 32 bytes.
    std::uint8_t bytes[32];
    std::memset(bytes, 0, sizeof bytes);
    EXPECT_EQ(ref::Crc32c(bytes, 32), 0x8A9136AAu);
    std::memset(bytes, 0xFF, sizeof bytes);
    EXPECT_EQ(ref::Crc32c(bytes, 32), 0x62A8AB43u);
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(ref::Crc32c(bytes, 32), 0x46DD794Eu);
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(31 - i);
    EXPECT_EQ(ref::Crc32c(bytes, 32), 0x113FDB5Cu);
}

TEST(Crc32cReference, WideStepsEqualTheirBytesLowFirst) {
    Random random(0xC3C);
    for (int i = 0; i < 10000; ++i) {
        const auto crc = static_cast<std::uint32_t>(random.Next());
        const std::uint64_t data = random.Next();
        std::uint32_t bytewise = crc;
        for (int b = 0; b < 8; ++b) {
            // For data ending in 0x7788 this feeds 0x88, then 0x77, after which bytewise must
            // equal the 16-bit step on 0x7788.
            bytewise = ref::Crc32Step8(bytewise, static_cast<std::uint8_t>(data >> (8 * b)));
            if (b == 1) {
                ASSERT_EQ(ref::Crc32Step16(crc, static_cast<std::uint16_t>(data)), bytewise);
            }
            if (b == 3) {
                ASSERT_EQ(ref::Crc32Step32(crc, static_cast<std::uint32_t>(data)), bytewise);
            }
        }
        ASSERT_EQ(ref::Crc32Step64(crc, data), bytewise);
    }
}

TEST(Crc32cReference, InstructionFormsMatchTheProcessor) {
    if (!Has(Feature::kSse42)) GTEST_SKIP() << "no SSE4.2";
    Random random(0x5E42);
    constexpr int kOperands = 100000;
    for (int i = 0; i < kOperands; ++i) {
        // Every fourth running value is an edge: 0, all ones, one bit.
        std::uint32_t crc = static_cast<std::uint32_t>(random.Next());
        // i = 0 gives 0, i = 4 all ones, i = 8 bit 2 and i = 20 bit 5. Since 3 and 32 share no
        // factor, the first 384 operands reach every single-bit value.
        if (i % 4 == 0) crc = i % 12 == 0 ? 0u : i % 12 == 4 ? 0xFFFFFFFFu : 1u << (i / 4 % 32);
        const std::uint64_t data = random.Next();
        RealSteps real{};
        RealCrc32(crc, data, &real);
        ASSERT_EQ(real.u8, ref::Crc32Step8(crc, static_cast<std::uint8_t>(data)))
            << std::hex << "crc " << crc << " data " << data;
        ASSERT_EQ(real.u16, ref::Crc32Step16(crc, static_cast<std::uint16_t>(data)))
            << std::hex << "crc " << crc << " data " << data;
        ASSERT_EQ(real.u32, ref::Crc32Step32(crc, static_cast<std::uint32_t>(data)))
            << std::hex << "crc " << crc << " data " << data;
#ifdef __x86_64__
        ASSERT_EQ(real.u64, ref::Crc32Step64(crc, data))
            << std::hex << "crc " << crc << " data " << data;
#endif
    }
}

}  // namespace
