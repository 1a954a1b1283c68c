// SPDX-License-Identifier: Apache-2.0
// The library's own random source against the random device itself.
//
// This binary defines the three out-of-line members of std::random_device
// that the library's code calls (construction with a token, a read, the
// destruction). Calls from the executable, the library's archive included,
// bind to these definitions; each is counted, the token and the value read
// are noted, and the call goes on to the C++ library's own member
// (dlsym(RTLD_NEXT)), so the values are the device's. ELF linking only.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "memory/pattern.h"
#include "memory/random_source.h"
#include "memory/test_bodies.h"

namespace {

struct DeviceLog {
    std::string events;  // 'M' made, 'R' read, 'D' destroyed, in order
    std::vector<std::string> tokens;
    std::vector<std::uint32_t> values;  // every value read, in order
};
DeviceLog g_log;

template <typename Function>
Function Next(const char* symbol) {
    void* const address = dlsym(RTLD_NEXT, symbol);
    if (address == nullptr) std::abort();
    return reinterpret_cast<Function>(address);
}

}  // namespace

void std::random_device::_M_init(const std::string& token) {
    static const auto real = Next<void (*)(std::random_device*, const std::string&)>(
        "_ZNSt13random_device7_M_initERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
    g_log.events += 'M';
    g_log.tokens.push_back(token);
    real(this, token);
}

std::random_device::result_type std::random_device::_M_getval() {
    static const auto real =
        Next<result_type (*)(std::random_device*)>("_ZNSt13random_device9_M_getvalEv");
    const result_type value = real(this);
    g_log.events += 'R';
    g_log.values.push_back(value);
    return value;
}

void std::random_device::_M_fini() {
    static const auto real =
        Next<void (*)(std::random_device*)>("_ZNSt13random_device7_M_finiEv");
    g_log.events += 'D';
    real(this);
}

namespace hwselftest {
namespace {

std::uint32_t EngineFirstOutputLow16(std::uint32_t seed) {
    std::mt19937 engine(seed);
    return static_cast<std::uint32_t>(engine()) & 0xFFFFu;
}

// One device per value, made with the default token, read once and gone
// before the next is made: made, read, destroyed, and again.
void ExpectOneDevicePerValue(std::size_t values) {
    std::string expected;
    for (std::size_t k = 0; k < values; ++k) expected += "MRD";
    EXPECT_EQ(g_log.events, expected);
    EXPECT_EQ(g_log.tokens, std::vector<std::string>(values, "default"));
}

TEST(DeviceSeeds, EachSeedFromADeviceOfItsOwnReadOnce) {
    for (const std::uint32_t n : {1u, 2u, kMemRandomBatch}) {
        SCOPED_TRACE(n);
        std::uint32_t seeds[kMemRandomBatch] = {};
        g_log = DeviceLog{};
        ReadDeviceSeeds(seeds, n);
        ExpectOneDevicePerValue(n);
        for (std::uint32_t k = 0; k < n && k < g_log.values.size(); ++k) {
            EXPECT_EQ(seeds[k], g_log.values[k]);
        }
    }
}

TEST(DeviceSeeds, MemRandomValueIsTheEnginesFirstOutputForTheSeedRead) {
    for (int n = 0; n < 64; ++n) {
        g_log = DeviceLog{};
        const std::uint32_t value = MemRandomValue();
        ExpectOneDevicePerValue(1);
        ASSERT_EQ(g_log.values.size(), 1u);
        ASSERT_EQ(value, EngineFirstOutputLow16(g_log.values[0])) << "seed " << g_log.values[0];
    }
}

// The library's source end to end: word i of a random body's halves holds the
// engine's value of the i-th seed the device gave, over a few batches and a
// last one cut short.
TEST(DeviceSeeds, RandomBodyWritesTheEnginesValueOfEachSeedRead) {
    constexpr std::uint32_t kCount = 3 * kMemRandomBatch + 5;
    std::vector<std::uint32_t> words(2 * kCount, 0);
    int flag = 1;
    g_log = DeviceLog{};
    ASSERT_EQ(MemTestRandom(words.data(), words.data() + kCount, kCount, flag), kMemSuccess);
    ExpectOneDevicePerValue(kCount);
    ASSERT_EQ(g_log.values.size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(words[i], EngineFirstOutputLow16(g_log.values[i])) << "word " << i;
        ASSERT_EQ(words[kCount + i], words[i]) << "word " << i;
    }
}

}  // namespace
}  // namespace hwselftest
