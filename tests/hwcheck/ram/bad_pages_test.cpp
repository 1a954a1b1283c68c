// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/bad_pages.h"

#include <gtest/gtest.h>

#include "hwcheck/ram/memory.h"

namespace hwcheck::bad_pages_test {
namespace {

using Addresses = std::vector<std::optional<std::uint64_t>>;

// Each known address is rounded down to its page: with 4096-byte pages, 0x12345678, 0x12345ff8 and
// 0x12345000 all give 0x12345000. Unknown addresses add nothing, so a list of only unknowns gives
// no range and an empty range list gives an empty string.
TEST(BadPages, FaultsInOnePageAreOneEntryAndUnknownOnesNone) {
    Addresses faults = {0x12345678, 0x12345ff8, std::nullopt, 0x12345000, std::nullopt};
    std::vector<BadRange> ranges = BadRanges(faults, 4096);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].start, 0x12345000u);
    EXPECT_EQ(ranges[0].bytes, 4096u);
    EXPECT_EQ(GrubBadram(ranges), "0x12345000,0xfffffffffffff000");
    EXPECT_EQ(MemmapParameters(ranges), std::vector<std::string>{"memmap=4K$0x12345000"});
    EXPECT_TRUE(BadRanges({std::nullopt, std::nullopt}, 4096).empty());
    EXPECT_EQ(GrubBadram({}), "");
}

TEST(BadPages, NeighboursMergeIntoAlignedBlocks) {
    // Pages 0x3000-0x7000 (five, from an odd page), and one far above 4 GiB.
    Addresses faults;
    // The offset of 8 puts each fault inside its page, so the expected start of 0x3000 also
    // depends on rounding down.
    for (std::uint64_t p = 0x3000; p <= 0x7000; p += 0x1000) faults.push_back(p + 8);
    // This address needs more than 32 bits, so truncation anywhere on the way to the text would
    // show in the expected strings.
    faults.push_back(0x2'4000'0010ull);
    std::vector<BadRange> ranges = BadRanges(faults, 4096);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].bytes, 5u * 4096);
    // 0x3000 (1 page), 0x4000 (4 pages, 16 KiB aligned).
    EXPECT_EQ(GrubBadram(ranges),
              "0x3000,0xfffffffffffff000,0x4000,0xffffffffffffc000,"
              "0x240000000,0xfffffffffffff000");
    EXPECT_EQ(MemmapParameters(ranges),
              (std::vector<std::string>{"memmap=20K$0x3000", "memmap=4K$0x240000000"}));
}

// The run goes from 0x122d000 up to but not including 0x1252000. No single aligned block fits it;
// aligned blocks of 1, 2, 16, 16 and 2 pages would.
TEST(BadPages, BadramPairsCoverExactlyTheBadPages) {
    // A run of 37 pages from an unaligned start: every page in it matches a
    // pair, the pages either side match none.
    std::vector<BadRange> ranges = {{0x1230000 - 3 * 4096, 37 * 4096}};
    std::string text = GrubBadram(ranges);
    std::vector<std::uint64_t> values;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t comma = text.find(',', at);
        // After the last value comma is npos, and substr clamps the oversized length to the end of
        // the text.
        values.push_back(std::stoull(text.substr(at, comma - at), nullptr, 16));
        at = comma == std::string::npos ? text.size() : comma + 1;
    }
    // The lambda below reads values[i + 1], so an odd count has to stop the test here.
    ASSERT_EQ(values.size() % 2, 0u);
    // Mask bits that are zero are ignored: 0x4000 with mask 0xffffffffffffc000 matches 0x4000 to
    // 0x7fff.
    auto bad = [&](std::uint64_t address) {
        for (std::size_t i = 0; i < values.size(); i += 2)
            if ((address & values[i + 1]) == (values[i] & values[i + 1])) return true;
        return false;
    };
    for (std::uint64_t p = ranges[0].start; p < ranges[0].start + ranges[0].bytes; p += 4096)
        EXPECT_TRUE(bad(p + 100)) << std::hex << p;
    // The last byte before the run, then the first byte after it.
    EXPECT_FALSE(bad(ranges[0].start - 1));
    EXPECT_FALSE(bad(ranges[0].start + ranges[0].bytes));
}

TEST(BadPages, KernelSizesAndGrubEscapes) {
    // The unit is the largest that divides the size exactly: 12 pages are 48K, not a fraction of
    // 1M.
    std::vector<BadRange> ranges = {{0x100000, 1 << 20}, {0x40000000, 1ull << 30},
                                    {0x80000000, 12 * 4096}};
    std::vector<std::string> parameters = MemmapParameters(ranges);
    EXPECT_EQ(parameters, (std::vector<std::string>{"memmap=1M$0x100000", "memmap=1G$0x40000000",
                                                    "memmap=48K$0x80000000"}));
    EXPECT_EQ(GrubEscaped(parameters[0]), "memmap=1M\\$0x100000");
    EXPECT_EQ(GrubEscaped("a$b$"), "a\\$b\\$");
}

TEST(BadPages, AdviceNamesThePagesAndBothWaysToKeepThemOut) {
    // The second number is a length, so the first range's last byte is 0x3000 + 0x5000 - 1 =
    // 0x7fff.
    std::vector<BadRange> ranges = {{0x3000, 0x5000}, {0x12345000, 0x1000}};
    std::vector<std::string> lines = BadPagesAdvice(ranges, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "bad physical pages: 0x3000-0x7fff (20 KiB), 0x12345000 (4 KiB)");
    EXPECT_EQ(lines[1],
              "to keep them out of use: GRUB_BADRAM=\"0x3000,0xfffffffffffff000,0x4000,"
              "0xffffffffffffc000,0x12345000,0xfffffffffffff000\" in /etc/default/grub (GRUB's "
              "badram), or the kernel parameters memmap=20K$0x3000 memmap=4K$0x12345000 (on a "
              "linux line of grub.cfg: memmap=20K\\$0x3000 memmap=4K\\$0x12345000)");
    lines = BadPagesAdvice({}, 3);
    ASSERT_EQ(lines.size(), 1u);
    // Finding the text at position 0 checks only the prefix, leaving the rest of the wording free.
    EXPECT_EQ(lines[0].rfind("3 faults have no physical address", 0), 0u) << lines[0];
    EXPECT_TRUE(BadPagesAdvice({}, 0).empty());
}

TEST(BadPages, HiddenFrameIsUnknownNotPageZero) {
    // A present page whose frame number is hidden (no CAP_SYS_ADMIN) reads 0.
    EXPECT_EQ(PagemapFrame(1ull << 63), std::nullopt);
    // Bit 63 marks the page present and is not part of the returned frame number.
    EXPECT_EQ(PagemapFrame((1ull << 63) | 0x1234), 0x1234u);
    EXPECT_EQ(PagemapFrame(0x1234), std::nullopt);  // not present
}

}  // namespace
}  // namespace hwcheck::bad_pages_test
