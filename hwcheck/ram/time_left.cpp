// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/time_left.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hwselftest_ram.h"

namespace hwcheck {
namespace {

// Each algorithm's speed relative to the others, in GB/s of one run of the
// RAM benchmark (8 GiB, 15 threads): only the ratios count, and only until
// the algorithm has run once in this run.
double RelativeSpeed(int algorithm) {
    // Cost divides by this value, so each entry must stay above zero.
    switch (algorithm) {
        case HWSELFTEST_RAM_OWN_ADDRESS: return 41.9;
        case HWSELFTEST_RAM_MARCH_SOLID: return 38.0;
        case HWSELFTEST_RAM_MARCH_WALKING: return 38.7;
        case HWSELFTEST_RAM_MARCH_RANDOM: return 35.1;
        case HWSELFTEST_RAM_MODULO_20: return 23.4;
        case HWSELFTEST_RAM_RANDOM_DATA: return 15.0;
        case HWSELFTEST_RAM_BLOCK_MOVE: return 18.4;
        default: return 35.0;  // bit fade's traversals, and any later one
    }
}

}  // namespace

// measured_ is indexed by algorithm number, with eight slots to spare beyond the library's count;
// numbers past those are ignored by StepDone.
TimeLeft::TimeLeft(std::vector<AlgorithmShare> perPass, unsigned long passes)
    : shares_(std::move(perPass)), passes_(passes), measured_(HWSELFTEST_RAM_ALGORITHMS + 8) {}

void TimeLeft::StepDone(int algorithm, std::uint64_t bytes, double seconds) {
    if (algorithm < 0 || static_cast<std::size_t>(algorithm) >= measured_.size()) return;
    // The wait is taken off so that the stored figure is pure traversal time per byte; Estimate
    // adds waitSeconds back for each share. An algorithm without a share has no wait to take off.
    double wait = 0;
    for (const AlgorithmShare& share : shares_)
        if (share.algorithm == algorithm) wait = share.waitSeconds;
    // Sums run over all passes, so the cost is an average weighted by bytes. The clamp keeps a
    // step shorter than its planned wait from making the time negative.
    measured_[algorithm].bytes += bytes;
    measured_[algorithm].seconds += std::max(0.0, seconds - wait);
}

// Seconds per byte of an algorithm: measured, or scaled from those measured,
// or from the current step.
std::optional<double> TimeLeft::Cost(int algorithm, std::uint64_t stepBytes, double stepSeconds,
                                     int current) const {
    // Unlike StepDone, this indexes without a check: the algorithms in shares_ must be numbers
    // within measured_.
    const Measured& own = measured_[algorithm];
    if (own.bytes > 0) return own.seconds / static_cast<double>(own.bytes);
    // seconds / relative says how much slower this run is than the table. If 76 GB at table speed
    // 38.0 took 4 s, relative is 2 and the factor 2, so an algorithm of speed 23.4 is put at 2 /
    // 23.4 = 0.085 s per GB.
    double seconds = 0, relative = 0;
    for (std::size_t a = 0; a < measured_.size(); ++a) {
        if (measured_[a].bytes == 0) continue;
        seconds += measured_[a].seconds;
        relative += static_cast<double>(measured_[a].bytes) / RelativeSpeed(static_cast<int>(a));
    }
    // The step under way is used only while no finished step has given a figure, which lets the
    // first step of a run have an estimate too.
    if (relative == 0 && stepBytes > 0) {
        seconds = stepSeconds;
        relative = static_cast<double>(stepBytes) / RelativeSpeed(current);
    }
    if (relative == 0) return std::nullopt;
    return seconds / relative / RelativeSpeed(algorithm);
}

std::optional<double> TimeLeft::Estimate(unsigned long pass, int algorithm,
                                         std::uint64_t stepBytes, double stepSeconds,
                                         std::optional<double> deadlineLeft) const {
    // Without a pass count there is no end to the work, so only the deadline can say what is left.
    if (passes_ == 0) {
        if (!deadlineLeft) return std::nullopt;
        return std::max(0.0, *deadlineLeft);
    }
    double left = 0;
    double wholePass = 0;
    bool after = false;
    for (const AlgorithmShare& share : shares_) {
        std::optional<double> cost = Cost(share.algorithm, stepBytes, stepSeconds, algorithm);
        // One unknown cost makes the sum meaningless, so the deadline's remainder, if there is
        // one, stands in for it.
        if (!cost) return deadlineLeft;
        const double step = static_cast<double>(share.bytes) * *cost + share.waitSeconds;
        wholePass += step;
        // Tested before the current share sets the flag, so that share adds only its remainder
        // below and the later ones add their full step.
        if (after) left += step;
        if (share.algorithm == algorithm) {
            after = true;
            const double rest =
                static_cast<double>(share.bytes > stepBytes ? share.bytes - stepBytes : 0) * *cost;
            // Two views of the current step, the larger taken. With 10 s of traversal and 20 s of
            // waits, all bytes covered after 12 s leave rest at 0, but 30 - 12 = 18 s of waiting
            // remain. When the step runs slower than predicted, the second term shrinks or turns
            // negative and the bytes outstanding decide.
            left += std::max(rest, step - stepSeconds);
        }
    }
    // The passes after this one: pass 1 of 3 adds two whole passes. The guard keeps the unsigned
    // subtraction from wrapping.
    if (pass < passes_) left += static_cast<double>(passes_ - pass) * wholePass;
    if (deadlineLeft) left = std::min(left, std::max(0.0, *deadlineLeft));
    return left;
}

std::string AboutLeft(double seconds) {
    char text[48];
    // From 99.5 on, "%.0f" would print 100 s, so minutes take over there, starting at "about 2
    // min"; hours start at 7200 s with "2.0 h".
    if (seconds < 99.5)
        std::snprintf(text, sizeof text, "about %.0f s left", seconds);
    else if (seconds < 2 * 3600)
        std::snprintf(text, sizeof text, "about %.0f min left", std::max(2.0, seconds / 60));
    else
        std::snprintf(text, sizeof text, "about %.1f h left", seconds / 3600);
    return text;
}

std::string RamProgressLine(unsigned long pass, unsigned long passes, const char* algorithm,
                            std::uint64_t doneBytes, std::uint64_t plannedBytes,
                            double bytesPerSecond, std::optional<double> secondsLeft) {
    constexpr double kGiB = 1024.0 * 1024 * 1024;
    std::string text = "RAM test, pass " + std::to_string(pass);
    if (passes) text += " of " + std::to_string(passes);
    char figures[160];
    // Amounts are in GiB (2^30) but the rate is in GB/s (10^9), so the two do not divide into each
    // other exactly. With nothing planned the "of" part is dropped.
    if (plannedBytes)
        std::snprintf(figures, sizeof figures, ", %s: %.1f of %.1f GiB, %.1f GB/s",
                      algorithm ? algorithm : "?", static_cast<double>(doneBytes) / kGiB,
                      static_cast<double>(plannedBytes) / kGiB, bytesPerSecond / 1e9);
    else
        std::snprintf(figures, sizeof figures, ", %s: %.1f GiB, %.1f GB/s",
                      algorithm ? algorithm : "?", static_cast<double>(doneBytes) / kGiB,
                      bytesPerSecond / 1e9);
    text += figures;
    if (secondsLeft) text += ", " + AboutLeft(*secondsLeft);
    return text;
}

}  // namespace hwcheck
