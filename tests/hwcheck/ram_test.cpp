// SPDX-License-Identifier: Apache-2.0
// hwcheck ram's parts in this process: sizes, the plan and its refusals,
// the EDAC reader on a tree the test makes, the pagemap entry, and the
// driver over real memory, clean and with a fault put in between a write
// and its verify.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "hwcheck/ram/edac.h"
#include "hwcheck/ram/memory.h"
#include "hwcheck/ram/options.h"
#include "hwcheck/ram/output.h"
#include "hwcheck/ram/run.h"
#include "hwcheck/ram/size.h"
#include "hwcheck/system/cpus.h"
#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/progress.h"
#include "hwcheck/version.h"
#include "readers.h"

namespace hwcheck {
namespace {

namespace fs = std::filesystem;
using hwselftest::testing::JsonLines;
using hwselftest::testing::ReadExposition;
using hwselftest::testing::Str;

constexpr std::uint64_t kMiB = 1u << 20;

TEST(RamSize, ParsesSizesAndShares) {
    struct Case {
        const char* text;
        std::uint64_t bytes;
        double percent;  // 0: a size in bytes
    } cases[] = {
        {"4096", 4096, 0},          {"64K", 64 << 10, 0},     {"64k", 64 << 10, 0},
        {"512M", 512 * kMiB, 0},    {"512MiB", 512 * kMiB, 0}, {"512MB", 512 * kMiB, 0},
        {"4G", 4096 * kMiB, 0},     {"1.5G", 1536 * kMiB, 0}, {"1T", 1ull << 40, 0},
        {"80%", 0, 80},             {"12.5%", 0, 12.5},       {"100%", 0, 100},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<SizeRequest> size = ParseSize(c.text, &error);
        ASSERT_TRUE(size) << c.text << ": " << error;
        if (c.percent) {
            ASSERT_TRUE(size->percent) << c.text;
            EXPECT_EQ(*size->percent, c.percent) << c.text;
        } else {
            EXPECT_FALSE(size->percent) << c.text;
            EXPECT_EQ(size->bytes, c.bytes) << c.text;
        }
    }
    for (const char* bad : {"", "0", "0%", "101%", "-1G", "G", "4X", "4GG", "1.5", "0.1",
                            "99999999999T", "1e3M", "4 G", "%"}) {
        std::string error;
        EXPECT_FALSE(ParseSize(bad, &error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << "the message names what was given: "
                                                      << error;
    }
}

TEST(RamSize, FormatsWithoutOverstating) {
    EXPECT_EQ(FormatBytes(512), "512 B");
    EXPECT_EQ(FormatBytes(64 << 10), "64 KiB");
    EXPECT_EQ(FormatBytes(1536 * kMiB), "1.50 GiB");
    // 21.99 GiB must not read as 22 GiB: a figure of what may be taken.
    EXPECT_EQ(FormatBytes(22 * 1024 * kMiB - 10 * kMiB), "21.9 GiB");
}

// What the system gives: MemAvailable alone, in this process's pages.
AllowanceReader Available(std::uint64_t available) {
    return [available](std::size_t) {
        AllowanceInputs in;
        in.memAvailable = available;
        in.page = PageSize();
        return in;
    };
}

RamResolution Resolve(RamArguments a, std::uint64_t available = 1024 * kMiB,
                      std::vector<int> cpus = {0, 1, 2, 3}) {
    return ResolveRamPlan(a, Available(available), cpus);
}

TEST(RamPlan, SizesThreadsAndTests) {
    RamArguments a;
    a.size = "64M";
    RamResolution r = Resolve(a);
    ASSERT_TRUE(r.plan) << r.error;
    EXPECT_EQ(r.plan->bytes, 64 * kMiB);
    EXPECT_EQ(r.plan->cpus, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(r.plan->tests, HWSELFTEST_RAM_DEFAULT);
    EXPECT_EQ(r.plan->passes, 1u);
    EXPECT_TRUE(r.notes.empty());

    // A share of what may be taken (1000 MiB less the 64 MiB kept), in
    // whole pages; 100% is all of it.
    a.size = "50%";
    r = Resolve(a, 1000 * kMiB + 123);
    ASSERT_TRUE(r.plan) << r.error;
    EXPECT_EQ(r.plan->bytes, 468 * kMiB);
    a.size = "100%";
    r = Resolve(a, 1000 * kMiB + 123);
    ASSERT_TRUE(r.plan) << r.error;
    EXPECT_EQ(r.plan->bytes, 936 * kMiB);

    // Never less than asked: a part page is rounded up, and said.
    a.size = "5000";
    r = Resolve(a);
    ASSERT_TRUE(r.plan) << r.error;
    EXPECT_EQ(r.plan->bytes % PageSize(), 0u);
    EXPECT_GE(r.plan->bytes, 5000u);
    ASSERT_EQ(r.notes.size(), 2u);  // rounded, and fewer threads than CPUs
    EXPECT_NE(r.notes[0].find("rounded up"), std::string::npos) << r.notes[0];

    a = {};
    a.size = "64M";
    a.threads = 2;
    a.cpuList = "1-3";
    a.tests = "bit-fade,own-address";
    a.seed = 42;
    a.duration = 30;
    r = Resolve(a);
    ASSERT_TRUE(r.plan) << r.error;
    EXPECT_EQ(r.plan->cpus, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.plan->tests, HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_BIT_FADE) |
                                 HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS));
    EXPECT_EQ(r.plan->seed, 42u);
    EXPECT_EQ(r.plan->passes, 0u) << "a duration alone: passes until it ends";
    EXPECT_EQ(r.plan->bitFadeMs, 300000u);

    a.fadeSeconds = 4294967.295;  // the longest wait, kept whole
    r = Resolve(a);
    ASSERT_TRUE(r.plan) << r.error;
    EXPECT_GE(r.plan->bitFadeMs, 4294967294u);
}

TEST(RamPlan, RefusesWithTheFigures) {
    struct Case {
        const char* size;
        unsigned long threads;
        const char* cpus;
        const char* tests;
        std::vector<const char*> said;  // all in the message and remedy
        double fadeSeconds = 300;
    } cases[] = {
        {"", 0, "", "", {"needs --size", "MemAvailable 1 GiB", "hwcheck may take 960 MiB"}},
        {"lots", 0, "", "", {"'lots' is not a size"}},
        // 1 GiB available less the 64 MiB kept back: 960 MiB may be taken.
        {"961M", 0, "", "", {"961 MiB", "MemAvailable 1 GiB", "64 MiB kept", "960 MiB",
                             "--size 960M"}},
        {"64M", 0, "", "own-address,marchc", {"unknown RAM test 'marchc'", "march-solid"}},
        {"64M", 0, "", "own-address,", {"empty name"}},
        {"64M", 5, "", "", {"--threads 5", "there are 4", "--threads 4 or fewer"}},
        {"64M", 0, "2-7", "", {"CPU 4 cannot be used", "CPUs 0-3"}},
        {"64M", 0, "3-1", "", {"--cpus 3-1", "ends before it starts"}},
        {"4K", 2, "", "", {"1 page, fewer than the 2 threads"}},
        // Past what 32 bits of milliseconds hold (it used to wrap to 1 ms).
        {"64M", 0, "", "bit-fade", {"--fade-seconds 4294967.297 is longer than bit fade can wait"},
         4294967.297},
    };
    for (const Case& c : cases) {
        RamArguments a;
        a.size = c.size;
        a.threads = c.threads;
        a.cpuList = c.cpus;
        a.tests = c.tests;
        a.fadeSeconds = c.fadeSeconds;
        RamResolution r = Resolve(a);
        EXPECT_FALSE(r.plan) << c.size << " " << c.tests;
        std::string message = r.error + "; " + r.remedy;
        for (const char* text : c.said)
            EXPECT_NE(message.find(text), std::string::npos) << "'" << text << "' in: " << message;
    }
}

TEST(RamPlan, RefusesMoreThanTheAddressSpaceAndOffersWhatMaps) {
    // A 32-bit process whose largest hole is 1900 MiB; the threads' stacks
    // are counted for the number of threads the plan has.
    std::size_t threadsAsked = 0;
    AllowanceReader read = [&](std::size_t threads) {
        threadsAsked = threads;
        AllowanceInputs in;
        in.memAvailable = 8192 * kMiB;
        in.largestMapping = 1900 * kMiB;
        in.addressReserve = threads * 8 * kMiB;
        in.page = PageSize();
        return in;
    };
    RamArguments a;
    a.size = "2G";
    a.threads = 2;
    RamResolution r = ResolveRamPlan(a, read, {0, 1, 2});
    EXPECT_FALSE(r.plan);
    EXPECT_EQ(threadsAsked, 2u);
    EXPECT_NE(r.error.find("the largest mapping this process can make, 1.85 GiB"),
              std::string::npos)
        << r.error;
    // The proposal keeps 1/16 of the mapping off, for another run's layout.
    EXPECT_NE(r.remedy.find("--size 1765M"), std::string::npos) << r.remedy;
    a.size = "1765M";
    r = ResolveRamPlan(a, read, {0, 1, 2});
    EXPECT_TRUE(r.plan) << r.error;
}

TEST(RamPlan, TestNamesAndSeeds) {
    std::string error;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
        EXPECT_EQ(ParseRamTests(hwselftest_ram_name(a), &error), HWSELFTEST_RAM_TEST(a));
    EXPECT_EQ(ParseRamTests("all", &error), HWSELFTEST_RAM_ALL);
    EXPECT_EQ(ParseRamTests("default,bit-fade,narrow-writes", &error), HWSELFTEST_RAM_ALL);
    EXPECT_FALSE(ParseRamTests("Own-Address", &error));
    EXPECT_EQ(ParseSeed("0x0e9de76287867123"), 0x0e9de76287867123u);
    EXPECT_EQ(ParseSeed("18446744073709551615"), ~std::uint64_t{0});
    EXPECT_FALSE(ParseSeed("18446744073709551616"));
    EXPECT_FALSE(ParseSeed("0x"));
    EXPECT_FALSE(ParseSeed("12ab"));
    EXPECT_FALSE(ParseSeed("-1"));
}

// A tree like /sys/devices/system/edac/mc, made by the test.
class EdacTree {
public:
    EdacTree() : root_(fs::temp_directory_path() / ("hwcheck-edac-" + std::to_string(Unique()))) {
        fs::create_directories(root_);
    }
    ~EdacTree() { fs::remove_all(root_); }
    void Set(const std::string& controller, const std::string& file, const std::string& text) {
        fs::create_directories(root_ / controller);
        std::ofstream(root_ / controller / file) << text;
    }
    std::string root() const { return root_.string(); }

private:
    static long Unique() {
        static long n = 0;
        return static_cast<long>(std::time(nullptr)) * 1000 + n++;
    }
    fs::path root_;
};

TEST(Edac, ReadsTheControllersInNumberOrder) {
    EdacTree tree;
    tree.Set("mc10", "ce_count", "7\n");
    tree.Set("mc10", "ue_count", "1\n");
    tree.Set("mc2", "ce_count", "0\n");
    tree.Set("mc2", "ue_count", "0\n");
    tree.Set("mc3", "ce_count", "5\n");  // no ue_count: not a controller hwcheck can read
    tree.Set("mcx", "ce_count", "1\n");
    tree.Set("mcx", "ue_count", "1\n");
    tree.Set("mc4", "ce_count", "junk\n");
    tree.Set("mc4", "ue_count", "0\n");
    tree.Set("power", "ce_count", "1\n");
    std::vector<EdacCounts> counts = ReadEdac(tree.root());
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].controller, "mc2");
    EXPECT_EQ(counts[1].controller, "mc10");
    EXPECT_EQ(counts[1].corrected, 7u);
    EXPECT_EQ(counts[1].uncorrected, 1u);

    EXPECT_TRUE(ReadEdac(tree.root() + "/none").empty()) << "no EDAC: no directory";
}

TEST(Edac, ChangesAreRisesOnly) {
    std::vector<EdacCounts> before = {{"mc0", 5, 0}, {"mc1", 9, 2}, {"mc2", 1, 1}};
    std::vector<EdacCounts> after = {{"mc0", 5, 0}, {"mc1", 3, 4}, {"mc2", 2, 1}, {"mc3", 0, 1}};
    std::vector<EdacChange> changes = EdacChanges(before, after);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].controller, "mc1");  // corrected reset, uncorrected rose by 2
    EXPECT_EQ(changes[0].corrected, 0u);
    EXPECT_EQ(changes[0].uncorrected, 2u);
    EXPECT_EQ(changes[1].controller, "mc2");
    EXPECT_EQ(changes[1].corrected, 1u);
    EXPECT_EQ(changes[2].controller, "mc3");  // appeared: counted from 0
    EXPECT_EQ(changes[2].uncorrected, 1u);
    EXPECT_TRUE(EdacChanges(before, before).empty());
}

TEST(Pagemap, FrameOfAnEntry) {
    EXPECT_EQ(PagemapFrame((1ull << 63) | 0x12345), 0x12345u);
    EXPECT_EQ(PagemapFrame((1ull << 63) | (1ull << 62) | (1ull << 55) | 0x777), 0x777u)
        << "flags above bit 54 are no part of the frame";
    EXPECT_FALSE(PagemapFrame(0x12345)) << "not present";
    EXPECT_FALSE(PagemapFrame(1ull << 63)) << "present, frame hidden from a user";
}

#ifndef _WIN32
TEST(Pagemap, PhysicalAddressFromAFile) {
    // Entries at the offsets of the pages 5 and 6 of a fake pagemap.
    fs::path path = fs::temp_directory_path() / ("hwcheck-pagemap-" + std::to_string(getpid()));
    std::uint64_t entries[7] = {};
    entries[5] = (1ull << 63) | 0xABCDE;
    entries[6] = 0xABCDF;  // swapped out: not present
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(entries), sizeof entries);
    }
    const std::uint64_t page = PageSize();
    EXPECT_EQ(PhysicalAddress(5 * page + 0x18, path.string()), 0xABCDEull * page + 0x18);
    EXPECT_FALSE(PhysicalAddress(6 * page, path.string()));
    EXPECT_FALSE(PhysicalAddress(9 * page, path.string())) << "beyond the file";
    fs::remove(path);
}
#endif

// The driver over real memory, its output read back.
struct Captured {
    int status = 0;
    std::string out;
};

Captured RunPlan(const RamPlan& plan, Format format, const RamTestHooks& hooks = {},
                 const std::string& command = "") {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    Captured c;
    {
        Progress progress(false);
        std::unique_ptr<RamOutput> output = MakeRamOutput(format, file, nullptr, command);
        c.status = RunRam(plan, *output, progress, hooks);
    }
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) c.out.append(buffer, n);
    std::fclose(file);
    return c;
}

RamPlan SmallPlan() {
    std::string error;
    std::vector<int> cpus = AllowedCpus(&error);
    EXPECT_FALSE(cpus.empty()) << error;
    if (cpus.size() > 2) cpus.resize(2);
    RamPlan plan;
    plan.bytes = 4 * kMiB;
    plan.cpus = cpus;
    plan.seed = 0x1234;
    plan.edacRoot = "";  // no EDAC, whatever the machine has
    return plan;
}

TEST(RamRun, CleanMemoryPassesEveryAlgorithmOverEveryRegion) {
    RamPlan plan = SmallPlan();
    plan.passes = 2;
    Captured run = RunPlan(plan, Format::kJson);
    ASSERT_EQ(run.status, kExitPassed) << run.out;
    std::vector<rapidjson::Document> lines = JsonLines(run.out);
    const std::size_t threads = plan.cpus.size();
    std::vector<std::pair<int, unsigned>> seen;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const rapidjson::Value& l = lines[i];
        ASSERT_TRUE(l.HasMember("test")) << "a clean run has no fault line";
        int algorithm = -1;
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
            if (Str(l, "test") == hwselftest_ram_name(a)) algorithm = a;
        ASSERT_GE(algorithm, 0) << Str(l, "test");
        unsigned pass = l["pass"].GetUint();
        seen.push_back({algorithm, pass});
        // Every thread's region, every traversal.
        std::uint64_t planned = 0;
        for (std::size_t t = 0; t < threads; ++t)
            planned += hwselftest_ram_planned_bytes(
                HWSELFTEST_RAM_TEST(algorithm),
                RegionStart(plan.bytes, threads, t + 1) - RegionStart(plan.bytes, threads, t));
        EXPECT_EQ(l["bytes"].GetUint64(), planned) << Str(l, "test");
        EXPECT_EQ(l["faults"].GetUint64(), 0u);
        EXPECT_TRUE(l["seconds"].IsNumber());
        EXPECT_TRUE(l["gbPerSecond"].IsNumber());
        EXPECT_EQ(Str(l, "passSeed"), HexWord(hwselftest_ram_pass_seed(plan.seed, pass)));
    }
    std::vector<std::pair<int, unsigned>> expected;
    for (unsigned pass = 1; pass <= 2; ++pass)
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
            if (plan.tests & HWSELFTEST_RAM_TEST(a)) expected.push_back({a, pass});
    EXPECT_EQ(seen, expected) << "each default algorithm once per pass, in order";

    const rapidjson::Value& summary = lines.back();
    EXPECT_EQ(Str(summary, "summary"), "ram");
    EXPECT_TRUE(summary["passed"].GetBool());
    EXPECT_EQ(summary["size"].GetUint64(), plan.bytes);
    EXPECT_EQ(summary["threads"].GetUint(), threads);
    EXPECT_EQ(summary["passes"].GetUint(), 2u);
    EXPECT_EQ(summary["faults"].GetUint64(), 0u);
    EXPECT_EQ(Str(summary, "seed"), "0x0000000000001234");
    EXPECT_FALSE(summary["edac"].GetBool());

    Captured prometheus = RunPlan(plan, Format::kPrometheus);
    ASSERT_EQ(prometheus.status, kExitPassed) << prometheus.out;
    std::map<std::string, std::string> samples = ReadExposition(prometheus.out).texts;
    EXPECT_EQ(samples["hwselftest_ram_passed"], "1");
    EXPECT_EQ(samples["hwselftest_ram_passes"], "2");
    EXPECT_EQ(samples["hwselftest_ram_size_bytes"], std::to_string(plan.bytes));
    EXPECT_EQ(samples["hwselftest_ram_bytes_tested"], std::to_string(summary["bytes"].GetUint64()));
    EXPECT_EQ(samples["hwselftest_ram_faults{test=\"march-random\"}"], "0");
    EXPECT_EQ(samples.count("hwselftest_ram_faults{test=\"bit-fade\"}"), 0u) << "not chosen";
    EXPECT_GT(std::stod(samples["hwselftest_ram_bytes_per_second"]), 1e6);

    // With a command label every series carries it, last, as the checks'
    // files do: a RAM file beside theirs in one textfile directory shares no
    // series and no family with different label names.
    Captured labelled = RunPlan(plan, Format::kPrometheus, {}, "ram --size 4M");
    samples = ReadExposition(labelled.out).texts;
    for (const auto& [series, value] : samples)
        EXPECT_NE(series.find("command=\"ram --size 4M\"}"), std::string::npos) << series;
    EXPECT_EQ(samples["hwselftest_ram_faults{test=\"march-random\",command=\"ram --size 4M\"}"],
              "0");
    EXPECT_EQ(samples.count("hwselftest_last_run_timestamp_seconds{command=\"ram --size 4M\"}"),
              1u);
    // Which hwcheck wrote the file, with the command label as every series.
    EXPECT_EQ(samples[std::string("hwselftest_build_info{version=\"") + hwcheck::kVersion +
                      "\",command=\"ram --size 4M\"}"],
              "1");
}

// --stop-on-fault: the algorithm with the first fault is the last.
TEST(RamRun, StopOnFaultEndsTheRunAtTheFirstFault) {
    RamPlan plan = SmallPlan();
    plan.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS) |
                 HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_MARCH_SOLID) |
                 HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_MARCH_WALKING);
    plan.passes = 3;
    plan.stopOnFault = true;
    RamPhaseHook hook = [&](int algorithm, unsigned phase, const std::vector<RamRegion>& regions) {
        if (algorithm != HWSELFTEST_RAM_OWN_ADDRESS || phase != 0) return;
        auto* word = reinterpret_cast<volatile std::uint64_t*>(regions[0].data + 64);
        *word = *word ^ 1;
    };
    Captured json = RunPlan(plan, Format::kJson, {hook, nullptr, nullptr});
    EXPECT_EQ(json.status, kExitFailed) << json.out;
    std::vector<rapidjson::Document> lines = JsonLines(json.out);
    ASSERT_GE(lines.size(), 3u) << json.out;
    const rapidjson::Value& summary = lines.back();
    EXPECT_EQ(Str(summary, "end"), "stop-on-fault");
    EXPECT_EQ(Str(summary, "status"), "failed");
    EXPECT_EQ(summary["passes"].GetUint(), 0u);
    int steps = 0;
    for (const rapidjson::Value& line : lines) {
        if (!line.HasMember("test")) continue;
        ++steps;
        EXPECT_EQ(Str(line, "test"), "own-address") << "a test after the first fault ran";
    }
    EXPECT_EQ(steps, 1);
    // Without it, all three passes run.
    plan.stopOnFault = false;
    Captured all = RunPlan(plan, Format::kJson, {hook, nullptr, nullptr});
    EXPECT_EQ(Str(JsonLines(all.out).back(), "end"), "completed");
    EXPECT_EQ(JsonLines(all.out).back()["passes"].GetUint(), 3u);
}

// --duration is a wall-clock limit: it cuts bit fade's long wait, and a run
// cut by it passes when nothing failed.
TEST(RamRun, TheDeadlineStopsMidPassAndPasses) {
    RamPlan plan = SmallPlan();
    plan.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS) |
                 HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_BIT_FADE);
    plan.bitFadeMs = 600000;  // ten minutes a wait
    plan.passes = 2;
    plan.duration = 0.2;
    const auto start = std::chrono::steady_clock::now();
    Captured json = RunPlan(plan, Format::kJson);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(json.status, kExitPassed) << json.out;
    EXPECT_LT(took, 300) << "the deadline did not cut the wait";
    std::vector<rapidjson::Document> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 3u) << json.out;
    EXPECT_EQ(Str(lines[0], "test"), "own-address");
    EXPECT_TRUE(lines[0]["stopped"].IsNull());
    EXPECT_EQ(Str(lines[1], "test"), "bit-fade");
    EXPECT_EQ(Str(lines[1], "stopped"), "deadline");
    EXPECT_FALSE(lines[1]["cancelled"].GetBool()) << "the deadline is no cancel";
    const rapidjson::Value& summary = lines[2];
    EXPECT_EQ(Str(summary, "status"), "passed");
    EXPECT_TRUE(summary["passed"].GetBool());
    EXPECT_EQ(Str(summary, "end"), "deadline");
    EXPECT_EQ(summary["passes"].GetUint(), 0u);
    ASSERT_TRUE(summary["partPass"].IsObject());
    EXPECT_EQ(summary["partPass"]["tests"].GetUint(), 1u);
    EXPECT_EQ(summary["partPass"]["of"].GetUint(), 2u);
    // The run went on to its deadline; the figure is printed to the
    // millisecond and timed from the first step, a little after the deadline
    // started counting.
    EXPECT_GE(summary["seconds"].GetDouble(), 0.19);

    Captured prometheus = RunPlan(plan, Format::kPrometheus);
    EXPECT_EQ(prometheus.status, kExitPassed);
    hwselftest::testing::Exposition e = hwselftest::testing::ReadExposition(prometheus.out);
    EXPECT_EQ(e.samples["hwselftest_ram_passed"], 1) << prometheus.out;
    EXPECT_EQ(e.samples["hwselftest_ram_cancelled"], 0);
}

// Other processes take the memory while the threads fill theirs: the run
// stops with status 2, before anything is tested.
TEST(RamRun, MemoryTakenWhileFillingStopsWithStatusTwo) {
    RamPlan plan = SmallPlan();
    plan.bytes = 160 * kMiB;
    int reads = 0;
    MemoryReader others = [&] {
        MemoryNow now;
        // Plenty at the start; after that, others have taken all but 32 MiB.
        now.memAvailable = reads++ == 0 ? 4096 * kMiB : 32 * kMiB;
        return now;
    };
    Captured json = RunPlan(plan, Format::kJson, {nullptr, nullptr, others});
    EXPECT_EQ(json.status, kExitUsage);
    EXPECT_EQ(json.out, "") << "nothing tested, nothing to report";
    EXPECT_GE(reads, 2);
}

// What the engine would refuse is refused before any thread starts, with
// status 2 and nothing written: the memory here is not even readable, so a
// thread that filled or tested it would end the process.
TEST(RamRun, ARunTheEngineRefusesStopsBeforeAnyThreadTouchesTheMemory) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::uint32_t tests;
        std::size_t shift;  // the memory's start past a page boundary
    } cases[] = {
        {"an unknown flag", 0x80, HWSELFTEST_RAM_DEFAULT, 0},
        {"a test past the last", 0, HWSELFTEST_RAM_DEFAULT | (1u << 20), 0},
        {"memory off a 64-byte boundary", 0, HWSELFTEST_RAM_DEFAULT, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RamPlan plan = SmallPlan();
        plan.flags = c.flags;
        plan.tests = c.tests;
        bool unmapped = false;
        RamMapper untouchable = [&](std::size_t bytes,
                                    std::string* error) -> std::unique_ptr<TestMemory> {
            const std::size_t mapped = bytes + PageSize();
#ifdef _WIN32
            void* data = VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
            if (data == nullptr) {
                *error = "VirtualAlloc";
                return nullptr;
            }
            auto release = [data] { VirtualFree(data, 0, MEM_RELEASE); };
#else
            void* data = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data == MAP_FAILED) {
                *error = "mmap";
                return nullptr;
            }
            auto release = [data, mapped] { munmap(data, mapped); };
#endif
            return TestMemory::Adopt(static_cast<unsigned char*>(data) + c.shift, bytes,
                                     [release, &unmapped] {
                                         release();
                                         unmapped = true;
                                     });
        };
        Captured run = RunPlan(plan, Format::kJson, {nullptr, untouchable, nullptr});
        EXPECT_EQ(run.status, kExitUsage);
        EXPECT_EQ(run.out, "") << "nothing tested, nothing to report";
        EXPECT_TRUE(unmapped) << "the memory is given back";
    }
}

#ifndef _WIN32
// A memory failure under the test: the SIGBUS the kernel would send for a
// poisoned page, sent by the test to the thread at the barrier after own
// address's write. The run goes on, the page reads back as lost, the
// failure is reported at its address and fails the run.
TEST(RamRun, MemoryFailureIsAFaultAndTheRunGoesOn) {
    RamPlan plan = SmallPlan();
    plan.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS) |
                 HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_MARCH_SOLID);
    std::uintptr_t poisoned = 0;
    RamPhaseHook hook = [&](int algorithm, unsigned phase, const std::vector<RamRegion>& regions) {
        if (algorithm != HWSELFTEST_RAM_OWN_ADDRESS || phase != 0) return;
        poisoned = reinterpret_cast<std::uintptr_t>(regions[0].data) + 2 * PageSize() + 40;
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo = SIGBUS;
        info.si_code = BUS_MCEERR_AR;
        info.si_addr = reinterpret_cast<void*>(poisoned);
        info.si_addr_lsb = 12;
        EXPECT_EQ(syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGBUS, &info), 0);
    };
    Captured json = RunPlan(plan, Format::kJson, {hook, nullptr, nullptr});
    EXPECT_EQ(json.status, kExitFailed) << json.out;
    std::vector<rapidjson::Document> lines = JsonLines(json.out);
    ASSERT_FALSE(lines.empty());
    int failures = 0, lost = 0, steps = 0;
    for (const rapidjson::Value& line : lines) {
        if (line.HasMember("memoryFailure")) {
            ++failures;
            EXPECT_EQ(Str(line, "address"), HexAddress(poisoned));
            EXPECT_TRUE(line["actionRequired"].GetBool());
            EXPECT_EQ(line["replacedBytes"].GetUint64(), PageSize());
        }
        if (line.HasMember("fault") && line["lostToMemoryFailure"].GetBool()) ++lost;
        if (line.HasMember("test")) ++steps;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_GT(lost, 0) << "the words of the fresh page read back wrong to own address";
    EXPECT_EQ(steps, 2) << "the run went on after the memory failure";
    EXPECT_EQ(lines.back()["memoryFailures"].GetUint(), 1u);
    EXPECT_EQ(Str(lines.back(), "status"), "failed");
}
#endif

// A word changed between own address's write and its verify, in the second
// thread's region: the fault must be reported with that word's place, the
// bit, and exit status 1, in every format. Bit 50 lies above every address
// of the process, so the wrong value is no other word's address: a data
// fault.
TEST(RamRun, AWordChangedAfterItsWriteIsAFault) {
    RamPlan plan = SmallPlan();
    plan.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS) |
                 HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_MARCH_SOLID);
    const std::size_t region = plan.cpus.size() - 1;
    const std::size_t wordOffset = 4096 + 8 * 3;
    std::uint64_t faultAddress = 0;
    RamPhaseHook hook = [&](int algorithm, unsigned phase, const std::vector<RamRegion>& regions) {
        if (algorithm != HWSELFTEST_RAM_OWN_ADDRESS || phase != 0) return;
        auto* word = reinterpret_cast<volatile std::uint64_t*>(regions[region].data + wordOffset);
        *word = *word ^ (1ull << 50);
        faultAddress = reinterpret_cast<std::uintptr_t>(word);
    };
    const std::uint64_t offset = RegionStart(plan.bytes, plan.cpus.size(), region) + wordOffset;

    Captured json = RunPlan(plan, Format::kJson, {hook, nullptr, nullptr});
    EXPECT_EQ(json.status, kExitFailed) << json.out;
    std::vector<rapidjson::Document> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 4u) << json.out;  // the fault, two algorithms, the summary
    const rapidjson::Value& fault = lines[0];
    EXPECT_EQ(Str(fault, "fault"), "own-address");
    EXPECT_EQ(fault["pass"].GetUint(), 1u);
    EXPECT_EQ(fault["phase"].GetUint(), 1u);
    EXPECT_EQ(fault["cpu"].GetInt(), plan.cpus[region]);
    EXPECT_EQ(fault["offset"].GetUint64(), offset);
    EXPECT_EQ(Str(fault, "address"), HexAddress(faultAddress));
    EXPECT_EQ(Str(fault, "bits"), "0x0004000000000000");
    EXPECT_EQ(Str(fault, "kind"), "data");
    EXPECT_EQ(Str(fault, "persistence"), "stays") << "rewritten, it holds its value";
    EXPECT_FALSE(fault.HasMember("partner"));
#ifndef _WIN32
    // The kernel shows frame numbers to root only.
    if (geteuid() == 0) {
        ASSERT_TRUE(fault.HasMember("physical")) << "as root a fault has its physical address";
        std::uint64_t physical = std::stoull(Str(fault, "physical"), nullptr, 16);
        EXPECT_EQ(physical % PageSize(), faultAddress % PageSize());
    } else {
        EXPECT_FALSE(fault.HasMember("physical"));
    }
#endif
    EXPECT_EQ(std::stoull(Str(fault, "expected"), nullptr, 16) ^
                  std::stoull(Str(fault, "actual"), nullptr, 16),
              1ull << 50);
    EXPECT_EQ(Str(lines[1], "test"), "own-address");
    EXPECT_EQ(lines[1]["faults"].GetUint64(), 1u);
    EXPECT_EQ(lines[2]["faults"].GetUint64(), 0u) << "march-solid rewrites the word";
    EXPECT_FALSE(lines[3]["passed"].GetBool());
    EXPECT_EQ(Str(lines[3], "status"), "failed");
    EXPECT_EQ(lines[3]["faultsByTest"]["own-address"].GetUint64(), 1u);
    EXPECT_EQ(lines[3]["faultsByBit"]["50"].GetUint64(), 1u);
    EXPECT_EQ(lines[3]["dataFaults"].GetUint64(), 1u);
    EXPECT_EQ(lines[3]["addressFaults"].GetUint64(), 0u);
    EXPECT_TRUE(lines[3]["faultsByAddressBit"].ObjectEmpty());

    Captured prometheus = RunPlan(plan, Format::kPrometheus, {hook, nullptr, nullptr});
    EXPECT_EQ(prometheus.status, kExitFailed);
    std::map<std::string, std::string> samples = ReadExposition(prometheus.out).texts;
    EXPECT_EQ(samples["hwselftest_ram_passed"], "0");
    EXPECT_EQ(samples["hwselftest_ram_faults{test=\"own-address\"}"], "1");
    EXPECT_EQ(samples["hwselftest_ram_faults{test=\"march-solid\"}"], "0");
    EXPECT_EQ(samples["hwselftest_ram_bit_faults{bit=\"50\"}"], "1");
    EXPECT_EQ(samples["hwselftest_ram_fault_kinds{kind=\"data\"}"], "1");
    EXPECT_EQ(samples["hwselftest_ram_fault_kinds{kind=\"address\"}"], "0");

    Captured human = RunPlan(plan, Format::kHuman, {hook, nullptr, nullptr});
    EXPECT_EQ(human.status, kExitFailed);
    EXPECT_NE(human.out.find("FAULT  own-address"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("offset " + HexAddress(offset)), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("bit 50; data fault, flipped and stays"), std::string::npos)
        << human.out;
    EXPECT_NE(human.out.find("RAM test: FAILED"), std::string::npos) << human.out;
}

// A word that holds, after own address's write, the value of the word 4 KiB
// (address bit 12) from it: what an address fault leaves, and also what a
// data fault in bit 12 would leave there. Only the marches tell: with bit 12
// failing in march-solid too it is a data fault, with a clean march-solid an
// address fault, counted by address line and kept out of the data bits.
TEST(RamRun, AnAliasIsAnAddressFaultUnlessTheMarchesFailItsBit) {
    for (bool marchFails : {false, true}) {
        SCOPED_TRACE(marchFails ? "bit 12 fails in march-solid" : "march-solid clean");
        RamPlan plan = SmallPlan();
        plan.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS) |
                     HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_MARCH_SOLID);
        std::uintptr_t word = 0, partner = 0;
        RamPhaseHook hook = [&](int algorithm, unsigned phase,
                                const std::vector<RamRegion>& regions) {
            word = reinterpret_cast<std::uintptr_t>(regions[0].data) + 2 * 4096 + 64;
            partner = word ^ 4096;
            auto* at = reinterpret_cast<volatile std::uint64_t*>(word);
            if (algorithm == HWSELFTEST_RAM_OWN_ADDRESS && phase == 0)
                *at = *reinterpret_cast<volatile std::uint64_t*>(partner);
            if (marchFails && algorithm == HWSELFTEST_RAM_MARCH_SOLID && phase == 0)
                *at = *at | (1u << 12);
        };
        Captured json = RunPlan(plan, Format::kJson, {hook, nullptr, nullptr});
        EXPECT_EQ(json.status, kExitFailed) << json.out;
        std::vector<rapidjson::Document> lines = JsonLines(json.out);
        ASSERT_FALSE(lines.empty());
        const rapidjson::Value& fault = lines[0];
        ASSERT_TRUE(fault.HasMember("fault")) << json.out;
        EXPECT_EQ(Str(fault, "fault"), "own-address");
        EXPECT_EQ(Str(fault, "address"), HexAddress(word));
        // In its own algorithm it is an address fault, its partner placed.
        EXPECT_EQ(Str(fault, "kind"), "address");
        EXPECT_EQ(Str(fault, "persistence"), "stays");
        EXPECT_EQ(Str(fault, "partner"), HexAddress(partner));
        EXPECT_EQ(fault["partnerOffset"].GetUint64(),
                  fault["offset"].GetUint64() ^ 4096) << "the region starts on a page";
        EXPECT_EQ(fault["partnerCpu"].GetInt(), plan.cpus[0]);
        EXPECT_EQ(Str(fault, "addressBits"), "0x0000000000001000");
        const rapidjson::Value& summary = lines.back();
        EXPECT_EQ(summary["faults"].GetUint64(), marchFails ? 2u : 1u);
        EXPECT_EQ(summary["addressFaults"].GetUint64(), marchFails ? 0u : 1u);
        EXPECT_EQ(summary["dataFaults"].GetUint64(), marchFails ? 2u : 0u);
        EXPECT_EQ(summary["addressFaultsTakenAsData"].GetUint64(), marchFails ? 1u : 0u);
        if (marchFails) {
            EXPECT_EQ(summary["faultsByBit"]["12"].GetUint64(), 2u);
            EXPECT_TRUE(summary["faultsByAddressBit"].ObjectEmpty());
        } else {
            EXPECT_TRUE(summary["faultsByBit"].ObjectEmpty()) << "an address fault has no data bit";
            EXPECT_EQ(summary["faultsByAddressBit"]["12"].GetUint64(), 1u);
        }

        Captured prometheus = RunPlan(plan, Format::kPrometheus, {hook, nullptr, nullptr});
        std::map<std::string, std::string> samples = ReadExposition(prometheus.out).texts;
        EXPECT_EQ(samples.count("hwselftest_ram_address_faults{line=\"12\"}"),
                  marchFails ? 0u : 1u);
        EXPECT_EQ(samples.count("hwselftest_ram_bit_faults{bit=\"12\"}"), marchFails ? 1u : 0u);
        EXPECT_EQ(samples["hwselftest_ram_fault_kinds{kind=\"address\"}"], marchFails ? "0" : "1");
        if (marchFails) {
            EXPECT_EQ(samples["hwselftest_ram_bit_faults{bit=\"12\"}"], "2");
        }

        Captured human = RunPlan(plan, Format::kHuman, {hook, nullptr, nullptr});
        EXPECT_NE(human.out.find("address fault: holds the word of " + HexAddress(partner)),
                  std::string::npos)
            << human.out;
        EXPECT_NE(human.out.find("address bit 12 differs, flipped and stays"), std::string::npos)
            << human.out;
        EXPECT_EQ(human.out.find("is counted as a data fault") != std::string::npos, marchFails)
            << human.out;
        EXPECT_NE(human.out.find(marchFails ? "2 faults in bit" : "1 fault: 1 address fault in "
                                                                  "address bit 12"),
                  std::string::npos)
            << human.out;
    }
}

TEST(RamRun, ManyFaultsAreCountedAndTheFirstListed) {
    RamPlan plan = SmallPlan();
    plan.cpus.resize(1);
    plan.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS);
    // Bit 0 stuck at 1 in 100 words: more than are listed.
    RamPhaseHook hook = [&](int, unsigned phase, const std::vector<RamRegion>& regions) {
        if (phase != 0 && phase != 2) return;
        auto* words = reinterpret_cast<volatile std::uint64_t*>(regions[0].data);
        for (int i = 0; i < 100; ++i) words[i * 7] = words[i * 7] | 1;
    };
    Captured json = RunPlan(plan, Format::kJson, {hook, nullptr, nullptr});
    EXPECT_EQ(json.status, kExitFailed);
    std::vector<rapidjson::Document> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), kListedFaults + 2);
    const rapidjson::Value& step = lines[kListedFaults];
    // Own address sets bit 0 in about half the words, its complement in the
    // other half: each of the 100 words fails once.
    EXPECT_EQ(step["faults"].GetUint64(), 100u);
    EXPECT_EQ(Str(step, "bits"), "0x0000000000000001");
    EXPECT_EQ(lines.back()["faultsByBit"]["0"].GetUint64(), 100u);
}

#ifdef __linux__
// A true address-decoder fault across threads: the first page of the second
// thread's region is the same physical page as the first page of the first
// thread's (a memfd mapped twice). Only a driver that lets every region's
// own-address write finish before any region is checked sees it every time.
TEST(RamRun, PagesThatAliasAcrossThreadsAreCaught) {
    RamPlan plan = SmallPlan();
    if (plan.cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
    plan.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS);
    const std::size_t page = PageSize();
    const std::size_t second = RegionStart(plan.bytes, 2, 1);
    RamMapper aliased = [&](std::size_t bytes, std::string* error) -> std::unique_ptr<TestMemory> {
        int fd = memfd_create("hwcheck-alias", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            *error = "memfd";
            return nullptr;
        }
        void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        void* alias = data == MAP_FAILED
                          ? MAP_FAILED
                          : mmap(static_cast<unsigned char*>(data) + second, page,
                                 PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        close(fd);
        if (alias == MAP_FAILED) {
            *error = "mmap";
            return nullptr;
        }
        return TestMemory::Adopt(static_cast<unsigned char*>(data), bytes,
                                 [data, bytes] { munmap(data, bytes); });
    };
    const int runs = 5;
    for (int run = 0; run < runs; ++run) {
        Captured json = RunPlan(plan, Format::kJson, {nullptr, aliased, nullptr});
        ASSERT_EQ(json.status, kExitFailed) << "run " << run << ": " << json.out;
        std::vector<rapidjson::Document> lines = JsonLines(json.out);
        ASSERT_FALSE(lines.empty());
        // Each check of own address and of its complement finds the page
        // holding the other region's values: one word in error per word of
        // the page, in one region or the other.
        EXPECT_EQ(lines.back()["faults"].GetUint64(), 2 * page / 8) << json.out;
        for (const rapidjson::Value& l : lines) {
            if (!l.HasMember("fault")) continue;
            std::uint64_t offset = l["offset"].GetUint64();
            EXPECT_TRUE(offset < page || (offset >= second && offset < second + page)) << offset;
            EXPECT_EQ(l["cpu"].GetInt(), plan.cpus[offset < page ? 0 : 1]);
            // Each is an address fault whose partner is the same word of
            // the other thread's region.
            EXPECT_EQ(Str(l, "kind"), "address");
            EXPECT_EQ(Str(l, "persistence"), "stays");
            EXPECT_EQ(l["partnerCpu"].GetInt(), plan.cpus[offset < page ? 1 : 0]);
            EXPECT_EQ(l["partnerOffset"].GetUint64(), offset < page ? offset + second : offset - second);
            EXPECT_EQ(Str(l, "addressBits"),
                      HexWord(std::stoull(Str(l, "address"), nullptr, 16) ^
                              std::stoull(Str(l, "partner"), nullptr, 16)));
        }
        const rapidjson::Value& summary = lines.back();
        EXPECT_EQ(summary["addressFaults"].GetUint64(), 2 * page / 8);
        EXPECT_EQ(summary["dataFaults"].GetUint64(), 0u);
        EXPECT_TRUE(summary["faultsByBit"].ObjectEmpty());
        EXPECT_FALSE(summary["faultsByAddressBit"].ObjectEmpty());
    }
}
#endif

}  // namespace
}  // namespace hwcheck
