// SPDX-License-Identifier: Apache-2.0
// printf into a string, for the formats.
#ifndef HWCHECK_OUTPUT_TEXT_H
#define HWCHECK_OUTPUT_TEXT_H

#include <algorithm>
#include <cstdio>
#include <string>

namespace hwcheck {

// snprintf into a string, cut at 511 bytes.
std::string Printf(const char* format, auto... args) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buffer - 1));
}

}  // namespace hwcheck

#endif  // HWCHECK_OUTPUT_TEXT_H
