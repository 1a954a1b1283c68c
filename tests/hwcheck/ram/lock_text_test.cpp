// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/lock_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace hwcheck::lock_text_test {
namespace {

// Checks the wording given to users when memory could not be locked, without locking any. Table
// cases feed recorded facts to ExplainLockFailure and look for phrases that must, or must not,
// stand in its reason and remedy. The plain tests below cover the parsing of CapEff from a status
// text, the note that joins an explanation to the amounts locked and asked for, and the message
// for a cancelled fill.
struct Case {
    const char* name;
    // Filled by position in the table: the errno, whether the process is root, whether it has
    // CAP_IPC_LOCK, and the lock limit in bytes. The last two may be empty.
    LockFacts facts;
    std::vector<const char*> reasonHas;
    std::vector<const char*> remedyHas;
    std::vector<const char*> nowhere;  // in neither
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LockFailureTest : public testing::TestWithParam<Case> {};

TEST_P(LockFailureTest, SaysTheRealReason) {
    const Case& c = GetParam();
    LockText text = ExplainLockFailure(c.facts);
    for (const char* part : c.reasonHas)
        EXPECT_NE(text.reason.find(part), std::string::npos) << part << " in: " << text.reason;
    for (const char* part : c.remedyHas)
        EXPECT_NE(text.remedy.find(part), std::string::npos) << part << " in: " << text.remedy;
    // An empty list is a demand of its own here: the remedy must be empty too. An empty reasonHas,
    // by contrast, checks nothing.
    if (c.remedyHas.empty()) {
        EXPECT_EQ(text.remedy, "");
    }
    for (const char* part : c.nowhere) {
        EXPECT_EQ(text.reason.find(part), std::string::npos) << part << " in: " << text.reason;
        EXPECT_EQ(text.remedy.find(part), std::string::npos) << part << " in: " << text.remedy;
    }
}

constexpr std::uint64_t kMiB = 1ull << 20;

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LockFailureTest,
    testing::Values(
        Case{"UserOverTheDefaultLimit",
             {ENOMEM, false, false, 8 * kMiB},
             {"mlock failed with ENOMEM", "RLIMIT_MEMLOCK", "is 8 MiB (the default for a user",
              "no CAP_IPC_LOCK"},
             {"raise the limit", "CAP_IPC_LOCK, as root has it"},
             {}},
        // A default container: root, but without the capability, and a
        // lock limit of 0 (EPERM) or above (ENOMEM).
        Case{"RootWithoutTheCapabilityLimitZero",
             {EPERM, true, false, 0},
             {"mlock failed with EPERM", "is 0 B", "runs as root without CAP_IPC_LOCK"},
             {"give hwcheck CAP_IPC_LOCK", "IPC_LOCK", "ulimit -l"},
             {"run hwcheck as root", "as root has it"}},
        Case{"RootWithoutTheCapabilityOverTheLimit",
             {ENOMEM, true, false, 64 * kMiB},
             {"ENOMEM", "is 64 MiB", "runs as root without CAP_IPC_LOCK"},
             {"give hwcheck CAP_IPC_LOCK"},
             {"run hwcheck as root", "Debian 12"}},
        // The capability lifts the limit, so the limit is not the reason.
        Case{"CapableButShortOfMemory",
             {ENOMEM, true, true, 64 * 1024},
             {"ENOMEM", "could not lock that much"},
             {},
             {"RLIMIT_MEMLOCK", "ulimit"}},
        Case{"UnlimitedSomePagesNot",
             {EAGAIN, false, std::nullopt, std::nullopt},
             {"mlock failed with EAGAIN", "some of the pages"},
             {},
             {"RLIMIT_MEMLOCK"}},
        // Capability unknown (no /proc): the limit is said, no guess about
        // the capability.
        Case{"CapabilityUnknown",
             {ENOMEM, false, std::nullopt, 8 * kMiB},
             {"ENOMEM", "is 8 MiB"},
             {"raise the limit"},
             {"no CAP_IPC_LOCK,", "without CAP_IPC_LOCK"}},
        Case{"OtherErrno", {EIO, false, false, std::nullopt}, {"mlock failed with errno 5"}, {}, {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(LockText, CapEffFromStatus) {
    std::optional<std::uint64_t> root =
        ParseCapEff("Name:\thwcheck\nCapInh:\t0000000000000000\nCapPrm:\t000001ffffffffff\n"
                    "CapEff:\t000001ffffffffff\nCapBnd:\t000001ffffffffff\n");
    ASSERT_TRUE(root);
    // CAP_IPC_LOCK is bit 14 on Linux, set in 1ffffffffff. In the container's mask below, the low
    // half 25fb has bit 13 but not bit 14.
    EXPECT_TRUE((*root >> kCapIpcLock) & 1);
    // Docker's default set: chown ... audit_write, without ipc_lock.
    std::optional<std::uint64_t> container = ParseCapEff("CapEff:\t00000000a80425fb\n");
    ASSERT_TRUE(container);
    EXPECT_FALSE((*container >> kCapIpcLock) & 1);
    // Bit 14 is set here, but in the permitted set, which must not be taken for the effective one.
    EXPECT_EQ(ParseCapEff("CapPrm:\t0000000000004000\n"), std::nullopt);
    // Digits that do not parse, or none, give no value. A zero instead would read as a known lack
    // of the capability.
    EXPECT_EQ(ParseCapEff("CapEff:\tzz\n"), std::nullopt);
    EXPECT_EQ(ParseCapEff("CapEff:\t\n"), std::nullopt);
}

TEST(LockText, UnlockedNoteHasAReasonOrNoneAtAll) {
    const std::uint64_t gib8 = 8ull << 30;
    // With as much locked as asked for, the note is empty even though a reason is passed in.
    EXPECT_EQ(UnlockedNote(gib8, gib8, {"whatever", ""}), "");
    LockText why = ExplainLockFailure({ENOMEM, false, false, 8 * kMiB});
    std::string note = UnlockedNote(gib8, 8 * kMiB, why);
    // rfind with position 0 can match at the start alone, so this checks that the note begins with
    // the text.
    EXPECT_EQ(note.rfind("only 8 MiB of the 8 GiB is locked in RAM: mlock failed with ENOMEM", 0),
              0u)
        << note;
    EXPECT_NE(note.find(". To lock everything, raise the limit"), std::string::npos) << note;
    // No reason known: no empty one.
    note = UnlockedNote(gib8, 0, {});
    EXPECT_EQ(note.rfind("none of the 8 GiB is locked in RAM. All 8 GiB are tested", 0), 0u)
        << note;
    // This is what joining an empty reason after the colon would leave behind.
    EXPECT_EQ(note.find(": ."), std::string::npos) << note;
}

TEST(LockText, CancelDuringTheFillTestedNothing) {
    // 3 << 29 bytes is 1.5 GiB, shown with two decimals, while the whole 8 GiB has none.
    EXPECT_EQ(CancelledWhileFilling(8ull << 30, 3ull << 29),
              "cancelled while taking the memory (1.50 GiB of 8 GiB filled): nothing was tested");
}

}  // namespace
}  // namespace hwcheck::lock_text_test
