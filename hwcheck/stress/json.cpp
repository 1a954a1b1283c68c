// SPDX-License-Identifier: Apache-2.0
// 'hwcheck stress' as JSON Lines: the start ("stress": "start"), a line per
// failure listed ("failure": the kernel) and per classification
// ("classification": its text) as they are found, then a line per CPU and
// kernel ("cpu", "kernel", "operations", ...) and the summary ("summary":
// "stress"). 64-bit words are hexadecimal strings: a JSON number loses them.
#include <cmath>

#include "hwcheck/output/text.h"
#include "hwcheck/stress/output.h"
#include "hwcheck/system/cpus.h"
#include "report/json_allocator.h"

namespace hwcheck {
namespace {

using Buffer = hwselftest::JsonStringBuffer;
using JsonWriter = hwselftest::JsonWriter<Buffer>;

// Writes each event of a stress run as one JSON object on a line of its own. The small helpers put
// a key with its value, or an array, into a writer; each event fills a fresh buffer, closes its
// object, and passes the buffer through Line to Write. Finish instead gathers the tally lines and
// the summary and writes them together. Start has to come first, since the replay commands in
// Failure and Rerun need the plan that the base class stores there. The first key of the start,
// failure, classification and summary lines tells which kind they are; tally lines begin with
// "cpu".
void Text(JsonWriter& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// Rounds by scaling: 72.04 with 1 decimal becomes 720.4, then 720, then 72.0. This keeps
// meaningless digits out of the output.
void Number(JsonWriter& w, const char* key, double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    w.Key(key);
    w.Double(std::round(value * scale) / scale);
}

// A missing value still gets its key, with null, so that a reader finds the same keys whether or
// not there was a reading.
void Optional(JsonWriter& w, const char* key, const std::optional<double>& value, int decimals) {
    if (value) return Number(w, key, *value, decimals);
    w.Key(key);
    w.Null();
}

// Turns kernel indices into names; an empty list gives an empty array, not a missing key.
void Kernels(JsonWriter& w, const char* key, const std::vector<int>& kernels) {
    w.Key(key);
    w.StartArray();
    for (int k : kernels) w.String(hwselftest_stress_name(k));
    w.EndArray();
}

// Writes the array alone, unlike Kernels: the caller must have written the key just before, or the
// object is malformed.
void Cpus(JsonWriter& w, const std::vector<int>& cpus) {
    w.StartArray();
    for (int cpu : cpus) w.Int(cpu);
    w.EndArray();
}

// Takes the whole buffer, so call it once the object is closed and only on a buffer that holds a
// single object.
std::string Line(const Buffer& buffer) {
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

class StressJsonOutput final : public StressStreamOutput {
public:
    using StressStreamOutput::StressStreamOutput;

    void Start(const StressStart& start) override {
        StressStreamOutput::Start(start);
        const StressPlan& plan = *start.plan;
        Buffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        Text(w, "stress", "start");
        Text(w, "version", start.version);
        Text(w, "system", start.kernel);
        // The CPU lists of the start line are strings in the form FormatCpuList gives, while the
        // "group" and "cpus" of later lines are arrays of numbers.
        Text(w, "cpus", FormatCpuList(plan.cpus));
        Text(w, "offline", FormatCpuList(plan.offline));
        Kernels(w, "kernels", plan.kernels);
        Kernels(w, "unsupported", plan.unsupported);
        // Seeds, digests and data words go through StressHex, whereas batch indices and counts are
        // written as plain numbers.
        Text(w, "seed", StressHex(plan.seed));
        w.Key("batch");
        w.Uint(plan.batch);
        w.Key("firstBatch");
        w.Uint64(plan.firstBatch);
        Number(w, "duration", plan.duration, 3);
        w.Key("idle");
        w.Bool(plan.idle);
        w.Key("tableVersion");
        w.Uint(hwselftest_stress_table_version());
        Optional(w, "temperature", start.temperature, 1);
        w.EndObject();
        Write(Line(buffer));
    }

    void Failure(const StressFailure& f) override {
        const hwselftest_stress_failure& r = f.record;
        const int kernel = static_cast<int>(r.kernel);
        Buffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        // The kernel's name appears twice on purpose: "failure" marks the kind of line, and
        // "kernel" is the key that classification and tally lines use too.
        Text(w, "failure", hwselftest_stress_name(kernel));
        w.Key("cpu");
        w.Int(f.cpu);
        Text(w, "kernel", hwselftest_stress_name(kernel));
        w.Key("element");
        w.Uint(r.element);
        w.Key("batch");
        w.Uint64(f.batchIndex);
        Text(w, "batchSeed", StressHex(r.seed));
        w.Key("repetition");
        w.Uint64(r.repetition);
        // Readers must look at "located" before "step": the step is written either way, while the
        // instruction is empty when the failure was not located.
        w.Key("located");
        w.Bool(r.located != 0);
        w.Key("step");
        w.Uint(r.step);
        Text(w, "instruction", r.located ? std::string(r.instruction) : std::string());
        Text(w, "expected", StressHex(r.expected));
        Text(w, "actual", StressHex(r.actual));
        Text(w, "bits", StressHex(r.bits));
        // The key is present only for a failure of a group, so its absence means that the failure
        // belongs to the one CPU above.
        if (!f.group.empty()) {
            w.Key("group");
            Cpus(w, f.group);
        }
        Text(w, "replay", ReplayCommand(plan(), f.cpu, kernel, f.batchIndex, f.group));
        w.EndObject();
        Write(Line(buffer));
    }

    void Rerun(const StressRerun& rerun) override {
        StressStreamOutput::Rerun(rerun);
        const Reruns& r = rerun.reruns;
        Buffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        // The same verdict twice: the text for people, then the token for programs to compare.
        Text(w, "classification", VerdictText(rerun.verdict));
        Text(w, "verdict", VerdictToken(rerun.verdict));
        w.Key("cpu");
        w.Int(rerun.cpu);
        Text(w, "kernel", hwselftest_stress_name(rerun.kernel));
        w.Key("batch");
        w.Uint64(rerun.batchIndex);
        Text(w, "batchSeed", StressHex(rerun.seed));
        Text(w, "digest", StressHex(rerun.digest));
        w.Key("repetitions");
        w.Uint64(rerun.repetitions);
        // These counts are of the failing CPU itself; those of the other cores follow in
        // "otherCpus", which is an empty array when there was none to compare with.
        w.Key("runs");
        w.Uint(r.runs);
        w.Key("failed");
        w.Uint(r.failed);
        w.Key("otherCpus");
        w.StartArray();
        for (const OtherCpuRerun& o : r.others) {
            w.StartObject();
            w.Key("cpu");
            w.Int(o.cpu);
            w.Key("runs");
            w.Uint(o.runs);
            w.Key("failed");
            w.Uint(o.failed);
            w.Key("digestAgrees");
            w.Bool(o.digestAgrees);
            // Present only for a CPU that could not be used; its counts then say nothing about
            // whether the batch fails there.
            if (o.error) Text(w, "error", *o.error);
            w.EndObject();
        }
        w.EndArray();
        w.Key("cut");
        w.Bool(r.cut);
        // "group" and "pairs" appear together or not at all. A group of one CPU has no pairs and
        // gives an empty array.
        if (!rerun.group.empty()) {
            w.Key("group");
            Cpus(w, rerun.group);
            w.Key("pairs");
            w.StartArray();
            for (const PairRerun& p : rerun.pairs) {
                w.StartObject();
                w.Key("cpus");
                // The braces build a temporary list of two, so CPUs 3 and 7 come out as [3,7].
                Cpus(w, {p.first, p.second});
                w.Key("runs");
                w.Uint(p.runs);
                w.Key("failed");
                w.Uint(p.failed);
                w.EndObject();
            }
            w.EndArray();
        }
        Text(w, "replay", ReplayCommand(plan(), rerun.cpu, rerun.kernel, rerun.batchIndex, rerun.group));
        w.EndObject();
        Write(Line(buffer));
    }

    void Finish(const StressSummary& s) override {
        StressStreamOutput::Finish(s);
        // Collects the tally lines so that they and the summary reach the stream in one Write.
        std::string text;
        for (const StressTally& t : s.tallies) {
            // A new buffer for each tally: Line copies all that the buffer holds, so a shared one
            // would repeat the earlier objects.
            Buffer buffer;
            JsonWriter w(buffer);
            w.StartObject();
            w.Key("cpu");
            w.Int(t.cpu);
            Text(w, "kernel", hwselftest_stress_name(t.kernel));
            w.Key("operations");
            w.Uint64(t.operations);
            w.Key("failures");
            w.Uint64(t.failures);
            Number(w, "seconds", t.seconds, 3);
            w.Key("batches");
            w.Uint64(t.batches);
            w.Key("repetitions");
            w.Uint64(t.repetitions);
            w.EndObject();
            text += Line(buffer);
        }
        Buffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        Text(w, "summary", "stress");
        // Tested in the same order as the verdict of the text format, so the two agree. A
        // cancelled run that found failures has the status "cancelled"; its failures show only in
        // the counts below.
        Text(w, "status", s.end == StressEnd::kCancelled ? "cancelled"
                          : s.softwareFault()            ? "software-fault"
                          : s.failures                   ? "failed"
                                                         : "passed");
        // Why the run stopped, apart from its result: one stopped by the heat without a failure
        // has status "passed" and end "temperature".
        Text(w, "end", StressEndToken(s.end));
        w.Key("failures");
        w.Uint64(s.failures);
        w.Key("failuresByCpu");
        w.StartObject();
        // JSON object keys must be strings, hence the conversion. Counts of zero are kept here,
        // unlike in the text format: {"3":2,"5":0}.
        for (const auto& [cpu, count] : s.failuresByCpu) {
            const std::string key = std::to_string(cpu);
            w.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
            w.Uint64(count);
        }
        w.EndObject();
        w.Key("failingCpus");
        w.StartArray();
        for (const FailingCpu& cpu : s.failing) {
            w.StartObject();
            w.Key("cpu");
            w.Int(cpu.place.cpu);
            // Package and core are written as stored; a negative number is what PlaceText shows as
            // "unknown".
            w.Key("package");
            w.Int(cpu.place.package);
            w.Key("core");
            w.Int(cpu.place.core);
            w.Key("siblings");
            w.StartArray();
            for (int sibling : cpu.place.siblings) w.Int(sibling);
            w.EndArray();
            w.Key("failures");
            w.Uint64(cpu.failures);
            // Whole MHz, or null where no frequency was read.
            Optional(w, "minMhz", cpu.minMhz, 0);
            Optional(w, "maxMhz", cpu.maxMhz, 0);
            w.EndObject();
        }
        w.EndArray();
        w.Key("processor");
        w.StartObject();
        Text(w, "vendor", s.processor.vendor);
        Text(w, "brand", s.processor.brand);
        w.Key("family");
        w.Uint(s.processor.family);
        w.Key("model");
        w.Uint(s.processor.model);
        w.Key("stepping");
        w.Uint(s.processor.stepping);
        w.Key("microcode");
        // Hexadecimal text when known, null otherwise, so that an unknown revision can't be taken
        // for revision 0.
        if (s.processor.microcode)
            w.String(Printf("0x%x", static_cast<unsigned>(*s.processor.microcode)).c_str());
        else
            w.Null();
        w.EndObject();
        Optional(w, "maxTemperature", s.maxTemperature, 1);
        // Derived from whether there is a maximum at all, which explains a null in
        // "maxTemperature".
        Text(w, "temperatureSensor", s.maxTemperature ? "yes" : "no sensor");
        Number(w, "seconds", s.seconds, 3);
        w.EndObject();
        Write(text + Line(buffer));
    }
};

}  // namespace

std::unique_ptr<StressOutput> MakeStressJsonOutput(std::FILE* out, Progress* progress) {
    return std::make_unique<StressJsonOutput>(out, progress);
}

}  // namespace hwcheck
