// SPDX-License-Identifier: Apache-2.0
// Sizes as people write them on the command line of 'hwcheck ram' ("512M",
// "4G", "75%") and as hwcheck writes them back ("1.5 GiB").
#ifndef HWCHECK_RAM_SIZE_H
#define HWCHECK_RAM_SIZE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hwcheck {

// A size as given: a number of bytes, or a share of the memory available
// when the test starts.
struct SizeRequest {
    std::uint64_t bytes = 0;  // when percent is not set
    std::optional<double> percent;
};

// Parses "4096", "64K", "512M", "4G", "1T" (powers of 1024; "KiB", "MB" and
// lower case mean the same), "1.5G", or a percentage from above 0 to 100
// ("90%"). Sets *error and returns nothing for anything else, 0 and sizes
// beyond 2^63 included.
std::optional<SizeRequest> ParseSize(std::string_view text, std::string* error);

// "512 B", "64 KiB", "1.5 GiB": three significant digits at most.
std::string FormatBytes(std::uint64_t bytes);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_SIZE_H
