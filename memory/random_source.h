// SPDX-License-Identifier: Apache-2.0
// Where the pattern values' randomness comes from, as a seam.
//
// Every pattern value starts as a seed read from a random device made for
// that read alone; the seed then becomes the value. Both steps go through the
// source installed here, so a test can count the reads, choose the seeds or
// the values, or disturb a running body (clear its run flag, throw) without
// touching the library's code. The library's own source is the device.
#ifndef HWSELFTEST_MEMORY_RANDOM_SOURCE_H
#define HWSELFTEST_MEMORY_RANDOM_SOURCE_H

#include <cstdint>

namespace hwselftest {

struct MemRandomSource {
    // Fills seeds[0..n).
    void (*readSeeds)(std::uint32_t* seeds, std::uint32_t n);
    // values[k] from seeds[k], for k < n.
    void (*valuesFromSeeds)(const std::uint32_t* seeds, std::uint32_t* values, std::uint32_t n);
};

// Each seed from a std::random_device (default token) constructed for it and
// read once.
void ReadDeviceSeeds(std::uint32_t* seeds, std::uint32_t n);

// ReadDeviceSeeds, then MemRandomValuesFromSeeds (pattern.h).
extern const MemRandomSource kDeviceRandomSource;

// The source every later draw uses; nullptr puts the device back. Returns the
// source it replaces. Install before a body starts, not while one runs.
const MemRandomSource* SetMemRandomSource(const MemRandomSource* source);

// n values from the installed source.
void DrawMemRandomValues(std::uint32_t* values, std::uint32_t n);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_RANDOM_SOURCE_H
