// SPDX-License-Identifier: Apache-2.0
// hwcheck as a process: where the results go (--output, standard output
// closed, a reader that goes away).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "process.h"

namespace hwselftest::testing {
namespace {

#ifndef _WIN32
// Results that cannot be written are an environment error, for every command
// that writes results (/dev/full refuses every write).
TEST(HwcheckProcess, UnwritableOutputExitsTwo) {
    for (const char* command : {"list", "run sse", "cpu --json", "--help", "--version"}) {
        ChildOptions options;
        options.argv = {"/bin/sh", "-c", ShellRedirect(command, ">/dev/full")};
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_NE(run.err.find("cannot write the results to standard output (No space left"),
                  std::string::npos)
            << command << ": " << run.err;
    }
}
#endif

// The file is replaced whatever the outcome: a pass, a CPU that could not be
// used (2); the failure and the cancel are the end-to-end test's. Nothing
// goes to standard output, no temporary file stays behind.
TEST(HwcheckProcess, OutputFileIsReplacedWhateverTheOutcome) {
    std::vector<int> allowed = AllowedCpus();
    std::string unusable =
        std::to_string(allowed.front()) + "," + std::to_string(allowed.size() > 1 ? allowed[1] : 4000);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string wanted;
    } cases[] = {
        {{"run", "sse", "--format", "prometheus"}, 0,
         "hwselftest_item_passed{check=\"cpu\",item=\"sse\",cpu=\"any\",command=\"run sse\"} 1\n"},
        {{"cpu", "--cpus", unusable, "--format", "prometheus"}, 2, "} 0\n"},
        {{"run", "sse", "--json"}, 0, "{\"test\":\"sse\",\"code\":0,"},
        {{"run", "sse"}, 0, "  pass "},
        {{"ram", "--size", "8M", "--threads", "1", "--format", "prometheus"}, 0,
         "hwselftest_ram_passed{command=\"ram --size 8M --threads 1\"} 1\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir("output");
        std::string path = dir.file("hwcheck.prom");
        WriteFile(path, "stale\n");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", path});
        ChildOptions options = Hwcheck(args);
        options.cpus = std::vector<int>{allowed.front()};
        Outcome run = RunHwcheck(options);
        std::string what = c.args.front() + " " + c.args[1];
        EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
        EXPECT_EQ(run.out, "") << what;
        std::string text = ReadFile(path);
        EXPECT_EQ(text.find("stale"), std::string::npos) << what;
        EXPECT_NE(text.find(c.wanted), std::string::npos) << what << ": " << text;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"hwcheck.prom"}) << what;
#ifndef _WIN32
        // Readable by others (node_exporter runs as a user of its own).
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0044, 0044u) << what << std::oct << st.st_mode;
#endif
    }
}

TEST(HwcheckProcess, OutputFileThatCannotBeMadeRunsNothing) {
    ScratchDir dir("unwritable");
    std::string path = dir.file("missing-directory") + "/hwcheck.prom";
    Outcome run = RunHwcheck({"memory", "--format", "prometheus", "--output", path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("hwcheck: --output " + path + ": cannot create a file in "),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(dir.names().empty());
}

#ifndef _WIN32
TEST(HwcheckProcess, ClosedStandardOutputExitsTwo) {
    for (const char* command : {"--version", "--help", "cpu"}) {
        ChildOptions options;
        options.argv = {"/bin/sh", "-c", ShellRedirect(command, ">&-")};
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 2) << command << ": " << run.err;
        EXPECT_NE(run.err.find("cannot write the results to standard output (Bad file"),
                  std::string::npos)
            << command << ": " << run.err;
    }
}

// A reader that goes away: no SIGPIPE death, the write's own reason, status
// 2 as on Windows, and nothing more run after the failed write (a soak of a
// minute ends at once). The shell reports hwcheck's status on standard error.
TEST(HwcheckProcess, ClosedPipeStopsTheRunWithStatusTwo) {
    const char* commands[] = {
        "run stuck-addr --duration 60 --json",
        "cpu --per-cpu --duration 60 --json",
        "run sse --duration 60",
        // 'ram' writes through the same writer: a step's line that fails
        // ends the run there.
        "ram --size 8M --tests own-address --duration 60 --json",
        "ram --size 8M --tests own-address --duration 60",
    };
    for (const char* command : commands) {
        // Appended piece by piece, as ShellRedirect does (GCC 12's false
        // -Warray-bounds on a chain of + from a literal).
        std::string line = "( \"";
        line += HWCHECK_PATH;
        line += "\" ";
        line += command;
        line += "; echo \"status $?\" >&2 ) | head -c 10 >/dev/null";
        ChildOptions options;
        options.argv = {"/bin/sh", "-c", line};
        auto start = std::chrono::steady_clock::now();
        Outcome run = RunHwcheck(options, Deadline());
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 30) << command << ": the soak ran on";
        EXPECT_NE(run.err.find("(Broken pipe)"), std::string::npos) << command << ": " << run.err;
        EXPECT_NE(run.err.find("status 2\n"), std::string::npos) << command << ": " << run.err;
    }
}

#endif
}  // namespace
}  // namespace hwselftest::testing
