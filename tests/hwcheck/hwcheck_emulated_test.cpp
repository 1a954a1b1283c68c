// SPDX-License-Identifier: Apache-2.0
// hwcheck on emulated processors. Each ctest entry names one qemu model in
// HWCHECK_CPU_MODEL and runs one suite:
// - HwcheckUnsupported, on models that lack SSE3, SSSE3, SSE4.1 or SSE4.2:
//   a test of a missing extension did not run, and every output format
//   says so instead of calling it passed or failed; the exit status is 0.
//   The stress kernels of AVX and later are listed as unsupported and never
//   run.
// - HwcheckFailing, on a model whose SSE4.2 test really fails (POPCNT
//   missing): hwcheck says so, exits with 1 and ends a soak at the failure,
//   which a sound machine never shows.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "readers.h"

namespace hwselftest::testing {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string Model() {
    const char* model = std::getenv("HWCHECK_CPU_MODEL");
    return model ? model : "";
}

Outcome Emulated(std::vector<std::string> args) {
    ChildOptions options;
    options.argv = {HWCHECK_EMULATOR, "-cpu", Model(), HWCHECK_PATH};
    options.setEnv = {"LC_ALL=C.UTF-8"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.unsetEnv = {"NO_COLOR"};
    Child child(options);
    int status = child.Wait(240);
    EXPECT_NE(status, -1) << "hwcheck did not finish under the emulator";
    // qemu-i386 warns about the 64-bit features of the models it cannot
    // give; what is left is hwcheck's.
    std::istringstream in(child.err());
    std::string err;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("qemu-", 0) != 0) err += line + "\n";
    return {status, child.out(), err};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The six CPU tests in check order, as hwcheck and the check report name
// them.
struct Extension {
    const char* test;
    const char* name;  // as "does not report ..." writes it
    const char* item;
};
constexpr Extension kExtensions[] = {
    {"sse", "SSE", "{CHECKITEM_CPU_SSE}"},          {"sse2", "SSE2", "{CHECKITEM_CPU_SSE2}"},
    {"sse3", "SSE3", "{CHECKITEM_CPU_SSE3}"},       {"ssse3", "SSSE3", "{CHECKITEM_CPU_SSSE3}"},
    {"sse4.1", "SSE4.1", "{CHECKITEM_CPU_SSE4_1}"}, {"sse4.2", "SSE4.2", "{CHECKITEM_CPU_SSE4_2}"},
};

// What qemu 7.2's models lack of the six (the CPU tests' model table has
// their full leaf-1 bits). Each model's first missing extension is the one
// it stands for; CMake picks the models each architecture runs.
const std::set<std::string>& Missing() {
    static const struct {
        const char* model;
        std::set<std::string> missing;
    } kModels[] = {
        {"Nehalem,-pni", {"sse3"}},
        {"qemu64", {"ssse3", "sse4.1", "sse4.2"}},
        {"coreduo", {"ssse3", "sse4.1", "sse4.2"}},
        {"core2duo", {"sse4.1", "sse4.2"}},
        {"Penryn", {"sse4.2"}},
    };
    static const std::set<std::string> none;
    for (const auto& m : kModels)
        if (Model() == m.model) return m.missing;
    ADD_FAILURE() << "no table entry for the model '" << Model() << "'";
    return none;
}

std::vector<std::string> AllCpuTests() {
    std::vector<std::string> names;
    for (const Extension& e : kExtensions) names.push_back(e.test);
    return names;
}

// A series of a file that ran command (its command label).
std::string Series(const char* family, const std::string& test, const std::string& command) {
    return std::string(family) + "{check=\"cpu\",item=\"" + test + "\",cpu=\"any\",command=\"" +
           command + "\"}";
}

// Prometheus output: every CPU item says whether it is supported, and one that
// is not has neither a verdict nor a code (it never passed, never failed).
void ExpectSupportSeries(const std::string& metrics, const std::set<std::string>& missing,
                         const std::string& command) {
    for (const Extension& e : kExtensions) {
        bool lacks = missing.count(e.test) != 0;
        EXPECT_TRUE(Has(metrics,
                        Series("hwselftest_item_supported", e.test, command) +
                            (lacks ? " 0\n" : " 1\n")))
            << e.test << "\n"
            << metrics;
        EXPECT_EQ(Has(metrics, Series("hwselftest_item_passed", e.test, command)), !lacks)
            << e.test;
        EXPECT_EQ(Has(metrics, Series("hwselftest_item_result_code", e.test, command)), !lacks)
            << e.test;
    }
}

TEST(HwcheckUnsupported, SingleTestsOfMissingExtensionsDidNotRun) {
    const std::set<std::string>& missing = Missing();
    ASSERT_FALSE(missing.empty());
    std::vector<std::string> run = {"run"};
    for (const std::string& t : AllCpuTests()) run.push_back(t);

    std::vector<std::string> args = run;
    args.push_back("--json");
    Outcome json = Emulated(args);
    EXPECT_EQ(json.status, 0) << json.out << json.err;
    std::vector<rapidjson::Document> docs = JsonLines(json.out);
    ASSERT_EQ(docs.size(), 6u) << json.out;
    for (std::size_t i = 0; i < 6; ++i) {
        const Extension& e = kExtensions[i];
        bool lacks = missing.count(e.test) != 0;
        EXPECT_EQ(Str(docs[i], "test"), e.test);
        EXPECT_EQ(Str(docs[i], "status"), lacks ? "unsupported" : "passed") << e.test;
        EXPECT_EQ(docs[i]["passed"].GetBool(), !lacks) << e.test;
        // The library's own code and token, unchanged.
        EXPECT_EQ(Has(Str(docs[i], "token"), "_NOT_SUPPORT}"), lacks) << e.test;
        std::string note =
            std::string(e.test) + " did not run: this processor does not report " + e.name + ";";
        EXPECT_EQ(Has(json.err, note), lacks) << e.test << ": " << json.err;
    }

    Outcome human = Emulated(run);
    EXPECT_EQ(human.status, 0) << human.out << human.err;
    std::vector<std::string> lines = Lines(human.out);
    ASSERT_EQ(lines.size(), 6u) << human.out;
    for (std::size_t i = 0; i < 6; ++i) {
        const Extension& e = kExtensions[i];
        bool lacks = missing.count(e.test) != 0;
        EXPECT_EQ(lines[i].rfind(lacks ? "  n/a " : "  pass ", 0), 0u) << lines[i];
        EXPECT_EQ(Has(lines[i], std::string("does not report ") + e.name + "."), lacks) << lines[i];
    }
    EXPECT_FALSE(Has(human.out, "FAIL")) << human.out;

    args = run;
    args.insert(args.end(), {"--format", "prometheus"});
    Outcome metrics = Emulated(args);
    EXPECT_EQ(metrics.status, 0) << metrics.out << metrics.err;
    std::string command = "run";
    for (const std::string& t : AllCpuTests()) command += " " + t;
    ExpectSupportSeries(metrics.out, missing, command);
    EXPECT_TRUE(Has(metrics.out, "hwselftest_runs_passed{command=\"" + command + "\"} 1\n"))
        << metrics.out;
}

TEST(HwcheckUnsupported, CpuCheckShowsTheExtensionsItSkipped) {
    const std::set<std::string>& missing = Missing();
    Outcome json = Emulated({"cpu", "--json"});
    EXPECT_EQ(json.status, 0) << json.out << json.err;
    EXPECT_EQ(json.err, "");
    std::vector<rapidjson::Document> docs = JsonLines(json.out);
    ASSERT_EQ(docs.size(), 1u) << json.out;
    const rapidjson::Value& check = docs[0];
    EXPECT_TRUE(check["checkResult"].GetBool());
    std::vector<std::string> items;
    for (const rapidjson::Value& i : check["checkItems"].GetArray())
        items.push_back(Str(i, "itemName"));
    ASSERT_TRUE(check.HasMember("unsupported") && check["unsupported"].IsArray()) << json.out;
    std::vector<std::string> unsupported;
    for (const rapidjson::Value& i : check["unsupported"].GetArray())
        unsupported.push_back(i.GetString());
    std::vector<std::string> wantItems;
    std::vector<std::string> wantUnsupported;
    for (const Extension& e : kExtensions)
        (missing.count(e.test) ? wantUnsupported : wantItems).push_back(e.item);
    EXPECT_EQ(items, wantItems);
    EXPECT_EQ(unsupported, wantUnsupported);

    Outcome human = Emulated({"cpu"});
    EXPECT_EQ(human.status, 0) << human.out << human.err;
    std::vector<std::string> lines = Lines(human.out);
    ASSERT_EQ(lines.size(), 7u) << human.out;
    EXPECT_EQ(lines[0].rfind("CPU check: passed", 0), 0u) << lines[0];
    for (std::size_t i = 0; i < 6; ++i) {
        const Extension& e = kExtensions[i];
        bool lacks = missing.count(e.test) != 0;
        const std::string& line = lines[i + 1];
        EXPECT_EQ(line.rfind(lacks ? "  n/a " : "  pass ", 0), 0u) << line;
        EXPECT_TRUE(Has(line, std::string(" ") + e.test + " ")) << "out of check order: " << line;
        EXPECT_EQ(Has(line, std::string("does not report ") + e.name + ", so the CPU check"), lacks)
            << line;
    }

    Outcome metrics = Emulated({"cpu", "--format", "prometheus"});
    EXPECT_EQ(metrics.status, 0) << metrics.out << metrics.err;
    EXPECT_TRUE(Has(metrics.out,
                    "hwselftest_check_passed{check=\"cpu\",cpu=\"any\",command=\"cpu\"} 1\n"));
    ExpectSupportSeries(metrics.out, missing, "cpu");

    // The raw report is the library's and cannot tell; standard error does.
    Outcome raw = Emulated({"cpu", "--raw"});
    EXPECT_EQ(raw.status, 0) << raw.out << raw.err;
    EXPECT_FALSE(Has(raw.out, "unsupported")) << raw.out;
    for (const Extension& e : kExtensions)
        EXPECT_EQ(Has(raw.err, std::string("does not report ") + e.name +
                                   ", so the CPU check "
                                   "skipped " +
                                   e.test + " "),
                  missing.count(e.test) != 0)
            << e.test << ": " << raw.err;
}

// "Nehalem,-popcnt": SSE4.2 is reported, but its test's population count
// is not there, so the test fails with 0x301B.
constexpr unsigned kFailCode = 0x301B;

// None of these models has AVX: its kernels are listed as unsupported and
// never run (no SIGILL), the baseline one runs clean.
TEST(HwcheckUnsupported, StressKernelsOfMissingExtensionsDidNotRun) {
    const std::vector<int> cpus = ThisProcessCpus();
    ASSERT_FALSE(cpus.empty());
    Outcome run = Emulated({"stress", "--duration", "0.5", "--cpus", std::to_string(cpus[0]),
                            "--kernels", "int-carry,avx-pd,fma-ps,avx512f-pd", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> lines = JsonLines(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    std::set<std::string> unsupported;
    for (const rapidjson::Value& k : lines.front()["unsupported"].GetArray())
        unsupported.insert(k.GetString());
    EXPECT_EQ(unsupported, (std::set<std::string>{"avx-pd", "fma-ps", "avx512f-pd"}));
    EXPECT_TRUE(Has(run.err, "not run")) << run.err;
    std::set<std::string> ran;
    for (const rapidjson::Document& line : lines)
        if (line.HasMember("operations")) {
            ran.insert(Str(line, "kernel"));
            EXPECT_GT(line["operations"].GetUint64(), 0u);
            EXPECT_EQ(line["failures"].GetUint64(), 0u);
        }
    EXPECT_EQ(ran, std::set<std::string>{"int-carry"});
}

TEST(HwcheckFailing, AFailingTestIsAFailureInEveryFormat) {
    Outcome json = Emulated({"run", "sse", "sse4.2", "--json"});
    EXPECT_EQ(json.status, 1) << json.out << json.err;
    std::vector<rapidjson::Document> docs = JsonLines(json.out);
    ASSERT_EQ(docs.size(), 2u) << json.out;
    EXPECT_EQ(Str(docs[0], "status"), "passed");
    EXPECT_EQ(docs[1]["code"].GetUint(), kFailCode);
    EXPECT_FALSE(docs[1]["passed"].GetBool());
    EXPECT_EQ(Str(docs[1], "status"), "failed");
    EXPECT_EQ(json.err, "") << "a failure is no missing extension";

    Outcome human = Emulated({"run", "sse4.2"});
    EXPECT_EQ(human.status, 1);
    EXPECT_EQ(human.out.rfind("  FAIL ", 0), 0u) << human.out;
    EXPECT_TRUE(Has(human.out, "0x301B (12315)")) << human.out;

    Outcome metrics = Emulated({"run", "sse4.2", "--format", "prometheus"});
    EXPECT_EQ(metrics.status, 1);
    EXPECT_TRUE(Has(metrics.out, Series("hwselftest_item_passed", "sse4.2", "run sse4.2") + " 0\n"))
        << metrics.out;
    EXPECT_TRUE(
        Has(metrics.out, Series("hwselftest_item_supported", "sse4.2", "run sse4.2") + " 1\n"))
        << metrics.out;
    EXPECT_TRUE(Has(metrics.out, "hwselftest_runs_passed{command=\"run sse4.2\"} 0\n"))
        << metrics.out;

    Outcome check = Emulated({"cpu", "--json"});
    EXPECT_EQ(check.status, 1);
    docs = JsonLines(check.out);
    ASSERT_EQ(docs.size(), 1u) << check.out;
    EXPECT_FALSE(docs[0]["checkResult"].GetBool());
    EXPECT_EQ(docs[0]["errorCode"].GetUint(), kFailCode);
    EXPECT_FALSE(docs[0].HasMember("unsupported")) << check.out;
}

TEST(HwcheckFailing, SoakStopsAtTheFirstFailureUnlessKeepGoing) {
    struct Case {
        std::vector<std::string> extra;
        unsigned runs;
    } cases[] = {{{}, 1}, {{"--keep-going"}, 4}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", "sse4.2", "--repeat", "4", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Outcome run = Emulated(args);
        EXPECT_EQ(run.status, 1);
        std::vector<rapidjson::Document> docs = JsonLines(run.out);
        ASSERT_EQ(docs.size(), c.runs + 1) << run.out;
        EXPECT_EQ(docs.back()["runs"].GetUint(), c.runs);
        EXPECT_EQ(docs.back()["passed"].GetUint(), 0u);
        EXPECT_EQ(docs.back()["failed"].GetUint(), c.runs);
    }
    Outcome human = Emulated({"run", "sse4.2", "--repeat", "4"});
    EXPECT_EQ(human.status, 1);
    EXPECT_TRUE(Has(human.out, "0 of 1 run passed")) << human.out;
    EXPECT_TRUE(Has(human.out, "--keep-going")) << human.out;
}

}  // namespace
}  // namespace hwselftest::testing
