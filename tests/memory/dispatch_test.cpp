// SPDX-License-Identifier: Apache-2.0
// The frame's dispatch with the fourteen test bodies replaced by stand-ins
// through the frame's body seam (ReplaceMemTestBodies).
//
// A stand-in records which body was asked for and with what, checks that it
// was handed a zeroed buffer, scribbles over the buffer (so that a buffer
// kept or reused unzeroed would show in the next run), and returns or throws
// what the test scripted. That tests the dispatch by command code, the
// arguments and the buffer's life around each run without depending on what
// the real bodies do; one more test checks the library's own table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/report_text.h"
#include "frame_methods.h"
#include "memory/mem_fault_detect_access.h"
#include "memory/result_codes.h"
#include "memory/test_bodies.h"

namespace hwselftest::testing {
namespace {

using HardwareDetect::CMemFaultDetect;
using HardwareDetect::MemCommandCode;
using Access = HardwareDetect::CMemFaultDetectAccess;

constexpr std::uint32_t kHalfWords = 0x40000;

struct BodyCall {
    std::string body;
    std::uint32_t* first;
    std::uint32_t* second;
    std::uint32_t count;
    int* runFlag;
    int runFlagValue;
    bool zeroed;
};

struct Script {
    std::vector<BodyCall> calls;
    // What each body returns, by body name; 0 when not named.
    std::vector<std::pair<std::string, unsigned long>> results;
    std::string throwingBody;

    unsigned long ResultOf(const std::string& body) const {
        for (const auto& [name, result] : results) {
            if (name == body) return result;
        }
        return 0;
    }
};
Script script;

unsigned long StandIn(const char* body, std::uint32_t* first, std::uint32_t* second,
                      std::uint32_t count, int& runFlag) {
    bool zeroed = false;
    if (first != nullptr && second == first + count) {
        zeroed = std::all_of(first, first + 2 * count, [](std::uint32_t w) { return w == 0; });
        std::memset(first, 0xC3, 2 * count * sizeof(std::uint32_t));
    }
    script.calls.push_back({body, first, second, count, &runFlag, runFlag, zeroed});
    if (script.throwingBody == body) throw std::runtime_error("random device failed");
    return script.ResultOf(body);
}

// Each command code's body and the code it reports on a memory fault, in
// command-code order.
struct Command {
    MemCommandCode code;
    const char* body;
    unsigned long failure;
};
constexpr Command kCommands[] = {
    {HardwareDetect::MEM_CMD_STUCK_ADDR, "MemTestStuckAddr", 0x7004},
    {HardwareDetect::MEM_CMD_RANDOM, "MemTestRandom", 0x7004},
    {HardwareDetect::MEM_CMD_ARITH_OPERATION, "MemTestArithOperation", 0x700E},
    {HardwareDetect::MEM_CMD_LOGIC_OPERATION, "MemTestLogicOperation", 0x700E},
    {HardwareDetect::MEM_CMD_LINE_SEQ, "MemTestLineSeq", 0x7004},
    {HardwareDetect::MEM_CMD_SOLID_HIGH_BITS, "MemTestSolidHighBits", 0x700C},
    {HardwareDetect::MEM_CMD_BLOCK_SEQ, "MemTestBlockSeq", 0x7010},
    {HardwareDetect::MEM_CMD_BOARD, "MemTestBoard", 0x700B},
    {HardwareDetect::MEM_CMD_BIT_SPREAD, "MemTestBitSpread", 0x7012},
    {HardwareDetect::MEM_CMD_BIT_FLIP, "MemTestBitFlip", 0x7011},
    {HardwareDetect::MEM_CMD_BIT1_WALK, "MemTestBit1Walk", 0x700A},
    {HardwareDetect::MEM_CMD_BIT0_WALK, "MemTestBit0Walk", 0x7009},
    {HardwareDetect::MEM_CMD_8BIT_RANDOM, "MemTest8BitRandom", 0x7013},
    {HardwareDetect::MEM_CMD_16BIT_RANDOM, "MemTest16BitRandom", 0x7014},
};
static_assert(std::size(kCommands) == kMemTestCount);

// The stand-in for the body of command code Code.
template <std::size_t Code>
unsigned long StandInFor(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                         int& runFlag) {
    static_assert(kCommands[Code].code == Code);
    return StandIn(kCommands[Code].body, first, second, count, runFlag);
}

template <std::size_t... Codes>
constexpr MemTestBodies StandIns(std::index_sequence<Codes...>) {
    return {&StandInFor<Codes>...};
}
constexpr MemTestBodies kStandIns = StandIns(std::make_index_sequence<kMemTestCount>{});

const char* BodyOf(MemCommandCode code) {
    for (const auto& c : kCommands) {
        if (c.code == code) return c.body;
    }
    return "";
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        script = Script{};
        ReplaceMemTestBodies(&kStandIns);
    }
    void TearDown() override {
        ReplaceMemTestBodies(nullptr);
        script = Script{};
    }
};

TEST_F(Dispatch, EachCodeReachesItsBodyWithTheHalvesCountAndFlag) {
    CMemFaultDetect detect;
    ASSERT_EQ(Access::InitDevice(detect), 1);
    std::uint32_t* const buffer = Access::Buffer(detect);
    int runFlag = 1;
    for (const auto& c : kCommands) {
        SCOPED_TRACE(c.body);
        // A result that no real body gives, so that it can only have come
        // through unchanged.
        script.results = {{c.body, 0x5A000 + c.code}};
        script.calls.clear();
        std::memset(buffer, 0, 2 * kHalfWords * sizeof(std::uint32_t));
        EXPECT_EQ(Access::SwitchMemCmdCode(detect, c.code, runFlag), 0x5A000u + c.code);
        ASSERT_EQ(script.calls.size(), 1u);
        const BodyCall& call = script.calls[0];
        EXPECT_EQ(call.body, c.body);
        EXPECT_EQ(call.first, buffer);
        EXPECT_EQ(call.second, buffer + kHalfWords);
        EXPECT_EQ(call.count, kHalfWords);
        EXPECT_EQ(call.runFlag, &runFlag) << "the caller's flag itself, not a copy";
    }
    Access::UnInitDevice(detect);
}

TEST_F(Dispatch, UnknownCodesReachNoBody) {
    CMemFaultDetect detect;
    int runFlag = 1;
    for (const int code : {14, -1}) {
        EXPECT_EQ(Access::CallMemMain(detect, static_cast<MemCommandCode>(code), runFlag),
                  0x7016u);
    }
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(Dispatch, EveryMethodRunsItsBodyOnAFreshZeroBufferAndPassesItsCodeOn) {
    // One object for all fourteen runs: each stand-in dirties the buffer it
    // was given, so each later run shows whether it got a zeroed one.
    CMemFaultDetect detect;
    int runFlag = 1;
    for (const MemMethodCase& m : kMemMethods) {
        SCOPED_TRACE(m.name);
        const char* body = BodyOf(m.code);
        unsigned long failure = 0;
        for (const auto& c : kCommands) {
            if (c.code == m.code) failure = c.failure;
        }
        script.results = {{body, failure}};
        script.calls.clear();
        std::string message = kStaleMessage;
        EXPECT_EQ((detect.*m.method)(message, runFlag), failure);
        EXPECT_EQ(message, GetMemoryMsgToken(failure));
        ASSERT_EQ(script.calls.size(), 1u);
        EXPECT_EQ(script.calls[0].body, body);
        EXPECT_TRUE(script.calls[0].zeroed);
        EXPECT_EQ(Access::Buffer(detect), nullptr);
        EXPECT_EQ(Access::Initialized(detect), 0);
    }
}

TEST_F(Dispatch, AFreshObjectsFirstRunGetsTheWholeZeroedBuffer) {
    CMemFaultDetect detect;
    int runFlag = 1;
    std::string message;
    EXPECT_EQ(detect.CheckBoard(message, runFlag), 0u);
    ASSERT_EQ(script.calls.size(), 1u);
    const BodyCall& call = script.calls[0];
    EXPECT_NE(call.first, nullptr);
    EXPECT_EQ(call.second, call.first + kHalfWords) << "two adjacent halves";
    EXPECT_EQ(call.count, kHalfWords);
    EXPECT_TRUE(call.zeroed);
}

// Copies made between runs, by construction and by assignment, run their
// tests on zeroed buffers of their own, as the source goes on doing.
TEST_F(Dispatch, CopiesRunOnFreshZeroBuffersOfTheirOwn) {
    CMemFaultDetect source;
    int runFlag = 1;
    std::string message;
    ASSERT_EQ(source.CheckBoard(message, runFlag), 0u);
    CMemFaultDetect constructed(source);
    CMemFaultDetect assigned;
    assigned = source;
    for (int round = 0; round < 2; ++round) {
        for (CMemFaultDetect* detect : {&constructed, &source, &assigned}) {
            script.calls.clear();
            script.results = {{"MemTestBitFlip", 0x7011}};
            EXPECT_EQ(detect->CheckBitFlip(message, runFlag), 0x7011u);
            EXPECT_EQ(message, "{MEMORY_MSG_BIT_FLIP_FAILED}");
            ASSERT_EQ(script.calls.size(), 1u);
            EXPECT_NE(script.calls[0].first, nullptr);
            EXPECT_EQ(script.calls[0].count, kHalfWords);
            EXPECT_TRUE(script.calls[0].zeroed);
            EXPECT_EQ(Access::Buffer(*detect), nullptr) << "released after the run";
        }
    }
}

TEST_F(Dispatch, ABodyThatThrowsLeavesTheObjectIdle) {
    CMemFaultDetect detect;
    int runFlag = 1;
    std::string message;
    script.throwingBody = "MemTestLineSeq";
    EXPECT_THROW(detect.CheckLineSeq(message, runFlag), std::runtime_error);
    EXPECT_EQ(Access::Buffer(detect), nullptr);
    EXPECT_EQ(Access::Initialized(detect), 0);

    // And the next run still starts on zeros.
    script.throwingBody.clear();
    script.calls.clear();
    EXPECT_EQ(detect.CheckLineSeq(message, runFlag), 0u);
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_TRUE(script.calls[0].zeroed);
}

TEST_F(Dispatch, MemCheckRunsNineBodiesInOrderWithAFlagOfOne) {
    ReportItems items;
    for (const char* name : kMemCheckItems) items.emplace_back(name, true);
    EXPECT_EQ(MemCheck(), MemReportText(true, 0, items));
    ASSERT_EQ(script.calls.size(), std::size(kMemCheckOrder));
    for (std::size_t i = 0; i < std::size(kMemCheckOrder); ++i) {
        EXPECT_EQ(script.calls[i].body, BodyOf(kMemCheckOrder[i])) << "step " << i + 1;
        EXPECT_EQ(script.calls[i].runFlagValue, 1);
        EXPECT_TRUE(script.calls[i].zeroed);
    }
}

TEST_F(Dispatch, MemCheckStopsAfterAFailingBlockSequence) {
    script.results = {{"MemTestBlockSeq", 0x7010}};
    EXPECT_EQ(MemCheck(), MemReportText(false, 28688, {{"{CHECKITEM_MEM_STRUCKADDR}", true},
                                                       {"{CHECKITEM_MEM_LINESEQ}", true},
                                                       {"{CHECKITEM_MEM_BLOCKSEQ}", false}}));
    std::vector<std::string> bodies;
    for (const BodyCall& call : script.calls) bodies.push_back(call.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{"MemTestStuckAddr", "MemTestLineSeq",
                                                 "MemTestBlockSeq"}));
}

}  // namespace
}  // namespace hwselftest::testing
