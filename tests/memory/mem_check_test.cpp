// The memory check through the shared library's exported interface only:
// MemCheck's report and the fourteen test methods on this machine's memory.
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
    // Nothing of the first check is left over to change the second.
    EXPECT_EQ(MemCheck(), kPassing);
}

class MemTestMethodTest : public ::testing::TestWithParam<MemMethodCase> {};

TEST_P(MemTestMethodTest, PassesAndLeavesOnlyTheSuccessToken) {
    const MemMethodCase& c = GetParam();
    CMemFaultDetect* detect = CMemFaultDetect::GetInstance();
    std::string message = kStaleMessage;
    int runFlag = 1;
    EXPECT_EQ((detect->*c.method)(message, runFlag), 0u);
    EXPECT_EQ(message, "{MEMORY_MSG_SUCCESS}");
    EXPECT_EQ(runFlag, 1) << "the library only reads the run flag";

    // An object of the host's own runs the same test on a buffer of its own.
    CMemFaultDetect own;
    message = kStaleMessage;
    EXPECT_EQ((own.*c.method)(message, runFlag), 0u);
    EXPECT_EQ(message, "{MEMORY_MSG_SUCCESS}");
}

INSTANTIATE_TEST_SUITE_P(Fourteen, MemTestMethodTest, ::testing::ValuesIn(kMemMethods),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hwselftest::testing
