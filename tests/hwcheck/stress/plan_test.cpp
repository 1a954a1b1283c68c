// SPDX-License-Identifier: Apache-2.0
// hwcheck stress's plan: kernel lists, the CPUs it may take, what it
// refuses; and the choice of the other cores a failure is re-run on.
#include <gtest/gtest.h>

#include "hwcheck/stress/classify.h"
#include "hwcheck/stress/plan.h"
#include "hwselftest_stress.h"

namespace hwcheck {
namespace {

int K(const char* name) {
    const int kernel = hwselftest_stress_find(name);
    EXPECT_GE(kernel, 0) << name;
    return kernel;
}

TEST(StressPlan, KernelLists) {
    std::vector<int> all;
    for (int k = 0; k < hwselftest_stress_kernels(); ++k) all.push_back(k);
    struct Case {
        const char* text;
        std::optional<std::vector<int>> kernels;
    };
    const Case cases[] = {
        {"all", all},
        {"int-carry", std::vector<int>{K("int-carry")}},
        // Table order, each once, whatever order and repeats were given.
        {"fma-pd,int-carry,fma-pd", std::vector<int>{K("int-carry"), K("fma-pd")}},
        {"int-carry,all", all},
        {"", std::nullopt},
        {"int-carry,", std::nullopt},
        {",int-carry", std::nullopt},
        {"int-carry,,fma-pd", std::nullopt},
        {"INT-CARRY", std::nullopt},
        {"sse2", std::nullopt},  // an extension, not a kernel
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<std::vector<int>> kernels = ParseKernelList(c.text, &error);
        EXPECT_EQ(kernels, c.kernels) << "'" << c.text << "'";
        EXPECT_EQ(error.empty(), c.kernels.has_value()) << "'" << c.text << "': " << error;
    }
}

TEST(StressPlan, KernelsTheMachineLacksAreSetApart) {
    StressArguments arguments;
    arguments.seed = 1;
    StressResolution r = ResolveStressPlan(arguments, {0, 1}, {});
    ASSERT_TRUE(r.plan) << r.error;
    EXPECT_EQ(r.plan->kernels.size() + r.plan->unsupported.size(),
              static_cast<std::size_t>(hwselftest_stress_kernels()));
    for (int k : r.plan->kernels) EXPECT_EQ(hwselftest_stress_supported(k), 1) << k;
    for (int k : r.plan->unsupported) EXPECT_EQ(hwselftest_stress_supported(k), 0) << k;
    EXPECT_EQ(r.plan->cpus, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.plan->duration, kDefaultStressSeconds);
    EXPECT_EQ(r.plan->batch, HWSELFTEST_STRESS_DEFAULT_BATCH);
}

TEST(StressPlan, Refusals) {
    struct Case {
        const char* cpus;
        const char* kernels;
        std::uint32_t batch;
        const char* says;
    };
    const Case cases[] = {
        {"0,5", "", 0, "CPU 5 of --cpus is offline"},
        {"0,7", "", 0, "CPU 7 of --cpus is not one this process may use"},
        {"3-1", "", 0, "--cpus 3-1"},
        {"", "int-carry,nonesuch", 0, "no stress kernel 'nonesuch'"},
        {"", "", HWSELFTEST_STRESS_MAX_BATCH + 1, "--batch"},
    };
    for (const Case& c : cases) {
        StressArguments arguments;
        arguments.cpuList = c.cpus;
        arguments.kernels = c.kernels;
        arguments.batch = c.batch;
        arguments.seed = 1;
        StressResolution r = ResolveStressPlan(arguments, {0, 1, 2, 3}, {5});
        EXPECT_FALSE(r.plan) << c.says;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_FALSE(r.remedy.empty()) << c.says;
    }
}

TEST(StressClassify, OtherCoresAreNeverSiblings) {
    // Two packages of two cores of two threads: CPUs n and n+4 share a core.
    std::vector<CpuPlace> places;
    for (int cpu = 0; cpu < 8; ++cpu)
        places.push_back({cpu, cpu % 4 / 2, cpu % 2, {cpu % 4, cpu % 4 + 4}});
    struct Case {
        int failing;
        std::size_t count;
        std::vector<int> chosen;
    };
    const Case cases[] = {
        {1, 2, {2, 3}},   // after 1: 2 (package 1 core 0), 3 (package 1 core 1)
        {3, 2, {4, 5}},   // 4 shares a core with 0, not with 3; 5 with 1
        {6, 3, {7, 0, 1}},  // 2 is 6's sibling and left out
        {0, 8, {1, 2, 3}},  // every other core once
    };
    for (const Case& c : cases) {
        std::vector<int> chosen =
            OtherCoreCpus(places[static_cast<std::size_t>(c.failing)], places, c.count);
        EXPECT_EQ(chosen, c.chosen) << "failing CPU " << c.failing;
        for (int a : chosen) {
            EXPECT_FALSE(SameCore(places[static_cast<std::size_t>(a)],
                                  places[static_cast<std::size_t>(c.failing)]));
            for (int b : chosen) {
                if (a == b) continue;
                EXPECT_FALSE(SameCore(places[static_cast<std::size_t>(a)],
                                      places[static_cast<std::size_t>(b)]));
            }
        }
    }
}

TEST(StressClassify, Verdicts) {
    auto others = [](unsigned a, unsigned b) {
        return std::vector<OtherCpuRerun>{{5, 5, a, true, {}}, {7, 5, b, true, {}}};
    };
    struct Case {
        Reruns reruns;
        StressVerdict verdict;
    };
    std::vector<OtherCpuRerun> mismatched = others(5, 5);
    mismatched[1].digestAgrees = false;
    std::vector<OtherCpuRerun> unusable = others(0, 0);
    unusable[1].error = "cannot be bound";
    const Case cases[] = {
        {{10, 10, others(0, 0), false}, StressVerdict::kEveryTime},
        {{10, 3, others(0, 0), false}, StressVerdict::kIntermittent},
        {{10, 0, others(0, 0), false}, StressVerdict::kNotReproduced},
        {{10, 10, others(5, 5), false}, StressVerdict::kEveryCpu},
        {{10, 10, others(1, 2), false}, StressVerdict::kEveryCpu},
        // One other core fails too and one not: not this CPU alone, and not
        // every CPU either; the failing CPU's own count decides.
        {{10, 10, others(5, 0), false}, StressVerdict::kEveryTime},
        // A reference computed differently on another CPU: the CPUs'
        // integer units disagree, which is no fault of the tool.
        {{10, 10, mismatched, false}, StressVerdict::kEveryTime},
        {{10, 10, unusable, false}, StressVerdict::kNotClassified},
        {{10, 10, {}, false}, StressVerdict::kNotClassified},
        {{4, 4, others(0, 0), true}, StressVerdict::kNotClassified},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerdictText(Classify(c.reruns)), std::string(VerdictText(c.verdict)))
            << c.reruns.runs << " runs, " << c.reruns.failed << " failed";
}

}  // namespace
}  // namespace hwcheck
