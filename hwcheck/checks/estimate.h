// SPDX-License-Identifier: Apache-2.0
// How far a memory test that cannot report its own progress has probably
// got: the time it has run against the time it should take.
//
// Nearly all the time of the slow tests goes into random values, one drawn
// afresh from the random device for every word: the random test draws one
// per word of a half, the 8-bit and 16-bit random tests one per word of
// both halves, and the memory check spends almost all of its time in its
// fifth test, the random one. The cost of one draw is measured here once,
// as the random device's own; after a test has run once, the time it took
// replaces the guess. The other tests take milliseconds: they get a phase
// of their own in the memory check, but no percentage when run alone.
#ifndef HWCHECK_CHECKS_ESTIMATE_H
#define HWCHECK_CHECKS_ESTIMATE_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hwcheck/checks/catalog.h"
#include "hwcheck/system/progress.h"

namespace hwcheck {

class Estimates {
public:
    // The phases of a single test, empty when it is too quick to need any.
    std::vector<Phase> ForTest(const TestEntry& test);
    // The phases of the memory check, one per test up to the random one,
    // which holds to the end: the four after it take milliseconds.
    std::vector<Phase> ForMemCheck();

    // A run that went to its end took this long.
    void TestTook(const TestEntry& test, double seconds);
    void MemCheckTook(double seconds);

private:
    double DrawSeconds();
    double BufferSeconds();

    std::optional<double> draw_;
    std::optional<double> buffer_;
    std::map<std::string_view, double> tests_;
    std::optional<double> memCheck_;
};

}  // namespace hwcheck

#endif  // HWCHECK_CHECKS_ESTIMATE_H
