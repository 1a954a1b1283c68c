// SPDX-License-Identifier: Apache-2.0
// 'hwcheck ram' as JSON Lines: for each algorithm and pass, a line per
// fault listed ("fault": the algorithm) and then the algorithm's line
// ("test"), and at the end the summary ("summary": "ram"). Words and
// addresses are hexadecimal strings: a JSON number loses 64-bit values.
#include <cmath>

#include "hwcheck/ram/output.h"
#include "hwcheck/system/cpus.h"
#include "report/json_allocator.h"

namespace hwcheck {
namespace {

// The buffers' memory comes from an allocator that throws: RapidJSON's own
// hands back NULL and writes through it.
using Buffer = hwselftest::JsonStringBuffer;
using JsonWriter = hwselftest::JsonWriter<Buffer>;

const char* EndToken(RamEnd end) {
    switch (end) {
        case RamEnd::kCompleted: return "completed";
        case RamEnd::kDeadline: return "deadline";
        case RamEnd::kStoppedAtFault: return "stop-on-fault";
        case RamEnd::kCancelled: return "cancelled";
    }
    return "completed";
}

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

    // The first line, before the memory is taken: a run that is killed
    // leaves at least what it was.
    void Begin(const RamStartFacts& facts) override { Write(RamStartLine(facts)); }

    void Start(const RamStart& start) override {
        RamStreamOutput::Start(start);
        lockLimit_ = start.lock.limit;
        cpus_ = FormatCpuList(start.cpus);
        tests_ = start.tests;
    }

    void Step(const RamStep& step) override {
        std::string text;
        for (const RamFault& f : step.listed) {
            Buffer buffer;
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
            // What the fault is: its kind, whether it stays, and for an
            // address fault or a copy the other word, wherever it lies.
            w.Key("kind");
            w.String(FaultKindName(f.fault.kind));
            w.Key("persistence");
            if (const char* p = PersistenceName(f.fault.persistence))
                w.String(p);
            else
                w.Null();
            Text(w, "reread", HexWord(f.fault.reread));
            if (f.fault.kind != HWSELFTEST_RAM_FAULT_DATA) {
                Text(w, "partner", HexAddress(f.fault.partner));
                if (f.partnerOffset) {
                    w.Key("partnerOffset");
                    w.Uint64(*f.partnerOffset);
                    w.Key("partnerCpu");
                    w.Int(*f.partnerCpu);
                }
                if (f.partnerPhysical) Text(w, "partnerPhysical", HexAddress(*f.partnerPhysical));
            }
            if (f.fault.kind == HWSELFTEST_RAM_FAULT_ADDRESS)
                Text(w, "addressBits", HexWord(f.fault.address ^ f.fault.partner));
            w.Key("lostToMemoryFailure");
            w.Bool(f.lostToMemoryFailure);
            w.EndObject();
            text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
        }
        for (const MemoryFailure& m : step.memoryFailures) {
            Buffer buffer;
            JsonWriter w(buffer);
            w.StartObject();
            Text(w, "memoryFailure", hwselftest_ram_name(step.algorithm));
            w.Key("pass");
            w.Uint64(step.pass);
            Text(w, "address", HexAddress(m.address));
            w.Key("actionRequired");
            w.Bool(m.actionRequired);
            w.Key("inTestMemory");
            w.Bool(m.inTestMemory);
            w.Key("replacedBytes");
            w.Uint64(m.bytes);
            w.EndObject();
            text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
        }
        Buffer buffer;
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
        w.Key("dataFaults");
        w.Uint64(step.dataFaults);
        Text(w, "dataBits", HexWord(step.dataBitMask));
        w.Key("addressFaults");
        w.Uint64(step.addressFaults);
        Text(w, "addressBits", HexWord(step.addressBitMask));
        w.Key("copyFaults");
        w.Uint64(step.copyFaults);
        Number(w, "gbPerSecond", GigabytesPerSecond(step.bytes, step.seconds), 2);
        Text(w, "passSeed", HexWord(step.seed));
        w.Key("cancelled");
        w.Bool(step.cut == RamEnd::kCancelled);
        w.Key("stopped");
        if (step.cut)
            w.String(EndToken(*step.cut));
        else
            w.Null();
        w.EndObject();
        text += std::string(buffer.GetString(), buffer.GetSize()) + "\n";
        Write(text);
    }

    void Finish(const RamSummary& s) override {
        RamStreamOutput::Finish(s);
        Buffer buffer;
        JsonWriter w(buffer);
        w.StartObject();
        Text(w, "summary", "ram");
        w.Key("passed");
        w.Bool(s.passed());
        Text(w, "status", RamVerdict(s.end, s.failed()));
        Text(w, "end", EndToken(s.end));
        Text(w, "endTime", UtcTime(s.endTime));
        w.Key("size");
        w.Uint64(s.bytes);
        w.Key("threads");
        w.Uint64(s.threads);
        Text(w, "cpus", cpus_);
        w.Key("passes");
        w.Uint64(s.passes);
        // The pass cut short: how many of its tests finished.
        w.Key("partPass");
        if (s.passesDone.partStarted) {
            w.StartObject();
            w.Key("tests");
            w.Uint(s.passesDone.partTests);
            w.Key("of");
            w.Uint(s.passesDone.testsPerPass);
            w.EndObject();
        } else {
            w.Null();
        }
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
        // By kind, judged across every algorithm and region. Data faults
        // per data bit, for the bits that had any: a stuck data line is one
        // bit in every fault. Address faults per address bit that differed
        // between the word and its partner, kept apart: a stuck address
        // line is one address bit in every address fault.
        const FaultKinds& k = s.kinds;
        w.Key("dataFaults");
        w.Uint64(k.data);
        w.Key("addressFaults");
        w.Uint64(k.address);
        w.Key("copyFaults");
        w.Uint64(k.copies);
        w.Key("addressFaultsTakenAsData");
        w.Uint64(k.addressTakenAsData);
        auto byBit = [&](const char* key, const std::uint64_t* counts) {
            w.Key(key);
            w.StartObject();
            for (int b = 0; b < 64; ++b) {
                if (!counts[b]) continue;
                w.Key(std::to_string(b).c_str());
                w.Uint64(counts[b]);
            }
            w.EndObject();
        };
        byBit("faultsByBit", k.dataBits);
        byBit("faultsByAddressBit", k.addressLines);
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
        w.Key("memoryFailures");
        w.Uint64(s.memoryFailures);
        // The bad pages of the faults listed, and the lines that keep them
        // out of use.
        BadPagesSummary bad = BadPagesOf(s);
        w.Key("badPages");
        w.StartArray();
        for (const BadRange& range : bad.ranges) {
            w.StartObject();
            Text(w, "physical", HexAddress(range.start));
            w.Key("bytes");
            w.Uint64(range.bytes);
            w.EndObject();
        }
        w.EndArray();
        w.Key("grubBadram");
        if (bad.ranges.empty()) {
            w.Null();
        } else {
            const std::string badram = GrubBadram(bad.ranges);
            w.String(badram.c_str(), static_cast<rapidjson::SizeType>(badram.size()));
        }
        w.Key("memmap");
        w.StartArray();
        for (const std::string& parameter : MemmapParameters(bad.ranges))
            w.String(parameter.c_str(), static_cast<rapidjson::SizeType>(parameter.size()));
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
