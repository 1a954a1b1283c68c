// SPDX-License-Identifier: Apache-2.0
// The byte-wise AES: FIPS-197's known answers (the S-box, the key expansion,
// the cipher for all three key lengths), the inverse cipher, and each
// instruction model against the real instruction over seeded operands
// (AESENC, AESENCLAST, AESDEC, AESDECLAST, AESIMC, AESKEYGENASSIST with every
// imm8, and VAES at 256 and 512 bits per 128-bit lane).
#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "instruction_support.h"
#include "stress/reference/aes.h"

namespace {

namespace ref = hwselftest::stress::reference;
using ref::Vec128;
using reference_test::Feature;
using reference_test::FromBytesHex;
using reference_test::Has;
using reference_test::Hex;
using reference_test::Random;

// The target attribute enables the instruction set for one function, so the rest of the file runs
// on processors without it; callers must check Has first. noipa keeps GCC from inlining or
// specialising the wrapper, and force_align_arg_pointer realigns the stack on entry for vector
// values kept there.
#define REAL_INSTRUCTION(...) __attribute__((target(__VA_ARGS__), noipa, force_align_arg_pointer))

// The order is shared: the values index kOperationNames, and loops run from 0 up to kOperations,
// which is the count and not an operation. kImc stands after the four round operations so that the
// VAES loop can stop at kDecLast.
enum AesOperation { kEnc, kEncLast, kDec, kDecLast, kImc, kOperations };

// Runs one instruction on one block. The unaligned loads and store put no alignment demand on the
// caller's Vec128. AESIMC takes a single operand, so key is still read but has no effect on that
// result.
REAL_INSTRUCTION("aes") void RealAes(int op, const Vec128* state, const Vec128* key, Vec128* out) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i r;
    switch (op) {
        case kEnc: r = _mm_aesenc_si128(s, k); break;
        case kEncLast: r = _mm_aesenclast_si128(s, k); break;
        case kDec: r = _mm_aesdec_si128(s, k); break;
        case kDecLast: r = _mm_aesdeclast_si128(s, k); break;
        default: r = _mm_aesimc_si128(s); break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}

// The instruction encodes its immediate, so it has to be a compile-time constant; each value gets
// its own function.
template <int Imm8>
REAL_INSTRUCTION("aes")
void RealKeygenAssist(const Vec128* source, Vec128* out) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_aeskeygenassist_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)), Imm8));
}

using KeygenAssistFunction = void (*)(const Vec128*, Vec128*);
template <std::size_t... I>
constexpr std::array<KeygenAssistFunction, sizeof...(I)> KeygenAssistTable(
    std::index_sequence<I...>) {
    return {&RealKeygenAssist<static_cast<int>(I)>...};
}
// Only addresses are stored here, so building the table runs no AES instruction, and the feature
// check can wait until a test calls an entry.
constexpr auto kRealKeygenAssist = KeygenAssistTable(std::make_index_sequence<256>());

// VAES: four 128-bit lanes in a ZMM register, two in a YMM register.
REAL_INSTRUCTION("vaes,avx2")
void RealVaes256(int op, const Vec128* state, const Vec128* key, Vec128* out) {
    // Reads 32 bytes, so state, key and out must each point to at least two consecutive Vec128.
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state));
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key));
    __m256i r;
    switch (op) {
        case kEnc: r = _mm256_aesenc_epi128(s, k); break;
        case kEncLast: r = _mm256_aesenclast_epi128(s, k); break;
        case kDec: r = _mm256_aesdec_epi128(s, k); break;
        // Stands for kDecLast alone. There is no AESIMC case, so callers must keep op at or below
        // kDecLast.
        default: r = _mm256_aesdeclast_epi128(s, k); break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
    // Clears the upper halves of the vector registers, so that SSE code run afterwards does not
    // pay for mixing with wide AVX state.
    _mm256_zeroupper();
}

REAL_INSTRUCTION("vaes,avx512f")
void RealVaes512(int op, const Vec128* state, const Vec128* key, Vec128* out) {
    // Reads 64 bytes: state, key and out must each hold four consecutive Vec128.
    const __m512i s = _mm512_loadu_si512(state);
    const __m512i k = _mm512_loadu_si512(key);
    __m512i r;
    switch (op) {
        case kEnc: r = _mm512_aesenc_epi128(s, k); break;
        case kEncLast: r = _mm512_aesenclast_epi128(s, k); break;
        case kDec: r = _mm512_aesdec_epi128(s, k); break;
        default: r = _mm512_aesdeclast_epi128(s, k); break;
    }
    _mm512_storeu_si512(out, r);
    _mm256_zeroupper();
}

// The software side of the comparison, using the same operation numbers as the real wrappers. One
// 128-bit lane at a time, it serves both the AES and the VAES tests.
Vec128 Model(int op, const Vec128& state, const Vec128& key) {
    switch (op) {
        case kEnc: return ref::AesEnc(state, key);
        case kEncLast: return ref::AesEncLast(state, key);
        case kDec: return ref::AesDec(state, key);
        case kDecLast: return ref::AesDecLast(state, key);
        default: return ref::AesImc(state);
    }
}

// In the order of AesOperation; kOperations itself has no name here.
const char* const kOperationNames[] = {"AESENC", "AESENCLAST", "AESDEC", "AESDECLAST", "AESIMC"};

// CheckVaes divides this by its lane count, so each width still compares 20000 blocks per
// instruction: 10000 calls of two lanes or 5000 of four.
constexpr int kOperands = 20000;  // per instruction

// Gives the bytes 00 01 02 and so on, up to size, which must not exceed 32; the rest stay zero.
// Size 16 gives 00 to 0f, and the caller passes the length on separately.
std::array<std::uint8_t, 32> KeyBytes(std::size_t size) {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < size; ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

TEST(AesReference, SBoxKnownValuesAndInverse) {
    // FIPS-197 section 5.1.1 and figure 7.
    EXPECT_EQ(ref::AesSBox(0x53), 0xED);
    // Zero has no inverse in the field and is mapped to itself, so what remains is the S-box's
    // additive constant, 0x63.
    EXPECT_EQ(ref::AesSBox(0x00), 0x63);
    EXPECT_EQ(ref::AesSBox(0x01), 0x7C);
    EXPECT_EQ(ref::AesSBox(0xFF), 0x16);
    EXPECT_EQ(ref::AesSBox(0x9A), 0xB8);
    EXPECT_EQ(ref::AesInvSBox(0x00), 0x52);
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        // Holding for all 256 inputs, this also proves that no two bytes share an S-box value.
        ASSERT_EQ(ref::AesInvSBox(ref::AesSBox(byte)), byte) << b;
        // The S-box has no fixed points and no "opposite fixed points".
        ASSERT_NE(ref::AesSBox(byte), byte) << b;
        // The complement is computed as a negative int. Without the cast back to a byte it could
        // not equal any S-box value, and the check would pass whatever the table held.
        ASSERT_NE(ref::AesSBox(byte), static_cast<std::uint8_t>(~byte)) << b;
    }
}

TEST(AesReference, MixColumnsKnownColumnsAndInverses) {
    // Columns commonly used to check MixColumns: db 13 53 45 -> 8e 4d a1 bc,
    // f2 0a 22 5c -> 9f dc 58 9d, d4 d4 d4 d5 -> d5 d5 d7 d6.
    const Vec128 in = FromBytesHex("db135345f20a225cd4d4d4d501010101");
    // In the third column the coefficients 2, 3 and 1 on the equal bytes d4 cancel (2 ^ 3 ^ 1 =
    // 0), which leaves d5 as the first output byte. A column of equal bytes such as 01010101 stays
    // as it is, since 2 ^ 3 ^ 1 ^ 1 = 1.
    EXPECT_EQ(ref::MixColumns(in), FromBytesHex("8e4da1bc9fdc589dd5d5d7d601010101"));
    Random random(1);
    for (int i = 0; i < 1000; ++i) {
        // Each layer is undone separately, so a failure points to one pair of functions and not to
        // a whole round.
        const Vec128 v = random.NextVec();
        ASSERT_EQ(ref::InvMixColumns(ref::MixColumns(v)), v);
        ASSERT_EQ(ref::InvShiftRows(ref::ShiftRows(v)), v);
        ASSERT_EQ(ref::InvSubBytes(ref::SubBytes(v)), v);
    }
}

TEST(AesReference, KeyExpansionOfAppendixA) {
    // FIPS-197 A.1 (128-bit key): w[4], w[5], w[43]; A.2 (192): w[6], w[51];
    // A.3 (256): w[8], w[59]. The words as the standard prints them, byte
    // 0 first.
    struct Case {
        const char* key;
        std::size_t bytes;
        // Index of the word in the whole expanded schedule, counted across round keys.
        int word;
        std::uint32_t expected;  // the word's bytes, first one highest
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 16, 4, 0xa0fafe17u},
        {"2b7e151628aed2a6abf7158809cf4f3c", 16, 5, 0x88542cb1u},
        {"2b7e151628aed2a6abf7158809cf4f3c", 16, 43, 0xb6630ca6u},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 24, 6, 0xfe0c91f7u},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 24, 51, 0x01002202u},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 32, 8, 0x9ba35411u},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 32, 59, 0x706c631eu},
    };
    for (const Case& c : cases) {
        std::uint8_t key[32] = {};
        // Two hex digits make one byte, so byte i starts at character 2 * i; the width of 2 stops
        // the scan from running on into the next byte.
        for (std::size_t i = 0; i < c.bytes; ++i) std::sscanf(c.key + 2 * i, "%2hhx", &key[i]);
        const ref::AesKeySchedule s = ref::ExpandAesKey(key, c.bytes);
        // Key words plus six: 16 bytes give 10 rounds, 24 give 12 and 32 give 14.
        ASSERT_EQ(s.rounds, static_cast<int>(c.bytes / 4 + 6));
        // Four words make a round key. Word 43 is word 3 of round key 10, which starts at byte 12.
        const std::uint8_t* w = &s.roundKeys[c.word / 4][4 * (c.word % 4)];
        // Built by shifts, so the result does not depend on the host's byte order: the bytes a0 fa
        // fe 17 become 0xa0fafe17.
        const std::uint32_t word =
            std::uint32_t{w[0]} << 24 | std::uint32_t{w[1]} << 16 | std::uint32_t{w[2]} << 8 | w[3];
        EXPECT_EQ(word, c.expected) << c.bytes << "-byte key, w[" << c.word << "]";
    }
    // Lengths of 20 and 40 bytes are whole numbers of words but not AES key sizes; a round count
    // of 0 marks the refusal. The buffer is 40 bytes so that it covers the longer length.
    std::uint8_t key[40] = {};
    EXPECT_EQ(ref::ExpandAesKey(key, 20).rounds, 0);
    EXPECT_EQ(ref::ExpandAesKey(key, 40).rounds, 0);
}

TEST(AesReference, CipherOfAppendixBAndC) {
    // B: the worked example; C.1 to C.3: the example vectors of each key
    // length, plaintext 00112233...eeff and the key 000102... .
    {
        std::uint8_t key[16];
        const Vec128 k = FromBytesHex("2b7e151628aed2a6abf7158809cf4f3c");
        // The key expansion takes plain bytes and a length, while the hex helper returns a Vec128.
        std::memcpy(key, k.data(), 16);
        const ref::AesKeySchedule s = ref::ExpandAesKey(key, 16);
        const Vec128 in = FromBytesHex("3243f6a8885a308d313198a2e0370734");
        EXPECT_EQ(ref::AesEncryptBlock(s, in), FromBytesHex("3925841d02dc09fbdc118597196a0b32"));
    }
    const Vec128 plaintext = FromBytesHex("00112233445566778899aabbccddeeff");
    const struct {
        std::size_t bytes;
        const char* ciphertext;
    } cases[] = {
        {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {32, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        const auto key = KeyBytes(c.bytes);
        const ref::AesKeySchedule s = ref::ExpandAesKey(key.data(), c.bytes);
        const Vec128 expected = FromBytesHex(c.ciphertext);
        EXPECT_EQ(ref::AesEncryptBlock(s, plaintext), expected) << c.bytes;
        // Decrypts the expected ciphertext and not the cipher's own output, so the inverse is
        // tested even if encryption is wrong.
        EXPECT_EQ(ref::AesDecryptBlock(s, expected), plaintext) << c.bytes;

        // The same cipher through the instruction models, as a kernel
        // chains them: AESENC rounds and AESENCLAST; and back with the
        // equivalent inverse cipher's keys, AESDEC and AESDECLAST.
        Vec128 state = ref::AddRoundKey(plaintext, s.roundKeys[0]);
        // Round key 0 is already added and the last round has its own instruction, so this covers
        // rounds 1 to rounds - 1: nine AESENC for a 16-byte key, then one AESENCLAST.
        for (int r = 1; r < s.rounds; ++r) state = ref::AesEnc(state, s.roundKeys[r]);
        state = ref::AesEncLast(state, s.roundKeys[s.rounds]);
        EXPECT_EQ(state, expected) << c.bytes;
        // These keys are in order of use, so the way back also counts upwards from 0. AESDEC needs
        // them transformed for the equivalent inverse cipher; the keys of s, merely reversed,
        // would not do.
        const ref::AesKeySchedule d = ref::AesDecryptionKeys(s);
        state = ref::AddRoundKey(state, d.roundKeys[0]);
        for (int r = 1; r < d.rounds; ++r) state = ref::AesDec(state, d.roundKeys[r]);
        state = ref::AesDecLast(state, d.roundKeys[d.rounds]);
        EXPECT_EQ(state, plaintext) << c.bytes;
    }
}

TEST(AesReference, KeyExpansionThroughKeygenAssistModel) {
    // AES-128's schedule as software builds it from AESKEYGENASSIST: dword 3
    // of the assist's result (RotWord(SubWord(w3)) ^ rcon) added to the
    // running XOR of the previous round key's words.
    const auto key = KeyBytes(16);
    const ref::AesKeySchedule s = ref::ExpandAesKey(key.data(), 16);
    // Each constant is the previous one doubled in the AES field: 0x80 doubles to 0x100, which
    // reduces by 0x11B to 0x1B, and that doubles to 0x36.
    const std::uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
    Vec128 roundKey = s.roundKeys[0];
    for (int r = 1; r <= 10; ++r) {
        const std::uint32_t t = ref::Lane32(ref::AesKeygenAssist(roundKey, rcon[r - 1]), 3);
        // Word 0 is folded in here, so the loop below adds only words 1 to 3. Each new word is the
        // one before it XOR the old word at its place: next[1] is next[0] ^ old[1].
        std::uint32_t w = ref::Lane32(roundKey, 0) ^ t;
        Vec128 next{};
        for (int j = 0; j < 4; ++j) {
            if (j > 0) w ^= ref::Lane32(roundKey, j);
            ref::SetLane32(next, j, w);
        }
        ASSERT_EQ(next, s.roundKeys[r]) << "round " << r;
        // The next round builds on the computed key, so an error would carry into all later
        // rounds; the assertion above stops at the first.
        roundKey = next;
    }
}

TEST(AesReference, InstructionModelsMatchTheProcessor) {
    // Leaves the test before any wrapper runs; on a processor without AES the instruction would
    // raise an illegal-instruction fault.
    if (!Has(Feature::kAes)) GTEST_SKIP() << "no AES instructions";
    Random random(0xAE5);
    for (int op = 0; op < kOperations; ++op) {
        for (int i = 0; i < kOperands; ++i) {
            const Vec128 state = random.NextVec(), key = random.NextVec();
            Vec128 real{};
            RealAes(op, &state, &key, &real);
            // Compared as hex text, so a mismatch prints both blocks in readable form.
            ASSERT_EQ(Hex(real), Hex(Model(op, state, key)))
                << kOperationNames[op] << " state " << Hex(state) << " key " << Hex(key);
        }
    }
}

TEST(AesReference, KeygenAssistModelMatchesTheProcessorForEveryImm8) {
    if (!Has(Feature::kAes)) GTEST_SKIP() << "no AES instructions";
    Random random(0x6E7);
    for (int imm8 = 0; imm8 < 256; ++imm8) {
        for (int i = 0; i < 100; ++i) {
            const Vec128 source = random.NextVec();
            Vec128 real{};
            // The table index is the immediate compiled into the function. With 100 operands for
            // each of 256 values, the test makes 25600 comparisons.
            kRealKeygenAssist[imm8](&source, &real);
            ASSERT_EQ(Hex(real), Hex(ref::AesKeygenAssist(source, static_cast<std::uint8_t>(imm8))))
                << "imm8 " << imm8 << " source " << Hex(source);
        }
    }
}

// VAES per 128-bit lane, each lane with its own state and key.
void CheckVaes(int lanes, void (*real)(int, const Vec128*, const Vec128*, Vec128*)) {
    // The lane count is part of the seed, so the two widths start from different seeds.
    Random random(0x7AE5u + static_cast<unsigned>(lanes));
    // Covers kEnc to kDecLast; the VAES wrappers have no form for kImc.
    for (int op = 0; op < kDecLast + 1; ++op) {
        for (int i = 0; i < kOperands / lanes; ++i) {
            // Sized for the widest form. With two lanes only the first two entries are filled,
            // read and compared.
            Vec128 state[4], key[4], out[4];
            for (int l = 0; l < lanes; ++l) {
                state[l] = random.NextVec();
                key[l] = random.NextVec();
            }
            real(op, state, key, out);
            for (int l = 0; l < lanes; ++l) {
                // Every lane has its own operands, so a result that landed in the wrong lane would
                // not match. A failed assertion leaves only this helper, and the calling test goes
                // on.
                ASSERT_EQ(Hex(out[l]), Hex(Model(op, state[l], key[l])))
                    << "V" << kOperationNames[op] << " lane " << l << " of " << lanes;
            }
        }
    }
}

TEST(AesReference, VaesModelPerLaneMatchesTheProcessor) {
    if (!Has(Feature::kVaes) || !Has(Feature::kAvx2)) GTEST_SKIP() << "no VAES with AVX2";
    CheckVaes(2, RealVaes256);
    // By now the 256-bit form has been checked. The skip only leaves out the wider one, and a
    // failure already recorded still fails the test.
    if (!Has(Feature::kAvx512)) GTEST_SKIP() << "no AVX-512 for 512-bit VAES";
    CheckVaes(4, RealVaes512);
}

}  // namespace
