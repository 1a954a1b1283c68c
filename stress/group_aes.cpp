// SPDX-License-Identifier: Apache-2.0
// aes-round-trip: every member encrypts blocks of its own with AES-128
// (nine AESENC and an AESENCLAST a block) into the block the group shares,
// and checks each ciphertext against the standard's cipher computed byte by
// byte (stress/reference/aes.h) once per call; once all have finished, it
// decrypts the blocks of the member after it (AESDEC, AESDECLAST, with the
// equivalent inverse cipher's keys) and checks that they give that member's
// plaintexts back. A core whose AES unit is wrong in a way its own decryption
// undoes passes its own round trip but not one with another core. Elements:
// 0 and 1 the low and high half of a ciphertext that is not the known one, 2
// and 3 of a plaintext that another member's ciphertext did not give back.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/simd.h"
#include "stress/group.h"
#include "stress/reference/aes.h"

namespace hwselftest::stress {
namespace {

namespace ref = reference;
constexpr std::size_t kBlock = 16;

// The call's key schedules and known ciphertexts, in its scratch.
struct Prepared {
    unsigned char encrypt[11][kBlock];
    unsigned char decrypt[11][kBlock];
    unsigned char known[1];  // steps blocks
};

ref::Vec128 Plaintext(const GroupCall& call, std::uint32_t member, std::size_t block) {
    ref::Vec128 v{};
    ref::SetLane64(v, 0, call.Value(member, block, 0));
    ref::SetLane64(v, 1, call.Value(member, block, 1));
    return v;
}

// Compiled for AES-NI (and the SSE2 it implies) alone; run only once CPUID
// has reported both.
namespace aes {

HWSELFTEST_SIMD("aes") void Encrypt(const unsigned char (*keys)[kBlock], const unsigned char* in,
                                    unsigned char* out, std::size_t blocks) {
    for (std::size_t b = 0; b < blocks; ++b) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + b * kBlock));
        x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[0])));
        for (int r = 1; r < 10; ++r)
            x = _mm_aesenc_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[r])));
        x = _mm_aesenclast_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[10])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b * kBlock), x);
    }
}

HWSELFTEST_SIMD("aes") void Decrypt(const unsigned char (*keys)[kBlock], const unsigned char* in,
                                    unsigned char* out, std::size_t blocks) {
    for (std::size_t b = 0; b < blocks; ++b) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + b * kBlock));
        x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[0])));
        for (int r = 1; r < 10; ++r)
            x = _mm_aesdec_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[r])));
        x = _mm_aesdeclast_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[10])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b * kBlock), x);
    }
}

}  // namespace aes

std::uint64_t Half(const unsigned char* p, int half) {
    std::uint64_t v;
    std::memcpy(&v, p + 8 * half, 8);
    return v;
}

}  // namespace

std::size_t AesRoundTripBytes(std::uint32_t members, std::size_t steps) {
    // Every member's ciphertexts, and its plaintexts for the member before it.
    return 2 * std::size_t{members} * steps * kBlock;
}

bool AesRoundTripPrepare(GroupCall& call) {
    auto* p = static_cast<Prepared*>(call.Scratch(sizeof(Prepared) + call.steps() * kBlock));
    if (p == nullptr) {
        call.NoMemory();
        return false;
    }
    std::uint8_t key[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i)
        key[i] = static_cast<std::uint8_t>(call.Value(0xFFFFFFFFu, i / 8, 2) >> (8 * (i % 8)));
    const ref::AesKeySchedule encryption = ref::ExpandAesKey(key, sizeof key);
    const ref::AesKeySchedule decryption = ref::AesDecryptionKeys(encryption);
    for (int r = 0; r <= 10; ++r) {
        std::memcpy(p->encrypt[r], encryption.roundKeys[r].data(), kBlock);
        std::memcpy(p->decrypt[r], decryption.roundKeys[r].data(), kBlock);
    }
    for (std::size_t b = 0; b < call.steps(); ++b) {
        if (b % 64 == 0 && call.Stopped()) return false;
        const ref::Vec128 c = ref::AesEncryptBlock(encryption, Plaintext(call, call.index(), b));
        std::memcpy(p->known + b * kBlock, c.data(), kBlock);
    }
    return true;
}

bool AesRoundTripRepetition(GroupCall& call) {
    const auto* p = static_cast<const Prepared*>(call.scratch());
    const std::uint32_t members = call.members(), me = call.index();
    const std::size_t steps = call.steps();
    unsigned char* ciphertexts = call.area();
    unsigned char* plaintexts = call.area() + std::size_t{members} * steps * kBlock;
    unsigned char* mine = ciphertexts + std::size_t{me} * steps * kBlock;
    // The plaintexts go through the block too, so that Encrypt reads memory.
    unsigned char* in = plaintexts + std::size_t{me} * steps * kBlock;
    for (std::size_t b = 0; b < steps; ++b) {
        const ref::Vec128 v = Plaintext(call, me, b);
        std::memcpy(in + b * kBlock, v.data(), kBlock);
    }
    aes::Encrypt(p->encrypt, in, mine, steps);
    for (std::size_t b = 0; b < steps; ++b)
        for (int h = 0; h < 2; ++h) {
            const std::uint64_t want = Half(p->known + b * kBlock, h), got = Half(mine + b * kBlock, h);
            if (want != got)
                call.Fail(static_cast<unsigned>(h), want, got, "aesenc aesenclast",
                          static_cast<std::uint32_t>(b), true);
        }
    call.Count(steps * 10);
    if (!call.Barrier()) return false;
    const std::uint32_t next = (me + 1) % members;
    // Over this member's own plaintexts, which no one reads any more.
    aes::Decrypt(p->decrypt, ciphertexts + std::size_t{next} * steps * kBlock, in, steps);
    for (std::size_t b = 0; b < steps; ++b) {
        const ref::Vec128 v = Plaintext(call, next, b);
        for (int h = 0; h < 2; ++h) {
            const std::uint64_t want = ref::Lane64(v, h), got = Half(in + b * kBlock, h);
            if (want != got)
                call.Fail(2 + static_cast<unsigned>(h), want, got, "aesdec aesdeclast",
                          static_cast<std::uint32_t>(b), true);
        }
    }
    call.Count(steps * 10);
    // The ciphertexts are read before anyone writes the next ones.
    return call.Barrier();
}

}  // namespace hwselftest::stress
