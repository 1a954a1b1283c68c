// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/checks/estimate.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "memory/mem_check.h"
#include "memory/mem_tests.h"

namespace hwcheck {
namespace {

using Clock = std::chrono::steady_clock;

using hwselftest::kMemCheckCommands;
using hwselftest::kMemStepCount;
constexpr std::uint32_t kHalfWords = hwselftest::kMemTestHalfWords;
constexpr std::size_t kBufferBytes = hwselftest::kMemTestBufferBytes;

// Draws per test: one per word of a half, or of both halves.
double Draws(const TestEntry& test) {
    if (test.kind != TestKind::kMemory) return 0;
    switch (test.memCode) {
        case HardwareDetect::MEM_CMD_RANDOM: return kHalfWords;
        case HardwareDetect::MEM_CMD_8BIT_RANDOM:
        case HardwareDetect::MEM_CMD_16BIT_RANDOM: return 2.0 * kHalfWords;
        default: return 0;
    }
}

// The library's memory check step by step, as hwcheck's catalogue names the
// tests.
const TestEntry& MemCheckStep(std::size_t step) {
    for (const TestEntry& t : AllTests())
        if (t.kind == TestKind::kMemory && t.memCode == kMemCheckCommands[step]) return t;
    std::abort();  // the catalogue holds every memory test (checked where it is built)
}

// The step of the random test, which takes nearly all of the check's time.
constexpr std::size_t RandomStep() {
    std::size_t step = 0;
    while (kMemCheckCommands[step] != HardwareDetect::MEM_CMD_RANDOM) ++step;
    return step;
}
constexpr std::size_t kMemCheckRandom = RandomStep();

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// One value's floor: every value the tests draw comes from a random device
// of its own, so a new device and one number from it is what a draw costs at
// least, and on Linux nearly all it costs (what the library does with the
// number on top is its own business, not copied here).
double Estimates::DrawSeconds() {
    if (draw_) return *draw_;
    constexpr int kDraws = 200;
    volatile std::uint32_t sink = 0;
    auto start = Clock::now();
    for (int i = 0; i < kDraws; ++i) {
        std::random_device device;
        sink = static_cast<std::uint32_t>(device());
    }
    (void)sink;
    draw_ = SecondsSince(start) / kDraws;
    return *draw_;
}

// A quick test's cost: the buffer taken, zeroed, passed over a few times
// word by word and released.
double Estimates::BufferSeconds() {
    if (buffer_) return *buffer_;
    auto start = Clock::now();
    void* block = std::malloc(kBufferBytes);
    if (block) {
        std::memset(block, 0, kBufferBytes);
        volatile std::uint32_t* words = static_cast<std::uint32_t*>(block);
        for (int pass = 0; pass < 4; ++pass)
            for (std::size_t i = 0; i < kBufferBytes / 4; ++i) words[i] = words[i] + 1;
        std::free(block);
    }
    buffer_ = SecondsSince(start);
    return *buffer_;
}

std::vector<Phase> Estimates::ForTest(const TestEntry& test) {
    if (test.kind != TestKind::kMemory || Draws(test) == 0) return {};
    auto seen = tests_.find(test.name);
    double seconds =
        seen != tests_.end() ? seen->second : Draws(test) * DrawSeconds() + BufferSeconds();
    return {{"", seconds}};
}

std::vector<Phase> Estimates::ForMemCheck() {
    std::vector<Phase> phases;
    double total = 0;
    for (std::size_t i = 0; i <= kMemCheckRandom; ++i) {
        const TestEntry& step = MemCheckStep(i);
        double seconds = BufferSeconds() + Draws(step) * DrawSeconds();
        if (i == kMemCheckRandom) seconds += (kMemStepCount - i - 1) * BufferSeconds();
        phases.push_back({std::string(step.name) + " (test " + std::to_string(i + 1) + " of " +
                              std::to_string(kMemStepCount) + ")",
                          seconds});
        total += seconds;
    }
    // A check that has run before sets the pace; the shares stay.
    if (memCheck_ && total > 0)
        for (Phase& phase : phases) phase.seconds *= *memCheck_ / total;
    return phases;
}

void Estimates::TestTook(const TestEntry& test, double seconds) {
    if (Draws(test) > 0) tests_[test.name] = seconds;
}

void Estimates::MemCheckTook(double seconds) {
    memCheck_ = seconds;
}

}  // namespace hwcheck
