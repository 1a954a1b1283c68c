#include "estimate.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

namespace hwcheck {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHalfWords = 0x40000;  // words in each half of the test buffer
constexpr std::size_t kBufferBytes = 0x200000;

// Draws per test: one per word of a half, or of both halves.
double Draws(std::string_view test) {
    if (test == "random") return kHalfWords;
    if (test == "8bit-random" || test == "16bit-random") return 2.0 * kHalfWords;
    return 0;
}

// The memory check's tests in its order; the random one is the fifth.
constexpr std::string_view kMemCheckTests[] = {"stuck-addr", "line-seq", "block-seq",
                                               "bit0-walk",  "random",   "board",
                                               "arith",      "logic",    "bit-flip"};
constexpr std::size_t kMemCheckRandom = 4;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// One value the way the tests draw it: a new random device, one number from
// it, and the engine's seeding run up to the word its first output needs.
double Estimates::DrawSeconds() {
    if (draw_) return *draw_;
    constexpr int kDraws = 200;
    volatile std::uint32_t sink = 0;
    auto start = Clock::now();
    for (int i = 0; i < kDraws; ++i) {
        std::random_device device;
        std::uint32_t word = static_cast<std::uint32_t>(device());
        for (std::uint32_t j = 1; j <= 397; ++j) word = 1812433253u * (word ^ (word >> 30)) + j;
        sink = word;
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
    if (test.kind != TestKind::kMemory || Draws(test.name) == 0) return {};
    auto seen = tests_.find(test.name);
    double seconds =
        seen != tests_.end() ? seen->second : Draws(test.name) * DrawSeconds() + BufferSeconds();
    return {{"", seconds}};
}

std::vector<Phase> Estimates::ForMemCheck() {
    std::vector<Phase> phases;
    double total = 0;
    for (std::size_t i = 0; i <= kMemCheckRandom; ++i) {
        double seconds = BufferSeconds() + Draws(kMemCheckTests[i]) * DrawSeconds();
        if (i == kMemCheckRandom) seconds += (std::size(kMemCheckTests) - i - 1) * BufferSeconds();
        phases.push_back({std::string(kMemCheckTests[i]) + " (test " + std::to_string(i + 1) +
                              " of " + std::to_string(std::size(kMemCheckTests)) + ")",
                          seconds});
        total += seconds;
    }
    // A check that has run before sets the pace; the shares stay.
    if (memCheck_ && total > 0)
        for (Phase& phase : phases) phase.seconds *= *memCheck_ / total;
    return phases;
}

void Estimates::TestTook(const TestEntry& test, double seconds) {
    if (Draws(test.name) > 0) tests_[test.name] = seconds;
}

void Estimates::MemCheckTook(double seconds) {
    memCheck_ = seconds;
}

}  // namespace hwcheck
