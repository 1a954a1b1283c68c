// SPDX-License-Identifier: Apache-2.0
// CRC-32C (crc32c.h): the shift register of the reflected polynomial, one
// data bit at a time, is the definition; the steps of whole bytes read a
// table that the compiler builds from it (each entry eight of its steps), so
// a 64-bit step costs eight reads rather than sixty-four shifts.
#include "stress/reference/crc32c.h"

#include <array>

namespace hwselftest::stress::reference {
namespace {

// The shift register: the running value after the eight bits of a byte
// that was XORed into its low end.
constexpr std::uint32_t ShiftByte(std::uint32_t crc) {
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (kCrc32cReflectedPolynomial & (0u - (crc & 1u)));
    return crc;
}

struct ByteTable {
    std::array<std::uint32_t, 256> entry{};
};

constexpr ByteTable MakeByteTable() {
    ByteTable t;
    for (unsigned b = 0; b < 256; ++b) t.entry[b] = ShiftByte(b);
    return t;
}

constexpr ByteTable kByteSteps = MakeByteTable();

// The register is linear: shifting crc ^ byte through eight steps is the
// shift of its low byte (the table) XORed with the rest moved down by 8.
std::uint32_t AdvanceBytes(std::uint32_t crc, std::uint64_t data, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        crc = kByteSteps.entry[(crc ^ static_cast<std::uint32_t>(data >> (8 * i))) & 0xFFu] ^
              (crc >> 8);
    }
    return crc;
}

}  // namespace

std::uint32_t Crc32Step8(std::uint32_t crc, std::uint8_t data) {
    return AdvanceBytes(crc, data, 1);
}
std::uint32_t Crc32Step16(std::uint32_t crc, std::uint16_t data) {
    return AdvanceBytes(crc, data, 2);
}
std::uint32_t Crc32Step32(std::uint32_t crc, std::uint32_t data) {
    return AdvanceBytes(crc, data, 4);
}
std::uint32_t Crc32Step64(std::uint32_t crc, std::uint64_t data) {
    return AdvanceBytes(crc, data, 8);
}

std::uint32_t Crc32c(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = Crc32Step8(crc, bytes[i]);
    return ~crc;
}

}  // namespace hwselftest::stress::reference
