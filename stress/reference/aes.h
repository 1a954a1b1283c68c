// SPDX-License-Identifier: Apache-2.0
// AES as FIPS-197 defines it, byte by byte, and the one-round semantics of
// the AES instructions, as the known result of the AES kernels.
//
// The state is a Vec128 in the standard's input order: byte r + 4c is row r
// of column c, which is also how an XMM register holds a block loaded from
// memory (byte 0 in bits 7:0). A word w[i] of the key schedule is four bytes
// in that order, so the round key of round r is bytes 16r..16r+15 of the
// expanded key, as the instructions take it.
#ifndef HWSELFTEST_STRESS_REFERENCE_AES_H
#define HWSELFTEST_STRESS_REFERENCE_AES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "stress/reference/vector128.h"

namespace hwselftest::stress::reference {

std::uint8_t AesSBox(std::uint8_t b);
std::uint8_t AesInvSBox(std::uint8_t b);

// The transformations of the cipher and of the inverse cipher.
Vec128 SubBytes(const Vec128& state);
Vec128 InvSubBytes(const Vec128& state);
Vec128 ShiftRows(const Vec128& state);
Vec128 InvShiftRows(const Vec128& state);
Vec128 MixColumns(const Vec128& state);
Vec128 InvMixColumns(const Vec128& state);
Vec128 AddRoundKey(const Vec128& state, const Vec128& roundKey);

// An expanded key: rounds + 1 round keys (10, 12 or 14 rounds).
struct AesKeySchedule {
    int rounds = 0;
    std::array<Vec128, 15> roundKeys{};
};

// The key expansion for a key of 16, 24 or 32 bytes; any other length gives
// a schedule of 0 rounds.
AesKeySchedule ExpandAesKey(const std::uint8_t* key, std::size_t keyBytes);

// The round keys of the equivalent inverse cipher, in the order AESDEC
// takes them: the last encryption round key first, InvMixColumns applied to
// every round key but the first and the last, the cipher key last.
AesKeySchedule AesDecryptionKeys(const AesKeySchedule& encryption);

// The cipher and the inverse cipher of one block, as the standard writes
// them (not through the instruction models below).
Vec128 AesEncryptBlock(const AesKeySchedule& schedule, const Vec128& plaintext);
Vec128 AesDecryptBlock(const AesKeySchedule& schedule, const Vec128& ciphertext);

// The instructions, one round each; state is the first operand (the
// destination), roundKey the second. VAES repeats each per 128-bit lane.
// AESENC: ShiftRows, SubBytes, MixColumns, then the round key added.
Vec128 AesEnc(const Vec128& state, const Vec128& roundKey);
// AESENCLAST: as AESENC without MixColumns.
Vec128 AesEncLast(const Vec128& state, const Vec128& roundKey);
// AESDEC: InvShiftRows, InvSubBytes, InvMixColumns, then the round key.
Vec128 AesDec(const Vec128& state, const Vec128& roundKey);
// AESDECLAST: as AESDEC without InvMixColumns.
Vec128 AesDecLast(const Vec128& state, const Vec128& roundKey);
// AESIMC: InvMixColumns of the source.
Vec128 AesImc(const Vec128& source);
// AESKEYGENASSIST: with X1 the source's dword 1 and X3 its dword 3, the
// result's dwords 0 to 3 are SubWord(X1), RotWord(SubWord(X1)) ^ imm8,
// SubWord(X3), RotWord(SubWord(X3)) ^ imm8 (RotWord rotates a little-endian
// dword right by 8 bits: bytes a0 a1 a2 a3 become a1 a2 a3 a0).
Vec128 AesKeygenAssist(const Vec128& source, std::uint8_t imm8);

}  // namespace hwselftest::stress::reference

#endif  // HWSELFTEST_STRESS_REFERENCE_AES_H
