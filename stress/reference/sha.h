// SPDX-License-Identifier: Apache-2.0
// SHA-1 and SHA-256 as FIPS 180-4 defines them, and the SHA instructions'
// building blocks, as the known result of the SHA kernels.
//
// Lanes: an instruction's register is a Vec128 and its dwords are named as
// the instruction descriptions name them, dword 3 (bits 127:96) first. The
// SHA-1 instructions keep the working variables A, B, C, D in dwords 3 to 0
// and the message words W0 to W3 likewise (W0 in dword 3); SHA256RNDS2 takes
// A, B, E, F in dwords 3 to 0 of its second source and C, D, G, H in dwords 3
// to 0 of its first.
#ifndef HWSELFTEST_STRESS_REFERENCE_SHA_H
#define HWSELFTEST_STRESS_REFERENCE_SHA_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "stress/reference/vector128.h"

namespace hwselftest::stress::reference {

// --- The hash functions --------------------------------------------------

using Sha1State = std::array<std::uint32_t, 5>;
using Sha256State = std::array<std::uint32_t, 8>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

inline constexpr Sha1State kSha1Initial = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                           0xC3D2E1F0u};
inline constexpr Sha256State kSha256Initial = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                               0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

// The 64 round constants of SHA-256.
extern const std::uint32_t kSha256RoundConstants[64];

// One 64-byte block (big-endian words) into the hash value.
void Sha1Compress(Sha1State& state, const std::uint8_t* block);
void Sha256Compress(Sha256State& state, const std::uint8_t* block);

// The digest of size bytes, padding included.
Sha1Digest Sha1(const void* data, std::size_t size);
Sha256Digest Sha256(const void* data, std::size_t size);

// --- The instructions ----------------------------------------------------

// SHA1RNDS4 abcd, w, imm8: four rounds of SHA-1 with the function and
// constant of imm8 bits 1:0 (0: Ch and 0x5A827999, rounds 0-19; 1: parity
// and 0x6ED9EBA1; 2: Maj and 0x8F1BBCDC; 3: parity and 0xCA62C1D6). The
// first round's message dword 3 of w already holds W0 + E (from SHA1NEXTE);
// the other three add E themselves. Returns the new A, B, C, D.
Vec128 Sha1Rnds4(const Vec128& abcd, const Vec128& w, std::uint8_t imm8);

// SHA1NEXTE e, w: w with (dword 3 of e) <<< 30 added to its dword 3, the E
// of four rounds later taken from the A of four rounds before.
Vec128 Sha1Nexte(const Vec128& e, const Vec128& w);

// SHA1MSG1 w0to3, w4to7: the XORs W(i-16) ^ W(i-14) of the next four words
// (dwords 3 to 0: W2^W0, W3^W1, W4^W2, W5^W3).
Vec128 Sha1Msg1(const Vec128& w0to3, const Vec128& w4to7);

// SHA1MSG2 partial, w12to15: completes W16 to W19 (dwords 3 to 0) from the
// partial sums (SHA1MSG1's result XOR W8 to W11) and W13 to W15, with the
// rotate by one; W19 needs W16 computed here.
Vec128 Sha1Msg2(const Vec128& partial, const Vec128& w12to15);

// SHA256RNDS2 cdgh, abef, wk: two rounds of SHA-256; wk holds W+K for the
// first round in dword 0 and for the second in dword 1 (the instruction's
// implicit XMM0). Returns the new A, B, E, F in dwords 3 to 0; the new C, D,
// G, H are the old A, B, E, F.
Vec128 Sha256Rnds2(const Vec128& cdgh, const Vec128& abef, const Vec128& wk);

// SHA256MSG1 w0to3, w4to7: W(i) + sigma0(W(i+1)) for i = 0 to 3, dword i
// (W0 in dword 0 of the first source, W4 in dword 0 of the second).
Vec128 Sha256Msg1(const Vec128& w0to3, const Vec128& w4to7);

// SHA256MSG2 partial, w12to15: W16 to W19 in dwords 0 to 3, each the
// partial sum of its dword plus sigma1(W(i-2)), with W14 and W15 in dwords 2
// and 3 of the second source and W16, W17 computed here.
Vec128 Sha256Msg2(const Vec128& partial, const Vec128& w12to15);

}  // namespace hwselftest::stress::reference

#endif  // HWSELFTEST_STRESS_REFERENCE_SHA_H
