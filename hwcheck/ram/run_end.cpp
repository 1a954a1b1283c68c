// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/run_end.h"

#include <cstdio>

namespace hwcheck {
namespace {

// "first", "second", ... for the part pass.
std::string Ordinal(unsigned long n) {
    static const char* const kNames[] = {"first", "second", "third",  "fourth",
                                         "fifth", "sixth",  "seventh", "eighth",
                                         "ninth", "tenth"};
    // The table covers 1 to 10; 0 and anything above 10 are written in digits with a suffix.
    if (n >= 1 && n <= 10) return kNames[n - 1];
    std::string suffix = "th";
    // Numbers ending in 11, 12 or 13 keep "th" whatever their last digit: 112 gives "112th", but
    // 122 gives "122nd".
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

}  // namespace

// Cancellation is tested first, so a cancelled run returns cancelStatus even when it had already
// found faults.
int RamExitStatus(RamEnd end, bool failed, int cancelStatus) {
    if (end == RamEnd::kCancelled) return cancelStatus;
    return failed ? 1 : 0;
}

const char* RamVerdict(RamEnd end, bool failed) {
    if (end == RamEnd::kCancelled) return "cancelled";
    return failed ? "failed" : "passed";
}

bool RamHasVerdict(RamEnd end) { return end != RamEnd::kCancelled; }

// With whole 2, partTests 3 and testsPerPass 5 this gives "2 passes and 3 of the 5 tests of a
// third"; with whole 0, "no whole pass, 3 of the 5 tests of the first".
std::string PassesText(const PassesDone& p) {
    std::string text = p.whole == 0   ? "no whole pass"
                       : p.whole == 1 ? "1 pass"
                                      : std::to_string(p.whole) + " passes";
    if (!p.partStarted) return text;
    text += p.whole == 0 ? ", " : " and ";
    text += std::to_string(p.partTests) + " of the " + std::to_string(p.testsPerPass) +
            (p.testsPerPass == 1 ? " test" : " tests") + " of ";
    text += p.whole == 0 ? std::string("the first") : "a " + Ordinal(p.whole + 1);
    return text;
}

// The text begins with a comma so that it can follow other words; no cut, like kCompleted, adds
// nothing.
std::string StepCutText(std::optional<RamEnd> cut) {
    if (!cut) return "";
    switch (*cut) {
        case RamEnd::kDeadline: return ", stopped at the deadline";
        case RamEnd::kStoppedAtFault: return ", stopped at the first fault";
        case RamEnd::kCancelled: return ", cancelled";
        case RamEnd::kCompleted: return "";
    }
    return "";
}

std::string EndNote(RamEnd end, double duration, const PassesDone& passes) {
    char seconds[32];
    // %g drops trailing zeros, so 90.0 prints as "90" and 1.5 as "1.5"; its six significant digits
    // fit the buffer easily.
    std::snprintf(seconds, sizeof seconds, "%g", duration);
    switch (end) {
        case RamEnd::kCompleted:
            return "";
        case RamEnd::kDeadline:
            // The pass under way is one past the whole ones; a deadline that falls between passes
            // names none.
            return std::string("stopped at the --duration deadline (") + seconds + " s)" +
                   (passes.partStarted ? " in pass " + std::to_string(passes.whole + 1) : "") +
                   "; the results above cover " + PassesText(passes);
        case RamEnd::kStoppedAtFault:
            return "stopped at the first fault (--stop-on-fault); the results above cover " +
                   PassesText(passes);
        case RamEnd::kCancelled:
            return "";  // the command says how it was cancelled
    }
    return "";
}

}  // namespace hwcheck
