// 'hwcheck ram' as a process.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "hwselftest_ram.h"

#include "process.h"

namespace hwselftest::testing {
namespace {

// --- hwcheck ram ---------------------------------------------------------

TEST(HwcheckRam, SmallRunInEveryFormat) {
    Outcome json = RunHwcheck({"ram", "--size", "8M", "--threads", "2", "--json", "--seed", "7"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<rapidjson::Document> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 8u) << json.out;  // seven default algorithms, the summary
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        for (const char* key : {"pass", "bytes", "seconds", "faults"})
            EXPECT_TRUE(lines[i].HasMember(key) && lines[i][key].IsNumber()) << key;
        EXPECT_GT(lines[i]["bytes"].GetUint64(), 8u << 20) << Str(lines[i], "test");
    }
    const rapidjson::Value& summary = lines.back();
    EXPECT_EQ(Str(summary, "status"), "passed");
    EXPECT_EQ(summary["size"].GetUint64(), 8u << 20);
    EXPECT_EQ(summary["threads"].GetUint(), std::min<std::size_t>(2, AllowedCpus().size()));
    EXPECT_EQ(Str(summary, "seed"), "0x0000000000000007");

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
        {{"ram"}, {"needs --size", "is available now", "hwcheck may take"}},
        {{"ram", "--size", "900T"}, {"more than there is", "is available now", "--size "}},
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
    // covered all its bytes.
    const rapidjson::Value& last = lines[lines.size() - 2];
    if (!last["cancelled"].GetBool()) {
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
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0]["bytes"].GetUint64(),
              hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS), 16u << 20))
        << "all 16 MiB tested";
    EXPECT_EQ(lines[1]["size"].GetUint64(), 16u << 20);
    EXPECT_EQ(lines[1]["locked"].GetUint64(), 8u << 20);
    EXPECT_EQ(lines[1]["lockLimit"].GetUint64(), 8u << 20);
}

TEST(HwcheckRam, ProgressLineShowsBytesRateAndTimeLeft) {
    ChildOptions options =
        Hwcheck({"ram", "--size", "32M", "--threads", "1", "--tests", "modulo-20", "--passes",
                 "4", "--json"});
    options.stderrTerminal = true;
    options.setEnv = {"TERM=xterm"};
    Outcome run = RunHwcheck(options);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* text : {"RAM test, pass ", " of 4", "modulo-20", "GB done", "GB/s", "s left"})
        EXPECT_NE(run.err.find(text), std::string::npos) << "'" << text << "' in: " << run.err;
    EXPECT_EQ(JsonLines(run.out).size(), 4u + 1) << "progress mixed into the results";
}
#endif
}  // namespace
}  // namespace hwselftest::testing
