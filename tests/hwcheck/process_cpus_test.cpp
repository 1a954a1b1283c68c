// SPDX-License-Identifier: Apache-2.0
// hwcheck as a process: the CPU tests bound to each CPU, and CPUs it may not
// use.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <set>
#include <string>
#include <vector>

#include "process.h"

namespace hwselftest::testing {
namespace {

TEST(HwcheckProcess, PerCpuReportsEveryAllowedCpu) {
    std::vector<int> allowed = AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    // The whole set, and a set the child is narrowed to (first and last).
    std::vector<std::vector<int>> sets = {allowed};
    if (allowed.size() > 2) sets.push_back({allowed.front(), allowed.back()});
    for (const std::vector<int>& set : sets) {
        ChildOptions options = Hwcheck({"cpu", "--per-cpu", "--json"});
        options.cpus = set;
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<int> reported;
        for (const rapidjson::Document& doc : JsonLines(run.out)) {
            ASSERT_TRUE(doc.HasMember("cpu") && doc["cpu"].IsInt()) << "report without its CPU";
            reported.push_back(doc["cpu"].GetInt());
            ExpectReport(doc, "CPUCheck", kCpuUtf8, 6);
        }
        EXPECT_EQ(reported, set);
    }
}

TEST(HwcheckProcess, PerCpuSingleTestsAndMemoryOnce) {
    std::vector<int> allowed = AllowedCpus();
    ChildOptions options = Hwcheck({"run", "stuck-addr", "sse", "--per-cpu", "--json"});
    options.cpus = std::vector<int>{allowed.front()};
    Outcome run = RunHwcheck(options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> docs = JsonLines(run.out);
    ASSERT_EQ(docs.size(), 2u) << run.out;
    // CPU tests run bound first; memory tests follow, bound to no CPU.
    EXPECT_EQ(Str(docs[0], "test"), "sse");
    EXPECT_EQ(docs[0]["cpu"].GetInt(), allowed.front());
    EXPECT_EQ(Str(docs[1], "test"), "stuck-addr");
    EXPECT_FALSE(docs[1].HasMember("cpu"));
}

TEST(HwcheckProcess, CpuOutsideTheAllowedSetIsReported) {
    std::vector<int> allowed = AllowedCpus();
    int inside = allowed.front();
    // A CPU the child may not use: another of this machine's when there is
    // one, else one far beyond any machine.
    int outside = allowed.size() > 1 ? allowed[1] : 4000;
    std::string list = std::to_string(inside) + "," + std::to_string(outside);
    for (const char* format : {"json", "human", "prometheus"}) {
        ChildOptions options = Hwcheck({"cpu", "--cpus", list, "--format", format});
        options.cpus = std::vector<int>{inside};
        Outcome run = RunHwcheck(options);
        EXPECT_EQ(run.status, 2) << format << run.out << run.err;
        EXPECT_NE(run.err.find("could not be used"), std::string::npos) << run.err;
        // Standard error says why in every format, not only where the
        // results went.
        EXPECT_NE(run.err.find("hwcheck: CPU " + std::to_string(outside) + " cannot be used: "),
                  std::string::npos)
            << format << ": " << run.err;
        if (std::string(format) == "prometheus") {
            EXPECT_NE(run.out.find("hwselftest_cpu_pinned{cpu=\"" + std::to_string(outside) +
                                   "\",command=\"cpu --cpus " + list + "\"} 0\n"),
                      std::string::npos)
                << run.out;
        }
        if (std::string(format) == "json") {
            std::vector<rapidjson::Document> docs = JsonLines(run.out);
            ASSERT_EQ(docs.size(), 2u) << run.out;
            EXPECT_EQ(docs[0]["cpu"].GetInt(), inside);
            ExpectReport(docs[0], "CPUCheck", kCpuUtf8, 6);
            EXPECT_EQ(docs[1]["cpu"].GetInt(), outside);
            EXPECT_NE(Str(docs[1], "error").find("CPU " + std::to_string(outside)),
                      std::string::npos);
            EXPECT_NE(Str(docs[1], "error").find("may use CPUs " + std::to_string(inside)),
                      std::string::npos)
                << Str(docs[1], "error");
        } else if (std::string(format) == "human") {
            EXPECT_NE(run.out.find("CPU check on CPU " + std::to_string(inside) + ": passed"),
                      std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("NOT TESTED: CPU " + std::to_string(outside)), std::string::npos)
                << run.out;
        }
    }
}
}  // namespace
}  // namespace hwselftest::testing
