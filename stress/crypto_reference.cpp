// SPDX-License-Identifier: Apache-2.0
// The crypto kernels' data and reference steps, on the models of
// stress/reference/ (baseline code: this file is compiled without the
// vectoriser, as the models are).
#include <cstring>

#include "stress/crypto.h"
#include "stress/reference/aes.h"
#include "stress/reference/clmul.h"
#include "stress/reference/crc32c.h"
#include "stress/reference/gf2p8.h"
#include "stress/reference/pcmpstr.h"
#include "stress/reference/sha.h"
#include "stress/reference/vector128.h"

namespace hwselftest::stress {

using reference::Vec128;

namespace {

// Copies the 16 bytes at offset 16 * lane; lane 3 is bytes 48 to 63. memcpy asks no alignment of
// p, and nothing checks the range, so the caller must keep the lane inside the buffer.
Vec128 LoadLane(const void* p, unsigned lane) {
    Vec128 v;
    std::memcpy(v.data(), static_cast<const unsigned char*>(p) + 16 * lane, 16);
    return v;
}

// Writes back one lane and leaves its neighbours as they were, which lets the wide references
// update a chain's state in place, lane after lane.
void StoreLane(void* p, unsigned lane, const Vec128& v) {
    std::memcpy(static_cast<unsigned char*>(p) + 16 * lane, v.data(), 16);
}

// The bytes of chain state (lanes 64-bit words) and of operand number
// `which` of an index, each chain-wide.
unsigned Lanes128(const Kernel& k) { return k.lanes / 2; }

// Operands of an index lie one after the other, 8 * lanes bytes each, so this holds for kernels
// with 8-byte elements. With 8 lanes, operand 3 starts at byte 192.
const void* Operand(const Kernel& k, const void* operand, unsigned which) {
    return static_cast<const unsigned char*>(operand) + static_cast<std::size_t>(which) * 8 * k.lanes;
}

// The cases follow the first four entries of kAesSchedule and both VAES schedules; reorder one and
// the others must follow. The default takes every step from 3 up, so callers must keep their other
// steps away from here.
Vec128 AesRound(unsigned step, const Vec128& x, const Vec128& key) {
    switch (step) {
        case 0: return reference::AesEnc(x, key);
        case 1: return reference::AesEncLast(x, key);
        case 2: return reference::AesDec(x, key);
        default: return reference::AesDecLast(x, key);
    }
}

}  // namespace

// Entry i names what step i of AesNiReference computes. The engine looks the name up by step %
// period when it has located a failure, so an entry out of order would blame the wrong
// instruction.
const Step kAesSchedule[kAesSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "aesenc"},
    {Op::kInteger, Rounding::kNearestEven, false, "aesenclast"},
    {Op::kInteger, Rounding::kNearestEven, false, "aesdec"},
    {Op::kInteger, Rounding::kNearestEven, false, "aesdeclast"},
    {Op::kInteger, Rounding::kNearestEven, false, "aesimc"},
    {Op::kInteger, Rounding::kNearestEven, false, "aeskeygenassist pxor"},
};
// Same order as the cases of AesRound. The width appears in the names alone: VaesReference takes
// it from the kernel's lanes.
const Step kVaes256Schedule[kVaesSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "vaesenc (ymm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vaesenclast (ymm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vaesdec (ymm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vaesdeclast (ymm)"},
};
const Step kVaes512Schedule[kVaesSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "vaesenc (zmm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vaesenclast (zmm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vaesdec (zmm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vaesdeclast (zmm)"},
};

namespace {
// Bit 0 picks the half of the state and bit 4 the half of the multiplier, so the four values cover
// every pairing of halves. The three schedules below repeat them in their names and must keep this
// order.
constexpr std::uint8_t kClmulSelections[kClmulSteps] = {0x00, 0x01, 0x10, 0x11};
}  // namespace

const Step kPclmulSchedule[kClmulSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "pclmulqdq 0x00 pxor"},
    {Op::kInteger, Rounding::kNearestEven, false, "pclmulqdq 0x01 pxor"},
    {Op::kInteger, Rounding::kNearestEven, false, "pclmulqdq 0x10 pxor"},
    {Op::kInteger, Rounding::kNearestEven, false, "pclmulqdq 0x11 pxor"},
};
const Step kVpclmul256Schedule[kClmulSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "vpclmulqdq 0x00 (ymm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vpclmulqdq 0x01 (ymm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vpclmulqdq 0x10 (ymm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vpclmulqdq 0x11 (ymm)"},
};
const Step kVpclmul512Schedule[kClmulSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "vpclmulqdq 0x00 (zmm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vpclmulqdq 0x01 (zmm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vpclmulqdq 0x10 (zmm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vpclmulqdq 0x11 (zmm)"},
};

// Multiplies one half of each 128-bit lane by one half of the multiplier and XORs the product into
// the lane. The XOR carries the unselected half of x forward; with the bare product as the new
// state, an earlier error in that half would vanish.
void ClmulReference(const Kernel& k, unsigned step, unsigned, void* state, const void* operand) {
    // Each step of a round has a multiplier of its own, chain-wide, at the step's place in the
    // index.
    const void* multiplier = Operand(k, operand, step);
    for (unsigned lane = 0; lane < Lanes128(k); ++lane) {
        const Vec128 x = LoadLane(state, lane);
        const Vec128 p = reference::Pclmulqdq(x, LoadLane(multiplier, lane), kClmulSelections[step]);
        Vec128 y;
        for (unsigned i = 0; i < 16; ++i) y[i] = static_cast<std::uint8_t>(x[i] ^ p[i]);
        StoreLane(state, lane, y);
    }
}

// crc32q exists in 64-bit mode alone, so 32-bit builds have three entries and kCrcSteps must
// agree. Crc32Reference keeps its default case in both builds; steps 0 to 2 don't reach it.
const Step kCrcSchedule[kCrcSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "crc32b"},
    {Op::kInteger, Rounding::kNearestEven, false, "crc32w"},
    {Op::kInteger, Rounding::kNearestEven, false, "crc32l"},
#if defined(__x86_64__)
    {Op::kInteger, Rounding::kNearestEven, false, "crc32q"},
#endif
};

// One index holds the data of all four widths at offsets 0, 4, 8 and 16, each a multiple of its
// own width. An operand therefore needs at least 24 bytes, of which bytes 1 to 3, 6, 7 and 12 to
// 15 go unread.
void Crc32Reference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    const auto* data = static_cast<const unsigned char*>(operand);
    std::uint32_t x;
    std::memcpy(&x, state, 4);
    switch (step) {
        case 0: x = reference::Crc32Step8(x, data[0]); break;
        case 1: {
            std::uint16_t w;
            std::memcpy(&w, data + 4, 2);
            x = reference::Crc32Step16(x, w);
            break;
        }
        case 2: {
            std::uint32_t d;
            std::memcpy(&d, data + 8, 4);
            x = reference::Crc32Step32(x, d);
            break;
        }
        // The 64-bit form also yields a 32-bit CRC, so x holds the whole result and the four bytes
        // stored below are enough.
        default: {
            std::uint64_t q;
            std::memcpy(&q, data + 16, 8);
            x = reference::Crc32Step64(x, q);
            break;
        }
    }
    std::memcpy(state, &x, 4);
}

// Order of the branches in GfniReference: multiply, affine, affine of the inverse. The two wider
// schedules keep it.
const Step kGfniSchedule[kGfSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "gf2p8mulb"},
    {Op::kInteger, Rounding::kNearestEven, false, "gf2p8affineqb"},
    {Op::kInteger, Rounding::kNearestEven, false, "gf2p8affineinvqb"},
};
const Step kGfni256Schedule[kGfSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "vgf2p8mulb (ymm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vgf2p8affineqb (ymm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vgf2p8affineinvqb (ymm)"},
};
const Step kGfni512Schedule[kGfSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "vgf2p8mulb (zmm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vgf2p8affineqb (zmm)"},
    {Op::kInteger, Rounding::kNearestEven, false, "vgf2p8affineinvqb (zmm)"},
};

// The result replaces the state with no XOR of the old value, so a step keeps differences between
// states only if it is one-to-one. GfniGenerate sees to that with nonzero multipliers and
// invertible matrices.
void GfniReference(const Kernel& k, unsigned step, unsigned, void* state, const void* operand) {
    const void* a = Operand(k, operand, step);
    for (unsigned lane = 0; lane < Lanes128(k); ++lane) {
        // x is the data and b the multiplier of step 0 or the matrices of steps 1 and 2. The
        // affine operations treat their two inputs differently, so the arguments can't be swapped.
        const Vec128 x = LoadLane(state, lane), b = LoadLane(a, lane);
        StoreLane(state, lane,
                  step == 0   ? reference::Gf2p8Mulb(x, b)
                  : step == 1 ? reference::Gf2p8AffineQb(x, b, kGfAffineConstant)
                              : reference::Gf2p8AffineInvQb(x, b, kGfInverseConstant));
    }
}

namespace {

// Whether the eight rows of a bit matrix are linearly independent over
// GF(2): elimination, each row reducing the later ones by its lowest bit.
bool Invertible(std::uint64_t matrix) {
    std::uint8_t rows[8];
    // Row i is byte i, lowest first. The order of the rows has no bearing on whether they are
    // independent.
    for (int i = 0; i < 8; ++i) rows[i] = static_cast<std::uint8_t>(matrix >> (8 * i));
    for (int i = 0; i < 8; ++i) {
        // A row reduced to zero is a sum of earlier ones. Rows 0x01, 0x03, 0x02: the first turns
        // the second into 0x02, which then turns the third into 0, so the matrix is singular.
        if (rows[i] == 0) return false;
        // Isolates the lowest set bit, 0x0C giving 0x04. The row is nonzero here, so there is one.
        const std::uint8_t pivot = static_cast<std::uint8_t>(rows[i] & (0u - rows[i]));
        for (int j = i + 1; j < 8; ++j) {
            // Clears the pivot bit in the later rows. It stays clear, since the rows that reduce
            // them afterwards lack it too, and so each row that survives has a pivot of its own.
            if (rows[j] & pivot) rows[j] = static_cast<std::uint8_t>(rows[j] ^ rows[i]);
        }
    }
    return true;
}

}  // namespace

// Step 7 is the one entry that reads two operand blocks, which shifts the blocks of the steps
// after it in ShaNiReference.
const Step kShaSchedule[kShaSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "sha1rnds4 0"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha1rnds4 1"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha1rnds4 2"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha1rnds4 3"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha1nexte"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha1msg1"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha1msg2"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha256rnds2"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha256msg1"},
    {Op::kInteger, Rounding::kNearestEven, false, "sha256msg2"},
};

// A chain is a single 128-bit lane, and an index is eleven 16-byte blocks, 176 bytes. Steps 0 to 6
// read the block of their own number, step 7 blocks 7 and 8, step 8 block 9 and step 9 block 10.
void ShaNiReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    const Vec128 x = LoadLane(state, 0);
    const auto w = [operand](unsigned k) { return LoadLane(operand, k); };
    Vec128 y;
    switch (step) {
        case 0: case 1: case 2: case 3:
            // The step doubles as the immediate, which picks the round function and constant of
            // SHA-1's four stages.
            y = reference::Sha1Rnds4(x, w(step), static_cast<std::uint8_t>(step));
            break;
        // The state goes in second here. sha1nexte uses just the top dword of its first operand,
        // so the other order would drop 96 bits of the chain.
        case 4: y = reference::Sha1Nexte(w(4), x); break;
        case 5: y = reference::Sha1Msg1(x, w(5)); break;
        case 6: y = reference::Sha1Msg2(x, w(6)); break;
        case 7: y = reference::Sha256Rnds2(x, w(7), w(8)); break;
        case 8: y = reference::Sha256Msg1(x, w(9)); break;
        default: y = reference::Sha256Msg2(x, w(10)); break;
    }
    StoreLane(state, 0, y);
}

// Indexed by step, and repeated in the names of kStringSchedule, so change both together. Bit 0
// alternates: even steps compare sixteen bytes, odd steps eight 16-bit words.
const std::uint8_t kStringModes[kStringSteps] = {0x40, 0x15, 0x0A, 0x7F, 0x34, 0x4B, 0x0C, 0x61};
const Step kStringSchedule[kStringSteps] = {
    {Op::kInteger, Rounding::kNearestEven, false, "pcmpestrm 0x40"},
    {Op::kInteger, Rounding::kNearestEven, false, "pcmpestrm 0x15"},
    {Op::kInteger, Rounding::kNearestEven, false, "pcmpestri 0x0a"},
    {Op::kInteger, Rounding::kNearestEven, false, "pcmpestri 0x7f"},
    {Op::kInteger, Rounding::kNearestEven, false, "pcmpistrm 0x34"},
    {Op::kInteger, Rounding::kNearestEven, false, "pcmpistrm 0x4b"},
    {Op::kInteger, Rounding::kNearestEven, false, "pcmpistri 0x0c"},
    {Op::kInteger, Rounding::kNearestEven, false, "pcmpistri 0x61"},
};

// Each step has a 32-byte record in the index: string b at 0, the lengths of a and b at 16 and 20,
// the rest unread. Step 3's record starts at byte 96.
void StringCompareReference(const Kernel&, unsigned step, unsigned, void* state,
                            const void* operand) {
    const auto* index = static_cast<const unsigned char*>(operand) + 32 * step;
    Vec128 x = LoadLane(state, 0), b = LoadLane(index, 0);
    std::int32_t la, lb;
    std::memcpy(&la, index + 16, 4);
    std::memcpy(&lb, index + 20, 4);
    Vec128 a{};
    // Maps the low half of the state to the alphabet 0x40 to 0x43, so that matches with b are
    // frequent; 0xA7 becomes 0x43. The upper eight bytes stay zero, which ends string a there for
    // the implicit-length forms.
    for (unsigned i = 0; i < 8; ++i) a[i] = static_cast<std::uint8_t>((x[i] & 3) | 0x40);
    const std::uint8_t mode = kStringModes[step];
    std::uint64_t fold;
    // The bounds follow the schedule: two steps with explicit lengths and a mask, two with an
    // index, then the same with implicit lengths. The last four ignore la and lb.
    if (step < 2) {
        fold = reference::Lane64(reference::Pcmpestrm(a, la, b, lb, mode).mask, 0);
    } else if (step < 4) {
        fold = static_cast<std::uint32_t>(reference::Pcmpestri(a, la, b, lb, mode).index);
    } else if (step < 6) {
        fold = reference::Lane64(reference::Pcmpistrm(a, b, mode).mask, 0);
    } else {
        fold = static_cast<std::uint32_t>(reference::Pcmpistri(a, b, mode).index);
    }
    // The halves change places and the result is XORed into the one that becomes low. This can be
    // undone given the fold, so no state bits are lost although a comparison yields few, and the
    // next step builds its string from the half just changed.
    const std::uint64_t low = reference::Lane64(x, 0), high = reference::Lane64(x, 1) ^ fold;
    reference::SetLane64(x, 0, high);
    reference::SetLane64(x, 1, low);
    StoreLane(state, 0, x);
}

// A chain is a single 128-bit lane. Steps below kAesKeys read a key from the index; the last two
// work on the state alone.
void AesNiReference(const Kernel& k, unsigned step, unsigned, void* state, const void* operand) {
    const Vec128 x = LoadLane(state, 0);
    Vec128 y;
    if (step < kAesKeys) {
        y = AesRound(step, x, LoadLane(Operand(k, operand, step), 0));
    } else if (step == 4) {
        // The inverse MixColumns transform is one-to-one, so its result can replace the state as
        // it is.
        y = reference::AesImc(x);
    } else {
        // aeskeygenassist reads dwords 1 and 3 of its source, so the XOR with x is what keeps
        // dwords 0 and 2 in the chain.
        const Vec128 assist = reference::AesKeygenAssist(x, kAesAssistConstant);
        for (unsigned i = 0; i < 16; ++i) y[i] = static_cast<std::uint8_t>(x[i] ^ assist[i]);
    }
    StoreLane(state, 0, y);
}

// Each 128-bit lane is an AES block with its own round key. With 8 lanes that makes four blocks,
// and step 2's keys are bytes 128 to 191 of the index.
void VaesReference(const Kernel& k, unsigned step, unsigned, void* state, const void* operand) {
    const void* key = Operand(k, operand, step);
    for (unsigned lane = 0; lane < Lanes128(k); ++lane) {
        StoreLane(state, lane, AesRound(step, LoadLane(state, lane), LoadLane(key, lane)));
    }
}

// Fills the starting values and the operands with one draw per element, from a private copy of the
// seed's stream. The other generators here call it first and then adjust the operands.
void CryptoGenerate(const Kernel& k, std::uint64_t seed, void* operands, std::size_t operand_count,
                    void* start) {
    std::uint64_t rng = seed;
    const std::size_t words = static_cast<std::size_t>(k.element_bytes) / 4;  // 1 or 2
    auto fill = [&](void* p, std::size_t elements) {
        auto* bytes = static_cast<unsigned char*>(p);
        // i counts 4-byte words: for 8-byte elements it runs 0, 2, 4 and the writes land at bytes
        // 0, 8, 16. A 4-byte element keeps half of its draw.
        for (std::size_t i = 0; i < elements * words; i += words) {
            const std::uint64_t v = NextRandom(&rng);
            std::memcpy(bytes + 4 * i, &v, 4 * words);
        }
    };
    // Both fills share one stream, so swapping them would give other batches, and other digests,
    // for the same seed.
    fill(start, static_cast<std::size_t>(k.registers) * k.lanes);
    fill(operands, operand_count * k.operand_elements);
}

// An odd multiplier could lose state bits where the low half of x is multiplied. With x's low half
// 1 << 63 and multiplier 1, the product equals that half and the XOR clears it, as if the bit had
// never been set. With multiplier 2 the product lands in the high half and bit 63 stays.
void ClmulGenerate(const Kernel& k, std::uint64_t seed, void* operands, std::size_t operand_count,
                   void* start) {
    CryptoGenerate(k, seed, operands, operand_count, start);
    auto* bytes = static_cast<unsigned char*>(operands);
    const std::size_t quadwords = operand_count * k.operand_elements;  // 8-byte elements
    // Byte 8 * q is the low byte of the little-endian quadword, so the mask clears bit 0 of the
    // multiplier.
    for (std::size_t q = 0; q < quadwords; ++q) bytes[8 * q] &= 0xFE;
}

// A zero multiplier would send every state byte to zero, and a singular matrix would merge
// different states; either would hide an earlier error. Both are replaced here.
void GfniGenerate(const Kernel& k, std::uint64_t seed, void* operands, std::size_t operand_count,
                  void* start) {
    CryptoGenerate(k, seed, operands, operand_count, start);
    // CryptoGenerate advanced its own copy of the seed, so starting from the seed again would
    // repeat its draws. The complement starts another stream, still fixed by the seed.
    std::uint64_t rng = ~seed;
    auto* bytes = static_cast<unsigned char*>(operands);
    const std::size_t per_operand = 8 * static_cast<std::size_t>(k.lanes);  // bytes
    for (std::size_t i = 0; i < operand_count; ++i) {
        // An index is multipliers, then the matrices of step 1, then those of step 2. With 8 lanes
        // each part is 64 bytes and indices lie 192 bytes apart.
        unsigned char* index = bytes + i * 3 * per_operand;
        // Multipliers: a zero byte becomes a random nonzero one.
        for (std::size_t b = 0; b < per_operand; ++b) {
            while (index[b] == 0) index[b] = static_cast<unsigned char>(NextRandom(&rng));
        }
        // Matrices: drawn again until invertible (some 29 % are).
        for (std::size_t q = per_operand / 8; q < 3 * per_operand / 8; ++q) {
            // One matrix per quadword. With 2 lanes q runs from 2 to 5: two matrices for each
            // affine step.
            std::uint64_t m;
            std::memcpy(&m, index + 8 * q, 8);
            while (!Invertible(m)) m = NextRandom(&rng);
            std::memcpy(index + 8 * q, &m, 8);
        }
    }
}

// Strings b over the same small alphabet as the chains' (0x40 to 0x43),
// a zero element (the end of an implicit-length string) at a random place
// in half of them; explicit lengths from -20 to 20 (negative ones count by
// their absolute value, and past the element count saturate).
void StringCompareGenerate(const Kernel& k, std::uint64_t seed, void* operands,
                           std::size_t operand_count, void* start) {
    // Needed for the chains' starting values; of the operands, just bytes 24 to 31 of each record
    // keep what it wrote.
    CryptoGenerate(k, seed, operands, operand_count, start);
    std::uint64_t rng = ~seed;
    auto* bytes = static_cast<unsigned char*>(operands);
    for (std::size_t i = 0; i < operand_count * kStringSteps; ++i) {
        unsigned char* step = bytes + 32 * i;
        std::uint64_t r = NextRandom(&rng);
        // Two bits of r per byte, 32 bits for the string; the next draw serves the zero's place
        // and the lengths.
        for (unsigned j = 0; j < 16; ++j, r >>= 2) step[j] = static_cast<unsigned char>(0x40 | (r & 3));
        r = NextRandom(&rng);
        if (r & 1) step[(r >> 1) % 16] = 0;
        // The remainder is 0 to 40, so 5 gives -15, which counts as 15. The cast comes before the
        // subtraction because an unsigned difference would wrap.
        const auto la = static_cast<std::int32_t>((r >> 8) % 41) - 20;
        const auto lb = static_cast<std::int32_t>((r >> 16) % 41) - 20;
        std::memcpy(step + 16, &la, 4);
        std::memcpy(step + 20, &lb, 4);
    }
}

}  // namespace hwselftest::stress
