// SPDX-License-Identifier: Apache-2.0
// hwcheck stress's driver with a wrong result put in for chosen CPUs: each
// classification and its exit status, the re-runs on the failing thread
// and on other cores (never an SMT sibling), the replay of a failure, and
// the formats of what it found. The CPUs are the test's own numbers (the
// binding is a hook), so the cases hold on a machine of any size.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "../readers.h"
#include "hwcheck/stress/output.h"
#include "hwcheck/stress/run.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/progress.h"
#include "hwcheck/version.h"

namespace hwcheck {
namespace {

using hwselftest::testing::JsonLines;
using hwselftest::testing::ReadExposition;
using hwselftest::testing::Str;

// Keeps what the driver reports in memory, so a test can compare the structures themselves without
// parsing a format. Failures and re-runs stay in the order reported, and the tests read them after
// RunStress has returned.
class Recorder final : public StressOutput {
public:
    void Start(const StressStart&) override { started = true; }
    void Failure(const StressFailure& f) override { failures.push_back(f); }
    void Rerun(const StressRerun& r) override { reruns.push_back(r); }
    void Finish(const StressSummary& s) override { summary = s; }

    bool started = false;
    std::vector<StressFailure> failures;
    std::vector<StressRerun> reruns;
    StressSummary summary;
};

// Whether call number `call` (from 0) made on `cpu` computes wrong.
using Injection = std::function<bool(int cpu, unsigned call)>;

// The hook's side: puts a failure into the results chosen, and notes which
// thread made each call on which CPU.
struct Injector {
    // One injector serves a whole run, re-runs included, and its counts are never reset. A test
    // that makes a second run therefore needs a new injector, or "call 0" would not come again.
    explicit Injector(Injection i) : inject(std::move(i)) {}

    void operator()(int cpu, int kernel, std::uint64_t seed, hwselftest_stress_result& result) {
        // The driver's threads share this object, so the maps and the injection itself are used
        // under the lock.
        std::lock_guard<std::mutex> lock(mutex);
        // Calls are numbered per CPU from 0, and re-runs carry on the same numbering. A fault
        // injected at call 0 alone thus hits the main run and is gone when the failure is re-run.
        const unsigned call = calls[cpu]++;
        threads[cpu].insert(std::this_thread::get_id());
        seeds[cpu].push_back(seed);
        // The call, its thread and its seed are noted before this return, so clean calls are on
        // record too; the replay test reads the seed of one.
        if (!inject(cpu, call)) return;
        // The totals grow even when the array is full. Only the record is dropped then, which
        // keeps the write below within the capacity the caller gave.
        ++result.failures_total;
        ++result.failing_repetitions;
        if (result.stored < result.capacity) {
            hwselftest_stress_failure& f = result.failures[result.stored++];
            f = {};
            // The record carries the seed of the call it came from, which lets the replay test
            // match it against the first call of a second run.
            f.seed = seed;
            f.expected = 0x10;
            f.actual = 0x11;
            // The bits that differ: 0x10 xor 0x11 is 0x01. The format tests look for these values
            // and for element 2 in the output, so a change here must be made there as well.
            f.bits = 0x01;
            f.kernel = static_cast<std::uint32_t>(kernel);
            f.element = 2;
            f.step = 7;
        }
    }

    Injection inject;
    std::mutex mutex;
    std::map<int, unsigned> calls;
    std::map<int, std::set<std::thread::id>> threads;
    std::map<int, std::vector<std::uint64_t>> seeds;
};

// Every CPU a core of its own; or two SMT siblings a core (0-1, 2-3).
std::vector<CpuPlace> OwnCores(const std::vector<int>& cpus) {
    // The core number equals the CPU number and the package is 0, which the format tests expect to
    // read back as "package 0, core 1" for CPU 1.
    std::vector<CpuPlace> places;
    for (int cpu : cpus) places.push_back({cpu, 0, cpu, {cpu}});
    return places;
}
std::vector<CpuPlace> PairedCores(const std::vector<int>& cpus) {
    std::vector<CpuPlace> places;
    // Clearing and setting the lowest bit gives both CPUs of a pair from either one: CPU 3 gets
    // core 1 and siblings 2 and 3, CPU 2 the same.
    for (int cpu : cpus) places.push_back({cpu, 0, cpu / 2, {cpu & ~1, cpu | 1}});
    return places;
}
using Places = std::vector<CpuPlace> (*)(const std::vector<int>&);

StressPlan FakePlan() {
    StressPlan plan;
    // Two threads (the suite runs beside other tests), four CPUs to re-run on.
    plan.cpus = {1, 2};
    // Listed from 0 without gaps, so that places made from this list can be indexed by CPU number.
    plan.spare = {0, 1, 2, 3};
    plan.kernels = {hwselftest_stress_find("int-carry")};
    plan.duration = 0.3;
    // The seed and the batch size show up word for word in the replay commands the tests expect.
    plan.seed = 0x5eed;
    plan.batch = 64;
    return plan;
}

// Runs the real driver and kernels on the calling test's plan. What is replaced is the binding,
// the layout of the cores and, through the injector, the results.
void RunWith(const StressPlan& plan, Injector& injector, Places places, StressOutput& output,
             int& status) {
    StressTestHooks hooks;
    // An empty optional means no error, so each bind counts as done though nothing is bound. That
    // is why the plans can name CPUs the machine does not have.
    hooks.bind = [](int) { return std::optional<std::string>(); };
    // Passed by reference because std::function copies what it is given: a copy would collect the
    // calls, threads and seeds, and the test's own injector would stay empty. The mutex also makes
    // Injector impossible to copy.
    hooks.afterCall = std::ref(injector);
    hooks.places = places;
    Progress progress(false);
    status = RunStress(plan, output, progress, hooks);
}

struct Case {
    const char* name;
    Injection inject;
    Places places;
    StressVerdict verdict;
    int status;
    std::set<int> failing;
    std::size_t otherCores;  // CPUs of other cores the failure was re-run on
};

TEST(StressRun, InjectedFaultsAreClassified) {
    // With a core per CPU, a fault on CPU 1 is re-run on 2 and 3, hence 2 other cores. A fault on
    // every CPU points at the tool and not the processor, so its status is kExitNotTested although
    // failures were found. In the clean case the verdict is not looked at, as there are no
    // re-runs.
    const Case cases[] = {
        {"every time", [](int cpu, unsigned) { return cpu == 1; }, OwnCores,
         StressVerdict::kEveryTime, kExitFailed, {1}, 2},
        {"intermittently", [](int cpu, unsigned call) { return cpu == 1 && call % 2 == 0; },
         OwnCores, StressVerdict::kIntermittent, kExitFailed, {1}, 2},
        {"every CPU", [](int, unsigned) { return true; }, OwnCores, StressVerdict::kEveryCpu,
         kExitNotTested, {1, 2}, 2},
        {"not reproduced", [](int cpu, unsigned call) { return cpu == 1 && call == 0; }, OwnCores,
         StressVerdict::kNotReproduced, kExitFailed, {1}, 2},
        // CPU 1's sibling is CPU 0: the only other core is that of 2 and 3.
        {"not classified", [](int cpu, unsigned) { return cpu == 1; }, PairedCores,
         StressVerdict::kNotClassified, kExitFailed, {1}, 1},
        {"clean", [](int, unsigned) { return false; }, OwnCores, StressVerdict::kNotClassified,
         kExitPassed, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StressPlan plan = FakePlan();
        Injector injector(c.inject);
        Recorder out;
        int status = -1;
        RunWith(plan, injector, c.places, out, status);
        EXPECT_EQ(status, c.status);
        ASSERT_TRUE(out.started);
        // The same function the driver was given builds this list, from the spare CPUs 0 to 3.
        // Entry n is CPU n, which the indexing below depends on.
        const std::vector<CpuPlace> places = c.places(plan.spare);

        std::set<int> failing;
        for (const FailingCpu& f : out.summary.failing) {
            failing.insert(f.place.cpu);
            EXPECT_EQ(f.place.siblings, places[static_cast<std::size_t>(f.place.cpu)].siblings);
            EXPECT_EQ(f.failures, out.summary.failuresByCpu[f.place.cpu]);
        }
        // A fault seen on every CPU still lists both CPUs of the plan as failing; the verdict and
        // the status are what set it apart.
        EXPECT_EQ(failing, c.failing);
        // One classification per failing CPU and kernel: its first failure.
        ASSERT_EQ(out.reruns.size(), c.failing.size());
        for (const StressRerun& r : out.reruns) {
            EXPECT_EQ(r.verdict, c.verdict) << "CPU " << r.cpu << ": " << RerunText(r);
            // A set of re-runs that was cut short can't be classified, so the verdict above is
            // meaningful when all of them were made.
            EXPECT_FALSE(r.reruns.cut);
            EXPECT_EQ(r.reruns.runs, kSameCpuReruns);
            ASSERT_EQ(r.reruns.others.size(), c.otherCores) << RerunText(r);
            for (const OtherCpuRerun& o : r.reruns.others) {
                EXPECT_NE(o.cpu, r.cpu);
                EXPECT_FALSE(SameCore(places[static_cast<std::size_t>(o.cpu)],
                                      places[static_cast<std::size_t>(r.cpu)]))
                    << "re-run on CPU " << o.cpu << ", a sibling of CPU " << r.cpu;
                EXPECT_EQ(o.runs, kOtherCpuReruns);
                EXPECT_TRUE(o.digestAgrees);
            }
            // The re-runs on the failing CPU were made by its own thread
            // (where no other CPU's re-runs come to it).
            if (c.failing.size() == 1) {
                // The set holds the threads of the main run and of the re-runs together, so a size
                // of 1 shows that one thread made both.
                EXPECT_EQ(injector.threads[r.cpu].size(), 1u);
            }
        }
        // The first failures of each CPU listed, all counted.
        std::map<int, std::size_t> listed;
        // A CPU without failures gets no entry here; the lookups below then create one with the
        // value 0.
        for (const StressFailure& f : out.failures) ++listed[f.cpu];
        std::uint64_t total = 0;
        for (const StressTally& t : out.summary.tallies) {
            total += t.failures;
            EXPECT_GT(t.operations, 0u) << "CPU " << t.cpu;
            // The list is bounded both by what failed and by the limit per CPU. The type is
            // spelled out because std::min needs both arguments to have the same one.
            EXPECT_LE(listed[t.cpu], std::min<std::uint64_t>(t.failures, kListedStressFailures));
            if (t.failures) {
                EXPECT_GT(listed[t.cpu], 0u);
            }
        }
        EXPECT_EQ(total, out.summary.failures);
        // The plan has one kernel, so there are as many tallies as CPUs.
        EXPECT_EQ(out.summary.tallies.size(), plan.cpus.size());
    }
}

// A group kernel's failure is found by whichever member checks it: the
// pairs of the group's CPUs say whose it is.
TEST(StressRun, AGroupKernelsFailureIsNarrowedToACpuByPairs) {
    // A pair fails when either of its CPUs does, so the culprit is the CPU the failing pairs have
    // in common. With CPUs 1 to 3 and a fault on 2, pairs 1-2 and 2-3 fail and 1-3 is clean. With
    // a fault on 4 of four, 1-4 is the one pair that fails.
    struct GroupCase {
        const char* name;
        std::vector<int> cpus;
        Injection inject;
        StressVerdict verdict;
        // Where no CPU can be singled out this is the first of the group. In the case "once" the
        // fault was on CPU 3, yet the re-run is reported under CPU 1.
        int culprit;  // the rerun's CPU
        int status;
    };
    const GroupCase cases[] = {
        {"the first CPU", {1, 2, 3}, [](int cpu, unsigned) { return cpu == 1; },
         StressVerdict::kEveryTime, 1, kExitFailed},
        {"the last CPU", {1, 2, 3, 4}, [](int cpu, unsigned) { return cpu == 4; },
         StressVerdict::kEveryTime, 4, kExitFailed},
        {"the second, intermittently", {1, 2, 3},
         [](int cpu, unsigned call) { return cpu == 2 && call % 2 == 0; },
         StressVerdict::kIntermittent, 2, kExitFailed},
        {"every CPU", {1, 2, 3}, [](int, unsigned) { return true; }, StressVerdict::kEveryCpu, 1,
         kExitNotTested},
        {"once", {1, 2, 3}, [](int cpu, unsigned call) { return cpu == 3 && call == 0; },
         StressVerdict::kNotReproduced, 1, kExitFailed},
        {"two CPUs cannot tell", {1, 2}, [](int cpu, unsigned) { return cpu == 2; },
         StressVerdict::kNotClassified, 1, kExitFailed},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        StressPlan plan = FakePlan();
        plan.cpus = c.cpus;
        plan.kernels = {hwselftest_stress_find("lock-xadd")};
        Injector injector(c.inject);
        Recorder out;
        int status = -1;
        RunWith(plan, injector, OwnCores, out, status);
        EXPECT_EQ(status, c.status);
        // The group gets one classification between its members, where a kernel run on single CPUs
        // gets one for each failing CPU.
        ASSERT_EQ(out.reruns.size(), 1u);
        const StressRerun& r = out.reruns[0];
        EXPECT_EQ(r.verdict, c.verdict) << RerunText(r);
        EXPECT_EQ(r.cpu, c.culprit) << RerunText(r);
        EXPECT_EQ(r.group, plan.cpus);
        // The first CPU with each other one, then the second with the third.
        std::vector<std::pair<int, int>> pairs;
        for (const PairRerun& p : r.pairs) {
            pairs.emplace_back(p.first, p.second);
            EXPECT_EQ(p.runs, 3u);
        }
        // Three CPUs give (1,2), (1,3), (2,3) and four give (1,2), (1,3), (1,4), (2,3). The last
        // pair, without the first CPU, tells a fault on CPU 1 from one on every CPU: it is clean
        // in the first case and fails in the second. Two CPUs have a single pair, which can't tell
        // them apart.
        std::vector<std::pair<int, int>> want;
        for (std::size_t j = 1; j < c.cpus.size(); ++j) want.emplace_back(c.cpus[0], c.cpus[j]);
        if (c.cpus.size() >= 3) want.emplace_back(c.cpus[1], c.cpus[2]);
        EXPECT_EQ(pairs, want);
        ASSERT_FALSE(out.failures.empty());
        for (const StressFailure& f : out.failures) EXPECT_EQ(f.group, plan.cpus);
        // Found on a CPU: its failures are that CPU's alone.
        if (c.verdict == StressVerdict::kEveryTime || c.verdict == StressVerdict::kIntermittent) {
            ASSERT_EQ(out.summary.failing.size(), 1u);
            EXPECT_EQ(out.summary.failing[0].place.cpu, c.culprit);
        }
        // The replay has to name the whole group, not the culprit alone, as the failure came from
        // the CPUs working together.
        EXPECT_NE(ReplayCommand(plan, r.cpu, r.kernel, r.batchIndex, r.group)
                      .find("--cpus " + FormatCpuList(plan.cpus)),
                  std::string::npos);
    }
}

TEST(StressRun, FailuresBeyondSixteenAreCountedNotListed) {
    Injector injector([](int cpu, unsigned) { return cpu == 2; });
    Recorder out;
    int status = -1;
    RunWith(FakePlan(), injector, OwnCores, out, status);
    EXPECT_EQ(status, kExitFailed);
    // Checked first because a slow machine might make too few failing calls; the list would then
    // be short for a reason that has nothing to do with the limit.
    ASSERT_GT(out.summary.failuresByCpu[2], kListedStressFailures)
        << "too few calls in the run to fill the list";
    // The limit is per CPU, and it can be compared with the whole list because CPU 2 alone fails.
    EXPECT_EQ(out.failures.size(), kListedStressFailures);
}

TEST(StressRun, ReplayBeginsWithTheFailingBatch) {
    // A fault in the fifth call on CPU 2 (calls 0-3 clean, then wrong).
    Injector first([](int cpu, unsigned call) { return cpu == 2 && call == 4; });
    Recorder out;
    int status = -1;
    const StressPlan plan = FakePlan();
    RunWith(plan, first, OwnCores, out, status);
    ASSERT_FALSE(out.failures.empty());
    const StressFailure failure = out.failures.front();
    EXPECT_EQ(failure.cpu, 2);
    // Batches are counted from 0 like the injector's calls, and with one kernel in the plan the
    // two numbers agree: the fifth call is batch 4.
    EXPECT_EQ(failure.batchIndex, 4u);
    const std::string replay = ReplayCommand(plan, 2, plan.kernels[0], failure.batchIndex);
    EXPECT_NE(replay.find("--cpus 2 --kernels int-carry --seed 0x0000000000005eed --first-batch 4 "
                          "--batch 64"),
              std::string::npos)
        << replay;

    // The plan that command makes: its first call is the failing batch.
    StressPlan again = plan;
    // Seed, kernel and batch size stay those of the first run. The CPU list and the first batch
    // are what the replay command changes.
    again.cpus = {2};
    again.firstBatch = failure.batchIndex;
    Injector second([](int, unsigned) { return false; });
    Recorder replayed;
    RunWith(again, second, OwnCores, replayed, status);
    // Nothing is injected the second time, so the run passes. What is tested is the seed its first
    // call was given.
    EXPECT_EQ(status, kExitPassed);
    ASSERT_FALSE(second.seeds[2].empty());
    // Equal seeds mean the replay starts on the inputs that failed, without going through batches
    // 0 to 3 again.
    EXPECT_EQ(second.seeds[2].front(), failure.record.seed);
}

// What the stream formats write of a run with a failing CPU, read back.
std::string Formatted(Format format, const StressPlan& plan, Injection inject) {
    // ASSERT macros need a function that returns void, so a missing file is reported with EXPECT
    // and followed by an explicit return.
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file) return "";
    Injector injector(std::move(inject));
    int status = -1;
    {
        // The inner block destroys the output before the file is read, so text written as late as
        // its destructor is included, and nothing uses the file after fclose.
        std::unique_ptr<StressOutput> output =
            MakeStressOutput(format, file, nullptr, "stress --duration 0.3");
        RunWith(plan, injector, OwnCores, *output, status);
    }
    std::string text;
    // Besides going back to the start, this is the repositioning the C library requires between
    // writing to a stream and reading from it.
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(StressFormats, JsonLinesOfAFailingCpu) {
    StressPlan plan = FakePlan();
    // Set by hand, so the start line has an unsupported kernel to list even on a machine that has
    // it.
    plan.unsupported = {hwselftest_stress_find("avx512f-ps")};  // as a machine without it
    const std::string text =
        Formatted(Format::kJson, plan, [](int cpu, unsigned) { return cpu == 1; });
    std::vector<rapidjson::Document> lines = JsonLines(text);
    ASSERT_GE(lines.size(), 3u) << text;
    EXPECT_EQ(Str(lines.front(), "stress"), "start");
    ASSERT_TRUE(lines.front()["unsupported"].IsArray());
    ASSERT_EQ(lines.front()["unsupported"].Size(), 1u);
    EXPECT_STREQ(lines.front()["unsupported"][0].GetString(), "avx512f-ps");
    std::size_t failures = 0, classifications = 0, tallies = 0;
    for (const rapidjson::Document& line : lines) {
        if (line.HasMember("failure")) {
            ++failures;
            EXPECT_EQ(line["cpu"].GetInt(), 1);
            EXPECT_EQ(Str(line, "kernel"), "int-carry");
            EXPECT_EQ(Str(line, "expected"), "0x0000000000000010");
            // The prefix stops before the batch number, which differs from one failure line to the
            // next.
            EXPECT_EQ(Str(line, "replay").rfind("hwcheck stress --cpus 1 --kernels int-carry "
                                                "--seed 0x0000000000005eed --first-batch ", 0),
                      0u)
                << Str(line, "replay");
        } else if (line.HasMember("classification")) {
            ++classifications;
            EXPECT_EQ(Str(line, "classification"), "this CPU every time");
            EXPECT_EQ(line["runs"].GetUint(), kSameCpuReruns);
            EXPECT_EQ(line["otherCpus"].Size(), kOtherCores);
        } else if (line.HasMember("operations")) {
            ++tallies;
            for (const char* key : {"cpu", "kernel", "operations", "failures", "seconds"})
                EXPECT_TRUE(line.HasMember(key)) << key;
            EXPECT_NE(Str(line, "kernel"), "avx512f-ps") << "an unsupported kernel ran";
            // Compares two booleans: CPU 1 must have failures and any other CPU none.
            EXPECT_EQ(line["failures"].GetUint64() > 0, line["cpu"].GetInt() == 1);
        }
    }
    // An exact count, so the run must be long enough for CPU 1 to fail at least that many times.
    EXPECT_EQ(failures, kListedStressFailures);
    EXPECT_EQ(classifications, 1u);
    EXPECT_EQ(tallies, plan.cpus.size());
    const rapidjson::Value& summary = lines.back();
    EXPECT_EQ(Str(summary, "summary"), "stress");
    EXPECT_EQ(Str(summary, "status"), "failed");
    ASSERT_TRUE(summary["failuresByCpu"].IsObject());
    EXPECT_GT(summary["failuresByCpu"]["1"].GetUint64(), 0u);
    // A CPU without failures is still listed, with 0, so a reader can tell it was tested.
    EXPECT_EQ(summary["failuresByCpu"]["2"].GetUint64(), 0u);
    ASSERT_EQ(summary["failingCpus"].Size(), 1u);
    EXPECT_EQ(summary["failingCpus"][0]["core"].GetInt(), 1);
    // Holds on machines with and without a sensor: the maximum is null exactly when the sensor
    // field says there is none.
    EXPECT_EQ(Str(summary, "temperatureSensor") == "no sensor", summary["maxTemperature"].IsNull());
}

// A group kernel's failure in JSON Lines and text: the group on each
// failure and its replay, the pairs on the classification.
TEST(StressFormats, AGroupFailureNamesItsGroupAndPairs) {
    StressPlan plan = FakePlan();
    plan.cpus = {1, 2, 3};
    plan.kernels = {hwselftest_stress_find("lock-xadd")};
    // Used for two separate runs, one per format. Formatted makes a new injector each time, so
    // both start counting calls at 0.
    const auto inject = [](int cpu, unsigned) { return cpu == 2; };
    std::vector<rapidjson::Document> lines = JsonLines(Formatted(Format::kJson, plan, inject));
    std::size_t failures = 0, classifications = 0;
    for (const rapidjson::Document& line : lines) {
        if (line.HasMember("failure")) {
            ++failures;
            ASSERT_TRUE(line["group"].IsArray());
            EXPECT_EQ(line["group"].Size(), 3u);
            EXPECT_EQ(Str(line, "replay").rfind("hwcheck stress --cpus 1-3 --kernels lock-xadd ", 0), 0u)
                << Str(line, "replay");
        } else if (line.HasMember("classification")) {
            ++classifications;
            EXPECT_EQ(Str(line, "verdict"), "every-time");
            EXPECT_EQ(line["cpu"].GetInt(), 2);
            ASSERT_TRUE(line["pairs"].IsArray());
            ASSERT_EQ(line["pairs"].Size(), 3u);
            for (const rapidjson::Value& pair : line["pairs"].GetArray()) {
                // Of the pairs 1-2, 1-3 and 2-3, the first and last contain CPU 2 and fail 3 of 3
                // times; 1-3 must not fail at all.
                const bool withTwo = pair["cpus"][0].GetInt() == 2 || pair["cpus"][1].GetInt() == 2;
                EXPECT_EQ(pair["failed"].GetUint(), withTwo ? 3u : 0u);
            }
        }
    }
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(classifications, 1u);
    const std::string text = Formatted(Format::kHuman, plan, inject);
    // The fault is put into CPU 2's result, so CPU 2 is named as the finder, while the failure
    // itself is charged to the group.
    EXPECT_NE(text.find("FAIL CPUs 1-3 (a group; found by CPU 2) lock-xadd: "), std::string::npos) << text;
    EXPECT_NE(text.find("CPU 2 lock-xadd: this CPU every time (group of CPUs 1-3; pairs: CPUs 1 and 2 3 of 3,"),
              std::string::npos)
        << text;
}

TEST(StressFormats, TextNamesTheFailingCpuAndItsReplay) {
    const std::string text =
        Formatted(Format::kHuman, FakePlan(), [](int cpu, unsigned) { return cpu == 1; });
    // The counts are written out here: 10 re-runs on the failing CPU and 5 on each of two others.
    // Changing those constants, FakePlan or the injected record means changing these strings.
    // Batch 0 appears because CPU 1 fails from its first call.
    for (const char* part : {"FAIL CPU 1 int-carry: element 2, batch 0, ",
                             "expected 0x0000000000000010, got 0x0000000000000011",
                             "  replay: hwcheck stress --cpus 1 --kernels int-carry --seed "
                             "0x0000000000005eed --first-batch 0 --batch 64",
                             "CPU 1 int-carry: this CPU every time (10 of 10 re-runs failed on "
                             "CPU 1; CPU 2: 0 of 5, CPU 3: 0 of 5)",
                             "CPU 1 failed ", "package 0, core 1, SMT siblings 1", "FAILED: "})
        EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' missing from:\n" << text;
    // CPU 2 ran beside CPU 1 and was also used for its re-runs, but must not be reported as
    // failing.
    EXPECT_EQ(text.find("FAIL CPU 2"), std::string::npos) << text;
}

TEST(StressFormats, PrometheusOfAToolFault) {
    const std::string text =
        Formatted(Format::kPrometheus, FakePlan(), [](int, unsigned) { return true; });
    const hwselftest::testing::Exposition e = ReadExposition(text);
    const std::string command = "command=\"stress --duration 0.3\"";
    // Passed is 0 and software_fault is 1 together, so a reader of the metrics can tell a fault of
    // the tool from a faulty processor.
    EXPECT_EQ(e.samples.at("hwselftest_stress_passed{" + command + "}"), 0);
    EXPECT_EQ(e.samples.at("hwselftest_stress_software_fault{" + command + "}"), 1);
    // Two samples: one kernel on each of the plan's two CPUs. The spare CPUs used for re-runs get
    // none.
    EXPECT_EQ(e.familySamples.at("hwselftest_stress_operations"), 2);
    for (int cpu : {1, 2}) {
        const std::string labels =
            "{cpu=\"" + std::to_string(cpu) + "\",kernel=\"int-carry\"," + command + "}";
        EXPECT_GT(e.samples.at("hwselftest_stress_failures" + labels), 0) << cpu;
        // The verdict is a label and the value is 1, so the sample is looked up by its full set of
        // labels, in the order they are written.
        EXPECT_EQ(e.samples.at("hwselftest_stress_classified{cpu=\"" + std::to_string(cpu) +
                               "\",kernel=\"int-carry\",verdict=\"every-cpu\"," + command + "}"),
                  1);
    }
    EXPECT_EQ(e.samples.count("hwselftest_build_info{version=\"" + std::string(kVersion) + "\"," +
                              command + "}"),
              1u);
}

}  // namespace
}  // namespace hwcheck
