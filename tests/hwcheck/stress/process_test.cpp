// SPDX-License-Identifier: Apache-2.0
// hwcheck stress as a process: what it refuses, its JSON Lines and its
// Prometheus file of a short clean run, and Ctrl-C and SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "../process.h"
#include "hwcheck/system/processor.h"
#include "hwselftest_stress.h"

namespace hwselftest::testing {
namespace {

// Two CPUs this process may use, as --cpus (one where it has one).
std::string TwoCpus() {
    // Without a comma the result names one CPU, and callers test for the comma to know how many
    // rows or tallies to expect. at(0) throws on an empty list, so a process with no allowed CPU
    // fails the test here.
    std::vector<int> cpus = AllowedCpus();
    if (cpus.size() < 2) return std::to_string(cpus.at(0));
    return std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
}

TEST(HwcheckStress, Refusals) {
    // Each case pairs a command line with fragments its refusal must contain, so the wording
    // around them may change. 0 and 65537 lie one step outside either end of the batch range 1 to
    // 65536, while 1e3 would be in range as a number and is refused for its form.
    const std::vector<std::pair<std::vector<std::string>, std::vector<const char*>>> cases = {
        {{"stress", "--raw"}, {"--raw", "--json"}},
        {{"stress", "--per-cpu"}, {"--per-cpu", "--cpus"}},
        {{"stress", "--repeat", "2"}, {"--duration"}},
        {{"stress", "--keep-going"}, {"--duration"}},
        {{"stress", "--kernels", "int-carry,nonesuch"}, {"nonesuch", "hwcheck list"}},
        {{"stress", "--kernels", ""}, {"empty name"}},
        {{"stress", "--batch", "0"}, {"--batch", "from 1 to 65536"}},
        {{"stress", "--batch", "65537"}, {"--batch", "from 1 to 65536"}},
        {{"stress", "--batch", "1e3"}, {"--batch"}},
        {{"stress", "--seed", "0xno"}, {"--seed", "64-bit"}},
        {{"stress", "--first-batch", "-1"}, {"--first-batch"}},
        {{"stress", "--first-batch", "0x10"}, {"--first-batch", "decimal"}},
        {{"stress", "--max-temperature", "0"}, {"--max-temperature", "Celsius"}},
        {{"stress", "--max-temperature", "hot"}, {"--max-temperature", "Celsius"}},
        {{"stress", "--duration", "0"}, {"--duration"}},
        {{"stress", "--cpus", "99999"}, {"--cpus 99999"}},
        {{"stress", "--idle", "extra"}, {"unexpected argument 'extra'"}},
    };
    for (const auto& [args, says] : cases) ExpectRefused(args, says);
}

TEST(HwcheckStress, MaxTemperatureNeedsASensor) {
    // Whether a temperature can be read depends on the machine, so the test takes a reading itself
    // and expects one of two outcomes: a normal run, or a refusal of the option.
    if (hwcheck::ProcessorTemperatureC()) {
        // With a sensor the limit is taken; 150 C is never reached.
        Outcome run = RunHwcheck({"stress", "--duration", "0.2", "--cpus", TwoCpus(), "--kernels",
                                  "int-carry", "--max-temperature", "150", "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        return;
    }
    ExpectRefused({"stress", "--max-temperature", "90"}, {"--max-temperature", "no"});
}

TEST(HwcheckStress, JsonLinesOfACleanRun) {
    const std::string cpus = TwoCpus();
    // Not every x86 processor has avx512f-ps, so the checks below accept it either as run or as
    // unsupported and take their counts from the start line.
    Outcome run = RunHwcheck({"stress", "--duration", "0.5", "--cpus", cpus, "--kernels",
                              "int-carry,sse2-pd,avx512f-ps", "--seed", "7", "--batch", "256",
                              "--idle", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> lines = JsonLines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    const rapidjson::Value& start = lines.front();
    EXPECT_EQ(Str(start, "stress"), "start");
    EXPECT_EQ(Str(start, "seed"), "0x0000000000000007");
    EXPECT_EQ(start["batch"].GetUint(), 256u);
    EXPECT_TRUE(start["idle"].GetBool());
    // The kernels the machine lacks are listed and never run.
    std::set<std::string> ran, unsupported;
    for (const rapidjson::Value& k : start["kernels"].GetArray()) ran.insert(k.GetString());
    for (const rapidjson::Value& k : start["unsupported"].GetArray())
        unsupported.insert(k.GetString());
    // The three kernels asked for must be split between the two lists. One missing from both would
    // give 2, and one in both would give 4.
    EXPECT_EQ(ran.size() + unsupported.size(), 3u);
    for (const std::string& name : unsupported)
        EXPECT_EQ(hwselftest_stress_supported(hwselftest_stress_find(name.c_str())), 0) << name;
    // Both sides are booleans: the notice on stderr must be there when a kernel was left out and
    // absent when none was.
    EXPECT_EQ(run.err.find("not run") != std::string::npos, !unsupported.empty()) << run.err;
    std::size_t tallies = 0;
    for (const rapidjson::Document& line : lines) {
        // Lines are told apart by the members they carry. Start and summary have no "operations",
        // so they are passed over here and checked on their own.
        if (!line.HasMember("operations")) continue;
        ++tallies;
        for (const char* key : {"cpu", "kernel", "operations", "failures", "seconds"})
            EXPECT_TRUE(line.HasMember(key)) << key;
        EXPECT_TRUE(ran.count(Str(line, "kernel"))) << Str(line, "kernel");
        EXPECT_EQ(line["failures"].GetUint64(), 0u);
    }
    // One tally per CPU and kernel that ran: with all three kernels on two CPUs that is 6, and on
    // a machine without avx512f-ps it is 4.
    EXPECT_EQ(tallies, ran.size() * (cpus.find(',') != std::string::npos ? 2 : 1));
    const rapidjson::Value& summary = lines.back();
    EXPECT_EQ(Str(summary, "summary"), "stress");
    EXPECT_EQ(Str(summary, "status"), "passed");
    EXPECT_EQ(Str(summary, "end"), "deadline");
    EXPECT_TRUE(summary["failuresByCpu"].IsObject());
    // The run ended at its deadline, so the time it reports can't be shorter than the --duration
    // of 0.5 given above.
    EXPECT_GE(summary["seconds"].GetDouble(), 0.5);
}

TEST(HwcheckStress, PrometheusFileOfACleanRun) {
    ScratchDir dir("stress-prometheus");
    const std::string path = dir.file("stress.prom");
    Outcome run = RunHwcheck({"stress", "--duration", "0.3", "--cpus", TwoCpus(), "--kernels",
                              "int-carry", "--format", "prometheus", "--output", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    Exposition e = ReadExposition(ReadFile(path));
    // The label is not the command line as typed: --kernels comes before --cpus and --duration,
    // and --format and --output are left out. TwoCpus() is called again here, so it must give the
    // same list both times.
    const std::string command = "command=\"stress --kernels int-carry --cpus " + TwoCpus() +
                                " --duration 0.3\"";
    EXPECT_EQ(e.samples.at("hwselftest_stress_passed{" + command + "}"), 1);
    // TwoCpus() begins with the first allowed CPU, so this CPU is certain to have been part of the
    // run.
    const std::string first = std::to_string(AllowedCpus().front());
    EXPECT_GT(e.samples.at("hwselftest_stress_operations{cpu=\"" + first +
                           "\",kernel=\"int-carry\"," + command + "}"),
              0);
    // The directory must hold the finished file alone, with no temporary file left beside it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"stress.prom"});
}

TEST(HwcheckStress, TableAndProgressLineOnATerminal) {
    for (bool terminal : {true, false}) {
        // The terminal half is skipped where a child can't be given a terminal; the other half
        // still runs.
        if (terminal && !kChildTerminals) continue;
        ChildOptions options = Hwcheck({"stress", "--duration", "0.6", "--cpus", TwoCpus(),
                                        "--kernels", "int-carry,int-shift"});
        options.stderrTerminal = terminal;
        options.setEnv.push_back("TERM=xterm");
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 0) << run.err;
        // TERM is the same in both halves, so the progress text must depend on whether stderr is a
        // terminal.
        EXPECT_EQ(run.err.find("CPU stress: ") != std::string::npos, terminal) << run.err;
        // A row per CPU and kernel under the table's heading.
        std::vector<std::string> lines = WholeLines(run.out);
        std::size_t rows = 0;
        for (const std::string& line : lines)
            if (line.find(" int-carry ") != std::string::npos ||
                line.find(" int-shift ") != std::string::npos)
                ++rows;
        // Two kernels on two CPUs make 4 rows, and on one CPU 2. The spaces around the names in
        // the search keep to whole table cells.
        EXPECT_EQ(rows, 2 * (TwoCpus().find(',') != std::string::npos ? 2u : 1u)) << run.out;
        ASSERT_FALSE(lines.empty());
        // rfind with position 0 matches at the start of the line and nowhere else, so this is a
        // prefix test.
        EXPECT_EQ(lines.back().rfind("PASSED: 0 failures in ", 0), 0u) << run.out;
    }
}

#ifndef _WIN32
// A stop must end the run within a fifth of a second. A machine loaded with
// other work can hold one stop back past that (its scheduler, not hwcheck);
// a stop that waits for a kernel call to end fails every try. So up to three
// tries, each checked whole, until one is in time.
constexpr int kStopTries = 3;
constexpr double kStopSeconds = 0.2;

TEST(HwcheckStress, CtrlCStopsWithinAFifthOfASecond) {
    // avx512f-ps's calls are the longest: a second or two each, where the
    // machine has it.
    std::string times;
    for (int attempt = 0; attempt < kStopTries; ++attempt) {
        Child child(Interruptible({"stress", "--duration", "60", "--cpus", TwoCpus(), "--json"}));
        // Output must have begun before the interrupt is sent, or the signal could arrive before
        // the run is under way. The pause after it gives the kernel calls time to start.
        ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, Deadline()))
            << child.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The clock is read before the signal is sent, so the time taken to deliver it counts
        // against the limit.
        const auto sent = std::chrono::steady_clock::now();
        child.Interrupt();
        // Timing ends when the summary appears, not when the process exits, so the exit status is
        // collected after the measurement.
        ASSERT_TRUE(child.ReadUntil(
            [&] { return child.out().find("\"summary\"") != std::string::npos; }, Deadline()))
            << child.err();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        // 130 is 128 plus 2, the number of SIGINT, as shells report it.
        EXPECT_EQ(child.Wait(Deadline()), 130) << child.err();
        std::vector<rapidjson::Document> lines = JsonLines(child.out());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Str(lines.back(), "status"), "cancelled");
        EXPECT_NE(child.err().find("cancelled with Ctrl-C"), std::string::npos) << child.err();
        times += std::to_string(seconds) + " s ";
        // One try in time passes the test, but the checks above have run by then, and a wrong
        // status or message in an earlier, slower try still fails it.
        if (seconds < kStopSeconds) return;
    }
    // Reached when all tries were too slow; the message lists each one's time.
    ADD_FAILURE() << "no Ctrl-C stopped the run within " << kStopSeconds << " s: " << times;
}

TEST(HwcheckStress, SigtermStopsWith143) {
    std::string times;
    for (int attempt = 0; attempt < kStopTries; ++attempt) {
        Child child(Hwcheck({"stress", "--duration", "60", "--cpus", TwoCpus(), "--format",
                             "prometheus"}));
        // No output is awaited here before the signal, so this pause alone gives the run time to
        // start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        child.Terminate();
        // 143 is 128 plus 15, the number of SIGTERM. Unlike the Ctrl-C test, the time taken below
        // includes the exit of the process.
        EXPECT_EQ(child.Wait(Deadline()), 143) << child.err();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        Exposition e = ReadExposition(child.out());
        // A cancelled run has neither passed nor failed, so the passed family must be absent
        // altogether, not present with the value 0. The cancelled family has one sample in its
        // place.
        EXPECT_EQ(e.familySamples.count("hwselftest_stress_passed"), 0u)
            << "a verdict after a cancel";
        EXPECT_EQ(e.familySamples.at("hwselftest_stress_cancelled"), 1);
        EXPECT_NE(child.err().find("SIGTERM"), std::string::npos) << child.err();
        times += std::to_string(seconds) + " s ";
        if (seconds < kStopSeconds) return;
    }
    ADD_FAILURE() << "no SIGTERM stopped the run within " << kStopSeconds << " s: " << times;
}
#endif

}  // namespace
}  // namespace hwselftest::testing
