// SPDX-License-Identifier: Apache-2.0
// Timings of the memory side: each of the fourteen test methods, MemCheck,
// and the pattern source next to the construction it stands for (a random
// device and a full MT19937 made for every draw), and the batched path's
// recurrences alone. Each memory test run includes its buffer's allocation,
// zero fill and release. (MemCheck against its random device's own cost, on
// Linux and under wine: device_floor.cpp.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "hwselftest.h"
#include "memory/mem_tests.h"
#include "memory/pattern.h"
#include "memory/seed_chains.h"

namespace {

using HardwareDetect::CMemFaultDetect;
using hwselftest::MemTestMethod;

void BM_MemTestMethod(benchmark::State& state, MemTestMethod method) {
    CMemFaultDetect detect;
    std::string message;
    int runFlag = 1;
    for (auto _ : state) {
        if ((detect.*method)(message, runFlag) != 0) {
            state.SkipWithError(("memory test failed: " + message).c_str());
            break;
        }
    }
}

void BM_MemCheck(benchmark::State& state) {
    for (auto _ : state) {
        const std::string report = MemCheck();
        if (report.find("\"checkResult\":true") == std::string::npos) {
            state.SkipWithError("MemCheck did not pass");
            break;
        }
    }
}
BENCHMARK(BM_MemCheck)->Unit(benchmark::kMillisecond);

void BM_PatternSource(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hwselftest::MemRandomValue());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternSource);

// The batched path's own cost, without the device: one batch of seeds turned
// into values, per value.
void BM_PatternValuesFromSeeds(benchmark::State& state) {
    std::uint32_t seeds[hwselftest::kMemRandomBatch];
    std::uint32_t values[hwselftest::kMemRandomBatch];
    for (std::uint32_t k = 0; k < hwselftest::kMemRandomBatch; ++k) seeds[k] = 0x9E3779B9u * k;
    for (auto _ : state) {
        hwselftest::MemRandomValuesFromSeeds(seeds, values, hwselftest::kMemRandomBatch);
        seeds[0] ^= values[1];
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * hwselftest::kMemRandomBatch);
}
BENCHMARK(BM_PatternValuesFromSeeds);

// Each run of the seeding recurrences alone, per lane, where it may run:
// 0 baseline, 1 SSE4.1, 2 AVX2, 3 AVX-512F.
void BM_SeedChainSteps(benchmark::State& state) {
    using Steps = void (*)(const std::uint32_t*, std::uint32_t*);
    const Steps runs[] = {hwselftest::SeedChainStepsBaseline, hwselftest::SeedChainStepsSse41,
                          hwselftest::SeedChainStepsAvx2, hwselftest::SeedChainStepsAvx512};
    const bool runs_here[] = {true, __builtin_cpu_supports("sse4.1") != 0,
                              hwselftest::SeedChainsHaveAvx2(), hwselftest::SeedChainsHaveAvx512()};
    const auto run = static_cast<std::size_t>(state.range(0));
    if (!runs_here[run]) {
        state.SkipWithError("this processor cannot run it");
        return;
    }
    std::uint32_t word1[hwselftest::kSeedChainLanes], word397[hwselftest::kSeedChainLanes];
    for (std::uint32_t k = 0; k < hwselftest::kSeedChainLanes; ++k) word1[k] = 0x9E3779B9u * k;
    for (auto _ : state) {
        runs[run](word1, word397);
        word1[0] ^= word397[1];
        benchmark::DoNotOptimize(word397);
    }
    state.SetItemsProcessed(state.iterations() * hwselftest::kSeedChainLanes);
}
BENCHMARK(BM_SeedChainSteps)->DenseRange(0, 3);

// The construction the pattern source must match value for value: a fresh
// device and engine per draw, the first output's low 16 bits.
std::uint32_t LiteralDraw() {
    std::random_device device;
    std::mt19937 engine(device());
    return static_cast<std::uint32_t>(engine()) & 0xFFFFu;
}

void BM_LiteralDraw(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(LiteralDraw());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiteralDraw);

// Both in alternating batches, so that both see the same load on the
// machine's random source (the device's share of a draw is large and
// varies with what else draws from it); reports draws per second of each
// and their ratio.
void BM_PatternSourceVsLiteral(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 256;
    Clock::duration pattern{};
    Clock::duration literal{};
    double draws = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(hwselftest::MemRandomValue());
        const auto middle = Clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(LiteralDraw());
        pattern += middle - start;
        literal += Clock::now() - middle;
        draws += kBatch;
    }
    const double patternPerSecond = draws / std::chrono::duration<double>(pattern).count();
    const double literalPerSecond = draws / std::chrono::duration<double>(literal).count();
    state.counters["pattern_per_s"] = patternPerSecond;
    state.counters["literal_per_s"] = literalPerSecond;
    state.counters["ratio"] = patternPerSecond / literalPerSecond;
}
BENCHMARK(BM_PatternSourceVsLiteral)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (const hwselftest::MemTest& m : hwselftest::kMemTests) {
        const std::string name = "BM_MemTestMethod/" + std::string(m.method);
        benchmark::RegisterBenchmark(name.c_str(), BM_MemTestMethod, m.run)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
