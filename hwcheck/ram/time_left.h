// SPDX-License-Identifier: Apache-2.0
// How long a run of 'hwcheck ram' has left, from each algorithm's share of
// the work: the bytes it covers in a pass, at the speed it was measured at in
// this run once it has run, and until then at its speed relative to the
// ones measured (from a table; modulo-20 and random data are slower per byte
// than the marches), plus bit fade's waits.
#ifndef HWCHECK_RAM_TIME_LEFT_H
#define HWCHECK_RAM_TIME_LEFT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hwcheck {

// One chosen algorithm's work in one pass, every thread's.
struct AlgorithmShare {
    int algorithm = 0;
    std::uint64_t bytes = 0;  // hwselftest_ram_planned_bytes, summed over the threads
    double waitSeconds = 0;   // bit fade's waits
};

class TimeLeft {
public:
    // The shares in run order; passes 0: until a deadline.
    TimeLeft(std::vector<AlgorithmShare> perPass, unsigned long passes);

    // An algorithm's step ended: its bytes and time (waits included).
    void StepDone(int algorithm, std::uint64_t bytes, double seconds);

    // Seconds left, in pass `pass` (from 1) at `algorithm`, whose step has
    // covered stepBytes in stepSeconds; deadlineLeft bounds it. Nothing
    // while nothing has been measured.
    std::optional<double> Estimate(unsigned long pass, int algorithm, std::uint64_t stepBytes,
                                   double stepSeconds,
                                   std::optional<double> deadlineLeft = std::nullopt) const;

private:
    std::optional<double> Cost(int algorithm, std::uint64_t stepBytes, double stepSeconds,
                               int current) const;
    std::vector<AlgorithmShare> shares_;
    unsigned long passes_;
    struct Measured {
        std::uint64_t bytes = 0;
        double seconds = 0;  // waits left out
    };
    std::vector<Measured> measured_;  // by algorithm
};

// The progress line: "RAM test, pass 2 of 3, march-random: 12.1 of 40.0 GiB,
// 21.3 GB/s, about 2 s left" (passes 0: no "of"; no left: no estimate).
std::string RamProgressLine(unsigned long pass, unsigned long passes, const char* algorithm,
                            std::uint64_t doneBytes, std::uint64_t plannedBytes,
                            double bytesPerSecond, std::optional<double> secondsLeft);

// "about 40 s left", "about 12 min left", "about 2.5 h left".
std::string AboutLeft(double seconds);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_TIME_LEFT_H
