// SPDX-License-Identifier: Apache-2.0
// Byte-wise AES (aes.h). The S-box is built at compile time from its
// definition, the inverse in GF(2^8) followed by the affine transform of
// the standard, so no table is typed in and none is filled at load.
#include "stress/reference/aes.h"

#include "stress/reference/gf2p8.h"

namespace hwselftest::stress::reference {
namespace {

// The shift works on the promoted int, so the cast drops the bits pushed past bit 7: 0x81 by 1
// gives 0x102 | 0x01 = 0x103, cut to 0x03.
constexpr std::uint8_t RotateByteLeft(std::uint8_t b, int n) {
    return static_cast<std::uint8_t>(b << n | b >> (8 - n));
}

// b' = b + (b <<< 1) + (b <<< 2) + (b <<< 3) + (b <<< 4) + 0x63: bit i of b'
// is b_i + b_(i+4) + b_(i+5) + b_(i+6) + b_(i+7) + c_i, indices mod 8.
constexpr std::uint8_t SBoxOf(std::uint8_t b) {
    // Zero has no inverse in the field; the standard maps it to 0, so the affine step alone makes
    // the S-box of 0 equal 0x63.
    const std::uint8_t inverse = GfInverse(b);
    return static_cast<std::uint8_t>(inverse ^ RotateByteLeft(inverse, 1) ^
                                     RotateByteLeft(inverse, 2) ^ RotateByteLeft(inverse, 3) ^
                                     RotateByteLeft(inverse, 4) ^ 0x63);
}

struct SBoxes {
    std::array<std::uint8_t, 256> forward{};
    std::array<std::uint8_t, 256> inverse{};
};

constexpr SBoxes MakeSBoxes() {
    SBoxes boxes;
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t s = SBoxOf(static_cast<std::uint8_t>(b));
        boxes.forward[b] = s;
        // The S-box is a permutation, so the 256 values of s fill each entry here exactly once:
        // forward[0x00] = 0x63 gives inverse[0x63] = 0x00.
        boxes.inverse[s] = static_cast<std::uint8_t>(b);
    }
    return boxes;
}

constexpr SBoxes kSBoxes = MakeSBoxes();

// Products with the coefficients of MixColumns and InvMixColumns, built
// at compile time from the field's multiply: a round then costs table reads
// instead of shift-and-add loops.
struct ProductTables {
    std::array<std::uint8_t, 256> times[6]{};  // by 2, 3, 9, 11, 13, 14
};

constexpr std::uint8_t kCoefficients[6] = {0x02, 0x03, 0x09, 0x0B, 0x0D, 0x0E};
// Positions in kCoefficients, not the coefficients themselves (k9 is 2), so the two lists must
// keep the same order.
enum { k2, k3, k9, k11, k13, k14 };

constexpr ProductTables MakeProductTables() {
    ProductTables tables;
    for (int t = 0; t < 6; ++t) {
        for (int b = 0; b < 256; ++b) {
            tables.times[t][b] = GfMultiply(static_cast<std::uint8_t>(b), kCoefficients[t]);
        }
    }
    return tables;
}

constexpr ProductTables kProducts = MakeProductTables();

std::uint8_t Times(int coefficient, std::uint8_t b) { return kProducts.times[coefficient][b]; }

// One column (bytes 4c..4c+3) times the circulant matrix whose first row is
// m0 m1 m2 m3 (indices into the product tables; -1 for the coefficient 1).
void MixColumn(const Vec128& in, Vec128& out, int c, int m0, int m1, int m2, int m3) {
    // Points into the input while the loop writes the output, so `in` and `out` must be different
    // blocks; the callers pass a fresh result.
    const std::uint8_t* s = &in[4 * c];
    const int m[4] = {m0, m1, m2, m3};
    for (int r = 0; r < 4; ++r) {
        std::uint8_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            // Each row is the one above turned right by one. With 2 3 1 1, row r = 1 reads m[3],
            // m[0], m[1], m[2], that is 1 2 3 1. Adding 4 keeps the index from going negative when
            // k < r.
            const int coefficient = m[(k - r + 4) % 4];
            // The sign test comes first because -1 would index before the product tables.
            sum ^= coefficient < 0 ? s[k] : Times(coefficient, s[k]);
        }
        out[4 * c + r] = sum;
    }
}

std::uint32_t SubWord(std::uint32_t w) {
    std::uint32_t r = 0;
    for (int i = 0; i < 4; ++i) {
        r |= std::uint32_t{AesSBox(static_cast<std::uint8_t>(w >> (8 * i)))} << (8 * i);
    }
    return r;
}

}  // namespace

std::uint8_t AesSBox(std::uint8_t b) { return kSBoxes.forward[b]; }
std::uint8_t AesInvSBox(std::uint8_t b) { return kSBoxes.inverse[b]; }

Vec128 SubBytes(const Vec128& state) {
    Vec128 r{};
    for (int i = 0; i < 16; ++i) r[i] = AesSBox(state[i]);
    return r;
}

Vec128 InvSubBytes(const Vec128& state) {
    Vec128 r{};
    for (int i = 0; i < 16; ++i) r[i] = AesInvSBox(state[i]);
    return r;
}

// Row r moves left by r columns: s'[r][c] = s[r][(c + r) mod 4].
Vec128 ShiftRows(const Vec128& state) {
    Vec128 r{};
    for (int c = 0; c < 4; ++c) {
        // Bytes are stored column by column, so row 1 of column 0 is r[1] and comes from state[5],
        // while r[13] wraps round to state[1].
        for (int row = 0; row < 4; ++row) r[row + 4 * c] = state[row + 4 * ((c + row) % 4)];
    }
    return r;
}

Vec128 InvShiftRows(const Vec128& state) {
    Vec128 r{};
    for (int c = 0; c < 4; ++c) {
        // The same index pair as ShiftRows with the sides exchanged: state[1] goes back to r[5].
        for (int row = 0; row < 4; ++row) r[row + 4 * ((c + row) % 4)] = state[row + 4 * c];
    }
    return r;
}

Vec128 MixColumns(const Vec128& state) {
    Vec128 r{};
    for (int c = 0; c < 4; ++c) MixColumn(state, r, c, k2, k3, -1, -1);
    return r;
}

Vec128 InvMixColumns(const Vec128& state) {
    Vec128 r{};
    for (int c = 0; c < 4; ++c) MixColumn(state, r, c, k14, k11, k13, k9);
    return r;
}

Vec128 AddRoundKey(const Vec128& state, const Vec128& roundKey) {
    Vec128 r{};
    for (int i = 0; i < 16; ++i) r[i] = static_cast<std::uint8_t>(state[i] ^ roundKey[i]);
    return r;
}

AesKeySchedule ExpandAesKey(const std::uint8_t* key, std::size_t keyBytes) {
    AesKeySchedule schedule;
    // Any other key length returns the default-constructed schedule before a key byte is read.
    if (keyBytes != 16 && keyBytes != 24 && keyBytes != 32) return schedule;
    const int nk = static_cast<int>(keyBytes / 4);
    // Keys of 4, 6 and 8 words give 10, 12 and 14 rounds, hence 44, 52 and 60 schedule words; the
    // last is the size of w.
    const int nr = nk + 6;
    const int words = 4 * (nr + 1);
    std::uint32_t w[60] = {};
    for (int i = 0; i < nk; ++i) {
        // The first key byte sits in the low bits. The standard's byte rotation of a word is
        // therefore a rotation right by 8 below, and the round constant goes into the low byte.
        w[i] = std::uint32_t{key[4 * i]} | std::uint32_t{key[4 * i + 1]} << 8 |
               std::uint32_t{key[4 * i + 2]} << 16 | std::uint32_t{key[4 * i + 3]} << 24;
    }
    std::uint8_t rcon = 0x01;
    for (int i = nk; i < words; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = SubWord(RotateRight32(temp, 8)) ^ rcon;
            // Doubling in the field, not in integers: after 0x80 comes 0x1B, which a 16-byte key
            // reaches at its ninth use.
            rcon = GfMultiply(rcon, 0x02);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys get here (nk is 8): the word halfway between two rotated ones is
            // substituted without rotation or constant.
            temp = SubWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    schedule.rounds = nr;
    for (int round = 0; round <= nr; ++round) {
        for (int j = 0; j < 4; ++j) SetLane32(schedule.roundKeys[round], j, w[4 * round + j]);
    }
    return schedule;
}

AesKeySchedule AesDecryptionKeys(const AesKeySchedule& encryption) {
    AesKeySchedule decryption;
    const int nr = encryption.rounds;
    decryption.rounds = nr;
    for (int i = 0; i <= nr; ++i) {
        const Vec128& key = encryption.roundKeys[nr - i];
        // InvMixColumns is linear over XOR, so transforming the inner keys lets a round mix before
        // it adds the key, as AesDec does. The first and last keys meet no mixing and stay as they
        // are. AesDecryptBlock takes the encryption schedule instead, not this one.
        decryption.roundKeys[i] = (i == 0 || i == nr) ? key : InvMixColumns(key);
    }
    return decryption;
}

Vec128 AesEncryptBlock(const AesKeySchedule& schedule, const Vec128& plaintext) {
    Vec128 state = AddRoundKey(plaintext, schedule.roundKeys[0]);
    for (int round = 1; round <= schedule.rounds; ++round) {
        state = ShiftRows(SubBytes(state));
        // The last round has no MixColumns; AesEncLast is the matching single round.
        if (round != schedule.rounds) state = MixColumns(state);
        state = AddRoundKey(state, schedule.roundKeys[round]);
    }
    return state;
}

Vec128 AesDecryptBlock(const AesKeySchedule& schedule, const Vec128& ciphertext) {
    Vec128 state = AddRoundKey(ciphertext, schedule.roundKeys[schedule.rounds]);
    for (int round = schedule.rounds - 1; round >= 0; --round) {
        state = InvSubBytes(InvShiftRows(state));
        state = AddRoundKey(state, schedule.roundKeys[round]);
        // The key is added before the mixing, the reverse of AesDec's order, which is why the
        // untransformed encryption keys fit here. Round 0 undoes the initial key addition and has
        // no mixing.
        if (round != 0) state = InvMixColumns(state);
    }
    return state;
}

Vec128 AesEnc(const Vec128& state, const Vec128& roundKey) {
    // Substitution acts on each byte alone, so shifting rows first gives the same state as the
    // order in AesEncryptBlock.
    return AddRoundKey(MixColumns(SubBytes(ShiftRows(state))), roundKey);
}

Vec128 AesEncLast(const Vec128& state, const Vec128& roundKey) {
    return AddRoundKey(SubBytes(ShiftRows(state)), roundKey);
}

Vec128 AesDec(const Vec128& state, const Vec128& roundKey) {
    // Mixes before adding the key, so the inner round keys must come from AesDecryptionKeys.
    return AddRoundKey(InvMixColumns(InvSubBytes(InvShiftRows(state))), roundKey);
}

Vec128 AesDecLast(const Vec128& state, const Vec128& roundKey) {
    return AddRoundKey(InvSubBytes(InvShiftRows(state)), roundKey);
}

Vec128 AesImc(const Vec128& source) { return InvMixColumns(source); }

Vec128 AesKeygenAssist(const Vec128& source, std::uint8_t imm8) {
    const std::uint32_t x1 = SubWord(Lane32(source, 1));
    const std::uint32_t x3 = SubWord(Lane32(source, 3));
    // Only lanes 1 and 3 of the source matter. Rotating after SubWord equals ExpandAesKey's
    // rotation before it, and imm8 takes the place of rcon in the low byte.
    return FromLanes32(RotateRight32(x3, 8) ^ imm8, x3, RotateRight32(x1, 8) ^ imm8, x1);
}

}  // namespace hwselftest::stress::reference
