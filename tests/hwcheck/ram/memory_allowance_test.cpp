// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/memory_allowance.h"

#include <gtest/gtest.h>

#include "hwcheck/ram/size.h"

namespace hwcheck::memory_allowance_test {
namespace {

// Checks how much memory hwcheck may take and how a requested size is judged against it. The
// inputs are made up, so no figure depends on the machine: ComputeAllowance turns them into
// bounds, of which the least binds, and ShareOf, ChooseSize and RefuseSize work from that result.
// The table tests take each set of inputs through to the refusal and parse its proposed size
// again, so that the advice given to users is itself accepted. The last tests cover the search for
// the largest mapping and the reading of kB fields.
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// A limit and usage of the same level: what it can still give is their difference, before anything
// is kept back.
CgroupLevel Level(const char* directory, std::uint64_t limit, std::uint64_t usage) {
    CgroupLevel level;
    level.directory = directory;
    level.limitFile = "memory.max";
    level.limit = limit;
    level.usage = usage;
    return level;
}

struct Case {
    const char* name;
    AllowanceInputs inputs;
    std::uint64_t most;
    const char* binding;  // the start of the binding bound's text
};

// Names the case in GoogleTest's output; it must stay in the namespace of Case to be found.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AllowanceTest : public testing::TestWithParam<Case> {};

TEST_P(AllowanceTest, TakesTheLeastAndSaysWhich) {
    const Case& c = GetParam();
    std::optional<MemoryAllowance> allowance = ComputeAllowance(c.inputs);
    ASSERT_TRUE(allowance);
    EXPECT_EQ(allowance->most(), c.most) << allowance->Explain();
    // The fill works in whole pages, so a bound that is no multiple of the page size has to be
    // rounded down, as the WholePages case shows.
    EXPECT_EQ(allowance->most() % c.inputs.page, 0u);
    const std::string& text = allowance->bounds[allowance->binding].text;
    EXPECT_EQ(text.rfind(c.binding, 0), 0u) << text;
    // 100% is the most it takes, and the refusal's proposal is taken.
    EXPECT_EQ(ShareOf(100, allowance->most(), c.inputs.page), allowance->most());
    // 1 TiB is more than any case in the table allows, so a refusal is the right answer
    // throughout.
    Refusal refusal = RefuseSize("1T", 1ull << 40, *allowance);
    EXPECT_NE(refusal.error.find(FormatBytes(allowance->most())), std::string::npos)
        << refusal.error;
    std::size_t at = refusal.remedy.find("--size ");
    // Proposals are in whole MiB. Below 1 MiB there is none to name, and the remedy must not offer
    // a --size at all.
    if (allowance->most() >= kMiB) {
        ASSERT_NE(at, std::string::npos) << refusal.remedy;
        // Cuts out the word after "--size ", which is 7 characters long, up to the next space.
        std::string size = refusal.remedy.substr(at + 7, refusal.remedy.find(' ', at + 7) - at - 7);
        std::string error;
        std::optional<SizeRequest> proposed = ParseSize(size, &error);
        ASSERT_TRUE(proposed) << error;
        // At most what may be taken, less the margin for another run's
        // address space layout where the mapping binds.
        const std::uint64_t margin = allowance->bounds[allowance->binding].proposalMargin;
        EXPECT_LE(proposed->bytes, allowance->most() - margin) << size;
        // Together with the line above this leaves a window of 1 MiB: rounding down to a whole MiB
        // may cost less than that, and no more.
        EXPECT_GT(proposed->bytes, allowance->most() - margin - kMiB) << size;
    } else {
        EXPECT_EQ(at, std::string::npos) << refusal.remedy;
    }
}

// Leaves the page size at the default of AllowanceInputs. An empty optional means the figure is
// unknown or sets no bound.
AllowanceInputs Inputs(std::optional<std::uint64_t> memAvailable,
                       std::vector<CgroupLevel> levels = {},
                       std::optional<std::uint64_t> largestMapping = std::nullopt,
                       std::optional<std::uint64_t> addressLimitLeft = std::nullopt,
                       std::uint64_t addressReserve = 0) {
    AllowanceInputs in;
    in.memAvailable = memAvailable;
    in.cgroup.levels = std::move(levels);
    in.largestMapping = largestMapping;
    in.addressLimitLeft = addressLimitLeft;
    in.addressReserve = addressReserve;
    return in;
}

// What is kept back is a thirty-second of the figure, but at least 64 MiB: 1 GiB of 32 GiB, while
// 1 GiB would give 32 MiB and so falls to the floor. For a cgroup the usage comes off first: 1 GiB
// less 100 MiB in use less 64 MiB is the limit less 164 MiB. The address space bounds lose the
// reserve instead, as in 2560 - 128 = 2432 MiB.
INSTANTIATE_TEST_SUITE_P(
    Figures, AllowanceTest,
    testing::Values(
        Case{"MemAvailableLessAThirtySecond", Inputs(32 * kGiB), 31 * kGiB, "MemAvailable 32 GiB"},
        Case{"MemAvailableLessTheFloor", Inputs(kGiB), kGiB - 64 * kMiB, "MemAvailable 1 GiB"},
        // MemAvailable in kB need not be whole pages.
        Case{"WholePages", Inputs(kGiB + 1024), kGiB - 64 * kMiB, "MemAvailable"},
        Case{"CgroupBinds", Inputs(16 * kGiB, {Level("/sys/fs/cgroup/job", kGiB, 100 * kMiB)}),
             kGiB - 164 * kMiB, "the cgroup /sys/fs/cgroup/job: memory.max 1 GiB less 100 MiB"},
        Case{"AncestorBinds",
             Inputs(16 * kGiB, {Level("/sys/fs/cgroup/a/b", 8 * kGiB, 0),
                                Level("/sys/fs/cgroup/a", 4 * kGiB, 2 * kGiB)}),
             2 * kGiB - 64 * kMiB, "the cgroup /sys/fs/cgroup/a:"},
        Case{"CgroupOverItsLimit", Inputs(16 * kGiB, {Level("/sys/fs/cgroup/a", kGiB, 2 * kGiB)}),
             0, "the cgroup /sys/fs/cgroup/a:"},
        // A 32-bit process: the piece it can map binds, less its threads.
        Case{"LargestMappingBinds", Inputs(16 * kGiB, {}, 2560 * kMiB, std::nullopt, 128 * kMiB),
             2432 * kMiB, "the largest mapping this process can make, 2.50 GiB"},
        Case{"AddressLimitBinds",
             Inputs(16 * kGiB, {}, std::nullopt, kGiB, 72 * kMiB), kGiB - 72 * kMiB,
             "the address space RLIMIT_AS leaves, 1 GiB"},
        Case{"CgroupAlone", Inputs(std::nullopt, {Level("/sys/fs/cgroup", 512 * kMiB, 0)}),
             448 * kMiB, "the cgroup /sys/fs/cgroup:"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Allowance, NothingKnownIsNoAllowance) {
    EXPECT_FALSE(ComputeAllowance(Inputs(std::nullopt)));
    // The address space is no figure of free memory: with /proc/meminfo
    // unreadable and no cgroup limit, a 64-bit process could otherwise map
    // terabytes and be killed for it.
    EXPECT_FALSE(ComputeAllowance(Inputs(std::nullopt, {}, 128 * 1024 * kGiB, 64 * kGiB)));
}

TEST(Allowance, ExplainNamesEveryBoundAndTheOneThatBinds) {
    std::optional<MemoryAllowance> allowance =
        ComputeAllowance(Inputs(16 * kGiB, {Level("/sys/fs/cgroup/a", 2 * kGiB, 0)}));
    ASSERT_TRUE(allowance);
    // 2 GiB less 64 MiB is 1.9375 GiB, printed as 1.93: amounts are cut, not rounded up, so the
    // text does not promise more than may be taken.
    EXPECT_EQ(allowance->Explain(),
              "hwcheck may take 1.93 GiB (the least of: MemAvailable 16 GiB less 512 MiB kept "
              "for the system; the cgroup /sys/fs/cgroup/a: memory.max 2 GiB less 0 B in use, "
              "less 64 MiB kept [binds])");
}

TEST(Allowance, ShareIsOfWhatMayBeTakenInWholePages) {
    const std::uint64_t page = 4096;
    const std::uint64_t most = 20 * kGiB + 7 * page;
    EXPECT_EQ(ShareOf(100, most, page), most);
    // A share above 100% is held at the whole allowance.
    EXPECT_EQ(ShareOf(150, most, page), most);
    EXPECT_LT(ShareOf(99, most, page), most);
    EXPECT_EQ(ShareOf(99, most, page) % page, 0u);
    EXPECT_EQ(ShareOf(50, most, page), 10 * kGiB + 3 * page);  // 3.5 pages, rounded down
    // 0.001% of 64 MiB is about 671 bytes, less than one page, so the share comes to nothing.
    EXPECT_EQ(ShareOf(0.001, 64 * kMiB, page), 0u);
    EXPECT_EQ(ShareOf(0, most, page), 0u);
    // Above 2^53 a double would round a byte count.
    const std::uint64_t huge = (1ull << 60) + page;
    EXPECT_EQ(ShareOf(100, huge, page), huge);
}

TEST(Allowance, ChooseSizeTakesSharesOfTheAllowanceAndRefusesBeyondIt) {
    // 21 GiB + 333 MiB is 21837 MiB; a thirty-second, about 682.4 MiB, is kept back, leaving about
    // 21154.6 MiB. The 682 MiB, 20.6 GiB and 21154M in the texts below come from this.
    std::optional<MemoryAllowance> allowance = ComputeAllowance(Inputs(21 * kGiB + 333 * kMiB));
    ASSERT_TRUE(allowance);
    const std::uint64_t most = allowance->most();
    // The table covers shares, byte counts and text that is no size. The tiny share comes to about
    // 22 bytes, so to no whole page, and is refused. 4097 bytes is rounded up to two pages, and a
    // note says so.
    struct Case {
        const char* asked;
        std::uint64_t bytes;  // when taken
        bool refused;
        std::size_t notes;
    } cases[] = {
        {"100%", most, false, 0},
        {"99%", ShareOf(99, most, 4096), false, 0},
        {"0.0000001%", 0, true, 0},
        {"4097", 8192, false, 1},
        {"8G", 8 * kGiB, false, 0},
        {"64G", 0, true, 0},
        {"lots", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        SizeChoice choice = ChooseSize(c.asked, *allowance, 4096);
        EXPECT_EQ(choice.refusal.has_value(), c.refused);
        if (!c.refused) {
            EXPECT_EQ(choice.bytes, c.bytes);
        }
        EXPECT_EQ(choice.notes.size(), c.notes);
        if (choice.refusal) {
            // The error must quote the request as it was typed, also when it could not be parsed.
            EXPECT_NE(choice.refusal->error.find(c.asked), std::string::npos)
                << choice.refusal->error;
            EXPECT_FALSE(choice.refusal->remedy.empty());
        }
    }
    // The refusal of too much names the figure that binds and what to give.
    SizeChoice big = ChooseSize("64G", *allowance, 4096);
    ASSERT_TRUE(big.refusal);
    EXPECT_EQ(big.refusal->error,
              "--size 64G asks for 64 GiB, more than hwcheck may take now: hwcheck may take "
              "20.6 GiB (MemAvailable 21.3 GiB less 682 MiB kept for the system)");
    EXPECT_EQ(big.refusal->remedy.rfind("give --size 21154M or less, or --size 100% for all of it",
                                        0),
              0u)
        << big.refusal->remedy;
}

TEST(Allowance, LargestMappableFindsTheEdgeInFewTries) {
    const std::uint64_t granule = 1 << 16;
    const std::uint64_t edge = 2560 * kMiB - 3 * granule;  // the largest hole of a 32-bit process
    int tries = 0;
    // Answers yes up to the edge and no beyond it; halving the range finds the edge only because
    // there is a single such change.
    auto canMap = [&](std::uint64_t bytes) {
        ++tries;
        return bytes <= edge;
    };
    EXPECT_EQ(LargestMappable(canMap, 4 * kGiB, granule), edge);
    EXPECT_LE(tries, 18);  // 1 + log2(4 GiB / 64 KiB)
    tries = 0;
    // The 5 odd bytes are dropped first, since sizes are tried in whole granules.
    EXPECT_EQ(LargestMappable(canMap, kGiB + 5, granule), kGiB);
    EXPECT_EQ(tries, 1);  // what is asked maps whole: no search
    EXPECT_EQ(LargestMappable([](std::uint64_t) { return false; }, kGiB, granule), 0u);
    // Less than one granule rounds down to 0, so there is nothing to map.
    EXPECT_EQ(LargestMappable(canMap, granule - 1, granule), 0u);
}

TEST(Allowance, StatusFieldsInKib) {
    const std::string status =
        "Name:\thwcheck\nVmPeak:\t  300000 kB\nVmSize:\t  123456 kB\nVmLck:\t       0 kB\n";
    EXPECT_EQ(KibField(status, "VmSize"), 123456ull * 1024);
    EXPECT_EQ(KibField(status, "VmLck"), 0u);
    // The key must match from the start of a line; otherwise "Size" would be found inside
    // "VmSize".
    EXPECT_EQ(KibField(status, "Size"), std::nullopt);  // not a key of its own
    EXPECT_EQ(KibField(status, "Name"), std::nullopt);  // not in kB
    EXPECT_EQ(KibField("MemTotal: 1 kB\nMemAvailable:  2048 kB\n", "MemAvailable"), 2048u * 1024);
    // No limit gives no figure, which is not the same as 0 bytes left.
    EXPECT_EQ(AddressLimitLeft(std::nullopt, kGiB), std::nullopt);
    EXPECT_EQ(AddressLimitLeft(3 * kGiB, kGiB), 2 * kGiB);
    // Usage above the limit leaves 0. The plain unsigned difference would wrap round to a huge
    // amount.
    EXPECT_EQ(AddressLimitLeft(kGiB, 3 * kGiB), 0u);
}

}  // namespace
}  // namespace hwcheck::memory_allowance_test
