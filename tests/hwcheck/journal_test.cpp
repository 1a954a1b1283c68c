// SPDX-License-Identifier: Apache-2.0
// The one line a run leaves in the systemd journal, and when standard error
// is the journal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hwcheck/checks/journal.h"
#include "hwcheck/ram/journal.h"
#include "hwcheck/system/journal.h"
#include "output_fixtures.h"

namespace hwcheck {
namespace {

// Checks the exact text of the closing journal line for check and single-test runs and for RAM
// runs, and the decision whether standard error is the journal. For the first, parsed reports and
// test results are fed to a JournalSummary built around an Output whose callbacks do nothing, so
// only the returned line matters. The RAM line is formatted straight from a filled RamSummary. The
// last test changes the process environment and puts it back when its cases are done.
class NoOutput final : public Output {
public:
    void BeginRun(unsigned long) override {}
    void Check(const CheckResult&) override {}
    void Test(const TestResult&) override {}
    void NotPinned(int, const std::string&) override {}
    void EndRun(unsigned long, bool, bool) override {}
    void Finish(const Summary&) override {}
};

struct ChecksCase {
    const char* what;
    std::vector<CheckResult> checks;
    std::vector<TestResult> tests;
    Summary summary;
    const char* line;
};

// Runs raw report text through Parse, so the cases depend on the parser as well as on the summary.
// Without a CPU number, the expected line has no "on CPU" part.
CheckResult Check(const std::string& text, std::optional<int> cpu = std::nullopt) {
    CheckResult c;
    c.report = Parse(text);
    c.cpu = cpu;
    return c;
}

TEST(JournalSummary, NamesWhatFailedWithItsCode) {
    Summary once;
    once.runs = 1;
    Summary cancelled;
    cancelled.cancelled = true;
    Summary soak;
    soak.runs = 3;
    // Codes are expected in hex and then decimal: 0x7010 is 7 * 4096 + 16 = 28688. In the soak
    // case the 2 comes from two failing Check calls and the 3 from Summary::runs, so a repeated
    // failure is counted, not listed twice.
    const std::vector<ChecksCase> cases = {
        {"all passed", {Check(kCpuAllPass)}, {}, once, "hwcheck: passed\n"},
        {"a check's failed test", {Check(kCpuAllPass), Check(kMemBlockSeqFails)}, {}, once,
         "hwcheck: failed: block-seq 0x7010 (28688)\n"},
        {"on a CPU", {Check(kMemBlockSeqFails, 3)}, {}, once,
         "hwcheck: failed: block-seq 0x7010 (28688) on CPU 3\n"},
        {"in a soak", {Check(kMemBlockSeqFails), Check(kMemBlockSeqFails)}, {}, soak,
         "hwcheck: failed: block-seq 0x7010 (28688) in 2 of 3 runs\n"},
        {"single tests: the failed one, not the unsupported or the passed ones", {},
         {NotRunAndFailed()[0], NotRunAndFailed()[1], NotRunAndFailed()[2], NotRunAndFailed()[3]},
         once, "hwcheck: failed: ssse3 0x300D (12301)\n"},
        {"cancelled before anything failed", {}, {NotRunAndFailed()[4]}, cancelled,
         "hwcheck: cancelled, nothing failed before\n"},
        {"a failure, then cancelled", {}, {NotRunAndFailed()[1], NotRunAndFailed()[4]}, cancelled,
         "hwcheck: failed: ssse3 0x300D (12301); then cancelled\n"},
        {"no buffer for a memory test", {}, {Result("random", 0x7001, "{MEMORY_MSG_FAILED}", false)},
         once, "hwcheck: not tested (no memory for the buffer): random 0x7001 (28673)\n"},
    };
    for (const ChecksCase& c : cases) {
        // A new summary for each case keeps failures from one case out of the next line.
        NoOutput none;
        JournalSummary journal(none);
        for (const CheckResult& check : c.checks) journal.Check(check);
        for (const TestResult& test : c.tests) journal.Test(test);
        // Finish comes before Line because the run count and the cancelled flag arrive only with
        // the Summary.
        journal.Finish(c.summary);
        EXPECT_EQ(journal.Line(), c.line) << c.what;
    }
}

TEST(RamJournalLine, FaultsByAlgorithmAndEdacCounts) {
    RamSummary passed;
    passed.passes = 2;
    EXPECT_EQ(RamJournalLine(passed), "hwcheck ram: passed: 2 passes, no fault\n");

    RamSummary faults;
    // The total matches the per-algorithm counts, 3 + 1 = 4.
    faults.faults = 4;
    faults.faultsByAlgorithm[HWSELFTEST_RAM_MARCH_SOLID] = 3;
    faults.faultsByAlgorithm[HWSELFTEST_RAM_RANDOM_DATA] = 1;
    faults.edacChanges.push_back({"mc0", 2, 0});
    EXPECT_EQ(RamJournalLine(faults),
              "hwcheck ram: failed: 4 faulty words (march-solid 3, random-data 1), EDAC mc0: 2 "
              "corrected, 0 uncorrected\n");

    RamSummary cancelled;
    cancelled.cancelled = true;
    EXPECT_EQ(RamJournalLine(cancelled), "hwcheck ram: cancelled after 0 passes, no fault found\n");
    // The same object still has cancelled set, so a fault now leads the line and the cancellation
    // follows it. A count of one also takes the singular "word".
    cancelled.faults = 1;
    cancelled.faultsByAlgorithm[HWSELFTEST_RAM_RANDOM_DATA] = 1;
    EXPECT_EQ(RamJournalLine(cancelled),
              "hwcheck ram: failed: 1 faulty word (random-data 1); then cancelled\n");
}

TEST(StderrIsJournal, OnlyTheStreamJournalStreamNames) {
    struct stat status {};
    ASSERT_EQ(fstat(STDERR_FILENO, &status), 0);
    // The expected form is device and inode of standard error, in decimal, joined by a colon.
    // Raising the inode by one gives a well-formed value that names another file.
    const std::string self = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const std::string other = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1);
    const char* saved = std::getenv("JOURNAL_STREAM");
    // Copied because setenv may invalidate the pointer from getenv; afterwards saved only tells
    // whether the variable was set.
    const std::string kept = saved ? saved : "";
    struct Case {
        const char* value;  // nullptr: unset
        bool journal;
    };
    const Case cases[] = {
        {self.c_str(), true}, {other.c_str(), false}, {nullptr, false},
        {"", false}, {"12", false}, {(self + "x").c_str(), false},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("JOURNAL_STREAM", c.value, 1);
        else unsetenv("JOURNAL_STREAM");
        EXPECT_EQ(StderrIsJournal(), c.journal) << (c.value ? c.value : "(unset)");
    }
    // An originally unset variable is unset again, not left as an empty string.
    if (saved) setenv("JOURNAL_STREAM", kept.c_str(), 1);
    else unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace hwcheck
