// SPDX-License-Identifier: Apache-2.0
// The textfile-collector format of node_exporter: one file, each metric
// family once, with HELP and TYPE before its samples, no timestamps.
#include <ctime>
#include <optional>
#include <set>
#include <vector>

#include "hwcheck/checks/formats.h"
#include "hwcheck/output/prometheus.h"

namespace hwcheck {

namespace {

// The check label of the Prometheus metrics.
std::string CheckKey(const Report& report) {
    if (IsCpuCheck(report)) return "cpu";
    if (report.checkClass == "MemCheck") return "memory";
    return report.checkClass;
}

class PrometheusOutput final : public Output {
public:
    PrometheusOutput(std::FILE* out, const std::string& command)
        : writer_(out, nullptr), series_(command) {}

    void BeginRun(unsigned long) override { current_.clear(); }

    void Check(const CheckResult& result) override {
        const Report& r = result.report;
        std::string cpu = CpuLabel(result.cpu);
        std::string check = "check=\"" + PrometheusLabelValue(CheckKey(r)) + "\"," + cpu;
        // A check or test whose buffer could not be allocated has no verdict:
        // the memory was not tested, and an alert on a 0 would call it bad.
        const bool notTested = r.errorCode == kBufferNotAllocated;
        if (!notTested) current_.push_back({kCheckPassed, check, r.checkResult ? 1.0 : 0.0});
        current_.push_back({kCheckCode, check, static_cast<double>(r.errorCode)});
        for (std::size_t i = 0; i < r.items.size(); ++i) {
            std::string labels = "check=\"" + PrometheusLabelValue(CheckKey(r)) + "\",item=\"" +
                                 PrometheusLabelValue(ItemLabel(r.items[i].name)) + "\"," + cpu;
            if (r.items[i].passed || !notTested)
                current_.push_back({kItemPassed, labels, r.items[i].passed ? 1.0 : 0.0});
            current_.push_back({kItemCode, labels, static_cast<double>(ItemCode(r, i))});
            current_.push_back({kItemSupported, labels, 1.0});
        }
        for (const TestEntry* test : result.unsupported)
            current_.push_back({kItemSupported,
                                "check=\"" + PrometheusLabelValue(CheckKey(r)) + "\",item=\"" +
                                    PrometheusLabelValue(std::string(test->name)) + "\"," + cpu,
                                0.0});
        if (result.cpu) pinned_.insert(*result.cpu);
    }

    void Test(const TestResult& result) override {
        std::string labels =
            std::string("check=\"") + (result.test->kind == TestKind::kCpu ? "cpu" : "memory") +
            "\",item=\"" + PrometheusLabelValue(std::string(result.test->name)) + "\"," + CpuLabel(result.cpu);
        // A test that did not run, or that Ctrl-C ended, has neither a
        // verdict nor a result code: 0x7015 is no memory fault. One that
        // could not get its buffer ("error") has its code but no verdict.
        if (!result.unsupported && !result.cancelled) {
            if (std::string_view(StatusName(result)) != "error")
                current_.push_back({kItemPassed, labels, result.code == 0 ? 1.0 : 0.0});
            current_.push_back({kItemCode, labels, static_cast<double>(result.code)});
        }
        current_.push_back({kItemSupported, labels, result.unsupported ? 0.0 : 1.0});
        if (result.cpu) pinned_.insert(*result.cpu);
    }

    void NotPinned(int cpu, const std::string&) override { notPinned_.insert(cpu); }

    void EndRun(unsigned long, bool passed, bool cancelled) override {
        // A run that Ctrl-C cut short leaves the last completed run's
        // results standing; without one, what it finished before the cancel.
        if (cancelled) {
            if (!haveRun_) kept_ = current_;
            return;
        }
        haveRun_ = true;
        // Keep the first failed run: with --keep-going the runs after it
        // would otherwise hide the failure behind a later pass.
        if (keptFailure_) return;
        kept_ = current_;
        keptFailure_ = !passed;
    }

    void Finish(const Summary& summary) override {
        std::string text;
        for (const Family& family : kFamilies) {
            std::string samples;
            for (const Sample& s : kept_)
                if (s.family == family.id)
                    samples += series_(family.name, s.labels) + Printf(" %.0f\n", s.value);
            if (family.id == kCpuPinned) {
                for (int cpu : pinned_)
                    if (!notPinned_.count(cpu))
                        samples += series_(family.name, Printf("cpu=\"%d\"", cpu)) + " 1\n";
                for (int cpu : notPinned_)
                    samples += series_(family.name, Printf("cpu=\"%d\"", cpu)) + " 0\n";
            }
            const std::string run = series_(family.name);
            if (family.id == kRuns) samples = run + Printf(" %lu\n", summary.runs);
            if (family.id == kRunsPassed) samples = run + Printf(" %lu\n", summary.passed);
            if (family.id == kCancelled) samples = run + (summary.cancelled ? " 1\n" : " 0\n");
            if (family.id == kDuration) samples = run + Printf(" %.3f\n", summary.seconds);
            if (family.id == kTimestamp)
                samples = run + Printf(" %lld\n", static_cast<long long>(std::time(nullptr)));
            if (samples.empty()) continue;
            text += PrometheusFamily(family.name, family.help, samples);
        }
        text += PrometheusBuildInfo(series_);
        writer_.Write(text);
    }

private:
    enum FamilyId {
        kCheckPassed,
        kCheckCode,
        kItemPassed,
        kItemCode,
        kItemSupported,
        kCpuPinned,
        kRuns,
        kRunsPassed,
        kCancelled,
        kDuration,
        kTimestamp,
    };
    struct Family {
        FamilyId id;
        const char* name;
        const char* help;
    };
    static constexpr Family kFamilies[] = {
        {kCheckPassed, "hwselftest_check_passed",
         "1 if the check passed, 0 if a test of it failed; absent when a memory test could not "
         "allocate its buffer (0x7001)."},
        {kCheckCode, "hwselftest_check_error_code",
         "Result code of the check: 0, or the code of the test that failed."},
        {kItemPassed, "hwselftest_item_passed",
         "1 if the test passed, 0 if it failed; absent for a test that did not run or could not "
         "allocate its buffer (0x7001)."},
        {kItemCode, "hwselftest_item_result_code",
         "Result code of the test, 0 when it passed; absent for a test that did not run."},
        {kItemSupported, "hwselftest_item_supported",
         "1 if the processor reports what the test needs, 0 if it lacks the CPU extension and "
         "the test did not run."},
        {kCpuPinned, "hwselftest_cpu_pinned",
         "1 if the CPU tests ran bound to this CPU, 0 if it could not be chosen."},
        {kRuns, "hwselftest_runs", "Runs of the selected checks that completed."},
        {kRunsPassed, "hwselftest_runs_passed", "Completed runs in which everything passed."},
        {kCancelled, "hwselftest_cancelled", "1 if Ctrl-C or SIGTERM cancelled the run."},
        {kDuration, "hwselftest_duration_seconds", "Time the runs took."},
        {kTimestamp, "hwselftest_last_run_timestamp_seconds",
         "When hwcheck finished, in Unix time."},
    };
    struct Sample {
        FamilyId family;
        std::string labels;
        double value;
    };


    static std::string CpuLabel(std::optional<int> cpu) {
        // "any": the check ran on whichever CPU the scheduler chose.
        return "cpu=\"" + (cpu ? std::to_string(*cpu) : std::string("any")) + "\"";
    }

    const Writer writer_;
    const PrometheusSeries series_;  // the command label last on every series
    std::vector<Sample> current_;
    std::vector<Sample> kept_;
    bool haveRun_ = false;  // a run completed
    bool keptFailure_ = false;
    std::set<int> pinned_;
    std::set<int> notPinned_;
};

}  // namespace

std::unique_ptr<Output> MakePrometheusOutput(std::FILE* out, const std::string& command) {
    return std::make_unique<PrometheusOutput>(out, command);
}

}  // namespace hwcheck
