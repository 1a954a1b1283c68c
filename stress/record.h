// SPDX-License-Identifier: Apache-2.0
// What the engine's calls leave in a result: a failure (counted always,
// stored while the caller's array has room) and a batch's digest (FNV-1a of
// the table version, the kernel, the seed, the steps and the batch's known
// values).
#ifndef HWSELFTEST_STRESS_RECORD_H
#define HWSELFTEST_STRESS_RECORD_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwselftest_stress.h"
#include "stress/kernels.h"

namespace hwselftest::stress {

struct FailureRecord {
    std::uint32_t kernel;
    std::uint64_t seed;
    std::uint64_t repetition;
    unsigned element;
    std::uint64_t expected;
    std::uint64_t actual;
    std::uint32_t step;         // when located
    const char* instruction;    // nullptr: not located
    std::size_t steps;          // the batch's, the step of one not located
};

inline void RecordFailure(const FailureRecord& r, hwselftest_stress_result& result) {
    ++result.failures_total;
    if (result.failures == nullptr || result.stored >= result.capacity) return;
    hwselftest_stress_failure& f = result.failures[result.stored++];
    std::memset(&f, 0, sizeof f);
    f.seed = r.seed;
    f.repetition = r.repetition;
    f.expected = r.expected;
    f.actual = r.actual;
    f.bits = r.expected ^ r.actual;
    f.kernel = r.kernel;
    f.element = r.element;
    f.located = r.instruction != nullptr ? 1 : 0;
    f.step = r.instruction != nullptr ? r.step : static_cast<std::uint32_t>(r.steps);
    if (r.instruction != nullptr) {
        // Bounded and terminated, as strncpy to size - 1 into a cleared
        // array would be (memcpy: no unfortified string call in the library).
        const std::size_t length = std::min(std::strlen(r.instruction), sizeof f.instruction - 1);
        std::memcpy(f.instruction, r.instruction, length);
    }
}

class DigestHash {
public:
    DigestHash(int kernel, std::uint64_t seed, std::size_t steps) {
        Word(kTableVersion);
        Word(static_cast<std::uint64_t>(kernel));
        Word(seed);
        Word(steps);
    }
    void Word(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) Byte(static_cast<unsigned char>(v >> (8 * i)));
    }
    void Byte(unsigned char b) {
        h_ ^= b;
        h_ *= 0x100000001B3ull;
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_RECORD_H
