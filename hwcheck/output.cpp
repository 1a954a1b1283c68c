#include "output.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cinttypes>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "messages.h"
#include "progress.h"

namespace hwcheck {
namespace {

using Clock = std::chrono::steady_clock;

bool IsCpuCheck(const Report& report) {
    return report.checkClass == "CPUCheck";
}

std::string CheckTitle(const Report& report) {
    if (IsCpuCheck(report)) return "CPU check";
    if (report.checkClass == "MemCheck") return "Memory check";
    return report.checkClass;
}

// The check label of the Prometheus metrics.
std::string CheckKey(const Report& report) {
    if (IsCpuCheck(report)) return "cpu";
    if (report.checkClass == "MemCheck") return "memory";
    return report.checkClass;
}

std::string ItemLabel(const std::string& itemName) {
    const TestEntry* test = FindTestByItem(itemName);
    return test ? std::string(test->name) : itemName;
}

std::string Sentence(std::optional<std::string_view> sentence, const std::string& key) {
    if (sentence) return std::string(*sentence);
    return key + " (this hwcheck has no description for it)";
}

// The reason a test did not run, in the words of hwcheck rather than of a
// token: the SSSE3 token names a failure as well as a missing extension.
std::string NotRunSentence(const TestEntry& test) {
    return "Not run: the processor does not report " + std::string(test.extension) + ".";
}

std::string SkippedSentence(const TestEntry& test) {
    return "Not run: the processor does not report " + std::string(test.extension) +
           ", so the CPU check skipped it.";
}

std::size_t CheckOrder(const TestEntry* test) {
    std::span<const TestEntry> all = AllTests();
    return test ? static_cast<std::size_t>(test - all.data()) : all.size();
}

std::string Printf(const char* format, auto... args) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buffer - 1));
}

// Shared by the formats that write as results arrive.
class StreamOutput : public Output {
public:
    StreamOutput(const OutputOptions& options, std::FILE* out, Progress* progress)
        : options_(options), out_(out), progress_(progress) {}

    // A note on standard error, which the progress line shares.
    void Note(const std::string& text) {
        if (progress_) {
            Progress::Pause pause(*progress_);
            std::fputs(text.c_str(), stderr);
        } else {
            std::fputs(text.c_str(), stderr);
        }
    }

    void Write(const std::string& text) {
        if (progress_) {
            Progress::Pause pause(*progress_);
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fflush(out_);
        } else {
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fflush(out_);
        }
    }

protected:
    const OutputOptions options_;
    std::FILE* const out_;
    Progress* const progress_;
};

class HumanOutput final : public StreamOutput {
public:
    using StreamOutput::StreamOutput;

    void BeginRun(unsigned long) override {
        runText_.clear();
        group_.reset();
        runStart_ = Clock::now();
    }

    void Check(const CheckResult& result) override {
        const Report& r = result.report;
        std::string title = CheckTitle(r);
        if (result.cpu) title += " on CPU " + std::to_string(*result.cpu);
        std::string verdict = r.checkResult
                                  ? Paint("passed", kGreen)
                                  : Paint("FAILED", kRed) + " with " + CodeText(r.errorCode);
        std::size_t items = r.items.size();
        Emit(title + ": " + verdict +
             Printf("  (%zu %s, %.2f s)\n", items, items == 1 ? "test" : "tests", result.seconds));
        if (items == 0 && result.unsupported.empty())
            Emit("  (no test ran: the processor reports none of the extensions)\n");
        // The skipped extensions stand where the check would have had them.
        auto skipped = result.unsupported.begin();
        auto skipUpTo = [&](std::size_t order) {
            for (; skipped != result.unsupported.end() && CheckOrder(*skipped) < order; ++skipped)
                Emit(Line(kUnsupported, "-", std::string((*skipped)->name),
                          SkippedSentence(**skipped)));
        };
        for (std::size_t i = 0; i < items; ++i) {
            const ReportItem& item = r.items[i];
            const TestEntry* test = FindTestByItem(item.name);
            if (test) skipUpTo(CheckOrder(test));
            Emit(Line(item.passed ? kPass : kFail, CodeText(ItemCode(r, i)), ItemLabel(item.name),
                      Sentence(ItemSentence(item.name), item.name)));
        }
        skipUpTo(AllTests().size());
    }

    void Test(const TestResult& result) override {
        if (options_.perCpu && result.cpu != group_) {
            group_ = result.cpu;
            Emit(result.cpu ? "On CPU " + std::to_string(*result.cpu) + ":\n"
                            : std::string("Memory tests:\n"));
        }
        if (result.unsupported) {
            Emit(Line(kUnsupported, CodeText(result.code), std::string(result.test->name),
                      NotRunSentence(*result.test)));
            return;
        }
        Emit(Line(result.cancelled   ? kCancelled
                  : result.code == 0 ? kPass
                                     : kFail,
                  CodeText(result.code), std::string(result.test->name),
                  Sentence(TokenSentence(result.token), result.token)));
    }

    void NotPinned(int cpu, const std::string& reason) override {
        // Said once, also in a soak whose passing runs are not shown.
        if (!notPinned_.insert(cpu).second) return;
        Write(Paint("NOT TESTED", kRed) + ": " + reason + "\n");
    }

    void EndRun(unsigned long run, bool passed, bool cancelled) override {
        if (!options_.soak) return;
        std::string name = options_.plannedRuns
                               ? Printf("Run %lu of %lu", run, options_.plannedRuns)
                               : Printf("Run %lu", run);
        double seconds = std::chrono::duration<double>(Clock::now() - runStart_).count();
        std::string verdict = cancelled ? Paint("cancelled", kYellow)
                              : passed  ? Paint("passed", kGreen)
                                        : Paint("FAILED", kRed);
        // A soak shows the details of the runs that did not pass only.
        std::string text = name + ": " + verdict + Printf(" (%.2f s)\n", seconds);
        if (!passed || cancelled) text += runText_;
        Write(text);
        runText_.clear();
    }

    void Finish(const Summary& summary) override {
        std::string text;
        if (options_.soak) {
            text += Printf("%lu of %lu %s passed in %.1f s", summary.passed, summary.runs,
                           summary.runs == 1 ? "run" : "runs", summary.seconds);
            if (summary.stoppedAtFailure)
                text += "; stopped at the first failed run (--keep-going runs on)";
            text += ".\n";
        }
        if (summary.cancelled) text += Paint("Cancelled by Ctrl-C", kYellow) + ".\n";
        if (!text.empty()) Write(text);
    }

private:
    enum Colour { kGreen = 32, kRed = 31, kYellow = 33, kCyan = 36 };
    enum Status { kPass, kFail, kCancelled, kUnsupported };

    std::string Paint(const std::string& text, Colour colour) const {
        if (!options_.colour) return text;
        return "\033[" + std::to_string(colour) + "m" + text + "\033[0m";
    }

    std::string Line(Status status, const std::string& code, const std::string& label,
                     const std::string& sentence) const {
        static const char* const kWords[] = {"pass", "FAIL", "cancelled", "n/a"};
        static const Colour kColours[] = {kGreen, kRed, kYellow, kCyan};
        std::string word = kWords[status];
        return "  " + Paint(word, kColours[status]) + std::string(10 - word.size(), ' ') +
               Printf("%-15s %-13s ", code.c_str(), label.c_str()) + sentence + "\n";
    }

    void Emit(const std::string& text) {
        if (options_.soak)
            runText_ += text;
        else
            Write(text);
    }

    std::string runText_;
    std::optional<std::optional<int>> group_;
    std::set<int> notPinned_;
    Clock::time_point runStart_ = Clock::now();
};

class JsonOutput final : public StreamOutput {
public:
    JsonOutput(const OutputOptions& options, std::FILE* out, Progress* progress, GbkToUtf8* gbk)
        : StreamOutput(options, out, progress), gbk_(gbk) {}

    void BeginRun(unsigned long run) override { run_ = run; }

    void Check(const CheckResult& result) override {
        const Report& r = result.report;
        Line line(*this, result.cpu);
        auto& w = line.writer;
        w.Key("class");
        w.String(r.checkClass.c_str(), static_cast<rapidjson::SizeType>(r.checkClass.size()));
        // U+FFFD stands for a name that is not GBK; the library's never is.
        std::string name = gbk_->Convert(r.className).value_or("\xEF\xBF\xBD");
        w.Key("className");
        w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        w.Key("checkResult");
        w.Bool(r.checkResult);
        w.Key("errorCode");
        w.Uint(r.errorCode);
        w.Key("checkItems");
        w.StartArray();
        for (const ReportItem& item : r.items) {
            w.StartObject();
            w.Key("itemName");
            w.String(item.name.c_str(), static_cast<rapidjson::SizeType>(item.name.size()));
            w.Key("itemValue");
            w.Bool(item.passed);
            w.EndObject();
        }
        w.EndArray();
        // Extensions the check skipped as missing, under the item names
        // they would have had; only when there are any.
        if (!result.unsupported.empty()) {
            w.Key("unsupported");
            w.StartArray();
            for (const TestEntry* test : result.unsupported)
                w.String(test->itemName.data(),
                         static_cast<rapidjson::SizeType>(test->itemName.size()));
            w.EndArray();
        }
    }

    void Test(const TestResult& result) override {
        Line line(*this, result.cpu);
        auto& w = line.writer;
        w.Key("test");
        w.String(result.test->name.data(),
                 static_cast<rapidjson::SizeType>(result.test->name.size()));
        w.Key("code");
        w.Uint64(result.code);
        w.Key("token");
        w.String(result.token.c_str(), static_cast<rapidjson::SizeType>(result.token.size()));
        w.Key("passed");
        w.Bool(result.code == 0 && !result.unsupported);
        w.Key("status");
        w.String(StatusName(result));
    }

    void NotPinned(int cpu, const std::string& reason) override {
        Line line(*this, cpu);
        line.writer.Key("error");
        line.writer.String(reason.c_str(), static_cast<rapidjson::SizeType>(reason.size()));
    }

    void EndRun(unsigned long, bool, bool) override {}

    void Finish(const Summary& summary) override {
        if (!options_.soak && !summary.cancelled) return;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        w.StartObject();
        w.Key("runs");
        w.Uint64(summary.runs);
        w.Key("passed");
        w.Uint64(summary.passed);
        w.Key("failed");
        w.Uint64(summary.runs - summary.passed);
        w.Key("cancelled");
        w.Bool(summary.cancelled);
        w.Key("seconds");
        w.Double(summary.seconds);
        w.EndObject();
        Write(std::string(buffer.GetString(), buffer.GetSize()) + "\n");
    }

private:
    // One JSON object on one line, opened with the members that say where
    // and when the result was taken.
    struct Line {
        Line(JsonOutput& owner, std::optional<int> cpu) : owner(owner), writer(buffer) {
            writer.StartObject();
            if (cpu) {
                writer.Key("cpu");
                writer.Int(*cpu);
            }
            if (owner.options_.soak) {
                writer.Key("run");
                writer.Uint64(owner.run_);
            }
        }
        ~Line() {
            writer.EndObject();
            owner.Write(std::string(buffer.GetString(), buffer.GetSize()) + "\n");
        }
        JsonOutput& owner;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer;
    };

    GbkToUtf8* const gbk_;
    unsigned long run_ = 0;
};

class RawOutput final : public StreamOutput {
public:
    using StreamOutput::StreamOutput;
    void BeginRun(unsigned long) override {}
    void Check(const CheckResult& result) override {
        Write(result.report.raw + "\n");
        // The bytes cannot carry it, so the skipped extensions go to
        // standard error, each once.
        for (const TestEntry* test : result.unsupported)
            if (said_.insert(test).second)
                Note("hwcheck: the processor does not report " + std::string(test->extension) +
                     ", so the CPU check skipped " + std::string(test->name) +
                     " and its report has no item for it\n");
    }
    // The command line admits --raw for whole checks without --per-cpu only.
    void Test(const TestResult&) override {}
    void NotPinned(int, const std::string&) override {}
    void EndRun(unsigned long, bool, bool) override {}
    void Finish(const Summary& summary) override {
        // Standard output carries nothing but the library's reports.
        if (options_.soak)
            std::fprintf(stderr, "hwcheck: %lu of %lu runs passed in %.1f s\n", summary.passed,
                         summary.runs, summary.seconds);
    }

private:
    std::set<const TestEntry*> said_;
};

// The textfile-collector format of node_exporter: one file, each metric
// family once, with HELP and TYPE before its samples, no timestamps.
class PrometheusOutput final : public Output {
public:
    explicit PrometheusOutput(std::FILE* out) : out_(out) {}

    void BeginRun(unsigned long) override { current_.clear(); }

    void Check(const CheckResult& result) override {
        const Report& r = result.report;
        std::string cpu = CpuLabel(result.cpu);
        std::string check = "check=\"" + Escape(CheckKey(r)) + "\"," + cpu;
        current_.push_back({kCheckPassed, check, r.checkResult ? 1.0 : 0.0});
        current_.push_back({kCheckCode, check, static_cast<double>(r.errorCode)});
        for (std::size_t i = 0; i < r.items.size(); ++i) {
            std::string labels = "check=\"" + Escape(CheckKey(r)) + "\",item=\"" +
                                 Escape(ItemLabel(r.items[i].name)) + "\"," + cpu;
            current_.push_back({kItemPassed, labels, r.items[i].passed ? 1.0 : 0.0});
            current_.push_back({kItemCode, labels, static_cast<double>(ItemCode(r, i))});
            current_.push_back({kItemSupported, labels, 1.0});
        }
        for (const TestEntry* test : result.unsupported)
            current_.push_back({kItemSupported,
                                "check=\"" + Escape(CheckKey(r)) + "\",item=\"" +
                                    Escape(std::string(test->name)) + "\"," + cpu,
                                0.0});
        if (result.cpu) pinned_.insert(*result.cpu);
    }

    void Test(const TestResult& result) override {
        std::string labels =
            std::string("check=\"") + (result.test->kind == TestKind::kCpu ? "cpu" : "memory") +
            "\",item=\"" + Escape(std::string(result.test->name)) + "\"," + CpuLabel(result.cpu);
        // A test that did not run has neither a verdict nor a result code.
        if (!result.unsupported) {
            current_.push_back({kItemPassed, labels, result.code == 0 ? 1.0 : 0.0});
            current_.push_back({kItemCode, labels, static_cast<double>(result.code)});
        }
        current_.push_back({kItemSupported, labels, result.unsupported ? 0.0 : 1.0});
        if (result.cpu) pinned_.insert(*result.cpu);
    }

    void NotPinned(int cpu, const std::string&) override { notPinned_.insert(cpu); }

    void EndRun(unsigned long, bool passed, bool) override {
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
                    samples += Printf("%s{%s} %.0f\n", family.name, s.labels.c_str(), s.value);
            if (family.id == kCpuPinned) {
                for (int cpu : pinned_)
                    if (!notPinned_.count(cpu))
                        samples += Printf("%s{cpu=\"%d\"} 1\n", family.name, cpu);
                for (int cpu : notPinned_)
                    samples += Printf("%s{cpu=\"%d\"} 0\n", family.name, cpu);
            }
            if (family.id == kRuns) samples = Printf("%s %lu\n", family.name, summary.runs);
            if (family.id == kRunsPassed) samples = Printf("%s %lu\n", family.name, summary.passed);
            if (family.id == kCancelled)
                samples = Printf("%s %d\n", family.name, summary.cancelled ? 1 : 0);
            if (family.id == kDuration) samples = Printf("%s %.3f\n", family.name, summary.seconds);
            if (family.id == kTimestamp)
                samples =
                    Printf("%s %lld\n", family.name, static_cast<long long>(std::time(nullptr)));
            if (samples.empty()) continue;
            text +=
                Printf("# HELP %s %s\n# TYPE %s gauge\n", family.name, family.help, family.name);
            text += samples;
        }
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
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
         "1 if the check passed, 0 if a test of it failed."},
        {kCheckCode, "hwselftest_check_error_code",
         "Result code of the check: 0, or the code of the test that failed."},
        {kItemPassed, "hwselftest_item_passed",
         "1 if the test passed, 0 if it failed; absent for a test that did not run."},
        {kItemCode, "hwselftest_item_result_code",
         "Result code of the test, 0 when it passed; absent for a test that did not run."},
        {kItemSupported, "hwselftest_item_supported",
         "1 if the processor reports what the test needs, 0 if it lacks the CPU extension and "
         "the test did not run."},
        {kCpuPinned, "hwselftest_cpu_pinned",
         "1 if the CPU tests ran bound to this CPU, 0 if it could not be chosen."},
        {kRuns, "hwselftest_runs", "Runs of the selected checks that completed."},
        {kRunsPassed, "hwselftest_runs_passed", "Completed runs in which everything passed."},
        {kCancelled, "hwselftest_cancelled", "1 if Ctrl-C cancelled the run."},
        {kDuration, "hwselftest_duration_seconds", "Time the runs took."},
        {kTimestamp, "hwselftest_last_run_timestamp_seconds",
         "When hwcheck finished, in Unix time."},
    };
    struct Sample {
        FamilyId family;
        std::string labels;
        double value;
    };

    static std::string Escape(const std::string& value) {
        std::string out;
        for (char c : value) {
            if (c == '\\' || c == '"') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out;
    }

    static std::string CpuLabel(std::optional<int> cpu) {
        // "any": the check ran on whichever CPU the scheduler chose.
        return "cpu=\"" + (cpu ? std::to_string(*cpu) : std::string("any")) + "\"";
    }

    std::FILE* const out_;
    std::vector<Sample> current_;
    std::vector<Sample> kept_;
    bool keptFailure_ = false;
    std::set<int> pinned_;
    std::set<int> notPinned_;
};

}  // namespace

const char* StatusName(const TestResult& result) {
    if (result.unsupported) return "unsupported";
    if (result.cancelled) return "cancelled";
    return result.code == 0 ? "passed" : "failed";
}

std::string CodeText(unsigned long code) {
    return Printf("0x%04lX (%lu)", code, code);
}

std::unique_ptr<Output> MakeOutput(const OutputOptions& options, std::FILE* out, Progress* progress,
                                   GbkToUtf8* gbk) {
    switch (options.format) {
        case Format::kJson:
            return std::make_unique<JsonOutput>(options, out, progress, gbk);
        case Format::kRaw:
            return std::make_unique<RawOutput>(options, out, progress);
        case Format::kPrometheus:
            return std::make_unique<PrometheusOutput>(out);
        case Format::kHuman:
            break;
    }
    return std::make_unique<HumanOutput>(options, out, progress);
}

}  // namespace hwcheck
