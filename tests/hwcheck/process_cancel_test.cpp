// SPDX-License-Identifier: Apache-2.0
// hwcheck as a process: Ctrl-C and SIGTERM.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace hwselftest::testing {
namespace {

// A soak of one slow test (a random test of about a second, on the paced
// test device): the first result line says the soak is under way;
// a Ctrl-C from then on lands in a run of the test, unless it comes in the
// moment between two runs, which a loaded machine can stretch. Runs the soak
// until a Ctrl-C has landed in a run (at most three times) and returns its
// output; the soak cancelled between runs must still end as cancelled.
struct Interrupted {
    std::string out, err;
    int status = -1;
};

Interrupted CtrlCInARun(const std::vector<std::string>& args, bool json) {
    Interrupted last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Child child(WithTestDevice(Interruptible(args), kPacedDeviceMicroseconds));
        EXPECT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, Deadline())) << child.err();
        child.Interrupt();
        last.status = child.Wait(Deadline());
        last.out = child.out();
        last.err = child.err();
        EXPECT_EQ(last.status, 130) << last.out << last.err;
        const bool inARun = json ? JsonLines(last.out).size() != 2
                                 : last.out.find("0x7015") != std::string::npos;
        if (inARun) return last;
        EXPECT_NE(last.out.find("ancelled"), std::string::npos) << last.out;
    }
    ADD_FAILURE() << "three Ctrl-Cs in a row landed between two runs";
    return last;
}

TEST(HwcheckProcess, CtrlCCancelsTheRunningMemoryTest) {
    Interrupted run = CtrlCInARun({"run", "random", "--repeat", "1000", "--json"}, true);
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    ASSERT_EQ(docs.size(), 3u) << run.out;
    EXPECT_EQ(docs[0]["code"].GetUint(), 0u);
    EXPECT_EQ(docs[1]["code"].GetUint(), 0x7015u);
    EXPECT_EQ(Str(docs[1], "token"), "{MEMORY_MSG_CANCLE_FAILED}");
    EXPECT_FALSE(docs[1]["passed"].GetBool());
    EXPECT_TRUE(docs[2]["cancelled"].GetBool());
    EXPECT_EQ(docs[2]["runs"].GetUint(), 1u) << "the cancelled run does not count";
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
}

TEST(HwcheckProcess, CtrlCForPeopleSaysCancelled) {
    Interrupted run = CtrlCInARun({"run", "random", "--repeat", "1000"}, false);
    EXPECT_NE(run.out.find("cancelled"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0x7015 (28693)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Cancelled by Ctrl-C"), std::string::npos) << run.out;
}

TEST(HwcheckProcess, SecondCtrlCExitsAtOnce) {
    // The memory check cannot be interrupted: the first Ctrl-C only asks to
    // stop after it, the second must not wait for it. Under wine a check
    // takes some 50 ms, so the second Ctrl-C can arrive after the check it
    // was meant for has ended and the soak has closed normally; such a try
    // proves nothing either way and is made again (Linux fails after eight).
    for (int attempt = 1;; ++attempt) {
        Child child(WithTestDevice(Interruptible({"memory", "--repeat", "1000", "--json"}),
                                   kPacedDeviceMicroseconds));
        ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, Deadline())) << child.err();
        // A moment's wait puts the first Ctrl-C inside a later check, which
        // the note then confirms.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        child.Interrupt();
        ASSERT_TRUE(
            child.ReadUntil([&] { return child.err().find("again") != std::string::npos; }, Deadline()))
            << child.err();
        // Under wine, where a check is short, a loaded machine can put the
        // first Ctrl-C between two checks: its note then names no check, and
        // the try proves nothing either way.
        const bool betweenChecks =
            child.err().find("after the memory check in progress") == std::string::npos;
        child.Interrupt();
        EXPECT_EQ(child.Wait(Deadline()), 130) << child.err();
        // The soak's summary means the check had ended when the second
        // Ctrl-C was handled (its note may still follow, from the exit).
        const bool lateSecond = child.out().find("\"runs\"") != std::string::npos;
        if ((lateSecond || betweenChecks) && attempt < 8) continue;
#ifdef _WIN32
        // A console event takes long enough under wine that every try may
        // lose; the behaviour is the same code as on Linux, where a check
        // lasts about a second and no try is lost.
        if (lateSecond || betweenChecks)
            GTEST_SKIP() << "every try's Ctrl-Cs came between or after the checks";
#endif
        EXPECT_FALSE(betweenChecks) << child.err();
        EXPECT_NE(child.err().find("second Ctrl-C"), std::string::npos) << child.err();
        // Exited within the check: the soak's summary, which follows the
        // check that the first Ctrl-C lets finish, never came; every line is
        // a report.
        EXPECT_EQ(child.out().find("\"runs\""), std::string::npos) << child.out();
        for (const std::string& line : Lines(child.out())) {
            EXPECT_NE(line.find("\"class\":\"MemCheck\""), std::string::npos) << line;
        }
        break;
    }
}

// Ctrl-C between two runs of a soak: the run that would have come next
// never starts and shows no line; every run shown completed. (A CPU check
// cannot be interrupted, so every run here either completes or never
// starts.)
TEST(HwcheckProcess, CtrlCStartsNoFurtherRun) {
    Child child(Interruptible({"cpu", "--repeat", "1000000"}));
    ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, Deadline())) << child.err();
    child.Interrupt();
    EXPECT_EQ(child.Wait(Deadline()), 130) << child.err();
    std::vector<std::string> lines = Lines(child.out());
    ASSERT_GE(lines.size(), 3u) << child.out();
    std::size_t runs = 0;
    for (const std::string& line : lines)
        if (line.rfind("Run ", 0) == 0) {
            ++runs;
            EXPECT_NE(line.find(": passed ("), std::string::npos) << line;
        }
    std::string summary = std::to_string(runs) + " of " + std::to_string(runs) + " run";
    EXPECT_EQ(lines[lines.size() - 2].rfind(summary, 0), 0u) << child.out();
    EXPECT_EQ(lines.back(), "Cancelled by Ctrl-C.");
}

// A cancelled soak's Prometheus file keeps the completed runs' results. A
// quick memory test (the random device is not the point here): a whole
// hwcheck process's time, start-up included, is many of its runs.
TEST(HwcheckProcess, CancelledSoakFileKeepsTheCompletedRuns) {
    ScratchDir dir("cancelled");
    std::string path = dir.file("hwcheck.prom");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunHwcheck({"run", "stuck-addr"}).status, 0);
    auto oneRun = std::chrono::steady_clock::now() - start;
    Child child(Interruptible({"run", "stuck-addr", "--repeat", "1000000", "--format",
                               "prometheus", "--output", path}));
    // Well into the third run or later.
    std::this_thread::sleep_for(oneRun * 5 / 2);
    child.Interrupt();
    EXPECT_EQ(child.Wait(Deadline()), 130) << child.err();
    std::string text = ReadFile(path);
    const std::string command = "command=\"run stuck-addr --repeat 1000000\"";
    const std::string labels = "{check=\"memory\",item=\"stuck-addr\",cpu=\"any\"," + command + "}";
    EXPECT_NE(text.find("hwselftest_item_passed" + labels + " 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hwselftest_item_result_code" + labels + " 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hwselftest_cancelled{" + command + "} 1\n"), std::string::npos) << text;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"hwcheck.prom"});
}

#ifndef _WIN32
// SIGTERM stops at the next safe point as Ctrl-C does: the memory test in
// progress is cancelled, the summary written, the status 128 + SIGTERM.
TEST(HwcheckProcess, SigtermStopsLikeCtrlC) {
    Child child(WithTestDevice(Hwcheck({"run", "random", "--repeat", "1000", "--json"}),
                               kPacedDeviceMicroseconds));
    ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, Deadline())) << child.err();
    child.Terminate();
    EXPECT_EQ(child.Wait(Deadline()), 143) << child.out() << child.err();
    std::vector<rapidjson::Document> docs = JsonLines(child.out());
    ASSERT_EQ(docs.size(), 3u) << child.out();
    EXPECT_EQ(docs[1]["code"].GetUint(), 0x7015u);
    EXPECT_TRUE(docs[2]["cancelled"].GetBool());
    EXPECT_NE(child.err().find("SIGTERM"), std::string::npos) << child.err();
}

TEST(HwcheckProcess, SigtermEndsAPrometheusSoakWithItsExposition) {
    Child child(Hwcheck({"run", "stuck-addr", "--duration", "60", "--format", "prometheus"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.Terminate();
    EXPECT_EQ(child.Wait(Deadline()), 143) << child.err();
    EXPECT_NE(child.out().find(
                  "\nhwselftest_cancelled{command=\"run stuck-addr --duration 60\"} 1\n"),
              std::string::npos)
        << child.out();
    EXPECT_NE(child.err().find("cancelled with SIGTERM"), std::string::npos) << child.err();
}
#endif
}  // namespace
}  // namespace hwselftest::testing
