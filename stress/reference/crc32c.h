// SPDX-License-Identifier: Apache-2.0
// CRC-32C (the Castagnoli polynomial 0x1EDC6F41, bit-reflected 0x82F63B78)
// bit by bit, and the CRC32 instruction's forms, as the known result of the
// CRC32 kernels.
//
// The instruction neither inverts the running value before nor after: it
// takes the value so far and returns the next one. A CRC-32C of a message in
// the usual sense starts at 0xFFFFFFFF and inverts the end value, which
// Crc32c() does around the same steps.
#ifndef HWSELFTEST_STRESS_REFERENCE_CRC32C_H
#define HWSELFTEST_STRESS_REFERENCE_CRC32C_H

#include <cstddef>
#include <cstdint>

namespace hwselftest::stress::reference {

inline constexpr std::uint32_t kCrc32cReflectedPolynomial = 0x82F63B78u;

// CRC32 r32, r/m8 / r/m16 / r/m32 and CRC32 r64, r/m64: the running value
// crc advanced over the source's 8, 16, 32 or 64 bits, least significant
// bit first. The 64-bit form's result is this value zero-extended.
std::uint32_t Crc32Step8(std::uint32_t crc, std::uint8_t data);
std::uint32_t Crc32Step16(std::uint32_t crc, std::uint16_t data);
std::uint32_t Crc32Step32(std::uint32_t crc, std::uint32_t data);
std::uint32_t Crc32Step64(std::uint32_t crc, std::uint64_t data);

// The CRC-32C of size bytes: 0xFFFFFFFF, the bytes in order, inverted.
std::uint32_t Crc32c(const void* data, std::size_t size);

}  // namespace hwselftest::stress::reference

#endif  // HWSELFTEST_STRESS_REFERENCE_CRC32C_H
