// SPDX-License-Identifier: Apache-2.0
// hwcheck as a process: command lines refused, help and version, counts.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace hwselftest::testing {
namespace {

// Runs hwcheck with command lines it has to refuse and with some it has to accept, and compares
// its answer with the text expected. The refusals form a table, and ExpectRefused takes its rows
// one at a time. The accepted ones cover help, version and run counts with leading zeros, and are
// checked here by exit status and output.
TEST(HwcheckProcess, WrongCommandLinesExitTwoWithHelp) {
    // Each row pairs the arguments with fragments of the message, not its full wording, so the
    // text between them may change. For run sse41 they are the complaint, the suggested name and
    // the command that lists the names. Another refusal needs just another row.
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> says;  // in the message, in this order
    } cases[] = {
        {{"frob"}, {"unknown subcommand 'frob'", "cpu, memory, run, ram, stress and list"}},
        {{"--bogus"}, {"unknown option '--bogus'", "hwcheck --help"}},
        {{"cpu", "--bogus"}, {"unknown option '--bogus'", "hwcheck --help"}},
        {{"cpu", "extra"}, {"unexpected argument 'extra'", "hwcheck --help"}},
        {{"run", "sse41"}, {"unknown test 'sse41'", "did you mean 'sse4.1'", "hwcheck list"}},
        {{"run", "sse", "nosuch"}, {"unknown test 'nosuch'", "hwcheck list"}},
        {{"run"}, {"needs the names of the tests", "hwcheck list"}},
        {{"run", "sse", "sse"}, {"'sse' is named twice", "--repeat"}},
        {{"--repeat", "0"}, {"--repeat", "'0'", "from 1"}},
        {{"--repeat", "-2"}, {"--repeat", "'-2'"}},
        {{"--duration", "soon"}, {"--duration", "'soon'", "seconds"}},
        {{"--cpus", "2-1"}, {"--cpus 2-1", "ends before it starts"}},
        {{"--cpus", "x"}, {"--cpus x", "0-3,8"}},
        {{"--format", "xml"}, {"--format", "xml"}},
        {{"--json", "--raw"}, {"different output formats", "only one"}},
        {{"run", "sse", "--raw"}, {"--raw", "--json"}},
        {{"--raw", "--per-cpu"}, {"--raw", "--json with --per-cpu"}},
        {{"memory", "--per-cpu"}, {"--per-cpu", "none is chosen", "CPU tests"}},
        {{"run", "board", "--cpus", "0"}, {"--cpus", "none is chosen"}},
        {{"list", "--repeat", "2"}, {"'list'", "run options"}},
        {{"list", "--format", "prometheus"}, {"'list'", "--json"}},
        // One limit for the run count everywhere (it is 32 bits on some
        // platforms), decimal digits only, and the limit named.
        {{"--repeat", "4294967296"}, {"--repeat", "'4294967296'", "from 1 to 1000000000"}},
        {{"--repeat", "1000000001"}, {"--repeat", "from 1 to 1000000000"}},
        {{"--repeat", "0x10"}, {"--repeat", "'0x10'"}},
        {{"--repeat", "00"}, {"--repeat", "'00'"}},
        {{"--duration", "2e9"}, {"--duration", "'2e9'", "at most 1000000000"}},
        {{"--cpus", ""}, {"--cpus", "empty list"}},
        {{"list", "--cpus", ""}, {"--cpus", "empty list"}},
        {{"run", "sse4"}, {"unknown test 'sse4'", "'sse4.1' or 'sse4.2'"}},
        // Outside any ANSI code page: the name comes back as it was given.
        {{"run", "\xE6\xB5\x8B\xE8\xAF\x95"}, {"unknown test '\xE6\xB5\x8B\xE8\xAF\x95'"}},
    };
    for (const Case& c : cases) ExpectRefused(c.args, c.says);
}

TEST(HwcheckProcess, HelpAndVersionExitZero) {
    Outcome help = RunHwcheck({"--help"});
    EXPECT_EQ(help.status, 0);
    // A sample of options, a subcommand and a heading, not the full help text; an option added to
    // hwcheck need not be added here.
    for (const char* text : {"--json", "--per-cpu", "--repeat", "list", "Exit status"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    Outcome version = RunHwcheck({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the program name and the blank after it are fixed, so the version can change freely.
    EXPECT_EQ(version.out.rfind("hwcheck ", 0), 0u) << version.out;
}

// The run count is decimal however it is written: 010 is ten runs.
TEST(HwcheckProcess, RepeatCountsAreDecimal) {
    // Read as octal, 010 would be 8 and 09 would be no number, so these two tell the readings
    // apart. The first pair spells out its type because the list's element type is deduced from
    // it; the second is converted to that.
    for (const auto& [given, runs] : {std::pair<const char*, unsigned>{"010", 10}, {"09", 9}}) {
        Outcome run = RunHwcheck({"run", "sse", "--repeat", given, "--json"});
        EXPECT_EQ(run.status, 0) << given << ": " << run.err;
        std::vector<rapidjson::Document> docs = JsonLines(run.out);
        // One document per run and one summary: 010 must give 11 documents, where an octal reading
        // would give 9.
        ASSERT_EQ(docs.size(), runs + 1) << given << ": " << run.out;
        EXPECT_EQ(docs.back()["runs"].GetUint(), runs) << given;
    }
}
}  // namespace
}  // namespace hwselftest::testing
