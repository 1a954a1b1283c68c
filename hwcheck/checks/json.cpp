// SPDX-License-Identifier: Apache-2.0
// JSON Lines: an object per check, per test and per soak summary, with the
// reports' display names converted from GBK to UTF-8.
#include "hwcheck/checks/formats.h"

#include <exception>
#include <optional>

#include "report/json_allocator.h"

namespace hwcheck {
namespace {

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
        hwselftest::JsonStringBuffer buffer;
        hwselftest::JsonWriter<hwselftest::JsonStringBuffer> w(buffer);
        w.StartObject();
        w.Key("runs");
        w.Uint64(summary.runs);
        w.Key("passed");
        w.Uint64(summary.passed);
        w.Key("failed");
        w.Uint64(summary.runs - summary.passed - summary.notTested);
        // Only when there are any: runs in which a memory test got no buffer.
        if (summary.notTested != 0) {
            w.Key("notTested");
            w.Uint64(summary.notTested);
        }
        w.Key("cancelled");
        w.Bool(summary.cancelled);
        w.Key("seconds");
        w.Double(summary.seconds);
        w.EndObject();
        Write(std::string(buffer.GetString(), buffer.GetSize()) + "\n");
    }

private:
    // One JSON object on one line, opened with the members that say where
    // and when the result was taken. Left by an exception (memory ran out
    // while it was built), it writes nothing: a line is whole or absent.
    struct Line {
        Line(JsonOutput& owner, std::optional<int> cpu)
            : owner(owner), exceptions(std::uncaught_exceptions()), writer(buffer) {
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
        // Not noexcept: memory for the line may run out here too.
        ~Line() noexcept(false) {
            if (std::uncaught_exceptions() > exceptions) return;
            writer.EndObject();
            owner.Write(std::string(buffer.GetString(), buffer.GetSize()) + "\n");
        }
        JsonOutput& owner;
        const int exceptions;
        hwselftest::JsonStringBuffer buffer;
        hwselftest::JsonWriter<hwselftest::JsonStringBuffer> writer;
    };

    GbkToUtf8* const gbk_;
    unsigned long run_ = 0;
};

}  // namespace

std::unique_ptr<Output> MakeJsonOutput(const OutputOptions& options, std::FILE* out,
                                       Progress* progress, GbkToUtf8* gbk) {
    return std::make_unique<JsonOutput>(options, out, progress, gbk);
}

}  // namespace hwcheck
