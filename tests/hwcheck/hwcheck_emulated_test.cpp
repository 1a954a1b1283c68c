// hwcheck on an emulated processor that lacks one extension: the only way
// to see, on a sound machine, a test fail for real and hwcheck say so, exit
// with 1 and end a soak at the failure.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace hwselftest::testing {
namespace {

// HWCHECK_MISSING_TEST is the test whose extension the model lacks, and
// HWCHECK_MISSING_CODE its "not supported" result code.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome Emulated(std::vector<std::string> args) {
    ChildOptions options;
    options.argv = {HWCHECK_EMULATOR, "-cpu", HWCHECK_CPU_MODEL, HWCHECK_PATH};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.unsetEnv = {"NO_COLOR"};
    Child child(options);
    int status = child.Wait(240);
    EXPECT_NE(status, -1) << "hwcheck did not finish under the emulator";
    return {status, child.out(), child.err()};
}

std::vector<rapidjson::Document> JsonLines(const std::string& text) {
    std::vector<rapidjson::Document> docs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        docs.emplace_back();
        docs.back().Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str());
        EXPECT_TRUE(docs.back().IsObject()) << line;
    }
    return docs;
}

const std::string kMissing = HWCHECK_MISSING_TEST;
const unsigned kCode = HWCHECK_MISSING_CODE;

TEST(HwcheckEmulated, MissingExtensionFailsTheSingleTest) {
    Outcome json = Emulated({"run", "sse", kMissing, "--json"});
    EXPECT_EQ(json.status, 1) << json.out << json.err;
    std::vector<rapidjson::Document> docs = JsonLines(json.out);
    ASSERT_EQ(docs.size(), 2u) << json.out;
    EXPECT_TRUE(docs[0]["passed"].GetBool());
    EXPECT_EQ(docs[1]["code"].GetUint(), kCode);
    EXPECT_FALSE(docs[1]["passed"].GetBool());
    EXPECT_NE(std::string(docs[1]["token"].GetString()).find("_NOT_SUPPORT}"), std::string::npos);

    Outcome human = Emulated({"run", kMissing});
    EXPECT_EQ(human.status, 1);
    char code[32];
    std::snprintf(code, sizeof code, "0x%04X (%u)", kCode, kCode);
    EXPECT_NE(human.out.find("FAIL"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find(code), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("The processor does not report"), std::string::npos) << human.out;

    Outcome metrics = Emulated({"run", kMissing, "--format", "prometheus"});
    EXPECT_EQ(metrics.status, 1);
    std::string series = "hwselftest_item_result_code{check=\"cpu\",item=\"" + kMissing +
                         "\",cpu=\"any\"} " + std::to_string(kCode) + "\n";
    EXPECT_NE(metrics.out.find(series), std::string::npos) << metrics.out;
    EXPECT_NE(metrics.out.find("hwselftest_runs_passed 0\n"), std::string::npos) << metrics.out;
}

TEST(HwcheckEmulated, CheckSkipsTheMissingExtensionAndPasses) {
    Outcome run = Emulated({"cpu", "--json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_TRUE(docs[0]["checkResult"].GetBool());
    std::string item = "{CHECKITEM_CPU_" + kMissing + "}";
    for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const rapidjson::Value& i : docs[0]["checkItems"].GetArray())
        EXPECT_NE(std::string(i["itemName"].GetString()), item);
}

TEST(HwcheckEmulated, SoakStopsAtTheFirstFailureUnlessKeepGoing) {
    struct Case {
        std::vector<std::string> extra;
        unsigned runs;
    } cases[] = {{{}, 1}, {{"--keep-going"}, 4}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", kMissing, "--repeat", "4", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Outcome run = Emulated(args);
        EXPECT_EQ(run.status, 1);
        std::vector<rapidjson::Document> docs = JsonLines(run.out);
        ASSERT_EQ(docs.size(), c.runs + 1) << run.out;
        EXPECT_EQ(docs.back()["runs"].GetUint(), c.runs);
        EXPECT_EQ(docs.back()["passed"].GetUint(), 0u);
        EXPECT_EQ(docs.back()["failed"].GetUint(), c.runs);
    }
    Outcome human = Emulated({"run", kMissing, "--repeat", "4"});
    EXPECT_EQ(human.status, 1);
    EXPECT_NE(human.out.find("0 of 1 run passed"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("--keep-going"), std::string::npos) << human.out;
}

}  // namespace
}  // namespace hwselftest::testing
