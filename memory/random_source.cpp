// SPDX-License-Identifier: Apache-2.0
#include "random_source.h"

#include <atomic>
#include <random>

#include "pattern.h"

namespace hwselftest {

namespace {

// Read once per batch of draws; only tests ever store into it, before their
// bodies run.
std::atomic<const MemRandomSource*> g_source{&kDeviceRandomSource};

}  // namespace

void ReadDeviceSeeds(std::uint32_t* seeds, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) {
        std::random_device device;
        seeds[k] = static_cast<std::uint32_t>(device());
    }
}

const MemRandomSource kDeviceRandomSource = {ReadDeviceSeeds, MemRandomValuesFromSeeds};

const MemRandomSource* SetMemRandomSource(const MemRandomSource* source) {
    return g_source.exchange(source != nullptr ? source : &kDeviceRandomSource);
}

void DrawMemRandomValues(std::uint32_t* values, std::uint32_t n) {
    const MemRandomSource* const source = g_source.load(std::memory_order_acquire);
    std::uint32_t seeds[kMemRandomBatch];
    source->readSeeds(seeds, n);
    source->valuesFromSeeds(seeds, values, n);
}

}  // namespace hwselftest
