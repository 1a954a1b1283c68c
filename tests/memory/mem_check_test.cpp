// SPDX-License-Identifier: Apache-2.0
// The memory check through the shared library's exported interface only:
// MemCheck's report on this machine's memory, and each of the fourteen test
// methods reached through its export.
//
// Nothing here can replace the random device, so MemCheck's random step
// takes what the device costs (from about 6 s to 20 s); it runs once. The
// methods run to success, a check after another and the object's state are
// tested inside the process with a fast source (mem_fault_detect_test).
#include <gtest/gtest.h>

#include <string>

#include "common/report_text.h"
#include "frame_methods.h"
#include "hwselftest.h"

namespace hwselftest::testing {
namespace {

using HardwareDetect::CMemFaultDetect;

TEST(MemCheck, PassingMemoryGivesTheNineItemReport) {
    const std::string kPassing =
        "{\"class\":\"MemCheck\",\"className\":\"\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2\","
        "\"checkResult\":true,\"errorCode\":0,\"checkItems\":["
        "{\"itemName\":\"{CHECKITEM_MEM_STRUCKADDR}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_LINESEQ}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_BLOCKSEQ}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_BIT0WALK}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_RANDOM}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_BOARD}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_ARITHOPERATION}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_LOGICOPERATION}\",\"itemValue\":true},"
        "{\"itemName\":\"{CHECKITEM_MEM_BITFLIP}\",\"itemValue\":true}]}";
    ReportItems items;
    for (const char* name : kMemCheckItems) items.emplace_back(name, true);
    ASSERT_EQ(MemReportText(true, 0, items), kPassing);

    EXPECT_EQ(MemCheck(), kPassing);
}

// A cleared flag stops each method before its body's first word, so the
// call shows the export reaching the frame at the cost of a buffer's fill.
class MemTestMethodTest : public ::testing::TestWithParam<MemMethodCase> {};

TEST_P(MemTestMethodTest, ReachesTheFrameThroughItsExport) {
    const MemMethodCase& c = GetParam();
    CMemFaultDetect own;  // an object of the host's own, besides the shared one
    for (CMemFaultDetect* detect : {CMemFaultDetect::GetInstance(), &own}) {
        std::string message = kStaleMessage;
        int runFlag = 0;
        EXPECT_EQ((detect->*c.method)(message, runFlag), 0x7015u);
        EXPECT_EQ(message, "{MEMORY_MSG_CANCLE_FAILED}");
        EXPECT_EQ(runFlag, 0) << "the library only reads the run flag";
    }
}

INSTANTIATE_TEST_SUITE_P(Fourteen, MemTestMethodTest, ::testing::ValuesIn(kMemMethods),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hwselftest::testing
