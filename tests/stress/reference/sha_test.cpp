// SPDX-License-Identifier: Apache-2.0
// SHA-1 and SHA-256: FIPS 180-4's examples, digests at the padding's edges
// (typed in from an independent implementation), one block computed with
// the instruction models chained as software chains the instructions, and
// each SHA instruction against its model over seeded operands.
#include <immintrin.h>

#include <string>

#include <gtest/gtest.h>

#include "instruction_support.h"
#include "stress/reference/sha.h"

namespace {

namespace ref = hwselftest::stress::reference;
using ref::Vec128;
using reference_test::Feature;
using reference_test::Has;
using reference_test::Hex;
using reference_test::Random;

// Checks the SHA models at three levels: whole digests against fixed strings, single blocks
// against the compression functions, and single instructions against the processor. The block
// level chains the instruction models with the message schedule and state layout that real SHA
// code uses, so it tests operand order and lane order without needing the hardware. The last level
// runs one numbered operation through both RealSha and Model. Only RealSha needs the SHA
// extensions, and this macro enables them for that function alone.
#define REAL_INSTRUCTION(...) __attribute__((target(__VA_ARGS__), noipa, force_align_arg_pointer))

// A macro expands inside RealSha, so the load is compiled under that function's target attributes.
// Operands need no alignment.
#define Load(v) _mm_loadu_si128(reinterpret_cast<const __m128i*>(v))

// SHA1RNDS4 takes four consecutive numbers, one for each value of its immediate: 6 to 9, which
// makes kOperations 10. kNames is indexed by these numbers and must keep the same order.
enum ShaOperation {
    kSha1Nexte,
    kSha1Msg1,
    kSha1Msg2,
    kSha256Rnds2,
    kSha256Msg1,
    kSha256Msg2,
    kSha1Rnds4Imm0,
    kOperations = kSha1Rnds4Imm0 + 4
};
const char* const kNames[] = {"SHA1NEXTE",   "SHA1MSG1",   "SHA1MSG2",    "SHA256RNDS2",
                              "SHA256MSG1",  "SHA256MSG2", "SHA1RNDS4 0", "SHA1RNDS4 1",
                              "SHA1RNDS4 2", "SHA1RNDS4 3"};

// The immediate of SHA1RNDS4 must be a compile-time constant, so each selector has its own case,
// with default standing for 3. Only SHA256RNDS2 reads c, which the instruction takes implicitly in
// XMM0.
REAL_INSTRUCTION("sha,sse2")
void RealSha(int op, const Vec128* a, const Vec128* b, const Vec128* c, Vec128* out) {
    __m128i r;
    switch (op) {
        case kSha1Nexte: r = _mm_sha1nexte_epu32(Load(a), Load(b)); break;
        case kSha1Msg1: r = _mm_sha1msg1_epu32(Load(a), Load(b)); break;
        case kSha1Msg2: r = _mm_sha1msg2_epu32(Load(a), Load(b)); break;
        case kSha256Rnds2: r = _mm_sha256rnds2_epu32(Load(a), Load(b), Load(c)); break;
        case kSha256Msg1: r = _mm_sha256msg1_epu32(Load(a), Load(b)); break;
        case kSha256Msg2: r = _mm_sha256msg2_epu32(Load(a), Load(b)); break;
        case kSha1Rnds4Imm0: r = _mm_sha1rnds4_epu32(Load(a), Load(b), 0); break;
        case kSha1Rnds4Imm0 + 1: r = _mm_sha1rnds4_epu32(Load(a), Load(b), 1); break;
        case kSha1Rnds4Imm0 + 2: r = _mm_sha1rnds4_epu32(Load(a), Load(b), 2); break;
        default: r = _mm_sha1rnds4_epu32(Load(a), Load(b), 3); break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}

// Must map each number to the same operation and operand order as RealSha. The models take the
// selector at run time, so op 8 simply becomes selector 2.
Vec128 Model(int op, const Vec128& a, const Vec128& b, const Vec128& c) {
    switch (op) {
        case kSha1Nexte: return ref::Sha1Nexte(a, b);
        case kSha1Msg1: return ref::Sha1Msg1(a, b);
        case kSha1Msg2: return ref::Sha1Msg2(a, b);
        case kSha256Rnds2: return ref::Sha256Rnds2(a, b, c);
        case kSha256Msg1: return ref::Sha256Msg1(a, b);
        case kSha256Msg2: return ref::Sha256Msg2(a, b);
        default: return ref::Sha1Rnds4(a, b, static_cast<std::uint8_t>(op - kSha1Rnds4Imm0));
    }
}

template <typename Digest>
std::string DigestHex(const Digest& d) {
    std::string s;
    char byte[3];
    for (std::uint8_t b : d) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        s += byte;
    }
    return s;
}

TEST(ShaReference, ExamplesOfTheStandard) {
    const std::string abc = "abc";
    // These 56 bytes leave no room for the length field in the first block, so padding adds a
    // second one.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // A million bytes fill exactly 15625 blocks, so the padding forms a block of its own.
    const std::string million(1000000, 'a');
    EXPECT_EQ(DigestHex(ref::Sha1(abc.data(), abc.size())),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(DigestHex(ref::Sha1(two.data(), two.size())),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(DigestHex(ref::Sha1(million.data(), million.size())),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(DigestHex(ref::Sha256(abc.data(), abc.size())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DigestHex(ref::Sha256(two.data(), two.size())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(DigestHex(ref::Sha256(million.data(), million.size())),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ShaReference, DigestsAtThePaddingEdges) {
    // Message byte i is (7i + 3) mod 256. Lengths where the length field
    // just fits (55), just does not (56), and whole blocks around it.
    const struct {
        // Padding needs at least nine bytes, one marker and eight of length: 55 + 9 = 64 fits one
        // block, while 56 + 9 = 65 needs two. 119 and 120 repeat the edge one block later.
        std::size_t size;
        const char* sha1;
        const char* sha256;
    } cases[] = {
        {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {55, "ddf57317ef34bfee3b6df83d359098930eb278bc",
         "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369",
         "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "c55856749bef509bdfe6bfebfc7bf4e793e82132",
         "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "bede92be29c3874e1b54ddc77988d606fc857a8e",
         "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "b05a80522b053d6dc7e0a517d0e70212c7dad11f",
         "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {119, "504e27376a6e0f0dba8295b85cb25dc4dfa17d23",
         "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "82134b02fb3f702491be9bed581eeab59334acb2",
         "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {200, "892b673ca3c696ab13ab8aab3cf3abfbc3aaeb3b",
         "2c7e18c942ef065b526a2d4e5546283749cd3ddfb51d8fc71f42717363685f46"},
    };
    // Each case hashes a prefix of this one buffer, so its size must be at least the largest size
    // in the table.
    std::uint8_t message[200];
    for (int i = 0; i < 200; ++i) message[i] = static_cast<std::uint8_t>(7 * i + 3);
    for (const auto& c : cases) {
        EXPECT_EQ(DigestHex(ref::Sha1(message, c.size)), c.sha1) << c.size;
        EXPECT_EQ(DigestHex(ref::Sha256(message, c.size)), c.sha256) << c.size;
    }
}

std::uint32_t BigEndian(const std::uint8_t* p) {
    // Widening before the shift matters: a byte of 0x80 or more shifted by 24 would not fit in a
    // signed int.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Each lane wraps modulo 2^32, and no carry passes into the next one.
Vec128 Add32(const Vec128& a, const Vec128& b) {
    Vec128 r{};
    for (int i = 0; i < 4; ++i) ref::SetLane32(r, i, ref::Lane32(a, i) + ref::Lane32(b, i));
    return r;
}

Vec128 Xor(const Vec128& a, const Vec128& b) {
    Vec128 r{};
    for (int i = 0; i < 16; ++i) r[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    return r;
}

// One SHA-256 block through the instruction models: the state as ABEF and
// CDGH, the message four words a register (W(4k) in dword 0), extended with
// SHA256MSG1, the add of W(i-7) and SHA256MSG2, the rounds two at a time.
ref::Sha256State Sha256BlockByInstructions(ref::Sha256State state, const std::uint8_t* block) {
    Vec128 w[16];
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 4; ++j) ref::SetLane32(w[k], j, BigEndian(block + 16 * k + 4 * j));
    }
    for (int k = 4; k < 16; ++k) {
        // Collects W(i-7) for the four new words. For k = 4 these are W9, W10 and W11 from w[2]
        // and W12 from w[3]; FromLanes32 takes the highest dword first, so W9 ends up in dword 0.
        const Vec128 w7 = ref::FromLanes32(ref::Lane32(w[k - 1], 0), ref::Lane32(w[k - 2], 3),
                                           ref::Lane32(w[k - 2], 2), ref::Lane32(w[k - 2], 1));
        // SHA256MSG1 supplies W(i-16) plus sigma0 of W(i-15). SHA256MSG2 comes last because it
        // adds sigma1 of W(i-2), and for the upper two words that is a word it has just produced.
        w[k] = ref::Sha256Msg2(Add32(ref::Sha256Msg1(w[k - 4], w[k - 3]), w7), w[k - 1]);
    }
    Vec128 abef = ref::FromLanes32(state[0], state[1], state[4], state[5]);
    Vec128 cdgh = ref::FromLanes32(state[2], state[3], state[6], state[7]);
    for (int k = 0; k < 16; ++k) {
        Vec128 wk{};
        for (int j = 0; j < 4; ++j) {
            // The rounds instruction expects message word and round constant already summed.
            ref::SetLane32(wk, j, ref::Lane32(w[k], j) + ref::kSha256RoundConstants[4 * k + j]);
        }
        Vec128 next = ref::Sha256Rnds2(cdgh, abef, wk);
        // After two rounds the old A, B, E and F have moved into C, D, G and H, so the previous
        // ABEF serves as the new CDGH without any computation.
        cdgh = abef;
        abef = next;
        // SHA256RNDS2 reads only the two low dwords, so the sums for rounds 4k + 2 and 4k + 3 are
        // moved down for the second call.
        const Vec128 high = ref::FromLanes32(0, 0, ref::Lane32(wk, 3), ref::Lane32(wk, 2));
        next = ref::Sha256Rnds2(cdgh, abef, high);
        cdgh = abef;
        abef = next;
    }
    // Adds the result to the incoming state, as the compression function requires. Dword 3 holds
    // A, matching the order in which abef was built.
    state[0] += ref::Lane32(abef, 3);
    state[1] += ref::Lane32(abef, 2);
    state[4] += ref::Lane32(abef, 1);
    state[5] += ref::Lane32(abef, 0);
    state[2] += ref::Lane32(cdgh, 3);
    state[3] += ref::Lane32(cdgh, 2);
    state[6] += ref::Lane32(cdgh, 1);
    state[7] += ref::Lane32(cdgh, 0);
    return state;
}

// One SHA-1 block through the instruction models: A B C D in dwords 3 to 0,
// W(4k) in dword 3, E carried by SHA1NEXTE from the A of four rounds before,
// the message extended with SHA1MSG1, the XOR of W(i-8) and SHA1MSG2.
ref::Sha1State Sha1BlockByInstructions(ref::Sha1State state, const std::uint8_t* block) {
    Vec128 w[20];
    for (int k = 0; k < 4; ++k) {
        // The order is the reverse of the SHA-256 one: the SHA-1 instructions expect the earliest
        // word in dword 3.
        for (int j = 0; j < 4; ++j) ref::SetLane32(w[k], 3 - j, BigEndian(block + 16 * k + 4 * j));
    }
    for (int k = 4; k < 20; ++k) {
        // SHA1MSG1 gives W(i-16) ^ W(i-14), and w[k - 2] contributes W(i-8). SHA1MSG2 then adds
        // W(i-3) and rotates by one; the last word of the four depends on the first, which it
        // computes itself.
        w[k] = ref::Sha1Msg2(Xor(ref::Sha1Msg1(w[k - 4], w[k - 3]), w[k - 2]), w[k - 1]);
    }
    Vec128 abcd = ref::FromLanes32(state[0], state[1], state[2], state[3]);
    Vec128 before = abcd;
    Vec128 we = w[0];
    // For the first four rounds E comes straight from the state. There is no earlier A to derive
    // it from, so SHA1NEXTE is not used.
    ref::SetLane32(we, 3, ref::Lane32(w[0], 3) + state[4]);
    for (int k = 0; k < 20; ++k) {
        // Has to run before the next line overwrites before. At this point before holds the state
        // of four rounds ago, whose A rotated left by 30 is the current E.
        if (k > 0) we = ref::Sha1Nexte(before, w[k]);
        before = abcd;
        // The selector changes every 20 rounds, which is every five groups: k = 4 still uses 0 and
        // k = 5 uses 1.
        abcd = ref::Sha1Rnds4(abcd, we, static_cast<std::uint8_t>(k / 5));
    }
    state[0] += ref::Lane32(abcd, 3);
    state[1] += ref::Lane32(abcd, 2);
    state[2] += ref::Lane32(abcd, 1);
    state[3] += ref::Lane32(abcd, 0);
    // With a zero second operand, SHA1NEXTE yields just the rotated A in dword 3, which is the
    // final E.
    state[4] += ref::Lane32(ref::Sha1Nexte(before, Vec128{}), 3);
    return state;
}

TEST(ShaReference, InstructionModelsChainedComputeTheStandardsBlock) {
    Random random(0x5A);
    for (int i = 0; i < 200; ++i) {
        std::uint8_t block[64];
        for (auto& b : block) b = static_cast<std::uint8_t>(random.Next());
        ref::Sha256State s256 = ref::kSha256Initial;
        ref::Sha1State s1 = ref::kSha1Initial;
        // Even passes start from the standard initial value, odd ones from random state, which
        // catches a mistake in how the incoming state is loaded or added back.
        if (i % 2) {  // a random chaining value as well
            for (auto& v : s256) v = static_cast<std::uint32_t>(random.Next());
            for (auto& v : s1) v = static_cast<std::uint32_t>(random.Next());
        }
        ref::Sha256State expected256 = s256;
        // The compression updates its argument in place, so it works on a copy and s256 stays
        // intact for the chained version.
        ref::Sha256Compress(expected256, block);
        ASSERT_EQ(Sha256BlockByInstructions(s256, block), expected256) << i;
        ref::Sha1State expected1 = s1;
        ref::Sha1Compress(expected1, block);
        ASSERT_EQ(Sha1BlockByInstructions(s1, block), expected1) << i;
    }
}

TEST(ShaReference, InstructionModelsMatchTheProcessor) {
    if (!Has(Feature::kSha)) GTEST_SKIP() << "no SHA instructions";
    Random random(0x54A);
    constexpr int kOperands = 20000;  // per instruction and selector
    for (int op = 0; op < kOperations; ++op) {
        for (int i = 0; i < kOperands; ++i) {
            // All three operands are drawn for every operation, even where c goes unused, so each
            // comparison consumes the same amount of the random sequence.
            const Vec128 a = random.NextVec(), b = random.NextVec(), c = random.NextVec();
            Vec128 real{};
            RealSha(op, &a, &b, &c, &real);
            ASSERT_EQ(Hex(real), Hex(Model(op, a, b, c)))
                << kNames[op] << " a " << Hex(a) << " b " << Hex(b) << " xmm0 " << Hex(c);
        }
    }
}

}  // namespace
