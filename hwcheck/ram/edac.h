// SPDX-License-Identifier: Apache-2.0
// The error counters of the memory controllers that the kernel's EDAC
// drivers keep: corrected (ce_count) and uncorrected (ue_count) errors per
// controller, read before and after a RAM test so that errors the hardware
// saw (and perhaps corrected) during the test are not missed.
#ifndef HWCHECK_RAM_EDAC_H
#define HWCHECK_RAM_EDAC_H

#include <cstdint>
#include <string>
#include <vector>

namespace hwcheck {

inline constexpr const char* kEdacRoot = "/sys/devices/system/edac/mc";

struct EdacCounts {
    std::string controller;  // "mc0"
    std::uint64_t corrected = 0;
    std::uint64_t uncorrected = 0;
};

// The controllers mc0, mc1, ... under root that have both counters, in
// number order; empty when there is no EDAC (no driver, or not Linux).
std::vector<EdacCounts> ReadEdac(const std::string& root = kEdacRoot);

// A controller whose counts changed between two readings.
struct EdacChange {
    std::string controller;
    std::uint64_t corrected = 0;    // errors added since before
    std::uint64_t uncorrected = 0;
};

// The controllers whose counters rose (a controller that appeared counts
// from 0; one that disappeared, or a counter that went down, as a reset,
// is not a change).
std::vector<EdacChange> EdacChanges(const std::vector<EdacCounts>& before,
                                    const std::vector<EdacCounts>& after);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_EDAC_H
