// SPDX-License-Identifier: Apache-2.0
// What the reference model tests share: the CPUID and XCR0 checks that
// decide whether a real instruction may run, and seeded random operands.
// The instructions themselves run in each test file's target-attributed
// helpers, which load, execute and store only; the tests compare in
// baseline code.
#ifndef HWSELFTEST_TESTS_STRESS_REFERENCE_INSTRUCTION_SUPPORT_H
#define HWSELFTEST_TESTS_STRESS_REFERENCE_INSTRUCTION_SUPPORT_H

#include <cpuid.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "stress/reference/vector128.h"

namespace reference_test {

using hwselftest::stress::reference::Vec128;

enum class Feature {
    kSse42,
    kPclmulqdq,
    kAes,
    kSha,
    kGfni,
    kVaes,
    kVpclmulqdq,
    kAvx2,    // AVX2 with the OS saving YMM state
    kAvx512,  // AVX-512 F, BW and VL with the OS saving ZMM and mask state
};

inline bool Cpuid(unsigned leaf, unsigned subleaf, unsigned r[4]) {
    if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf) return false;
    __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
    return true;
}

inline std::uint64_t Xcr0() {
    unsigned r[4];
    if (!Cpuid(1, 0, r) || !(r[2] & (1u << 27))) return 0;  // OSXSAVE
    std::uint32_t low, high;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return std::uint64_t{high} << 32 | low;
}

inline bool Has(Feature feature) {
    unsigned l1[4] = {}, l7[4] = {};
    if (!Cpuid(1, 0, l1)) return false;
    const bool haveLeaf7 = Cpuid(7, 0, l7);
    const bool avx = (l1[2] & (1u << 28)) && (Xcr0() & 0x6) == 0x6;
    switch (feature) {
        case Feature::kSse42: return l1[2] & (1u << 20);
        case Feature::kPclmulqdq: return l1[2] & (1u << 1);
        case Feature::kAes: return l1[2] & (1u << 25);
        case Feature::kSha: return haveLeaf7 && (l7[1] & (1u << 29));
        case Feature::kGfni: return haveLeaf7 && (l7[2] & (1u << 8));
        case Feature::kVaes: return haveLeaf7 && (l7[2] & (1u << 9));
        case Feature::kVpclmulqdq: return haveLeaf7 && (l7[2] & (1u << 10));
        case Feature::kAvx2: return avx && haveLeaf7 && (l7[1] & (1u << 5));
        case Feature::kAvx512:
            return avx && haveLeaf7 && (l7[1] & (1u << 16)) && (l7[1] & (1u << 30)) &&
                   (l7[1] & (1u << 31)) && (Xcr0() & 0xE6) == 0xE6;
    }
    return false;
}

// splitmix64: every test draws its operands from a fixed seed, so a
// mismatch is reproducible.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    Vec128 NextVec() {
        Vec128 v{};
        hwselftest::stress::reference::SetLane64(v, 0, Next());
        hwselftest::stress::reference::SetLane64(v, 1, Next());
        return v;
    }

private:
    std::uint64_t state_;
};

inline std::string Hex(const Vec128& v) {
    std::string s;
    char byte[3];
    for (int i = 15; i >= 0; --i) {
        std::snprintf(byte, sizeof byte, "%02x", v[i]);
        s += byte;
    }
    return s;  // bits 127:0, most significant first
}

// A Vec128 from 32 hex digits in memory order (byte 0 first), as the
// standards print blocks and keys.
inline Vec128 FromBytesHex(const char* hex) {
    Vec128 v{};
    for (int i = 0; i < 16; ++i) {
        unsigned byte = 0;
        std::sscanf(hex + 2 * i, "%2x", &byte);
        v[i] = static_cast<std::uint8_t>(byte);
    }
    return v;
}

}  // namespace reference_test

#endif  // HWSELFTEST_TESTS_STRESS_REFERENCE_INSTRUCTION_SUPPORT_H
