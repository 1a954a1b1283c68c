// SPDX-License-Identifier: Apache-2.0
// The memory frame from the inside: the walk of MemCheck with steps that fail
// on demand, the token table, each of the fourteen methods run to success,
// and the object's state around the buffer of a run (held only during a run,
// zero at the start of every run, released after it).
//
// The random tests draw from the fast source of the tests (what they do with
// the values does not depend on where they come from); the device itself is
// tested with the pattern source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/fast_random_source.h"
#include "common/random_source_scope.h"
#include "common/report_text.h"
#include "frame_methods.h"
#include "memory/mem_check.h"
#include "memory/mem_fault_detect_access.h"
#include "memory/result_codes.h"

namespace hwselftest::testing {
namespace {

using HardwareDetect::CMemFaultDetect;
using HardwareDetect::CMemFaultDetectAccess;
using HardwareDetect::MemCommandCode;
using Access = CMemFaultDetectAccess;

constexpr std::uint32_t kBufferBytes = 0x200000;

const test_support::RandomSourceScope kFast(test_support::kFastRandomSource);

// ---------------------------------------------------------------------------
// The walk of MemCheck

// A step runner that records the codes it was asked for and fails one step.
struct ScriptedRun {
    std::size_t failingStep;
    unsigned long failure;
    std::vector<MemCommandCode> ran;

    std::string Walk() {
        return RunMemCheck([this](MemCommandCode code) -> unsigned long {
            ran.push_back(code);
            return ran.size() - 1 == failingStep ? failure : 0;
        });
    }
};

std::vector<MemCommandCode> FirstSteps(std::size_t n) {
    return {std::begin(kMemCheckOrder), std::begin(kMemCheckOrder) + n};
}

TEST(MemCheckWalk, ThirdStepFailingEndsTheCheckThere) {
    const std::string kBlockSeqFailed =
        "{\"class\":\"MemCheck\",\"className\":\"\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2\","
        "\"checkResult\":false,\"errorCode\":28688,\"checkItems\":["
        "{\"itemName\":\"{CHECKITEM_MEM_STRUCKADDR}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_LINESEQ}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_BLOCKSEQ}\",\"itemValue\":false}]}";
    ScriptedRun run{2, 0x7010, {}};
    EXPECT_EQ(run.Walk(), kBlockSeqFailed);
    EXPECT_EQ(run.ran, FirstSteps(3)) << "the six steps after the failure must not run";
}

TEST(MemCheckWalk, PassingRunsTheNineCodesInOrder) {
    ScriptedRun run{kMemStepCount, 0, {}};
    ReportItems items;
    for (const char* name : kMemCheckItems) items.emplace_back(name, true);
    EXPECT_EQ(run.Walk(), MemReportText(true, 0, items));
    const std::vector<int> expected = {0, 4, 6, 11, 1, 7, 2, 3, 9};
    EXPECT_EQ(std::vector<int>(run.ran.begin(), run.ran.end()), expected);
}

TEST(MemCheckWalk, AnyFailingStepIsTheLastItemAndGivesTheCode) {
    // One failure code per step; the walk must report each unchanged.
    const unsigned long kFailures[kMemStepCount] = {0x7001, 0x7004, 0x7010, 0x7009, 0x7004,
                                                    0x700B, 0x700E, 0x700E, 0x7011};
    for (std::size_t step = 0; step < kMemStepCount; ++step) {
        SCOPED_TRACE("failing step " + std::to_string(step + 1));
        ScriptedRun run{step, kFailures[step], {}};
        ReportItems items;
        for (std::size_t i = 0; i < step; ++i) items.emplace_back(kMemCheckItems[i], true);
        items.emplace_back(kMemCheckItems[step], false);
        EXPECT_EQ(run.Walk(), MemReportText(false, kFailures[step], items));
        EXPECT_EQ(run.ran, FirstSteps(step + 1));
    }
}

// ---------------------------------------------------------------------------
// Result codes and their tokens

TEST(GetMemoryMsgToken, EveryCodeOfTheTable) {
    const struct {
        unsigned long code;
        const char* token;
    } kTable[] = {
        {0x0000, "{MEMORY_MSG_SUCCESS}"},
        {0x7000, "{MEMORY_MSG_PROGRAM_FAILED}"},
        {0x7001, "{MEMORY_MSG_MALLOC_FAILED}"},
        {0x7002, "{MEMORY_MSG_WRITE_FAILED}"},
        {0x7003, "{MEMORY_MSG_READ_FAILED}"},
        {0x7004, "{MEMORY_MSG_CHECK_FAILED}"},
        {0x7005, "{MEMORY_MSG_SYSTEM_EXPT_FAILED}"},
        {0x7006, "{MEMORY_MSG_UNKOWN_FAILED}"},
        {0x7007, "{MEMORY_MSG_SYSTEM_ERROR}"},
        {0x7008, "{MEMORY_MSG_RANDOM_VALUE_FAILED}"},
        {0x7009, "{MEMORY_MSG_BIT0_WALK_FAILED}"},
        {0x700A, "{MEMORY_MSG_BIT1_WALK_FAILED}"},
        {0x700B, "{MEMORY_MSG_BOARD_FAILED}"},
        {0x700C, "{MEMORY_MSG_SOLID_BIT_FAILED}"},
        {0x700D, "{MEMORY_MSG_ARITH_CHECK_FAILED}"},
        {0x700E, "{MEMORY_MSG_LOGIC_CHECK_FAILED}"},
        {0x700F, "{MEMORY_MSG_LINE_SEQ_FAILED}"},
        {0x7010, "{MEMORY_MSG_BLOCK_SEQ_FAILED}"},
        {0x7011, "{MEMORY_MSG_BIT_FLIP_FAILED}"},
        {0x7012, "{MEMORY_MSG_BIT_SPREAD_FAILED}"},
        {0x7013, "{MEMORY_MSG_8BIT_RANDOM_CHECK_FAILED}"},
        {0x7014, "{MEMORY_MSG_16BIT_RANDOM_CHECK_FAILED}"},
        {0x7015, "{MEMORY_MSG_CANCLE_FAILED}"},
    };
    for (const auto& c : kTable) EXPECT_EQ(GetMemoryMsgToken(c.code), c.token) << c.code;
}

TEST(GetMemoryMsgToken, CodesOutsideTheTableGetTheDefault) {
    for (const unsigned long code : {0x1ul, 0x6FFFul, 0x7016ul, 0x7017ul, 0xFFFFFFFFul}) {
        EXPECT_EQ(GetMemoryMsgToken(code), "{MEMORY_MSG_ELSE_FAILED}") << code;
    }
}

// ---------------------------------------------------------------------------
// The object's state

bool AllBytes(const std::uint32_t* buffer, unsigned char value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    return std::all_of(bytes, bytes + kBufferBytes, [=](unsigned char b) { return b == value; });
}

void ExpectIdleAfterARun(const CMemFaultDetect& detect) {
    EXPECT_EQ(Access::Buffer(detect), nullptr);
    EXPECT_EQ(Access::Initialized(detect), 0);
    EXPECT_EQ(Access::BufferSize(detect), kBufferBytes);
}

// Each of the fourteen methods run to success on this machine's memory, on
// the object hosts share: the success token replaces what the string held,
// the run flag is only read, and the object holds no buffer afterwards.
class EveryMethod : public ::testing::TestWithParam<MemMethodCase> {};

TEST_P(EveryMethod, PassesAndLeavesTheObjectIdle) {
    const MemMethodCase& c = GetParam();
    CMemFaultDetect& detect = *CMemFaultDetect::GetInstance();
    std::string message = kStaleMessage;
    int runFlag = 1;
    EXPECT_EQ((detect.*c.method)(message, runFlag), 0u);
    EXPECT_EQ(message, "{MEMORY_MSG_SUCCESS}");
    EXPECT_EQ(runFlag, 1) << "the library only reads the run flag";
    ExpectIdleAfterARun(detect);
}

INSTANTIATE_TEST_SUITE_P(Fourteen, EveryMethod, ::testing::ValuesIn(kMemMethods),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing of one check is left over to change the next.
TEST(MemCheckRuns, TwoInARowBothGiveTheNineItemReport) {
    ReportItems items;
    for (const char* name : kMemCheckItems) items.emplace_back(name, true);
    const std::string passing = MemReportText(true, 0, items);
    EXPECT_EQ(MemCheck(), passing);
    EXPECT_EQ(MemCheck(), passing);
    ExpectIdleAfterARun(*CMemFaultDetect::GetInstance());
}

TEST(InitDevice, HoldsAZeroedBufferAndReusesItWhileHeld) {
    CMemFaultDetect detect;
    ASSERT_EQ(Access::InitDevice(detect), 1);
    std::uint32_t* const buffer = Access::Buffer(detect);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(Access::Initialized(detect), 1);
    EXPECT_EQ(Access::BufferSize(detect), kBufferBytes);
    EXPECT_TRUE(AllBytes(buffer, 0));

    // Held: the same block comes back as it is, not zeroed a second time.
    std::memset(buffer, 0xA5, kBufferBytes);
    ASSERT_EQ(Access::InitDevice(detect), 1);
    EXPECT_EQ(Access::Buffer(detect), buffer);
    EXPECT_TRUE(AllBytes(buffer, 0xA5));

    Access::UnInitDevice(detect);
    ExpectIdleAfterARun(detect);
    // Idle already: releasing again changes nothing.
    Access::UnInitDevice(detect);
    ExpectIdleAfterARun(detect);
}

TEST(InitDevice, EveryNewBufferStartsZeroWhateverTheLastOneHeld) {
    CMemFaultDetect detect;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(Access::InitDevice(detect), 1);
        ASSERT_TRUE(AllBytes(Access::Buffer(detect), 0));
        // Dirty every byte before release; the heap may well hand the same
        // block back to the next acquisition.
        std::memset(Access::Buffer(detect), 0xFF, kBufferBytes);
        Access::UnInitDevice(detect);
    }

    // After a whole test run, which leaves its patterns in its buffer.
    std::string message;
    int runFlag = 1;
    ASSERT_EQ(detect.CheckStuckAddr(message, runFlag), 0u);
    ASSERT_EQ(Access::InitDevice(detect), 1);
    EXPECT_TRUE(AllBytes(Access::Buffer(detect), 0));
    Access::UnInitDevice(detect);
}

// ---------------------------------------------------------------------------
// Command codes outside the table

class UnknownCommand : public ::testing::TestWithParam<int> {};

TEST_P(UnknownCommand, CallMemMainGivesElseFailedAndReleasesTheBuffer) {
    CMemFaultDetect detect;
    int runFlag = 1;
    const auto code = static_cast<MemCommandCode>(GetParam());
    const unsigned long result = Access::CallMemMain(detect, code, runFlag);
    EXPECT_EQ(result, 0x7016u);
    EXPECT_EQ(GetMemoryMsgToken(result), "{MEMORY_MSG_ELSE_FAILED}");
    ExpectIdleAfterARun(detect);
}

TEST_P(UnknownCommand, SwitchMemCmdCodeLeavesTheHeldBufferUntouched) {
    CMemFaultDetect detect;
    ASSERT_EQ(Access::InitDevice(detect), 1);
    std::memset(Access::Buffer(detect), 0x5A, kBufferBytes);
    int runFlag = 1;
    EXPECT_EQ(Access::SwitchMemCmdCode(detect, static_cast<MemCommandCode>(GetParam()), runFlag),
              0x7016u);
    EXPECT_TRUE(AllBytes(Access::Buffer(detect), 0x5A));
    Access::UnInitDevice(detect);
}

// 14 is the first code past the table; -1 is 0xFFFFFFFF taken as unsigned.
INSTANTIATE_TEST_SUITE_P(Codes, UnknownCommand, ::testing::Values(14, -1, 15, 0x7FFFFFFF),
                         [](const auto& info) {
                             return info.param < 0 ? "minus" + std::to_string(-info.param)
                                                   : std::to_string(info.param);
                         });

TEST(SwitchMemCmdCode, WithoutABufferEveryBodyReportsMallocFailed) {
    CMemFaultDetect fresh;  // buffer size still 0
    CMemFaultDetect used;   // buffer size 0x200000, buffer released
    std::string message;
    int runFlag = 1;
    ASSERT_EQ(used.CheckBoard(message, runFlag), 0u);
    for (CMemFaultDetect* detect : {&fresh, &used}) {
        for (const MemMethodCase& c : kMemMethods) {
            EXPECT_EQ(Access::SwitchMemCmdCode(*detect, c.code, runFlag), 0x7001u) << c.name;
        }
    }
}

}  // namespace
}  // namespace hwselftest::testing
