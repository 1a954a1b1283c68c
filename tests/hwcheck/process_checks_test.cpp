// SPDX-License-Identifier: Apache-2.0
// hwcheck as a process on this machine: the checks and single tests in every
// format, soaks, and a memory test without its buffer.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "process.h"

namespace hwselftest::testing {
namespace {

// Each test starts hwcheck as a child process and judges it from outside, by exit status, standard
// output and standard error. RunHwcheck returns an Outcome; Lines, JsonLines or ReadExposition
// then splits its output, depending on whether text, JSON or Prometheus was asked for. The tests
// share no state and may run in any order. Within a test, ASSERT guards the steps that later
// indexing depends on, while EXPECT lets the remaining comparisons still report.
TEST(HwcheckProcess, DefaultRunsBothChecksForPeople) {
    Outcome run = RunHwcheck(FastDeviceHwcheck({}));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "") << "progress or messages although standard error is not a terminal";
    EXPECT_EQ(run.out.find('\033'), std::string::npos) << "colour although not a terminal";
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match only at the very start, so comparing its result with 0 is a
    // prefix test. The same idiom recurs in the tests below.
    EXPECT_EQ(lines.front().rfind("CPU check: passed", 0), 0u) << run.out;
    // Index of the memory check's heading. The search ends at lines.size() when there is no such
    // line, so the assertion after it must come before any use of lines[memory].
    std::size_t memory = 0;
    while (memory < lines.size() && lines[memory].rfind("Memory check: ", 0) != 0) ++memory;
    ASSERT_LT(memory, lines.size()) << run.out;
    EXPECT_EQ(lines[memory].rfind("Memory check: passed", 0), 0u) << run.out;
    // What it covered, so that nobody reads it as a verdict on the RAM.
    EXPECT_NE(lines[memory].find("tests, "), std::string::npos) << lines[memory];
    EXPECT_NE(lines[memory].find("; 2 MiB, which sit in the processor's cache: 'hwcheck ram' "
                                 "tests the RAM)"),
              std::string::npos)
        << lines[memory];
    // With the heading at index 7 of 17 lines, 17 - 7 - 1 leaves 9 item lines. Anything printed
    // after the last item would break this count.
    EXPECT_EQ(lines.size() - memory - 1, 9u) << "one line per memory check item\n" << run.out;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (i == memory) continue;
        EXPECT_EQ(lines[i].rfind("  pass", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("0x0000 (0)"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("{CHECKITEM_"), std::string::npos) << "no sentence: " << lines[i];
    }
}

TEST(HwcheckProcess, JsonIsTheRawReportWithAUtf8DisplayName) {
    Outcome json = RunHwcheck(FastDeviceHwcheck({"--json"}));
    Outcome raw = RunHwcheck(FastDeviceHwcheck({"--raw"}));
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(raw.status, 0) << raw.err;
    std::vector<rapidjson::Document> docs = JsonLines(json.out);
    // The fixed order, CPU first and memory second, is what lets the two formats be compared by
    // index below.
    ASSERT_EQ(docs.size(), 2u) << json.out;
    ExpectReport(docs[0], "CPUCheck", kCpuUtf8, 6);
    ExpectReport(docs[1], "MemCheck", kMemUtf8, 9);
    EXPECT_EQ(docs[1]["checkItems"].Size(), 9u);

    // --raw: the library's bytes, GBK names included; otherwise identical.
    std::vector<std::string> rawLines = Lines(raw.out);
    std::vector<std::string> jsonLines = Lines(json.out);
    ASSERT_EQ(rawLines.size(), 2u) << raw.out;
    // Left the bytes expected from --raw, right the UTF-8 name that --json puts in their place, in
    // the order of the report lines.
    const std::pair<std::string, std::string> names[] = {
        {"CPU\xBC\xEC\xB2\xE9", kCpuUtf8}, {"\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2", kMemUtf8}};
    for (int i = 0; i < 2; ++i) {
        std::string expected = rawLines[i];
        // The closing quote is part of the search, so the name must match in full and not just as
        // a prefix of a longer one.
        std::size_t at = expected.find("\"className\":\"" + names[i].first + "\"");
        ASSERT_NE(at, std::string::npos) << "no GBK name in raw report " << rawLines[i];
        // The key, its colon and three quotes, \"className\":\", are 13 bytes, so at + 13 is the
        // first byte of the name. The length replaced is that of the raw name, 7 bytes for the CPU
        // entry, whatever the length of the UTF-8 one.
        expected.replace(at + 13, names[i].first.size(), names[i].second);
        // The two lines come from separate runs of hwcheck, so this holds only as long as a report
        // contains nothing that changes from run to run, such as a time.
        EXPECT_EQ(jsonLines[i], expected);
    }
}

TEST(HwcheckProcess, SubcommandsRunOneCheck) {
    struct Case {
        const char* subcommand;
        const char* cls;
    } cases[] = {{"cpu", "CPUCheck"}, {"memory", "MemCheck"}};
    for (const Case& c : cases) {
        Outcome run = RunHwcheck(FastDeviceHwcheck({c.subcommand, "--json"}));
        EXPECT_EQ(run.status, 0) << c.subcommand << run.err;
        std::vector<rapidjson::Document> docs = JsonLines(run.out);
        // A single document shows that the other check was not reported as well.
        ASSERT_EQ(docs.size(), 1u) << run.out;
        EXPECT_EQ(Str(docs[0], "class"), c.cls);
    }
    // Options may also come before the subcommand.
    Outcome before = RunHwcheck({"--json", "cpu"});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(JsonLines(before.out).size(), 1u) << before.out;
}

TEST(HwcheckProcess, ListedTestsAllRunByName) {
    Outcome list = RunHwcheck({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Two entries precede the test names, so the result at index i belongs to args[i + 2]: result
    // 0 to args[2].
    std::vector<std::string> args = {"run", "--json"};
    std::map<std::string, std::string> kinds;
    for (const rapidjson::Document& doc : JsonLines(list.out)) {
        if (Str(doc, "kind") == "stress") continue;  // 'stress' takes those
        args.push_back(Str(doc, "test"));
        kinds[Str(doc, "test")] = Str(doc, "kind");
        EXPECT_NE(Str(doc, "description"), "");
    }
    // The map keeps one entry per name, so 20 here means 20 different names. Adding or removing a
    // test that is not of kind stress changes this number and the count of results below.
    ASSERT_EQ(kinds.size(), 20u) << list.out;

    Outcome run = RunHwcheck(FastDeviceHwcheck(args));
    EXPECT_EQ(run.status, 0) << run.err;
    // Long single tests among them (random), and no progress line: standard
    // error is a pipe here, not a terminal.
    EXPECT_EQ(run.err, "") << "progress or messages although standard error is not a terminal";
    std::vector<rapidjson::Document> results = JsonLines(run.out);
    ASSERT_EQ(results.size(), 20u) << run.out;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const rapidjson::Value& r = results[i];
        EXPECT_EQ(Str(r, "test"), args[i + 2]) << "results out of order";
        // RapidJSON asserts when a missing member or one of another type is read, so the type is
        // settled before GetUint.
        ASSERT_TRUE(r.HasMember("code") && r["code"].IsUint());
        EXPECT_EQ(r["code"].GetUint(), 0u) << Str(r, "test");
        EXPECT_TRUE(r["passed"].GetBool()) << Str(r, "test");
        EXPECT_EQ(Str(r, "status"), "passed") << Str(r, "test");
        std::string token = Str(r, "token");
        // For a CPU test only the start of the token is fixed here; the memory tests share one
        // success token, which is compared whole.
        if (kinds[args[i + 2]] == "cpu") {
            EXPECT_EQ(token.rfind("{CPU_MSG_", 0), 0u) << token;
        } else {
            EXPECT_EQ(token, "{MEMORY_MSG_SUCCESS}");
        }
    }

    // The human list names the same tests.
    Outcome human = RunHwcheck({"list"});
    EXPECT_EQ(human.status, 0);
    // The blanks around the name keep a short name from being found inside a longer one: \"  sse
    // \" matches neither sse2 nor ssse3.
    for (const auto& [name, kind] : kinds)
        EXPECT_NE(human.out.find("  " + name + " "), std::string::npos) << name;
}

TEST(HwcheckProcess, SingleTestsForPeople) {
    Outcome run = RunHwcheck({"run", "sse2", "stuck-addr"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // Single tests print no heading: one line each, in the order given, so lines[0] is sse2 and
    // lines[1] is stuck-addr.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_NE(lines[0].find("sse2"), std::string::npos);
    EXPECT_NE(lines[0].find("Every instruction of the test gave the expected result."),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("The memory held every value the test expected."), std::string::npos)
        << lines[1];
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("  pass", 0), 0u) << line;
        EXPECT_NE(line.find("0x0000 (0)"), std::string::npos) << line;
    }
}

TEST(HwcheckProcess, PrometheusTextfileReadsBack) {
    Outcome run = RunHwcheck(FastDeviceHwcheck({"--format", "prometheus"}));
    ASSERT_EQ(run.status, 0) << run.err;
    Exposition e = ReadExposition(run.out);
    EXPECT_EQ(e.samples["hwselftest_check_passed{check=\"cpu\",cpu=\"any\",command=\"default\"}"], 1);
    EXPECT_EQ(e.samples["hwselftest_check_passed{check=\"memory\",cpu=\"any\",command=\"default\"}"], 1);
    EXPECT_EQ(e.samples["hwselftest_check_error_code{check=\"memory\",cpu=\"any\",command=\"default\"}"], 0);
    EXPECT_EQ(e.samples["hwselftest_item_passed{check=\"memory\",item=\"bit-flip\",cpu=\"any\",command=\"default\"}"],
              1);
    // familySamples is looked up by metric name without labels and gives the number of its series:
    // here one for cpu and one for memory.
    EXPECT_EQ(e.familySamples["hwselftest_check_passed"], 2);
    int memoryItems = 0;
    // The prefix stops after the check label, so it takes in each memory item whatever its name
    // and leaves the CPU items out.
    for (const auto& [series, value] : e.samples)
        if (series.rfind("hwselftest_item_passed{check=\"memory\"", 0) == 0) ++memoryItems;
    EXPECT_EQ(memoryItems, 9);
    EXPECT_EQ(e.familySamples["hwselftest_item_supported"],
              e.familySamples["hwselftest_item_passed"])
        << "every test that ran is marked supported";
    EXPECT_EQ(e.samples["hwselftest_runs{command=\"default\"}"], 1);
    EXPECT_EQ(e.samples["hwselftest_runs_passed{command=\"default\"}"], 1);
    EXPECT_EQ(e.samples["hwselftest_cancelled{command=\"default\"}"], 0);
    // A lower bound that only a clock time can reach: 1.6e9 seconds is some 50 years, far more
    // than an uptime.
    EXPECT_GT(e.samples["hwselftest_last_run_timestamp_seconds{command=\"default\"}"], 1.6e9);
    int buildInfo = 0;
    // The version is not spelled out, so a new release does not break the test; only the metric,
    // its first label and the value 1 are fixed.
    for (const auto& [series, value] : e.samples)
        if (series.rfind("hwselftest_build_info{version=\"", 0) == 0 && value == 1) ++buildInfo;
    EXPECT_EQ(buildInfo, 1) << "one hwselftest_build_info series, naming hwcheck's version";
    // Every series names what the file ran, so that another command's file
    // beside it holds none of the same.
    for (const auto& [series, value] : e.samples)
        EXPECT_TRUE(series.find("command=\"default\"}") != std::string::npos) << series;

    Outcome single = RunHwcheck({"run", "ssse3", "board", "--format", "prometheus"});
    ASSERT_EQ(single.status, 0) << single.err;
    Exposition s = ReadExposition(single.out);
    // The command label holds the subcommand and the test names but not --format prometheus, so it
    // reads \"run ssse3 board\".
    EXPECT_EQ(s.samples["hwselftest_item_passed{check=\"cpu\",item=\"ssse3\",cpu=\"any\",command=\"run ssse3 board\"}"], 1);
    EXPECT_EQ(s.samples["hwselftest_item_result_code{check=\"memory\",item=\"board\",cpu=\"any\",command=\"run ssse3 board\"}"],
              0);
    EXPECT_EQ(s.samples["hwselftest_item_supported{check=\"cpu\",item=\"ssse3\",cpu=\"any\",command=\"run ssse3 board\"}"], 1);
    EXPECT_EQ(s.familySamples["hwselftest_item_supported"], 2);
    // count is used because operator[] would add the missing entry and return 0. No whole check
    // ran here, so its family must be absent.
    EXPECT_EQ(s.familySamples.count("hwselftest_check_passed"), 0u);
}

TEST(HwcheckProcess, SoakCountsItsRuns) {
    Outcome run = RunHwcheck({"cpu", "--repeat", "3", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    // Three reports, one per run, and then the summary at index 3.
    ASSERT_EQ(docs.size(), 4u) << run.out;
    for (unsigned i = 0; i < 3; ++i) {
        // Runs are numbered from 1, so docs[0] carries run 1.
        EXPECT_EQ(docs[i]["run"].GetUint(), i + 1);
        EXPECT_EQ(Str(docs[i], "class"), "CPUCheck");
    }
    EXPECT_EQ(docs[3]["runs"].GetUint(), 3u);
    EXPECT_EQ(docs[3]["passed"].GetUint(), 3u);
    EXPECT_EQ(docs[3]["failed"].GetUint(), 0u);
    EXPECT_FALSE(docs[3]["cancelled"].GetBool());

    Outcome human = RunHwcheck({"cpu", "--repeat", "2"});
    EXPECT_EQ(human.status, 0);
    EXPECT_NE(human.out.find("Run 2 of 2: passed"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("2 of 2 runs passed"), std::string::npos) << human.out;
}

TEST(HwcheckProcess, SoakForADuration) {
    // A steady clock does not jump when the system time is set. The span also includes starting
    // and ending the process, so it cannot be shorter than the soak itself.
    auto start = std::chrono::steady_clock::now();
    Outcome run = RunHwcheck({"run", "stuck-addr", "--duration", "0.3", "--json"});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    // At least two runs and the summary: a soak that stopped after its first run would give only
    // two documents.
    ASSERT_GE(docs.size(), 3u) << run.out;
    const rapidjson::Value& summary = docs.back();
    ASSERT_TRUE(summary.HasMember("runs")) << run.out;
    // How many runs fit into 0.3 s depends on the machine, so the count is taken from the output:
    // 3 documents mean 2 runs.
    EXPECT_EQ(summary["runs"].GetUint(), docs.size() - 1);
    EXPECT_EQ(summary["passed"].GetUint(), docs.size() - 1);
    EXPECT_GE(summary["seconds"].GetDouble(), 0.3);
    EXPECT_GE(seconds, 0.3);
}

#ifdef HWCHECK_REFUSE_PRELOAD
// A memory test without its buffer (every 2 MiB request refused): the memory
// was not tested, which must not read as bad memory in any format.
TEST(HwcheckProcess, MemoryTestWithoutBufferIsAnErrorNotAFailure) {
    auto refused = [](std::vector<std::string> args) {
        ChildOptions options = Hwcheck(std::move(args));
        // Appended rather than assigned, so that whatever environment Hwcheck has already set for
        // the child stays in place.
        options.setEnv.insert(options.setEnv.end(),
                              {"LD_PRELOAD=" HWCHECK_REFUSE_PRELOAD, "HWSELFTEST_REFUSE=buffer"});
        return RunHwcheck(options);
    };
    Outcome json = refused({"run", "sse", "board", "--json"});
    // One test that could not be done decides the status of the whole command, although sse passed
    // beside it.
    EXPECT_EQ(json.status, 3) << json.err;
    std::vector<rapidjson::Document> docs = JsonLines(json.out);
    ASSERT_EQ(docs.size(), 2u) << json.out;
    EXPECT_EQ(Str(docs[0], "status"), "passed");
    EXPECT_EQ(Str(docs[1], "status"), "error");
    EXPECT_EQ(docs[1]["code"].GetUint(), 0x7001u);
    EXPECT_NE(json.err.find("not tested"), std::string::npos) << json.err;

    Outcome prometheus = refused({"memory", "--format", "prometheus"});
    EXPECT_EQ(prometheus.status, 3) << prometheus.err;
    Exposition e = ReadExposition(prometheus.out);
    // The passed series must be left out altogether, since a 0 there would read as a failure. The
    // error code series below still carries the reason.
    EXPECT_EQ(e.familySamples.count("hwselftest_check_passed"), 0u) << prometheus.out;
    EXPECT_EQ(e.familySamples.count("hwselftest_item_passed"), 0u) << prometheus.out;
    EXPECT_EQ(
        e.samples["hwselftest_check_error_code{check=\"memory\",cpu=\"any\",command=\"memory\"}"],
        0x7001);

    Outcome human = refused({"memory"});
    EXPECT_EQ(human.status, 3) << human.err;
    EXPECT_NE(human.out.find("NOT TESTED"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find("FAIL"), std::string::npos) << human.out;
}
#endif
}  // namespace
}  // namespace hwselftest::testing
