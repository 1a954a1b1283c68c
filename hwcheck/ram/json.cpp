// 'hwcheck ram' as JSON Lines: for each algorithm and pass, a line per
// fault listed ("fault": the algorithm) and then the algorithm's line
// ("test"), and at the end the summary ("summary": "ram"). Words and
// addresses are hexadecimal strings: a JSON number loses 64-bit values.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

#include "hwcheck/ram/output.h"
#include "hwcheck/system/cpus.h"

namespace hwcheck {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Text(JsonWriter& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// A figure rounded to a number of decimals, written as the shortest JSON
// number that reads back as that.
void Number(JsonWriter& w, const char* key, double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    w.Key(key);
    w.Double(std::round(value * scale) / scale);
}

class RamJsonOutput final : public RamStreamOutput {
public:
    using RamStreamOutput::RamStreamOutput;

    void Start(const RamStart& start) override {
        RamStreamOutput::Start(start);
        lockLimit_ = start.lock.limit;
        cpus_ = FormatCpuList(start.cpus);
        tests_ = start.tests;
    }

    void Step(const RamStep& step) override {
        std::string text;
        for (const RamFault& f : step.listed) {
            rapidjson::StringBuffer buffer;
            JsonWriter w(buffer);
            w.StartObject();
            Text(w, "fault", hwselftest_ram_name(static_cast<int>(f.fault.algorithm)));
            w.Key("pass");
            w.Uint64(step.pass);
            w.Key("phase");
            w.Uint(f.fault.phase);
            w.Key("cpu");
            w.Int(f.cpu);
            Text(w, "address", HexAddress(f.fault.address));
            w.Key("offset");
            w.Uint64(f.offset);
            if (f.physical) Text(w, "physical", HexAddress(*f.physical));
            Text(w, "expected", HexWord(f.fault.expected));
            Text(w, "actual", HexWord(f.fault.actual));
            Text(w, "bits", HexWord(f.fault.bits));
            w.EndObject();
            text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
        }
        rapidjson::StringBuffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        Text(w, "test", hwselftest_ram_name(step.algorithm));
        w.Key("pass");
        w.Uint64(step.pass);
        w.Key("bytes");
        w.Uint64(step.bytes);
        Number(w, "seconds", step.seconds, 3);
        w.Key("faults");
        w.Uint64(step.faults);
        Text(w, "bits", HexWord(step.bitMask));
        Number(w, "gbPerSecond", GigabytesPerSecond(step.bytes, step.seconds), 2);
        Text(w, "passSeed", HexWord(step.seed));
        w.Key("cancelled");
        w.Bool(step.stopped);
        w.EndObject();
        text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
        Write(text);
    }

    void Finish(const RamSummary& s) override {
        RamStreamOutput::Finish(s);
        rapidjson::StringBuffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        Text(w, "summary", "ram");
        w.Key("passed");
        w.Bool(s.passed());
        Text(w, "status", s.cancelled ? "cancelled" : s.passed() ? "passed" : "failed");
        w.Key("size");
        w.Uint64(s.bytes);
        w.Key("threads");
        w.Uint64(s.threads);
        Text(w, "cpus", cpus_);
        w.Key("passes");
        w.Uint64(s.passes);
        w.Key("bytes");
        w.Uint64(s.bytesTested);
        Number(w, "seconds", s.seconds, 3);
        Number(w, "gbPerSecond", GigabytesPerSecond(s.bytesTested, s.seconds), 2);
        w.Key("faults");
        w.Uint64(s.faults);
        Text(w, "bits", HexWord(s.bitMask));
        w.Key("faultsByTest");
        w.StartObject();
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
            if (!(tests_ & HWSELFTEST_RAM_TEST(a))) continue;
            w.Key(hwselftest_ram_name(a));
            w.Uint64(s.faultsByAlgorithm[a]);
        }
        w.EndObject();
        // Faults per bit position, for the bits that had any: a stuck data
        // line is one bit in every fault.
        w.Key("faultsByBit");
        w.StartObject();
        for (int b = 0; b < 64; ++b) {
            if (!s.bitFaults[b]) continue;
            w.Key(std::to_string(b).c_str());
            w.Uint64(s.bitFaults[b]);
        }
        w.EndObject();
        Text(w, "seed", HexWord(s.seed));
        w.Key("locked");
        w.Uint64(s.locked);
        w.Key("lockLimit");
        if (lockLimit_)
            w.Uint64(*lockLimit_);
        else
            w.Null();
        w.Key("edac");
        w.Bool(s.edac);
        w.Key("edacErrors");
        w.StartArray();
        for (const EdacChange& change : s.edacChanges) {
            w.StartObject();
            Text(w, "controller", change.controller);
            w.Key("corrected");
            w.Uint64(change.corrected);
            w.Key("uncorrected");
            w.Uint64(change.uncorrected);
            w.EndObject();
        }
        w.EndArray();
        w.Key("cancelled");
        w.Bool(s.cancelled);
        w.EndObject();
        Write(std::string(buffer.GetString(), buffer.GetSize()) + "\n");
    }

private:
    std::optional<std::uint64_t> lockLimit_;
    std::string cpus_;
    std::uint32_t tests_ = 0;
};

}  // namespace

std::unique_ptr<RamOutput> MakeRamJsonOutput(std::FILE* out, Progress* progress) {
    return std::make_unique<RamJsonOutput>(out, progress);
}

}  // namespace hwcheck
