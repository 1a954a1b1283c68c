// SPDX-License-Identifier: Apache-2.0
// The reading of the library's reports, and their display names from GBK.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <optional>
#include <string>

#include "output_fixtures.h"

namespace hwcheck {
namespace {

// Convert returns an optional, so each expected text also proves that the conversion succeeded,
// and a refusal shows as an empty optional, not as a shortened or patched string.
TEST(Gbk, ConvertsBothDisplayNamesAndRefusesBrokenBytes) {
    GbkToUtf8 gbk;
    // Ends the test here with the converter's own error, since no result below would mean anything
    // without a working one.
    ASSERT_TRUE(gbk.ok()) << gbk.error();
    EXPECT_EQ(gbk.Convert(hwselftest::testing::kCpuClassNameGbk), kCpuUtf8);
    EXPECT_EQ(gbk.Convert(hwselftest::testing::kMemClassNameGbk), kMemUtf8);
    // Empty input is a success holding an empty string, distinct from the refusals below.
    EXPECT_EQ(gbk.Convert(""), "");
    // A lead byte without its trail byte, and a byte GBK never uses.
    EXPECT_FALSE(gbk.Convert("CPU\xBC").has_value());
    EXPECT_FALSE(gbk.Convert("\xFF").has_value());
    // One failure leaves the converter usable.
    EXPECT_EQ(gbk.Convert(hwselftest::testing::kCpuClassNameGbk), kCpuUtf8);
}

TEST(Report, ReadsEveryMember) {
    Report r = Parse(kMemBlockSeqFails);
    EXPECT_EQ(r.raw, kMemBlockSeqFails);
    EXPECT_EQ(r.checkClass, "MemCheck");
    // The class name stays in its GBK bytes after parsing; turning it into UTF-8 is a separate
    // step through GbkToUtf8.
    EXPECT_EQ(r.className, hwselftest::testing::kMemClassNameGbk);
    EXPECT_FALSE(r.checkResult);
    EXPECT_EQ(r.errorCode, 0x7010u);
    // Fatal on a mismatch, because items[2] is indexed below.
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[2].name, "{CHECKITEM_MEM_BLOCKSEQ}");
    EXPECT_FALSE(r.items[2].passed);
    // Codes are asked for by item position: item 0 gives 0, while the failed item 2 gives 0x7010,
    // the same value as the report's errorCode.
    EXPECT_EQ(ItemCode(r, 0), 0u);
    EXPECT_EQ(ItemCode(r, 2), 0x7010u);
}

// The texts go from unparsable (empty, cut off) through a wrong top-level type to single faults in
// an otherwise complete report: errorCode absent or negative, checkResult a number, an item
// without itemValue or not an object. The null after a good item shows that one bad entry refuses
// the whole report.
TEST(Report, RefusesTextsThatAreNotReports) {
    const char* const texts[] = {
        "",
        "{\"class\":\"CPUCheck\"",
        "[]",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"checkItems\":[]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":-1,"
        "\"checkItems\":[]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":1,\"errorCode\":0,"
        "\"checkItems\":[]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":0,"
        "\"checkItems\":[{\"itemName\":\"{CHECKITEM_CPU_SSE}\"}]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":0,"
        "\"checkItems\":[true]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":0,"
        "\"checkItems\":[[\"itemName\",\"itemValue\"]]}",
        "{\"class\":\"CPUCheck\",\"className\":\"x\",\"checkResult\":true,\"errorCode\":0,"
        "\"checkItems\":[{\"itemName\":\"{CHECKITEM_CPU_SSE}\",\"itemValue\":true},null]}",
        "\"CPUCheck\"",
    };
    for (const char* text : texts) {
        // Fresh for each text, so a message left by an earlier refusal cannot satisfy the check
        // below.
        std::string error;
        EXPECT_FALSE(ParseReport(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}
}  // namespace
}  // namespace hwcheck
