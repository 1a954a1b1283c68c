// SPDX-License-Identifier: Apache-2.0
// The 128-bit register image the reference models work on: sixteen bytes in
// the order a register holds them in memory (byte 0 is bits 7:0), with
// little-endian 32- and 64-bit lanes read and written byte by byte.
#ifndef HWSELFTEST_STRESS_REFERENCE_VECTOR128_H
#define HWSELFTEST_STRESS_REFERENCE_VECTOR128_H

#include <array>
#include <cstdint>

namespace hwselftest::stress::reference {

using Vec128 = std::array<std::uint8_t, 16>;

inline std::uint32_t Lane32(const Vec128& v, int lane) {
    const int b = 4 * lane;
    return std::uint32_t{v[b]} | std::uint32_t{v[b + 1]} << 8 | std::uint32_t{v[b + 2]} << 16 |
           std::uint32_t{v[b + 3]} << 24;
}

inline void SetLane32(Vec128& v, int lane, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) v[4 * lane + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t Lane64(const Vec128& v, int lane) {
    return std::uint64_t{Lane32(v, 2 * lane)} | std::uint64_t{Lane32(v, 2 * lane + 1)} << 32;
}

inline void SetLane64(Vec128& v, int lane, std::uint64_t value) {
    SetLane32(v, 2 * lane, static_cast<std::uint32_t>(value));
    SetLane32(v, 2 * lane + 1, static_cast<std::uint32_t>(value >> 32));
}

// Lanes given from the highest down, as instruction descriptions write them:
// FromLanes32(d3, d2, d1, d0) has d0 in bits 31:0.
inline Vec128 FromLanes32(std::uint32_t d3, std::uint32_t d2, std::uint32_t d1, std::uint32_t d0) {
    Vec128 v{};
    SetLane32(v, 0, d0);
    SetLane32(v, 1, d1);
    SetLane32(v, 2, d2);
    SetLane32(v, 3, d3);
    return v;
}

inline std::uint32_t RotateLeft32(std::uint32_t x, int n) {
    return n == 0 ? x : (x << n | x >> (32 - n));
}

inline std::uint32_t RotateRight32(std::uint32_t x, int n) {
    return n == 0 ? x : (x >> n | x << (32 - n));
}

}  // namespace hwselftest::stress::reference

#endif  // HWSELFTEST_STRESS_REFERENCE_VECTOR128_H
