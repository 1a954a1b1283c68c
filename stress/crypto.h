// SPDX-License-Identifier: Apache-2.0
// The crypto kernels: AES rounds, carry-less multiply and CRC32, each a
// chain per register whose every step is a bijection of the chain (for the
// step's operands), so an error at any step reaches the chain's end. Their
// known results come from the byte- and bitwise models of stress/reference/,
// baseline code written from the standards.
//
// A vector chain is `lanes` 64-bit words (two per 128-bit lane); an operand
// index holds one operand per step of the round that takes one, each as
// wide as the chain (a round key, a multiplier), in the order of the steps.
#ifndef HWSELFTEST_STRESS_CRYPTO_H
#define HWSELFTEST_STRESS_CRYPTO_H

#include <cstddef>
#include <cstdint>

#include "stress/kernels.h"

namespace hwselftest::stress {

// The AES-NI round: AESENC, AESENCLAST, AESDEC, AESDECLAST with the round
// keys 0 to 3 of the index, AESIMC of the chain, and the chain XORed with
// AESKEYGENASSIST of itself (kAesAssistConstant as imm8). The key-assist
// step keeps the chain's dwords 0 and 2 (each XORed with a function of
// another dword) and maps dwords 1 and 3 to X ^ RotWord(SubWord(X)) ^ rcon,
// which is not a bijection but merges two values of a dword with a chance
// of 2^-32 only.
constexpr unsigned kAesSteps = 6;
constexpr unsigned kAesKeys = 4;
constexpr std::uint8_t kAesAssistConstant = 0x1B;
// VAES: the four rounds, per 128-bit lane, on YMM or ZMM registers.
constexpr unsigned kVaesSteps = 4;
extern const Step kAesSchedule[kAesSteps];
extern const Step kVaes256Schedule[kVaesSteps];
extern const Step kVaes512Schedule[kVaesSteps];

// The carry-less multiply round: x ^= x * a_k under imm8 0x00, 0x01, 0x10,
// 0x11 (k = 0 to 3), per 128-bit lane. With x's low quadword selected, the
// low quadword becomes x0 ^ low(x0 * a), a linear map whose matrix is
// triangular with a's bit 0 + 1 on its diagonal, and the high one x1 ^
// high(x0 * a); with the high quadword selected, x1 ^ high(x1 * a) is
// strictly triangular plus the identity, and x0 ^ low(x1 * a). So every
// step is a bijection once the multipliers' quadwords have bit 0 clear,
// which ClmulGenerate sees to.
constexpr unsigned kClmulSteps = 4;
extern const Step kPclmulSchedule[kClmulSteps];
extern const Step kVpclmul256Schedule[kClmulSteps];
extern const Step kVpclmul512Schedule[kClmulSteps];

// The CRC32 round: the value advanced over a byte, a word, a dword and, in
// 64-bit code, a qword of the index (its words 0, 1, 2 and 4-5; word 3 is
// left out so that the qword is aligned).
#if defined(__x86_64__)
constexpr unsigned kCrcSteps = 4;
constexpr unsigned kCrcChains = 4;
constexpr unsigned kCrcOperandWords = 6;
#else
constexpr unsigned kCrcSteps = 3;
constexpr unsigned kCrcChains = 2;
constexpr unsigned kCrcOperandWords = 3;
#endif
extern const Step kCrcSchedule[kCrcSteps];

// The GF(2^8) round: x = x * a byte by byte (GF2P8MULB), x = M1 x + c1
// (GF2P8AFFINEQB), x = M2 inverse(x) + c2 (GF2P8AFFINEINVQB), with a, M1 and
// M2 the index's three operands. Multiplying by a nonzero byte, an
// invertible matrix and the inverse (0 to 0) are bijections, so
// GfniGenerate makes every multiplier byte nonzero and every matrix (each
// 64-bit lane) invertible.
constexpr unsigned kGfSteps = 3;
constexpr std::uint8_t kGfAffineConstant = 0x5A;
constexpr std::uint8_t kGfInverseConstant = 0x63;
extern const Step kGfniSchedule[kGfSteps];
extern const Step kGfni256Schedule[kGfSteps];
extern const Step kGfni512Schedule[kGfSteps];

// The SHA round, the chain x and the index's operands w0 to w10:
// x = SHA1RNDS4(x, w_k, k) for k = 0 to 3, x = SHA1NEXTE(w4, x) (x's dword 3
// plus a rotated dword of w4), x = SHA1MSG1(x, w5), x = SHA1MSG2(x, w6),
// x = SHA256RNDS2(x, w7, w8) (x as C, D, G, H, w7 as A, B, E, F, w8 the
// round inputs W+K), x = SHA256MSG1(x, w9), x = SHA256MSG2(x, w10). Each of
// the message steps and SHA256RNDS2 is a bijection of x (the old C, D, G, H
// follow from the new A, B, E, F and the known A, B, E, F, one word at a
// time); four SHA-1 rounds drop their last E, a function of all of x that
// merges two values of it with a chance of 2^-128.
constexpr unsigned kShaSteps = 10;
constexpr unsigned kShaOperands = 11;
extern const Step kShaSchedule[kShaSteps];

// The string compare round: for each of eight modes, a = the chain's low
// half with each byte's two low bits kept and 0x40 set, its high half zero;
// b and the lengths from the index; the mask's low half (PCMPxSTRM) or the
// index (PCMPxSTRI) XORed into the chain's high half, then the halves
// swapped. The high half changes by a function of the low half alone, so
// each step is a bijection (a Feistel round) whatever the compare computes.
constexpr unsigned kStringSteps = 8;
extern const Step kStringSchedule[kStringSteps];
extern const std::uint8_t kStringModes[kStringSteps];

void AesNiKernel(const void*, const void*, void*, std::size_t);
void Vaes256Kernel(const void*, const void*, void*, std::size_t);
void Vaes512Kernel(const void*, const void*, void*, std::size_t);
void PclmulKernel(const void*, const void*, void*, std::size_t);
void Vpclmul256Kernel(const void*, const void*, void*, std::size_t);
void Vpclmul512Kernel(const void*, const void*, void*, std::size_t);
void ClmulReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Crc32Kernel(const void*, const void*, void*, std::size_t);
void Crc32Reference(const Kernel&, unsigned, unsigned, void*, const void*);
void GfniKernel(const void*, const void*, void*, std::size_t);
void Gfni256Kernel(const void*, const void*, void*, std::size_t);
void Gfni512Kernel(const void*, const void*, void*, std::size_t);
void GfniReference(const Kernel&, unsigned, unsigned, void*, const void*);
void GfniGenerate(const Kernel&, std::uint64_t seed, void* operands, std::size_t operand_count,
                  void* start);
void ShaNiKernel(const void*, const void*, void*, std::size_t);
void ShaNiReference(const Kernel&, unsigned, unsigned, void*, const void*);
void StringCompareKernel(const void*, const void*, void*, std::size_t);
void StringCompareReference(const Kernel&, unsigned, unsigned, void*, const void*);
void StringCompareGenerate(const Kernel&, std::uint64_t seed, void* operands,
                           std::size_t operand_count, void* start);
void AesNiReference(const Kernel&, unsigned, unsigned, void*, const void*);
void VaesReference(const Kernel&, unsigned, unsigned, void*, const void*);

// Random bytes for the chains' starts and the operands.
void CryptoGenerate(const Kernel&, std::uint64_t seed, void* operands, std::size_t operand_count,
                    void* start);
// The same with bit 0 of every multiplier's quadwords clear.
void ClmulGenerate(const Kernel&, std::uint64_t seed, void* operands, std::size_t operand_count,
                   void* start);

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_CRYPTO_H
