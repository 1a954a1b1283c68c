// SPDX-License-Identifier: Apache-2.0
// 'hwcheck ram' as a process.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "hwselftest_ram.h"

#include "process.h"

namespace hwselftest::testing {
namespace {

// --- hwcheck ram ---------------------------------------------------------

TEST(HwcheckRam, SmallRunInEveryFormat) {
    Outcome json = RunHwcheck({"ram", "--size", "8M", "--threads", "2", "--json", "--seed", "7"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<rapidjson::Document> lines = JsonLines(json.out);
    // The start, seven default algorithms, the summary.
    ASSERT_EQ(lines.size(), 9u) << json.out;
    const rapidjson::Value& first = lines.front();
    EXPECT_EQ(Str(first, "start"), "ram");
    EXPECT_EQ(first["size"].GetUint64(), 8u << 20);
    EXPECT_EQ(Str(first, "seed"), "0x0000000000000007");
    EXPECT_EQ(first["tests"].Size(), 7u);
    for (const char* key : {"version", "startTime", "cpus", "kernel"})
        EXPECT_NE(Str(first, key).rfind("<missing", 0), 0u) << key;
    EXPECT_EQ(Str(first, "startTime").size(), 24u) << "2026-12-25T17:10:00.123Z";
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        for (const char* key : {"pass", "bytes", "seconds", "faults"})
            EXPECT_TRUE(lines[i].HasMember(key) && lines[i][key].IsNumber()) << key;
        EXPECT_GT(lines[i]["bytes"].GetUint64(), 8u << 20) << Str(lines[i], "test");
    }
    const rapidjson::Value& summary = lines.back();
    EXPECT_EQ(Str(summary, "status"), "passed");
    EXPECT_EQ(summary["size"].GetUint64(), 8u << 20);
    EXPECT_EQ(summary["threads"].GetUint(), std::min<std::size_t>(2, AllowedCpus().size()));
    EXPECT_EQ(Str(summary, "seed"), "0x0000000000000007");
    EXPECT_EQ(Str(summary, "end"), "completed");
    EXPECT_GE(Str(summary, "endTime"), Str(first, "startTime"));

    Outcome prometheus = RunHwcheck({"ram", "--size", "8M", "--threads", "2", "--tests",
                                     "own-address,block-move", "--format", "prometheus"});
    ASSERT_EQ(prometheus.status, 0) << prometheus.err;
    Exposition e = ReadExposition(prometheus.out);
    const std::string command = "command=\"ram --size 8M --tests own-address,block-move --threads 2\"";
    EXPECT_EQ(e.samples["hwselftest_ram_passed{" + command + "}"], 1);
    EXPECT_EQ(e.samples["hwselftest_ram_faults{test=\"own-address\"," + command + "}"], 0);
    EXPECT_EQ(e.familySamples["hwselftest_ram_faults"], 2);
    EXPECT_GT(e.samples["hwselftest_ram_bytes_tested{" + command + "}"], 0);

    Outcome human = RunHwcheck({"ram", "--size", "8M", "--threads", "1", "--tests", "modulo-20"});
    ASSERT_EQ(human.status, 0) << human.err;
    EXPECT_NE(human.out.find("modulo-20"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("RAM test: passed, 8 MiB"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("EDAC"), std::string::npos) << "the EDAC counters go unmentioned";
}

TEST(HwcheckRam, WrongCommandLinesExitTwo) {
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> says;  // in the message, in this order
    } cases[] = {
        {{"ram"}, {"needs --size", "--size 100%", "hwcheck may take"}},
        {{"ram", "--size", "900T"}, {"more than hwcheck may take", "hwcheck may take", "--size "}},
        {{"ram", "--size", "12Q"}, {"'12Q' is not a size", "--size 1G"}},
        {{"ram", "--size", "150%"}, {"'150%'", "100%"}},
        {{"ram", "--size", "1M", "--tests", "march"}, {"unknown RAM test 'march'", "march-solid"}},
        {{"ram", "--size", "1M", "--threads", "100000"}, {"--threads 100000", "or fewer"}},
        {{"ram", "--size", "1M", "--threads", "0"}, {"--threads", "'0'", "from 1 up"}},
        {{"ram", "--size", "1M", "--passes", "0"}, {"--passes", "'0'", "passes from 1 to 1000000000"}},
        {{"ram", "--size", "1M", "--passes", "1000000001"}, {"--passes", "to 1000000000"}},
        {{"ram", "--size", "1M", "--raw"}, {"--raw", "--json"}},
        {{"ram", "--size", "1M", "--repeat", "2"}, {"--passes"}},
        {{"ram", "--size", "1M", "--seed", "x1"}, {"--seed 'x1'", "hexadecimal"}},
    };
    for (const Case& c : cases) ExpectRefused(c.args, c.says);
}

TEST(HwcheckRam, CtrlCStopsWithinATenthOfASecond) {
    Child child(Interruptible(
        {"ram", "--size", "32M", "--threads", "2", "--passes", "100000", "--json"}));
    ASSERT_TRUE(child.ReadUntil([&] { return HasLine(child.out()); }, Deadline())) << child.err();
    auto sent = std::chrono::steady_clock::now();
    child.Interrupt();
    ASSERT_TRUE(child.ReadUntil(
        [&] { return child.out().find("\"summary\"") != std::string::npos; }, Deadline()))
        << child.err();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(child.Wait(Deadline()), 130) << child.err();
    std::vector<rapidjson::Document> lines = JsonLines(child.out());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Str(lines.back(), "status"), "cancelled");
    EXPECT_NE(child.err().find("cancelled"), std::string::npos) << child.err();
    // The step in progress is cut short and says so. A Ctrl-C that lands
    // after a step's threads are done and before the main thread looks (a
    // loaded machine widens that moment) cancels no step: the last one then
    // covered all its bytes. One that lands before the first step has begun
    // (while the memory is taken and filled, which a loaded machine
    // stretches) leaves no step line: the start line precedes the summary.
    const rapidjson::Value& last = lines[lines.size() - 2];
    if (last.HasMember("test") && !last["cancelled"].GetBool()) {
        const rapidjson::Value& summary = lines.back();
        const std::uint64_t threads = summary["threads"].GetUint64();
        const std::uint64_t region = summary["size"].GetUint64() / threads;  // 32M: even shares
        std::uint64_t planned = 0;
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a)
            if (Str(last, "test") == hwselftest_ram_name(a))
                planned = threads * hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(a), region);
        EXPECT_EQ(last["bytes"].GetUint64(), planned)
            << "the step in progress was not marked cancelled: " << child.out();
    }
    // Within a tenth of a second, or within the half of the longest step so
    // far where the machine is so loaded that a step takes longer than 0.2 s:
    // at once rather than at the end of the step either way.
    double longest = 0;
    for (std::size_t i = 0; i + 2 < lines.size(); ++i)
        if (lines[i].HasMember("test"))
            longest = std::max(longest, lines[i]["seconds"].GetDouble());
    EXPECT_LT(seconds, std::max(0.1, longest / 2))
        << "the summary came " << seconds << " s after Ctrl-C; the longest step took " << longest
        << " s";
}

#ifndef _WIN32
// A user's lock limit (8 MiB on Debian 12) below the size: everything is
// tested, and hwcheck says how much is locked, why, and what it means.
TEST(HwcheckRam, LockLimitIsSaidAndTheWholeSizeTested) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's mlock locks nothing and always succeeds";
#endif
    ChildOptions options =
        Hwcheck({"ram", "--size", "16M", "--threads", "1", "--tests", "own-address", "--json"});
    options.lockLimit = 8ul << 20;
    Outcome run = RunHwcheck(options);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* text : {"only 8 MiB of the 16 MiB is locked", "RLIMIT_MEMLOCK", "8 MiB",
                             "Debian 12", "tested all the same", "swapped out", "ulimit -l"})
        EXPECT_NE(run.err.find(text), std::string::npos) << "'" << text << "' in: " << run.err;
    std::vector<rapidjson::Document> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;  // the start, the one test, the summary
    EXPECT_EQ(lines[1]["bytes"].GetUint64(),
              hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS), 16u << 20))
        << "all 16 MiB tested";
    EXPECT_EQ(lines[2]["size"].GetUint64(), 16u << 20);
    EXPECT_EQ(lines[2]["locked"].GetUint64(), 8u << 20);
    EXPECT_EQ(lines[2]["lockLimit"].GetUint64(), 8u << 20);
    // The capability that lifts the limit is named, never "run as root".
    EXPECT_NE(run.err.find("CAP_IPC_LOCK"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("run hwcheck as root"), std::string::npos) << run.err;
}

TEST(HwcheckRam, ProgressLineShowsBytesRateAndTimeLeft) {
    ChildOptions options =
        Hwcheck({"ram", "--size", "32M", "--threads", "1", "--tests", "modulo-20", "--passes",
                 "4", "--json"});
    options.stderrTerminal = true;
    options.setEnv.push_back("TERM=xterm");
    Outcome run = RunHwcheck(options);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* text : {"RAM test, pass ", " of 4", "modulo-20", " GiB, ", "GB/s", "s left"})
        EXPECT_NE(run.err.find(text), std::string::npos) << "'" << text << "' in: " << run.err;
    EXPECT_EQ(JsonLines(run.out).size(), 1u + 4 + 1) << "progress mixed into the results";
    EXPECT_EQ(run.err.find("pass 0"), std::string::npos) << run.err;
}
#endif

// --duration is a wall-clock limit: the run stops at it, mid-pass, says so,
// and passes; it is no cancel.
TEST(HwcheckRam, TheDeadlineStopsMidPassAndPasses) {
    Outcome run = RunHwcheck({"ram", "--size", "16M", "--threads", "1", "--passes", "1000000",
                              "--duration", "0.3", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<rapidjson::Document> lines = JsonLines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    const rapidjson::Value& summary = lines.back();
    EXPECT_EQ(Str(summary, "status"), "passed");
    EXPECT_EQ(Str(summary, "end"), "deadline");
    EXPECT_FALSE(summary["cancelled"].GetBool());
    EXPECT_LT(summary["passes"].GetUint64(), 1000000u);
    EXPECT_GE(summary["seconds"].GetDouble(), 0.3);
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_FALSE(lines[i]["cancelled"].GetBool()) << Str(lines[i], "test");
        if (!lines[i]["stopped"].IsNull()) {
            EXPECT_EQ(Str(lines[i], "stopped"), "deadline");
            EXPECT_EQ(i + 2, lines.size()) << "only the last step is cut";
        }
    }
    EXPECT_NE(run.err.find("stopped at the --duration deadline (0.3 s)"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("cancel"), std::string::npos) << run.err;
}

// A cancelled run has no verdict in the textfile: no hwselftest_ram_passed.
TEST(HwcheckRam, CancelledPrometheusFileHasNoVerdict) {
    if (!kChildTerminals) GTEST_SKIP() << "no terminal that a test can read back here";
    ChildOptions options = Interruptible(
        {"ram", "--size", "32M", "--threads", "2", "--passes", "100000", "--format", "prometheus"});
    // The progress line on a terminal says the run is under way.
    options.stderrTerminal = true;
    options.setEnv.push_back("TERM=xterm");
    Child child(options);
    ASSERT_TRUE(child.ReadUntil([&] { return child.err().find("RAM test") != std::string::npos; },
                                Deadline()))
        << child.err();
    child.Interrupt();
    EXPECT_EQ(child.Wait(Deadline()), 130) << child.err();
    Exposition e = ReadExposition(child.out());
    const std::string command = "{command=\"ram --size 32M --threads 2 --passes 100000\"}";
    EXPECT_EQ(e.samples.count("hwselftest_ram_passed" + command), 0u) << child.out();
    EXPECT_EQ(e.familySamples.count("hwselftest_ram_passed"), 0u) << child.out();
    EXPECT_EQ(e.samples["hwselftest_ram_cancelled" + command], 1) << child.out();
}

#ifdef __linux__
// A thread that cannot be started (the user's process limit reached) is a
// resource refused: status 2 and why, never an abort. The limit holds for
// an ordinary user only, so the test runs hwcheck as nobody, from root.
TEST(HwcheckRam, AThreadThatCannotStartIsStatusTwo) {
    if (geteuid() != 0 || access("/usr/bin/prlimit", X_OK) != 0 ||
        access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, prlimit and setpriv";
    ChildOptions options;
    options.argv = {"/usr/bin/prlimit", "--nproc=3", "/usr/bin/setpriv", "--reuid=65534",
                    "--regid=65534", "--clear-groups", std::string(HWCHECK_PATH), "ram",
                    "--size", "4M", "--threads", "4", "--tests", "own-address"};
    options.setEnv = {"LC_ALL=C.UTF-8"};
    Outcome run = RunHwcheck(options);
    if (run.status == 126 || run.status == 127) GTEST_SKIP() << "nobody cannot run " << HWCHECK_PATH;
    if (AllowedCpus().size() < 4) GTEST_SKIP() << "needs four CPUs";
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("cannot start test thread"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
}

// A memory cgroup of the test's own making, with a 256 MiB limit, as a
// container has: hwcheck in it takes what the limit leaves, and no more.
// Needs a cgroup hierarchy this process may write (root, and a v1 memory
// controller or a v2 tree that gives children memory.max).
class MemoryCgroup {
public:
    explicit MemoryCgroup(std::uint64_t limit) {
        std::ifstream self("/proc/self/cgroup");
        for (std::string line; std::getline(self, line);) {
            std::size_t second = line.find(':', line.find(':') + 1);
            std::string controllers = line.substr(line.find(':') + 1, second - line.find(':') - 1);
            std::string path = line.substr(second + 1);
            if (controllers == "memory") Try("/sys/fs/cgroup/memory" + path, "memory.limit_in_bytes", limit);
            else if (controllers.empty() && line.rfind("0::", 0) == 0 && dir_.empty())
                Try("/sys/fs/cgroup" + path, "memory.max", limit);
            if (!dir_.empty()) return;
        }
    }
    ~MemoryCgroup() {
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    const std::string& dir() const { return dir_; }
    const std::string& limitFile() const { return limitFile_; }

private:
    void Try(const std::string& parent, const char* limitFile, std::uint64_t limit) {
        std::string dir = parent + (parent.back() == '/' ? "" : "/") + "hwselftest-" +
                          std::to_string(getpid());
        if (mkdir(dir.c_str(), 0755) != 0) return;
        // A cgroup has its files from the kernel; a plain directory (a
        // tmpfs above the hierarchies) has none, and none are made here.
        struct stat st {};
        if (stat((dir + "/" + limitFile).c_str(), &st) != 0) {
            rmdir(dir.c_str());
            return;
        }
        std::ofstream out(dir + "/" + limitFile);
        out << limit;
        out.close();
        if (!out) {
            rmdir(dir.c_str());
            return;
        }
        dir_ = dir;
        limitFile_ = limitFile;
    }
    std::string dir_;
    std::string limitFile_;
};

Outcome RunInCgroup(const MemoryCgroup& cgroup, const std::string& args) {
    ChildOptions options;
    options.argv = {"/bin/sh", "-c",
                    "echo $$ > " + cgroup.dir() + "/cgroup.procs && exec \"" +
                        std::string(HWCHECK_PATH) + "\" " + args};
    options.setEnv = {"LC_ALL=C.UTF-8"};
    return RunHwcheck(options);
}

TEST(HwcheckRam, ACgroupLimitBoundsWhatIsTaken) {
    MemoryCgroup cgroup(256u << 20);
    if (cgroup.dir().empty()) GTEST_SKIP() << "no memory cgroup this test may make";
    Outcome refused = RunInCgroup(cgroup, "ram --size 1G --threads 1 --tests own-address");
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("the cgroup " + cgroup.dir() + ": " + cgroup.limitFile() +
                               " 256 MiB"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("[binds]"), std::string::npos) << refused.err;
    // 100% is what the limit leaves: taken and tested, no out-of-memory kill.
    Outcome all = RunInCgroup(cgroup, "ram --size 100% --threads 1 --tests own-address --json");
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<rapidjson::Document> lines = JsonLines(all.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.back()["size"].GetUint64(), 256u << 20);
    EXPECT_GT(lines.back()["size"].GetUint64(), 64u << 20);
}
#endif

}  // namespace
}  // namespace hwselftest::testing
