// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/run_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hwcheck/ram/deadline.h"
#include "hwcheck/ram/run_stop.h"

namespace hwcheck::run_end_test {
namespace {

// Covers how a RAM run ends and what is then said of it. A run flag of 1 means go on;
// DeadlineWatch clears it when time is up, RunStop also at a fault if asked, and RunStop::End
// afterwards works out which RamEnd it was. The exit status, verdict and texts follow from that
// RamEnd together with whether anything failed. Cancelling outranks a failure: both cancelled rows
// give the same status and verdict.
TEST(RamEnd, DeadlinePassesUnlessSomethingFailedAndCancelHasNoVerdict) {
    struct Case {
        RamEnd end;
        bool failed;
        int status;
        const char* verdict;
        bool hasVerdict;
    } cases[] = {
        {RamEnd::kCompleted, false, 0, "passed", true},
        {RamEnd::kCompleted, true, 1, "failed", true},
        {RamEnd::kDeadline, false, 0, "passed", true},
        {RamEnd::kDeadline, true, 1, "failed", true},
        {RamEnd::kStoppedAtFault, true, 1, "failed", true},
        {RamEnd::kCancelled, false, 143, "cancelled", false},
        {RamEnd::kCancelled, true, 143, "cancelled", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        EXPECT_EQ(RamExitStatus(c.end, c.failed, 143), c.status);
        EXPECT_STREQ(RamVerdict(c.end, c.failed), c.verdict);
        EXPECT_EQ(RamHasVerdict(c.end), c.hasVerdict);
    }
    // The caller's number comes back for a cancelled run, 130 here and 143 in the table, so
    // neither is built in.
    EXPECT_EQ(RamExitStatus(RamEnd::kCancelled, false, 130), 130);
}

// The values are whole passes, tests done in the unfinished pass, tests in a pass, and whether
// there is an unfinished pass.
TEST(RamEnd, WholeAndPartPasses) {
    EXPECT_EQ(PassesText({3, 0, 7, false}), "3 passes");
    EXPECT_EQ(PassesText({1, 0, 7, false}), "1 pass");
    EXPECT_EQ(PassesText({1, 4, 7, true}), "1 pass and 4 of the 7 tests of a second");
    EXPECT_EQ(PassesText({0, 2, 7, true}), "no whole pass, 2 of the 7 tests of the first");
    EXPECT_EQ(PassesText({0, 0, 1, true}), "no whole pass, 0 of the 1 test of the first");
    // The unfinished pass is numbered one past the whole ones: 20 + 1 gives "21st". Below, 111 + 1
    // gives "112th", as numbers ending in 11 to 13 take "th" whatever their last digit.
    EXPECT_EQ(PassesText({20, 0, 7, true}), "20 passes and 0 of the 7 tests of a 21st");
    EXPECT_EQ(PassesText({111, 1, 2, true}), "111 passes and 1 of the 2 tests of a 112th");
}

TEST(RamEnd, TheDeadlineIsNotACancel) {
    EXPECT_EQ(StepCutText(std::nullopt), "");
    EXPECT_EQ(StepCutText(RamEnd::kDeadline), ", stopped at the deadline");
    EXPECT_EQ(StepCutText(RamEnd::kCancelled), ", cancelled");
    // Two whole passes put the stop in pass 3, again whole + 1.
    EXPECT_EQ(EndNote(RamEnd::kDeadline, 60, {2, 4, 7, true}),
              "stopped at the --duration deadline (60 s) in pass 3; the results above cover 2 "
              "passes and 4 of the 7 tests of a third");
    EXPECT_EQ(EndNote(RamEnd::kDeadline, 0.5, {0, 0, 7, true}),
              "stopped at the --duration deadline (0.5 s) in pass 1; the results above cover no "
              "whole pass, 0 of the 7 tests of the first");
    // The duration is passed here too, but only a deadline end may mention it.
    EXPECT_EQ(EndNote(RamEnd::kStoppedAtFault, 60, {0, 1, 7, true}),
              "stopped at the first fault (--stop-on-fault); the results above cover no whole "
              "pass, 1 of the 7 tests of the first");
    EXPECT_EQ(EndNote(RamEnd::kCompleted, 60, {3, 0, 7, false}), "");
    EXPECT_NE(EndNote(RamEnd::kDeadline, 60, {2, 4, 7, true}).find("cancel"), 0u);
}

TEST(Deadline, ClearsTheRunFlagWhenTheTimeIsUp) {
    // A plain int that the watch clears while this thread reads it, hence the atomic_ref in the
    // loop below.
    int runFlag = 1;
    // Taken before the watch exists, so the time measured cannot come out shorter than the watch's
    // own wait.
    const auto start = std::chrono::steady_clock::now();
    DeadlineWatch watch(runFlag, 0.05);
    // However loaded the machine, the flag clears, and never before 50 ms.
    while (std::atomic_ref<int>(runFlag).load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // Asked as soon as the flag reads 0, so the watch has to note the deadline before it clears
    // the flag.
    EXPECT_TRUE(watch.reached());
}

TEST(Deadline, ARunThatEndsFirstIsLeftAlone) {
    int runFlag = 1;
    {
        DeadlineWatch watch(runFlag, 3600);
        EXPECT_FALSE(watch.reached());
    }  // joins at once, long before the hour
    // Read without atomic_ref: the watch was destroyed with its block, so nothing else writes the
    // flag now.
    EXPECT_EQ(runFlag, 1);
    {
        DeadlineWatch none(runFlag, std::nullopt);
        EXPECT_FALSE(none.reached());
    }
    EXPECT_EQ(runFlag, 1);
    // A deadline beyond what the clock holds is none in practice.
    {
        // 1e300 s cannot be held in the clock's integer ticks; a careless conversion could yield a
        // time already past and stop the run at once.
        DeadlineWatch far(runFlag, 1e300);
        EXPECT_FALSE(far.reached());
    }
    EXPECT_EQ(runFlag, 1);
}

TEST(RunStop, TheFirstFaultStopsOnlyWithStopOnFault) {
    int runFlag = 1;
    RunStop keepGoing(runFlag, std::nullopt, false);
    keepGoing.Faults(5);
    EXPECT_EQ(runFlag, 1);
    // End takes whether a signal came, then whether every pass was done.
    EXPECT_EQ(keepGoing.End(false, true), RamEnd::kCompleted);

    RunStop stop(runFlag, std::nullopt, true);
    // A report of no faults must not stop the run, even with stop-on-fault.
    stop.Faults(0);
    EXPECT_EQ(runFlag, 1);
    stop.Faults(1);
    EXPECT_EQ(runFlag, 0);
    EXPECT_EQ(stop.End(false, false), RamEnd::kStoppedAtFault);
    // A signal that came as well wins: the run was cancelled.
    EXPECT_EQ(stop.End(true, false), RamEnd::kCancelled);
}

TEST(RunStop, TheDeadlineEndsARunThatWasNotDone) {
    int runFlag = 1;
    // Zero is a deadline already due, unlike nullopt, which is none.
    RunStop stop(runFlag, 0.0, false);
    while (std::atomic_ref<int>(runFlag).load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(stop.End(false, false), RamEnd::kDeadline);
    // Every pass done before the deadline was seen: completed.
    EXPECT_EQ(stop.End(false, true), RamEnd::kCompleted);
    int other = 0;  // cleared by no one of these: a signal
    // Stop-on-fault is set but no fault is reported, and there is no deadline. With the flag at 0
    // and passes undone, End infers a cancel although its first argument is false.
    RunStop none(other, std::nullopt, true);
    EXPECT_EQ(none.End(false, false), RamEnd::kCancelled);
}

}  // namespace
}  // namespace hwcheck::run_end_test
