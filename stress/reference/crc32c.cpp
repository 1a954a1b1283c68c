// Bitwise CRC-32C (crc32c.h): the shift register of the reflected
// polynomial, one data bit at a time, no table.
#include "stress/reference/crc32c.h"

namespace hwselftest::stress::reference {
namespace {

// The running value over the low `bits` bits of data (at most 32 at once).
std::uint32_t Advance(std::uint32_t crc, std::uint32_t data, int bits) {
    crc ^= bits == 32 ? data : (data & ((1u << bits) - 1u));
    for (int i = 0; i < bits; ++i) crc = (crc >> 1) ^ (kCrc32cReflectedPolynomial & (0u - (crc & 1u)));
    return crc;
}

}  // namespace

std::uint32_t Crc32Step8(std::uint32_t crc, std::uint8_t data) { return Advance(crc, data, 8); }
std::uint32_t Crc32Step16(std::uint32_t crc, std::uint16_t data) { return Advance(crc, data, 16); }
std::uint32_t Crc32Step32(std::uint32_t crc, std::uint32_t data) { return Advance(crc, data, 32); }

std::uint32_t Crc32Step64(std::uint32_t crc, std::uint64_t data) {
    crc = Advance(crc, static_cast<std::uint32_t>(data), 32);
    return Advance(crc, static_cast<std::uint32_t>(data >> 32), 32);
}

std::uint32_t Crc32c(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = Crc32Step8(crc, bytes[i]);
    return ~crc;
}

}  // namespace hwselftest::stress::reference
