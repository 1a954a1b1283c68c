// SPDX-License-Identifier: Apache-2.0
// The memory check and the random tests against the cost of their random
// device alone, measured side by side in one process.
//
// Every random value a test writes comes from a random device made for that
// value and read once; nothing can be faster than doing just that. The floor
// of a test is that construction and read, as many times as the test draws:
// 262,144 for MemCheck and CheckRandom, 524,288 for the narrow-write tests.
// The rounds alternate floor and test, so that both see the same load on the
// machine's random source, and each figure is the median over the rounds.
//
// A plain program, not a Google Benchmark one, so that the same source runs
// on Linux and, built with MinGW-w64, under wine.
//
//   device_floor [--rounds N] [--singles]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hwselftest.h"

namespace {

using Clock = std::chrono::steady_clock;
using HardwareDetect::CMemFaultDetect;

constexpr long kWordsPerHalf = 0x40000;

volatile std::uint32_t g_sink = 0;

void Floor(long draws) {
    std::uint32_t mix = 0;
    for (long n = 0; n < draws; ++n) {
        std::random_device device;
        mix ^= static_cast<std::uint32_t>(device());
    }
    g_sink = mix;
}

bool RunMemCheck() {
    return MemCheck().find("\"checkResult\":true") != std::string::npos;
}

using Method = unsigned long (CMemFaultDetect::*)(std::string&, int&);

struct Subject {
    const char* name;
    long draws;       // device reads the subject makes
    Method method;    // null: MemCheck
};

const Subject kMemCheck = {"MemCheck", kWordsPerHalf, nullptr};
const Subject kSingles[] = {
    {"CheckRandom", kWordsPerHalf, &CMemFaultDetect::CheckRandom},
    {"Check8BitRandom", 2 * kWordsPerHalf, &CMemFaultDetect::Check8BitRandom},
    {"Check16BitRandom", 2 * kWordsPerHalf, &CMemFaultDetect::Check16BitRandom},
    {"CheckArithOperation", 4, &CMemFaultDetect::CheckArithOperation},
    {"CheckLogicOperation", 3, &CMemFaultDetect::CheckLogicOperation},
    // MemCheck's other steps: their memory passes, the buffer's allocation,
    // zero fill and release and, for the line sequence, one draw.
    {"CheckStuckAddr", 0, &CMemFaultDetect::CheckStuckAddr},
    {"CheckLineSeq", 1, &CMemFaultDetect::CheckLineSeq},
    {"CheckBlockSeq", 0, &CMemFaultDetect::CheckBlockSeq},
    {"CheckBit0Walk", 0, &CMemFaultDetect::CheckBit0Walk},
    {"CheckBoard", 0, &CMemFaultDetect::CheckBoard},
    {"CheckBitFlip", 0, &CMemFaultDetect::CheckBitFlip},
};

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Returns false when the subject's test did not pass.
bool Measure(const Subject& s, int rounds) {
    CMemFaultDetect detect;
    std::vector<double> floor, test;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        Floor(s.draws);
        floor.push_back(Seconds(start));

        start = Clock::now();
        bool passed = true;
        if (s.method == nullptr) {
            passed = RunMemCheck();
        } else {
            std::string message;
            int runFlag = 1;
            passed = (detect.*s.method)(message, runFlag) == 0;
        }
        test.push_back(Seconds(start));
        if (!passed) {
            std::fprintf(stderr, "device_floor: %s did not pass\n", s.name);
            return false;
        }
    }
    const double f = Median(floor);
    const double t = Median(test);
    // A test that draws a few operands only has no floor to speak of.
    if (s.draws >= 1000) {
        std::printf("%-20s %8ld %10.4f %10.4f %8.2f\n", s.name, s.draws, f, t, t / f);
    } else {
        std::printf("%-20s %8ld %10.4f %10.4f %8s\n", s.name, s.draws, f, t, "-");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    bool singles = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--singles") == 0) {
            singles = true;
        } else {
            std::fprintf(stderr, "usage: device_floor [--rounds N] [--singles]\n");
            return 2;
        }
    }
    if (rounds < 1) rounds = 1;

    std::printf("%-20s %8s %10s %10s %8s\n", "test", "draws", "floor s", "test s", "ratio");
    bool ok = Measure(kMemCheck, rounds);
    if (singles) {
        for (const Subject& s : kSingles) ok = Measure(s, rounds) && ok;
    }
    return ok ? 0 : 1;
}
