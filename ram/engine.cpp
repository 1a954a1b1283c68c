// SPDX-License-Identifier: Apache-2.0
// The RAM test's engine behind its C interface: the table of algorithms,
// the checks of the caller's arguments, one phase over a region, and a
// thread's walk of the suite with the host's barrier between phases. Nothing here allocates or
// throws, and nothing outlives a call but what the caller's result holds.
#include <cstddef>
#include <cstdint>

#include "cpu/cpuid.h"
#include "hwselftest_ram.h"
#include "ram/kernels.h"
#include "ram/walk.h"

namespace hwselftest::ram {

namespace {

struct Algorithm {
    const char* name;
    unsigned phases;
    int (*phase)(Walk& w);
    // Words covered by all phases over a region of `words` words.
    std::uint64_t (*covered)(std::size_t words);
};

constexpr Algorithm kAlgorithms[HWSELFTEST_RAM_ALGORITHMS] = {
    {"own-address", 4, OwnAddressPhase, [](std::size_t n) -> std::uint64_t { return 4ull * n; }},
    {"march-solid", 6, MarchPhase, [](std::size_t n) -> std::uint64_t { return 6ull * n; }},
    {"march-walking", 6, MarchPhase, [](std::size_t n) -> std::uint64_t { return 6ull * n; }},
    {"march-random", 6, MarchPhase, [](std::size_t n) -> std::uint64_t { return 6ull * n; }},
    {"modulo-20", 20, Modulo20Phase, [](std::size_t n) -> std::uint64_t { return 40ull * n; }},
    {"random-data", 3, RandomDataPhase, [](std::size_t n) -> std::uint64_t { return 3ull * n; }},
    {"block-move", 5, BlockMovePhase,
     [](std::size_t n) -> std::uint64_t { return 3ull * n + 2ull * BlockMoveHalf(n); }},
    {"bit-fade", 6, BitFadePhase, [](std::size_t n) -> std::uint64_t { return 4ull * n; }},
    {"narrow-writes", 5, NarrowWritesPhase, [](std::size_t n) -> std::uint64_t { return 5ull * n; }},
};

// A region on a 64-byte boundary, of whole chunks, that does not wrap
// around the end of the address space.
bool ValidRegion(const void* region, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    return region != nullptr && start % 64 == 0 && bytes != 0 && bytes % 64 == 0 &&
           bytes - 1 <= UINTPTR_MAX - start;
}

constexpr std::uint32_t kKnownFlags =
    HWSELFTEST_RAM_FLAG_BASELINE | HWSELFTEST_RAM_FLAG_SSE2 | HWSELFTEST_RAM_FLAG_AVX2;

// Options a call can use: known flags, reserved words 0 (a later version's
// fields).
bool ValidOptions(const hwselftest_ram_options* options) {
    if (options == nullptr || (options->flags & ~kKnownFlags) != 0) return false;
    for (std::uint64_t r : options->reserved) {
        if (r != 0) return false;
    }
    return true;
}

bool ValidTests(std::uint32_t tests) {
    return (tests & ~static_cast<std::uint32_t>(HWSELFTEST_RAM_ALL)) == 0;
}

bool ValidAlgorithm(int algorithm) { return algorithm >= 0 && algorithm < HWSELFTEST_RAM_ALGORITHMS; }

int RunPhase(void* region, std::size_t bytes, int algorithm, unsigned phase,
             const hwselftest_ram_options& options, const Kernels& kernels,
             hwselftest_ram_result& result) {
    Walk w{static_cast<std::uint64_t*>(region), bytes / 8, options, result, kernels, algorithm, phase, 0};
    return kAlgorithms[algorithm].phase(w);
}

}  // namespace
}  // namespace hwselftest::ram

using namespace hwselftest::ram;

extern "C" {

HWSELFTEST_RAM_API void HWSELFTEST_RAM_CALL hwselftest_ram_result_init(
    hwselftest_ram_result* result, hwselftest_ram_fault* faults, size_t capacity) {
    if (result == nullptr) return;
    *result = hwselftest_ram_result{};
    result->faults = faults;
    result->capacity = faults != nullptr ? capacity : 0;
}

HWSELFTEST_RAM_API uint64_t HWSELFTEST_RAM_CALL hwselftest_ram_pass_seed(uint64_t run_seed,
                                                                          uint32_t pass) {
    // splitmix64 of the run's seed stepped by the pass.
    std::uint64_t z = run_seed + (static_cast<std::uint64_t>(pass) + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

HWSELFTEST_RAM_API unsigned HWSELFTEST_RAM_CALL hwselftest_ram_phases(int algorithm) {
    return ValidAlgorithm(algorithm) ? kAlgorithms[algorithm].phases : 0;
}

HWSELFTEST_RAM_API const char* HWSELFTEST_RAM_CALL hwselftest_ram_name(int algorithm) {
    return ValidAlgorithm(algorithm) ? kAlgorithms[algorithm].name : nullptr;
}

HWSELFTEST_RAM_API uint64_t HWSELFTEST_RAM_CALL hwselftest_ram_planned_bytes(uint32_t tests,
                                                                             size_t bytes) {
    if (!ValidTests(tests) || bytes == 0 || bytes % 64 != 0) return 0;
    // Each algorithm covers a region a few dozen times at most, so its words
    // fit in 64 bits for any size_t; their sum, and the bytes, may not.
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    std::uint64_t words = 0;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        if ((tests & HWSELFTEST_RAM_TEST(a)) == 0) continue;
        const std::uint64_t w = kAlgorithms[a].covered(bytes / 8);
        if (w > kMax / 8 - words) return kMax;
        words += w;
    }
    return words * 8;
}

HWSELFTEST_RAM_API int HWSELFTEST_RAM_CALL hwselftest_ram_check_run(
    void* const* starts, const size_t* sizes, size_t count, const hwselftest_ram_options* options,
    size_t* bad_region) {
    const auto refuse = [&](std::size_t which) {
        if (bad_region != nullptr) *bad_region = which;
        return HWSELFTEST_RAM_INVALID_ARGUMENT;
    };
    if (!ValidOptions(options) || !ValidTests(options->tests)) return refuse(count);
    if (starts == nullptr || sizes == nullptr || count == 0) return refuse(0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = reinterpret_cast<std::uintptr_t>(starts[i]);
        if (!ValidRegion(starts[i], sizes[i])) return refuse(i);
        // Two threads on one word would see each other's writes as faults.
        for (std::size_t j = 0; j < i; ++j) {
            const auto other = reinterpret_cast<std::uintptr_t>(starts[j]);
            if (start - other < sizes[j] || other - start < sizes[i]) return refuse(i);
        }
    }
    return HWSELFTEST_RAM_OK;
}

HWSELFTEST_RAM_API int HWSELFTEST_RAM_CALL hwselftest_ram_phase(void* region, size_t bytes,
                                                                int algorithm, unsigned phase,
                                                                const hwselftest_ram_options* options,
                                                                hwselftest_ram_result* result) {
    if (!ValidRegion(region, bytes) || !ValidAlgorithm(algorithm) ||
        phase >= kAlgorithms[algorithm].phases || !ValidOptions(options) || result == nullptr) {
        return HWSELFTEST_RAM_INVALID_ARGUMENT;
    }
    return RunPhase(region, bytes, algorithm, phase, *options, SelectKernels(options->flags),
                    *result);
}

HWSELFTEST_RAM_API int HWSELFTEST_RAM_CALL hwselftest_ram_run(void* region, size_t bytes,
                                                              const hwselftest_ram_options* options,
                                                              hwselftest_ram_result* result) {
    if (!ValidRegion(region, bytes) || !ValidOptions(options) || result == nullptr ||
        !ValidTests(options->tests)) {
        return HWSELFTEST_RAM_INVALID_ARGUMENT;
    }
    const Kernels& kernels = SelectKernels(options->flags);
    int status = HWSELFTEST_RAM_OK;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        if ((options->tests & HWSELFTEST_RAM_TEST(a)) == 0) continue;
        for (unsigned phase = 0; phase < kAlgorithms[a].phases; ++phase) {
            // Once stopped, the phases left only meet the barrier, as many
            // times as the other threads do.
            if (status == HWSELFTEST_RAM_OK) {
                status = RunPhase(region, bytes, a, phase, *options, kernels, *result);
            }
            if (options->barrier != nullptr) options->barrier(options->user);
        }
    }
    return status;
}

}  // extern "C"
