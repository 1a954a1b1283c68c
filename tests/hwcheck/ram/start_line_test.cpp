// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/start_line.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "hwselftest_ram.h"

namespace hwcheck::start_line_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Checks the JSON line written at the start of a RAM run and the two texts that go into it, the
// UTC time and the kernel name. Times are built from milliseconds since 1970, so each expected
// string can be worked out by hand. RamStartLine is compared whole once, to fix field order and
// number forms, then parsed back to show that awkward text survives.
system_clock::time_point At(long long ms) { return system_clock::time_point(milliseconds(ms)); }

TEST(StartLine, UtcTimes) {
    EXPECT_EQ(UtcTime(At(0)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcTime(At(1798218600123)), "2026-12-25T17:10:00.123Z");
    EXPECT_EQ(UtcTime(At(951782400000)), "2000-02-29T00:00:00.000Z");  // a leap day
    EXPECT_EQ(UtcTime(At(2147483648000)), "2038-01-19T03:14:08.000Z");  // past 32-bit time_t
    // Needs rounding down: truncating toward zero would give second 0 and -1 ms instead of the
    // last millisecond of 1969.
    EXPECT_EQ(UtcTime(At(-1)), "1969-12-31T23:59:59.999Z");
}

TEST(StartLine, SaysWhatTheRunIsBeforeItTakesTheMemory) {
    RamStartFacts facts;
    facts.version = "1.2.0";
    facts.start = At(1798218600123);
    facts.size = 8ull << 30;
    facts.threads = 15;
    facts.cpus = "0-14";
    facts.seed = 0x2991027a9ea6c503ull;
    facts.tests = HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS) |
                  HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_MODULO_20);
    // Zero means no set number of passes and is written as null.
    facts.passes = 0;
    facts.duration = 3600;
    facts.kernel = "Linux 6.1.0-28-amd64 x86_64";
    const std::string line = RamStartLine(facts);
    EXPECT_EQ(line,
              "{\"start\":\"ram\",\"version\":\"1.2.0\",\"startTime\":\"2026-12-25T17:10:00.123Z\","
              "\"size\":8589934592,\"threads\":15,\"cpus\":\"0-14\",\"seed\":"
              "\"0x2991027a9ea6c503\",\"tests\":[\"own-address\",\"modulo-20\"],\"passes\":null,"
              "\"duration\":3600.0,\"kernel\":\"Linux 6.1.0-28-amd64 x86_64\"}\n");
    // A kernel name with a quote stays one JSON line.
    facts.kernel = "Linux 6.1 \"custom\"\n";
    // The reverse of the first line: passes is now a number and the duration null.
    facts.passes = 2;
    facts.duration.reset();
    rapidjson::Document parsed;
    std::string text = RamStartLine(facts);
    // The kernel text ends in a newline of its own, which must be escaped: the only raw one is the
    // line's last character.
    ASSERT_EQ(text.find('\n'), text.size() - 1);
    parsed.Parse(text.c_str());
    ASSERT_FALSE(parsed.HasParseError());
    EXPECT_EQ(std::string(parsed["kernel"].GetString()), facts.kernel);
    EXPECT_EQ(parsed["passes"].GetUint64(), 2u);
    EXPECT_TRUE(parsed["duration"].IsNull());
}

TEST(StartLine, HostKernelNamesTheSystem) {
    std::string kernel = HostKernel();
#ifdef _WIN32
    EXPECT_EQ(kernel.rfind("Windows", 0), 0u) << kernel;
#else
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(kernel.rfind("Linux ", 0), 0u) << kernel;
    EXPECT_GT(kernel.size(), 8u);
#endif
}

}  // namespace
}  // namespace hwcheck::start_line_test
