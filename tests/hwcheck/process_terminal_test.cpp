// SPDX-License-Identifier: Apache-2.0
// hwcheck as a process on a terminal and off it: colour and the progress line.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cctype>
#include <string>

#include "process.h"

namespace hwselftest::testing {
namespace {

// Colour and progress belong to terminals: each is checked with its stream
// on a pseudo-terminal and on a pipe (on the pipe only where the platform
// has no terminal a test can read back, see kChildTerminals).
TEST(HwcheckProcess, ColourOnlyOnATerminalWithoutNoColor) {
    struct Case {
        bool terminal;
        bool noColor;
        bool colour;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        if (c.terminal && !kChildTerminals) continue;
        ChildOptions options = Hwcheck({"run", "sse"});
        options.stdoutTerminal = c.terminal;
        options.setEnv.push_back("TERM=xterm");
        if (c.noColor) options.setEnv.push_back("NO_COLOR=1");
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("pass"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("\033[32mpass\033[0m") != std::string::npos, c.colour)
            << "terminal " << c.terminal << ", NO_COLOR " << c.noColor << ": " << run.out;
    }
}

// "about 45%" after the text, as the progress line estimates it.
bool HasPercent(const std::string& err, const std::string& before) {
    for (std::size_t at = err.find(before); at != std::string::npos;
         at = err.find(before, at + 1)) {
        std::size_t digits = at + before.size();
        std::size_t end = digits;
        while (end < err.size() && std::isdigit(static_cast<unsigned char>(err[end]))) ++end;
        if (end > digits && end < err.size() && err[end] == '%') return true;
    }
    return false;
}

// On a terminal a long single test shows how far it is. Off a terminal
// there is no progress line: ListedTestsAllRunByName runs the same test (and
// every other) with standard error on a pipe and finds it empty. The paced
// test device makes the random test last about a second everywhere, a few
// redraws of the line.
TEST(HwcheckProcess, ProgressOnlyOnATerminal) {
    if (!kChildTerminals) GTEST_SKIP() << "no terminal that a test can read back here";
    ChildOptions options = Hwcheck({"run", "random", "--json"});
    options.stderrTerminal = true;
    options.setEnv.push_back("TERM=xterm");
    Outcome run = RunHwcheck(WithTestDevice(options, kPacedDeviceMicroseconds));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("random"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" s"), std::string::npos) << "no elapsed time: " << run.err;
    EXPECT_TRUE(HasPercent(run.err, "random, about ")) << "how far: " << run.err;
    EXPECT_EQ(JsonLines(run.out).size(), 1u) << "progress mixed into the results";
}

TEST(HwcheckProcess, ProgressNamesTheTestTheMemoryCheckIsIn) {
    // The check is one call; its random test, the fifth, takes nearly all
    // of its time, and every redraw after the first falls in it.
    if (!kChildTerminals) GTEST_SKIP() << "no terminal that a test can read back here";
    ChildOptions options = Hwcheck({"memory", "--json"});
    options.stderrTerminal = true;
    options.setEnv.push_back("TERM=xterm");
    Outcome run = RunHwcheck(WithTestDevice(options, kPacedDeviceMicroseconds));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(HasPercent(run.err, "memory check: random (test 5 of 9), about ")) << run.err;
    EXPECT_EQ(run.err.find("(test 6 of 9)"), std::string::npos)
        << "past the random test: " << run.err;
}
}  // namespace
}  // namespace hwselftest::testing
