// SPDX-License-Identifier: Apache-2.0
// SHA-1, SHA-256 and the SHA instruction models (sha.h), from FIPS 180-4's
// definitions: the message schedule, the rounds, the padding.
#include "stress/reference/sha.h"

namespace hwselftest::stress::reference {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
const std::uint32_t kSha256RoundConstants[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

namespace {

// Indexed by the same group number as Sha1Function, so function and constant stay paired in both
// the full compression and Sha1Rnds4.
constexpr std::uint32_t kSha1Constants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

// Bitwise choice: y's bit where x has a 1, z's bit where x has a 0.
std::uint32_t Ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) ^ (~x & z); }
std::uint32_t Parity(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
// Each result bit is the value that at least two of the three inputs share.
std::uint32_t Maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) ^ (x & z) ^ (y & z);
}

// f_t of SHA-1 for the round group 0..3 (rounds 0-19, 20-39, 40-59, 60-79).
std::uint32_t Sha1Function(int group, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (group) {
        case 0: return Ch(x, y, z);
        case 2: return Maj(x, y, z);
        // Groups 1 and 3 share Parity and differ only in their round constant.
        default: return Parity(x, y, z);
    }
}

// The two big sigmas serve the rounds and use three rotations. The small ones serve the message
// schedule, and their last term is a plain shift, which drops bits instead of wrapping them.
std::uint32_t BigSigma0(std::uint32_t x) {
    return RotateRight32(x, 2) ^ RotateRight32(x, 13) ^ RotateRight32(x, 22);
}
std::uint32_t BigSigma1(std::uint32_t x) {
    return RotateRight32(x, 6) ^ RotateRight32(x, 11) ^ RotateRight32(x, 25);
}
std::uint32_t SmallSigma0(std::uint32_t x) {
    return RotateRight32(x, 7) ^ RotateRight32(x, 18) ^ (x >> 3);
}
std::uint32_t SmallSigma1(std::uint32_t x) {
    return RotateRight32(x, 17) ^ RotateRight32(x, 19) ^ (x >> 10);
}

// Built from single bytes, so the result does not depend on host byte order or on the alignment of
// p. Each byte is widened to unsigned first, which keeps the shift by 24 out of the sign bit of
// int.
std::uint32_t LoadBigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

void StoreBigEndian32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The message padded to whole blocks: the bytes, 0x80, zeros, and the
// length in bits as a 64-bit big-endian number; each block goes to compress.
template <typename Compress>
void ForEachPaddedBlock(const void* data, std::size_t size, Compress compress) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t offset = 0;
    // Written as size - offset, which cannot wrap because offset never passes size. A message
    // under 64 bytes, the empty one included, goes straight to the tail.
    for (; size - offset >= 64; offset += 64) compress(bytes + offset);
    // Zero-filled, which supplies the zero padding, and two blocks long for the case where the
    // length does not fit behind the data.
    std::uint8_t tail[128] = {};
    const std::size_t rest = size - offset;
    for (std::size_t i = 0; i < rest; ++i) tail[i] = bytes[offset + i];
    tail[rest] = 0x80;
    // The 0x80 byte and the length need 9 bytes: 55 left over fill one block exactly (55 + 1 + 8 =
    // 64), while 56 need a second.
    const std::size_t tailBytes = rest < 56 ? 64 : 128;
    // Widened before multiplying, so a 32-bit size_t does not lose the top bits of the bit count.
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8u;
    // Written from the last byte backwards: a 3-byte message has 24 bits, so tail[63] is 0x18 and
    // the seven bytes before it stay 0.
    for (int i = 0; i < 8; ++i) {
        tail[tailBytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    compress(tail);
    if (tailBytes == 128) compress(tail + 64);
}

}  // namespace

// Reads exactly 64 bytes of block and updates state in place, so blocks must be passed in message
// order.
void Sha1Compress(Sha1State& state, const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian32(block + 4 * t);
    for (int t = 16; t < 80; ++t) {
        w[t] = RotateLeft32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
        const int group = t / 20;
        // The sum wraps modulo 2^32, as SHA-1 requires; unsigned arithmetic gives that. It must be
        // taken before the variables move.
        const std::uint32_t temp =
            RotateLeft32(a, 5) + Sha1Function(group, b, c, d) + e + kSha1Constants[group] + w[t];
        // Moved from e upwards, so each variable is read before it is overwritten.
        e = d;
        d = c;
        c = RotateLeft32(b, 30);
        b = a;
        a = temp;
    }
    // Adding the old state to the round output chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha256Compress(Sha256State& state, const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
    }
    // v[0] to v[7] are the standard's a to h.
    std::uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = state[i];
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t t1 =
            v[7] + BigSigma1(v[4]) + Ch(v[4], v[5], v[6]) + kSha256RoundConstants[t] + w[t];
        const std::uint32_t t2 = BigSigma0(v[0]) + Maj(v[0], v[1], v[2]);
        // Runs from the top down so no value is overwritten before it is copied. Afterwards v[4]
        // holds the old d, so adding t1 to it makes the new e.
        for (int i = 7; i > 0; --i) v[i] = v[i - 1];
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i) state[i] += v[i];
}

Sha1Digest Sha1(const void* data, std::size_t size) {
    // A copy of the initial value, so each call starts afresh; the lambda updates it by reference,
    // block by block.
    Sha1State state = kSha1Initial;
    ForEachPaddedBlock(data, size, [&](const std::uint8_t* block) { Sha1Compress(state, block); });
    Sha1Digest digest{};
    for (int i = 0; i < 5; ++i) StoreBigEndian32(&digest[4 * i], state[i]);
    return digest;
}

Sha256Digest Sha256(const void* data, std::size_t size) {
    Sha256State state = kSha256Initial;
    ForEachPaddedBlock(data, size,
                       [&](const std::uint8_t* block) { Sha256Compress(state, block); });
    Sha256Digest digest{};
    for (int i = 0; i < 8; ++i) StoreBigEndian32(&digest[4 * i], state[i]);
    return digest;
}

// Lane 3 holds a and the first message word, so both inputs are read from the top lane down. This
// matches rounds of Sha1Compress only if the first word already includes E, as Sha1Nexte prepares
// it.
Vec128 Sha1Rnds4(const Vec128& abcd, const Vec128& w, std::uint8_t imm8) {
    const int group = imm8 & 3;
    std::uint32_t a = Lane32(abcd, 3), b = Lane32(abcd, 2), c = Lane32(abcd, 1),
                  d = Lane32(abcd, 0);
    std::uint32_t e = 0;  // the first round's E is in its message word already
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t next = Sha1Function(group, b, c, d) + RotateLeft32(a, 5) +
                                   Lane32(w, 3 - i) + e + kSha1Constants[group];
        // From the second round on, e is the previous d, so only the first round depends on the E
        // folded into w.
        e = d;
        d = c;
        c = RotateLeft32(b, 30);
        b = a;
        a = next;
    }
    return FromLanes32(a, b, c, d);
}

Vec128 Sha1Nexte(const Vec128& e, const Vec128& w) {
    Vec128 r = w;
    // After four rounds, E is the A from before them rotated left by 30, having passed through b,
    // c and d. The e operand is therefore that earlier state, and only its lane 3 is read.
    SetLane32(r, 3, Lane32(w, 3) + RotateLeft32(Lane32(e, 3), 30));
    return r;
}

// Computes the w[t-16] ^ w[t-14] part of the schedule for t = 16 to 19; w16, for example, starts
// as w0 ^ w2. The w[t-8] term is not included here.
Vec128 Sha1Msg1(const Vec128& w0to3, const Vec128& w4to7) {
    const std::uint32_t w0 = Lane32(w0to3, 3), w1 = Lane32(w0to3, 2), w2 = Lane32(w0to3, 1),
                        w3 = Lane32(w0to3, 0), w4 = Lane32(w4to7, 3), w5 = Lane32(w4to7, 2);
    return FromLanes32(w2 ^ w0, w3 ^ w1, w4 ^ w2, w5 ^ w3);
}

// Finishes the schedule step by adding w[t-3] and rotating. For the result to equal w16 to w19 of
// Sha1Compress, partial must be the Sha1Msg1 result already XORed with w8 to w11.
Vec128 Sha1Msg2(const Vec128& partial, const Vec128& w12to15) {
    const std::uint32_t w13 = Lane32(w12to15, 2), w14 = Lane32(w12to15, 1),
                        w15 = Lane32(w12to15, 0);
    const std::uint32_t w16 = RotateLeft32(Lane32(partial, 3) ^ w13, 1);
    const std::uint32_t w17 = RotateLeft32(Lane32(partial, 2) ^ w14, 1);
    const std::uint32_t w18 = RotateLeft32(Lane32(partial, 1) ^ w15, 1);
    // Here w[t-3] is w16 itself, so it has to be finished before w19.
    const std::uint32_t w19 = RotateLeft32(Lane32(partial, 0) ^ w16, 1);
    return FromLanes32(w16, w17, w18, w19);
}

// Returns only the new a, b, e, f. After two rounds the new c, d, g, h equal the old a, b, e, f,
// so the caller's unchanged abef serves as the next cdgh.
Vec128 Sha256Rnds2(const Vec128& cdgh, const Vec128& abef, const Vec128& wk) {
    std::uint32_t a = Lane32(abef, 3), b = Lane32(abef, 2), c = Lane32(cdgh, 3),
                  d = Lane32(cdgh, 2);
    std::uint32_t e = Lane32(abef, 1), f = Lane32(abef, 0), g = Lane32(cdgh, 1),
                  h = Lane32(cdgh, 0);
    for (int i = 0; i < 2; ++i) {
        // Only lanes 0 and 1 of wk are used, one per round, and each must already be the message
        // word plus its round constant.
        const std::uint32_t t1 = Ch(e, f, g) + BigSigma1(e) + Lane32(wk, i) + h;
        const std::uint32_t nextA = t1 + Maj(a, b, c) + BigSigma0(a);
        const std::uint32_t nextE = t1 + d;
        h = g;
        g = f;
        f = e;
        e = nextE;
        d = c;
        c = b;
        b = a;
        a = nextA;
    }
    return FromLanes32(a, b, e, f);
}

// Gives w[t-16] + SmallSigma0(w[t-15]) for t = 16 to 19. Here the oldest word is in lane 0, the
// reverse of the SHA-1 helpers.
Vec128 Sha256Msg1(const Vec128& w0to3, const Vec128& w4to7) {
    Vec128 r{};
    for (int i = 0; i < 4; ++i) {
        // The last lane needs w4, which lies in the next register.
        const std::uint32_t next = i < 3 ? Lane32(w0to3, i + 1) : Lane32(w4to7, 0);
        SetLane32(r, i, Lane32(w0to3, i) + SmallSigma0(next));
    }
    return r;
}

// Adds the SmallSigma1(w[t-2]) term. To match the schedule in Sha256Compress, partial must be the
// Sha256Msg1 result with w9 to w12 already added.
Vec128 Sha256Msg2(const Vec128& partial, const Vec128& w12to15) {
    const std::uint32_t w14 = Lane32(w12to15, 2), w15 = Lane32(w12to15, 3);
    const std::uint32_t w16 = Lane32(partial, 0) + SmallSigma1(w14);
    const std::uint32_t w17 = Lane32(partial, 1) + SmallSigma1(w15);
    // w18 and w19 depend on w16 and w17 from this same call, so the four cannot be computed
    // independently.
    const std::uint32_t w18 = Lane32(partial, 2) + SmallSigma1(w16);
    const std::uint32_t w19 = Lane32(partial, 3) + SmallSigma1(w17);
    return FromLanes32(w19, w18, w17, w16);
}

}  // namespace hwselftest::stress::reference
